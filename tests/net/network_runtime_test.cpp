// The network runtime owns the request layer's threads: it starts them on
// first use and stops and joins them on demand, more than once per process;
// and the request object's settings travel as one value.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "net/form_data_request.h"
#include "net/http_request.h"
#include "platform/foundation/thread.h"
#include "platform/net/network_runtime.h"
#include "tests/fakes/http/http_fake.h"
#include "tests/support/gate.h"
#include "tests/support/temp_home.h"
#include "tests/support/url.h"

using fakes::FakeReply;
using fakes::HttpFake;
using platform::URL;

using testsupport::u;

namespace {

bool running(const std::string& name) {
    auto names = platform::runningBackgroundThreads();
    return std::find(names.begin(), names.end(), name) != names.end();
}

struct RuntimeEnds : NetHTTPRequestDelegate {
    std::vector<std::string> events;
    void requestFinished(const NetHTTPRequestPtr&) override { events.push_back("finished"); }
    void requestFailed(const NetHTTPRequestPtr& r) override {
        events.push_back("failed " + std::to_string(r->error()->code));
    }
};

bool pumpMainUntil(const std::function<bool()>& pred) {
    auto ticker = platform::Timer::create(std::chrono::milliseconds(5), true, [](platform::Timer&) {});
    platform::RunLoop::main().addTimer(ticker, platform::commonModes());
    bool ok = platform::RunLoop::main().runUntil(pred, std::chrono::seconds(10));
    ticker->invalidate();
    return ok;
}

class NetworkRuntimeTest : public testsupport::TempHomeTest {
protected:
    void TearDown() override { platform::NetworkRuntime::shared().stop(); }
    HttpFake fake_;
};

}  // namespace

TEST_F(NetworkRuntimeTest, StartsOnFirstUseStopsAndJoinsAndStartsAgain) {
    fake_.route("/", FakeReply::text("served"));
    FakeReply stall;
    stall.action = FakeReply::Action::Stall;
    fake_.route("/stall", stall);
    auto& runtime = platform::NetworkRuntime::shared();
    runtime.stop();
    for (int round = 0; round < 2; ++round) {
        EXPECT_FALSE(running("net-requests")) << round;
        EXPECT_FALSE(running("http-transfers")) << round;
        auto done = std::make_shared<RuntimeEnds>();
        auto r = NetHTTPRequest::requestWithURL(u(fake_.url("/")));
        r->setDelegate(done);
        r->startAsynchronous();
        ASSERT_TRUE(pumpMainUntil([&] { return !done->events.empty(); })) << round;
        EXPECT_EQ(done->events, std::vector<std::string>{"finished"}) << round;
        EXPECT_TRUE(running("net-requests")) << round;
        EXPECT_TRUE(running("http-transfers")) << round;

        // A request still waiting on its server when the runtime stops is cancelled, once.
        auto stalled = std::make_shared<RuntimeEnds>();
        auto s = NetHTTPRequest::requestWithURL(u(fake_.url("/stall")));
        s->setDelegate(stalled);
        s->startAsynchronous();
        ASSERT_TRUE(fake_.waitForRequests(2u * round + 2)) << round;
        runtime.stop();
        EXPECT_FALSE(runtime.isRunning());
        EXPECT_FALSE(running("net-requests")) << "joined, not left behind: " << round;
        EXPECT_FALSE(running("http-transfers")) << round;
        EXPECT_TRUE(s->isFinished()) << round;
        ASSERT_TRUE(pumpMainUntil([&] { return !stalled->events.empty(); })) << round;
        EXPECT_EQ(stalled->events, std::vector<std::string>{"failed 4"}) << round;
        EXPECT_EQ(NetHTTPRequest::executingRequestCount(), 0) << round;
    }
}

