#pragma once
// Where reachability flags come from. The real provider answers from name
// resolution, the routing table and the interface list, and hears about
// changes through a netlink socket; tests install a FakeReachabilityProvider.
// CORVANE_NETWORK (wifi, cellular or offline) stands for the phone's kind of
// link in local runs and program tests: the real provider then answers that.
//
// The real provider's listening thread (started with the first watcher, ended
// with the last) is a platform::RestartableThread and a process owner
// (platform/foundation/process_owners.h): never joined at exit; its stop ends
// the thread and the next watcher starts it again. A watcher may leave from
// its own callback. When the system refuses the thread, watch() still returns
// an id (changes go unheard until a later watcher starts one). The installed
// provider is never destroyed.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

enum ReachabilityFlag : std::uint32_t {
    kReachabilityTransientConnection = 0x1,
    kReachabilityReachable = 0x2,
    kReachabilityConnectionRequired = 0x4,
    kReachabilityConnectionOnTraffic = 0x8,
    kReachabilityInterventionRequired = 0x10,
    kReachabilityConnectionOnDemand = 0x20,
    kReachabilityIsLocalAddress = 0x10000,
    kReachabilityIsDirect = 0x20000,
    kReachabilityIsWWAN = 0x40000,
};

struct ReachabilityTarget {
    // A host name, or an IPv4 address (network byte order) when `isAddress`.
    std::string hostName;
    std::uint32_t address = 0;
    bool isAddress = false;
};

class ReachabilityProvider {
public:
    virtual ~ReachabilityProvider() = default;
    // The current flags, or nothing when they cannot be determined.
    virtual std::optional<std::uint32_t> flags(const ReachabilityTarget& target) = 0;
    // Calls onChange (on any thread) whenever the network may have changed.
    virtual std::uint64_t watch(std::function<void()> onChange) = 0;
    virtual void unwatch(std::uint64_t id) = 0;
};

// The provider in use (the system one unless a test installed another).
std::shared_ptr<ReachabilityProvider> reachabilityProvider();
// Installs a provider (nullptr restores the system one); returns the previous.
std::shared_ptr<ReachabilityProvider> setReachabilityProvider(std::shared_ptr<ReachabilityProvider> provider);

// Flags set by hand, per host name or dotted address ("0.0.0.0" for the
// whole network); targets not set report nothing (a failed query).
class FakeReachabilityProvider : public ReachabilityProvider {
public:
    void setFlags(const std::string& key, std::optional<std::uint32_t> flags);
    // Tells every watcher that the network changed.
    void announceChange();

    std::optional<std::uint32_t> flags(const ReachabilityTarget& target) override;
    std::uint64_t watch(std::function<void()> onChange) override;
    void unwatch(std::uint64_t id) override;

private:
    std::mutex mutex_;
    std::map<std::string, std::optional<std::uint32_t>> flags_;
    std::map<std::uint64_t, std::function<void()>> watchers_;
    std::uint64_t nextId_ = 1;
};

std::string dottedAddress(std::uint32_t networkOrderAddress);

// Why CORVANE_NETWORK cannot be used, or nothing: set, it is one of wifi,
// cellular or offline (an empty value names no link either).
std::string networkLinkSettingProblem();

}  // namespace platform
