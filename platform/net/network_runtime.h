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
// A round of the stop may set off work that starts the threads again (a
// cancelled request hands its end to the request thread, a failed stream
// opens anew); the stop then runs another round. It does not give up after a
// number of rounds: the round after which no thread runs is its last, and
// stop() returns only then, with both threads ended. Each round ends what the
// one before set off, so the rounds end, unless another thread keeps using
// the runtime while it stops (the stop then goes on as long as that use
// does). Stops beside each other share the work: a stop that finds the
// threads taken by another waits for that one's joins, and every stop returns
// only once no runtime thread runs.
//
// The process-wide runtime (shared()) is never destroyed and never stopped at
// exit: the application ends with _Exit, and a program returning from main
// leaves the threads to end with the process. It is a process owner
// (platform/foundation/process_owners.h): tests stop it through
// stopProcessOwners(). A test that ends a clock or a fake the threads may read
// stops the runtime first.
//
// Thread-safe; stop() must not be called from the runtime's own threads.
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "platform/foundation/run_loop.h"
#include "platform/foundation/stops_under_way.h"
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
    // Stops that have ended their own round and wait for another stop's joins (tests).
    size_t waitingStops() EXCLUDES(mutex_);

private:
    // One round; true when no runtime thread runs once every round under way
    // has joined what it took.
    bool stopOnce() EXCLUDES(mutex_);
    bool finishRound() EXCLUDES(mutex_);

    Mutex mutex_;
    std::shared_ptr<RunLoop> requestLoop_ GUARDED_BY(mutex_);
    ThreadHandle requestThread_ GUARDED_BY(mutex_);
    std::shared_ptr<bool> requestStopping_ GUARDED_BY(mutex_);
    std::shared_ptr<TransferEngine> engine_ GUARDED_BY(mutex_);
    ThreadHandle transferThread_ GUARDED_BY(mutex_);
    std::shared_ptr<std::atomic<bool>> transferStopping_ GUARDED_BY(mutex_);
    std::vector<std::function<void()>> stopHooks_ GUARDED_BY(mutex_);
    StopsUnderWay stops_ GUARDED_BY(mutex_);  // rounds of stops still joining what they took
};

}  // namespace platform
