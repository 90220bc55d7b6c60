// The one lifecycle of restartable threads, on real threads: each guarantee
// of its header in the orders that broke owners before, and a stress run of
// random orders from several threads for the shell's locking (every order of
// the decisions themselves is explored in thread_lifecycle_explorer_test.cpp).

#include "platform/foundation/restartable_thread.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/no_destructor.h"
#include "platform/foundation/thread.h"
#include "tests/support/gate.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using ThreadRun = RestartableThread::Run;

using testsupport::eventually;
using testsupport::Gate;
using testsupport::kHangBound;

// What a serving body shares with the test; held by the body, so a thread
// let go or outliving its owner never reads freed memory.
struct Jobs {
    std::atomic<int> handed{0};
    std::atomic<int> served{0};
    std::atomic<int> runs{0};
    std::atomic<int> inBody{0};
};

RestartableThread::Body servingBody(const std::shared_ptr<Jobs>& jobs) {
    return [jobs](ThreadRun& run) {
        ++jobs->runs;
        ++jobs->inBody;
        while (!run.stopping()) {
            run.takeWake();
            jobs->served = jobs->handed.load();
            run.wait();
        }
        --jobs->inBody;
    };
}

void handOver(RestartableThread& thread, Jobs& jobs) {
    ++jobs.handed;
    ASSERT_TRUE(thread.wake());
}

TEST(RestartableThreadTest, AJobStartsItAndStopsInARowLeaveItStartable) {
    auto jobs = std::make_shared<Jobs>();
    RestartableThread thread("lifecycle", servingBody(jobs));
    EXPECT_FALSE(thread.running());
    for (int round = 0; round < 3; ++round) {
        handOver(thread, *jobs);
        ASSERT_TRUE(eventually([&] { return jobs->served == jobs->handed; }));
        EXPECT_TRUE(thread.running());
        // Back-to-back stops: the second finds nothing to stop and changes nothing.
        EXPECT_TRUE(thread.stop());
        EXPECT_EQ(jobs->inBody.load(), 0) << "stop returned while the body ran";
        EXPECT_TRUE(thread.stop());
        EXPECT_FALSE(thread.running());
    }
    EXPECT_EQ(thread.starts(), 3u);
}

TEST(RestartableThreadTest, CloseRefusesJobsUntilTheNextStart) {
    auto jobs = std::make_shared<Jobs>();
    RestartableThread thread("lifecycle", servingBody(jobs));
    handOver(thread, *jobs);
    EXPECT_TRUE(thread.close());
    EXPECT_FALSE(thread.wake()) << "a job handed to a closed thread must be refused";
    EXPECT_FALSE(thread.running());
    ASSERT_TRUE(thread.start());
    handOver(thread, *jobs);
    EXPECT_TRUE(eventually([&] { return jobs->served == jobs->handed; }));
}

TEST(RestartableThreadTest, AJobHandedOverDuringAStopStartsItAgainOnceTheStopHasEnded) {
    auto jobs = std::make_shared<Jobs>();
    auto gate = std::make_shared<Gate>();
    auto body = [jobs, gate](ThreadRun& run) {
        ++jobs->runs;
        if (jobs->runs == 1) gate->pass();  // the first run is busy in a handler while the stop comes
        while (!run.stopping()) {
            run.takeWake();
            jobs->served = jobs->handed.load();
            run.wait();
        }
    };
    RestartableThread thread("lifecycle", body);
    ASSERT_TRUE(thread.wake());
    ASSERT_TRUE(gate->awaitArrival());
    std::thread stopper([&] { thread.stop(); });
    EXPECT_TRUE(eventually([&] { return thread.stopsWaitingForTesting() == 1; }));  // the stop is under way
    ++jobs->handed;
    EXPECT_TRUE(thread.wake());
    gate->open();
    stopper.join();
    // Served with no later job: the stop's end started the thread again.
    EXPECT_TRUE(eventually([&] { return jobs->runs == 2 && jobs->served == jobs->handed; }));
}

