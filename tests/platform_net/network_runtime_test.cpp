// The network runtime's threads as their owner ends them: a stop's hooks run
// however the request thread's last tasks end, a stop starts no thread for a
// job it ended, and a thread the system refuses reaches whoever waits for its
// job.
#include "platform/net/network_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/foundation/thread.h"
#include "platform/net/http_read_stream.h"
#include "tests/fakes/http/http_fake.h"
#include "tests/support/gate.h"

using namespace platform;

// A task queued before a stop throws, which ends the request thread: the
// hooks queued behind it (the request layer cancels what still runs there)
// still run before the thread ends, once.
TEST(NetworkRuntimeStop, RunsItsHooksWhenATaskQueuedBeforeItThrows) {
    NetworkRuntime::shared().stop();  // its threads carry the same names
    NetworkRuntime runtime;
    std::atomic<int> hookRuns{0};
    runtime.addStopHook([&] { ++hookRuns; });
    std::shared_ptr<RunLoop> loop = runtime.requestLoop();
    ASSERT_TRUE(loop);
    testsupport::Gate task;
    loop->perform(
        [&] {
            task.pass();
            throw std::runtime_error("a task failed");
        },
        defaultModes());
    ASSERT_TRUE(task.awaitArrival());
    auto stopping = std::async(std::launch::async, [&] { runtime.stop(); });
    // The stop has been asked (the thread no longer counts as running) while
    // the task still holds the thread.
    EXPECT_TRUE(testsupport::eventually([&] { return !runtime.isRunning(); }));
    task.open();
    stopping.get();
    EXPECT_EQ(hookRuns.load(), 1) << "the stop ended the request thread without its hooks";
    runtime.stop();
    EXPECT_EQ(hookRuns.load(), 1) << "a stop with no thread to end runs no hooks";
}

