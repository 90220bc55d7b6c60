#pragma once

// Run loops: the event loop of a thread.
//
// Every thread that asks for one (RunLoop::current()) gets its own loop; the
// process's main thread owns RunLoop::main(). A loop only does work while its
// own thread runs it (run, runOnce, runFor, runUntil); every other call here is
// thread-safe and may come from any thread.
//
// A loop always runs in one named mode. Work items, timers, delayed calls,
// sources and observers are each registered for a set of modes, and are served
// only while the loop runs in one of them. The pseudo-mode kCommonRunLoopModes
// stands for every mode in the loop's common set (the default mode plus those
// added with addCommonMode). A synchronous wait can therefore run the loop in a
// private mode and serve only what was registered for that mode.
//
// One pass of a loop: timers and delayed calls that are due (fire-date order),
// then work items queued before the pass began (FIFO), then signalled sources;
// observers hear about each step. Time comes from platform::clock(): under a
// ManualClock timers fire once the clock has been advanced past their date and
// the loop runs.
//
// Nested runs are allowed: a task may run its own thread's loop again (in any
// mode) before it returns.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/clock.h"
#include "platform/foundation/thread.h"

namespace platform {

inline constexpr std::string_view kDefaultRunLoopMode = "DefaultRunLoopMode";
inline constexpr std::string_view kCommonRunLoopModes = "CommonRunLoopModes";

using RunLoopModes = std::vector<std::string>;
inline RunLoopModes defaultModes() { return {std::string(kDefaultRunLoopMode)}; }
inline RunLoopModes commonModes() { return {std::string(kCommonRunLoopModes)}; }

class RunLoop;
class RunLoopRunner;
struct RunLoopModeSet;

// Something that waits in a loop's place when the loop has nothing to do: a
// thread that also serves descriptors (the stream layer's transfers driven in
// place) waits in poll() rather than on the loop's condition variable.
class RunLoopWaiter {
public:
    virtual ~RunLoopWaiter() = default;
    // On the loop's thread, with no lock held. Returns once wake() was called,
    // something it serves became ready, or `deadline` has passed on the clock
    // seam (a manual clock's advances are seen within a millisecond).
    virtual void wait(TimePoint deadline) = 0;
    // Any thread.
    virtual void wake() = 0;
};

// Why run() returned.
enum class RunResult {
    Stopped,        // stop() was called
    TimedOut,       // the deadline passed
    HandledSource,  // returnAfterSourceHandled and a work item or source ran
    WrongThread,    // called on a thread that does not own the loop; nothing ran
};

// Points in a loop's life that observers can watch (bit flags).
enum RunLoopActivity : unsigned {
    kRunLoopEntry = 1u << 0,          // run() begins
    kRunLoopBeforeTimers = 1u << 1,   // a pass is about to fire due timers
    kRunLoopBeforeSources = 1u << 2,  // a pass is about to run work items and sources
    kRunLoopAfterTask = 1u << 3,      // a timer, delayed call, work item or source has just run
    kRunLoopBeforeWaiting = 1u << 5,  // nothing left to do: the thread is about to block
    kRunLoopAfterWaiting = 1u << 6,   // the thread woke up
    kRunLoopExit = 1u << 7,           // run() returns
    kRunLoopAllActivities = 0xffu,
};

using RunLoopObserverId = std::uint64_t;

// A one-shot or repeating timer. It fires on the run loop it was added to,
// in the modes it was added for, at or after its fire date. The loop holds the
// timer while it is valid; invalidate() (from any thread) ends it and releases
// the callback. A repeating timer that is late fires once and then keeps its
// cadence (missed fire dates are skipped).
class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Callback = std::function<void(Timer&)>;