TEST(RestartableThreadTest, AJobNotYetTakenWhenAStopEndsTheThreadStartsItAgain) {
    auto jobs = std::make_shared<Jobs>();
    auto gate = std::make_shared<Gate>();
    RestartableThread thread("lifecycle", [jobs, gate](ThreadRun& run) {
        if (++jobs->runs == 1) gate->pass();  // busy in a handler when the job and the stop come
        while (!run.stopping()) {
            run.takeWake();
            jobs->served = jobs->handed.load();
            run.wait();
        }
    });
    ASSERT_TRUE(thread.wake());
    ASSERT_TRUE(gate->awaitArrival());
    handOver(thread, *jobs);  // handed over while it runs, before any stop
    std::thread stopper([&] { thread.stop(); });
    EXPECT_TRUE(eventually([&] { return thread.stopsWaitingForTesting() == 1; }));
    gate->open();
    stopper.join();
    EXPECT_TRUE(eventually([&] { return jobs->runs == 2 && jobs->served == jobs->handed; }));
}

TEST(RestartableThreadTest, AStopAfterTheThreadStoppedItselfReturnsOnlyOnceTheThreadIsGone) {
    for (int round = 0; round < 200; ++round) {
        struct Shared {
            RestartableThread* self = nullptr;
            std::atomic<bool> bodyEnded{false};
        };
        auto shared = std::make_shared<Shared>();
        RestartableThread thread("self-stopped", [shared](ThreadRun&) {
            shared->self->stop();
            shared->bodyEnded = true;
        });
        shared->self = &thread;
        const uint64_t mark = threadStartMark();
        ASSERT_TRUE(thread.wake());
        ASSERT_TRUE(eventually([&] { return shared->bodyEnded.load(); }));
        EXPECT_TRUE(thread.stop());
        EXPECT_TRUE(runningThreadsStartedAfter(mark).empty()) << "the stop returned before the thread was gone";
    }
}

TEST(RestartableThreadTest, AStopFromTheThreadItselfEndsItAfterTheHandlerAndAnotherStopWaitsForThat) {
    struct Shared {
        Gate gate;
        RestartableThread* self = nullptr;
        std::atomic<bool> handlerReturned{false};
        std::atomic<bool> ranAfterOwnStop{false};
    };
    auto shared = std::make_shared<Shared>();
    RestartableThread thread("lifecycle", [shared](ThreadRun& run) {
        shared->self->stop();  // returns at once on the thread itself
        shared->gate.pass();
        shared->handlerReturned = true;
        if (!run.stopping()) shared->ranAfterOwnStop = true;
    });
    shared->self = &thread;
    ASSERT_TRUE(thread.wake());
    ASSERT_TRUE(shared->gate.awaitArrival());
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        EXPECT_TRUE(thread.stop());
        EXPECT_TRUE(shared->handlerReturned) << "another thread's stop returned while the handler ran";
        stopped = true;
    });
    // The other stop is asked and waits: the handler still runs.
    EXPECT_TRUE(eventually([&] { return thread.stopsWaitingForTesting() == 1 || stopped; }));
    EXPECT_FALSE(stopped);
    shared->gate.open();
    stopper.join();
    EXPECT_FALSE(shared->ranAfterOwnStop);
}

