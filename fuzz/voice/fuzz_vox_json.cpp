// Dictation results come from the recognition server: any text gives an
// object or array, or nothing with a trace of why, whatever its nesting.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "speech/Source/other/vox_json_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    voxJsonParser parser;
    parser.setMaxDepth(data[0] % 4 == 0 ? 0 : 64 * (data[0] % 4));
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    VoxJsonError error;
    auto value = parser.objectWithString(text, &error);
    if (!value) {
        if (parser.errorTrace().empty()) std::abort();
        return 0;
    }
    if (!value->isDictionary() && !value->isArray()) std::abort();
    return 0;
}
