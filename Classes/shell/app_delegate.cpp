/*
 * Starts the application and holds the state its screens share: the window, the city list, the
 * chosen city and the user's last known address. Launching starts the map service, asks the server
 * for the city list, puts up the splash screen and starts the statistics. The city list always
 * passes through the user defaults, so a failed request falls back on the last saved copy. A
 * location arrives in two steps, first a coordinate and then its address, and the location service
 * flag goes up when that lookup ends, fails or cannot begin.
 */
#include "Classes/shell/app_delegate.h"

#include "Classes/shell/json_util.h"
#include "Classes/shell/splash_view_controller.h"
#include "analytics/mob_stat.h"
#include "platform/foundation/files.h"
#include "platform/foundation/log.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/text.h"
#include "platform/foundation/user_defaults.h"
#include "platform/location/location_manager.h"
#include "platform/ui/screen.h"

CorvaneAppDelegate::CorvaneAppDelegate() = default;

CorvaneAppDelegate::~CorvaneAppDelegate() {
    // A request still running is cut off from this object before its members go away.
    if (cityListRequest_) cityListRequest_->clearDelegatesAndCancel();
}

// Null when no delegate is set or when it is of another class.
std::shared_ptr<CorvaneAppDelegate> CorvaneAppDelegate::shared() {
    return std::dynamic_pointer_cast<CorvaneAppDelegate>(platform::Application::shared().delegate());
}

std::shared_ptr<CityChoice> CityChoice::current() { return CorvaneAppDelegate::shared(); }

bool CorvaneAppDelegate::didFinishLaunching(platform::Application&) {
    auto& defaults = platform::UserDefaults::standard();
    // A key never stored reads as false, so this branch runs on the first start only. Later starts
    // clear just firstLaunch; firstShare and firstOpen keep whatever value they have.
    if (!defaults.boolForKey("everLaunched")) {
        defaults.setBool(true, "everLaunched");
        defaults.setBool(true, "firstLaunch");
        defaults.setBool(true, "firstShare");
        defaults.setBool(true, "firstOpen");
    } else {
        defaults.setBool(false, "firstLaunch");
    }
    defaults.synchronize();

    // Both flags are reset before the map service starts; done later, this could wipe out a result
    // already reported.
    setCheckLocationService(false);
    setLocationServiceFlg(false);

    auto self = shared_from_this();
    bool started = false;
    if (auto services = MapServices::current()) {
        mapManager_ = services->makeMapManager();
        if (mapManager_) started = mapManager_->start("", std::weak_ptr<DIZGeneralDelegate>(self));
        // Only an outright denial is ruled out, so a user who has not decided yet still gets a map
        // view.
        if (started && platform::LocationManager::locationServicesEnabled() &&
            platform::LocationManager::authorizationStatus() != platform::LocationAuthorization::Denied) {
            mapView_ = services->makeMapView();
            if (mapView_) {
                mapView_->setDelegate(std::weak_ptr<DIZMapViewDelegate>(self));
                mapView_->setShowsUserLocation(true);
                mapView_->setCenterCoordinate({30.3, 120.2});
                search_ = services->makeSearch();
                if (search_) search_->setDelegate(std::weak_ptr<DIZSearchDelegate>(self));
            }
        }
    }
    // Without a map view no location update will come, so the lookup counts as ended at once.
    if (!mapView_) setLocationServiceFlg(true);

    getCityList();

    window_ = std::make_shared<platform::Window>(platform::Screen::bounds());
    viewController_ = std::make_shared<SplashViewController>();
    window_->setRootViewController(viewController_);
    window_->makeKeyAndVisible();

    // Channel and Wi-Fi-only first: the first upload starts with the session
    // and reads both on its own thread.
    auto stat = VururMobStat::defaultStat();
    stat->setChannelId("kqv");
    stat->setLogSendWifiOnly(true);
    stat->startWithAppId(vururAppKey());
    stat->setEnableExceptionLog(false);
    return true;
}

// --- city list

void CorvaneAppDelegate::getCityList() {
    // Kept in a member so that the destructor can cancel it.
    cityListRequest_ = NetHTTPRequest::requestWithURL(CommunityServer::url("URL_getCityNumber"));
    cityListRequest_->setDelegate(std::weak_ptr<NetHTTPRequestDelegate>(shared_from_this()));
    cityListRequest_->startAsynchronous();
}

void CorvaneAppDelegate::requestFinished(const NetHTTPRequestPtr& request) {
    // The reply's bytes are read as UTF-8 first: a server that names no
    // character set would otherwise have its Chinese city names read as Latin-1.
    auto reply = JSONUtil::analyData(request->responseData());
    // Only a successful reply replaces the stored list; after anything else the last good one is
    // read back below.
    if (CommunityServer::isSuccess(reply)) {
        auto& defaults = platform::UserDefaults::standard();
        defaults.setObject(*reply, "CityListData");
        defaults.synchronize();
    }
    getCityListData();
}

void CorvaneAppDelegate::requestFailed(const NetHTTPRequestPtr&) { getCityListData(); }