TEST(RestartableThreadTest, AnOwnerDestroyedFromItsCallbackWhileOtherStopsWaitIsNeverTouchedAgain) {
    // The owner is freed on its thread, at a random moment, while one to
    // three other threads' stops wait for that thread; AddressSanitizer
    // reports any read of it afterwards, by the thread or by a stop.
    std::minstd_rand rng(7);
    for (int round = 0; round < 200; ++round) {
        struct Owner {
            RestartableThread thread;
            explicit Owner(RestartableThread::Body body) : thread("doomed", std::move(body)) {}
        };
        struct Shared {
            Gate gate;
            Owner* owner = nullptr;
            int jitterUs = 0;
            std::atomic<bool> touchedAfterRelease{false};
        };
        auto shared = std::make_shared<Shared>();
        shared->jitterUs = static_cast<int>(rng() % 200);
        auto* owner = new Owner([shared](ThreadRun& run) {
            shared->gate.pass();
            std::this_thread::sleep_for(std::chrono::microseconds(shared->jitterUs));
            delete shared->owner;  // the last reference goes in a callback
            if (!run.released()) shared->touchedAfterRelease = true;
            while (!run.stopping()) run.wait();  // released: returns at once
        });
        shared->owner = owner;
        ASSERT_TRUE(owner->thread.wake());
        ASSERT_TRUE(shared->gate.awaitArrival());
        const int stoppers = 1 + static_cast<int>(rng() % 3);
        std::vector<std::thread> stops;
        std::atomic<int> sawOwner{0};
        for (int i = 0; i < stoppers; ++i) {
            stops.emplace_back([&] {
                if (owner->thread.stop()) ++sawOwner;
            });
        }
        EXPECT_TRUE(eventually([&] { return owner->thread.stopsWaitingForTesting() == stoppers; }));
        shared->gate.open();
        for (auto& s : stops) s.join();
        EXPECT_EQ(sawOwner.load(), 0) << "every stop must learn that the owner went";
        EXPECT_FALSE(shared->touchedAfterRelease);
    }
}

TEST(RestartableThreadTest, AThreadLetGoInAnOutsideWaitIsNotTheOwnersAndTheNextJobStartsAnother) {
    struct Shared {
        Gate lookup;
        std::atomic<int> runs{0};
        std::atomic<int> leaveRefused{0};
        std::atomic<int> onThreadAfterLetGo{-1};
        RestartableThread* self = nullptr;
        std::atomic<bool> served{false};
    };
    auto shared = std::make_shared<Shared>();
    RestartableThread thread("lifecycle", [shared](ThreadRun& run) {
        if (++shared->runs == 1) {
            ASSERT_TRUE(run.enterOutsideWait());
            shared->lookup.pass();  // a name lookup that takes long
            if (!run.leaveOutsideWait()) {
                shared->onThreadAfterLetGo = shared->self->onThread() ? 1 : 0;
                ++shared->leaveRefused;
                return;  // let go: nothing of the owner is touched
            }
        }
        shared->served = true;
        while (!run.stopping()) {
            run.takeWake();
            run.wait();
        }
    });
    shared->self = &thread;
    ASSERT_TRUE(thread.wake());
    ASSERT_TRUE(shared->lookup.awaitArrival());
    EXPECT_TRUE(thread.stop()) << "a stop never waits on outside work";
    // The next job starts a new thread although the let-go one still waits.
    ASSERT_TRUE(thread.wake());
    EXPECT_TRUE(eventually([&] { return shared->served.load(); }));
    EXPECT_EQ(shared->runs.load(), 2);
    shared->lookup.open();
    EXPECT_TRUE(eventually([&] { return shared->leaveRefused == 1; }));
    EXPECT_EQ(shared->onThreadAfterLetGo.load(), 0) << "a thread let go still counts as the owner's";
    EXPECT_TRUE(thread.stop());
}

