// Geocoding, reverse geocoding, offline tasks, versions, location and point
// information: the failure paths and what each leaves behind.

#include <cstring>

#include "map/engine/search/search_parser.h"
#include "tests/map_runtime/engine_fixture.h"
#include "tests/map_search/reply_test_util.h"
#include "tests/map_search/snapshot.h"

namespace mapengine::testing {
namespace {

using OtherRepliesTest = EngineTest;

// An error reply that parses is still a success: the call returns true, error 4 is passed on as
// SEARCH_ERR_NO_RESULT, and the "wd" in the content is not taken over.
TEST_F(OtherRepliesTest, GeocodeNotFoundGivesCode11AndAnEmptyRecord) {
    CSearchParser p;
    tag_GeocodeRst r;
    // The old address and x of 5 go in first, so the empty values below prove that the record was
    // reset and not merely left as constructed.
    std::strcpy(r.address, "old");
    r.x = 5;
    int code = -1;
    EXPECT_TRUE(p.ParseGeocode(Reply(R"({"result":{"error":4},"content":{"wd":"x"}})").get(), r, code));
    EXPECT_EQ(code, SEARCH_ERR_NO_RESULT);
    EXPECT_STREQ(r.address, "");
    EXPECT_EQ(r.x, 0);
}

TEST_F(OtherRepliesTest, ReverseGeocodeIsAllOrNothing) {
    CSearchParser p;
    tag_AddrInfoRst r;
    std::strcpy(r.address, "previous");
    int code = -1;
    // The first neighbour is complete and only the second lacks "zip". A parser that filled the
    // record as it read would leave the new address and one neighbour behind.
    const char* secondLacksZip = R"({"result":{},"content":{"address":"new","business":"b","point":{"x":"1","y":"2"},
        "surround_poi":[{"name":"a","addr":"a","tel":"1","zip":"1","uid":"u","distance":"3","point":{"x":"1","y":"2"}},
                        {"name":"b","addr":"b","tel":"1","uid":"u","distance":"3","point":{"x":"1","y":"2"}}]}})";
    EXPECT_FALSE(p.ParseReverseGeocode(Reply(secondLacksZip).get(), r, code));
    EXPECT_STREQ(r.address, "previous");
    EXPECT_EQ(r.pois.GetSize(), 0);
    EXPECT_EQ(code, -1);

    // Unlike a geocode, a reverse geocode answered with an error sets the code but leaves the
    // earlier record standing.
    EXPECT_TRUE(p.ParseReverseGeocode(Reply(R"({"result":{"error":2}})").get(), r, code));
    EXPECT_EQ(code, SEARCH_ERR_NO_RESULT);
    EXPECT_STREQ(r.address, "previous");

    // Coordinates arrive as text and lose their fraction: "7.9" becomes 7. An empty neighbour list
    // is a valid answer, whereas a broken entry refuses the whole reply.
    const char* empty = R"({"result":{},"content":{"address":"new","business":"b","point":{"x":"7.9","y":"-2"},
        "surround_poi":[]}})";
    EXPECT_TRUE(p.ParseReverseGeocode(Reply(empty).get(), r, code));
    EXPECT_EQ(code, 0);
    EXPECT_STREQ(r.address, "new");
    EXPECT_EQ(r.x, 7);
    EXPECT_EQ(r.y, -2);
}

TEST_F(OtherRepliesTest, OfflineTasksKeepTheCitiesBeforeAMalformedOne) {
    CSearchParser p;
    CRecordArray<tag_OfflineTask> tasks;
    // The second city lacks "le". Cities are added one at a time, so the call returns false with
    // city 1 already in the array, and a caller must not take false to mean that nothing was
    // added.
    const char* reply = R"({"result":{},"content":[
        {"name":"a","cityid":"1","task":"t","size":1,"center_x":"1","center_y":"1","l":"1","ls":"1","le":"1","cityver":"v"},
        {"name":"b","cityid":"2","task":"t","size":1,"center_x":"1","center_y":"1","l":"1","ls":"1","cityver":"v"}]})";
    EXPECT_FALSE(p.ParseOfflineTasks(Reply(reply).get(), tasks));
    ASSERT_EQ(tasks.GetSize(), 1);
    EXPECT_EQ(tasks[0].cityId, 1);
}

TEST_F(OtherRepliesTest, OfflineVersions) {
    CSearchParser p;
    COLVersionRecord v;
    // The task version is a number where text is expected. That leaves the field empty without
    // failing the reply.
    EXPECT_TRUE(p.ParseOfflineVersion(
        Reply(R"({"result":{},"content":{"version":[{"pic_version":"p1","task_version":2,"city_version":"c1"}]}})")
            .get(),
        v));
    EXPECT_EQ(Utf8Of(v.picVersion), "p1");
    EXPECT_TRUE(v.taskVersion.IsEmpty());
    EXPECT_EQ(Utf8Of(v.cityVersion), "c1");
    // An empty version list is refused, and so is an entry that has only its picture version.
    EXPECT_FALSE(p.ParseOfflineVersion(Reply(R"({"result":{},"content":{"version":[]}})").get(), v));
    EXPECT_FALSE(p.ParseOfflineVersion(Reply(R"({"result":{},"content":{"version":[{"pic_version":"p"}]}})").get(), v));
}

TEST_F(OtherRepliesTest, NetworkLocation) {
    CSearchParser p;
    tag_NetLocationRst loc;
    // The reply below has no radius, so 77 must survive: a missing radius is no failure, and the
    // field keeps what the caller had.
    loc.radius = 77;
    EXPECT_TRUE(p.ParseLocation(
        Reply(R"({"result":{"error":"161"},"content":{"point":{"x":"120.5","y":"30.25"}}})").get(), loc));
    EXPECT_EQ(loc.error, 161);
    EXPECT_EQ(loc.radius, 77);
    EXPECT_DOUBLE_EQ(loc.x, 120.5);
    EXPECT_DOUBLE_EQ(loc.y, 30.25);
    // Here x is a JSON number and not text, which is enough to refuse the location.
    EXPECT_FALSE(
        p.ParseLocation(Reply(R"({"result":{},"content":{"radius":"5","point":{"x":120,"y":"30"}}})").get(), loc));
}

TEST_F(OtherRepliesTest, PointInformation) {
    CSearchParser p;
    tag_PoiInfo poi;
    EXPECT_TRUE(p.ParsePointInfo(
        Reply(R"({"content":{"point":"12958162.9|4825907.5","title":"东站","content":"a"}})").get(), poi));
    // The fraction is dropped before scaling by 100: 12958162.9 becomes 12958162, then 1295816200.
    // Scaling first would give 1295816290.
    EXPECT_EQ(poi.point.GetPartPt(0, 0).x, 1295816200);
    EXPECT_EQ(poi.point.GetPartPt(0, 0).y, 482590700);
    EXPECT_EQ(Utf8OfGbk(poi.name), "东站");
    EXPECT_FALSE(p.ParsePointInfo(Reply(R"({"content":{"point":"12958162.9,4825907.5"}})").get(), poi));
}

}  // namespace
}  // namespace mapengine::testing
