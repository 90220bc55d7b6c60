// Engine result records to result objects, record by record.

#include <cstring>

#include "map/engine/search/other_records.h"
#include "map/engine/search/place_records.h"
#include "map/engine/search/route_records.h"
#include "map/sdk/map_geometry.h"
#include "map/sdk/result_conversion.h"
#include "map/sdk/search.h"
#include "tests/map_sdk/sdk_fixture.h"

namespace mapsdk::testing {
namespace {

using namespace mapengine;

// Coordinates are in hundredths of a map unit. With withPoint false the record's point is left as
// it was constructed. The names are copied unchecked into fixed arrays, so keep them short.
tag_PoiInfo Poi(const char* name, int x100 = 0, int y100 = 0, bool withPoint = true) {
    tag_PoiInfo poi;
    std::strcpy(poi.name, name);
    std::strcpy(poi.uid, "u1");
    std::strcpy(poi.address, "addr");
    if (withPoint) poi.point = CComplexPt(x100, y100);
    return poi;
}

class ConversionTest : public SdkTest {
protected:
    void SetUp() override {
        SdkTest::SetUp();
        manager = std::make_shared<DIZMapManager>();  // code pages for the GBK texts
        // The page counts below rest on this: 45 results make 5 pages of 10, and 40 make exactly
        // 4.
        DIZSearch::setPageCapacity(10);
    }
};

TEST_F(ConversionTest, PoiListFieldsPointsAndPages) {
    tag_PoiListRst list;
    // 599 and -199 hundredths become 5 and -1; rounding down would give -2 for the second, so the
    // negative value tells the two apart.
    list.pois.Add(Poi("", 599, -199));
    list.pois.Add(Poi("b", 0, 0, false));
    const struct { int total, pages; } pages[] = {{45, 5}, {40, 4}, {0, 0}};
    for (const auto& p : pages) {
        list.total = p.total;
        DIZPoiResultList out;
        ASSERT_TRUE(getPoiResult(out, &list, 11));
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0]->pageNum, p.pages) << p.total;
    }
    DIZPoiResultList out;
    ASSERT_TRUE(getPoiResult(out, &list, 21));
    const DIZPoiInfoList& pois = *out[0]->poiInfoList;
    ASSERT_EQ(pois.size(), 2u);
    EXPECT_EQ(pois[0]->name, "") << "an empty name is still a name";
    // A field left empty in the record becomes an absent value, unlike the name.
    EXPECT_EQ(pois[0]->phone, std::nullopt);
    EXPECT_EQ(pois[0]->postcode, std::nullopt);
    EXPECT_EQ(pois[0]->uid, "u1");
    EXPECT_EQ(pois[0]->city, std::nullopt);
    const DIZCoordinate expected = CoordinateFromMercator(5, -1);
    EXPECT_EQ(pois[0]->pt.latitude, expected.latitude) << "hundredths cut toward zero";
    EXPECT_EQ(pois[0]->pt.longitude, expected.longitude);
    EXPECT_EQ(pois[1]->pt.latitude, 0) << "no point keeps (0, 0)";
    EXPECT_EQ(pois[1]->pt.longitude, 0);
    // Counted from the records: list.total is still 0 from the last round of the loop.
    EXPECT_EQ(out[0]->currPoiNum, 2);

    DIZPoiResultList none;
    // Only a missing record is a failure. A type that yields no list, such as 26 below, still
    // returns true and adds nothing.
    EXPECT_FALSE(getPoiResult(none, nullptr, 11));
    EXPECT_TRUE(getPoiResult(none, &list, 26));
    EXPECT_TRUE(none.empty());
}

TEST_F(ConversionTest, SeveralKeywordsKeepTheirOrderAndAllEmptyIsNothing) {
    tag_PoiMultiRst multi;
    CRecordArray<tag_PoiInfo> empty;
    CRecordArray<tag_PoiInfo> some;
    some.Add(Poi("p"));
    multi.pois.Add(empty);
    multi.pois.Add(some);
    multi.pois.Add(empty);
    // Totals run in step with the lists. The 12 belongs to the middle keyword and gives 2 pages of
    // 10.
    for (int t : {0, 12, 0}) multi.totals.Add(t);
    DIZPoiResultList out;
    ASSERT_TRUE(getPoiResult(out, &multi, 45));
    // Keywords without places keep an entry with no list, so a result's index is still its
    // keyword's index.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_FALSE(out[0]->poiInfoList.has_value());
    EXPECT_FALSE(out[2]->poiInfoList.has_value());
    ASSERT_TRUE(out[1]->poiInfoList.has_value());
    EXPECT_EQ(out[1]->totalPoiNum, 12);
    EXPECT_EQ(out[1]->pageNum, 2);
    // Poi() did write a uid, but this conversion does not carry it over.
    EXPECT_EQ((*out[1]->poiInfoList)[0]->uid, std::nullopt);

    tag_PoiMultiRst allEmpty;
    allEmpty.pois.Add(empty);
    allEmpty.pois.Add(empty);
    DIZPoiResultList nothing;
    ASSERT_TRUE(getPoiResult(nothing, &allEmpty, 45));
    EXPECT_TRUE(nothing.empty());
}

