// Proxy settings from the environment and proxy auto-configuration scripts
// run in their sandbox.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/process_owners.h"
#include "platform/foundation/restartable_thread.h"
#include "platform/foundation/thread.h"
#include "platform/net/pac_evaluator.h"
#include "platform/net/proxy_settings.h"
#include "tests/support/gate.h"
#include "tests/support/scoped_env.h"
#include "tests/support/url.h"

using namespace platform;
using testsupport::u;

namespace {

ProxyEntry http(std::string host, int port, ProxyEntry::Type type = ProxyEntry::Type::HTTP) {
    ProxyEntry e;
    e.type = type;
    e.host = std::move(host);
    e.port = port;
    return e;
}

class PACTest : public ::testing::Test {
protected:
    void SetUp() override {
        previousResolver_ = setPACResolver([](const std::string& host) -> std::optional<std::string> {
            if (host == "shop.example") return "10.1.2.3";
            return std::nullopt;
        });
        // An answer may take a busy machine seconds: the tests of the time
        // cap set their own.
        PACLimits roomy;
        roomy.seconds = std::chrono::duration<double>(testsupport::kHangBound).count();
        previousLimits_ = setPACLimits(roomy);
    }
    void TearDown() override {
        setPACResolver(previousResolver_);
        setPACLimits(previousLimits_);
    }
    // The script's answer for a URL, as text: the proxies, or "failed: why".
    static std::string answer(const std::string& body, const std::string& url = "http://shop.example/a?b") {
        auto out = evaluateProxyAutoConfiguration("function FindProxyForURL(url, host) {" + body + "}", u(url));
        if (!out.proxies) return "failed" + std::string(out.timedOut ? " (time)" : "");
        std::string s;
        for (auto& e : *out.proxies)
            s += (s.empty() ? "" : ";") +
                 (e.type == ProxyEntry::Type::None ? std::string("DIRECT") : e.host + ":" + std::to_string(e.port));
        return s;
    }
    PACResolver previousResolver_;
    PACLimits previousLimits_;
};

}  // namespace

TEST(ProxySettingsTest, EnvironmentChoosesByScheme) {
    SystemProxySettings s;
    s.httpProxy = "http://p.example:3128/";
    s.httpsProxy = "secure.example:8443";
    s.allProxy = "socks5://sock.example";
    s.noProxy = "localhost, .internal.example, 10.0.0.1:8080";
    struct Case {
        const char* url;
        std::optional<ProxyEntry> proxy;  // nullopt: direct
    } cases[] = {
        {"http://shop.example/", http("p.example", 3128)},
        {"https://shop.example/", http("secure.example", 8443, ProxyEntry::Type::HTTPS)},
        {"http://localhost/", std::nullopt},
        {"http://a.internal.example/", std::nullopt},
        {"http://internal.example/", std::nullopt},
        {"http://notinternal.example/", http("p.example", 3128)},
        {"http://10.0.0.1:8080/", std::nullopt},
        {"http://10.0.0.1:9090/", http("p.example", 3128)},
        {"http://localhost:8080/", std::nullopt},
        {"http://127.0.0.1/", std::nullopt},
        {"http://127.0.0.2/", http("p.example", 3128)},
    };
    for (const auto& c : cases) {
        auto got = copyProxiesForURL(u(c.url), s);
        ASSERT_TRUE(got) << c.url;
        ASSERT_EQ(got->size(), 1u) << c.url;
        EXPECT_EQ(got->front(), c.proxy.value_or(ProxyEntry{})) << c.url;
    }
    // all_proxy covers what has no proxy of its own.
    s.httpProxy.clear();
    EXPECT_EQ(copyProxiesForURL(u("http://shop.example/"), s)->front(),
              http("sock.example", 1080, ProxyEntry::Type::SOCKS));
    // An address that cannot be read gives no answer at all; nothing set means direct.
    s.httpProxy = "http://p.example:notaport";
    EXPECT_EQ(copyProxiesForURL(u("http://shop.example/"), s), std::nullopt);
    EXPECT_EQ(copyProxiesForURL(u("http://shop.example/"), SystemProxySettings{})->front(), ProxyEntry{});
    // A script address answers for every URL.
    s.autoConfigurationURL = "file:///etc/proxy.pac";
    auto pac = copyProxiesForURL(u("http://shop.example/"), s);
    ASSERT_TRUE(pac);
    EXPECT_EQ(pac->front().type, ProxyEntry::Type::AutoConfigurationURL);
    EXPECT_EQ(pac->front().autoConfigurationURL, "file:///etc/proxy.pac");
}

