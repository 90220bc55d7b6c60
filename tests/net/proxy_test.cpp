// Requests through a local forward proxy: a proxy set on the request, one
// from the environment, one chosen by an auto-configuration script (from a
// file or from a local server), a tunnel for https, and a proxy that wants
// credentials. The origin listens on 127.0.0.2: loopback's usual address is
// never sent through a proxy from the settings.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/http_request.h"
#include "platform/foundation/log.h"
#include "platform/net/network_runtime.h"
#include "platform/net/pac_evaluator.h"
#include "platform/net/proxy_settings.h"
#include "tests/fakes/http/http_fake.h"
#include "tests/fakes/http/ntlm_fake.h"
#include "tests/fakes/http/proxy_fake.h"
#include "tests/support/main_loop.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"

using fakes::FakeReply;
using fakes::HttpFake;
using fakes::ProxyFake;
using platform::URL;

using testsupport::runMainUntil;

namespace {

// Counts how requests end. Tests wait for finished + failed to reach 1, so either outcome ends the
// wait and a wrong one shows up in a later assertion instead of as a timeout.
class ProxyEnds : public NetHTTPRequestDelegate {
public:
    int finished = 0, failed = 0;
    void requestFinished(const NetHTTPRequestPtr&) override { ++finished; }
    void requestFailed(const NetHTTPRequestPtr&) override { ++failed; }
};

class ProxyTest : public testsupport::TempHomeTest {
protected:
    ProxyTest()
        : origin_(HttpFake::Options{"127.0.0.2", false, true, {}}),
          secure_(HttpFake::Options{"127.0.0.2", true, true, {}}) {
        origin_.route("/", FakeReply::text("from the origin"));
        secure_.route("/", FakeReply::text("from the secure origin"));
    }
    // Drops the session and the stored proxy credentials, which live outside the fixture: an entry
    // left by an earlier test would let a request skip the 407 that a test here counts on.
    void SetUp() override {
        NetHTTPRequest::clearSession();
        for (auto& e : NetHTTPRequest::sessionProxyCredentialsStore())
            NetHTTPRequest::removeProxyAuthenticationCredentialsFromSessionStore(e.credentials);
        platform::setProxyAutoConfigurationURL(std::nullopt);
    }
    // Waits for running requests first, then gives the main loop one more turn for work already
    // posted to it, and clears the script URL last, so that no request still under way sees the
    // setting change.
    void TearDown() override {
        runMainUntil([] { return NetHTTPRequest::executingRequestCount() == 0; });
        platform::RunLoop::main().runOnce();
        platform::setProxyAutoConfigurationURL(std::nullopt);
    }
    NetHTTPRequestPtr request(const std::string& url) {
        auto r = NetHTTPRequest::requestWithURL(URL::parse(url));
        r->setValidatesSecureCertificate(false);  // the secure origin's certificate is made up on the spot
        r->setShouldAttemptPersistentConnection(false);
        return r;
    }
    // The name is fixed, so a second call in the same test overwrites the first script. Binary
    // mode keeps bytes such as 0xE9 as given, and the temporary stream is closed before the path
    // is returned.
    std::string writeScript(const std::string& body) {
        std::string path = home_.file("proxy.pac");
        std::ofstream(path, std::ios::binary) << body;
        return path;
    }
    std::string scriptFor(const ProxyFake& proxy) {
        return "function FindProxyForURL(url, host) {\n"
               "  if (typeof cafe !== 'undefined' && cafe.charCodeAt(3) !== 0xe9) return 'DIRECT';\n"
               "  if (dnsDomainIs(host, '127.0.0.2')) return 'PROXY 127.0.0.1:" +
               std::to_string(proxy.port()) + "; DIRECT';\n  return 'DIRECT';\n}\n";
    }
    HttpFake origin_, secure_;
    // Shared by the whole test, so it suits one asynchronous request: the waits look for a total
    // of exactly 1. A second request in the same test needs its own ProxyEnds.
    std::shared_ptr<ProxyEnds> ends_ = std::make_shared<ProxyEnds>();
};

}  // namespace

