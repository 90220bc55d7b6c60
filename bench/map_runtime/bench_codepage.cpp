// GBK <-> UTF-16 and UTF-8 <-> UTF-16 conversion throughput of the engine's
// code pages against glibc iconv, on the same text: about nine Chinese
// characters to one ASCII character, the mix of place names and addresses.

#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "map/engine/runtime/global_man.h"
#include "map/engine/runtime/vstring.h"

namespace {

using namespace mapengine;

// Measures four conversion directions, each through the engine and through iconv, over one text
// that is built once and shared. That text starts as GBK, and iconv derives the UTF-16 and UTF-8
// forms from it, so the three fields hold the same characters. The engine benchmarks first make
// sure the engine is set up, then time a counting pass plus a converting pass; the iconv ones go
// through a common loop with a single pass. Both sides report throughput in source bytes without a
// terminator, so their rates compare directly.
struct Texts {
    std::vector<unsigned short> wide;  // zero-terminated
    std::string gbk;
    std::string utf8;
};

// Note the argument order, target before source, as in iconv_open. Naming UTF-16LE rather than
// UTF-16 keeps a byte order mark out of the output.
std::string convert(const char* to, const char* from, const std::string& in) {
    iconv_t cd = iconv_open(to, from);
    std::string out(in.size() * 4 + 16, '\0');
    char* ip = const_cast<char*>(in.data());
    size_t il = in.size();
    char* op = out.data();
    size_t ol = out.size();
    iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    // iconv lowers ol by what it writes, so the difference is the number of bytes produced.
    out.resize(out.size() - ol);
    return out;
}

const Texts& texts() {
    static Texts* t = [] {
        auto* texts = new Texts();
        // GB2312 hanzi rows 0xB0..0xF7, trail 0xA1..0xFE, with an ASCII
        // letter or digit after every ninth character.
        std::string gbk;
        int n = 0;
        for (int round = 0; gbk.size() < 64 * 1024; ++round) {
            for (int lead = 0xB0; lead <= 0xF7 && gbk.size() < 64 * 1024; ++lead) {
                // Each round shifts the trail by 7, which shares no factor with 94, so a lead byte
                // meets all 94 trails before repeating. Round 0 with lead 0xB0 (176) gives 176 %
                // 94 = 82, hence trail 0xF3.
                int trail = 0xA1 + (round * 7 + lead) % 94;
                // Row 0xD7 of GB2312 ends at 0xF9; later trails have no character there.
                if (lead == 0xD7 && trail > 0xF9) trail = 0xA1;
                gbk.push_back(static_cast<char>(lead));
                gbk.push_back(static_cast<char>(trail));
                if (++n % 9 == 0) gbk.push_back(static_cast<char>('0' + n % 10));
            }
        }
        texts->gbk = gbk;
        std::string utf16 = convert("UTF-16LE", "GBK", gbk);
        // The unsigned casts stop bytes from 0x80 up from sign-extending into the other half:
        // 0x4A, 0x55 becomes 0x554A.
        for (size_t i = 0; i + 1 < utf16.size(); i += 2)
            texts->wide.push_back(static_cast<unsigned char>(utf16[i]) | static_cast<unsigned char>(utf16[i + 1]) << 8);
        // The engine calls pass -1 as the length and rely on this zero; code that counts
        // characters must subtract it.
        texts->wide.push_back(0);
        texts->utf8 = convert("UTF-8", "UTF-16LE", utf16);
        return texts;
    }();
    return *t;
}

class EngineFixture {
public:
    EngineFixture() {
        CreateMainGlobalMan();
        InitCodePages();
    }
};

// The function-local static runs the setup once, however often the library re-enters a benchmark.
void ensureEngine() { static EngineFixture fixture; }

void runIconv(benchmark::State& state, const char* to, const char* from, const std::string& in, size_t outSize) {
    iconv_t cd = iconv_open(to, from);
    std::string out(outSize, '\0');
    for (auto _ : state) {
        // Returns the descriptor to its initial state, so no iteration inherits state from the one
        // before.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // iconv advances both pointers and lowers both counts, so they are set anew for each pass.
        char* ip = const_cast<char*>(in.data());
        size_t il = in.size();
        char* op = out.data();
        size_t ol = out.size();
        iconv(cd, &ip, &il, &op, &ol);
        benchmark::DoNotOptimize(op);
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

std::string wideBytes() {
    const auto& w = texts().wide;
    return std::string(reinterpret_cast<const char*>(w.data()), (w.size() - 1) * 2);
}

void BM_GbkToUtf16_Engine(benchmark::State& state) {
    ensureEngine();
    const Texts& t = texts();
    // A GBK character takes at least one byte per UTF-16 unit, so the byte count plus a terminator
    // is enough.
    std::vector<unsigned short> out(t.gbk.size() + 1);
    for (auto _ : state) {
        // Count first, then convert: how the engine's callers size buffers.
        int n = MultiByteToWide(kCodePageGbk, t.gbk.c_str(), -1, nullptr);
        benchmark::DoNotOptimize(MultiByteToWide(kCodePageGbk, t.gbk.c_str(), n * 2, out.data()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.gbk.size()));
}

void BM_GbkToUtf16_Iconv(benchmark::State& state) {
    runIconv(state, "UTF-16LE", "GBK", texts().gbk, texts().gbk.size() * 2 + 16);
}

void BM_Utf16ToGbk_Engine(benchmark::State& state) {
    ensureEngine();
    const Texts& t = texts();
    std::string out(t.wide.size() * 2, '\0');
    for (auto _ : state) {
        int n = WideToMultiByte(kCodePageGbk, t.wide.data(), -1, nullptr);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(WideToMultiByte(kCodePageGbk, t.wide.data(), -1, out.data()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (t.wide.size() - 1) * 2));
}

void BM_Utf16ToGbk_Iconv(benchmark::State& state) {
    runIconv(state, "GBK", "UTF-16LE", wideBytes(), texts().wide.size() * 2 + 16);
}

void BM_Utf8ToUtf16_Engine(benchmark::State& state) {
    ensureEngine();
    const Texts& t = texts();
    std::vector<unsigned short> out(t.utf8.size() + 1);
    for (auto _ : state) {
        int n = MultiByteToWide(kCodePageUtf8, t.utf8.c_str(), -1, nullptr);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(MultiByteToWide(kCodePageUtf8, t.utf8.c_str(), -1, out.data()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.utf8.size()));
}

void BM_Utf8ToUtf16_Iconv(benchmark::State& state) {
    runIconv(state, "UTF-16LE", "UTF-8", texts().utf8, texts().utf8.size() * 2 + 16);
}

void BM_Utf16ToUtf8_Engine(benchmark::State& state) {
    ensureEngine();
    const Texts& t = texts();
    // A UTF-16 unit needs at most three UTF-8 bytes; a surrogate pair takes four for its two
    // units.
    std::string out(t.wide.size() * 3 + 1, '\0');
    for (auto _ : state) {
        int n = WideToMultiByte(kCodePageUtf8, t.wide.data(), -1, nullptr);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(WideToMultiByte(kCodePageUtf8, t.wide.data(), -1, out.data()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (t.wide.size() - 1) * 2));
}

void BM_Utf16ToUtf8_Iconv(benchmark::State& state) {
    runIconv(state, "UTF-8", "UTF-16LE", wideBytes(), texts().wide.size() * 3 + 16);
}

BENCHMARK(BM_GbkToUtf16_Engine);
BENCHMARK(BM_GbkToUtf16_Iconv);
BENCHMARK(BM_Utf16ToGbk_Engine);
BENCHMARK(BM_Utf16ToGbk_Iconv);
BENCHMARK(BM_Utf8ToUtf16_Engine);
BENCHMARK(BM_Utf8ToUtf16_Iconv);
BENCHMARK(BM_Utf16ToUtf8_Engine);
BENCHMARK(BM_Utf16ToUtf8_Iconv);

}  // namespace

// Stays outside the unnamed namespace because it defines main.
BENCHMARK_MAIN();
