#pragma once

// The clock seam. Everything that reads time, sleeps or times out goes through
// platform::clock(), so tests can swap in a ManualClock and move time by hand.
//
// Two kinds of time:
//  - monotonic time (TimePoint): for intervals, time-outs, timers, delayed calls;
//  - wall time (WallTime): for dates shown or sent to servers.
//
// Waiting: components that wait on a condition variable with a deadline call
// platform::waitUntil(cv, lock, deadline, pred) instead of cv.wait_until, so a
// deadline on the manual clock passes only when a test advances it. Plain
// notify_one/notify_all on the same condition variable still wake the waiter.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// A deadline that never comes ("no time limit").
inline constexpr TimePoint kDistantFuture = TimePoint::max();

// A time in seconds, fractions allowed (0.25, 1.0, 180: the time-outs and
// delays the code writes as seconds), as a Duration.
constexpr Duration fromSeconds(double s) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}
// A Duration as fractional seconds.
constexpr double toSeconds(Duration d) { return std::chrono::duration<double>(d).count(); }

// Adds without overflowing past kDistantFuture (a huge time-out means "never").
TimePoint addSaturating(TimePoint t, Duration d);

class Clock {
public:
    virtual ~Clock() = default;

    virtual TimePoint now() const = 0;
    virtual WallTime wallNow() const = 0;

    // Waits on cv (lock must hold cv's mutex) until pred() is true or the
    // deadline has passed on this clock. Returns pred() as last evaluated, with
    // the lock held, like std::condition_variable::wait_until.
    virtual bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint deadline,
                           const std::function<bool()>& pred) = 0;

    // Blocks the calling thread until the deadline has passed on this clock.
    void sleepUntil(TimePoint deadline);
    void sleepFor(Duration d) { sleepUntil(addSaturating(now(), d)); }
};

// Real time: std::chrono::steady_clock and std::chrono::system_clock.
class RealClock final : public Clock {
public:
    TimePoint now() const override;
    WallTime wallNow() const override;
    bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint deadline,
                   const std::function<bool()>& pred) override;

    // The one real clock of the process.
    static RealClock& instance();
};

// Time that moves only when advance() is called. Thread-safe.
//
// advance() moves monotonic and wall time together and wakes every thread
// waiting or sleeping on this clock; those whose deadline has passed return.
// Run loops read the clock when they run, so after an advance due timers and
// delayed calls fire (in fire-date order) the next time their loop runs;
// RunLoop::runFor() steps the clock through each fire date in turn.
//
// Destroying a ManualClock releases every thread still waiting on it (their
// waits return as if notified), so a long-lived thread parked on a test's
// clock carries on with whatever clock is current afterwards. Declare the
// ScopedClock after the ManualClock so it is restored first.
class ManualClock final : public Clock {
public:
    // Monotonic time starts at the real steady clock's present reading (so
    // leftovers scheduled on real time are not wildly off); wall time starts
    // at `wallStart` (default 2020-01-01T00:00:00Z).
    ManualClock();
    explicit ManualClock(WallTime wallStart);
    ~ManualClock() override;

    TimePoint now() const override;
    WallTime wallNow() const override;
    bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint deadline,
                   const std::function<bool()>& pred) override;

    // Moves time forward (negative durations are ignored) and wakes waiters.
    void advance(Duration d);
    // Moves monotonic time to `t` when it lies ahead; never backwards.
    void advanceTo(TimePoint t);
    // Sets wall time alone (a user changing the phone's date); wakes waiters.
    void setWallTime(WallTime t);

    // Threads currently blocked in waitUntil/sleep on this clock. Tests use it
    // to know a background thread has reached its sleep before advancing.
    std::size_t waiters() const;
    // Blocks (real time, at most `realTimeout`) until at least n threads wait
    // on this clock. Returns whether they do.
    bool waitForWaiters(std::size_t n, std::chrono::milliseconds realTimeout = std::chrono::seconds(10)) const;
    // Threads of that name (see platform::currentThreadName) now blocked on
    // this clock: a test that means to end one particular wait waits for it,
    // not for whichever thread happens to wait first.
    std::size_t waitersNamed(const std::string& threadName) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The process-wide current clock (the RealClock unless a ScopedClock is active).
Clock& clock();

// Installs a clock as the current clock for its lifetime and restores the
// previous one after. Install it before starting the threads and scheduling
// the timers that should use it; the clock must outlive everything waiting on it.
// Restoring stops the process's owners (process_owners.h), so none of their
// threads still reads the clock that goes; they start again at their next job.
class ScopedClock {
public:
    explicit ScopedClock(Clock& c);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* previous_;
};

// Shorthands for the current clock.
inline TimePoint now() { return clock().now(); }
inline WallTime wallNow() { return clock().wallNow(); }
inline void sleepFor(Duration d) { clock().sleepFor(d); }
inline void sleepUntil(TimePoint t) { clock().sleepUntil(t); }

inline bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint deadline,
                      const std::function<bool()>& pred) {
    return clock().waitUntil(cv, lock, deadline, pred);
}
inline bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Duration timeout,
                    const std::function<bool()>& pred) {
    Clock& c = clock();
    return c.waitUntil(cv, lock, addSaturating(c.now(), timeout), pred);
}

}  // namespace platform
