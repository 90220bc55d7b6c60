#pragma once

// A child process that does some durable work, reports each step that
// returned over a pipe, and is killed with SIGKILL at a moment the parent
// picks: the loop of the crash tests. The parent reads reports, kills the
// child, collects the reports still in the pipe (steps that returned before
// the kill count) and reaps it.
//
// Use in the parent only; the child never returns from Start.

#include <sys/types.h>

#include <functional>

#include <gtest/gtest.h>

namespace testsupport {

class KilledChild {
public:
    // Writes one report; the child exits with status 1 when it cannot.
    using Report = std::function<void(int)>;

    KilledChild() = default;
    // Kills and reaps a child still running.
    ~KilledChild();
    KilledChild(const KilledChild&) = delete;
    KilledChild& operator=(const KilledChild&) = delete;

    // Forks a child that runs `work` and, when it returns, waits for its kill.
    ::testing::AssertionResult Start(const std::function<void(const Report&)>& work);
    // The next report; false once the child has closed the pipe.
    bool Read(int& value);
    // Kills the child, hands each report still in the pipe to `late` and
    // reaps it; fails when the child had ended on its own (the exit status).
    ::testing::AssertionResult Kill(const std::function<void(int)>& late);

private:
    pid_t pid_ = -1;
    int read_ = -1;
};

}  // namespace testsupport