// Two stops of one runtime at once while the first one's hook holds the
// request thread: neither returns while a runtime thread still runs.
TEST_F(NetworkRuntimeTest, TwoStopsAtOnceBothReturnOnlyAfterTheThreadsEnded) {
    platform::NetworkRuntime::shared().stop();  // its threads carry the same names
    platform::NetworkRuntime runtime;
    // A stop hook held on the request thread (as a cancel taking its time
    // would), for its first run only.
    testsupport::Gate hook;
    std::atomic<int> hookRuns{0};
    runtime.addStopHook([&] {
        ++hookRuns;
        hook.passFirst();
    });
    ASSERT_TRUE(runtime.requestLoop());
    ASSERT_TRUE(runtime.transferEngine());
    auto stop = [&] {
        runtime.stop();
        return !running("net-requests") && !running("http-transfers");
    };
    auto first = std::async(std::launch::async, stop);
    ASSERT_TRUE(hook.awaitArrival());
    auto second = std::async(std::launch::async, stop);
    // A stop that does not wait for the held thread returns at once: the
    // second gets the time to do so before the hook is let go.
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
        << "the second stop returned while the request thread ran its hooks";
    hook.open();
    EXPECT_TRUE(second.get()) << "the second stop returned while a runtime thread still ran";
    EXPECT_TRUE(first.get());
    EXPECT_FALSE(runtime.isRunning());
    EXPECT_EQ(hookRuns.load(), 1) << "the hooks run once for each end of the thread";
}

