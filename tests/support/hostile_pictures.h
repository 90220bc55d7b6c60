#pragma once
// Hostile pictures made at test time, so no large file is kept in the tree.
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace testsupport {

// A grey progressive JPEG of `width` x `height` with `scans` scans (a DC scan,
// then AC scans of the one component) that hold no data at all: a file of a
// few hundred bytes that libjpeg still goes through block by block, scan by
// scan, as if each scan were whole. It decodes as a flat grey picture.
inline std::vector<uint8_t> jpegWithEmptyScans(int width, int height, int scans) {
    std::vector<uint8_t> out = {0xFF, 0xD8};
    auto put = [&](std::initializer_list<int> bytes) {
        for (int b : bytes) out.push_back(static_cast<uint8_t>(b));
    };
    // One quantisation table of ones.
    put({0xFF, 0xDB, 0x00, 0x43, 0x00});
    out.insert(out.end(), 64, 1);
    // Frame: progressive, 8 bits, one component sampled 1x1 with table 0.
    put({0xFF, 0xC2, 0x00, 0x0B, 0x08, height >> 8, height & 0xFF, width >> 8, width & 0xFF, 0x01, 0x01, 0x11, 0x00});
    // A DC and an AC table, each of one one-bit code for the symbol 0.
    for (int table : {0x00, 0x10}) {
        put({0xFF, 0xC4, 0x00, 0x14, table, 0x01});
        out.insert(out.end(), 15, 0);
        put({0x00});
    }
    for (int i = 0; i < scans; ++i) {
        if (i == 0)
            put({0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00});  // DC, first pass
        else
            put({0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x01, 0x3F, 0x00});  // AC 1..63, again and again
    }
    put({0xFF, 0xD9});
    return out;
}

}  // namespace testsupport