TEST(ProxySettingsTest, ReadsTheEnvironmentAndTheScriptSetting) {
    testsupport::ScopedEnv a("http_proxy", "p.example:1");
    testsupport::ScopedEnv b("HTTP_PROXY", "evil.example:2");  // never read: a CGI client can set it
    testsupport::ScopedEnv c("NO_PROXY", "*");
    testsupport::ScopedEnv d("CORVANE_PROXY_AUTOCONFIG_URL", "http://127.0.0.1:9/proxy.pac");
    auto s = copySystemProxySettings();
    EXPECT_EQ(s.httpProxy, "p.example:1");
    EXPECT_EQ(s.noProxy, "*");
    EXPECT_EQ(s.autoConfigurationURL, "http://127.0.0.1:9/proxy.pac");
    setProxyAutoConfigurationURL("");
    EXPECT_EQ(copySystemProxySettings().autoConfigurationURL, "");
    setProxyAutoConfigurationURL(std::nullopt);
    EXPECT_TRUE(isExemptFromProxy("anything", 80, s.noProxy));
}

TEST(ProxySettingsTest, ScriptAnswersBecomeEntries) {
    auto e =
        parseProxyAutoConfigurationResult(" PROXY a.example:8080; socks b.example:1081;HTTPS c:443 ; junk; DIRECT");
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0], http("a.example", 8080));
    EXPECT_EQ(e[1], http("b.example", 1081, ProxyEntry::Type::SOCKS));
    EXPECT_EQ(e[2], http("c", 443, ProxyEntry::Type::HTTPS));
    EXPECT_EQ(e[3], ProxyEntry{});
}

TEST_F(PACTest, StandardHelpers) {
    struct Case {
        const char* body;
        const char* expected;
    } cases[] = {
        {"return 'PROXY p.example:3128; DIRECT';", "p.example:3128;DIRECT"},
        {"return shExpMatch(url, 'http://shop.*/a?b') && shExpMatch(host, '*.example') ? 'DIRECT' : 'PROXY x:1';",
         "DIRECT"},
        {"return shExpMatch('a.b', 'a?b') && !shExpMatch('axb.c', 'a.b*') ? 'DIRECT' : 'PROXY x:1';", "DIRECT"},
        {"return dnsDomainIs(host, '.EXAMPLE') && !dnsDomainIs(host, '.org') ? 'DIRECT' : 'PROXY x:1';", "DIRECT"},
        {"return isPlainHostName('shop') && !isPlainHostName(host) ? 'DIRECT' : 'PROXY x:1';", "DIRECT"},
        {"return localHostOrDomainIs('www', 'www.shop.example') && localHostOrDomainIs('www.shop.example', "
         "'www.shop.example') && !localHostOrDomainIs('www.other.example', 'www.shop.example') ? 'DIRECT' : 'PROXY "
         "x:1';",
         "DIRECT"},
        {"return dnsDomainLevels(host) === 1 && dnsDomainLevels('www') === 0 ? 'DIRECT' : 'PROXY x:1';", "DIRECT"},
        {"return dnsResolve(host) === '10.1.2.3' && dnsResolve('nowhere.example') === null ? 'DIRECT' : 'PROXY x:1';",
         "DIRECT"},
        {"return isResolvable(host) && !isResolvable('nowhere.example') ? 'DIRECT' : 'PROXY x:1';", "DIRECT"},
        {"return isInNet(host, '10.1.0.0', '255.255.0.0') && !isInNet(host, '10.2.0.0', '255.255.0.0') && "
         "isInNet('192.168.1.9', '192.168.1.0', '255.255.255.0') && !isInNet('nowhere.example', '0.0.0.0', '0.0.0.0') "
         "? 'DIRECT' : 'PROXY x:1';",
         "DIRECT"},
        {"return /^\\d+\\.\\d+\\.\\d+\\.\\d+$/.test(myIpAddress()) ? 'DIRECT' : 'PROXY x:1';", "DIRECT"},
        {"return weekdayRange('SUN', 'SAT') && weekdayRange('MON', 'SUN', 'GMT') && !weekdayRange('XYZ') ? 'DIRECT' : "
         "'PROXY x:1';",
         "DIRECT"},
        {"return dateRange(1, 31) && dateRange('JAN', 'DEC') && dateRange(1970, 9999) && dateRange(1, 'JAN', 31, "
         "'DEC') && !dateRange(1, 2, 3) ? 'DIRECT' : 'PROXY x:1';",
         "DIRECT"},
        {"return timeRange(0, 24) && timeRange(0, 0, 23, 60) && timeRange(0, 0, 0, 23, 59, 59, 'GMT') ? 'DIRECT' : "
         "'PROXY x:1';",
         "DIRECT"},
        // An https address reaches the script without its path and query.
        {"return url === 'https://shop.example/' ? 'DIRECT' : 'PROXY x:1';", nullptr},
    };
    for (const auto& c : cases) {
        if (c.expected)
            EXPECT_EQ(answer(c.body), c.expected) << c.body;
        else
            EXPECT_EQ(answer(c.body, "https://shop.example/private/path?token=1"), "DIRECT") << c.body;
    }
}

