/*
 * Stores multi-part geometries, decodes them from text and thins them per zoom level.
 * ParseGeoString splits the text at "|", reads the two corners of the bound and gives the last
 * piece to ParsePartString, which collects points and closes each part through AddPart. AddPart
 * stores a private copy, so the object owns its parts and Clean frees them. SimplifyComplexPt lets
 * ReducePart mark the points to drop, then appends what is left to the target through the same
 * AddPart.
 */
#include "map/engine/runtime/graphics/complex_pt.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace mapengine {
namespace {

int GeoDigit(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Little-endian base-64 number of `n` digits, accumulated in 32 bits.
bool GeoNumber(const char* s, int n, std::uint32_t& out) {
    // Digits run from least to most significant, so the loop starts at the last one: "BA" gives 1
    // and "AB" gives 64. Six digits carry 36 bits, of which the top four fall out of the 32-bit
    // value.
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) {
        const int d = GeoDigit(s[i]);
        if (d < 0) return false;
        v = v * 64u + static_cast<std::uint32_t>(d);
    }
    out = v;
    return true;
}

// "=" (not tested), 6 digits of x, 6 digits of y.
bool AbsolutePoint(const char* s, int avail, _VPoint& p) {
    if (avail < 13) return false;
    std::uint32_t x, y;
    if (!GeoNumber(s + 1, 6, x) || !GeoNumber(s + 7, 6, y)) return false;
    // Values above 0x7FFFFFFF turn negative here: 0xFFFFFFFF becomes -1.
    p.x = static_cast<int>(x);
    p.y = static_cast<int>(y);
    return true;
}

// Values up to 0x800000 are positive steps; beyond that the excess is a negative step, so 0x800005
// gives -5. Four digits reach at most 0xFFFFFF, which gives -8388607.
int RelativeDelta(std::uint32_t v) { return v <= 0x800000u ? static_cast<int>(v) : static_cast<int>(0x800000u - v); }

CVPointArray* NewPart() { return EngineNew<CVPointArray>(); }
void DeletePart(CVPointArray* p) { EngineDeleteArray(p); }

// Adds in unsigned arithmetic, since overflow of a signed int would be undefined.
int WrapAdd(int a, int b) { return static_cast<int>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b)); }

}  // namespace

CComplexPt::CComplexPt() = default;

CComplexPt::CComplexPt(int x, int y) : m_nType(kPoint), m_bound{{x, y}, {x, y}} {
    CVPointArray one;
    one.Add(_VPoint{x, y});
    AddPart(&one);
}

CComplexPt::CComplexPt(const CComplexPt& other) { CopyFrom(other); }

CComplexPt& CComplexPt::operator=(const CComplexPt& other) {
    // Clean would destroy the parts about to be copied if an object were assigned to itself.
    if (this != &other) {
        Clean();
        CopyFrom(other);
    }
    return *this;
}

CComplexPt::~CComplexPt() { Clean(); }

void CComplexPt::CopyFrom(const CComplexPt& other) {
    m_nType = other.m_nType;
    m_bound = other.m_bound;
    for (int i = 0; i < other.GetPartSize(); ++i) AddPart(other.m_parts[i]);
}

void CComplexPt::Clean() {
    for (int i = 0; i < m_parts.GetSize(); ++i) DeletePart(m_parts[i]);
    m_parts.SetSize(0);
    m_nType = 0;
    m_bound = tagMBR{};
}

int CComplexPt::AddPart(const CVPointArray* points) {
    if (!points) return 0;
    CVPointArray* part = NewPart();
    if (!part) return 0;
    part->Copy(*points);
    // A size mismatch reveals a copy that ran out of memory; the part is then still ours to
    // delete, whereas after a successful Add it belongs to m_parts.
    if (part->GetSize() != points->GetSize() || m_parts.Add(part) < 0) {
        DeletePart(part);
        return 0;
    }
    return 1;
}

int CComplexPt::GetPartSize() const { return m_parts.GetSize(); }

// The returned part stays owned by this object and is gone after Clean, an assignment or the next
// parse.
CVPointArray* CComplexPt::GetPart(int i) const {
    if (i < 0 || i >= m_parts.GetSize()) return nullptr;
    return m_parts[i];
}

