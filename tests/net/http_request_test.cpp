/*
 * Runs the request classes against small HTTP servers inside the test process and checks both
 * ends: what the server recorded and what the caller and its delegate saw. A typical test gives
 * the fake a route, starts a request, then compares its error and body with the recorded requests
 * and the event list. Synchronous requests deliver everything inside the call; asynchronous ones
 * need the main run loop to be turned before anything shows. Cookies, kept-open connections and
 * the count of running requests are shared across the process, so cookies are cleared before each
 * fixture test and requests are waited for after it. Time-outs are mostly tested on a manual clock
 * that moves when the run loop is about to wait.
 */
#include "net/http_request.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "net/form_data_request.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/clock.h"
#include "tests/fakes/http/http_fake.h"
#include "tests/support/main_loop.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"
#include "tests/support/url.h"

using fakes::FakeReply;
using fakes::HttpFake;
using fakes::RecordedRequest;
using platform::URL;

using testsupport::runMainUntil;

using testsupport::u;

namespace {

// An absent body becomes "<absent>" and not an empty text, so a comparison with "" also proves
// that a body object exists.
std::string text(const std::optional<NetBytes>& b) { return b ? std::string(b->begin(), b->end()) : "<absent>"; }

// Records every event a delegate sees, in order, with the thread it came on.
class Recorder : public NetHTTPRequestDelegate {
public:
    std::vector<std::string> events;
    bool offMainThread = false;
    // The list has no lock. The tests read it on the thread that runs them, so events must come
    // there too, and offMainThread remembers if even one did not.
    void note(const std::string& e) {
        events.push_back(e);
        if (!platform::isMainThread()) offMainThread = true;
    }
    void requestStarted(const NetHTTPRequestPtr&) override { note("started"); }
    void requestDidReceiveResponseHeaders(const NetHTTPRequestPtr&, const NetHeaderList&) override { note("headers"); }
    void requestRedirected(const NetHTTPRequestPtr&) override { note("redirected"); }
    void requestFinished(const NetHTTPRequestPtr&) override { note("finished"); }
    // The error must already be set when the delegate is told, as it is read here without a check.
    // Its number becomes part of the event: "failed 2" is a time-out, "failed 4" a cancel and
    // "failed 11" a body that could not be decoded.
    void requestFailed(const NetHTTPRequestPtr& r) override { note("failed " + std::to_string(r->error()->code)); }
    // Counts both kinds of ending together, so a result of 1 means the delegate heard the end
    // exactly once, whichever it was.
    int ends() const {
        int n = 0;
        for (auto& e : events) n += (e == "finished" || e.rfind("failed", 0) == 0);
        return n;
    }
};

class RequestTest : public testsupport::TempHomeTest {
protected:
    // The cookie store and the list of session cookies belong to the process and not to a request.
    // Left as they were, they would add a Cookie header to the next test's requests.
    void SetUp() override {
        platform::HTTPCookieStorage::shared().removeAll();
        NetHTTPRequest::setSessionCookies(std::nullopt);
    }
    void TearDown() override {
        // Every delivery queued for the main thread has run before the next test.
        runMainUntil([] { return NetHTTPRequest::executingRequestCount() == 0; });
        platform::RunLoop::main().runOnce();
    }
    HttpFake fake_;
};

}  // namespace

// ---- the basic exchange ----

TEST_F(RequestTest, SynchronousGetReadsStatusHeadersBodyAndEventsInsideTheCall) {
    fake_.route("/shops", FakeReply::text("{\"ok\":1}").header("Content-Type", "application/json; charset=utf-8"));
    auto rec = std::make_shared<Recorder>();
    auto r = NetHTTPRequest::requestWithURL(u(fake_.url("/shops?page=1")));
    r->setDelegate(rec);
    r->startSynchronous();
    // No run loop is turned between the start and this check, so all three events must have been
    // delivered before startSynchronous returned.
    EXPECT_EQ(rec->events, (std::vector<std::string>{"started", "headers", "finished"}));
    EXPECT_EQ(r->error(), nullptr);
    EXPECT_EQ(r->responseStatusCode(), 200);
    EXPECT_EQ(r->responseStatusMessage(), "HTTP/1.1 200 OK");
    EXPECT_EQ(r->responseString(), "{\"ok\":1}");
    EXPECT_EQ(r->responseEncoding(), NetUTF8StringEncoding);
    EXPECT_EQ(r->contentLength(), 8u);
    EXPECT_FALSE(r->isExecuting());
    EXPECT_TRUE(r->isFinished());
    auto sent = fake_.requests().at(0);
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.target, "/shops?page=1");
    // Compression is offered without being asked for, which is why the tests below can answer
    // plain requests with gzip.
    EXPECT_EQ(sent.header("Accept-Encoding"), "gzip");
    EXPECT_FALSE(sent.hasHeader("Content-Length"));
}

// An error status is still a complete reply: error() stays null and the caller has to look at the
// status. No route is set for "/missing", and the fake answers it with 404 by itself.
TEST_F(RequestTest, NotFoundAndServerErrorsFinishNormally) {
    fake_.route("/boom", FakeReply::text("oops", 500));
    for (const char* path : {"/missing", "/boom"}) {
        auto r = NetHTTPRequest::requestWithURL(u(fake_.url(path)));
        r->startSynchronous();
        EXPECT_EQ(r->error(), nullptr) << path;
        EXPECT_EQ(r->responseStatusCode(), std::string(path) == "/boom" ? 500 : 404);
    }
}

TEST_F(RequestTest, CompressedRepliesAndTruncation) {
    std::string big(5000, 'z');
    std::string gz = fakes::gzipBytes(big);
    fake_.route("/gz", FakeReply::text(gz).header("Content-Encoding", "gzip"));
    // These bytes carry the zlib wrapper although the header says gzip, and they must be unpacked
    // all the same.
    fake_.route("/zlib", FakeReply::text(fakes::zlibBytes("deflated")).header("Content-Encoding", "gzip"));
    FakeReply cut = FakeReply::text(gz.substr(0, gz.size() / 2)).header("Content-Encoding", "gzip");
    fake_.route("/cut", cut);

    auto r = NetHTTPRequest::requestWithURL(u(fake_.url("/gz")));
    r->startSynchronous();
    EXPECT_EQ(text(r->responseData()), big);
    EXPECT_EQ(text(r->rawResponseData()), gz) << "stored compressed until asked for";

    auto z = NetHTTPRequest::requestWithURL(u(fake_.url("/zlib")));
    z->startSynchronous();
    EXPECT_EQ(text(z->responseData()), "deflated");

    auto onTheFly = NetHTTPRequest::requestWithURL(u(fake_.url("/gz")));
    onTheFly->setShouldWaitToInflateCompressedResponses(false);
    onTheFly->startSynchronous();
    EXPECT_EQ(text(onTheFly->responseData()), big);
    // Counts the bytes as they came over the connection, so it equals the compressed size and not
    // the 5000 bytes they unpack to.
    EXPECT_EQ(onTheFly->totalBytesRead(), gz.size());

    // The same cut body fails in two places. When unpacking waits until the body is asked for, the
    // damage shows as an absent responseData; when the body is unpacked as it arrives, the request
    // itself ends with NetCompressionError.
    auto later = NetHTTPRequest::requestWithURL(u(fake_.url("/cut")));
    later->startSynchronous();
    EXPECT_FALSE(later->responseData()) << "a truncated body is not partial success";

    auto streaming = NetHTTPRequest::requestWithURL(u(fake_.url("/cut")));
    streaming->setShouldWaitToInflateCompressedResponses(false);
    streaming->startSynchronous();
    ASSERT_NE(streaming->error(), nullptr);
    EXPECT_EQ(streaming->error()->code, NetCompressionError);
}

