#include "map/engine/core/storage/grid_file_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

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

CGridDataFileCache::DataFile::~DataFile() {
    if (fd >= 0) ::close(fd);
}

std::shared_ptr<CGridDataFileCache::DataFile> CGridDataFileCache::OpenDataFile(const CVString& path) {
    char native[512];
    if (!PathToNative(path, native)) return nullptr;
    auto file = std::make_shared<DataFile>();
    file->fd = ::open(native, O_RDWR | O_CLOEXEC);
    if (file->fd < 0) file->fd = ::open(native, O_RDONLY | O_CLOEXEC);  // lookups only
    return file->fd >= 0 ? file : nullptr;
}

bool CGridDataFileCache::Open(const CVString& indexPath, const CVString& dataPath, int capacity, int byteLimit) {
    if (capacity < 1) return false;
    CVMutexLock hold(m_lock);
    if (m_pool != nullptr) CloseLocked();
    ++m_generation;
    m_file.reset();
    m_indexPath = indexPath;
    m_dataPath = dataPath;
    m_nCapacity = capacity;
    m_pool = EngineNewArray<tagGridCacheNode>(capacity);
    if (m_pool == nullptr) {
        m_nCapacity = 0;
        return false;
    }
    m_chains.assign(static_cast<size_t>(capacity), {});
    m_nCount = 0;
    m_keyMap.InitHashTable(capacity);
    m_pending.RemoveAll();
    m_holds.clear();
    m_nBlockLimit = byteLimit / kBlock;
    m_free.clear();
    if (!LoadIndex()) Rebuild();
    MarkIndexOpen();
    LinkPool();
    StartDataFile();
    return true;
}

// Opens the shared descriptor and notes where new block numbers start: past
// the file's end and past every number listed free.
void CGridDataFileCache::StartDataFile() {
    m_file = OpenDataFile(m_dataPath);
    struct stat st {};
    long long blocks = 1;
    if (m_file != nullptr && ::fstat(m_file->fd, &st) == 0) blocks = std::max<long long>(st.st_size / kBlock, 1);
    m_blockEnd = static_cast<unsigned>(std::min<long long>(blocks, 0x7FFFFFFF));
    for (unsigned b : m_free) m_blockEnd = std::max(m_blockEnd, b + 1);
}

int CGridDataFileCache::GetRecordCount() const {
    CVMutexLock hold(m_lock);
    return m_nCount;
}

