/*
 * Keeps recently used tiles in a fixed pool of memory nodes, with an optional disk cache behind
 * it. A hash map finds a node by key, and a linked list orders nodes by use: Find and Insert move
 * a node to the head, and Insert reuses the one at the tail. m_lock guards the pool, map, list and
 * removal records, while disk calls run without it. Since the contents can change during such a
 * call, Lookup checks the versions afterwards and Put checks for a clear before it writes.
 */
#include "map/engine/core/storage/grid_data_cache.h"

#include <cstring>
#include <utility>
#include <vector>

namespace mapengine {

CGridDataCache::~CGridDataCache() {
    CGridDataFileCache* disk = nullptr;
    {
        CVMutexLock hold(m_lock);
        disk = Release();
    }
    CloseDisk(disk);
}

// Clears and removals draw from the same version counter. A clear covers whatever came before it,
// so the single removals logged so far can go.
void CGridDataCache::NoteClear() {
    m_clearedAt = ++m_version;
    m_removed.clear();
}

// Tells whether key may have been removed since version was read. When the log cannot tell, the
// answer is true, which costs only a payload that could have been kept. With version 10, removals
// 11 to 74 fit in the 64 entries; one more pushes 11 out, the front becomes 12 and the answer is
// true for any key.
bool CGridDataCache::GoneSince(const CVString& key, unsigned version) const {
    if (m_version == version) return false;
    if (m_clearedAt > version) return true;
    // The log lost removals after `version`: the key may be one of them.
    if (m_removed.empty() || m_removed.front().first > version + 1) return true;
    for (const auto& [at, removed] : m_removed)
        if (at > version && removed.Compare(key.GetData()) == 0) return true;
    return false;
}

// Needs m_lock. While this is true Lookup does not ask the disk, which may still hold a tile that
// is meant to be gone.
bool CGridDataCache::LeavingDisk(const CVString& key) const {
    if (m_clearing > 0) return true;
    for (const CVString& removing : m_removing)
        if (removing.Compare(key.GetData()) == 0) return true;
    return false;
}

// The caller holds m_lock, and hands the returned disk cache to CloseDisk after releasing it, so
// that closing files does not hold up the lock.
CGridDataFileCache* CGridDataCache::Release() {
    NoteClear();
    m_keyMap.RemoveAll();
    if (m_pool != nullptr) {
        for (int i = 0; i < m_nCapacity; ++i) EngineFree(m_pool[i].data);
        EngineDeleteArray(m_pool);
    }
    m_pool = nullptr;
    m_nCapacity = 0;
    m_head = m_tail = nullptr;
    CGridDataFileCache* disk = m_pDisk;
    m_pDisk = nullptr;
    return disk;
}

void CGridDataCache::CloseDisk(CGridDataFileCache* disk) {
    if (disk == nullptr) return;
    disk->Close();
    EngineDeleteArray(disk);
}

// Puts the whole pool in the list, free nodes included. Insert takes from the tail, so a pool of 3
// fills in the order 2, 1, 0.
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
    CGridDataFileCache* old = nullptr;
    {
        CVMutexLock hold(m_lock);
        if (m_pool != nullptr || m_pDisk != nullptr) old = Release();
    }
    // The old disk cache writes its index before a new one reads it.
    CloseDisk(old);
    auto* pool = EngineNewArray<tagGridCacheNode>(capacity);
    // The old contents are already released here; with m_pool null, Lookup and Put return at once.
    if (pool == nullptr) return false;
    CGridDataFileCache* disk = nullptr;
    // Without disk sizes, or if the object cannot be allocated, the cache works from memory alone.
    if (diskCapacity > 0 && diskBytes > 0) {
        disk = EngineNew<CGridDataFileCache>();
        if (disk != nullptr) disk->Open(indexPath, dataPath, diskCapacity, diskBytes);
    }
    CVMutexLock hold(m_lock);
    m_pool = pool;
    m_nCapacity = capacity;
    m_keyMap.InitHashTable(capacity);
    m_pDisk = disk;
    LinkPool();
    return true;
}

