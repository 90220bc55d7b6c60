// Parsers of the route replies: transit plans (14), bus lines (18), driving
// (20) and walking (31) routes, ambiguous end points (23) and the two map
// position replies (26, 28).

#include <cstring>
#include <string>

#include "map/engine/search/parse_util.h"
#include "map/engine/search/route_phrases.h"
#include "map/engine/search/search_parser.h"

namespace mapengine {

using namespace parse;

namespace {

// A free function that borrows the parser for its getters. ParseTransit and ParseCarRoute both use
// it, so start and end points of the two kinds of route are read alike.
void ReadEndPoint(CSearchParser& p, const cJSON* item, tag_RouteEndPt& end) {
    int flag;
    p.GetInt(item, "bus_stop", flag);
    end.busStop = flag == 1;
    p.GetString(item, "uid", end.uid, sizeof end.uid);
    p.GetString(item, "wd", end.name, sizeof end.name);
    p.GetGeometry(item, "pt", end.point);
}

}  // namespace

// Status fields come first, then the plans, then the texts built from both. A missing "content"
// returns false with the totals and end points already stored.
bool CSearchParser::ParseTransit(const cJSON* root, tag_BusRouteRst& result) {
    const cJSON* status = Object(root, "result");
    if (status == nullptr) return false;
    GetInt(status, "total", result.total);
    GetInt(status, "sy", result.policy);
    // Policies 2, 3 and 4 become plan kinds 4, 5 and 6; other values, such as 0 or 1, become 3.
    result.planKind = result.policy == 4 ? 6 : result.policy == 3 ? 5 : result.policy == 2 ? 4 : 3;
    if (const cJSON* start = Object(status, "start")) ReadEndPoint(*this, start, result.start);
    if (const cJSON* end = Object(status, "end")) ReadEndPoint(*this, end, result.end);

    const cJSON* content = Array(root, "content");
    if (content == nullptr) return false;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, content) {
        tag_BusRoute plan;
        // A plan without a "lines" or "stops" array is dropped whole, so the number of plans can
        // be lower than the number of elements in "content".
        if (!ParseTransitPlan(item, plan)) continue;
        // The flag becomes 1 as soon as one accepted plan has a leg of lineType 1 in its first
        // ride; later rides are not examined. Once set it is not checked again, and the size test
        // guards the access to rides[0].
        if (!result.typeOneLine && plan.rides.GetSize() > 0) {
            const CRecordArray<tag_BusLine>& first = plan.rides[0];
            for (int k = 0; k < first.GetSize(); ++k)
                if (first[k].lineType == 1) result.typeOneLine = 1;
        }
        result.plans.Add(plan);
    }
    // Has to stay after the loop, because it works on the complete result, including the plans
    // just added.
    BuildTransitTexts(result);
    return true;
}

// Both members are arrays of arrays: an element of "lines" becomes one list of legs in rides, an
// element of "stops" one list of transfers in stops. Elements that are not arrays are left out,
// which moves the later ones to a lower index.
bool CSearchParser::ParseTransitPlan(const cJSON* item, tag_BusRoute& plan) {
    const cJSON* lines = Array(item, "lines");
    if (lines == nullptr) return false;
    const cJSON* element = nullptr;
    cJSON_ArrayForEach(element, lines) {
        CRecordArray<tag_BusLine> legs;
        if (ParseBusLines(element, legs)) plan.rides.Add(legs);
    }
    const cJSON* stops = Array(item, "stops");
    // Returning false here makes ParseTransit discard the plan, even though its rides have been
    // filled.
    if (stops == nullptr) return false;
    cJSON_ArrayForEach(element, stops) {
        CRecordArray<tag_BusTransStop> transfers;
        if (ParseTransStops(element, transfers)) plan.stops.Add(transfers);
    }
    return true;
}

bool CSearchParser::ParseBusLines(const cJSON* member, CRecordArray<tag_BusLine>& legs) {
    if (!cJSON_IsArray(member)) return false;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, member) {
        tag_BusLine leg;
        if (ParseBusLineItem(item, leg)) legs.Add(leg);
    }
    // True also for an empty array, so the caller adds an empty leg list and the position within
    // the plan is kept. ParseTransStops behaves the same way.
    return true;
}

