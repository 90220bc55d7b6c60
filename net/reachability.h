#pragma once
// Whether a host, an address or the network can be reached now, and over
// which kind of link. Every query asks the platform afresh; nothing is cached.
// A started notifier posts "NetworkReachabilityChangedNotification" (object:
// the Reachability) on the run loop that started it, default mode.
#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/run_loop.h"
#include "platform/net/reachability_service.h"

enum NetworkStatus : unsigned {
    NotReachable = 0,
    ReachableViaWWAN = 1,
    ReachableViaWiFi = 2,
};

inline constexpr const char* kReachabilityChangedNotification = "NetworkReachabilityChangedNotification";

class Reachability : public std::enable_shared_from_this<Reachability> {
public:
    static std::shared_ptr<Reachability> reachabilityWithHostName(const std::string& hostName);
    static std::shared_ptr<Reachability> reachabilityWithAddress(const sockaddr_in& address);
    static std::shared_ptr<Reachability> reachabilityForInternetConnection();
    static std::shared_ptr<Reachability> reachabilityForLocalWiFi();
    // "a.b.c.d" of an address as stored in a socket address (lowest byte first).
    static std::string makeAddressKey(std::uint32_t address);

    explicit Reachability(platform::ReachabilityTarget target, std::string key);
    ~Reachability();
    Reachability(const Reachability&) = delete;
    Reachability& operator=(const Reachability&) = delete;

    NetworkStatus currentReachabilityStatus() const;
    bool isReachable() const { return currentReachabilityStatus() != NotReachable; }
    bool isReachableViaWWAN() const { return currentReachabilityStatus() == ReachableViaWWAN; }
    bool isReachableViaWiFi() const { return currentReachabilityStatus() == ReachableViaWiFi; }
    bool isConnectionRequired() const;
    bool connectionRequired() const { return isConnectionRequired(); }
    bool isConnectionOnDemand() const;
    bool isInterventionRequired() const;
    std::uint32_t reachabilityFlags() const;
    NetworkStatus networkStatusForFlags(std::uint32_t flags) const;

    bool startNotifier();
    void stopNotifier();

    const std::string& key() const { return key_; }
    void setKey(std::string key) { key_ = std::move(key); }
    bool isEqual(const Reachability& other) const { return key_ == other.key_; }
    bool operator==(const Reachability& other) const { return isEqual(other); }

private:
    platform::ReachabilityTarget target_;
    std::string key_;
    std::shared_ptr<platform::ReachabilityProvider> watchedProvider_;
    std::uint64_t watchId_ = 0;
    std::shared_ptr<platform::RunLoopSource> source_;
    platform::RunLoop* loop_ = nullptr;
};
