#include "map/engine/core/storage/grid_file_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "map/engine/core/storage/tile_file_io.h"
#include "map/engine/runtime/byte_coding.h"

namespace mapengine {

namespace {

constexpr int kBlock = CGridDataFileCache::kBlockSize;
constexpr int kFirstPayload = 72;  // length, next, key
constexpr int kNextPayload = 8;    // 0, next
constexpr int kHeader = 64;
// Tile bytes a chain's first block and each following block carry.
constexpr int kFirstBlockData = kBlock - kFirstPayload;  // 1,976
constexpr int kNextBlockData = kBlock - kNextPayload;    // 2,040
// Offsets in an index record: the key, then the first block, an unused word
// and the length.
constexpr int kRecordFirstBlock = 2 * kGridKeyUnits;  // 64
constexpr int kRecordLength = kRecordFirstBlock + 8;  // 72
static_assert(kRecordLength + 4 <= CGridDataFileCache::kRecordSize);
constexpr unsigned kEndOfChain = 0xFFFFFFFFu;

void PutKey(unsigned char* p, const unsigned short* key) {
    for (int i = 0; i < kGridKeyUnits; ++i) {
        p[2 * i] = static_cast<unsigned char>(key[i]);
        p[2 * i + 1] = static_cast<unsigned char>(key[i] >> 8);
    }
}

// False unless the key is terminated within its 32 units and not empty.
bool GetKey(const unsigned char* p, unsigned short* key) {
    bool terminated = false;
    for (int i = 0; i < kGridKeyUnits; ++i) {
        key[i] = terminated ? 0 : static_cast<unsigned short>(p[2 * i] | p[2 * i + 1] << 8);
        if (key[i] == 0) terminated = true;
    }
    return terminated && key[0] != 0;
}

bool ReadAt(CVFile& f, long long offset, void* buffer, int n) {
    if (offset < 0 || offset > 0x7FFFFFFF) return false;
    if (f.Seek(static_cast<int>(offset), 0) != offset) return false;
    return f.Read(buffer, n) == n;
}

bool WriteAt(CVFile& f, long long offset, const void* buffer, int n) {
    if (offset < 0 || offset > 0x7FFFFFFF) return false;
    if (f.Seek(static_cast<int>(offset), 0) != offset) return false;
    return CTileFileIO::Current().Write(f, buffer, n) == n;
}

long long BlockOffset(unsigned block) { return static_cast<long long>(block) * kBlock; }

bool SameKey(const unsigned short* a, const unsigned short* b) {
    return std::memcmp(a, b, sizeof(unsigned short) * kGridKeyUnits) == 0;
}

}  // namespace

int CGridDataFileCache::BlocksFor(int length) {
    // The first block, then as many following blocks as the rest needs (a
    // tile's first block is taken even for a length below its share).
    const long long rest = static_cast<long long>(length) - kFirstBlockData;
    return static_cast<int>((rest + kNextBlockData + kNextBlockData - 1) / kNextBlockData);
}

CGridDataFileCache::~CGridDataFileCache() { Close(); }

bool CGridDataFileCache::Open(const CVString& indexPath, const CVString& dataPath, int capacity, int byteLimit) {
    if (capacity < 1) return false;
    CVMutexLock hold(m_lock);
    if (m_pool != nullptr) Close();
    DropReader();
    m_indexPath = indexPath;
    m_dataPath = dataPath;
    m_nCapacity = capacity;
    m_pool = EngineNewArray<tagGridCacheNode>(capacity);
    if (m_pool == nullptr) {
        m_nCapacity = 0;
        return false;
    }
    m_nCount = 0;
    m_keyMap.InitHashTable(capacity);
    m_nBlockLimit = byteLimit / kBlock;
    m_free.clear();
    m_block.assign(kBlock, 0);
    if (!LoadIndex()) Rebuild();
    MarkIndexOpen();
    LinkPool();
    return true;
}

void CGridDataFileCache::MarkIndexOpen() {
    if (!m_index.Open(m_indexPath, kFileUpdate)) return;
    unsigned char zero[4] = {};
    WriteAt(m_index, 4, zero, 4);
    m_index.Close();
}

void CGridDataFileCache::LinkPool() {
    m_head = m_nCapacity > 0 ? &m_pool[0] : nullptr;
    m_tail = m_nCapacity > 0 ? &m_pool[m_nCapacity - 1] : nullptr;
    for (int i = 0; i < m_nCapacity; ++i) {
        m_pool[i].prev = i > 0 ? &m_pool[i - 1] : nullptr;
        m_pool[i].next = i + 1 < m_nCapacity ? &m_pool[i + 1] : nullptr;
    }
}

int CGridDataFileCache::DataBlocks() {
    if (!m_data.Open(m_dataPath, kFileRead)) return -1;
    const int size = m_data.GetLength();
    m_data.Close();
    return size;
}

// Reads a clean index and checks it against the data file; false sends the
// caller to Rebuild.
bool CGridDataFileCache::LoadIndex() {
    if (!m_index.Open(m_indexPath, kFileRead)) return false;
    unsigned char header[kHeader];
    bool ok =
        ReadAt(m_index, 0, header, kHeader) && GetLittleEndian32(header + 4) == static_cast<unsigned>(kStateClosed);
    const unsigned stored = ok ? GetLittleEndian32(header + 8) : 0;
    const int n = static_cast<int>(std::min<unsigned>(stored, static_cast<unsigned>(m_nCapacity)));
    std::vector<unsigned char> records;
    if (ok) {
        records.resize(static_cast<size_t>(n) * kRecordSize);
        ok = n == 0 ||
             m_index.Read(records.data(), static_cast<int>(records.size())) == static_cast<int>(records.size());
    }
    // The free list follows the records actually stored.
    unsigned char word[4];
    ok = ok && ReadAt(m_index, kHeader + static_cast<long long>(stored) * kRecordSize, word, 4);
    const unsigned freeCount = ok ? GetLittleEndian32(word) : 0;
    std::vector<unsigned> freeBlocks;
    if (ok && freeCount > 0) {
        ok = freeCount <= static_cast<unsigned>(std::max(m_nBlockLimit, 1)) * 2;
        std::vector<unsigned char> raw(ok ? static_cast<size_t>(freeCount) * 4 : 0);
        ok = ok && m_index.Read(raw.data(), static_cast<int>(raw.size())) == static_cast<int>(raw.size());
        for (unsigned i = 0; ok && i < freeCount; ++i) freeBlocks.push_back(GetLittleEndian32(raw.data() + 4 * i));
    }
    m_index.Close();
    if (!ok) return false;

    // Every chain must lie inside the data file, fit its length exactly and
    // share no block with another chain or with the free list.
    if (!m_data.Open(m_dataPath, kFileRead)) return false;
    const int size = m_data.GetLength();
    if (size <= 0 || size % kBlock != 0) {
        m_data.Close();
        return false;
    }
    const unsigned blocks = static_cast<unsigned>(size / kBlock);
    std::vector<char> used(blocks, 0);
    for (int i = 0; ok && i < n; ++i) {
        tagGridCacheNode& r = m_pool[i];
        const unsigned char* p = records.data() + static_cast<size_t>(i) * kRecordSize;
        ok = GetKey(p, r.key);
        r.firstBlock = static_cast<int>(GetLittleEndian32(p + kRecordFirstBlock));
        r.length = static_cast<int>(GetLittleEndian32(p + kRecordLength));
        r.data = nullptr;
        ok = ok && r.length > 0 && BlocksFor(r.length) <= static_cast<int>(blocks);
        const CVString key(r.key);
        void* known = nullptr;
        ok = ok && !m_keyMap.Lookup(key, known);
        unsigned b = static_cast<unsigned>(r.firstBlock);
        const int chain = ok ? BlocksFor(r.length) : 0;
        for (int k = 0; ok && k < chain; ++k) {
            ok = b >= 1 && b < blocks && !used[b];
            if (!ok) break;
            used[b] = 1;
            unsigned char head[kFirstPayload];
            const int want = k == 0 ? kFirstPayload : kNextPayload;
            ok = ReadAt(m_data, BlockOffset(b), head, want);
            if (!ok) break;
            if (k == 0) {
                unsigned short onDisk[kGridKeyUnits];
                ok = GetLittleEndian32(head) == static_cast<unsigned>(r.length) && GetKey(head + 8, onDisk) &&
                     SameKey(onDisk, r.key);
            } else {
                ok = GetLittleEndian32(head) == 0;
            }
            const unsigned next = GetLittleEndian32(head + 4);
            ok = ok && ((k + 1 == chain) == (next == kEndOfChain));
            b = next;
        }
        if (ok) m_keyMap[key] = &r;
    }
    // Free numbers may lie past the file's end (up to the block limit): a
    // write that failed on a full disk leaves the grown numbers listed.
    const unsigned reach = std::max(blocks, static_cast<unsigned>(std::max(m_nBlockLimit, 0)));
    std::vector<char> listed(reach, 0);
    for (unsigned b : freeBlocks) {
        ok = ok && b >= 1 && b < reach && !listed[b] && (b >= blocks || !used[b]);
        if (ok) listed[b] = 1;
    }
    m_data.Close();
    if (!ok) {
        m_keyMap.RemoveAll();
        m_keyMap.InitHashTable(m_nCapacity);
        std::memset(static_cast<void*>(m_pool), 0, sizeof(tagGridCacheNode) * static_cast<size_t>(m_nCapacity));
        return false;
    }
    m_nCount = n;
    m_free = std::move(freeBlocks);
    return true;
}

bool CGridDataFileCache::Rebuild() {
    DropReader();
    m_nCount = 0;
    m_keyMap.RemoveAll();
    m_keyMap.InitHashTable(m_nCapacity);
    std::memset(static_cast<void*>(m_pool), 0, sizeof(tagGridCacheNode) * static_cast<size_t>(m_nCapacity));
    m_free.clear();
    if (!m_data.Open(m_dataPath, kFileUpdate)) {
        if (m_data.Open(m_dataPath, kFileCreate | kFileUpdate)) {
            std::vector<unsigned char> zero(kBlock, 0);
            WriteAt(m_data, 0, zero.data(), kBlock);
            m_data.Close();
        }
        return WriteRebuiltIndex();
    }
    const int size = m_data.GetLength();
    if (size == 0 || size % kBlock != 0) {
        m_data.Close();
        return Reset();
    }
    const unsigned blocks = static_cast<unsigned>(size / kBlock);
    std::vector<char> used(blocks, 0);
    std::vector<char> dropped(blocks, 0);  // chain starts that could not be zeroed
    std::vector<unsigned char> batch(static_cast<size_t>(kBlock) * 10);
    for (unsigned first = 1; first < blocks; first += 10) {
        const unsigned count = std::min(10u, blocks - first);
        if (!ReadAt(m_data, BlockOffset(first), batch.data(), static_cast<int>(count) * kBlock)) break;
        for (unsigned i = 0; i < count; ++i) {
            const unsigned b = first + i;
            const unsigned char* p = batch.data() + static_cast<size_t>(i) * kBlock;
            const unsigned length = GetLittleEndian32(p);
            if (length == 0 || used[b]) continue;
            // A chain is kept only when it is complete, fits its length, uses
            // no block another chain holds and its key is new.
            unsigned short key[kGridKeyUnits];
            bool ok = m_nCount < m_nCapacity && length <= 0x7FFFFFFFu && GetKey(p + 8, key);
            const int chain = ok ? BlocksFor(static_cast<int>(length)) : 0;
            ok = ok && chain <= static_cast<int>(blocks);
            void* known = nullptr;
            ok = ok && !m_keyMap.Lookup(CVString(key), known);
            std::vector<unsigned> members;
            if (ok) members.push_back(b);
            unsigned next = GetLittleEndian32(p + 4);
            for (int k = 1; ok && k < chain; ++k) {
                ok = next >= 1 && next < blocks && !used[next] &&
                     std::find(members.begin(), members.end(), next) == members.end();
                unsigned char head[kNextPayload];
                ok = ok && ReadAt(m_data, BlockOffset(next), head, kNextPayload) && GetLittleEndian32(head) == 0;
                if (!ok) break;
                members.push_back(next);
                next = GetLittleEndian32(head + 4);
            }
            ok = ok && next == kEndOfChain;
            if (ok) {
                for (unsigned m : members) used[m] = 1;
                tagGridCacheNode& r = m_pool[m_nCount++];
                std::memcpy(r.key, key, sizeof key);
                r.firstBlock = static_cast<int>(b);
                r.length = static_cast<int>(length);
                r.data = nullptr;
                m_keyMap[CVString(key)] = &r;
            } else {
                // Never let a dropped chain start a tile again: its blocks are
                // about to be handed out.
                unsigned char zero[4] = {};
                if (!WriteAt(m_data, BlockOffset(b), zero, 4)) dropped[b] = 1;
            }
        }
    }
    m_data.Close();
    for (unsigned b = 1; b < blocks; ++b)
        if (!used[b] && !dropped[b]) m_free.push_back(b);
    return WriteRebuiltIndex();
}

bool CGridDataFileCache::WriteRebuiltIndex() {
    if (!m_index.Open(m_indexPath, kFileCreate | kFileUpdate)) return false;
    std::vector<unsigned char> bytes(kHeader + static_cast<size_t>(m_nCapacity) * kRecordSize, 0);
    for (int i = 0; i < m_nCapacity; ++i) {
        unsigned char* p = bytes.data() + kHeader + static_cast<size_t>(i) * kRecordSize;
        PutKey(p, m_pool[i].key);
        PutLittleEndian32(p + kRecordFirstBlock, static_cast<unsigned>(m_pool[i].firstBlock));
        PutLittleEndian32(p + kRecordLength, static_cast<unsigned>(m_pool[i].length));
    }
    const bool ok = WriteAt(m_index, 0, bytes.data(), static_cast<int>(bytes.size()));
    m_index.Close();
    return ok;
}

void CGridDataFileCache::Close() {
    DropReader();
    if (m_pool == nullptr) return;
    unsigned char state[4];
    bool open = false;
    if (m_index.Open(m_indexPath, kFileRead)) {
        open = ReadAt(m_index, 4, state, 4) && GetLittleEndian32(state) == 0;
        m_index.Close();
    }
    if (open && m_index.Open(m_indexPath, kFileCreate | kFileUpdate)) {
        // Every record that holds a tile, most recent first.
        std::vector<unsigned char> bytes(kHeader, 0);
        unsigned live = 0;
        for (tagGridCacheNode* r = m_head; r != nullptr; r = r->next) {
            if (r->key[0] == 0 || r->firstBlock == 0) continue;
            const size_t at = bytes.size();
            bytes.resize(at + kRecordSize, 0);
            PutKey(bytes.data() + at, r->key);
            PutLittleEndian32(bytes.data() + at + kRecordFirstBlock, static_cast<unsigned>(r->firstBlock));
            PutLittleEndian32(bytes.data() + at + kRecordLength, static_cast<unsigned>(r->length));
            ++live;
        }
        PutLittleEndian32(bytes.data() + 8, live);
        const size_t at = bytes.size();
        bytes.resize(at + 4 + 4 * m_free.size());
        PutLittleEndian32(bytes.data() + at, static_cast<unsigned>(m_free.size()));
        for (size_t i = 0; i < m_free.size(); ++i) PutLittleEndian32(bytes.data() + at + 4 + 4 * i, m_free[i]);
        unsigned char closed[4];
        PutLittleEndian32(closed, kStateClosed);
        // The state goes last: a crash before it leaves the index marked open.
        if (WriteAt(m_index, 0, bytes.data(), static_cast<int>(bytes.size()))) {
            m_index.Flush();
            WriteAt(m_index, 4, closed, 4);
        }
        m_index.Close();
    }
    ReleasePool();
}

void CGridDataFileCache::ReleasePool() {
    m_keyMap.RemoveAll();
    if (m_pool != nullptr) {
        for (int i = 0; i < m_nCapacity; ++i) EngineFree(m_pool[i].data);
        EngineDeleteArray(m_pool);
    }
    m_pool = nullptr;
    m_head = m_tail = nullptr;
    m_nCount = 0;
    m_nCapacity = 0;
    m_free.clear();
    m_block.clear();
}

void CGridDataFileCache::Unlink(tagGridCacheNode* node) {
    if (node->prev != nullptr) node->prev->next = node->next;
    if (node->next != nullptr) node->next->prev = node->prev;
    if (m_head == node) m_head = node->next;
    if (m_tail == node) m_tail = node->prev;
    node->prev = node->next = nullptr;
}

void CGridDataFileCache::MoveToHead(tagGridCacheNode* node) {
    if (m_head == node) return;
    Unlink(node);
    node->next = m_head;
    if (m_head != nullptr) m_head->prev = node;
    m_head = node;
    if (m_tail == nullptr) m_tail = node;
}

void CGridDataFileCache::MoveToTail(tagGridCacheNode* node) {
    if (m_tail == node) return;
    Unlink(node);
    node->prev = m_tail;
    if (m_tail != nullptr) m_tail->next = node;
    m_tail = node;
    if (m_head == nullptr) m_head = node;
}

// Unmaps a record and marks it free (its blocks are dealt with by the caller).
void CGridDataFileCache::Forget(tagGridCacheNode* node) {
    m_keyMap.RemoveKey(CVString(node->key));
    std::memset(node->key, 0, sizeof node->key);
    node->firstBlock = 0;
    node->length = 0;
    if (m_nCount > 0) --m_nCount;
}

// Lookups read through a descriptor of their own that stays open between
// them; whatever changes the data file makes its size be asked for again, and
// whatever may replace the file closes it.
bool CGridDataFileCache::OpenReader() {
    if (m_readFd < 0) {
        char path[512];
        if (!PathToNative(m_dataPath, path)) return false;
        m_readFd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (m_readFd < 0) return false;
        m_readSize = -1;
    }
    if (m_readSize < 0) {
        struct stat st {};
        if (::fstat(m_readFd, &st) != 0) {
            DropReader();
            return false;
        }
        m_readSize = st.st_size;
    }
    return true;
}

void CGridDataFileCache::DropReader() {
    if (m_readFd >= 0) ::close(m_readFd);
    m_readFd = -1;
    m_readSize = -1;
}

bool CGridDataFileCache::ReadData(tagGridCacheNode& record) {
    record.data = nullptr;
    if (record.length <= 0 || !OpenReader()) return false;
    const long long size = std::min<long long>(m_readSize, 0x7FFFFFFF);
    const int chain = BlocksFor(record.length);
    auto* buffer = static_cast<unsigned char*>(chain <= size / kBlock ? EngineAlloc(record.length) : nullptr);
    bool ok = buffer != nullptr;
    unsigned b = static_cast<unsigned>(record.firstBlock);
    // A chain written in one go lies in consecutive blocks: as many blocks as
    // it has are read at once from its first one; a block elsewhere is read
    // on its own.
    const unsigned first = b;
    long long run = 0;
    if (ok && first >= 1 && BlockOffset(first) < size)
        run = std::min<long long>(chain, (size - BlockOffset(first)) / kBlock);
    if (run > 0) {
        m_run.resize(static_cast<size_t>(run) * kBlock);
        const ssize_t got = ::pread(m_readFd, m_run.data(), m_run.size(), static_cast<off_t>(BlockOffset(first)));
        if (got != static_cast<ssize_t>(m_run.size())) run = 0;
    }
    int done = 0;
    for (int k = 0; ok && k < chain; ++k) {
        const unsigned char* block = nullptr;
        if (b >= first && static_cast<long long>(b - first) < run) {
            block = m_run.data() + static_cast<size_t>(b - first) * kBlock;
        } else {
            ok = b >= 1 && BlockOffset(b) + kBlock <= size &&
                 ::pread(m_readFd, m_block.data(), kBlock, static_cast<off_t>(BlockOffset(b))) == kBlock;
            block = m_block.data();
        }
        if (!ok) break;
        // The chain must be this tile's: its length and key in the first block,
        // 0 in every following one, and its end exactly where the length ends.
        if (k == 0) {
            unsigned short key[kGridKeyUnits];
            ok = GetLittleEndian32(block) == static_cast<unsigned>(record.length) && GetKey(block + 8, key) &&
                 SameKey(key, record.key);
        } else {
            ok = GetLittleEndian32(block) == 0;
        }
        const int at = k == 0 ? kFirstPayload : kNextPayload;
        const int take = std::min(kBlock - at, record.length - done);
        if (ok) std::memcpy(buffer + done, block + at, static_cast<size_t>(take));
        done += take;
        const unsigned next = GetLittleEndian32(block + 4);
        ok = ok && ((k + 1 == chain) == (next == kEndOfChain));
        b = next;
    }
    if (!ok || done != record.length) {
        EngineFree(buffer);
        return false;
    }
    record.data = buffer;
    return true;
}

tagGridCacheNode* CGridDataFileCache::Find(const CVString& key) {
    if (m_pool == nullptr) return nullptr;
    void* found = nullptr;
    if (!m_keyMap.Lookup(key, found) || found == nullptr) return nullptr;
    auto* record = static_cast<tagGridCacheNode*>(found);
    if (record->length <= 0) return nullptr;
    if (ReadData(*record)) {
        MoveToHead(record);
        return record;
    }
    // Its blocks stay as they are; a later rebuild judges them again.
    Forget(record);
    MoveToTail(record);
    return nullptr;
}

bool CGridDataFileCache::FreeChain(tagGridCacheNode& record, std::vector<unsigned>& list) {
    const unsigned first = static_cast<unsigned>(record.firstBlock);
    const int size = m_data.GetLength();
    const unsigned blocks = static_cast<unsigned>(std::max(size, 0) / kBlock);
    unsigned char zero[4] = {};
    if (first >= 1 && first < blocks) {
        if (!WriteAt(m_data, BlockOffset(first), zero, 4)) return false;
        list.push_back(first);
        unsigned char word[4];
        unsigned b = first;
        for (unsigned steps = 0; steps < blocks; ++steps) {
            if (!ReadAt(m_data, BlockOffset(b) + 4, word, 4)) return false;
            b = GetLittleEndian32(word);
            if (b == kEndOfChain || b < 1 || b >= blocks) break;
            if (std::find(list.begin(), list.end(), b) != list.end()) break;
            list.push_back(b);
        }
    }
    Forget(&record);
    return true;
}

bool CGridDataFileCache::AllocBlocks(int need) {
    std::vector<unsigned> list;
    auto enough = [&] { return list.size() + m_free.size() >= static_cast<size_t>(need); };
    if (m_tail != nullptr && m_tail->firstBlock != 0 && !FreeChain(*m_tail, list)) return false;
    if (!enough()) {
        const int size = m_data.GetLength();
        if (size < kBlock) return false;
        // New blocks start past both the file's end and every number already
        // handed out, so a write that failed before the file grew never gets
        // its numbers listed twice.
        unsigned next = static_cast<unsigned>(size / kBlock);
        for (unsigned b : m_free) next = std::max(next, b + 1);
        for (unsigned b : list) next = std::max(next, b + 1);
        while (next < static_cast<unsigned>(m_nBlockLimit) && !enough()) list.push_back(next++);
        for (tagGridCacheNode* r = m_tail; r != nullptr && !enough(); r = r->prev)
            if (r->firstBlock != 0 && !FreeChain(*r, list)) return false;
    }
    m_free.insert(m_free.end(), list.begin(), list.end());
    return enough();
}

void CGridDataFileCache::TruncateData(int bytes) {
    m_readSize = -1;
    char path[512];
    if (PathToNative(m_dataPath, path) && ::truncate(path, bytes) != 0) {
        // Nothing more to do: a data file left longer than its blocks is
        // rebuilt or reset at the next open.
    }
}

bool CGridDataFileCache::WriteData(tagGridCacheNode& source) {
    if (source.data == nullptr || source.length <= 0) return false;
    m_readSize = -1;
    if (!m_data.Open(m_dataPath, kFileUpdate)) return false;
    const int blocks = BlocksFor(source.length);
    if (!AllocBlocks(blocks)) {
        m_data.Close();
        return false;
    }
    bool ok = true;
    int done = 0;
    for (int k = 0; ok && k < blocks; ++k) {
        std::fill(m_block.begin(), m_block.end(), 0);
        const unsigned b = m_free[static_cast<size_t>(k)];
        PutLittleEndian32(m_block.data() + 4, k + 1 < blocks ? m_free[static_cast<size_t>(k) + 1] : kEndOfChain);
        int at = kNextPayload;
        if (k == 0) {
            PutKey(m_block.data() + 8, source.key);
            at = kFirstPayload;
        }
        const int take = std::min(kBlock - at, source.length - done);
        std::memcpy(m_block.data() + at, source.data + done, static_cast<size_t>(take));
        done += take;
        ok = WriteAt(m_data, BlockOffset(b), m_block.data(), kBlock);
    }
    // The length word goes last: until it is on disk the chain is free space.
    unsigned char length[4];
    PutLittleEndian32(length, static_cast<unsigned>(source.length));
    if (ok) {
        m_data.Flush();
        ok = WriteAt(m_data, BlockOffset(m_free[0]), length, 4);
    }
    const int sizeAfter = m_data.GetLength();
    m_data.Close();
    if (!ok) {
        // A block cut short would make the file's size a non-multiple of the
        // block size, which a rebuild answers by deleting everything.
        if (sizeAfter % kBlock != 0) TruncateData(sizeAfter / kBlock * kBlock);
        return false;
    }
    source.firstBlock = static_cast<int>(m_free[0]);
    m_free.erase(m_free.begin(), m_free.begin() + blocks);
    return true;
}

bool CGridDataFileCache::Insert(const CVString& key, const tagGridCacheNode& source) {
    if (m_pool == nullptr || key.IsEmpty() || key.GetLength() >= kGridKeyUnits) return false;
    void* known = nullptr;
    if (m_keyMap.Lookup(key, known)) return true;
    tagGridCacheNode copy = source;
    std::memset(copy.key, 0, sizeof copy.key);
    std::memcpy(copy.key, key.GetData(), sizeof(unsigned short) * static_cast<size_t>(key.GetLength()));
    if (!WriteData(copy)) return false;
    tagGridCacheNode* r = m_tail;
    MoveToHead(r);
    std::memcpy(r->key, copy.key, sizeof r->key);
    r->firstBlock = copy.firstBlock;
    r->length = copy.length;
    r->data = nullptr;
    m_keyMap[key] = r;
    if (m_nCount < m_nCapacity) ++m_nCount;
    return true;
}

void CGridDataFileCache::Remove(const CVString& key) {
    CVMutexLock hold(m_lock);
    tagGridCacheNode* record = Find(key);
    if (record == nullptr) return;
    EngineFree(record->data);
    record->data = nullptr;
    MoveToTail(record);
    if (record->firstBlock == 0 || !m_data.Open(m_dataPath, kFileUpdate)) {
        Forget(record);
        return;
    }
    std::vector<unsigned> list;
    FreeChain(*record, list);
    m_data.Close();
    m_readSize = -1;
    m_free.insert(m_free.end(), list.begin(), list.end());
}

bool CGridDataFileCache::Reset() {
    DropReader();
    m_index.Close();
    m_data.Close();
    CVFile::Remove(m_indexPath);
    CVFile::Remove(m_dataPath);
    if (m_pool == nullptr) return false;
    for (int i = 0; i < m_nCapacity; ++i) EngineFree(m_pool[i].data);
    const bool ok = Rebuild();
    LinkPool();
    return ok;
}

bool CGridDataFileCache::ResetLocked() {
    CVMutexLock hold(m_lock);
    return Reset();
}

}  // namespace mapengine