TEST_F(RequestTest, BodiesAreDecodedFromOneGzipOrDeflateLayerAndOtherCodingsRefused) {
    const std::string plain(3000, 'p');
    struct Case {
        const char* encoding;
        std::string body;
        bool decoded;
    };
    // One layer of gzip or deflate is accepted, the name may be in another case or have the "X-"
    // prefix, and "identity" counts as no layer. Two layers of gzip are refused, as is any list
    // with "br" in it, even though the body under "gzip, br" is plain gzip.
    const Case cases[] = {
        {"deflate", fakes::zlibBytes(plain), true},
        {"X-Gzip", fakes::gzipBytes(plain), true},
        {"identity, gzip", fakes::gzipBytes(plain), true},
        {"gzip, gzip", fakes::gzipBytes(fakes::gzipBytes(plain)), false},
        {"br", "\x0b\x02\x80plain", false},
        {"gzip, br", fakes::gzipBytes(plain), false},
    };
    enum class Mode { WholeBody, PieceByPiece, ToFile };
    int n = 0;
    for (const Case& c : cases) {
        for (Mode mode : {Mode::WholeBody, Mode::PieceByPiece, Mode::ToFile}) {
            // Six codings in three modes make 18 rounds. The running number gives each its own
            // route and file, so no round can find what an earlier one left.
            const std::string path = "/coded" + std::to_string(++n);
            fake_.route(path, FakeReply::text(c.body).header("Content-Encoding", c.encoding));
            const std::string where = std::string(c.encoding) + " #" + std::to_string(static_cast<int>(mode));
            auto rec = std::make_shared<Recorder>();
            auto r = NetHTTPRequest::requestWithURL(u(fake_.url(path)));
            r->setDelegate(rec);
            const std::string file = home_.file("coded" + std::to_string(n));
            // WholeBody needs no setting, because a request waits for the full body unless told
            // otherwise.
            if (mode == Mode::PieceByPiece) r->setShouldWaitToInflateCompressedResponses(false);
            if (mode == Mode::ToFile) r->setDownloadDestinationPath(file);
            r->startSynchronous();
            if (c.decoded) {
                EXPECT_EQ(r->error(), nullptr) << where;
                if (mode == Mode::ToFile) {
                    std::ifstream in(file, std::ios::binary);
                    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), plain) << where;
                } else {
                    EXPECT_EQ(text(r->responseData()), plain) << where;
                }
                continue;
            }
            ASSERT_NE(r->error(), nullptr) << where;
            EXPECT_EQ(r->error()->code, NetCompressionError) << where;
            // The message must contain the header's value as it was sent, so whoever reads the
            // error can tell which coding was refused.
            EXPECT_NE(r->error()->description.find(c.encoding), std::string::npos) << r->error()->description;
            EXPECT_EQ(rec->events.back(), "failed 11") << where;
            // Handing over the undecoded bytes would let a caller take compressed data for the
            // real body, so the refusal must leave no body at all.
            EXPECT_FALSE(r->responseData()) << where << ": nothing is handed over as it came";
            EXPECT_FALSE(std::filesystem::exists(file)) << where;
        }
    }
}

// ---- form bodies ----

TEST_F(RequestTest, UrlEncodedFormGoldenBody) {
    fake_.route("/", FakeReply::text("ok"));
    auto r = NetFormDataRequest::requestWithURL(u(fake_.url("/login")));
    // The value comes first and the key second. Setting a key drops its earlier values and puts
    // the new one at the end, while adding keeps them: "city" is set third but goes out last with
    // "second", and "dup" goes out twice.
    r->setPostValue("a b&c=d", "user name");
    r->addPostValue(20, "count");
    r->setPostValue("附近", "city");
    r->setPostValue("~*'()!", "x");
    r->addPostValue("1", "dup");
    r->addPostValue("2", "dup");
    r->setPostValue("second", "city");
    r->startSynchronous();
    auto sent = fake_.requests().at(0);
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
    // A space becomes %20 and not a plus sign, and the marks ~*'()! are escaped too.
    // Content-Length therefore counts the escaped text, not the values as given.
    EXPECT_EQ(sent.body, "user%20name=a%20b%26c%3Dd&count=20&x=%7E%2A%27%28%29%21&dup=1&dup=2&city=second");
    EXPECT_EQ(sent.header("Content-Length"), std::to_string(sent.body.size()));
    EXPECT_EQ(NetFormDataRequest::requestWithURL(u(fake_.url("/")))->encodeURL("附 近"), "%E9%99%84%20%E8%BF%91");
}

TEST_F(RequestTest, MultipartGoldenBodyStreamedFromATemporaryFile) {
    fake_.route("/", FakeReply::text("ok"));
    auto r = NetFormDataRequest::requestWithURL(u(fake_.url("/share")));
    r->setPostValue("s1", "sid");
    r->setPostValue("hello", "message");
    // One piece of data is enough to turn the whole form into multipart. With no file name or type
    // given, the part goes out as "file" with application/octet-stream.
    r->setData(NetBytes{'J', 'P', 'G'}, "photo");
    r->startSynchronous();
    ASSERT_EQ(r->error(), nullptr);
    auto sent = fake_.requests().at(0);
    EXPECT_EQ(sent.header("Content-Type"), "multipart/form-data; charset=utf-8; boundary=0xKhTmLbOuNdArY");
    // The opening boundary has no line break before it, but each later one does, and that break
    // belongs to the boundary and not to the part. The two extra dashes at the very end close the
    // body.
    EXPECT_EQ(sent.body,
              "--0xKhTmLbOuNdArY\r\n"
              "Content-Disposition: form-data; name=\"sid\"\r\n\r\ns1"
              "\r\n--0xKhTmLbOuNdArY\r\n"
              "Content-Disposition: form-data; name=\"message\"\r\n\r\nhello"
              "\r\n--0xKhTmLbOuNdArY\r\n"
              "Content-Disposition: form-data; name=\"photo\"; filename=\"file\"\r\n"
              "Content-Type: application/octet-stream\r\n\r\nJPG"
              "\r\n--0xKhTmLbOuNdArY--\r\n");
    EXPECT_TRUE(r->postBodyFilePath().empty()) << "the temporary body file is gone once the request has ended";
}