bool CSearchParser::ParseBusLineItem(const cJSON* item, tag_BusLine& leg) {
    if (!cJSON_IsObject(item)) return false;
    GetInt(item, "distance", leg.distance);
    GetString(item, "st_uid", leg.startStopUid, sizeof leg.startStopUid);
    GetString(item, "ed_uid", leg.endStopUid, sizeof leg.endStopUid);
    GetString(item, "name", leg.name, sizeof leg.name);
    GetInt(item, "station_num", leg.stopCount);
    GetInt(item, "type", leg.lineType);
    GetGeometry(item, "geo", leg.geometry);
    return true;
}

bool CSearchParser::ParseTransStops(const cJSON* member, CRecordArray<tag_BusTransStop>& stops) {
    if (!cJSON_IsArray(member)) return false;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, member) {
        tag_BusTransStop stop;
        if (ParseTransStop(item, stop)) stops.Add(stop);
    }
    return true;
}

bool CSearchParser::ParseTransStop(const cJSON* item, tag_BusTransStop& stop) {
    const cJSON* on = Object(item, "getOn");
    const cJSON* off = Object(item, "getOff");
    const cJSON* walk = Object(item, "walk");
    // All three parts are required and are tested before the first write, so a rejected transfer
    // leaves stop unchanged and ParseTransStops does not add it.
    if (on == nullptr || off == nullptr || walk == nullptr) return false;
    GetString(on, "name", stop.getOnName, sizeof stop.getOnName);
    GetString(on, "uid", stop.getOnUid, sizeof stop.getOnUid);
    GetGeometry(on, "geo", stop.getOnPoint);
    GetString(off, "name", stop.getOffName, sizeof stop.getOffName);
    GetString(off, "uid", stop.getOffUid, sizeof stop.getOffUid);
    GetGeometry(off, "geo", stop.getOffPoint);
    GetInt(walk, "direction", stop.walkDirection);
    GetInt(walk, "distance", stop.walkDistance);
    GetGeometry(walk, "geo", stop.walkGeometry);
    return true;
}

bool CSearchParser::ParseBusLine(const cJSON* root, tag_BusLineRst& result) {
    const cJSON* status = Object(root, "result");
    if (status == nullptr) return false;
    GetInt(status, "total", result.total);
    const cJSON* content = Array(root, "content");
    if (content == nullptr) return false;
    // Number of elements in the reply, taken before parsing. Lines refused by ParseBusLineDetail
    // are not stored, so loop over lines by its own size and not by count.
    result.count = cJSON_GetArraySize(content);
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, content) {
        tag_BusLineDetail line;
        if (ParseBusLineDetail(item, line)) result.lines.Add(line);
    }
    return true;
}

bool CSearchParser::ParseBusLineDetail(const cJSON* item, tag_BusLineDetail& line) {
    if (!cJSON_IsObject(item)) return false;
    GetString(item, "endTime", line.endTime, sizeof line.endTime);
    GetGeometry(item, "geo", line.geometry);
    int flag;
    GetInt(item, "isMonTicket", flag);
    line.monthlyTicket = flag == 1;
    GetInt(item, "maxPrice", line.maxPrice);
    GetString(item, "name", line.name, sizeof line.name);
    GetString(item, "startTime", line.startTime, sizeof line.startTime);
    GetString(item, "uid", line.uid, sizeof line.uid);
    const cJSON* stations = Array(item, "stations");
    // A line without a "stations" array is refused, and ParseBusLine then drops it together with
    // the times and prices already read. Single malformed stations are just skipped.
    if (stations == nullptr) return false;
    const cJSON* element = nullptr;
    cJSON_ArrayForEach(element, stations) {
        tag_BusStationInfo station;
        if (ParseBusStation(element, station)) line.stops.Add(station);
    }
    return true;
}