// Taking out the sole node leaves both ends null; PushHead and PushTail set them again.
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

// A hit also moves the node to the head, so m_lock is needed even for a plain read.
tagGridCacheNode* CGridDataCache::Find(const CVString& key) {
    void* found = nullptr;
    if (!m_keyMap.Lookup(key, found) || found == nullptr) return nullptr;
    auto* node = static_cast<tagGridCacheNode*>(found);
    if (node->data == nullptr) return nullptr;
    if (node != m_head) PushHead(node);
    return node;
}

// Takes over source.data only when it returns true; otherwise the caller still has to free it. A
// key that is already present is refused, not replaced.
bool CGridDataCache::Insert(const CVString& key, const tagGridCacheNode& source) {
    void* found = nullptr;
    if (m_tail == nullptr || m_keyMap.Lookup(key, found)) return false;
    tagGridCacheNode* node = m_tail;
    // The tail is the node used longest ago. Its map entry must go before its key is wiped,
    // because the key is needed to find that entry.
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
    // The memset above supplies the terminator. The key must stay within 31 units, which
    // GridKeyString ensures.
    std::memcpy(node->key, key.GetData(), sizeof(unsigned short) * static_cast<size_t>(key.GetLength()));
    m_keyMap[key] = node;
    return true;
}

// Fills in pointers to payloads that the cache still owns; they hold until the node is reused,
// removed or cleared. Without a disk cache, a tile not in memory keeps the data and length it came
// with.
void CGridDataCache::Lookup(CGridDataArray& tiles) {
    // The tiles missing from memory, asked of the disk without the lock.
    struct Miss {
        int index;
        CVString key;
        unsigned char* data;
        int length;
    };
    std::vector<Miss> misses;
    CGridDataFileCache* disk = nullptr;
    unsigned version = 0;
    {
        CVMutexLock hold(m_lock);
        if (m_pool == nullptr) return;
        disk = m_pDisk;
        version = m_version;
        for (int i = 0; i < tiles.GetSize(); ++i) {
            tagGirdData& tile = tiles[i];
            CVString key = GridKeyString(tile.level, tile.column, tile.row);
            if (tagGridCacheNode* node = Find(key)) {
                tile.data = node->data;
                tile.length = node->length;
            } else if (disk != nullptr) {
                tile.data = nullptr;
                tile.length = 0;
                if (!LeavingDisk(key)) misses.push_back({i, std::move(key), nullptr, 0});
            }
        }
    }
    if (misses.empty()) return;
    for (Miss& miss : misses) miss.data = disk->Find(miss.key, miss.length);
    CVMutexLock hold(m_lock);
    for (Miss& miss : misses) {
        if (miss.data == nullptr) continue;
        tagGirdData& tile = tiles[miss.index];
        // A Remove or Clear ran during the disk read. If version was 7 and this key was removed as
        // 8, keeping the payload would bring the tile back.
        if (GoneSince(miss.key, version)) {
            EngineFree(miss.data);
            continue;
        }
        // This also catches a tile listed twice: the second miss finds the copy that the first one
        // stored.
        if (tagGridCacheNode* node = Find(miss.key)) {
            // Stored meanwhile: that copy wins.
            EngineFree(miss.data);
            tile.data = node->data;
            tile.length = node->length;
            continue;
        }
        tagGridCacheNode payload{};
        payload.data = miss.data;
        payload.length = miss.length;
        if (m_pool == nullptr || !Insert(miss.key, payload)) {
            EngineFree(miss.data);
            continue;
        }
        tile.data = miss.data;
        tile.length = miss.length;
    }
}

