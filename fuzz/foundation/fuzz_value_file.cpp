// The user defaults and credential files are read at start from whatever is
// on disk: any bytes must give a value or a refusal, and a value must write
// back to a file that reads as the same value.
//
// Random bytes almost never carry a matching checksum, so half of the inputs
// are framed here with a correct header and trailer to reach the payload reader.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/foundation/value_file.h"

namespace {

std::string framed(std::string_view payload) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : payload) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    char trailer[64];
    snprintf(trailer, sizeof trailer, "\nEND %zu %016llx\n", payload.size(), static_cast<unsigned long long>(hash));
    return "FUZZ 1\n" + std::string(payload) + trailer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string file = (data[0] & 1) ? std::string(rest) : framed(rest);
    std::optional<platform::Value> value = platform::decodeValueFile(file, "FUZZ");
    if (value) {
        std::string again = platform::encodeValueFile(*value, "FUZZ");
        std::optional<platform::Value> reread = platform::decodeValueFile(again, "FUZZ");
        if (!reread || platform::encodeValueFile(*reread, "FUZZ") != again) abort();
    }
    return 0;
}
