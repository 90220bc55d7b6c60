#include "map/engine/runtime/vsocket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/thread.h"
#include "tests/fakes/map_service/map_service.h"
#include "tests/map_runtime/engine_threads.h"
#include "tests/map_runtime/net_fixture.h"
#include "tests/support/read_then_queue.h"

namespace mapengine::testing {
namespace {

using fakes::MapReply;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A socket driven as an owner drives it: once connected it waits for data.
// It leaves the manager's list when it goes.
struct Probe {
    explicit Probe(CVSocketMan* man) : man(man) { socket.Create(0, this, &Probe::OnEvent); }
    ~Probe() { man->RemoveSocket(&socket); }
    static void OnEvent(void* context) {
        auto* p = static_cast<Probe*>(context);
        if (p->socket.GetState() == CVSocket::kStateConnected) {
            char byte = 0;
            p->socket.Recv(&byte, 1);
        }
    }
    CVSocketMan* man;
    CVSocket socket;
};

// The longest of the calls timed through it.
struct SlowestCall {
    template <typename F>
    auto operator()(F&& call) {
        const auto start = Clock::now();
        auto result = call();
        longest = std::max(longest, Clock::now() - start);
        return result;
    }
    Clock::duration longest{};
};

class VSocketManTest : public ::testing::Test {
protected:
    VSocketManTest() {
        service.setDefault(stall());
        CHttpClient::SetRelayAddress("127.0.0.1", service.port());
    }
    ~VSocketManTest() override { CHttpClient::SetRelayAddress("maprelay.invalid", 80); }

    static MapReply stall() {
        MapReply r = MapReply::text("never");
        r.fault = MapReply::Fault::Stall;
        return r;
    }
    CVString serviceHost() { return Text("127.0.0.1"); }