int CComplexPt::GetPartPtCount(int i) const {
    const CVPointArray* p = GetPart(i);
    return p ? p->GetSize() : 0;
}

_VPoint CComplexPt::GetPartPt(int i, int j) const {
    const CVPointArray* p = GetPart(i);
    if (!p || j < 0 || j >= p->GetSize()) return _VPoint{0, 0};
    return (*p)[j];
}

int CComplexPt::ParseGeoString(const char* text, int type) {
    if (!text) return 0;
    Clean();
    // Has to follow Clean, which resets the type; ParsePartString later compares its marker with
    // this value.
    m_nType = type;
    const int len = static_cast<int>(std::strlen(text));
    // Pieces between "|" separators; only one or three pieces are meaningful.
    const char* starts[3];
    int lens[3];
    int pieces = 0;
    int start = 0;
    for (int i = 0; i <= len; ++i) {
        if (i == len || text[i] == '|') {
            if (pieces < 3) {
                starts[pieces] = text + start;
                lens[pieces] = i - start;
            }
            ++pieces;
            start = i + 1;
        }
    }
    if (pieces == 1) {
        if (type != kPoint) return 0;
        _VPoint p;
        // The piece's first character is skipped unchecked, so a point needs at least 14
        // characters: that one, "=" and twelve digits.
        if (lens[0] < 1 || !AbsolutePoint(starts[0] + 1, lens[0] - 1, p)) return 0;
        CVPointArray one;
        one.Add(p);
        return AddPart(&one);
    }
    if (pieces == 3) {
        if (lens[1] != 15 && lens[0] != 15) return 0;
        _VPoint a, b;
        if (lens[0] < 1 || !AbsolutePoint(starts[0] + 1, lens[0] - 1, a)) return 0;
        if (lens[1] < 1 || !AbsolutePoint(starts[1] + 1, lens[1] - 1, b)) return 0;
        m_bound.first = a;
        m_bound.second = b;
        return ParsePartString(starts[2], lens[2]);
    }
    return 0;
}

int CComplexPt::ParsePartString(const char* s, int len) {
    if (len < 2) return 0;
    const int marker = s[0] == '.' ? kPoint : s[0] == '-' ? kLine : s[0] == '*' ? kArea : 0;
    if (marker == 0 || marker != m_nType) return 0;
    CVPointArray current;
    // The last absolute or relative point, to which the next relative pair is added. It is not
    // reset at ";", so a new part may begin relative to the end of the previous one.
    _VPoint run{0, 0};
    int i = 1;
    while (i < len) {
        const char c = s[i];
        if (c == ';') {
            if (!AddPart(&current)) return 0;
            current.SetSize(0);
            ++i;
        } else if (c == '=') {
            if (!AbsolutePoint(s + i, len - i, run)) return 0;
            if (current.Add(run) < 0) return 0;
            i += 13;
        } else {
            // Neither ";" nor "=" is a base-64 digit, so anything else must be a relative pair of
            // four digits for x and four for y.
            if (len - i < 8) return 0;
            std::uint32_t dx, dy;
            if (!GeoNumber(s + i, 4, dx) || !GeoNumber(s + i + 4, 4, dy)) return 0;
            run.x = WrapAdd(run.x, RelativeDelta(dx));
            run.y = WrapAdd(run.y, RelativeDelta(dy));
            if (current.Add(run) < 0) return 0;
            i += 8;
        }
    }
    return 1;
}

double GeoTolerance(int power, int mode) {
    switch (mode) {
        // The mode used for thinning: power 0 gives 4 and each further step doubles it, so power 8
        // gives 1024.
        case 2: return 4.0 * std::pow(2.0, power);
        case 1: return 100.0 + 65.0 * std::log(std::pow(2.6, power));
        case 0: {
            const double l = std::log(std::pow(2.6, power));
            return 100.0 + 2.6 * l * l;
        }
        default: return 100.0;
    }
}

