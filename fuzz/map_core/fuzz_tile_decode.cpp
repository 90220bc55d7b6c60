// Tile payloads of any bytes: the decoder must refuse or decode, never read
// outside the payload or write outside the destination.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "map/engine/core/tiles/tile_decode.h"
#include "map/engine/runtime/global_man.h"

using namespace mapengine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = CreateMainGlobalMan() != nullptr;
    if (!ready || size < 1 || size > 200000) return 0;
    // The payload sits alone in its own allocation, so a read past its end is caught.
    std::vector<unsigned char> payload(data + 1, data + size);
    const int level = data[0] % 20;
    std::vector<unsigned char> dest(static_cast<size_t>(data[0] & 1 ? 256 * 256 * 4 : 256 * 256 * 5));
    int length = -1;
    const int result = DecodeTilePayload(payload.data(), static_cast<int>(payload.size()), level, dest.data(),
                                         static_cast<int>(dest.size()), length);
    if (length < 0 || length > static_cast<int>(dest.size())) std::abort();
    if (result != TILE_DECODED && result != TILE_BACKGROUND && length != 0) std::abort();
    return 0;
}
