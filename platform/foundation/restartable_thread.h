#pragma once

// One lifecycle for every thread that stops and starts again: a service thread
// that starts on its first job, can be stopped from anywhere (its own
// callbacks included) and starts again on its next job. Owners (the engine's
// socket and timer threads, the speech library's threads, the picture pool,
// the analytics workers, the network runtime) keep no flags of their own for
// the cases below; this class decides them all.
//
// The owner gives a body, which the thread runs once per start. The body
// loops until its Run says stopping(), waiting through the Run (wait,
// waitUntil, or poll() on wakeDescriptor()) so that wake() and stop() reach
// it, or somewhere its interrupt reaches. A body that returns, or throws
// (the exception is logged), ends its run; either way the thread counts as
// ended only once it has exited. Guarantees:
//
// 1. Jobs. Any thread may start() it or hand it a job with wake(). A wake
//    while it is stopped starts it; a wake while a stop is under way (from
//    any thread, the stopped thread itself included) starts it again once
//    that stop has ended, and so does a wake the body had not taken when a
//    stop ended it: a job is never left waiting for a later one.
//    After close() a wake is refused (false) until the next start().
// 2. Stops. stop() from any other thread returns only once the thread has
//    exited, whoever else stops it at the same time and however it ended
//    (its own stop, a return, a throw): every such stop waits for the same
//    end, the system thread's, joined. A stop from the thread itself only
//    asks: the body ends after the handler that asked returns, and a stop
//    from another thread at the same time, or later, still waits for that
//    end. The first stop asked of a run, from whichever thread, calls its
//    interrupt (see setInterrupt): exactly once a run.
// 3. Teardown from a callback. The owner may be destroyed on its own thread
//    (a callback drops the last reference to it), whatever stop another
//    thread has under way: the destructor marks the run released() and
//    returns; the body, which checks released() after every call that can
//    destroy its owner, returns without touching it, and the other stop
//    waits for that return and then reads only this class's shared state,
//    reporting through its result (false) that the owner is gone.
// 4. Outside waits. The body brackets a wait on outside work (a name lookup)
//    with enterOutsideWait() / leaveOutsideWait(). A stop meanwhile lets the
//    thread go instead of waiting: from then on it is not this owner's thread
//    (onThread() is false on it, nothing of it is remembered), leave returns
//    false and the body returns at once without touching its owner; the next
//    job starts a new thread.
// 5. Repeats. Stops any number of times in a row, and starts after each,
//    behave as the first.
//
// Every thread is joined exactly once: by the stops that wait for it, or, when
// it ended with none waiting, by the next thread of the owner before its body
// runs (or by the next stop). Only a thread that is nobody's (let go in an
// outside wait, or its owner destroyed on it) is detached. A thread the
// system refuses leaves everything as it was: the call that asked for it
// returns false and the next job tries again.
//
// Threads: every call is safe from any thread. The bookkeeping lock is held
// only for bookkeeping and a thread's creation, never while a stop waits or
// while the body, an interrupt or a join runs. A body must never take a lock
// of its owner's while calling into its Run if the owner holds that lock
// while calling wake(), start() or stop() (the Run's own lock is taken
// inside them).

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
    };

    RestartableThread(std::string name, Body body);
    RestartableThread(std::string name, Body body, Options options);
    // Closes it (see close()). On its own thread (the owner destroyed from a
    // callback) it marks the run released and returns at once.
    ~RestartableThread();
    RestartableThread(const RestartableThread&) = delete;
    RestartableThread& operator=(const RestartableThread&) = delete;

    // Lifts a close() and starts the thread unless it runs (during a stop:
    // once that stop has ended). False when the system refused a thread.
    bool start();
    // Hands a job over: wakes the thread, or starts it (see 1). False when
    // closed or when the system refused a thread: the job is refused.
    bool wake();
    // Ends the thread (see 2). Returns false when the owner was destroyed
    // on its thread while this stop waited: the caller then touches nothing
    // of the owner, and a caller that stops in steps takes no further step.
    // A stop from the thread itself returns true at once.
    bool stop();
    // stop(), and wakes are refused until the next start() (an owner's
    // teardown; a job handed over meanwhile is refused, not kept).
    bool close();

    // Whether the caller is this owner's current thread (a thread let go is not).
    bool onThread() const;
    // Whether a thread runs and no stop has been asked of it.
    bool running() const;
    // Threads started so far: an owner that stops in rounds compares it
    // before and after a round to learn whether the round started one.
    unsigned long starts() const;
    // Stops from other threads now waiting for the thread to end (tests).
    int stopsWaiting() const;

    struct Core;

private:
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
    // Takes a pending wake (and drains the descriptor, which stays readable
    // once a stop is asked): true when a job was handed over since the last
    // take or wait.
    bool takeWake();
    // Waits until a wake or a stop. It takes the wake only when no stop has
    // been asked: a body that leaves for the stop leaves its job due.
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
    // Bracket a wait on outside work (see 4). enter is false, entering
    // nothing, when a stop has been asked already; leave is false when the
    // thread was let go meanwhile.
    bool enterOutsideWait();
    bool leaveOutsideWait();

    // The run of the calling thread, or null on a thread this class did not start.
    static Run* current();

    struct State;
    explicit Run(std::shared_ptr<State> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<State> state_;
};

}  // namespace platform
