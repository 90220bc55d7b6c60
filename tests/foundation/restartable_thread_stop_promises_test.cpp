// A stop meeting a run's own end (the promises of thread_lifecycle.h): a body
// that stops itself before taking the job it started for has answered that
// job, so no stop that follows starts a second run for it (1); and when the
// restart that a run's own end decides is refused, that run's thread, with
// the owner's refusal hook still running on it, stays the stop's to wait for
// (2, 3), and no call of another thread meanwhile joins it, under the class's
// lock or otherwise.
//
// Gates in the body and in the hook set every order. Every wait has a bound
// that only detects a hang; a hang among the runs' threads cannot be undone,
// so it ends the test program with the failure said.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/restartable_thread.h"
#include "platform/foundation/thread.h"
#include "tests/support/gate.h"

namespace {

using platform::RestartableThread;
using testsupport::eventually;
using testsupport::Gate;
using testsupport::kHangBound;

// A call made on a thread of its own, so that the test waits for it with a
// bound. Its thread is joined when it goes.
class BoundedCall {
public:
    explicit BoundedCall(std::function<bool()> call)
        : thread_([this, call = std::move(call)] {
              const bool answer = call();
              {
                  std::lock_guard lock(mutex_);
                  answer_ = answer;
                  done_ = true;
              }
              changed_.notify_all();
          }) {}
    ~BoundedCall() { thread_.join(); }
    BoundedCall(const BoundedCall&) = delete;
    BoundedCall& operator=(const BoundedCall&) = delete;

    // Whether the call returned within `bound`.
    bool returned(std::chrono::milliseconds bound = kHangBound) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [this] { return done_; });
    }
    bool returnedYet() { return returned(std::chrono::milliseconds(0)); }
    bool answer() {
        std::lock_guard lock(mutex_);
        return answer_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    bool answer_ = false;
    std::thread thread_;  // last: it starts once the rest is made
};

