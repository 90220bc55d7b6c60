// The picture pool's stop, in this process and at the exit of a program that
// returns from main while a picture is still loading.

#include "Classes/shell/widgets/image_load_pool.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Classes/shell/widgets/image_cache.h"
#include "platform/foundation/files.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/thread.h"
#include "tests/fakes/http/http_fake.h"
#include "tests/support/gate.h"
#include "tests/support/private_member.h"
#include "tests/support/temp_home.h"
#include "tests/widgets/widget_fixture.h"

extern char** environ;

namespace testsupport {
struct PoolWorkers {
    friend constexpr auto memberOf(PoolWorkers);
};
template struct PrivateMember<PoolWorkers, &ImageLoadPool::workers_>;
struct PoolMutex {
    friend constexpr auto memberOf(PoolMutex);
};
template struct PrivateMember<PoolMutex, &ImageLoadPool::mutex_>;
}  // namespace testsupport

namespace widgettest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::eventually;
using testsupport::kHangBound;

// Stops of the pool's workers that wait now for a worker to end.
int stopsWaiting(ImageLoadPool& pool) {
    int waiting = 0;
    for (const auto& worker : pool.*memberOf(testsupport::PoolWorkers{}))
        waiting += worker.thread->stopsWaitingForTesting();
    return waiting;
}

// Stops that wait now for worker `i` to end.
int stopsWaitingFor(ImageLoadPool& pool, size_t i) {
    return (pool.*memberOf(testsupport::PoolWorkers{}))[i].thread->stopsWaitingForTesting();
}

// Threads the pool's workers have started so far.
unsigned long workerStarts(ImageLoadPool& pool) {
    unsigned long starts = 0;
    for (const auto& worker : pool.*memberOf(testsupport::PoolWorkers{})) starts += worker.thread->starts();
    return starts;
}

