/*
 * Builds the text keys and the empty-tile record that the tile caches share; GridKeyString goes
 * through MakeGridKey, so both forms of a key agree.
 */
#include "map/engine/core/storage/grid_data.h"

#include <cstdio>
#include <cstring>

namespace mapengine {

void MakeGridKey(int level, int column, int row, unsigned short (&key)[kGridKeyUnits]) {
    char text[kGridKeyUnits];
    const int n = std::snprintf(text, sizeof text, "/%d_%d_%d", level, column, row);
    int i = 0;
    for (; i < n && i < kGridKeyUnits - 1; ++i) key[i] = static_cast<unsigned char>(text[i]);
    // Clears the whole rest, so the key is terminated and no stale units follow it.
    for (; i < kGridKeyUnits; ++i) key[i] = 0;
}

void MakeEmptyTileRecord(unsigned char (&record)[kEmptyTileRecordSize], unsigned char flag) {
    std::memset(record, 0, sizeof record);
    std::memcpy(record, "taon", 4);
    record[4] = flag;
}

CVString GridKeyString(int level, int column, int row) {
    unsigned short key[kGridKeyUnits];
    MakeGridKey(level, column, row, key);
    return CVString(key);
}

}  // namespace mapengine
