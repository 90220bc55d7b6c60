#include "map/engine/runtime/graphics/gfx_memory.h"

#include <cstdlib>

namespace mapengine {

void* GfxAlloc(std::uint64_t size) {
  if (size == 0 || size > kGfxMaxAlloc) return nullptr;
  return std::malloc(static_cast<std::size_t>(size));
}

void GfxFree(void* block) { std::free(block); }

}  // namespace mapengine

namespace mapengine {
bool GfxEngineRunning() { return true; }
}  // namespace mapengine
