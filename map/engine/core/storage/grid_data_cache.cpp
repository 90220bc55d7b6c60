#include "map/engine/core/storage/grid_data_cache.h"

#include <cstring>

namespace mapengine {

CGridDataCache::~CGridDataCache() {
    CVMutexLock hold(m_lock);
    Release();
}

void CGridDataCache::Release() {
    m_keyMap.RemoveAll();
    if (m_pool != nullptr) {
        for (int i = 0; i < m_nCapacity; ++i) EngineFree(m_pool[i].data);
        EngineDeleteArray(m_pool);
    }
    m_pool = nullptr;
    m_nCapacity = 0;
    m_head = m_tail = nullptr;
    if (m_pDisk != nullptr) {
        m_pDisk->Close();
        EngineDeleteArray(m_pDisk);
        m_pDisk = nullptr;
    }
}

void CGridDataCache::LinkPool() {
    for (int i = 0; i < m_nCapacity; ++i) {
        m_pool[i].prev = i > 0 ? &m_pool[i - 1] : nullptr;
        m_pool[i].next = i + 1 < m_nCapacity ? &m_pool[i + 1] : nullptr;
    }
    m_head = m_nCapacity > 0 ? &m_pool[0] : nullptr;
    m_tail = m_nCapacity > 0 ? &m_pool[m_nCapacity - 1] : nullptr;
}

bool CGridDataCache::Init(const CVString& indexPath, const CVString& dataPath, int capacity, int diskCapacity,
                          int diskBytes) {
    if (capacity <= 0) return false;
    CVMutexLock hold(m_lock);
    if (m_pool != nullptr || m_pDisk != nullptr) Release();
    m_pool = EngineNewArray<tagGridCacheNode>(capacity);
    if (m_pool == nullptr) return false;
    m_nCapacity = capacity;
    m_keyMap.InitHashTable(capacity);
    if (diskCapacity > 0 && diskBytes > 0) {
        m_pDisk = EngineNew<CGridDataFileCache>();
        if (m_pDisk != nullptr) m_pDisk->Open(indexPath, dataPath, diskCapacity, diskBytes);
    }
    LinkPool();
    return true;
}

void CGridDataCache::Unlink(tagGridCacheNode* node) {
    if (node->prev != nullptr) node->prev->next = node->next;
    if (node->next != nullptr) node->next->prev = node->prev;
    if (m_head == node) m_head = node->next;
    if (m_tail == node) m_tail = node->prev;
    node->prev = node->next = nullptr;
}

void CGridDataCache::PushHead(tagGridCacheNode* node) {
    Unlink(node);
    node->next = m_head;
    if (m_head != nullptr) m_head->prev = node;
    m_head = node;
    if (m_tail == nullptr) m_tail = node;
}

void CGridDataCache::PushTail(tagGridCacheNode* node) {
    Unlink(node);
    node->prev = m_tail;
    if (m_tail != nullptr) m_tail->next = node;
    m_tail = node;
    if (m_head == nullptr) m_head = node;
}

tagGridCacheNode* CGridDataCache::Find(const CVString& key) {
    void* found = nullptr;
    if (!m_keyMap.Lookup(key, found) || found == nullptr) return nullptr;
    auto* node = static_cast<tagGridCacheNode*>(found);
    if (node->data == nullptr) return nullptr;
    if (node != m_head) PushHead(node);
    return node;
}

bool CGridDataCache::Insert(const CVString& key, const tagGridCacheNode& source) {
    void* found = nullptr;
    if (m_tail == nullptr || m_keyMap.Lookup(key, found)) return false;
    tagGridCacheNode* node = m_tail;
    if (node->key[0] != 0) {
        EngineFree(node->data);
        node->data = nullptr;
        m_keyMap.RemoveKey(CVString(node->key));
        std::memset(node->key, 0, sizeof node->key);
    }
    PushHead(node);
    node->firstBlock = source.firstBlock;
    node->data = source.data;
    node->length = source.length;
    std::memset(node->key, 0, sizeof node->key);
    std::memcpy(node->key, key.GetData(), sizeof(unsigned short) * static_cast<size_t>(key.GetLength()));
    m_keyMap[key] = node;
    return true;
}

void CGridDataCache::Lookup(CGridDataArray& tiles) {
    CVMutexLock hold(m_lock);
    if (m_pool == nullptr) return;
    for (int i = 0; i < tiles.GetSize(); ++i) {
        tagGirdData& tile = tiles[i];
        const CVString key = GridKeyString(tile.level, tile.column, tile.row);
        if (tagGridCacheNode* node = Find(key)) {
            tile.data = node->data;
            tile.length = node->length;
            continue;
        }
        if (m_pDisk == nullptr) continue;
        tagGridCacheNode* record = m_pDisk->Find(key);
        if (record == nullptr || record->data == nullptr) {
            tile.data = nullptr;
            tile.length = 0;
            continue;
        }
        tagGridCacheNode payload = *record;
        record->data = nullptr;  // this cache takes the buffer over
        if (!Insert(key, payload)) {
            EngineFree(payload.data);
            tile.data = nullptr;
            tile.length = 0;
            continue;
        }
        tile.data = payload.data;
        tile.length = payload.length;
    }
}

void CGridDataCache::Put(CGridDataArray& tiles, int toDisk) {
    CVMutexLock hold(m_lock);
    if (m_pool == nullptr) return;
    for (int i = 0; i < tiles.GetSize(); ++i) {
        const tagGirdData& tile = tiles[i];
        if (tile.data == nullptr || tile.length <= 0) continue;
        auto* copy = static_cast<unsigned char*>(EngineAlloc(tile.length));
        if (copy == nullptr) continue;
        std::memcpy(copy, tile.data, static_cast<size_t>(tile.length));
        const CVString key = GridKeyString(tile.level, tile.column, tile.row);
        tagGridCacheNode source{};
        source.data = copy;
        source.length = tile.length;
        const bool kept = Insert(key, source);
        if (toDisk && m_pDisk != nullptr) m_pDisk->Insert(key, source);
        if (!kept) EngineFree(copy);
    }
}

void CGridDataCache::Remove(const tagGirdData& tile, int fromDisk) {
    CVMutexLock hold(m_lock);
    const CVString key = GridKeyString(tile.level, tile.column, tile.row);
    if (tagGridCacheNode* node = Find(key)) {
        EngineFree(node->data);
        node->data = nullptr;
        node->length = 0;
        m_keyMap.RemoveKey(key);
        std::memset(node->key, 0, sizeof node->key);
        PushTail(node);
    }
    if (fromDisk && m_pDisk != nullptr) m_pDisk->Remove(key);
}

bool CGridDataCache::Clear() {
    CVMutexLock hold(m_lock);
    if (m_nCapacity > 0) {
        m_keyMap.RemoveAll();
        m_keyMap.InitHashTable(m_nCapacity);
        for (int i = 0; i < m_nCapacity; ++i) EngineFree(m_pool[i].data);
        std::memset(static_cast<void*>(m_pool), 0, sizeof(tagGridCacheNode) * static_cast<size_t>(m_nCapacity));
        LinkPool();
    }
    return m_pDisk == nullptr ? true : m_pDisk->ResetLocked();
}

}  // namespace mapengine
