// The promises of restartable_thread.h that a break of one line in the
// lifecycle or its shell could slip past, each on real threads through the
// public calls. Threads are held with gates (or, past the end of their run,
// in a thread-local's destructor), never timed.

#include "platform/foundation/restartable_thread.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/foundation/no_destructor.h"
#include "platform/foundation/thread.h"
#include "tests/support/gate.h"

namespace platform {
namespace {

using testsupport::eventually;
using testsupport::Gate;
using testsupport::kHangBound;
using namespace std::chrono_literals;

// What each start of an owner's body saw, numbered from 1 in the order the
// bodies began; and whether two bodies ever ran at once.
class Runs {
public:
    // Held by a body for as long as it runs.
    class Entry {
    public:
        explicit Entry(Runs& runs) : n(runs.begin()), runs_(runs) {}
        ~Entry() { runs_.inside_.fetch_sub(1); }
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        const int n;

    private:
        Runs& runs_;
    };

    void took(int n, bool job) { record(n, &Seen::take, job); }
    void readable(int n, bool readable) { record(n, &Seen::readable, readable); }
    int count() {
        std::lock_guard lock(mutex_);
        return static_cast<int>(seen_.size());
    }
    int overlaps() const { return overlaps_.load(); }
    // What run `n` saw, once it did; nothing when it did not in time.
    std::optional<bool> take(int n) { return awaited(n, &Seen::take); }
    std::optional<bool> readableAtStart(int n) { return awaited(n, &Seen::readable); }

private:
    struct Seen {
        std::optional<bool> take;      // its first take
        std::optional<bool> readable;  // its descriptor as it began
    };
    using Field = std::optional<bool> Seen::*;

    int begin() {
        if (inside_.fetch_add(1) > 0) overlaps_.fetch_add(1);
        std::lock_guard lock(mutex_);
        seen_.emplace_back();
        return static_cast<int>(seen_.size());
    }
    void record(int n, Field field, bool value) {
        std::lock_guard lock(mutex_);
        std::optional<bool>& slot = seen_.at(n - 1).*field;
        if (!slot) slot = value;
    }
    std::optional<bool> awaited(int n, Field field) {
        std::optional<bool> value;
        eventually([&] {
            std::lock_guard lock(mutex_);
            if (static_cast<int>(seen_.size()) >= n) value = seen_[n - 1].*field;
            return value.has_value();
        });
        return value;
    }

    std::mutex mutex_;
    std::vector<Seen> seen_;  // guarded by mutex_
    std::atomic<int> inside_{0};
    std::atomic<int> overlaps_{0};
};

// Whether the descriptor is readable within `bound` (at once for 0).
bool readableWithin(int fd, std::chrono::milliseconds bound) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(bound.count())) == 1 && (p.revents & POLLIN) != 0;
}

bool threadsEndedSince(uint64_t mark) {
    return eventually([mark] { return runningThreadsStartedAfter(mark).empty(); });
}

bool returned(const std::future<bool>& f) { return f.wait_for(kHangBound) == std::future_status::ready; }

std::future<bool> stopAside(RestartableThread& t, bool close = false) {
    return std::async(std::launch::async, [&t, close] { return close ? t.close() : t.stop(); });
}

// The kernel's state of thread `tid` of this process: 'S' while it sleeps in
// a wait; 0 once it is gone.
char threadState(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // "tid (name) state ...": the name may hold spaces and parentheses.
    const std::size_t name = line.rfind(')');
    return name == std::string::npos || name + 2 >= line.size() ? 0 : line[name + 2];
}

// This process's threads with the system name `name`.
std::vector<pid_t> threadsNamed(const std::string& name) {
    std::vector<pid_t> tids;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) tids.push_back(std::stoi(task.path().filename().string()));
    }
    return tids;
}

// Calls on the owner from a thread of their own while the thread `holder` is
// held somewhere the lock must not be (an interrupt, a join): each must go
// through. Nothing of the owner's shows when `holder` gets there, the kernel
// does: made until `holder` is seen asleep between two rounds, when this
// thread holds no lock of the owner's (one `holder` waited for would have
// been handed to it, waking it), that is, asleep in its hold; then once more.
// A lock held there is met however late `holder` arrives, and no count of
// rounds stands in for the time it takes. False when it was never seen there.
std::future<bool> otherCallsAside(RestartableThread& t, pid_t holder) {
    return std::async(std::launch::async, [&t, holder] {
        const bool seenHeld = eventually([&] {
            (void)t.running();
            (void)t.starts();
            return threadState(holder) == 'S';
        });
        (void)t.wake();
        return seenHeld;
    });
}

// Holds a thread at its very end: after its run has ended, before it exits.
struct HeldAtExit {
    Gate* gate = nullptr;
    ~HeldAtExit() {
        if (gate) gate->pass();
    }
};
CORVANE_THREAD_END_DESTRUCTOR(thread_local HeldAtExit heldAtExit);

std::size_t openDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// ---------------------------------------------------------------------------
// A wake during the thread's own stop: one body at a time.

class RestartableThreadPromisesOwnStop : public ::testing::TestWithParam<bool> {};

TEST_P(RestartableThreadPromisesOwnStop, WakeDuringItStartsTheNextBodyOnlyOnceThisOneEnded) {
    const bool fromBody = GetParam();
    Runs runs;
    Gate held;
    std::atomic<bool> woke{false};
    std::optional<RestartableThread> t;
    t.emplace("own-stop", [&](RestartableThread::Run& run) {
        Runs::Entry entry(runs);
        runs.took(entry.n, run.takeWake());
        if (entry.n != 1) return;
        EXPECT_TRUE(t->stop());
        if (fromBody) woke = t->wake();
        held.pass();
    });
    const uint64_t mark = threadStartMark();
    ASSERT_TRUE(t->start());
    ASSERT_TRUE(held.awaitArrival());
    if (!fromBody) woke = t->wake();
    EXPECT_TRUE(woke);
    // The stopped body still runs: the job waits for its end.
    EXPECT_EQ(t->starts(), 1u);
    EXPECT_EQ(runningThreadsStartedAfter(mark).size(), 1u);
    held.open();
    EXPECT_EQ(runs.take(2), true);
    EXPECT_TRUE(t->stop());
    EXPECT_EQ(runs.overlaps(), 0);
    EXPECT_EQ(t->starts(), 2u);
}