TEST(RestartableThreadTest, OnThreadAndTheWakeDescriptorFollowTheCurrentRun) {
    struct Shared {
        std::atomic<int> onThread{-1};
        std::atomic<int> polled{0};
        std::atomic<int> descriptor{-1};
        Gate ended;  // the body saw the stop; held so the descriptor stays open
        RestartableThread* self = nullptr;
    };
    auto shared = std::make_shared<Shared>();
    RestartableThread::Options options;
    options.wakeDescriptor = true;
    RestartableThread thread(
        "lifecycle",
        [shared](ThreadRun& run) {
            shared->descriptor = run.wakeDescriptor();
            shared->onThread = shared->self->onThread() ? 1 : 0;
            while (!run.stopping()) {
                pollfd p{run.wakeDescriptor(), POLLIN, 0};
                ::poll(&p, 1, 10000);
                if (run.takeWake()) ++shared->polled;
            }
            shared->ended.pass();
        },
        options);
    shared->self = &thread;
    EXPECT_FALSE(thread.onThread());
    ASSERT_TRUE(thread.wake());
    ASSERT_TRUE(eventually([&] { return shared->onThread == 1; }));
    // The job it started for, then the next one.
    ASSERT_TRUE(eventually([&] { return shared->polled == 1; }));
    ASSERT_TRUE(thread.wake());
    EXPECT_TRUE(eventually([&] { return shared->polled == 2; }));
    pollfd p{shared->descriptor, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "the wake was taken";
    std::atomic<bool> stopped{false};
    std::thread stopper([&] { stopped = thread.stop(); });
    EXPECT_TRUE(eventually([&] { return thread.stopsWaitingForTesting() == 1; }));
    // Readable as soon as the stop is asked, not once the poll has timed out.
    EXPECT_EQ(::poll(&p, 1, 0), 1) << "a stop must end a poll on the descriptor";
    EXPECT_TRUE(shared->ended.awaitArrival());
    shared->ended.open();
    stopper.join();
    EXPECT_TRUE(stopped.load());
}

// Random orders of start, job, stop, stop from the thread itself and let-go
// from several threads at once, with the guarantees checked as they go.
TEST(RestartableThreadTest, RandomOrdersFromSeveralThreadsKeepEveryGuarantee) {
    constexpr int kThreads = 4;
    constexpr int kRoundsEach = 1500;

    struct Shared {
        std::atomic<int> handed{0};
        std::atomic<int> served{0};
        std::atomic<int> nextRun{0};
        std::atomic<int> currentRun{-1};
        std::atomic<RestartableThread*> self{nullptr};
    };
    auto shared = std::make_shared<Shared>();
    RestartableThread thread("stress", [shared](ThreadRun& run) {
        const int id = shared->nextRun++;
        shared->currentRun = id;
        std::minstd_rand rng(static_cast<unsigned>(id));
        while (!run.stopping()) {
            run.takeWake();
            shared->served = shared->handed.load();
            switch (rng() % 8) {
                case 0: shared->self.load()->stop(); break;  // a handler stopping its own thread
                case 1:
                    if (run.enterOutsideWait()) {
                        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 300));
                        if (!run.leaveOutsideWait()) return;  // let go: touch nothing
                    }
                    break;
                default: break;
            }
            if (run.released()) return;
            run.wait();
        }
    });
    shared->self = &thread;

    std::atomic<long> slowest{0};
    auto timed = [&](auto op) {
        const auto t0 = std::chrono::steady_clock::now();
        op();
        const long ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        long seen = slowest.load();
        while (ms > seen && !slowest.compare_exchange_weak(seen, ms)) {}
    };
    std::vector<std::thread> actors;
    for (int t = 0; t < kThreads; ++t) {
        actors.emplace_back([&, t] {
            std::minstd_rand rng(static_cast<unsigned>(1000 + t));
            for (int i = 0; i < kRoundsEach; ++i) {
                switch (rng() % 4) {
                    case 0:
                    case 1:
                        ++shared->handed;
                        timed([&] { EXPECT_TRUE(thread.wake()); });
                        break;
                    case 2: timed([&] { EXPECT_TRUE(thread.stop()); }); break;
                    default: timed([&] { EXPECT_TRUE(thread.start()); }); break;
                }
            }
        });
    }
    for (auto& a : actors) a.join();
    // Every job accepted is served without another one, whichever call came last.
    EXPECT_TRUE(eventually([&] { return shared->served == shared->handed; }))
        << shared->served << " of " << shared->handed << "; running " << thread.running() << ", starts "
        << thread.starts() << ", last run " << shared->currentRun << ", stops waiting "
        << thread.stopsWaitingForTesting();
    EXPECT_LT(slowest.load(), kHangBound.count());
    EXPECT_TRUE(thread.stop());
    // The orders ended the thread and started it again. How often depends on
    // the schedule: on a busy machine one long stop takes in most of the
    // jobs, which then start a single thread.
    EXPECT_GE(thread.starts(), 2u);
}

