#pragma once

// Result records of route searches: transit plans, bus lines, driving and
// walking routes, ambiguous route end points and map positions, with the
// request-side end point. Same conventions as the place records.

#include "map/engine/search/place_records.h"

namespace mapengine {

// The start or the end of a route request, filled by the map SDK interface.
// Zero-filled and copied bytewise.
struct tag_RPNode {
    double x = 0;  // engine coordinates
    double y = 0;
    int kind = 0;  // how the end point is given: 0, 1 or 2
    int reserved = 0;
    char name[100] = {};
    char uid[96] = {};
};

// One candidate place of an ambiguous route end point.
struct tag_RPAddrPoi {
    char uid[32] = {};
    char name[100] = {};
    char address[100] = {};  // repeated ";" items removed
    CComplexPt point;
    int reserved[3] = {};
};

// Result type 23: the start or the end of a route is ambiguous.
struct tag_RPAddrRst {
    int reserved[2] = {};
    int startCount = 0;
    int endCount = 0;
    int startIsCityList = 0;
    int endIsCityList = 0;
    int startChosen = 0;
    int endChosen = 0;
    int startCityCode = 0;
    int endCityCode = 0;
    char startCityName[100] = {};
    char endCityName[100] = {};
    char startKeyword[60] = {};
    char endKeyword[60] = {};
    int routeKind = 3;  // kind of the route request, set by the dispatcher
    int navigable = 0;
    CRecordArray<tag_RPAddrPoi> startPlaces;
    CRecordArray<tag_RPAddrPoi> endPlaces;
    CRecordArray<tag_CityInfo> startCities;
    CRecordArray<tag_CityInfo> endCities;
    tag_CityRst city;
};

// One leg of a transit ride: the line taken between two stops.
struct tag_BusLine {
    int distance = 0;
    char startStopUid[32] = {};
    char endStopUid[32] = {};
    char name[100] = {};
    int stopCount = 0;
    int reserved = 0;
    int lineType = 0;
    char key[32] = {};  // no reply fills it; the transit texts compare it
    CComplexPt geometry;
    CVString text1;  // plain description
    CVString text2;  // marked-up description
};

// One transfer: leave the previous leg, walk, board the next.
struct tag_BusTransStop {
    char getOnUid[32] = {};
    char getOffUid[32] = {};
    char getOnName[100] = {};
    char getOffName[100] = {};
    CComplexPt getOnPoint;
    CComplexPt getOffPoint;
    int walkDirection = 0;
    int walkDistance = 0;
    CComplexPt walkGeometry;
    CVString text1;  // walk, plain
    CVString text2;  // walk, marked up
    CVString text3;  // boarding (or arrival)
    CVString text4;  // getting off
};

// One transit plan. rides[a] are the legs of alternative a; stops[a] its
// transfers, one more than the legs: transfer 0 walks from the start to the
// first boarding stop, transfer k + 1 leaves leg k.
struct tag_BusRoute {
    CRecordArray<CRecordArray<tag_BusLine>> rides;
    CRecordArray<CRecordArray<tag_BusTransStop>> stops;
    CRecordArray<unsigned int> numbers;  // running distance sums, metres
};

// Result type 14: the transit plans between two places.
struct tag_BusRouteRst {
    int total = 0;
    int policy = 0;
    int typeOneLine = 0;  // flag: a first-alternative leg has line type 1
    int planKind = 3;     // 6 for policy 4, 5 for 3, 4 for 2, else 3
    tag_CityRst city;
    tag_RouteEndPt start;
    tag_RouteEndPt end;
    CRecordArray<tag_BusRoute> plans;
    CVString description;
};

// One stop of a bus line.
struct tag_BusStationInfo {
    char name[100] = {};
    char uid[32] = {};
    CComplexPt point;
};

// One bus line with its stops.
struct tag_BusLineDetail {
    char reserved[100] = {};
    char endTime[12] = {};
    CComplexPt geometry;
    int monthlyTicket = 0;  // flag
    int maxPrice = 0;
    char name[100] = {};
    char startTime[12] = {};
    char uid[32] = {};
    CRecordArray<tag_BusStationInfo> stops;
};

// Result type 18.
struct tag_BusLineRst {
    int total = 0;
    int count = 0;  // items in "content"
    CRecordArray<tag_BusLineDetail> lines;
};

// One key point (turn) of a driving or walking route.
struct tag_CarRouteKeyPt {
    int a = 0;
    CComplexPt point;
    int action = 0;  // depart, arrive, pass a waypoint, go on
    int turn = 0;    // turn direction or compass heading
    char actionText[20] = {};
    char turnText[20] = {};
    CVString text1;  // plain
    CVString text2;  // plain with the distance to the next turn
    CVString text3;  // marked up
};

// One road section of a driving or walking route.
struct tag_Link {
    char name[100] = {};
    int roadType = 0;
    char roadTypeText[20] = {};
    int distance = 0;
    CComplexPt geometry;
    CVString text1;  // plain
    CVString text2;  // marked up
};

struct tag_CarRoute {
    int distance = 0;
    int time = 0;
    CRecordArray<tag_CarRouteKeyPt> keyPoints;
    CRecordArray<tag_Link> links;
};

// Result types 20 (driving) and 31 (walking).
struct tag_CarRouteRst {
    int total = 0;
    int policy = 0;
    int policyKind = 0;  // the policy when it is 0, 1 or 2, else 3
    tag_CityRst city;
    tag_RouteEndPt start;
    tag_RouteEndPt end;
    tag_CityInfo startCity;
    tag_CityInfo endCity;
    tag_CarRoute route;
    CVString description;
};

// Result types 26 and 28: a map position.
struct tag_PointLevelRst {
    double x = 0;
    double y = 0;
    int level = 0;
};

}  // namespace mapengine
