/*
 * Returns at once on the main thread; elsewhere it passes the place of the check to the installed
 * handler, or prints it with the thread's name and aborts when none is set.
 */
#include "platform/foundation/main_thread_check.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/foundation/thread.h"

namespace platform {

namespace {

std::atomic<MainThreadViolationHandler> violationHandler{nullptr};

void reportAndAbort(const char* function, const char* file, int line) {
    const std::string thread = currentThreadName();
    // A place without a line (line 0) is a module's name.
    if (line > 0)
        std::fprintf(stderr, "%s:%d: %s called off the main thread, on thread \"%s\"\n", file, line, function,
                     thread.c_str());
    else
        std::fprintf(stderr, "%s: %s called off the main thread, on thread \"%s\"\n", file, function, thread.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace

MainThreadViolationHandler setMainThreadViolationHandler(MainThreadViolationHandler handler) {
    return violationHandler.exchange(handler);
}

void checkMainThread(const char* function, const char* file, int line) {
    if (isMainThread()) return;
    // Loaded once, so a reset to null on another thread cannot slip between the test and the call.
    // If the handler returns, the offending call goes on.
    MainThreadViolationHandler handler = violationHandler.load();
    (handler ? handler : reportAndAbort)(function, file, line);
}

}  // namespace platform