INSTANTIATE_TEST_SUITE_P(WakeFromBodyOrOutside, RestartableThreadPromisesOwnStop, ::testing::Bool());

// ---------------------------------------------------------------------------
// Calls during a stop from another thread: what the next run starts with.

struct DuringStop {
    const char* calls;  // in order: 'w' wake(), 's' start()
    bool restarts;
    bool job;  // the restarted run's first take, and its descriptor readable at its start
};

class RestartableThreadPromisesDuringStop : public ::testing::TestWithParam<DuringStop> {};

TEST_P(RestartableThreadPromisesDuringStop, TheRestartedRunStartsOnceTheStopEndedWithTheJobHandedOver) {
    const DuringStop c = GetParam();
    Runs runs;
    Gate held;
    RestartableThread::Options options;
    options.wakeDescriptor = true;
    RestartableThread t(
        "during-stop",
        [&](RestartableThread::Run& run) {
            Runs::Entry entry(runs);
            const int fd = run.wakeDescriptor();
            if (entry.n == 1 || !c.job) {
                // Nothing to wait for: look once the start is fully made.
                (void)run.stopping();
                runs.readable(entry.n, readableWithin(fd, 0ms));
            } else {
                // A body that polls before anything else is woken for its job.
                runs.readable(entry.n, readableWithin(fd, kHangBound));
            }
            runs.took(entry.n, run.takeWake());
            if (entry.n != 1) return;
            while (!run.stopping()) run.wait();
            held.pass();
        },
        options);
    ASSERT_TRUE(t.start());
    // Started by start() alone: no job to take.
    EXPECT_EQ(runs.take(1), false);
    EXPECT_EQ(runs.readableAtStart(1), false);
    std::future<bool> stopped = stopAside(t);
    ASSERT_TRUE(held.awaitArrival());
    for (const char* call = c.calls; *call; ++call) EXPECT_TRUE(*call == 'w' ? t.wake() : t.start());
    EXPECT_EQ(t.starts(), 1u);
    EXPECT_FALSE(t.running());
    held.open();
    ASSERT_TRUE(returned(stopped));
    EXPECT_TRUE(stopped.get());
    if (c.restarts) {
        EXPECT_EQ(runs.take(2), c.job);
        EXPECT_EQ(runs.readableAtStart(2), c.job);
        EXPECT_EQ(t.starts(), 2u);
    } else {
        // Any restart is decided before the stop returns.
        EXPECT_EQ(t.starts(), 1u);
        EXPECT_EQ(runs.count(), 1);
    }
    EXPECT_TRUE(t.stop());
    EXPECT_EQ(runs.overlaps(), 0);
}

INSTANTIATE_TEST_SUITE_P(Calls, RestartableThreadPromisesDuringStop,
                         ::testing::Values(DuringStop{"", false, false}, DuringStop{"w", true, true},
                                           DuringStop{"s", true, false}, DuringStop{"ws", true, true},
                                           DuringStop{"sw", true, true}, DuringStop{"ww", true, true}));

// ---------------------------------------------------------------------------
// The wake descriptor of a run that serves in poll().

TEST(RestartableThreadPromises, WakeDescriptorIsReadableWhileAJobOrAStopIsPending) {
    std::mutex mutex;
    std::vector<std::string> seen;  // guarded by mutex: what each pass saw
    const auto note = [&](std::string what) {
        std::lock_guard lock(mutex);
        seen.push_back(std::move(what));
    };
    const auto passes = [&] {
        std::lock_guard lock(mutex);
        return seen.size();
    };
    RestartableThread::Options options;
    options.wakeDescriptor = true;
    RestartableThread t(
        "descriptor",
        [&](RestartableThread::Run& run) {
            const int fd = run.wakeDescriptor();
            ASSERT_GE(fd, 0);
            for (;;) {
                if (!readableWithin(fd, kHangBound)) return note("never readable");
                if (run.stopping()) {
                    (void)run.takeWake();
                    return note(readableWithin(fd, 0ms) ? "stop, readable after a take" : "stop, drained");
                }
                const bool job = run.takeWake();
                note(std::string(job ? "job" : "no job") + (readableWithin(fd, 0ms) ? ", still readable" : ""));
            }
        },
        options);
    ASSERT_TRUE(t.wake());
    ASSERT_TRUE(eventually([&] { return passes() == 1; }));
    ASSERT_TRUE(t.wake());
    ASSERT_TRUE(eventually([&] { return passes() == 2; }));
    EXPECT_TRUE(t.stop());
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, (std::vector<std::string>{"job", "job", "stop, readable after a take"}));
}

TEST(RestartableThreadPromises, DescriptorIsOnlyTheRunsOwnAndNoneWithoutTheOption) {
    std::atomic<int> fd{-2};
    RestartableThread t("no-descriptor", [&](RestartableThread::Run& run) { fd = run.wakeDescriptor(); });
    ASSERT_TRUE(t.start());
    ASSERT_TRUE(eventually([&] { return fd.load() != -2; }));
    EXPECT_EQ(fd.load(), -1);
    EXPECT_TRUE(t.stop());
}

// ---------------------------------------------------------------------------
// A run that ends by itself before its first take: a job handed over
// meanwhile starts the next run, the one it started for does not.

enum class Ending { Return, Throw, ThrowNonStd, OwnStop };

class RestartableThreadPromisesEnding : public ::testing::TestWithParam<std::tuple<bool, bool, Ending>> {};

