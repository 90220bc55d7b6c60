// Ending the process never waits on outside work: a child program leaves a
// proxy script's name lookup that never answers, or requests whose server
// never replies, and ends; it exits cleanly (under the sanitizers too) at
// once. The bound asserted is only a guard against a hang; the time is printed.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"

extern char** environ;

namespace {

struct Ended {
    bool exited = false;
    int status = -1;
    double seconds = 0;
    std::string output;
};

// Runs the probe in `mode`; kills it when it is still running after `guard`.
Ended runProbe(const std::string& mode, std::chrono::seconds guard) {
    Ended e;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return e;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string program = NET_EXIT_PROBE;
    char* argv[] = {program.data(), const_cast<char*>(mode.c_str()), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        e.output = "cannot start the probe";
        return e;
    }
    const auto deadline = start + guard;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            e.output = "still running after the guard; ";
            break;
        }
        ::usleep(5000);  // polling a child's end: there is no event to wait on without a second thread
    }
    e.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) e.output.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    e.exited = WIFEXITED(status);
    e.status = e.exited ? WEXITSTATUS(status) : -WTERMSIG(status);
    return e;
}

class ExitTest : public testsupport::TempHomeTest, public ::testing::WithParamInterface<const char*> {};

}  // namespace

TEST_P(ExitTest, EndsAtOnceWithOutsideWorkLeftUnfinished) {
    // A hang only: under ThreadSanitizer on a machine shared many ways over, the
    // probe's start, work and end have taken over 10 s with under a second of CPU.
    const Ended e = runProbe(GetParam(), std::chrono::seconds(60));
    std::printf("%s: ended in %.2f s with %d\n%s", GetParam(), e.seconds, e.status, e.output.c_str());
    EXPECT_TRUE(e.exited) << e.output;
    EXPECT_EQ(e.status, 0) << e.output;
}

INSTANTIATE_TEST_SUITE_P(Modes, ExitTest,
                         ::testing::Values("lookup-exit", "lookup-stop", "requests-exit", "requests-stop",
                                           "restart-stop"));

// The system's own limit on threads (RLIMIT_NPROC, as an unprivileged user;
// the probe leaves the privileged user first): whoever waits for a network
// thread the system refuses hears so, and nothing crashes. Skipped where the
// limit cannot bind.
TEST(ThreadLimit, ACallerOfTheRequestLoopARequestAndACancelHearOfTheRefusal) {
    const Ended e = runProbe("thread-limit", std::chrono::seconds(60));
    if (e.exited && e.status == 77) GTEST_SKIP() << e.output;
    EXPECT_TRUE(e.exited) << e.output;
    EXPECT_EQ(e.status, 0) << e.output;
    std::printf("%s", e.output.c_str());
}