TEST_F(ProxyTest, ProxySetOnTheRequestForwardsAndTunnelsWithoutReadingSettings) {
    ProxyFake proxy;
    // Settings that could not be read would fail the request: they are never looked at.
    testsupport::ScopedEnv bad("http_proxy", "http://p.example:notaport");
    testsupport::ScopedEnv badToo("https_proxy", "http://p.example:notaport");
    // The order matters: the plain request becomes seen[0] and the secure one seen[1] below.
    for (auto* server : {&origin_, &secure_}) {
        auto r = request(server->url("/shops?page=1"));
        r->setProxyHost("127.0.0.1");
        r->setProxyPort(proxy.port());
        r->startSynchronous();
        ASSERT_EQ(r->error(), nullptr) << r->error()->description;
        EXPECT_EQ(r->responseString(), server == &origin_ ? "from the origin" : "from the secure origin");
    }
    auto seen = proxy.records();
    // Asserted, not merely expected, because the lines below index both entries.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, origin_.url("/shops?page=1"));  // absolute form
    EXPECT_EQ(seen[1].method, "CONNECT");
    // For https the proxy learns just host and port; the path and query travel inside the tunnel
    // and must not show up here.
    EXPECT_EQ(seen[1].target, "127.0.0.2:" + std::to_string(secure_.port()));
    // The proxy was given the full URL, yet the origin must receive the path and query alone, as
    // it would without a proxy.
    EXPECT_EQ(origin_.requests().at(0).target, "/shops?page=1");
}

