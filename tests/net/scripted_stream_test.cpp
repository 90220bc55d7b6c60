// The request layer driven by scripted streams in place of the network: the
// stream layer's answers (heads, chunks, error codes) are exactly what each
// case says.
#include <cstring>
#include <deque>

#include <gtest/gtest.h>

#include "net/http_request.h"
#include "platform/net/http_read_stream.h"
#include "tests/support/temp_home.h"

using namespace platform;

namespace {

// The defaults make an empty but successful reply without headers. The error is reported after the
// body has been read, so a script can also fail halfway through a reply.
struct Script {
    std::string statusLine = "HTTP/1.1 200 OK";
    HTTPHeaderFields headers;
    std::string body;
    NetErrorPtr error;  // ends the stream with this error instead of its end
};

// Plays one script as a stream. Opening or scheduling signals a run loop source, and each firing
// runs one step, which sends the client a single event. The client answers by calling read, which
// moves the offset on, and the source signals itself again until the body is used up and a final
// event has gone out. No event is sent from inside open or schedule, so the client is not
// re-entered while it is still setting up.
class ScriptedStream final : public HTTPReadStream, public std::enable_shared_from_this<ScriptedStream> {
public:
    explicit ScriptedStream(Script s) : script_(std::move(s)) {}
    void setSSLSettings(const SSLSettings&) override {}
    void setProxy(const ProxySettings&) override {}
    void setAttemptPersistentConnection(bool) override {}
    void setConnectionTag(long) override {}
    // The event mask is ignored, so the client hears every event the script produces.
    bool setClient(unsigned, Client c) override {
        client_ = std::move(c);
        return true;
    }
    void schedule(RunLoop& loop, const std::string& mode) override {
        if (!source_) {
            // The stream owns the source, so the callback holds just a weak pointer; a strong one
            // would form a cycle and keep both alive.
            source_ = RunLoopSource::create([w = weak_from_this()] {
                if (auto s = w.lock()) s->step();
            });
        }
        loop.addSource(source_, mode);
        // Covers a stream opened before it was scheduled: open had no source to signal then, and
        // without this the script would never start.
        if (opened_) source_->signal();
    }
    void unschedule(RunLoop& loop, const std::string& mode) override {
        if (source_) loop.removeSource(source_, mode);
    }
    bool open() override {
        opened_ = true;
        if (source_) source_->signal();
        return true;
    }
    void close() override {
        closed_ = true;
        if (source_) source_->invalidate();
    }
    long read(std::uint8_t* buf, std::size_t len) override {
        // The offset never passes the body size, so the subtraction cannot wrap. For the 9-byte
        // body "recovered" and a 4-byte buffer, successive reads return 4, 4, 1 and then 0.
        std::size_t n = std::min(len, script_.body.size() - offset_);
        std::memcpy(buf, script_.body.data() + offset_, n);
        offset_ += n;
        return static_cast<long>(n);
    }
    bool hasBytesAvailable() override { return offset_ < script_.body.size(); }
    std::shared_ptr<const HTTPResponseMessage> responseHeader() override {
        // A missing head needs both an error and an empty status line. A script with an error and
        // a status line still delivers its head first.
        if (script_.error && script_.statusLine.empty()) return nullptr;
        auto m = std::make_shared<HTTPResponseMessage>();
        m->setStatusLine(script_.statusLine);
        for (const auto& [k, v] : script_.headers) m->addHeader(k, v);
        m->setHeaderComplete(true);
        return m;
    }
    // The error stays hidden until the final step, which sets ended_ before calling the client, so
    // the client can fetch the error from within its callback.
    NetErrorPtr error() override { return ended_ ? script_.error : nullptr; }
    std::uint64_t requestBytesWritten() override { return 0; }

private:
    void step() {
        if (closed_ || !client_ || ended_) return;
        // The client may drop its last reference to the stream during the callback; this one keeps
        // the members valid until the step returns.
        auto keep = shared_from_this();
        if (hasBytesAvailable()) {
            client_(kStreamEventHasBytesAvailable);
            // The client may have closed the stream in the callback, hence the second check.
            // Signalling even when the last byte was just read is needed, as the next step is the
            // one that sends the end or the error.
            if (!closed_ && source_) source_->signal();
            return;
        }
        ended_ = true;
        client_(script_.error ? kStreamEventErrorOccurred : kStreamEventEndEncountered);
    }
    Script script_;
    Client client_;
    std::shared_ptr<RunLoopSource> source_;
    std::size_t offset_ = 0;
    bool opened_ = false, closed_ = false, ended_ = false;
};

// Every stream made while it lives plays the next script of the list.
class ScriptedNetwork {
public:
    // The factory captures this object by pointer, so the destructor must put the previous factory
    // back before the object is gone. Scripts are taken in order, one for each stream created.
    explicit ScriptedNetwork(std::vector<Script> scripts) : scripts_(scripts.begin(), scripts.end()) {
        previous_ = setHTTPReadStreamFactory([this](auto, auto) -> std::shared_ptr<HTTPReadStream> {
            ++streams_;
            // Once the list is empty a stream plays the default 200 reply, so an unexpected extra
            // attempt shows up in the stream count or as a missing error.
            Script s = scripts_.empty() ? Script{} : scripts_.front();
            if (!scripts_.empty()) scripts_.pop_front();
            return std::make_shared<ScriptedStream>(s);
        });
    }
    ~ScriptedNetwork() { setHTTPReadStreamFactory(previous_); }
    int streams() const { return streams_; }

private:
    std::deque<Script> scripts_;
    HTTPReadStreamFactory previous_;
    int streams_ = 0;
};

// The synchronous start returns when the request is over, so callers can look at the error and the
// response right away.
NetHTTPRequestPtr run(const std::string& url = "http://shop.example/list") {
    auto r = NetHTTPRequest::requestWithURL(URL::parse(url));
    r->setShouldAttemptPersistentConnection(false);
    r->startSynchronous();
    return r;
}

Script failing(const char* domain, long code) {
    Script s;
    // With no status line the stream offers no head, as when a connection fails before any reply.
    s.statusLine.clear();
    s.error = NetError::make(domain, code, "scripted");
    return s;
}

}  // namespace

