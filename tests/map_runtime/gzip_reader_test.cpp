/*
 * Runs the gzip decoder over whole, concatenated, damaged and oversized input. Most cases go
 * through the fixture's decode, which calls GzipDecompress, checks what it leaves in its output
 * pointer and frees the result. One case drives CGzipReader directly, because the reason for a
 * failure can be read only from the reader. Input that is not gzip is copied through unchanged,
 * but it obeys the same output bound.
 */
#include "map/engine/runtime/gzip_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "map/engine/runtime/global_man.h"
#include "tests/fakes/map_service/map_service.h"
#include "tests/map_runtime/engine_fixture.h"

namespace mapengine::testing {
namespace {

class GzipReaderTest : public EngineTest {
protected:
    // 1 and the output, or 0.
    int decode(const std::string& in, std::string* out, int maxOutput = kGzipDefaultMaxOutput) {
        unsigned char* bytes = nullptr;
        int n = 0;
        const int ok = GzipDecompress(reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()),
                                      &bytes, &n, maxOutput);
        if (ok) {
            // Reads one byte past the reported length, so the decoder must allocate at least n + 1
            // bytes, even for empty output.
            EXPECT_EQ(bytes[n], 0) << "output is followed by a zero byte";
            out->assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
        } else {
            EXPECT_EQ(bytes, nullptr);
        }
        // After a failure this frees null, which the engine allocator accepts.
        EngineFree(bytes);
        return ok;
    }
};

TEST_F(GzipReaderTest, DecodesMembersAndPassesPlainTextThrough) {
    const std::string big(70000, 'x');
    std::string out;
    ASSERT_EQ(decode("plain text, not gzip", &out), 1);
    EXPECT_EQ(out, "plain text, not gzip");
    ASSERT_EQ(decode(fakes::mapGzip(big), &out), 1);
    EXPECT_EQ(out, big);
    // Two members back to back come out as one text.
    ASSERT_EQ(decode(fakes::mapGzip("first,") + fakes::mapGzip("second"), &out), 1);
    EXPECT_EQ(out, "first,second");
    ASSERT_EQ(decode(fakes::mapGzip(""), &out), 1);
    EXPECT_EQ(out, "");
}

TEST_F(GzipReaderTest, ReadsOptionalHeaderFields) {
    // FEXTRA, FNAME, FCOMMENT and FHCRC set, in front of the deflate data.
    const std::string member = fakes::mapGzip("payload");
    // Takes the two magic bytes and the method; the flag byte at offset 3 is replaced, and the six
    // bytes from offset 4 are kept.
    std::string withFields = member.substr(0, 3);
    withFields.push_back(static_cast<char>(0x04 | 0x08 | 0x10 | 0x02));
    withFields += member.substr(4, 6);
    // The optional fields must follow in this order: a little-endian length of 3 with its three
    // bytes, two zero-terminated strings, then two bytes for the header checksum. Explicit lengths
    // keep the embedded zeros, which a plain C string would lose.
    withFields += std::string("\x03\x00xyz", 5) + std::string("name\0", 5) + std::string("comment\0", 8) +
                  std::string("\x00\x00", 2);
    withFields += member.substr(10);
    std::string out;
    ASSERT_EQ(decode(withFields, &out), 1);
    EXPECT_EQ(out, "payload");
}

// A damaged body is a failure, never a shortened success.
TEST_F(GzipReaderTest, DamagedBodiesFail) {
    const std::string good = fakes::mapGzip(std::string(5000, 'a') + "tail");
    std::string badCrc = good;
    // A member ends in eight bytes, CRC-32 first and then the length, both little-endian. Offset
    // size - 8 is therefore the lowest CRC byte, and size - 1 the highest length byte.
    badCrc[badCrc.size() - 8] ^= 0x55;
    std::string badLength = good;
    badLength[badLength.size() - 1] ^= 0x01;
    std::string badData = good;
    // With a 10-byte header, offset 12 lies inside the deflate data.
    badData[12] ^= 0x7F;
    std::string reservedFlag = good;
    reservedFlag[3] = static_cast<char>(0x20);
    std::string badMethod = good;
    badMethod[2] = 7;
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"wrong CRC-32", badCrc},
        {"wrong length", badLength},
        {"corrupt deflate data", badData},
        {"truncated in the data", good.substr(0, good.size() / 2)},
        {"truncated in the trailer", good.substr(0, good.size() - 3)},
        {"header only", good.substr(0, 10)},
        {"short header", good.substr(0, 5)},
        {"reserved flag", reservedFlag},
        {"unknown method", badMethod},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(decode(c.bytes, &out), 0) << c.what;
    }
}

TEST_F(GzipReaderTest, OutputIsBounded) {
    const std::string bomb = fakes::mapGzip(std::string(8 * 1024 * 1024, '\0'));
    std::string out;
    EXPECT_EQ(decode(bomb, &out, 256000), 0);
    // GzipDecompress reports only 0, so the reader is used here to tell a hit bound from damaged
    // data. Its length must stay within the bound even after failing.
    CGzipReader reader(reinterpret_cast<const unsigned char*>(bomb.data()), static_cast<int>(bomb.size()), 1024,
                       256000);
    EXPECT_EQ(reader.DecodeAll(), 0);
    EXPECT_EQ(reader.GetError(), CGzipReader::kTooLarge);
    EXPECT_LE(reader.GetLength(), 256000);
    // Plain text past the bound fails the same way; exactly at it passes.
    EXPECT_EQ(decode(std::string(101, 'p'), &out, 100), 0);
    // The bound is inclusive: 100 bytes pass with a limit of 100, while 101 fail.
    EXPECT_EQ(decode(std::string(100, 'p'), &out, 100), 1);
}

TEST_F(GzipReaderTest, RefusesMissingArguments) {
    unsigned char* out = nullptr;
    int n = 0;
    const unsigned char byte = 'a';
    EXPECT_EQ(GzipDecompress(nullptr, 5, &out, &n), 0);
    EXPECT_EQ(GzipDecompress(&byte, 0, &out, &n), 0);
    EXPECT_EQ(GzipDecompress(&byte, 1, nullptr, &n), 0);
}

}  // namespace
}  // namespace mapengine::testing