// A body that throws ends its run as a return does: a stop returns, and the
// next job starts a new thread.
TEST(RestartableThreadTest, ABodyThatThrowsEndsItsRunAsAReturnDoes) {
    auto runs = std::make_shared<std::atomic<int>>(0);
    RestartableThread thread("lifecycle", [runs](ThreadRun& run) {
        if (++*runs == 1) throw std::runtime_error("the body failed");
        while (!run.stopping()) {
            run.takeWake();
            run.wait();
        }
    });
    ASSERT_TRUE(thread.wake());
    ASSERT_TRUE(eventually([&] { return runs->load() == 1 && !thread.running(); }, 5s))
        << "the run of a body that threw still counts as running";
    EXPECT_TRUE(thread.wake());
    ASSERT_TRUE(eventually([&] { return runs->load() == 2; }));
    EXPECT_TRUE(thread.running());
    EXPECT_TRUE(thread.stop());
    EXPECT_FALSE(thread.running());
    EXPECT_EQ(thread.starts(), 2u);
}

// The interrupt is the only way out of a body that waits where a wake does
// not reach: the first stop asked of a run calls it, whether it comes from
// the thread itself (a handler) or from another, and no later stop calls it
// again, though two more stops come while the body still runs.
TEST(RestartableThreadTest, TheFirstStopOfARunCallsItsInterruptOnceFromWhicheverThread) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        bool interrupted = false;
        std::atomic<int> calls{0};
        std::atomic<bool> stopItself{false};
        std::atomic<bool> bodyEnded{false};
        Gate leave;  // held after the interrupt, until both other stops wait
        RestartableThread* self = nullptr;
    };
    for (const bool stopItself : {true, false}) {
        SCOPED_TRACE(stopItself ? "stopped by itself first" : "stopped by another thread");
        auto shared = std::make_shared<Shared>();
        shared->stopItself = stopItself;
        RestartableThread thread("lifecycle", [shared](ThreadRun& run) {
            run.setInterrupt([shared] {
                ++shared->calls;
                {
                    std::lock_guard lock(shared->mutex);
                    shared->interrupted = true;
                }
                shared->changed.notify_all();
            });
            if (shared->stopItself) EXPECT_TRUE(shared->self->stop());
            {
                std::unique_lock lock(shared->mutex);
                shared->changed.wait(lock, [&] { return shared->interrupted; });
            }
            shared->leave.pass();
            shared->bodyEnded = true;
        });
        shared->self = &thread;
        ASSERT_TRUE(thread.wake());
        if (stopItself && !shared->leave.awaitArrival(5s)) {
            ADD_FAILURE() << "a stop from the thread itself never reached the interrupt";
            // Let the body go, so the test fails instead of hanging.
            std::lock_guard lock(shared->mutex);
            shared->interrupted = true;
            shared->changed.notify_all();
        }
        std::vector<std::thread> stoppers;
        for (int i = 0; i < 2; ++i) stoppers.emplace_back([&] { EXPECT_TRUE(thread.stop()); });
        EXPECT_TRUE(eventually([&] { return thread.stopsWaitingForTesting() == 2; }));
        EXPECT_TRUE(shared->leave.awaitArrival());
        shared->leave.open();
        for (auto& t : stoppers) t.join();
        EXPECT_TRUE(shared->bodyEnded);
        EXPECT_EQ(shared->calls.load(), 1);
    }
}

namespace {

// Held at a thread's exit, after its body and the lifecycle's own end: what a
// thread-local of the body does as the thread goes.
struct ExitHold {
    std::shared_ptr<Gate> gate;
    ~ExitHold() {
        if (gate) gate->pass();
    }
};
CORVANE_THREAD_END_DESTRUCTOR(thread_local ExitHold tExitHold);

}  // namespace

