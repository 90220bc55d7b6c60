#include "platform/net/http_read_stream.h"

#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

#include "platform/foundation/thread.h"
#include "platform/net/network_runtime.h"
#include "tests/fakes/http/http_fake.h"

using namespace platform;
using fakes::FakeReply;
using fakes::HttpFake;

namespace {

const std::string kMode = "StreamTestMode";

struct Outcome {
    std::vector<unsigned> events;
    std::string body;
    std::shared_ptr<const HTTPResponseMessage> head;
    NetErrorPtr error;
    std::uint64_t bytesWritten = 0;
};

// Runs one stream on this thread's loop in a private mode until it ends.
Outcome fetch(std::shared_ptr<HTTPReadStream> stream, long tag = 0) {
    Outcome out;
    bool done = false;
    if (tag) {
        stream->setAttemptPersistentConnection(true);
        stream->setConnectionTag(tag);
    }
    stream->setClient(kStreamEventHasBytesAvailable | kStreamEventEndEncountered | kStreamEventErrorOccurred,
                      [&](HTTPStreamEvent e) {
                          out.events.push_back(e);
                          if (e == kStreamEventHasBytesAvailable) {
                              std::uint8_t buf[4096];
                              long n = stream->read(buf, sizeof buf);
                              if (n > 0) out.body.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
                          } else {
                              done = true;
                          }
                      });
    stream->schedule(RunLoop::current(), kMode);
    EXPECT_TRUE(stream->open());
    // A liveness bound only: a 3 MB reply read in small pieces under the sanitizers on a busy machine
    // has taken more than ten seconds.
    EXPECT_TRUE(RunLoop::current().runUntil([&] { return done; }, std::chrono::seconds(60), kMode));
    out.head = stream->responseHeader();
    out.error = stream->error();
    out.bytesWritten = stream->requestBytesWritten();
    stream->close();
    return out;
}

std::shared_ptr<HTTPReadStream> streamFor(const std::string& method, const std::string& url,
                                          std::shared_ptr<InputStream> body = nullptr) {
    auto msg = HTTPRequestMessage::create(method, url);
    EXPECT_TRUE(msg);
    return createHTTPReadStream(msg, std::move(body));
}

}  // namespace

TEST(HTTPMessage, RefusesUnsafeHeadersAndURLs) {
    auto msg = HTTPRequestMessage::create("GET", "http://127.0.0.1:1/x");
    ASSERT_TRUE(msg);
    EXPECT_FALSE(msg->setHeader("X-Evil", "a\r\nInjected: yes"));
    EXPECT_FALSE(msg->setHeader("X-Evil\n", "a"));
    EXPECT_FALSE(msg->setHeader("Bad Name", "a"));
    EXPECT_FALSE(msg->setHeader("X", std::string("a\0b", 3)));
    EXPECT_TRUE(msg->setHeader("x-ok", "1"));
    EXPECT_TRUE(msg->setHeader("X-OK", "2"));
    EXPECT_EQ(msg->headers().size(), 1u);
    EXPECT_EQ(msg->header("x-ok"), "2");
    EXPECT_FALSE(HTTPRequestMessage::create("GET", "ftp://127.0.0.1/x"));
    EXPECT_FALSE(HTTPRequestMessage::create("GET", "file:///etc/passwd"));
    EXPECT_FALSE(HTTPRequestMessage::create("GE T", "http://127.0.0.1/"));
    EXPECT_FALSE(HTTPRequestMessage::create("GET", "http://127.0.0.1/a b"));
    EXPECT_EQ(canonicalHeaderName("content-LENGTH"), "Content-Length");
}

TEST(HTTPMessage, KeepsTheSchemeHostAndPortOfItsURL) {
    // A tunnel through a proxy and the digest of a proxied request are chosen by these.
    const struct {
        const char* url;
        const char* scheme;
        const char* host;
        int port;
    } cases[] = {
        {"http://127.0.0.1:1/x", "http", "127.0.0.1", 1},
        {"HTTPS://example.org/a?b=c", "https", "example.org", 0},
        {"https://shop.example:8443", "https", "shop.example", 8443},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto msg = HTTPRequestMessage::create("GET", c.url);
        ASSERT_TRUE(msg);
        EXPECT_EQ(msg->urlParts().scheme, c.scheme);
        EXPECT_EQ(msg->urlParts().host, c.host);
        EXPECT_EQ(msg->urlParts().port, c.port);
    }
}

TEST(HTTPReadStream, ReadsHeadAndBodyInOrderWithCanonicalNames) {
    HttpFake fake;
    fake.route("/hello", FakeReply::text("hello body").header("x-custom-thing", "v"));
    auto out = fetch(streamFor("GET", fake.url("/hello")));
    ASSERT_EQ(out.error, nullptr);
    EXPECT_EQ(out.body, "hello body");
    EXPECT_EQ(out.events.back(), kStreamEventEndEncountered);
    ASSERT_TRUE(out.head);
    EXPECT_TRUE(out.head->isHeaderComplete());
    EXPECT_EQ(out.head->statusCode(), 200);
    EXPECT_EQ(out.head->statusLine(), "HTTP/1.1 200 OK");
    EXPECT_EQ(out.head->header("X-Custom-Thing"), "v");
    EXPECT_EQ(out.head->headerFields().front().first, "X-Custom-Thing");
    auto req = fake.requests().at(0);
    EXPECT_FALSE(req.hasHeader("Accept")) << "only the message's own headers go out";
    EXPECT_FALSE(req.hasHeader("Accept-Encoding"));
}

