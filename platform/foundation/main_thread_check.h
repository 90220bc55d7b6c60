#pragma once
// The check behind "main thread only": the classes whose header says so state
// it at their entry points with CORVANE_ASSERT_MAIN_THREAD(). In debug and
// sanitizer builds a call from any other thread is reported where it is made
// (by default on standard error, then the process aborts), so a test fails at
// the call instead of racing later; in release builds (NDEBUG) the macro
// compiles to nothing.
//
// The main thread is the one that runs the main run loop: the thread that
// entered main(), the test runner's thread in tests (see isMainThread()).

namespace platform {

// Hears of a call made off the main thread: the function, file and line of
// the check. Called on the offending thread.
using MainThreadViolationHandler = void (*)(const char* function, const char* file, int line);

// Installs `handler` (null: the default, which reports and aborts) and returns
// the one it replaces. Any thread may call it.
MainThreadViolationHandler setMainThreadViolationHandler(MainThreadViolationHandler handler);

// Reports the call at `function`, `file`, `line` unless it runs on the main thread.
void checkMainThread(const char* function, const char* file, int line);

}  // namespace platform

#ifndef NDEBUG
#define CORVANE_ASSERT_MAIN_THREAD() ::platform::checkMainThread(__func__, __FILE__, __LINE__)
#else
#define CORVANE_ASSERT_MAIN_THREAD() static_cast<void>(0)
#endif
