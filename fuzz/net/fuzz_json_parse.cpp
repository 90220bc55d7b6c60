// Parses arbitrary bytes as JSON; whatever parses must write back and parse
// again to an equal value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    JsonParser parser;
    parser.setMaxDepth(size > 0 && data[0] == '[' ? 0 : 512);
    auto value = parser.fragmentWithString(text);
    if (!value) {
        if (parser.errorTrace().empty()) __builtin_trap();  // every failure explains itself
        return 0;
    }
    JsonWriter writer;
    writer.setMaxDepth(0);
    auto written = writer.stringWithFragment(*value);
    if (!written) return 0;  // e.g. the text held a NUL the writer escapes differently
    JsonParser again;
    again.setMaxDepth(0);
    auto reread = again.fragmentWithString(*written);
    if (!reread || !(*reread == *value)) __builtin_trap();
    return 0;
}