TEST_P(RestartableThreadPromisesEnding, AJobHandedOverBeforeTheFirstTakeStartsTheNextRun) {
    const bool startedByWake = std::get<0>(GetParam());
    const bool wakeBeforeTake = std::get<1>(GetParam());
    const Ending ending = std::get<2>(GetParam());
    const bool throws = ending == Ending::Throw || ending == Ending::ThrowNonStd;
    Runs runs;
    Gate held;
    std::optional<RestartableThread> t;
    t.emplace("ending", [&](RestartableThread::Run& run) {
        Runs::Entry entry(runs);
        if (entry.n != 1) return runs.took(entry.n, run.takeWake());
        held.pass();
        switch (ending) {
            case Ending::Return: return;
            case Ending::Throw: throw std::runtime_error("a body's failure");
            case Ending::ThrowNonStd: throw 7;
            case Ending::OwnStop: EXPECT_TRUE(t->stop()); return;
        }
    });
    ::testing::internal::CaptureStderr();
    const uint64_t mark = threadStartMark();
    ASSERT_TRUE(startedByWake ? t->wake() : t->start());
    ASSERT_TRUE(held.awaitArrival());
    if (wakeBeforeTake) EXPECT_TRUE(t->wake());
    held.open();
    if (wakeBeforeTake) EXPECT_EQ(runs.take(2), true);
    EXPECT_TRUE(threadsEndedSince(mark));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(t->starts(), wakeBeforeTake ? 2u : 1u);
    EXPECT_EQ(runs.count(), wakeBeforeTake ? 2 : 1);
    EXPECT_FALSE(t->running());
    EXPECT_EQ(said.find("its body ended by an exception") != std::string::npos, throws) << said;
    EXPECT_TRUE(t->stop());
}

INSTANTIATE_TEST_SUITE_P(StartsWakesEndings, RestartableThreadPromisesEnding,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool(),
                                            ::testing::Values(Ending::Return, Ending::Throw, Ending::ThrowNonStd,
                                                              Ending::OwnStop)));

// ---------------------------------------------------------------------------
// close() drops the jobs it finds: none comes back with the next start().

enum class Dropped { NotTakenAtClose, HandedOverDuringAStop, NotTakenWhenLetGo };

class RestartableThreadPromisesClose : public ::testing::TestWithParam<Dropped> {};

TEST_P(RestartableThreadPromisesClose, AWakeItDroppedDoesNotComeBackWithTheNextStart) {
    const Dropped c = GetParam();
    Runs runs;
    Gate held;
    RestartableThread t("close", [&](RestartableThread::Run& run) {
        Runs::Entry entry(runs);
        if (entry.n != 1) return runs.took(entry.n, run.takeWake());
        switch (c) {
            case Dropped::NotTakenAtClose:
                held.pass();
                while (!run.stopping()) run.wait();
                return;
            case Dropped::HandedOverDuringAStop:
                while (!run.stopping()) run.wait();
                held.pass();
                return;
            case Dropped::NotTakenWhenLetGo:
                ASSERT_TRUE(run.enterOutsideWait());
                held.pass();
                EXPECT_FALSE(run.leaveOutsideWait());
                return;
        }
    });
    const uint64_t mark = threadStartMark();
    ASSERT_TRUE(t.start());
    std::future<bool> stopped;
    if (c == Dropped::HandedOverDuringAStop) stopped = stopAside(t);
    ASSERT_TRUE(held.awaitArrival());
    EXPECT_TRUE(t.wake());
    std::future<bool> closed = stopAside(t, true);
    if (c == Dropped::NotTakenWhenLetGo) {
        ASSERT_TRUE(returned(closed));  // let go, not waited for
    } else {
        ASSERT_TRUE(eventually([&] { return t.stopsWaitingForTesting() == (stopped.valid() ? 2 : 1); }));
    }
    held.open();
    if (stopped.valid()) ASSERT_TRUE(returned(stopped));
    ASSERT_TRUE(returned(closed));
    EXPECT_TRUE(closed.get());
    ASSERT_TRUE(threadsEndedSince(mark));
    EXPECT_EQ(t.starts(), 1u);
    EXPECT_FALSE(t.wake());
    ASSERT_TRUE(t.start());
    EXPECT_EQ(runs.take(2), false);
    EXPECT_TRUE(t.stop());
}

INSTANTIATE_TEST_SUITE_P(Jobs, RestartableThreadPromisesClose,
                         ::testing::Values(Dropped::NotTakenAtClose, Dropped::HandedOverDuringAStop,
                                           Dropped::NotTakenWhenLetGo));

// ---------------------------------------------------------------------------
// Descriptors of ended runs are closed, however the runs ended.

enum class Round { StoppedFromOutside, Returned, StoppedItself, LetGo, OwnerDestroyed };

class RestartableThreadPromisesDescriptors : public ::testing::TestWithParam<Round> {};

TEST_P(RestartableThreadPromisesDescriptors, EndedRunsHoldNone) {
    const Round round = GetParam();
    RestartableThread::Options options;
    options.wakeDescriptor = true;
    std::atomic<RestartableThread*> owner{nullptr};
    std::atomic<int> taken{0};
    Gate letGo;
    letGo.open();
    const auto body = [&](RestartableThread::Run& run) {
        if (run.takeWake()) taken.fetch_add(1);
        switch (round) {
            case Round::StoppedFromOutside:
            case Round::OwnerDestroyed:
                while (!run.stopping()) run.wait();
                return;
            case Round::Returned: return;
            case Round::StoppedItself: EXPECT_TRUE(owner.load()->stop()); return;
            case Round::LetGo:
                if (run.enterOutsideWait()) {
                    letGo.pass();
                    (void)run.leaveOutsideWait();
                }
                return;
        }
    };
    // Rounds on one owner (a new one each round for OwnerDestroyed); `limit`
    // is checked after the last stop, while the owner still lives.
    const auto rounds = [&](int count, std::optional<std::size_t> limit) {
        std::optional<RestartableThread> t;
        t.emplace("descriptors", body, options);
        owner = &*t;
        for (int i = 0; i < count; ++i) {
            const uint64_t mark = threadStartMark();
            const int before = taken.load();
            if (round == Round::LetGo) letGo.close();
            ASSERT_TRUE(t->wake());
            ASSERT_TRUE(eventually([&] { return taken.load() == before + 1; }));
            if (round == Round::LetGo) {
                ASSERT_TRUE(letGo.awaitArrival());
                EXPECT_TRUE(t->stop());
                letGo.open();
            } else if (round == Round::StoppedFromOutside) {
                EXPECT_TRUE(t->stop());
            } else if (round == Round::OwnerDestroyed) {
                owner = nullptr;
                t.reset();
                t.emplace("descriptors", body, options);
                owner = &*t;
            }
            ASSERT_TRUE(threadsEndedSince(mark));
        }
        EXPECT_TRUE(t->stop());
        if (limit) {
            EXPECT_TRUE(eventually([&] { return openDescriptors() <= *limit; }))
                << openDescriptors() << " open with the owner alive, " << *limit << " before";
        }
        owner = nullptr;
    };
    rounds(2, std::nullopt);  // whatever is made once per process
    const std::size_t before = openDescriptors();
    rounds(20, before);
    EXPECT_TRUE(eventually([&] { return openDescriptors() <= before; }))
        << openDescriptors() << " open, " << before << " before";
}

