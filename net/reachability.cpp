/*
 * Turns the platform's reachability flags for one target into a link type, and posts a
 * notification when the platform signals a change. The factories pair a target with a key; the
 * queries fetch the flags and interpret them, partly by that key. startNotifier ties a provider
 * watch to a run loop source, and stopNotifier, which the destructor also calls, takes both down.
 */
#include "net/reachability.h"

#include <arpa/inet.h>

#include "platform/foundation/notification_center.h"

using namespace platform;

std::string Reachability::makeAddressKey(std::uint32_t address) { return dottedAddress(address); }

Reachability::Reachability(ReachabilityTarget target, std::string key)
    : target_(std::move(target)), key_(std::move(key)) {}

Reachability::~Reachability() { stopNotifier(); }

std::shared_ptr<Reachability> Reachability::reachabilityWithHostName(const std::string& hostName) {
    if (hostName.empty()) return nullptr;
    ReachabilityTarget t;
    t.hostName = hostName;
    return std::make_shared<Reachability>(t, hostName);
}

std::shared_ptr<Reachability> Reachability::reachabilityWithAddress(const sockaddr_in& address) {
    if (address.sin_family != AF_INET) return nullptr;
    ReachabilityTarget t;
    t.isAddress = true;
    t.address = address.sin_addr.s_addr;
    return std::make_shared<Reachability>(t, makeAddressKey(t.address));
}

std::shared_ptr<Reachability> Reachability::reachabilityForInternetConnection() {
    sockaddr_in zero{};
    zero.sin_family = AF_INET;
    auto r = reachabilityWithAddress(zero);
    if (r) r->setKey("InternetConnection");
    return r;
}

std::shared_ptr<Reachability> Reachability::reachabilityForLocalWiFi() {
    sockaddr_in linkLocal{};
    linkLocal.sin_family = AF_INET;
    linkLocal.sin_addr.s_addr = htonl(0xA9FE0000u);  // 169.254.0.0
    auto r = reachabilityWithAddress(linkLocal);
    // More than a label: networkStatusForFlags compares the key, so renaming this object changes
    // its answers.
    if (r) r->setKey("LocalWiFiConnection");
    return r;
}

// When the provider has no answer this reads as no flags set, so the connection queries built on
// it return false.
std::uint32_t Reachability::reachabilityFlags() const { return reachabilityProvider()->flags(target_).value_or(0); }

// Cellular is decided before the connection flags are weighed, so a cellular link that still needs
// connecting counts as WWAN. Otherwise, transient plus connection-required alone means not
// reachable, but with on-traffic added the exact match fails and the transient test gives WiFi.
NetworkStatus Reachability::networkStatusForFlags(std::uint32_t flags) const {
    if (!(flags & kReachabilityReachable)) return NotReachable;
    if (key_ == "LocalWiFiConnection") return (flags & kReachabilityIsDirect) ? ReachableViaWiFi : NotReachable;
    if (flags & kReachabilityIsWWAN) return ReachableViaWWAN;
    std::uint32_t rest = flags & ~(kReachabilityReachable | kReachabilityIsLocalAddress | kReachabilityIsDirect);
    if (rest == (kReachabilityTransientConnection | kReachabilityConnectionRequired)) return NotReachable;
    if (rest & kReachabilityTransientConnection) return ReachableViaWiFi;
    if (rest == 0) return ReachableViaWiFi;
    return (rest & kReachabilityConnectionRequired) ? ReachableViaWiFi : NotReachable;
}

NetworkStatus Reachability::currentReachabilityStatus() const {
    auto flags = reachabilityProvider()->flags(target_);
    return flags ? networkStatusForFlags(*flags) : NotReachable;
}

bool Reachability::isConnectionRequired() const { return reachabilityFlags() & kReachabilityConnectionRequired; }

bool Reachability::isConnectionOnDemand() const {
    auto f = reachabilityFlags();
    return (f & kReachabilityConnectionRequired) &&
           (f & (kReachabilityConnectionOnTraffic | kReachabilityConnectionOnDemand));
}

bool Reachability::isInterventionRequired() const {
    auto f = reachabilityFlags();
    return (f & kReachabilityConnectionRequired) && (f & kReachabilityInterventionRequired);
}

bool Reachability::startNotifier() {
    if (source_) return true;
    // The change callback must not keep the object alive, nor reach it once it is gone.
    std::weak_ptr<Reachability> weak = weak_from_this();
    // Serves only as the notification's object, and is posted only while the lock on weak holds
    // the Reachability alive.
    const void* sender = this;
    source_ = RunLoopSource::create([weak, sender] {
        if (auto self = weak.lock()) {
            NotificationCenter::defaultCenter().post(Notification{kReachabilityChangedNotification, sender, Value()});
        }
    });
    loop_ = &RunLoop::current();
    loop_->addSource(source_, kDefaultRunLoopMode);
    // The watch id belongs to the provider that issued it, so that provider is kept for unwatch.
    watchedProvider_ = reachabilityProvider();
    std::weak_ptr<RunLoopSource> weakSource = source_;
    // Only signals the source; the notification itself is posted from the run loop that called
    // startNotifier.
    watchId_ = watchedProvider_->watch([weakSource] {
        if (auto s = weakSource.lock()) s->signal();
    });
    return true;
}

void Reachability::stopNotifier() {
    if (!source_) return;
    // The watch ends before the source is invalidated, so the provider has stopped watching by the
    // time its target goes.
    watchedProvider_->unwatch(watchId_);
    watchedProvider_.reset();
    source_->invalidate();
    source_.reset();
    loop_ = nullptr;
}