bool CSearchParser::ParseBusStation(const cJSON* item, tag_BusStationInfo& station) {
    if (!cJSON_IsObject(item)) return false;
    GetString(item, "name", station.name, sizeof station.name);
    GetString(item, "uid", station.uid, sizeof station.uid);
    GetGeometry(item, "geo", station.point);
    return true;
}

// routeKind is passed on to the key points, where 2 changes the wording of the action, and it
// decides whether route texts are built. The order is status, content, texts, then the joining of
// the links.
bool CSearchParser::ParseCarRoute(const cJSON* root, tag_CarRouteRst& result, int routeKind) {
    const cJSON* status = Object(root, "result");
    if (status == nullptr) return false;
    GetInt(status, "total", result.total);
    // A missing city object arrives as null, which ParseCityInfo refuses, leaving startCity
    // unchanged. The same holds for an empty "end_city" array, of which the first element is used.
    ParseCityInfo(Object(status, "start_city"), result.startCity);
    if (const cJSON* endCities = Array(status, "end_city"))
        ParseCityInfo(cJSON_GetArrayItem(endCities, 0), result.endCity);
    GetInt(status, "sy", result.policy);
    // Policies 0, 1 and 2 are kept and other values share kind 3, so a policy of 7 or -1 gives 3.
    // The raw value stays in result.policy.
    result.policyKind = result.policy >= 0 && result.policy <= 2 ? result.policy : 3;
    if (const cJSON* start = Object(status, "start")) ReadEndPoint(*this, start, result.start);
    // The last end point of the array; an empty array gives none.
    if (const cJSON* ends = Array(status, "end")) {
        const int n = cJSON_GetArraySize(ends);
        const cJSON* last = n > 0 ? cJSON_GetArrayItem(ends, n - 1) : nullptr;
        if (cJSON_IsObject(last)) ReadEndPoint(*this, last, result.end);
    }

    const cJSON* content = Object(root, "content");
    if (content == nullptr) return false;
    // The return value is not used: a route that lacks "kps" or "rss" keeps what could be read,
    // and the call still succeeds.
    ParseCarRouteContent(content, result.route, routeKind);
    // Runs before the links are joined, so the texts are built from link geometry without the
    // extra starting points.
    if (routeKind == 0 || routeKind == 2) BuildRouteTexts(result);

    // Each link starts where the previous one ended.
    CRecordArray<tag_Link>& links = result.route.links;
    // Starts at 1 because the first link has no predecessor. If link 0 ends at (10,20) and link 1
    // holds (11,21),(12,22), link 1 becomes (10,20),(11,21),(12,22). This closes the gap between
    // neighbouring links when they are drawn or measured one by one.
    for (int k = 1; k < links.GetSize(); ++k) {
        const CComplexPt& previous = links[k - 1].geometry;
        const int lastPart = previous.GetPartSize() - 1;
        // Without a last point in the previous link there is nothing to copy, so the pair is left
        // as it is. The part count is tested first because lastPart is -1 for empty geometry.
        if (lastPart < 0 || previous.GetPartPtCount(lastPart) < 1) continue;
        CVPointArray* first = links[k].geometry.GetPart(0);
        if (first == nullptr) continue;
        first->InsertAt(0, previous.GetPartPt(lastPart, previous.GetPartPtCount(lastPart) - 1));
    }
    return true;
}

bool CSearchParser::ParseCarRouteContent(const cJSON* content, tag_CarRoute& route, int routeKind) {
    GetInt(content, "dis", route.distance);
    GetInt(content, "time", route.time);
    const cJSON* keyPoints = Array(content, "kps");
    // Key points are read before links, and a missing "kps" returns at once, so the links are not
    // read either.
    if (keyPoints == nullptr) return false;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, keyPoints) {
        tag_CarRouteKeyPt point;
        if (ParseKeyPoint(item, point, routeKind)) route.keyPoints.Add(point);
    }
    const cJSON* links = Array(content, "rss");
    if (links == nullptr) return false;
    cJSON_ArrayForEach(item, links) {
        tag_Link link;
        if (ParseLink(item, link)) route.links.Add(link);
    }
    return true;
}