INSTANTIATE_TEST_SUITE_P(Ends, RestartableThreadPromisesDescriptors,
                         ::testing::Values(Round::StoppedFromOutside, Round::Returned, Round::StoppedItself,
                                           Round::LetGo, Round::OwnerDestroyed));

// ---------------------------------------------------------------------------
// running() once a stop is asked.

enum class Asked { StopFromOutside, CloseFromOutside, OwnStop, LetGo };

class RestartableThreadPromisesRunning : public ::testing::TestWithParam<Asked> {};

TEST_P(RestartableThreadPromisesRunning, IsFalseOnceAStopIsAsked) {
    const Asked c = GetParam();
    Gate held;
    std::atomic<bool> runningAfterOwnStop{true};
    std::atomic<bool> waiting{false};
    std::optional<RestartableThread> t;
    t.emplace("running", [&](RestartableThread::Run& run) {
        (void)run.takeWake();
        switch (c) {
            case Asked::StopFromOutside:
            case Asked::CloseFromOutside:
                waiting = true;
                while (!run.stopping()) run.wait();
                held.pass();
                return;
            case Asked::OwnStop:
                EXPECT_TRUE(t->stop());
                runningAfterOwnStop = t->running();
                return;
            case Asked::LetGo:
                ASSERT_TRUE(run.enterOutsideWait());
                waiting = true;
                held.pass();
                (void)run.leaveOutsideWait();
                return;
        }
    });
    const uint64_t mark = threadStartMark();
    ASSERT_TRUE(t->start());
    if (c == Asked::OwnStop) {
        ASSERT_TRUE(threadsEndedSince(mark));
        EXPECT_FALSE(runningAfterOwnStop);
        EXPECT_FALSE(t->running());
        return;
    }
    ASSERT_TRUE(eventually([&] { return waiting.load(); }));
    EXPECT_TRUE(t->running());
    if (c == Asked::LetGo) {
        ASSERT_TRUE(held.awaitArrival());
        EXPECT_TRUE(t->stop());
        EXPECT_FALSE(t->running());
        held.open();
        // Nobody waits for a let-go thread: the gate it holds at must outlive it.
        EXPECT_TRUE(threadsEndedSince(mark));
        return;
    }
    std::future<bool> stopped = stopAside(*t, c == Asked::CloseFromOutside);
    ASSERT_TRUE(held.awaitArrival());
    EXPECT_FALSE(t->running());
    held.open();
    ASSERT_TRUE(returned(stopped));
    EXPECT_FALSE(t->running());
}

INSTANTIATE_TEST_SUITE_P(Stops, RestartableThreadPromisesRunning,
                         ::testing::Values(Asked::StopFromOutside, Asked::CloseFromOutside, Asked::OwnStop,
                                           Asked::LetGo));

// ---------------------------------------------------------------------------
// Interrupts set once a stop was asked are called at once, on the thread
// that sets them; one set before is called by the first stop, once.

enum class Set { LetGoInItsWait, LetGoAfterItsWait, AfterOwnStop, AfterAStopFromOutside, BeforeAStop, BeforeTwoStops };

class RestartableThreadPromisesInterrupt : public ::testing::TestWithParam<Set> {};

