/*
 * Borrows the shared map and a search when the view loads, then asks for the position of the
 * shop's address. The answer arrives in onGetAddrResult(), which adds one annotation, and
 * mapViewViewForAnnotation() supplies the pin for it. Leaving the screen or destroying it runs
 * handBack(), which ends the loan and any wait for an answer.
 */
#include "Classes/store/address_view_controller.h"

#include "Classes/shell/app_delegate.h"
#include "platform/foundation/main_thread_check.h"
#include "platform/ui/font.h"

AddressViewController::AddressViewController() : BaseUIViewController("AddressViewController") {
    CORVANE_ASSERT_MAIN_THREAD();
}

AddressViewController::~AddressViewController() {
    CORVANE_ASSERT_MAIN_THREAD();
    handBack();
}

bool AddressViewController::shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) {
    return o == platform::InterfaceOrientation::Portrait;
}

void AddressViewController::viewDidLoad() {
    // 1. The shop's name as the title.
    setTitle(shopName_);
    BaseUIViewController::viewDidLoad();
    auto me = std::static_pointer_cast<AddressViewController>(shared_from_this());
    auto app = CorvaneAppDelegate::shared();
    appDelegate_ = app;
    auto map = app ? app->mapView() : nullptr;
    mapView_ = map;

    // 2. The shared map view, borrowed.
    if (map) {
        map->setFrame({0, 0, 320, 480});
        mapLease_ = MapViewLease(map, std::weak_ptr<DIZMapViewDelegate>(me), false, app, view());
        // Set for the map and for the search alike, so handBack() also works when only one of them
        // was available.
        borrowed_ = true;
    }

    // 3. From here on this screen hears every search's results.
    if (auto services = MapServices::current()) mapSearch_ = services->makeSearch();
    if (mapSearch_) {
        mapSearch_->setDelegate(std::weak_ptr<DIZSearchDelegate>(me));
        borrowed_ = true;
        const auto located = app ? app->locationAddress() : nullptr;
        // The delegate is set before asking, so the answer can reach this screen. The returned
        // flag decides whether a result is awaited at all: when it is false, onGetAddrResult()
        // ignores what comes.
        awaitingGeocode_ = mapSearch_->geocode(address_, located ? located->city : std::string());
    }

    // 4. The map when there is one, else the address as text.
    if (map) {
        view()->addSubview(map);
    } else {
        addressLabel_ = std::make_shared<platform::Label>(platform::Rect{10, 10, 300, 60});
        addressLabel_->setFont(platform::Font::systemFont(14));
        addressLabel_->setNumberOfLines(0);
        addressLabel_->setText(address_);
        view()->addSubview(addressLabel_);
    }
}

void AddressViewController::viewWillDisappear(bool animated) {
    BaseUIViewController::viewWillDisappear(animated);
    handBack();
}

void AddressViewController::handBack() {
    // Runs on leaving and again on destruction. The flag makes the second call do nothing, so it
    // cannot take the search delegate away from a screen that borrowed it in between.
    if (!borrowed_) return;
    borrowed_ = false;
    awaitingGeocode_ = false;
    mapLease_.release();
    auto app = appDelegate_.lock();
    if (mapSearch_) mapSearch_->setDelegate(std::weak_ptr<DIZSearchDelegate>(app));
}

void AddressViewController::onGetAddrResult(const DIZAddrInfo& info, int errorCode) {
    CORVANE_ASSERT_MAIN_THREAD();
    // Only the answer to this screen's own question; the application
    // delegate's reverse geocoding may still be under way.
    if (!awaitingGeocode_) return;
    // Cleared before the error check, so a failed answer also ends the wait.
    awaitingGeocode_ = false;
    auto map = mapView_.lock();
    if (errorCode != 0 || !map) return;
    map->removeAnnotations(map->annotations());
    // Assigned before the annotation is added, because mapViewViewForAnnotation() compares against
    // point_ to recognise the shop's pin.
    point_ = std::make_shared<DIZPointAnnotation>();
    point_->setCoordinate(info.geoPt);
    point_->setTitle(shopName_);
    map->addAnnotation(point_);
    const DIZCoordinateRegion region = DIZCoordinateRegionMakeWithDistance(info.geoPt, 0, 0);
    map->setRegion(map->regionThatFits(region));
}

std::shared_ptr<DIZAnnotationView> AddressViewController::mapViewViewForAnnotation(
    DIZMapView&, const std::shared_ptr<DIZAnnotation>& annotation) {
    if (!annotation || annotation != point_) return nullptr;
    auto pin = std::make_shared<DIZPinAnnotationView>(annotation, "AddressPin");
    pin->setAnimatesDrop(true);
    pin->setCanShowCallout(true);
    return pin;
}
