#pragma once

// One lifecycle for every thread that stops and starts again: a service thread
// that starts on its first job, can be stopped from anywhere (its own
// callbacks included) and starts again on its next job. Owners (the engine's
// socket and timer threads, the speech library's threads, the picture pool,
// the analytics workers, the network runtime) keep no flags of their own for
// the cases below. Every decision is taken by ThreadLifecycle
// (thread_lifecycle.h), a plain state machine that a test drives through
// every order of events; this class feeds it events under one lock and
// carries out what it answers.
//
// The owner gives a body, which the thread runs once per start. The body
// loops until its Run says stopping(), waiting through the Run (wait,
// waitUntil, or poll() on wakeDescriptor()) so that wake() and stop() reach
// it, or somewhere its interrupt reaches. Each pass first looks at
// stopping(), then takes its job (takeWake()) before it serves its queue;
// the waits take nothing (a job not taken stays due, and a stop then starts
// the thread again). A body that returns, or throws (the exception is
// logged), ends its run; either way the thread counts as ended only once it
// has exited.
//
// Its promises are the lifecycle's, numbered and stated once in
// thread_lifecycle.h: 1 jobs (every accepted job is served, or failed to
// whoever waits for it), 2 refusals, 3 stops, 4 joins, 5 interrupts, 6 one
// body, 7 close and destroy, 8 outside waits, 9 repeats. What they ask of
// the owner here:
// - Jobs (1). Any thread may start() it or hand it a job with wake(). An
//   owner hands a job over (its queue, then wake()) and its body takes one
//   (takeWake(), then its queue, read only when the take said true) each
//   under one lock of the owner's; an owner whose stop drops its queued jobs
//   calls dropJobs() under that lock as it drops them; a pass that a stop
//   cuts short hands back (wake() during its stop) only what it did not
//   serve.
// - Refusals (2). Where a call of the owner's asked for the thread, its
//   answer is false. A restart decided later is told to the owner through
//   Options::refused; every owner with a waiter keeps promise 1 through it,
//   and says how in its own header.
// - Close and destroy (7). The owner may be destroyed on its own thread (a
//   callback drops the last reference to it), whatever stop another thread
//   has under way: the destructor marks the run released() and returns; the
//   body, which checks released() after every call that can destroy its
//   owner, returns without touching it, and the other stop reads only this
//   class's shared state, reporting through its result (false) that the
//   owner is gone.
// - Outside waits (8). The body brackets a wait on outside work (a name
//   lookup) with enterOutsideWait() / leaveOutsideWait(); once let go,
//   onThread() is false on it, leave returns false and the body returns at
//   once without touching its owner.
//
// What the owner gave goes outside the lock: the body's and the interrupt's
// captures when the run ends, after the body reported its return and before
// the run counts as ended, still on the run's own thread (a capture that
// drops the owner's last reference destroys it from its thread, as in 7), a
// replaced interrupt as it is replaced, and the body when the owner is
// destroyed.
//
// Threads: every call is safe from any thread. The lock is held only for
// bookkeeping and a thread's creation, never while a stop waits or while the
// body, an interrupt, the refusal hook or a join runs. A body must never
// take a lock of its owner's while calling into its Run if the owner holds
// that lock while calling wake(), start() or stop() (the class's lock is
// taken inside them).

#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/clock.h"

namespace platform {

class RestartableThread {
public:
    class Run;
    using Body = std::function<void(Run&)>;

    struct Options {
        // The Run carries an eventfd, readable while a wake or a stop is
        // pending, for bodies that wait in poll().
        bool wakeDescriptor = false;
        // Closed from the start: wakes are refused until the first start().
        bool startClosed = false;
        // Called when the system refused a restart that nobody asked for at
        // that call (at the end of a stop or of a run; its job stays due),
        // outside every lock of this class, on the thread whose call decided
        // the restart (a stop ending, or the ended run's own thread), never
        // inside the owner's wake(), start() or takeWake(). The owner tells
        // whoever waits for a job: it fails the jobs it drops
        // (dropRefusedJobs() under its hand-over lock), or has the waiter ask again (a wake() or
        // start() of the waiter's own then starts the thread or hears the
        // refusal as its answer). It must hold what it uses, as an interrupt
        // does; it is gone with the owner. None by default, like the flags
        // above, so an owner names only the options it sets.
        std::function<void()> refused = nullptr;
    };

