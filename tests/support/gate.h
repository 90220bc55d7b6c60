#pragma once

// Holding a worker thread at a chosen point, and waiting for what another
// thread makes true. Every wait here gives up after a bound that only detects
// a hang, far above anything a loaded machine takes, so a fault fails its test
// instead of stopping the whole run.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace testsupport {

inline constexpr std::chrono::milliseconds kHangBound = std::chrono::seconds(30);
// The same bound for waits that take whole milliseconds.
inline constexpr int kHangBoundMs = static_cast<int>(kHangBound.count());

// How long a held worker waits to be let go: longer than any guard a test
// keeps while it holds one, so the worker never goes on by itself while the
// test still measures whether something else waited for it.
inline constexpr std::chrono::milliseconds kHoldBound = 4 * kHangBound;

// Polls until pred() holds; false when `timeout` passed first. For conditions
// nothing signals (a thread count, a flag set on another thread).
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = kHangBound) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A gate a worker (a handler, a hook, a decode) is held at until the test
// opens it. Closed when made; the test learns through awaitArrival() that the
// worker is there, so what it does next happens while the worker is held.
class Gate {
public:
    // On the held thread: says it has arrived, then waits until open().
    // False when `bound` passed first (the worker then goes on).
    bool pass(std::chrono::milliseconds bound = kHoldBound) { return hold(bound, false); }

    // Holds only the first thread to arrive. For a point that other calls
    // reach while the first is held (the same hook on a later stop), which
    // must go on rather than wait with it.
    bool passFirst(std::chrono::milliseconds bound = kHoldBound) { return hold(bound, true); }

    // On the test's thread: waits until a worker has arrived. False when
    // `bound` passed first.
    [[nodiscard]] bool awaitArrival(std::chrono::milliseconds bound = kHangBound) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [this] { return arrived_; });
    }

    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }

    // Shuts it again and forgets past arrivals, so the next worker is held.
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
        arrived_ = false;
    }

private:
    bool hold(std::chrono::milliseconds bound, bool onlyTheFirst) {
        std::unique_lock lock(mutex_);
        if (onlyTheFirst && arrived_) return true;
        arrived_ = true;
        changed_.notify_all();
        return changed_.wait_for(lock, bound, [this] { return open_; });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    bool arrived_ = false;
};

}  // namespace testsupport
