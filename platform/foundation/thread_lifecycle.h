#pragma once

// Every decision of a RestartableThread's lifecycle, as a plain value with no
// threads, locks or clocks. RestartableThread feeds it each event under its
// one lock and carries out the actions it answers; a test feeds it the same
// events in every order (tests/foundation/thread_lifecycle_explorer_test.cpp).
//
// A run is one start of the thread (numbered from 1; 0 is none). Each event
// names the run of the calling thread (`caller`, 0 for a thread the class did
// not start or one whose body has returned). What the answer asks of the
// shell:
// - spawn: start a thread for run `spawn` now, still under the lock, and
//   report spawned(run, ok) at once. The new thread first joins the thread of
//   run `joinFirst` (when set), then runs the body.
// - interrupt: call that run's interrupt, outside the lock.
// - join: this caller joins that run's thread outside the lock, then reports
//   joinDone(run).
// - detach: let that run's thread go.
// - fds: make each run's wake descriptor readable (true) or drain it (false).
// - waitFor: stop() and destroy() from another thread wait until
//   ended(run), then report stopSawEnd(run), join or wait until joined(run),
//   and report stopDone(run) (destroyDone() after a destroy).
// - retryLater: the system refused a restart decided later (nobody asked
//   for it at this call): the shell tells the owner (see 2).
// - result: the call's answer.
//
// The promises of every restartable thread, stated here once and referred to
// by number from restartable_thread.h; the explorer checks each after every
// step.
// 1. Jobs: every accepted job is served, or failed to whoever waits for it.
//    A job is accepted when wake() answers true; it is served when a run's
//    body takes it; it fails when its owner, told of a refusal (2), drops it
//    (dropJobs()) and says so to its waiter. Until then a thread is running
//    or due for it, and a thread starts only for a job that waits or a
//    start() asked. A wake stands for the owner's job until the body takes
//    it (take(), which also takes the jobs handed over during this run's own
//    stop; a wait takes nothing) or the owner drops its jobs (dropJobs(): an
//    owner whose stop drops its queue). A run started for a job begins with
//    its wake pending: a run that another thread's stop cuts short before it
//    took its job starts the next one, and so does any run that ends with a
//    wake that came while it ran. A body that returns, throws or stops
//    itself before taking the job it started for has answered that job
//    (else a body that never takes would start again for ever). A start()
//    answered true is followed by a run: the one under way, while its body
//    has not returned and no stop was asked of it, or the next. The owner
//    keeps jobs and wakes in step: it hands a job over (its queue and the
//    wake) and the body takes it (the wake and its queue, the queue read
//    only on a true take) each under one lock of its own, so a wake pending
//    is a job waiting.
// 2. Refusals: a thread the system refuses leaves everything as it was, and
//    its refusal reaches whoever waits. Where the caller asked for it
//    (start(), a wake() that starts it) the refusal is the caller's answer
//    (false). Where the start was decided later (a restart at a stop's or a
//    run's end), its job stays due for the owner's next call (a wake, a
//    start, a stop's end) and the answer is retryLater: the shell says so on
//    stderr (once, until a thread starts) and calls the owner's
//    Options::refused outside its lock. The owner then fails the jobs it
//    drops, or has the waiter call again, whose wake() or start() starts a
//    thread or hears false. Nothing ends the program for it.
// 3. Stops: a stop from another thread returns only after the run's thread
//    exited, whoever else stops it and however it ended; a stop from the
//    thread itself only asks.
// 4. Joins: each thread is joined exactly once (by a stop, or by the next
//    thread of the owner before its body runs), or let go when it is
//    nobody's (let go in an outside wait, or its owner destroyed on it).
// 5. Interrupts: the interrupt of a run is called exactly once when a stop
//    is asked of it (by any thread, the thread itself included) before it
//    ended.
// 6. One body: at most one thread of an owner runs the body.
// 7. Close and destroy: after close(), no job is accepted until a start().
//    Once a destroy has begun, nothing starts the thread again (a start() or
//    wake() meanwhile, from any thread, is refused). An owner destroyed on
//    its own thread (from a callback, or by the captures its run lets go)
//    releases the run: the body returns without touching it, and a stop
//    under way meanwhile answers that the owner is gone.
// 8. Outside waits: a stop while the body waits on outside work lets the
//    thread go instead of waiting for it; it is nobody's from then on, and
//    a job it had not taken starts another.
// 9. Repeats: stops any number of times in a row, and starts after each,
//    behave as the first.

#include <compare>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace platform {

class ThreadLifecycle {
public:
    using RunId = unsigned;

    struct Actions {
        RunId spawn = 0;
        RunId joinFirst = 0;
        RunId interrupt = 0;
        RunId join = 0;
        RunId detach = 0;
        RunId waitFor = 0;
        std::vector<std::pair<RunId, bool>> fds;
        bool retryLater = false;
        bool result = false;
    };

    explicit ThreadLifecycle(bool startClosed) { s_.closed = startClosed; }

