// The shop's address map: the geocoding it asks for, what each answer does to
// the shared map view, and giving the map and the search back when it leaves.

#include "Classes/shell/map_view_lease.h"
#include "Classes/shell/screen_registry.h"
#include "Classes/store/address_view_controller.h"
#include "tests/store/store_fixture.h"

namespace storetest {
namespace {

class AddressMapTest : public StoreTest {
protected:
    AddressMapTest() { MapServices::install(map_); }
    ~AddressMapTest() override {
        // The screens hold search objects of the fake map: they go first.
        platform::Application::resetForTesting();
        platform::RunLoop::main().reset();
        app_.reset();
        MapServices::install(nullptr);
    }

    std::shared_ptr<fakes::FakeMapView> mapView() { return map_->lastMapView; }

    // From the shop page of 楼外楼, its "地图" button.
    std::shared_ptr<AddressViewController> openMap() {
        auto page = openShop();
        if (!page) return nullptr;
        EXPECT_TRUE(driver_.tap(page->btnAddress()));
        drain();
        auto map = topAs<AddressViewController>();
        EXPECT_TRUE(map) << driver_.describe();
        return map;
    }

    DIZAddrInfo found(double latitude, double longitude) {
        DIZAddrInfo info;
        info.geoPt = {latitude, longitude};
        info.strAddr = "杭州市西湖区测试路1号";
        return info;
    }