TEST_F(PACTest, SandboxHasNoWayOutAndBadScriptsFail) {
    // Nothing that could read a file, open a connection or reach the program.
    EXPECT_EQ(answer("var names = ['require', 'Duktape', 'print', 'alert', 'XMLHttpRequest', 'fetch', 'readFile', "
                     "'process', 'module', 'exports', 'load', 'importScripts'];"
                     "for (var i = 0; i < names.length; i++) if (typeof this[names[i]] !== 'undefined' || "
                     "eval('typeof ' + names[i]) !== 'undefined') return 'PROXY leak.example:' + (i + 1);"
                     "return 'DIRECT';"),
              "DIRECT");
    EXPECT_EQ(answer("return 'PROXY x:1'; }}}"), "failed");  // does not compile
    EXPECT_EQ(answer("throw new Error('no');"), "failed");   // throws
    EXPECT_EQ(answer("return 42;"), "failed");               // no text
    EXPECT_EQ(answer("return '';"), "");                     // no proxies at all
    auto none = evaluateProxyAutoConfiguration("var x = 1;", u("http://shop.example/"));
    EXPECT_FALSE(none.proxies);  // no FindProxyForURL
    // Each evaluation starts from a fresh heap: nothing one script leaves is seen by the next.
    EXPECT_EQ(answer("leftover = 'PROXY stale:1'; return 'DIRECT';"), "DIRECT");
    EXPECT_EQ(answer("return typeof leftover === 'undefined' ? 'DIRECT' : leftover;"), "DIRECT");
}

TEST_F(PACTest, RunawayScriptsAreCapped) {
    PACLimits tight;
    tight.seconds = 0.2;
    tight.heapBytes = 4 * 1024 * 1024;
    setPACLimits(tight);
    EXPECT_EQ(answer("while (true) {}"), "failed (time)");
    // Catching the time-out does not let it run on.
    EXPECT_EQ(answer("for (;;) { try { while (true) {} } catch (e) {} }"), "failed (time)");
    // Memory: refused past the heap's cap (or stopped by the clock, whichever comes first).
    // A script busy inside built-in functions is stopped as well.
    EXPECT_EQ(answer("var a = []; for (;;) a.push(new Array(1000).join('x') + a.length);"), "failed (time)");
    // Memory: refused past the heap's cap, well before the time is up.
    tight.seconds = 60;
    setPACLimits(tight);
    auto hog = evaluateProxyAutoConfiguration(
        "function FindProxyForURL(url, host) { var a = []; for (;;) a.push('x' + a.length); }", u("http://a.b/"));
    EXPECT_FALSE(hog.proxies);
    EXPECT_FALSE(hog.timedOut);
    EXPECT_NE(hog.error.find("more memory"), std::string::npos) << hog.error;
    // Too long a script is not run at all.
    tight.scriptBytes = 64;
    setPACLimits(tight);
    EXPECT_EQ(answer("return 'DIRECT'; /* " + std::string(100, ' ') + " */"), "failed");
}