bool CSearchParser::ParseKeyPoint(const cJSON* item, tag_CarRouteKeyPt& point, int routeKind) {
    if (!cJSON_IsObject(item)) return false;
    GetInt(item, "a", point.a);
    GetGeometry(item, "pt", point.point);
    GetInt(item, "rt", point.action);
    // The phrase is looked up from the action read just above, so the two lines must keep their
    // order; the turn text below depends on point.turn in the same way. Kind 2 passes true to
    // ActionPhrase.
    CopyGbkField(point.actionText, sizeof point.actionText, ActionPhrase(point.action, routeKind == 2));
    GetInt(item, "tt", point.turn);
    CopyGbkField(point.turnText, sizeof point.turnText, TurnPhrase(point.turn));
    return true;
}

bool CSearchParser::ParseLink(const cJSON* item, tag_Link& link) {
    if (!cJSON_IsObject(item)) return false;
    GetString(item, "n", link.name, sizeof link.name);
    GetInt(item, "t", link.roadType);
    // The text is derived from roadType, which must therefore be read first. The sizeof argument
    // gives the copy the capacity of the field.
    CopyGbkField(link.roadTypeText, sizeof link.roadTypeText, RoadTypePhrase(link.roadType));
    GetInt(item, "d", link.distance);
    GetGeometry(item, "g", link.geometry);
    return true;
}

// False means that value was not written: the array is missing, the index is out of range or the
// element is not a number. cJSON_GetArrayItem returns null beyond the end, and the number check
// refuses null.
bool CSearchParser::GetArrayInt(const cJSON* array, int i, int& value) {
    if (!cJSON_IsArray(array)) return false;
    const cJSON* item = cJSON_GetArrayItem(array, i);
    if (!cJSON_IsNumber(item)) return false;
    value = ClampToInt(item->valuedouble);
    return true;
}

void CSearchParser::ParseRouteAddrResult(const cJSON* result, tag_RPAddrRst& record) {
    int v = 0;
    const cJSON* cityList = Array(result, "city_list");
    // Index 0 is the start and index 1 the end, for "prio_flag" too: a city_list of [1,0] sets
    // startIsCityList to 1 and endIsCityList to 0. The return value must be tested before v,
    // because after a failed read v still holds an earlier number.
    record.startIsCityList = GetArrayInt(cityList, 0, v) && v == 1;
    record.endIsCityList = GetArrayInt(cityList, 1, v) && v == 1;
    const cJSON* priority = Array(result, "prio_flag");
    record.startChosen = GetArrayInt(priority, 0, v) && v == 1;
    record.endChosen = GetArrayInt(priority, 1, v) && v == 1;
    GetString(result, "s_wd", record.startKeyword, sizeof record.startKeyword);
    GetString(result, "e_wd", record.endKeyword, sizeof record.endKeyword);
    GetInt(result, "if_nav", v);
    record.navigable = v == 1;
    const cJSON* startCity = Object(result, "start_city");
    GetString(startCity, "cname", record.startCityName, sizeof record.startCityName);
    GetInt(startCity, "code", record.startCityCode);
    const cJSON* endCity = Object(result, "end_city");
    GetString(endCity, "cname", record.endCityName, sizeof record.endCityName);
    GetInt(endCity, "code", record.endCityCode);
}

// Entries that are not objects are skipped, and missing fields do not reject a place.
// ParseRouteAddr takes its count from the stored places afterwards.
bool CSearchParser::ParseRouteAddrPois(const cJSON* member, CRecordArray<tag_RPAddrPoi>& places) {
    if (!cJSON_IsArray(member)) return false;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, member) {
        if (!cJSON_IsObject(item)) continue;
        tag_RPAddrPoi place;
        GetString(item, "uid", place.uid, sizeof place.uid);
        GetString(item, "name", place.name, sizeof place.name);
        GetString(item, "addr", place.address, sizeof place.address, true);
        GetGeometry(item, "geo", place.point);
        places.Add(place);
    }
    return true;
}

