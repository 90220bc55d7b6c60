/*
 * Checks in-memory, piecewise and file-to-file compression against inflation, mostly by
 * compressing known bytes and comparing what comes back. Bodies wrapped by zlib directly, cut
 * short or given a false trailer cover what the compressor itself would not produce. Failures are
 * judged by the error's exact text, whose codes are zlib's: -3 for bad data and -5 for input that
 * ran out. The file tests work in a TempDir that is removed with everything in it when the test
 * ends.
 */
#include "net/data_compressor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>
#include <zlib.h>

#include "net/request_errors.h"

namespace {

NetBytes textBytes(const std::string& s) { return NetBytes(s.begin(), s.end()); }

// The fixed seed gives the same bytes on each run, so a failure can be repeated. Only the low
// eight bits of each generated number are kept.
NetBytes randomBytes(std::size_t n, unsigned seed = 7) {
    std::mt19937 rng(seed);
    NetBytes b(n);
    for (auto& c : b) c = static_cast<std::uint8_t>(rng());
    return b;
}

NetBytes zlibWrapped(const NetBytes& in) {
    // compressBound gives the worst-case size for the buffer; compress then overwrites len with
    // the size really used, and the resize cuts off the rest.
    uLongf len = compressBound(in.size());
    NetBytes out(len);
    EXPECT_EQ(compress(out.data(), &len, in.data(), in.size()), Z_OK);
    out.resize(len);
    return out;
}

class TempDir {
public:
    TempDir() {
        // mkdtemp writes the chosen name over the six X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/net-gzip-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void writeFile(const std::string& path, const NetBytes& b) {
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before the caller goes on to read it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

NetBytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return NetBytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(DataCompressor, EmptyInputGivesNothingAndNoError) {
    platform::NetErrorPtr error;
    // An empty result alone does not mean failure: for empty input both directions return nothing
    // and leave the error null, so a caller has to look at the error to tell the two apart.
    EXPECT_FALSE(NetDataCompressor::compressData({}, &error));
    EXPECT_FALSE(NetDataDecompressor::uncompressData({}, &error));
    EXPECT_EQ(error, nullptr);
}

TEST(DataCompressor, RoundTripsSmallTextAndIncompressibleData) {
    // One byte, a long run that shrinks well, and random bytes that cannot shrink, where the
    // output has to grow beyond the input.
    for (const NetBytes& input : {textBytes("x"), textBytes(std::string(100000, 'a')), randomBytes(70000)}) {
        platform::NetErrorPtr error;
        auto gz = NetDataCompressor::compressData(input, &error);
        ASSERT_TRUE(gz) << (error ? error->description : "");
        // The least a gzip member can take up: a 10-byte header and an 8-byte trailer with
        // checksum and length.
        ASSERT_GE(gz->size(), 18u);
        EXPECT_EQ((*gz)[0], 0x1f);  // a gzip member, not a bare deflate stream
        EXPECT_EQ((*gz)[1], 0x8b);
        auto back = NetDataDecompressor::uncompressData(*gz, &error);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, input);
    }
}

TEST(DataCompressor, PiecewiseDecompressionMatchesWholeBody) {
    NetBytes input = textBytes("Pieces of a body arrive one read at a time. ");
    for (int i = 0; i < 8; ++i) input.insert(input.end(), input.begin(), input.end());
    auto gz = *NetDataCompressor::compressData(input, nullptr);
    // Steps of 1, 2 and 3 bytes split the gzip header and trailer across calls; the min below
    // keeps the last piece inside the buffer.
    for (std::size_t step : {1u, 2u, 3u, 1000u}) {
        auto d = NetDataDecompressor::decompressor();
        NetBytes out;
        for (std::size_t at = 0; at < gz.size(); at += step) {
            platform::NetErrorPtr error;
            auto piece = d->uncompressBytes(gz.data() + at, std::min(step, gz.size() - at), &error);
            ASSERT_EQ(error, nullptr);
            // A piece that yields no output must still hold a value. With a step of 1, the first
            // call sees one header byte and can only give back an empty piece.
            ASSERT_TRUE(piece);
            out.insert(out.end(), piece->begin(), piece->end());
        }
        EXPECT_TRUE(d->streamEnded());
        EXPECT_EQ(out, input) << "step " << step;
    }
}

TEST(DataCompressor, ZlibWrappedBodyIsDecompressedToo) {
    NetBytes input = textBytes("zlib rather than gzip");
    auto back = NetDataDecompressor::uncompressData(zlibWrapped(input), nullptr);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, input);
}

TEST(DataCompressor, WholeBodySizedFromItsTrailerOrGrownWhenTheTrailerCannotBeTrusted) {
    // The trailer's size sizes the output when it is believable; a claim the
    // body cannot hold, or one past the first-buffer cap, is ignored and the
    // output grows as it inflates. A trailer that lies fails zlib's own check.
    const NetBytes text = textBytes(std::string(200000, 'x') + "end");
    const NetBytes zeros(20u << 20, 0);  // inflates about a thousandfold, past the cap
    for (const NetBytes* input : {&text, &zeros}) {
        auto gz = *NetDataCompressor::compressData(*input, nullptr);
        auto back = NetDataDecompressor::uncompressData(gz, nullptr);
        ASSERT_TRUE(back);
        EXPECT_TRUE(*back == *input) << input->size();
    }
    auto gz = *NetDataCompressor::compressData(text, nullptr);
    // The true length is 200003, stored low byte first as 43 0D 03 00 in hex. The claims fall
    // below and far above it; 7, for example, is written as 07 00 00 00.
    for (std::uint32_t claim : {0u, 7u, 0xFFFFFFFFu}) {
        NetBytes lying = gz;
        for (int i = 0; i < 4; ++i) lying[lying.size() - 4 + i] = static_cast<std::uint8_t>(claim >> (8 * i));
        platform::NetErrorPtr error;
        EXPECT_FALSE(NetDataDecompressor::uncompressData(lying, &error)) << claim;
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->description, "Decompression of data failed with code -3") << claim;
    }
}

