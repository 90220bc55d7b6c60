#pragma once

// Search results as overlay geometry: one source converter per overlay type
// fills an element set from the search manager's current result of its kind,
// and three selection converters fill the highlighted part. The records are
// read in place and never changed. Every index a converter reads through is
// checked against the array it indexes, so a result that breaks the usual
// relations (a change list not one longer than its rides, fewer key points
// than links) yields fewer elements, never a read outside an array.

#include "map/engine/core/tiles/geo_element.h"
#include "map/engine/search/route_records.h"

namespace mapengine {

class CSearchMan;

// Element kinds.
enum : int {
    kElemRouteStart = 1,
    kElemRouteEnd = 2,
    kElemListPoi = 3,
    kElemBackgroundPoi = 4,
    kElemCentrePoi = 5,
    kElemKeyPoint = 8,
    kElemBusStop = 9,
    kElemResultPoi = 13,
};

// Style ids the converters give.
enum : int {
    kStyleCentrePoi = 12,
    kStyleBusStop = 14,
    kStyleTransitStop = 15,
    kStyleSubwayStop = 16,
    kStyleRouteStart = 17,
    kStyleRouteEnd = 18,
    kStyleKeyPoint = 20,
    kStyleSinglePoi = 22,
    kStyleResultPoi = 24,
    kStyleBusLine = 61,
    kStyleTransitWalk = 62,
    kStyleRoadSection = 63,
    kStyleSelectedStep = 66,
    kStyleSelectedRide = 67,
    kStyleSelectedWalk = 68,
};

bool BuildPoiListElements(CSearchMan& man, tagElementSet& set);
bool BuildSinglePoiElement(tagElementSet& set, const tag_PoiInfo& poi, int kind);
bool BuildBusLineElements(CSearchMan& man, tagElementSet& set);
// walking: false for the driving route (result 20), true for walking (31).
bool BuildRouteElements(CSearchMan& man, tagElementSet& set, bool walking);
bool BuildTransitPlanElements(CSearchMan& man, tagElementSet& set, int plan, int alternative);
bool BuildResultPoiElement(CSearchMan& man, tagElementSet& set, int resultIndex);
bool BuildSelectedPoiElement(CSearchMan& man, tagElementSet& set, int selected);
bool BuildRouteStepElements(CSearchMan& man, tagElementSet& set, bool walking, int step);
bool BuildTransitSelectionElements(CSearchMan& man, tagElementSet& set, int plan, int alternative, int partKind,
                                   int step);

}  // namespace mapengine
