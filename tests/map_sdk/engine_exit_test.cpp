// A program whose main returns with the map engine alive ends at once and
// cleanly (status 0 under the sanitizers): nothing joins the engine's threads
// at exit, and nothing they reach is destroyed under them.

#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "tests/support/temp_home.h"

extern char** environ;

namespace {

class EngineExitTest : public testsupport::TempHomeTest {};

TEST_F(EngineExitTest, MainReturnsAtOnceWithTheEngineAlive) {
    for (const char* mode : {"request", "lookup"}) {
        SCOPED_TRACE(mode);
        const auto start = std::chrono::steady_clock::now();
        char* argv[] = {const_cast<char*>(MAP_EXIT_CHILD), const_cast<char*>(mode), nullptr};
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, MAP_EXIT_CHILD, nullptr, nullptr, argv, environ), 0);
        // Only a guard against a hang: the child's time is printed, not judged.
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        ASSERT_GE(pidfd, 0);
        pollfd p{pidfd, POLLIN, 0};
        const bool ended = ::poll(&p, 1, 10000) == 1;
        ::close(pidfd);
        if (!ended) kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s: the child ended after %.0f ms\n", mode, ms);
        ASSERT_TRUE(ended) << "the child still ran 10 s after main returned";
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

}  // namespace