TEST(HTTPReadStream, BodiesChunkedWithoutLengthAndCompressedStayAsSent) {
    HttpFake fake;
    FakeReply chunked = FakeReply::text(std::string(50000, 'c'));
    chunked.chunked = true;
    FakeReply unsized = FakeReply::text("until close");
    unsized.sendContentLength = false;
    fake.route("/chunked", chunked);
    fake.route("/unsized", unsized);
    fake.route("/gz", FakeReply::text(fakes::gzipBytes("zipped")).header("Content-Encoding", "gzip"));
    EXPECT_EQ(fetch(streamFor("GET", fake.url("/chunked"))).body, std::string(50000, 'c'));
    EXPECT_EQ(fetch(streamFor("GET", fake.url("/unsized"))).body, "until close");
    EXPECT_EQ(fetch(streamFor("GET", fake.url("/gz"))).body, fakes::gzipBytes("zipped"));
}

TEST(HTTPReadStream, SendsBodyAndCountsBytesWritten) {
    HttpFake fake;
    fake.route("/post", FakeReply::text("ok"));
    auto body = std::make_shared<const std::vector<std::uint8_t>>(300000, 'b');
    auto stream = streamFor("POST", fake.url("/post"), InputStream::withData(body));
    auto out = fetch(stream);
    ASSERT_EQ(out.error, nullptr);
    EXPECT_EQ(out.bytesWritten, 300000u);
    auto req = fake.requests().at(0);
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.body.size(), 300000u);
    EXPECT_FALSE(req.hasHeader("Expect"));
    EXPECT_FALSE(req.hasHeader("Content-Type"));
}

TEST(HTTPReadStream, TaggedStreamsShareOneConnection) {
    HttpFake fake;
    fake.route("/", FakeReply::text("x"));
    for (int i = 0; i < 3; ++i) fetch(streamFor("GET", fake.url("/a")), 9001);
    EXPECT_EQ(fake.connectionsAccepted(), 1);
    fetch(streamFor("GET", fake.url("/b")), 9002);
    EXPECT_EQ(fake.connectionsAccepted(), 2) << "another tag, another connection";
    closeHTTPConnection(9001);
    fetch(streamFor("GET", fake.url("/a")), 9001);
    EXPECT_EQ(fake.connectionsAccepted(), 3) << "a closed tag opens anew";
    fetch(streamFor("GET", fake.url("/untagged")));
    fetch(streamFor("GET", fake.url("/untagged")));
    EXPECT_EQ(fake.connectionsAccepted(), 5);
    closeHTTPConnection(9001);
    closeHTTPConnection(9002);
}

TEST(HTTPReadStream, ErrorsCarryTheCodesTheRequestLayerReadsFor) {
    HttpFake fake;
    FakeReply reset = FakeReply::text(std::string(100000, 'r'));
    reset.action = FakeReply::Action::ResetMidBody;
    FakeReply nothing;
    nothing.action = FakeReply::Action::CloseWithoutReply;
    fake.route("/reset", reset);
    fake.route("/nothing", nothing);
    auto lost = fetch(streamFor("GET", fake.url("/reset")));
    ASSERT_NE(lost.error, nullptr);
    EXPECT_EQ(lost.events.back(), kStreamEventErrorOccurred);
    EXPECT_TRUE(lost.error->code == kStreamConnectionLost || lost.error->code == kPosixBrokenPipe)
        << lost.error->description;
    auto empty = fetch(streamFor("GET", fake.url("/nothing")));
    ASSERT_NE(empty.error, nullptr);
    EXPECT_EQ(empty.error->code, kStreamConnectionLost);

    int closedPort = fake.port();
    fake.stop();
    auto refused = fetch(streamFor("GET", "http://127.0.0.1:" + std::to_string(closedPort) + "/"));
    ASSERT_NE(refused.error, nullptr);
    EXPECT_EQ(refused.error->code, kStreamCannotConnect);
}

TEST(HTTPReadStream, SelfSignedCertificateRefusedUnlessValidationIsOff) {
    HttpFake::Options tls;
    tls.tls = true;
    HttpFake fake(tls);
    fake.route("/", FakeReply::text("secret"));
    auto refused = fetch(streamFor("GET", fake.url("/")));
    ASSERT_NE(refused.error, nullptr);
    EXPECT_EQ(refused.error->domain, kTLSErrorDomain);
    EXPECT_GE(refused.error->code, kTLSFirst);
    EXPECT_LE(refused.error->code, kTLSLast);
    EXPECT_EQ(fake.requestCount(), 0u);

    auto stream = streamFor("GET", fake.url("/"));
    SSLSettings off;
    off.validatesCertificateChain = false;
    stream->setSSLSettings(off);
    auto accepted = fetch(stream);
    EXPECT_EQ(accepted.error, nullptr);
    EXPECT_EQ(accepted.body, "secret");
}

