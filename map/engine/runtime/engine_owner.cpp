/*
 * Passes a plain stop function to the platform's registry of process owners.
 */
#include "map/engine/runtime/engine_owner.h"

#include "platform/foundation/process_owners.h"

namespace mapengine {

void RegisterEngineThreadOwner(const char* name, void (*stop)()) {
    platform::registerProcessOwner(name, [stop] { stop(); });
}

}  // namespace mapengine