    // Not scheduled yet: add it with RunLoop::addTimer. The first fire date is
    // now + interval. A repeating interval below 0.1 ms is raised to 0.1 ms.
    static std::shared_ptr<Timer> create(Duration interval, bool repeats, Callback fn);
    static std::shared_ptr<Timer> create(TimePoint fireDate, Duration interval, bool repeats, Callback fn);
    // Creates and adds to the current thread's loop in `modes` (default mode).
    static std::shared_ptr<Timer> scheduled(Duration interval, bool repeats, Callback fn,
                                            const RunLoopModes& modes = defaultModes());

    void invalidate();
    bool isValid() const;
    TimePoint fireDate() const;
    // Moves the next firing (the loop picks up the change at once).
    void setFireDate(TimePoint t);
    Duration interval() const;
    bool repeats() const;
    // Fires now, on the calling thread, without changing the schedule of a
    // repeating timer; a one-shot timer is invalidated afterwards.
    void fire();

    ~Timer();
    struct Passkey;
    Timer(const Passkey&, TimePoint fireDate, Duration interval, bool repeats, Callback fn);

private:
    friend class RunLoop;
    friend class RunLoopRunner;
    struct State;
    bool post(std::function<void()>&& fn, RunLoopModeSet&& modes);

    std::unique_ptr<State> s_;
};

// A source of events served by the loops it is added to (the stand-in for
// stream and reachability callbacks). signal() may be called from any thread;
// the callback then runs once, on the first loop that runs in a mode the
// source was added for.
class RunLoopSource : public std::enable_shared_from_this<RunLoopSource> {
public:
    static std::shared_ptr<RunLoopSource> create(std::function<void()> perform);

    void signal();
    bool isSignalled() const;
    // Removes the source from every loop; its callback never runs again.
    void invalidate();
    bool isValid() const;

    ~RunLoopSource();
    struct Passkey;
    RunLoopSource(const Passkey&, std::function<void()> perform);

private:
    friend class RunLoop;
    friend class RunLoopRunner;
    struct State;
    bool post(std::function<void()>&& fn, RunLoopModeSet&& modes);

    std::unique_ptr<State> s_;
};

class RunLoop : public std::enable_shared_from_this<RunLoop> {
public:
    // The calling thread's loop, created on first use (the main loop on the
    // main thread). It lives as long as the thread; posting to the loop of a
    // thread that has ended is refused (perform returns false).
    static RunLoop& current();
    // The main thread's loop; may be asked for from any thread.
    static RunLoop& main();

    // Whether the calling thread owns this loop.
    bool isCurrent() const;
    // Whether the owning thread is still alive (the main loop always is).
    bool isAlive() const;

    // --- Work items -------------------------------------------------------
    // Queues fn to run on this loop's thread when it next runs in one of
    // `modes`; wakes the loop. Items keep their posting order. Returns false
    // (and drops fn) when the loop's thread has ended.
    bool perform(std::function<void()> fn, const RunLoopModes& modes);
    // The same in the common modes (without building a list of modes).
    bool perform(std::function<void()> fn);
    // Runs fn on this loop's thread and blocks until it has run: inline when
    // the caller owns the loop. Returns false when the loop's thread ended
    // before fn could run.
    bool performAndWait(std::function<void()> fn, const RunLoopModes& modes = commonModes());

    // --- Timers -----------------------------------------------------------
    // Schedules the timer in `modes` (adding it again adds modes). A timer
    // belongs to one loop: adding it to a second one, or adding an invalid
    // timer, is refused.
    bool addTimer(const std::shared_ptr<Timer>& timer, const RunLoopModes& modes = defaultModes());

    // --- Delayed calls ----------------------------------------------------
    // Runs fn after `delay` on this loop, in `modes`. Calls are keyed by a
    // target and a key so they can be cancelled. With a weak target the call
    // is skipped when the target has gone by then, and the target is kept
    // alive while fn runs.
    void performAfterDelay(const void* target, std::string key, Duration delay, std::function<void()> fn,
                           const RunLoopModes& modes = defaultModes());
    void performAfterDelay(std::weak_ptr<const void> target, std::string key, Duration delay, std::function<void()> fn,
                           const RunLoopModes& modes = defaultModes());
    // Cancels this loop's pending delayed calls for the target (and key).
    void cancelPerforms(const void* target);
    void cancelPerforms(const void* target, std::string_view key);
    std::size_t pendingPerformCount(const void* target) const;

