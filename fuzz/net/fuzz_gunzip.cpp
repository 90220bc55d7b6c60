// Feeds arbitrary bytes to the response decompressor, whole and in pieces,
// and checks that both ways agree.
#include <cstddef>
#include <cstdint>

#include "net/data_compressor.h"

// Inflates the input in one call and again through a streaming decompressor, and traps if the
// second way fails, stops early or gives other bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    NetBytes body(data, data + size);
    platform::NetErrorPtr error;
    auto whole = NetDataDecompressor::uncompressData(body, &error);

    auto d = NetDataDecompressor::decompressor();
    NetBytes pieces;
    bool failed = false;
    // The first byte is also data: 0x1f, which starts a gzip stream, gives 31 % 7 + 1 = 4-byte
    // pieces.
    std::size_t step = size > 0 ? (data[0] % 7) + 1 : 1;
    for (std::size_t at = 0; at < size && !failed; at += step) {
        platform::NetErrorPtr e;
        auto p = d->uncompressBytes(data + at, std::min(step, size - at), &e);
        if (e)
            failed = true;
        else if (p)
            pieces.insert(pieces.end(), p->begin(), p->end());
    }
    // Checked only when the whole body inflated.
    if (whole && (failed || !d->streamEnded() || pieces != *whole)) __builtin_trap();
    return 0;
}