bool CSearchParser::ParseRouteAddr(const cJSON* root, tag_RPAddrRst& result) {
    if (root == nullptr) return false;
    // Must run before the sides are set up, since its flags decide whether "start" and "end" are
    // read as cities or as places.
    if (const cJSON* status = Object(root, "result")) ParseRouteAddrResult(status, result);
    const cJSON* content = Object(root, "content");
    // Without "content" the call still succeeds, with the flags and keywords from "result" but no
    // candidates.
    if (content == nullptr) return true;
    // Lets one loop handle both ends. The references write straight into result, whereas
    // isCityList is a copy taken when the array is built, so a later change of the flag in result
    // would not be seen.
    struct Side {
        const char* key;
        int isCityList;
        CRecordArray<tag_CityInfo>& cities;
        CRecordArray<tag_RPAddrPoi>& places;
        int& count;
        int& chosen;
    };
    Side sides[] = {
        {"start", result.startIsCityList, result.startCities, result.startPlaces, result.startCount,
         result.startChosen},
        {"end", result.endIsCityList, result.endCities, result.endPlaces, result.endCount, result.endChosen},
    };
    for (Side& side : sides) {
        const cJSON* member = cJSON_GetObjectItem(content, side.key);
        // Cities and places have different layouts, so the flag picks the parser and the array to
        // count. The count is that of the stored entries, without the malformed ones.
        if (side.isCityList) {
            ParseCityInfoArray(member, side.cities);
            side.count = side.cities.GetSize();
        } else {
            ParseRouteAddrPois(member, side.places);
            side.count = side.places.GetSize();
            // A single candidate leaves no choice, so it counts as chosen whatever "prio_flag"
            // said. With none or several places the value from "prio_flag" stays, and a city list
            // does not change it.
            if (side.count == 1) side.chosen = 1;
        }
    }
    return true;
}

// Expects "content" as an array whose first element is a text "x,y" and whose second is the level,
// also as text. For "125.5,48" and "12" the result is x 125.5, y 48 and level 12. Nothing is
// written until the comma has been found.
bool CSearchParser::ParseMapPosition(const cJSON* root, tag_PointLevelRst& result) {
    const cJSON* content = Array(root, "content");
    if (content == nullptr || cJSON_GetArraySize(content) < 2) return false;
    const cJSON* first = cJSON_GetArrayItem(content, 0);
    if (!cJSON_IsString(first)) return false;
    const char* text = first->valuestring;
    const char* comma = std::strchr(text, ',');
    if (comma == nullptr) return false;
    // The x text is read from a 20-byte buffer.
    std::string x(text, static_cast<size_t>(comma - text));
    // 19 characters plus the terminating zero fill those 20 bytes. Longer x texts lose their tail;
    // the y text is read to its end without this limit.
    if (x.size() > 19) x.resize(19);
    result.x = TextToDouble(x.c_str());
    result.y = TextToDouble(comma + 1);
    const cJSON* second = cJSON_GetArrayItem(content, 1);
    // A level that is not a string gives 0, even when it is a JSON number.
    result.level = cJSON_IsString(second) ? TextToInt(second->valuestring) : 0;
    return true;
}

// Derives the position from the first POI of the reply, while the level comes from the city passed
// in, which therefore has to be parsed beforehand. Of "result" only its presence is checked.
bool CSearchParser::ParseMapPositionFromPoi(const cJSON* root, tag_PointLevelRst& result, const tag_CityRst& city) {
    if (Object(root, "result") == nullptr) return false;
    const cJSON* content = Array(root, "content");
    if (content == nullptr || cJSON_GetArraySize(content) < 1) return false;
    tag_PoiInfo poi;
    // The return value is not needed: if the element is not an object, poi keeps its initial state
    // and the point test below decides.
    ParsePoiItem(cJSON_GetArrayItem(content, 0), poi);
    // Guards the read of point 0 in part 0; result is not written before this test has passed.
    if (poi.point.GetPartPtCount(0) < 1) return false;
    const _VPoint p = poi.point.GetPartPt(0, 0);
    result.level = city.level;
    // The parsed coordinates are scaled down by 100, so a stored x of 1234500 is returned as
    // 12345. ParseMapPosition applies no such factor to its texts.
    result.x = p.x / 100;
    result.y = p.y / 100;
    return true;
}

}  // namespace mapengine