TEST(HTTPReadStream, NoEventsWhileUnscheduledAndCloseEndsAStall) {
    HttpFake fake;
    FakeReply stall;
    stall.action = FakeReply::Action::Stall;
    fake.route("/stall", stall);
    fake.route("/quick", FakeReply::text("q"));

    auto quick = streamFor("GET", fake.url("/quick"));
    int events = 0;
    quick->setClient(kStreamEventHasBytesAvailable | kStreamEventEndEncountered, [&](HTTPStreamEvent) { ++events; });
    ASSERT_TRUE(quick->open());
    ASSERT_TRUE(fake.waitForRequests(1));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!quick->hasBytesAvailable() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(quick->hasBytesAvailable());
    RunLoop::current().runOnce(kMode);
    EXPECT_EQ(events, 0) << "an unscheduled stream reports nothing";
    bool ended = false;
    quick->setClient(kStreamEventHasBytesAvailable | kStreamEventEndEncountered, [&](HTTPStreamEvent e) {
        std::uint8_t b[16];
        quick->read(b, sizeof b);
        if (e == kStreamEventEndEncountered) ended = true;
    });
    quick->schedule(RunLoop::current(), kMode);
    EXPECT_TRUE(RunLoop::current().runUntil([&] { return ended; }, std::chrono::seconds(5), kMode));
    quick->close();

    auto stalled = streamFor("GET", fake.url("/stall"));
    ASSERT_TRUE(stalled->open());
    ASSERT_TRUE(fake.waitForRequests(2));
    stalled->close();  // returns without waiting for the server
    SUCCEED();
}

TEST(HTTPReadStream, BodiesOfEverySizeAreSentWholeOrFailAtOnce) {
    HttpFake fake;
    fake.route("/post", FakeReply::text("ok"));
    for (std::size_t size : {std::size_t{1}, std::size_t{65536}, std::size_t{65537}}) {
        auto body = std::make_shared<const std::vector<std::uint8_t>>(size, 'b');
        auto out = fetch(streamFor("POST", fake.url("/post"), InputStream::withData(body)));
        ASSERT_EQ(out.error, nullptr) << size;
        EXPECT_EQ(out.bytesWritten, size);
        EXPECT_EQ(fake.requests().back().body, std::string(size, 'b'));
    }
    // A body shorter than its announced length must not leave the server waiting.
    auto msg = HTTPRequestMessage::create("POST", fake.url("/post"));
    msg->setHeader("Content-Length", "100");
    auto shortBody = std::make_shared<const std::vector<std::uint8_t>>(50, 's');
    auto cut = fetch(createHTTPReadStream(msg, InputStream::withData(shortBody)));
    ASSERT_NE(cut.error, nullptr);
    EXPECT_EQ(cut.events.back(), kStreamEventErrorOccurred);
    EXPECT_EQ(fake.requestCount(), 3u) << "nothing was sent";
}

TEST(HTTPReadStream, ALargeReplyAndAStalledOneShareTheTransferThread) {
    HttpFake fake;
    FakeReply stall;
    stall.action = FakeReply::Action::Stall;
    fake.route("/stall", stall);
    std::string big(3 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
    fake.route("/big", FakeReply::text(big));

    auto stalled = streamFor("GET", fake.url("/stall"));
    ASSERT_TRUE(stalled->open());
    ASSERT_TRUE(fake.waitForRequests(1));
    // Read in small pieces, so the transfer pauses on a full buffer and resumes.
    auto out = fetch(streamFor("GET", fake.url("/big")));
    EXPECT_EQ(out.error, nullptr);
    EXPECT_TRUE(out.body == big) << out.body.size();
    stalled->close();
}

// A stream whose transfer thread the system refuses fails to open, with an
// error of its own, and closes at once: its transfer is not left in an engine
// no thread drives, and never goes out.
TEST(HTTPReadStream, ATransferWhoseThreadIsRefusedFailsToOpenAndClosesAtOnce) {
    HttpFake fake;
    fake.route("/", FakeReply::text("served"));
    NetworkRuntime::shared().stop();  // no transfer thread runs: the stream needs a new one
    auto refused = streamFor("GET", fake.url("/"));
    refuseNextThreadStarts(100);  // every start while it opens
    const bool opened = refused->open();
    refuseNextThreadStarts(0);
    EXPECT_FALSE(opened) << "opened a transfer that no thread drives";
    // So that a close that waits for the transfer returns, should it be there.
    if (opened) NetworkRuntime::shared().transferEngine();
    NetErrorPtr error = refused->error();
    EXPECT_TRUE(error && error->domain == kPosixErrorDomain && error->code == EAGAIN)
        << (error ? error->description : "no error");
    refused->close();
    Outcome next = fetch(streamFor("GET", fake.url("/")));
    EXPECT_EQ(next.body, "served");
    EXPECT_EQ(fake.requestCount(), 1u) << "the refused stream's request went out after all";
    NetworkRuntime::shared().stop();
}