// A large picture whose body comes a byte every 50 ms: its download would take minutes.
fakes::FakeReply endlessPicture() {
    fakes::FakeReply r;
    r.body = pngBytes(1500, 1500);
    r.header("Content-Type", "image/png");
    r.action = fakes::FakeReply::Action::Trickle;
    return r;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

class ImageLoadPoolTest : public ::testing::Test {
protected:
    ImageLoadPoolTest() {
        server_.route("/endless.png", endlessPicture());
        server_.route("/small.png", [](const fakes::RecordedRequest&) {
            fakes::FakeReply r;
            r.body = pngBytes(4, 4);
            r.header("Content-Type", "image/png");
            return r;
        });
    }

    testsupport::TempHome home_;
    fakes::HttpFake server_;
};

TEST_F(ImageLoadPoolTest, AStopAbandonsTheRunningDownloadDropsTheQueueAndTheNextJobStartsAgain) {
    ImageLoadPool pool(1);
    const std::string endless = server_.url("/endless.png");
    std::atomic<bool> finished{false}, queuedRan{false};
    std::optional<ImageBytes> got = ImageBytes{};
    pool.submit([&] {
        got = ImageCache::standard().getNSDataFromUrl(endless);
        finished = true;
    });
    pool.submit([&] { queuedRan = true; });
    ASSERT_TRUE(server_.waitForRequests(1, 10000));

    const auto start = Clock::now();
    pool.stop();
    const double took = secondsSince(start);
    std::printf("the stop took %.3f s\n", took);
    EXPECT_LT(took, 10.0) << "the stop waited for the download";
    EXPECT_TRUE(finished.load());
    EXPECT_FALSE(got) << "an abandoned download brings nothing";
    EXPECT_FALSE(platform::fileExists(
        platform::joinPath(ImageCache::cacheFolder(), *ImageCache::standard().getFilenameFromUrl(endless))));
    EXPECT_FALSE(queuedRan.load()) << "a job not yet started is dropped";
    EXPECT_EQ(pool.startedThreads(), 0u);

    // The next job starts a worker again.
    std::optional<ImageBytes> small;
    pool.submit([&] { small = ImageCache::standard().getNSDataFromUrl(server_.url("/small.png")); });
    pool.waitUntilIdle();
    EXPECT_TRUE(small);
    EXPECT_EQ(pool.startedThreads(), 1u);
}

TEST_F(ImageLoadPoolTest, TheHooksOfARunningJobAreCalledByTheStopAndAtOnceAfterIt) {
    ImageLoadPool pool(1);
    HeldWork held;
    std::atomic<int> calls{0}, lateCalls{0};
    std::atomic<bool> abandonedBefore{true}, abandonedAfter{false};
    pool.submit([&] {
        abandonedBefore = ImageLoadPool::abandoned();
        {
            // As a download's cancel would, the hook ends the wait.
            ImageLoadPool::Abandon hook([&] {
                ++calls;
                held.release();
            });
            held.hold();
        }
        abandonedAfter = ImageLoadPool::abandoned();
        ImageLoadPool::Abandon late([&] { ++lateCalls; });
    });
    held.awaitStart();
    pool.stop();
    EXPECT_FALSE(abandonedBefore.load());
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(abandonedAfter.load());
    EXPECT_EQ(lateCalls.load(), 1) << "a hook set once the job is abandoned is called at once";
    EXPECT_FALSE(ImageLoadPool::abandoned()) << "outside a job nothing is abandoned";
    ImageLoadPool::Abandon outside([&] { ++calls; });
    pool.stop();
    EXPECT_EQ(calls.load(), 1);
}

// Two stops at once while a job goes on past its abandon (as a decode
// would): neither returns before the job has ended, and its hook runs once.
TEST_F(ImageLoadPoolTest, TwoStopsAtOnceBothReturnOnlyAfterTheWorkersEnded) {
    ImageLoadPool pool(2);
    HeldWork held;
    std::atomic<bool> ended{false};
    std::atomic<int> hookCalls{0};
    pool.submit([&] {
        ImageLoadPool::Abandon hook([&] { ++hookCalls; });
        held.hold();
        ended = true;
    });
    held.awaitStart();
    auto stop = [&] {
        pool.stop();
        return ended.load();
    };
    auto first = std::async(std::launch::async, stop);
    auto second = std::async(std::launch::async, stop);
    // The job is let go only once both stops wait for its worker, or one
    // returned without waiting.
    EXPECT_TRUE(eventually([&] {
        return stopsWaiting(pool) == 2 || first.wait_for(0s) == std::future_status::ready ||
               second.wait_for(0s) == std::future_status::ready;
    }));
    EXPECT_EQ(first.wait_for(0s), std::future_status::timeout) << "a stop returned while the job ran";
    EXPECT_EQ(second.wait_for(0s), std::future_status::timeout) << "a stop returned while the job ran";
    held.release();
    EXPECT_TRUE(first.get()) << "a stop returned while a worker still ran its job";
    EXPECT_TRUE(second.get()) << "a stop returned while a worker still ran its job";
    EXPECT_EQ(hookCalls.load(), 1);
    EXPECT_EQ(pool.startedThreads(), 0u);
}

// A job handed over once the stop has reached its worker is not abandoned
// with the running one: the worker starts again after the stop and runs it.
TEST_F(ImageLoadPoolTest, AJobSubmittedDuringAStopRunsAfterIt) {
    ImageLoadPool pool(1);
    HeldWork held;
    pool.submit([&] { held.hold(); });
    held.awaitStart();
    auto stopping = std::async(std::launch::async, [&] { pool.stop(); });
    ASSERT_TRUE(eventually([&] { return pool.startedThreads() == 0; })) << "the stop never reached the worker";
    std::atomic<bool> ran{false}, abandonedWhenRun{true};
    pool.submit([&] {
        abandonedWhenRun = ImageLoadPool::abandoned();
        ran = true;
    });
    held.release();
    stopping.get();
    pool.waitUntilIdle();
    EXPECT_TRUE(ran.load()) << "the job was left waiting";
    EXPECT_FALSE(abandonedWhenRun.load());
    EXPECT_EQ(pool.startedThreads(), 1u);
}

// A thread the system refuses is never waited for: a job handed to a worker
// whose restart at the end of a stop is refused runs on the one more start
// the pool tries, or fails to its submitter when that is refused too, and so
// does a job whose own start is refused; either way the idle wait returns,
// and the next job starts a worker as ever.
struct RefusedCase {
    const char* name;
    bool duringStop;  // handed over while a stop waits for the worker's running job
    int refusals;     // thread starts the system refuses from then on
    bool runs;        // else it fails
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class ImageLoadPoolRefusedTest : public ImageLoadPoolTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ImageLoadPoolRefusedTest, AJobWhoseThreadIsRefusedRunsOrFailsAndTheIdleWaitReturns) {
    const RefusedCase c = GetParam();
    ImageLoadPool pool(1);
    HeldWork held;
    std::future<void> stopping;
    if (c.duringStop) {
        pool.submit([&] { held.hold(); });
        held.awaitStart();
        stopping = std::async(std::launch::async, [&] { pool.stop(); });
        ASSERT_TRUE(eventually([&] { return stopsWaiting(pool) == 1; })) << "the stop never waited for the job";
    } else {
        platform::refuseNextThreadStarts(c.refusals);
    }
    std::atomic<int> ran{0}, failed{0};
    pool.submit([&] { ++ran; }, [&] { ++failed; });
    if (c.duringStop) {
        platform::refuseNextThreadStarts(c.refusals);
        held.release();
        stopping.get();
    }
    platform::refuseNextThreadStarts(0);

    auto idle = std::async(std::launch::async, [&] { pool.waitUntilIdle(); });
    const bool returned = idle.wait_for(kHangBound) == std::future_status::ready;
    if (!returned) pool.submit([] {});  // a worker for the stranded job, so the wait ends
    idle.get();
    EXPECT_TRUE(returned) << "the idle wait waited for a thread the system refused";
    EXPECT_EQ(ran.load(), c.runs ? 1 : 0);
    EXPECT_EQ(failed.load(), c.runs ? 0 : 1) << "the submitter never heard";

    std::atomic<bool> next{false};
    pool.submit([&] { next = true; });
    pool.waitUntilIdle();
    EXPECT_TRUE(next.load());
    EXPECT_EQ(pool.startedThreads(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Refusals, ImageLoadPoolRefusedTest,
                         ::testing::Values(RefusedCase{"RestartRefusedTheRetryRunsIt", true, 1, true},
                                           RefusedCase{"RestartAndRetryRefused", true, 2, false},
                                           RefusedCase{"StartRefused", false, 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A submit hands over its job and its wake under the pool's lock: a stop
// cannot drop the job between the two, so no wake comes after a stop for a
// job that stop dropped (it would start a worker for nothing). Just before
// the wake, a stop from another thread goes through if the lock lets it.
TEST_F(ImageLoadPoolTest, AStopCannotComeBetweenASubmitsJobAndItsWake) {
    ImageLoadPool pool(1);
    platform::Mutex& lock = pool.*memberOf(testsupport::PoolMutex{});
    pool.setBeforeWakeForTesting([&] {
        std::async(std::launch::async, [&] {
            if (!lock.try_lock()) return;
            lock.unlock();
            pool.stop();
        }).get();
    });
    std::atomic<bool> ran{false};
    pool.submit([&] { ran = true; });
    pool.setBeforeWakeForTesting(nullptr);
    pool.waitUntilIdle();
    if (!ran) EXPECT_EQ(pool.startedThreads(), 0u) << "a worker started for a job a stop dropped";
    EXPECT_TRUE(ran.load());
}

// A job handed over during a stop while every worker is busy (after the stop
// dropped the queue, before it reached a worker: from the running job's
// abandon hook) is queued with no wake. It runs once, by the worker that
// finishes first: during the stop by the worker the stop has not reached,
// which starts nothing after it; or, when that is the stopped worker, after
// its stop by its one start again.
enum class FreedFirst { TheWorkerNotYetStopped, TheWorkerBeingStopped };

void PrintTo(FreedFirst f, std::ostream* os) {
    *os << (f == FreedFirst::TheWorkerNotYetStopped ? "the worker not yet stopped" : "the worker being stopped");
}

class ImageLoadPoolBusyStopTest : public ImageLoadPoolTest, public ::testing::WithParamInterface<FreedFirst> {};

TEST_P(ImageLoadPoolBusyStopTest, AJobQueuedDuringAStopWithEveryWorkerBusyRunsOnceAndStartsNoMore) {
    const bool stoppedFirst = GetParam() == FreedFirst::TheWorkerBeingStopped;
    ImageLoadPool pool(2);
    HeldWork first, second;  // the jobs of workers 0 and 1, which the stop reaches in that order
    std::atomic<bool> handed{false}, abandonedWhenRun{true};
    std::atomic<int> ran{0};
    pool.submit([&] {
        ImageLoadPool::Abandon hook([&] {
            if (handed.exchange(true)) return;
            pool.submit([&] {
                abandonedWhenRun = ImageLoadPool::abandoned();
                ++ran;
            });
        });
        first.hold();
    });
    first.awaitStart();
    pool.submit([&] { second.hold(); });
    second.awaitStart();
    ASSERT_EQ(workerStarts(pool), 2u);

    auto stopping = std::async(std::launch::async, [&] { pool.stop(); });
    ASSERT_TRUE(eventually([&] { return handed.load() && stopsWaitingFor(pool, 0) == 1; }));
    (stoppedFirst ? first : second).release();
    const bool runs = eventually([&] { return ran.load() > 0; });
    EXPECT_TRUE(runs) << "the job was left waiting";
    (stoppedFirst ? second : first).release();
    stopping.get();
    if (runs) pool.waitUntilIdle();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_FALSE(abandonedWhenRun.load());
    EXPECT_EQ(workerStarts(pool), stoppedFirst ? 3u : 2u) << "no start, or one more for a job served already";
    EXPECT_EQ(pool.startedThreads(), stoppedFirst ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Order, ImageLoadPoolBusyStopTest,
                         ::testing::Values(FreedFirst::TheWorkerNotYetStopped, FreedFirst::TheWorkerBeingStopped));

// A job cannot wait for its own worker to end: its stop is refused and
// changes nothing, and the jobs behind it still run.
TEST_F(ImageLoadPoolTest, AStopFromOneOfItsJobsIsRefused) {
    ImageLoadPool pool(1);
    std::promise<bool> stopped;
    std::atomic<bool> abandonedAfter{true}, nextRan{false};
    pool.submit([&] {
        stopped.set_value(pool.stop());
        abandonedAfter = ImageLoadPool::abandoned();
    });
    pool.submit([&] { nextRan = true; });
    pool.waitUntilIdle();
    EXPECT_FALSE(stopped.get_future().get());
    EXPECT_FALSE(abandonedAfter.load());
    EXPECT_TRUE(nextRan.load());
    EXPECT_EQ(pool.startedThreads(), 1u);
}

// A stop drops the queued jobs and the wakes that stood for them: it returns
// with no worker running, though the worker woken for a job had not yet
// taken it (the system starts threads late on a busy machine: many rounds).
TEST_F(ImageLoadPoolTest, AStopRightAfterASubmitReturnsWithNoWorkerRunning) {
    ImageLoadPool pool(2);
    std::atomic<int> ran{0};
    for (int round = 0; round < 200; ++round) {
        const uint64_t mark = platform::threadStartMark();
        pool.submit([&] { ++ran; });
        pool.submit([&] { ++ran; });
        pool.stop();
        ASSERT_TRUE(platform::runningThreadsStartedAfter(mark).empty())
            << "round " << round << ": a worker runs after the stop returned";
    }
    // Jobs after the stops run as ever.
    pool.submit([&] { ++ran; });
    pool.waitUntilIdle();
    EXPECT_GE(ran.load(), 1);
}

TEST_F(ImageLoadPoolTest, StopsInARowAndTheStartsAfterEachBehaveAsTheFirst) {
    ImageLoadPool pool(2);
    std::atomic<int> ran{0};
    for (int round = 0; round < 4; ++round) {
        pool.stop();
        pool.stop();
        EXPECT_EQ(pool.startedThreads(), 0u) << round;
        for (int i = 0; i < 3; ++i) pool.submit([&] { ++ran; });
        pool.waitUntilIdle();
        EXPECT_EQ(ran.load(), 3 * (round + 1)) << round;
        EXPECT_GE(pool.startedThreads(), 1u) << round;
        EXPECT_LE(pool.startedThreads(), 2u) << round;
    }
}

// Submits and stops from several threads at once: every job is run or
// dropped by a stop (its function released unrun), none is left queued, and
// no more than threadCount() jobs ever run at once.
TEST_F(ImageLoadPoolTest, SubmitsAndStopsFromManyThreadsLeaveNoJobWaiting) {
    ImageLoadPool pool(2);
    std::atomic<int> submitted{0}, ran{0}, released{0}, running{0}, most{0};
    struct Release {
        explicit Release(std::atomic<int>* count) : released(count) {}
        ~Release() { ++*released; }
        std::atomic<int>* released;
    };
    auto work = [&](unsigned seed) {
        for (int i = 0; i < 300; ++i) {
            seed = seed * 1103515245u + 12345u;
            if ((seed >> 16) % 8 == 0) {
                pool.stop();
                continue;
            }
            ++submitted;
            auto token = std::make_shared<Release>(&released);
            pool.submit([&, token, seed] {
                const int now = ++running;
                for (int seen = most.load(); seen < now && !most.compare_exchange_weak(seen, now);) {}
                if ((seed >> 20) % 4 == 0) std::this_thread::yield();
                --running;
                ++ran;
            });
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t) threads.emplace_back(work, t + 1);
    for (auto& t : threads) t.join();
    auto idle = std::async(std::launch::async, [&] { pool.waitUntilIdle(); });
    ASSERT_EQ(idle.wait_for(kHangBound), std::future_status::ready) << "a job was left waiting";
    // A worker a stop cut short before it took the job it was woken for
    // starts again for it; once it has taken it, a stop ends it for good.
    EXPECT_TRUE(eventually([&] {
        pool.stop();
        return pool.startedThreads() == 0;
    }));
    EXPECT_EQ(released.load(), submitted.load()) << "a job was neither run nor dropped";
    EXPECT_LE(ran.load(), submitted.load());
    EXPECT_LE(most.load(), 2);
}

// The exit of a program that returns from main while its picture pool
// downloads a large picture: it ends at once, cleanly, under the sanitizers.
TEST_F(ImageLoadPoolTest, AProgramReturningFromMainWithAPictureLoadingEndsAtOnce) {
    int toChild[2], fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    const std::string probe = CORVANE_IMAGE_EXIT_PROBE, childHome = home_.file("child");
    const std::string url = server_.url("/endless.png");
    char* argv[] = {const_cast<char*>(probe.c_str()), const_cast<char*>(childHome.c_str()),
                    const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, probe.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    ASSERT_EQ(spawned, 0) << probe;
    struct Reap {
        pid_t& pid;
        int in, out;
        ~Reap() {
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
            close(in);
            close(out);
        }
    } reap{pid, toChild[1], fromChild[0]};

    char started[8] = {};
    ASSERT_EQ(read(fromChild[0], started, 7), 7);
    EXPECT_STREQ(started, "started");
    ASSERT_TRUE(server_.waitForRequests(1, 10000)) << "the download never began";

    // Main returns now, with the download under way.
    const auto start = Clock::now();
    ASSERT_EQ(write(toChild[1], "x", 1), 1);
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    ASSERT_GE(pidfd, 0);
    pollfd ended{pidfd, POLLIN, 0};
    const int ready = poll(&ended, 1, 10000);  // a hang guard only
    close(pidfd);
    ASSERT_EQ(ready, 1) << "the program was still running 10 s after main returned";
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    pid = -1;
    std::printf("the program ended %.3f s after main returned\n", secondsSince(start));
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace widgettest