TEST(DataCompressor, TruncatedOrCorruptStreamsAreErrors) {
    NetBytes input = randomBytes(5000);
    auto gz = *NetDataCompressor::compressData(input, nullptr);
    auto zl = zlibWrapped(input);
    // Nine bytes off the gzip body take its 8-byte trailer and the last byte of deflate data;
    // three off the zlib body leave one byte of its 4-byte checksum. Both are input that ran out,
    // unlike plain text, which fails on its header.
    struct Case {
        const char* name;
        NetBytes body;
        std::string text;
    } cases[] = {
        {"gzip cut short", NetBytes(gz.begin(), gz.end() - 9), "Decompression of data failed with code -5"},
        {"zlib cut short", NetBytes(zl.begin(), zl.end() - 3), "Decompression of data failed with code -5"},
        {"not compressed", textBytes("plain text, not gzip"), "Decompression of data failed with code -3"},
    };
    for (const auto& c : cases) {
        platform::NetErrorPtr error;
        EXPECT_FALSE(NetDataDecompressor::uncompressData(c.body, &error)) << c.name;
        ASSERT_NE(error, nullptr) << c.name;
        EXPECT_EQ(error->domain, NetHTTPRequestErrorDomain);
        EXPECT_EQ(error->code, NetCompressionError);
        EXPECT_EQ(error->description, c.text) << c.name;
    }
}

TEST(DataCompressor, FileRoundTripsIncludingChunkBoundaryAndEmptySource) {
    TempDir dir;
    // Nothing, exactly 262144 bytes, and 524305 bytes, which is two such chunks and 17 bytes over.
    for (std::size_t size : {std::size_t{0}, std::size_t{262144}, std::size_t{262144 * 2 + 17}}) {
        NetBytes input = randomBytes(size, static_cast<unsigned>(size));
        writeFile(dir.file("src"), input);
        platform::NetErrorPtr error;
        ASSERT_TRUE(NetDataCompressor::compressDataFromFile(dir.file("src"), dir.file("gz"), &error)) << size;
        NetBytes gz = readFile(dir.file("gz"));
        // Unlike compressData, which returns nothing for empty input, the file route writes a full
        // gzip member for an empty source, so that inflating it gives an empty file again.
        EXPECT_GE(gz.size(), 18u) << "a complete gzip stream even for size " << size;
        ASSERT_TRUE(NetDataDecompressor::uncompressDataFromFile(dir.file("gz"), dir.file("out"), &error)) << size;
        EXPECT_EQ(readFile(dir.file("out")), input) << size;
    }
}

TEST(DataCompressor, FileErrors) {
    TempDir dir;
    platform::NetErrorPtr error;
    EXPECT_FALSE(NetDataDecompressor::uncompressDataFromFile(dir.file("missing"), dir.file("out"), &error));
    EXPECT_EQ(error->description, "Decompression of " + dir.file("missing") + " failed the file does not exist");

    writeFile(dir.file("plain"), textBytes("this is not gzip at all"));
    EXPECT_FALSE(NetDataDecompressor::uncompressDataFromFile(dir.file("plain"), dir.file("out"), &error));
    EXPECT_EQ(error->description, "Decompression of data failed with code -3");

    auto gz = *NetDataCompressor::compressData(randomBytes(3000), nullptr);
    // The first half of a valid stream begins well and fails only when the input ends, after
    // output may already have been written.
    writeFile(dir.file("cut"), NetBytes(gz.begin(), gz.begin() + gz.size() / 2));
    EXPECT_FALSE(NetDataDecompressor::uncompressDataFromFile(dir.file("cut"), dir.file("out"), &error));
    EXPECT_EQ(error->code, NetCompressionError);

    // The source still exists from the step above, so the missing destination folder is what fails
    // and what the message has to name.
    EXPECT_FALSE(NetDataCompressor::compressDataFromFile(dir.file("plain"), dir.file("no/such/dir/x"), &error));
    EXPECT_EQ(error->description, "Compression of " + dir.file("plain") +
                                      " failed because we were to create a file at " + dir.file("no/such/dir/x"));
}
