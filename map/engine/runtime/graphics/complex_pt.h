#pragma once
// The engine's geometry value: a point, a line or an area made of parts, each
// part an array of integer points (hundredths of map units for geometries read
// from the map service), with a bounding rectangle. Parts are owned and copied
// deeply. Also the decoder of the service's compact "geo" text and the
// Douglas-Peucker thinning used per zoom level. Plain data, not locked.
#include "map/engine/runtime/containers.h"
#include "map/engine/runtime/vtypes.h"

namespace mapengine {

using CVPointArray = CVArray<_VPoint, const _VPoint&>;

struct tagMBR {
    _VPoint first;
    _VPoint second;
};

class CComplexPt {
public:
    enum { kEmpty = 0, kPoint = 1, kLine = 2, kArea = 3 };

    CComplexPt();
    CComplexPt(int x, int y);
    CComplexPt(const CComplexPt& other);
    CComplexPt& operator=(const CComplexPt& other);
    virtual ~CComplexPt();

    void Clean();
    // Appends a copy of `points` as a new part; 0 for null or when memory runs out.
    int AddPart(const CVPointArray* points);
    int GetPartSize() const;
    CVPointArray* GetPart(int i) const;
    int GetPartPtCount(int i) const;
    _VPoint GetPartPt(int i, int j) const;
    int GetType() const { return m_nType; }
    tagMBR GetBound() const { return m_bound; }
    // Fills the geometry from the service's geo text; 1 on success, 0 on failure
    // (parts completed before a failure stay).
    int ParseGeoString(const char* text, int type);

    int m_nType = 0;
    tagMBR m_bound{};
    CVArray<CVPointArray*, CVPointArray*> m_parts;

private:
    void CopyFrom(const CComplexPt& other);
    int ParsePartString(const char* s, int len);
};

// Thins every part of `source` for zoom `level` (1..18) into `target`; returns
// the target's part count, 0 for null arguments or a level out of range.
int SimplifyComplexPt(const CComplexPt* source, int level, CComplexPt* target);
double GeoTolerance(int power, int mode);

}  // namespace mapengine
