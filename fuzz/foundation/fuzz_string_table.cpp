// String tables come from the bundle and from overlay files given by path.
#include <cstdint>
#include <string_view>

#include "platform/foundation/strings_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    platform::parseStringTable(std::string_view(reinterpret_cast<const char*>(data), size), &error);
    return 0;
}
