#pragma once

// The map service's reply parsers. A reply is a JSON text in UTF-8:
//   {"result": {"type": <result type>, "error": <code>, ...}, "content": ...}
// CSearchParser reads the parsed tree into the result records. It holds no
// state: one is made per reply. Every getter reads a missing parent, a missing
// key or a member of another JSON type as absent. Text values are converted
// from UTF-8 to GBK as they are copied into a record's text fields (cut at a
// character boundary within the field) and to UTF-16 for its string fields.
// Each parse operation returns true on success; on false the record keeps
// what was filled before the failure unless the operation says otherwise.

#include <cjson/cJSON.h>

#include "map/engine/search/search_records.h"

namespace mapengine {

class CSearchParser {
public:
    // Parses a reply body (length bytes, no terminator needed). Null with
    // error SEARCH_ERR_ENCODING when the body is not UTF-8 text, with
    // SEARCH_ERR_PARSE when it is not JSON; the caller frees the tree with
    // cJSON_Delete. Every array of the tree is cut to kMaxReplyListItems
    // elements, so no list read from a reply grows beyond that.
    static cJSON* ParseReplyBody(const char* body, int length, int& error);
    static constexpr int kMaxReplyListItems = 1000;

    // Envelope.
    bool GetResultType(const cJSON* root, int& type);
    void GetError(const cJSON* root, int& error);

    // Typed getters.
    bool GetInt(const cJSON* parent, const char* key, int& value);
    bool GetSignedInt(const cJSON* parent, const char* key, int& value);
    bool GetUIntAsDouble(const cJSON* parent, const char* key, double& value);
    // Copies at most capacity - 1 bytes of GBK, zero-filling the rest of them;
    // the last byte is left alone.
    bool GetString(const cJSON* parent, const char* key, char* dest, int capacity, bool removeRepeats = false);
    bool GetGeometry(const cJSON* parent, const char* key, CComplexPt& geometry);

    // Place and city replies.
    bool ParseCity(const cJSON* root, tag_CityRst& city);
    bool ParsePoiDetail(const cJSON* root, tag_PoiDetailRst& detail);
    bool ParseCityList(const cJSON* root, tag_CityListRst& list);
    bool ParsePoiList(const cJSON* root, tag_PoiListRst& list);
    bool ParsePoiListCenter(const cJSON* root, tag_PoiListRst& list);
    bool ParsePoiListInBounds(const cJSON* root, tag_PoiListRst& list);
    bool ParsePoiMulti(const cJSON* root, tag_PoiMultiRst& result);
    bool ParsePoiBkgData(const cJSON* root, tag_PoiBkgDataRst& result);

    bool ParsePoiItem(const cJSON* item, tag_PoiInfo& poi);
    bool ParseAltKeywords(const cJSON* member, tag_QueryList& list);
    bool ParseSuggestQueries(const cJSON* member, tag_QueryList& list);
    bool ParseCityInfoArray(const cJSON* member, CRecordArray<tag_CityInfo>& cities);
    bool ParseCityInfo(const cJSON* item, tag_CityInfo& city);
    bool ParsePoiExt(const cJSON* ext, tag_PoiExtInfo& extension);
    bool ParseExtItems(const cJSON* member, CRecordArray<tag_PoiExtItem>& items);
    bool ParseTitleLinks(const cJSON* member, CRecordArray<tag_PoiExtItem>& items);
    bool ParseSubwayLines(const cJSON* member, CRecordArray<tag_SubWayLineInfo>& lines);
    bool ParseSubwayExits(const cJSON* member, CRecordArray<tag_SubWayAroundInfo>& exits);
    bool ParseBusLineInfo(const cJSON* item, tag_BusLineInfo& line);