TEST_F(ConversionTest, SuggestionsDropRepeatedKeywordsWithTheirCities) {
    tag_SuggestionResult s;
    auto add = [&](const char16_t* key, const char16_t* city) {
        // Key and city are added as a pair, so index i in one array belongs to index i in the
        // other.
        s.keys.Add(CVString(reinterpret_cast<const unsigned short*>(key)));
        s.firstPieces.Add(CVString(reinterpret_cast<const unsigned short*>(city)));
    };
    add(u"k1", u"c1");
    add(u"k2", u"c2");
    // The second k1 is dropped together with its city: c3 must not appear, or the cities would
    // slip against the keys.
    add(u"k1", u"c3");
    DIZSuggestionResult out;
    getSuggestionResult(out, &s);
    EXPECT_EQ(out.keyList, (std::vector<std::string>{"k1", "k2"}));
    EXPECT_EQ(out.cityList, (std::vector<std::string>{"c1", "c2"}));
    DIZSuggestionResult none;
    getSuggestionResult(none, nullptr);
    // Without a record the list stays unset, which is not the same as an empty list.
    EXPECT_FALSE(none.keyList.has_value());
}

TEST_F(ConversionTest, AmbiguousRouteEndsReachTheirRouteCallback) {
    tag_RPAddrRst record;
    tag_RPAddrPoi place;
    std::strcpy(place.name, "n");
    // Only one list is filled for each end, places for the start and cities for the finish, so
    // that the unfilled ones can be seen to stay unset.
    record.startPlaces.Add(place);
    tag_CityInfo city;
    std::strcpy(city.name, "hz");
    city.count = 4;
    record.endCities.Add(city);
    record.routeKind = 0;
    DIZRouteAddrResult out;
    EXPECT_EQ(getRouteAddrResult(out, &record), 0);
    ASSERT_TRUE(out.startPoiList.has_value());
    EXPECT_EQ((*out.startPoiList)[0]->name, "n");
    EXPECT_EQ((*out.startPoiList)[0]->address, "") << "always set, possibly empty";
    EXPECT_FALSE(out.endPoiList.has_value());
    ASSERT_TRUE(out.endCityList.has_value());
    // The city's count arrives as num.
    EXPECT_EQ((*out.endCityList)[0]->num, 4);
    EXPECT_EQ((*out.endCityList)[0]->city, "hz");
}

TEST_F(ConversionTest, AddressPartsAreTextsOrEmpty) {
    tag_PoiListRst record;
    std::strcpy(record.address, "a");
    std::strcpy(record.street, "s");
    std::strcpy(record.cityName, "c");
    // Whole map units here, not the hundredths used for places: the same numbers go straight into
    // CoordinateFromMercator below.
    record.x = 12958162;
    record.y = 4825907;
    DIZAddrInfo info;
    ASSERT_TRUE(getAddrInfo(info, &record));
    EXPECT_TRUE(info.hasAddressComponent);
    // The street number was never written, yet it comes out as an empty text and not as an absent
    // value.
    EXPECT_EQ(info.addressComponent.streetNumber, "");
    EXPECT_EQ(info.addressComponent.streetName, "s");
    EXPECT_FALSE(info.poiList.has_value());
    const DIZCoordinate at = CoordinateFromMercator(12958162, 4825907);
    EXPECT_EQ(info.geoPt.latitude, at.latitude);
    DIZAddrInfo missing;
    EXPECT_FALSE(getAddrInfo(missing, nullptr));
    tag_GeocodeRst geocode;
    // A geocode answer succeeds but fills no address parts.
    EXPECT_TRUE(getGeocodeInfo(missing, &geocode));
    EXPECT_FALSE(missing.hasAddressComponent);
}

}  // namespace
}  // namespace mapsdk::testing
