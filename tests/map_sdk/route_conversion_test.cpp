// Route answers to plans: transit plans with their rides and walks, driving
// and walking routes with their parts and steps, a bus line's shape and stations.

#include <cstring>

#include "map/engine/search/route_records.h"
#include "map/sdk/map_geometry.h"
#include "map/sdk/result_conversion.h"
#include "tests/map_sdk/sdk_fixture.h"

namespace mapsdk::testing {
namespace {

using namespace mapengine;

// Makes a geometry of exactly one part from raw engine points. Raw values are hundredths of an
// engine unit: {100, 200} is later expected as {1, 2}.
CComplexPt Part(std::initializer_list<_VPoint> points) {
    CComplexPt g;
    CVPointArray part;
    for (const _VPoint& p : points) part.Add(p);
    g.AddPart(&part);
    return g;
}

// The converters are called directly on records filled by hand, so the manager is made but not
// started and no request is sent. The base fixture releases it in TearDown.
class RouteConversionTest : public SdkTest {
protected:
    void SetUp() override {
        SdkTest::SetUp();
        manager = std::make_shared<DIZMapManager>();
    }
};

TEST_F(RouteConversionTest, TransitPlansFollowTheRoutesAndTheirRides) {
    tag_BusRouteRst record;
    std::strcpy(record.start.name, "s");
    // An x of 0 marks the whole point as unset, even with a y present. The start node therefore
    // keeps its name but gets latitude 0, as does the start of each plan checked below.
    record.start.point = CComplexPt(0, 450000000);  // x unset: no start point
    record.end.point = CComplexPt(1295816200, 482590700);
    tag_BusRoute first;
    tag_BusRoute second;
    CRecordArray<tag_BusLine> rides;
    CRecordArray<tag_BusTransStop> stops;
    // Three rides and three stops: a ride becomes a line only if another stop follows it, so two
    // lines come out, while each of the three stops gives a walk.
    for (int i = 0; i < 3; ++i) {
        tag_BusLine ride;
        ride.distance = 100 + i;
        std::strcpy(ride.name, "L");
        ride.geometry = Part({{100, 200}, {300, 400}});
        rides.Add(ride);
        tag_BusTransStop stop;
        std::strcpy(stop.getOnName, "on");
        std::strcpy(stop.getOffName, "off");
        stop.walkDistance = 7;
        stops.Add(stop);
    }
    // Each record plan holds several alternatives, and each alternative becomes a transit plan of
    // its own. The first gives 3 and the second 2, so 5 in all, in order: index 1 carries 1001,
    // and index 3 is the second plan's first, with 2000.
    for (int i = 0; i < 3; ++i) {
        first.rides.Add(rides);
        first.stops.Add(stops);
        first.numbers.Add(1000u + i);
    }
    for (int i = 0; i < 2; ++i) {
        second.rides.Add(rides);
        second.stops.Add(stops);
        second.numbers.Add(2000u);
    }
    record.plans.Add(first);
    record.plans.Add(second);

    DIZPlanResult out;
    ASSERT_TRUE(getTransitRouteResult(out, &record));
    EXPECT_EQ(out.startNode->name, "s");
    EXPECT_EQ(out.startNode->pt.latitude, 0);
    EXPECT_GT(out.endNode->pt.latitude, 0);
    ASSERT_TRUE(out.transitPlans.has_value());
    ASSERT_EQ(out.transitPlans->size(), 5u);
    EXPECT_EQ((*out.transitPlans)[1]->distance, 1001);
    EXPECT_EQ((*out.transitPlans)[3]->distance, 2000);
    const DIZTransitRoutePlan& plan = *(*out.transitPlans)[0];
    EXPECT_EQ(plan.startPt.latitude, 0);
    // The plan's end is the point of the end node, not the last point of its last ride.
    EXPECT_EQ(plan.endPt.latitude, out.endNode->pt.latitude);
    ASSERT_EQ(plan.lines->size(), 2u) << "the third ride has no stop after it";
    EXPECT_EQ(plan.routes->size(), 3u);
    const DIZLine& line = *(*plan.lines)[0];
    EXPECT_EQ(line.pointsCount, 2);
    // The first raw point {100, 200} is divided by 100 to {1, 2} before it is turned into a map
    // point.
    EXPECT_EQ(line.points[0], EnginePointToMapPoint({1, 2}));
    EXPECT_EQ(line.getOnStopPoiInfo->name, "on");
    EXPECT_EQ(line.tip, std::nullopt);
    // The walks are the plan's routes, marked with type 2, and their distance comes from the
    // stop's walkDistance.
    EXPECT_EQ((*plan.routes)[0]->type, 2);
    EXPECT_EQ((*plan.routes)[0]->distance, 7);

    // A record without plans still converts, but leaves transitPlans unset. Only a null record
    // makes the conversion fail. Driving differs: there the list is present and empty.
    tag_BusRouteRst empty;
    DIZPlanResult none;
    ASSERT_TRUE(getTransitRouteResult(none, &empty));
    EXPECT_FALSE(none.transitPlans.has_value());
    EXPECT_FALSE(getTransitRouteResult(none, nullptr));
}

TEST_F(RouteConversionTest, DrivingRoutesKeepEveryLinkAsAPart) {
    tag_CarRouteRst record;
    DIZPlanResult none;
    ASSERT_TRUE(getRouteResult(none, &record));
    ASSERT_TRUE(none.routePlans.has_value());
    EXPECT_TRUE(none.routePlans->empty()) << "no routes: an empty list, not none";
    ASSERT_TRUE(none.startNode && none.endNode);

    record.total = 1;
    record.route.distance = 900;
    for (int i = 0; i < 4; ++i) {
        tag_Link link;
        // Link 1 has no geometry on purpose. It must stay as an empty part, since dropping it
        // would move links 2 and 3 down by one and part numbers would no longer match link
        // numbers.
        if (i != 1) link.geometry = Part({{100, 100}, {200, 200}, {300, 300}});
        record.route.links.Add(link);
    }
    tag_CarRouteKeyPt key;
    key.point = CComplexPt(0, 0);
    key.turn = 90;
    record.route.keyPoints.Add(key);
    DIZPlanResult out;
    ASSERT_TRUE(getRouteResult(out, &record));
    ASSERT_EQ(out.routePlans->size(), 1u);
    EXPECT_EQ((*out.routePlans)[0]->distance, 900);
    const DIZRoute& route = *(*(*out.routePlans)[0]->routes)[0];
    // Counts parts, not points: four links give 4, although only three of them have points. An
    // empty part reports 0 points and a null list, so callers must check before reading it.
    EXPECT_EQ(route.pointsCount(), 4);
    EXPECT_EQ(route.getPointsNum(1), 0);
    EXPECT_EQ(route.getPoints(1), nullptr);
    EXPECT_EQ(route.getPointsNum(2), 3);
    ASSERT_TRUE(route.steps.has_value());
    EXPECT_EQ((*route.steps)[0]->degree, 90);
}

TEST_F(RouteConversionTest, BusLineShapeAndStations) {
    tag_BusLineRst record;
    // With no line in the record the result is left untouched, so the name stays unset. Once a
    // line is there, a text it lacks, such as the company, comes out as an empty string instead.
    DIZBusLineResult none;
    getBusLineResult(none, &record);
    EXPECT_EQ(none.mBusName, std::nullopt);

    tag_BusLineDetail line;
    std::strcpy(line.name, "K7");
    CVPointArray five;
    for (int i = 0; i < 5; ++i) five.Add({1295816200 + i * 1000, 482590700});
    // A part without points, to show that it is counted but has no list to read.
    CVPointArray zero;
    line.geometry.AddPart(&five);
    line.geometry.AddPart(&zero);
    for (const char* name : {"A", "B", "C"}) {
        tag_BusStationInfo station;
        std::strcpy(station.name, name);
        // The letter's code spreads the stations out: A (65) gives x 1302316200 and C (67) gives
        // 1302516200. The distinct longitudes let the checks below tell the first station from the
        // last.
        station.point = CComplexPt(1295816200 + name[0] * 100000, 482590700);
        line.stops.Add(station);
    }
    record.lines.Add(line);
    DIZBusLineResult out;
    getBusLineResult(out, &record);
    EXPECT_EQ(out.mBusName, "K7");
    EXPECT_EQ(out.mCompany, "");
    EXPECT_EQ(out.mIsMonTicket, 0);
    const DIZRoute& route = *out.mBusRoute;
    EXPECT_EQ(route.type, 3);
    EXPECT_EQ(route.pointsCount(), 2);
    ASSERT_NE(route.getPoints(0), nullptr);
    EXPECT_EQ(route.getPoints(0)->size(), 5u);
    EXPECT_EQ(route.getPointsNum(1), 0);
    EXPECT_EQ(route.getPoints(1), nullptr);
    ASSERT_EQ(route.steps->size(), 3u);
    EXPECT_EQ((*route.steps)[2]->content, "C");
    // The route's ends are taken from the first and last stations, not from the line's shape.
    EXPECT_EQ(route.startPt.longitude, (*route.steps)[0]->pt.longitude);
    EXPECT_EQ(route.endPt.longitude, (*route.steps)[2]->pt.longitude);
}

}  // namespace
}  // namespace mapsdk::testing
