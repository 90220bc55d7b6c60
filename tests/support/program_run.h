#pragma once

// One run of a program under test, its standard output and error read
// through pipes; killed and reaped with the test if it still runs.

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct ProgramRun {
    pid_t pid = -1;  // -1: it could not be started, or it has been reaped
    FILE* out = nullptr;
    int errors = -1;  // its standard error

    // `environment`: its "NAME=value" entries; none given, this process's own.
    ProgramRun(const std::string& program, std::vector<std::string> args,
               const std::vector<std::string>& environment = {});
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // Its next line on standard output, or nothing once it closed it.
    std::string line();
    // What it wrote to standard error until it closed it (it ended), or
    // nothing when it still runs after `limit` (it hangs).
    std::optional<std::string> errorsUntilEnd(std::chrono::seconds limit = std::chrono::seconds(30));
    // How it ended, once it has: its exit status, or 128 + the signal.
    int status();
    // The same after a SIGTERM; -1 when it is not running.
    int end();
};

}  // namespace testsupport
