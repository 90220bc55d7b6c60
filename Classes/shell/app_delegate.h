#pragma once
// The application delegate: the launch sequence and the state every screen
// reads (chosen city, city list, located address, location flags, the shared
// map view and the main container). Main thread, except the two atomic flags.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "Classes/shell/city_choice.h"
#include "Classes/shell/corvane_view_controller.h"
#include "map/sdk/map_services.h"
#include "net/http_request.h"
#include "platform/foundation/value.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"

class SplashViewController;

// The record of the latest location fix.
struct AddressInfo {
    DIZCoordinate coordinate;
    std::string province, city, district, streetName, streetNumber, address;
};

class CorvaneAppDelegate : public platform::ApplicationDelegate,
                           public DIZGeneralDelegate,
                           public DIZMapViewDelegate,
                           public DIZSearchDelegate,
                           public NetHTTPRequestDelegate,
                           public CityChoice,
                           public std::enable_shared_from_this<CorvaneAppDelegate> {
public:
    static constexpr const char* kDefaultCity = "杭州";
    static constexpr const char* kLocationUpdateNotification = "locationUpdate";

    CorvaneAppDelegate();
    ~CorvaneAppDelegate() override;

    // The platform application's delegate, when it is one of these.
    static std::shared_ptr<CorvaneAppDelegate> shared();

    bool didFinishLaunching(platform::Application& app) override;
    static std::string vururAppKey() { return "7c3e9a0b5d"; }

    void getCityList();
    void requestFinished(const NetHTTPRequestPtr& request) override;
    void requestFailed(const NetHTTPRequestPtr& request) override;
    void getCityListData();
    void setDefaultCity();
    void showMainView();

    void mapViewDidUpdateUserLocation(DIZMapView& map, const std::shared_ptr<DIZUserLocation>& user) override;
    void mapViewDidFailToLocateUserWithError(DIZMapView& map, const platform::LocationError& error) override;
    void onGetAddrResult(const DIZAddrInfo& info, int errorCode) override;
    void onGetNetworkState(int state) override;

    // Whole-file text in the documents folder. A name that would lead out of
    // the folder is refused (false / nothing).
    bool writeFile(const std::string& name, const std::string& contents) override;
    std::string readFile(const std::string& name) override;
    std::optional<std::string> getAddress() const;

    // --- state
    std::shared_ptr<platform::Window> window() const { return window_; }
    std::shared_ptr<SplashViewController> viewController() const { return viewController_; }
    std::shared_ptr<CorvaneViewController> mainViewConroller() const { return mainViewConroller_; }
    const std::string& cityName() const { return cityName_; }
    void setCityName(const std::string& n) override { cityName_ = n; }
    const platform::Value& cityId() const { return cityId_; }
    void setCityId(const platform::Value& v) override { cityId_ = v.copy(); }
    const platform::Value& cityNumber() const { return cityNumber_; }
    void setCityNumber(const platform::Value& v) override { cityNumber_ = v.copy(); }
    // Null until a stored reply was rebuilt.
    const platform::Value& cityList() const override { return cityList_; }
    std::shared_ptr<AddressInfo> locationAddress() const { return locationAddress_; }
    bool checkLocationService() const { return checkLocationService_.load(); }
    void setCheckLocationService(bool v) { checkLocationService_.store(v); }
    bool locationServiceFlg() const { return locationServiceFlg_->load(); }
    void setLocationServiceFlg(bool v) { locationServiceFlg_->store(v); }
    // The flag itself, for a thread that must watch it without keeping the
    // delegate (and with it the window and its views) alive.
    std::shared_ptr<const std::atomic<bool>> locationServiceFlag() const { return locationServiceFlg_; }
    std::shared_ptr<DIZMapView> mapView() const { return mapView_; }

private:
    std::shared_ptr<platform::Window> window_;
    std::shared_ptr<SplashViewController> viewController_;
    std::shared_ptr<CorvaneViewController> mainViewConroller_;
    std::string cityName_;
    platform::Value cityId_, cityNumber_, cityList_;
    std::shared_ptr<AddressInfo> locationAddress_;
    std::atomic<bool> checkLocationService_{false};
    std::shared_ptr<std::atomic<bool>> locationServiceFlg_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<DIZMapView> mapView_;
    std::shared_ptr<DIZSearch> search_;
    std::shared_ptr<DIZMapManager> mapManager_;
    NetHTTPRequestPtr cityListRequest_;
};