// Every stop waits for the exit of a thread that ended on its own, however
// many come: none returns while the thread's thread-locals are still going.
TEST(RestartableThreadTest, EveryStopWaitsForTheExitOfAThreadThatEndedOnItsOwn) {
    auto gate = std::make_shared<Gate>();
    RestartableThread thread("lifecycle", [gate](ThreadRun&) { tExitHold.gate = gate; });
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(gate->awaitArrival());  // the body has returned; the thread is held in its exit
    std::atomic<int> returned{0};
    std::vector<std::thread> stoppers;
    for (int i = 0; i < 3; ++i)
        stoppers.emplace_back([&] {
            EXPECT_TRUE(thread.stop());
            ++returned;
        });
    EXPECT_TRUE(eventually([&] { return thread.stopsWaitingForTesting() == 3 || returned > 0; }));
    EXPECT_EQ(returned.load(), 0) << "a stop returned while the thread was still exiting";
    gate->open();
    for (auto& t : stoppers) t.join();
    EXPECT_EQ(returned.load(), 3);
}

// A thread the system refuses leaves nothing registered and the lifecycle as
// it was: the job is refused, and the next one starts a thread (which joins
// the one before it, which had ended on its own).
TEST(RestartableThreadTest, AThreadTheSystemRefusesLeavesNothingBehind) {
    auto runs = std::make_shared<std::atomic<int>>(0);
    RestartableThread thread("lifecycle", [runs](ThreadRun&) { ++*runs; });
    ASSERT_TRUE(thread.wake());
    ASSERT_TRUE(eventually([&] { return runs->load() == 1 && !thread.running(); }));
    const uint64_t mark = threadStartMark();
    refuseNextThreadStarts(1);
    EXPECT_FALSE(thread.wake());
    EXPECT_FALSE(thread.running());
    EXPECT_EQ(thread.starts(), 1u);
    EXPECT_TRUE(runningThreadsStartedAfter(mark).empty()) << "a refused thread stays registered";
    EXPECT_TRUE(thread.wake());
    ASSERT_TRUE(eventually([&] { return runs->load() == 2; }));
    EXPECT_TRUE(thread.stop());
    EXPECT_TRUE(runningThreadsStartedAfter(mark).empty());
}

// A job handed to the running thread just before a handler stops it is not
// taken by the wait that returns for the stop: the body leaves without
// serving it, and it starts the next thread.
TEST(RestartableThreadTest, AWaitThatEndsForAStopLeavesTheJobBeforeItDue) {
    struct Shared {
        Gate held;
        std::atomic<int> runs{0};
        RestartableThread* self = nullptr;
    };
    auto shared = std::make_shared<Shared>();
    RestartableThread thread("lifecycle", [shared](ThreadRun& run) {
        if (++shared->runs > 1) return;
        shared->held.pass();  // a job is handed over meanwhile
        shared->self->stop();
        while (!run.stopping()) run.wait();
        run.wait();  // returns at once for the stop
    });
    shared->self = &thread;
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(shared->held.awaitArrival());
    ASSERT_TRUE(thread.wake());
    shared->held.open();
    EXPECT_TRUE(eventually([&] { return shared->runs.load() == 2; })) << "the job handed over before the stop was lost";
    EXPECT_TRUE(thread.stop());
}

