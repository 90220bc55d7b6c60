#pragma once
// Where a shop is: the shop's address text geocoded within the located city,
// and one pin titled with the shop's name on a full-screen map.
//
// The map view is the application delegate's shared one and the search
// delegate is one for the whole process: the screen borrows both while it is
// shown and gives them back to the application delegate (delegate, user
// location, search delegate) when it leaves, so the delegate hears of the
// device's position again. It takes only the answer to its own geocoding;
// results of searches it did not ask for are not its business. Main thread
// only.

#include <memory>
#include <string>

#include "Classes/shell/base_view_controller.h"
#include "Classes/shell/map_view_lease.h"
#include "Classes/store/store_inputs.h"
#include "map/sdk/map_services.h"
#include "platform/ui/label.h"

class CorvaneAppDelegate;

class AddressViewController : public BaseUIViewController,
                              public store::AddressMapInput,
                              public DIZMapViewDelegate,
                              public DIZSearchDelegate {
public:
    AddressViewController();
    ~AddressViewController() override;
    std::string className() const override { return "AddressViewController"; }

    void setShopId(const std::string& v) override { shopId_ = v; }
    void setShopName(const std::string& v) override { shopName_ = v; }
    void setAddress(const std::string& v) override { address_ = v; }
    const std::string& shopId() const { return shopId_; }
    const std::string& shopName() const { return shopName_; }
    const std::string& address() const { return address_; }

    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) override;

    void onGetAddrResult(const DIZAddrInfo& info, int errorCode) override;
    std::shared_ptr<DIZAnnotationView> mapViewViewForAnnotation(DIZMapView& map,
                                                                const std::shared_ptr<DIZAnnotation>& a) override;

    std::shared_ptr<DIZMapView> mapView() const { return mapView_.lock(); }
    std::shared_ptr<DIZSearch> mapSearch() const { return mapSearch_; }
    std::shared_ptr<DIZPointAnnotation> point() const { return point_; }
    // A geocoding was asked for and its answer has not come.
    bool isGeocoding() const { return awaitingGeocode_; }
    // Without a map: the address as text, so the screen still says where the shop is.
    std::shared_ptr<platform::Label> addressLabel() const { return addressLabel_; }

private:
    // Gives the map view and the search delegate back to the application
    // delegate (the lease alone would give back only the map view).
    void handBack();

    std::string shopId_, shopName_, address_;
    std::weak_ptr<DIZMapView> mapView_;
    MapViewLease mapLease_;
    std::shared_ptr<DIZSearch> mapSearch_;
    std::weak_ptr<CorvaneAppDelegate> appDelegate_;
    std::shared_ptr<DIZPointAnnotation> point_;
    std::shared_ptr<platform::Label> addressLabel_;
    bool awaitingGeocode_ = false;
    bool borrowed_ = false;
};