TEST_P(RestartableThreadPromisesInterrupt, IsCalledOnceAndAtOnceWhenTheStopCameFirst) {
    const Set c = GetParam();
    Gate held;
    std::atomic<int> calls{0};
    std::atomic<int> callsWhenSetReturned{-1};
    std::atomic<bool> set{false};
    std::thread::id caller;  // written by the interrupt, read once the thread ended
    std::optional<RestartableThread> t;
    t.emplace("interrupt", [&](RestartableThread::Run& run) {
        const auto interrupt = [&] {
            caller = std::this_thread::get_id();
            calls.fetch_add(1);
        };
        const auto setIt = [&] {
            run.setInterrupt(interrupt);
            callsWhenSetReturned = calls.load();
            set = true;
        };
        switch (c) {
            case Set::LetGoInItsWait:
                ASSERT_TRUE(run.enterOutsideWait());
                held.pass();
                setIt();
                EXPECT_FALSE(run.leaveOutsideWait());
                return;
            case Set::LetGoAfterItsWait:
                ASSERT_TRUE(run.enterOutsideWait());
                held.pass();
                EXPECT_FALSE(run.leaveOutsideWait());
                setIt();
                return;
            case Set::AfterOwnStop:
                EXPECT_TRUE(t->stop());
                setIt();
                return;
            case Set::AfterAStopFromOutside:
                held.pass();
                setIt();
                return;
            case Set::BeforeAStop:
                setIt();
                while (!run.stopping()) run.wait();
                return;
            case Set::BeforeTwoStops:
                setIt();
                while (!run.stopping()) run.wait();
                held.pass();
                return;
        }
    });
    const uint64_t mark = threadStartMark();
    ASSERT_TRUE(t->start());
    switch (c) {
        case Set::LetGoInItsWait:
        case Set::LetGoAfterItsWait:
            ASSERT_TRUE(held.awaitArrival());
            EXPECT_TRUE(t->stop());
            held.open();
            break;
        case Set::AfterOwnStop: break;
        case Set::AfterAStopFromOutside: {
            ASSERT_TRUE(held.awaitArrival());
            std::future<bool> stopped = stopAside(*t);
            ASSERT_TRUE(eventually([&] { return t->stopsWaitingForTesting() == 1; }));
            held.open();
            ASSERT_TRUE(returned(stopped));
            break;
        }
        case Set::BeforeAStop:
            ASSERT_TRUE(eventually([&] { return set.load(); }));
            EXPECT_TRUE(t->stop());
            EXPECT_TRUE(t->stop());
            break;
        case Set::BeforeTwoStops: {
            ASSERT_TRUE(eventually([&] { return set.load(); }));
            std::future<bool> first = stopAside(*t);
            ASSERT_TRUE(held.awaitArrival());
            std::future<bool> second = stopAside(*t);
            ASSERT_TRUE(eventually([&] { return t->stopsWaitingForTesting() == 2; }));
            held.open();
            ASSERT_TRUE(returned(first));
            ASSERT_TRUE(returned(second));
            break;
        }
    }
    ASSERT_TRUE(threadsEndedSince(mark));
    EXPECT_EQ(calls.load(), 1);
    if (c == Set::BeforeAStop || c == Set::BeforeTwoStops) {
        // Called by the first stop asked, on its thread.
        EXPECT_EQ(callsWhenSetReturned.load(), 0);
        EXPECT_EQ(caller == std::this_thread::get_id(), c == Set::BeforeAStop);
    } else {
        // A stop had been asked: called at once, by the thread that set it.
        EXPECT_EQ(callsWhenSetReturned.load(), 1);
        EXPECT_NE(caller, std::this_thread::get_id());
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, RestartableThreadPromisesInterrupt,
                         ::testing::Values(Set::LetGoInItsWait, Set::LetGoAfterItsWait, Set::AfterOwnStop,
                                           Set::AfterAStopFromOutside, Set::BeforeAStop, Set::BeforeTwoStops));

// ---------------------------------------------------------------------------
// Joins and interrupts run outside the lock: other calls go through meanwhile.

enum class Held { Interrupt, JoinByAStop, JoinByTheNextThread };

class RestartableThreadPromisesOutsideTheLock : public ::testing::TestWithParam<Held> {};

TEST_P(RestartableThreadPromisesOutsideTheLock, OtherCallsGoThroughWhileOneIsHeld) {
    const Held c = GetParam();
    Runs runs;
    Gate held;
    std::atomic<bool> ready{false};
    std::atomic<pid_t> first{0};  // the first run's thread
    RestartableThread t("outside-lock", [&](RestartableThread::Run& run) {
        Runs::Entry entry(runs);
        runs.took(entry.n, run.takeWake());
        if (entry.n != 1) return;
        first = ::gettid();
        if (c == Held::Interrupt) run.setInterrupt([&] { held.pass(); });
        if (c != Held::Interrupt) heldAtExit.gate = &held;
        ready = true;
        if (c == Held::JoinByTheNextThread) return;
        while (!run.stopping()) run.wait();
    });
    ASSERT_TRUE(t.start());
    ASSERT_TRUE(eventually([&] { return ready.load(); }));
    // The thread held where the lock must not be: the next run's thread in
    // its join of the first, or the stopping one in the interrupt or the join.
    std::atomic<pid_t> holder{0};
    std::future<bool> stopped;
    if (c == Held::JoinByTheNextThread) {
        ASSERT_TRUE(held.awaitArrival());  // the first thread's run has ended; its thread has not
        ASSERT_TRUE(t.wake());
        ASSERT_TRUE(eventually([&] {
            for (pid_t tid : threadsNamed("outside-lock")) {
                if (tid != first.load()) holder = tid;
            }
            return holder.load() != 0;
        }));
    } else {
        stopped = std::async(std::launch::async, [&] {
            holder = ::gettid();
            return t.stop();
        });
        ASSERT_TRUE(held.awaitArrival());
    }
    std::future<bool> others = otherCallsAside(t, holder.load());
    const bool wentThrough = returned(others);
    held.open();
    EXPECT_TRUE(wentThrough) << "a call waited for the held thread";
    const bool seenHeld = others.get();
    if (wentThrough) EXPECT_TRUE(seenHeld) << "the held thread was never seen asleep in its hold";
    if (stopped.valid()) {
        ASSERT_TRUE(returned(stopped));
        EXPECT_TRUE(stopped.get());
    }
    EXPECT_TRUE(t.stop());
    EXPECT_EQ(runs.overlaps(), 0);
}

INSTANTIATE_TEST_SUITE_P(Holds, RestartableThreadPromisesOutsideTheLock,
                         ::testing::Values(Held::Interrupt, Held::JoinByAStop, Held::JoinByTheNextThread));

// ---------------------------------------------------------------------------
// A take during the thread's own stop: a job handed over meanwhile (due for
// the next run) is the take's, and the owner reads its queue on that answer;
// no run starts for it after the stop.

TEST(RestartableThreadPromises, ATakeDuringItsOwnStopAnswersTrueForAJobHandedOverMeanwhile) {
    Runs runs;
    Gate held;
    std::atomic<int> tookDuringStop{-1};
    RestartableThread t("take-in-stop", [&](RestartableThread::Run& run) {
        Runs::Entry entry(runs);
        if (entry.n != 1) return;
        held.pass();  // before its pass: the stop and the job come meanwhile
        tookDuringStop = run.takeWake() ? 1 : 0;
        while (!run.stopping()) run.wait();
    });
    ASSERT_TRUE(t.start());
    ASSERT_TRUE(held.awaitArrival());
    std::future<bool> stopped = stopAside(t);
    ASSERT_TRUE(eventually([&] { return t.stopsWaitingForTesting() == 1; }));
    EXPECT_TRUE(t.wake());
    held.open();
    ASSERT_TRUE(returned(stopped));
    EXPECT_EQ(tookDuringStop.load(), 1) << "the job handed over during the stop was not the take's";
    EXPECT_EQ(t.starts(), 1u) << "a run started for a job already taken";
    EXPECT_TRUE(t.stop());
    EXPECT_EQ(runs.count(), 1);
}

// ---------------------------------------------------------------------------
// What the owner gave goes when the run ends, on the run's own thread.

// A capture that says, as each live copy of it goes on a thread other than
// the test's, whether that thread was still its owner's current thread.
struct Goodbyes {
    std::thread::id test = std::this_thread::get_id();
    std::atomic<RestartableThread*> owner{nullptr};
    std::mutex mutex;
    std::vector<std::string> said;  // guarded by mutex
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return said;
    }
};