TEST_F(ProxyTest, EnvironmentChoosesTheProxyAndNoProxyExempts) {
    ProxyFake proxy;
    testsupport::ScopedEnv env("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
    auto r = request(origin_.url("/a"));
    r->startSynchronous();
    EXPECT_EQ(r->responseString(), "from the origin");
    // The request was given no proxy, so this value can only have come from the environment; it
    // shows that the choice is written back to the request.
    EXPECT_EQ(r->proxyHost(), "127.0.0.1");
    ASSERT_EQ(proxy.records().size(), 1u);
    {
        // http_proxy is still set here, so a direct request proves that the exemption wins over
        // it. The block ends the exemption before the next step.
        testsupport::ScopedEnv exempt("no_proxy", "127.0.0.2");
        auto direct = request(origin_.url("/b"));
        direct->startSynchronous();
        EXPECT_EQ(direct->responseString(), "from the origin");
        // Still 1, the record left by /a: the request for /b went round the proxy.
        EXPECT_EQ(proxy.records().size(), 1u);
    }
    // Settings that cannot be read fail the request before it is sent.
    testsupport::ScopedEnv bad("http_proxy", "http://p.example:notaport");
    auto failed = request(origin_.url("/c"));
    failed->startSynchronous();
    ASSERT_NE(failed->error(), nullptr);
    EXPECT_EQ(failed->error()->code, NetInternalErrorWhileBuildingRequestType);
    EXPECT_EQ(failed->error()->description, "Unable to obtain information on proxy servers needed for request");
    // The two are /a and /b. A fallback to a direct connection for /c would make it three.
    EXPECT_EQ(origin_.requestCount(), 2u);
}

TEST_F(ProxyTest, ProxyAskingForCredentialsGetsThemAndOnlyIt) {
    ProxyFake proxy("pat:secret");
    for (auto* server : {&origin_, &secure_}) {
        SCOPED_TRACE(server->url("/"));
        // Empties the store before each pass. Otherwise the secure pass would send what the plain
        // pass had stored, the proxy would not answer 407, and the count of two records below
        // would fail. On the first pass the store may be empty, hence the null.
        NetHTTPRequest::removeProxyAuthenticationCredentialsFromSessionStore(
            NetHTTPRequest::sessionProxyCredentialsStore().empty()
                ? nullptr
                : NetHTTPRequest::sessionProxyCredentialsStore().front().credentials);
        // The proxy's records pile up over both passes, so each pass looks at the entries from
        // this index on.
        std::size_t before = proxy.records().size();
        auto r = request(server->url("/private"));
        r->setProxyHost("127.0.0.1");
        r->setProxyPort(proxy.port());
        r->setProxyUsername("pat");
        r->setProxyPassword("secret");
        r->startSynchronous();
        ASSERT_EQ(r->error(), nullptr) << r->error()->description;
        EXPECT_EQ(r->proxyAuthenticationScheme(), "Basic");
        EXPECT_EQ(r->proxyAuthenticationRealm(), "gate");
        auto seen = proxy.records();
        // Two exchanges: the first without credentials, answered with 407, and the repeat that
        // carries them. For the secure origin both happen while the tunnel is being set up.
        ASSERT_EQ(seen.size() - before, 2u);
        EXPECT_TRUE(seen[before].answered407);
        // Basic sends the base64 form of "user:password", here of pat:secret.
        EXPECT_EQ(seen[before + 1].proxyAuthorization, "Basic cGF0OnNlY3JldA==");
        // Authorization is meant for the origin, so the proxy's credentials must not be put there
        // as well.
        EXPECT_EQ(seen[before + 1].authorization, "");
    }
    // The origins never saw the proxy's credentials.
    for (auto* server : {&origin_, &secure_})
        for (auto& q : server->requests()) EXPECT_FALSE(q.hasHeader("Proxy-Authorization")) << q.raw;

    // The next request to the same proxy sends them at once; without any it fails.
    std::size_t before = proxy.records().size();
    // Has no user name or password of its own: what it sends must come from the session store
    // filled by the loop above.
    auto again = request(origin_.url("/again"));
    again->setProxyHost("127.0.0.1");
    again->setProxyPort(proxy.port());
    again->startSynchronous();
    EXPECT_EQ(again->responseString(), "from the origin");
    // One record means that no 407 came first; asking and repeating would have made two.
    EXPECT_EQ(proxy.records().size() - before, 1u);
    // With the store empty and none set on the request, the next 407 has no answer and must become
    // the request's error.
    for (auto& e : NetHTTPRequest::sessionProxyCredentialsStore())
        NetHTTPRequest::removeProxyAuthenticationCredentialsFromSessionStore(e.credentials);
    auto refused = request(origin_.url("/refused"));
    refused->setProxyHost("127.0.0.1");
    refused->setProxyPort(proxy.port());
    refused->startSynchronous();
    ASSERT_NE(refused->error(), nullptr);
    EXPECT_EQ(refused->error()->code, NetAuthenticationErrorType);
    // The proxy's status stays readable on the request although it ended with an error.
    EXPECT_EQ(refused->responseStatusCode(), 407);
}

// The domain may come in its own field or in front of the user name. Both cases must reach the
// proxy as domain GATE and user pat, so they share one expected log.
TEST_F(ProxyTest, NtlmProxyRunsItsExchangeWithTheProxyDomain) {
    struct Case {
        const char* name;
        std::string user, domain;
    } cases[] = {{"domain field", "pat", "GATE"}, {"split user name", "GATE\\pat", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpFake gate;
        auto log = std::make_shared<fakes::NtlmLog>();
        gate.route("http://", fakes::ntlmArea({"GATE", "pat", "secret"}, log, "through the gate", true));
        auto r = request(origin_.url("/private"));
        r->setProxyHost("127.0.0.1");
        r->setProxyPort(gate.port());
        r->setProxyUsername(c.user);
        r->setProxyPassword("secret");
        r->setProxyDomain(c.domain);
        r->startSynchronous();
        ASSERT_EQ(r->error(), nullptr) << r->error()->description;
        EXPECT_EQ(r->responseString(), "through the gate");
        EXPECT_EQ(r->proxyAuthenticationScheme(), "NTLM");
        // The whole exchange in order: a challenge to the bare request, the negotiate message,
        // then the accepted login. Comparing the full list also catches a repeated or skipped
        // step.
        EXPECT_EQ(log->snapshot(), (std::vector<std::string>{"challenge", "negotiate", "accepted GATE\\pat"}));
        for (auto& q : gate.requests()) EXPECT_FALSE(q.hasHeader("Authorization")) << q.raw;
        // Clears the store so that the second case has to log in with its own spelling of the
        // user, not with what the first one left.
        for (auto& e : NetHTTPRequest::sessionProxyCredentialsStore())
            NetHTTPRequest::removeProxyAuthenticationCredentialsFromSessionStore(e.credentials);
    }
}

TEST_F(ProxyTest, ScriptFromAFileChoosesTheProxyEvenInLatin1) {
    ProxyFake proxy;
    struct Case {
        const char* name;
        std::string script;
    } cases[] = {
        {"utf-8", "var cafe = 'Caf\xc3\xa9';\n" + scriptFor(proxy)},
        // "é" as ISO Latin-1, which is no UTF-8: it must still read as "é".
        {"latin-1", "var cafe = 'Caf\xe9';\n" + scriptFor(proxy)},
    };
    // In the first script the bytes C3 A9 must become one character; read as Latin-1 they would
    // put 0xC3 at index 3 and the script would answer DIRECT. In the second a lone E9 before the
    // quote is invalid UTF-8, so a reader without a fallback would fail the same check.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t before = proxy.records().size();
        auto r = request(origin_.url("/a"));
        r->setPACurl(URL::fileURL(writeScript(c.script)));
        r->startSynchronous();
        EXPECT_EQ(r->responseString(), "from the origin");
        EXPECT_EQ(r->proxyHost(), "127.0.0.1");
        // The count is taken per pass, and one new record shows that the script ran and its answer
        // was used, not just that the origin replied.
        EXPECT_EQ(proxy.records().size() - before, 1u);
    }
}

TEST_F(ProxyTest, ScriptFromALoopbackServerForAsynchronousAndSynchronousRequests) {
    ProxyFake proxy;
    HttpFake pacServer;
    pacServer.route("/proxy.pac",
                    FakeReply::text(scriptFor(proxy)).header("Content-Type", "application/x-ns-proxy-autoconfig"));
    // A setting for the whole process: neither request below names a script, so both have to pick
    // it up from here.
    platform::setProxyAutoConfigurationURL(pacServer.url("/proxy.pac"));
    auto a = request(origin_.url("/async"));
    a->setDelegate(ends_);
    a->startAsynchronous();
    ASSERT_TRUE(runMainUntil([&] { return ends_->finished + ends_->failed == 1; }));
    EXPECT_EQ(a->responseString(), "from the origin");
    auto s = request(origin_.url("/sync"));
    s->startSynchronous();
    EXPECT_EQ(s->responseString(), "from the origin");
    EXPECT_EQ(proxy.records().size(), 2u);
    // One download for each of the two requests: the script is not kept from the first to the
    // second.
    EXPECT_EQ(pacServer.requestCount(), 2u);
    // A script download raises the limit by one while it runs, so it must be back at its usual
    // value once both requests are done.
    EXPECT_EQ(NetHTTPRequest::sharedQueueConcurrencyLimit(), NetHTTPRequest::kMaxConcurrentRequests);
}

TEST_F(ProxyTest, ScriptsThatCannotBeHadOrRunLeaveTheRequestDirect) {
    ProxyFake proxy;
    HttpFake gone;
    std::string unreachable = gone.url("/proxy.pac");
    gone.stop();  // nothing listens there any more
    // The call returns the limits that were in force, which the test puts back at its end because
    // they apply beyond this test.
    auto previous = platform::setPACLimits(platform::PACLimits{0.2});
    std::string fifo = home_.file("slow.pac");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening for reading and writing does not wait for another end, and the descriptor then
    // counts as a writer. A plain blocking read of this FIFO would therefore wait for data instead
    // of seeing the end of the file.
    int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);  // held open, never written: refused, not read
    struct Case {
        const char* name;
        URL pac;
    } cases[] = {
        {"unreachable server", *URL::parse(unreachable)},
        {"missing file", URL::fileURL(home_.file("missing.pac"))},
        {"runaway script", URL::fileURL(writeScript("function FindProxyForURL(u, h) { while (true) {} }\n"))},
        {"FIFO held open", URL::fileURL(fifo)},
        {"unknown scheme", *URL::parse("ftp://127.0.0.1/proxy.pac")},
    };
    // Failing to get an answer from a script is not an error of the request: every case must end
    // without one, with the origin's text and with no proxy host.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = request(origin_.url("/a"));
        r->setPACurl(c.pac);
        // Each is refused at once, or ended by the script's own bound (0.2 s)
        // long before the request's: a stall that outlived it would time the
        // request out.
        r->setTimeOutSeconds(5);
        r->startSynchronous();
        ASSERT_EQ(r->error(), nullptr) << r->error()->description;
        EXPECT_EQ(r->responseString(), "from the origin");
        EXPECT_EQ(r->proxyHost(), "");
    }
    EXPECT_TRUE(proxy.records().empty());
    ::close(writer);
    platform::setPACLimits(previous);
}

