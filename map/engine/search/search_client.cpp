/*
 * Sends map searches over HTTP and turns the replies into typed records. A search builds its URL,
 * may be answered at once from a cache or from the last geocode record, and otherwise starts a
 * request whose bytes DispatchReply later parses. The URL, request type, keyword, city and
 * rectangle live in members between the two steps, and the URL is also the cache key, so a reply
 * has to be dispatched before the next search is sent. The city-at-view lookup has its own
 * connection and buffer. Init must run before the first request, since it hands the buffers to the
 * connections.
 */
#include "map/engine/search/search_client.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "map/engine/runtime/global_man.h"
#include "map/engine/search/search_parser.h"
#include "map/engine/search/url_translater.h"

namespace mapengine {

namespace {

// GBK of a text into a fixed field, cut at a whole character.
void copyGbk(const CVString& text, char* out, int capacity) {
    // Zeroing the field and stopping at capacity - 1 bytes keep the result terminated. With a
    // capacity of 8, three two-byte characters fill 6 bytes and a fourth would need 8, so it is
    // dropped whole.
    std::memset(out, 0, static_cast<std::size_t>(capacity));
    int written = 0;
    char pair[2];
    for (int i = 0; i < text.GetLength(); ++i) {
        const unsigned short unit = text[i];
        const int n = WideToMultiByte(kCodePageGbk, &unit, 1, pair);
        // A unit that cannot be converted is skipped and the rest of the text still follows.
        if (n <= 0) continue;
        if (written + n > capacity - 1) break;
        std::memcpy(out + written, pair, static_cast<std::size_t>(n));
        written += n;
    }
}

// Takes text that is GBK already and cuts it by bytes; null gives an empty field.
void copyText(const char* gbk, char* out, int capacity) {
    std::snprintf(out, static_cast<std::size_t>(capacity), "%s", gbk == nullptr ? "" : gbk);
}

// The cast restores the type the record was created with, which a void pointer no longer tells.
// Clearing the caller's pointer makes a second FreeCachedResult on it do nothing.
template <class T>
void freeArray(void*& record) {
    EngineDeleteArray(static_cast<T*>(record));
    record = nullptr;
}

// The centre POI's name: "地图上点选的点" in GBK.
const char kCenterName[] = "\xB5\xD8\xCD\xBC\xC9\xCF\xB5\xE3\xD1\xA1\xB5\xC4\xB5\xE3";

}  // namespace

// Release callback handed to the caches along with each record. The type must be the one the
// record was stored under, because it alone selects the cast. Records that are members of the
// client, such as the city or bus line, have no case here and are left alone.
void FreeCachedResult(void*& record, int type) {
    if (record == nullptr) return;
    switch (type) {
        case SRT_POI_DETAIL: freeArray<tag_PoiDetailRst>(record); break;
        case SRT_POI_IN_CITY:
        case SRT_POI_CENTER:
        case SRT_POI_IN_BOUNDS: freeArray<tag_PoiListRst>(record); break;
        case SRT_TRANSIT: freeArray<tag_BusRouteRst>(record); break;
        case SRT_DRIVING:
        case SRT_WALKING: freeArray<tag_CarRouteRst>(record); break;
        case SRT_POI_MULTI: freeArray<tag_PoiMultiRst>(record); break;
        case SRT_SUGGESTION: freeArray<tag_SuggestionResult>(record); break;
        case SRT_LOCATION:
            // The record pointer lies kEngineBlockHeader bytes into its block, so the start of the
            // block is what gets freed.
            EngineFree(static_cast<unsigned char*>(record) - kEngineBlockHeader);
            record = nullptr;
            break;
        default: break;
    }
}

// Either allocation may fail: Init then announces a buffer size of 0, and the reply methods return
// null.
CSearchClient::CSearchClient() {
    m_pBuffer = static_cast<unsigned char*>(EngineAlloc(kSearchBufferSize));
    m_pCityBuffer = static_cast<unsigned char*>(EngineAlloc(kCityBufferSize));
}

CSearchClient::~CSearchClient() {
    // The connections were given pointers into both buffers, so they are shut down before the
    // buffers are freed.
    m_http.UnInit();
    m_cityHttp.UnInit();
    m_poiCache.Clear();
    m_routeCache.Clear();
    m_detailCache.Clear();
    m_suggestionCache.Clear();
    EngineFree(m_pBuffer);
    EngineFree(m_pCityBuffer);
}

int CSearchClient::Init() {
    m_http.Init();
    m_http.SetClientType(0);
    // The connection writes the byte count into m_nReceived, which DispatchReply reads as the
    // length of the reply.
    m_http.SetRecvBuffer(m_pBuffer, &m_nReceived, m_pBuffer == nullptr ? 0 : kSearchBufferSize);
    m_http.SetGzip(1);
    m_http.SetTimeout(20000);
    m_cityHttp.Init();
    m_cityHttp.SetClientType(3);
    m_cityHttp.SetRecvBuffer(m_pCityBuffer, &m_nCityReceived, m_pCityBuffer == nullptr ? 0 : kCityBufferSize);
    m_cityHttp.SetGzip(1);
    m_poiCache.SetMaxCount(5);
    m_routeCache.SetMaxCount(5);
    m_detailCache.SetMaxCount(5);
    m_suggestionCache.SetMaxCount(50);
    return 1;
}

// Empties the caches but keeps the connections, the buffers and the member records, so a repeated
// geocode can still be answered from m_geocode afterwards. Records obtained from the caches should
// not be used after this call.
int CSearchClient::Release() {
    m_poiCache.Clear();
    m_routeCache.Clear();
    m_detailCache.Clear();
    m_suggestionCache.Clear();
    m_poiBkgCache.Clear();
    return 1;
}

// Requests whatever URL is in m_strRequestUrl, so the URL has to be built first.
bool CSearchClient::send(int& counter, int phaseMessages) {
    return m_http.RequestGet(m_strRequestUrl, counter, phaseMessages) == 1;
}

// Writes the outputs on a hit alone. A send method returns true both for a hit and for a started
// request, so its caller should clear outRecord beforehand to tell the two apart. The record stays
// with the cache and must not be freed by the caller.
bool CSearchClient::fromCache(CAppDataCache& cache, int& outType, void*& outRecord) {
    void* data = nullptr;
    int type = 0;
    if (!cache.Find(m_strRequestUrl, data, type)) return false;
    outType = type;
    outRecord = data;
    return true;
}

// Keeps the city that DispatchReply fills in when a reply names none. Code 0 or the current city's
// own code takes the whole current record; with current code 7, a request for 9 gets a fresh
// record holding just the code and the name, if one was given.
void CSearchClient::rememberCity(int cityCode, const char* cityName) {
    if (cityCode != 0 && cityCode != m_curCity.code) {
        m_requestCity = tag_CityRst();
        m_requestCity.code = cityCode;
        if (cityName != nullptr) copyText(cityName, m_requestCity.name, sizeof m_requestCity.name);
    } else {
        m_requestCity = m_curCity;
    }
}

// Called once a request has started. A cache hit needs none of this, because the stored record was
// completed before it was cached.
void CSearchClient::rememberPoiRequest(const CVString& keyword, int pageIndex, int cityCode, const char* cityName) {
    m_strKeyword = keyword;
    m_nPage = pageIndex;
    rememberCity(cityCode, cityName);
}

// Keeps the searched rectangle and a made-up POI at its centre for completing the reply. The
// centre is in hundredths of the input unit: x1 = 10 and x2 = 13 give 1150. The rectangle itself
// stays in input units, with fractions cut off.
void CSearchClient::rememberRectangle(double x1, double y1, double x2, double y2) {
    m_centerPoi = tag_PoiInfo();
    m_centerPoi.point = CComplexPt(static_cast<int>((x1 + x2) / 2 * 100), static_cast<int>((y1 + y2) / 2 * 100));
    copyText(kCenterName, m_centerPoi.name, sizeof m_centerPoi.name);
    m_centerPoi.origin = 2;
    m_centerPoi.detail = 0;
    m_rect[0] = static_cast<int>(x1);
    m_rect[1] = static_cast<int>(y1);
    m_rect[2] = static_cast<int>(x2);
    m_rect[3] = static_cast<int>(y2);
}

bool CSearchClient::SendPoiInCity(int& counter, const CVString& keyword, int cityCode, int pageIndex, int pageCapacity,
                                  int& outType, const char* cityName, void*& outRecord) {
    // The type is set up front because DispatchReply falls back on it when a reply does not state
    // its own.
    m_nRequestType = SRT_POI_IN_CITY;
    CUrlTranslater* urls = GetUrlTranslater();
    if (urls == nullptr ||
        !urls->GetPoiInCityUrl(m_strRequestUrl, keyword, cityCode, pageIndex, pageCapacity, cityName))
        return false;
    // The URL must be complete by now, since it is the key under which DispatchReply stored the
    // earlier reply.
    if (fromCache(m_poiCache, outType, outRecord)) return true;
    if (!send(counter)) return false;
    rememberPoiRequest(keyword, pageIndex, cityCode, cityName);
    return true;
}

bool CSearchClient::SendPoiInBounds(int& counter, const CVString& keyword, double x1, double y1, double x2, double y2,
                                    int cityCode, int pageIndex, int pageCapacity, int& outType, const char* cityName,
                                    void*& outRecord) {
    m_nRequestType = SRT_POI_IN_BOUNDS;
    CUrlTranslater* urls = GetUrlTranslater();
    if (urls == nullptr ||
        !urls->GetPoiInBoundsUrl(m_strRequestUrl, keyword, x1, y1, x2, y2, cityCode, pageIndex, pageCapacity))
        return false;
    // m_poiCache holds plain lists and multi-keyword records side by side, so outType decides
    // which type outRecord may be cast to.
    if (fromCache(m_poiCache, outType, outRecord)) return true;
    if (!send(counter)) return false;
    rememberPoiRequest(keyword, pageIndex, cityCode, cityName);
    // completePoiList copies this rectangle and centre into the reply's list.
    rememberRectangle(x1, y1, x2, y2);
    return true;
}

bool CSearchClient::SendPoiMultiInBounds(int& counter, const CVString& keywords, int keywordCount, double x1, double y1,
                                         double x2, double y2, int cityCode, int pageIndex, int pageCapacity,
                                         int& outType, const char* cityName, void*& outRecord) {
    m_nRequestType = SRT_POI_MULTI;
    CUrlTranslater* urls = GetUrlTranslater();
    if (urls == nullptr || !urls->GetPoiMultiInBoundsUrl(m_strRequestUrl, keywords, keywordCount, x1, y1, x2, y2,
                                                         cityCode, pageIndex, pageCapacity))
        return false;
    if (fromCache(m_poiCache, outType, outRecord)) return true;
    if (!send(counter)) return false;
    // The combined keyword text is remembered as one string, and completePoiMulti copies it back
    // into the record.
    rememberPoiRequest(keywords, pageIndex, cityCode, cityName);
    rememberRectangle(x1, y1, x2, y2);
    return true;
}

bool CSearchClient::SendTransit(int& counter, const tag_RPNode& start, const tag_RPNode& end, int policy, int cityCode,
                                int& outType, const char* cityName, void*& outRecord) {
    m_nRequestType = SRT_TRANSIT;
    CUrlTranslater* urls = GetUrlTranslater();
    if (urls == nullptr || !urls->GetTransitUrl(m_strRequestUrl, start, end, policy, cityCode, cityName)) return false;
    if (fromCache(m_routeCache, outType, outRecord)) return true;
    if (!send(counter)) return false;
    rememberCity(cityCode, cityName);
    // Needed when the service answers with address choices: DispatchReply copies this kind into
    // the address record, and treats transit specially.
    m_nRouteKind = kRouteTransit;
    return true;
}

bool CSearchClient::SendDriving(int& counter, int cityCode, int startCityCode, int endCityCode, const tag_RPNode& start,
                                const tag_RPNode& end, int policy, int& outType, const char* cityName,
                                const char* startCityName, const char* endCityName, void*& outRecord) {
    m_nRequestType = SRT_DRIVING;
    CUrlTranslater* urls = GetUrlTranslater();
    if (urls == nullptr || !urls->GetDrivingUrl(m_strRequestUrl, cityCode, startCityCode, endCityCode, start, end,
                                                policy, cityName, startCityName, endCityName))
        return false;
    if (fromCache(m_routeCache, outType, outRecord)) return true;
    if (!send(counter)) return false;
    // The city remembered is the general one, not the start or end city; those go into the URL
    // alone.
    rememberCity(cityCode, cityName);
    m_nRouteKind = kRouteDriving;
    return true;
}

bool CSearchClient::SendWalking(int& counter, int cityCode, int startCityCode, int endCityCode, const tag_RPNode& start,
                                const tag_RPNode& end, int& outType, const char* cityName, const char* startCityName,
                                const char* endCityName, void*& outRecord) {
    m_nRequestType = SRT_WALKING;
    CUrlTranslater* urls = GetUrlTranslater();
    if (urls == nullptr || !urls->GetWalkingUrl(m_strRequestUrl, cityCode, startCityCode, endCityCode, start, end,
                                                cityName, startCityName, endCityName))
        return false;
    if (fromCache(m_routeCache, outType, outRecord)) return true;
    if (!send(counter)) return false;
    rememberCity(cityCode, cityName);
    // Set after a successful send, so a cache hit leaves the kind of the request before it.
    m_nRouteKind = kRouteWalking;
    return true;
}

// Bus lines bypass the caches; the parsed reply goes into m_busLine and is replaced by the next
// one.
void CSearchClient::SendBusLine(int& counter, int cityCode, const CVString& uid, const char* cityName) {
    m_nRequestType = SRT_BUS_LINE;
    CUrlTranslater* urls = GetUrlTranslater();
    if (urls == nullptr || !urls->GetBusLineUrl(m_strRequestUrl, cityCode, uid, cityName)) return;
    send(counter);
}

// Remembers no keyword or city, because DispatchReply adds nothing from the request to a
// suggestion record.
bool CSearchClient::SendSuggestion(int& counter, const CVString& keyword, int type, int cityCode, int& outType,
                                   void*& outRecord) {
    m_nRequestType = SRT_SUGGESTION;
    CUrlTranslater* urls = GetUrlTranslater();
    if (urls == nullptr || !urls->GetSuggestionUrl(m_strRequestUrl, keyword, type, cityCode)) return false;
    if (fromCache(m_suggestionCache, outType, outRecord)) return true;
    return send(counter);
}

bool CSearchClient::SendGeocode(int& counter, const CVString& address, int cityCode, const char* cityName, int& outType,
                                void*& outRecord) {
    m_nRequestType = SRT_GEOCODE;
    CUrlTranslater* urls = GetUrlTranslater();
    if (urls == nullptr || !urls->GetGeocodeUrl(m_strRequestUrl, address, cityCode, cityName)) return false;
    // Repeats are recognised by comparing with the last parsed geocode instead of looking up the
    // URL. A null city name cannot be compared, so such a request goes to the service.
    if (cityName != nullptr && m_bHasGeocode && std::strcmp(cityName, m_geocode.cityName) == 0) {
        char asked[sizeof m_geocode.address];
        // The stored address is GBK, so the question is converted before comparing, into a buffer
        // of the same size as the stored field.
        copyGbk(address, asked, sizeof asked);
        if (std::strcmp(asked, m_geocode.address) == 0) {
            outType = SRT_GEOCODE;
            // Points at the member record, which the next geocode reply overwrites; the caller
            // must not free it.
            outRecord = &m_geocode;
            return true;
        }
    }
    return send(counter);
}

bool CSearchClient::SendReverseGeocode(int& counter, int x, int y, int& outType, void*& outRecord) {
    m_nRequestType = SRT_REVERSE_GEOCODE;
    CUrlTranslater* urls = GetUrlTranslater();
    if (urls == nullptr || !urls->GetReverseGeocodeUrl(m_strRequestUrl, x, y)) return false;
    // Both coordinates must match exactly; a point one unit away is asked for again.
    if (m_bHasReverseGeocode && m_reverseGeocode.x == x && m_reverseGeocode.y == y) {
        outType = SRT_REVERSE_GEOCODE;
        outRecord = &m_reverseGeocode;
        return true;
    }
    return send(counter);
}

// Uses a local URL and the second connection, so m_strRequestUrl and the main receive buffer stay
// intact for a search in progress. The reply is read by ParseCityAtViewReply. True means that the
// URL could be built; the result of RequestGet is not passed on.
bool CSearchClient::SendCityAtView(int& counter, double x1, double y1, double x2, double y2, int level) {
    m_nRequestType = SRT_CUR_CITY;
    CUrlTranslater* urls = GetUrlTranslater();
    CVString url;
    if (urls == nullptr || !urls->GetCityAtViewUrl(url, x1, y1, x2, y2, level)) return false;
    m_cityHttp.RequestGet(url, counter, 1);
    return true;
}

bool CSearchClient::SendPoiBkgData(int& counter, int cityCode, const CVString& key,
                                   const CVArray<tag_PoiBkgDataElem>& blocks, int left, int bottom, int right,
                                   int top) {
    // The level in the URL is read from blocks[0], so an empty array has to be turned away first.
    if (blocks.GetSize() == 0) return false;
    m_nRequestType = SRT_POI_BKG;
    CVArray<CVString> texts;
    for (int i = 0; i < blocks.GetSize(); ++i) {
        // Two 32-bit numbers of at most 11 characters, the underscore and the terminator need 24
        // bytes, so 32 is enough. Block 3, 5 becomes "3_5".
        char text[32];
        std::snprintf(text, sizeof text, "%d_%d", blocks[i].x, blocks[i].y);
        texts.Add(CVString(text));
    }
    CUrlTranslater* urls = GetUrlTranslater();
    // One level goes out for the whole request, so the caller should pass blocks of the same
    // level.
    if (urls == nullptr ||
        !urls->GetPoiBkgDataUrl(m_strRequestUrl, cityCode, key, blocks[0].level, texts, 20, left, bottom, right, top))
        return false;
    send(counter, 0);
    return true;
}

// Reads the blocks that DispatchReply stored under the keyword named in the reply, so key has to
// be that same text.
bool CSearchClient::LookupPoiBkgData(const CVString& key, CVArray<tag_PoiBkgDataElem>& wanted,
                                     CVArray<tag_PoiBkgDataElem>& missing) {
    return m_poiBkgCache.Lookup(key, wanted, missing);
}

// Despite its name, the parameter unused is passed on to the URL builder.
void CSearchClient::SendOfflineTaskCities(int& counter, int unused, const CVArray<int>& cityIds) {
    m_nRequestType = SRT_OFFLINE_TASK;
    CUrlTranslater* urls = GetUrlTranslater();
    if (urls == nullptr || !urls->GetOfflineTaskCityUrl(m_strRequestUrl, unused, cityIds)) return;
    send(counter);
}

// Adds what the request knew and the reply may lack. A city found in the reply wins over the
// remembered one. Relies on rememberPoiRequest and, for a bounds search, on rememberRectangle
// having run for this request.
void CSearchClient::completePoiList(tag_PoiListRst& list, int type) {
    if (type == SRT_POI_IN_BOUNDS) {
        list.centerPois.Add(m_centerPoi);
        for (int i = 0; i < 4; ++i) list.bounds[i] = m_rect[i];
    }
    copyGbk(m_strKeyword, list.keyword, sizeof list.keyword);
    list.pageIndex = m_nPage;
    if (list.city.code <= 0) list.city = m_requestCity;
}

// Like completePoiList, but with the rectangle copied unconditionally and no centre POI added.
void CSearchClient::completePoiMulti(tag_PoiMultiRst& multi) {
    for (int i = 0; i < 4; ++i) multi.bounds[i] = m_rect[i];
    copyGbk(m_strKeyword, multi.keyword, sizeof multi.keyword);
    multi.pageIndex = m_nPage;
    if (multi.city.code <= 0) multi.city = m_requestCity;
}

namespace {

// Whether a reply of `reply` type can answer the search that asked for
// `pending`: keyword searches may be answered with cities, details or other
// lists, route searches with address choices, most with an address to open.
// A reply of any other type (a hostile or confused service) must not fill
// another search's slot or reach the offline store; it ends the search.
bool AnswersPending(int reply, int pending) {
    auto among = [reply](std::initializer_list<int> types) {
        for (int t : types)
            if (t == reply) return true;
        return false;
    };
    switch (pending) {
        case SRT_POI_IN_CITY:
        case SRT_POI_IN_BOUNDS:
        case SRT_POI_MULTI:
            return among({SRT_CITY, SRT_POI_DETAIL, SRT_CITY_LIST, SRT_POI_IN_CITY, SRT_POI_CENTER, SRT_POI_IN_BOUNDS,
                          SRT_POI_MULTI, SRT_MAP_POSITION, SRT_MAP_POSITION_POI, SRT_URL});
        case SRT_TRANSIT:
        case SRT_DRIVING:
        // A route reply has to be of the very type asked for: a driving route does not answer a
        // walking search.
        case SRT_WALKING: return reply == pending || among({SRT_ROUTE_ADDR, SRT_CITY, SRT_CITY_LIST, SRT_URL});
        case SRT_BUS_LINE: return among({SRT_BUS_LINE, SRT_URL});
        case SRT_GEOCODE: return among({SRT_GEOCODE, SRT_CITY, SRT_CITY_LIST, SRT_URL});
        case SRT_REVERSE_GEOCODE:
        case SRT_SUGGESTION:
        case SRT_OFFLINE_TASK:
        case SRT_POI_BKG: return reply == pending;
        // Pending types without a case above, SRT_CUR_CITY for one, accept whatever arrives;
        // DispatchReply's own default then catches types it has no parser for.
        default: return true;
    }
}

}  // namespace

// Parses the reply in the main buffer and reports it through type, error and the returned record.
// The record is either a member, overwritten by a later reply of its kind, or owned by a cache, so
// the caller frees neither. A null return goes with an error code, except when nothing was
// received.
void* CSearchClient::DispatchReply(unsigned, int& type, int& error, const int& pendingType) {
    // Here type and error keep the caller's values, so they should be initialised before the call.
    if (m_nReceived <= 0 || m_pBuffer == nullptr) return nullptr;
    int parseError = 0;
    cJSON* root = CSearchParser::ParseReplyBody(reinterpret_cast<const char*>(m_pBuffer), m_nReceived, parseError);
    if (root == nullptr) {
        // An encoding failure is reported without touching type; other parse failures are charged
        // to the pending search.
        if (parseError == SEARCH_ERR_ENCODING) {
            error = SEARCH_ERR_ENCODING;
        } else {
            type = pendingType;
            error = SEARCH_ERR_PARSE;
        }
        return nullptr;
    }
    CSearchParser parser;
    int replyType = 0;
    // A reply that does not state its type is read as the one last requested.
    if (!parser.GetResultType(root, replyType)) replyType = m_nRequestType;
    // Checked before anything is parsed, so an unsuitable reply changes no member and enters no
    // cache. The tree has to be freed here because this path leaves early.
    if (!AnswersPending(replyType, pendingType)) {
        cJSON_Delete(root);
        type = pendingType;
        error = SEARCH_ERR_NO_RESULT;
        return nullptr;
    }
    // Stays 0 when the reply carries no error code; the route cases below are the ones that look
    // at it.
    int replyError = 0;
    parser.GetError(root, replyError);
    type = replyType;
    void* record = nullptr;
    // Sets error and record together. The cases below then test record for null to learn whether
    // parsing succeeded.
    auto parsed = [&](bool ok, void* rec) {
        error = ok ? SEARCH_ERR_NONE : SEARCH_ERR_PARSE;
        record = ok ? rec : nullptr;
    };
    // A parsed route takes the request's city when the reply names none; a
    // reply without a route is "no result" and is not kept.
    auto keepRoute = [&](auto* route, bool ok, int routeType) {
        // ok is tested first because route is null after a failed allocation, and total must not
        // be read then.
        if (!ok || route->total < 1) {
            EngineDeleteArray(route);
            if (ok)
                error = SEARCH_ERR_NO_RESULT;
            else
                parsed(false, nullptr);
            return;
        }
        // Must precede the Add, since later hits hand out the cached record as it is, without
        // coming through here.
        if (route->city.code <= 0) route->city = m_requestCity;
        parsed(true, route);
        m_routeCache.Add(m_strRequestUrl, route, routeType, &FreeCachedResult);
    };
    switch (replyType) {
        case SRT_CITY:
            // Starting from an empty record keeps fields of an earlier reply from showing through
            // where this one is silent.
            m_city = tag_CityRst();
            parsed(parser.ParseCity(root, m_city), &m_city);
            if (record != nullptr) {
                // A city answer also becomes the current city, which later requests with city code
                // 0 fall back on.
                m_curCity = m_city;
                m_bHasCurCity = true;
            }
            break;
        case SRT_CUR_CITY: {
            // Parsed into a local, so a failed reply leaves the known current city as it was. The
            // returned pointer is to m_curCity, which is filled before the method returns.
            tag_CityRst city;
            parsed(parser.ParseCurrentCity(root, city), &m_curCity);
            if (record != nullptr) {
                m_curCity = city;
                m_bHasCurCity = true;
            }
            break;
        }
        case SRT_POI_DETAIL: {
            auto* detail = EngineNew<tag_PoiDetailRst>();
            if (detail == nullptr || !parser.ParsePoiDetail(root, *detail)) {
                EngineDeleteArray(detail);
                parsed(false, nullptr);
                break;
            }
            parsed(true, detail);
            // From here on the cache owns the record and releases it through FreeCachedResult.
            m_detailCache.Add(m_strRequestUrl, detail, SRT_POI_DETAIL, &FreeCachedResult);
            break;
        }
        case SRT_CITY_LIST:
            m_cityList = tag_CityListRst();
            parsed(parser.ParseCityList(root, m_cityList), &m_cityList);
            if (record != nullptr && m_cityList.city.code <= 0) m_cityList.city = m_requestCity;
            break;
        case SRT_POI_IN_CITY:
        case SRT_POI_CENTER:
        case SRT_POI_IN_BOUNDS: {
            auto* list = EngineNew<tag_PoiListRst>();
            // Has to be checked before completePoiList, which writes into the list whether or not
            // parsing succeeded.
            if (list == nullptr) {
                parsed(false, nullptr);
                break;
            }
            const bool ok = replyType == SRT_POI_IN_CITY  ? parser.ParsePoiList(root, *list)
                            : replyType == SRT_POI_CENTER ? parser.ParsePoiListCenter(root, *list)
                                                          : parser.ParsePoiListInBounds(root, *list);
            completePoiList(*list, replyType);
            if (!ok) {
                EngineDeleteArray(list);
                parsed(false, nullptr);
                break;
            }
            parsed(true, list);
            // An empty list is still returned and cached, unlike an empty route; the error code
            // marks it as having no result.
            if (list->count == 0) error = SEARCH_ERR_NO_RESULT;
            // Stored under the type of the reply, which may differ from the one asked for, so a
            // later hit reports the type that fits the record.
            m_poiCache.Add(m_strRequestUrl, list, replyType, &FreeCachedResult);
            break;
        }
        case SRT_POI_MULTI: {
            auto* multi = EngineNew<tag_PoiMultiRst>();
            const bool ok = multi != nullptr && parser.ParsePoiMulti(root, *multi);
            // Guarded separately because ok is false both for a failed allocation and for a failed
            // parse.
            if (multi != nullptr) completePoiMulti(*multi);
            if (!ok) {
                EngineDeleteArray(multi);
                parsed(false, nullptr);
                break;
            }
            parsed(true, multi);
            m_poiCache.Add(m_strRequestUrl, multi, SRT_POI_MULTI, &FreeCachedResult);
            break;
        }
        case SRT_TRANSIT: {
            if (replyError != 0) {
                // Code 1 means no route and 6 an ambiguous start or end; other codes count as no
                // result. Nothing is allocated or cached on this path, and record stays null.
                error = replyError == 1   ? SEARCH_ERR_ROUTE_NONE
                        : replyError == 6 ? SEARCH_ERR_ROUTE_AMBIG
                                          : SEARCH_ERR_NO_RESULT;
                break;
            }
            auto* route = EngineNew<tag_BusRouteRst>();
            keepRoute(route, route != nullptr && parser.ParseTransit(root, *route), SRT_TRANSIT);
            break;
        }
        case SRT_BUS_LINE:
            m_busLine = tag_BusLineRst();
            parsed(parser.ParseBusLine(root, m_busLine), &m_busLine);
            break;
        case SRT_DRIVING:
        case SRT_WALKING: {
            if (replyError != 0) {
                // Driving and walking signal a missing route with 4, where transit uses 1.
                error = replyError == 4 ? SEARCH_ERR_ROUTE_NONE : SEARCH_ERR_NO_RESULT;
                break;
            }
            auto* route = EngineNew<tag_CarRouteRst>();
            keepRoute(route,
                      route != nullptr && (replyType == SRT_DRIVING ? parser.ParseDriving(root, *route)
                                                                    : parser.ParseWalking(root, *route)),
                      replyType);
            break;
        }
        case SRT_ROUTE_ADDR:
            m_rpAddr = tag_RPAddrRst();
            parsed(parser.ParseRouteAddr(root, m_rpAddr), &m_rpAddr);
            if (record == nullptr) break;
            // The kind comes from the last route request sent, so the receiver knows which search
            // the address choices belong to.
            m_rpAddr.routeKind = m_nRouteKind;
            if (m_rpAddr.city.code <= 0) m_rpAddr.city = m_requestCity;
            // Gives the same outcome as error code 6 on a transit reply, so callers handle both
            // alike. m_rpAddr keeps the parsed choices.
            if (m_rpAddr.navigable && m_nRouteKind == kRouteTransit) {
                // Reported as a transit failure; the route-address record is
                // not a transit record, so none goes with it.
                type = SRT_TRANSIT;
                error = SEARCH_ERR_ROUTE_AMBIG;
                record = nullptr;
            }
            break;
        case SRT_MAP_POSITION:
            m_mapPosition = tag_PointLevelRst();
            parsed(parser.ParseMapPosition(root, m_mapPosition), &m_mapPosition);
            break;
        case SRT_MAP_POSITION_POI: {
            m_mapPosition = tag_PointLevelRst();
            parsed(parser.ParseMapPositionFromPoi(root, m_mapPosition, m_curCity), &m_mapPosition);
            // Both position replies fill the same record, so callers see a single type for them.
            type = SRT_MAP_POSITION;
            break;
        }
        case SRT_GEOCODE: {
            int code = 0;
            const bool ok = parser.ParseGeocode(root, m_geocode, code);
            record = ok ? &m_geocode : nullptr;
            // The parser's own code becomes the error on success, so a record may come back
            // together with a nonzero error.
            error = ok ? code : SEARCH_ERR_PARSE;
            // Lets SendGeocode answer a repeat of this address from m_geocode.
            if (ok) m_bHasGeocode = true;
            break;
        }
        case SRT_REVERSE_GEOCODE: {
            int code = 0;
            const bool ok = parser.ParseReverseGeocode(root, m_reverseGeocode, code);
            record = ok ? &m_reverseGeocode : nullptr;
            error = ok ? code : SEARCH_ERR_PARSE;
            // Lets SendReverseGeocode answer the same point again without a request.
            if (ok) m_bHasReverseGeocode = true;
            break;
        }
        case SRT_URL:
            m_url.Empty();
            parsed(parser.ParseUrl(root, m_url), &m_url);
            break;
        case SRT_SUGGESTION: {
            auto* suggestion = EngineNew<tag_SuggestionResult>();
            if (suggestion == nullptr || !parser.ParseSuggestion(root, *suggestion)) {
                EngineDeleteArray(suggestion);
                parsed(false, nullptr);
                break;
            }
            parsed(true, suggestion);
            m_suggestionCache.Add(m_strRequestUrl, suggestion, SRT_SUGGESTION, &FreeCachedResult);
            break;
        }
        case SRT_OFFLINE_TASK:
            // Emptied first so that tasks from an earlier reply are not mixed with the new ones.
            m_offlineTasks.RemoveAll();
            parsed(parser.ParseOfflineTasks(root, m_offlineTasks), &m_offlineTasks);
            break;
        case SRT_POI_BKG:
            m_poiBkg = tag_PoiBkgDataRst();
            parsed(parser.ParsePoiBkgData(root, m_poiBkg), &m_poiBkg);
            // Stored by the keyword in the reply, not the one in the request, for LookupPoiBkgData
            // to find.
            if (record != nullptr) m_poiBkgCache.Store(m_poiBkg.keyword, m_poiBkg.blocks);
            break;
        // Reached when AnswersPending let a type through that has no case here; it ends the search
        // as having no result.
        default:
            type = pendingType;
            error = SEARCH_ERR_NO_RESULT;
            break;
    }
    // The tree is freed before the record is handed out, so a parser must not leave pointers into
    // it in a record.
    cJSON_Delete(root);
    return record;
}

// Counterpart of SendCityAtView, reading the second buffer. On success it updates the current city
// and returns a pointer to that member, which the caller must not free. With nothing received it
// returns null and leaves error alone.
tag_CityRst* CSearchClient::ParseCityAtViewReply(int& error) {
    if (m_nCityReceived <= 0 || m_pCityBuffer == nullptr) return nullptr;
    int parseError = 0;
    cJSON* root =
        CSearchParser::ParseReplyBody(reinterpret_cast<const char*>(m_pCityBuffer), m_nCityReceived, parseError);
    if (root == nullptr) {
        error = parseError == SEARCH_ERR_ENCODING ? SEARCH_ERR_ENCODING : SEARCH_ERR_PARSE;
        return nullptr;
    }
    CSearchParser parser;
    int type = 0;
    tag_CityRst* result = nullptr;
    // There is no fallback type here: a reply of another or unstated type gives null and leaves
    // error as the caller set it.
    if (parser.GetResultType(root, type) && type == SRT_CUR_CITY) {
        // The local copy keeps the current city intact when parsing fails.
        tag_CityRst city;
        if (parser.ParseCurrentCity(root, city)) {
            m_curCity = city;
            m_bHasCurCity = true;
            error = SEARCH_ERR_NONE;
            result = &m_curCity;
        } else {
            error = SEARCH_ERR_PARSE;
        }
    }
    cJSON_Delete(root);
    return result;
}

}  // namespace mapengine
