/*
 * Forks a child that sends ints through a pipe, which the parent reads before and after killing
 * it. Start fills pid_ and read_; Kill sets both back to -1, which leaves the destructor nothing
 * to do.
 */
#include "tests/support/killed_child.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

KilledChild::~KilledChild() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (read_ >= 0) close(read_);
}

::testing::AssertionResult KilledChild::Start(const std::function<void(const Report&)>& work) {
    int report[2];
    if (pipe(report) != 0) return ::testing::AssertionFailure() << "no pipe for the child's reports";
    const pid_t child = fork();
    if (child < 0) {
        close(report[0]);
        close(report[1]);
        return ::testing::AssertionFailure() << "cannot fork the child";
    }
    if (child == 0) {
        close(report[0]);
        const int out = report[1];
        work([out](int value) {
            if (write(out, &value, sizeof value) != sizeof value) _exit(1);
        });
        // Returning from here would let the child run on into the parent's test code.
        for (;;) pause();
    }
    // While the parent held this write end, Read would never meet end of file and the loop in Kill
    // would block.
    close(report[1]);
    pid_ = child;
    read_ = report[0];
    return ::testing::AssertionSuccess();
}

bool KilledChild::Read(int& value) { return read_ >= 0 && read(read_, &value, sizeof value) == sizeof value; }

::testing::AssertionResult KilledChild::Kill(const std::function<void(int)>& late) {
    kill(pid_, SIGKILL);
    int value = 0;
    while (Read(value)) late(value);
    close(read_);
    read_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (WIFSIGNALED(status)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the child ended on its own: " << WEXITSTATUS(status);
}

}  // namespace testsupport
