#pragma once
// Engine result records to the search result objects. Every converter reads
// the record the search manager stored for an answer and fills a fresh result
// object; records are only read. Main thread only (the search manager's
// records change only there).

#include <memory>
#include <string>

#include "map/engine/runtime/vstring.h"
#include "map/sdk/search_results.h"

namespace mapengine {
struct tag_PoiInfo;
struct tag_PoiListRst;
struct tag_GeocodeRst;
struct tag_SuggestionResult;
struct tag_RPAddrRst;
struct tag_BusRouteRst;
struct tag_CarRouteRst;
struct tag_BusLineRst;
class CComplexPt;
}  // namespace mapengine

namespace mapsdk {

// A zero-terminated GBK field (at most `capacity` bytes) as UTF-8.
std::string TextFromGbk(const char* gbk, std::size_t capacity);
// An engine string as UTF-8.
std::string TextFromEngine(const mapengine::CVString& text);
// The first point of the first part (hundredths of Mercator metres, cut
// toward zero to metres) as a coordinate; (0, 0) converted when there is none.
DIZCoordinate CoordinateFromGeometry(const mapengine::CComplexPt& geometry);

// False only without a record. Types 7 (city list), 11, 12, 21 (POI lists)
// and 45 (several keywords); other types append nothing.
bool getPoiResult(DIZPoiResultList& out, const void* record, int type);
bool getAddrInfo(DIZAddrInfo& out, const mapengine::tag_PoiListRst* record);
bool getGeocodeInfo(DIZAddrInfo& out, const mapengine::tag_GeocodeRst* record);
void getSuggestionResult(DIZSuggestionResult& out, const mapengine::tag_SuggestionResult* record);
// The route kind of the request (0 driving, 1 transit, 2 walking), or -1 without a record.
int getRouteAddrResult(DIZRouteAddrResult& out, const mapengine::tag_RPAddrRst* record);

// Route answers. False only without a record.
bool getTransitRouteResult(DIZPlanResult& out, const mapengine::tag_BusRouteRst* record);
bool getRouteResult(DIZPlanResult& out, const mapengine::tag_CarRouteRst* record);
// The first line of the answer; nothing set without one.
void getBusLineResult(DIZBusLineResult& out, const mapengine::tag_BusLineRst* record);

}  // namespace mapsdk