    fakes::MapService service;
    NetEngine engine;
};

TEST_F(VSocketManTest, AddingAndRemovingNeverWaitsForTheThreadsPoll) {
    // Requests whose replies never come keep the thread polling.
    std::vector<std::unique_ptr<TestClient>> waiting;
    for (int i = 0; i < 4; ++i) {
        waiting.push_back(std::make_unique<TestClient>(i));
        int id = 1;
        ASSERT_EQ(waiting.back()->client.RequestGet(Text("http://x.test/" + std::to_string(i)), id), 1);
    }
    ASSERT_TRUE(service.waitForRequests(4, 10000));

    SlowestCall timed;
    std::thread churn([&] {
        for (int i = 0; i < 200; ++i) {
            auto probe = std::make_unique<Probe>(engine.socketMan());
            if (!timed([&] { return engine.socketMan()->AddSocket(&probe->socket); })) {
                ADD_FAILURE() << "the list is full at " << i;
                return;
            }
            probe->socket.Connect(serviceHost(), service.port());
            // Some are removed at once, others after the thread took them up.
            if (i % 2 == 1) engine.socketMan()->WaitForPasses(engine.socketMan()->Passes() + 1, 1000);
            timed([&] { return engine.socketMan()->GetCount(); });
            EXPECT_EQ(timed([&] { return engine.socketMan()->RemoveSocket(&probe->socket); }), 1);
            // Freed at once: the thread must not touch it any more.
        }
    });
    churn.join();
    EXPECT_LT(timed.longest, 1s) << "a call waited for the socket thread";
    EXPECT_EQ(engine.socketMan()->GetCount(), 4 * CHttpClient::kSlots);  // the waiting clients' own
}

TEST_F(VSocketManTest, ASocketAddedTwiceIsListedOnceAndGoneAfterOneRemoval) {
    // An owner started twice adds its sockets twice and removes them once
    // before it is freed: no entry may outlive that removal.
    CVSocketMan* man = engine.socketMan();
    const int before = man->GetCount();
    for (int round = 0; round < 3; ++round) {
        auto probe = std::make_unique<Probe>(man);
        for (int i = 0; i < 5; ++i) ASSERT_EQ(man->AddSocket(&probe->socket), 1);
        EXPECT_EQ(man->GetCount(), before + 1);
        probe->socket.Connect(serviceHost(), service.port());
        man->WaitForPasses(man->Passes() + 1, 1000);
        EXPECT_EQ(man->RemoveSocket(&probe->socket), 1);
        EXPECT_EQ(man->GetCount(), before);
        probe.reset();  // freed at once: the thread must not touch it again
        man->WaitForPasses(man->Passes() + 2, 1000);
    }
}

struct SlowResolver : CVHostResolver {
    int Resolve(const char*, unsigned int* address) override {
        entered = true;
        std::this_thread::sleep_for(2s);
        *address = htonl(INADDR_LOOPBACK);
        return 1;
    }
    std::atomic<bool> entered{false};
};

struct ResolverGuard {
    explicit ResolverGuard(CVHostResolver* r) { SetHostResolver(r); }
    ~ResolverGuard() { SetHostResolver(nullptr); }
};

TEST_F(VSocketManTest, ASlowNameLookupHoldsNoCallerAndNoRemovedSocket) {
    SlowResolver resolver;
    ResolverGuard guard(&resolver);
    CVSocketMan* man = engine.socketMan();
    auto looked = std::make_unique<Probe>(man);
    ASSERT_EQ(man->AddSocket(&looked->socket), 1);
    looked->socket.Connect(Text("slow.invalid"), service.port());
    const auto deadline = Clock::now() + 10s;
    while (!resolver.entered && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(resolver.entered);

    SlowestCall timed;
    Probe other(man);
    EXPECT_EQ(timed([&] { return man->AddSocket(&other.socket); }), 1);
    EXPECT_EQ(timed([&] { return man->GetCount(); }), 2);
    // The socket being looked up goes, and is freed while the lookup runs.
    EXPECT_EQ(timed([&] { return man->RemoveSocket(&looked->socket); }), 1);
    EXPECT_LT(timed.longest, 1s) << "a call waited for the name lookup";
    looked.reset();

    // The thread comes back from the lookup and serves the sockets still listed.
    other.socket.Connect(serviceHost(), service.port());
    EXPECT_TRUE(engine.pumpUntil([&] { return other.socket.GetState() == CVSocket::kStateWaiting; }, 20s));
    EXPECT_EQ(man->RemoveSocket(&other.socket), 1);
}

// A lookup that waits for the test's word (10 s at most, then it says so).
struct GatedResolver : CVHostResolver {
    int Resolve(const char*, unsigned int* address) override {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        thread = std::this_thread::get_id();
        changed.notify_all();
        timedOut = !changed.wait_for(lock, 10s, [&] { return open; });
        *address = htonl(INADDR_LOOPBACK);
        return 1;
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
    bool timedOut = false;
    std::thread::id thread;  // the socket thread that asked
};

// Counts the names it is asked for and resolves none.
struct CountingSocketResolver : CVHostResolver {
    int Resolve(const char*, unsigned int*) override {
        ++calls;
        return 0;
    }
    std::atomic<int> calls{0};
};

TEST_F(VSocketManTest, ADottedAddressIsConnectedWithoutALookup) {
    // No lookup: nothing outside is waited on, so a stop never has to let
    // the thread go for it.
    CountingSocketResolver resolver;
    ResolverGuard guard(&resolver);
    CVSocketMan* man = engine.socketMan();
    Probe probe(man);
    ASSERT_EQ(man->AddSocket(&probe.socket), 1);
    probe.socket.Connect(serviceHost(), service.port());
    EXPECT_TRUE(engine.pumpUntil(
        [&] {
            const int state = probe.socket.GetState();
            return state == CVSocket::kStateWaiting || state == CVSocket::kStateConnectFailed;
        },
        20s));
    EXPECT_EQ(probe.socket.GetState(), CVSocket::kStateWaiting);
    EXPECT_EQ(resolver.calls.load(), 0);
}

TEST_F(VSocketManTest, AStopNeverWaitsForANameLookup) {
    GatedResolver resolver;
    ResolverGuard guard(&resolver);
    const int before = RunningNamed("map sockets");
    auto* man = new CVSocketMan;
    ASSERT_EQ(man->Start(), 1);
    ASSERT_EQ(man->Init(4), 4);
    EXPECT_EQ(RunningNamed("map sockets"), before + 1);
    auto* socket = new CVSocket;
    socket->Create(0, nullptr, [](void*) {});
    ASSERT_EQ(man->AddSocket(socket), 1);
    socket->Connect(Text("gated.invalid"), service.port());
    {
        std::unique_lock<std::mutex> lock(resolver.mutex);
        ASSERT_TRUE(resolver.changed.wait_for(lock, 10s, [&] { return resolver.entered; }));
    }
    // The manager and its socket go while the lookup runs: the thread is let
    // go, and once the lookup returns it touches neither.
    delete man;
    delete socket;
    {
        std::lock_guard<std::mutex> lock(resolver.mutex);
        EXPECT_FALSE(resolver.timedOut) << "the stop waited for the lookup";
        resolver.open = true;
    }
    resolver.changed.notify_all();
    const auto deadline = Clock::now() + 10s;
    while (RunningNamed("map sockets") > before && Clock::now() < deadline) platform::waitForBackgroundThreads(10ms);
    EXPECT_EQ(RunningNamed("map sockets"), before) << "the thread ended after its lookup";
}

// An owner that only notes that its socket connected.
struct ConnectWatcher {
    explicit ConnectWatcher(CVSocketMan* man) : man(man) { socket.Create(0, this, &ConnectWatcher::OnEvent); }
    ~ConnectWatcher() { man->RemoveSocket(&socket); }
    static void OnEvent(void* context) {
        auto* w = static_cast<ConnectWatcher*>(context);
        if (w->socket.GetState() == CVSocket::kStateConnected) w->connected = true;
    }
    CVSocketMan* man;
    CVSocket socket;
    std::atomic<bool> connected{false};
};

TEST_F(VSocketManTest, ACommandQueuedRightAfterAPassReadTheSocketsIsServed) {
    // Owners queue, then wake; a pass takes its wake, then reads. Its poll
    // waits for a wake alone here, so a command whose wake that pass took
    // (or that came after its wake was taken) would wait for ever.
    CVSocketMan* man = engine.socketMan();
    man->SetPassWaitForTesting(-1);
    ConnectWatcher owner(man);
    ASSERT_EQ(man->AddSocket(&owner.socket), 1);
    auto schedule = std::make_shared<testsupport::ReadThenQueue>();
    man->SetAfterReadForTesting([schedule] { schedule->afterRead(); });
    man->Wake();
    ASSERT_TRUE(schedule->awaitHeld()) << "no pass read the sockets";

    auto laterRead = std::make_shared<std::atomic<bool>>(false);
    man->SetAfterWakeForTesting([schedule, laterRead] { *laterRead = schedule->afterWake(); });
    owner.socket.Connect(serviceHost(), service.port());
    man->SetAfterWakeForTesting(nullptr);
    EXPECT_TRUE(*laterRead) << "no pass read the sockets after the owner's wake";
    EXPECT_TRUE(testsupport::eventually([&] { return owner.connected.load(); }))
        << "the connect queued after the pass read its socket was never run";
    man->SetAfterReadForTesting(nullptr);
}

// An owner may drop its socket from its own callback, on the socket thread.
struct SelfRemoving {
    explicit SelfRemoving(CVSocketMan* owner) : man(owner) {}
    static void OnEvent(void* context) {
        auto* p = static_cast<SelfRemoving*>(context);
        if (p->socket.GetState() != CVSocket::kStateConnected) return;
        p->man->RemoveSocket(&p->socket);
        p->removed = true;
    }
    CVSocketMan* man;
    CVSocket socket;
    std::atomic<bool> removed{false};
};

TEST_F(VSocketManTest, ACallbackMayRemoveItsOwnSocket) {
    CVSocketMan* man = engine.socketMan();
    SelfRemoving owner{man};
    owner.socket.Create(0, &owner, &SelfRemoving::OnEvent);
    ASSERT_EQ(man->AddSocket(&owner.socket), 1);
    owner.socket.Connect(serviceHost(), service.port());
    EXPECT_TRUE(engine.pumpUntil([&] { return owner.removed.load(); }, 20s));
    EXPECT_EQ(man->GetCount(), 0);
    man->RemoveSocket(&owner.socket);  // in case the callback never came
}

// An owner that holds the manager and its socket and destroys both from its
// callback once the socket reaches a state, as an engine torn down from a
// network event does.
struct DoomedOwner {
    DoomedOwner(int dieAt, std::atomic<bool>* died) : dieAt(dieAt), died(died) {}
    ~DoomedOwner() { man.RemoveSocket(&socket); }
    static void OnEvent(void* context) {
        auto* owner = static_cast<DoomedOwner*>(context);
        if (owner->socket.GetState() != owner->dieAt) return;
        std::atomic<bool>* died = owner->died;
        delete owner;
        died->store(true);
    }
    CVSocketMan man;
    CVSocket socket;
    const int dieAt;
    std::atomic<bool>* const died;
};

struct FailingResolver : CVHostResolver {
    int Resolve(const char*, unsigned int*) override { return 0; }
};

TEST_F(VSocketManTest, AnOwnerMayDestroyTheManagerFromItsCallback) {
    // The manager is never touched again by its thread (AddressSanitizer
    // reports the touch otherwise): neither after a command whose connect
    // failed, nor after an event the owner was called for.
    struct Case {
        const char* host;
        int dieAt;
    };
    const Case cases[] = {
        {"nowhere.invalid", CVSocket::kStateConnectFailed},  // the name lookup fails
        {"127.0.0.1", CVSocket::kStateConnected},
    };
    FailingResolver failing;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        ResolverGuard guard(std::string(c.host) == "127.0.0.1" ? nullptr : &failing);
        const int before = RunningNamed("map sockets");
        std::atomic<bool> died{false};
        auto* owner = new DoomedOwner(c.dieAt, &died);
        ASSERT_EQ(owner->man.Start(), 1);
        ASSERT_EQ(owner->man.Init(4), 4);
        owner->socket.Create(0, owner, &DoomedOwner::OnEvent);
        ASSERT_EQ(owner->man.AddSocket(&owner->socket), 1);
        // The owner may be gone as soon as the command is queued: nothing of
        // it is touched here again (the thread takes the command within a pass).
        owner->socket.Connect(Text(c.host), service.port());
        const auto deadline = Clock::now() + 20s;
        while ((!died || RunningNamed("map sockets") > before) && Clock::now() < deadline)
            platform::waitForBackgroundThreads(10ms);
        EXPECT_TRUE(died) << "the owner was never called in that state";
        EXPECT_EQ(RunningNamed("map sockets"), before) << "the let-go thread did not end";
    }
}

TEST_F(VSocketManTest, StopsInARowLeaveTheNextJobStartingTheThread) {
    // However many stops came in a row (the process's stops run in rounds),
    // the next socket job starts the thread again and is served.
    CVSocketMan* man = engine.socketMan();
    for (int stops : {1, 2, 3}) {
        SCOPED_TRACE(stops);
        for (int i = 0; i < stops; ++i) man->StopThread();
        Probe probe(man);
        ASSERT_EQ(man->AddSocket(&probe.socket), 1);
        probe.socket.Connect(serviceHost(), service.port());
        EXPECT_TRUE(engine.pumpUntil([&] { return probe.socket.GetState() == CVSocket::kStateWaiting; }, 10s))
            << "the job was never served";
    }
}

// Holds the lookup of "gate.invalid" until opened (as GatedResolver does);
// every other name fails at once.
struct GateThenFail : CVHostResolver {
    int Resolve(const char* name, unsigned int* address) override {
        if (std::string(name) != "gate.invalid") return 0;
        return gate.Resolve(name, address);
    }
    GatedResolver gate;
};

// A socket whose owner stops the socket thread from its callback when its
// connect fails.
struct StopsWhenItFails {
    explicit StopsWhenItFails(CVSocketMan* man) : man(man) { socket.Create(0, this, &StopsWhenItFails::OnEvent); }
    ~StopsWhenItFails() { man->RemoveSocket(&socket); }
    static void OnEvent(void* context) {
        auto* s = static_cast<StopsWhenItFails*>(context);
        if (s->socket.GetState() != CVSocket::kStateConnectFailed) return;
        s->man->StopThread();
        s->stopped = true;
    }
    CVSocketMan* man;
    CVSocket socket;
    std::atomic<bool> stopped{false};
};

TEST_F(VSocketManTest, AStopFromACallbackLeavesNoCommandOfThatPassWaiting) {
    // Two commands are taken by one pass; the first one's owner stops the
    // thread from its callback, which ends the pass before the second
    // socket. The second command is still run, with no later job to start
    // the thread for it.
    GateThenFail resolver;
    ResolverGuard guard(&resolver);
    CVSocketMan* man = engine.socketMan();
    StopsWhenItFails stopper(man);
    Probe after(man);
    Probe held(man);
    ASSERT_EQ(man->AddSocket(&stopper.socket), 1);
    ASSERT_EQ(man->AddSocket(&after.socket), 1);
    ASSERT_EQ(man->AddSocket(&held.socket), 1);
    // The thread waits in the lookup of the last socket while both commands
    // come, so the next pass takes them with one wake.
    held.socket.Connect(Text("gate.invalid"), service.port());
    {
        std::unique_lock<std::mutex> lock(resolver.gate.mutex);
        ASSERT_TRUE(resolver.gate.changed.wait_for(lock, 10s, [&] { return resolver.gate.entered; }));
    }
    stopper.socket.Connect(Text("fails.invalid"), service.port());
    after.socket.Connect(serviceHost(), service.port());
    {
        std::lock_guard<std::mutex> lock(resolver.gate.mutex);
        resolver.gate.open = true;
    }
    resolver.gate.changed.notify_all();
    EXPECT_TRUE(engine.pumpUntil([&] { return stopper.stopped.load(); }, 10s)) << "the failing connect was never run";
    EXPECT_TRUE(engine.pumpUntil([&] { return after.socket.GetState() == CVSocket::kStateWaiting; }, 10s))
        << "the command after the stopping callback waited for a later job";
}

TEST_F(VSocketManTest, AThreadLetGoInANameLookupIsNeverTakenForTheSocketThread) {
    // The system may give a new thread the id the let-go thread had: a job
    // queued from that new thread must still start the socket thread.
    GatedResolver resolver;
    ResolverGuard guard(&resolver);
    CVSocketMan* man = engine.socketMan();
    Probe looked(man);
    ASSERT_EQ(man->AddSocket(&looked.socket), 1);
    looked.socket.Connect(Text("gated.invalid"), service.port());
    std::thread::id letGo;
    {
        std::unique_lock<std::mutex> lock(resolver.mutex);
        ASSERT_TRUE(resolver.changed.wait_for(lock, 10s, [&] { return resolver.entered; }));
        letGo = resolver.thread;
    }
    EXPECT_TRUE(ReturnsWithin([man] { man->StopThread(); })) << "the stop waited for the lookup";
    // From here on no job comes from this thread: only the new one's may
    // start the socket thread. (A wake the let-go thread had not taken yet
    // started another before the stop returned.)
    const int afterStop = RunningNamed("map sockets");
    {
        std::lock_guard<std::mutex> lock(resolver.mutex);
        resolver.open = true;
    }
    resolver.changed.notify_all();
    ASSERT_TRUE(WaitUntilRunningAtMost("map sockets", afterStop - 1)) << "the let-go thread never ended";

    // Threads started in batches, each batch alive at once, take different
    // stacks from the system's cache, the let-go thread's among them.
    std::unique_ptr<Probe> probe;
    for (int batch = 0; batch < 8 && !probe; ++batch) {
        constexpr int kBatch = 32;
        std::latch started(kBatch);
        std::vector<std::thread> threads;
        for (int i = 0; i < kBatch; ++i)
            threads.emplace_back([&] {
                started.arrive_and_wait();
                if (std::this_thread::get_id() != letGo) return;
                // Every command and list change wakes the manager.
                probe = std::make_unique<Probe>(man);
                man->AddSocket(&probe->socket);
                probe->socket.Connect(serviceHost(), service.port());
            });
        for (std::thread& t : threads) t.join();
    }
    if (!probe) GTEST_SKIP() << "no new thread got the let-go thread's id";
    EXPECT_TRUE(engine.pumpUntil([&] { return probe->socket.GetState() == CVSocket::kStateWaiting; }, 10s))
        << "the job queued from the new thread was never served";
}

// An owner that holds the manager and its socket and destroys both from its
// callback once connected, while another thread's stop of the manager is
// under way.
struct OwnerDoomedDuringAStop {
    ~OwnerDoomedDuringAStop() { man.RemoveSocket(&socket); }
    static void OnEvent(void* context) {
        auto* owner = static_cast<OwnerDoomedDuringAStop*>(context);
        if (owner->socket.GetState() != CVSocket::kStateConnected) return;
        std::atomic<int>* step = owner->step;
        step->store(1);
        step->notify_all();
        EXPECT_TRUE(WaitUntilAskedToStop());
        delete owner;
        step->store(2);
        step->notify_all();
    }
    CVSocketMan man;
    CVSocket socket;
    std::atomic<int>* step = nullptr;
};

TEST_F(VSocketManTest, AnOwnerDestroyedFromItsCallbackWhileAnotherThreadStopsTheManager) {
    // The other thread's stop returns, and neither it nor the socket thread
    // touches the freed manager or socket (AddressSanitizer reports it otherwise).
    const struct {
        const char* name;
        void (CVSocketMan::*stop)();
    } cases[] = {{"process stop", &CVSocketMan::StopThread}, {"teardown stop", &CVSocketMan::Stop}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = RunningNamed("map sockets");
        // Shared with the calls bounded below, which may outlive the test.
        auto step = std::make_shared<std::atomic<int>>(0);
        auto* owner = new OwnerDoomedDuringAStop;
        owner->step = step.get();
        ASSERT_EQ(owner->man.Start(), 1);
        ASSERT_EQ(owner->man.Init(4), 4);
        owner->socket.Create(0, owner, &OwnerDoomedDuringAStop::OnEvent);
        ASSERT_EQ(owner->man.AddSocket(&owner->socket), 1);
        owner->socket.Connect(serviceHost(), service.port());
        ASSERT_TRUE(ReturnsWithin([step] { step->wait(0); })) << "the owner was never called connected";
        CVSocketMan* man = &owner->man;
        EXPECT_TRUE(ReturnsWithin([man, stop = c.stop] { (man->*stop)(); })) << "the stop never returned";
        EXPECT_TRUE(ReturnsWithin([step] {
            for (int now = step->load(); now != 2; now = step->load()) step->wait(now);
        })) << "the owner was never destroyed";
        EXPECT_TRUE(WaitUntilRunningAtMost("map sockets", before));
    }
}

}  // namespace
}  // namespace mapengine::testing