TEST_F(RequestTest, MultipartEscapesNamesAndAvoidsABoundaryInsideAPart) {
    fake_.route("/", FakeReply::text("ok"));
    std::string filePath = home_.file("part.txt");
    // The file holds the usual boundary in its text. Used as it is, that boundary would end the
    // part in the middle of the line, so the request has to choose another one.
    std::ofstream(filePath) << "line --0xKhTmLbOuNdArY inside";
    auto r = NetFormDataRequest::requestWithURL(u(fake_.url("/up")));
    // A quote or a line break in a name would end the quoted text or start a header of its own
    // inside the part. They go out as %22, %0D and %0A, so the name stays on one line.
    r->setPostValue("v", "na\"me\r\nX-Injected: 1");
    r->addFile(filePath, std::string("evil\".txt"), std::string("text/plain"), "doc");
    r->startSynchronous();
    ASSERT_EQ(r->error(), nullptr);
    auto sent = fake_.requests().at(0);
    std::string type = sent.header("Content-Type");
    // The 9 skips the length of "boundary=".
    std::string boundary = type.substr(type.find("boundary=") + 9);
    EXPECT_NE(boundary, "0xKhTmLbOuNdArY");
    // The body opens with the boundary at position 0, so the search from 30 finds the second one.
    // It must be the one that follows a line break, which starts two characters after the break
    // does; an earlier hit would lie inside a part.
    EXPECT_EQ(sent.body.find("--" + boundary, 30), sent.body.find("\r\n--" + boundary) + 2) << "no stray boundary";
    EXPECT_NE(sent.body.find("name=\"na%22me%0D%0AX-Injected: 1\""), std::string::npos);
    EXPECT_NE(sent.body.find("filename=\"evil%22.txt\""), std::string::npos);
    EXPECT_NE(sent.body.find("line --0xKhTmLbOuNdArY inside"), std::string::npos);
}

TEST_F(RequestTest, BodyThatCannotBeReadFailsBeforeSending) {
    fake_.route("/", FakeReply::text("ok"));
    std::string filePath = home_.file("vanishing.bin");
    std::ofstream(filePath) << "data";
    auto r = NetFormDataRequest::requestWithURL(u(fake_.url("/up")));
    // The file is still readable when it is added, so the form accepts it. It becomes unreadable
    // only afterwards, and the failure has to be found when the body is built at the start.
    r->addFile(filePath, "f");
    ::chmod(filePath.c_str(), 0);
    bool rootCanRead = ::access(filePath.c_str(), R_OK) == 0;
    if (rootCanRead) std::remove(filePath.c_str());  // running as root: take the file away instead
    r->startSynchronous();
    ASSERT_NE(r->error(), nullptr);
    EXPECT_EQ(r->error()->code, NetFileManagementError);
    EXPECT_EQ(fake_.requestCount(), 0u) << "nothing, not a truncated body, went out";

    // A file that is missing from the outset is noticed by addFile itself: the error is there
    // before any start.
    auto missing = NetFormDataRequest::requestWithURL(u(fake_.url("/up")));
    missing->addFile(home_.file("no-such-file"), "f");
    ASSERT_NE(missing->error(), nullptr);
    EXPECT_EQ(missing->error()->description, "No file exists at " + home_.file("no-such-file"));
}

// A form given PUT keeps it although it has a body. A form without any values is sent as a plain
// GET with no Content-Length. A plain request set to DELETE goes out as POST once body data is
// appended.
TEST_F(RequestTest, MethodRules) {
    fake_.route("/", FakeReply::text("ok"));
    auto put = NetFormDataRequest::requestWithURL(u(fake_.url("/p")));
    put->setRequestMethod("PUT");
    put->setPostValue("1", "a");
    put->startSynchronous();
    auto empty = NetFormDataRequest::requestWithURL(u(fake_.url("/e")));
    empty->startSynchronous();
    auto del = NetHTTPRequest::requestWithURL(u(fake_.url("/d")));
    del->setRequestMethod("DELETE");
    del->appendPostData(std::string_view("x"));
    del->startSynchronous();
    auto reqs = fake_.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].method, "PUT");
    EXPECT_EQ(reqs[1].method, "GET");
    EXPECT_FALSE(reqs[1].hasHeader("Content-Length"));
    EXPECT_EQ(reqs[2].method, "POST");
}

TEST_F(RequestTest, UnsafeHeaderValueFailsWithoutSending) {
    auto r = NetHTTPRequest::requestWithURL(u(fake_.url("/")));
    // The line break would start a second header on the wire. The value is refused while the
    // request is being built, so the server must not have seen anything.
    r->addRequestHeader("X-Note", "a\r\nX-Injected: yes");
    r->startSynchronous();
    ASSERT_NE(r->error(), nullptr);
    EXPECT_EQ(r->error()->code, NetInternalErrorWhileBuildingRequestType);
    EXPECT_EQ(fake_.requestCount(), 0u);
    // A request may be made without a URL. The lack of one is reported when it is started, through
    // the error, with no body.
    auto none = NetHTTPRequest::requestWithURL(std::nullopt);
    none->startSynchronous();
    EXPECT_EQ(none->error()->code, NetUnableToCreateRequestErrorType);
    EXPECT_FALSE(none->responseData());
}

// ---- cookies ----

TEST_F(RequestTest, CookiesComeBackOnLaterRequestsAndClearSessionRemovesThem) {
    fake_.route(
        "/login",
        FakeReply::text("in").header("Set-Cookie", "sid=abc; Path=/").header("Set-Cookie", "pref=1; Path=/app"));
    fake_.route("/", FakeReply::text("ok"));
    NetHTTPRequest::requestWithURL(u(fake_.url("/login")))->startSynchronous();
    auto r = NetHTTPRequest::requestWithURL(u(fake_.url("/app/list")));
    platform::HTTPCookie mine;
    mine.name = "mine";
    mine.value = "1";
    r->requestCookies().push_back(mine);
    r->startSynchronous();
    // The request's own cookie comes first, then the stored ones with the longer path ahead: pref
    // was set for /app and sid for the root, and /app/list lies under both.
    EXPECT_EQ(fake_.requests().at(1).header("Cookie"), "mine=1; pref=1; sid=abc");
    // Only the two cookies set by the server are counted; the one added by hand belongs to its
    // request and is not kept for the session.
    EXPECT_EQ(NetHTTPRequest::sessionCookies().size(), 2u);
    NetHTTPRequest::clearSession();
    NetHTTPRequest::requestWithURL(u(fake_.url("/app/list")))->startSynchronous();
    EXPECT_FALSE(fake_.requests().at(2).hasHeader("Cookie"));
}

// ---- redirects ----

