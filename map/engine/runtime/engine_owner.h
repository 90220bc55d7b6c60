#pragma once

// The map engine as one of the process's owners of threads (its timer,
// socket and offline import threads). The engine's core reaches the
// platform's registry through here: the engine registers a stop that ends
// those threads without waiting on outside work and lets them start again
// with the next job (see platform/foundation/process_owners.h).

namespace mapengine {

// Registers `stop` under `name`; a second registration replaces the first.
void RegisterEngineThreadOwner(const char* name, void (*stop)());

}  // namespace mapengine
