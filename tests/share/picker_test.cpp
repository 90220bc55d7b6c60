// The shop picker: its two modes, the map-area query and its pins, the
// address search, paging, late and failed replies, and the hand-over to the
// composer and the shop creation.

#include <cstdlib>

#include "tests/share/share_fixture.h"

namespace sharetest {
namespace {

using platform::ViewQuery;

double field(const community::RecordedRequest& r, const char* name) {
    return std::strtod(r.field(name).value_or("nan").c_str(), nullptr);
}

// Three shops on one row of latitude, 0.003 degrees of longitude apart.
const char* const kRowOfShops =
    R"({"cities":[{"id":383,"cityNumber":291000,"cityName":"hangzhou","cityChinaName":"杭州"}],
        "categories":[{"categoryId":2,"categoryName":"美食"}],
        "shops":[{"shopId":1,"shopName":"甲店","lon":120.150,"lat":30.270,"cityNumber":291000,"categoryId":2},
                 {"shopId":2,"shopName":"乙店","lon":120.153,"lat":30.270,"cityNumber":291000,"categoryId":2},
                 {"shopId":3,"shopName":"丙店","lon":120.156,"lat":30.270,"cityNumber":291000,"categoryId":2}]})";

DIZCoordinateRegion region(double lat, double lon, double latSpan, double lonSpan) {
    DIZCoordinateRegion r;
    r.center = {lat, lon};
    r.span = {latSpan, lonSpan};
    return r;
}

struct ModeCase {
    const char* name;
    const char* located;  // nullptr: not located
    const char* chosen;   // the city chosen afterwards, nullptr: as located
    bool map;
};

