// Initial values and copies of the result records.

#include <cstring>

#include "map/engine/search/search_records.h"
#include "tests/map_runtime/engine_fixture.h"

namespace mapengine::testing {
namespace {

using RecordsTest = EngineTest;

TEST_F(RecordsTest, NewRecordsHoldTheirInitialValues) {
    // These defaults are not zero, so clearing a record's memory is no substitute for constructing
    // it.
    EXPECT_EQ(tag_PoiInfo().distance, -1);
    EXPECT_EQ(tag_OfflineTask().cityId, -1);
    EXPECT_EQ(tag_RPAddrRst().routeKind, 3);
    EXPECT_EQ(tag_BusRouteRst().planKind, 3);
    tag_CityRst city;
    EXPECT_EQ(city.geometry.GetType(), 0);
    EXPECT_EQ(city.geometry.GetPartSize(), 0);
    // Byte 99 starts as zero, so a name that fills the bytes before it is still terminated.
    EXPECT_EQ(city.name[99], 0);
    // Arrays of records construct their elements with the same values.
    CRecordArray<tag_PoiInfo> pois;
    ASSERT_TRUE(pois.SetSize(3));
    EXPECT_EQ(pois[2].distance, -1);
}

TEST_F(RecordsTest, CopiedPoiIsIndependentOfItsSource) {
    tag_PoiInfo source;
    std::strcpy(source.name, "stop");
    source.point = CComplexPt(100, 200);
    for (int i = 0; i < 3; ++i) {
        tag_BusLineInfo line;
        // Only the first character is set; the rest of a new record's uid is zero, which makes it
        // a string of one letter.
        line.uid[0] = static_cast<char>('a' + i);
        source.busLines.Add(line);
    }
    {
        // The copy is changed and then destroyed at the end of this scope. The checks on the
        // source come after that, so they also catch a copy that shared storage and freed it.
        tag_PoiInfo copy(source);
        ASSERT_EQ(copy.busLines.GetSize(), 3);
        EXPECT_STREQ(copy.busLines[2].uid, "c");
        copy.busLines[0].uid[0] = 'z';
        copy.point.Clean();
    }
    EXPECT_EQ(source.busLines.GetSize(), 3);
    EXPECT_STREQ(source.busLines[0].uid, "a");
    EXPECT_EQ(source.point.GetPartPt(0, 0).x, 100);
}

TEST_F(RecordsTest, AssignedListHoldsExactlyTheSourcePois) {
    tag_PoiListRst target;
    // The target starts longer than the source, so an assignment that only overwrote the first
    // elements would leave 18 pois too many.
    target.pois.SetSize(20);
    tag_PoiListRst source;
    source.pois.SetSize(2);
    std::strcpy(source.pois[1].name, "second");
    source.altKeywords.count = 1;
    source.altKeywords.texts.Add(CVString("kw"));
    target = source;
    ASSERT_EQ(target.pois.GetSize(), 2);
    EXPECT_STREQ(target.pois[1].name, "second");
    EXPECT_EQ(target.altKeywords.texts.GetSize(), 1);
    const tag_PoiListRst& alias = target;
    // Both names are one object. An assignment that emptied its target before copying would lose
    // the two pois here.
    target = alias;  // assignment to itself changes nothing
    EXPECT_EQ(target.pois.GetSize(), 2);
}

TEST_F(RecordsTest, RoutePlansCopyDeeply) {
    tag_BusRoute plan;
    CRecordArray<tag_BusLine> legs;
    legs.SetSize(2);
    legs[1].geometry = CComplexPt(1, 2);
    // A plan holds an array of rides, each itself an array of bus lines with their own geometry,
    // so a copy has to go down through every level.
    plan.rides.Add(legs);
    plan.numbers.Add(5u);
    tag_BusRouteRst result;
    result.plans.Add(plan);
    tag_BusRouteRst copy;
    copy.plans.Copy(result.plans);
    // Cleaning the innermost geometry of the copy would empty the original too if any level in
    // between were shared.
    copy.plans[0].rides[0][1].geometry.Clean();
    EXPECT_EQ(result.plans[0].rides[0][1].geometry.GetPartSize(), 1);
    EXPECT_EQ(copy.plans[0].numbers[0], 5u);
}

}  // namespace
}  // namespace mapengine::testing
