#pragma once

// The memory tile cache of one raster requester: a fixed pool of nodes kept
// in least-recently-used order, keyed "/level_column_row", optionally in front
// of a disk cache that it owns. Lookups hand out pointers to the cached
// payloads (valid until the caller's next call on the cache).
//
// Every public operation holds m_lock for its whole run; the disk cache's
// own lock, where it takes one, is always taken after it.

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

private:
    void Release();
    void LinkPool();
    tagGridCacheNode* Find(const CVString& key);
    // Takes over source's payload unless the key is present; true when taken.
    bool Insert(const CVString& key, const tagGridCacheNode& source);
    void Unlink(tagGridCacheNode* node);
    void PushHead(tagGridCacheNode* node);
    void PushTail(tagGridCacheNode* node);

    CVMapStringToPtr m_keyMap{10};
    tagGridCacheNode* m_pool = nullptr;
    int m_nCapacity = 0;
    tagGridCacheNode* m_head = nullptr;
    tagGridCacheNode* m_tail = nullptr;
    CGridDataFileCache* m_pDisk = nullptr;
    CVMutex m_lock;
};

}  // namespace mapengine