// The job that starts a thread stays due until the body takes it: a body that
// meets a stop before its first pass leaves it untaken, and it starts the next
// thread, whether the first start came from a wake or from a stop's end.
TEST(RestartableThreadTest, AJobThatStartedTheThreadIsServedWhenAStopLandsBeforeTheBodyTakesIt) {
    for (const bool dueAtAStopsEnd : {false, true}) {
        SCOPED_TRACE(dueAtAStopsEnd ? "started again at a stop's end" : "started by the wake");
        struct Shared {
            Gate held;     // the run before its first pass
            Gate leaving;  // run 1 on its way out of a stop
            std::atomic<int> runs{0};
            std::atomic<int> handed{0};
            std::atomic<int> served{0};
            int holdRun = 1;
        };
        auto shared = std::make_shared<Shared>();
        shared->holdRun = dueAtAStopsEnd ? 2 : 1;
        RestartableThread thread("lifecycle", [shared](ThreadRun& run) {
            const int id = ++shared->runs;
            if (id == shared->holdRun) shared->held.pass();
            while (!run.stopping()) {
                run.takeWake();
                shared->served = shared->handed.load();
                run.wait();
            }
            if (id == 1 && shared->holdRun == 2) shared->leaving.pass();
        });
        ++shared->handed;
        ASSERT_TRUE(thread.wake());
        if (dueAtAStopsEnd) {
            // A job handed over during a stop starts run 2 at the stop's end.
            ASSERT_TRUE(eventually([&] { return shared->served.load() == 1; }));
            std::thread first([&] { EXPECT_TRUE(thread.stop()); });
            EXPECT_TRUE(shared->leaving.awaitArrival());
            ++shared->handed;
            EXPECT_TRUE(thread.wake());
            shared->leaving.open();
            first.join();
        }
        const unsigned long startsBefore = dueAtAStopsEnd ? 2u : 1u;
        ASSERT_TRUE(shared->held.awaitArrival());
        // The stop lands before the body's first pass.
        std::thread stopper([&] { EXPECT_TRUE(thread.stop()); });
        EXPECT_TRUE(eventually([&] { return thread.stopsWaitingForTesting() == 1; }));
        shared->held.open();
        stopper.join();
        EXPECT_TRUE(eventually([&] { return shared->served == shared->handed; }))
            << "served " << shared->served << " of " << shared->handed << ", starts " << thread.starts();
        EXPECT_EQ(thread.starts(), startsBefore + 1);
        EXPECT_TRUE(thread.stop());
    }
}

// A job accepted during a stop whose restart the system refuses stays due:
// the program goes on, a line on stderr names the thread and the reason, and
// the owner's next call starts a thread that serves it.
TEST(RestartableThreadTest, ARestartTheSystemRefusesKeepsItsJobForTheOwnersNextCall) {
    for (const bool nextIsStart : {false, true}) {
        SCOPED_TRACE(nextIsStart ? "next call: start" : "next call: wake");
        auto jobs = std::make_shared<Jobs>();
        auto leaving = std::make_shared<Gate>();
        RestartableThread thread("refused-restart", [jobs, leaving](ThreadRun& run) {
            const int id = ++jobs->runs;
            while (!run.stopping()) {
                if (run.takeWake()) jobs->served = jobs->handed.load();
                run.wait();
            }
            if (id == 1) leaving->pass();
        });
        handOver(thread, *jobs);
        ASSERT_TRUE(eventually([&] { return jobs->served.load() == 1; }));
        std::thread stopper([&] { EXPECT_TRUE(thread.stop()); });
        ASSERT_TRUE(leaving->awaitArrival());
        handOver(thread, *jobs);  // accepted: due at the stop's end
        refuseNextThreadStarts(1);
        ::testing::internal::CaptureStderr();
        leaving->open();
        stopper.join();
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("thread \"refused-restart\" could not be started again"), std::string::npos) << said;
        EXPECT_EQ(thread.starts(), 1u);
        EXPECT_EQ(jobs->served.load(), 1);
        if (nextIsStart) {
            EXPECT_TRUE(thread.start());
        } else {
            handOver(thread, *jobs);
        }
        EXPECT_TRUE(eventually([&] { return jobs->served == jobs->handed; }))
            << "served " << jobs->served << " of " << jobs->handed;
        EXPECT_EQ(thread.starts(), 2u);
        EXPECT_TRUE(thread.stop());
    }
}