    // Route replies.
    bool ParseTransit(const cJSON* root, tag_BusRouteRst& result);
    bool ParseBusLine(const cJSON* root, tag_BusLineRst& result);
    bool ParseDriving(const cJSON* root, tag_CarRouteRst& result) { return ParseCarRoute(root, result, 0); }
    bool ParseWalking(const cJSON* root, tag_CarRouteRst& result) { return ParseCarRoute(root, result, 2); }
    // routeKind: 0 driving, 2 walking (route texts are written for those two).
    bool ParseCarRoute(const cJSON* root, tag_CarRouteRst& result, int routeKind);
    bool ParseRouteAddr(const cJSON* root, tag_RPAddrRst& result);
    bool ParseMapPosition(const cJSON* root, tag_PointLevelRst& result);
    // The level comes from `city`, the record the dispatcher hands in.
    bool ParseMapPositionFromPoi(const cJSON* root, tag_PointLevelRst& result, const tag_CityRst& city);

    bool ParseTransitPlan(const cJSON* item, tag_BusRoute& plan);
    bool ParseBusLines(const cJSON* member, CRecordArray<tag_BusLine>& legs);
    bool ParseBusLineItem(const cJSON* item, tag_BusLine& leg);
    bool ParseTransStops(const cJSON* member, CRecordArray<tag_BusTransStop>& stops);
    bool ParseTransStop(const cJSON* item, tag_BusTransStop& stop);
    bool ParseBusLineDetail(const cJSON* item, tag_BusLineDetail& line);
    bool ParseBusStation(const cJSON* item, tag_BusStationInfo& station);
    bool ParseCarRouteContent(const cJSON* content, tag_CarRoute& route, int routeKind);
    bool ParseKeyPoint(const cJSON* item, tag_CarRouteKeyPt& point, int routeKind);
    bool ParseLink(const cJSON* item, tag_Link& link);
    void ParseRouteAddrResult(const cJSON* result, tag_RPAddrRst& record);
    bool ParseRouteAddrPois(const cJSON* member, CRecordArray<tag_RPAddrPoi>& places);
    // Element i of an array when it is a number.
    bool GetArrayInt(const cJSON* array, int i, int& value);

    // Geocoding, suggestions and the other replies. `code` receives 0 when
    // found and SEARCH_ERR_NO_RESULT when the service reports an error.
    bool ParseCurrentCity(const cJSON* root, tag_CityRst& city);
    bool ParseGeocode(const cJSON* root, tag_GeocodeRst& result, int& code);
    // All or nothing: the output changes only when the whole reply parsed.
    bool ParseReverseGeocode(const cJSON* root, tag_AddrInfoRst& result, int& code);
    bool ParseSuggestion(const cJSON* root, tag_SuggestionResult& result);
    bool ParseUrl(const cJSON* root, CVString& url);
    bool ParseOfflineTasks(const cJSON* root, CRecordArray<tag_OfflineTask>& tasks);
    bool ParseOfflineVersion(const cJSON* root, COLVersionRecord& versions);
    bool ParseLocation(const cJSON* root, tag_NetLocationRst& location);
    bool ParsePointInfo(const cJSON* root, tag_PoiInfo& poi);
};

// Ends a GBK text at its first byte of value 128 or more; 0 when it cut,
// else the text's length.
int CutAtNonAscii(char* text);
// Removes consecutive repeats from a ";"-separated GBK list, in place:
// "a;a;b" becomes "a;b", ";a" becomes "a", "a;b;a" and "a;" stay.
void DedupSemicolonList(char* text);
// 0 to 7 for the extension source names, -1 for null or any other text.
int GetExtSourceKind(const char* name);

// Distance text: "%.1f公里" from 1000 m, the nearest ten "米" (at least 10)
// from 1 m; `out` is left unchanged for 0 and below.
void FormatDistance(int metres, CVString& out);
// Description strings of every transit plan and of every key point and link
// of a driving or walking route.
void BuildTransitTexts(tag_BusRouteRst& record);
void BuildRouteTexts(tag_CarRouteRst& record);

}  // namespace mapengine
