#pragma once

// The memory tile cache of one raster requester: a fixed pool of nodes kept
// in least-recently-used order, keyed "/level_column_row", optionally in front
// of a disk cache that it owns. Lookups hand out pointers to the cached
// payloads (valid until the caller's next call on the cache).
//
// m_lock guards only the pool, its list, the key map and the counts of
// removals and clears; the disk cache is never called under it. A lookup notes its misses under the lock, asks the
// disk without it, and takes it again to keep what came back (a tile stored
// meanwhile wins, and the copy read from disk is dropped; a tile removed, or
// the cache cleared, meanwhile is answered as missing rather than brought
// back). A removal or a clear marks its key (or the whole cache) under the
// lock until its disk step is done: a lookup in between does not ask the disk,
// which may still hold the tile. A store keeps its copies under the lock and writes through to disk
// after letting it go, from the caller's payload (the cache may drop its own
// copy at any time); a clear meanwhile stops the write, so nothing from
// before a clear lands on disk after it. A removal or a clear reaches the
// disk the same way, after the lock. Init and the destructor run when no
// other call is under way (they replace or close the disk cache).

#include <deque>
#include <utility>
#include <vector>

#include "map/engine/core/storage/grid_data.h"
#include "map/engine/core/storage/grid_file_cache.h"
#include "map/engine/runtime/containers.h"
#include "map/engine/runtime/vmutex.h"

namespace mapengine {

using CGridDataArray = CVArray<tagGirdData, tagGirdData&>;

class CGridDataCache {
public:
    CGridDataCache() = default;
    virtual ~CGridDataCache();
    CGridDataCache(const CGridDataCache&) = delete;
    CGridDataCache& operator=(const CGridDataCache&) = delete;

    // True when the pool was allocated. A disk cache is opened behind it when
    // both disk figures are above 0.
    bool Init(const CVString& indexPath, const CVString& dataPath, int capacity, int diskCapacity, int diskBytes);
    // Fills data and length of every listed tile found in memory or on disk.
    void Lookup(CGridDataArray& tiles);
    // Stores a copy of each listed payload; with toDisk, writes it through.
    void Put(CGridDataArray& tiles, int toDisk);
    void Remove(const tagGirdData& tile, int fromDisk);
    bool Clear();

    CGridDataFileCache* GetDiskCache() { return m_pDisk; }

protected:
    // Runs after the lock is let go and before a removal or a clear reaches
    // the disk (tests hold a call there).
    virtual void BeforeDiskStep() {}

private:
    // Empties the pool and hands back the disk cache for closing.
    CGridDataFileCache* Release();
    static void CloseDisk(CGridDataFileCache* disk);
    void LinkPool();
    tagGridCacheNode* Find(const CVString& key);
    // Takes over source's payload unless the key is present; true when taken.
    bool Insert(const CVString& key, const tagGridCacheNode& source);
    void Unlink(tagGridCacheNode* node);
    void PushHead(tagGridCacheNode* node);
    void PushTail(tagGridCacheNode* node);
    // Counts a clear (or a new pool): lookups under way keep nothing.
    void NoteClear();
    // True when the key was removed, or the cache cleared, since `version`.
    bool GoneSince(const CVString& key, unsigned version) const;
    // True while a removal of the key or a clear has its disk step ahead.
    bool LeavingDisk(const CVString& key) const;

    CVMapStringToPtr m_keyMap{10};
    tagGridCacheNode* m_pool = nullptr;
    int m_nCapacity = 0;
    tagGridCacheNode* m_head = nullptr;
    tagGridCacheNode* m_tail = nullptr;
    CGridDataFileCache* m_pDisk = nullptr;
    unsigned m_version = 0;                               // counts removals and clears
    unsigned m_clearedAt = 0;                             // m_version at the latest clear
    std::deque<std::pair<unsigned, CVString>> m_removed;  // the latest removals and their versions
    std::vector<CVString> m_removing;                     // keys a removal is taking off the disk
    int m_clearing = 0;                                   // clears resetting the disk
    CVMutex m_lock;
};

}  // namespace mapengine