// Copies each payload, so the caller keeps its own. A key already in memory keeps its older
// payload there, while the new one is still passed to the disk; call Remove first to replace a
// tile.
void CGridDataCache::Put(CGridDataArray& tiles, int toDisk) {
    std::vector<std::pair<int, CVString>> through;  // the tiles to write to disk
    CGridDataFileCache* disk = nullptr;
    unsigned clearedAt = 0;
    {
        CVMutexLock hold(m_lock);
        if (m_pool == nullptr) return;
        if (toDisk) disk = m_pDisk;
        clearedAt = m_clearedAt;
        for (int i = 0; i < tiles.GetSize(); ++i) {
            const tagGirdData& tile = tiles[i];
            if (tile.data == nullptr || tile.length <= 0) continue;
            auto* copy = static_cast<unsigned char*>(EngineAlloc(tile.length));
            if (copy == nullptr) continue;
            std::memcpy(copy, tile.data, static_cast<size_t>(tile.length));
            CVString key = GridKeyString(tile.level, tile.column, tile.row);
            tagGridCacheNode source{};
            source.data = copy;
            source.length = tile.length;
            if (!Insert(key, source)) EngineFree(copy);
            if (disk != nullptr) through.emplace_back(i, std::move(key));
        }
    }
    if (through.empty()) return;
    // A clear after the copies were kept resets the disk after this point, or
    // has stopped the writes by now.
    const unsigned generation = disk->GetGeneration();
    {
        CVMutexLock hold(m_lock);
        if (m_clearedAt != clearedAt) return;
    }
    // From the caller's payload, which stays put while this call runs.
    for (const auto& [index, key] : through) {
        tagGridCacheNode source{};
        source.data = tiles[index].data;
        source.length = tiles[index].length;
        disk->Insert(key, source, generation);
    }
}

// With fromDisk 0 the disk copy stays, and a later Lookup may bring the tile back.
void CGridDataCache::Remove(const tagGirdData& tile, int fromDisk) {
    const CVString key = GridKeyString(tile.level, tile.column, tile.row);
    CGridDataFileCache* disk = nullptr;
    {
        CVMutexLock hold(m_lock);
        if (tagGridCacheNode* node = Find(key)) {
            EngineFree(node->data);
            node->data = nullptr;
            node->length = 0;
            m_keyMap.RemoveKey(key);
            std::memset(node->key, 0, sizeof node->key);
            // At the tail the emptied node is the next one Insert takes, ahead of nodes that hold
            // tiles.
            PushTail(node);
        }
        // Logged even if the tile was not in memory, since a Lookup may be holding a disk copy of
        // it right now.
        m_removed.emplace_back(++m_version, key);
        if (m_removed.size() > 64) m_removed.pop_front();
        if (fromDisk) disk = m_pDisk;
        // Until the disk has let the tile go, a lookup must not fetch it back.
        if (disk != nullptr) m_removing.push_back(key);
    }
    if (disk == nullptr) return;
    BeforeDiskStep();
    disk->Remove(key);
    CVMutexLock hold(m_lock);
    // Erases a single entry: two removals of the same key may overlap, and the other's entry must
    // last until its own disk call is done.
    for (auto it = m_removing.begin(); it != m_removing.end(); ++it) {
        if (it->Compare(key.GetData()) == 0) {
            m_removing.erase(it);
            break;
        }
    }
}

// Without a disk cache the result is true; otherwise it is what the disk reset reports.
bool CGridDataCache::Clear() {
    CGridDataFileCache* disk = nullptr;
    {
        CVMutexLock hold(m_lock);
        NoteClear();
        if (m_nCapacity > 0) {
            m_keyMap.RemoveAll();
            m_keyMap.InitHashTable(m_nCapacity);
            for (int i = 0; i < m_nCapacity; ++i) EngineFree(m_pool[i].data);
            // This wipes the list links along with the keys and payload pointers, so LinkPool has
            // to follow.
            std::memset(static_cast<void*>(m_pool), 0, sizeof(tagGridCacheNode) * static_cast<size_t>(m_nCapacity));
            LinkPool();
        }
        disk = m_pDisk;
        // A counter and not a flag, because clears may overlap and Lookup must stay off the disk
        // until the last one is done.
        if (disk != nullptr) ++m_clearing;
    }
    if (disk == nullptr) return true;
    BeforeDiskStep();
    const bool reset = disk->ResetLocked();
    CVMutexLock hold(m_lock);
    --m_clearing;
    return reset;
}

}  // namespace mapengine
