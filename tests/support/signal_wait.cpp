/*
 * Reads a process's state from /proc about once a millisecond until it blocks the signal, sits in
 * its signal wait or is a zombie, or until the limit passes.
 */
#include "tests/support/signal_wait.h"

#include <sys/syscall.h>

#include <fstream>
#include <string>
#include <thread>

namespace testsupport {
namespace {

bool takesSignalOrEnded(pid_t pid, int signo) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream status(proc + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("State:", 0) == 0 && line.find('Z') != std::string::npos) return true;
        // SigBlk is a hexadecimal mask in which signal 1 is bit 0, hence the shift by signo - 1:
        // signal 15 is tested at bit 14.
        if (line.rfind("SigBlk:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) >> (signo - 1) & 1) != 0)
            return true;
    }
    // "running", or the number of the call the thread is blocked in.
    std::ifstream call(proc + "/syscall");
    std::string number;
    return call >> number && number == std::to_string(SYS_rt_sigtimedwait);
}

}  // namespace

bool awaitSignalTakenOrEnd(pid_t pid, int signo, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Looking before the deadline check gives even a zero limit one look.
        if (takesSignalOrEnded(pid, signo)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace testsupport
