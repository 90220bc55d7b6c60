// The search service end to end against the local map service: entries of
// the search manager, the search client's URLs and caches, reply dispatch
// and the failure messages, with network events routed by the engine root
// (client types 0 and 3 to the manager).

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "map/engine/core/control/engine_root.h"
#include "map/engine/core/storage/offline_record_store.h"
#include "map/engine/search/search_man.h"
#include "map/engine/search/sys_info.h"
#include "map/engine/runtime/vfile.h"
#include "map/engine/search/url_translater.h"
#include "tests/fakes/map_service/map_service.h"
#include "tests/map_runtime/net_fixture.h"
#include "tests/support/temp_home.h"

namespace mapengine::testing {
namespace {

using fakes::MapReply;

std::string GoldenReply(const std::string& name) {
    const char* root = std::getenv("CORVANE_SOURCE_DIR");
    std::ifstream in(std::string(root == nullptr ? "." : root) + "/tests/map_search/golden/" + name + ".json");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Reply(int type, int error, const std::string& extra = "") {
    return "{\"result\":{\"type\":" + std::to_string(type) + ",\"error\":" + std::to_string(error) + extra + "}}";
}

// The engine root's part for the search service: identity, URL builder,
// search manager, and the routing of network events by client type.
class SearchServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        CHttpClient::SetRelayAddress("127.0.0.1", service.port());
        info = std::make_unique<CSysInfo>();
        info->InitDeviceInfo();
        urls = std::make_unique<CUrlTranslater>();
        urls->SetBaseAddress(CVString("http://map.test/"));
        urls->SetSuggestionAddress(CVString("http://su.test/"));
        urls->SetReverseGeocodeAddress(CVString("http://rgc.test/"));
        CVMainGlobalMan* g = GetMainGlobalMan();
        g->m_pSysInfo = info.get();
        g->m_pUrlTranslater = urls.get();
        man = EngineNew<CSearchMan>();
        man->Init();
        SetSearchMan(man);
        engine.setFollowRedirects(false);
        // The engine root routes the network events (its own threads are not
        // started: the harness's serve here).
        root = EngineNew<CEngineRoot>();
        root->m_pSearchMan = man;
        g->m_pEngineRoot = root;
        engine.harness().setEngineHandler([](unsigned msg, int type, int id) {
            EngineMsgProc(nullptr, msg, type, id);
            return 1;
        });
    }
    void TearDown() override {
        GetMainGlobalMan()->m_pEngineRoot = nullptr;
        root->m_pSearchMan = nullptr;
        EngineDeleteArray(root);
        SetSearchMan(nullptr);
        man->Release();
        EngineDeleteArray(man);
        CVMainGlobalMan* g = GetMainGlobalMan();
        g->m_pUrlTranslater = nullptr;
        g->m_pSysInfo = nullptr;
        urls.reset();
        info.reset();
        CHttpClient::SetRelayAddress("maprelay.invalid", 80);
    }

    // The search results posted so far (type, error).
    std::vector<std::pair<int, int>> results() {
        std::vector<std::pair<int, int>> out;
        for (const HarnessMessage& m : engine.harness().messages())
            if (m.queue == 2 && m.msg == EMSG_SEARCH_RESULT) out.emplace_back(m.wParam, m.lParam);
        return out;
    }
    bool waitForResults(std::size_t n) {
        return engine.pumpUntil([&] { return results().size() >= n; });
    }

    fakes::MapService service;
    NetEngine engine;
    std::unique_ptr<CSysInfo> info;
    std::unique_ptr<CUrlTranslater> urls;
    CSearchMan* man = nullptr;
    CEngineRoot* root = nullptr;
};

TEST_F(SearchServiceTest, PoiSearchIsAnsweredOnceAndRepeatedFromTheCache) {
    service.setDefault(MapReply::text(GoldenReply("poi_in_city")));
    ASSERT_TRUE(man->PoiSearchInCity(Text("咖啡"), -1, 0, 10, "\xBA\xBC\xD6\xDD"));
    ASSERT_TRUE(waitForResults(1));
    EXPECT_EQ(results()[0], std::make_pair(11, 0));
    auto* list = static_cast<tag_PoiListRst*>(man->GetResult(11));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->total, 23);
    EXPECT_EQ(list->pageIndex, 0);
    EXPECT_STREQ(list->keyword, "\xBF\xA7\xB7\xC8") << "the request keyword, as GBK";
    EXPECT_EQ(man->GetResult(12), man->GetResult(21));
    EXPECT_EQ(man->GetResult(11), man->GetResult(21));
    ASSERT_EQ(service.requestCount(), 1u);
    EXPECT_NE(service.requests()[0].url.find("qt=con"), std::string::npos);

