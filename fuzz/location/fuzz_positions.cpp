// A position file holds whatever the user wrote: any bytes give positions
// that are on the globe (or none), one at most per line.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/location/location_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto positions = platform::LocationSource::parsePositions(text);
    if (positions.size() > size / 3 + 1) std::abort();
    for (const auto& p : positions) {
        if (!std::isfinite(p.coordinate.latitude) || !std::isfinite(p.coordinate.longitude) ||
            std::fabs(p.coordinate.latitude) > 90 || std::fabs(p.coordinate.longitude) > 180)
            std::abort();
    }
    return 0;
}
