#include "platform/foundation/thread_lifecycle.h"

namespace platform {

using Actions = ThreadLifecycle::Actions;

ThreadLifecycle::Run* ThreadLifecycle::find(RunId id) {
    auto it = s_.runs.find(id);
    return it == s_.runs.end() ? nullptr : &it->second;
}

const ThreadLifecycle::Run* ThreadLifecycle::find(RunId id) const {
    auto it = s_.runs.find(id);
    return it == s_.runs.end() ? nullptr : &it->second;
}

// The descriptor is readable while a wake or a stop is pending.
void ThreadLifecycle::syncFd(RunId id, Actions& a) {
    Run* r = find(id);
    if (!r) return;
    const bool want = r->woken || r->stopAsked || r->released;
    if (want == r->readable) return;
    r->readable = want;
    a.fds.emplace_back(id, want);
}

void ThreadLifecycle::setWoken(Run& r, RunId id, bool woken, Actions& a) {
    r.woken = woken;
    r.firstWake = false;
    r.waitSaw = false;
    syncFd(id, a);
}

void ThreadLifecycle::askStop(RunId id, Actions& a) {
    Run& r = s_.runs.at(id);
    r.stopAsked = true;
    if (r.interruptSet && !r.interruptCalled && !r.ended) {
        r.interruptCalled = true;
        a.interrupt = id;
    }
    syncFd(id, a);
}

bool ThreadLifecycle::mayStartNew() const {
    if (s_.current == 0) return s_.stops == 0;
    const Run& r = s_.runs.at(s_.current);
    return r.ended && r.stoppers == 0 && s_.stops == 0;
}

void ThreadLifecycle::startRun(bool woken, bool forCaller, Actions& a) {
    // The state before the start comes back if the system refuses the thread.
    undo_ = s_;
    const RunId id = s_.nextId++;
    if (s_.current != 0) {
        // Ended on its own with nobody to join it: the new thread joins it
        // before its body runs, so whoever waits for the new one waits for both.
        Run& before = s_.runs.at(s_.current);
        if (before.handle == Handle::Held) {
            before.handle = Handle::TakenByNext;
            a.joinFirst = s_.current;
        }
    }
    Run& r = s_.runs[id];
    r.woken = woken;
    r.firstWake = woken;
    s_.current = id;
    s_.startDue = false;
    s_.jobDue = false;
    pendingForCaller_ = forCaller;
    a.spawn = id;
    syncFd(id, a);
}

// The one place that starts a thread for a job or a start accepted earlier:
// once the current thread is over for its owner and no stop is under way.
void ThreadLifecycle::startIfDue(Actions& a) {
    if (!(s_.startDue || s_.jobDue) || s_.closed || s_.ownerGone || !mayStartNew()) return;
    startRun(s_.jobDue, false, a);
}

// A job handed over (woken) or a start asked: to the running thread, due
// after the stop or end under way, or a thread of its own.
void ThreadLifecycle::accept(bool woken, bool closedBefore, Actions& a) {
    a.result = true;
    if (Run* r = s_.current ? find(s_.current) : nullptr;
        r && !r->stopAsked && !r->returned && !r->ended && !r->released) {
        if (woken) setWoken(*r, s_.current, true, a);
        return;
    }
    if (!mayStartNew()) {
        (woken ? s_.jobDue : s_.startDue) = true;
        return;
    }
    // The caller waits to hear whether the thread could be had: the state
    // before its call comes back if it could not. A job left due by a
    // refused restart goes with this start.
    startRun(woken || s_.jobDue, true, a);
    undo_->closed = closedBefore;
}

Actions ThreadLifecycle::start(RunId) {
    Actions a;
    if (s_.ownerGone || s_.destroying) return a;
    const bool closedBefore = s_.closed;
    s_.closed = false;
    accept(false, closedBefore, a);
    return a;
}

Actions ThreadLifecycle::wake(RunId) {
    Actions a;
    if (s_.closed || s_.ownerGone) return a;
    accept(true, false, a);
    return a;
}

Actions ThreadLifecycle::dropJobs() {
    Actions a;
    s_.jobDue = false;
    if (Run* r = s_.current ? find(s_.current) : nullptr; r && !r->released) setWoken(*r, s_.current, false, a);
    return a;
}

Actions ThreadLifecycle::spawned(RunId run, bool ok) {
    Actions a;
    const bool forCaller = pendingForCaller_;
    pendingForCaller_ = false;
    if (ok) {
        ++s_.starts;
        undo_.reset();
        a.result = true;
        return a;
    }
    (void)run;
    // Everything is as it was before the start: for a caller that hears of
    // it, as before its call; for a restart decided later, the job or start
    // it was for stays due, and the owner's next call tries again.
    s_ = *undo_;
    undo_.reset();
    if (!forCaller) {
        a.retryLater = true;
        forget();
    }
    return a;
}

Actions ThreadLifecycle::stop(RunId caller, bool close) {
    Actions a;
    if (close) {
        s_.closed = true;
        s_.startDue = false;
        s_.jobDue = false;
    }
    a.result = !s_.ownerGone;
    const RunId id = s_.current;
    Run* r = id ? find(id) : nullptr;
    if (!r) return a;
    if (caller != id && !r->stopAsked && !r->ended) r->cutShort = true;
    askStop(id, a);
    if (caller == id) return a;  // from the thread itself: it only asks
    if (r->outsideWait && !r->released && !r->ended) {
        // Waiting on outside work: let it go instead of waiting. It is
        // nobody's thread from now on; a job it had not taken starts another.
        r->released = true;
        r->handle = Handle::Detached;
        a.detach = id;
        syncFd(id, a);
        s_.current = 0;
        if (leavesJob(*r) && !s_.closed) s_.jobDue = true;
        startIfDue(a);
        forget();
        return a;
    }
    ++r->stoppers;
    ++s_.stops;
    a.waitFor = id;
    return a;
}

Actions ThreadLifecycle::stopSawEnd(RunId run) {
    Actions a;
    Run* r = find(run);
    if (r && r->handle == Handle::Held) {
        r->handle = Handle::TakenByStop;
        a.join = run;
    }
    return a;
}

Actions ThreadLifecycle::joinDone(RunId run) {
    Actions a;
    if (Run* r = find(run)) r->handle = Handle::Joined;
    forget();
    return a;
}

Actions ThreadLifecycle::stopDone(RunId run) {
    Actions a;
    Run* r = find(run);
    if (r) {
        --r->stoppers;
        --s_.stops;
        if (s_.current == run) {
            s_.current = 0;
            // A job handed over before the stop and never taken is due.
            if (leavesJob(*r) && !s_.closed) s_.jobDue = true;
        }
    }
    startIfDue(a);
    forget();
    a.result = !s_.ownerGone;
    return a;
}

Actions ThreadLifecycle::destroy(RunId caller) {
    Actions a;
    if (caller != 0 && caller == s_.current) {
        Run& r = s_.runs.at(caller);
        if (!r.ended) {
            // Destroyed from its own callback: the body must not touch the
            // owner again, and no stop of another thread will either.
            s_.closed = true;
            s_.startDue = false;
            s_.jobDue = false;
            s_.ownerGone = true;
            r.released = true;
            askStop(caller, a);
            a.result = true;
            return a;
        }
    }
    // From another thread: a closing stop, and nothing starts the thread
    // again from here on, whatever is called during the stop.
    s_.destroying = true;
    return stop(caller, true);
}

Actions ThreadLifecycle::destroyDone() {
    s_.ownerGone = true;
    s_.closed = true;
    return Actions{};
}

Actions ThreadLifecycle::take(RunId run) {
    Actions a;
    Run* r = find(run);
    if (!r) return a;
    a.result = r->woken;
    // The owner takes its whole queue with the wake: the jobs handed over
    // while this run's stop was under way, due for the next run, are taken
    // too, and no run starts for them.
    if (run == s_.current && s_.jobDue) {
        a.result = true;
        s_.jobDue = false;
    }
    setWoken(*r, run, false, a);
    return a;
}

bool ThreadLifecycle::waitReady(RunId run) const {
    const Run* r = find(run);
    return !r || (r->woken && !r->waitSaw) || r->stopAsked || r->released;
}

Actions ThreadLifecycle::waitReturned(RunId run) {
    if (Run* r = find(run)) r->waitSaw = r->woken;
    return Actions{};
}

Actions ThreadLifecycle::setInterrupt(RunId run) {
    Actions a;
    Run* r = find(run);
    if (!r) return a;
    r->interruptSet = true;
    r->interruptCalled = false;
    if (r->stopAsked && !r->ended) {
        r->interruptCalled = true;
        a.interrupt = run;
    }
    return a;
}

Actions ThreadLifecycle::enterOutsideWait(RunId run) {
    Actions a;
    Run* r = find(run);
    if (!r || r->stopAsked || r->released) return a;
    r->outsideWait = true;
    a.result = true;
    return a;
}

Actions ThreadLifecycle::leaveOutsideWait(RunId run) {
    Actions a;
    Run* r = find(run);
    if (!r) return a;
    r->outsideWait = false;
    a.result = !r->released;
    return a;
}

Actions ThreadLifecycle::bodyReturned(RunId run) {
    if (Run* r = find(run)) r->returned = true;
    return Actions{};
}

Actions ThreadLifecycle::ended(RunId run) {
    Actions a;
    Run* r = find(run);
    if (!r) return a;
    r->ended = true;
    r->outsideWait = false;
    if (r->stoppers > 0 || r->handle != Handle::Held) {
        forget();
        return a;  // a stop joins it, or it was let go
    }
    if (r->released) {
        // Nobody's thread (its owner was destroyed on it): nobody joins it.
        r->handle = Handle::Detached;
        a.detach = run;
        if (s_.current == run) s_.current = 0;
        forget();
        return a;
    }
    // Ended on its own (a return, a throw, or its own stop): it stays the
    // owner's until the next stop or the next thread joins it. A wake that
    // came while it ran and that it had not taken is a job still due.
    if (s_.current == run && leavesJob(*r) && !s_.closed) s_.jobDue = true;
    startIfDue(a);
    return a;
}

bool ThreadLifecycle::stopping(RunId run) const {
    const Run* r = find(run);
    return !r || r->stopAsked || r->released;
}

bool ThreadLifecycle::released(RunId run) const {
    const Run* r = find(run);
    return !r || r->released;
}

bool ThreadLifecycle::hasEnded(RunId run) const {
    const Run* r = find(run);
    return !r || r->ended;
}

bool ThreadLifecycle::joined(RunId run) const {
    const Run* r = find(run);
    return !r || r->handle == Handle::Joined || r->handle == Handle::Detached;
}

bool ThreadLifecycle::onThread(RunId caller) const {
    const Run* r = caller ? find(caller) : nullptr;
    return r && caller == s_.current && !r->released;
}

bool ThreadLifecycle::running() const {
    const Run* r = s_.current ? find(s_.current) : nullptr;
    return r && !r->stopAsked && !r->ended;
}

// A run nobody refers to any more is dropped: not the owner's, no stop waits
// for it, and its thread is joined or let go (its own calls then read it as
// released).
void ThreadLifecycle::forget() {
    for (auto it = s_.runs.begin(); it != s_.runs.end();) {
        const Run& r = it->second;
        const bool done = r.handle == Handle::Joined || (r.handle == Handle::Detached && r.ended);
        if (it->first != s_.current && r.stoppers == 0 && done) {
            it = s_.runs.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace platform