class PickerModeTest : public ShareTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(PickerModeTest, ModeFollowsTheLocatedCity) {
    const ModeCase& c = GetParam();
    if (c.located) {
        launchLocated(c.located);
    } else {
        launchToHome();
    }
    if (c.chosen) {
        app_->setCityName(c.chosen);
        app_->setCityNumber(200000);
    }
    auto picker = openPicker();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->searchFlg(),
              c.map ? SelectStoreViewController::kMapArea : SelectStoreViewController::kAddressSearch);
    const platform::Rect table = c.map ? platform::Rect{0, 204, 320, 213} : platform::Rect{0, 44, 320, 373};
    EXPECT_EQ(picker->storeTableView()->frame(), table);
    EXPECT_EQ(picker->mapView() != nullptr, c.map);
    if (c.map) {
        EXPECT_EQ(picker->mapView()->superview(), picker->view());
        EXPECT_EQ(picker->mapView()->frame(), (platform::Rect{0, 44, 320, 160}));
        EXPECT_EQ(services_->map->lastMapView->delegate(), picker);
    } else {
        // The list starts with every shop of the city: an address search for nothing.
        EXPECT_EQ(
            lastFieldNames("URL_searchStores"),
            (std::vector<std::string>{"address", "categoryId", "sortType", "pageoffset", "hitperpage", "cityNumber"}));
        EXPECT_EQ(requestCount("URL_getAroundPoint"), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, PickerModeTest,
                         ::testing::Values(ModeCase{"LocatedInTheChosenCity", "杭州市", nullptr, true},
                                           ModeCase{"LocatedElsewhere", "杭州市", "上海", false},
                                           ModeCase{"NotLocated", nullptr, nullptr, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShareTest, MapModeAsksForTheVisibleBoundsAndGivesTheMapBack) {
    launchLocated("杭州市", 30.27, 120.15);
    auto picker = openPicker();
    ASSERT_TRUE(picker);
    // After 0.3 s the map shows 250 m around the located point.
    driver_.advance(0.3);
    ASSERT_TRUE(settle(picker));
    auto map = services_->map->lastMapView;
    const DIZCoordinateRegion shown = map->region();
    EXPECT_DOUBLE_EQ(shown.center.latitude, 30.27);
    // About 250 m each way: a degree of latitude is some 111 km.
    EXPECT_NEAR(shown.span.latitudeDelta * 111200, 250, 2);
    EXPECT_NEAR(shown.span.longitudeDelta * 111200 * std::cos(30.27 * M_PI / 180), 250, 2);

    auto sent = service_->requests("URL_getAroundPoint");
    ASSERT_FALSE(sent.empty());
    const auto& last = sent.back();
    EXPECT_EQ(last.fieldNames(), (std::vector<std::string>{"leftDegrees", "rightDegrees", "bottomDegrees", "topDegrees",
                                                           "cityNumber", "page", "pageSize"}));
    EXPECT_DOUBLE_EQ(field(last, "leftDegrees"), shown.center.longitude - shown.span.longitudeDelta / 2);
    EXPECT_DOUBLE_EQ(field(last, "rightDegrees"), shown.center.longitude + shown.span.longitudeDelta / 2);
    EXPECT_DOUBLE_EQ(field(last, "bottomDegrees"), shown.center.latitude - shown.span.latitudeDelta / 2);
    EXPECT_DOUBLE_EQ(field(last, "topDegrees"), shown.center.latitude + shown.span.latitudeDelta / 2);
    EXPECT_EQ(last.field("page"), "1");
    EXPECT_EQ(last.field("pageSize"), "10");
    // 楼外楼 stands on the point; 外婆家, 290 m east, lies outside.
    ASSERT_EQ(picker->listData().size(), 1u);
    EXPECT_EQ(picker->listData()[0]["storeName"].stringValue(), "楼外楼");
    EXPECT_EQ(picker->listData()[0]["storeId"], platform::Value("101"));
    EXPECT_EQ(picker->annotations().size(), 1u);

    // Leaving takes the pins off and gives the map back to the application.
    ASSERT_TRUE(driver_.back());
    drain();
    std::weak_ptr<SelectStoreViewController> gone = picker;
    picker.reset();
    ASSERT_TRUE(pump([&] { return gone.expired(); }));
    EXPECT_EQ(map->annotations().size(), 1u);  // the user's location only
    EXPECT_EQ(map->delegate(), app_);
    EXPECT_TRUE(map->showsUserLocation());
}

TEST_F(ShareTest, PinsFollowTheMapKeepingThoseStillListed) {
    startService(withTester(kRowOfShops));
    launchLocated("杭州市");
    auto picker = openPicker();
    ASSERT_TRUE(picker);
    auto map = services_->map->lastMapView;
    map->setRegion(region(30.27, 120.1515, 0.01, 0.004));  // 120.1495 .. 120.1535: 甲, 乙
    ASSERT_TRUE(settle(picker));
    ASSERT_EQ(picker->annotations().size(), 2u);
    auto kept = picker->annotations()[1];
    EXPECT_EQ(kept->storeid(), "2");
    EXPECT_EQ(kept->title(), "乙店");

    map->setRegion(region(30.27, 120.1545, 0.01, 0.004));  // 120.1525 .. 120.1565: 乙, 丙
    ASSERT_TRUE(settle(picker));
    std::vector<std::string> ids;
    for (const auto& pin : picker->annotations()) ids.push_back(pin->storeid());
    EXPECT_EQ(ids, (std::vector<std::string>{"2", "3"}));
    EXPECT_EQ(picker->annotations()[0], kept);  // not made again
    // The map holds the user's location and exactly the picker's pins.
    EXPECT_EQ(map->annotations().size(), 3u);

    // Every pin, the user's own included, gets a pin view with a callout;
    // tapping a shop's bubble opens the composer, the user's own does nothing.
    auto userView =
        std::dynamic_pointer_cast<DIZPinAnnotationView>(picker->mapViewViewForAnnotation(*map, map->annotations()[0]));
    ASSERT_TRUE(userView);
    EXPECT_EQ(userView->reuseIdentifier(), "myAnnotation");
    EXPECT_TRUE(userView->canShowCallout());
    EXPECT_TRUE(userView->animatesDrop());
    ASSERT_TRUE(userView->rightCalloutAccessoryView());
    EXPECT_FALSE(userView->rightCalloutAccessoryView()->isUserInteractionEnabled());
    picker->mapViewAnnotationViewForBubble(*map, *userView);
    EXPECT_EQ(topClass(), "SelectStoreViewController");
    auto shopView = picker->mapViewViewForAnnotation(*map, kept);
    picker->mapViewAnnotationViewForBubble(*map, *shopView);
    drain();
    auto composer = topAs<ShareViewController>();
    ASSERT_TRUE(composer);
    EXPECT_EQ(composer->storeid(), "2");
    EXPECT_EQ(composer->storeName(), "乙店");
}

TEST_F(ShareTest, LoadingMoreOnTheMapAddsPinsForTheNewShopsOnly) {
    startService(withTester(discoverytest::manyShopsFixtures(11)));  // all at (30.27, 120.15)
    launchLocated("杭州市");
    auto picker = openPicker();
    ASSERT_TRUE(picker);
    services_->map->lastMapView->setRegion(region(30.27, 120.15, 0.01, 0.01));
    ASSERT_TRUE(settle(picker));
    ASSERT_EQ(picker->annotations().size(), 10u);
    EXPECT_FALSE(picker->moreView()->isHidden());
    const auto before = picker->annotations();
    picker->moreViewDidCallBack();
    ASSERT_TRUE(settle(picker));
    EXPECT_EQ(lastField("URL_getAroundPoint", "page"), "2");
    EXPECT_EQ(picker->listData().size(), 11u);
    ASSERT_EQ(picker->annotations().size(), 11u);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), picker->annotations().begin()));
    EXPECT_TRUE(picker->moreView()->isHidden());
}

