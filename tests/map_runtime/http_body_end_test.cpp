// Where a reply's body ends: a body of unknown total ("bytes a-b/*") that
// ends on a range boundary, or exactly at the end of the buffer, completes;
// lengths that can never fit, or make no sense, end at once as one message.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "map/engine/runtime/http_client.h"
#include "tests/fakes/map_service/map_service.h"
#include "tests/map_runtime/net_fixture.h"

namespace mapengine::testing {
namespace {

using fakes::MapReply;

void PutLe32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// A gzip stream of one stored block: exactly 23 bytes longer than `data`.
std::string StoredGzip(const std::string& data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    const auto n = static_cast<std::uint16_t>(data.size());
    out.push_back('\x01');
    out.push_back(static_cast<char>(n & 0xFF));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(~n & 0xFF));
    out.push_back(static_cast<char>((~n >> 8) & 0xFF));
    out += data;
    PutLe32(out, ~crc);
    PutLe32(out, static_cast<std::uint32_t>(data.size()));
    return out;
}

using HttpBodyEndTest = RelayedClientTest;

// The server does not know the total: it answers each range with what it
// has, "bytes a-b/*", and a range that starts at or past the end with 416
// (and a page of its own, which never reaches the buffer).
TEST_F(HttpBodyEndTest, AnUnknownTotalEndingOnARangeBoundaryCompletes) {
    const struct {
        const char* what;
        std::string wire;  // the body as sent
        std::string body;  // as the owner gets it
        bool gzip;
        int capacity;
        unsigned end;
        std::vector<std::string> ranges;  // every range asked for, in order
    } cases[] = {
        {"one whole range",
         Noise(20480, 1),
         Noise(20480, 1),
         false,
         256000,
         EMSG_NET_DONE,
         {"bytes=0-20479", "bytes=20480-40959"}},
        {"two whole ranges",
         Noise(40960, 2),
         Noise(40960, 2),
         false,
         256000,
         EMSG_NET_DONE,
         {"bytes=0-20479", "bytes=20480-40959", "bytes=40960-61439"}},
        {"filling the buffer exactly",
         Noise(40960, 3),
         Noise(40960, 3),
         false,
         40960,
         EMSG_NET_DONE,
         {"bytes=0-20479", "bytes=20480-40959", "bytes=40960-61439"}},
        {"gzip, on a boundary",
         StoredGzip(Noise(40937, 4)),
         Noise(40937, 4),
         true,
         256000,
         EMSG_NET_DONE,
         {"bytes=0-20479", "bytes=20480-40959", "bytes=40960-61439"}},
        {"beyond the buffer",
         Noise(50000, 5),
         "",
         false,
         40960,
         EMSG_NET_BAD_REPLY,
         {"bytes=0-20479", "bytes=20480-40959", "bytes=40960-61439"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.wire.size() % 20480 == 0 || c.wire.size() > static_cast<std::size_t>(c.capacity), true);
        const std::string url = "http://end.test/" + std::to_string(n++);
        service.setHandler([url, c](const fakes::MapRequest& req) -> std::optional<MapReply> {
            if (req.url != url || req.range.compare(0, 6, "bytes=") != 0) return std::nullopt;
            const std::size_t dash = req.range.find('-');
            const std::size_t first = std::stoul(req.range.substr(6, dash - 6));
            if (first >= c.wire.size()) {
                MapReply r = MapReply::text("<html>range not satisfiable</html>", 416);
                r.ignoreRange = true;
                return r;
            }
            const std::size_t last = std::min(std::stoul(req.range.substr(dash + 1)), c.wire.size() - 1);
            MapReply r = MapReply::text(c.wire.substr(first, last + 1 - first), 206);
            r.ignoreRange = true;
            r.header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/*");
            if (c.gzip) r.header("Content-Encoding", "gzip");
            return r;
        });
        const std::size_t before = service.requestCount();
        TestClient client(0, c.capacity, c.gzip);
        EXPECT_EQ(Fetch(client, url), c.end);
        if (c.end == EMSG_NET_DONE) {
            EXPECT_EQ(client.received, static_cast<int>(c.body.size()));
            EXPECT_TRUE(client.body() == c.body);
            // Nothing of the 416's page past the body.
            EXPECT_TRUE(std::all_of(client.buffer.begin() + client.received, client.buffer.end(),
                                    [](unsigned char b) { return b == 0; }));
        }
        const std::vector<fakes::MapRequest> all = service.requests();
        std::vector<std::string> ranges;
        for (std::size_t i = before; i < all.size(); ++i) ranges.push_back(all[i].range);
        EXPECT_EQ(ranges, c.ranges);
    }
}

// A 416 ends nothing when the total was known: the server contradicts
// itself.
TEST_F(HttpBodyEndTest, A416ThatContradictsTheRangesIsABadHeader) {
    const std::string body = Noise(40960, 6);
    service.setHandler([body](const fakes::MapRequest& req) -> std::optional<MapReply> {
        if (req.url != "http://end.test/known" || req.range.compare(0, 6, "bytes=") != 0) return std::nullopt;
        const std::size_t first = std::stoul(req.range.substr(6, req.range.find('-') - 6));
        if (first > 0) {
            MapReply r = MapReply::text("", 416);
            r.ignoreRange = true;
            return r;
        }
        MapReply r = MapReply::text(body.substr(0, 20480), 206);
        r.ignoreRange = true;
        r.header("Content-Range", "bytes 0-20479/40960");
        return r;
    });
    TestClient client(0, 256000, false);
    EXPECT_EQ(Fetch(client, "http://end.test/known"), EMSG_NET_BAD_HEADER);
}

// Lengths that can never fit the buffer or make no sense: one message at once,
// never a wait for bytes that will not come.
TEST_F(HttpBodyEndTest, ImpossibleLengthsEndAtOnce) {
    auto withRange = [](const std::string& range) {
        MapReply r = MapReply::text(std::string(300, 'r'), 206);
        r.ignoreRange = true;
        r.header("Content-Range", range);
        return r;
    };
    auto withDelta = [](int delta) {
        MapReply r = MapReply::text(std::string(300, 'd'));
        r.ignoreRange = true;
        r.lengthDelta = delta;
        return r;
    };
    // A header that does not parse ends as a bad header, or as a failed
    // receive when it came with the send's own completion.
    const std::vector<unsigned> unparsed = {EMSG_NET_BAD_HEADER, EMSG_NET_RECV_FAIL};
    const struct {
        const char* what;
        MapReply reply;
        std::vector<unsigned> ends;
    } cases[] = {
        {"Content-Length far above the buffer", withDelta(100000000), {EMSG_NET_BAD_REPLY}},
        {"Content-Length at the int limit", withDelta(2147483647 - 300), {EMSG_NET_BAD_REPLY}},
        {"negative Content-Length", withDelta(-1000), unparsed},
        {"Content-Range first after last", withRange("bytes 299-0/*"), {EMSG_NET_BAD_REPLY}},
        {"Content-Range negative first", withRange("bytes -1-298/*"), {EMSG_NET_BAD_REPLY}},
        {"Content-Range total far above", withRange("bytes 0-299/99999999999"), {EMSG_NET_BAD_REPLY}},
        {"Content-Range past what was asked", withRange("bytes 0-2147483647/*"), {EMSG_NET_BAD_REPLY}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string url = "http://impossible.test/" + std::to_string(n++);
        service.set(url, c.reply);
        TestClient client(0, 256000, false);
        const unsigned end = Fetch(client, url);
        EXPECT_NE(std::find(c.ends.begin(), c.ends.end(), end), c.ends.end()) << end;
        EXPECT_EQ(client.received, 0);
    }
    // A reply of no length at all is a complete, empty body.
    service.set("http://impossible.test/empty", MapReply::text(""));
    TestClient client(0, 256000, false);
    EXPECT_EQ(Fetch(client, "http://impossible.test/empty"), EMSG_NET_DONE);
    EXPECT_EQ(client.received, 0);
}

}  // namespace
}  // namespace mapengine::testing
