// Bandwidth throttling shared by every request of the process, the carrier
// network's limit driven by reachability changes, and the network activity
// indicator.
//
// Locks: the bandwidth lock guards the budget below and is taken alone or
// inside a request's lock, never around the connections lock (a request
// decides under it, then schedules or unschedules its stream after it).
#include "net/http_request_throttle.h"

#include <cmath>
#include <deque>
#include <numeric>

#include "net/http_request.h"
#include "net/http_request_internal.h"
#include "net/reachability.h"
#include "platform/foundation/network_activity_indicator.h"
#include "platform/foundation/notification_center.h"

using platform::MutexLock;
using platform::TimePoint;

namespace {

constexpr std::size_t kUsageHistoryLength = 5;  // kept after trimming; the new second makes six

struct Bandwidth {
    platform::Mutex lock;
    unsigned long long maxPerSecond GUARDED_BY(lock) = 0;
    unsigned long long usedInLastSecond GUARDED_BY(lock) = 0;
    std::optional<TimePoint> measurementDate GUARDED_BY(lock);  // the end of the current second
    std::deque<unsigned long long> usageHistory GUARDED_BY(lock);
    unsigned long long averagePerSecond GUARDED_BY(lock) = 0;
    std::optional<TimePoint> wakeUpTime GUARDED_BY(lock);
    bool throttledBecauseOfWWAN GUARDED_BY(lock) = false;
    bool wwanOnly GUARDED_BY(lock) = false;

    bool throttledLocked() const REQUIRES(lock) { return throttledBecauseOfWWAN || (!wwanOnly && maxPerSecond != 0); }

    // Closes the second just ended. The caller holds the lock.
    void recordLocked(TimePoint now) REQUIRES(lock) {
        if (usedInLastSecond == 0) {
            usageHistory.clear();
        } else {
            if (measurementDate && now > *measurementDate) {
                // One entry goes for each second started since the measured one ended.
                double late = std::ceil(platform::toSeconds(now - *measurementDate));
                for (double i = 0; i < late && !usageHistory.empty(); ++i) usageHistory.pop_front();
            }
            while (usageHistory.size() > kUsageHistoryLength) usageHistory.pop_front();
        }
        usageHistory.push_back(usedInLastSecond);
        measurementDate = now + platform::fromSeconds(1);
        usedInLastSecond = 0;
        averagePerSecond = std::accumulate(usageHistory.begin(), usageHistory.end(), 0ull) / usageHistory.size();
    }
};

Bandwidth& bandwidth() {
    static Bandwidth* b = new Bandwidth;  // requests may still read while the process exits
    return *b;
}

std::atomic<bool> gShouldUpdateIndicator{true};

// The reachability object the class keeps while it listens for changes.
struct Listening {
    std::mutex mutex;
    std::shared_ptr<Reachability> reachability;
    std::optional<platform::ObserverToken> observer;
};

Listening& listening() {
    static Listening* l = new Listening;
    return *l;
}

}  // namespace

// ---- the budget ----

unsigned long NetHTTPRequest::maxBandwidthPerSecond() {
    auto& b = bandwidth();
    MutexLock lock(b.lock);
    return static_cast<unsigned long>(b.maxPerSecond);
}

void NetHTTPRequest::setMaxBandwidthPerSecond(unsigned long bytes) {
    auto& b = bandwidth();
    MutexLock lock(b.lock);
    b.maxPerSecond = bytes;
}

bool NetHTTPRequest::isBandwidthThrottled() {
    auto& b = bandwidth();
    MutexLock lock(b.lock);
    return b.throttledLocked();
}

void NetHTTPRequest::incrementBandwidthUsedInLastSecond(unsigned long bytes) {
    auto& b = bandwidth();
    MutexLock lock(b.lock);
    b.usedInLastSecond += bytes;
}

unsigned long long NetHTTPRequest::bandwidthUsedInLastSecond() {
    auto& b = bandwidth();
    MutexLock lock(b.lock);
    return b.usedInLastSecond;
}

unsigned long NetHTTPRequest::averageBandwidthUsedPerSecond() {
    auto& b = bandwidth();
    MutexLock lock(b.lock);
    return static_cast<unsigned long>(b.averagePerSecond);
}

std::optional<TimePoint> NetHTTPRequest::throttleWakeUpTime() {
    auto& b = bandwidth();
    MutexLock lock(b.lock);
    return b.wakeUpTime;
}

void NetHTTPRequest::measureBandwidthUsage() {
    auto& b = bandwidth();
    MutexLock lock(b.lock);
    const TimePoint now = platform::now();
    if (!b.measurementDate || *b.measurementDate <= now) b.recordLocked(now);
    if (!b.throttledLocked() || b.maxPerSecond == 0) return;
    if (b.usedInLastSecond > b.maxPerSecond) {
        double over = static_cast<double>(b.usedInLastSecond - b.maxPerSecond) / static_cast<double>(b.maxPerSecond);
        b.wakeUpTime = *b.measurementDate + platform::fromSeconds(over);
    }
}

unsigned long NetHTTPRequest::maxUploadReadLength() {
    auto& b = bandwidth();
    MutexLock lock(b.lock);
    unsigned long long toRead = b.maxPerSecond / 4;
    if (b.maxPerSecond != 0 && b.usedInLastSecond + toRead > b.maxPerSecond)
        toRead = b.usedInLastSecond >= b.maxPerSecond ? 0 : b.maxPerSecond - b.usedInLastSecond;
    if (toRead == 0 || !b.measurementDate || *b.measurementDate <= platform::now()) b.wakeUpTime = b.measurementDate;
    return static_cast<unsigned long>(toRead);
}

