#include "platform/net/network_runtime.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/foundation/no_destructor.h"
#include "platform/foundation/process_owners.h"
#include "platform/foundation/thread_annotations.h"
#include "platform/net/transfer_engine.h"

namespace platform {

// What the runtime and its threads share; it outlives whichever of them goes
// last. Its lock is taken alone, never while a thread is woken or stopped.
struct NetworkRuntime::Shared {
    Mutex mutex;
    std::condition_variable changed;  // a loop handed out or withdrawn
    std::vector<std::function<void()>> hooks GUARDED_BY(mutex);
    // The request thread's loop while no stop has been asked of it.
    std::shared_ptr<RunLoop> loop GUARDED_BY(mutex);
    // Loops withdrawn so far: a caller that saw none handed out learns that
    // the one started for it was stopped before it looked.
    uint64_t withdrawn GUARDED_BY(mutex) = 0;
    // One engine for the runtime's life: transfers added while the thread is
    // stopped wait in it for the next start.
    const std::shared_ptr<TransferEngine> engine = std::make_shared<TransferEngine>();
};

namespace {

using Run = RestartableThread::Run;

// Withdraws the loop from the runtime's hands, once: a caller that asks for
// it from then on waits for the next thread's.
void withdrawLoop(NetworkRuntime::Shared& shared, const std::shared_ptr<RunLoop>& loop) {
    {
        MutexLock lock(shared.mutex);
        if (shared.loop != loop) return;
        shared.loop = nullptr;
        ++shared.withdrawn;
    }
    shared.changed.notify_all();
}

void serveRequests(const std::shared_ptr<NetworkRuntime::Shared>& shared, Run& run) {
    RunLoop& loop = RunLoop::current();
    std::shared_ptr<RunLoop> self = loop.shared_from_this();
    // Something to serve in the default mode, so the loop never returns for lack of work.
    auto keepAlive = RunLoopSource::create([] {});
    loop.addSource(keepAlive, kDefaultRunLoopMode);
    {
        MutexLock lock(shared->mutex);
        shared->loop = self;
    }
    shared->changed.notify_all();
    // Set by the stop's last task, on this thread: a request that ends also
    // stops the loop's run, so the run's end alone does not say the hooks ran.
    auto hooksRan = std::make_shared<bool>(false);
    // A task that throws ends the thread (the exception leaves the loop's
    // run): its loop, which nothing serves any more, is withdrawn on the way
    // out as a stop withdraws it.
    struct Withdrawn {
        NetworkRuntime::Shared& shared;
        const std::shared_ptr<RunLoop>& loop;
        ~Withdrawn() { withdrawLoop(shared, loop); }
    } withdrawn{*shared, self};
    run.setInterrupt([shared, self, hooksRan] {
        withdrawLoop(*shared, self);
        std::vector<std::function<void()>> hooks;
        {
            MutexLock lock(shared->mutex);
            hooks = shared->hooks;
        }
        // The hooks and the stop run as the loop's last tasks, in order after
        // whatever was posted before.
        self->perform(
            [hooks, self, hooksRan] {
                for (const auto& hook : hooks) hook();
                *hooksRan = true;
                self->stop();
            },
            defaultModes());
    });
    while (!*hooksRan) loop.run(kDefaultRunLoopMode, kDistantFuture);
    keepAlive->invalidate();
    releaseTransferThreadState();  // streams are opened here
}

void serveTransfers(const std::shared_ptr<NetworkRuntime::Shared>& shared, Run& run) {
    const std::shared_ptr<TransferEngine>& engine = shared->engine;
    run.setInterrupt([engine] { engine->wake(); });
    engine->bind();
    while (!run.stopping()) engine->runOnce(-1);
    // A transfer is handed over as a wake after it was added, so every wake
    // taken here is a transfer the abandon below ends; one added after it
    // hands over a wake the thread has not taken, which starts it again once
    // its stop has ended.
    run.takeWake();
    engine->abandonAll(NetError::make(kStreamErrorDomain, kStreamConnectionLost, "the network runtime stopped"));
    releaseTransferThreadState();
}

}  // namespace

NetworkRuntime& NetworkRuntime::shared() {
    // Never destroyed and never joined at exit: its threads may still run
    // while the process ends (they touch only statics that are never
    // destroyed). Tests stop it through the process owners.
    static NoDestructor<NetworkRuntime> runtime;
    static const bool registered = [] {
        registerProcessOwner("network runtime", [] { runtime->stop(); });
        return true;
    }();
    (void)registered;
    return *runtime;
}

NetworkRuntime::NetworkRuntime()
    : shared_(std::make_shared<Shared>()),
      requestThread_("net-requests", [shared = shared_](Run& run) { serveRequests(shared, run); }),
      transferThread_("http-transfers", [shared = shared_](Run& run) { serveTransfers(shared, run); }) {}

NetworkRuntime::~NetworkRuntime() {
    stop();
    requestThread_.close();
    transferThread_.close();
}

// The analysis cannot follow a condition wait's unlock and relock.
std::shared_ptr<RunLoop> NetworkRuntime::requestLoop() NO_THREAD_SAFETY_ANALYSIS {
    // It cannot wait for a thread started after its own end.
    if (requestThread_.onThread()) return RunLoop::current().shared_from_this();
    Shared& s = *shared_;
    std::unique_lock<std::mutex> lock(s.mutex.native());
    for (;;) {
        if (s.loop) return s.loop;
        const uint64_t seen = s.withdrawn;
        lock.unlock();
        if (!requestThread_.wake()) return nullptr;
        lock.lock();
        s.changed.wait(lock, [&]() REQUIRES(s.mutex) { return s.loop || s.withdrawn != seen; });
    }
}

std::shared_ptr<TransferEngine> NetworkRuntime::transferEngine() {
    transferThread_.start();
    return shared_->engine;
}

void NetworkRuntime::addTransfer(std::unique_ptr<Transfer> transfer) {
    shared_->engine->add(std::move(transfer));
    transferThread_.wake();
}

void NetworkRuntime::addStopHook(std::function<void()> hook) {
    MutexLock lock(shared_->mutex);
    shared_->hooks.push_back(std::move(hook));
}

bool NetworkRuntime::isRunning() const { return requestThread_.running() || transferThread_.running(); }

void NetworkRuntime::stop() {
    // What a round sets off may start a thread again (see the header): a
    // round in which none started is the last. Requests are stopped first, so
    // transfers end after the requests that used them have been cancelled.
    for (;;) {
        const unsigned long started = requestThread_.starts() + transferThread_.starts();
        requestThread_.stop();
        transferThread_.stop();
        if (requestThread_.starts() + transferThread_.starts() == started) return;
    }
}

}  // namespace platform
