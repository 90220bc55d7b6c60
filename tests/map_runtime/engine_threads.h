#pragma once

// Helpers for tests of the engine's socket and timer threads: which named
// threads run, a call bounded in time (a hang detector, never a timing
// assertion), and a callback's wait for a stop that another thread has
// under way.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/clock.h"
#include "platform/foundation/restartable_thread.h"
#include "platform/foundation/thread.h"

namespace mapengine::testing {

// Registered threads of that name still running (threads let go included).
inline int RunningNamed(const std::string& name) {
    const std::vector<std::string> names = platform::runningBackgroundThreads();
    return static_cast<int>(std::count(names.begin(), names.end(), name));
}

// Waits (real time, 30 s at most) until at most `count` threads of that name run.
inline bool WaitUntilRunningAtMost(const std::string& name, int count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (RunningNamed(name) > count) {
        if (std::chrono::steady_clock::now() > until) return false;
        // Returns as soon as the registry changes.
        platform::waitForBackgroundThreads(std::chrono::milliseconds(10));
    }
    return true;
}

// Runs `call` on a thread of its own and waits up to `bound` (real time) for
// it to return. A call that never returns fails the test instead of hanging
// it; what the call uses is then left to it.
inline bool ReturnsWithin(std::function<void()> call, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    struct Done {
        std::mutex mutex;
        std::condition_variable changed;
        bool returned = false;
    };
    auto done = std::make_shared<Done>();
    std::thread([done, call = std::move(call)] {
        call();
        {
            std::lock_guard<std::mutex> lock(done->mutex);
            done->returned = true;
        }
        done->changed.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(done->mutex);
    return done->changed.wait_for(lock, bound, [&] { return done->returned; });
}

// From a callback on an engine thread: waits (10 s at most) until a stop has
// been asked of that thread, by whichever thread. False when none came.
inline bool WaitUntilAskedToStop() {
    platform::RestartableThread::Run* run = platform::RestartableThread::Run::current();
    if (run == nullptr) return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!run->stopping()) {
        if (std::chrono::steady_clock::now() > until) return false;
        // Returns on a stop (or a wake, which a thread being torn down has no use for).
        run->waitUntil(platform::now() + std::chrono::milliseconds(100));
    }
    return true;
}

}  // namespace mapengine::testing
