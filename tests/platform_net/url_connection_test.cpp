/*
 * These tests drive URLConnection against a local fake HTTP server, on the run loop of the test's
 * own thread. A Recorder passed to URLConnection::start turns the callbacks into a text journal,
 * and the tests compare that journal, and sometimes the server's own list of requests, with what
 * they expect. Nothing is reported until the loop runs, so each test starts a connection first,
 * then turns the loop, then checks.
 */
#include "platform/net/url_connection.h"

#include <gtest/gtest.h>

#include "platform/foundation/clock.h"
#include "tests/fakes/http/http_fake.h"

using namespace platform;

namespace {

// Body bytes are kept out of the journal, so the expected journal doesn't depend on how many
// pieces the data arrives in.
class Recorder : public URLConnectionDelegate {
public:
    std::vector<std::string> journal;
    std::string body;
    bool refuseRedirects = false;
    // Set by finish, by failure and by a refused redirect; runUntilEnded waits on it.
    bool ended = false;
    bool willSendRequest(URLConnection&, const std::string& url, const URLResponse& r) override {
        journal.push_back("redirect " + std::to_string(r.statusCode) + " " + url);
        // The refusal is the last callback a test expects, so it has to count as the end here, or
        // runUntilEnded would wait out its whole limit.
        if (refuseRedirects) ended = true;
        return !refuseRedirects;
    }
    void didReceiveResponse(URLConnection&, const URLResponse& r) override {
        journal.push_back("response " + std::to_string(r.statusCode) + " " + r.header("Content-Type").value_or(""));
    }
    void didReceiveData(URLConnection&, const std::string& bytes) override { body += bytes; }
    void didFinishLoading(URLConnection&) override {
        journal.push_back("finish");
        ended = true;
    }
    void didFailWithError(URLConnection&, const NetError& e) override {
        journal.push_back("fail " + e.domain + " " + std::to_string(e.code));
        ended = true;
    }
};

URLRequest get(std::string url) {
    URLRequest r;
    r.url = std::move(url);
    return r;
}

// Turns the loop until the recorder has seen an end, for ten seconds at most, so a lost callback
// fails the caller's assertion instead of hanging the test.
bool runUntilEnded(Recorder& r) {
    return RunLoop::current().runUntil([&] { return r.ended; }, std::chrono::seconds(10));
}

TEST(URLConnection, PostsFollowsRedirectsAndReportsInOrder) {
    fakes::HttpFake server;
    server.route("/start", fakes::FakeReply::redirect(302, "/next?x=1"));
    server.route("/next", fakes::FakeReply::text("hello").header("Content-Type", "text/plain"));
    auto r = std::make_shared<Recorder>();
    URLRequest request;
    request.url = server.url("/start");
    request.method = "POST";
    request.body = "a=1&b=2";
    request.headers = {{"User-Agent", "QuillConnect"}};
    auto c = URLConnection::start(request, r);
    EXPECT_TRUE(r->journal.empty()) << "nothing is reported inside start";
    ASSERT_TRUE(runUntilEnded(*r));
    // The route redirects to a relative "/next?x=1", but the delegate is given the absolute URL.
    EXPECT_EQ(r->journal, (std::vector<std::string>{"redirect 302 " + server.url("/next?x=1"),
                                                    "response 200 text/plain", "finish"}));
    EXPECT_EQ(r->body, "hello");
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].body, "a=1&b=2");
    EXPECT_EQ(reqs[0].header("User-Agent"), "QuillConnect");
    EXPECT_EQ(reqs[1].method, "GET") << "a 302 after POST continues with GET";
    EXPECT_EQ(reqs[1].target, "/next?x=1");
}

TEST(URLConnection, ARefusedRedirectIsNeverContacted) {
    fakes::HttpFake server;
    server.route("/start", fakes::FakeReply::redirect(302, "/secret"));
    server.route("/secret", fakes::FakeReply::text("no"));
    auto r = std::make_shared<Recorder>();
    r->refuseRedirects = true;
    auto c = URLConnection::start(get(server.url("/start")), r);
    ASSERT_TRUE(runUntilEnded(*r));
    // Keeps the loop turning a little after the refusal, so that a late callback or a request to
    // /secret would have time to show up in the counts below.
    RunLoop::current().runFor(std::chrono::milliseconds(50));
    EXPECT_EQ(r->journal.size(), 1u) << "no callback after the refusal";
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_FALSE(c->isRunning());
}

TEST(URLConnection, FailuresAndCancel) {
    // Nothing listens on the port any more.
    int port;
    {
        fakes::HttpFake gone;
        // The port is copied out before the fake goes out of scope, which frees it for the refused
        // connection.
        port = gone.port();
    }
    auto r = std::make_shared<Recorder>();
    auto c = URLConnection::start(get("http://127.0.0.1:" + std::to_string(port) + "/"), r);
    ASSERT_TRUE(runUntilEnded(*r));
    ASSERT_EQ(r->journal.size(), 1u);
    // Only the prefix is checked; the domain and code are left open and printed if the check
    // fails.
    EXPECT_EQ(r->journal[0].rfind("fail ", 0), 0u) << r->journal[0];

    auto bad = std::make_shared<Recorder>();
    auto c2 = URLConnection::start(get("ftp://127.0.0.1/x"), bad);
    ASSERT_TRUE(runUntilEnded(*bad));
    EXPECT_EQ(bad->journal, (std::vector<std::string>{"fail NSURLErrorDomain -1002"}));

    // A stalled server meets the time-out; the manual clock stands for waiting.
    fakes::HttpFake server;
    fakes::FakeReply stall;
    stall.action = fakes::FakeReply::Action::Stall;
    server.route("/", stall);
    ManualClock clock;
    // In force before the connection starts, so its whole wait is measured on the manual clock.
    ScopedClock scope(clock);
    auto slow = std::make_shared<Recorder>();
    URLRequest request = get(server.url("/"));
    request.timeoutInterval = 180;
    auto c3 = URLConnection::start(request, slow);
    RunLoop::current().runOnce();  // the connection opens from the loop
    // The request has to reach the server before the clock moves, so that the time-out strikes a
    // connection waiting for its reply.
    ASSERT_TRUE(server.waitForRequests(1));
    // 179 s is still within the 180 s limit; the 2 s added below make 181 and pass it.
    clock.advance(std::chrono::seconds(179));
    RunLoop::current().runOnce();
    EXPECT_FALSE(slow->ended);
    clock.advance(std::chrono::seconds(2));
    RunLoop::current().runOnce();
    EXPECT_EQ(slow->journal, (std::vector<std::string>{"fail NSURLErrorDomain -1001"}));

    // Cancelling (or dropping) a running connection: no callback at all.
    auto quiet = std::make_shared<Recorder>();
    auto c4 = URLConnection::start(get(server.url("/")), quiet);
    // The loop hasn't run since start, so this cancels the connection before it has opened.
    c4->cancel();
    c4.reset();
    RunLoop::current().runFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(quiet->journal.empty());
    server.stop();
}

}  // namespace