// The loop asked for while a stop is under way is never the stopped thread's
// (work posted there would be dropped with it), and the stop that is under
// way still ends whatever it started.
TEST_F(NetworkRuntimeTest, ALoopAskedForDuringAStopIsTheThreadStartedAfterIt) {
    platform::NetworkRuntime::shared().stop();
    platform::NetworkRuntime runtime;
    testsupport::Gate hook;  // held on its first run, on the request thread
    runtime.addStopHook([&] { hook.passFirst(); });
    std::shared_ptr<platform::RunLoop> stopped = runtime.requestLoop();
    auto stopping = std::async(std::launch::async, [&] { runtime.stop(); });
    ASSERT_TRUE(hook.awaitArrival());
    auto asking = std::async(std::launch::async, [&] { return runtime.requestLoop(); });
    EXPECT_EQ(asking.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "handed out before the stopped thread had ended";
    hook.open();
    stopping.get();
    std::shared_ptr<platform::RunLoop> asked = asking.get();
    ASSERT_TRUE(asked);
    EXPECT_NE(asked, stopped);
    runtime.stop();
    EXPECT_FALSE(runtime.isRunning());
    EXPECT_FALSE(running("net-requests"));
}

// Stops in a row, one from a stop hook on the request thread itself, one
// whose hook starts the transfer thread again, and a start after each: each
// behaves as the first.
TEST_F(NetworkRuntimeTest, StopsInARowFromAnyThreadEndEveryThreadTheyFindOrStart) {
    platform::NetworkRuntime::shared().stop();
    platform::NetworkRuntime runtime;
    std::atomic<int> mode{0}, hookRuns{0};
    runtime.addStopHook([&] {
        ++hookRuns;
        if (mode == 1) runtime.stop();            // from the thread itself: asks, returns
        if (mode == 2) runtime.transferEngine();  // starts the transfer thread again
    });
    for (int round = 0; round < 3; ++round) {
        for (int m : {0, 1, 2}) {
            mode = m;
            const int before = hookRuns;
            auto loop = runtime.requestLoop();
            ASSERT_TRUE(loop) << round << " " << m;
            std::atomic<bool> served{false};
            ASSERT_TRUE(loop->performAndWait([&] { served = true; })) << round << " " << m;
            EXPECT_TRUE(served.load());
            runtime.stop();
            runtime.stop();
            EXPECT_EQ(hookRuns - before, 1) << round << " " << m;
            EXPECT_FALSE(runtime.isRunning()) << round << " " << m;
            EXPECT_FALSE(running("net-requests")) << round << " " << m;
            EXPECT_FALSE(running("http-transfers")) << round << " " << m;
        }
    }
}

// A task that throws ends only the request thread: the runtime hands out no
// dead loop, the next use starts another thread and a stop still returns.
TEST_F(NetworkRuntimeTest, ATaskThatThrowsEndsTheRequestThreadAndTheNextUseStartsAnother) {
    platform::NetworkRuntime::shared().stop();
    platform::NetworkRuntime runtime;
    std::shared_ptr<platform::RunLoop> first = runtime.requestLoop();
    ASSERT_TRUE(first);
    first->perform([] { throw std::runtime_error("a task failed"); }, platform::defaultModes());
    ASSERT_TRUE(testsupport::eventually([&] { return !running("net-requests"); }, std::chrono::seconds(5)));
    EXPECT_FALSE(runtime.isRunning()) << "the thread of a task that threw still counts as running";
    std::shared_ptr<platform::RunLoop> next = runtime.requestLoop();
    ASSERT_TRUE(next);
    EXPECT_NE(next, first);
    std::atomic<bool> served{false};
    EXPECT_TRUE(next->performAndWait([&] { served = true; }));
    EXPECT_TRUE(served.load());
    runtime.stop();
    EXPECT_FALSE(runtime.isRunning());
    EXPECT_FALSE(running("net-requests"));
}

// A stop from a task on the request thread itself ends that thread once the
// task has returned, and a stop from another thread afterwards returns.
TEST_F(NetworkRuntimeTest, AStopFromATaskOnTheRequestThreadEndsThatThread) {
    platform::NetworkRuntime::shared().stop();
    platform::NetworkRuntime runtime;
    std::atomic<int> hookRuns{0};
    runtime.addStopHook([&] { ++hookRuns; });
    std::shared_ptr<platform::RunLoop> loop = runtime.requestLoop();
    ASSERT_TRUE(loop);
    std::atomic<bool> asked{false};
    loop->perform(
        [&] {
            runtime.stop();
            asked = true;
        },
        platform::defaultModes());
    EXPECT_TRUE(testsupport::eventually([&] { return asked && !running("net-requests"); }, std::chrono::seconds(5)))
        << "the request thread went on after a stop from its own task";
    runtime.stop();
    EXPECT_FALSE(runtime.isRunning());
    EXPECT_EQ(hookRuns.load(), 1);
}

// Streams hand the transfer thread its jobs; once it has taken them all, a
// stop ends it and starts nothing.
TEST_F(NetworkRuntimeTest, AStopAfterTheTransfersWereServedStartsNoThread) {
    fake_.route("/", FakeReply::text("served"));
    auto& runtime = platform::NetworkRuntime::shared();
    runtime.stop();
    for (int i = 0; i < 3; ++i) {
        auto done = std::make_shared<RuntimeEnds>();
        auto r = NetHTTPRequest::requestWithURL(u(fake_.url("/")));
        r->setDelegate(done);
        r->startAsynchronous();
        ASSERT_TRUE(pumpMainUntil([&] { return !done->events.empty(); })) << i;
        EXPECT_EQ(done->events, std::vector<std::string>{"finished"}) << i;
    }
    const uint64_t mark = platform::threadStartMark();
    runtime.stop();
    EXPECT_EQ(platform::threadStartMark(), mark) << "the stop started a runtime thread again";
    EXPECT_FALSE(runtime.isRunning());
}

// No network thread can be started: a request started then fails through its
// failure path with an error of its own and gives up its place in the queue,
// a cancel of one not yet started does nothing, and once threads are there
// again requests run.
TEST_F(NetworkRuntimeTest, ARequestWhoseThreadIsRefusedFailsAndACancelDoesNothing) {
    fake_.route("/", FakeReply::text("served"));
    platform::NetworkRuntime::shared().stop();
    auto waiting = NetHTTPRequest::requestWithURL(u(fake_.url("/")));
    auto refused = std::make_shared<RuntimeEnds>();
    auto r = NetHTTPRequest::requestWithURL(u(fake_.url("/")));
    r->setDelegate(refused);
    platform::refuseNextThreadStarts(1000);
    waiting->cancel();
    r->startAsynchronous();
    platform::refuseNextThreadStarts(0);
    ASSERT_TRUE(pumpMainUntil([&] { return !refused->events.empty(); }));
    EXPECT_EQ(refused->events, std::vector<std::string>{"failed 1"});
    ASSERT_TRUE(r->error());
    EXPECT_NE(r->error()->description.find("No thread could be started"), std::string::npos) << r->error()->description;
    EXPECT_TRUE(r->isFinished());
    EXPECT_EQ(NetHTTPRequest::executingRequestCount(), 0) << "the failed request kept its place in the queue";
    EXPECT_FALSE(waiting->error()) << "a cancel with no thread to run it did something";
    EXPECT_FALSE(waiting->isFinished());

    auto done = std::make_shared<RuntimeEnds>();
    auto next = NetHTTPRequest::requestWithURL(u(fake_.url("/")));
    next->setDelegate(done);
    next->startAsynchronous();
    ASSERT_TRUE(pumpMainUntil([&] { return !done->events.empty(); }));
    EXPECT_EQ(done->events, std::vector<std::string>{"finished"});
    EXPECT_EQ(fake_.requestCount(), 1u) << "the refused request went out after all";
}

TEST_F(NetworkRuntimeTest, ACopyCarriesEverySettingAndAHeadRequestItsMainRequestsOwn) {
    auto cache = std::make_shared<NetCacheDelegate>();
    auto form = NetFormDataRequest::requestWithURL(u(fake_.url("/form")));
    form->setRequestMethod("PUT");
    form->setUseHTTPVersionOne(true);
    form->setDidFinishSelector([](NetHTTPRequestDelegate&, const NetHTTPRequestPtr&) {});
    form->setUserInfo(platform::Value::dictionary({{"tag", 7}}));
    form->addRequestHeader("X-Trace", "t");
    platform::HTTPCookie cookie;
    cookie.name = "c";
    cookie.value = "1";
    form->setRequestCookies({cookie});
    form->setUseCookiePersistence(false);
    form->setPostBody(NetBytes{'b'});
    form->setShouldCompressRequestBody(true);
    form->setAllowCompressedResponse(false);
    form->setShouldWaitToInflateCompressedResponses(false);
    form->setDefaultResponseEncoding(NetUTF8StringEncoding);
    form->setDownloadDestinationPath(home_.file("dest"));
    form->setAllowResumeForFileDownloads(true);
    form->setTimeOutSeconds(33);
    form->setNumberOfTimesToRetryOnTimeout(2);
    form->setShouldRedirect(false);
    form->setShouldUseRFC2616RedirectBehaviour(true);
    form->setShouldAttemptPersistentConnection(false);
    form->setPersistentConnectionTimeoutSeconds(5);
    form->setValidatesSecureCertificate(false);
    form->setClientCertificates({"client.pem"});
    form->setUsername("ann");
    form->setPassword("pw");
    form->setDomain("d");
    form->setShouldPresentCredentialsBeforeChallenge(false);
    form->setUseSessionPersistence(false);
    form->setUseKeychainPersistence(true);
    form->setProxyHost("proxy.invalid");
    form->setProxyPort(3128);
    form->setProxyType("SOCKS");
    form->setDownloadCache(cache);
    form->setCachePolicy(4);
    form->setShowAccurateProgress(false);
    ASSERT_FALSE(form->options() == NetHTTPRequest::requestWithURL(u(fake_.url("/form")))->options());

    auto copy = form->copy();
    EXPECT_TRUE(copy->options() == form->options()) << "every setting, as one value";
    EXPECT_FALSE(copy->userInfo().sharesStorageWith(form->userInfo())) << "caller data is copied deeply";
    EXPECT_EQ(copy->url()->absoluteString(), fake_.url("/form"));

    auto head = form->HEADRequest();
    EXPECT_EQ(head->requestMethod(), "HEAD");
    EXPECT_EQ(head->mainRequest(), form);
    EXPECT_FALSE(head->postBody());
    EXPECT_TRUE(head->downloadDestinationPath().empty());
    EXPECT_EQ(head->requestHeaders(), form->requestHeaders());
    EXPECT_EQ(head->timeOutSeconds(), 33);
    EXPECT_EQ(head->options().proxyHost, "proxy.invalid");
    EXPECT_EQ(head->options().clientCertificates, form->options().clientCertificates);
}

TEST_F(NetworkRuntimeTest, ARequestWhoseCacheHasGoneRunsAndEndsWithoutIt) {
    fake_.route("/", FakeReply::text("fresh"));
    auto cache = std::make_shared<NetCacheDelegate>();
    auto r = NetHTTPRequest::requestWithURL(u(fake_.url("/")), cache, 0);
    EXPECT_EQ(r->downloadCache(), cache);
    cache.reset();
    EXPECT_EQ(r->downloadCache(), nullptr) << "held weakly";
    r->startSynchronous();
    EXPECT_EQ(r->responseString(), "fresh");
    r.reset();  // destroyed after its cache: nothing reaches the cache that is gone
}

#ifndef NDEBUG
TEST_F(NetworkRuntimeTest, SettingsAreForTheTimeBeforeTheStart) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    fake_.route("/", FakeReply::text("ok"));
    auto r = NetHTTPRequest::requestWithURL(u(fake_.url("/")));
    r->startSynchronous();
    EXPECT_DEATH(r->setTimeOutSeconds(1), "before it starts");
}
#endif