class Witness {
public:
    Witness(Goodbyes& g, const char* what) : g_(&g), what_(what) {}
    Witness(const Witness&) = default;
    Witness(Witness&& other) noexcept : g_(other.g_), what_(other.what_), live_(other.live_) { other.live_ = false; }
    Witness& operator=(const Witness&) = delete;
    ~Witness() {
        if (!live_ || std::this_thread::get_id() == g_->test) return;
        RestartableThread* owner = g_->owner.load();
        const bool onThread = owner && owner->onThread();
        std::lock_guard lock(g_->mutex);
        g_->said.push_back(std::string(what_) + (onThread ? " on its run" : " elsewhere"));
    }

private:
    Goodbyes* g_;
    const char* what_;
    bool live_ = true;
};

TEST(RestartableThreadPromises, CapturesGoOnTheRunsThreadBeforeItCountsAsEnded) {
    Goodbyes goodbyes;
    Gate held;
    auto interruptToken = std::make_shared<int>(0);
    RestartableThread t("captures", [&, w = Witness(goodbyes, "body")](RestartableThread::Run& run) {
        run.setInterrupt([w = Witness(goodbyes, "interrupt"), interruptToken] {});
        heldAtExit.gate = &held;
    });
    goodbyes.owner = &t;
    const uint64_t mark = threadStartMark();
    ASSERT_TRUE(t.start());
    // The run has ended on its own, its thread not yet: nothing of it stays.
    ASSERT_TRUE(held.awaitArrival());
    EXPECT_EQ(interruptToken.use_count(), 1);
    EXPECT_EQ(goodbyes.all(), (std::vector<std::string>{"body on its run", "interrupt on its run"}));
    held.open();
    ASSERT_TRUE(threadsEndedSince(mark));
    EXPECT_TRUE(t.stop());
    goodbyes.owner = nullptr;
}

TEST(RestartableThreadPromises, AStopThatReturnedFindsTheRunsCapturesGone) {
    auto bodyToken = std::make_shared<int>(0);
    auto interruptToken = std::make_shared<int>(0);
    std::atomic<bool> waiting{false};
    RestartableThread t("captures-stop", [&, bodyToken](RestartableThread::Run& run) {
        run.setInterrupt([interruptToken] {});
        waiting = true;
        while (!run.stopping()) run.wait();
    });
    ASSERT_TRUE(t.start());
    ASSERT_TRUE(eventually([&] { return waiting.load(); }));
    EXPECT_EQ(bodyToken.use_count(), 3);  // the test's, the owner's body, the run's copy
    EXPECT_TRUE(t.stop());
    EXPECT_EQ(bodyToken.use_count(), 2);
    EXPECT_EQ(interruptToken.use_count(), 1);
}

TEST(RestartableThreadPromises, TheBodyGoesWithTheOwnerWhileALetGoThreadStillWaits) {
    auto token = std::make_shared<int>(0);
    Gate held;
    auto t = std::make_unique<RestartableThread>("body-goes", [&held, token](RestartableThread::Run& run) {
        ASSERT_TRUE(run.enterOutsideWait());
        held.pass();
        EXPECT_FALSE(run.leaveOutsideWait());
        EXPECT_TRUE(run.released());
    });
    const uint64_t mark = threadStartMark();
    ASSERT_TRUE(t->start());
    ASSERT_TRUE(held.awaitArrival());
    EXPECT_EQ(token.use_count(), 3);
    t.reset();
    EXPECT_EQ(token.use_count(), 2);  // only the let-go run's copy
    held.open();
    ASSERT_TRUE(threadsEndedSince(mark));
    EXPECT_EQ(token.use_count(), 1);
}

// The body goes with its owner, outside the lock: a capture that calls the
// same owner as it goes (as a capture holding the owner's objects may) does
// not deadlock, and a wake from it is refused.
TEST(RestartableThreadPromises, TheBodyGoesAtTheOwnersDestructionOutsideTheLock) {
    struct Seen {
        std::atomic<RestartableThread*> owner{nullptr};
        std::atomic<int> gone{0};
        std::atomic<bool> running{true};
        std::atomic<bool> woken{true};
    };
    struct CallsItsOwnerAsItGoes {
        std::shared_ptr<Seen> seen;
        ~CallsItsOwnerAsItGoes() {
            RestartableThread* owner = seen ? seen->owner.load() : nullptr;
            if (!owner) return;
            seen->running = owner->running();
            seen->woken = owner->wake();
            ++seen->gone;
        }
    };
    auto seen = std::make_shared<Seen>();
    auto t = std::make_unique<RestartableThread>(
        "body-calls-owner", [goes = CallsItsOwnerAsItGoes{seen}](RestartableThread::Run&) {},
        RestartableThread::Options{});
    seen->owner = t.get();
    EXPECT_EQ(seen->gone.load(), 0);
    // Destroyed aside, so that a destructor stuck on its own lock fails the
    // test instead of hanging it.
    std::thread destroyer([&t] { t.reset(); });
    if (!eventually([&] { return seen->gone.load() == 1; })) {
        ADD_FAILURE() << "the body did not go with its owner, or its captures' call deadlocked";
        destroyer.detach();
        return;
    }
    destroyer.join();
    EXPECT_FALSE(seen->running.load());
    EXPECT_FALSE(seen->woken.load()) << "a wake during the owner's destruction was accepted";
}

// A body that returned on its own, its captures still going: a start() or a
// wake() meanwhile is answered true, and a run follows it (the one whose body
// returned serves neither).

// A capture whose copy on the first run holds that run's thread at its gate as
// it goes.
struct HeldAsItGoes {
    std::shared_ptr<Gate> gate;
    std::shared_ptr<std::atomic<int>> runs;
    HeldAsItGoes(std::shared_ptr<Gate> g, std::shared_ptr<std::atomic<int>> r)
        : gate(std::move(g)), runs(std::move(r)) {}
    HeldAsItGoes(const HeldAsItGoes&) = default;
    ~HeldAsItGoes() {
        if (gate && RestartableThread::Run::current() && runs->load() == 1) gate->passFirst();
    }
};

class RestartableThreadPromisesReturned : public ::testing::TestWithParam<bool> {};

