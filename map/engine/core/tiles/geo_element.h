#pragma once

// Drawable geometry of the search overlays: an element pairs what it stands
// for (Attribute: record uid and index, kind, how it is drawn, name) with a
// geometry in hundredths of map units (or window pixels once converted). An
// element set is a bounding rectangle and an array of elements. Plain data,
// main thread only.

#include <cstring>

#include "map/engine/runtime/containers.h"
#include "map/engine/runtime/graphics/complex_pt.h"
#include "map/engine/runtime/vstring.h"
#include "map/engine/runtime/vtypes.h"

namespace mapengine {

// Display kinds of an element.
enum : int { kDisplayPoint = 1, kDisplayLine = 2, kDisplaySurface = 3, kDisplayText = 4 };

// Widens `mbr` (first: minimum corner, second: maximum corner) to hold p.
void GrowMbr(tagMBR& mbr, const _VPoint& p);

// v x 100 (map units to hundredths), bounded to what an int holds: the grid
// edges of the outermost views lie beyond 21,474,836 map units.
int Times100(int v);

class Attribute {
public:
    Attribute() = default;
    virtual ~Attribute() = default;
    Attribute(const Attribute& other) { *this = other; }
    Attribute& operator=(const Attribute& other);

    // Copies a GBK uid of up to 32 bytes, zero-filling the rest.
    void SetUid(const char* uid);

    char uid[32] = {};
    int index = 0;
    int angle = -1;
    int kind = 0;
    int displayKind = 0;
    int styleId = 0;
    CVString name;
    CVPoint position;
};

class CGeoElement {
public:
    CGeoElement() = default;
    virtual ~CGeoElement() = default;
    CGeoElement(const CGeoElement& other) { *this = other; }
    CGeoElement& operator=(const CGeoElement& other);

    Attribute attr;
    CComplexPt geometry;
};

using CGeoElementArray = CVArray<CGeoElement, const CGeoElement&>;

struct tagElementSet {
    tagMBR bounds{};
    CGeoElementArray elements;

    // Empties the array and takes the other set's bounds and elements.
    void CopyFrom(const tagElementSet& other);
};

}  // namespace mapengine