TEST(RegionBoundsTest, ARegionAcrossThe180thMeridianHoldsPointsOnBothSides) {
    const RegionBounds b = RegionBounds::of(region(0, 179.5, 2, 2));  // 178.5 .. 180.5
    EXPECT_DOUBLE_EQ(b.right, 180.5);
    EXPECT_TRUE(b.contains({0, 179}));
    EXPECT_TRUE(b.contains({0, -179.7}));
    EXPECT_FALSE(b.contains({0, -179}));
    EXPECT_FALSE(b.contains({1.5, 179}));
}

TEST_F(ShareTest, AReplyForTheModeNoLongerShownIsDropped) {
    startService(withTester(kRowOfShops));
    launchLocated("杭州市");
    auto picker = openPicker();
    ASSERT_TRUE(picker);
    auto map = services_->map->lastMapView;
    map->setRegion(region(30.27, 120.1515, 0.01, 0.004));
    ASSERT_TRUE(settle(picker));
    ASSERT_EQ(picker->annotations().size(), 2u);

    // The map moves (its reply held), then the user searches an address.
    service_->setFault("URL_getAroundPoint", community::Fault::of(community::Fault::Kind::Hold));
    map->setRegion(region(30.27, 120.156, 0.01, 0.002));
    ASSERT_TRUE(service_->waitForHeld(1));
    ASSERT_TRUE(driver_.tap(picker->searhBar()));
    ASSERT_TRUE(driver_.type("丙"));
    ASSERT_TRUE(driver_.pressReturn());
    ASSERT_TRUE(pump([&] { return picker->listData().size() == 1; }));
    EXPECT_EQ(picker->searchFlg(), SelectStoreViewController::kAddressSearch);
    EXPECT_EQ(picker->listData()[0]["storeName"].stringValue(), "丙店");

    service_->clearFaults();
    service_->releaseHeld();
    ASSERT_TRUE(settle(picker));
    // The late map reply (only 丙) changed neither the rows nor the pins.
    EXPECT_EQ(picker->listData().size(), 1u);
    EXPECT_TRUE(picker->listData()[0].contains("address"));  // an address-search entry
    EXPECT_EQ(picker->annotations().size(), 2u);
    EXPECT_EQ(alertMessage(), "(no alert)");
}

TEST_F(ShareTest, TransportFailureEndsTheLoadingAndSaysSo) {
    launchToHome();
    service_->setFault("URL_searchStores", community::Fault::of(community::Fault::Kind::Drop));
    auto picker = openPicker();
    ASSERT_TRUE(picker);
    EXPECT_EQ(alertMessage(), platform::Bundle::main().localizedString("ERR_NETWORK"));
    EXPECT_FALSE(BPActivityIndicator::exists());
    EXPECT_FALSE(picker->refreshView()->isLoading());
    ASSERT_TRUE(driver_.answer("确定"));

    // A refused reply shows the server's message and keeps nothing else from it.
    service_->setFault("URL_searchStores", community::Fault::refuse(0, "城市不存在"));
    ASSERT_TRUE(driver_.pull());
    ASSERT_TRUE(settle(picker));
    EXPECT_EQ(alertMessage(), "(no alert)");  // no keyword in list mode: the pull only ends
    picker->getShop();
    ASSERT_TRUE(settle(picker));
    EXPECT_EQ(alertMessage(), "城市不存在");
}

