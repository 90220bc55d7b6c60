// The engine's socket manager and timer queue driven by random orders from
// several threads: jobs, starts, process-wide stops, stops from a handler on
// the thread itself, lookups a stop lets go, and at each round's end a
// teardown (from another thread, or from the owner's own callback while
// another thread's stop is under way). Asserted: no job is lost (the timer
// queue serves every job without a later one; the socket manager serves one
// handed over after the last stop began without a later job, and every other
// one once the next job comes, as its header promises), no handler runs
// after a stop that promises so has returned, nothing freed is touched
// (AddressSanitizer), and every call returns within a bound that only
// detects a hang.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "map/engine/runtime/msg_queue.h"
#include "map/engine/runtime/vsocket.h"
#include "platform/foundation/no_destructor.h"
#include "tests/map_runtime/engine_fixture.h"
#include "tests/map_runtime/engine_threads.h"
#include "tests/support/gate.h"
#include "tests/support/private_member.h"

namespace testsupport {
struct QueueTimerThread {
    friend constexpr auto memberOf(QueueTimerThread);
};
template struct PrivateMember<QueueTimerThread, &mapengine::CMsgQueue::m_thread>;
}  // namespace testsupport

namespace mapengine::testing {
namespace {

constexpr int kActors = 3;
constexpr int kMaxJobs = 1 << 14;

using testsupport::eventually;
using testsupport::kHangBound;

// Stops from other threads now waiting for the queue's timer thread to end.
int StopsWaiting(CMsgQueue& queue) {
    return (queue.*memberOf(testsupport::QueueTimerThread{})).stopsWaitingForTesting();
}

// The longest call timed through it.
struct Slowest {
    template <typename F>
    void operator()(F&& call) {
        const auto start = std::chrono::steady_clock::now();
        call();
        const long ms = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        long seen = longest.load();
        while (ms > seen && !longest.compare_exchange_weak(seen, ms)) {}
    }
    std::atomic<long> longest{0};
};

// Jobs by number: the stop epoch each was handed over in, and whether it
// was served. A stop counts from the moment it is asked.
struct JobBook {
    std::atomic<int> next{0};
    std::atomic<int> epoch{0};
    std::array<std::atomic<int>, kMaxJobs> handedIn{};
    std::array<std::atomic<bool>, kMaxJobs> served{};

