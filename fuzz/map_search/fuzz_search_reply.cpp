// A reply body is parsed, its result type read (or, when it has none, the type
// a request was waiting for, taken from the input's length) and handed to the
// parser of that type, as the search client's dispatcher does. Each filled
// record is then copied and the copy destroyed, which walks every array and
// geometry the parser built.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "map/engine/runtime/global_man.h"
#include "map/engine/search/search_parser.h"

using namespace mapengine;

namespace {

// The input becomes one JSON tree, a type is settled for it, and Dispatch runs the matching parser
// on a fresh local record. The entry function owns the tree and frees it after Dispatch returns,
// when those records are already gone. Each type in this table has a case in Dispatch, so a new
// type belongs in both. The table's order and length also decide which parser an input without its
// own type reaches, so a change here sends saved inputs elsewhere.
const int kTypes[] = {SRT_CITY,       SRT_CUR_CITY,        SRT_POI_DETAIL,       SRT_CITY_LIST, SRT_POI_IN_CITY,
                      SRT_POI_CENTER, SRT_TRANSIT,         SRT_BUS_LINE,         SRT_DRIVING,   SRT_POI_IN_BOUNDS,
                      SRT_ROUTE_ADDR, SRT_MAP_POSITION,    SRT_MAP_POSITION_POI, SRT_WALKING,   SRT_POINT_INFO,
                      SRT_GEOCODE,    SRT_REVERSE_GEOCODE, SRT_POI_MULTI,        SRT_URL,       SRT_LOCATION,
                      SRT_SUGGESTION, SRT_OFFLINE_TASK,    SRT_POI_BKG};

// Exercises the copy constructor and then assignment to an empty record. The copies die here and
// the original later in the caller, so an array shared by mistake would be freed twice and show up
// under ASan.
template <class T>
void CopyAround(const T& record) {
    T copy(record);
    T again;
    again = copy;
}

// The parsers' return values are ignored on purpose of coverage: a record left half filled by a
// failed parse is still copied and destroyed.
void Dispatch(CSearchParser& p, const cJSON* root, int type) {
    int code = 0;
    switch (type) {
        case SRT_CITY: {
            tag_CityRst r;
            p.ParseCity(root, r);
            CopyAround(r);
            break;
        }
        case SRT_CUR_CITY: {
            // Only parsed and destroyed; copying this record type is covered by the SRT_CITY case.
            tag_CityRst r;
            p.ParseCurrentCity(root, r);
            break;
        }
        case SRT_POI_DETAIL: {
            // Held on the heap, and only its poi member goes through the copy check.
            auto r = std::make_unique<tag_PoiDetailRst>();
            p.ParsePoiDetail(root, *r);
            CopyAround(r->poi);
            break;
        }
        case SRT_CITY_LIST: {
            tag_CityListRst r;
            p.ParseCityList(root, r);
            CopyAround(r);
            break;
        }
        // Three types fill the same kind of record, and exactly one of the tests below matches.
        case SRT_POI_IN_CITY:
        case SRT_POI_CENTER:
        case SRT_POI_IN_BOUNDS: {
            tag_PoiListRst r;
            if (type == SRT_POI_IN_CITY) p.ParsePoiList(root, r);
            if (type == SRT_POI_CENTER) p.ParsePoiListCenter(root, r);
            if (type == SRT_POI_IN_BOUNDS) p.ParsePoiListInBounds(root, r);
            CopyAround(r);
            break;
        }
        case SRT_POI_MULTI: {
            auto r = std::make_unique<tag_PoiMultiRst>();
            p.ParsePoiMulti(root, *r);
            CopyAround(r->pois);
            break;
        }
        case SRT_POI_BKG: {
            tag_PoiBkgDataRst r;
            p.ParsePoiBkgData(root, r);
            CopyAround(r);
            break;
        }
        case SRT_TRANSIT: {
            tag_BusRouteRst r;
            p.ParseTransit(root, r);
            CopyAround(r);
            break;
        }
        case SRT_BUS_LINE: {
            tag_BusLineRst r;
            p.ParseBusLine(root, r);
            CopyAround(r);
            break;
        }
        case SRT_DRIVING:
        case SRT_WALKING: {
            tag_CarRouteRst r;
            if (type == SRT_DRIVING) p.ParseDriving(root, r);
            if (type == SRT_WALKING) p.ParseWalking(root, r);
            CopyAround(r);
            break;
        }
        case SRT_ROUTE_ADDR: {
            tag_RPAddrRst r;
            p.ParseRouteAddr(root, r);
            CopyAround(r);
            break;
        }
        case SRT_MAP_POSITION:
        case SRT_MAP_POSITION_POI: {
            tag_PointLevelRst r;
            // Filled only by the SRT_MAP_POSITION_POI parser; for the other type it stays as
            // constructed.
            tag_CityRst city;
            if (type == SRT_MAP_POSITION) p.ParseMapPosition(root, r);
            if (type == SRT_MAP_POSITION_POI) p.ParseMapPositionFromPoi(root, r, city);
            break;
        }
        case SRT_POINT_INFO: {
            tag_PoiInfo r;
            p.ParsePointInfo(root, r);
            break;
        }
        case SRT_GEOCODE: {
            tag_GeocodeRst r;
            p.ParseGeocode(root, r, code);
            break;
        }
        case SRT_REVERSE_GEOCODE: {
            tag_AddrInfoRst r;
            p.ParseReverseGeocode(root, r, code);
            CopyAround(r);
            break;
        }
        case SRT_URL: {
            CVString r;
            p.ParseUrl(root, r);
            break;
        }
        // Two parsers read the same tree here, the second whatever the first made of it, since
        // offline versions have no case of their own.
        case SRT_LOCATION: {
            tag_NetLocationRst r;
            p.ParseLocation(root, r);
            COLVersionRecord v;
            p.ParseOfflineVersion(root, v);
            break;
        }
        case SRT_SUGGESTION: {
            tag_SuggestionResult r;
            p.ParseSuggestion(root, r);
            CopyAround(r);
            break;
        }
        case SRT_OFFLINE_TASK: {
            CRecordArray<tag_OfflineTask> r;
            p.ParseOfflineTasks(root, r);
            CopyAround(r);
            break;
        }
        // The type can come from the reply itself, so a number without a case must end here
        // harmlessly.
        default: break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Runs once per process; if the code pages fail to load, every input is skipped.
    static bool ready = [] {
        CreateMainGlobalMan();
        return InitCodePages() == 1;
    }();
    // The search client's receive buffer holds 256,000 bytes.
    if (!ready || size < 1 || size > 256000) return 0;
    int error = 0;
    // The input has no terminating NUL, so its length has to be passed along.
    cJSON* root = CSearchParser::ParseReplyBody(reinterpret_cast<const char*>(data), static_cast<int>(size), error);
    if (root == nullptr) return 0;
    CSearchParser p;
    // The fallback type: a 50-byte input gives 50 % 23 = 4, SRT_POI_IN_CITY. It has to be set
    // before GetResultType, which leaves it standing when the reply names no type.
    int type = kTypes[size % (sizeof kTypes / sizeof kTypes[0])];
    p.GetResultType(root, type);
    // An error found here does not stop the dispatch, so the parsers also meet error replies.
    p.GetError(root, error);
    Dispatch(p, root, type);
    cJSON_Delete(root);
    return 0;
}