    // The same query again: answered at once from the cache, nothing sent.
    ASSERT_TRUE(man->PoiSearchInCity(Text("咖啡"), -1, 0, 10, "\xBA\xBC\xD6\xDD"));
    ASSERT_TRUE(waitForResults(2));
    EXPECT_EQ(results()[1], std::make_pair(11, 0));
    EXPECT_EQ(service.requestCount(), 1u);
}

// Every search started through the manager is answered exactly once, with
// the error its outcome maps to.
TEST_F(SearchServiceTest, OutcomesMapToTheirErrors) {
    MapReply notUtf8 = MapReply::text("{\"result\":\xff}");
    MapReply stall = MapReply::text("x");
    stall.fault = MapReply::Fault::CloseAfter;
    MapReply bomb = MapReply::text(fakes::mapGzip(std::string(2 * 1024 * 1024, ' ')));
    bomb.header("Content-Encoding", "gzip");
    const struct {
        const char* what;
        MapReply reply;
        std::pair<int, int> result;
    } cases[] = {
        {"not JSON", MapReply::text("<html>"), {44, 3}},
        {"not UTF-8", notUtf8, {44, 102}},
        {"empty body", MapReply::text(""), {44, 3}},
        {"a type nobody handles", MapReply::text(Reply(999, 0)), {44, 11}},
        {"reply without a type", MapReply::text("{\"result\":{\"error\":0}}"), {44, 3}},
        {"404", MapReply::text("missing", 404), {44, 101}},
        {"closed without reply", stall, {44, 2}},
        {"gzip bomb", bomb, {44, 101}},
        {"reverse geocode", MapReply::text(GoldenReply("reverse_geocode")), {44, 0}},
    };
    std::size_t seen = 0;
    int x = 1000;
    for (const auto& c : cases) {
        service.setDefault(c.reply);
        ASSERT_TRUE(man->ReverseGeocode(++x, 2000)) << c.what;
        ASSERT_TRUE(waitForResults(seen + 1)) << c.what;
        engine.harness().drain();
        ASSERT_EQ(results().size(), seen + 1) << c.what << ": exactly one answer";
        EXPECT_EQ(results()[seen], c.result) << c.what;
        ++seen;
    }
}

TEST_F(SearchServiceTest, RouteErrorsMapToTheirCodes) {
    tag_RPNode a;
    a.kind = 1;
    a.x = 12958000;
    a.y = 4825000;
    tag_RPNode b = a;
    b.x += 1000;
    const struct {
        int kind;  // 14 transit, 20 driving, 31 walking
        std::string body;
        int error;
    } cases[] = {
        {14, Reply(14, 1), 14}, {14, Reply(14, 6), 13}, {14, Reply(14, 2), 11},          {20, Reply(20, 4), 14},
        {20, Reply(20, 3), 11}, {31, Reply(31, 4), 14}, {20, GoldenReply("driving"), 0},
    };
    std::size_t seen = 0;
    for (const auto& c : cases) {
        service.setDefault(MapReply::text(c.body));
        b.x += 1;  // a new query each time, never a cache hit
        bool sent = c.kind == 14   ? man->TransitSearch(a, b, 0, 131, nullptr)
                    : c.kind == 20 ? man->DrivingSearch(131, 131, 131, a, b, 0, nullptr, nullptr, nullptr)
                                   : man->WalkingSearch(131, 131, 131, a, b, nullptr, nullptr, nullptr);
        ASSERT_TRUE(sent);
        ASSERT_TRUE(waitForResults(seen + 1));
        EXPECT_EQ(results()[seen], std::make_pair(c.kind, c.error)) << c.body.substr(0, 60);
        ++seen;
    }
    EXPECT_NE(man->GetResult(20), nullptr);
}

TEST_F(SearchServiceTest, LatestRequestWinsAndStaleEventsAreDropped) {
    service.setDefault(MapReply::text(GoldenReply("geocode")));
    ASSERT_TRUE(man->Geocode(Text("a"), 131, nullptr));
    const int first = man->GetSearchCounter();
    ASSERT_TRUE(man->Geocode(Text("b"), 131, nullptr));
    ASSERT_TRUE(waitForResults(1));
    engine.harness().drain();
    EXPECT_EQ(results().size(), 1u) << "the replaced request is never answered";
    EXPECT_EQ(man->OnNetMessage(EMSG_NET_DONE, 0, static_cast<unsigned>(first)), -1);
    EXPECT_EQ(man->OnNetMessage(EMSG_NET_CONNECT_FAIL, 0, static_cast<unsigned>(first)), -1);
    engine.harness().drain();
    EXPECT_EQ(results().size(), 1u);
}