std::size_t NetHTTPRequest::throttledReadLength(std::size_t length) {
    auto& b = bandwidth();
    MutexLock lock(b.lock);
    if (!b.throttledLocked() || b.maxPerSecond == 0) return length;
    if (b.usedInLastSecond > b.maxPerSecond) return 1;
    std::size_t quarter = static_cast<std::size_t>((b.maxPerSecond - b.usedInLastSecond) / 4);
    return std::max<std::size_t>(1, std::min(length, quarter));
}

void NetHTTPRequest::performThrottling() {
    // A request that has stopped reading has nothing to hold back (and a
    // stream kept for a credentials round must not be put back on the loop).
    if (!readStream_ || complete_ || cancelled_) return;
    measureBandwidthUsage();
    bool readNow = true;
    {
        auto& b = bandwidth();
        MutexLock lock(b.lock);
        if (b.throttledLocked() && b.wakeUpTime && *b.wakeUpTime > platform::now()) readNow = false;
    }
    if (!readNow && readStreamIsScheduled_) {
        unscheduleReadStream();
    } else if (readNow && !readStreamIsScheduled_) {
        scheduleReadStream();
    }
}

// ---- the carrier network ----

void NetHTTPRequest::setShouldThrottleBandwidthForWWAN(bool on) {
    if (on) {
        throttleBandwidthForWWANUsingLimit(kWWANBandwidthLimit);
        return;
    }
    unsubscribeFromNetworkReachabilityNotifications();
    auto& b = bandwidth();
    MutexLock lock(b.lock);
    b.maxPerSecond = 0;
    b.wwanOnly = false;
    b.throttledBecauseOfWWAN = false;
}

void NetHTTPRequest::throttleBandwidthForWWANUsingLimit(unsigned long limit) {
    {
        auto& b = bandwidth();
        MutexLock lock(b.lock);
        b.wwanOnly = true;
        b.maxPerSecond = limit;
    }
    registerForNetworkReachabilityNotifications();
    reachabilityChanged();
}

void NetHTTPRequest::registerForNetworkReachabilityNotifications() {
    auto& l = listening();
    std::lock_guard lock(l.mutex);
    if (l.reachability) return;
    l.reachability = Reachability::reachabilityForInternetConnection();
    if (!l.reachability) return;
    l.reachability->startNotifier();
    l.observer = platform::NotificationCenter::defaultCenter().addObserver(
        kReachabilityChangedNotification, nullptr, [](const platform::Notification&) { reachabilityChanged(); });
}

void NetHTTPRequest::unsubscribeFromNetworkReachabilityNotifications() {
    std::shared_ptr<Reachability> gone;
    std::optional<platform::ObserverToken> observer;
    {
        auto& l = listening();
        std::lock_guard lock(l.mutex);
        gone = std::move(l.reachability);
        observer = std::move(l.observer);
        l.reachability.reset();
        l.observer.reset();
    }
    if (observer) platform::NotificationCenter::defaultCenter().removeObserver(*observer);
}

bool NetHTTPRequest::isNetworkReachableViaWWAN() {
    auto r = Reachability::reachabilityForInternetConnection();
    return r && r->currentReachabilityStatus() == ReachableViaWWAN;
}

void NetHTTPRequest::reachabilityChanged() {
    bool viaWWAN = isNetworkReachableViaWWAN();  // asked before the lock: it may take a while
    auto& b = bandwidth();
    MutexLock lock(b.lock);
    // A change heard after WWAN throttling was switched off changes nothing.
    b.throttledBecauseOfWWAN = b.wwanOnly && viaWWAN;
}

// ---- the activity indicator ----

bool NetHTTPRequest::isNetworkInUse() {
    auto& pool = ConnectionPool::shared();
    MutexLock lock(pool.mutex);
    return pool.scheduledStreams != 0;
}

bool NetHTTPRequest::shouldUpdateNetworkActivityIndicator() { return gShouldUpdateIndicator.load(); }
void NetHTTPRequest::setShouldUpdateNetworkActivityIndicator(bool on) { gShouldUpdateIndicator = on; }
void NetHTTPRequest::showNetworkActivityIndicator() { platform::NetworkActivityIndicator::setVisible(true); }
void NetHTTPRequest::hideNetworkActivityIndicator() { platform::NetworkActivityIndicator::setVisible(false); }

// One hide is pending at a time: a later end of the last connection moves it,
// so an earlier one cannot take the indicator away before the delay after
// the last connection has passed.
void NetHTTPRequest::hideNetworkActivityIndicatorAfterDelay() {
    static const char tag = 0;
    auto& loop = platform::RunLoop::current();
    loop.cancelPerforms(&tag);
    loop.performAfterDelay(&tag, "hideNetworkActivityIndicatorIfNeeeded",
                           platform::fromSeconds(kNetworkActivityIndicatorHideDelay),
                           [] { hideNetworkActivityIndicatorIfNeeeded(); });
}

void NetHTTPRequest::hideNetworkActivityIndicatorIfNeeeded() {
    auto& pool = ConnectionPool::shared();
    MutexLock lock(pool.mutex);
    if (pool.scheduledStreams == 0) hideNetworkActivityIndicator();
}

void netResetBandwidthThrottling() {
    NetHTTPRequest::setShouldThrottleBandwidthForWWAN(false);
    auto& b = bandwidth();
    MutexLock lock(b.lock);
    b.usedInLastSecond = 0;
    b.measurementDate.reset();
    b.usageHistory.clear();
    b.averagePerSecond = 0;
    b.wakeUpTime.reset();
}
