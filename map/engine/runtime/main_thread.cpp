/*
 * Forwards the engine's main-thread check, call site unchanged, to the platform's checkMainThread.
 */
#include "map/engine/runtime/main_thread.h"

#include "platform/foundation/main_thread_check.h"

namespace mapengine {

void CheckMainThread(const char* function, const char* file, int line) {
    platform::checkMainThread(function, file, line);
}

}  // namespace mapengine
