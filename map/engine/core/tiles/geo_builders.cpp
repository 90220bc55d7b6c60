/*
 * Turns search result records into point and line elements for the overlays. The Build functions
 * read the current result from the search manager, except the single POI one, which is handed its
 * record, and pass each record through small helpers that end in pointElement or lineElement.
 * Elements are appended to whatever the set already holds, so a caller that wants a fresh overlay
 * must pass an empty set. Only the POI list and the bus line write the set's bounds; the other
 * builders leave them as they were. The selection builders reuse the helpers of the full overlays,
 * with other line styles for the highlighted part.
 */
#include "map/engine/core/tiles/geo_builders.h"

#include "map/engine/search/search_man.h"

namespace mapengine {

namespace {

// Grows the array by one and returns the new last element with its default attributes. Use the
// reference before the next append, since growing the array may move its elements.
CGeoElement& append(tagElementSet& set) {
    const int i = set.elements.GetSize();
    set.elements.SetSize(i + 1);
    return set.elements[i];
}

// Leaves the angle at its default of -1; keyPointElement is the one helper that sets it
// afterwards. A null uid leaves the field all zero.
void pointElement(tagElementSet& set, const char* uid, int index, int kind, int style, const CVString& name,
                  const CComplexPt& geometry) {
    CGeoElement& e = append(set);
    e.attr.SetUid(uid);
    e.attr.index = index;
    e.attr.kind = kind;
    e.attr.displayKind = kDisplayPoint;
    e.attr.styleId = style;
    e.attr.name = name;
    e.geometry = geometry;
}

// Lines keep kind 0 and an empty name, so a line is told apart by its display kind, style id and
// index.
void lineElement(tagElementSet& set, const char* uid, int index, int style, const CComplexPt& geometry) {
    CGeoElement& e = append(set);
    e.attr.SetUid(uid);
    e.attr.index = index;
    e.attr.displayKind = kDisplayLine;
    e.attr.styleId = style;
    e.geometry = geometry;
}

bool isHiddenKind(const tag_PoiInfo& poi) { return poi.kind == 2 || poi.kind == 4; }

// A POI with a point geometry widens the bounds; the first sets both corners.
void extendBounds(tagMBR& bounds, bool& started, const CComplexPt& g) {
    // Only the first point of the first part counts; lines and empty geometries leave the bounds
    // alone.
    if (g.GetType() != CComplexPt::kPoint || g.GetPartSize() < 1 || g.GetPartPtCount(0) < 1) return;
    const _VPoint p = g.GetPartPt(0, 0);
    if (!started) {
        // The first point must replace the zeroed rectangle. Growing from it instead would stretch
        // the bounds to the map origin.
        bounds.first = bounds.second = p;
        started = true;
    } else {
        GrowMbr(bounds, p);
    }
}

template <class T>
bool within(const CVArray<T, const T&>& a, int i) {
    return i >= 0 && i < a.GetSize();
}

// The rides and changes of plan p, alternative a (both replaced by 0 when
// out of range); false when the result holds no plan or no alternative.
bool pickPlan(const tag_BusRouteRst& rst, int& plan, int& alternative, const CRecordArray<tag_BusLine>*& rides,
              const CRecordArray<tag_BusTransStop>*& changes) {
    if (rst.plans.GetSize() == 0) return false;
    // The unsigned compare also catches negative values: -1 becomes 4294967295, which is past the
    // end, so plan 0 is used.
    if (static_cast<unsigned>(plan) >= static_cast<unsigned>(rst.plans.GetSize())) plan = 0;
    const tag_BusRoute& route = rst.plans[plan];
    if (route.rides.GetSize() == 0 || route.stops.GetSize() == 0) return false;
    // Rides and changes are parallel arrays under one alternative number, so the number must fit
    // both before either is indexed.
    if (static_cast<unsigned>(alternative) >= static_cast<unsigned>(route.rides.GetSize()) ||
        static_cast<unsigned>(alternative) >= static_cast<unsigned>(route.stops.GetSize()))
        alternative = 0;
    // The pointers lead into the result record itself and hold only as long as the search manager
    // keeps that result.
    rides = &route.rides[alternative];
    changes = &route.stops[alternative];
    return true;
}

// A ride index outside the array gets the plain transit stop style, so callers need no check of
// their own.
int stopStyle(const CRecordArray<tag_BusLine>& rides, int ride) {
    return within(rides, ride) && rides[ride].lineType == 1 ? kStyleSubwayStop : kStyleTransitStop;
}

void getOnStop(tagElementSet& set, const CRecordArray<tag_BusTransStop>& changes, int change, int index, int style) {
    if (!within(changes, change)) return;
    const tag_BusTransStop& c = changes[change];
    pointElement(set, c.getOnUid, index, kElemKeyPoint, style, c.text3, c.getOnPoint);
}

void getOffStop(tagElementSet& set, const CRecordArray<tag_BusTransStop>& changes, int change, int index, int style) {
    if (!within(changes, change)) return;
    const tag_BusTransStop& c = changes[change];
    pointElement(set, c.getOffUid, index, kElemKeyPoint, style, c.text4, c.getOffPoint);
}

// Ride j is boarded at change j and left at change j + 1, which is why the change list is normally
// one longer than the rides. With 2 rides and changes 0 to 2, ride 1 runs from change 1 to change
// 2. The caller must pass a valid j, because rides[j] is read unchecked; a missing change just
// drops its stop.
void rideElements(tagElementSet& set, const CRecordArray<tag_BusLine>& rides,
                  const CRecordArray<tag_BusTransStop>& changes, int j, int lineStyle) {
    const tag_BusLine& ride = rides[j];
    // The key may fill all 32 bytes without a terminator, so the 33rd byte keeps the copy a proper
    // string.
    char uid[33] = {};
    for (int i = 0; i < 32; ++i) uid[i] = ride.key[i];
    lineElement(set, uid, j, lineStyle, ride.geometry);
    const int style = stopStyle(rides, j);
    getOnStop(set, changes, j, j, style);
    getOffStop(set, changes, j + 1, j, style);
}

void endElement(tagElementSet& set, const tag_RouteEndPt& end, int kind, int style, bool withUid) {
    pointElement(set, withUid ? end.uid : nullptr, 0, kind, style, CVString(end.name), end.point);
}

// Driving and walking results share one record type, so the same builders serve both and only the
// result type asked for differs.
const tag_CarRouteRst* routeOf(CSearchMan& man, bool walking) {
    return static_cast<const tag_CarRouteRst*>(man.GetResult(walking ? SRT_WALKING : SRT_DRIVING));
}

// A copy of link i's geometry that starts with the last point of link i - 1.
CComplexPt joinedLink(const CRecordArray<tag_Link>& links, int i) {
    CComplexPt copy = links[i].geometry;
    if (i > 0 && within(links, i - 1)) {
        const CComplexPt& prev = links[i - 1].geometry;
        if (prev.GetPartSize() > 0 && copy.GetPartSize() > 0) {
            const int lastPart = prev.GetPartSize() - 1;
            const int n = prev.GetPartPtCount(lastPart);
            // The extra point closes the gap between neighbouring lines: if link 0 ends at (5, 5)
            // and link 1 starts at (6, 6), link 1 is drawn from (5, 5). It goes into the copy, so
            // the stored route is unchanged and a repeated build adds it only once.
            if (n > 0) copy.GetPart(0)->InsertAt(0, prev.GetPartPt(lastPart, n - 1));
        }
    }
    return copy;
}

void keyPointElement(tagElementSet& set, const tag_CarRouteKeyPt& kp, int index) {
    pointElement(set, nullptr, index, kElemKeyPoint, kStyleKeyPoint, kp.text2, kp.point);
    // pointElement has just appended this element, so it is the last one. The record holds the
    // direction in steps of 30 degrees: 3 gives 90.
    set.elements[set.elements.GetSize() - 1].attr.angle = kp.a * 30;
}

}  // namespace

// A missing result still returns true, leaving the set with zeroed bounds and no new elements.
bool BuildPoiListElements(CSearchMan& man, tagElementSet& set) {
    const auto* list = static_cast<const tag_PoiListRst*>(man.GetResult(SRT_POI_IN_CITY));
    tagMBR bounds{};
    bool started = false;
    if (list != nullptr) {
        int n = 1;
        for (int i = 0; i < list->pois.GetSize(); ++i) {
            const tag_PoiInfo& poi = list->pois[i];
            if (isHiddenKind(poi)) continue;
            // The index is the record's place in the result, while the style n counts only the
            // shown records. For three records of which the second is hidden, the elements get
            // indexes 0 and 2 but styles 1 and 2.
            pointElement(set, poi.uid, i, kElemListPoi, n, CVString(poi.name), poi.point);
            ++n;
            extendBounds(bounds, started, poi.point);
        }
        for (int i = 0; i < list->centerPois.GetSize(); ++i) {
            const tag_PoiInfo& poi = list->centerPois[i];
            // These indexes count from 0 again, so an element leads back to its record only
            // through kind and index together.
            pointElement(set, poi.uid, i, kElemCentrePoi, kStyleCentrePoi, CVString(poi.name), poi.point);
            extendBounds(bounds, started, poi.point);
        }
    }
    set.bounds = bounds;
    return true;
}

bool BuildSelectedPoiElement(CSearchMan& man, tagElementSet& set, int s) {
    const auto* list = static_cast<const tag_PoiListRst*>(man.GetResult(SRT_POI_IN_CITY));
    // s is a place in the full list, hidden records included, the same number that
    // BuildPoiListElements stores as the element's index.
    if (list == nullptr || s < 0 || s >= list->pois.GetSize()) return false;
    int c = 1;
    for (int i = 0; i < 2 && i < list->pois.GetSize(); ++i) {
        if (!isHiddenKind(list->pois[i])) continue;
        --c;
        if (i == s) return false;
    }
    const tag_PoiInfo& poi = list->pois[s];
    pointElement(set, poi.uid, s, kElemListPoi, s + c, CVString(poi.name), poi.point);
    return true;
}

bool BuildSinglePoiElement(tagElementSet& set, const tag_PoiInfo& poi, int kind) {
    pointElement(set, poi.uid, 0, kind, kStyleSinglePoi, CVString(poi.name), poi.point);
    return true;
}

// The pending search type decides which result is read. With any other type pending, nothing is
// appended and the call still returns true.
bool BuildResultPoiElement(CSearchMan& man, tagElementSet& set, int resultIndex) {
    const int pending = man.GetPendingType();
    if (pending == SRT_POI_DETAIL) {
        const auto* detail = static_cast<const tag_PoiDetailRst*>(man.GetResult(SRT_POI_DETAIL));
        if (detail == nullptr) return false;
        // A detail result holds a single POI, so resultIndex is only stored in the element and
        // needs no range check here.
        pointElement(set, nullptr, resultIndex, kElemResultPoi, kStyleResultPoi, CVString(detail->poi.name),
                     detail->poi.point);
        return true;
    }
    if (pending == SRT_REVERSE_GEOCODE) {
        const auto* addr = static_cast<const tag_AddrInfoRst*>(man.GetResult(SRT_REVERSE_GEOCODE));
        if (addr == nullptr || resultIndex < 0 || resultIndex >= addr->pois.GetSize()) return false;
        const tag_PoiInfo& poi = addr->pois[resultIndex];
        pointElement(set, poi.uid, resultIndex, kElemResultPoi, kStyleResultPoi, CVString(poi.name), poi.point);
        return true;
    }
    return true;
}

bool BuildBusLineElements(CSearchMan& man, tagElementSet& set) {
    const auto* rst = static_cast<const tag_BusLineRst*>(man.GetResult(SRT_BUS_LINE));
    if (rst == nullptr || rst->lines.GetSize() == 0) return false;
    // Only the first line of the result is shown, and the bounds come from its geometry alone; the
    // stops do not widen them.
    const tag_BusLineDetail& line = rst->lines[0];
    lineElement(set, nullptr, 0, kStyleBusLine, line.geometry);
    set.bounds = line.geometry.GetBound();
    for (int i = 0; i < line.stops.GetSize(); ++i) {
        const tag_BusStationInfo& stop = line.stops[i];
        pointElement(set, stop.uid, i, kElemBusStop, kStyleBusStop, CVString(stop.name), stop.point);
    }
    return true;
}

// Links come first in the array, then key points, then the two ends, whose uids are left zero.
bool BuildRouteElements(CSearchMan& man, tagElementSet& set, bool walking) {
    const tag_CarRouteRst* rst = routeOf(man, walking);
    if (rst == nullptr) return false;
    const CRecordArray<tag_Link>& links = rst->route.links;
    for (int i = 0; i < links.GetSize(); ++i) lineElement(set, nullptr, i, kStyleRoadSection, joinedLink(links, i));
    const CRecordArray<tag_CarRouteKeyPt>& kps = rst->route.keyPoints;
    for (int j = 0; j < kps.GetSize(); ++j) keyPointElement(set, kps[j], j);
    endElement(set, rst->start, kElemRouteStart, kStyleRouteStart, false);
    endElement(set, rst->end, kElemRouteEnd, kStyleRouteEnd, false);
    return true;
}

bool BuildTransitPlanElements(CSearchMan& man, tagElementSet& set, int plan, int alternative) {
    const auto* rst = static_cast<const tag_BusRouteRst*>(man.GetResult(SRT_TRANSIT));
    const CRecordArray<tag_BusLine>* rides = nullptr;
    const CRecordArray<tag_BusTransStop>* changes = nullptr;
    // pickPlan corrects the local copies of plan and alternative, so the caller is not told when 0
    // was used instead.
    if (rst == nullptr || !pickPlan(*rst, plan, alternative, rides, changes)) return false;
    for (int j = 0; j < changes->GetSize(); ++j)
        lineElement(set, nullptr, j, kStyleTransitWalk, (*changes)[j].walkGeometry);
    for (int j = 0; j < rides->GetSize(); ++j) rideElements(set, *rides, *changes, j, kStyleBusLine);
    endElement(set, rst->start, kElemRouteStart, kStyleRouteStart, true);
    endElement(set, rst->end, kElemRouteEnd, kStyleRouteEnd, true);
    return true;
}

// Step s highlights the link s + 1 with the key points at both its ends: s = 2 gives link 3 and
// key points 2 and 3. Step -1 is valid and stands for the first link, which gets key point 0 only;
// anything lower fails the unsigned check.
bool BuildRouteStepElements(CSearchMan& man, tagElementSet& set, bool walking, int s) {
    const tag_CarRouteRst* rst = routeOf(man, walking);
    if (rst == nullptr) return false;
    const CRecordArray<tag_Link>& links = rst->route.links;
    if (static_cast<unsigned>(s + 1) >= static_cast<unsigned>(links.GetSize())) return false;
    lineElement(set, nullptr, s + 1, kStyleSelectedStep, joinedLink(links, s + 1));
    const CRecordArray<tag_CarRouteKeyPt>& kps = rst->route.keyPoints;
    for (int k = s < 0 ? 0 : s; k <= s + 1; ++k)
        if (within(kps, k)) keyPointElement(set, kps[k], k);
    return true;
}

// k = 0 selects ride s with its two stops, k = 1 the walk of change s with the stops it joins;
// other values return false.
bool BuildTransitSelectionElements(CSearchMan& man, tagElementSet& set, int plan, int alternative, int k, int s) {
    const auto* rst = static_cast<const tag_BusRouteRst*>(man.GetResult(SRT_TRANSIT));
    const CRecordArray<tag_BusLine>* rides = nullptr;
    const CRecordArray<tag_BusTransStop>* changes = nullptr;
    if (rst == nullptr || !pickPlan(*rst, plan, alternative, rides, changes)) return false;
    if (k == 0) {
        if (static_cast<unsigned>(s) >= static_cast<unsigned>(rides->GetSize())) return false;
        rideElements(set, *rides, *changes, s, kStyleSelectedRide);
        return true;
    }
    if (k != 1) return false;
    if (static_cast<unsigned>(s) >= static_cast<unsigned>(changes->GetSize())) return false;
    lineElement(set, nullptr, s, kStyleSelectedWalk, (*changes)[s].walkGeometry);
    const int last = changes->GetSize() - 1;
    // The first change leads from the route start to the first stop. This test comes before the
    // one for the last change, so a list with a single change takes this branch.
    if (s == 0) {
        endElement(set, rst->start, kElemRouteStart, kStyleRouteStart, true);
        getOnStop(set, *changes, 0, 0, stopStyle(*rides, 0));
    } else if (s == last) {
        endElement(set, rst->end, kElemRouteEnd, kStyleRouteEnd, true);
        // The last change follows the last ride, which is one index lower: with 2 rides and 3
        // changes, s = 2 takes its style from ride 1.
        getOffStop(set, *changes, s, 0, stopStyle(*rides, s - 1));
    } else {
        getOffStop(set, *changes, s, 0, stopStyle(*rides, s));
        getOnStop(set, *changes, s, 0, stopStyle(*rides, s));
    }
    return true;
}

}  // namespace mapengine