TEST(ShellPatternTest, MatchesAsTheShellDoes) {
    struct Case {
        const char* text;
        const char* pattern;
        bool matches;
    } cases[] = {
        {"", "", true},
        {"", "*", true},
        {"a", "", false},
        {"abc", "abc", true},
        {"abc", "ab", false},
        {"abc", "a?c", true},
        {"ac", "a?c", false},
        {"abc", "*c", true},
        {"abc", "a*", true},
        {"abc", "*b*", true},
        {"abc", "*d*", false},
        {"a.b", "a.b", true},
        {"axb", "a.b", false},
        {"a(b)", "a(b)", true},
        {"aaa", "a**a", true},
        {"mississippi", "m*iss*ppi", true},
        {"mississippi", "m*iss*ppx", false},
        {"ab", "?*?", true},
        {"a", "?*?", false},
        {"caf\xc3\xa9", "caf?", true},  // one character, whatever its bytes
    };
    for (const auto& c : cases)
        EXPECT_EQ(shellPatternMatches(c.text, c.pattern), c.matches) << c.text << " ~ " << c.pattern;
    // Patterns longer than one machine word.
    std::string longText(300, 'x');
    EXPECT_EQ(shellPatternMatches(longText + "y", std::string(100, '?') + "*" + std::string(100, 'x') + "y"), true);
    EXPECT_EQ(shellPatternMatches(longText, std::string(301, '?')), false);
}

TEST_F(PACTest, PatternsThatBacktrackAnswerAtOnceAndCorrectly) {
    // A regular expression built from this pattern would try every split of the text.
    PACLimits roomy;
    roomy.seconds = 30;
    setPACLimits(roomy);
    std::string text = "'" + std::string(40, 'a') + "'";
    EXPECT_EQ(answer("return shExpMatch(" + text + ", '*a*a*a*a*a*a*a*a*a*a*a*a*c') ? 'PROXY x:1' : 'DIRECT';"),
              "DIRECT");
    EXPECT_EQ(answer("return shExpMatch(" + text + ", '*a*a*a*a*a*a*a*a*a*a*a*a*a') ? 'DIRECT' : 'PROXY x:1';"),
              "DIRECT");
}

TEST_F(PACTest, TheTimeCapHoldsInsideRegularExpressions) {
    // The script's own regular expression backtracks for far longer than its
    // time; it is stopped from outside at the cap and its answer is never used.
    PACLimits tight;
    tight.seconds = 0.3;
    setPACLimits(tight);
    auto out = evaluateProxyAutoConfiguration(
        "function FindProxyForURL(url, host) {"
        "  return /^(a+)+$/.test('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!') ? 'DIRECT' : 'PROXY x:1'; "
        "}",
        u("http://shop.example/"));
    EXPECT_FALSE(out.proxies);
    EXPECT_TRUE(out.timedOut);
}

namespace {

// A resolver that answers only once the test lets it (or after 20 seconds), on
// whatever thread asks it (shop.example alone is answered at once); shared,
// so a lookup still running when its test has ended finds it alive.
struct HeldResolver {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    int asked = 0, answered = 0;
    bool askedOnCaller = false;
    std::thread::id caller = std::this_thread::get_id();

    static PACResolver install(const std::shared_ptr<HeldResolver>& held) {
        return setPACResolver([held](const std::string& host) -> std::optional<std::string> {
            if (host == "shop.example") return "10.1.2.3";
            std::unique_lock lock(held->mutex);
            ++held->asked;
            held->askedOnCaller = held->askedOnCaller || std::this_thread::get_id() == held->caller;
            held->changed.notify_all();
            held->changed.wait_for(lock, std::chrono::seconds(20), [&] { return held->released; });
            ++held->answered;
            if (host == "slow.example") return "10.9.8.7";
            return std::nullopt;
        });
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
    }
    bool waitUntilAsked(int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return asked >= n; });
    }
};

}  // namespace

