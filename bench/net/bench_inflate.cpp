// Inflating a gzip reply whole (NetDataDecompressor::uncompressData, as a
// response body is read) against zlib's inflate into a buffer sized from the
// gzip trailer, on the 15 KB reply and the 1 MB document gzipped. Both results
// are checked against the original text before timing.
#include <zlib.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/net/shop_reply.h"
#include "net/data_compressor.h"

namespace {

const std::string& text(int which) { return which == 0 ? benchdata::reply15k() : benchdata::document1m(); }

const NetBytes& gzipped(int which) {
    static const NetBytes small = *NetDataCompressor::compressData(NetBytes(text(0).begin(), text(0).end()), nullptr);
    static const NetBytes large = *NetDataCompressor::compressData(NetBytes(text(1).begin(), text(1).end()), nullptr);
    return which == 0 ? small : large;
}

// The plain zlib way: one inflate into a buffer of the trailer's size.
std::size_t zlibInflate(const NetBytes& gz, unsigned char** out) {
    const unsigned char* t = gz.data() + gz.size() - 4;
    const std::size_t size = t[0] | t[1] << 8 | t[2] << 16 | static_cast<std::size_t>(t[3]) << 24;
    *out = static_cast<unsigned char*>(std::malloc(size + 1));
    z_stream z{};
    inflateInit2(&z, 47);
    z.next_in = const_cast<Bytef*>(gz.data());
    z.avail_in = static_cast<uInt>(gz.size());
    z.next_out = *out;
    z.avail_out = static_cast<uInt>(size + 1);
    const int status = inflate(&z, Z_FINISH);
    const std::size_t written = z.total_out;
    inflateEnd(&z);
    return status == Z_STREAM_END ? written : 0;
}

bool bothInflateTheText(benchmark::State& state, int which) {
    auto ours = NetDataDecompressor::uncompressData(gzipped(which), nullptr);
    unsigned char* theirs = nullptr;
    const std::size_t n = zlibInflate(gzipped(which), &theirs);
    const std::string& want = text(which);
    const bool same = ours && std::string(ours->begin(), ours->end()) == want && n == want.size() &&
                      std::memcmp(theirs, want.data(), n) == 0;
    std::free(theirs);
    if (!same) state.SkipWithError("inflated bytes differ from the text");
    return same;
}

void BM_Inflate_Corvane(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    if (!bothInflateTheText(state, which)) return;
    for (auto _ : state) benchmark::DoNotOptimize(NetDataDecompressor::uncompressData(gzipped(which), nullptr));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text(which).size()));
}

void BM_Inflate_zlib(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    if (!bothInflateTheText(state, which)) return;
    for (auto _ : state) {
        unsigned char* out = nullptr;
        benchmark::DoNotOptimize(zlibInflate(gzipped(which), &out));
        std::free(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text(which).size()));
}

}  // namespace

// Argument 0: the 15 KB reply; 1: the 1 MB document (sizes before gzip).
BENCHMARK(BM_Inflate_Corvane)->Arg(0)->Arg(1);
BENCHMARK(BM_Inflate_zlib)->Arg(0)->Arg(1);
BENCHMARK_MAIN();