TEST_F(RequestTest, RedirectRules) {
    fake_.route("/302", FakeReply::redirect(302, "/target"));
    fake_.route("/307", FakeReply::redirect(307, "/target"));
    fake_.route("/target", FakeReply::text("landed"));
    auto rec = std::make_shared<Recorder>();
    auto post = NetFormDataRequest::requestWithURL(u(fake_.url("/302")));
    post->setDelegate(rec);
    post->setPostValue("v", "k");
    post->addRequestHeader("User-Agent", "UA");
    post->addRequestHeader("X-Other", "o");
    post->startSynchronous();
    EXPECT_EQ(text(post->responseData()), "landed");
    // The second "started" belongs to the request made for the new address. The "headers" before
    // it are those of the 302 reply, which are reported after the redirect itself.
    EXPECT_EQ(rec->events,
              (std::vector<std::string>{"started", "redirected", "headers", "started", "headers", "finished"}));
    auto after = fake_.requests().at(1);
    // After a 302 the form turns into a GET without a body. Of the caller's own headers User-Agent
    // goes along and X-Other does not, while Accept-Encoding is there on the second request too.
    EXPECT_EQ(after.method, "GET");
    EXPECT_EQ(after.body, "");
    EXPECT_EQ(after.header("User-Agent"), "UA");
    EXPECT_FALSE(after.hasHeader("X-Other"));
    EXPECT_EQ(after.header("Accept-Encoding"), "gzip");

    auto again = NetFormDataRequest::requestWithURL(u(fake_.url("/307")));
    again->setData(NetBytes{'b', 'o', 'd', 'y'}, "f");  // a body streamed from disk
    again->startSynchronous();
    auto first = fake_.requests().at(2);
    auto repeat = fake_.requests().at(3);
    // A 307 repeats the method and the body. This body is read from a file, so it has to be read
    // again from its beginning for the second request, and the file must still exist then.
    EXPECT_EQ(repeat.method, "POST");
    EXPECT_EQ(repeat.body, first.body) << "the same body goes out again";
    // originalURL stays at the address first asked for, while url moves on to where the redirect
    // led.
    EXPECT_EQ(again->originalURL()->absoluteString(), fake_.url("/307"));
    EXPECT_EQ(again->url()->absoluteString(), fake_.url("/target"));
}

TEST_F(RequestTest, FiveRedirectsFollowedTheSixthFails) {
    fake_.route("/hop", [](const RecordedRequest& req) {
        // The first 5 characters are "/hop/", so the rest of the target is the number, and each
        // reply points to the next one without end.
        int n = std::stoi(req.target.substr(5));
        return FakeReply::redirect(301, "/hop/" + std::to_string(n + 1));
    });
    auto r = NetHTTPRequest::requestWithURL(u(fake_.url("/hop/0")));
    r->startSynchronous();
    ASSERT_NE(r->error(), nullptr);
    EXPECT_EQ(r->error()->code, NetTooMuchRedirectionErrorType);
    // The first request and five followed redirects make six, /hop/0 to /hop/5. The sixth reply
    // redirects again, and that ends the request with an error before a seventh goes out.
    EXPECT_EQ(fake_.requestCount(), 6u);
    EXPECT_EQ(r->originalURL()->absoluteString(), fake_.url("/hop/0"));
}

TEST_F(RequestTest, CredentialsAndCookiesStayWithTheirOrigin) {
    HttpFake::Options otherHost;
    // The second server needs another host and not merely another port, because cookies do not
    // tell ports apart and would go along.
    otherHost.host = "127.0.0.2";
    HttpFake other(otherHost);
    // This route also answers /landing: the fake takes a route as the start of a path, not as the
    // whole of it.
    other.route("/", FakeReply::text("elsewhere"));
    HttpFake::Options secureOptions;
    secureOptions.tls = true;
    HttpFake secure(secureOptions);
    secure.route("/set", FakeReply::text("c").header("Set-Cookie", "sid=secret; Path=/"));
    secure.route("/away", FakeReply::redirect(307, other.url("/landing")));
    // The fake's certificate is self-signed, so without this the requests would fail before any
    // header could be compared.
    auto lax = [](NetHTTPRequestPtr r) {
        r->setValidatesSecureCertificate(false);
        return r;
    };
    lax(NetHTTPRequest::requestWithURL(u(secure.url("/set"))))->startSynchronous();

    auto r = lax(NetHTTPRequest::requestWithURL(u(secure.url("/away"))));
    r->setUsername("ann");
    r->setPassword("pw");
    r->setAuthenticationScheme("Basic");
    r->startSynchronous();
    EXPECT_EQ(text(r->responseData()), "elsewhere");
    auto first = secure.requests().at(1);
    // The value is the base64 form of "ann:pw". It is there on the first try, without a 401 before
    // it, because the scheme was set to Basic and the connection is encrypted.
    EXPECT_EQ(first.header("Authorization"), "Basic YW5uOnB3");
    EXPECT_EQ(first.header("Cookie"), "sid=secret");
    auto landed = other.requests().at(0);
    // A 307 repeats the request as it was, so the credentials and the cookie have to be taken out
    // on purpose when the new address has another origin.
    EXPECT_FALSE(landed.hasHeader("Authorization"));
    EXPECT_FALSE(landed.hasHeader("Cookie"));
}

TEST_F(RequestTest, BasicCredentialsGoUnaskedOnlyOverHttpsWithTheSchemeChosen) {
    EXPECT_EQ(NetHTTPRequest::requestWithURL(u(fake_.url("/")))->authenticationScheme(), "");
    fake_.route("/", FakeReply::text("ok"));
    // Both rounds use plain HTTP. Neither naming the scheme nor leaving it empty may put the
    // password on an unencrypted connection before the server has asked for it.
    for (std::string scheme : {"", "Basic"}) {
        auto r = NetHTTPRequest::requestWithURL(u(fake_.url("/")));
        r->setUsername("ann");
        r->setPassword("pw");
        r->setAuthenticationScheme(scheme);
        r->startSynchronous();
        EXPECT_EQ(r->responseStatusCode(), 200);
    }
    for (auto& req : fake_.requests()) EXPECT_FALSE(req.hasHeader("Authorization")) << "plain http";
}

TEST_F(RequestTest, DelegateDecidedRedirectKeepsASynchronousRequestWaiting) {
    struct Decider : Recorder {
        std::optional<URL> asked;
    };
    fake_.route("/from", FakeReply::redirect(302, "/to"));
    fake_.route("/to", FakeReply::text("there"));
    auto d = std::make_shared<Decider>();
    auto r = NetHTTPRequest::requestWithURL(u(fake_.url("/from")));
    r->setDelegate(d);
    // With this selector set, the request does not follow the redirect by itself; it waits until
    // redirectToURL is called. The cast holds because the delegate set above is a Decider.
    r->setWillRedirectSelector([](NetHTTPRequestDelegate& del, const NetHTTPRequestPtr& req, const URL& to) {
        static_cast<Decider&>(del).asked = to;
        req->redirectToURL(to);
    });
    r->startSynchronous();
    ASSERT_TRUE(d->asked);
    EXPECT_EQ(d->asked->absoluteString(), fake_.url("/to"));
    EXPECT_TRUE(r->isFinished()) << "returned only once the redirect was done";
    EXPECT_EQ(text(r->responseData()), "there");
}

// ---- connections ----

