#pragma once

// "Main thread only" for the engine: the engine's classes that say so state
// it with MAPENGINE_ASSERT_MAIN_THREAD(). The engine has no main thread of its
// own: the thread that dispatches its message rings and makes every call of
// the map SDK is the process's main thread (the main run loop's), so the
// check is the platform's, with its handler. The core reaches it through here
// and stays clear of the platform layer.
//
// Debug and sanitizer builds report a call from any other thread where it is
// made; release builds (NDEBUG) compile the macro to nothing.

namespace mapengine {

// Reports the call at `function`, `file`, `line` unless it runs on the main thread.
void CheckMainThread(const char* function, const char* file, int line);

}  // namespace mapengine

#ifndef NDEBUG
#define MAPENGINE_ASSERT_MAIN_THREAD() ::mapengine::CheckMainThread(__func__, __FILE__, __LINE__)
#else
#define MAPENGINE_ASSERT_MAIN_THREAD() static_cast<void>(0)
#endif
