#pragma once

// Offline base-map tiles: one file per block of tiles, holding the block's
// tiles of several levels behind per-level index tables. A tile of level L
// belongs to the block of its ancestor at base level 3 (levels 3 to 10) or
// 11 (levels 11 to 18); level 18 of a level-11 block has a file of its own.
//
// File (little-endian): 0 state (0xFFFFFFFF complete; 0xCCCCCCCC, being
// written, is found only in files of older versions); 4 levels flag; 8 data-set code; 12 and 16 two header values; 20
// tile count; 24 reserved. One level: 36 n, 40 n entries. Several levels: 36
// first level, 40 count of levels, 44 directory (table offset, table size per
// level), then per level n and n entries. An entry is {offset, length};
// length 0xFFFFFFFF means no tile, 0 a tile without picture. Tiles are
// appended in a fixed order, level by level, column by column.
//
// Crash safety: a new file is written whole under a temporary name and
// renamed into place. A tile is appended, its bytes are synced, then its entry
// is written, then the tile count, which commits it; only committed tiles are
// read. CreateOfflineDat (the start of every download) checks a file against
// its layout and recovers it to its last committed tile whose bytes are all
// there, cutting off what an interrupted write left behind; a write never
// appends to a file whose last committed tile lies beyond its end.
//
// Reading never creates a folder; only creating or writing a block file does.
// Files are opened and closed within each call.

#include "map/engine/core/storage/grid_data_cache.h"
#include "map/engine/runtime/vfile.h"

namespace mapengine {

class COfflineDataCache {
public:
    static constexpr int kMaxTileBytes = 102400;

    COfflineDataCache();
    virtual ~COfflineDataCache() = default;
    COfflineDataCache(const COfflineDataCache&) = delete;
    COfflineDataCache& operator=(const COfflineDataCache&) = delete;

    // root := folder + "data/", created; the data-set code and the first
    // header value of new files.
    void Init(const CVString& folder, const CVString& dataSetCode, int headerValue);
    void SetMemoryCache(CGridDataCache* cache) { m_pMemoryCache = cache; }
    // Fills every listed tile without data from the block files, through the
    // memory cache.
    void LookupTiles(CGridDataArray& tiles);
    // Tile "column_row" of `level` from the block file of base level `base`:
    // a new engine buffer (free with EngineFree), or false.
    bool ReadTile(int base, const CVString& tileKey, int level, unsigned char*& payload, int& length);
    // Makes sure a usable block file exists; `count` receives the tiles it
    // holds already (a download resumes after them).
    bool CreateOfflineDat(int base, const CVString& blockKey, int minLevel, int maxLevel, int& count);
    // Appends the tile that comes next in the block's fixed order.
    bool WriteGridData(int base, const CVString& tileKey, int minLevel, int maxLevel, int level,
                       const unsigned char* payload, int length);
    bool RemoveBlockFile(const CVString& blockKey);

    // The path of a block file; its folder is created only with `create`.
    CVString BuildFilePath(const CVString& blockKey, bool create);
    bool BuildBlockPath(const CVString& tileKey, int level, int base, CVString& path, bool create);

private:
    bool IsFileComplete();
    // Checks an existing block file against its layout and recovers it to
    // its last committed tile whose bytes are all there; false when it
    // cannot be used (it is then made anew).
    bool recoverBlockFile(const CVString& path, int base, int minLevel, int maxLevel, int& count);

    CGridDataCache* m_pMemoryCache = nullptr;
    CVString m_root;
    CVString m_dataSetCode;
    int m_nCount = 0;
    int m_nHeaderValue1 = 0;
    int m_nHeaderValue2 = 0;
    CVFile m_file;
};

}  // namespace mapengine
