/*
 * Answers reachability questions by reading the provider's flags afresh at each query and mapping
 * them to a status. The notifier is separate: a provider callback signals a run loop source, and
 * that source posts the notification on the loop that called startNotifier. The notification
 * carries the monitor but no status, so an observer queries the monitor itself.
 */
#include "speech/Source/other/vox_reachability.h"

#include <arpa/inet.h>

#include "platform/foundation/notification_center.h"

std::shared_ptr<voxReachability> voxReachability::reachabilityWithHostName(const std::string& hostName) {
    platform::ReachabilityTarget t;
    t.hostName = hostName;
    return std::make_shared<voxReachability>(t);
}

std::shared_ptr<voxReachability> voxReachability::reachabilityWithAddress(std::uint32_t address) {
    platform::ReachabilityTarget t;
    t.isAddress = true;
    t.address = address;
    return std::make_shared<voxReachability>(t);
}

std::shared_ptr<voxReachability> voxReachability::reachabilityForInternetConnection() {
    return reachabilityWithAddress(0);
}

std::shared_ptr<voxReachability> voxReachability::reachabilityForLocalWiFi() {
    platform::ReachabilityTarget t;
    t.isAddress = true;
    // Converted because the target holds its address in network byte order.
    t.address = htonl(0xA9FE0000);  // 169.254.0.0
    return std::make_shared<voxReachability>(t, true);
}

voxReachability::voxReachability(platform::ReachabilityTarget target, bool localWiFi)
    : target_(std::move(target)), localWiFiRef_(localWiFi) {}

voxReachability::~voxReachability() { stopNotifier(); }

bool voxReachability::startNotifier() {
    // A repeated start keeps the existing source and watch, so one change is not posted twice.
    if (source_) return true;
    // Weak, because the monitor owns the source and the source owns this closure: a strong pointer
    // would form a cycle and the destructor would never run. A monitor not held by a shared_ptr
    // gives an empty pointer here and posts nothing.
    std::weak_ptr<voxReachability> weak = weak_from_this();
    // The change reaches observers on this thread's loop, as the platform's
    // callback would.
    source_ = platform::RunLoopSource::create([weak] {
        if (auto self = weak.lock())
            platform::NotificationCenter::defaultCenter().post(kVoxReachabilityChangedNotification, self.get());
    });
    platform::RunLoop::current().addSource(source_, platform::kDefaultRunLoopMode);
    watched_ = platform::reachabilityProvider();
    std::weak_ptr<platform::RunLoopSource> weakSource = source_;
    // The callback touches only the source, never the monitor, so one that arrives after the
    // source is gone does nothing.
    watchId_ = watched_->watch([weakSource] {
        if (auto s = weakSource.lock()) s->signal();
    });
    return true;
}

// Also run by the destructor, so it must cope with a monitor never started or already stopped.
// Clearing source_ is what lets startNotifier work again.
void voxReachability::stopNotifier() {
    if (watched_) watched_->unwatch(watchId_);
    watched_.reset();
    if (source_) source_->invalidate();
    source_.reset();
}

int voxReachability::currentReachabilityStatus() const {
    auto flags = platform::reachabilityProvider()->flags(target_);
    if (!flags) return VoxNotReachable;
    return localWiFiRef_ ? localWiFiStatusForFlags(*flags) : networkStatusForFlags(*flags);
}

bool voxReachability::connectionRequired() const {
    auto flags = platform::reachabilityProvider()->flags(target_);
    return flags && (*flags & platform::kReachabilityConnectionRequired);
}

int voxReachability::localWiFiStatusForFlags(std::uint32_t flags) const {
    return (flags & platform::kReachabilityReachable) && (flags & platform::kReachabilityIsDirect) ? VoxReachableViaWiFi
                                                                                                   : VoxNotReachable;
}

int voxReachability::networkStatusForFlags(std::uint32_t flags) const {
    using namespace platform;
    // Order matters. Reachable with IsWWAN and ConnectionRequired returns WWAN, since the cellular
    // test comes first. Reachable with ConnectionRequired and ConnectionOnDemand counts as Wi-Fi,
    // because traffic can bring the link up unaided; adding InterventionRequired turns that into
    // not reachable.
    if (!(flags & kReachabilityReachable)) return VoxNotReachable;
    if (flags & kReachabilityIsWWAN) return VoxReachableViaWWAN;
    if (!(flags & kReachabilityConnectionRequired)) return VoxReachableViaWiFi;
    if ((flags & (kReachabilityConnectionOnDemand | kReachabilityConnectionOnTraffic)) &&
        !(flags & kReachabilityInterventionRequired))
        return VoxReachableViaWiFi;
    return VoxNotReachable;
}
