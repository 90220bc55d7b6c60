// Distance texts and the route description builders on replies whose arrays
// do not line up.

#include "map/engine/search/search_parser.h"
#include "tests/map_runtime/engine_fixture.h"
#include "tests/map_search/reply_test_util.h"
#include "tests/map_search/snapshot.h"

namespace mapengine::testing {
namespace {

using RouteTextsTest = EngineTest;

TEST_F(RouteTextsTest, FormatDistance) {
    // Short distances are rounded to the nearest ten and never below 10, so 14 gives 10 and 15
    // gives 20. The unit is chosen before rounding, from the exact metres: 999 rounds up to 1000米,
    // and 公里 starts at 1000.
    const std::pair<int, const char*> cases[] = {
        {7, "10米"},       {10, "10米"},        {14, "10米"},      {15, "20米"},     {999, "1000米"},
        {1000, "1.0公里"}, {12345, "12.3公里"}, {-5, "unchanged"}, {0, "unchanged"},
    };
    for (const auto& [metres, text] : cases) {
        // The text is set beforehand because zero and negative distances leave it as it was, so
        // callers must not expect it to be cleared.
        CVString out("unchanged");
        FormatDistance(metres, out);
        EXPECT_EQ(Utf8Of(out), text) << metres;
    }
}

TEST_F(RouteTextsTest, DrivingWithoutKeyPointArrayKeepsDistanceAndTime) {
    CSearchParser p;
    tag_CarRouteRst r;
    // The key points are an object where an array is expected. The parse still succeeds with
    // distance and time, but the link in "rss" is dropped as well.
    EXPECT_TRUE(p.ParseDriving(Reply(R"({"result":{"total":1},"content":{"dis":900,"time":60,"kps":{},
        "rss":[{"n":"a","d":5}]}})")
                                   .get(),
                               r));
    EXPECT_EQ(r.route.distance, 900);
    EXPECT_EQ(r.route.time, 60);
    EXPECT_EQ(r.route.keyPoints.GetSize(), 0);
    EXPECT_EQ(r.route.links.GetSize(), 0);
}

TEST_F(RouteTextsTest, MoreKeyPointsThanLinksAndMoreRidesThanStopLists) {
    CSearchParser p;
    tag_CarRouteRst car;
    // Three key points face a single link. The first is worded as a departure and the second as a
    // turn, although no link matches the second.
    EXPECT_TRUE(p.ParseDriving(Reply(R"({"result":{"end":[]},"content":{"kps":[{"rt":1,"tt":1},{"rt":4,"tt":4},
        {"rt":2}],"rss":[{"d":0}]}})")
                                   .get(),
                               car));
    EXPECT_EQ(Utf8Of(car.route.keyPoints[0].text1), "从起点向直行出发");
    EXPECT_EQ(Utf8Of(car.route.keyPoints[1].text1), "右转");

    tag_BusRouteRst bus;
    // Two rides share one stop list of two entries. The first ride's arrival stop "c" is taken
    // from the entry after its own, since the first entry has an empty "getOff".
    const char* transit = R"({"result":{},"content":[{"lines":[[{"name":"K8","station_num":2}],[{"name":"9"}]],
        "stops":[[{"getOn":{"name":"a"},"getOff":{},"walk":{}},{"getOn":{"name":"b"},"getOff":{"name":"c"},
        "walk":{}}]]}]})";
    EXPECT_TRUE(p.ParseTransit(Reply(transit).get(), bus));
    ASSERT_EQ(bus.plans.GetSize(), 1);
    EXPECT_EQ(Utf8Of(bus.plans[0].rides[0][0].text1), "乘坐K8路, 经过2站, 到达c站");
    // No stop list belongs to the second ride, so its text stays empty instead of being built from
    // the first ride's stops.
    EXPECT_TRUE(bus.plans[0].rides[1][0].text1.IsEmpty());
    EXPECT_EQ(bus.plans[0].numbers.GetSize(), 1);
}

}  // namespace
}  // namespace mapengine::testing
