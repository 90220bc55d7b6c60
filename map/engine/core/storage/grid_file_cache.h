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
// no block is ever read as part of two tiles.
//
// Open, Remove and ResetLocked take the cache's lock; Find, Insert and Close
// are called under the memory cache's lock (memory lock first, then this one).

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
    // The record whose payload was just read into a new engine buffer (its
    // data; the caller takes it over), or null.
    tagGridCacheNode* Find(const CVString& key);
    // Stores the payload of `source` (data, length) unless the key is on disk
    // already; true when the tile is on disk.
    bool Insert(const CVString& key, const tagGridCacheNode& source);
    void Remove(const CVString& key);
    // Deletes both files and starts empty.
    bool Reset();
    bool ResetLocked();

    int GetRecordCount() const { return m_nCount; }
    int GetFreeBlockCount() const { return static_cast<int>(m_free.size()); }
    // Blocks a tile of `length` bytes takes.
    static int BlocksFor(int length);

private:
    bool LoadIndex();
    bool Rebuild();
    bool WriteRebuiltIndex();
    bool ReadData(tagGridCacheNode& record);
    bool WriteData(tagGridCacheNode& source);
    bool AllocBlocks(int need);
    bool FreeChain(tagGridCacheNode& record, std::vector<unsigned>& list);
    void MarkIndexOpen();
    void ReleasePool();
    void LinkPool();
    void Unlink(tagGridCacheNode* node);
    void MoveToHead(tagGridCacheNode* node);
    void MoveToTail(tagGridCacheNode* node);
    void Forget(tagGridCacheNode* node);
    int DataBlocks();
    void TruncateData(int bytes);
    // The data file held open for lookups, and its size as last seen.
    bool OpenReader();
    void DropReader();

    CVString m_indexPath;
    CVString m_dataPath;
    CVMapStringToPtr m_keyMap{10};
    tagGridCacheNode* m_pool = nullptr;
    int m_nCount = 0;  // records holding a tile
    tagGridCacheNode* m_head = nullptr;
    tagGridCacheNode* m_tail = nullptr;
    int m_nCapacity = 0;
    int m_nBlockLimit = 0;
    CVFile m_index;
    CVFile m_data;
    std::vector<unsigned> m_free;  // in the order they are handed out
    std::vector<unsigned char> m_block;
    int m_readFd = -1;
    long long m_readSize = -1;         // -1: to be asked for again
    std::vector<unsigned char> m_run;  // the blocks a lookup reads at once
    CVMutex m_lock;
};

}  // namespace mapengine
