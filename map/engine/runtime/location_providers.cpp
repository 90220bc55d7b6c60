/*
 * Keeps one current position fix, fed by the location manager's delegate calls and polled by the
 * engine. An accepted fix is stored, then the got-location flag is raised, then a notification
 * without data goes out; readers fetch the values through CGPSMan::GetGPSInfo. The manager, the
 * fix and the observer list share m_mutex, while the flag is a separate atomic. That mutex is not
 * recursive and the accessors take it, so a method must not call them while holding it. Heading
 * observers can be added only between initialize and unInitialize.
 */
#include "map/engine/runtime/location_providers.h"

#include <algorithm>
#include <cstring>

#include "platform/foundation/no_destructor.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/value.h"

namespace mapengine {

namespace {

// The location manager's delegate calls reach the instance from other
// threads, which may run on while the process exits: never destroyed.
std::mutex g_instanceMutex;
platform::NoDestructor<std::shared_ptr<DeviceGPSMan>> g_instance;

// Call this with m_mutex released: a listener that answers by calling getLastLocation in the same
// thread would otherwise deadlock.
void postUpdate() { platform::NotificationCenter::defaultCenter().post(kNotificationLocationUpdate); }

}  // namespace

std::shared_ptr<DeviceGPSMan> DeviceGPSMan::getInstance() {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (!*g_instance) *g_instance = std::make_shared<DeviceGPSMan>();
    return *g_instance;
}

void DeviceGPSMan::destroyInstance() {
    // Declared outside the locked block, so if this is the last reference the instance is torn
    // down after the lock is released. Other holders keep theirs alive, and the next getInstance
    // builds a new one.
    std::shared_ptr<DeviceGPSMan> old;
    {
        std::lock_guard<std::mutex> lock(g_instanceMutex);
        old.swap(*g_instance);
    }
}

DeviceGPSMan::~DeviceGPSMan() { delete m_arrayHeadingObserver; }

bool DeviceGPSMan::initialize() {
    m_bGotLocation = false;
    auto manager = platform::LocationManager::create();
    setLocationManager(manager);
    // A weak reference, because this object owns the manager and a strong one back would form a
    // cycle. It is empty unless a shared_ptr already owns this object, so this cannot move into
    // the constructor.
    manager->setDelegate(weak_from_this());
    manager->setDesiredAccuracy(platform::kLocationAccuracyBest);
    startUpdatingLocation();
    // Locked only now, since the calls above take m_mutex themselves. The fresh list drops
    // observers registered before a repeated initialize.
    std::lock_guard<std::mutex> lock(m_mutex);
    delete m_arrayHeadingObserver;
    m_arrayHeadingObserver = new std::vector<std::shared_ptr<LocationHeadingObserver>>();
    return true;
}

bool DeviceGPSMan::unInitialize() {
    // Both stops reach the manager through m_locationManager, so they must precede the reset, and
    // they lock m_mutex, so they must precede the lock.
    stopUpdatingLocation();
    stopUpdatingHeading();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_locationManager.reset();
    m_bestEffortAtLocation.reset();
    delete m_arrayHeadingObserver;
    m_arrayHeadingObserver = nullptr;
    return true;
}

void DeviceGPSMan::startUpdatingLocation() {
    if (auto m = locationManager()) {
        m->startUpdatingLocation();
        m->setDelegate(weak_from_this());
    }
}

void DeviceGPSMan::stopUpdatingLocation() {
    if (auto m = locationManager()) {
        m->stopUpdatingLocation();
        m->setDelegate(std::weak_ptr<platform::LocationManagerDelegate>());
    }
    // The flag and fix are cleared even without a manager; after the post, listeners read status
    // 1.
    m_bGotLocation = false;
    setBestEffortAtLocation(nullptr);
    postUpdate();
}

bool DeviceGPSMan::getLastLocation(CGpsDetailInfo* record) {
    if (record == nullptr) return false;
    *record = CGpsDetailInfo{};
    if (!m_bGotLocation) {
        record->status = 1;
        return true;
    }
    // Our own reference: the main thread may replace the fix meanwhile.
    std::shared_ptr<const platform::Location> best = bestEffortAtLocation();
    record->status = 3;
    if (best) {
        record->longitude = static_cast<float>(best->coordinate.longitude);
        record->latitude = static_cast<float>(best->coordinate.latitude);
        record->course = static_cast<float>(best->course);
        record->speed = static_cast<float>(best->speed);
        // The first fix may be coarser than the cap: 3500 m is reported as 2000.
        record->accuracy = static_cast<float>(std::min(best->horizontalAccuracy, 2000.0));
    }
    record->fixFlag = 1;
    return true;
}

bool DeviceGPSMan::compassAvailable() {
    auto m = locationManager();
    return m && m->headingAvailable();
}

void DeviceGPSMan::startUpdatingHeading() {
    if (auto m = locationManager()) {
        m->startUpdatingHeading();
        // Set again because stopUpdatingLocation detaches the delegate, which serves headings too.
        m->setDelegate(weak_from_this());
    }
}

void DeviceGPSMan::stopUpdatingHeading() {
    if (auto m = locationManager()) m->stopUpdatingHeading();
}

bool DeviceGPSMan::registerHeadingObserver(const std::shared_ptr<LocationHeadingObserver>& observer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (observer && m_arrayHeadingObserver != nullptr) m_arrayHeadingObserver->push_back(observer);
    return false;
}

bool DeviceGPSMan::removeHeadingObserver(const std::shared_ptr<LocationHeadingObserver>& observer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_arrayHeadingObserver == nullptr) return false;
    // Registration does not check for duplicates and this finds the first match, so an observer
    // added twice needs two removals.
    auto it = std::find(m_arrayHeadingObserver->begin(), m_arrayHeadingObserver->end(), observer);
    if (it == m_arrayHeadingObserver->end()) return false;
    m_arrayHeadingObserver->erase(it);
    return true;
}

