/*
 * Drives CHttpClient against a local fake service and checks three things: the requests that reach
 * the server, the bytes left in the owner's buffer, and the message that ends each request. A test
 * registers a reply, starts a request directly or through Fetch, and waits while the engine's
 * socket thread does the work and posts messages. Requests normally go to a relay whose address is
 * static state of CHttpClient, so tests that change it affect later requests too. Time-out tests
 * replace the clock and must let the socket thread make passes between steps, or it may not yet
 * have seen the new time.
 */
#include "map/engine/runtime/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/foundation/clock.h"
#include "tests/fakes/map_service/map_service.h"
#include "tests/map_runtime/net_fixture.h"

namespace mapengine::testing {
namespace {

using fakes::MapReply;
using namespace std::chrono_literals;

// Narrows each unit to one char, so it suits only text known to be ASCII, such as encoded
// addresses.
std::string Ascii(const CVString& s) {
    std::string out;
    for (int i = 0; i < s.GetLength(); ++i) out.push_back(static_cast<char>(s[i]));
    return out;
}

using HttpClientTest = RelayedClientTest;

TEST_F(HttpClientTest, GetGoesThroughTheRelayWithTheClientsHeaders) {
    const std::string url = "http://search.test/q?wd=a b&c=中";
    service.set(url, MapReply::text("hello"));
    TestClient c(0);
    // RequestGet takes the id by reference and may overwrite it when it refuses a request, so a
    // variable is needed here.
    int id = 7;
    ASSERT_EQ(c.client.RequestGet(Text(url), id), 1);
    ASSERT_TRUE(engine.waitForEnd());
    ASSERT_EQ(engine.messages().size(), 1u);
    EXPECT_EQ(engine.messages()[0].msg, EMSG_NET_DONE);
    EXPECT_EQ(engine.messages()[0].type, 0);
    EXPECT_EQ(engine.messages()[0].requestId, 7);
    EXPECT_EQ(c.body(), "hello");

    ASSERT_EQ(service.requestCount(), 1u);
    const fakes::MapRequest req = service.requests()[0];
    EXPECT_EQ(req.method, "GET");
    // The relay receives the whole address as one encoded parameter. Even the dot becomes %2E, and
    // the Chinese character becomes its three UTF-8 bytes; the service decodes it back into
    // req.url.
    EXPECT_EQ(req.target, "/?qt=rg&url=http%3A%2F%2Fsearch%2Etest%2Fq%3Fwd%3Da%20b%26c%3D%E4%B8%AD&rc=0");
    EXPECT_EQ(req.url, url);
    EXPECT_EQ(req.header("Host"), "127.0.0.1:" + std::to_string(service.port()));
    // Both ends of a range are inclusive, so 0-20479 asks for 20480 bytes. The full range is asked
    // for although the body has only five.
    EXPECT_EQ(req.range, "bytes=0-20479");
    EXPECT_EQ(req.header("Accept-Encoding"), "gzip");
    EXPECT_EQ(req.header("Accept"), "*/*");
    EXPECT_EQ(req.header("Cache-Control"), "no-cache");
    EXPECT_EQ(req.header("Connection"), "Keep-Alive");
    EXPECT_EQ(req.header("User-Agent"), "Mozilla/4.0 (compatible; MSIE 4.01; Windows CE)");

    // The phase messages of a search client went to the UI queue (which
    // phases depends on how far the socket thread got meanwhile).
    int phases = 0;
    for (const HarnessMessage& m : engine.harness().messages())
        if (m.queue == 2 && m.msg == EMSG_NET_STATE && m.wParam == 0) {
            ++phases;
            EXPECT_TRUE(m.lParam == 3 || m.lParam == 6 || m.lParam == 8) << m.lParam;
        }
    // Only a lower bound is checked, because the number of phases seen depends on thread timing.
    EXPECT_GE(phases, 2);
    EXPECT_FALSE(engine.registry()->IsAnyBusy());
}

TEST_F(HttpClientTest, RelaySuffixFollowsTheClientType) {
    service.setDefault(MapReply::text("x"));
    const struct {
        int type;
        const char* suffix;
        bool gzip;
    } cases[] = {{0, "&rc=0", true},
                 {1, "&rc=1", false},
                 {12, "&rc=1", false},
                 {11, "&rc=2&pro=sdk", false},
                 {3, "&rc=0", true}};
    // Each one-byte reply fits in the first range, so a case makes exactly one request and this
    // index stays in step with the cases.
    std::size_t seen = 0;
    for (const auto& c : cases) {
        TestClient client(c.type, 1000, c.gzip);
        ASSERT_EQ(Fetch(client, "http://t.test/a"), EMSG_NET_DONE) << c.type;
        const fakes::MapRequest req = service.requests()[seen++];
        const std::string target = req.target;
        // Compares just the tail of the target, since the encoded address in front is the same for
        // all cases.
        EXPECT_EQ(target.substr(target.size() - std::string(c.suffix).size()), c.suffix) << c.type;
        EXPECT_EQ(req.header("Accept-Encoding"), c.gzip ? "gzip" : "") << c.type;
    }
}

// 50,000 bytes: slot 0 asks for the first range; once its header gives the
// total, slots 1 and 2 ask for the next two; the body is assembled in place.
TEST_F(HttpClientTest, LargeReplyComesInThreeRanges) {
    for (bool gzip : {false, true}) {
        const std::string body = Noise(50000, gzip ? 11 : 5);
        MapReply reply = MapReply::text(body);
        reply.gzip = gzip;
        service.set("http://tiles.test/big", reply);
        // The service keeps its request log across both rounds, so only entries from this index on
        // belong to the current one.
        const std::size_t before = service.requestCount();
        TestClient c(0, 256000, gzip);
        ASSERT_EQ(Fetch(c, "http://tiles.test/big"), EMSG_NET_DONE) << gzip;
        EXPECT_EQ(c.received, 50000);
        EXPECT_TRUE(c.body() == body) << "identical body, gzip " << gzip;
        std::multiset<std::string> ranges;
        const std::vector<fakes::MapRequest> all = service.requests();
        for (std::size_t i = before; i < all.size(); ++i) ranges.insert(all[i].range);
        // The ranges are compared as a multiset because the order in which the later slots reach
        // the server is not fixed. The last range still asks for a full 20480 bytes, although only
        // 50000 - 40960 = 9040 remain.
        EXPECT_EQ(ranges, (std::multiset<std::string>{"bytes=0-20479", "bytes=20480-40959", "bytes=40960-61439"}))
            << gzip;
    }
}

// After a gzip or chunked reply the buffer past the decoded body reads as
// zero: the caller's own bytes, an earlier longer reply and the encoded bytes
// alike.
TEST_F(HttpClientTest, DecodedReplyLeavesTheRestOfTheBufferClear) {
    const struct {
        const char* name;
        std::string body;
        bool gzip, chunked;
    } steps[] = {{"gzip over the caller's bytes", "short reply", true, false},
                 {"plain, longer", Noise(9000, 3), false, false},
                 {"chunked after it", Noise(100, 9), false, true},
                 {"gzip, noise", Noise(3000, 5), true, false},
                 {"gzip, shorter", "x", true, false}};
    // One client and one buffer serve all steps, so each reply lands on what the previous one left
    // behind.
    TestClient c(0, 20000);
    // A non-zero fill makes any byte the client fails to clear show up in the search below.
    std::fill(c.buffer.begin(), c.buffer.end(), 0xAB);
    for (const auto& step : steps) {
        MapReply reply = MapReply::text(step.body);
        reply.gzip = step.gzip;
        reply.chunked = step.chunked;
        service.set("http://t.test/clear", reply);
        ASSERT_EQ(Fetch(c, "http://t.test/clear"), EMSG_NET_DONE) << step.name;
        ASSERT_TRUE(c.body() == step.body) << step.name;
        if (!step.gzip && !step.chunked) continue;  // a plain reply is left as it came
        // Looks for the first non-zero byte after the decoded body; reaching the end means the
        // rest was cleared.
        const auto rest =
            std::find_if(c.buffer.begin() + c.received, c.buffer.end(), [](unsigned char b) { return b; });
        EXPECT_TRUE(rest == c.buffer.end()) << step.name << ": a byte left at " << (rest - c.buffer.begin());
    }
}

TEST_F(HttpClientTest, KeptConnectionIsReused) {
    service.setDefault(MapReply::text("again"));
    TestClient c(0);
    ASSERT_EQ(Fetch(c, "http://a.test/1"), EMSG_NET_DONE);
    ASSERT_EQ(Fetch(c, "http://a.test/2"), EMSG_NET_DONE);
    // One accepted connection for two requests shows that the second went down the first one's
    // socket.
    EXPECT_EQ(service.connectionsAccepted(), 1);
    EXPECT_EQ(service.requests()[1].connection, 1);
    EXPECT_EQ(c.body(), "again");
}

TEST_F(HttpClientTest, ConnectionClosedByTheServerWhileIdleIsDroppedAndReplaced) {
    MapReply reply = MapReply::text("first");
    service.set("http://a.test/1", reply);
    service.set("http://a.test/2", MapReply::text("second"));
    TestClient c(0);
    ASSERT_EQ(Fetch(c, "http://a.test/1"), EMSG_NET_DONE);
    service.closeIdleConnections();
    ASSERT_TRUE(service.waitForOpenConnectionsAtMost(0));
    // The server side is closed by now, but the client notices only when its socket thread next
    // looks. Waiting for three more passes lets it drop the dead socket; without them the next
    // request could still pick that socket.
    engine.socketMan()->WaitForPasses(engine.socketMan()->Passes() + 3, 5000);
    ASSERT_EQ(Fetch(c, "http://a.test/2"), EMSG_NET_DONE);
    EXPECT_EQ(c.body(), "second");
    EXPECT_EQ(service.connectionsAccepted(), 2);
    EXPECT_EQ(service.requestCount(), 2u) << "no request went down the closed connection";
}

// Each reply misbehaves in one way; every one ends in exactly one message.
TEST_F(HttpClientTest, FaultsEndInOneMessage) {
    // Takes the reply by value, so a fault can be added to a temporary without touching any other
    // case.
    auto with = [](MapReply r, MapReply::Fault f, int bytes = 0) {
        r.fault = f;
        r.faultBytes = bytes;
        return r;
    };
    MapReply shortLength = MapReply::text(std::string(300, 's'));
    // The header announces 290 bytes for a body of 300.
    shortLength.lengthDelta = -10;
    // The copy has to be made before ignoreRange is set on the next line. This way one reply
    // honours the range and the other ignores it, and the same wrong length ends in two different
    // messages.
    MapReply shortRange = shortLength;
    shortLength.ignoreRange = true;
    MapReply badGzip = MapReply::text(std::string("\x1f\x8b\x08\x00", 4) + Noise(400));
    badGzip.header("Content-Encoding", "gzip");
    MapReply truncatedGzip = MapReply::text(fakes::mapGzip(std::string(3000, 'z')).substr(0, 40));
    truncatedGzip.header("Content-Encoding", "gzip");
    // Four megabytes of zeros shrink to a small reply, so the limit is hit while decoding and not
    // while receiving.
    MapReply bomb = MapReply::text(fakes::mapGzip(std::string(4 * 1024 * 1024, '\0')));
    bomb.header("Content-Encoding", "gzip");
    MapReply ignored = MapReply::text(Noise(50000, 3));
    ignored.ignoreRange = true;
    MapReply chunked = MapReply::text(Noise(9000, 4));
    chunked.chunked = true;
    // The body is always 300 bytes, so a header such as "bytes 0-299/100" contradicts itself: the
    // range ends beyond its own total.
    auto withRange = [](const std::string& range) {
        MapReply r = MapReply::text(std::string(300, 'r'));
        r.ignoreRange = true;
        r.header("Content-Range", range);
        return r;
    };
    const std::string dripBody = Noise(300, 9);
    const std::string resumed = Noise(5000, 10);
    const struct {
        const char* what;
        MapReply reply;
        unsigned end;
        std::string body;  // checked for EMSG_NET_DONE
        // Cases that leave this out get the default of 256000; the one for a body beyond the
        // buffer sets 1000 to be overrun by 5000 bytes.
        int capacity = 256000;
    } cases[] = {
        {"404 complete", MapReply::text("missing", 404), EMSG_NET_BAD_HEADER, ""},
        {"500 complete", MapReply::text("oops", 500), EMSG_NET_BAD_HEADER, ""},
        {"500 partial", with(MapReply::text(std::string(4000, 'e'), 500), MapReply::Fault::StallMidBody),
         EMSG_NET_BAD_HEADER, ""},
        {"404 partial", with(MapReply::text(std::string(4000, 'e'), 404), MapReply::Fault::CloseAfter, 80),
         EMSG_NET_RECV_FAIL, ""},
        {"huge header", with(MapReply::text("x"), MapReply::Fault::HugeHeader, 100000), EMSG_NET_BAD_HEADER, ""},
        {"Content-Length below the body", shortLength, EMSG_NET_CONNECT_FAIL, ""},
        {"Content-Length below the range", shortRange, EMSG_NET_BAD_REPLY, ""},
        {"Content-Range total not a number", withRange("bytes 0-299/many"), EMSG_NET_BAD_REPLY, ""},
        {"Content-Range total below the bytes sent", withRange("bytes 0-299/100"), EMSG_NET_BAD_REPLY, ""},
        {"bad chunk size", with(MapReply::text("hello"), MapReply::Fault::BadChunkSize), EMSG_NET_BAD_REPLY, ""},
        {"bad gzip", badGzip, EMSG_NET_BAD_REPLY, ""},
        {"truncated gzip", truncatedGzip, EMSG_NET_BAD_REPLY, ""},
        {"gzip bomb", bomb, EMSG_NET_BAD_REPLY, ""},
        {"body beyond the buffer", MapReply::text(std::string(5000, 'b')), EMSG_NET_BAD_REPLY, "", 1000},
        {"closed without reply", with(MapReply::text("x"), MapReply::Fault::CloseAfter, 0), EMSG_NET_RECV_FAIL, ""},
        {"closed mid-body, resumed", with(MapReply::text(resumed), MapReply::Fault::CloseAfter, 1200), EMSG_NET_DONE,
         resumed},
        {"drip", with(MapReply::text(dripBody), MapReply::Fault::Drip, 3), EMSG_NET_DONE, dripBody},
        {"ignored Range", ignored, EMSG_NET_DONE, ignored.body},
        {"chunked", chunked, EMSG_NET_DONE, chunked.body},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A fresh address and a fresh client for each case keep its reply and its connection state
        // apart from the others.
        const std::string url = "http://fault.test/" + std::to_string(n++);
        service.set(url, c.reply);
        TestClient client(0, c.capacity);
        EXPECT_EQ(Fetch(client, url), c.end) << c.what;
        if (c.end == EMSG_NET_DONE) {
            EXPECT_TRUE(client.body() == c.body) << c.what;
        }
        if (c.end == EMSG_NET_CONNECT_FAIL) {
            // A request that ends as a failed connect must not report bytes it received on the
            // way.
            EXPECT_EQ(client.received, 0) << c.what;
        }
        // Whatever the outcome, the try counter must be back at 0 so that the next request starts
        // with its full number of tries.
        EXPECT_EQ(client.client.GetTryCount(), 0) << c.what;
    }
}

TEST_F(HttpClientTest, RangesThatDisagreeOnTheTotalEndAsABadReply) {
    // The first range speaks of 50000 bytes, the later ones of 49000.
    const std::string body = Noise(50000, 12);
    // By value: a range asked for after the test has its answer is still served.
    service.setHandler([body](const fakes::MapRequest& req) -> std::optional<MapReply> {
        if (req.url != "http://range.test/split" || req.range.compare(0, 6, "bytes=") != 0) return std::nullopt;
        const std::size_t dash = req.range.find('-');
        // For "bytes=20480-40959" the dash is at 11, so the five characters from offset 6 give
        // 20480.
        const std::size_t first = std::stoul(req.range.substr(6, dash - 6));
        const std::size_t total = first == 0 ? 50000 : 49000;
        // Capped by the total this range claims: the third range asks up to 61439 but gets
        // 40960-48999 when the total is 49000.
        const std::size_t last = std::min<std::size_t>(std::stoul(req.range.substr(dash + 1)), total - 1);
        MapReply r = MapReply::text(body.substr(first, last + 1 - first));
        r.ignoreRange = true;
        r.header("Content-Range",
                 "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total));
        return r;
    });
    TestClient c(0, 256000);
    EXPECT_EQ(Fetch(c, "http://range.test/split"), EMSG_NET_BAD_REPLY);
}

// Ranges answered with fewer bytes than asked are asked for again from where
// they stopped; a server that does not know the total ("bytes a-b/*") is
// read range after range until one comes back short; a body whose ranges
// would run past the buffer ends as a bad reply. None of them waits silently.
TEST_F(HttpClientTest, ShortRangesAndUnknownTotalsComplete) {
    const struct {
        const char* what;
        std::size_t size;
        // A value of 1 << 20 is far above the 20480 bytes of a range and so sets no limit.
        std::size_t most;   // bytes the server sends of any range
        bool unknownTotal;  // "/*"
        int capacity;
        unsigned end;
        // Left empty where the order or number of requests is not checked; the collecting loop
        // below then gathers nothing and the comparison holds.
        std::vector<std::string> firstRanges;  // the first ranges asked for, in order
    } cases[] = {
        {"a range cut short", 150, 100, false, 256000, EMSG_NET_DONE, {"bytes=0-20479", "bytes=100-20479"}},
        {"every range cut short", 50000, 7000, false, 256000, EMSG_NET_DONE, {}},
        {"unknown total, one range", 300, 1 << 20, true, 256000, EMSG_NET_DONE, {"bytes=0-20479"}},
        {"unknown total, three ranges",
         50000,
         1 << 20,
         true,
         256000,
         EMSG_NET_DONE,
         {"bytes=0-20479", "bytes=20480-40959", "bytes=40960-61439"}},
        {"whole ranges beyond the buffer", 50000, 1 << 20, false, 40960, EMSG_NET_BAD_REPLY, {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string url = "http://short.test/" + std::to_string(n++);
        const std::string body = Noise(c.size, 20 + n);
        service.setHandler([url, body, c](const fakes::MapRequest& req) -> std::optional<MapReply> {
            if (req.url != url || req.range.compare(0, 6, "bytes=") != 0) return std::nullopt;
            const std::size_t dash = req.range.find('-');
            const std::size_t first = std::stoul(req.range.substr(6, dash - 6));
            // The smallest of three ends wins: the one asked for, the last byte of the body, and
            // the most the server will send. With 150 bytes and a limit of 100, the first answer
            // ends at min(20479, 149, 99) = 99, and the next, from 100, ends at min(20479, 149,
            // 199) = 149.
            const std::size_t last =
                std::min({std::stoul(req.range.substr(dash + 1)), body.size() - 1, first + c.most - 1});
            MapReply r = MapReply::text(body.substr(first, last + 1 - first), 206);
            r.ignoreRange = true;
            // The status is 206 and the range is the one really sent, so the client can learn from
            // it that it got less than it asked for.
            r.header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                          (c.unknownTotal ? std::string("*") : std::to_string(body.size())));
            return r;
        });
        const std::size_t before = service.requestCount();
        TestClient client(0, c.capacity, false);
        EXPECT_EQ(Fetch(client, url), c.end);
        if (c.end == EMSG_NET_DONE) {
            EXPECT_EQ(client.received, static_cast<int>(c.size));
            EXPECT_TRUE(client.body() == body);
        }
        const std::vector<fakes::MapRequest> all = service.requests();
        std::vector<std::string> ranges;
        // Stops once as many ranges are collected as the case lists, so later requests are not
        // compared.
        for (std::size_t i = before; i < all.size() && ranges.size() < c.firstRanges.size(); ++i)
            ranges.push_back(all[i].range);
        EXPECT_EQ(ranges, c.firstRanges);
    }
}

TEST_F(HttpClientTest, ResumedRangeAsksFromWhereItStopped) {
    MapReply reply = MapReply::text(Noise(3000, 12));
    reply.fault = MapReply::Fault::CloseAfter;
    reply.faultBytes = 1200;
    service.set("http://r.test/x", reply);
    TestClient c(0);
    ASSERT_EQ(Fetch(c, "http://r.test/x"), EMSG_NET_DONE);
    const std::vector<fakes::MapRequest> all = service.requests();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[0].range, "bytes=0-20479");
    // Only the start may move. The exact resume point is left open here, while the check below
    // pins the end of the range to the original 20479.
    EXPECT_NE(all[1].range, "bytes=0-20479");
    EXPECT_EQ(all[1].range.substr(all[1].range.size() - 6), "-20479");
}

TEST_F(HttpClientTest, RedirectIsFollowedByTheOwnerAndBounded) {
    service.set("http://old.test/a", MapReply::redirect("http://new.test/b"));
    service.set("http://new.test/b", MapReply::text("moved here"));
    TestClient c(0);
    ASSERT_EQ(Fetch(c, "http://old.test/a"), EMSG_NET_DONE);
    EXPECT_EQ(c.body(), "moved here");
    // The redirect itself reaches the owner as a message before the final one, so following it
    // depends on the owner handling that message.
    EXPECT_EQ(engine.messageIds(), (std::vector<unsigned>{EMSG_NET_REDIRECT, EMSG_NET_DONE}));
    CVString redirect;
    // Index 1 selects the address the redirect led to.
    c.client.GetRequestUrl(1, redirect);
    EXPECT_EQ(Ascii(redirect), "http://new.test/b");
    EXPECT_EQ(service.requests()[1].url, "http://new.test/b");

    // This address redirects to itself, so only the client's own limit can end the request.
    service.set("http://loop.test/", MapReply::redirect("http://loop.test/"));
    ASSERT_EQ(Fetch(c, "http://loop.test/"), EMSG_NET_BAD_HEADER);
    // That is kMaxRedirects redirect messages plus the one that ends the request.
    EXPECT_EQ(engine.messages().size(), static_cast<std::size_t>(CHttpClient::kMaxRedirects) + 1);
}

TEST_F(HttpClientTest, SameAddressWhileBusyIsRefusedAndAnotherReplacesIt) {
    // The server takes the request and never answers, which keeps the client busy for the rest of
    // the test.
    MapReply stall = MapReply::text("never");
    stall.fault = MapReply::Fault::Stall;
    service.set("http://slow.test/a", stall);
    service.set("http://fast.test/b", MapReply::text("fast"));
    TestClient c(0);
    int first = 1;
    ASSERT_EQ(c.client.RequestGet(Text("http://slow.test/a"), first), 1);
    // Waits until the request has reached the server, so that the next calls meet one that is
    // really running.
    ASSERT_TRUE(service.waitForRequests(1));
    EXPECT_TRUE(engine.registry()->IsAnyBusy());
    int again = 5;
    EXPECT_EQ(c.client.RequestGet(Text("http://slow.test/a"), again), 0);
    // The refused call overwrote the caller's 5 with the id of the running request, 1.
    EXPECT_EQ(again, 1) << "the running request's id comes back";
    int other = 9;
    ASSERT_EQ(c.client.RequestGet(Text("http://fast.test/b"), other), 1);
    ASSERT_TRUE(engine.waitForEnd());
    // The replaced request must end silently: a message for id 1 would make two here.
    ASSERT_EQ(engine.messages().size(), 1u);
    EXPECT_EQ(engine.messages()[0].msg, EMSG_NET_DONE);
    EXPECT_EQ(engine.messages()[0].requestId, 9);
    EXPECT_EQ(c.body(), "fast");
}

TEST_F(HttpClientTest, PostSendsTheFormToTheAddressesOwnHost) {
    service.set("/loc", MapReply::text("{\"ok\":1}"));
    TestClient c(2, 10240);
    c.client.SetPostField(Text("bloc"), Text("1 2"));
    c.client.SetPostField(Text("name"), Text("中"));
    // The address names the service's own port because a POST does not pass through the relay; the
    // target and the empty url below confirm it.
    ASSERT_EQ(c.client.RequestPost(Text("http://127.0.0.1:" + std::to_string(service.port()) + "/loc?v=1"), 4), 1);
    ASSERT_TRUE(engine.waitForEnd());
    EXPECT_EQ(engine.messageIds(), std::vector<unsigned>{EMSG_NET_DONE});
    EXPECT_EQ(c.body(), "{\"ok\":1}");
    const fakes::MapRequest req = service.requests()[0];
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/loc?v=1");
    EXPECT_EQ(req.url, "");
    EXPECT_EQ(req.header("Content-Type"), "application/x-www-form-urlencoded");
    // Either field order is accepted, as the order is no part of the contract. The space must be
    // sent as %20 and not as a plus sign.
    EXPECT_TRUE(req.body == "bloc=1%202&name=%E4%B8%AD" || req.body == "name=%E4%B8%AD&bloc=1%202") << req.body;
    EXPECT_EQ(req.header("Content-Length"), std::to_string(req.body.size()));
}

struct CountingResolver : CVHostResolver {
    int Resolve(const char* host, unsigned int* address) override {
        ++calls;
        if (std::string(host) != "relay.test") return 0;
        *address = htonl(0x7F000001);
        return 1;
    }
    std::atomic<int> calls{0};
};

TEST_F(HttpClientTest, UnresolvedHostFailsAfterThreeTriesWithoutConnecting) {
    CountingResolver resolver;
    SetHostResolver(&resolver);
    CHttpClient::SetRelayAddress("nowhere.test", 80);
    TestClient c(0);
    EXPECT_EQ(Fetch(c, "http://x.test/"), EMSG_NET_CONNECT_FAIL);
    // Each try looks the name up again, so a failed lookup is not remembered.
    EXPECT_EQ(resolver.calls.load(), 3);
    EXPECT_EQ(c.client.GetTryCount(), 0);
    // The resolver lives on this stack frame, so the global pointer to it must be cleared before
    // the test returns.
    SetHostResolver(nullptr);
}

TEST_F(HttpClientTest, RefusedPortFailsAfterThreeTries) {
    CHttpClient::SetRelayAddress("127.0.0.1", fakes::refusedPort());
    TestClient c(0);
    EXPECT_EQ(Fetch(c, "http://x.test/"), EMSG_NET_CONNECT_FAIL);
    EXPECT_EQ(c.client.GetTryCount(), 0);
}

// The host cache keeps a name's address; the port is always the request's.
TEST_F(HttpClientTest, HostCacheKeepsAddressesNotPorts) {
    CountingResolver resolver;
    SetHostResolver(&resolver);
    // A second service on the same loopback address, told apart only by its port.
    fakes::MapService second;
    service.setDefault(MapReply::text("one"));
    second.setDefault(MapReply::text("two"));
    TestClient c(0);
    CHttpClient::SetRelayAddress("relay.test", service.port());
    ASSERT_EQ(Fetch(c, "http://x.test/"), EMSG_NET_DONE);
    EXPECT_EQ(c.body(), "one");
    CHttpClient::SetRelayAddress("relay.test", second.port());
    ASSERT_EQ(Fetch(c, "http://x.test/"), EMSG_NET_DONE);
    // The answer comes from the second service although the name was not resolved again: the
    // cached address was joined with the new port.
    EXPECT_EQ(c.body(), "two");
    EXPECT_EQ(resolver.calls.load(), 1) << "the second lookup came from the cache";
    unsigned address = 0;
    EXPECT_EQ(engine.hostCache()->Lookup(Text("relay.test"), &address), 1);
    EXPECT_EQ(address, htonl(0x7F000001));
    SetHostResolver(nullptr);
}

TEST_F(HttpClientTest, SocketListHasItsCapacity) {
    std::vector<std::unique_ptr<CVSocket>> sockets;
    int added = 0;
    // Tries one socket more than fits. AddSocket returns 1 or 0, so the sum counts the accepted
    // ones, and the 31st adds nothing.
    for (int i = 0; i < 31; ++i) {
        sockets.push_back(std::make_unique<CVSocket>());
        added += engine.socketMan()->AddSocket(sockets.back().get());
    }
    EXPECT_EQ(added, 30);
    EXPECT_EQ(engine.socketMan()->AddSocket(nullptr), 0);
    // The list must let go of the sockets before the vector destroys them. The loop also removes
    // the one that was refused, which must leave the count right.
    for (auto& s : sockets) engine.socketMan()->RemoveSocket(s.get());
    EXPECT_EQ(engine.socketMan()->GetCount(), 0);
}

// In the é cases the byte before the letter is 0xA9, inside the range that affects its neighbour.
// B is 0x42 and becomes %42, while A at 0x41 and the digit 1 at 0x31 lie below the limit and stay
// as they are.
TEST(UrlEncodeTest, EncodesEveryByteButLettersAndDigits) {
    testsupport::TempHome home;
    EngineHarness engine;
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"a b", "a%20b"},
        {"-", "%2D"},
        {"Az09", "Az09"},
        {"中", "%E4%B8%AD"},
        // After an encoded byte from 0x82 to 0xFD, the next letter from 0x42 up is encoded too.
        {"éA", "%C3%A9A"},
        {"éB", "%C3%A9%42"},
        {"é1", "%C3%A91"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Ascii(UrlEncode(Text(c.in))), c.out) << c.in;
}

// Time-outs run on the clock seam: a manual clock decides them.
class HttpClientClockTest : public ::testing::Test {
protected:
    void SetUp() override { CHttpClient::SetRelayAddress("127.0.0.1", service.port()); }
    // The relay address is static and outlives the fixture, while the service's port does not, so
    // it is pointed away again.
    void TearDown() override { CHttpClient::SetRelayAddress("maprelay.invalid", 80); }