TEST_F(PACTest, NameLookupsRunOutsideTheStepAndWithinTheScriptsTime) {
    auto held = std::make_shared<HeldResolver>();
    auto previous = HeldResolver::install(held);
    PACLimits roomy;
    roomy.seconds = 30;
    setPACLimits(roomy);

    // The one who steps the evaluation never waits for the lookup: it goes on
    // stepping while the name is still being looked up, and gets its answer after.
    auto e = PACEvaluation::start(
        "function FindProxyForURL(url, host) { return 'PROXY ' + dnsResolve('slow.example') + ':8080'; }",
        u("http://shop.example/"));
    ASSERT_FALSE(e->done());
    bool steppedWhileAsked = false;
    for (int i = 0; i < 3000 && !e->done(); ++i) {
        e->step(std::chrono::milliseconds(10));
        std::lock_guard lock(held->mutex);
        if (held->asked > 0 && held->answered == 0) {
            steppedWhileAsked = true;
            break;
        }
    }
    ASSERT_TRUE(steppedWhileAsked);
    EXPECT_FALSE(e->done());
    held->release();
    while (!e->step(std::chrono::milliseconds(50))) {}
    ASSERT_TRUE(e->outcome().proxies) << e->outcome().error;
    ASSERT_EQ(e->outcome().proxies->size(), 1u);
    EXPECT_EQ(e->outcome().proxies->front().host, "10.9.8.7");
    {
        std::lock_guard lock(held->mutex);
        EXPECT_FALSE(held->askedOnCaller);
    }

    // A lookup that outlasts the script's time ends the evaluation at the time
    // limit, while the lookup is still running.
    auto stuck = std::make_shared<HeldResolver>();
    HeldResolver::install(stuck);
    PACLimits tight;
    tight.seconds = 0.5;
    setPACLimits(tight);
    auto late = PACEvaluation::start(
        "function FindProxyForURL(url, host) { return isResolvable('never.example') ? 'PROXY x:1' : 'DIRECT'; }",
        u("http://shop.example/"));
    while (!late->step(std::chrono::milliseconds(50))) {}
    EXPECT_FALSE(late->outcome().proxies);
    EXPECT_TRUE(late->outcome().timedOut) << late->outcome().error;
    {
        std::lock_guard lock(stuck->mutex);
        EXPECT_EQ(stuck->answered, 0);
    }
    // Let the lookup end; destroying an evaluation never waits for one.
    late.reset();
    stuck->release();
    setPACResolver(previous);
}

namespace {

// stopProcessOwners(), false when it has not returned within the hang bound.
bool stopsInTime() {
    auto stopped = std::make_shared<std::promise<void>>();
    auto done = stopped->get_future();
    std::thread([stopped] {
        stopProcessOwners();
        stopped->set_value();
    }).detach();
    return done.wait_for(testsupport::kHangBound) == std::future_status::ready;
}

}  // namespace

// A lookup whose thread the system refuses fails its evaluation at once, with
// a clear error, and leaves the lookup threads whole: the next lookup is
// answered and their stop returns.
TEST_F(PACTest, ALookupWhoseThreadIsRefusedFailsAndLeavesTheLookupThreadsWhole) {
    const std::string script =
        "function FindProxyForURL(url, host) { return 'PROXY ' + dnsResolve('shop.example') + ':8'; }";
    stopProcessOwners();  // no lookup thread runs: the lookup needs a new one
    refuseNextThreadStarts(1);
    const PACOutcome refused = evaluateProxyAutoConfiguration(script, u("http://shop.example/"));
    refuseNextThreadStarts(0);
    EXPECT_FALSE(refused.proxies) << "answered without a lookup thread";
    EXPECT_FALSE(refused.timedOut) << "waited for a lookup no thread runs";
    EXPECT_NE(refused.error.find("thread"), std::string::npos) << "unclear error: " << refused.error;
    const PACOutcome answered = evaluateProxyAutoConfiguration(script, u("http://shop.example/"));
    ASSERT_TRUE(answered.proxies) << "the next lookup was not answered: " << answered.error;
    ASSERT_EQ(answered.proxies->size(), 1u);
    EXPECT_EQ(answered.proxies->front().host, "10.1.2.3");
    EXPECT_TRUE(stopsInTime()) << "the lookup threads' stop did not return";
}

