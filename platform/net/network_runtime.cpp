#include "platform/net/network_runtime.h"

#include <atomic>
#include <future>

#include "platform/foundation/no_destructor.h"
#include "platform/foundation/process_owners.h"
#include "platform/net/transfer_engine.h"

namespace platform {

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

NetworkRuntime::~NetworkRuntime() { stop(); }

std::shared_ptr<RunLoop> NetworkRuntime::requestLoop() {
    MutexLock lock(mutex_);
    if (requestLoop_) return requestLoop_;
    std::promise<std::shared_ptr<RunLoop>> ready;
    auto stopping = std::make_shared<bool>(false);
    requestThread_ = startThread("net-requests", [&ready, stopping] {
        RunLoop& loop = RunLoop::current();
        // Something to serve in the default mode, so the loop never returns for lack of work.
        auto keepAlive = RunLoopSource::create([] {});
        loop.addSource(keepAlive, kDefaultRunLoopMode);
        ready.set_value(loop.shared_from_this());
        // Only this thread reads the flag: stop() sets it from a task on this loop.
        while (!*stopping) loop.run(kDefaultRunLoopMode, kDistantFuture);
        keepAlive->invalidate();
        releaseTransferThreadState();  // streams are opened here
    });
    requestStopping_ = stopping;
    requestLoop_ = ready.get_future().get();
    return requestLoop_;
}

std::shared_ptr<TransferEngine> NetworkRuntime::transferEngine() {
    MutexLock lock(mutex_);
    if (engine_) return engine_;
    auto engine = std::make_shared<TransferEngine>();
    auto stopping = std::make_shared<std::atomic<bool>>(false);
    transferThread_ = startThread("http-transfers", [engine, stopping] {
        engine->bind();
        while (!stopping->load()) engine->runOnce(-1);
        engine->abandonAll(NetError::make(kStreamErrorDomain, kStreamConnectionLost, "the network runtime stopped"));
        releaseTransferThreadState();
    });
    engine_ = engine;
    transferStopping_ = stopping;
    return engine_;
}

void NetworkRuntime::addStopHook(std::function<void()> hook) {
    MutexLock lock(mutex_);
    stopHooks_.push_back(std::move(hook));
}

bool NetworkRuntime::isRunning() {
    MutexLock lock(mutex_);
    return requestLoop_ || engine_;
}

void NetworkRuntime::stop() {
    // What the stop itself sets off may use the runtime again (a cancelled
    // request hands its end to the request thread, a failed stream opens
    // anew), which starts the threads anew: those are stopped as well, in as
    // many rounds as it takes (see the header), so no runtime thread is left
    // when this returns.
    while (!stopOnce()) {}
}

size_t NetworkRuntime::waitingStops() {
    MutexLock lock(mutex_);
    return stops_.waiting();
}

bool NetworkRuntime::stopOnce() {
    std::shared_ptr<RunLoop> loop;
    ThreadHandle requestThread;
    std::shared_ptr<bool> requestStopping;
    std::vector<std::function<void()>> hooks;
    {
        MutexLock lock(mutex_);
        loop = std::move(requestLoop_);
        requestThread = std::move(requestThread_);
        requestStopping = std::move(requestStopping_);
        hooks = stopHooks_;
        stops_.begin();
    }
    if (loop) {
        // The hooks and the stop run as the loop's last tasks, in order after
        // whatever was posted before.
        loop->perform(
            [hooks, requestStopping, loop] {
                for (auto& hook : hooks) hook();
                *requestStopping = true;
                loop->stop();
            },
            defaultModes());
        requestThread.join();
    }
    // Transfers end after the requests that used them have been cancelled.
    std::shared_ptr<TransferEngine> engine;
    ThreadHandle transferThread;
    std::shared_ptr<std::atomic<bool>> transferStopping;
    {
        MutexLock lock(mutex_);
        engine = std::move(engine_);
        transferThread = std::move(transferThread_);
        transferStopping = std::move(transferStopping_);
    }
    if (engine) {
        transferStopping->store(true);
        engine->wake();
        transferThread.join();
    }
    return finishRound();
}

// Whether no runtime thread runs, once every round under way (this stop's or
// another's beside it) has joined what it took.
// The analysis cannot follow a condition wait's unlock and relock.
bool NetworkRuntime::finishRound() NO_THREAD_SAFETY_ANALYSIS {
    std::unique_lock<std::mutex> lock(mutex_.native());
    stops_.finish(lock);
    return !requestLoop_ && !engine_;
}

}  // namespace platform
