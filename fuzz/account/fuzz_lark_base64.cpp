// Base64 text reaches the Lark client from the service: any bytes must decode
// or be refused, a decoded text must encode back to something that decodes to
// the same bytes, and any bytes must survive an encode and decode.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Classes/account/social/lk_encode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    platform::Bytes bytes(data, data + size);

    auto roundTrip = [](const platform::Bytes& decoded, bool webSafe) {
        auto encoded = webSafe ? Base64Codec::webSafeEncodeData(decoded, true) : Base64Codec::encodeData(decoded);
        if (decoded.empty()) return;
        if (!encoded) abort();
        auto again = webSafe ? Base64Codec::webSafeDecodeData(*encoded) : Base64Codec::decodeData(*encoded);
        if (!again || *again != decoded) abort();
    };
    if (auto decoded = Base64Codec::decodeData(bytes)) roundTrip(*decoded, false);
    if (auto decoded = Base64Codec::webSafeDecodeData(bytes)) roundTrip(*decoded, true);
    Base64Codec::decodeString(text);
    Base64Codec::webSafeDecodeString(text);
    for (bool padded : {true, false}) {
        auto encoded = Base64Codec::webSafeEncodeData(bytes, padded);
        if (size == 0) continue;
        if (!encoded) abort();
        auto decoded = Base64Codec::webSafeDecodeData(*encoded);
        if (!decoded || *decoded != bytes) abort();
    }
    return 0;
}