    std::shared_ptr<fakes::FakeMapServices> map_ = std::make_shared<fakes::FakeMapServices>();
};

TEST(MapRegionTest, RegionWithDistanceSpansTheMetresAroundItsCentre) {
    const DIZCoordinateRegion zero = DIZCoordinateRegionMakeWithDistance({30.27, 120.15}, 0, 0);
    EXPECT_EQ(zero.center.latitude, 30.27);
    EXPECT_EQ(zero.center.longitude, 120.15);
    EXPECT_EQ(zero.span.latitudeDelta, 0);
    EXPECT_EQ(zero.span.longitudeDelta, 0);
    // Degrees on the ellipsoid: at the equator a degree of latitude is
    // shorter than one of longitude (a sphere would make them equal).
    const DIZCoordinateRegion equator = DIZCoordinateRegionMakeWithDistance({0, 0}, 110574.3, 111319.5);
    EXPECT_NEAR(equator.span.latitudeDelta, 1, 1e-4);
    EXPECT_NEAR(equator.span.longitudeDelta, 1, 1e-4);
    // At 60 degrees north a degree of longitude is a little more than half of one of latitude.
    const DIZCoordinateRegion north = DIZCoordinateRegionMakeWithDistance({60, 10}, 1000, 1000);
    EXPECT_NEAR(north.span.longitudeDelta / north.span.latitudeDelta, 1.9966, 1e-3);
    EXPECT_EQ(DIZCoordinateRegionMakeWithDistance({90, 0}, 1000, 1000).span.longitudeDelta, 360);
}

TEST_F(AddressMapTest, TheMapGeocodesTheShownAddressWithinTheLocatedCity) {
    auto map = openMap();
    ASSERT_TRUE(map);
    EXPECT_EQ(map->title(), "楼外楼");
    EXPECT_EQ(map->address(), "杭州市西湖区测试路1号");
    ASSERT_EQ(map_->geocodes.size(), 1u);
    // Not located: the geocoding has no city.
    EXPECT_EQ(map_->geocodes[0], (std::pair<std::string, std::string>{"杭州市西湖区测试路1号", ""}));
    auto view = mapView();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->superview(), map->view());
    EXPECT_EQ(view->frame(), (platform::Rect{0, 0, 320, 480}));
    EXPECT_FALSE(view->showsUserLocation());
    EXPECT_EQ(view->delegate(), map);
    EXPECT_TRUE(driver_.back());
    locate("上海市");
    auto page = topAs<StoreDetailViewController>();
    ASSERT_TRUE(page);
    EXPECT_TRUE(driver_.tap(page->btnAddress()));
    drain();
    ASSERT_EQ(map_->geocodes.size(), 2u);
    // Located elsewhere: still the located city, not the shop's.
    EXPECT_EQ(map_->geocodes[1].second, "上海市");
}

TEST_F(AddressMapTest, EachAnswerClearsTheMapAndPinsTheShopOnce) {
    auto map = openMap();
    ASSERT_TRUE(map);
    auto view = mapView();
    ASSERT_TRUE(view);
    // A pin another screen left behind.
    view->addAnnotation(std::make_shared<DIZPointAnnotation>());
    map_->answerAddress(found(30.25, 120.16), 0);
    ASSERT_EQ(view->annotations().size(), 1u);
    auto pin = view->annotations()[0];
    EXPECT_EQ(pin, map->point());
    EXPECT_EQ(pin->title(), "楼外楼");
    EXPECT_EQ(pin->coordinate().latitude, 30.25);
    EXPECT_EQ(view->region().center.longitude, 120.16);
    EXPECT_EQ(view->region().span.latitudeDelta, 0);
    auto pinView = std::dynamic_pointer_cast<DIZPinAnnotationView>(view->annotationViews.back());
    ASSERT_TRUE(pinView);
    EXPECT_TRUE(pinView->animatesDrop());
    EXPECT_TRUE(pinView->canShowCallout());
    EXPECT_EQ(pinView->annotation(), pin);
    // Answers nobody here asked for change nothing.
    map_->answerAddress(found(1, 2), 0);
    ASSERT_EQ(view->annotations().size(), 1u);
    EXPECT_EQ(view->annotations()[0]->coordinate().latitude, 30.25);
}

TEST_F(AddressMapTest, AnAddressTheServiceCannotFindLeavesTheMapAsItWas) {
    auto map = openMap();
    ASSERT_TRUE(map);
    auto view = mapView();
    const DIZCoordinateRegion before = view->region();
    const size_t annotations = view->annotations().size();
    map_->answerAddress(found(30, 120), 7);
    EXPECT_FALSE(map->point());
    EXPECT_EQ(view->annotations().size(), annotations);
    EXPECT_EQ(view->region().center.latitude, before.center.latitude);
    EXPECT_FALSE(map->isGeocoding());
}

TEST_F(AddressMapTest, ARefusedGeocodingShowsNoPin) {
    startService(
        "{\"cities\":[{\"id\":383,\"cityNumber\":291000,\"cityName\":\"hangzhou\",\"cityChinaName\":\"杭州\"}],"
        "\"categories\":[{\"categoryId\":2,\"categoryName\":\"美食\"}],"
        "\"shops\":[{\"shopId\":101,\"shopName\":\"楼外楼\",\"address\":\"" +
        std::string(100, 'x') +
        "\",\"tel\":\"\",\"lon\":120.15,\"lat\":30.27,\"hotDegree\":1,\"cityNumber\":291000,\"categoryId\":2}]}");
    auto map = openMap();
    ASSERT_TRUE(map);
    EXPECT_TRUE(map_->geocodes.empty());
    EXPECT_FALSE(map->isGeocoding());
    map_->answerAddress(found(30, 120), 0);
    EXPECT_FALSE(map->point());
}

TEST_F(AddressMapTest, LeavingGivesTheMapAndTheSearchBackToTheApplication) {
    auto map = openMap();
    ASSERT_TRUE(map);
    auto view = mapView();
    EXPECT_TRUE(driver_.back());
    drain();
    EXPECT_EQ(topClass(), "StoreDetailViewController");
    EXPECT_EQ(view->delegate(), app_);
    EXPECT_TRUE(view->showsUserLocation());
    EXPECT_FALSE(view->superview());
    map.reset();
    // The application hears of the position again: a fix is geocoded and its
    // answer reaches the application, which sends it with the home list.
    view->deliverLocation(30.27, 120.15);
    ASSERT_FALSE(map_->reverseGeocodes.empty());
    DIZAddrInfo info = found(30.27, 120.15);
    info.addressComponent.city = "杭州市";
    map_->answerAddress(info, 0);
    ASSERT_TRUE(app_->locationAddress());
    EXPECT_EQ(app_->locationAddress()->city, "杭州市");
    EXPECT_TRUE(app_->locationServiceFlg());
}

TEST_F(AddressMapTest, AScreenClosedBeforeItAppearsStillGivesTheMapBack) {
    auto page = openShop();
    ASSERT_TRUE(page);
    auto view = mapView();
    ASSERT_TRUE(view);
    // Made and loaded, never shown: it goes without ever disappearing.
    auto screen = std::dynamic_pointer_cast<AddressViewController>(ScreenRegistry::make("AddressViewController"));
    ASSERT_TRUE(screen);
    screen->setAddress("杭州市西湖区测试路1号");
    ASSERT_TRUE(screen->view());
    EXPECT_EQ(view->delegate(), screen);
    EXPECT_FALSE(view->showsUserLocation());
    EXPECT_EQ(view->superview(), screen->view());
    EXPECT_TRUE(screen->isGeocoding());
    screen.reset();
    EXPECT_EQ(view->delegate(), app_);
    EXPECT_TRUE(view->showsUserLocation());
    EXPECT_FALSE(view->superview());
}

TEST_F(AddressMapTest, ALeaseTakenOverGivesItsMapBackFirst) {
    auto page = openShop();
    ASSERT_TRUE(page);
    auto view = mapView();
    ASSERT_TRUE(view);
    auto holder = std::make_shared<DIZMapViewDelegate>();
    auto screenView = std::make_shared<platform::View>(platform::Rect{0, 0, 320, 480});
    screenView->addSubview(view);
    MapViewLease lease(view, holder, false, app_, screenView);
    EXPECT_EQ(view->delegate(), holder);
    MapViewLease moved = std::move(lease);
    EXPECT_FALSE(lease.held());
    lease.release();
    EXPECT_EQ(view->delegate(), holder);
    moved = MapViewLease();
    EXPECT_EQ(view->delegate(), app_);
    EXPECT_TRUE(view->showsUserLocation());
    EXPECT_FALSE(view->superview());
}

TEST_F(StoreTest, WithoutAMapTheAddressMapShowsTheAddress) {
    auto page = openShop();
    ASSERT_TRUE(page);
    EXPECT_TRUE(driver_.tap(page->btnAddress()));
    drain();
    auto map = topAs<AddressViewController>();
    ASSERT_TRUE(map);
    EXPECT_FALSE(map->mapView());
    ASSERT_TRUE(map->addressLabel());
    EXPECT_EQ(map->addressLabel()->text(), "杭州市西湖区测试路1号");
}

}  // namespace
}  // namespace storetest