// Rebuilds the list from the stored copy, whichever way the request ended. With nothing stored
// yet, the current list is left as it is.
void CorvaneAppDelegate::getCityListData() {
    platform::Value stored = platform::UserDefaults::standard().objectForKey("CityListData");
    if (stored.isNull()) return;
    platform::Value list = platform::Value::array();
    for (const auto& entry : stored["cityList"].items()) {
        platform::Value city = platform::Value::dictionary();
        if (entry.isDictionary()) {
            // Every present key is kept: one missing value does not drop the
            // keys after it.
            for (const char* key : {"id", "cityNumber", "cityName", "cityChinaName"})
                if (entry.contains(key) && !entry[key].isNull()) city.set(key, entry[key]);
        }
        // An entry that is not a dictionary still adds an empty city, so positions match those in
        // the stored list.
        list.append(city);
    }
    cityList_ = list;
    if (mainViewConroller_) {
        if (auto nav = mainViewConroller_->getCurrNaviController()) {
            // The cast is null unless the top screen shows cities; other screens need no reload.
            // The new list is already in place when the table reads it.
            if (auto city = std::dynamic_pointer_cast<CityListReloadable>(nav->topViewController()))
                city->reloadCityTable();
        }
    }
}

// The located city counts only once its address has arrived; a coordinate alone gives the default
// city.
void CorvaneAppDelegate::setDefaultCity() {
    if (checkLocationService() && locationAddress_ && !locationAddress_->address.empty()) {
        std::string city = locationAddress_->city;
        // The city's name without its last character ("杭州市" -> "杭州").
        if (size_t n = platform::characterCount(city); n >= 2) city = platform::characterPrefix(city, n - 1);
        cityName_ = city;
    } else {
        cityName_ = kDefaultCity;
    }
    for (const auto& entry : cityList_.items()) {
        if (entry["cityChinaName"].isString() && entry["cityChinaName"].asString() == cityName_) {
            cityId_ = entry["id"].copy();
            cityNumber_ = entry["cityNumber"].copy();
            // The first entry with a matching name wins.
            break;
        }
    }
}

// Repeated calls do nothing, so the main controller and its navigation state survive. The first
// call also releases the splash screen.
void CorvaneAppDelegate::showMainView() {
    if (mainViewConroller_) return;
    viewController_.reset();
    mainViewConroller_ = std::make_shared<CorvaneViewController>();
    if (window_) window_->setRootViewController(mainViewConroller_);
}

// --- location

void CorvaneAppDelegate::mapViewDidUpdateUserLocation(DIZMapView&, const std::shared_ptr<DIZUserLocation>& user) {
    if (!user) return;
    setCheckLocationService(true);
    auto record = std::make_shared<AddressInfo>();
    if (user->location) record->coordinate = user->location->coordinate;
    // Each update starts a fresh record whose address stays empty until onGetAddrResult() fills it
    // in.
    locationAddress_ = record;
    // When the address lookup does not start, no result will follow to raise the flag, so it is
    // raised here.
    if (!search_ || !search_->reverseGeocode(record->coordinate)) setLocationServiceFlg(true);
}

void CorvaneAppDelegate::mapViewDidFailToLocateUserWithError(DIZMapView&, const platform::LocationError&) {
    setCheckLocationService(false);
    setLocationServiceFlg(true);
}

void CorvaneAppDelegate::onGetAddrResult(const DIZAddrInfo& info, int errorCode) {
    if (errorCode == 0 && locationAddress_) {
        const auto& c = info.addressComponent;
        locationAddress_->province = c.province;
        locationAddress_->city = c.city;
        locationAddress_->district = c.district;
        locationAddress_->streetName = c.streetName;
        locationAddress_->streetNumber = c.streetNumber;
        // The other fields are filled first, so observers read a complete record. A repeated
        // result with the same address for the same record posts nothing.
        if (locationAddress_->address.empty() || locationAddress_->address != info.strAddr) {
            locationAddress_->address = info.strAddr;
            platform::NotificationCenter::defaultCenter().post(kLocationUpdateNotification);
        }
    }
    // Raised after an error too, as the lookup has ended even without an address.
    setLocationServiceFlg(true);
}

void CorvaneAppDelegate::onGetNetworkState(int) { setLocationServiceFlg(true); }

// --- files

bool CorvaneAppDelegate::writeFile(const std::string& name, const std::string& contents) {
    // A name that leads out of the documents folder, such as one starting with "../", gives no
    // path.
    auto path = platform::resolveInside(platform::documentsDirectory(), name);
    if (!path) {
        platform::logWarning("writeFile: refused a name outside the documents folder");
        return false;
    }
    // Written beside the old file and renamed over it: the old content stays
    // until the new one is complete.
    if (auto ec = platform::writeFileAtomically(*path, contents, 0600)) {
        platform::logWarning("writeFile: " + ec.message());
        return false;
    }
    return true;
}

// A refused name, an unreadable file and an empty file all give an empty string, so callers cannot
// tell them apart.
std::string CorvaneAppDelegate::readFile(const std::string& name) {
    auto path = platform::resolveInside(platform::documentsDirectory(), name);
    if (!path) return {};
    auto bytes = platform::readFile(*path);
    if (!bytes) return {};
    // Meant for text: bytes that are not valid UTF-8 do not come back unchanged.
    return platform::sanitizeUtf8(*bytes);
}

// No value means no location so far; an empty string means the coordinate is known but its address
// is not.
std::optional<std::string> CorvaneAppDelegate::getAddress() const {
    if (!locationAddress_) return std::nullopt;
    return locationAddress_->address;
}
