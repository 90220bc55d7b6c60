#pragma once

// The engine's location providers: the GPS provider CGPSMan over the device's
// location manager (DeviceGPSMan), and the cell and Wi-Fi providers, which
// deliver nothing on this platform.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "map/engine/runtime/vfile.h"
#include "map/engine/runtime/vstring.h"
#include "platform/location/location_manager.h"

namespace mapengine {

inline constexpr const char* kNotificationLocationUpdate = "NotificationLocationUpdate";
inline constexpr const char* kNotificationLocationFail = "NotificationLocationFail";

struct tagCVTime {
    tagCVTime() : word0(0), word1(0) {}
    uint32_t word0;
    uint32_t word1;
};

struct CGpsDetailInfo {
    int32_t status;  // 1 no fix yet, 3 fix present
    float longitude;
    float latitude;
    float course;
    float speed;
    float reserved;
    float accuracy;  // metres, at most 2000
    uint16_t reservedA;
    uint16_t reservedB;
    tagCVTime time;
    int32_t fixFlag;
};

// The cell record (80 bytes): a record with cell id 0 carries no cell.
struct tagCellInfo {
    int32_t reserved0;
    int32_t reserved1;
    int32_t mcc;
    int32_t mnc;
    int32_t lac;
    int32_t cellId;
    uint8_t reservedBytes[56];
};

// The Wi-Fi record (132 bytes), opaque outside the Wi-Fi provider.
struct tagWifiInfo {
    uint8_t bytes[132];
};

// Receives the magnetic heading in degrees.
class LocationHeadingObserver {
public:
    virtual ~LocationHeadingObserver() = default;
    virtual void onHeadingValueUpdate(float magneticHeading) { (void)magneticHeading; }
};

// Drives the device's location manager on the main thread, keeps the best fix
// seen and announces changes with "NotificationLocationUpdate" and
// "NotificationLocationFail". getLastLocation may run on any thread.
class DeviceGPSMan : public platform::LocationManagerDelegate, public std::enable_shared_from_this<DeviceGPSMan> {
public:
    // The shared instance, created once even when threads race for it.
    static std::shared_ptr<DeviceGPSMan> getInstance();
    static void destroyInstance();

    bool initialize();
    bool unInitialize();
    void startUpdatingLocation();
    void stopUpdatingLocation();
    bool getLastLocation(CGpsDetailInfo* record);
    bool compassAvailable();
    void startUpdatingHeading();
    void stopUpdatingHeading();
    bool registerHeadingObserver(const std::shared_ptr<LocationHeadingObserver>& observer);
    bool removeHeadingObserver(const std::shared_ptr<LocationHeadingObserver>& observer);
    void onLocationTimer();

    std::shared_ptr<platform::LocationManager> locationManager();
    void setLocationManager(std::shared_ptr<platform::LocationManager> manager);
    std::shared_ptr<const platform::Location> bestEffortAtLocation();
    void setBestEffortAtLocation(std::shared_ptr<const platform::Location> location);
    bool gotLocation() const { return m_bGotLocation.load(); }

    void didUpdateToLocation(platform::LocationManager& manager,
                             const std::shared_ptr<const platform::Location>& newLocation,
                             const std::shared_ptr<const platform::Location>& oldLocation) override;
    void didUpdateHeading(platform::LocationManager& manager, const platform::Heading& heading) override;
    void didFailWithError(platform::LocationManager& manager, const platform::LocationError& error) override;

private:
    std::atomic<bool> m_bGotLocation{false};
    std::mutex m_mutex;  // guards the three members below
    std::shared_ptr<platform::LocationManager> m_locationManager;
    std::vector<std::shared_ptr<LocationHeadingObserver>>* m_arrayHeadingObserver = nullptr;
    std::shared_ptr<const platform::Location> m_bestEffortAtLocation;

public:
    DeviceGPSMan() = default;
    ~DeviceGPSMan() override;
};

class CGPSMan {
public:
    CGPSMan();
    virtual ~CGPSMan();

    // Queue initialize / unInitialize for the main thread; return 1 at once.
    int Start();
    int Stop();
    CGpsDetailInfo GetGPSInfo();
    int Refresh(int unused);

private:
    CVFile m_file;
    CGpsDetailInfo m_current;
    CGpsDetailInfo m_last;
    CVString m_text;
    // The timer thread and the main thread both ask for the fix.
    std::mutex m_lastMutex;
};

class CCellMan {
public:
    virtual ~CCellMan() = default;
    int Start() { return 1; }
    int Stop() { return 1; }
    tagCellInfo GetCellInfo() { return tagCellInfo{}; }
};

class CWifiMan {
public:
    virtual ~CWifiMan() = default;
    int Start() { return 0; }
    int Stop() { return 0; }
    tagWifiInfo GetWifiInfo() { return tagWifiInfo{}; }
    void SetWifiInfo(const tagWifiInfo&, CVString&, CVString&) {}
    void GetWifiString(CVString&) {}
};

}  // namespace mapengine
