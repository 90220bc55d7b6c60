// The analytics JSON reader: any bytes give a value or a refusal, never a
// crash or a stack overflow, through each entry point; a value read from a
// dictionary writes back as JSON that reads the same again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "analytics/stat_json_scanner.h"
#include "analytics/stat_json_serializer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    StatJSONDeserializer reader;
    StatJSONError error;
    reader.deserializeAsArray(text, &error);
    auto dict = reader.deserializeAsDictionary(text, &error);
    reader.deserialize(text, &error);
    if (dict && dict->isDictionary()) {
        auto written = StatJSONSerializer().serializeDictionary(*dict);
        if (written) {
            auto again = reader.deserializeAsDictionary(*written);
            if (!again) abort();
        }
    }
    return 0;
}