TEST_P(RestartableThreadPromisesReturned, ACallWhileItsCapturesGoIsFollowedByARun) {
    const bool byStart = GetParam();
    auto gate = std::make_shared<Gate>();
    auto runs = std::make_shared<std::atomic<int>>(0);
    RestartableThread t("returned", [held = HeldAsItGoes(gate, runs), runs](RestartableThread::Run& run) {
        ++*runs;
        run.takeWake();
    });
    ASSERT_TRUE(t.start());
    ASSERT_TRUE(gate->awaitArrival());  // run 1's body returned; its captures go
    EXPECT_TRUE(byStart ? t.start() : t.wake());
    gate->open();
    EXPECT_TRUE(eventually([&] { return runs->load() == 2; }))
        << (byStart ? "a start()" : "a wake()") << " answered true was followed by no run";
    EXPECT_TRUE(t.stop());
    EXPECT_EQ(runs->load(), 2);
}

INSTANTIATE_TEST_SUITE_P(StartOrWake, RestartableThreadPromisesReturned, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Start" : "Wake"; });

// ---------------------------------------------------------------------------
// Threads the system refuses.

enum class Refused { Start, Wake, StartOfAClosedOwner };

class RestartableThreadPromisesRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(RestartableThreadPromisesRefused, WithNoThreadBeforeItTheCallerHearsAndNothingIsKept) {
    const Refused c = GetParam();
    Runs runs;
    RestartableThread::Options options;
    options.startClosed = c == Refused::StartOfAClosedOwner;
    RestartableThread t(
        "refused",
        [&](RestartableThread::Run& run) {
            Runs::Entry entry(runs);
            runs.took(entry.n, run.takeWake());
        },
        options);
    const uint64_t mark = threadStartMark();
    ::testing::internal::CaptureStderr();
    refuseNextThreadStarts(1);
    EXPECT_FALSE(c == Refused::Wake ? t.wake() : t.start());
    refuseNextThreadStarts(0);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("\"refused\" could not be started"), std::string::npos) << said;
    EXPECT_FALSE(t.running());
    EXPECT_EQ(t.starts(), 0u);
    EXPECT_TRUE(runningThreadsStartedAfter(mark).empty());
    // A closed owner stays closed; the refused job is not kept for later.
    EXPECT_EQ(t.wake(), c != Refused::StartOfAClosedOwner);
    if (c != Refused::StartOfAClosedOwner) {
        EXPECT_EQ(runs.take(1), true);
        ASSERT_TRUE(threadsEndedSince(mark));
    }
    ASSERT_TRUE(t.start());
    EXPECT_EQ(runs.take(c == Refused::StartOfAClosedOwner ? 1 : 2), false);
    EXPECT_TRUE(t.stop());
}

INSTANTIATE_TEST_SUITE_P(Calls, RestartableThreadPromisesRefused,
                         ::testing::Values(Refused::Start, Refused::Wake, Refused::StartOfAClosedOwner));

TEST(RestartableThreadPromises, ARestartRefusedAtAStopsEndKeepsItsJobForTheNextCall) {
    Runs runs;
    Gate held;
    RestartableThread t("refused-later", [&](RestartableThread::Run& run) {
        Runs::Entry entry(runs);
        runs.took(entry.n, run.takeWake());
        if (entry.n != 1) return;
        while (!run.stopping()) run.wait();
        held.pass();
    });
    ASSERT_TRUE(t.start());
    std::future<bool> stopped = stopAside(t);
    ASSERT_TRUE(held.awaitArrival());
    EXPECT_TRUE(t.wake());
    ::testing::internal::CaptureStderr();
    refuseNextThreadStarts(1);
    held.open();
    ASSERT_TRUE(returned(stopped));
    EXPECT_TRUE(stopped.get());
    refuseNextThreadStarts(0);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("\"refused-later\" could not be started again"), std::string::npos) << said;
    EXPECT_EQ(t.starts(), 1u);
    EXPECT_FALSE(t.running());
    // The next call starts it, for the job kept and the new one alike.
    EXPECT_TRUE(t.start());
    EXPECT_EQ(runs.take(2), true);
    EXPECT_TRUE(t.stop());
    EXPECT_EQ(runs.count(), 2);
}

// The owner hears of a restart the system refused (Options::refused): once
// for each, outside the lock (it calls the same thread), whether the restart
// was a stop's or a run's end. What it does is what an owner with a waiter
// does: the waiter wakes it again and gets its thread, or hears false; or the
// owner fails its jobs (dropJobs()) and no run comes for them.

enum class RefusedAt { AStopsEnd, ARunsEnd };
enum class HookDoes { WakeGetsAThread, WakeHearsFalse, Start, DropJobs };

struct HookCase {
    RefusedAt at;
    HookDoes does;
};

class RestartableThreadPromisesHook : public ::testing::TestWithParam<HookCase> {};

TEST_P(RestartableThreadPromisesHook, TheOwnerHearsOnceOutsideTheLockAndItsWaiterGetsAnAnswer) {
    const HookCase c = GetParam();
    struct Heard {
        std::atomic<RestartableThread*> owner{nullptr};
        std::atomic<int> times{0};
        std::atomic<int> answer{-1};  // what the hook's own call answered
    };
    auto heard = std::make_shared<Heard>();
    RestartableThread::Options options;
    options.refused = [heard, does = c.does] {
        RestartableThread* owner = heard->owner.load();
        switch (does) {
            case HookDoes::WakeGetsAThread:
            case HookDoes::WakeHearsFalse: heard->answer = owner->wake() ? 1 : 0; break;
            case HookDoes::Start: heard->answer = owner->start() ? 1 : 0; break;
            case HookDoes::DropJobs: owner->dropJobs(); break;
        }
        ++heard->times;
    };
    Runs runs;
    Gate held;
    RestartableThread t(
        "hook",
        [&](RestartableThread::Run& run) {
            Runs::Entry entry(runs);
            runs.took(entry.n, run.takeWake());
            if (entry.n != 1) return;
            if (c.at == RefusedAt::AStopsEnd) {
                while (!run.stopping()) run.wait();
            }
            held.pass();  // a job is handed over meanwhile, due at this end
        },
        options);
    heard->owner = &t;
    ASSERT_TRUE(t.start());
    std::future<bool> stopped;
    if (c.at == RefusedAt::AStopsEnd) stopped = stopAside(t);
    ASSERT_TRUE(held.awaitArrival());
    EXPECT_TRUE(t.wake());
    ::testing::internal::CaptureStderr();
    refuseNextThreadStarts(c.does == HookDoes::WakeHearsFalse ? 2 : 1);
    held.open();
    if (stopped.valid()) {
        ASSERT_TRUE(returned(stopped));
        EXPECT_EQ(heard->times.load(), 1) << "the stop returned before its owner heard of the refusal";
    }
    EXPECT_TRUE(eventually([&] { return heard->times.load() == 1; }))
        << "the hook waits for the lock it is called under";
    refuseNextThreadStarts(0);
    (void)::testing::internal::GetCapturedStderr();
    switch (c.does) {
        case HookDoes::WakeGetsAThread:
        case HookDoes::Start:
            EXPECT_EQ(heard->answer.load(), 1);
            EXPECT_EQ(runs.take(2), true) << "the job due did not go with the thread the waiter got";
            break;
        case HookDoes::WakeHearsFalse:
            EXPECT_EQ(heard->answer.load(), 0);
            EXPECT_EQ(t.starts(), 1u);
            break;
        case HookDoes::DropJobs:
            // A job it failed brings no run; the next start's run has no job.
            EXPECT_TRUE(t.stop());
            EXPECT_EQ(t.starts(), 1u);
            ASSERT_TRUE(t.start());
            EXPECT_EQ(runs.take(2), false);
            break;
    }
    EXPECT_TRUE(t.stop());
    EXPECT_EQ(heard->times.load(), 1) << "the owner heard more than once of one refusal";
}

