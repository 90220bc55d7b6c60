// What the picture pool promises when it picks a worker and when the system
// refuses it a thread: each case builds, with gates, the schedule in which a
// broken pool would show it.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "Classes/shell/widgets/image_load_pool.h"
#include "platform/foundation/thread.h"
#include "tests/support/gate.h"
#include "tests/support/thread_state.h"

namespace {

using testsupport::Gate;
using testsupport::kHangBound;

bool within(const std::shared_future<void>& done) { return done.wait_for(kHangBound) == std::future_status::ready; }

// Whatever a test leaves of the refusals it asked for is lifted at its end.
class ImageLoadPoolPromises : public ::testing::Test {
protected:
    void TearDown() override { platform::refuseNextThreadStarts(0); }
};

// A job `submit` hands over while a stop of the pool waits for the worker
// running `held`: the job is due for that worker's restart at the stop's end.
// release() makes the system refuse that restart and the one more start the
// pool then tries, and lets the held job end.
class StopUnderWay {
public:
    explicit StopUnderWay(ImageLoadPool& pool) : pool_(pool) {}
    ~StopUnderWay() {
        held_.open();
        if (stopper_.joinable()) stopper_.join();
    }

    // The worker runs the held job; a stop of the pool has been asked of it.
    [[nodiscard]] bool begin() {
        pool_.submit([this] { held_.pass(); });
        if (!held_.awaitArrival()) return false;
        stopper_ = std::thread([this] { pool_.stop(); });
        // The stop asks the worker to end before it waits for it.
        return testsupport::eventually([this] { return pool_.startedThreads() == 0; });
    }
    void release() {
        platform::refuseNextThreadStarts(2);
        held_.open();
    }
    void awaitStopped() { stopper_.join(); }

private:
    ImageLoadPool& pool_;
    Gate held_;
    std::thread stopper_;
};

// A job handed to a worker waiting for one makes it busy there and then: the
// next job goes to the other worker, which starts and runs it beside the
// first, rather than queueing behind the first on a worker already woken.
TEST_F(ImageLoadPoolPromises, SecondJobRunsBesideTheFirstWhileTheFirstWorkerIsBusy) {
    ImageLoadPool pool(2);
    std::atomic<pid_t> firstWorker{0};
    pool.submit([&firstWorker] { firstWorker = testsupport::currentThreadId(); });
    pool.waitUntilIdle();
    ASSERT_EQ(pool.startedThreads(), 1u);
    // The worker that ran it now waits in its run for the next job.
    ASSERT_TRUE(testsupport::awaitAsleep(firstWorker.load()));

    // The second submit follows the first at once, while the worker woken
    // for the first job is still waking up: a pool that left that worker
    // marked as waiting would hand it the second job too, and the other
    // worker, never started, would not run it.
    std::promise<void> secondRuns;
    std::shared_future<void> secondRan = secondRuns.get_future().share();
    std::atomic<bool> side{false};
    pool.submit([secondRan, &side] { side = within(secondRan); });
    pool.submit([&secondRuns] { secondRuns.set_value(); });
    pool.waitUntilIdle();
    EXPECT_TRUE(side) << "the second job waited for the first job's worker while the other one was free";
    EXPECT_EQ(pool.startedThreads(), 2u);
}

// A job the pool fails lets go of what it captured before its `failed` runs,
// whether its own start was refused or the restart it was due for.
TEST_F(ImageLoadPoolPromises, FailedJobLetsGoOfItsCapturesBeforeItsSubmitterHears) {
    struct Case {
        const char* name;
        bool duringStop;
    };
    for (const Case& c : {Case{"its own start refused", false}, Case{"its restart after a stop refused", true}}) {
        SCOPED_TRACE(c.name);
        ImageLoadPool pool(2);
        StopUnderWay stop(pool);
        if (c.duringStop) ASSERT_TRUE(stop.begin());

        auto capture = std::make_shared<int>(0);
        std::weak_ptr<int> watched = capture;
        std::atomic<int> failures{0};
        std::atomic<bool> ran{false}, heldAtFailure{false};
        if (!c.duringStop) platform::refuseNextThreadStarts(1);
        pool.submit([capture = std::move(capture), &ran] { ran = true; },
                    [watched, &failures, &heldAtFailure] {
                        heldAtFailure = !watched.expired();
                        ++failures;
                    });
        if (c.duringStop) {
            EXPECT_EQ(failures, 0) << "failed while its worker may still restart";
            stop.release();
            stop.awaitStopped();
        }
        platform::refuseNextThreadStarts(0);

        EXPECT_EQ(failures, 1);
        EXPECT_FALSE(heldAtFailure) << "the job's captures were still held when its submitter heard";
        EXPECT_TRUE(watched.expired());
        EXPECT_FALSE(ran);
    }
}

// An idle wait that began while a job was queued returns when that job fails:
// here the job is due for a worker whose restart the system refuses, and no
// other worker runs.
TEST_F(ImageLoadPoolPromises, IdleWaitUnderWayReturnsWhenTheQueuedJobFails) {
    ImageLoadPool pool(2);
    StopUnderWay stop(pool);
    ASSERT_TRUE(stop.begin());
    std::atomic<bool> failed{false};
    pool.submit([] {}, [&failed] { failed = true; });

    std::atomic<pid_t> waiterId{0};
    std::promise<void> returned;
    std::shared_future<void> waitReturned = returned.get_future().share();
    std::thread waiter([&] {
        waiterId = testsupport::currentThreadId();
        pool.waitUntilIdle();
        returned.set_value();
    });
    // The wait is under way: it saw the queued job and sleeps.
    EXPECT_TRUE(testsupport::eventually([&] { return waiterId.load() != 0; }) &&
                testsupport::awaitAsleep(waiterId.load()));

    stop.release();
    stop.awaitStopped();
    EXPECT_TRUE(failed);
    const bool waitEnded = within(waitReturned);
    EXPECT_TRUE(waitEnded) << "the idle wait went on after the queued job failed";
    if (!waitEnded) {
        // A job that runs ends the wait, so the test can end.
        platform::refuseNextThreadStarts(0);
        pool.submit([] {});
    }
    waiter.join();
}

}  // namespace