int CGridDataFileCache::GetFreeBlockCount() const {
    CVMutexLock hold(m_lock);
    return static_cast<int>(m_free.size());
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
        std::vector<unsigned>& members = m_chains[static_cast<size_t>(i)];
        for (int k = 0; ok && k < chain; ++k) {
            ok = b >= 1 && b < blocks && !used[b];
            if (!ok) break;
            used[b] = 1;
            members.push_back(b);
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
    if (ok) ReclaimStrayBlocks(blocks, used, listed, freeBlocks);
    if (!ok) {
        m_keyMap.RemoveAll();
        m_keyMap.InitHashTable(m_nCapacity);
        m_chains.assign(static_cast<size_t>(m_nCapacity), {});
        std::memset(static_cast<void*>(m_pool), 0, sizeof(tagGridCacheNode) * static_cast<size_t>(m_nCapacity));
        return false;
    }
    m_nCount = n;
    m_free = std::move(freeBlocks);
    return true;
}

// Blocks neither in a chain nor listed free (a chain given up while its
// length word could not be zeroed, records beyond the pool) would otherwise
// be lost for good: they join the free list once their length words are
// zeroed, so none of them can start a tile in a later rebuild.
void CGridDataFileCache::ReclaimStrayBlocks(unsigned fileBlocks, const std::vector<char>& used,
                                            const std::vector<char>& listed, std::vector<unsigned>& freeBlocks) {
    unsigned end = fileBlocks;
    for (unsigned b : freeBlocks) end = std::max(end, b + 1);
    std::vector<unsigned> stray;
    for (unsigned b = 1; b < end; ++b)
        if (!(b < used.size() && used[b]) && !(b < listed.size() && listed[b])) stray.push_back(b);
    if (stray.empty()) return;
    const bool writable = m_data.Open(m_dataPath, kFileUpdate);
    const unsigned char zero[4] = {};
    for (unsigned b : stray) {
        // Past the file's end a block reads as zeros already.
        if (b >= fileBlocks || (writable && WriteAt(m_data, BlockOffset(b), zero, sizeof zero)))
            freeBlocks.push_back(b);
    }
    if (writable) m_data.Close();
}

bool CGridDataFileCache::Rebuild() {
    m_nCount = 0;
    m_keyMap.RemoveAll();
    m_keyMap.InitHashTable(m_nCapacity);
    m_chains.assign(static_cast<size_t>(m_nCapacity), {});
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
                m_chains[static_cast<size_t>(m_nCount)] = members;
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
    CVMutexLock hold(m_lock);
    CloseLocked();
}

void CGridDataFileCache::CloseLocked() {
    m_file.reset();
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
    m_chains.clear();
    m_holds.clear();
    m_pending.RemoveAll();
    ++m_generation;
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

tagGridCacheNode* CGridDataFileCache::Lookup(const CVString& key) {
    void* found = nullptr;
    if (m_pool == nullptr || !m_keyMap.Lookup(key, found)) return nullptr;
    return static_cast<tagGridCacheNode*>(found);
}

std::vector<unsigned>& CGridDataFileCache::ChainOf(tagGridCacheNode* node) {
    return m_chains[static_cast<size_t>(node - m_pool)];
}

unsigned CGridDataFileCache::Retire(tagGridCacheNode* node) {
    std::vector<unsigned>& chain = ChainOf(node);
    if (node->key[0] == 0 && chain.empty()) return 0;  // a free record
    const unsigned first = chain.empty() ? 0 : chain.front();
    if (first != 0) {
        Hold& hold = m_holds[first];
        hold.retired = true;
        hold.blocks = std::move(chain);
        ++hold.count;
    }
    chain.clear();
    Forget(node);
    return first;
}

void CGridDataFileCache::EndHold(unsigned first, bool cleared) {
    auto it = m_holds.find(first);
    if (it == m_holds.end()) return;
    Hold& hold = it->second;
    if (cleared) hold.cleared = true;
    if (--hold.count > 0) return;
    // A chain whose length word could not be zeroed keeps its blocks until a
    // rebuild judges them again.
    if (hold.retired && hold.cleared) m_free.insert(m_free.end(), hold.blocks.begin(), hold.blocks.end());
    m_holds.erase(it);
}

namespace {

bool ReadFully(int fd, long long offset, void* buffer, size_t n) {
    return offset >= 0 && CTileFileIO::Current().ReadAt(fd, buffer, n, offset) == static_cast<long>(n);
}

bool WriteFully(int fd, long long offset, const void* buffer, size_t n) {
    return offset >= 0 && CTileFileIO::Current().WriteAt(fd, buffer, n, offset) == static_cast<long>(n);
}

// Zeroes the length word of a chain's first block: the chain is free space.
bool ClearChainStart(int fd, unsigned first) {
    const unsigned char zero[4] = {};
    return WriteFully(fd, BlockOffset(first), zero, sizeof zero);
}

// Calls `run` for each stretch of consecutive block numbers in `blocks`: its
// index in the list and its length.
template <typename Run>
bool EachRun(const std::vector<unsigned>& blocks, Run run) {
    for (size_t i = 0; i < blocks.size();) {
        size_t j = i + 1;
        while (j < blocks.size() && blocks[j] == blocks[j - 1] + 1) ++j;
        if (!run(i, j - i)) return false;
        i = j;
    }
    return true;
}

// Reads a chain (its blocks read in as few runs as they allow) into a new
// engine buffer, or null when the blocks on disk are not exactly this tile's:
// its length and key in the first block, 0 in every following one, and links
// that follow `blocks` to the end.
unsigned char* ReadChain(int fd, const std::vector<unsigned>& blocks, const unsigned short* key, int length) {
    if (blocks.empty() || static_cast<int>(blocks.size()) != CGridDataFileCache::BlocksFor(length)) return nullptr;
    std::vector<unsigned char> raw(blocks.size() * kBlock);
    const bool read = EachRun(blocks, [&](size_t at, size_t count) {
        return ReadFully(fd, BlockOffset(blocks[at]), raw.data() + at * kBlock, count * kBlock);
    });
    if (!read) return nullptr;
    auto* buffer = static_cast<unsigned char*>(EngineAlloc(length));
    if (buffer == nullptr) return nullptr;
    int done = 0;
    bool ok = true;
    for (size_t k = 0; ok && k < blocks.size(); ++k) {
        const unsigned char* block = raw.data() + k * kBlock;
        if (k == 0) {
            unsigned short onDisk[kGridKeyUnits];
            ok = GetLittleEndian32(block) == static_cast<unsigned>(length) && GetKey(block + 8, onDisk) &&
                 SameKey(onDisk, key);
        } else {
            ok = GetLittleEndian32(block) == 0;
        }
        const unsigned next = k + 1 < blocks.size() ? blocks[k + 1] : kEndOfChain;
        ok = ok && GetLittleEndian32(block + 4) == next;
        const int at = k == 0 ? kFirstPayload : kNextPayload;
        const int take = std::min(kBlock - at, length - done);
        if (ok) std::memcpy(buffer + done, block + at, static_cast<size_t>(take));
        done += take;
    }
    if (!ok || done != length) {
        EngineFree(buffer);
        return nullptr;
    }
    return buffer;
}

// Writes a tile as a chain over `blocks`, the length word last: until it is
// on disk the chain is free space.
bool WriteChain(int fd, const std::vector<unsigned>& blocks, const unsigned short* key, const unsigned char* data,
                int length) {
    std::vector<unsigned char> raw(blocks.size() * kBlock, 0);
    int done = 0;
    for (size_t k = 0; k < blocks.size(); ++k) {
        unsigned char* block = raw.data() + k * kBlock;
        PutLittleEndian32(block + 4, k + 1 < blocks.size() ? blocks[k + 1] : kEndOfChain);
        int at = kNextPayload;
        if (k == 0) {
            PutKey(block + 8, key);
            at = kFirstPayload;
        }
        const int take = std::min(kBlock - at, length - done);
        std::memcpy(block + at, data + done, static_cast<size_t>(take));
        done += take;
    }
    const bool written = EachRun(blocks, [&](size_t at, size_t count) {
        return WriteFully(fd, BlockOffset(blocks[at]), raw.data() + at * kBlock, count * kBlock);
    });
    unsigned char word[4];
    PutLittleEndian32(word, static_cast<unsigned>(length));
    return written && WriteFully(fd, BlockOffset(blocks.front()), word, sizeof word);
}

// A block cut short would make the file's size a non-multiple of the block
// size, which a rebuild answers by deleting everything.
void TrimPartialBlock(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size % kBlock == 0) return;
    if (::ftruncate(fd, st.st_size / kBlock * kBlock) != 0) {
        // Nothing more to do: a data file longer than its blocks is rebuilt
        // or reset at the next open.
    }
}

}  // namespace

unsigned char* CGridDataFileCache::Find(const CVString& key, int& length) {
    length = 0;
    std::vector<unsigned> blocks;
    unsigned short units[kGridKeyUnits];
    int size = 0;
    unsigned generation = 0;
    std::shared_ptr<DataFile> file;
    CVString path;
    {
        CVMutexLock hold(m_lock);
        tagGridCacheNode* record = Lookup(key);
        if (record == nullptr || record->length <= 0 || ChainOf(record).empty()) return nullptr;
        blocks = ChainOf(record);
        ++m_holds[blocks.front()].count;  // pinned: no writer gets these blocks
        std::memcpy(units, record->key, sizeof units);
        size = record->length;
        generation = m_generation;
        file = m_file;
        if (file == nullptr) path = m_dataPath;
    }
    if (file == nullptr) file = OpenDataFile(path);
    unsigned char* data = file != nullptr ? ReadChain(file->fd, blocks, units, size) : nullptr;
    unsigned first = 0;  // the chain given up, when it is not this tile
    {
        CVMutexLock hold(m_lock);
        if (generation != m_generation) {
            // The cache was reset or closed meanwhile: the tile is gone.
            EngineFree(data);
            return nullptr;
        }
        EndHold(blocks.front(), false);
        tagGridCacheNode* record = Lookup(key);
        if (record != nullptr && (ChainOf(record).empty() || ChainOf(record).front() != blocks.front()))
            record = nullptr;
        if (record == nullptr) {
            // Removed or evicted while read: the tile read whole still answers.
            if (data != nullptr) length = size;
            return data;
        }
        if (data != nullptr) {
            MoveToHead(record);
            length = size;
            return data;
        }
        MoveToTail(record);
        first = Retire(record);
        if (first == 0) return nullptr;
    }
    // The chain on disk is not this tile: it goes, and its blocks come free
    // once its length word is zeroed (failing that, at the next open).
    const bool cleared = file != nullptr && ClearChainStart(file->fd, first);
    CVMutexLock hold(m_lock);
    if (generation == m_generation) EndHold(first, cleared);
    return nullptr;
}

bool CGridDataFileCache::Reserve(int need, std::vector<unsigned>& blocks, tagGridCacheNode*& slot,
                                 std::vector<unsigned>& clear) {
    // A tile larger than every block the cache may ever hold is refused
    // before it evicts anything.
    const long long blockCount = std::max<long long>(m_nBlockLimit, m_blockEnd) - 1;
    if (need > blockCount) return false;
    if (slot == nullptr) {
        // The least recently used record makes room for the new one.
        if (m_tail == nullptr) return false;
        slot = m_tail;
        if (const unsigned first = Retire(slot); first != 0) clear.push_back(first);
        Unlink(slot);
    }
    const auto fresh = [&]() -> size_t {
        return m_nBlockLimit > static_cast<int>(m_blockEnd) ? static_cast<size_t>(m_nBlockLimit) - m_blockEnd : 0;
    };
    const size_t want = static_cast<size_t>(need);
    // Blocks of the chains this call evicted that no read holds: they come
    // free once their length words are zeroed.
    size_t coming = 0;
    for (unsigned first : clear) {
        const Hold& hold = m_holds[first];
        if (hold.count == 1) coming += hold.blocks.size();
    }
    // Free blocks first, then evicted ones, and new ones past the file's end
    // only after those.
    if (m_free.size() >= want || (coming == 0 && m_free.size() + fresh() >= want)) {
        const size_t reuse = std::min(want, m_free.size());
        blocks.assign(m_free.begin(), m_free.begin() + static_cast<std::ptrdiff_t>(reuse));
        m_free.erase(m_free.begin(), m_free.begin() + static_cast<std::ptrdiff_t>(reuse));
        while (blocks.size() < want) blocks.push_back(m_blockEnd++);
        return true;
    }
    if (m_free.size() + fresh() + coming >= want) return false;
    // Evict from the least recent up until the blocks are enough.
    for (tagGridCacheNode* r = m_tail; r != nullptr && m_free.size() + fresh() + coming < want;) {
        tagGridCacheNode* up = r->prev;
        if (const unsigned first = Retire(r); first != 0) {
            clear.push_back(first);
            const Hold& hold = m_holds[first];
            if (hold.count == 1) coming += hold.blocks.size();
        }
        r = up;
    }
    return false;
}

bool CGridDataFileCache::Insert(const CVString& key, const tagGridCacheNode& source) {
    return InsertAt(key, source, nullptr);
}

bool CGridDataFileCache::Insert(const CVString& key, const tagGridCacheNode& source, unsigned generation) {
    return InsertAt(key, source, &generation);
}

unsigned CGridDataFileCache::GetGeneration() const {
    CVMutexLock hold(m_lock);
    return m_generation;
}

bool CGridDataFileCache::InsertAt(const CVString& key, const tagGridCacheNode& source, const unsigned* expected) {
    if (key.IsEmpty() || key.GetLength() >= kGridKeyUnits) return false;
    unsigned short units[kGridKeyUnits] = {};
    std::memcpy(units, key.GetData(), sizeof(unsigned short) * static_cast<size_t>(key.GetLength()));
    unsigned generation = 0;
    std::shared_ptr<DataFile> file;
    CVString path;
    {
        CVMutexLock hold(m_lock);
        void* known = nullptr;
        if (m_pool == nullptr || (expected != nullptr && *expected != m_generation)) return false;
        if (m_keyMap.Lookup(key, known)) return true;
        if (m_pending.Lookup(key, known) || source.data == nullptr || source.length <= 0) return false;
        m_pending[key] = this;
        generation = m_generation;
        file = m_file;
        if (file == nullptr) path = m_dataPath;
    }
    if (file == nullptr) file = OpenDataFile(path);

    // Blocks and a record, in rounds: a round that has to evict tiles first
    // zeroes their length words without the lock, and the next one takes the
    // blocks they freed.
    std::vector<unsigned> blocks;
    tagGridCacheNode* slot = nullptr;
    std::vector<unsigned> clear;
    std::vector<std::pair<unsigned, bool>> cleared;
    bool taken = false;
    for (int round = 0;; ++round) {
        {
            CVMutexLock hold(m_lock);
            if (generation != m_generation) return false;
            for (const auto& [first, done] : cleared) EndHold(first, done);
            cleared.clear();
            if (file != nullptr && round < 4) taken = Reserve(BlocksFor(source.length), blocks, slot, clear);
            if (!taken && clear.empty()) {
                m_pending.RemoveKey(key);
                if (slot != nullptr) MoveToTail(slot);
                return false;
            }
        }
        for (unsigned first : clear) cleared.emplace_back(first, ClearChainStart(file->fd, first));
        clear.clear();
        if (taken) break;
    }

    const bool written = WriteChain(file->fd, blocks, units, source.data, source.length);
    if (!written) TrimPartialBlock(file->fd);
    const unsigned first = blocks.front();
    {
        CVMutexLock hold(m_lock);
        if (generation != m_generation) return false;
        for (const auto& [start, done] : cleared) EndHold(start, done);
        void* mark = nullptr;
        const bool removed = m_pending.Lookup(key, mark) && mark == nullptr;
        m_pending.RemoveKey(key);
        if (!written) {
            // Never published and its length word never written: free space.
            m_free.insert(m_free.begin(), blocks.begin(), blocks.end());
            MoveToTail(slot);
            return false;
        }
        if (!removed) {
            std::memcpy(slot->key, units, sizeof slot->key);
            slot->firstBlock = static_cast<int>(first);
            slot->length = source.length;
            slot->data = nullptr;
            ChainOf(slot) = std::move(blocks);
            MoveToHead(slot);
            m_keyMap[key] = slot;
            if (m_nCount < m_nCapacity) ++m_nCount;
            return true;
        }
        // Removed while it was written: never published, the chain leaves
        // like a removed tile's.
        Hold& leaving = m_holds[first];
        leaving.retired = true;
        leaving.blocks = std::move(blocks);
        ++leaving.count;
        MoveToTail(slot);
    }
    const bool zeroed = ClearChainStart(file->fd, first);
    CVMutexLock hold(m_lock);
    if (generation == m_generation) EndHold(first, zeroed);
    return false;
}

void CGridDataFileCache::Remove(const CVString& key) {
    unsigned first = 0;
    unsigned generation = 0;
    std::shared_ptr<DataFile> file;
    CVString path;
    {
        CVMutexLock hold(m_lock);
        tagGridCacheNode* record = Lookup(key);
        if (record == nullptr) {
            // An Insert writing the key now drops its tile.
            void* writing = nullptr;
            if (m_pending.Lookup(key, writing)) m_pending[key] = nullptr;
            return;
        }
        MoveToTail(record);
        first = Retire(record);
        if (first == 0) return;
        generation = m_generation;
        file = m_file;
        if (file == nullptr) path = m_dataPath;
    }
    if (file == nullptr) file = OpenDataFile(path);
    const bool cleared = file != nullptr && ClearChainStart(file->fd, first);
    CVMutexLock hold(m_lock);
    if (generation == m_generation) EndHold(first, cleared);
}

bool CGridDataFileCache::Reset() {
    ++m_generation;
    m_file.reset();
    m_holds.clear();
    m_pending.RemoveAll();
    m_index.Close();
    m_data.Close();
    CVFile::Remove(m_indexPath);
    CVFile::Remove(m_dataPath);
    if (m_pool == nullptr) return false;
    for (int i = 0; i < m_nCapacity; ++i) EngineFree(m_pool[i].data);
    const bool ok = Rebuild();
    LinkPool();
    StartDataFile();
    return ok;
}

bool CGridDataFileCache::ResetLocked() {
    CVMutexLock hold(m_lock);
    return Reset();
}

}  // namespace mapengine
