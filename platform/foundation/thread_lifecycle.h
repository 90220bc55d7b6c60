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
// - fatal: a job already accepted has lost its thread and no caller can be
//   told: the program ends (see spawned()).
// - result: the call's answer.
//
// The promises, each checked by the explorer after every step:
// 1. A job accepted (wake() true) is served, or a thread is running or due
//    for it. A run started for a job begins with its wake pending and the job
//    stays due until the body takes it (take(); a wait takes nothing): a
//    run that another thread's stop cuts short before it took its job starts
//    the next one, and so does any run that ends with a wake that came while
//    it ran. A body that returns, throws or stops itself before taking the
//    job it started for has answered that job (else a body that never takes
//    would start again for ever).
// 2. A stop from another thread returns only after the run's thread exited.
// 3. Each thread is joined exactly once (by a stop, or by the next thread of
//    the owner before its body runs), or let go when it is nobody's (let go
//    in an outside wait, or its owner destroyed on it).
// 4. The interrupt of a run is called exactly once when a stop is asked of it
//    (by any thread, the thread itself included) before it ended.
// 5. At most one thread of an owner runs the body.
// 6. After close(), no job is accepted until a start().
// A thread the system refuses: where the caller asked for it (start(), a
// wake() that starts it) the refusal is the caller's answer and everything
// stays as it was; where the start was decided later for a job already
// accepted (a restart at a stop's or a run's end), the answer is fatal.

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
        bool fatal = false;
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

    // From the run's own thread.
    Actions take(RunId run);
    Actions setInterrupt(RunId run);
    Actions enterOutsideWait(RunId run);
    Actions leaveOutsideWait(RunId run);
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
        bool ownerGone = false;
        bool jobDue = false;   // a start is due once no stop is under way
        bool dueWake = false;  // ... and it is for a job (its run starts woken)
        int stops = 0;         // stops from other threads under way
        unsigned long starts = 0;
        auto operator<=>(const State&) const = default;
        bool operator==(const State&) const = default;
    };

    Run* find(RunId id);
    const Run* find(RunId id) const;
    void syncFd(RunId id, Actions& a);
    void askStop(RunId id, Actions& a);
    // Whether the current run is gone for its owner or ended on its own with
    // nobody stopping it: a new thread may take over.
    bool mayStartNew() const;
    void startRun(bool woken, bool forCaller, Actions& a);
    void startIfDue(Actions& a);
    void accept(bool woken, bool closedBefore, Actions& a);
    void forget();
    // Whether the run ends with a job it never took.
    static bool leavesJob(const Run& r) { return r.woken && (!r.firstWake || r.cutShort); }

    State s_;
    // A start the caller waits to hear of: the state before its call, put
    // back when the system refuses the thread.
    std::optional<State> undo_;
    bool pendingForCaller_ = false;
};

}  // namespace platform
