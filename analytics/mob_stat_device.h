#pragma once
// The device facts of the analytics upload header, and the reachability test
// that tells whether the device is on Wi-Fi.
//
// Network status here is the analytics numbering: 0 not reachable, 1 Wi-Fi,
// 2 cellular. Flags come from the platform's reachability provider.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "net/reachability.h"
#include "platform/foundation/notification_center.h"

struct StatScreenSize {
    float width = 0;
    float height = 0;
};

class VururMobStatDeviceInfo {
public:
    // "AA:BB:..." of the link-level address of the Ethernet interface `name`;
    // "" when there is none. The upload header carries the installation's
    // random identifier instead (see the log manager).
    static std::string getMacAddress(const std::string& interfaceName = "en0");
    // Mobile country code followed by network code (the platform's carrier
    // setting); nothing without a carrier.
    static std::optional<std::string> getNOP();
    static StatScreenSize getScreenResolution();
    static std::string getBundleVersion();
    static std::string getBundleIdentifier();
    // "wifi" when the internet is reached over Wi-Fi, else "".
    static std::string getInternetConnection();
    // The machine name of the hardware (uname's machine).
    static std::string platform();
    static std::string modelType();
    // Size of the volume holding Documents, in GiB, rounded.
    static int64_t totalDiskSpace();
    static int64_t memory();
    // Writes the bundle's information and the facts above to the device log,
    // one "name: value" line each (the hardware address is left out).
    static void printAppInfo();
};

class VururMobStatReachability {
public:
    static std::shared_ptr<VururMobStatReachability> reachabilityWithHostName(const std::string& hostName);
    // IPv4 address in network byte order.
    static std::shared_ptr<VururMobStatReachability> reachabilityWithAddress(std::uint32_t address);
    static std::shared_ptr<VururMobStatReachability> reachabilityForInternetConnection();
    static std::shared_ptr<VururMobStatReachability> reachabilityForLocalWiFi();

    explicit VururMobStatReachability(std::shared_ptr<Reachability> reference) : reference_(std::move(reference)) {}
    ~VururMobStatReachability();

    // Posts "kNetworkReachabilityChangedNotification" (object: this) on the
    // current run loop when the network changes. Analytics never starts it.
    bool startNotifier();
    void stopNotifier();

    int currentReachabilityStatus() const;
    bool connectionRequired() const;
    static int localWiFiStatusForFlags(std::uint32_t flags);
    static int networkStatusForFlags(std::uint32_t flags);
    bool localWiFiRef() const { return localWiFiRef_; }

private:
    std::shared_ptr<Reachability> reference_;  // the platform reference: flags and change notices
    bool localWiFiRef_ = false;
    platform::ObserverToken observer_;
};

inline constexpr const char* kStatNetworkReachabilityChangedNotification = "kNetworkReachabilityChangedNotification";
