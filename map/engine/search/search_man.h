#pragma once

// The engine's one search manager: one entry per search kind. Each entry
// raises the request counter, notes the result type it waits for and hands
// the work to the search client, which answers from a cache or sends the
// query. Complete replies come back through OnNetMessage (network events of
// client types 0 and 3); the parsed record is kept in the slot of its type
// and announced with EMSG_SEARCH_RESULT (2000) on the UI queue, to be read
// with GetResult. Everything runs on the thread that pumps engine messages.
//
// The city-at-view query of the map control has a counter and a pending
// state of its own, so it never hides the outcome of a search.

#include "map/engine/search/offline_records.h"
#include "map/engine/search/search_client.h"

namespace mapengine {

class CSearchMan {
public:
    CSearchMan() = default;
    ~CSearchMan() = default;
    CSearchMan(const CSearchMan&) = delete;
    CSearchMan& operator=(const CSearchMan&) = delete;

    int Init();
    int Release();

    bool PoiSearchInCity(const CVString& keyword, int cityCode, int pageIndex, int pageCapacity, const char* cityName);
    bool PoiSearchInBounds(const CVString& keyword, double x1, double y1, double x2, double y2, int cityCode,
                           int pageIndex, int pageCapacity, const char* cityName);
    bool PoiMultiSearchInBounds(const CVString& keywords, int keywordCount, double x1, double y1, double x2, double y2,
                                int cityCode, int pageIndex, int pageCapacity, const char* cityName);
    bool TransitSearch(const tag_RPNode& start, const tag_RPNode& end, int policy, int cityCode, const char* cityName);
    bool DrivingSearch(int cityCode, int startCityCode, int endCityCode, const tag_RPNode& start, const tag_RPNode& end,
                       int policy, const char* cityName, const char* startCityName, const char* endCityName);
    bool WalkingSearch(int cityCode, int startCityCode, int endCityCode, const tag_RPNode& start, const tag_RPNode& end,
                       const char* cityName, const char* startCityName, const char* endCityName);
    bool BusLineSearch(int cityCode, const CVString& uid, const char* cityName);
    bool SuggestionSearch(const CVString& keyword, int type, int cityCode);
    bool Geocode(const CVString& address, int cityCode, const char* cityName);
    bool ReverseGeocode(int x, int y);
    bool RequestCityAtView(double x1, double y1, double x2, double y2, int level);
    bool RequestPoiBkgData(const CVString& key, const CVArray<tag_PoiBkgDataElem>& missing, int left, int bottom,
                           int right, int top);
    bool LookupPoiBkgData(const CVString& key, CVArray<tag_PoiBkgDataElem>& wanted,
                          CVArray<tag_PoiBkgDataElem>& missing);
    bool RequestOfflineTaskCities(int unused, const CVArray<int>& cityIds);

    bool GetCurrentCity(tag_CityRst& out) const;
    void* GetResult(int type);
    void SetResult(void* record, int type);
    // -1 for a stale event, else 0.
    int OnNetMessage(int message, int clientType, unsigned requestId);

    // The offline record store that receives the offline task cities (507);
    // null: the reply is only kept in its slot.
    void SetOfflineStore(IOfflineRecordCommands* store) { m_pOfflineStore = store; }

    CSearchClient& Client() { return m_client; }
    int GetSearchCounter() const { return m_nSearchCounter; }
    int GetPendingType() const { return m_nPendingType; }

private:
    void post(int type, int error);
    void begin(int type);
    // Stores a record answered at once and announces it.
    void answer(void* record, int type, int error);

    // Hands the offline task cities to the store (its commands 17 and 18).
    void handOverOfflineTasks(const CRecordArray<tag_OfflineTask>& tasks);

    IOfflineRecordCommands* m_pOfflineStore = nullptr;
    tag_CityRst* m_pCurCity = nullptr;
    tag_PoiListRst m_poiList;
    void* m_slots[16] = {};
    CSearchClient m_client;
    int m_nSearchCounter = 0;
    int m_nPendingType = 0;
    int m_nCityCounter = 0;
};

// The engine's search manager, once the map SDK created it (null before).
CSearchMan* GetSearchMan();
void SetSearchMan(CSearchMan* man);

}  // namespace mapengine