const HookCase kHookCases[] = {
    {RefusedAt::AStopsEnd, HookDoes::WakeGetsAThread},
    {RefusedAt::AStopsEnd, HookDoes::WakeHearsFalse},
    {RefusedAt::AStopsEnd, HookDoes::Start},
    {RefusedAt::AStopsEnd, HookDoes::DropJobs},
    {RefusedAt::ARunsEnd, HookDoes::WakeGetsAThread},
    {RefusedAt::ARunsEnd, HookDoes::WakeHearsFalse},
    {RefusedAt::ARunsEnd, HookDoes::Start},
    {RefusedAt::ARunsEnd, HookDoes::DropJobs},
};

std::string hookCaseName(const ::testing::TestParamInfo<HookCase>& info) {
    static const char* const kDoes[] = {"WakeGetsAThread", "WakeHearsFalse", "Start", "DropJobs"};
    return std::string(info.param.at == RefusedAt::AStopsEnd ? "StopsEnd" : "RunsEnd") +
           kDoes[static_cast<int>(info.param.does)];
}

INSTANTIATE_TEST_SUITE_P(EndsAndAnswers, RestartableThreadPromisesHook, ::testing::ValuesIn(kHookCases), hookCaseName);

// The line on stderr for a refused restart: said once while restarts keep
// being refused, and again once a thread started and a later restart is
// refused.
TEST(RestartableThreadPromises, TheRefusalLineIsSaidOnceUntilAThreadStarts) {
    auto heard = std::make_shared<std::atomic<int>>(0);
    RestartableThread::Options options;
    options.refused = [heard] { ++*heard; };
    Runs runs;
    Gate held;
    RestartableThread t(
        "said-once",
        [&](RestartableThread::Run& run) {
            Runs::Entry entry(runs);
            runs.took(entry.n, run.takeWake());
            held.passFirst();  // a job is handed over meanwhile: due at its end
        },
        options);
    // Each round: a run ends with a job due, its restart is refused.
    auto refusedAtARunsEnd = [&](int refusalsBefore) {
        held.close();
        ASSERT_TRUE(t.wake());
        ASSERT_TRUE(held.awaitArrival());
        EXPECT_TRUE(t.wake());
        refuseNextThreadStarts(1);
        held.open();
        ASSERT_TRUE(eventually([&] { return heard->load() == refusalsBefore + 1; }));
    };
    ::testing::internal::CaptureStderr();
    refusedAtARunsEnd(0);
    refuseNextThreadStarts(1);
    EXPECT_TRUE(t.stop());  // its end tries again: refused again, nothing started between
    EXPECT_EQ(heard->load(), 2);
    refusedAtARunsEnd(2);  // its wake starts a thread; then refused once more
    refuseNextThreadStarts(0);
    const std::string said = ::testing::internal::GetCapturedStderr();
    const std::string line = "thread \"said-once\" could not be started again; its job waits for the next call: ";
    int times = 0;
    for (auto at = said.find(line); at != std::string::npos; at = said.find(line, at + 1)) ++times;
    EXPECT_EQ(times, 2) << said;
    EXPECT_TRUE(t.stop());
}

// ---------------------------------------------------------------------------
// RestartableThread::Run::current().

TEST(RestartableThreadPromises, CurrentIsTheCallingBodysRunAndNullElsewhere) {
    std::atomic<RestartableThread::Run*> runOfA{nullptr}, currentInA{nullptr}, runOfB{nullptr}, currentInB{nullptr};
    std::atomic<bool> interrupted{false};
    std::atomic<RestartableThread::Run*> currentInInterrupt{nullptr};
    RestartableThread b("current-b", [&](RestartableThread::Run& run) {
        currentInB = RestartableThread::Run::current();
        runOfB = &run;
    });
    RestartableThread a("current-a", [&](RestartableThread::Run& run) {
        currentInA = RestartableThread::Run::current();
        runOfA = &run;
        run.setInterrupt([&] {
            currentInInterrupt = RestartableThread::Run::current();
            interrupted = true;
        });
        EXPECT_TRUE(b.wake());
        while (!run.stopping()) run.wait();
    });
    EXPECT_EQ(RestartableThread::Run::current(), nullptr);
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(eventually([&] { return runOfA.load() && runOfB.load(); }));
    EXPECT_EQ(currentInA.load(), runOfA.load());
    EXPECT_EQ(currentInB.load(), runOfB.load());
    EXPECT_TRUE(a.stop());  // its interrupt runs here, on the test's thread
    EXPECT_TRUE(interrupted.load());
    EXPECT_EQ(currentInInterrupt.load(), nullptr);
    std::atomic<RestartableThread::Run*> onPlainThread{runOfA.load()};
    std::thread([&] { onPlainThread = RestartableThread::Run::current(); }).join();
    EXPECT_EQ(onPlainThread.load(), nullptr);
    EXPECT_TRUE(b.stop());
}

}  // namespace
}  // namespace platform
