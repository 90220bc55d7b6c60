#pragma once
// The crash handler of usage analytics, off unless the facade switches
// exception logging on (the application leaves it off).
//
// On an uncaught exception or one of SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS
// and SIGPIPE it records a short stack text and lets the process end with the
// same cause. Inside a signal handler only async-signal-safe calls are made:
// the report (time and the symbol texts of frames 4 to 8) is written to a
// crash file opened when the handlers were installed, and the log manager
// moves it into the log as an exception record when it next starts. The
// handlers put back exactly the dispositions they replaced (a signal the
// process ignores is left ignored and not handled), and after the 10th
// report they still end the process with its cause, recording nothing.

#include <string>

#include "platform/foundation/value.h"

// Where exception records go (the log manager).
class VururMobStatExceptionSink {
public:
    virtual ~VururMobStatExceptionSink() = default;
    virtual void putException(const platform::Value& record) = 0;
};

class VururMobStatExceptionHandler {
public:
    static void registerUncaughtExceptionHandler();
    static void unregisterUncaughtExceptionHandler();
    static bool isRegistered();
    // The symbol texts of frames 4 to 8 of the calling thread, each followed by
    // a line feed, stored at once as an exception record in `sink`. Not for
    // signal handlers.
    static std::string backtrace(VururMobStatExceptionSink& sink);
    // Where handlers write their reports ("Library/analytics_crash.log").
    static std::string crashFilePath();
    // Moves reports left by an ended process into the log; returns how many.
    static int importPendingReports(VururMobStatExceptionSink& log);
};

inline constexpr const char* kStatSignalExceptionName = "UncaughtExceptionHandlerSignalExceptionName";
inline constexpr const char* kStatSignalKey = "UncaughtExceptionHandlerSignalKey";
inline constexpr const char* kStatAddressesKey = "UncaughtExceptionHandlerAddressesKey";