namespace {

// Squared distance from points to the segment (a, b): to the foot of the
// perpendicular when it lies on the segment, else to the nearer end; a segment
// shorter than 0.00001 squared counts as its first point.
struct SegmentDistance {
    double ax, ay, bx, by, dx, dy, len2;
    SegmentDistance(const _VPoint& a, const _VPoint& b)
        : ax(a.x), ay(a.y), bx(b.x), by(b.y), dx(bx - ax), dy(by - ay), len2(dx * dx + dy * dy) {}
    double operator()(const _VPoint& p) const {
        const double px = p.x, py = p.y;
        const double da = (px - ax) * (px - ax) + (py - ay) * (py - ay);
        // With integer points this means both ends coincide, as in a closed ring, whose first
        // split therefore falls at the point farthest from its start.
        if (len2 < 0.00001) return da;
        const double t = ((px - ax) * dx + (py - ay) * dy) / len2;
        if (t >= 0.0 && t <= 1.0) {
            const double fx = ax + t * dx - px, fy = ay + t * dy - py;
            return fx * fx + fy * fy;
        }
        const double db = (px - bx) * (px - bx) + (py - by) * (py - by);
        return da < db ? da : db;
    }
};

struct Range {
    int first, last;
};

// Douglas-Peucker with an explicit stack: a part of any length is thinned
// without deep recursion.
bool ReducePart(const _VPoint* pts, int n, double threshold, unsigned char* keep, Range* stack) {
    int top = 0;
    stack[top++] = Range{0, n - 1};
    while (top > 0) {
        const Range r = stack[--top];
        // A range without inner points has nothing to drop.
        if (r.last - r.first < 2) continue;
        double best = -1.0;
        int far = r.first + 1;
        const SegmentDistance dist(pts[r.first], pts[r.last]);
        for (int i = r.first + 1; i < r.last; ++i) {
            const double d = dist(pts[i]);
            if (d > best) {
                best = d;
                far = i;
            }
        }
        // The farthest point stays and becomes an end of both halves. Only inner points of a range
        // that passes the test as a whole are cleared, so the part's first and last points
        // survive.
        if (best >= threshold) {
            stack[top++] = Range{far, r.last};
            stack[top++] = Range{r.first, far};
        } else {
            for (int i = r.first + 1; i < r.last; ++i) keep[i] = 0;
        }
    }
    return true;
}

}  // namespace

int SimplifyComplexPt(const CComplexPt* source, int level, CComplexPt* target) {
    if (!source || !target || level < 1 || level > 18) return 0;
    // Level 18 gives a tolerance of 4 and a threshold of 400 squared, 160000, since distances are
    // compared squared; level 17 gives 8 and 640000.
    const double tolerance = GeoTolerance(18 - level, 2);
    const double threshold = (100.0 * tolerance) * (100.0 * tolerance);
    // The target must be another object than the source, whose part count is read again each
    // round. It is not emptied first, and its type and bound are left to the caller.
    for (int p = 0; p < source->GetPartSize(); ++p) {
        const CVPointArray* part = source->GetPart(p);
        const int n = part->GetSize();
        // Parts with fewer than two points are left out, so part indexes in the target can differ
        // from the source. The upper limit keeps the stack's byte size within an int.
        if (n < 2 || n > 0x7FFFFFF0 / static_cast<int>(sizeof(Range)) - 1) continue;
        // Each pop pushes at most two ranges that split its own: n entries suffice.
        auto* keep = static_cast<unsigned char*>(EngineAlloc(n));
        auto* stack = static_cast<Range*>(EngineAlloc(static_cast<int>(sizeof(Range)) * (n + 1)));
        if (!keep || !stack) {
            EngineFree(keep);
            EngineFree(stack);
            continue;
        }
        std::memset(keep, 1, static_cast<std::size_t>(n));
        ReducePart(part->GetData(), n, threshold, keep, stack);
        CVPointArray out;
        for (int i = 0; i < n; ++i)
            if (keep[i]) out.Add((*part)[i]);
        // A part thinned to its two ends gets the last point twice: five points on a straight line
        // become first, last, last.
        if (out.GetSize() == 2) out.Add((*part)[n - 1]);
        target->AddPart(&out);
        EngineFree(keep);
        EngineFree(stack);
    }
    return target->GetPartSize();
}

}  // namespace mapengine