// The map control's city-at-view query keeps its own state: it sets the
// current city, and a search failing meanwhile is still answered.
TEST_F(SearchServiceTest, CityAtViewKeepsItsOwnState) {
    service.set("http://map.test/?qt=cen", MapReply::text(GoldenReply("current_city")));
    ASSERT_TRUE(man->RequestCityAtView(12957662, 4825407, 12958662, 4826407, 12));
    tag_CityRst city;
    ASSERT_TRUE(engine.pumpUntil([&] { return man->GetCurrentCity(city); }));
    EXPECT_EQ(city.code, 179);

    // A search whose connection fails while the city query is the latest.
    service.set("http://rgc.test/", MapReply::text("x", 500));
    ASSERT_TRUE(man->ReverseGeocode(1, 2));
    ASSERT_TRUE(man->RequestCityAtView(0, 0, 1000, 1000, 12));
    ASSERT_TRUE(waitForResults(1));
    EXPECT_EQ(results()[0], std::make_pair(44, 101));

    // A city-at-view reply of another type clears the current city.
    service.set("http://map.test/?qt=cen", MapReply::text(Reply(2, 0)));
    const std::size_t before = service.requestCount();
    ASSERT_TRUE(man->RequestCityAtView(5000, 5000, 6000, 6000, 12));
    ASSERT_TRUE(engine.pumpUntil([&] { return !man->GetCurrentCity(city); }));
    EXPECT_GT(service.requestCount(), before);
}

TEST_F(SearchServiceTest, StoredRecordsAnswerRepeatsAtOnce) {
    service.setDefault(MapReply::text(GoldenReply("reverse_geocode")));
    ASSERT_TRUE(man->ReverseGeocode(7, 8));
    ASSERT_TRUE(waitForResults(1));
    auto* address = static_cast<tag_AddrInfoRst*>(man->GetResult(44));
    ASSERT_NE(address, nullptr);
    // The point the stored record holds is answered without a query.
    ASSERT_TRUE(man->ReverseGeocode(address->x, address->y));
    ASSERT_TRUE(waitForResults(2));
    EXPECT_EQ(results()[1], std::make_pair(44, 0));
    EXPECT_EQ(service.requestCount(), 1u);

    // A geocode without a city name is always sent.
    service.setDefault(MapReply::text(GoldenReply("geocode")));
    ASSERT_TRUE(man->Geocode(Text("x"), 131, nullptr));
    ASSERT_TRUE(waitForResults(3));
    ASSERT_TRUE(man->Geocode(Text("x"), 131, nullptr));
    ASSERT_TRUE(waitForResults(4));
    EXPECT_EQ(service.requestCount(), 3u);
}

TEST_F(SearchServiceTest, InBoundsResultsCarryTheCentrePoint) {
    service.setDefault(MapReply::text(GoldenReply("poi_in_bounds")));
    ASSERT_TRUE(man->PoiSearchInBounds(Text("bank"), 100, 200, 300, 400, 131, 0, 10, nullptr));
    ASSERT_TRUE(waitForResults(1));
    auto* list = static_cast<tag_PoiListRst*>(man->GetResult(21));
    ASSERT_NE(list, nullptr);
    ASSERT_GE(list->centerPois.GetSize(), 1);
    const tag_PoiInfo& centre = list->centerPois[list->centerPois.GetSize() - 1];
    EXPECT_STREQ(centre.name, "\xB5\xD8\xCD\xBC\xC9\xCF\xB5\xE3\xD1\xA1\xB5\xC4\xB5\xE3");
    EXPECT_EQ(centre.origin, 2);
    EXPECT_EQ(centre.point.GetPartPt(0, 0).x, 20000);
    EXPECT_EQ(centre.point.GetPartPt(0, 0).y, 30000);
    EXPECT_EQ(list->bounds[2], 300);
}

