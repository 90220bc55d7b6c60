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
// that thread, by whichever thread. The run's interrupt is the signal: the
// first stop of a run calls it (at once when one was asked already). The
// engine's socket and timer threads wait where a wake reaches them and set
// no interrupt of their own, so this one takes no other's place. False when
// no stop came within the hang bound.
inline bool WaitUntilAskedToStop() {
    platform::RestartableThread::Run* run = platform::RestartableThread::Run::current();
    if (run == nullptr) return false;
    // Shared: a stop that comes after the bound still finds it.
    auto asked = std::make_shared<testsupport::Gate>();
    run->setInterrupt([asked] { asked->open(); });
    return asked->pass(testsupport::kHangBound);
}

}  // namespace mapengine::testing
