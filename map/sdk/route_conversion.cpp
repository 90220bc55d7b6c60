// Route answers to plans, routes, lines and steps.

#include "map/engine/runtime/graphics/complex_pt.h"
#include "map/engine/search/route_records.h"
#include "map/sdk/map_geometry.h"
#include "map/sdk/result_conversion.h"

using namespace mapengine;

namespace mapsdk {

namespace {

// The array size is deduced from the field, so the bound handed to TextFromGbk matches the
// record's declaration; a plain pointer does not compile here.
template <std::size_t N>
std::string Text(const char (&field)[N]) {
    return TextFromGbk(field, N);
}

// An empty engine string becomes an absent value, so a tip is set only where the record has text.
std::optional<std::string> TextIfAny(const CVString& text) {
    if (text.GetLength() == 0) return std::nullopt;
    return TextFromEngine(text);
}

// The first point, only when both of its raw values are set.
DIZCoordinate PointWhenSet(const CComplexPt& geometry) {
    // The test is on the raw hundredths, before the cut to metres: (50, 50) counts as set although
    // both values cut to 0, while (0, 500) counts as unset.
    const _VPoint p = geometry.GetPartPt(0, 0);
    if (p.x == 0 || p.y == 0) return {};
    return CoordinateFromGeometry(geometry);
}

// Part `part` as map points (hundredths of metres cut toward zero).
std::vector<DIZMapPoint> MapPoints(const CComplexPt& geometry, int part) {
    std::vector<DIZMapPoint> points;
    const int n = geometry.GetPartPtCount(part);
    // A negative count cast to size_t would ask for an enormous reservation, so it is clamped to 0
    // first.
    points.reserve(static_cast<std::size_t>(n > 0 ? n : 0));
    for (int j = 0; j < n; ++j) {
        const _VPoint p = geometry.GetPartPt(part, j);
        points.push_back(EnginePointToMapPoint({p.x / 100, p.y / 100}));
    }
    return points;
}

// The name is set even when the record's field is empty; the point stays at its default unless
// both raw values are set.
std::shared_ptr<DIZPlanNode> Node(const tag_RouteEndPt& end) {
    auto node = std::make_shared<DIZPlanNode>();
    node->name = Text(end.name);
    node->pt = PointWhenSet(end.point);
    return node;
}

// A ride lies between two stops: boarding comes from the get-on fields of the stop before it,
// alighting from the get-off fields of the stop after it. The tip also comes from the stop before.
std::shared_ptr<DIZLine> LineFrom(const tag_BusLine& ride, const tag_BusTransStop& before,
                                  const tag_BusTransStop& after) {
    auto line = std::make_shared<DIZLine>();
    line->distance = ride.distance;
    line->viaStopsNum = ride.stopCount;
    line->type = ride.lineType;
    line->title = Text(ride.name);
    if (ride.geometry.GetPartPtCount(0) >= 1) {
        line->points = MapPoints(ride.geometry, 0);
        line->pointsCount = static_cast<int>(line->points.size());
    }
    line->getOnStopPoiInfo = std::make_shared<DIZPoiInfo>();
    line->getOnStopPoiInfo->name = Text(before.getOnName);
    line->getOnStopPoiInfo->pt = PointWhenSet(before.getOnPoint);
    line->getOffStopPoiInfo = std::make_shared<DIZPoiInfo>();
    line->getOffStopPoiInfo->name = Text(after.getOffName);
    line->getOffStopPoiInfo->pt = PointWhenSet(after.getOffPoint);
    line->tip = TextIfAny(before.text3);
    return line;
}

// The walk lies within one stop record, from where the previous ride is left to where the next is
// boarded; hence the get-off point is its start and the get-on point its end.
std::shared_ptr<DIZRoute> WalkFrom(const tag_BusTransStop& stop) {
    auto walk = std::make_shared<DIZRoute>();
    walk->distance = stop.walkDistance;
    walk->type = 2;
    walk->tip = TextIfAny(stop.text2);
    walk->startPt = PointWhenSet(stop.getOffPoint);
    walk->endPt = PointWhenSet(stop.getOnPoint);
    const int n = stop.walkGeometry.GetPartPtCount(0);
    if (n >= 1) {
        // setPointsCount takes the number of parts and setPointsNum the points of one part: a walk
        // of 40 points is one part holding 40.
        walk->setPointsCount(1);
        walk->setPoints(MapPoints(stop.walkGeometry, 0), 0);
        walk->setPointsNum(n, 0);
    }
    return walk;
}

// The numbers, rides and stops of a route are parallel arrays, and `i` picks the same alternative
// in each. When rides or stops are too short for `i`, the plan comes back with at most a distance,
// its lines and routes unset.
std::shared_ptr<DIZTransitRoutePlan> TransitPlan(const tag_BusRoute& route, int i) {
    auto plan = std::make_shared<DIZTransitRoutePlan>();
    if (i < route.numbers.GetSize()) plan->distance = static_cast<int>(route.numbers[i]);
    if (i >= route.rides.GetSize() || i >= route.stops.GetSize()) return plan;
    const CRecordArray<tag_BusLine>& rides = route.rides[i];
    const CRecordArray<tag_BusTransStop>& stops = route.stops[i];
    plan->lines.emplace();
    // Ride d needs stops d and d + 1, so n rides need n + 1 stops. With 3 rides and 3 stops, the
    // third ride is dropped: two lines, but still three walks.
    for (int d = 0; d < rides.GetSize() && d + 1 < stops.GetSize(); ++d)
        plan->lines->push_back(LineFrom(rides[d], stops[d], stops[d + 1]));
    plan->routes.emplace();
    for (int k = 0; k < stops.GetSize(); ++k) plan->routes->push_back(WalkFrom(stops[k]));
    return plan;
}

}  // namespace

bool getTransitRouteResult(DIZPlanResult& out, const tag_BusRouteRst* record) {
    if (record == nullptr) return false;
    out.startNode = Node(record->start);
    out.endNode = Node(record->end);
    int count = 0;
    // Counting first lets an answer without rides leave transitPlans unset instead of holding an
    // empty list.
    for (int r = 0; r < record->plans.GetSize(); ++r) count += record->plans[r].rides.GetSize();
    if (count == 0) return true;
    out.transitPlans.emplace();
    for (int r = 0; r < record->plans.GetSize(); ++r) {
        const tag_BusRoute& route = record->plans[r];
        // The alternatives of the records are flattened in order: two records with 3 and 2 ride
        // lists give five plans.
        for (int i = 0; i < route.rides.GetSize(); ++i) {
            auto plan = TransitPlan(route, i);
            plan->startPt = out.startNode->pt;
            plan->endPt = out.endNode->pt;
            out.transitPlans->push_back(plan);
        }
    }
    return true;
}

bool getRouteResult(DIZPlanResult& out, const tag_CarRouteRst* record) {
    if (record == nullptr) return false;
    out.startNode = Node(record->start);
    out.endNode = Node(record->end);
    // Set before the total is tested, so an answer without a route gives an empty list here,
    // unlike the transit answer, which leaves its list unset.
    out.routePlans.emplace();
    if (record->total < 1) return true;
    const tag_CarRoute& car = record->route;
    auto route = std::make_shared<DIZRoute>();
    route->distance = car.distance;
    if (car.links.GetSize() > 0) {
        route->setPointsCount(car.links.GetSize());
        // Each link becomes one part of the route. A link without points keeps its place with a
        // count of 0, so part i still belongs to link i.
        for (int i = 0; i < car.links.GetSize(); ++i) {
            const CComplexPt& g = car.links[i].geometry;
            const int m = g.GetPartPtCount(0);
            if (m >= 1) {
                route->setPoints(MapPoints(g, 0), i);
                route->setPointsNum(m, i);
            } else {
                route->setPointsNum(0, i);
            }
        }
    }
    if (car.keyPoints.GetSize() > 0) {
        route->steps.emplace();
        for (int i = 0; i < car.keyPoints.GetSize(); ++i) {
            const tag_CarRouteKeyPt& key = car.keyPoints[i];
            auto step = std::make_shared<DIZStep>();
            // No test for unset values here, unlike at the route ends: a key point without
            // geometry gets the converted (0, 0).
            step->pt = CoordinateFromGeometry(key.point);
            step->degree = key.turn;
            step->content = TextFromEngine(key.text1);
            route->steps->push_back(step);
        }
    }
    auto plan = std::make_shared<DIZRoutePlan>();
    plan->distance = car.distance;
    plan->routes.emplace();
    plan->routes->push_back(route);
    out.routePlans->push_back(plan);
    return true;
}

void getBusLineResult(DIZBusLineResult& out, const tag_BusLineRst* record) {
    if (record == nullptr || record->lines.GetSize() == 0) return;
    const tag_BusLineDetail& line = record->lines[0];
    out.mCompany = Text(line.reserved);
    out.mBusName = Text(line.name);
    out.mStartTime = Text(line.startTime);
    out.mEndTime = Text(line.endTime);
    auto route = std::make_shared<DIZRoute>();
    route->type = 3;
    const int parts = line.geometry.GetPartSize();
    route->setPointsCount(parts);
    for (int k = 0; k < parts; ++k) {
        const int n = line.geometry.GetPartPtCount(k);
        route->setPointsNum(n, k);
        // An empty part keeps its index and its count of 0; only setPoints is skipped.
        if (n == 0) continue;
        std::vector<DIZMapPoint> points;
        for (int j = 0; j < n; ++j) {
            const _VPoint p = line.geometry.GetPartPt(k, j);
            // These points reach map points by way of a geographic coordinate, where the other
            // routes use EnginePointToMapPoint directly.
            points.push_back(MapPointFromCoordinate(CoordinateFromMercator(p.x / 100, p.y / 100)));
        }
        route->setPoints(std::move(points), k);
    }
    if (line.stops.GetSize() > 0) {
        route->steps.emplace();
        for (int i = 0; i < line.stops.GetSize(); ++i) {
            auto step = std::make_shared<DIZStep>();
            step->pt = CoordinateFromGeometry(line.stops[i].point);
            step->content = Text(line.stops[i].name);
            route->steps->push_back(step);
        }
        // Both ends come from the stops, not from the geometry. This must stay inside the test for
        // stops, because front() and back() on an empty list are undefined.
        route->startPt = route->steps->front()->pt;
        route->endPt = route->steps->back()->pt;
    }
    out.mBusRoute = route;
}

}  // namespace mapsdk
