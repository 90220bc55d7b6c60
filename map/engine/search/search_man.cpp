/*
 * Runs searches for the map: each entry point makes its search the current one, lets the client
 * answer from stored data or send a query, and publishes the outcome as a stored record plus a
 * queued message. An answer found at once is stored and announced inside the call; a network
 * answer comes in later through OnNetMessage, which drops events older than the current counter.
 * Both ways store the record before posting, so whoever handles the message can fetch it with
 * GetResult. Place lists are copied into the manager, while other results are kept as borrowed
 * pointers that an eviction hook clears. The current city has its own counter and posts no
 * message.
 */
#include "map/engine/search/search_man.h"

#include <atomic>

#include "map/engine/runtime/global_man.h"
#include "map/engine/runtime/msg_queue.h"

namespace mapengine {

namespace {

// Result types with a slot, in slot order.
constexpr int kSlotTypes[16] = {SRT_POI_MULTI,  SRT_CITY,         SRT_CITY_LIST,  SRT_TRANSIT,
                                SRT_DRIVING,    SRT_WALKING,      SRT_POI_DETAIL, SRT_BUS_LINE,
                                SRT_ROUTE_ADDR, SRT_MAP_POSITION, SRT_URL,        SRT_POI_BKG,
                                SRT_SUGGESTION, SRT_OFFLINE_TASK, SRT_GEOCODE,    SRT_REVERSE_GEOCODE};

// Gives the index of a type in kSlotTypes, which is also its index in m_slots, so the table and
// the array must keep the same length and order. SRT_TRANSIT, for example, gives 3. Types kept
// elsewhere, such as the place lists and the current city, give -1, which must not be used as an
// index.
int slotOf(int type) {
    for (int i = 0; i < 16; ++i)
        if (kSlotTypes[i] == type) return i;
    return -1;
}

// These three types share the single m_poiList, so a newer list of one kind replaces an older list
// of another.
bool isPoiList(int type) { return type == SRT_POI_IN_CITY || type == SRT_POI_CENTER || type == SRT_POI_IN_BOUNDS; }

// Only the pointer is atomic; calls made through it get no locking from this. The manager is not
// owned here, so whoever sets it also has to clear it before destroying the object.
std::atomic<CSearchMan*> g_searchMan{nullptr};

}  // namespace

CSearchMan* GetSearchMan() { return g_searchMan.load(); }
void SetSearchMan(CSearchMan* man) { g_searchMan.store(man); }

int CSearchMan::Init() {
    // A result slot may point at a record a reply cache owns (POI details,
    // routes, multi-keyword lists, suggestions): when the cache frees it, the
    // slot lets go instead of pointing at freed memory.
    m_client.SetEvictHook([this](void* record) {
        // m_poiList needs no such treatment because it holds a copy, not the cache's record.
        for (void*& slot : m_slots)
            if (slot == record) slot = nullptr;
    });
    return m_client.Init();
}

int CSearchMan::Release() { return m_client.Release(); }

// Without a global manager or a message queue the outcome is dropped silently, though a record
// already stored stays readable. Background place data is announced to the engine's queue and
// everything else to the UI queue.
void CSearchMan::post(int type, int error) {
    CVMainGlobalMan* man = GetMainGlobalMan();
    if (man == nullptr || man->m_pMsgQueue == nullptr) return;
    if (type == SRT_POI_BKG) {
        man->m_pMsgQueue->PostMessage(MSG_QUEUE_ENGINE, EMSG_POIBKG_READY, SRT_POI_BKG, error);
    } else {
        man->m_pMsgQueue->PostMessage(MSG_QUEUE_UI, EMSG_SEARCH_RESULT, type, error);
    }
}

// Raising the counter is what retires earlier searches: OnNetMessage ignores events whose id is
// below it. It happens before the client is asked, so even a search that then fails to start
// retires the one before it. Only one pending type is kept, that of the latest search.
void CSearchMan::begin(int type) {
    ++m_nSearchCounter;
    m_nPendingType = type;
}

// Storing has to come first, since the message carries only the type and the error, and its
// receiver reads the record back through GetResult.
void CSearchMan::answer(void* record, int type, int error) {
    SetResult(record, type);
    post(type, error);
}

bool CSearchMan::PoiSearchInCity(const CVString& keyword, int cityCode, int pageIndex, int pageCapacity,
                                 const char* cityName) {
    begin(SRT_POI_IN_CITY);
    int type = 0;
    void* record = nullptr;
    // Three outcomes follow from here: false means no search is under way and nothing is posted;
    // true with a record means the answer is already known; true with a null record leaves the
    // answer to OnNetMessage. The other searches that take a record follow the same pattern.
    if (!m_client.SendPoiInCity(m_nSearchCounter, keyword, cityCode, pageIndex, pageCapacity, type, cityName, record))
        return false;
    if (record != nullptr) {
        // Drops a city list left by an earlier search so that it is not read as part of this
        // answer. This must precede answer(), which may fill a slot itself.
        m_slots[slotOf(SRT_CITY_LIST)] = nullptr;
        // The type is tested before the cast because the record is untyped and may be something
        // other than a place list.
        const bool empty = type == SRT_POI_IN_CITY && static_cast<tag_PoiListRst*>(record)->count == 0;
        answer(record, type, empty ? SEARCH_ERR_NO_RESULT : SEARCH_ERR_NONE);
    }
    return true;
}

bool CSearchMan::PoiSearchInBounds(const CVString& keyword, double x1, double y1, double x2, double y2, int cityCode,
                                   int pageIndex, int pageCapacity, const char* cityName) {
    begin(SRT_POI_IN_BOUNDS);
    int type = 0;
    void* record = nullptr;
    if (!m_client.SendPoiInBounds(m_nSearchCounter, keyword, x1, y1, x2, y2, cityCode, pageIndex, pageCapacity, type,
                                  cityName, record))
        return false;
    if (record != nullptr) {
        m_slots[slotOf(SRT_CITY_LIST)] = nullptr;
        const bool empty = isPoiList(type) && static_cast<tag_PoiListRst*>(record)->count == 0;
        answer(record, type, empty ? SEARCH_ERR_NO_RESULT : SEARCH_ERR_NONE);
    }
    return true;
}

bool CSearchMan::PoiMultiSearchInBounds(const CVString& keywords, int keywordCount, double x1, double y1, double x2,
                                        double y2, int cityCode, int pageIndex, int pageCapacity,
                                        const char* cityName) {
    begin(SRT_POI_MULTI);
    int type = 0;
    void* record = nullptr;
    if (!m_client.SendPoiMultiInBounds(m_nSearchCounter, keywords, keywordCount, x1, y1, x2, y2, cityCode, pageIndex,
                                       pageCapacity, type, cityName, record))
        return false;
    if (record != nullptr) {
        m_slots[slotOf(SRT_CITY_LIST)] = nullptr;
        answer(record, type, SEARCH_ERR_NONE);
    }
    return true;
}

bool CSearchMan::TransitSearch(const tag_RPNode& start, const tag_RPNode& end, int policy, int cityCode,
                               const char* cityName) {
    begin(SRT_TRANSIT);
    int type = 0;
    void* record = nullptr;
    if (!m_client.SendTransit(m_nSearchCounter, start, end, policy, cityCode, type, cityName, record)) return false;
    if (record != nullptr) answer(record, type, SEARCH_ERR_NONE);
    return true;
}

bool CSearchMan::DrivingSearch(int cityCode, int startCityCode, int endCityCode, const tag_RPNode& start,
                               const tag_RPNode& end, int policy, const char* cityName, const char* startCityName,
                               const char* endCityName) {
    begin(SRT_DRIVING);
    int type = 0;
    void* record = nullptr;
    if (!m_client.SendDriving(m_nSearchCounter, cityCode, startCityCode, endCityCode, start, end, policy, type,
                              cityName, startCityName, endCityName, record))
        return false;
    if (record != nullptr) answer(record, type, SEARCH_ERR_NONE);
    return true;
}

bool CSearchMan::WalkingSearch(int cityCode, int startCityCode, int endCityCode, const tag_RPNode& start,
                               const tag_RPNode& end, const char* cityName, const char* startCityName,
                               const char* endCityName) {
    begin(SRT_WALKING);
    int type = 0;
    void* record = nullptr;
    if (!m_client.SendWalking(m_nSearchCounter, cityCode, startCityCode, endCityCode, start, end, type, cityName,
                              startCityName, endCityName, record))
        return false;
    if (record != nullptr) answer(record, type, SEARCH_ERR_NONE);
    return true;
}

bool CSearchMan::BusLineSearch(int cityCode, const CVString& uid, const char* cityName) {
    begin(SRT_BUS_LINE);
    // Like every other search: true only when the query went out, so that a
    // caller never waits for an answer to a query that was never sent.
    return m_client.SendBusLine(m_nSearchCounter, cityCode, uid, cityName);
}

bool CSearchMan::SuggestionSearch(const CVString& keyword, int type, int cityCode) {
    begin(SRT_SUGGESTION);
    int answered = 0;
    void* record = nullptr;
    if (!m_client.SendSuggestion(m_nSearchCounter, keyword, type, cityCode, answered, record)) return false;
    // The type starts at 0 and has to come back as the expected one before the record is stored
    // under it.
    if (record != nullptr && answered == SRT_SUGGESTION) answer(record, answered, SEARCH_ERR_NONE);
    return true;
}

bool CSearchMan::Geocode(const CVString& address, int cityCode, const char* cityName) {
    begin(SRT_GEOCODE);
    int answered = 0;
    void* record = nullptr;
    if (!m_client.SendGeocode(m_nSearchCounter, address, cityCode, cityName, answered, record)) return false;
    if (record != nullptr && answered == SRT_GEOCODE) answer(record, answered, SEARCH_ERR_NONE);
    return true;
}

bool CSearchMan::ReverseGeocode(int x, int y) {
    begin(SRT_REVERSE_GEOCODE);
    int answered = 0;
    void* record = nullptr;
    if (!m_client.SendReverseGeocode(m_nSearchCounter, x, y, answered, record)) return false;
    if (record != nullptr && answered == SRT_REVERSE_GEOCODE) answer(record, answered, SEARCH_ERR_NONE);
    return true;
}

// Uses its own counter and leaves the pending type alone, so a search in progress stays valid. No
// message announces the result; it is seen through GetCurrentCity or GetResult.
bool CSearchMan::RequestCityAtView(double x1, double y1, double x2, double y2, int level) {
    ++m_nCityCounter;
    return m_client.SendCityAtView(m_nCityCounter, x1, y1, x2, y2, level);
}

bool CSearchMan::RequestPoiBkgData(const CVString& key, const CVArray<tag_PoiBkgDataElem>& missing, int left,
                                   int bottom, int right, int top) {
    // This shares the search counter, so replies to an earlier search become stale once it is
    // called.
    begin(SRT_POI_BKG);
    // The city code is -1 while no current city is known.
    const int city = m_pCurCity != nullptr ? m_pCurCity->code : -1;
    return m_client.SendPoiBkgData(m_nSearchCounter, city, key, missing, left, bottom, right, top);
}

bool CSearchMan::LookupPoiBkgData(const CVString& key, CVArray<tag_PoiBkgDataElem>& wanted,
                                  CVArray<tag_PoiBkgDataElem>& missing) {
    // Does not call begin(), so a lookup leaves the pending search untouched.
    return m_client.LookupPoiBkgData(key, wanted, missing);
}

bool CSearchMan::RequestOfflineTaskCities(int unused, const CVArray<int>& cityIds) {
    begin(SRT_OFFLINE_TASK);
    m_client.SendOfflineTaskCities(m_nSearchCounter, unused, cityIds);
    return true;
}

// Hands out a copy, which stays valid when the current city is replaced later; on false the output
// is unchanged.
bool CSearchMan::GetCurrentCity(tag_CityRst& out) const {
    if (m_pCurCity == nullptr) return false;
    out = *m_pCurCity;
    return true;
}

// The caller must cast the pointer to the record of the type it asked for and must not free it.
// For place lists it is never null, even before the first search, and its contents change when a
// later list is stored. Other types give null when nothing is held or the type has no slot.
void* CSearchMan::GetResult(int type) {
    if (isPoiList(type)) return &m_poiList;
    if (type == SRT_CUR_CITY) return m_pCurCity;
    const int slot = slotOf(type);
    return slot < 0 ? nullptr : m_slots[slot];
}

// A null record clears the current city or a slot but is ignored for place lists. Slots take the
// pointer itself, so the record must outlive its stay there. A type without a slot is ignored.
void CSearchMan::SetResult(void* record, int type) {
    if (type == SRT_CUR_CITY) {
        m_pCurCity = static_cast<tag_CityRst*>(record);
        return;
    }
    if (isPoiList(type)) {
        const auto* list = static_cast<const tag_PoiListRst*>(record);
        // A list with no places and no alternative keywords leaves the previous list in place, so
        // the posted error code, not GetResult, tells that a search found nothing. A list with
        // count 0 and two alternative keywords is still copied.
        if (list != nullptr && (list->count > 0 || list->altKeywords.texts.GetSize() > 0)) m_poiList = *list;
        return;
    }
    const int slot = slotOf(type);
    if (slot >= 0) m_slots[slot] = record;
}

void CSearchMan::handOverOfflineTasks(const CRecordArray<tag_OfflineTask>& tasks) {
    if (m_pOfflineStore == nullptr) return;
    COLVersionRecord versions;
    // Command 17 is issued first because its version numbers are stamped on every record built
    // below.
    m_pOfflineStore->Command(17, &versions, nullptr);
    CVArray<COLUpdateRecord> records;
    if (!records.SetSize(tasks.GetSize())) return;
    for (int i = 0; i < tasks.GetSize(); ++i) {
        const tag_OfflineTask& task = tasks[i];
        COLUpdateElement& s = records[i].server;
        s.id = task.cityId;
        s.name = task.name;
        s.baseLevel = task.level;
        s.startLevel = task.firstLevel;
        s.endLevel = task.lastLevel;
        // Names that fail the block name test are left out, so a record may list fewer blocks than
        // the reply did.
        for (int b = 0; b < task.task.GetSize(); ++b)
            if (IsOfflineBlockName(task.task[b])) s.blockNames.Add(task.task[b]);
        s.size = task.size;
        s.cityVersion = task.cityVersion;
        s.x = task.centerX;
        s.y = task.centerY;
        s.dataVersion = versions.picVersion;
        s.mapVersion = versions.taskVersion;
    }
    // The records live on this stack frame, so the store has to take what it needs before Command
    // returns.
    m_pOfflineStore->Command(18, &records, nullptr);
}

int CSearchMan::OnNetMessage(int message, int clientType, unsigned requestId) {
    const unsigned counter = static_cast<unsigned>(clientType == 3 ? m_nCityCounter : m_nSearchCounter);
    // With the counter at 5, an event for request 4 is dropped while one for request 5 is handled.
    // Each client type is measured against its own counter.
    if (counter > requestId) return -1;
    switch (message) {
        case EMSG_NET_DONE:
            if (clientType == 0) {
                // An empty or undecodable body still answers the search.
                int type = m_nPendingType;
                // The pending type and a parse error are the starting values, so they are what
                // gets posted if the dispatcher leaves them as they are.
                int error = SEARCH_ERR_PARSE;
                void* record = m_client.DispatchReply(requestId, type, error, m_nPendingType);
                // A null record leaves the slot with its earlier result; only the error is
                // announced.
                if (record != nullptr) SetResult(record, type);
                if (record != nullptr && type == SRT_OFFLINE_TASK)
                    handOverOfflineTasks(*static_cast<const CRecordArray<tag_OfflineTask>*>(record));
                post(type, error);
            } else if (clientType == 3) {
                // A reply of another type leaves the error at 0 and clears
                // the current city.
                int error = SEARCH_ERR_NONE;
                tag_CityRst* city = m_client.ParseCityAtViewReply(error);
                // On an error the previous current city is kept.
                if (error == SEARCH_ERR_NONE) m_pCurCity = city;
            }
            break;
        case EMSG_NET_CONNECT_FAIL:
        case EMSG_NET_TIMEOUT:
        case EMSG_NET_RECV_FAIL:
            // Failures of the city query are not announced and leave the current city as it was.
            if (clientType == 0) post(m_nPendingType, SEARCH_ERR_NETWORK);
            break;
        case EMSG_NET_BAD_REPLY:
        case EMSG_NET_BAD_HEADER:
            // A failed answer of any kind reaches the search's owner.
            if (clientType == 0) post(m_nPendingType, SEARCH_ERR_BAD_REPLY);
            break;
        // Sends the request again on the client that was redirected and posts nothing, so the
        // search stays pending.
        case EMSG_NET_REDIRECT:
            if (clientType == 0) m_client.SearchHttp().Resend(1);
            if (clientType == 3) m_client.CityHttp().Resend(1);
            break;
        default: break;
    }
    return 0;
}

}  // namespace mapengine