TEST_F(RequestTest, KeptOpenConnectionsAreReusedOnlyWhenTheServerAllows) {
    // An HTTP/1.0 reply does not promise that the connection stays open, so each of its three
    // requests needs a connection of its own.
    FakeReply old = FakeReply::text("o");
    old.version = "HTTP/1.0";
    struct Case {
        const char* name;
        FakeReply reply;
        int connectionsForThree;
    } cases[] = {
        {"plain", FakeReply::text("p"), 1},
        {"keep-alive max=100", FakeReply::text("m").header("Keep-Alive", "timeout=15, max=100"), 1},
        {"keep-alive max=5", FakeReply::text("f").header("Keep-Alive", "timeout=15, max=5"), 3},
        {"HTTP/1.0", old, 3},
    };
    for (const auto& c : cases) {
        // Each case has its own server, so the count of connections starts at zero and none kept
        // from an earlier case can be picked up. One connection for three requests means it was
        // reused twice; three mean it never was.
        HttpFake server;
        server.route("/", c.reply);
        for (int i = 0; i < 3; ++i) {
            auto r = NetHTTPRequest::requestWithURL(u(server.url("/x")));
            r->startSynchronous();
            ASSERT_EQ(r->error(), nullptr) << c.name;
        }
        EXPECT_EQ(server.connectionsAccepted(), c.connectionsForThree) << c.name;
    }
    HttpFake::Options closing;
    // Here the server does not keep connections open, so two requests must arrive on two
    // connections.
    closing.keepAlive = false;
    HttpFake noKeepAlive(closing);
    noKeepAlive.route("/", FakeReply::text("x"));
    for (int i = 0; i < 2; ++i) NetHTTPRequest::requestWithURL(u(noKeepAlive.url("/")))->startSynchronous();
    EXPECT_EQ(noKeepAlive.connectionsAccepted(), 2);
}

TEST_F(RequestTest, DeadKeptOpenConnectionIsRetriedOnceWithTheWholeBody) {
    // The handler runs while the test's thread is busy inside startSynchronous, so the counter is
    // atomic.
    std::atomic<int> posts{0};
    fake_.route("/warm", FakeReply::text("w"));
    fake_.route("/upload", [&](const RecordedRequest&) {
        FakeReply r = FakeReply::text("stored");
        // Only the first upload is dropped without a word, which is how a kept-open connection
        // looks when the server has given it up in the meantime.
        if (posts++ == 0) r.action = FakeReply::Action::CloseWithoutReply;
        return r;
    });
    // This request leaves an open connection behind for the upload to use.
    NetHTTPRequest::requestWithURL(u(fake_.url("/warm")))->startSynchronous();
    auto rec = std::make_shared<Recorder>();
    auto r = NetFormDataRequest::requestWithURL(u(fake_.url("/upload")));
    r->setDelegate(rec);
    r->setPostValue("x", "k");
    r->setData(NetBytes(100000, 'p'), "photo");
    r->startSynchronous();
    ASSERT_EQ(r->error(), nullptr) << r->error()->description;
    EXPECT_EQ(text(r->responseData()), "stored");
    auto reqs = fake_.requests();
    ASSERT_EQ(reqs.size(), 3u);
    // The retry must send the whole body from its start, not continue where the lost connection
    // stopped. The three requests are the warm-up, the dropped upload and its repeat, and the
    // delegate hears of one end only.
    EXPECT_EQ(reqs[2].body, reqs[1].body);
    EXPECT_GT(reqs[2].body.size(), 100000u);
    EXPECT_EQ(rec->ends(), 1);
}

TEST_F(RequestTest, ConnectionLostTwiceFailsWithCode1) {
    FakeReply reset = FakeReply::text(std::string(100000, 'r'));
    // Every reply on this route is cut off, so the single retry fails too and the error reaches
    // the caller. The part of the body that did arrive is not handed over.
    reset.action = FakeReply::Action::ResetMidBody;
    fake_.route("/reset", reset);
    auto rec = std::make_shared<Recorder>();
    auto r = NetHTTPRequest::requestWithURL(u(fake_.url("/reset")));
    r->setDelegate(rec);
    r->startSynchronous();
    ASSERT_NE(r->error(), nullptr);
    EXPECT_EQ(r->error()->code, NetConnectionFailureErrorType);
    EXPECT_EQ(r->error()->description, "A connection failure occurred");
    ASSERT_NE(r->error()->underlying, nullptr);
    EXPECT_EQ(fake_.requestCount(), 2u) << "one retry on a new connection";
    EXPECT_FALSE(r->responseData());
    EXPECT_EQ(rec->ends(), 1);
}

TEST_F(RequestTest, SelfSignedCertificateRefusedByDefault) {
    HttpFake::Options tls;
    tls.tls = true;
    HttpFake secure(tls);
    secure.route("/", FakeReply::text("secret"));
    auto r = NetHTTPRequest::requestWithURL(u(secure.url("/")));
    r->startSynchronous();
    ASSERT_NE(r->error(), nullptr);
    EXPECT_EQ(r->error()->code, NetConnectionFailureErrorType);
    // The text names the certificate as the likely cause, although the code is the same as for any
    // other lost connection.
    EXPECT_EQ(r->error()->description,
              "A connection failure occurred: SSL problem (possibly a bad/expired/self-signed certificate)");
    auto lax = NetHTTPRequest::requestWithURL(u(secure.url("/")));
    lax->setValidatesSecureCertificate(false);
    lax->startSynchronous();
    EXPECT_EQ(text(lax->responseData()), "secret");
}

// ---- time-outs (manual clock) ----

namespace {
// Whenever a synchronous request's wait would block, a quarter second passes
// on the manual clock: time moves exactly one status-timer tick per idle turn.
class IdleClockDriver {
public:
    // Puts the manual clock in place and hooks into the moment before the current run loop waits,
    // in the mode that synchronous requests use. The hook keeps a pointer to this object, so it
    // has to be removed on the same thread before the object goes, which the destructor does.
    explicit IdleClockDriver(platform::ManualClock& clock) : clock_(clock), scoped_(clock) {
        id_ = platform::RunLoop::current().addObserver(platform::kRunLoopBeforeWaiting,
                                                       [this](platform::RunLoopActivity) {
                                                           // The gate comes first, so that no manual time
                                                           // passes before the server has the request. Without
                                                           // it a time-out could be used up while the
                                                           // connection is still being made.
                                                           if (gate_) gate_();
                                                           clock_.advance(platform::fromSeconds(0.25));
                                                           seconds_ += 0.25;
                                                       },
                                                       {NetHTTPRequestRunLoopMode});
    }
    ~IdleClockDriver() { platform::RunLoop::current().removeObserver(id_); }
    // Seconds of manual time that passed since the mark.
    double since(double mark) const { return seconds_ - mark; }
    double now() const { return seconds_; }
    // Runs before each step (a test waits there for the server to see its request).
    void setGate(std::function<void()> gate) { gate_ = std::move(gate); }

private:
    std::function<void()> gate_;
    platform::ManualClock& clock_;
    platform::ScopedClock scoped_;
    platform::RunLoopObserverId id_ = 0;
    double seconds_ = 0;
};
}  // namespace

