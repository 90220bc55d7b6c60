#pragma once

// The working half of the search manager: the two HTTP clients of the map
// search service (type 0 for every query but one, type 3 for the city at
// the view), their buffers, the reply caches and the records replies are
// parsed into. Senders build a query URL, answer from a cache or a stored
// record when they can, and otherwise send; the dispatcher turns a complete
// reply into a record, a result type and an error code.
// No threads of its own: senders and the dispatcher run on the thread that
// pumps the engine's messages; the socket thread only fills the buffers.

#include "map/engine/runtime/http_client.h"
#include "map/engine/search/app_data_cache.h"
#include "map/engine/search/poi_bkg_cache.h"
#include "map/engine/search/search_records.h"

namespace mapengine {

// Frees a record a reply cache owns (an engine array of one).
void FreeCachedResult(void*& record, int type);

class CSearchClient {
public:
    static constexpr int kSearchBufferSize = 256000;
    static constexpr int kCityBufferSize = 15360;
    enum : int { kRouteDriving = 0, kRouteTransit = 1, kRouteWalking = 2 };

    CSearchClient();
    ~CSearchClient();
    CSearchClient(const CSearchClient&) = delete;
    CSearchClient& operator=(const CSearchClient&) = delete;

    int Init();
    int Release();

    bool SendPoiInCity(int& counter, const CVString& keyword, int cityCode, int pageIndex, int pageCapacity,
                       int& outType, const char* cityName, void*& outRecord);
    bool SendPoiInBounds(int& counter, const CVString& keyword, double x1, double y1, double x2, double y2,
                         int cityCode, int pageIndex, int pageCapacity, int& outType, const char* cityName,
                         void*& outRecord);
    bool SendPoiMultiInBounds(int& counter, const CVString& keywords, int keywordCount, double x1, double y1, double x2,
                              double y2, int cityCode, int pageIndex, int pageCapacity, int& outType,
                              const char* cityName, void*& outRecord);
    bool SendTransit(int& counter, const tag_RPNode& start, const tag_RPNode& end, int policy, int cityCode,
                     int& outType, const char* cityName, void*& outRecord);
    bool SendDriving(int& counter, int cityCode, int startCityCode, int endCityCode, const tag_RPNode& start,
                     const tag_RPNode& end, int policy, int& outType, const char* cityName, const char* startCityName,
                     const char* endCityName, void*& outRecord);
    bool SendWalking(int& counter, int cityCode, int startCityCode, int endCityCode, const tag_RPNode& start,
                     const tag_RPNode& end, int& outType, const char* cityName, const char* startCityName,
                     const char* endCityName, void*& outRecord);
    void SendBusLine(int& counter, int cityCode, const CVString& uid, const char* cityName);
    bool SendSuggestion(int& counter, const CVString& keyword, int type, int cityCode, int& outType, void*& outRecord);
    bool SendGeocode(int& counter, const CVString& address, int cityCode, const char* cityName, int& outType,
                     void*& outRecord);
    bool SendReverseGeocode(int& counter, int x, int y, int& outType, void*& outRecord);
    bool SendCityAtView(int& counter, double x1, double y1, double x2, double y2, int level);
    bool SendPoiBkgData(int& counter, int cityCode, const CVString& key, const CVArray<tag_PoiBkgDataElem>& blocks,
                        int left, int bottom, int right, int top);
    bool LookupPoiBkgData(const CVString& key, CVArray<tag_PoiBkgDataElem>& wanted,
                          CVArray<tag_PoiBkgDataElem>& missing);
    void SendOfflineTaskCities(int& counter, int unused, const CVArray<int>& cityIds);

    // The reply of the search client: a record (or null), its type and error.
    void* DispatchReply(unsigned requestId, int& type, int& error, const int& pendingType);
    // The reply of the city-at-view client: the current-city record or null.
    tag_CityRst* ParseCityAtViewReply(int& error);

    // Told of every cached record just before a reply cache frees it.
    void SetEvictHook(const std::function<void(void* record)>& hook) {
        m_poiCache.SetEvictHook(hook);
        m_routeCache.SetEvictHook(hook);
        m_detailCache.SetEvictHook(hook);
        m_suggestionCache.SetEvictHook(hook);
    }

    CHttpClient& SearchHttp() { return m_http; }
    CHttpClient& CityHttp() { return m_cityHttp; }
    const CVString& GetRequestUrl() const { return m_strRequestUrl; }
    const CVString& GetRequestKeyword() const { return m_strKeyword; }
    int GetRequestPage() const { return m_nPage; }
    int GetRequestType() const { return m_nRequestType; }

    tag_CityRst m_curCity;
    tag_CityRst m_city;
    tag_CityListRst m_cityList;
    tag_BusLineRst m_busLine;
    tag_RPAddrRst m_rpAddr;
    tag_PointLevelRst m_mapPosition;
    CVString m_url;
    tag_PoiBkgDataRst m_poiBkg;
    CRecordArray<tag_OfflineTask> m_offlineTasks;
    tag_GeocodeRst m_geocode;
    tag_AddrInfoRst m_reverseGeocode;
    bool m_bHasCurCity = false;
    bool m_bHasGeocode = false;
    bool m_bHasReverseGeocode = false;

private:
    bool send(int& counter, int phaseMessages = 1);
    void rememberCity(int cityCode, const char* cityName);
    void rememberPoiRequest(const CVString& keyword, int pageIndex, int cityCode, const char* cityName);
    void rememberRectangle(double x1, double y1, double x2, double y2);
    bool fromCache(CAppDataCache& cache, int& outType, void*& outRecord);
    void completePoiList(tag_PoiListRst& list, int type);
    void completePoiMulti(tag_PoiMultiRst& multi);

    CHttpClient m_http;
    unsigned char* m_pBuffer = nullptr;
    int m_nReceived = 0;
    int m_nRequestType = 0;
    CVString m_strRequestUrl;
    CVString m_strKeyword;
    int m_nPage = 0;
    tag_CityRst m_requestCity;
    int m_nRouteKind = 0;
    tag_PoiInfo m_centerPoi;
    int m_rect[4] = {0, 0, 0, 0};
    CHttpClient m_cityHttp;
    unsigned char* m_pCityBuffer = nullptr;
    int m_nCityReceived = 0;
    CAppDataCache m_poiCache;
    CAppDataCache m_routeCache;
    CAppDataCache m_detailCache;
    CAppDataCache m_suggestionCache;
    CPoiBkgCache m_poiBkgCache;
};

}  // namespace mapengine
