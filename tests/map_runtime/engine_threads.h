#pragma once

// Helpers for tests of the engine's socket and timer threads: which named
// threads run, a call bounded in time (a hang detector, never a timing
// assertion), and a callback's wait for a stop that another thread has
// under way.

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/restartable_thread.h"
#include "platform/foundation/thread.h"
#include "tests/support/gate.h"

namespace mapengine::testing {

// Registered threads of that name still running (threads let go included).
inline int RunningNamed(const std::string& name) {
    const std::vector<std::string> names = platform::runningBackgroundThreads();
    return static_cast<int>(std::count(names.begin(), names.end(), name));
}

// Waits until at most `count` threads of that name run (a hang bound only).
inline bool WaitUntilRunningAtMost(const std::string& name, int count) {
    return testsupport::eventually([&] { return RunningNamed(name) <= count; });
}

// Runs `call` on a thread of its own and waits (a hang bound only) for it to
// return. A call that never returns fails the test instead of hanging it;
// what the call uses is then left to it.
inline bool ReturnsWithin(std::function<void()> call) {
    auto returned = std::make_shared<std::atomic<bool>>(false);
    std::thread([returned, call = std::move(call)] {
        call();
        *returned = true;
    }).detach();
    return testsupport::eventually([&] { return returned->load(); });
}

// From a callback on an engine thread: waits until a stop has been asked of
// that thread, by whichever thread. False when none came.
inline bool WaitUntilAskedToStop() {
    platform::RestartableThread::Run* run = platform::RestartableThread::Run::current();
    return run != nullptr && testsupport::eventually([run] { return run->stopping(); });
}

}  // namespace mapengine::testing
