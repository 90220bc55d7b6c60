#pragma once

// Result records of place and city searches. Text fields hold GBK with a
// terminating zero and are zero-filled in a new record; string fields are
// UTF-16. Copies are deep (arrays element by element, geometries part by
// part). The records have no behaviour beyond construction and copying.

#include "map/engine/runtime/graphics/complex_pt.h"
#include "map/engine/runtime/vstring.h"
#include "map/engine/search/search_types.h"

namespace mapengine {

// The city that a reply concerns. A code below 1 means "no city".
struct tag_CityRst {
    int cityType = 0;  // 0 to 3
    int code = 0;
    char name[100] = {};
    CComplexPt geometry;
    int level = 0;  // map level to show the city at
    char uid[32] = {};
    int bus = 0;      // flag: bus search supported
    int subway = 0;   // flag: subway search supported
    int traffic = 0;  // flag: live traffic supported
};

// One city of a city list.
struct tag_CityInfo {
    int code = 0;
    int count = 0;  // results in that city
    char name[100] = {};
};

// The start or the end of a computed route.
struct tag_RouteEndPt {
    int busStop = 0;  // flag
    CComplexPt point;
    char uid[32] = {};
    char name[100] = {};
};

// A POI classification entry; no reply fills it.
struct tag_PoiClaInfo {
    int code = 0;
    char name[32] = {};
};

// One line serving a stop.
struct tag_BusLineInfo {
    char address[100] = {};
    char name[100] = {};
    char uid[32] = {};
};

// One point of interest: the element of every POI list, the head of a detail.
struct tag_PoiInfo {
    CComplexPt point;
    char name[100] = {};
    int poiType = 0;  // as sent
    int kind = 0;     // the POI type when it lies in 0 to 4, else 0
    int origin = 0;   // 2 for the centre POI built from a map rectangle
    char uid[32] = {};
    CRecordArray<tag_PoiClaInfo> classes;
    char address[100] = {};  // repeated ";" items removed
    char phone[80] = {};     // only the ASCII part before the first wide character
    char postCode[8] = {};
    int detail = 0;  // flag: a detail page exists
    CRecordArray<tag_BusLineInfo> busLines;
    int distance = -1;  // from the search centre
};

// One titled item of a POI detail.
struct tag_PoiExtItem {
    CVString title;
    CVString text;
};

// One subway line at a station.
struct tag_SubWayLineInfo {
    char firstTime[12] = {};
    char lastTime[12] = {};
    char lineName[100] = {};
    char terminals[100] = {};
    char uid[32] = {};
};

// One exit of a subway station.
struct tag_SubWayAroundInfo {
    CVString busStops;
    CVString exitName;
    CVString exitSurroundings;
};

// The extension block of a POI detail.
struct tag_PoiExtInfo {
    int sourceKind = 0;  // 0 to 7 after the source name table, -1 when unknown
    CRecordArray<tag_PoiExtItem> details;
    CRecordArray<tag_PoiExtItem> titleLinks;
    CRecordArray<CVString> pictures;
    CVString price;
    CRecordArray<tag_SubWayLineInfo> subwayLines;  // subway stations only
    CRecordArray<tag_SubWayAroundInfo> exits;      // subway stations only
    CRecordArray<tag_PoiExtItem> surroundings;     // any other POI
};

// Result type 6. Created, filled once and destroyed; never copied.
struct tag_PoiDetailRst {
    tag_PoiDetailRst() = default;
    tag_PoiDetailRst(const tag_PoiDetailRst&) = delete;
    tag_PoiDetailRst& operator=(const tag_PoiDetailRst&) = delete;

    tag_PoiInfo poi;
    tag_PoiExtInfo ext;
};

// A counted list of query texts.
struct tag_QueryList {
    int count = 0;  // as announced by the reply
    CRecordArray<CVString> texts;
};

// Result types 11, 12, 21 (one page of a POI search) and 44 (an address with
// the POIs around it).
struct tag_PoiListRst {
    int listKind = 0;  // 0 in a city, 1 with a centre, 2 in a rectangle
    int total = 0;
    int count = 0;  // items the reply's "content" held
    int pageIndex = 0;
    int reserved0 = 0;
    int otherCities = 0;  // flag: the results lie in other cities
    char keyword[60] = {};
    char reserved1[8] = {};
    tag_CityRst city;
    char address[100] = {};
    char streetNumber[40] = {};
    char street[40] = {};
    char district[40] = {};
    char cityName[40] = {};
    char province[40] = {};
    char businessArea[40] = {};
    int x = 0;
    int y = 0;
    CRecordArray<tag_PoiInfo> pois;
    tag_QueryList altKeywords;     // "psrs"
    tag_QueryList suggestQueries;  // "suggest_query"
    int reserved2 = 0;
    CRecordArray<tag_PoiInfo> centerPois;
    double bounds[4] = {};
    CVString reserved3;
};

using tag_AddrInfoRst = tag_PoiListRst;

// Result type 45: a search for several keywords at once. Never copied.
struct tag_PoiMultiRst {
    tag_PoiMultiRst() = default;
    tag_PoiMultiRst(const tag_PoiMultiRst&) = delete;
    tag_PoiMultiRst& operator=(const tag_PoiMultiRst&) = delete;

    int listKind = 0;  // 5
    int pageIndex = 0;
    char keyword[60] = {};
    tag_CityRst city;
    CRecordArray<CRecordArray<tag_PoiInfo>> pois;  // one list per keyword
    CRecordArray<int> totals;
    CRecordArray<int> counts;
    double bounds[4] = {};
};

// Result type 7: the cities in which a keyword has results.
struct tag_CityListRst {
    int cityCount = 0;
    int reserved0 = 0;
    char reserved1[60] = {};
    char reserved2[60] = {};
    int noCurrentCity = 0;  // flag
    CRecordArray<tag_CityInfo> cities;
    tag_CityRst city;
};

}  // namespace mapengine