// A stop that reaches lookup threads after each took a lookup, before it
// started it (the process stop, asked from the first of them once each holds
// its lookup: its own stop only asks, the others' wait for them to end). A
// lookup so taken goes back to the queue and the next thread answers it; a
// later round of the process stop that finds it still queued fails it at
// once. Either way its evaluation ends well before the script's time.
TEST_F(PACTest, ALookupTakenJustBeforeItsThreadStopsIsAnsweredByTheNextThread) {
    const std::string script =
        "function FindProxyForURL(url, host) { return 'PROXY ' + dnsResolve('shop.example') + ':8'; }";
    struct Case {
        int held;
        bool answeredByNext;  // else failing at once is as right
    };
    for (const Case c : {Case{1, true}, Case{2, false}}) {
        SCOPED_TRACE("held lookup threads: " + std::to_string(c.held));
        stopProcessOwners();  // each lookup starts a thread of its own
        PACLimits generous;
        generous.seconds = 10;
        setPACLimits(generous);
        std::mutex mutex;
        std::condition_variable changed;
        int taken = 0;
        auto previous = setPACLookupTakenHookForTesting([&] {
            std::unique_lock lock(mutex);
            const int order = ++taken;
            changed.notify_all();
            if (order > c.held) return;  // taken again by the next thread
            changed.wait_for(lock, testsupport::kHangBound, [&] { return taken >= c.held; });
            lock.unlock();
            if (order == 1) {
                stopProcessOwners();
                return;
            }
            RestartableThread::Run* run = RestartableThread::Run::current();
            testsupport::eventually([run] { return run->stopping(); });
        });
        std::vector<std::unique_ptr<PACEvaluation>> evaluations;
        for (int i = 0; i < c.held; ++i) evaluations.push_back(PACEvaluation::start(script, u("http://shop.example/")));
        for (bool done = false; !done;) {
            done = true;
            for (auto& e : evaluations) done = e->step(std::chrono::milliseconds(5)) && done;
        }
        setPACLookupTakenHookForTesting(previous);
        for (auto& e : evaluations) {
            const PACOutcome& out = e->outcome();
            EXPECT_FALSE(out.timedOut) << "the lookup put back during the stop was never run";
            if (!out.proxies) {
                EXPECT_FALSE(c.answeredByNext) << out.error;
                EXPECT_NE(out.error.find("lookup"), std::string::npos) << "unclear error: " << out.error;
                continue;
            }
            ASSERT_EQ(out.proxies->size(), 1u);
            EXPECT_EQ(out.proxies->front().host, "10.1.2.3");
        }
        if (c.answeredByNext) {
            std::lock_guard lock(mutex);
            EXPECT_EQ(taken, 2 * c.held) << "taken once before the stop and once by the next thread";
        }
    }
}

namespace {

const char* const kResolvesShop =
    "function FindProxyForURL(url, host) { return 'PROXY ' + dnsResolve('shop.example') + ':8'; }";

// Steps every evaluation until `done()` holds (false when the hang bound passed first).
template <typename Done>
bool stepUntil(const std::vector<std::unique_ptr<PACEvaluation>>& evaluations, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + testsupport::kHangBound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        for (const auto& e : evaluations) e->step(std::chrono::milliseconds(2));
    }
    return true;
}

