// The search object end to end: requests checked and handed to the engine's
// search manager, answered by the local map service, converted and delivered
// to the one search delegate.

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "map/engine/core/control/engine_root.h"
#include "map/engine/runtime/global_man.h"
#include "map/engine/search/place_records.h"
#include "map/engine/search/search_man.h"
#include "map/sdk/search.h"
#include "tests/map_sdk/sdk_fixture.h"

namespace mapsdk::testing {
namespace {

// Reads a stored answer below the source directory, or below the working directory when the
// variable is not set. A file that cannot be opened gives an empty string and no error here, so
// the test fails later, on the answer.
std::string Golden(const std::string& name) {
    const char* root = std::getenv("CORVANE_SOURCE_DIR");
    std::ifstream in(std::string(root == nullptr ? "." : root) + "/tests/map_search/golden/" + name + ".json");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A started manager and one search object over the base fixture. The manager must be up before the
// search object is made, and the search object goes before the manager on the way down.
class SearchTest : public SdkTest {
protected:
    void SetUp() override {
        SdkTest::SetUp();
        makeStartedManager();
        search = std::make_shared<DIZSearch>();
        search->setDelegate(delegate);
    }
    void TearDown() override {
        search.reset();
        SdkTest::TearDown();
    }
    // Waits for at least n deliveries. It does not show that no more will follow, so tests that
    // care about that check the size as well.
    bool waitForDeliveries(std::size_t n) {
        return runUntil([&] { return delegate->deliveries.size() >= n; });
    }
    // The search requests alone: other engine clients may reach the same service.
    std::vector<std::string> searchUrls() {
        std::vector<std::string> urls;
        for (const fakes::MapRequest& r : service.requests())
            if (r.url.find("?qt=") != std::string::npos) urls.push_back(r.url);
        return urls;
    }
    std::string lastUrl() {
        const std::vector<std::string> urls = searchUrls();
        // Empty when no search was sent, so a check that some text is absent from it passes in
        // that case too.
        return urls.empty() ? std::string() : urls.back();
    }

    std::shared_ptr<DIZSearch> search;
};

TEST_F(SearchTest, ReverseGeocodeOfAFixReachesTheDelegateAsAnAddress) {
    service.setDefault(fakes::MapReply::text(Golden("reverse_geocode")));
    ASSERT_TRUE(search->reverseGeocode({30.2592, 120.1447}));
    ASSERT_TRUE(waitForDeliveries(1));
    const Delivery& d = delegate->deliveries[0];
    EXPECT_EQ(d.method, "addr");
    EXPECT_EQ(d.errorCode, 0);
    const DIZAddrInfo& a = delegate->addr;
    EXPECT_EQ(a.strAddr, "浙江省杭州市西湖区北山街84号");
    EXPECT_TRUE(a.hasAddressComponent);
    EXPECT_EQ(a.addressComponent.province, "浙江省");
    EXPECT_EQ(a.addressComponent.city, "杭州市");
    EXPECT_EQ(a.addressComponent.district, "西湖区");
    EXPECT_EQ(a.addressComponent.streetName, "北山街");
    EXPECT_EQ(a.addressComponent.streetNumber, "84号");
    // The tolerance allows latitudes from 29.1 to 43.1 and, below, longitudes from 109.4 to 123.4.
    // This catches swapped axes or a wrong unit, not a small shift.
    EXPECT_NEAR(a.geoPt.latitude, 36.1, 7) << "somewhere in eastern China";
    EXPECT_NEAR(a.geoPt.longitude, 116.4, 7);
    ASSERT_TRUE(a.poiList.has_value());
    ASSERT_EQ(a.poiList->size(), 1u);
    const DIZPoiInfo& poi = *(*a.poiList)[0];
    EXPECT_EQ(poi.name, "断桥");
    EXPECT_EQ(poi.uid, std::nullopt) << "the places around an address carry no uid";
    EXPECT_EQ(poi.city, "杭州市");
    EXPECT_EQ(poi.postcode, "310007");
}

TEST_F(SearchTest, GeocodeCarriesThePointAndNoAddressParts) {
    // The stored answer is served whatever is asked, so the sent URL has to be checked separately
    // to see what became of the city.
    service.setDefault(fakes::MapReply::text(Golden("geocode")));
    // A city longer than 16 units is left out, not refused.
    ASSERT_TRUE(search->geocode("西湖区北山街84号", "一二三四五六七八九十一二三四五六七"));
    ASSERT_TRUE(waitForDeliveries(1));
    EXPECT_EQ(delegate->deliveries[0].errorCode, 0);
    EXPECT_EQ(delegate->addr.strAddr, "西湖区北山街84号");
    EXPECT_FALSE(delegate->addr.hasAddressComponent);
    EXPECT_FALSE(delegate->addr.poiList.has_value());
    EXPECT_GT(delegate->addr.geoPt.latitude, 20);
    // %E4%B8%80 is the first character of the city in percent-encoded UTF-8. The address does not
    // contain that character, so finding it could only mean that the city was sent.
    EXPECT_EQ(lastUrl().find("%E4%B8%80"), std::string::npos) << "no city sent: " << lastUrl();
}

TEST_F(SearchTest, PoiListGivesItsPagesByThePageCapacity) {
    service.setDefault(fakes::MapReply::text(Golden("poi_in_city")));
    // Must come after the search object is made, because making one sets the shared capacity back
    // to 10.
    DIZSearch::setPageCapacity(5);
    ASSERT_TRUE(search->poiSearchInCity(std::string("杭州"), std::string("咖啡"), 0));
    ASSERT_TRUE(waitForDeliveries(1));
    ASSERT_EQ(delegate->deliveries[0].errorCode, 0);
    EXPECT_EQ(delegate->deliveries[0].searchType, 11);
    ASSERT_TRUE(delegate->pois);
    ASSERT_EQ(delegate->pois->size(), 1u);
    const DIZPoiResult& r = *(*delegate->pois)[0];
    EXPECT_EQ(r.totalPoiNum, 23);
    // 23 / 5 is 4.6, rounded up to 5 pages. With the usual capacity of 10 it would be 3.
    EXPECT_EQ(r.pageNum, 5) << "23 places, 5 to a page";
    ASSERT_TRUE(r.poiInfoList.has_value());
    // currPoiNum counts the places on this page, while totalPoiNum counts all that were found.
    EXPECT_EQ(r.currPoiNum, static_cast<int>(r.poiInfoList->size()));
    ASSERT_GE(r.poiInfoList->size(), 1u);
    EXPECT_EQ((*r.poiInfoList)[0]->name, "西湖咖啡馆");
    EXPECT_EQ((*r.poiInfoList)[0]->uid, "a1b2c3");
}

TEST_F(SearchTest, PagesAreCountedByTheCapacityTheSearchWasSentWith) {
    service.setDefault(fakes::MapReply::text(Golden("poi_in_city")));
    // The capacity is remembered when the request goes out. If it were read when the answer
    // arrives, the second search object would already have set it to 10 and the page count would
    // be 3.
    DIZSearch::setPageCapacity(5);
    ASSERT_TRUE(search->poiSearchInCity(std::string("杭州"), std::string("咖啡"), 0));
    // Another screen makes its own search object meanwhile: the capacity goes back to 10.
    auto other = std::make_shared<DIZSearch>();
    ASSERT_EQ(DIZSearch::getPageCapacity(), 10);
    ASSERT_TRUE(waitForDeliveries(1));
    ASSERT_TRUE(delegate->pois && delegate->pois->size() == 1u);
    EXPECT_EQ((*delegate->pois)[0]->pageNum, 5) << "23 places, 5 to a page as asked";
}

// An engine ended with its searches: the next one pages its answers by 10
// until it sends one, whatever capacity the last engine's search had.
TEST_F(SearchTest, ANewEngineKeepsNoCapacityOfTheLastEnginesSearch) {
    service.setDefault(fakes::MapReply::text(Golden("poi_in_city")));
    DIZSearch::setPageCapacity(5);
    ASSERT_TRUE(search->poiSearchInCity(std::string("杭州"), std::string("咖啡"), 0));
    ASSERT_TRUE(waitForDeliveries(1));
    // requestPageCapacity is the value kept from the last request sent, separate from the one that
    // setPageCapacity changes for the next request.
    ASSERT_EQ(DIZSearch::requestPageCapacity(), 5);
    // The search object and the manager both have to go, and the queue has to be run, before a new
    // engine is started. The search pointer stays empty afterwards, which TearDown accepts.
    search.reset();
    manager.reset();
    drain();
    makeStartedManager();
    EXPECT_EQ(DIZSearch::requestPageCapacity(), 10);
}

TEST_F(SearchTest, PositionsOffTheGlobeAreRefusedBeforeAnythingIsSent) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    // Covers both axes with values that are not numbers and infinite ones, then finite ones out of
    // range. 1e300 passes a finiteness check and is stopped only by the range, and 91 and 181 lie
    // just past the limits of 90 and 180.
    const DIZCoordinate bad[] = {{nan, 120.16},   {30.25, nan}, {inf, 120.16}, {30.25, -inf},
                                 {1e300, 120.16}, {91, 120.16}, {30.25, 181}};
    const DIZCoordinate hz{30.25, 120.16};
    for (const DIZCoordinate& c : bad) {
        SCOPED_TRACE(::testing::Message() << c.latitude << ", " << c.longitude);
        EXPECT_FALSE(search->reverseGeocode(c));
        EXPECT_FALSE(search->poiSearchNearBy(std::string("咖啡"), c, 500, 0));
        // The bad position is the first corner here and the second corner in the next call, so
        // both corners are seen to be checked.
        EXPECT_FALSE(search->poiSearchInbounds(std::string("咖啡"), c, hz, 0));
        EXPECT_FALSE(search->poiMultiSearchInbounds(std::vector<std::string>{"a", "b"}, hz, c, 0));
    }
    // Runs whatever the refused calls might have queued, so that a request sent late would still
    // show up in the list.
    drain();
    EXPECT_TRUE(searchUrls().empty());
}

TEST_F(SearchTest, DrivingAnswerArrivesAsAPlan) {
    service.setDefault(fakes::MapReply::text(Golden("driving")));
    // The start is given by its point alone and needs no city. The end has only a name, which a
    // driving search accepts only together with its city.
    auto start = std::make_shared<DIZPlanNode>();
    start->pt = {30.25, 120.16};
    auto end = std::make_shared<DIZPlanNode>();
    end->name = "西湖";
    ASSERT_TRUE(search->drivingSearch(std::nullopt, start, std::string("杭州"), end));
    ASSERT_TRUE(waitForDeliveries(1));
    EXPECT_EQ(delegate->deliveries[0].method, "driving");
    ASSERT_EQ(delegate->deliveries[0].errorCode, 0);
    ASSERT_TRUE(delegate->plan && delegate->plan->routePlans.has_value());
    ASSERT_EQ(delegate->plan->routePlans->size(), 1u);
    const DIZRoute& route = *(*(*delegate->plan->routePlans)[0]->routes)[0];
    EXPECT_GT(route.distance, 0);
    EXPECT_GT(route.pointsCount(), 0);
}

TEST_F(SearchTest, ADelegateThatDoesNotTakeAResultGetsNothing) {
    service.setDefault(fakes::MapReply::text(Golden("poi_in_city")));
    // Only address results are taken, so the place answer that comes back has nowhere to go.
    delegate->only = {DIZSearchCallback::AddrResult};
    ASSERT_TRUE(search->poiSearchInCity(std::nullopt, std::string("咖啡"), 0));
    ASSERT_TRUE(service.waitForRequests(1));
    drain();
    // An absence cannot be waited for. The predicate is never true, so the loop runs for the full
    // 0.3 seconds and gives the answer time to arrive.
    runUntil([] { return false; }, 0.3);
    EXPECT_TRUE(delegate->deliveries.empty());
}

TEST_F(SearchTest, TheLastSearchObjectToGoClearsTheDelegateForAll) {
    service.setDefault(fakes::MapReply::text(Golden("geocode")));
    auto other = std::make_shared<RecordingSearchDelegate>();
    {
        DIZSearch second;
        // The search delegate is one for all search objects: setting it through the second
        // replaces the one set in SetUp. The request then goes out through the first object, and
        // its answer still reaches the new delegate.
        second.setDelegate(other);
        EXPECT_EQ(DIZSearch::getPageCapacity(), 10);
        ASSERT_TRUE(search->geocode("北山街", ""));
        ASSERT_TRUE(runUntil([&] { return other->deliveries.size() == 1; })) << "the delegate set last gets it";
    }
    // The end of the second object cleared the shared delegate, although the first object still
    // exists and had set one of its own earlier. Code that keeps a search object has to set its
    // delegate again after another one has gone.
    EXPECT_EQ(DIZNotifier::searchDelegate(), nullptr);
    EXPECT_TRUE(delegate->deliveries.empty());
}

TEST_F(SearchTest, BusLineSearchIsYesOnlyWhenItsRequestWentOut) {
    fakes::MapReply stalled = fakes::MapReply::text(Golden("bus_line"));
    // The service takes the request but holds back the answer, which keeps the first search under
    // way while the second is tried.
    stalled.fault = fakes::MapReply::Fault::Stall;
    service.setDefault(stalled);
    EXPECT_TRUE(search->busLineSearch(std::string("杭州"), std::string("line-uid")));
    ASSERT_TRUE(service.waitForRequests(1));
    // The same line while the first is under way is not sent again.
    EXPECT_FALSE(search->busLineSearch(std::string("杭州"), std::string("line-uid")));
    drain();
    EXPECT_EQ(searchUrls().size(), 1u);
}

TEST_F(SearchTest, RequestsAreCheckedBeforeTheyAreSent) {
    // Stalled replies keep answers from arriving between the cases, so that only the return value
    // of each request counts.
    service.setDefault([] {
        fakes::MapReply r = fakes::MapReply::text("{}");
        r.fault = fakes::MapReply::Fault::Stall;
        return r;
    }());
    // 99 is the longest key accepted; the case with one more letter reaches 100 and is refused.
    const std::string key99(99, 'k');
    // Sixteen characters, which take 48 bytes in UTF-8. That it is accepted and one character more
    // is not shows that the limit counts text units, not bytes.
    const std::string city16 = "一二三四五六七八九十一二三四五六";
    const DIZCoordinate hz{30.25, 120.16};
    // Without a point the node keeps the default coordinate, so it can be found by its name only.
    auto named = [](std::optional<std::string> name, DIZCoordinate pt = {}) {
        auto node = std::make_shared<DIZPlanNode>();
        node->name = std::move(name);
        node->pt = pt;
        return node;
    };
    // The cases share one search object and run in order. Accepted searches stay under way, so
    // they use different keys such as a1 and uid1; a repeat could be refused for being under way,
    // not for its contents.
    const struct {
        const char* what;
        std::function<bool()> request;
        bool accepted;
    } cases[] = {
        {"key of 99", [&] { return search->poiSearchInCity(std::nullopt, key99, 0); }, true},
        {"key of 100", [&] { return search->poiSearchInCity(std::nullopt, key99 + "k", 0); }, false},
        {"city of 16", [&] { return search->poiSearchInCity(city16, std::string("a1"), 0); }, true},
        {"city of 17", [&] { return search->poiSearchInCity(city16 + "七", std::string("a2"), 0); }, false},
        {"page -1", [&] { return search->poiSearchInCity(std::nullopt, std::string("a3"), -1); }, false},
        {"no key", [&] { return search->poiSearchInCity(std::nullopt, std::nullopt, 0); }, false},
        {"empty address", [&] { return search->geocode("", "杭州"); }, false},
        {"one key", [&] { return search->poiMultiSearchInbounds(std::vector<std::string>{"a"}, hz, hz, 0); }, false},
        {"eleven keys", [&] { return search->poiMultiSearchInbounds(std::vector<std::string>(11, "a"), hz, hz, 0); },
         false},
        {"key with $$",
         [&] {
             // A key may not contain $$ itself, however short it is.
             return search->poiMultiSearchInbounds(std::vector<std::string>{"a$$b", "c"}, hz, hz, 0);
         },
         false},
        {"joined 100",
         [&] {
             // Each key is within the limit alone, but the limit holds for the joined text: 49 +
             // 49 is 98, and two characters between them make 100.
             return search->poiMultiSearchInbounds(std::vector<std::string>{key99.substr(0, 49), key99.substr(0, 49)},
                                                   hz, hz, 0);
         },
         false},
        {"two keys",
         [&] {
             // Two is the least number of keys for a multiple search: one is refused above, and so
             // are eleven.
             return search->poiMultiSearchInbounds(std::vector<std::string>{"a", "b"}, hz, hz, 0);
         },
         true},
        {"radius 0", [&] { return search->poiSearchNearBy(std::string("a4"), hz, 0, 0); }, false},
        {"transit start without point or name",
         [&] {
             // Latitude 0 with longitude 120 does not count as a point, so without a name the node
             // says nothing about where to start.
             return search->transitSearch(std::string("杭州"), named(std::nullopt, {0, 120}), named("西湖"));
         },
         false},
        {"transit start by a name of one unit",
         [&] { return search->transitSearch(std::string("杭州"), named("a"), named("西湖")); }, true},
        {"transit without city", [&] { return search->transitSearch(std::string(""), named("a"), named("b")); }, false},
        {"driving name without its city",
         [&] { return search->drivingSearch(std::nullopt, named("a"), std::string("杭州"), named("b")); }, false},
        {"driving by point",
         [&] { return search->drivingSearch(std::nullopt, named("a", hz), std::nullopt, named("b", hz)); }, true},
        {"suggestion empty", [&] { return search->suggestionSearch(std::string("")); }, false},
        {"bus line without key", [&] { return search->busLineSearch(std::string("杭州"), std::string("")); }, false},
        {"bus line", [&] { return search->busLineSearch(std::string("杭州"), std::string("uid1")); }, true},
    };
    // The requests are sent here, not when the table is built. EXPECT lets the remaining cases run
    // after one fails, and the label names the one that did.
    for (const auto& c : cases) EXPECT_EQ(c.request(), c.accepted) << c.what;
}

TEST_F(SearchTest, PoliciesAndPageCapacityKeepTheirRanges) {
    // A policy out of range does not raise an error but falls back to a default: 7 becomes 3 for
    // transit and 3 becomes 0 for driving. The values one lower, 6 and 2, are kept.
    search->setTransitPolicy(7);
    search->setDrivingPolicy(3);
    EXPECT_EQ(search->transitPolicy(), 3);
    EXPECT_EQ(search->drivingPolicy(), 0);
    search->setTransitPolicy(6);
    search->setDrivingPolicy(2);
    EXPECT_EQ(search->transitPolicy(), 6);
    EXPECT_EQ(search->drivingPolicy(), 2);
    // 0 and 51 lie just outside the range and leave the capacity at 10; 50 is the largest value
    // taken.
    for (int bad : {0, 51}) DIZSearch::setPageCapacity(bad);
    EXPECT_EQ(DIZSearch::getPageCapacity(), 10);
    DIZSearch::setPageCapacity(50);
    EXPECT_EQ(DIZSearch::getPageCapacity(), 50);
}

}  // namespace
}  // namespace mapsdk::testing