void DeviceGPSMan::onLocationTimer() {
    auto fix = std::make_shared<platform::Location>();
    std::shared_ptr<const platform::Location> best = bestEffortAtLocation();
    // Each call moves the stored fix 0.01 degrees south: with none stored, latitudes run 39.91,
    // 39.90, 39.89.
    fix->coordinate = best ? platform::LocationCoordinate{best->coordinate.latitude - 0.01, best->coordinate.longitude}
                           : platform::LocationCoordinate{39.91, 116.41};
    fix->altitude = 2.0;
    fix->horizontalAccuracy = 150.0;
    fix->verticalAccuracy = 0.0;
    fix->timestamp = platform::wallNow();
    setBestEffortAtLocation(fix);
    m_bGotLocation = true;
    postUpdate();
}

std::shared_ptr<platform::LocationManager> DeviceGPSMan::locationManager() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_locationManager;
}

void DeviceGPSMan::setLocationManager(std::shared_ptr<platform::LocationManager> manager) {
    // Declared before the lock, so it is destroyed after the unlock and the old manager's
    // destructor does not run under m_mutex.
    std::shared_ptr<platform::LocationManager> old;
    std::lock_guard<std::mutex> lock(m_mutex);
    old = std::move(m_locationManager);
    m_locationManager = std::move(manager);
    if (old) old->stopUpdatingLocation();
}

std::shared_ptr<const platform::Location> DeviceGPSMan::bestEffortAtLocation() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bestEffortAtLocation;
}

void DeviceGPSMan::setBestEffortAtLocation(std::shared_ptr<const platform::Location> location) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bestEffortAtLocation = std::move(location);
}

void DeviceGPSMan::didUpdateToLocation(platform::LocationManager&,
                                       const std::shared_ptr<const platform::Location>& newLocation,
                                       const std::shared_ptr<const platform::Location>&) {
    if (!newLocation) return;
    if (newLocation->timeIntervalSinceNow() < -1.0) return;
    if (newLocation->horizontalAccuracy < 0) return;
    // Any non-negative accuracy will do for the first fix. Later ones must be within 2000 m but
    // need not beat the stored one: 1500 m replaces 50 m.
    if (bestEffortAtLocation() && newLocation->horizontalAccuracy > 2000) return;
    setBestEffortAtLocation(newLocation);
    m_bGotLocation = true;
    postUpdate();
}

void DeviceGPSMan::didUpdateHeading(platform::LocationManager&, const platform::Heading& heading) {
    // Observers are called from a copy with the lock released, so they may register or remove
    // themselves inside the callback. One removed meanwhile can still get this heading.
    std::vector<std::shared_ptr<LocationHeadingObserver>> observers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_arrayHeadingObserver != nullptr) observers = *m_arrayHeadingObserver;
    }
    for (const auto& o : observers) o->onHeadingValueUpdate(static_cast<float>(heading.magneticHeading));
}

void DeviceGPSMan::didFailWithError(platform::LocationManager&, const platform::LocationError& error) {
    if (error.domain == platform::kLocationErrorDomain && error.code == platform::kLocationErrorDenied) {
        // The stored fix stays, but getLastLocation tests the flag first and reports status 1.
        m_bGotLocation = false;
        postUpdate();
    }
    platform::Value info = platform::Value::dictionary();
    platform::Value err = platform::Value::dictionary();
    err.set("domain", error.domain);
    err.set("code", error.code);
    err.set("message", error.message);
    info.set("error", err);
    platform::NotificationCenter::defaultCenter().post(kNotificationLocationFail, nullptr, info);
}

// ---------------------------------------------------------------------------

CGPSMan::CGPSMan() {
    // The record's numeric fields have no initialisers of their own and would otherwise hold
    // indeterminate values.
    m_current = CGpsDetailInfo{};
    m_last = CGpsDetailInfo{};
}

CGPSMan::~CGPSMan() = default;

int CGPSMan::Start() {
    // The instance is looked up when the task runs, and nothing of this CGPSMan is captured, so it
    // may be gone by then. The 1 says nothing about the outcome.
    platform::RunLoop::main().perform([] { DeviceGPSMan::getInstance()->initialize(); });
    return 1;
}

int CGPSMan::Stop() {
    platform::RunLoop::main().perform([] { DeviceGPSMan::getInstance()->unInitialize(); });
    return 1;
}

CGpsDetailInfo CGPSMan::GetGPSInfo() {
    CGpsDetailInfo record;
    DeviceGPSMan::getInstance()->getLastLocation(&record);
    std::lock_guard<std::mutex> lock(m_lastMutex);
    m_last = record;
    // Returns the local copy, which another thread's write to m_last cannot change.
    return record;
}

int CGPSMan::Refresh(int) { return 0; }

}  // namespace mapengine