// What the map SDK relies on: every kind of query reaches the service in its
// form, and its answer is read back through GetResult under its type.
TEST_F(SearchServiceTest, EveryEntryIsAnsweredUnderItsType) {
    const struct {
        const char* golden;
        int type;
        std::function<bool()> entry;
    } cases[] = {
        {"suggestion", 506, [&] { return man->SuggestionSearch(Text("ka"), 0, 131); }},
        {"bus_line", 18, [&] { return man->BusLineSearch(131, Text("line-uid"), nullptr); }},
        {"geocode", 35, [&] { return man->Geocode(Text("road 1"), -1, "\xBA\xBC\xD6\xDD"); }},
        {"poi_multi", 45,
         [&] { return man->PoiMultiSearchInBounds(Text("a$$b"), 2, 1, 2, 3, 4, 131, 0, 10, nullptr); }},
        {"transit", 14,
         [&] {
             tag_RPNode a;
             a.kind = 1;
             a.x = 12958000;
             a.y = 4825000;
             tag_RPNode b = a;
             b.y += 5000;
             return man->TransitSearch(a, b, 4, 131, nullptr);
         }},
    };
    std::size_t seen = 0;
    for (const auto& c : cases) {
        service.setDefault(MapReply::text(GoldenReply(c.golden)));
        ASSERT_TRUE(c.entry()) << c.golden;
        EXPECT_EQ(man->GetPendingType(), c.type);
        ASSERT_TRUE(waitForResults(seen + 1)) << c.golden;
        EXPECT_EQ(results()[seen].first, c.type) << c.golden;
        EXPECT_NE(man->GetResult(c.type), nullptr) << c.golden;
        ++seen;
    }
    EXPECT_EQ(man->GetResult(33), nullptr);
    EXPECT_NE(service.requests()[1].url.find("&uid=line%2Duid"), std::string::npos);
}

TEST_F(SearchServiceTest, RefusedQueriesPostNothing) {
    EXPECT_FALSE(man->PoiSearchInCity(Text("a"), 131, 0, -1, nullptr));
    EXPECT_FALSE(man->SuggestionSearch(CVString(), 0, 131));
    tag_RPNode bad;
    bad.kind = 3;
    EXPECT_FALSE(man->TransitSearch(bad, bad, 0, 131, nullptr));
    engine.harness().drain();
    EXPECT_TRUE(results().empty());
    EXPECT_EQ(service.requestCount(), 0u);
}

// The map SDK hands route policies through as the user picked them; the
// service reads its own preference values.
TEST_F(SearchServiceTest, RoutePoliciesReachTheServiceAsItReadsThem) {
    tag_RPNode a;
    a.kind = 1;
    a.x = 12958000;
    a.y = 4825000;
    tag_RPNode b = a;
    b.y += 3000;
    const struct {
        int kind;  // 14 transit, 20 driving
        int policy;
        const char* sent;
    } cases[] = {
        {14, 4, "sy=2"}, {14, 5, "sy=3"}, {14, 6, "sy=4"}, {14, 0, "sy=0"}, {14, 3, "sy=0"},  {14, 7, "sy=0"},
        {20, 1, "sy=1"}, {20, 2, "sy=2"}, {20, 0, "sy=0"}, {20, 3, "sy=0"}, {20, -1, "sy=0"},
    };
    std::size_t seen = 0;
    for (const auto& c : cases) {
        service.setDefault(MapReply::text(GoldenReply(c.kind == 14 ? "transit" : "driving")));
        b.x += 1;  // a new query each time
        const bool sent = c.kind == 14 ? man->TransitSearch(a, b, c.policy, 131, nullptr)
                                       : man->DrivingSearch(131, 131, 131, a, b, c.policy, nullptr, nullptr, nullptr);
        ASSERT_TRUE(sent) << c.kind << "/" << c.policy;
        EXPECT_EQ(man->GetPendingType(), c.kind);
        ASSERT_TRUE(waitForResults(seen + 1));
        EXPECT_EQ(results()[seen].first, c.kind);
        ASSERT_EQ(service.requestCount(), seen + 1);
        EXPECT_NE(service.requests()[seen].url.find(c.sent), std::string::npos)
            << c.kind << "/" << c.policy << ": " << service.requests()[seen].url;
        ++seen;
    }
}

// Only the types that carry a record have a slot; any other type, however
// large or negative, reads as nothing.
TEST_F(SearchServiceTest, ResultSlotsHoldOnlyTheirTypes) {
    service.setDefault(MapReply::text(GoldenReply("poi_in_city")));
    ASSERT_TRUE(man->PoiSearchInCity(Text("咖啡"), 131, 0, 10, nullptr));
    ASSERT_TRUE(waitForResults(1));
    ASSERT_NE(man->GetResult(11), nullptr);
    for (int type : {-1, 0, 1, 3, 5, 8, 13, 19, 100, 501, 508, 999, 1 << 20})
        EXPECT_EQ(man->GetResult(type), nullptr) << type;
}

