#pragma once

// The disk tile cache: an index file of fixed records and a data file of
// 2,048-byte blocks in which each tile is a chain of blocks.
//
// Index file (little-endian): 0 reserved; 4 state (1010 closed cleanly, 0
// open); 8 record count n; 64 the n records of 84 bytes (key as 32 UTF-16
// units, first block, an unused word, length, two unused words), most recent
// first; then the free block count and the free block numbers.
// Data file: block 0 reserved; a tile's first block holds its length, the
// next block's number (-1 ends the chain), its key and its first 1,976 bytes;
// each following block 0, the next number and 2,040 bytes. The length word is
// written last, so a tile cut short by a crash reads as free space.
//
// An index that was not closed cleanly, or that does not match the data file
// (blocks out of range or shared, chains that do not fit their lengths, bad
// keys), is rebuilt by scanning the data file; a rebuild keeps every complete
// tile that fits in the pool and zeroes the start of every chain it drops, so
// no block is ever read as part of two tiles. A clean index that leaves
// blocks neither in a chain nor free gets them back as free space.
//
// Threads: m_lock guards only the records, the key map, the free list and
// the bookkeeping of the chains in use; Find, Insert and Remove never read or
// write a file under it.
// - Find pins the record's chain under the lock, reads it without the lock
//   into a buffer of its own, and takes the lock again to unpin it. A chain
//   removed or evicted while pinned gives its blocks to the free list only
//   when its last pin goes, so no other tile is ever written over a chain
//   being read: the read answers the tile whole or not at all. A chain that
//   does not hold its tile leaves like a removed one, its blocks coming free.
// - Insert takes its blocks (free ones, new ones past the file's end, or
//   those of the least recently used tiles it evicts) and a record under the
//   lock, writes the chain without it (the length word last), then publishes
//   the record under the lock. Until then a Find of the key misses and a
//   second Insert of the key is refused: the first one is kept. A Remove of
//   the key meanwhile wins: the Insert drops its chain and publishes nothing.
// - The length word of a chain that leaves (removed or evicted) is zeroed
//   without the lock before its blocks are handed out again, so a crash can
//   never bring it back over blocks another tile holds.
// - Open, Close and ResetLocked (start-up, teardown and an explicit clear)
//   keep the lock across their file work: they replace the whole cache, and
//   making them lock-free would be a redesign of its own. A Find, Insert or
//   Remove under way meanwhile finds the cache replaced when it takes the
//   lock back and drops what it did. Close and the destructor run when no
//   other call is under way.
// All file access goes through one shared descriptor with positioned reads
// and writes (pread, pwrite), kept alive by every call that uses it.

#include <map>
#include <memory>
#include <vector>

#include "map/engine/core/storage/grid_data.h"
#include "map/engine/runtime/containers.h"
#include "map/engine/runtime/vfile.h"
#include "map/engine/runtime/vmutex.h"

namespace mapengine {

class CGridDataFileCache {
public:
    static constexpr int kBlockSize = 2048;
    static constexpr int kRecordSize = 84;
    static constexpr int kStateClosed = 1010;

    CGridDataFileCache() = default;
    virtual ~CGridDataFileCache();
    CGridDataFileCache(const CGridDataFileCache&) = delete;
    CGridDataFileCache& operator=(const CGridDataFileCache&) = delete;

    // True when the record pool was allocated; the files are rebuilt or
    // created as needed and the index is marked open.
    bool Open(const CVString& indexPath, const CVString& dataPath, int capacity, int byteLimit);
    // Writes the index (when marked open) with every live record, then
    // releases the pool.
    void Close();
    // The payload of the key's tile in a new engine buffer (the caller frees
    // it) and its length, or null.
    unsigned char* Find(const CVString& key, int& length);
    // Stores the payload of `source` (data, length) unless the key is on disk
    // already; true when the tile is on disk. False while another Insert of
    // the key is under way, and for a tile larger than all the blocks the
    // cache may hold (nothing is evicted for it).
    bool Insert(const CVString& key, const tagGridCacheNode& source);
    // The same, unless the cache was reset or reopened since it was at
    // `generation` (then false): a tile from before a reset never lands after it.
    bool Insert(const CVString& key, const tagGridCacheNode& source, unsigned generation);
    unsigned GetGeneration() const;
    void Remove(const CVString& key);
    // Deletes both files and starts empty.
    bool ResetLocked();

    int GetRecordCount() const;
    int GetFreeBlockCount() const;
    // Blocks a tile of `length` bytes takes.
    static int BlocksFor(int length);

private:
    // The data file's descriptor, closed when the last call using it ends.
    struct DataFile {
        int fd = -1;
        DataFile() = default;
        ~DataFile();
        DataFile(const DataFile&) = delete;
        DataFile& operator=(const DataFile&) = delete;
    };
    // A chain pinned by reads, or on its way to the free list: its blocks are
    // listed free when nothing holds it any more, once its length word is
    // zeroed.
    struct Hold {
        int count = 0;
        bool retired = false;
        bool cleared = false;
        std::vector<unsigned> blocks;
    };

    static std::shared_ptr<DataFile> OpenDataFile(const CVString& path);
    bool InsertAt(const CVString& key, const tagGridCacheNode& source, const unsigned* generation);
    void CloseLocked();
    bool Reset();
    bool LoadIndex();
    // Lists free every block below the file's end or the highest free number
    // that is neither in a chain (`used`) nor listed free (`listed`).
    void ReclaimStrayBlocks(unsigned fileBlocks, const std::vector<char>& used, const std::vector<char>& listed,
                            std::vector<unsigned>& freeBlocks);
    bool Rebuild();
    bool WriteRebuiltIndex();
    void StartDataFile();
    void MarkIndexOpen();
    void ReleasePool();
    void LinkPool();
    void Unlink(tagGridCacheNode* node);
    void MoveToHead(tagGridCacheNode* node);
    void MoveToTail(tagGridCacheNode* node);
    void Forget(tagGridCacheNode* node);
    tagGridCacheNode* Lookup(const CVString& key);
    std::vector<unsigned>& ChainOf(tagGridCacheNode* node);
    // Under the lock: unmaps the record and holds its chain for the caller,
    // who zeroes the chain's length word and calls EndHold; the chain's first
    // block (0: none).
    unsigned Retire(tagGridCacheNode* node);
    void EndHold(unsigned first, bool cleared);
    // Under the lock: a record slot and `need` blocks for an Insert, or false
    // with the chains it evicted for them listed in `clear` (their blocks come
    // free once they are cleared).
    bool Reserve(int need, std::vector<unsigned>& blocks, tagGridCacheNode*& slot, std::vector<unsigned>& clear);

    CVString m_indexPath;
    CVString m_dataPath;
    CVMapStringToPtr m_keyMap{10};
    CVMapStringToPtr m_pending{10};  // keys an Insert is writing
    tagGridCacheNode* m_pool = nullptr;
    std::vector<std::vector<unsigned>> m_chains;  // each record's blocks in order
    int m_nCount = 0;                             // records holding a tile
    tagGridCacheNode* m_head = nullptr;
    tagGridCacheNode* m_tail = nullptr;
    int m_nCapacity = 0;
    int m_nBlockLimit = 0;
    CVFile m_index;
    CVFile m_data;
    std::vector<unsigned> m_free;      // in the order they are handed out
    std::map<unsigned, Hold> m_holds;  // by first block
    unsigned m_blockEnd = 1;           // numbers from here on were never handed out
    unsigned m_generation = 0;         // changes with Open, Close and a reset
    std::shared_ptr<DataFile> m_file;
    mutable CVMutex m_lock;
};

}  // namespace mapengine