TEST_F(ProxyTest, AScriptFileIsReadAtOnceOrRefusedInOneLine) {
    // Read as every file a setting names: what is no regular file, or is past
    // the script's bound, is refused at once with the reason in one log line,
    // said once however many requests find it so, and the request goes
    // direct. The request's own time (ten minutes) is never what ends the
    // wait.
    platform::PACLimits limits;
    // The oversized case below writes 1025 spaces, one byte past this bound, and its log line
    // gives the bound as 1 KiB.
    limits.scriptBytes = 1024;
    auto previous = platform::setPACLimits(limits);
    // The two FIFOs would stall a careless reader at different points: lonely has no writer, so a
    // blocking open would wait, while held has one that stays silent, so the read would wait. Both
    // must be refused with the same reason.
    const std::string lonely = home_.file("lonely.pac"), held = home_.file("held.pac");
    ASSERT_EQ(::mkfifo(lonely.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(held.c_str(), 0600), 0);
    const int writer = ::open(held.c_str(), O_RDWR | O_NONBLOCK);  // open, never written
    ASSERT_EQ(::mkdir(home_.file("folder.pac").c_str(), 0700), 0);
    struct Case {
        std::string path, reason;
    } cases[] = {
        {lonely, "it is a FIFO, not a regular file"},
        {held, "it is a FIFO, not a regular file"},
        {"/dev/zero", "it is a device, not a regular file"},
        {home_.file("folder.pac"), "it is a folder"},
        {writeScript(std::string(1025, ' ')), "it is larger than 1 KiB"},
        {home_.file("missing.pac"), "there is no such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Made anew for each case but outside the inner loop, so it gathers the lines of all three
        // requests.
        platform::LogCapture log;
        for (int i = 0; i < 3; ++i) {
            // A fresh counter per request, since the wait below looks for a total of 1.
            auto ends = std::make_shared<ProxyEnds>();
            auto r = request(origin_.url("/a"));
            r->setPACurl(URL::fileURL(c.path));
            r->setTimeOutSeconds(600);
            r->setDelegate(ends);
            r->startAsynchronous();
            ASSERT_TRUE(runMainUntil([&] { return ends->finished + ends->failed == 1; }));
            EXPECT_EQ(r->responseString(), "from the origin");
            EXPECT_EQ(r->proxyHost(), "");
        }
        std::vector<std::string> said;
        for (const std::string& line : log.lines())
            if (line.find("proxy auto-configuration") != std::string::npos) said.push_back(line);
        // Comparing with a one-element list checks the wording and the number at once: three
        // requests that each logged the reason would leave three entries.
        EXPECT_EQ(said, std::vector<std::string>{"proxy auto-configuration: cannot read the script " + c.path + ": " +
                                                 c.reason});
    }
    ::close(writer);
    platform::setPACLimits(previous);
}

TEST_F(ProxyTest, CancellingWhileTheScriptDownloadsRestoresTheQueueLimit) {
    HttpFake pacServer;
    FakeReply stall;
    stall.action = FakeReply::Action::Stall;
    pacServer.route("/proxy.pac", stall);
    auto r = request(origin_.url("/a"));
    r->setPACurl(URL::parse(pacServer.url("/proxy.pac")));
    r->setDelegate(ends_);
    r->startAsynchronous();
    // Cancelling must wait until the script server has been asked; before that, the raised limit
    // checked next might not be in place.
    ASSERT_TRUE(pacServer.waitForRequests(1));
    EXPECT_EQ(NetHTTPRequest::sharedQueueConcurrencyLimit(), NetHTTPRequest::kMaxConcurrentRequests + 1);
    r->cancel();
    // Waits for both the failure and the lowered limit, because the test does not rely on which of
    // the two comes first.
    ASSERT_TRUE(runMainUntil([&] {
        return ends_->failed == 1 &&
               NetHTTPRequest::sharedQueueConcurrencyLimit() == NetHTTPRequest::kMaxConcurrentRequests;
    }));
    EXPECT_EQ(r->error()->code, NetRequestCancelledErrorType);
    // The origin is not asked until the script has been dealt with, so a cancel during the
    // download leaves it untouched.
    EXPECT_EQ(origin_.requestCount(), 0u);
}

TEST_F(ProxyTest, AHostileScriptNeverHoldsUpOtherRequests) {
    // The script asks a name (so the test knows it runs), then backtracks far
    // longer than its time. Another request meanwhile goes through at once.
    std::atomic<bool> running{false};
    auto previousResolver = platform::setPACResolver([&](const std::string&) -> std::optional<std::string> {
        running = true;
        return std::nullopt;
    });
    platform::PACLimits limits;
    // Long enough for the other request to finish while the script is still busy, short enough for
    // the test to wait for the cap as well.
    limits.seconds = 2;
    auto previousLimits = platform::setPACLimits(limits);
    auto hostile = request(origin_.url("/hostile"));
    hostile->setPACurl(URL::fileURL(writeScript(
        "function FindProxyForURL(url, host) { dnsResolve('busy.example');"
        " return /^(a+)+$/.test('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!') ? 'DIRECT' : 'PROXY "
        "127.0.0.1:1'; }\n")));
    auto hostileEnds = std::make_shared<ProxyEnds>();
    hostile->setDelegate(hostileEnds);
    hostile->startAsynchronous();
    // Starts the other request once the script is known to be running; otherwise it might finish
    // before there was anything to hold it up.
    ASSERT_TRUE(runMainUntil([&] { return running.load(); }));
    auto other = request(origin_.url("/other"));
    other->setDelegate(ends_);
    other->startAsynchronous();
    ASSERT_TRUE(runMainUntil([&] { return ends_->finished + ends_->failed == 1; }));
    EXPECT_EQ(other->responseString(), "from the origin");
    EXPECT_EQ(hostileEnds->finished + hostileEnds->failed, 0);  // still within its time
    // At its cap the script is stopped and its request goes direct.
    ASSERT_TRUE(runMainUntil([&] { return hostileEnds->finished + hostileEnds->failed == 1; }));
    EXPECT_EQ(hostile->responseString(), "from the origin");
    EXPECT_EQ(hostile->proxyHost(), "");
    platform::setPACLimits(previousLimits);
    platform::setPACResolver(previousResolver);
}

TEST_F(ProxyTest, AScriptsSlowNameLookupHoldsUpNeitherACancelNorOtherRequests) {
    // The lookup answers only once released (or after 20 seconds). It is
    // shared: a lookup still running when the test ends finds it alive.
    struct Held {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
        int asked = 0, answered = 0;
    };
    // The resolver keeps its own reference, so a lookup that outlasts the test still has a valid
    // mutex and condition.
    auto held = std::make_shared<Held>();
    auto previousResolver = platform::setPACResolver([held](const std::string&) -> std::optional<std::string> {
        std::unique_lock lock(held->mutex);
        ++held->asked;
        // The wait gives up the mutex, which lets the test read asked and answered and set
        // released while the lookup hangs.
        held->changed.wait_for(lock, std::chrono::seconds(20), [&] { return held->released; });
        ++held->answered;
        return std::nullopt;
    });
    // The test's yardstick: as long as this is 0 the lookup is still hanging, so whatever has
    // finished by then did not wait for it.
    auto answered = [&] {
        std::lock_guard lock(held->mutex);
        return held->answered;
    };
    platform::PACLimits limits;
    // Longer than the lookup's 20 seconds, so the script's own bound is not what frees the other
    // request or the cancel.
    limits.seconds = 30;
    auto previousLimits = platform::setPACLimits(limits);
    auto looking = request(origin_.url("/looking"));
    looking->setPACurl(URL::fileURL(
        writeScript("function FindProxyForURL(url, host) { return isResolvable('slow.example') ? 'PROXY 127.0.0.1:1' : "
                    "'DIRECT'; }\n")));
    auto lookingEnds = std::make_shared<ProxyEnds>();
    looking->setDelegate(lookingEnds);
    looking->startAsynchronous();
    ASSERT_TRUE(runMainUntil(
        [&] {
            std::lock_guard lock(held->mutex);
            return held->asked > 0;
        },
        std::chrono::seconds(30)));

    auto other = request(origin_.url("/other"));
    other->setDelegate(ends_);
    other->startAsynchronous();
    ASSERT_TRUE(runMainUntil([&] { return ends_->finished + ends_->failed == 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(other->responseString(), "from the origin");
    EXPECT_EQ(answered(), 0) << "the other request waited for the lookup";

    // Called on the main thread with the lookup still blocked, so it must return without waiting
    // for the script.
    looking->clearDelegatesAndCancel();
    EXPECT_EQ(answered(), 0) << "the cancel waited for the lookup";
    // The network thread carries the cancel out meanwhile.
    EXPECT_TRUE(runMainUntil([&] { return looking->isCancelled(); }, std::chrono::seconds(30)));
    EXPECT_EQ(answered(), 0) << "the cancel was carried out only once the lookup had ended";
    {
        // The flag is set under the mutex so that the lookup cannot miss it between its check and
        // its wait; the block then frees the mutex before the notify.
        std::lock_guard lock(held->mutex);
        held->released = true;
    }
    held->changed.notify_all();
    // The delegate was cleared before the cancel, so neither callback may arrive, not even the
    // failure that a cancel otherwise reports.
    EXPECT_EQ(lookingEnds->finished + lookingEnds->failed, 0);
    platform::setPACLimits(previousLimits);
    platform::setPACResolver(previousResolver);
}

TEST_F(ProxyTest, ASynchronousRequestDownloadsItsScriptOnItsOwnThread) {
    ProxyFake proxy;
    HttpFake pacServer;
    pacServer.route("/proxy.pac", FakeReply::text(scriptFor(proxy)));
    // The network thread is kept busy until the synchronous request is done (or 60 seconds have passed: the script runs
    // in a process started for it, slow on a loaded machine).
    struct Blocker {
        std::mutex m;
        std::condition_variable cv;
        bool blocking = false, done = false, exited = false, releasedInTime = false;
    };
    // Shared with the block on the network thread, which may still be using it if an assertion
    // ends the test early.
    auto b = std::make_shared<Blocker>();
    std::shared_ptr<platform::RunLoop> network = platform::NetworkRuntime::shared().requestLoop();
    ASSERT_TRUE(network);
    network->perform(
        [b] {
            std::unique_lock lock(b->m);
            b->blocking = true;
            b->cv.notify_all();
            // False if the 60 seconds ran out first, as would happen if the synchronous request
            // needed this thread to get its script.
            b->releasedInTime = b->cv.wait_for(lock, std::chrono::seconds(60), [&] { return b->done; });
            b->exited = true;
            b->cv.notify_all();
        },
        platform::defaultModes());
    {
        // Makes sure that the network thread is really held before the request starts; without
        // this the request could slip through ahead of the block.
        std::unique_lock lock(b->m);
        ASSERT_TRUE(b->cv.wait_for(lock, std::chrono::seconds(30), [&] { return b->blocking; }));
    }
    auto r = request(origin_.url("/sync"));
    r->setPACurl(URL::parse(pacServer.url("/proxy.pac")));
    r->startSynchronous();
    std::unique_lock lock(b->m);
    b->done = true;
    b->cv.notify_all();
    // 90 seconds is more than the block's own 60, so the block leaves by itself in either case and
    // the network thread is free again for later tests.
    ASSERT_TRUE(b->cv.wait_for(lock, std::chrono::seconds(90), [&] { return b->exited; }));
    // The point of the test: the request finished while the network thread was still held, not
    // after the block had timed out.
    EXPECT_TRUE(b->releasedInTime);
    EXPECT_EQ(r->responseString(), "from the origin");
    EXPECT_EQ(r->proxyHost(), "127.0.0.1");
    EXPECT_EQ(proxy.records().size(), 1u);
}

TEST_F(ProxyTest, CancellingASynchronousRequestWhileItsScriptDownloads) {
    HttpFake pacServer;
    FakeReply stall;
    stall.action = FakeReply::Action::Stall;
    pacServer.route("/proxy.pac", stall);
    auto r = request(origin_.url("/a"));
    r->setPACurl(URL::parse(pacServer.url("/proxy.pac")));
    r->setTimeOutSeconds(30);
    // startSynchronous holds its caller until the request ends, so it gets a thread of its own and
    // the test's thread stays free to cancel.
    std::thread caller([r] { r->startSynchronous(); });
    ASSERT_TRUE(pacServer.waitForRequests(1));
    r->cancel();  // reaches the caller's thread while the script request runs there
    // Joined before the error is read: the request has then ended, and what the caller's thread
    // wrote is visible here.
    caller.join();
    ASSERT_NE(r->error(), nullptr);
    // The code tells the cancel from the 30-second timeout, which would also have ended the
    // stalled download.
    EXPECT_EQ(r->error()->code, NetRequestCancelledErrorType);
    EXPECT_EQ(origin_.requestCount(), 0u);
}
