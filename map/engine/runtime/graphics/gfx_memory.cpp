/*
 * Checks 64-bit sizes against kGfxMaxAlloc before narrowing them to the engine allocator's int, so
 * no request is truncated.
 */
#include "map/engine/runtime/graphics/gfx_memory.h"

#include "map/engine/runtime/global_man.h"

namespace mapengine {

void* GfxAlloc(std::uint64_t size) {
    if (size == 0 || size > kGfxMaxAlloc) return nullptr;
    return EngineAlloc(static_cast<int>(size));
}

void GfxFree(void* block) { EngineFree(block); }

bool GfxEngineRunning() { return GetGlobalMan() != nullptr; }

}  // namespace mapengine