    int hand() {
        const int id = next++;
        handedIn[static_cast<std::size_t>(id)] = epoch.load();
        return id;
    }
    // Jobs handed over since the last stop began that are not served yet.
    int waitingSinceLastStop() {
        const int now = epoch.load();
        int waiting = 0;
        for (int id = 0; id < next.load(); ++id)
            waiting += handedIn[static_cast<std::size_t>(id)] == now && !served[static_cast<std::size_t>(id)];
        return waiting;
    }
    int waiting() {
        int n = 0;
        for (int id = 0; id < next.load(); ++id) n += !served[static_cast<std::size_t>(id)];
        return n;
    }
};

// ---- the timer queue ----

struct TimerStress {
    JobBook jobs;
    std::atomic<CMsgQueue*> queue{nullptr};
    std::atomic<bool> selfStop{false};  // the next handler stops its own thread
    std::atomic<bool> silenced{false};  // Stop returned and SetMsgProc has not come since
    std::atomic<bool> gone{false};      // the queue's teardown has returned
    // The job whose handler destroys the queue during another thread's stop.
    // Chosen by its job, not as the next handler: a handler that is still
    // running once every job is served would destroy the queue before that
    // job was served.
    std::atomic<int> doomJob{-1};
    std::atomic<bool> doomEntered{false};  // it waits for that stop
    std::atomic<bool> doomed{false};       // it has destroyed the queue
    std::atomic<int> faults{0};
};
std::atomic<TimerStress*> g_timers{nullptr};

int TimerStressProc(void*, unsigned msg, int id, int) {
    TimerStress* s = g_timers.load();
    if (msg != EMSG_TIMER || s == nullptr) return 0;
    if (s->gone || s->silenced) ++s->faults;
    CMsgQueue* q = s->queue.load();
    if (id >= 0 && id < kMaxJobs) {
        s->jobs.served[static_cast<std::size_t>(id)] = true;
        // Parked rather than killed: a kill moves the later timers up a
        // slot, and the pass, going on from the next slot, leaves one of
        // them to the next tick.
        q->SetTimer(id, 0x7fffffff);
    }
    if (id >= 0 && id == s->doomJob) {
        s->doomJob = -1;
        s->doomEntered = true;
        EXPECT_TRUE(WaitUntilAskedToStop());
        delete q;
        s->doomed = true;
        return 0;
    }
    if (s->selfStop.exchange(false)) {
        ++s->jobs.epoch;
        q->SuspendTimerThread();
    }
    if (s->gone || s->silenced) ++s->faults;
    return 0;
}

class EngineThreadsStressTest : public EngineTest {};

TEST_F(EngineThreadsStressTest, TheTimerQueueKeepsItsPromisesUnderRandomOrders) {
    constexpr int kRounds = 12;
    constexpr int kOpsEach = 120;
    auto s = std::make_shared<TimerStress>();
    g_timers = s.get();
    Slowest timed;
    std::mutex engineState;  // a Stop and the SetMsgProc after it, one actor's at a time
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // Counted while no thread of this round runs: after the teardown
        // every one it started has ended.
        const int before = RunningNamed("map timers");
        auto* q = new CMsgQueue;
        s->queue = q;
        s->gone = false;
        s->doomed = false;
        ASSERT_EQ(q->StartTimerThread(), 1);
        ASSERT_EQ(q->SetMsgProc(TimerStressProc, nullptr), 1);
        std::vector<std::thread> actors;
        for (int a = 0; a < kActors; ++a) {
            actors.emplace_back([&, a] {
                std::minstd_rand rng(static_cast<unsigned>(round * 100 + a));
                for (int i = 0; i < kOpsEach; ++i) {
                    switch (rng() % 10) {
                        case 0:
                            timed([&] {
                                ++s->jobs.epoch;
                                q->SuspendTimerThread();
                            });
                            break;
                        case 1: timed([&] { q->StartTimerThread(); }); break;
                        case 2: s->selfStop = true; break;
                        case 3: {
                            // Stopped, timers set meanwhile wait for the start.
                            std::lock_guard<std::mutex> lock(engineState);
                            timed([&] { q->Stop(); });
                            s->silenced = true;
                            for (unsigned n = rng() % 3; n > 0; --n) timed([&] { q->SetTimer(s->jobs.hand(), 0); });
                            s->silenced = false;
                            timed([&] { EXPECT_EQ(q->SetMsgProc(TimerStressProc, nullptr), 1); });
                            break;
                        }
                        default: timed([&] { q->SetTimer(s->jobs.hand(), 0); }); break;
                    }
                }
                // Each ends with a job, so the last job came after every
                // actor's stops (not after a handler's, which may come later).
                timed([&] { q->SetTimer(s->jobs.hand(), 0); });
            });
        }
        for (std::thread& t : actors) t.join();
        s->selfStop = false;
        // Every job is served without a later one: those handed over before
        // a stop, an actor's or a handler's, as well as those since (a timer
        // set while the queue is stopped waits only for the SetMsgProc its
        // actor calls next).
        EXPECT_TRUE(eventually([&] { return s->jobs.waiting() == 0; }))
            << s->jobs.waiting() << " jobs waited for a later one, " << s->jobs.waitingSinceLastStop()
            << " of them handed over since the last stop began";

        // The teardown: from another thread, or from a handler while another
        // thread's stop is under way.
        switch (round % 4) {
            case 0: timed([&] { delete q; }); break;
            default: {
                s->doomEntered = false;
                const int doomJob = s->jobs.hand();
                s->doomJob = doomJob;
                q->SetTimer(doomJob, 0);
                ASSERT_TRUE(eventually([&] { return s->doomEntered.load(); }));
                ASSERT_TRUE(ReturnsWithin([q, round] {
                    if (round % 4 == 1) q->SuspendTimerThread();
                    if (round % 4 == 2) q->StopTimerThread();
                    if (round % 4 == 3) q->Stop();
                })) << "a stop beside the handler's teardown never returned";
                EXPECT_TRUE(eventually([&] { return s->doomed.load(); }));
                break;
            }
        }
        s->gone = true;
        EXPECT_TRUE(WaitUntilRunningAtMost("map timers", before));
    }
    g_timers = nullptr;
    EXPECT_EQ(s->faults.load(), 0) << "a handler ran after a stop that promised none had returned";
    EXPECT_LT(timed.longest.load(), kHangBound.count());
}

// ---- the socket manager ----

// Lookups that take a while and resolve nothing: a stop meanwhile lets the
// thread go.
struct SlowFailingResolver : CVHostResolver {
    int Resolve(const char*, unsigned int*) override {
        thread_local std::minstd_rand rng(std::hash<std::thread::id>()(std::this_thread::get_id()));
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
        return 0;
    }
};

struct SocketStress;

// One job: a socket whose connect to a port nobody listens on is refused
// (or, by name, whose lookup fails); served when its owner hears the end.
struct SocketJob {
    static void OnEvent(void* context);
    SocketStress* stress = nullptr;
    int id = 0;
    bool doom = false;  // destroys the manager during another thread's stop
    CVSocket socket;
};

struct SocketStress {
    JobBook jobs;
    std::atomic<CVSocketMan*> man{nullptr};
    std::atomic<bool> selfStop{false};  // the next callback stops its own thread
    std::atomic<bool> gone{false};      // the manager's teardown has returned
    std::atomic<bool> doomEntered{false};
    std::atomic<bool> doomed{false};
    std::atomic<int> faults{0};
};

void SocketJob::OnEvent(void* context) {
    auto* job = static_cast<SocketJob*>(context);
    SocketStress* s = job->stress;
    if (s->gone) ++s->faults;
    const int state = job->socket.GetState();
    if (state != CVSocket::kStateConnectFailed && state != CVSocket::kStateConnected) return;
    if (job->doom) {
        s->doomEntered = true;
        EXPECT_TRUE(WaitUntilAskedToStop());
        delete s->man.load();
        s->doomed = true;
        return;
    }
    s->jobs.served[static_cast<std::size_t>(job->id)] = true;
    if (s->selfStop.exchange(false)) {
        ++s->jobs.epoch;
        s->man.load()->StopThread();
    }
}

// A port on 127.0.0.1 that refuses every connection: bound, never listening.
class RefusingPort {
public:
    RefusingPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), len) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
            port_ = ntohs(sa.sin_port);
    }
    ~RefusingPort() { ::close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST_F(EngineThreadsStressTest, TheSocketManagerKeepsItsPromisesUnderRandomOrders) {
    constexpr int kRounds = 8;
    constexpr int kOpsEach = 150;
    RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    SlowFailingResolver resolver;
    SetHostResolver(&resolver);
    auto s = std::make_shared<SocketStress>();
    Slowest timed;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const int before = RunningNamed("map sockets");
        auto* man = new CVSocketMan;
        s->man = man;
        s->gone = false;
        s->doomed = false;
        ASSERT_EQ(man->Start(), 1);
        ASSERT_EQ(man->Init(kActors * kOpsEach + 8), kActors * kOpsEach + 8);
        std::vector<std::vector<std::unique_ptr<SocketJob>>> owned(kActors);
        const auto handOver = [&](std::vector<std::unique_ptr<SocketJob>>& mine, bool byName) {
            auto job = std::make_unique<SocketJob>();
            job->stress = s.get();
            job->id = s->jobs.hand();
            job->socket.Create(0, job.get(), &SocketJob::OnEvent);
            EXPECT_EQ(man->AddSocket(&job->socket), 1);
            job->socket.Connect(CVString(byName ? "slow.invalid" : "127.0.0.1"), refusing.port());
            man->Wake();
            mine.push_back(std::move(job));
        };
        std::vector<std::thread> actors;
        for (int a = 0; a < kActors; ++a) {
            actors.emplace_back([&, a] {
                std::minstd_rand rng(static_cast<unsigned>(round * 100 + a));
                std::vector<std::unique_ptr<SocketJob>>& mine = owned[static_cast<std::size_t>(a)];
                for (int i = 0; i < kOpsEach; ++i) {
                    switch (rng() % 10) {
                        case 0:
                            timed([&] {
                                ++s->jobs.epoch;
                                man->StopThread();
                            });
                            break;
                        case 1: timed([&] { man->Start(); }); break;
                        case 2: s->selfStop = true; break;
                        case 3: timed([&] { handOver(mine, true); }); break;
                        default: timed([&] { handOver(mine, false); }); break;
                    }
                }
                timed([&] { handOver(mine, false); });
            });
        }
        for (std::thread& t : actors) t.join();
        s->selfStop = false;
        EXPECT_TRUE(eventually([&] { return s->jobs.waitingSinceLastStop() == 0; }))
            << s->jobs.waitingSinceLastStop() << " jobs waited for a later one";
        // The next job the manager's header asks for: a socket whose lookup
        // a stop let go waits for it (its connect then fails).
        man->Wake();
        EXPECT_TRUE(eventually([&] { return s->jobs.waiting() == 0; })) << s->jobs.waiting() << " jobs lost";

        if (round % 3 == 0) {
            timed([&] { delete man; });
        } else {
            auto doom = std::make_unique<SocketJob>();
            doom->stress = s.get();
            doom->doom = true;
            doom->socket.Create(0, doom.get(), &SocketJob::OnEvent);
            ASSERT_EQ(man->AddSocket(&doom->socket), 1);
            s->doomEntered = false;
            doom->socket.Connect(CVString("127.0.0.1"), refusing.port());
            man->Wake();
            ASSERT_TRUE(eventually([&] { return s->doomEntered.load(); }));
            ASSERT_TRUE(ReturnsWithin([man, round] {
                if (round % 3 == 1) man->StopThread();
                if (round % 3 == 2) man->Stop();
            })) << "a stop beside the owner's teardown never returned";
            EXPECT_TRUE(eventually([&] { return s->doomed.load(); }));
            owned[0].push_back(std::move(doom));
        }
        s->gone = true;
        // The thread is gone: the sockets may go in any order.
        owned.clear();
        EXPECT_TRUE(WaitUntilRunningAtMost("map sockets", before));
    }
    SetHostResolver(nullptr);
    EXPECT_EQ(s->faults.load(), 0) << "an owner was called after the manager's teardown returned";
    EXPECT_LT(timed.longest.load(), kHangBound.count());
}