// A reply of a type the search did not ask for ends that search with "no
// result" and fills no other search's result.
TEST_F(SearchServiceTest, AReplyOfAnotherKindEndsThePendingSearch) {
    service.setDefault(MapReply::text(GoldenReply("poi_in_city")));
    ASSERT_TRUE(man->ReverseGeocode(12958000, 4825000));
    ASSERT_TRUE(waitForResults(1));
    EXPECT_EQ(results()[0],
              std::make_pair(static_cast<int>(SRT_REVERSE_GEOCODE), static_cast<int>(SEARCH_ERR_NO_RESULT)));
    EXPECT_EQ(man->GetResult(SRT_REVERSE_GEOCODE), nullptr);
    EXPECT_EQ(static_cast<tag_PoiListRst*>(man->GetResult(SRT_POI_IN_CITY))->count, 0);
    // The kinds a keyword search may be answered with still answer it.
    service.setDefault(MapReply::text(GoldenReply("city_list")));
    ASSERT_TRUE(man->PoiSearchInCity(Text("咖啡"), -1, 0, 10, nullptr));
    ASSERT_TRUE(waitForResults(2));
    EXPECT_EQ(results()[1], std::make_pair(static_cast<int>(SRT_CITY_LIST), 0));
}

// A route kept in the reply cache is freed when five later routes push it
// out: its result slot lets go of it instead of pointing at freed memory.
TEST_F(SearchServiceTest, ResultSlotsLetGoOfRecordsTheCacheFrees) {
    tag_RPNode a;
    a.kind = 1;
    a.x = 12958000;
    a.y = 4825000;
    tag_RPNode b = a;
    b.y += 5000;
    service.setDefault(MapReply::text(GoldenReply("transit")));
    ASSERT_TRUE(man->TransitSearch(a, b, 4, 131, nullptr));
    ASSERT_TRUE(waitForResults(1));
    ASSERT_NE(man->GetResult(SRT_TRANSIT), nullptr);
    service.setDefault(MapReply::text(GoldenReply("driving")));
    for (int i = 1; i <= 5; ++i) {
        b.y += 1000;
        ASSERT_TRUE(man->DrivingSearch(131, 131, 131, a, b, 0, nullptr, nullptr, nullptr));
        ASSERT_TRUE(waitForResults(static_cast<std::size_t>(i) + 1));
        ASSERT_EQ(results().back().first, SRT_DRIVING);
    }
    EXPECT_EQ(man->GetResult(SRT_TRANSIT), nullptr);
    EXPECT_NE(man->GetResult(SRT_DRIVING), nullptr);
}

// An empty list is answered as "no result" whether it comes from the
// service or, the second time, from the reply cache.
TEST_F(SearchServiceTest, EmptyPoiListIsNoResultAlsoFromTheCache) {
    service.setDefault(MapReply::text("{\"result\":{\"type\":11,\"error\":0,\"total\":0},\"content\":[]}"));
    ASSERT_TRUE(man->PoiSearchInCity(Text("nothing"), 131, 0, 10, nullptr));
    ASSERT_TRUE(waitForResults(1));
    EXPECT_EQ(results()[0], std::make_pair(11, 11));
    ASSERT_TRUE(man->PoiSearchInCity(Text("nothing"), 131, 0, 10, nullptr));
    ASSERT_TRUE(waitForResults(2));
    EXPECT_EQ(results()[1], std::make_pair(11, 11));
    EXPECT_EQ(service.requestCount(), 1u);
}

TEST_F(SearchServiceTest, BusLineSearchSaysWhetherItsQueryWentOut) {
    MapReply stalled = MapReply::text(GoldenReply("bus_line"));
    stalled.fault = MapReply::Fault::Stall;
    service.setDefault(stalled);
    EXPECT_TRUE(man->BusLineSearch(131, Text("line-uid"), nullptr));
    ASSERT_TRUE(service.waitForRequests(1));
    // The HTTP client refuses the same query while the first is under way.
    EXPECT_FALSE(man->BusLineSearch(131, Text("line-uid"), nullptr)) << "the same query while the first is under way";
    EXPECT_EQ(service.requestCount(), 1u);
}