TEST_F(RequestTest, TimeOutRules) {
    FakeReply stall;
    stall.action = FakeReply::Action::Stall;
    fake_.route("/stall", stall);
    platform::ManualClock clock;
    IdleClockDriver driver(clock);

    auto get = NetHTTPRequest::requestWithURL(u(fake_.url("/stall")));
    // The gate holds the first step until the request has arrived. At later steps the count is
    // already reached, so it returns at once.
    driver.setGate([&] { fake_.waitForRequests(1); });
    double mark = driver.now();
    get->startSynchronous();
    double took = driver.since(mark);
    ASSERT_NE(get->error(), nullptr);
    EXPECT_EQ(get->error()->code, NetRequestTimedOutErrorType);
    // Time moves in quarters, so the earliest step beyond 10 is 10.25, and the upper bound leaves
    // two more for the check to notice it.
    EXPECT_GT(took, 10.0);
    EXPECT_LE(took, 10.75);
    EXPECT_FALSE(get->responseData());
    driver.setGate(nullptr);

    auto post = NetHTTPRequest::requestWithURL(u(fake_.url("/stall")));
    post->appendPostData(std::string_view("small body"));
    // The fake counts all its requests, so the second one on this server is waited for with 2.
    driver.setGate([&] { fake_.waitForRequests(2); });
    mark = driver.now();
    post->startSynchronous();
    took = driver.since(mark);
    EXPECT_EQ(post->error()->code, NetRequestTimedOutErrorType);
    // The usual 10 seconds times one and a half gives 15, so this request must outlive the limit
    // that ended the GET.
    EXPECT_GT(took, 15.0) << "a body within the first buffer gets one and a half times";
    driver.setGate(nullptr);
    EXPECT_LE(took, 16.25);

    // Without either time-out: the manual clock jumps ahead whenever the run
    // loop idles, so the overall bound would otherwise end a reply that is
    // merely slow to arrive on a loaded machine.
    auto never = NetHTTPRequest::requestWithURL(u(fake_.url("/quick")));
    never->setTimeOutSeconds(0);
    never->setTotalTimeOutSeconds(0);
    fake_.route("/quick", FakeReply::text("q"));
    never->startSynchronous();
    EXPECT_EQ(never->error(), nullptr);
}

TEST_F(RequestTest, ABodyThatOnlyTricklesInTimesOutWhole) {
    // A byte every 50 ms is never silence, but 400 of them take 20 s.
    FakeReply trickle = FakeReply::text(std::string(400, 't'));
    trickle.action = FakeReply::Action::Trickle;
    fake_.route("/trickle", trickle);
    EXPECT_EQ(NetHTTPRequest::requestWithURL(u(fake_.url("/trickle")))->totalTimeOutSeconds(), 300);

    auto rec = std::make_shared<Recorder>();
    auto r = NetHTTPRequest::requestWithURL(u(fake_.url("/trickle")));
    r->setDelegate(rec);
    // The two limits are set far apart to show which one acts. Bytes keep coming, so the 10
    // seconds of silence are never reached, and the bound of 1 second on the whole request must
    // end it, on the real clock.
    r->setTimeOutSeconds(10);
    r->setTotalTimeOutSeconds(1);
    r->startSynchronous();
    ASSERT_NE(r->error(), nullptr);
    EXPECT_EQ(r->error()->code, NetRequestTimedOutErrorType);
    // The headers came through before the time ran out, so the failure falls within the body, and
    // fewer than its 400 bytes can have been read.
    EXPECT_EQ(rec->events, (std::vector<std::string>{"started", "headers", "failed 2"}));
    EXPECT_LT(r->totalBytesRead(), 400u);
    EXPECT_TRUE(fake_.waitForOpenConnectionsAtMost(0)) << "the timed-out reply's connection is closed";
}

TEST_F(RequestTest, RetriesOnTimeOutAreEachAnnouncedThenFail) {
    FakeReply stall;
    stall.action = FakeReply::Action::Stall;
    fake_.route("/stall", stall);
    platform::ManualClock clock;
    IdleClockDriver driver(clock);
    auto rec = std::make_shared<Recorder>();
    auto r = NetHTTPRequest::requestWithURL(u(fake_.url("/stall")));
    r->setDelegate(rec);
    r->setNumberOfTimesToRetryOnTimeout(2);
    r->setTimeOutSeconds(2);
    r->startSynchronous();
    EXPECT_EQ(r->error()->code, NetRequestTimedOutErrorType);
    // Two retries make three attempts, each with its own "started" but only the last with a
    // failure. A delegate must therefore expect more than one start before the end.
    EXPECT_EQ(rec->events, (std::vector<std::string>{"started", "started", "started", "failed 2"}));
    EXPECT_EQ(r->retryCount(), 2);
}

TEST_F(RequestTest, TimeOutInTheMiddleOfABodyClosesItsConnectionAndNeverHandsItOn) {
    FakeReply stalled = FakeReply::text(std::string(100000, 'b'));
    stalled.action = FakeReply::Action::StallMidBody;
    fake_.route("/stalled", stalled);
    fake_.route("/ok", FakeReply::text("fine"));
    platform::ManualClock clock;
    // The driver class is not used here because its steps do not depend on what the delegate has
    // seen; this test installs the clock and its own observer.
    platform::ScopedClock scoped(clock);
    auto rec = std::make_shared<Recorder>();
    auto headersSeen = [&] {
        return std::find(rec->events.begin(), rec->events.end(), "headers") != rec->events.end();
    };
    // Time moves only once the reply has begun, so the time-out lands inside its body.
    auto id = platform::RunLoop::current().addObserver(platform::kRunLoopBeforeWaiting,
                                                       [&](platform::RunLoopActivity) {
                                                           if (headersSeen())
                                                               clock.advance(platform::fromSeconds(0.25));
                                                       },
                                                       {NetHTTPRequestRunLoopMode});
    auto r = NetHTTPRequest::requestWithURL(u(fake_.url("/stalled")));
    r->setDelegate(rec);
    r->startSynchronous();
    // The observer refers to local variables of this test, so it is taken off before anything else
    // runs the loop in that mode.
    platform::RunLoop::current().removeObserver(id);
    ASSERT_TRUE(headersSeen());
    ASSERT_NE(r->error(), nullptr);
    EXPECT_EQ(r->error()->code, NetRequestTimedOutErrorType);
    EXPECT_TRUE(fake_.waitForOpenConnectionsAtMost(0)) << "the failed request still holds the stalled connection";

    auto next = NetHTTPRequest::requestWithURL(u(fake_.url("/ok")));
    next->startSynchronous();
    EXPECT_EQ(text(next->responseData()), "fine");
    auto reqs = fake_.requests();
    ASSERT_EQ(reqs.size(), 2u);
    // The second request must come in on the second connection. On the first one, the rest of the
    // stalled body would be read as the start of the new reply.
    EXPECT_EQ(reqs[1].connection, 2) << "a connection with half a reply on it is dead";
}

