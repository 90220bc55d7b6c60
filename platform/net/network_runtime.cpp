#include "platform/net/network_runtime.h"

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/foundation/no_destructor.h"
#include "platform/foundation/process_owners.h"
#include "platform/foundation/thread_annotations.h"
#include "platform/net/transfer_engine.h"

namespace platform {

// What the runtime and its threads share; it outlives whichever of them goes
// last. Its lock is taken before the request thread's own (a caller asks for
// a loop and wakes the thread under it, and the thread takes that wake and
// hands its loop out under it, so a wake left pending is a caller still
// waiting) and the transfer thread's own, after the engine's queue lock (the
// transfer thread's refusal hook drops its jobs there), never the other way,
// and never while a thread is stopped.
struct NetworkRuntime::Shared {
    Mutex mutex;
    std::condition_variable changed;  // a loop handed out or withdrawn, a run of the request thread ended
    std::vector<std::function<void()>> hooks GUARDED_BY(mutex);
    // The request thread's loop while no stop has been asked of it.
    std::shared_ptr<RunLoop> loop GUARDED_BY(mutex);
    // Times a caller waiting for a loop is to ask again, so far: a loop
    // withdrawn, a run that ended without handing one out (the run started
    // for the caller was stopped before it looked), a restart the system
    // refused (no run will hand one out). The caller's next wake starts a
    // thread or hears the refusal.
    uint64_t askAgain GUARDED_BY(mutex) = 0;
    // Runs of the request thread that have handed out their loop or ended
    // without one: each run counts once, in the order of the thread's starts.
    uint64_t settled GUARDED_BY(mutex) = 0;
    // One engine for the runtime's life: transfers added while the thread is
    // stopped wait in it for the next start.
    const std::shared_ptr<TransferEngine> engine = std::make_shared<TransferEngine>();
    // The transfer thread, for its refusal hook to drop the jobs of the
    // transfers it fails; null once the runtime goes.
    RestartableThread* transferThread GUARDED_BY(mutex) = nullptr;
};

namespace {

using Run = RestartableThread::Run;

Mutex gSeamsMutex;
NoDestructor<TransferThreadSeamsForTesting> gSeams GUARDED_BY(gSeamsMutex);

void callSeam(std::function<void()> TransferThreadSeamsForTesting::*which) {
    std::function<void()> seam;
    {
        MutexLock lock(gSeamsMutex);
        seam = (*gSeams).*which;
    }
    if (seam) seam();
}

// Withdraws the loop from the runtime's hands, once: a caller that asks for
// it from then on waits for the next thread's.
void withdrawLoop(NetworkRuntime::Shared& shared, const std::shared_ptr<RunLoop>& loop) {
    {
        MutexLock lock(shared.mutex);
        if (shared.loop != loop) return;
        shared.loop = nullptr;
        ++shared.askAgain;
    }
    shared.changed.notify_all();
}

// However a run of the request thread ends (a stop, a task that threw, a
// stop before it handed its loop out), a caller waiting for a loop learns of
// it and the run counts as settled.
struct RequestRunEnd {
    NetworkRuntime::Shared& shared;
    std::shared_ptr<RunLoop> handedOut;  // the run's loop, once handed out
    ~RequestRunEnd() {
        {
            MutexLock lock(shared.mutex);
            if (!handedOut) {
                ++shared.settled;
                ++shared.askAgain;
            } else if (shared.loop == handedOut) {
                shared.loop = nullptr;
                ++shared.askAgain;
            }
        }
        shared.changed.notify_all();
    }
};

void serveRequests(const std::shared_ptr<NetworkRuntime::Shared>& shared, Run& run) {
    RequestRunEnd end{*shared, nullptr};
    // The stop's hooks, once a run, on this thread. Only this thread reads
    // and sets hooksRan (the stop's last task runs here). It, not the end of
    // the loop's run, says the hooks ran: a request that ends also stops the
    // loop's run.
    auto hooksRan = std::make_shared<bool>(false);
    auto runHooks = [shared, hooksRan] {
        if (*hooksRan) return;
        *hooksRan = true;
        std::vector<std::function<void()>> hooks;
        {
            MutexLock lock(shared->mutex);
            hooks = shared->hooks;
        }
        for (const auto& hook : hooks) hook();
    };
    // Stopped before it handed its loop out: nothing was posted to it. It
    // leaves with its wake untaken (a caller's request for a loop starts the
    // next thread), after the hooks, which run at every stop.
    if (run.stopping()) {
        runHooks();
        return;
    }
    RunLoop& loop = RunLoop::current();
    std::shared_ptr<RunLoop> self = loop.shared_from_this();
    // Something to serve in the default mode, so the loop never returns for lack of work.
    auto keepAlive = RunLoopSource::create([] {});
    loop.addSource(keepAlive, kDefaultRunLoopMode);
    {
        MutexLock lock(shared->mutex);
        // Every caller waiting so far is served by this loop: their wakes go.
        run.takeWake();
        shared->loop = self;
        ++shared->settled;
        end.handedOut = self;
    }
    shared->changed.notify_all();
    run.setInterrupt([shared, self, runHooks] {
        withdrawLoop(*shared, self);
        // The hooks and the stop run as the loop's last tasks, in order after
        // whatever was posted before.
        self->perform(
            [self, runHooks] {
                runHooks();
                self->stop();
            },
            defaultModes());
    });
    try {
        while (!*hooksRan) loop.run(kDefaultRunLoopMode, kDistantFuture);
    } catch (...) {
        // A task that throws ends the thread (the exception leaves the loop's
        // run; its loop is withdrawn on the way out). A stop asked before it
        // still runs its hooks, here, before the thread ends: they were
        // queued behind the task that threw and will never run there.
        keepAlive->invalidate();
        if (run.stopping()) runHooks();
        releaseTransferThreadState();
        throw;
    }
    keepAlive->invalidate();
    releaseTransferThreadState();  // streams are opened here
}

// The system refused the request thread a restart that a caller waiting for
// its loop asked for: no run will hand one out, so the caller asks again.
void requestRestartRefused(NetworkRuntime::Shared& shared) {
    {
        MutexLock lock(shared.mutex);
        ++shared.askAgain;
    }
    shared.changed.notify_all();
}

// The system refused the transfer thread a restart for the transfers added
// during its stop (or after its run ended): no thread will drive them, so they
// fail now, and the jobs that stood for them go with them. Unless a thread
// has started since (a transfer added meanwhile, whose own wake started it):
// that thread drives them all, and a failure of its transfer is its own.
void transferRestartRefused(NetworkRuntime::Shared& shared) {
    callSeam(&TransferThreadSeamsForTesting::refusal);
    shared.engine->failQueued(transferThreadRefusedError(), [&shared] {
        MutexLock lock(shared.mutex);
        return !shared.transferThread || shared.transferThread->dropRefusedJobs();
    });
}

void serveTransfers(const std::shared_ptr<NetworkRuntime::Shared>& shared, Run& run) {
    const std::shared_ptr<TransferEngine>& engine = shared->engine;
    run.setInterrupt([engine] { engine->wake(); });
    engine->bind();
    // A transfer and its wake are handed over under the engine's queue lock
    // (addTransfer), and taken together under it: a transfer added after a
    // take wakes the thread again.
    const auto take = [&run] { run.takeWake(); };
    callSeam(&TransferThreadSeamsForTesting::runStart);
    while (!run.stopping()) engine->runOnce(-1, take);
    // Every transfer taken here is ended by the abandon, with its wake; one
    // added after it hands over a wake the thread has not taken, which starts
    // it again once its stop has ended.
    engine->abandonAll(NetError::make(kStreamErrorDomain, kStreamConnectionLost, "the network runtime stopped"), take);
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
      requestThread_("net-requests", [shared = shared_](Run& run) { serveRequests(shared, run); },
                     {.refused = [shared = shared_] { requestRestartRefused(*shared); }}),
      transferThread_("http-transfers", [shared = shared_](Run& run) { serveTransfers(shared, run); },
                      {.refused = [shared = shared_] { transferRestartRefused(*shared); }}) {
    MutexLock lock(shared_->mutex);
    shared_->transferThread = &transferThread_;
}

NetworkRuntime::~NetworkRuntime() {
    stop();
    requestThread_.close();
    transferThread_.close();
    MutexLock lock(shared_->mutex);
    shared_->transferThread = nullptr;
}

TransferThreadSeamsForTesting setTransferThreadSeamsForTesting(TransferThreadSeamsForTesting seams) {
    MutexLock lock(gSeamsMutex);
    std::swap(*gSeams, seams);
    return seams;
}

NetErrorPtr transferThreadRefusedError() {
    return NetError::make(kPosixErrorDomain, EAGAIN, "no thread could be started for the transfer");
}

// The analysis cannot follow a condition wait's unlock and relock.
std::shared_ptr<RunLoop> NetworkRuntime::requestLoop() NO_THREAD_SAFETY_ANALYSIS {
    // It cannot wait for a thread started after its own end.
    if (requestThread_.onThread()) return RunLoop::current().shared_from_this();
    Shared& s = *shared_;
    std::unique_lock<std::mutex> lock(s.mutex.native());
    for (;;) {
        if (s.loop) return s.loop;
        const uint64_t seen = s.askAgain;
        // Under the lock: a run that hands its loop out takes this wake with it.
        if (!requestThread_.wake()) return nullptr;
        s.changed.wait(lock, [&]() REQUIRES(s.mutex) { return s.loop || s.askAgain != seen; });
    }
}

std::shared_ptr<TransferEngine> NetworkRuntime::transferEngine() {
    if (!transferThread_.start()) return nullptr;
    return shared_->engine;
}

std::shared_ptr<TransferEngine> NetworkRuntime::engine() const { return shared_->engine; }

bool NetworkRuntime::addTransfer(std::unique_ptr<Transfer> transfer) {
    // No thread for it: it is taken back before any thread could take it.
    return shared_->engine->add(std::move(transfer), [this] { return transferThread_.wake(); });
}

void NetworkRuntime::addStopHook(std::function<void()> hook) {
    MutexLock lock(shared_->mutex);
    shared_->hooks.push_back(std::move(hook));
}

bool NetworkRuntime::isRunning() const { return requestThread_.running() || transferThread_.running(); }

// The analysis cannot follow a condition wait's unlock and relock.
void NetworkRuntime::stop() NO_THREAD_SAFETY_ANALYSIS {
    // What a round sets off may start a thread again (see the header): a
    // round in which none started is the last. Requests are stopped first, so
    // transfers end after the requests that used them have been cancelled.
    for (;;) {
        const unsigned long requestStarts = requestThread_.starts();
        const unsigned long started = requestStarts + transferThread_.starts();
        requestThread_.stop();
        transferThread_.stop();
        const unsigned long requestStarted = requestThread_.starts();
        if (requestStarted + transferThread_.starts() == started) return;
        // A request thread started again (for a caller that asked for its loop
        // during the round) hands that loop out before the next round stops
        // it: stopped before that, it would leave the caller's request due and
        // start again in every round.
        if (requestStarted == requestStarts || requestThread_.onThread()) continue;
        Shared& s = *shared_;
        std::unique_lock<std::mutex> lock(s.mutex.native());
        s.changed.wait(lock, [&]() REQUIRES(s.mutex) { return s.settled >= requestStarted; });
    }
}

}  // namespace platform