    // The order of these members matters. They are destroyed in reverse, so the engine goes first,
    // then the service, and the manual clock is taken out of use before it is destroyed itself.
    platform::ManualClock clock;
    platform::ScopedClock scoped{clock};
    fakes::MapService service;
    NetEngine engine;
};

TEST_F(HttpClientClockTest, IdleConnectionIsClosedAfter55Seconds) {
    service.setDefault(MapReply::text("x"));
    TestClient c(0);
    int id = 1;
    ASSERT_EQ(c.client.RequestGet(Text("http://a.test/"), id), 1);
    ASSERT_TRUE(engine.waitForEnd());
    EXPECT_EQ(service.openConnections(), 1);
    clock.advance(55000ms);
    // The passes give the socket thread a chance to act on the new time; without them, a
    // connection still open would prove nothing.
    engine.socketMan()->WaitForPasses(engine.socketMan()->Passes() + 3, 5000);
    EXPECT_EQ(service.openConnections(), 1) << "not yet";
    // At exactly 55000 ms the connection is kept; it is closed only once the idle time is greater
    // than that.
    clock.advance(2ms);
    EXPECT_TRUE(service.waitForOpenConnectionsAtMost(0));
}

TEST_F(HttpClientClockTest, HangingConnectTimesOutAtHalfTheTimeoutThreeTimes) {
    // Connects to this listener hang instead of being refused, so only the clock can end a try.
    fakes::FullBacklogListener listener;
    CHttpClient::SetRelayAddress("127.0.0.1", listener.port());
    TestClient c(0);
    int id = 3;
    ASSERT_EQ(c.client.RequestGet(Text("http://a.test/"), id), 1);
    for (int i = 0; i < 3; ++i) {
        // Waits until try number i is under way. The counter reads 0 during the first try and 2
        // during the third.
        ASSERT_TRUE(engine.pumpUntil([&] { return c.client.GetTryCount() == i && c.client.IsBusy(); })) << i;
        // A retry counts itself before the socket thread runs its connect,
        // which notes the time the wait starts from: let that happen first.
        engine.socketMan()->WaitForPasses(engine.socketMan()->Passes() + 2, 5000);
        // A connect may take half of the 20000 ms time-out. The wait at 10000 ms must still go on,
        // and the extra millisecond at the end of the loop ends it.
        clock.advance(10000ms);
        engine.socketMan()->WaitForPasses(engine.socketMan()->Passes() + 2, 5000);
        EXPECT_TRUE(engine.messages().empty()) << "exactly half the time-out is not yet too long";
        EXPECT_EQ(c.client.GetTryCount(), i);
        clock.advance(1ms);
    }
    ASSERT_TRUE(engine.waitForEnd());
    EXPECT_EQ(engine.messageIds(), std::vector<unsigned>{EMSG_NET_CONNECT_FAIL});
}

TEST_F(HttpClientClockTest, StalledReplyTimesOutThreeTimes) {
    MapReply stall = MapReply::text("x");
    stall.fault = MapReply::Fault::Stall;
    service.setDefault(stall);
    TestClient c(0);
    int id = 3;
    ASSERT_EQ(c.client.RequestGet(Text("http://a.test/"), id), 1);
    // Each try sends a new request, so the arrival of request number i shows that the try before
    // it has timed out and the next has begun.
    for (std::size_t i = 1; i <= 3; ++i) {
        ASSERT_TRUE(service.waitForRequests(i));
        // Lets the socket thread finish the send and start waiting for the reply before the clock
        // jumps; otherwise the jump might fall before the start of the wait.
        engine.socketMan()->WaitForPasses(engine.socketMan()->Passes() + 2, 5000);
        // A reply is given the full 20000 ms, twice as long as a connect, so one millisecond more
        // ends the try.
        clock.advance(20001ms);
    }
    ASSERT_TRUE(engine.waitForEnd());
    EXPECT_EQ(engine.messageIds(), std::vector<unsigned>{EMSG_NET_RECV_FAIL});
}

// The engine's networking can start and end twice in one process; its socket
// thread ends with it.
TEST(EngineNetworkingLifecycle, StartsAndEndsTwice) {
    fakes::MapService service;
    service.setDefault(MapReply::text("round"));
    CHttpClient::SetRelayAddress("127.0.0.1", service.port());
    for (int round = 0; round < 2; ++round) {
        // The engine lives for one round only, and the client declared after it is destroyed
        // before it. The service is shared by both rounds, so the second engine has to connect
        // afresh.
        NetEngine engine;
        TestClient c(0);
        int id = round;
        ASSERT_EQ(c.client.RequestGet(Text("http://a.test/"), id), 1);
        ASSERT_TRUE(engine.waitForEnd());
        EXPECT_EQ(engine.messageIds(), std::vector<unsigned>{EMSG_NET_DONE});
        EXPECT_EQ(c.body(), "round");
    }
    // This test has no fixture to put the static relay address back, so it does so itself.
    CHttpClient::SetRelayAddress("maprelay.invalid", 80);
}

}  // namespace
}  // namespace mapengine::testing