TEST_F(RequestTest, CancelInTheMiddleOfABodyClosesItsConnection) {
    FakeReply stalled = FakeReply::text(std::string(100000, 'b'));
    stalled.action = FakeReply::Action::StallMidBody;
    fake_.route("/stalled", stalled);
    auto rec = std::make_shared<Recorder>();
    auto r = NetHTTPRequest::requestWithURL(u(fake_.url("/stalled")));
    r->setDelegate(rec);
    r->startAsynchronous();
    // The check for an empty list guards back(), which must not be called on an empty vector.
    // Waiting for "headers" as the latest event puts the cancel after the reply has begun.
    ASSERT_TRUE(runMainUntil([&] { return !rec->events.empty() && rec->events.back() == "headers"; }));
    r->cancel();
    ASSERT_TRUE(runMainUntil([&] { return rec->ends() == 1; }));
    EXPECT_TRUE(fake_.waitForOpenConnectionsAtMost(0)) << "the cancelled request still holds the stalled connection";
}

// ---- asynchronous requests ----

TEST_F(RequestTest, AsynchronousEventsArriveOnTheMainThreadAfterTheCall) {
    fake_.route("/a", FakeReply::text("async body"));
    auto rec = std::make_shared<Recorder>();
    auto r = NetHTTPRequest::requestWithURL(u(fake_.url("/a")));
    r->setDelegate(rec);
    r->startAsynchronous();
    // The events are delivered through the main run loop, which has not been turned since the
    // start, so even a very quick reply cannot show up yet.
    EXPECT_TRUE(rec->events.empty());
    ASSERT_TRUE(runMainUntil([&] { return rec->ends() == 1; }));
    EXPECT_EQ(rec->events, (std::vector<std::string>{"started", "headers", "finished"}));
    EXPECT_FALSE(rec->offMainThread);
    EXPECT_EQ(text(r->responseData()), "async body");
}

TEST_F(RequestTest, AtMostFourRunAtOnceAndCancelReportsOnce) {
    FakeReply stall;
    stall.action = FakeReply::Action::Stall;
    fake_.route("/stall", stall);
    fake_.route("/quick", FakeReply::text("q"));
    std::vector<std::shared_ptr<Recorder>> recs;
    std::vector<NetHTTPRequestPtr> reqs;
    for (int i = 0; i < 5; ++i) {
        auto rec = std::make_shared<Recorder>();
        // The first four never get an answer and hold all the places, so the quick fifth can
        // finish only once one of them is cancelled.
        auto r = NetHTTPRequest::requestWithURL(u(fake_.url(i < 4 ? "/stall" : "/quick")));
        r->setDelegate(rec);
        r->startAsynchronous();
        recs.push_back(rec);
        reqs.push_back(r);
    }
    ASSERT_TRUE(fake_.waitForRequests(4));
    EXPECT_EQ(NetHTTPRequest::executingRequestCount(), 4);
    EXPECT_EQ(fake_.requestCount(), 4u) << "the fifth waits in the queue";
    reqs[0]->cancel();
    ASSERT_TRUE(runMainUntil([&] { return recs[4]->ends() == 1; }));
    EXPECT_EQ(recs[0]->events.back(), "failed 4");
    EXPECT_EQ(recs[4]->events.back(), "finished");
    reqs[0]->cancel();  // already over: nothing more
    // Unlike cancel, this also detaches the delegate: the three requests end as cancelled, but
    // their recorders must not hear of it.
    for (int i = 1; i < 4; ++i) reqs[i]->clearDelegatesAndCancel();
    ASSERT_TRUE(runMainUntil([] { return NetHTTPRequest::executingRequestCount() == 0; }));
    // The count of running requests can reach zero before the last deliveries have run. One more
    // turn lets a late event arrive, so that the counts below would show it.
    platform::RunLoop::main().runOnce();
    EXPECT_EQ(recs[0]->ends(), 1);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(recs[i]->ends(), 0) << "cleared delegates hear nothing";
    EXPECT_TRUE(reqs[1]->isCancelled());
    EXPECT_FALSE(reqs[1]->responseData());
}

TEST_F(RequestTest, CancelledWhileQueuedFailsAndNeverSends) {
    auto r = NetHTTPRequest::requestWithURL(u(fake_.url("/never")));
    auto rec = std::make_shared<Recorder>();
    r->setDelegate(rec);
    // The request was never started, yet the cancel is reported to the delegate through the main
    // loop as a failure. Starting it afterwards must not send anything.
    r->cancel();
    ASSERT_TRUE(runMainUntil([&] { return rec->ends() == 1; }));
    EXPECT_EQ(rec->events, std::vector<std::string>{"failed 4"});
    r->startSynchronous();
    EXPECT_EQ(fake_.requestCount(), 0u);
}

// A screen cancels the request it kept before starting the next one, even
// when that request ran synchronously on a worker thread that has since ended.
TEST_F(RequestTest, CancellingAFinishedSynchronousRequestOfAnEndedThreadIsHarmless) {
    fake_.route("/once", FakeReply::text("done"));
    auto r = NetHTTPRequest::requestWithURL(u(fake_.url("/once")));
    // The lambda holds its own reference to the request and drops it as the thread ends. The wait
    // for a use count of 1 below depends on that, and so does the thread's run loop being gone
    // when the cancels come.
    std::thread([r] { r->startSynchronous(); }).join();
    ASSERT_EQ(text(r->responseData()), "done");
    r->cancel();
    r->clearDelegatesAndCancel();
    ASSERT_TRUE(runMainUntil([&] { return r.use_count() == 1; }));  // the cancels have run and let go
    // The cancels come after the request has finished, so they must not turn its success into a
    // failure.
    EXPECT_FALSE(r->error());
    EXPECT_FALSE(r->isCancelled());
}

TEST_F(RequestTest, DataReceivedSelectorTakesTheBodyInstead) {
    fake_.route("/d", FakeReply::text(std::string(70000, 'd')));
    struct Taker : Recorder {
        std::string got;
    };
    auto t = std::make_shared<Taker>();
    auto r = NetHTTPRequest::requestWithURL(u(fake_.url("/d")));
    r->setDelegate(t);
    // The body may come in several pieces, so they are appended and only the total is checked.
    // None of it is kept in the request as well: the raw data below is empty, though not absent.
    r->setDidReceiveDataSelector([](NetHTTPRequestDelegate& d, const NetHTTPRequestPtr&, const NetBytes& chunk) {
        static_cast<Taker&>(d).got.append(chunk.begin(), chunk.end());
    });
    r->startSynchronous();
    EXPECT_EQ(t->got.size(), 70000u);
    EXPECT_EQ(text(r->rawResponseData()), "");
}

// ---- utilities ----

TEST(RequestUtilities, ContentTypeParsing) {
    struct Case {
        std::optional<std::string> value;
        std::string mime;
        NetStringEncoding encoding;
    } cases[] = {
        {"text/html; charset=utf-8", "text/html", NetUTF8StringEncoding},
        {"application/json", "application/json", NetISOLatin1StringEncoding},
        {"text/plain; CHARSET=GBK", "text/plain", NetGBKStringEncoding},
        {"text/plain; charset=no-such-set", "text/plain", NetISOLatin1StringEncoding},
        {" text/xml ; format=x; charset=gb2312 ; q=1", "text/xml", NetGB2312StringEncoding},
        {std::nullopt, "unchanged", NetISOLatin1StringEncoding},
    };
    for (const auto& c : cases) {
        // With no header value the type must stay as the caller had it; the last case shows this
        // by finding "unchanged" again.
        std::string mime = "unchanged";
        NetStringEncoding enc = NetISOLatin1StringEncoding;
        NetHTTPRequest::parseMimeType(&mime, &enc, c.value);
        EXPECT_EQ(mime, c.mime) << c.value.value_or("(none)");
        EXPECT_EQ(enc, c.encoding) << c.value.value_or("(none)");
    }
}

