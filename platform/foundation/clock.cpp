#include "platform/foundation/clock.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/foundation/process_owners.h"
#include "platform/foundation/thread.h"

namespace platform {

TimePoint addSaturating(TimePoint t, Duration d) {
    Duration::rep sum;
    if (__builtin_add_overflow(t.time_since_epoch().count(), d.count(), &sum))
        return d > Duration::zero() ? TimePoint::max() : TimePoint::min();
    return TimePoint(Duration(sum));
}

void Clock::sleepUntil(TimePoint deadline) {
    // A private condition variable nobody notifies: only the deadline ends it.
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(m);
    waitUntil(cv, lock, deadline, [] { return false; });
}

// --- RealClock ---------------------------------------------------------------

TimePoint RealClock::now() const { return std::chrono::steady_clock::now(); }

WallTime RealClock::wallNow() const { return std::chrono::system_clock::now(); }

bool RealClock::waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint deadline,
                          const std::function<bool()>& pred) {
    if (deadline == kDistantFuture) {
        cv.wait(lock, pred);
        return true;
    }
    return cv.wait_until(lock, deadline, pred);
}

RealClock& RealClock::instance() {
    static RealClock* real = new RealClock();  // never destroyed: threads may read it at exit
    return *real;
}

// --- ManualClock -------------------------------------------------------------

namespace {

// One thread blocked in ManualClock::waitUntil. advance() must reach the
// waiter's own condition variable, and do so under the waiter's mutex so the
// wake cannot fall between the waiter's time check and its wait. The record's
// own mutex keeps the waiter's cv and mutex alive while advance() uses them:
// the waiter clears `active` under it before leaving waitUntil.
struct Waiter {
    std::string thread;  // the waiting thread's name
    std::mutex guard;
    bool active = true;
    std::condition_variable* cv = nullptr;
    std::mutex* mutex = nullptr;
};

}  // namespace

struct ManualClock::State {
    mutable std::mutex mutex;
    mutable std::condition_variable waitersChanged;
    TimePoint now;
    WallTime wall;
    bool retired = false;  // the clock is being destroyed: nobody waits on it any more
    std::vector<std::shared_ptr<Waiter>> waiters;

    void wakeAll(std::unique_lock<std::mutex>& lock) {
        std::vector<std::shared_ptr<Waiter>> snapshot = waiters;
        lock.unlock();
        for (auto& w : snapshot) {
            std::lock_guard<std::mutex> g(w->guard);
            if (!w->active) continue;
            // Taking the waiter's mutex orders this wake after its time check.
            { std::lock_guard<std::mutex> held(*w->mutex); }
            w->cv->notify_all();
        }
    }
};

namespace {
WallTime defaultWallStart() {
    // 2020-01-01T00:00:00Z
    return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::seconds(1577836800)));
}
}  // namespace

ManualClock::ManualClock() : ManualClock(defaultWallStart()) {}

ManualClock::ManualClock(WallTime wallStart) : state_(std::make_shared<State>()) {
    state_->now = std::chrono::steady_clock::now();
    state_->wall = wallStart;
}

ManualClock::~ManualClock() {
    // A long-lived thread (a network thread's loop) may still wait on this
    // clock when a test ends: release it, so it goes round and reads the clock
    // that is current by then.
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->retired = true;
    state_->wakeAll(lock);
}

TimePoint ManualClock::now() const {
    std::lock_guard<std::mutex> g(state_->mutex);
    return state_->now;
}

WallTime ManualClock::wallNow() const {
    std::lock_guard<std::mutex> g(state_->mutex);
    return state_->wall;
}

bool ManualClock::waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint deadline,
                            const std::function<bool()>& pred) {
    if (pred()) return true;
    // Our own reference: the waits below must not touch `this`, which may be
    // destroyed while we are woken.
    const std::shared_ptr<State> state = state_;
    auto waiter = std::make_shared<Waiter>();
    waiter->thread = currentThreadName();
    waiter->cv = &cv;
    waiter->mutex = lock.mutex();
    {
        std::lock_guard<std::mutex> g(state->mutex);
        if (state->retired) return pred();
        state->waiters.push_back(waiter);
    }
    state->waitersChanged.notify_all();

    auto timeLeft = [&] {
        std::lock_guard<std::mutex> g(state->mutex);
        return !state->retired && state->now < deadline;
    };
    // Registered before the first time check, so no advance can slip past.
    while (!pred() && timeLeft()) cv.wait(lock);

    // Leaving: the record's guard is taken without the caller's mutex held, so
    // advance() (guard, then caller's mutex) cannot deadlock against us.
    lock.unlock();
    {
        std::lock_guard<std::mutex> g(waiter->guard);
        waiter->active = false;
    }
    {
        std::lock_guard<std::mutex> g(state->mutex);
        auto& ws = state->waiters;
        ws.erase(std::remove(ws.begin(), ws.end(), waiter), ws.end());
    }
    state->waitersChanged.notify_all();
    lock.lock();
    return pred();
}

void ManualClock::advance(Duration d) {
    if (d <= Duration::zero()) return;
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->now = addSaturating(state_->now, d);
    state_->wall += std::chrono::duration_cast<WallTime::duration>(d);
    state_->wakeAll(lock);
}

void ManualClock::advanceTo(TimePoint t) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (t <= state_->now) return;
    state_->wall += std::chrono::duration_cast<WallTime::duration>(t - state_->now);
    state_->now = t;
    state_->wakeAll(lock);
}

void ManualClock::setWallTime(WallTime t) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->wall = t;
    state_->wakeAll(lock);
}

std::size_t ManualClock::waiters() const {
    std::lock_guard<std::mutex> g(state_->mutex);
    return state_->waiters.size();
}

std::size_t ManualClock::waitersNamed(const std::string& threadName) const {
    std::lock_guard<std::mutex> g(state_->mutex);
    return static_cast<std::size_t>(std::count_if(state_->waiters.begin(), state_->waiters.end(),
                                                  [&](const auto& w) { return w->thread == threadName; }));
}

bool ManualClock::waitForWaiters(std::size_t n, std::chrono::milliseconds realTimeout) const {
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->waitersChanged.wait_for(lock, realTimeout, [&] { return state_->waiters.size() >= n; });
}

// --- The current clock -------------------------------------------------------

namespace {
std::atomic<Clock*>& currentClock() {
    static std::atomic<Clock*> current{&RealClock::instance()};
    return current;
}
}  // namespace

Clock& clock() { return *currentClock().load(std::memory_order_acquire); }

ScopedClock::ScopedClock(Clock& c) : previous_(currentClock().exchange(&c)) {}

ScopedClock::~ScopedClock() {
    currentClock().store(previous_, std::memory_order_release);
    // A thread of a process-wide owner (a network thread) may be inside a call
    // on the clock that goes now, or hold it across a wait: those threads end
    // here, before that clock can be destroyed, and start again at their next
    // job on the clock restored above.
    stopProcessOwners();
}

}  // namespace platform