// ---- the timer queue, one breaking order at a time ----

// Held at the timer thread's exit, after its handlers and the lifecycle's end.
struct ExitHold {
    std::shared_ptr<testsupport::Gate> gate;
    ~ExitHold() {
        if (gate) gate->pass();
    }
};
CORVANE_THREAD_END_DESTRUCTOR(thread_local ExitHold tTimerExit);

enum class Order { JobBeforeTheStop, JobDuringTheStop, TwoStopsAtOnce, StopAfterItStoppedItself };

struct HeldTimers {
    Order order = Order::JobBeforeTheStop;
    CMsgQueue* queue = nullptr;
    std::atomic<int> holdId{-1};
    testsupport::Gate atHandler;  // the held handler has started
    testsupport::Gate stopSeen;   // it has seen another thread's stop asked
    std::shared_ptr<testsupport::Gate> exit = std::make_shared<testsupport::Gate>();
    std::array<std::atomic<bool>, 8> served{};
};
std::atomic<HeldTimers*> g_held{nullptr};

int HeldTimerProc(void*, unsigned msg, int id, int) {
    HeldTimers* h = g_held.load();
    if (msg != EMSG_TIMER || h == nullptr || id < 0 || id >= 8) return 0;
    h->served[static_cast<std::size_t>(id)] = true;
    h->queue->SetTimer(id, 0x7fffffff);  // parked
    if (id != h->holdId.exchange(-1)) return 0;
    if (h->order == Order::TwoStopsAtOnce || h->order == Order::StopAfterItStoppedItself) tTimerExit.gate = h->exit;
    if (h->order == Order::StopAfterItStoppedItself) {
        h->queue->SuspendTimerThread();  // asks; the thread ends after this handler
        return 0;
    }
    h->atHandler.pass();
    EXPECT_TRUE(WaitUntilAskedToStop());
    h->stopSeen.pass();
    return 0;
}