    // --- Sources ----------------------------------------------------------
    void addSource(const std::shared_ptr<RunLoopSource>& source, std::string_view mode);
    void removeSource(const std::shared_ptr<RunLoopSource>& source, std::string_view mode);
    bool containsSource(const std::shared_ptr<RunLoopSource>& source, std::string_view mode) const;

    // --- Modes ------------------------------------------------------------
    void addCommonMode(std::string mode);
    std::vector<std::string> commonModeSet() const;
    // The mode of the innermost run on this loop; empty when it is not running.
    std::string currentMode() const;

    // --- Waiting ------------------------------------------------------------
    // Owning thread: lets `waiter` wait whenever this loop has nothing to do
    // (nullptr: the loop waits on its own again). Changes made by other
    // threads wake it through waiter->wake().
    void setWaiter(std::shared_ptr<RunLoopWaiter> waiter);
    std::shared_ptr<RunLoopWaiter> waiter() const;

    // --- Observers --------------------------------------------------------
    // Calls fn(activity) for the given activities (a mask of RunLoopActivity)
    // while the loop runs in one of `modes`. Observers of one activity run in
    // ascending `order`, then in the order they were added.
    RunLoopObserverId addObserver(unsigned activities, std::function<void(RunLoopActivity)> fn,
                                  const RunLoopModes& modes = commonModes(), int order = 0);
    void removeObserver(RunLoopObserverId id);

    // --- Running (owning thread only) --------------------------------------
    // Runs the loop in `mode` until stop(), the deadline, or, with
    // returnAfterSourceHandled, until one work item or source has run.
    // Timers alone never end a run early. A mode with nothing in it simply
    // waits for the deadline.
    RunResult run(std::string_view mode, TimePoint until, bool returnAfterSourceHandled = false);
    // Runs in the default mode until stop().
    void run();
    // One pass without blocking; returns whether anything ran.
    bool runOnce(std::string_view mode = kDefaultRunLoopMode);
    // Lets `d` of clock time pass while running. On a ManualClock this moves
    // the clock itself, stepping through each timer and delayed call due in
    // between, so they fire in order without real waiting.
    void runFor(Duration d, std::string_view mode = kDefaultRunLoopMode);
    // Runs until pred() holds (checked first, after each task and whenever
    // the loop wakes) or `timeout` passes on the clock. Another thread that
    // changes what pred() reads should perform() into the loop or wakeUp() it.
    bool runUntil(const std::function<bool()>& pred, Duration timeout, std::string_view mode = kDefaultRunLoopMode);

    // Makes the innermost run return (any thread). When the loop is not
    // running, the next run returns after its first pass.
    void stop();
    // Wakes a waiting loop so it passes again (any thread).
    void wakeUp();

    // Drops queued work items, timers and delayed calls (tests that share the
    // main loop start clean). Sources, observers and common modes stay.
    void reset();

    ~RunLoop();
    struct Passkey;
    RunLoop(const Passkey&, bool isMain);

private:
    struct State;
    struct ThreadSlot;
    friend class Timer;
    friend class RunLoopSource;
    friend class RunLoopRunner;
    friend struct ThreadSlot;

    bool post(std::function<void()>&& fn, RunLoopModeSet&& modes);

    std::unique_ptr<State> s_;
};

// Runs fn on the main thread: inline when called there, otherwise queued to
// the main loop in `modes` (common modes) and, with wait, blocks the caller
// until it has run.
void performOnMainThread(std::function<void()> fn, bool wait, const RunLoopModes& modes);
void performOnMainThread(std::function<void()> fn, bool wait);

// RunLoop::current().runUntil(...).
bool runUntil(const std::function<bool()>& pred, Duration timeout, std::string_view mode = kDefaultRunLoopMode);

}  // namespace platform