// Once a destroy has begun, nothing starts the thread again: neither a start()
// from another thread while the destroy waits, nor one from a handler on the
// thread; no thread outlives the destructor.
TEST(RestartableThreadTest, NothingStartsTheThreadOnceADestroyHasBegun) {
    for (const bool fromHandler : {false, true}) {
        SCOPED_TRACE(fromHandler ? "start from a handler" : "start from another thread");
        struct Shared {
            Gate leaving;
            std::atomic<int> runs{0};
            std::atomic<bool> startAnswered{true};
            RestartableThread* self = nullptr;
            bool fromHandler = false;
        };
        auto shared = std::make_shared<Shared>();
        shared->fromHandler = fromHandler;
        auto thread = std::make_unique<RestartableThread>("destroyed", [shared](ThreadRun& run) {
            const int id = ++shared->runs;
            while (!run.stopping()) {
                run.takeWake();
                run.wait();
            }
            if (id != 1) return;
            shared->leaving.pass();
            if (shared->fromHandler) shared->startAnswered = shared->self->start();
        });
        shared->self = thread.get();
        ASSERT_TRUE(thread->wake());
        ASSERT_TRUE(eventually([&] { return thread->running(); }));
        const uint64_t mark = threadStartMark();
        RestartableThread* raw = thread.get();
        std::thread destroyer([&] { thread.reset(); });
        ASSERT_TRUE(shared->leaving.awaitArrival());
        if (!fromHandler) EXPECT_FALSE(raw->start());
        shared->leaving.open();
        destroyer.join();
        EXPECT_FALSE(shared->startAnswered.load() && fromHandler) << "a start during the destroy was accepted";
        EXPECT_TRUE(runningThreadsStartedAfter(mark).empty()) << "a thread outlived its owner's destructor";
        EXPECT_EQ(shared->runs.load(), 1);
    }
}

// The owner's last reference held by a run's interrupt, on a run that ended
// on its own with a job waiting: the owner goes on that run's own thread,
// before the run counts as ended, so nothing starts a next run that would
// wait to join the thread the destructor runs on.
TEST(RestartableThreadTest, AnOwnerWhoseLastReferenceARunsInterruptHeldGoesWithoutWaiting) {
    struct Owner {
        explicit Owner(std::shared_ptr<std::atomic<bool>> gone) : destroyed(std::move(gone)) {}
        ~Owner() { *destroyed = true; }
        std::shared_ptr<std::atomic<bool>> destroyed;
        std::unique_ptr<RestartableThread> thread;
    };
    auto destroyed = std::make_shared<std::atomic<bool>>(false);
    auto held = std::make_shared<Gate>();
    auto owner = std::make_shared<Owner>(destroyed);
    owner->thread = std::make_unique<RestartableThread>(
        "last-reference", [weak = std::weak_ptr<Owner>(owner), held](ThreadRun& run) {
            std::shared_ptr<Owner> self = weak.lock();
            if (!self) return;
            run.setInterrupt([self] {});  // holds its owner, as an interrupt may
            self.reset();
            run.takeWake();
            held->pass();  // a job comes meanwhile, and the last other reference goes
        });
    ASSERT_TRUE(owner->thread->wake());
    ASSERT_TRUE(held->awaitArrival());
    ASSERT_TRUE(owner->thread->wake());
    const uint64_t mark = threadStartMark();
    owner.reset();
    held->open();
    EXPECT_TRUE(eventually([&] { return destroyed->load(); })) << "the owner's destructor waits for ever";
    EXPECT_TRUE(eventually([&] { return runningThreadsStartedAfter(mark).empty(); }));
}

// An interrupt replaced by another goes outside the class's lock: its
// captures may call the owner (here: a wake as they go).
TEST(RestartableThreadTest, AReplacedInterruptGoesOutsideTheLock) {
    struct Shared {
        RestartableThread* self = nullptr;
        std::atomic<bool> replaced{false};
    };
    auto shared = std::make_shared<Shared>();
    RestartableThread thread("interrupt-replaced", [shared](ThreadRun& run) {
        auto wakesAsItGoes = std::shared_ptr<int>(new int(0), [shared](int* p) {
            delete p;
            shared->self->wake();
        });
        run.setInterrupt([wakesAsItGoes] {});
        wakesAsItGoes.reset();
        run.setInterrupt([] {});
        shared->replaced = true;
        while (!run.stopping()) {
            run.takeWake();
            run.wait();
        }
    });
    shared->self = &thread;
    ASSERT_TRUE(thread.start());
    EXPECT_TRUE(eventually([&] { return shared->replaced.load(); })) << "the replaced interrupt's captures deadlocked";
    EXPECT_TRUE(thread.stop());
}

}  // namespace
}  // namespace platform
