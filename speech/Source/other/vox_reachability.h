#pragma once
// Network reachability as the recognizer watches it: a monitor of a host, an
// address, the default route or the local Wi-Fi link. A started notifier
// posts "kNetworkReachabilityChangedNotification" (object: the monitor) on
// the run loop that started it. Created, started and stopped on one thread.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/run_loop.h"
#include "platform/net/reachability_service.h"

inline constexpr const char* kVoxReachabilityChangedNotification = "kNetworkReachabilityChangedNotification";

enum VoxNetworkStatus { VoxNotReachable = 0, VoxReachableViaWiFi = 1, VoxReachableViaWWAN = 2 };

class voxReachability : public std::enable_shared_from_this<voxReachability> {
public:
    static std::shared_ptr<voxReachability> reachabilityWithHostName(const std::string& hostName);
    // `address` in network byte order.
    static std::shared_ptr<voxReachability> reachabilityWithAddress(std::uint32_t address);
    static std::shared_ptr<voxReachability> reachabilityForInternetConnection();
    static std::shared_ptr<voxReachability> reachabilityForLocalWiFi();

    explicit voxReachability(platform::ReachabilityTarget target, bool localWiFi = false);
    ~voxReachability();
    voxReachability(const voxReachability&) = delete;
    voxReachability& operator=(const voxReachability&) = delete;

    bool startNotifier();
    void stopNotifier();
    int currentReachabilityStatus() const;
    bool connectionRequired() const;
    int networkStatusForFlags(std::uint32_t flags) const;
    int localWiFiStatusForFlags(std::uint32_t flags) const;

private:
    platform::ReachabilityTarget target_;
    bool localWiFiRef_ = false;
    std::shared_ptr<platform::ReachabilityProvider> watched_;
    std::uint64_t watchId_ = 0;
    std::shared_ptr<platform::RunLoopSource> source_;
};