    RestartableThread(std::string name, Body body);
    RestartableThread(std::string name, Body body, Options options);
    // Closes it (see close()); from then on nothing starts the thread again
    // (a start() or wake() during it, from any thread, is refused). On its
    // own thread (the owner destroyed from a callback) it marks the run
    // released and returns at once.
    ~RestartableThread();
    RestartableThread(const RestartableThread&) = delete;
    RestartableThread& operator=(const RestartableThread&) = delete;

    // Lifts a close() and starts the thread unless it runs (during a stop:
    // once that stop has ended). False when the system refused a thread.
    bool start();
    // Hands a job over: wakes the thread, or starts it (promise 1). False when
    // closed or when the system refused a thread: the job is refused.
    bool wake();
    // Ends the thread (promise 3). Returns false when the owner was destroyed
    // on its thread while this stop waited: the caller then touches nothing
    // of the owner, and a caller that stops in steps takes no further step.
    // A stop from the thread itself returns true at once.
    bool stop();
    // stop(), and wakes are refused until the next start() (an owner's
    // teardown; a job handed over meanwhile is refused, not kept).
    bool close();
    // The owner dropped every job it held: the wakes that stood for them go,
    // and no thread starts again for them. Called under the lock the owner
    // hands its jobs over with, as it drops them; a job handed over after it
    // is kept (a stop under way starts the thread again for it).
    void dropJobs();
    // dropJobs() for the refusal hook: only while the refused restart it was
    // told of stands, no thread having started since (one started since, for
    // a job's own wake or a start(), serves every job due, the refused
    // restart's too). True when it dropped them: the owner then fails the
    // jobs it holds; false: it leaves them to that thread. Under the same
    // lock as dropJobs().
    bool dropRefusedJobs();

    // Whether the caller is this owner's current thread (a thread let go is not).
    bool onThread() const;
    // Whether a thread runs and no stop has been asked of it.
    bool running() const;
    // Threads started so far: an owner that stops in rounds compares it
    // before and after a round to learn whether the round started one.
    unsigned long starts() const;
    // Stops from other threads now waiting for the thread to end.
    int stopsWaitingForTesting() const;

private:
    struct Core;
    const std::shared_ptr<Core> core_;
};

// One start of the thread, as its body sees it. Held by the thread and by
// the stops that wait for it, never by the owner: it stays valid while the
// body runs, whatever happens to the owner.
class RestartableThread::Run {
public:
    // A stop has been asked (by any thread), or the thread was let go.
    bool stopping() const;
    // The owner is gone or let the thread go: return without touching it.
    bool released() const;
    // Takes the pending wake (and drains the descriptor, which stays
    // readable once a stop is asked): true when a job was handed over since
    // the last take, or the run was started for one. During this run's own
    // stop it also takes the jobs handed over meanwhile (due for the next
    // run): the owner reads its queue on that answer, and no run starts for
    // them. Each pass of the body
    // takes it after looking at stopping() and before it serves its queue.
    bool takeWake();
    // Waits until a stop is asked or a wake comes that no wait has returned
    // for. It takes nothing: the pass after it takes the wake, and a body
    // that leaves for a stop leaves its job due, so the job starts the next
    // thread.
    void wait();
    // The same, until `deadline` on the clock seam at the latest.
    void waitUntil(TimePoint deadline);
    // The eventfd of Options::wakeDescriptor, or -1.
    int wakeDescriptor() const;
    // Calls `interrupt` once, outside every lock of this class, on the
    // thread that first asks a stop of this run (the thread itself
    // included), or at once when one has been asked already: for a body
    // that waits somewhere a wake does not reach (a run loop, a transfer
    // engine). It must hold what it uses (the owner may be gone by then).
    void setInterrupt(std::function<void()> interrupt);
    // Bracket a wait on outside work (promise 8). enter is false, entering
    // nothing, when a stop has been asked already; leave is false when the
    // thread was let go meanwhile.
    bool enterOutsideWait();
    bool leaveOutsideWait();

    // The run of the calling thread, or null on a thread this class did not start.
    static Run* current();

private:
    friend struct RestartableThread::Core;
    Run(std::shared_ptr<Core> core, unsigned id, int fd) : core_(std::move(core)), id_(id), fd_(fd) {}
    std::shared_ptr<Core> core_;
    unsigned id_;
    int fd_;
};

}  // namespace platform