TEST(RequestUtilities, Base64DatesFilesAndMimeTypes) {
    // Base64 turns three bytes into four characters: one byte left over needs two padding signs,
    // two bytes need one, and empty input gives an empty text.
    EXPECT_EQ(NetHTTPRequest::base64forData({'a'}), "YQ==");
    EXPECT_EQ(NetHTTPRequest::base64forData({'a', 'b'}), "YWI=");
    EXPECT_EQ(NetHTTPRequest::base64forData({'a', 'b', 'c'}), "YWJj");
    EXPECT_EQ(NetHTTPRequest::base64forData({}), "");
    auto d = NetHTTPRequest::dateFromRFC1123String("Sun, 06 Nov 1994 08:49:37 GMT");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->timeIntervalSince1970(), 784111777);
    platform::NetErrorPtr error;
    // A file that is already gone counts as removed, so the call reports success and leaves the
    // error unset.
    EXPECT_TRUE(NetHTTPRequest::removeFileAtPath("/nonexistent/file/here", &error));
    EXPECT_EQ(error, nullptr);
    // The type is not worked out from the name alone: a path with a known ending but no file gives
    // an empty text.
    EXPECT_EQ(NetHTTPRequest::mimeTypeForFileAtPath("/nonexistent.png"), "");
}

TEST(RequestUtilities, UserAgentFromTheBundleInfo) {
    testsupport::TempHome home;
    struct Case {
        std::string info;
        std::optional<std::string> prefix;
    } cases[] = {
        {"\"CFBundleName\" = \"Shop\";\n\"CFBundleShortVersionString\" = \"1.2\";\n\"CFBundleVersion\" = \"45\";\n",
         "Shop 1.2 rv:45 ("},
        {"\"CFBundleDisplayName\" = \"Town\";\n\"CFBundleName\" = \"X\";\n\"CFBundleShortVersionString\" = \"2.0\";\n"
         "\"CFBundleVersion\" = \"2.0\";\n",
         "Town 2.0 ("},
        {"\"CFBundleVersion\" = \"7\";\n", std::nullopt},
    };
    for (const auto& c : cases) {
        std::string folder = home.file("bundle");
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/Localizable.strings") << "\"k\" = \"v\";\n";
        std::ofstream(folder + "/Info.strings") << c.info;
        testsupport::ScopedEnv env("CORVANE_BUNDLE", folder);
        // The main bundle has to be forgotten after the environment is changed, or the info of the
        // round before would be read again.
        platform::Bundle::resetMain();
        auto ua = NetHTTPRequest::defaultUserAgentString();
        if (!c.prefix) {
            EXPECT_FALSE(ua) << "no name, no default User-Agent";
        } else {
            ASSERT_TRUE(ua);
            EXPECT_EQ(ua->rfind(*c.prefix, 0), 0u) << *ua;
            EXPECT_EQ(ua->back(), ')');
        }
    }
    // By now the environment variable has its former value, so this last reset keeps later tests
    // from seeing the folder used here.
    platform::Bundle::resetMain();
}

TEST_F(RequestTest, ARequestThatFailsAtOnceLeavesTheLoopAlone) {
    auto r = NetHTTPRequest::requestWithURL(std::nullopt);
    r->startSynchronous();
    ASSERT_NE(r->error(), nullptr);
    // A stop left behind by the failed request would end this run early. The loop has to last its
    // full millisecond and say that it timed out.
    auto result =
        platform::RunLoop::current().run(platform::kDefaultRunLoopMode, platform::now() + std::chrono::milliseconds(1));
    EXPECT_EQ(result, platform::RunResult::TimedOut) << "no stale stop from the finished request";
}

TEST_F(RequestTest, HeadRequestWorksOnItsMainRequestsBehalf) {
    fake_.route("/file", FakeReply::text(std::string(1234, 'f')).header("Set-Cookie", "s=1; Path=/"));
    auto main = NetHTTPRequest::requestWithURL(u(fake_.url("/file")));
    main->addRequestHeader("X-Main", "m");
    auto rec = std::make_shared<Recorder>();
    // The HEAD request takes over the headers of the main one and passes the size it learns back
    // to it. The main request itself is never started here.
    auto head = main->HEADRequest();
    head->setDelegate(rec);
    EXPECT_EQ(head->requestMethod(), "HEAD");
    head->startSynchronous();
    EXPECT_EQ(head->error(), nullptr);
    EXPECT_EQ(main->contentLength(), 1234u) << "the size goes to the main request";
    EXPECT_TRUE(rec->events.empty()) << "a HEAD request made for another reports nothing itself";
    auto sent = fake_.requests().at(0);
    EXPECT_EQ(sent.method, "HEAD");
    EXPECT_EQ(sent.header("X-Main"), "m");
    EXPECT_EQ(sent.body, "");
}

TEST_F(RequestTest, CopiesAndResultEdges) {
    fake_.route("/empty", FakeReply::text(""));
    auto form = NetFormDataRequest::requestWithURL(u(fake_.url("/empty")));
    form->setPostValue("v", "k");
    form->setTimeOutSeconds(33);
    form->setUserInfo(platform::Value::dictionary({{"tag", 1}}));
    // copy() gives back a pointer to the base class, so the cast shows that the form's values were
    // copied with their real type and not cut down to a plain request.
    auto copy = std::dynamic_pointer_cast<NetFormDataRequest>(form->copy());
    ASSERT_TRUE(copy) << "a form request copies as a form request";
    EXPECT_EQ(copy->postData().size(), 1u);
    EXPECT_EQ(copy->timeOutSeconds(), 33);
    EXPECT_EQ(copy->userInfo()["tag"].intValue(), 1);
    // The user info must be a copy of its own, so that a change through one request does not show
    // in the other.
    EXPECT_FALSE(copy->userInfo().sharesStorageWith(form->userInfo()));
    copy->startSynchronous();
    EXPECT_EQ(copy->responseString(), "") << "no body: an empty text";
    EXPECT_EQ(fake_.requests().at(0).body, "k=v");
    EXPECT_FALSE(form->isFinished()) << "the original is untouched";

    auto cancelled = NetHTTPRequest::requestWithURL(u(fake_.url("/empty")));
    cancelled->cancel();
    // Even for a request that was never started, the cancel takes effect only after the main loop
    // has run. Its text is then absent, whereas the finished request with an empty body gave an
    // empty text.
    ASSERT_TRUE(runMainUntil([&] { return cancelled->isCancelled(); }));
    EXPECT_FALSE(cancelled->responseString()) << "cancelled before any reply: absent";
}
