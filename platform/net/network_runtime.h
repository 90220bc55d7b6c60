#pragma once
// The network runtime: one owner for the threads of the network layers.
//
//  - the request thread ("net-requests"): a run loop in the default mode that
//    serves every asynchronous request of the request layer;
//  - the transfer thread ("http-transfers"): drives the stream layer's
//    transfers that are not driven in place by their own thread.
//
// Each is a RestartableThread, which decides every case of its starts and
// stops (see restartable_thread.h). Both start on first use, and again on the
// first use after a stop (a use during a stop: once that stop has ended).
// stop() runs the stop hooks on the request thread as its loop's last tasks,
// after whatever was posted there before (the request layer cancels what still
// runs; when a task posted before throws, which ends the thread, the hooks run
// before it ends all the same), and ends that thread; then it ends the transfer thread, which
// abandons the transfers still in flight (their streams fail at once), so a
// stop never waits on a server.
//
// A round of the stop may set off work that starts the threads again (a
// cancelled request hands its end to the request thread, a failed stream
// opens anew, a caller asks for the request loop); the stop then runs another
// round, once a request thread started again has handed out its loop. It does not give up after a
// number of rounds: the round in which no thread started is its last, and
// stop() returns only then, with both threads ended. Each round ends what the
// one before set off, so the rounds end, unless another thread keeps using
// the runtime while it stops (the stop then goes on as long as that use
// does). Stops beside each other wait for the same ends, and every stop
// returns only once no runtime thread runs. From one of the runtime's own
// threads a stop asks that thread to end after its current task and ends the
// other.
//
// The process-wide runtime (shared()) is never destroyed and never stopped at
// exit: the application ends with _Exit, and a program returning from main
// leaves the threads to end with the process. It is a process owner
// (platform/foundation/process_owners.h): tests stop it through
// stopProcessOwners(). A test that ends a clock or a fake the threads may read
// stops the runtime first.
//
// Thread-safe. The threads use only the state they share with the runtime
// (`shared_`). Each thread's jobs and its wakes stay in step: a caller asks
// for the loop and wakes the request thread under the shared lock, and a
// transfer is queued and handed over under the engine's queue lock; each
// thread takes its wake under the same lock as the loop it hands out or the
// transfers it takes, so a stop never ends with a thread started again for a
// job already served.
//
// Every accepted job is served, or failed to whoever waits for it, whatever
// the system refuses:
//  - the request thread's job is a caller's ask for its loop (requestLoop()).
//    A run that hands its loop out serves every ask so far. A loop withdrawn
//    by a stop, a run stopped before it handed one out, and a restart the
//    system refused (the refusal hook) each have the waiting callers ask
//    again: a caller's own wake then starts a thread, or is refused and the
//    caller hears null. Tasks posted to a loop run there, or go with the loop
//    after a stop's hooks (the request layer cancels what runs there first).
//  - the transfer thread's job is a transfer (addTransfer()). A run that
//    takes it drives it to its end, or fails it when its stop abandons it; a
//    transfer whose thread the system refused at the hand-over is not
//    accepted (false); one queued during a stop whose restart the system
//    refused is failed by the refusal hook with
//    transferThreadRefusedError(), its job dropped with it, unless a thread
//    has started since (for a transfer added meanwhile, by its own wake),
//    which drives it. Either way its stream fails at once and its close()
//    has nothing to wait for.
#include <functional>
#include <memory>

#include "platform/foundation/restartable_thread.h"
#include "platform/foundation/run_loop.h"
#include "platform/net/net_error.h"

namespace platform {

class TransferEngine;
struct Transfer;

// The error of a stream whose transfer no thread could be started for.
NetErrorPtr transferThreadRefusedError();

// Tests: `refusal` is called by the transfer thread's refusal hook before it
// fails anything, `runStart` by each run of the transfer thread before it
// takes its first job (empty: nothing). Returns the previous.
struct TransferThreadSeamsForTesting {
    std::function<void()> refusal;
    std::function<void()> runStart;
};
TransferThreadSeamsForTesting setTransferThreadSeamsForTesting(TransferThreadSeamsForTesting seams);

class NetworkRuntime {
public:
    static NetworkRuntime& shared();
    NetworkRuntime();
    ~NetworkRuntime();
    NetworkRuntime(const NetworkRuntime&) = delete;
    NetworkRuntime& operator=(const NetworkRuntime&) = delete;

    // The request thread's loop; starts the thread when it does not run and
    // waits until its loop serves (during a stop: the loop of the thread
    // started again after it). On the request thread itself, that thread's
    // own loop, at once (work posted there after a stop's hooks is dropped
    // with the loop). Null only when no thread could be started (asked
    // during a stop whose restart the system refused: once this call's own
    // try is refused too); every caller checks.
    std::shared_ptr<RunLoop> requestLoop();
    // The transfer thread's engine; starts the thread when it does not run,
    // handing it no job (a stop after it starts no thread). Null when the
    // system refused the thread.
    std::shared_ptr<TransferEngine> transferEngine();
    // The transfer thread's engine, one for the runtime's life; starts nothing.
    std::shared_ptr<TransferEngine> engine() const;
    // Adds a transfer to the engine and hands it to the transfer thread,
    // which starts when it does not run (during a stop: once that stop has
    // ended). Only a transfer is a job: a stop after the thread has taken
    // every one starts no thread. False when the system refused the thread:
    // the transfer is then taken back out of the engine and dropped (it
    // never goes out).
    bool addTransfer(std::unique_ptr<Transfer> transfer);
    // Runs on the request thread at every stop, before the thread ends.
    void addStopHook(std::function<void()> hook);

    void stop();
    // Whether a runtime thread runs and no stop has been asked of it.
    bool isRunning() const;

    struct Shared;

private:
    const std::shared_ptr<Shared> shared_;
    // Last: they end before the rest of the runtime goes.
    RestartableThread requestThread_;
    RestartableThread transferThread_;
};

}  // namespace platform
