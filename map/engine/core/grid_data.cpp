/*
 * Formats a level, column and row as a text key, such as "/12_3_5", zero-padded in a fixed array
 * or as a string.
 */
#include "map/engine/core/grid_data.h"

#include <cstdio>

namespace mapengine {

void MakeGridKey(int level, int column, int row, unsigned short (&key)[kGridKeyUnits]) {
    char text[kGridKeyUnits];
    const int n = std::snprintf(text, sizeof text, "/%d_%d_%d", level, column, row);
    int i = 0;
    for (; i < n && i < kGridKeyUnits - 1; ++i) key[i] = static_cast<unsigned char>(text[i]);
    // The zero tail ends the text and makes equal inputs give identical arrays.
    for (; i < kGridKeyUnits; ++i) key[i] = 0;
}

CVString GridKeyString(int level, int column, int row) {
    unsigned short key[kGridKeyUnits];
    MakeGridKey(level, column, row, key);
    return CVString(key);
}

}  // namespace mapengine