    // From any thread.
    Actions start(RunId caller);
    Actions wake(RunId caller);
    Actions stop(RunId caller, bool close);
    Actions destroy(RunId caller);
    Actions spawned(RunId run, bool ok);
    Actions stopSawEnd(RunId run);
    Actions joinDone(RunId run);
    Actions stopDone(RunId run);
    Actions destroyDone();
    // The owner dropped every job it held (under the lock it hands jobs over
    // with): the wakes that stood for them go, and no thread starts for them.
    Actions dropJobs();

    // From the run's own thread.
    // Takes the run's pending wake: true when a job was handed over since its
    // last take (or it started for one). During the run's own stop it also
    // takes the jobs due for the next run (handed over during that stop): the
    // owner reads its whole queue on a true answer, so no run starts for them.
    Actions take(RunId run);
    Actions setInterrupt(RunId run);
    Actions enterOutsideWait(RunId run);
    Actions leaveOutsideWait(RunId run);
    // The body returned (or threw), before its captures go: from here on
    // the run serves nothing, so a start() or wake() meanwhile is due for the
    // next run, which starts once this one ended.
    Actions bodyReturned(RunId run);
    Actions ended(RunId run);

    // A wait of the body returned: it takes nothing, and waits again only
    // for a newer wake.
    Actions waitReturned(RunId run);

    // Queries. A run already forgotten reads as ended, joined and released.
    // A wait of the body returns once this holds: a stop, or a wake that no
    // wait has returned for.
    bool waitReady(RunId run) const;
    bool stopping(RunId run) const;
    bool released(RunId run) const;
    bool hasEnded(RunId run) const;
    bool joined(RunId run) const;
    // Whether the run is still referred to (the shell keeps its thread's
    // handle, descriptor and interrupt until then).
    bool known(RunId run) const { return find(run) != nullptr; }
    bool onThread(RunId caller) const;
    bool running() const;
    unsigned long starts() const { return s_.starts; }
    // Due once no stop is under way (or at the next call after a refused
    // restart): a start() asked, or a job.
    bool startDue() const { return s_.startDue; }
    bool jobDue() const { return s_.jobDue; }
    int stopsWaiting() const { return s_.stops; }

    auto operator<=>(const ThreadLifecycle&) const = default;
    bool operator==(const ThreadLifecycle&) const = default;

private:
    enum class Handle { Held, TakenByStop, TakenByNext, Joined, Detached };

    struct Run {
        bool woken = false;
        bool firstWake = false;  // the pending wake is the one the run started for
        bool waitSaw = false;    // a wait returned for the pending wake
        bool cutShort = false;   // another thread asked its first stop before it ended
        bool returned = false;   // its body returned: it serves nothing more
        bool stopAsked = false;
        bool released = false;
        bool ended = false;
        bool outsideWait = false;
        bool interruptSet = false;
        bool interruptCalled = false;
        bool readable = false;
        Handle handle = Handle::Held;
        int stoppers = 0;  // stops from other threads waiting for its end
        auto operator<=>(const Run&) const = default;
        bool operator==(const Run&) const = default;
    };

    struct State {
        std::map<RunId, Run> runs;  // runs still referred to
        RunId current = 0;          // the owner's thread: from its start until a stop joined it or a next took over
        RunId nextId = 1;
        bool closed = false;
        bool destroying = false;  // a destroy from another thread has begun
        bool ownerGone = false;
        bool startDue = false;  // a start() asked while a stop was under way or the body had returned
        bool jobDue = false;    // a job is due: its run starts woken
        int stops = 0;          // stops from other threads under way
        unsigned long starts = 0;
        auto operator<=>(const State&) const = default;
        bool operator==(const State&) const = default;
    };

    Run* find(RunId id);
    const Run* find(RunId id) const;
    void syncFd(RunId id, Actions& a);
    // A wake handed to run `id` (woken) or taken from it: pending until taken,
    // and seen by no wait yet.
    void setWoken(Run& r, RunId id, bool woken, Actions& a);
    void askStop(RunId id, Actions& a);
    // Whether the current run is gone for its owner or ended on its own with
    // nobody stopping it: a new thread may take over.
    bool mayStartNew() const;
    void startRun(bool woken, bool forCaller, Actions& a);
    void startIfDue(Actions& a);
    void accept(bool woken, bool closedBefore, Actions& a);
    void forget();
    // Whether the run ends with a job it never took. Worked through: a wake()
    // starts run 1 woken, for that job (firstWake). Its body returns before
    // its first take: it answered the job it started for, and nothing is
    // left (else a body that never takes would start again for ever). But
    // had another thread's stop come first (cutShort), the body left for the
    // stop, and the job is left: it starts run 2. Once run 1 took its job, a
    // wake while it serves (woken, not firstWake) is a job left if run 1
    // ends, on its own or by any stop, before its next take.
    static bool leavesJob(const Run& r) { return r.woken && (!r.firstWake || r.cutShort); }

    State s_;
    // A start the caller waits to hear of: the state before its call, put
    // back when the system refuses the thread.
    std::optional<State> undo_;
    bool pendingForCaller_ = false;
};

}  // namespace platform
