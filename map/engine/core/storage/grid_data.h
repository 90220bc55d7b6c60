#pragma once

// One tile as the raster layers and the tile caches pass it around, and the
// cache node that the memory and disk tile caches share.

#include <cstdint>

#include "map/engine/runtime/vstring.h"

namespace mapengine {

struct tagGirdData {
    int level = 0;
    int column = 0;
    int row = 0;
    // In a lookup list: the stored payload, owned by the cache that found it.
    // In a layer's tile list: the decoded pixels, or none.
    unsigned char* data = nullptr;
    int length = 0;
};

// A cache key holds at most 31 UTF-16 units and a terminator.
inline constexpr int kGridKeyUnits = 32;

// One cached tile. An empty key (first unit 0) marks a free node.
struct tagGridCacheNode {
    unsigned short key[kGridKeyUnits];
    int firstBlock;       // disk cache only: first data block, 0 = none
    unsigned char* data;  // payload, owned by the cache holding the node
    int length;
    tagGridCacheNode* prev;
    tagGridCacheNode* next;
};

// The 20-byte empty-tile record the caches keep for a tile without a picture:
// "taon", a flag byte (0: draw the background colour), zeros.
inline constexpr int kEmptyTileRecordSize = 20;
void MakeEmptyTileRecord(unsigned char (&record)[kEmptyTileRecordSize], unsigned char flag);

// "/%d_%d_%d" of level, column and row: the key of the memory and disk caches.
void MakeGridKey(int level, int column, int row, unsigned short (&key)[kGridKeyUnits]);
CVString GridKeyString(int level, int column, int row);

}  // namespace mapengine
