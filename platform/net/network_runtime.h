#pragma once
// The network runtime: one owner for the threads of the network layers.
//
//  - the request thread ("net-requests"): a run loop in the default mode that
//    serves every asynchronous request of the request layer;
//  - the transfer thread ("http-transfers"): drives the stream layer's
//    transfers that are not driven in place by their own thread.
//
// Both start on first use. stop() runs the stop hooks on the request thread
// (the request layer cancels what still runs there), then stops and joins
// both threads; the transfer thread abandons the transfers still in flight
// (their streams fail at once), so a stop never waits on a server. The next
// use starts them again.
//
// The process-wide runtime (shared()) is never destroyed and never stopped at
// exit: the application ends with _Exit, and a program returning from main
// leaves the threads to end with the process. It is a process owner
// (platform/foundation/process_owners.h): tests stop it through
// stopProcessOwners(). A test that ends a clock or a fake the threads may read
// stops the runtime first.
//
// Thread-safe; stop() must not be called from the runtime's own threads.
#include <functional>
#include <memory>
#include <vector>

#include "platform/foundation/run_loop.h"
#include "platform/foundation/thread.h"
#include "platform/foundation/thread_annotations.h"

namespace platform {

class TransferEngine;

class NetworkRuntime {
public:
    static NetworkRuntime& shared();
    NetworkRuntime() = default;
    ~NetworkRuntime();
    NetworkRuntime(const NetworkRuntime&) = delete;
    NetworkRuntime& operator=(const NetworkRuntime&) = delete;

    // The request thread's loop; starts the thread when it is not running.
    std::shared_ptr<RunLoop> requestLoop() EXCLUDES(mutex_);
    // The transfer thread's engine; starts the thread when it is not running.
    std::shared_ptr<TransferEngine> transferEngine() EXCLUDES(mutex_);
    // Runs on the request thread at every stop, before the thread ends.
    void addStopHook(std::function<void()> hook) EXCLUDES(mutex_);

    void stop() EXCLUDES(mutex_);
    bool isRunning() EXCLUDES(mutex_);

private:
    void stopOnce() EXCLUDES(mutex_);

    Mutex mutex_;
    std::shared_ptr<RunLoop> requestLoop_ GUARDED_BY(mutex_);
    ThreadHandle requestThread_ GUARDED_BY(mutex_);
    std::shared_ptr<bool> requestStopping_ GUARDED_BY(mutex_);
    std::shared_ptr<TransferEngine> engine_ GUARDED_BY(mutex_);
    ThreadHandle transferThread_ GUARDED_BY(mutex_);
    std::shared_ptr<std::atomic<bool>> transferStopping_ GUARDED_BY(mutex_);
    std::vector<std::function<void()>> stopHooks_ GUARDED_BY(mutex_);
};

}  // namespace platform
