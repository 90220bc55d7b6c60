#pragma once
// Graphics buffers come from the engine allocator. Sizes are computed in 64 bits
// by the callers and refused here when one engine block cannot hold them, so a
// huge image or polygon fails cleanly instead of wrapping a 32-bit size.
#include <cstddef>
#include <cstdint>

namespace mapengine {

// Largest byte count one graphics allocation may ask for.
constexpr std::uint64_t kGfxMaxAlloc = 0x7FF00000u;

void* GfxAlloc(std::uint64_t size);
void GfxFree(void* block);

}  // namespace mapengine

namespace mapengine {
// Whether the engine's global object exists (fonts and contexts need it).
bool GfxEngineRunning();
}  // namespace mapengine