// Stops asked of the held timer thread from threads of their own, counted
// as they return. At the end of its scope it lets the thread go (every gate
// open) and joins each stop, so an assertion that fails while a stop waits
// reports and returns instead of ending the program on a thread still to be
// joined.
class HeldTimerStops {
public:
    HeldTimerStops(CMsgQueue& queue, HeldTimers& held) : queue_(queue), held_(held) {}
    ~HeldTimerStops() { joinAll(); }
    HeldTimerStops(const HeldTimerStops&) = delete;
    HeldTimerStops& operator=(const HeldTimerStops&) = delete;

    void ask() {
        threads_.emplace_back([this] {
            queue_.SuspendTimerThread();
            ++returned_;
        });
    }
    int returned() const { return returned_.load(); }
    void joinAll() {
        held_.atHandler.open();
        held_.stopSeen.open();
        held_.exit->open();
        for (std::thread& t : threads_)
            if (t.joinable()) t.join();
    }

private:
    CMsgQueue& queue_;
    HeldTimers& held_;
    std::atomic<int> returned_{0};
    std::vector<std::thread> threads_;
};

// The orders that broke the lifecycle before, made to happen through the
// real timer queue: a handler holds its thread while another thread stops
// it. A job handed over before the stop and not taken, or during it, is
// served once the stop has ended without a later job; every stop waits for
// the thread's exit, two at once and after the thread stopped itself.
TEST_F(EngineThreadsStressTest, TheTimerQueueKeepsJobsAndStopsInTheOrdersThatBreakThem) {
    for (Order order :
         {Order::JobBeforeTheStop, Order::JobDuringTheStop, Order::TwoStopsAtOnce, Order::StopAfterItStoppedItself}) {
        SCOPED_TRACE(static_cast<int>(order));
        auto h = std::make_unique<HeldTimers>();
        h->order = order;
        // Gone before h, after the stops below are joined: its teardown ends
        // the timer thread, which reads h.
        auto queue = std::make_unique<CMsgQueue>();
        CMsgQueue* q = queue.get();
        h->queue = q;
        g_held = h.get();
        ASSERT_EQ(q->StartTimerThread(), 1);
        ASSERT_EQ(q->SetMsgProc(HeldTimerProc, nullptr), 1);
        // Passes that have waited take the wakes of the start: the only job
        // the held thread has not taken is the one each order hands over.
        ASSERT_TRUE(q->WaitForTimerPasses(q->TimerPasses() + 2, testsupport::kHangBound));
        h->holdId = 0;
        q->SetTimer(0, 0);
        HeldTimerStops stops(*q, *h);
        switch (order) {
            case Order::JobBeforeTheStop:
                ASSERT_TRUE(h->atHandler.awaitArrival());
                q->SetTimer(1, 0);  // handed to the running thread, which never takes it
                stops.ask();
                h->atHandler.open();
                ASSERT_TRUE(h->stopSeen.awaitArrival());
                h->stopSeen.open();
                break;
            case Order::JobDuringTheStop:
                ASSERT_TRUE(h->atHandler.awaitArrival());
                h->atHandler.open();
                stops.ask();
                ASSERT_TRUE(h->stopSeen.awaitArrival());
                q->SetTimer(1, 0);  // handed over while the stop waits for the handler
                h->stopSeen.open();
                break;
            case Order::TwoStopsAtOnce:
                ASSERT_TRUE(h->atHandler.awaitArrival());
                h->atHandler.open();
                stops.ask();
                stops.ask();
                ASSERT_TRUE(h->stopSeen.awaitArrival());
                h->stopSeen.open();
                ASSERT_TRUE(h->exit->awaitArrival());
                break;
            case Order::StopAfterItStoppedItself:
                ASSERT_TRUE(h->exit->awaitArrival());
                stops.ask();
                break;
        }
        if (order == Order::TwoStopsAtOnce || order == Order::StopAfterItStoppedItself) {
            // The thread is held in its exit: every stop asked waits for it,
            // or, returning early, ends the wait.
            const int asked = order == Order::TwoStopsAtOnce ? 2 : 1;
            EXPECT_TRUE(eventually([&] { return StopsWaiting(*q) == asked || stops.returned() > 0; }));
            EXPECT_EQ(stops.returned(), 0) << "a stop returned while the timer thread was still exiting";
        }
        stops.joinAll();
        if (order == Order::JobBeforeTheStop || order == Order::JobDuringTheStop) {
            EXPECT_TRUE(eventually([&] { return h->served[1].load(); }))
                << "a job handed over to a stopping timer thread waited for a later one";
        }
        queue.reset();
        g_held = nullptr;
        EXPECT_TRUE(WaitUntilRunningAtMost("map timers", 0));
    }
}

}  // namespace
}  // namespace mapengine::testing
