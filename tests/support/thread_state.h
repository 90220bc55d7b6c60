#pragma once

// Whether another thread of this process sleeps, for a test that must know a
// wait (an idle wait, a worker waiting for its next job) is under way before
// it makes the event that wait is for: nothing in the waiting code says so,
// but the kernel does (/proc/self/task/<tid>/stat). A thread asleep while no
// lock it could want is held sleeps in the wait the test put it in.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "tests/support/gate.h"

namespace testsupport {

// The calling thread's kernel id.
inline pid_t currentThreadId() { return ::gettid(); }

// Whether thread `tid` of this process sleeps now (state S).
inline bool threadAsleep(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // "tid (name) S ...": the name may hold spaces and parentheses, the state follows its last ')'.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

// Waits until thread `tid` sleeps; false when `bound` passed first.
inline bool awaitAsleep(pid_t tid, std::chrono::milliseconds bound = kHangBound) {
    return eventually([tid] { return threadAsleep(tid); }, bound);
}

}  // namespace testsupport