TEST_F(ShareTest, ListModePagesTheAddressSearchAndEndsWithTheCreateRow) {
    startService(withTester(discoverytest::manyShopsFixtures(11)));
    auto picker = openPicker();
    ASSERT_TRUE(picker);
    ASSERT_EQ(picker->listData().size(), 10u);
    EXPECT_FALSE(picker->moreView()->isHidden());  // 11 in all
    EXPECT_EQ(picker->storeTableView()->numberOfRowsInSection(0), 11);
    EXPECT_EQ(picker->listData()[0]["storeId"], platform::Value("1000"));
    EXPECT_EQ(picker->listData()[0]["address"], platform::Value("测试路0号"));

    picker->moreViewDidCallBack();
    ASSERT_TRUE(settle(picker));
    EXPECT_EQ(lastField("URL_searchStores", "pageoffset"), "2");
    EXPECT_EQ(picker->listData().size(), 11u);
    EXPECT_TRUE(picker->moreView()->isHidden());

    // The live filter of the bar works on the rows already there.
    ASSERT_TRUE(driver_.tap(picker->searhBar()));
    ASSERT_TRUE(driver_.type("店1"));
    EXPECT_EQ(picker->searchResults().size(), 2u);  // 店1, 店10

    // The search button asks the server for that address.
    ASSERT_TRUE(driver_.pressReturn());
    ASSERT_TRUE(settle(picker));
    EXPECT_EQ(picker->keyWord(), "店1");
    EXPECT_EQ(lastField("URL_searchStores", "address"), "店1");
    EXPECT_EQ(lastField("URL_searchStores", "pageoffset"), "1");
    EXPECT_EQ(picker->listData().size(), 2u);
    EXPECT_TRUE(picker->moreView()->isHidden());

    // Cancel with a text in the bar searches as well; with none it only ends editing.
    picker->searhBar()->setText("店10");
    picker->searchBarCancelButtonClicked(*picker->searhBar());
    ASSERT_TRUE(settle(picker));
    EXPECT_EQ(lastField("URL_searchStores", "address"), "店10");
    EXPECT_EQ(picker->listData().size(), 1u);
    const size_t sent = requestCount("URL_searchStores");
    picker->searhBar()->setText("");
    picker->searchBarCancelButtonClicked(*picker->searhBar());
    drain();
    EXPECT_EQ(requestCount("URL_searchStores"), sent);
    EXPECT_EQ(picker->keyWord(), "店10");

    // The last row's button opens the shop creation; a result row the composer.
    ASSERT_TRUE(driver_.tap(ViewQuery::byTitle("没有找到？我来创建")));
    EXPECT_EQ(topClass(), "CreateStoreViewController");
    ASSERT_TRUE(driver_.back());
    drain();
    ASSERT_TRUE(driver_.selectRow({0, 0}, picker->storeTableView()));
    drain();
    auto composer = topAs<ShareViewController>();
    ASSERT_TRUE(composer);
    EXPECT_EQ(composer->storeid(), "1010");
    EXPECT_EQ(composer->storeName(), "店10");
}

TEST_F(ShareTest, RepickModeHandsTheShopToTheComposerBelow) {
    auto composer = openComposer("楼外楼");
    ASSERT_TRUE(composer);
    auto again = std::make_shared<SelectStoreViewController>();
    again->setOpenFlg("YES");
    composer->navigationController()->pushViewController(again, false);
    ASSERT_TRUE(settle(again));
    again->storeSelectedId("102", "外婆家");
    drain();
    EXPECT_EQ(topAs<ShareViewController>(), composer);
    EXPECT_EQ(composer->storeid(), "102");
    EXPECT_EQ(composer->placeButton()->currentTitle(), "外婆家");
}

}  // namespace
}  // namespace sharetest