// Every lookup thread busy in a resolver that does not answer, and one more
// evaluation whose lookup (answered at once by any thread) is queued behind
// them: the crew's stop has dropped its queue when `queued` runs, so the
// lookup is handed over during the stop when `queued` holds the stop there.
class BusyLookupThreadsTest : public PACTest {
protected:
    void SetUp() override {
        PACTest::SetUp();
        stopProcessOwners();  // each held lookup starts a thread of its own
        PACLimits generous;
        generous.seconds = 10;
        setPACLimits(generous);
        HeldResolver::install(held_);
        for (int i = 0; i < 4; ++i) {
            busy_.push_back(PACEvaluation::start(
                "function FindProxyForURL(url, host) { return isResolvable('held.example') ? 'DIRECT' : 'DIRECT'; }",
                u("http://shop.example/")));
        }
        ASSERT_TRUE(stepUntil(busy_, [this] {
            std::lock_guard lock(held_->mutex);
            return held_->asked == 4;
        })) << "the lookup threads were not all busy";
    }
    void TearDown() override {
        busy_.clear();  // never waits for their lookups
        held_->release();
        PACTest::TearDown();
    }
    // Starts the evaluation whose lookup waits behind the busy threads, and
    // steps it until its lookup is queued.
    std::unique_ptr<PACEvaluation> queueBehind() {
        std::vector<std::unique_ptr<PACEvaluation>> one;
        one.push_back(PACEvaluation::start(kResolvesShop, u("http://shop.example/")));
        EXPECT_TRUE(stepUntil(one, [] { return pacLookupThreadsForTesting().queued == 1; }))
            << "the lookup was never queued";
        return std::move(one.front());
    }
    static PACOutcome outcomeOf(std::unique_ptr<PACEvaluation> e) {
        while (!e->step(std::chrono::milliseconds(50))) {}
        return e->outcome();
    }

    std::shared_ptr<HeldResolver> held_ = std::make_shared<HeldResolver>();
    std::vector<std::unique_ptr<PACEvaluation>> busy_;
};

}  // namespace

// A lookup handed over during the crew's stop, after it dropped the queue,
// while every thread is busy in a resolver (the stop then lets them all go):
// it is answered by a thread started again for it, or fails at once; when
// the system refuses that thread, it fails at once, saying so. Never does its
// evaluation wait out the script's time.
class HandedOverDuringAStopTest : public BusyLookupThreadsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HandedOverDuringAStopTest, IsAnsweredOrFailsAtOnce) {
    const bool refused = GetParam();
    auto atStop = std::make_shared<testsupport::Gate>();
    auto previous = setPACLookupStopHookForTesting([atStop] { atStop->passFirst(); });
    std::thread stopper([] { stopProcessOwners(); });
    ASSERT_TRUE(atStop->awaitArrival());
    std::unique_ptr<PACEvaluation> late = queueBehind();
    if (refused) refuseNextThreadStarts(1);
    atStop->open();
    stopper.join();
    refuseNextThreadStarts(0);
    setPACLookupStopHookForTesting(previous);
    const PACOutcome out = outcomeOf(std::move(late));
    EXPECT_FALSE(out.timedOut) << "the lookup handed over during the stop was never run";
    if (refused) {
        EXPECT_FALSE(out.proxies) << "answered without a lookup thread";
        EXPECT_NE(out.error.find("no thread could be started"), std::string::npos) << "unclear: " << out.error;
    } else if (out.proxies) {
        ASSERT_EQ(out.proxies->size(), 1u);
        EXPECT_EQ(out.proxies->front().host, "10.1.2.3");
    } else {
        // The process stop's next round found it still queued.
        EXPECT_NE(out.error.find("dropped"), std::string::npos) << "unclear: " << out.error;
    }
}

INSTANTIATE_TEST_SUITE_P(ItsThread, HandedOverDuringAStopTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Refused" : "ToSpare"; });

// A stop that drops a queued lookup fails it at once and starts no lookup
// thread after it (the lookup's wake goes with it).
TEST_F(BusyLookupThreadsTest, AStopThatDropsALookupStartsNoLookupThreadAfterIt) {
    std::unique_ptr<PACEvaluation> queued = queueBehind();
    const unsigned long starts = pacLookupThreadsForTesting().starts;
    stopProcessOwners();
    EXPECT_EQ(pacLookupThreadsForTesting().starts, starts) << "a lookup thread started for the dropped lookup";
    const PACOutcome out = outcomeOf(std::move(queued));
    EXPECT_FALSE(out.proxies);
    EXPECT_FALSE(out.timedOut);
    EXPECT_NE(out.error.find("dropped"), std::string::npos) << "unclear: " << out.error;
}
