#pragma once

// The run loop's own parts, shared by its files (run_loop.cpp: the loop and
// posting; run_loop_timers.cpp: timers and delayed calls;
// run_loop_sources.cpp: sources). Nothing outside them includes this.

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>

#include "platform/foundation/run_loop.h"

namespace platform {

// The creation order of timers (ties between equal fire dates, and which
// timers a pass may fire); work items count in their own loop (nextWork).
inline std::atomic<std::uint64_t> nextSequence{1};
inline std::uint64_t takeSequence() { return nextSequence.fetch_add(1, std::memory_order_relaxed); }

// A repeating timer never spins the loop faster than this.
inline constexpr Duration kMinimumRepeatInterval = std::chrono::microseconds(100);

struct Timer::Passkey {};

struct Timer::State {
    mutable std::mutex mutex;
    TimePoint fireDate;
    Duration interval;
    bool repeats = false;
    bool valid = true;
    bool firing = false;
    std::uint64_t sequence = 0;
    std::shared_ptr<Callback> callback;
    std::weak_ptr<RunLoop> loop;
    bool attached = false;
    // Only for delayed calls.
    bool delayed = false;
    const void* target = nullptr;
    std::string key;
    bool weakTarget = false;
    std::weak_ptr<const void> life;
};

struct RunLoopSource::Passkey {};

struct RunLoopSource::State {
    mutable std::mutex mutex;
    std::atomic<bool> signalled{false};
    bool valid = true;
    std::shared_ptr<std::function<void()>> perform;
    std::vector<std::weak_ptr<RunLoop>> loops;
};

struct RunLoop::Passkey {};

// The modes of a work item, without an allocation for the usual ones.
struct RunLoopModeSet {
    bool common = false;
    bool defaultMode = false;
    RunLoopModes others;

    static RunLoopModeSet commonOnly() {
        RunLoopModeSet m;
        m.common = true;
        return m;
    }
    static RunLoopModeSet of(const RunLoopModes& modes) {
        RunLoopModeSet m;
        for (const auto& mode : modes) {
            if (mode == kCommonRunLoopModes)
                m.common = true;
            else if (mode == kDefaultRunLoopMode)
                m.defaultMode = true;
            else
                m.others.push_back(mode);
        }
        return m;
    }
};

struct WorkItem {
    std::uint64_t sequence;
    std::function<void()> fn;
    RunLoopModeSet modes;
};

struct TimerEntry {
    std::shared_ptr<Timer> timer;
    RunLoopModes modes;
    std::uint64_t addedSequence;
};

struct SourceEntry {
    std::shared_ptr<RunLoopSource> source;
    std::string mode;
};

struct ObserverEntry {
    RunLoopObserverId id;
    unsigned activities;
    int order;
    RunLoopModes modes;
    std::shared_ptr<std::function<void(RunLoopActivity)>> fn;
    std::shared_ptr<std::atomic<bool>> removed;
};

struct RunLoop::State {
    bool isMain = false;
    std::thread::id owner;

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::uint64_t wakeGeneration = 0;
    bool alive = true;
    bool stopRequested = false;
    std::deque<WorkItem> work;
    // Posting order of this loop's work items (a pass runs those posted
    // before it began); kept under `mutex`, as the queue is.
    std::uint64_t nextWork = 1;
    std::vector<TimerEntry> timers;
    std::vector<SourceEntry> sources;
    std::vector<ObserverEntry> observers;
    // observers.size(), readable without the lock: a loop with no observers
    // (most of them) skips looking for some at every step.
    std::atomic<std::size_t> observerCount{0};
    RunLoopObserverId nextObserverId = 1;
    std::vector<std::string> common{std::string(kDefaultRunLoopMode)};
    // The modes of the runs in progress (each run's own argument, valid while it runs).
    std::vector<std::string_view> modeStack;
    // What waits in the loop's place, if anything; and whether the loop's
    // thread is waiting now (only then does a change have to wake it).
    std::shared_ptr<RunLoopWaiter> waiter;
    bool blocked = false;

    // Caller holds `mutex`.
    bool matches(const RunLoopModes& modes, std::string_view mode) const {
        for (const auto& m : modes) {
            if (m == mode) return true;
            if (m == kCommonRunLoopModes && std::find(common.begin(), common.end(), mode) != common.end()) {
                return true;
            }
        }
        return false;
    }

    bool inCommon(std::string_view mode) const { return std::find(common.begin(), common.end(), mode) != common.end(); }

    // Caller holds `mutex`.
    bool matches(const RunLoopModeSet& modes, std::string_view mode) const {
        if (modes.defaultMode && mode == kDefaultRunLoopMode) return true;
        if (modes.common && inCommon(mode)) return true;
        for (const auto& m : modes.others)
            if (m == mode) return true;
        return false;
    }

    // Caller holds `mutex`.
    bool matchesOne(const std::string& entry, std::string_view mode) const {
        return entry == mode || (entry == kCommonRunLoopModes && inCommon(mode));
    }

    // Caller holds `mutex`: a change the loop's thread must see.
    void signalWake() {
        ++wakeGeneration;
        wake.notify_all();
        if (blocked && waiter) waiter->wake();
    }

    // The same for the busy paths: the change is marked under `mutex`, and a
    // loop that is waiting is woken after it is released (wakeAfterUnlock).
    struct Wake {
        bool needed = false;
        std::shared_ptr<RunLoopWaiter> waiter;
    };
    Wake markChange(bool callerIsLoopThread) {
        ++wakeGeneration;
        // The loop's own thread is not waiting while it posts.
        if (!blocked || callerIsLoopThread) return {};
        return {true, waiter};
    }
    void wakeAfterUnlock(const Wake& w) {
        if (!w.needed) return;
        if (w.waiter)
            w.waiter->wake();
        else
            wake.notify_all();
    }
};

}  // namespace platform