TEST_F(SearchServiceTest, TheLatestBusLineSearchIsAnswered) {
    service.setDefault(MapReply::text(GoldenReply("bus_line")));
    EXPECT_TRUE(man->BusLineSearch(131, Text("line-uid"), nullptr));
    man->BusLineSearch(131, Text("line-uid"), nullptr);
    ASSERT_TRUE(waitForResults(1));
    engine.harness().drain();
    EXPECT_EQ(results().size(), 1u);
    EXPECT_EQ(results()[0].first, 18);
}

TEST(SearchRecordsTest, RouteEndsStartEmpty) {
    tag_RPNode node;
    EXPECT_EQ(node.x, 0);
    EXPECT_EQ(node.y, 0);
    EXPECT_EQ(node.kind, 0);
    EXPECT_GE(sizeof node.name, 99u) << "98 bytes of name and the zero byte";
    for (char c : node.name) ASSERT_EQ(c, 0);
}

// The device identifier is kept in the application home.
class SearchIdentityTest : public testsupport::TempHomeTest {};

TEST_F(SearchIdentityTest, DeviceInfoTakesTheScreenMetricsRecordedAtStartUp) {
    tagScreenInfo saved{};
    GetScreenInfo(&saved);
    SetScreenMetrics(640, 960, 326, 327);
    CSysInfo info;
    info.InitDeviceInfo();
    EXPECT_EQ(info.screenWidth, 640);
    EXPECT_EQ(info.screenHeight, 960);
    EXPECT_EQ(info.dpiX, 326);
    EXPECT_EQ(info.dpiY, 327);
    SetScreenMetrics(saved.width, saved.height, saved.dpiX, saved.dpiY);
}

}  // namespace
}  // namespace mapengine::testing

namespace mapengine::testing {
namespace {

// The offline task city reply reaches the record store: the stored versions
// go into every city, new cities are queued, and block names that are not a
// column and a row never get in.
TEST_F(SearchServiceTest, OfflineTaskCitiesAreHandedToTheRecordStore) {
    char folder[] = "/tmp/offline-handover-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::vector<std::pair<unsigned, int>> posted;
    COfflineRecordStore store(
        CVString((std::string(folder) + "/").c_str()),
        [&](int, unsigned msg, int w, int) { posted.emplace_back(msg, w); }, man);
    man->SetOfflineStore(&store);
    urls->SetOfflineTaskAddress(CVString("http://map.test/"));
    service.setDefault(MapReply::text(
        "{\"result\":{\"type\":507,\"error\":0},\"content\":[{\"name\":\"hz\",\"cityid\":\"131\","
        "\"task\":\"1_2|../x|3_4|7\",\"size\":\"100\",\"center_x\":\"5\",\"center_y\":\"6\",\"l\":\"11\","
        "\"ls\":\"3\",\"le\":\"18\",\"cityver\":\"7\"}]}"));
    COLVersionRecord v;
    v.picVersion = CVString("21");
    v.taskVersion = CVString("22");
    ASSERT_EQ(store.Command(COfflineRecordStore::kSetVersion, &v, nullptr), 1);
    CVArray<int> ids;
    ids.Add(131);
    ASSERT_TRUE(man->RequestOfflineTaskCities(0, ids));
    ASSERT_TRUE(waitForResults(1));
    EXPECT_EQ(results()[0].first, 507);
    COLUpdateRecord key;
    key.local.id = 131;
    COLUpdateRecord* city = nullptr;
    ASSERT_EQ(store.Command(COfflineRecordStore::kFind, &key, &city), 1);
    const COLUpdateElement& s = city->server;
    EXPECT_EQ(s.name.Compare("hz"), 0);
    EXPECT_EQ(std::vector<int>({s.size, s.x, s.y, s.baseLevel, s.startLevel, s.endLevel}),
              std::vector<int>({100, 5, 6, 11, 3, 18}));
    EXPECT_EQ(s.dataVersion.Compare("21"), 0);
    EXPECT_EQ(s.mapVersion.Compare("22"), 0);
    EXPECT_EQ(s.cityVersion.Compare("7"), 0);
    ASSERT_EQ(s.blockNames.GetSize(), 2);
    EXPECT_EQ(s.blockNames[1].Compare("3_4"), 0);
    EXPECT_EQ(city->local.state, COLUpdateElement::kQueued);
    EXPECT_EQ(posted, (std::vector<std::pair<unsigned, int>>{{EMSG_OFFLINE_CMD, 1}}));
    man->SetOfflineStore(nullptr);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace mapengine::testing