class ScriptedStreamTest : public testsupport::TempHomeTest {};

// The stream count tells retried errors from final ones. POSIX codes 32 and 57 are tried again
// once, so these cases need two failing scripts; with one, the second stream would play the
// default reply and the request would succeed. The TLS and refused cases fail on their first
// stream. Of the two TLS codes, just -9813 adds the certificate text to the description.
TEST_F(ScriptedStreamTest, StreamErrorsMapToConnectionFailures) {
    struct Case {
        const char* name;
        std::vector<Script> scripts;
        int streams;
        std::string description;
    } cases[] = {
        {"certificate",
         {failing(kTLSErrorDomain, -9813)},
         1,
         "A connection failure occurred: SSL problem (possibly a bad/expired/self-signed certificate)"},
        {"outside the TLS range", {failing(kTLSErrorDomain, -9799)}, 1, "A connection failure occurred"},
        {"broken pipe twice",
         {failing(kPosixErrorDomain, 32), failing(kPosixErrorDomain, 32)},
         2,
         "A connection failure occurred"},
        {"not connected twice",
         {failing(kPosixErrorDomain, 57), failing(kPosixErrorDomain, 57)},
         2,
         "A connection failure occurred"},
        {"refused", {failing(kStreamErrorDomain, kStreamCannotConnect)}, 1, "A connection failure occurred"},
    };
    for (auto& c : cases) {
        ScriptedNetwork net(c.scripts);
        auto r = run();
        ASSERT_NE(r->error(), nullptr) << c.name;
        EXPECT_EQ(r->error()->code, NetConnectionFailureErrorType) << c.name;
        EXPECT_EQ(r->error()->description, c.description) << c.name;
        // Both scripts of a retried case carry the same code, so comparing with the first is valid
        // whichever attempt's error is kept.
        EXPECT_EQ(r->error()->underlying->code, c.scripts.front().error->code) << c.name;
        EXPECT_EQ(net.streams(), c.streams) << c.name;
    }
    Script ok;
    ok.body = "recovered";
    ScriptedNetwork once({failing(kStreamErrorDomain, kStreamConnectionLost), ok});
    auto r = run();
    EXPECT_EQ(r->error(), nullptr) << "one lost connection is retried on a new one";
    EXPECT_EQ(r->responseString(), "recovered");
}

// Covers where the content length comes from. "010" must give 10, where octal reading would give
// 8. Without a usable header the length is the number of body bytes received, such as 18 for the
// third case, and an empty body gives 0.
TEST_F(ScriptedStreamTest, HeadsAndLengths) {
    struct Case {
        const char* name;
        HTTPHeaderFields headers;
        std::string body;
        unsigned long long contentLength;
    } cases[] = {
        {"leading zero is still decimal", {{"Content-Length", "010"}}, "0123456789", 10},
        {"not a decimal length: counted at the end", {{"Content-Length", "0x10"}}, "0123456789abcdef", 16},
        {"no length", {}, "counted at the end", 18},
        {"no body", {{"Content-Type", "text/plain"}}, "", 0},
    };
    for (auto& c : cases) {
        Script s;
        s.headers = c.headers;
        s.body = c.body;
        ScriptedNetwork net({s});
        auto r = run();
        ASSERT_EQ(r->error(), nullptr) << c.name;
        EXPECT_EQ(r->contentLength(), c.contentLength) << c.name;
        EXPECT_EQ(r->responseString(), c.body) << c.name;
    }
}

// No credentials are supplied, so the challenge becomes an error after one reply. The 401 status
// must still be readable on the failed request.
TEST_F(ScriptedStreamTest, ChallengeWithoutCredentialsFailsWithAuthenticationNeeded) {
    Script s;
    s.statusLine = "HTTP/1.1 401 Unauthorized";
    s.headers = {{"WWW-Authenticate", "Basic realm=\"shop\""}};
    ScriptedNetwork net({s});
    auto r = run();
    ASSERT_NE(r->error(), nullptr);
    EXPECT_EQ(r->error()->code, NetAuthenticationErrorType);
    EXPECT_EQ(r->error()->description, "Authentication needed");
    EXPECT_EQ(r->responseStatusCode(), 401);
}