// Threads stuck on the class's lock or on each other cannot be unwound (the
// owner's destructor would wait for them as well): the failure is said and
// the program ends, rather than hanging until the runner's limit.
void endOnHang(bool returned, const char* what) {
    if (returned) return;
    ADD_FAILURE() << what << " (a hang: the test program ends here)";
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

// Waits until `stopping` waits for a run of `owner`, or has returned. The
// count is read under the class's lock, so it is read on a thread of its own:
// a stop that kept that lock while it waits would hang the reader with it.
void awaitStopWaiting(RestartableThread& owner, BoundedCall& stopping) {
    BoundedCall seen(
        [&] { return eventually([&] { return owner.stopsWaitingForTesting() == 1 || stopping.returnedYet(); }); });
    endOnHang(seen.returned(2 * kHangBound), "the class's lock stays taken while a stop waits for a run");
    ASSERT_TRUE(seen.answer()) << "the stop neither waited for the run nor returned";
}

// Opens the gates when the test leaves, early or not, before the owner's
// destructor waits for the threads they hold.
struct OpenOnExit {
    std::vector<Gate*> gates;
    ~OpenOnExit() {
        for (Gate* g : gates) g->open();
    }
};

class RestartableThreadStopPromises : public ::testing::Test {
protected:
    void TearDown() override { platform::refuseNextThreadStarts(0); }
};

// --- 1: a body that stops itself before taking its job has answered it ---

struct SelfStopCase {
    const char* name;
    bool stopsItself;         // run 1's body asks its own stop before it takes its job
    bool stoppedWhileItRuns;  // another thread's stop comes before run 1's body returns
    unsigned long runs;       // the threads the one job starts
};

void PrintTo(const SelfStopCase& c, std::ostream* os) { *os << c.name; }

struct FirstRunScript {
    std::weak_ptr<RestartableThread> owner;
    bool stopsItself = false;
    bool holds = false;
    Gate beforeReturn;  // run 1 waits here, its job untaken, when it `holds`
    std::atomic<bool> ownStopAnswer{false};
    std::atomic<int> bodies{0};
    std::atomic<int> taken{0};  // jobs taken by the runs after the first
};

RestartableThread::Body firstRunBody(std::shared_ptr<FirstRunScript> s) {
    return [s](RestartableThread::Run& run) {
        if (++s->bodies == 1) {
            if (s->stopsItself) {
                if (std::shared_ptr<RestartableThread> owner = s->owner.lock()) s->ownStopAnswer = owner->stop();
            }
            if (s->holds) s->beforeReturn.pass();
            return;  // without taking the job it started for
        }
        while (!run.stopping()) {
            if (run.takeWake()) ++s->taken;
            run.wait();
        }
    };
}

class RestartableThreadSelfStop : public RestartableThreadStopPromises,
                                  public ::testing::WithParamInterface<SelfStopCase> {};

TEST_P(RestartableThreadSelfStop, OneJobStartsOnlyTheRunsItNeeds) {
    const SelfStopCase& c = GetParam();
    auto s = std::make_shared<FirstRunScript>();
    s->stopsItself = c.stopsItself;
    s->holds = c.stoppedWhileItRuns;
    auto owner = std::make_shared<RestartableThread>("self-stop", firstRunBody(s));
    s->owner = owner;
    OpenOnExit letGo{{&s->beforeReturn}};
    const uint64_t mark = platform::threadStartMark();

    ASSERT_TRUE(owner->wake());  // run 1 starts for this job
    if (c.stoppedWhileItRuns) {
        ASSERT_TRUE(s->beforeReturn.awaitArrival());
        BoundedCall stopping([owner] { return owner->stop(); });
        // Run 1 goes on only once the stop waits for it: the stop came while it ran.
        ASSERT_NO_FATAL_FAILURE(awaitStopWaiting(*owner, stopping));
        EXPECT_FALSE(stopping.returnedYet()) << "the stop returned while run 1 still ran";
        s->beforeReturn.open();
        endOnHang(stopping.returned(), "the stop did not return once run 1 went on");
        EXPECT_TRUE(stopping.answer());
    } else {
        // Run 1 ends on its own, nobody stopping it: its thread exits, and
        // nothing is started after it.
        ASSERT_TRUE(eventually([&] { return s->bodies > 1 || platform::runningThreadsStartedAfter(mark).empty(); }));
    }
    EXPECT_EQ(owner->starts(), c.runs) << "threads started for the one job";
    if (c.stopsItself) EXPECT_TRUE(s->ownStopAnswer) << "a stop from the thread itself answers true at once";
    if (c.runs > 1) {
        EXPECT_TRUE(eventually([&] { return s->taken == 1; })) << "the job run 1 left was not served";
    }
    EXPECT_TRUE(owner->stop());
    EXPECT_EQ(owner->starts(), c.runs);
    EXPECT_EQ(s->bodies, static_cast<int>(c.runs));
    EXPECT_EQ(s->taken, static_cast<int>(c.runs) - 1);
}

INSTANTIATE_TEST_SUITE_P(JobAnswered, RestartableThreadSelfStop,
                         ::testing::Values(
                             // Its own stop answered the job: another thread's stop, coming while
                             // the run still runs, finds no job left and starts nothing.
                             SelfStopCase{"StopsItselfThenAnotherThreadStopsIt", true, true, 1},
                             SelfStopCase{"StopsItselfAndReturns", true, false, 1},
                             SelfStopCase{"ReturnsWithoutTaking", false, false, 1},
                             // The other side of the line: another thread's stop came first, the
                             // body left for it, and the job starts the next run.
                             SelfStopCase{"AnotherThreadStopsItBeforeItTakes", false, true, 2}),
                         [](const ::testing::TestParamInfo<SelfStopCase>& info) {
                             return std::string(info.param.name);
                         });

// --- 2: the restart a run's own end decides, refused ---

struct RefusedRestartScript {
    std::weak_ptr<RestartableThread> owner;
    Gate serving;  // run 1 holds here, its job taken, so that a second comes while it serves
    Gate inHook;   // the owner's refusal hook holds run 1's thread here
    std::atomic<int> bodies{0};
    std::atomic<int> taken{0};
    std::atomic<int> refusals{0};
    std::atomic<bool> hookAnswer{false};  // the hook's own wake()
    std::atomic<bool> hookEnded{false};
    std::atomic<bool> hookEndedAtStop{false};  // as the test's stop returned
};

RestartableThread::Body refusingBody(std::shared_ptr<RefusedRestartScript> s) {
    return [s](RestartableThread::Run& run) {
        const bool first = ++s->bodies == 1;
        while (!run.stopping()) {
            if (run.takeWake()) {
                ++s->taken;
                if (first) {
                    // Ends with the job that came while it served untaken:
                    // its own end restarts the thread for that job.
                    s->serving.pass();
                    return;
                }
            }
            run.wait();
        }
    };
}

// The owner's refusal hook: it has its waiter ask again, calling into the
// class from the refused run's thread. Only the first refusal is held.
std::function<void()> askAgainHook(std::shared_ptr<RefusedRestartScript> s) {
    return [s] {
        if (++s->refusals > 1) return;
        s->inHook.pass();
        std::shared_ptr<RestartableThread> owner = s->owner.lock();
        s->hookAnswer = owner && owner->wake();
        s->hookEnded = true;
    };
}

// An owner whose run 1 ends with a job it never took, the restart for it
// refused.
class RestartableThreadRefusedEnd : public RestartableThreadStopPromises {
protected:
    // Run 1 took its job, a second came while it served, it ended with that
    // one untaken, the system refused the thread its end started for it (the
    // first of `refusals`), and the owner's refusal hook now holds run 1's
    // thread.
    void endWithRefusedRestart(int refusals) {
        ASSERT_TRUE(owner->wake());
        ASSERT_TRUE(s->serving.awaitArrival());
        ASSERT_TRUE(owner->wake()) << "a job while run 1 serves";
        platform::refuseNextThreadStarts(refusals);
        s->serving.open();
        ASSERT_TRUE(s->inHook.awaitArrival()) << "the refused restart reached no hook";
    }

    const std::shared_ptr<RefusedRestartScript> s = std::make_shared<RefusedRestartScript>();
    const std::shared_ptr<RestartableThread> owner = [this] {
        RestartableThread::Options options;
        options.refused = askAgainHook(s);
        auto made = std::make_shared<RestartableThread>("refused-end", refusingBody(s), std::move(options));
        s->owner = made;
        return made;
    }();
    OpenOnExit letGo{{&s->serving, &s->inHook}};  // goes before the owner
};

// The stop waits for run 1's thread, which its refusal hook still holds, and
// keeps no lock of the class meanwhile: the hook's own call into the class
// returns, and the stop returns only after the hook has.
TEST_F(RestartableThreadRefusedEnd, StopWaitsForTheRunAndItsHook) {
    ASSERT_NO_FATAL_FAILURE(endWithRefusedRestart(1));
    {
        BoundedCall stopping([o = owner, sc = s] {
            const bool answer = o->stop();
            sc->hookEndedAtStop = sc->hookEnded.load();
            return answer;
        });
        ASSERT_NO_FATAL_FAILURE(awaitStopWaiting(*owner, stopping));
        EXPECT_FALSE(stopping.returnedYet()) << "the stop returned while run 1's thread was held in the refusal hook";
        s->inHook.open();
        endOnHang(stopping.returned(), "the stop did not return once the hook went on (its call into the class hung?)");
        EXPECT_TRUE(stopping.answer());
    }
    EXPECT_TRUE(s->hookEndedAtStop) << "the stop returned before the refusal hook on run 1's thread had";
    EXPECT_TRUE(s->hookAnswer) << "the hook's wake() during the stop is a job kept";
    // The stop's end tried the job again, and this time the thread came.
    EXPECT_TRUE(eventually([&] { return s->taken == 2; })) << "the job left by run 1 was not served";
    EXPECT_EQ(s->refusals, 1);
    EXPECT_TRUE(owner->stop());
    EXPECT_EQ(owner->starts(), 2u);
    EXPECT_EQ(s->bodies, 2);
}

// A call of another thread that decides a restart while run 1's hook runs
// (its thread ended for the lifecycle, so the new thread would join it first)
// and is refused: the refusal is its answer at once, and run 1's thread stays
// for the next thread to join. Joined on that call instead, under the class's
// lock, it would never return: the hook calls into the class, and run 1's
// thread takes the lock again after it.
enum class Ask { Wake, Start };

void PrintTo(Ask ask, std::ostream* os) { *os << (ask == Ask::Wake ? "wake()" : "start()"); }

class RestartableThreadRefusedAsk : public RestartableThreadRefusedEnd, public ::testing::WithParamInterface<Ask> {};

TEST_P(RestartableThreadRefusedAsk, AnswersFalseWithoutJoiningTheRun) {
    ASSERT_NO_FATAL_FAILURE(endWithRefusedRestart(2));
    {
        const Ask ask = GetParam();
        BoundedCall asking([o = owner, ask] { return ask == Ask::Wake ? o->wake() : o->start(); });
        endOnHang(asking.returned(),
                  "the refused call did not return while run 1's thread was held in its refusal hook: it joins "
                  "that thread");
        EXPECT_FALSE(asking.answer()) << "the system's refusal is the caller's answer";
    }
    EXPECT_FALSE(s->hookEnded);
    s->inHook.open();
    // The hook's wake() starts run 2, which joins run 1 first and takes the job.
    EXPECT_TRUE(eventually([&] { return s->taken == 2; })) << "the job left by run 1 was not served";
    EXPECT_TRUE(eventually([&] { return s->hookEnded.load(); }));
    EXPECT_TRUE(s->hookAnswer);
    EXPECT_EQ(s->refusals, 1) << "a refusal the caller heard is no restart decided later";
    EXPECT_TRUE(owner->stop());
    EXPECT_EQ(owner->starts(), 2u);
    EXPECT_EQ(s->bodies, 2);
}

INSTANTIATE_TEST_SUITE_P(ByCall, RestartableThreadRefusedAsk, ::testing::Values(Ask::Wake, Ask::Start),
                         [](const ::testing::TestParamInfo<Ask>& info) {
                             return std::string(info.param == Ask::Wake ? "Wake" : "Start");
                         });

}  // namespace
