#include <cstdint>
#include <cstdlib>
#include <vector>

#include "map/engine/runtime/global_man.h"
#include "map/engine/runtime/vstring.h"

using namespace mapengine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        CreateMainGlobalMan();
        return InitCodePages() == 1;
    }();
    if (!ready || size < 1 || size > 1 << 16) return 0;
    const unsigned codePage = data[0] & 1 ? kCodePageUtf8 : kCodePageGbk;
    // Exactly the input's bytes, no terminator: the length alone must bound reads.
    std::vector<char> bytes(data + 1, data + size);
    const int length = static_cast<int>(bytes.size());
    if (length == 0) return 0;

    int counted = MultiByteToWide(codePage, bytes.data(), length, nullptr);
    std::vector<unsigned short> wide(static_cast<size_t>(length) * 2 + 1, 0);
    int written = MultiByteToWide(codePage, bytes.data(), length, wide.data());
    if (counted != written) std::abort();
    const int units = codePage == kCodePageGbk ? written : WcsLen(wide.data());
    if (units > length * 2) std::abort();

    // Back to bytes: the count must match what is written, in both code pages.
    for (unsigned cp : {kCodePageGbk, kCodePageUtf8}) {
        int n = WideToMultiByte(cp, wide.data(), units, nullptr);
        std::vector<char> out(static_cast<size_t>(n) + 1);
        if (WideToMultiByte(cp, wide.data(), units, out.data()) != n) std::abort();
    }

    // Strings built from the converted text behave.
    CVString s(wide.data());
    CVString t = s + s.Mid(1, units / 2);
    t.Replace(s.Left(2).GetData(), s.Right(1).GetData());
    (void)t.Find(s.GetData(), units / 3);
    return 0;
}