namespace {

// A caller asks for the loop while the request thread's stop holds it in a
// hook, and the restart at the stop's end is refused: the caller hears null
// (its own try refused too), not a loop no thread will hand out.
TEST(NetworkRuntimeRefusal, ACallerAskingForTheLoopDuringAStopWhoseRestartIsRefusedHearsNull) {
    NetworkRuntime::shared().stop();  // its threads carry the same names
    NetworkRuntime runtime;
    testsupport::Gate hook;  // held on the first stop's run of the hooks
    runtime.addStopHook([&] { hook.passFirst(); });
    ASSERT_TRUE(runtime.requestLoop());
    auto stopping = std::async(std::launch::async, [&] { runtime.stop(); });
    ASSERT_TRUE(hook.awaitArrival());
    std::atomic<bool> asking{false};
    auto asked = std::async(std::launch::async, [&] {
        asking = true;
        return runtime.requestLoop();
    });
    ASSERT_TRUE(testsupport::eventually([&] { return asking.load(); }));
    // The time to ask and wait while the stop is under way: asked after it,
    // the caller's own try is refused at once, which shows nothing.
    EXPECT_EQ(asked.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "handed out before the stopped thread had ended";
    refuseNextThreadStarts(2);  // the restart at the stop's end, then the caller's own try
    hook.open();
    stopping.get();
    const std::future_status status = asked.wait_for(testsupport::kHangBound);
    refuseNextThreadStarts(0);
    EXPECT_EQ(status, std::future_status::ready) << "the caller waits for a loop no thread will hand out";
    if (status != std::future_status::ready) runtime.requestLoop();  // a thread now starts and lets it go
    EXPECT_FALSE(asked.get()) << "a loop handed out although no thread could be started";
    // With threads to spare, the next ask starts one.
    std::shared_ptr<RunLoop> next = runtime.requestLoop();
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->performAndWait([] {}));
    runtime.stop();
    EXPECT_FALSE(runtime.isRunning());
}

// Waits in the place of a test thread's run loop. Once armed, the first wake
// that the transfer thread gives it (an event of a stream scheduled there)
// holds the transfer thread at `gate`, wherever that thread is.
//
// A loop is woken only while it waits: an event that reaches it while it runs
// is served without a wake, and would hold nothing. So arm() returns once the
// loop waits here, with nothing left to serve (false if it never does).
class HoldingWaiter final : public RunLoopWaiter {
public:
    explicit HoldingWaiter(testsupport::Gate& gate) : gate_(gate) {}
    [[nodiscard]] bool arm() {
        armed_ = true;
        return testsupport::eventually([this] {
            std::lock_guard lock(mutex_);
            return waiting_ && !woken_;
        });
    }
    void wait(TimePoint deadline) override {
        std::unique_lock lock(mutex_);
        waiting_ = true;
        while (!woken_ && now() < deadline) changed_.wait_for(lock, std::chrono::milliseconds(1));
        waiting_ = false;
        woken_ = false;
    }
    void wake() override {
        if (RestartableThread::Run::current() && armed_.exchange(false)) gate_.pass();
        {
            std::lock_guard lock(mutex_);
            woken_ = true;
        }
        changed_.notify_all();
    }

private:
    testsupport::Gate& gate_;
    std::atomic<bool> armed_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool woken_ = false;
    bool waiting_ = false;  // the loop waits here
};

// A thread whose run loop waits through a HoldingWaiter, for streams
// scheduled on it.
class HoldingThread {
public:
    HoldingThread() {
        std::promise<std::shared_ptr<RunLoop>> ready;
        thread_ = std::thread([this, &ready] {
            RunLoop& loop = RunLoop::current();
            loop.setWaiter(waiter_);
            ready.set_value(loop.shared_from_this());
            loop.runUntil([this] { return done_.load(); }, testsupport::kHoldBound, kDefaultRunLoopMode);
            loop.setWaiter(nullptr);
        });
        loop_ = ready.get_future().get();
    }
    ~HoldingThread() {
        done_ = true;
        loop_->wakeUp();
        thread_.join();
    }
    std::shared_ptr<HTTPReadStream> open(const std::string& url) {
        auto stream = createHTTPReadStream(HTTPRequestMessage::create("GET", url), nullptr);
        stream->schedule(*loop_, std::string(kDefaultRunLoopMode));
        EXPECT_TRUE(stream->open()) << url;
        return stream;
    }
    testsupport::Gate gate;
    const std::shared_ptr<HoldingWaiter> waiter_ = std::make_shared<HoldingWaiter>(gate);

private:
    std::shared_ptr<RunLoop> loop_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// A local server whose "/stall" never answers and whose "/" answers "served".
struct StallingFake : fakes::HttpFake {
    StallingFake() {
        fakes::FakeReply stall;
        stall.action = fakes::FakeReply::Action::Stall;
        route("/stall", stall);
        route("/", fakes::FakeReply::text("served"));
    }
};

}  // namespace

// A stream opened while the transfer thread's stop abandons the transfers it
// took, when the restart at the stop's end is refused: no thread will drive
// it, so it fails at once with an error of its own, and its close() returns.
TEST(NetworkRuntimeRefusal, AStreamOpenedDuringAStopWhoseRestartIsRefusedFailsAndClosesAtOnce) {
    StallingFake fake;
    NetworkRuntime::shared().stop();
    HoldingThread holding;
    auto stalled = holding.open(fake.url("/stall"));
    ASSERT_TRUE(fake.waitForRequests(1));
    // The stop abandons the stalled transfer; its failure, told to the
    // holding thread, holds the transfer thread after it took its queue.
    ASSERT_TRUE(holding.waiter_->arm());
    auto stopping = std::async(std::launch::async, [] { NetworkRuntime::shared().stop(); });
    ASSERT_TRUE(holding.gate.awaitArrival());
    auto late = holding.open(fake.url("/"));
    refuseNextThreadStarts(1);  // the restart at the stop's end
    holding.gate.open();
    stopping.get();
    refuseNextThreadStarts(0);
    NetErrorPtr error = late->error();
    EXPECT_TRUE(error && error->domain == kPosixErrorDomain && error->code == EAGAIN)
        << (error ? error->description : "no error: it waits for a thread that is not there");
    auto closing = std::async(std::launch::async, [&] { late->close(); });
    const std::future_status status = closing.wait_for(testsupport::kHangBound);
    EXPECT_EQ(status, std::future_status::ready) << "close() waits for a transfer no thread drives";
    if (status != std::future_status::ready) NetworkRuntime::shared().transferEngine();  // lets it go
    closing.get();
    stalled->close();
    EXPECT_EQ(fake.requestCount(), 1u) << "the failed stream's request went out after all";
    NetworkRuntime::shared().stop();
}

// After the restart at a stop's end is refused, and before its refusal hook
// has failed the transfers queued for it, another stream opens: its own wake
// starts a thread. That thread drives what is queued; the new stream is never
// failed as one no thread could be started for (here the next round of the
// stop ends the thread before its first take, and abandons it).
TEST(NetworkRuntimeRefusal, ATransferWhoseOwnWakeStartedAThreadIsNotFailedByAnEarlierRefusal) {
    StallingFake fake;
    NetworkRuntime::shared().stop();
    HoldingThread holding;
    auto stalled = holding.open(fake.url("/stall"));
    ASSERT_TRUE(fake.waitForRequests(1));
    std::future<void> stopping;
    // Held by the seams they hold, and let go however the test ends.
    auto refusal = std::make_shared<testsupport::Gate>(), runStart = std::make_shared<testsupport::Gate>();
    struct Seams {
        TransferThreadSeamsForTesting previous;
        std::vector<std::shared_ptr<testsupport::Gate>> gates;
        ~Seams() {
            setTransferThreadSeamsForTesting(std::move(previous));
            for (const auto& gate : gates) gate->open();
        }
    } seams{
        setTransferThreadSeamsForTesting({[refusal] { refusal->passFirst(); }, [runStart] { runStart->passFirst(); }}),
        {refusal, runStart}};
    ASSERT_TRUE(holding.waiter_->arm());
    stopping = std::async(std::launch::async, [] { NetworkRuntime::shared().stop(); });
    ASSERT_TRUE(holding.gate.awaitArrival());
    auto queued = holding.open(fake.url("/"));  // its job is the refused restart's
    refuseNextThreadStarts(1);                  // the restart at the stop's end
    holding.gate.open();
    ASSERT_TRUE(refusal->awaitArrival());
    refuseNextThreadStarts(0);
    auto own = holding.open(fake.url("/"));  // its wake starts a thread
    ASSERT_TRUE(runStart->awaitArrival());
    refusal->open();
    // The hook has run once the stop's next round asks the new thread to end.
    EXPECT_TRUE(testsupport::eventually([] { return !NetworkRuntime::shared().isRunning(); }));
    runStart->open();
    stopping.get();
    NetErrorPtr error = own->error();
    EXPECT_FALSE(error && error->domain == kPosixErrorDomain && error->code == EAGAIN)
        << "failed as if no thread could be started for it: " << error->description;
    own->close();
    queued->close();
    stalled->close();
    NetworkRuntime::shared().stop();
}

// A transfer handed over while the transfer thread serves another, just
// before a stop: the stop abandons it with the rest, and starts no thread
// again for it.
TEST(NetworkRuntimeStop, StartsNoThreadAgainForATransferItAbandoned) {
    StallingFake fake;
    NetworkRuntime::shared().stop();
    HoldingThread holding;
    // The reply's bytes, told to the holding thread, hold the transfer thread
    // in its pass, after it took its jobs.
    ASSERT_TRUE(holding.waiter_->arm());
    auto served = holding.open(fake.url("/"));
    ASSERT_TRUE(holding.gate.awaitArrival());
    auto handedOver = holding.open(fake.url("/stall"));
    auto stopping = std::async(std::launch::async, [] { NetworkRuntime::shared().stop(); });
    ASSERT_TRUE(testsupport::eventually([] { return !NetworkRuntime::shared().isRunning(); }));
    const uint64_t mark = threadStartMark();
    holding.gate.open();
    stopping.get();
    EXPECT_EQ(threadStartMark(), mark) << "the stop started a thread again for a transfer it had abandoned";
    NetErrorPtr error = handedOver->error();
    EXPECT_TRUE(error && error->code == kStreamConnectionLost) << (error ? error->description : "no error");
    handedOver->close();
    served->close();
    NetworkRuntime::shared().stop();
}
