// Every order of events a restartable thread can meet, explored rather than
// sampled: from a start state, each interleaving of what two other threads
// and the threads of the owner can do, through the same ThreadLifecycle that
// RestartableThread runs, to the end of every path. A small model of the
// world around it (the owner's job queue, the system's threads, their joins
// and exits, the interrupt calls, the wake descriptor) is checked after every
// step and at rest:
//   jobs     every accepted job is served, or a thread is running or due for it;
//            a thread starts only for a job waiting in the owner's queue or a
//            start() asked (owners that take their wake with their queue)
//   drop     a stop that follows the owner's drop of its jobs returns with no
//            thread running, unless a job or a start came since the drop
//   stops    a stop from another thread returns only after the run's thread exited
//   joins    each thread is joined exactly once, or let go only when it is nobody's
//   interrupt  called exactly once in a run whose stop was asked while it ran
//   one body at most one thread of the owner runs the body
//   close    after close, no job is accepted until a start
//   destroy  no thread starts once a destroy has begun; the owner is destroyed
//            once (by a caller, the teardown, its callback or the last
//            reference its run's captures held), and no call reaches it after
//   refusal  a thread refused to a caller leaves everything as it was; a
//            restart refused later keeps its job due, the owner hears of it,
//            and the next call (a wake() or a start()) starts it or hears false
//   waiter   after every step, each caller waiting for its job (a wake()
//            accepted) or for its run (a start() answered true) waits only for
//            what will come: with no new call, every order of what is under
//            way ends with its job taken or its run begun, or failed by its
//            owner on hearing of a refused restart
// The owner is modelled as the real ones are: a job is handed over (queue,
// then wake) and taken (wake, then queue, read only when the take says a job
// came) each under one lock of its own; an owner's stop may drop its queue
// first (dropJobs()); told of a refused restart, it fails its jobs or has the
// waiter call again; a run lets go of its captures (body and interrupt) after
// its body returned and before it counts as ended, on its own thread.
// States already seen are not explored again; every path ends, and a path
// longer than a bound is a failure (a lifecycle that never comes to rest).

#include "platform/foundation/thread_lifecycle.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace platform {
namespace {

using L = ThreadLifecycle;
using RunId = L::RunId;

enum class Op { Wake, Start, Stop, Close, Destroy, Drop };

const char* opName(Op op) {
    switch (op) {
        case Op::Wake: return "wake";
        case Op::Start: return "start";
        case Op::Stop: return "stop";
        case Op::Close: return "close";
        case Op::Destroy: return "destroy";
        case Op::Drop: return "drop its jobs";
    }
    return "?";
}

// What a body does in a pass once it has taken its job and served the queue.
enum class Serve { Wait, SelfStop, Return, OutsideWait, DestroyOwner, WakeItself, StartItself };

const char* serveName(Serve s) {
    switch (s) {
        case Serve::Wait: return "wait";
        case Serve::SelfStop: return "stop itself";
        case Serve::Return: return "return";
        case Serve::OutsideWait: return "outside wait";
        case Serve::DestroyOwner: return "destroy its owner";
        case Serve::WakeItself: return "hand itself a job";
        case Serve::StartItself: return "start its owner";
    }
    return "?";
}

// Where a body's thread is: the shape of every owner's loop.
//   JoinFirst: joins the thread before it (when it has one to join)
//   SetInterrupt, then Check: leave when stopping, else Take, then Serve
//   (the queue drained, then one of the Serve choices), Wait, back to Check.
//   Outside: in an outside wait; Leave: its end. End: the body returns;
//   Release: the run lets go of its captures; Ended: it reports its end;
//   Exit: the thread is gone (its thread-locals too).
enum class Pc { JoinFirst, SetInterrupt, Check, Take, Serve, Wait, Outside, End, Release, Ended, Exit, Done };

struct BodyThread {
    RunId id = 0;
    RunId joinFirst = 0;
    Pc pc = Pc::JoinFirst;
    int inHand = 0;           // jobs taken with the wake, served by this pass
    bool wokeItself = false;  // once a run, so that every path ends
    auto operator<=>(const BodyThread&) const = default;
};

// What the world knows of a run's thread, apart from the lifecycle.
struct Facts {
    bool exited = false;
    bool bodyEnded = false;
    bool interruptSet = false;
    bool stopAsked = false;     // a stop was asked while its body ran
    bool nobodys = false;       // let go in an outside wait, or its owner destroyed on it
    bool readable = false;      // its wake descriptor
    bool capturesGone = false;  // its interrupt went with its captures: nothing left to call
    int joins = 0;
    int detaches = 0;
    int interrupts = 0;
    auto operator<=>(const Facts&) const = default;
};

// A thread other than the owner's: its script of calls, and where it is in
// the current one (a stop goes through several steps).
enum class Sp { Call, WaitEnd, Join, WaitJoined, Finish };

struct Actor {
    int next = 0;  // the script's next call
    Sp sp = Sp::Call;
    RunId target = 0;
    auto operator<=>(const Actor&) const = default;
};

struct State {
    L lc{false};
    std::vector<BodyThread> bodies;
    std::map<RunId, Facts> facts;
    std::array<Actor, 3> actors{};  // two threads, then the teardown
    int queued = 0;                 // jobs accepted and not taken yet
    bool closed = false;            // closed by the owner, no start since
    bool destroyBegun = false;      // by any thread: no other destroy, no call after
    bool ownerGone = false;
    bool tornDown = false;
    bool startAsked = false;        // a start() accepted that no run has begun for
    bool startOwed = false;         // ... and its caller waits for that run (no refusal told it otherwise)
    bool acceptedSinceDrop = true;  // a job or a start accepted since the last drop
    bool retryOwed = false;         // a restart was refused and nothing started since
    int refusals = 0;
    int hooksOwed = 0;  // refused restarts the owner has yet to hear of
    auto operator<=>(const State&) const = default;
};

struct Config {
    std::array<std::vector<Op>, 2> scripts;
    std::vector<Serve> serves{Serve::Wait};
    bool pollWait = false;     // bodies wait in poll() on the wake descriptor
    bool takes = true;         // each pass takes its wake (a body that never does still ends)
    bool capturesOwn = false;  // the run's captures hold the owner's last reference
    bool startClosed = false;
    int maxRefusals = 1;
};

// What the owner does when it hears that a restart was refused: fail the jobs
// it holds to their waiters (dropping them with dropJobs()), or have the
// waiter ask again with a wake() or a start() of its own.
enum class Heard { Fail, WakeAgain, StartAgain };

const char* heardName(Heard h) {
    switch (h) {
        case Heard::Fail: return "fails its jobs";
        case Heard::WakeAgain: return "its waiter wakes it again";
        case Heard::StartAgain: return "its waiter starts it again";
    }
    return "?";
}

struct Step {
    int who;     // 0, 1: the other threads; 2: teardown; 3: the owner hearing a refusal; 10 + i: body i
    int choice;  // a Serve choice at Serve, a Heard choice for the owner
    bool refuse;
};

class Explorer {
public:
    explicit Explorer(Config c) : config_(std::move(c)) { teardown_ = {Op::Destroy}; }

    // Explores every path; returns the first violation with its trace, or "".
    std::string run() {
        State s;
        s.lc = L(config_.startClosed);
        s.closed = config_.startClosed;
        paths_ = explore(s, 0);
        return failure_;
    }
    size_t states() const { return memo_.size(); }
    double paths() const { return paths_; }

private:
    static constexpr int kMaxDepth = 120;

    const std::vector<Op>& script(int who) const { return who == 2 ? teardown_ : config_.scripts[who]; }

    void fail(const std::string& what) {
        if (!failure_.empty()) return;
        std::ostringstream out;
        out << what << "\n  after:";
        for (const auto& t : trace_) out << "\n    " << t;
        failure_ = out.str();
    }

    // The run the world holds to be the owner's live thread.
    RunId liveRun(const State& s) const {
        RunId live = 0;
        for (const auto& [id, f] : s.facts) {
            if (!f.bodyEnded && !f.nobodys) live = id;
        }
        return live;
    }

    // Carries out the lifecycle's actions as RestartableThread does. `forStart`:
    // the step is a start() call, which may start a thread with no job.
    // Returns false when the path ends.
    bool apply(State& s, const L::Actions& a, const L& before, bool refuse, bool& spawned, std::string& note,
               bool forStart = false) {
        for (const auto& [id, readable] : a.fds) s.facts[id].readable = readable;
        if (a.interrupt && !s.facts[a.interrupt].capturesGone) ++s.facts[a.interrupt].interrupts;
        if (a.detach) {
            ++s.facts[a.detach].detaches;
            if (!s.facts[a.detach].nobodys)
                fail("joins: run " + std::to_string(a.detach) + " let go while it is its owner's");
        }
        if (!a.spawn) return true;
        spawned = true;
        if (s.destroyBegun) fail("destroy: thread " + std::to_string(a.spawn) + " started once a destroy had begun");
        if (!refuse) {
            if (config_.takes && s.queued == 0 && !forStart && !s.startAsked) {
                fail("jobs: a thread started with no job waiting (thread " + std::to_string(a.spawn) + ")");
            }
            s.lc.spawned(a.spawn, true);
            s.startAsked = false;
            s.startOwed = false;
            s.retryOwed = false;
            BodyThread b;
            b.id = a.spawn;
            b.joinFirst = a.joinFirst;
            b.pc = a.joinFirst ? Pc::JoinFirst : Pc::SetInterrupt;
            s.bodies.push_back(b);
            s.facts[a.spawn];
            note += " [thread " + std::to_string(a.spawn) + " started]";
            return true;
        }
        ++s.refusals;
        note += " [thread " + std::to_string(a.spawn) + " refused]";
        L::Actions r = s.lc.spawned(a.spawn, false);
        if (r.result) fail("refusal: a refused thread was answered as started");
        s.facts.erase(a.spawn);
        if (r.retryLater) {
            // Nobody asked at this call: what it was for stays due.
            if (!s.lc.jobDue() && !s.lc.startDue()) fail("refusal: a restart refused later left nothing due");
            s.retryOwed = true;
            ++s.hooksOwed;  // the shell tells the owner (Options::refused)
            return true;
        }
        if (!(s.lc == before)) fail("refusal: a thread refused to its caller changed the lifecycle");
        return true;
    }

    bool bodyEnabled(const State& s, const BodyThread& b) const {
        switch (b.pc) {
            case Pc::JoinFirst: return s.facts.at(b.joinFirst).exited;
            case Pc::Wait: return config_.pollWait ? s.facts.at(b.id).readable : s.lc.waitReady(b.id);
            case Pc::Serve: return true;
            case Pc::Done: return false;
            default: return true;
        }
    }

    bool actorEnabled(const State& s, int who) const {
        const Actor& a = s.actors[who];
        if (who == 2 && !s.tornDown) return false;
        if (a.next >= static_cast<int>(script(who).size())) return false;
        // Nothing calls an owner once destroyed; one destroyed already is
        // not destroyed again.
        if (a.sp == Sp::Call && (s.ownerGone || (s.destroyBegun && script(who)[a.next] == Op::Destroy))) return false;
        switch (a.sp) {
            case Sp::Call: return true;
            case Sp::WaitEnd: return s.lc.hasEnded(a.target);
            case Sp::Join: return s.facts.at(a.target).exited;
            case Sp::WaitJoined: return s.lc.joined(a.target);
            case Sp::Finish: return true;
        }
        return false;
    }

    // A start() from a caller or from the owner's thread.
    bool startCall(State& s, RunId caller, const L& before, bool refuse, bool& spawned, std::string& note,
                   bool* answer = nullptr) {
        L::Actions r = s.lc.start(caller);
        const bool ok = r.result && !(r.spawn && refuse);
        if (answer) *answer = ok;
        if (!apply(s, r, before, refuse, spawned, note, true)) return false;
        if (ok) {
            if (s.destroyBegun) fail("destroy: a start was accepted during a destroy");
            s.closed = false;
            s.acceptedSinceDrop = true;
            // Answered by the run under way only while its body has not
            // returned and no stop was asked of it; else a run must follow.
            const RunId live = liveRun(s);
            if (!spawned && (live == 0 || s.facts[live].stopAsked)) s.startAsked = s.startOwed = true;
        }
        if (!ok && !(r.spawn && refuse) && !s.destroyBegun) fail("close: a start was refused");
        note += ok ? " (true)" : " (false)";
        return true;
    }

    // The owner destroyed on its run's thread: from a callback of the body,
    // or by the run's captures as they go.
    bool destroyOnThread(State& s, RunId id, const L& before, bool refuse, bool& spawned, std::string& note) {
        Facts& f = s.facts[id];
        if (liveRun(s) == id) f.stopAsked = true;
        f.nobodys = true;
        s.destroyBegun = true;
        s.ownerGone = true;
        s.closed = true;
        s.queued = 0;
        s.startAsked = s.startOwed = false;
        L::Actions a = s.lc.destroy(id);
        if (a.waitFor) fail("destroy: a destroy on the run's own thread waits for thread " + std::to_string(a.waitFor));
        if (!apply(s, a, before, refuse, spawned, note)) return false;
        s.lc.destroyDone();
        return true;
    }

    // One step of a body's thread.
    bool bodyStep(State& s, size_t index, int choice, bool refuse, bool& spawned, std::string& note) {
        BodyThread& b = s.bodies[index];
        const RunId id = b.id;
        Facts& f = s.facts[id];
        const L before = s.lc;
        note = "thread " + std::to_string(id) + ": ";
        switch (b.pc) {
            case Pc::JoinFirst: {
                note += "joins thread " + std::to_string(b.joinFirst);
                ++s.facts[b.joinFirst].joins;
                s.lc.joinDone(b.joinFirst);
                b.pc = Pc::SetInterrupt;
                return true;
            }
            case Pc::SetInterrupt: {
                note += "sets its interrupt";
                f.interruptSet = true;
                b.pc = Pc::Check;
                return apply(s, s.lc.setInterrupt(id), before, refuse, spawned, note);
            }
            case Pc::Check: {
                const bool stopping = s.lc.stopping(id);
                note += stopping ? "sees the stop" : "goes on";
                b.pc = stopping ? Pc::End : Pc::Take;
                return true;
            }
            case Pc::Take: {
                b.pc = Pc::Serve;
                if (!config_.takes) {
                    note += "takes its queue without taking its job";
                    b.inHand = s.queued;
                    s.queued = 0;
                    return true;
                }
                // The owner reads its queue only when the take says a job came.
                L::Actions a = s.lc.take(id);
                note += a.result ? "takes its job and its queue" : "takes no job";
                if (a.result) {
                    b.inHand = s.queued;
                    s.queued = 0;
                }
                return apply(s, a, before, refuse, spawned, note);
            }
            case Pc::Serve: {
                const Serve what = config_.serves[choice];
                note += std::string("serves, then ") + serveName(what);
                b.inHand = 0;
                switch (what) {
                    case Serve::Wait: b.pc = Pc::Wait; return true;
                    case Serve::Return: b.pc = Pc::End; return true;
                    case Serve::SelfStop: {
                        if (liveRun(s) == id) f.stopAsked = true;
                        b.pc = Pc::Check;
                        return apply(s, s.lc.stop(id, false), before, refuse, spawned, note);
                    }
                    case Serve::OutsideWait: {
                        L::Actions a = s.lc.enterOutsideWait(id);
                        b.pc = a.result ? Pc::Outside : Pc::Check;
                        return apply(s, a, before, refuse, spawned, note);
                    }
                    case Serve::WakeItself: {
                        // A job it puts back (or hands itself), during a stop as well.
                        b.wokeItself = true;
                        ++s.queued;
                        L::Actions a = s.lc.wake(id);
                        const bool accepted = a.result;
                        if (!apply(s, a, before, refuse, spawned, note)) return false;
                        if (!accepted || (spawned && refuse)) {
                            --s.queued;
                        } else {
                            s.acceptedSinceDrop = true;
                            if (s.closed) fail("close: a job was accepted after close");
                        }
                        b.pc = Pc::Check;
                        return true;
                    }
                    case Serve::StartItself: {
                        b.wokeItself = true;
                        b.pc = Pc::Check;
                        return startCall(s, id, before, refuse, spawned, note);
                    }
                    case Serve::DestroyOwner: {
                        b.pc = Pc::End;  // it checks released() and returns
                        if (!destroyOnThread(s, id, before, refuse, spawned, note)) return false;
                        if (!s.lc.released(id)) fail("joins: an owner destroyed on its thread left the run its own");
                        return true;
                    }
                }
                return true;
            }
            case Pc::Wait: {
                note += "wait returns";
                b.pc = Pc::Check;
                if (config_.pollWait) return true;  // poll() returned; the pass takes the wake
                return apply(s, s.lc.waitReturned(id), before, refuse, spawned, note);
            }
            case Pc::Outside: {
                L::Actions a = s.lc.leaveOutsideWait(id);
                note += a.result ? "leaves its outside wait" : "leaves its outside wait, let go";
                if (a.result && f.nobodys)
                    fail("joins: thread " + std::to_string(id) + " let go was told it is its owner's");
                b.pc = a.result ? Pc::Wait : Pc::End;
                return apply(s, a, before, refuse, spawned, note);
            }
            case Pc::End: {
                note += "body returns";
                f.bodyEnded = true;
                b.pc = Pc::Release;
                return apply(s, s.lc.bodyReturned(id), before, refuse, spawned, note);
            }
            case Pc::Release: {
                // Still as its run, outside the lock: the body's and the
                // interrupt's captures go, the owner with them where they
                // held its last reference.
                note += "lets go of its captures";
                f.capturesGone = true;
                b.pc = Pc::Ended;
                if (config_.capturesOwn && !s.destroyBegun) {
                    note += ", the owner's last reference";
                    return destroyOnThread(s, id, before, refuse, spawned, note);
                }
                return true;
            }
            case Pc::Ended: {
                note += "reports its end";
                b.pc = Pc::Exit;
                return apply(s, s.lc.ended(id), before, refuse, spawned, note);
            }
            case Pc::Exit: {
                note += "exits";
                f.exited = true;
                b.pc = Pc::Done;
                return true;
            }
            case Pc::Done: return true;
        }
        return true;
    }

    // One step of another thread.
    bool actorStep(State& s, int who, bool refuse, bool& spawned, std::string& note) {
        Actor& a = s.actors[who];
        const Op op = script(who)[a.next];
        const L before = s.lc;
        note = (who == 2 ? std::string("teardown") : "caller " + std::to_string(who)) + ": " + opName(op);
        auto finishCall = [&] {
            if (op == Op::Destroy) {
                s.lc.destroyDone();
                s.ownerGone = true;
            }
            a = Actor{a.next + 1, Sp::Call, 0};
        };
        const bool afterDrop = a.next > 0 && script(who)[a.next - 1] == Op::Drop;
        switch (a.sp) {
            case Sp::Call: {
                if (op == Op::Wake) {
                    ++s.queued;
                    L::Actions r = s.lc.wake(0);
                    const bool accepted = r.result;
                    if (!apply(s, r, before, refuse, spawned, note)) return false;
                    const bool stillAccepted = accepted && !(spawned && refuse);
                    note += stillAccepted ? " (accepted)" : " (refused)";
                    if (!stillAccepted) --s.queued;
                    if (stillAccepted) s.acceptedSinceDrop = true;
                    if (stillAccepted && s.closed) fail("close: a job was accepted after close");
                    finishCall();
                    return true;
                }
                if (op == Op::Start) {
                    if (!startCall(s, 0, before, refuse, spawned, note)) return false;
                    finishCall();
                    return true;
                }
                if (op == Op::Drop) {
                    // Under the lock it hands jobs over with: its queue and
                    // their wakes go together.
                    s.queued = 0;
                    s.acceptedSinceDrop = s.startAsked;  // a start() is no job: it is not dropped
                    if (!apply(s, s.lc.dropJobs(), before, refuse, spawned, note)) return false;
                    finishCall();
                    return true;
                }
                const RunId live = liveRun(s);
                if (live) s.facts[live].stopAsked = true;
                if (op != Op::Stop) {
                    s.closed = true;
                    s.queued = 0;  // an owner that closes drops the jobs it holds
                    s.startAsked = s.startOwed = false;
                }
                if (op == Op::Destroy) s.destroyBegun = true;
                if (op == Op::Stop || op == Op::Close) {
                    // A stop while the thread waits on outside work lets it go.
                    for (const auto& b : s.bodies) {
                        if (b.id == live && b.pc == Pc::Outside) s.facts[live].nobodys = true;
                    }
                }
                if (op == Op::Destroy) {
                    for (const auto& b : s.bodies) {
                        if (b.id == live && b.pc == Pc::Outside) s.facts[live].nobodys = true;
                    }
                }
                L::Actions r = op == Op::Destroy ? s.lc.destroy(0) : s.lc.stop(0, op == Op::Close);
                const RunId target = r.waitFor;
                for (const auto& b : s.bodies) {
                    if (target && b.id == target && b.pc == Pc::Outside) {
                        fail("stops: a stop waits for thread " + std::to_string(target) + " in an outside wait");
                    }
                }
                if (!apply(s, r, before, refuse, spawned, note)) return false;
                if (!target && live && !s.facts[live].nobodys && !s.facts[live].exited) {
                    fail("stops: a stop returned at once while thread " + std::to_string(live) + " ran");
                }
                if (target) {
                    note += " (waits for thread " + std::to_string(target) + ")";
                    a.sp = Sp::WaitEnd;
                    a.target = target;
                } else {
                    finishCall();
                }
                return true;
            }
            case Sp::WaitEnd: {
                L::Actions r = s.lc.stopSawEnd(a.target);
                note += r.join ? " sees the end, joins" : " sees the end, waits for the join";
                a.sp = r.join ? Sp::Join : Sp::WaitJoined;
                return apply(s, r, before, refuse, spawned, note);
            }
            case Sp::Join: {
                note += " joined thread " + std::to_string(a.target);
                ++s.facts[a.target].joins;
                s.lc.joinDone(a.target);
                a.sp = Sp::Finish;
                return true;
            }
            case Sp::WaitJoined: {
                note += " saw the join";
                a.sp = Sp::Finish;
                return true;
            }
            case Sp::Finish: {
                note += " returns";
                if (!s.facts.at(a.target).exited) {
                    fail("stops: a stop returned before thread " + std::to_string(a.target) + " exited");
                }
                L::Actions r = s.lc.stopDone(a.target);
                if (!apply(s, r, before, refuse, spawned, note)) return false;
                if (afterDrop && !s.acceptedSinceDrop) {
                    for (const auto& b : s.bodies) {
                        if (!s.facts.at(b.id).exited && !s.facts.at(b.id).nobodys) {
                            fail("drop: a stop after the owner dropped its jobs returned with thread " +
                                 std::to_string(b.id) + " running");
                        }
                    }
                }
                finishCall();
                return true;
            }
        }
        return true;
    }

    // The owner hears of a refused restart (the shell's Options::refused),
    // outside the lock, at any moment after it.
    bool heardStep(State& s, int choice, bool refuse, bool& spawned, std::string& note) {
        const L before = s.lc;
        const Heard what = static_cast<Heard>(choice);
        note = std::string("owner hears of the refusal, ") + heardName(what);
        --s.hooksOwed;
        switch (what) {
            case Heard::Fail: {
                // A start() it cannot withdraw: it stays due for the owner's
                // next call, and its caller has heard it failed.
                s.queued = 0;
                s.startOwed = false;
                return apply(s, s.lc.dropJobs(), before, refuse, spawned, note);
            }
            case Heard::WakeAgain: {
                ++s.queued;
                L::Actions r = s.lc.wake(0);
                const bool accepted = r.result;
                if (!apply(s, r, before, refuse, spawned, note)) return false;
                const bool stillAccepted = accepted && !(spawned && refuse);
                note += stillAccepted ? " (accepted)" : " (refused: the waiter fails its job)";
                // A waiter that hears false fails its job, and the owner's
                // queue goes with it.
                if (!stillAccepted) {
                    s.queued = 0;
                    apply(s, s.lc.dropJobs(), before, false, spawned, note);
                }
                if (stillAccepted) s.acceptedSinceDrop = true;
                return true;
            }
            case Heard::StartAgain: {
                bool answer = false;
                if (!startCall(s, 0, before, refuse, spawned, note, &answer)) return false;
                if (!answer) {
                    s.queued = 0;
                    s.startOwed = false;
                    apply(s, s.lc.dropJobs(), before, false, spawned, note);
                }
                return true;
            }
        }
        return true;
    }

    void checkStep(const State& s) {
        int inBody = 0;
        for (const auto& b : s.bodies) {
            const Facts& f = s.facts.at(b.id);
            if (f.joins + f.detaches > 1) fail("joins: thread " + std::to_string(b.id) + " joined or let go twice");
            if (f.interrupts > 1) fail("interrupt: called twice in run " + std::to_string(b.id));
            if (b.pc != Pc::JoinFirst && !f.bodyEnded && !f.nobodys) ++inBody;
        }
        if (inBody > 1) fail("one body: two threads of the owner run its body");
    }

    // Whether a call the owner's waiter makes after a refused restart starts
    // the thread or hears false: a true answer with no thread coming would
    // leave it waiting.
    void probeAfterRefusal(const State& s) {
        for (const Op op : {Op::Wake, Op::Start}) {
            L probe = s.lc;
            const bool wasRunning = probe.running();
            const L::Actions a = op == Op::Wake ? probe.wake(0) : probe.start(0);
            if (a.result && !a.spawn && !wasRunning) {
                fail(std::string("refusal: a ") + opName(op) +
                     " after a refused restart was answered true and started no thread");
            }
        }
    }

    void checkAtRest(State& s) {
        if (s.closed || s.ownerGone) return;
        if (s.retryOwed) {
            // What the refused restart was for waits for the owner's next call.
            probeAfterRefusal(s);
            return;
        }
        if (s.queued > 0) fail("jobs: an accepted job is left waiting at rest");
        if (s.startAsked) fail("jobs: a start() accepted during a stop started no thread");
    }

    void checkEnd(const State& s) {
        for (const auto& b : s.bodies) {
            const Facts& f = s.facts.at(b.id);
            const std::string run = std::to_string(b.id);
            if (!f.exited) fail("stops: thread " + run + " still runs after its owner was destroyed");
            if (f.joins + f.detaches != 1) fail("joins: thread " + run + " neither joined nor let go");
            if (f.detaches == 1 && !f.nobodys) fail("joins: thread " + run + " let go while it was its owner's");
            if (f.stopAsked && f.interruptSet && f.interrupts != 1) {
                fail("interrupt: run " + run + " was stopped and its interrupt was not called");
            }
        }
    }

    // The steps that can come next. `calls`: whether the other threads may
    // begin a new call (else they only finish the ones under way).
    std::vector<Step> enabledSteps(const State& s, bool calls) const {
        std::vector<Step> steps;
        for (int who = 0; who < 3; ++who) {
            if (actorEnabled(s, who) && (calls || s.actors[who].sp != Sp::Call)) steps.push_back({who, 0, false});
        }
        if (s.hooksOwed > 0) {
            for (int c = 0; c < 3; ++c) steps.push_back({3, c, false});
        }
        for (size_t i = 0; i < s.bodies.size(); ++i) {
            if (!bodyEnabled(s, s.bodies[i])) continue;
            const int choices = s.bodies[i].pc == Pc::Serve ? static_cast<int>(config_.serves.size()) : 1;
            for (int c = 0; c < choices; ++c) {
                const Serve what = config_.serves[c];
                if (s.bodies[i].pc == Pc::Serve && (what == Serve::WakeItself || what == Serve::StartItself) &&
                    s.bodies[i].wokeItself) {
                    continue;
                }
                steps.push_back({static_cast<int>(10 + i), c, false});
            }
        }
        return steps;
    }

    bool takeStep(State& next, const Step& step, bool refuse, bool& spawned, std::string& note) {
        if (step.who >= 10) {
            return bodyStep(next, static_cast<size_t>(step.who - 10), step.choice, refuse, spawned, note);
        }
        if (step.who == 3) return heardStep(next, step.choice, refuse, spawned, note);
        return actorStep(next, step.who, refuse, spawned, note);
    }

    // Waiters: each caller whose job was accepted (a wake) or whose start()
    // was answered true waits until a run takes the job or begins, or its
    // owner fails the job. Checked after every step: if no thread begins a
    // new call from here, every order of what is under way (the owner's
    // threads, the stops already called, the owner hearing of a refusal,
    // and what the system refuses) ends with no waiter left. So a waiter
    // waits only for what will come: a run that is going or due, or the
    // refusal its owner hears.
    void checkWaiters(const State& s, int depth) {
        if (!failure_.empty() || settled_.contains(s)) return;
        if (depth > kMaxDepth) {
            fail("rest: no rest within " + std::to_string(kMaxDepth) + " steps");
            return;
        }
        const std::vector<Step> steps = enabledSteps(s, false);
        if (steps.empty()) {
            if (s.queued > 0) {
                fail("waiter: an accepted job waits for a run that will not come, and no refusal reached its owner");
            }
            if (s.startOwed) fail("waiter: a start() answered true waits for a run that will not come");
        }
        forEachNext(s, steps, [&](const State& next, bool goesOn, const std::string& note) {
            trace_.push_back("(no new call) " + note);
            if (goesOn) checkWaiters(next, depth + 1);
            trace_.pop_back();
        });
        if (!failure_.empty()) return;
        settled_.insert(s);
    }

    // Visits each state one step after `s`: every step with threads to
    // spare, and again with the thread it starts refused (while refusals are
    // left). Stops at the first failure.
    template <typename Visit>
    void forEachNext(const State& s, const std::vector<Step>& steps, Visit visit) {
        for (const Step& step : steps) {
            for (int refuse = 0; refuse < 2; ++refuse) {
                if (refuse && s.refusals >= config_.maxRefusals) break;
                State next = s;
                bool spawned = false;
                std::string note;
                const bool goesOn = takeStep(next, step, refuse, spawned, note);
                if (refuse && !spawned) break;  // nothing to refuse in this step
                visit(next, goesOn, note);
                if (!failure_.empty()) return;
                if (!spawned) break;
            }
        }
    }

    // Counts the complete orders from `s` (each path to the end once).
    double explore(const State& s, int depth) {
        if (!failure_.empty()) return 0;
        if (auto it = memo_.find(s); it != memo_.end()) return it->second;
        if (depth > kMaxDepth) {
            fail("rest: no rest within " + std::to_string(kMaxDepth) + " steps");
            return 0;
        }
        checkWaiters(s, depth);
        const std::vector<Step> steps = enabledSteps(s, true);
        double total = 0;
        if (steps.empty()) {
            State rest = s;
            if (!s.tornDown) {
                checkAtRest(rest);
                rest.tornDown = true;
                total = explore(rest, depth + 1);
            } else {
                checkEnd(rest);
                total = 1;
            }
            memo_[s] = total;
            return total;
        }
        forEachNext(s, steps, [&](const State& next, bool goesOn, const std::string& note) {
            trace_.push_back(note);
            checkStep(next);
            total += goesOn ? explore(next, depth + 1) : 1;
            trace_.pop_back();
        });
        if (!failure_.empty()) return 0;
        memo_[s] = total;
        return total;
    }

    Config config_;
    std::vector<Op> teardown_;
    std::map<State, double> memo_;
    std::set<State> settled_;  // states whose waiters were checked
    std::vector<std::string> trace_;
    std::string failure_;
    double paths_ = 0;
};

// The calls another thread makes, each script a line of the table.
const std::vector<std::vector<Op>> kScripts = {
    {Op::Wake},           {Op::Wake, Op::Wake},  {Op::Stop},
    {Op::Wake, Op::Stop}, {Op::Stop, Op::Wake},  {Op::Close, Op::Start, Op::Wake},
    {Op::Start},          {Op::Wake, Op::Start}, {Op::Drop, Op::Stop},
    {Op::Destroy},
};

struct BodyKind {
    const char* name;
    std::vector<Serve> serves;
    bool pollWait;
    bool takes = true;
    bool capturesOwn = false;
};

const std::vector<BodyKind> kBodies = {
    {"waits on the run", {Serve::Wait}, false},
    {"polls the descriptor", {Serve::Wait}, true},
    {"stops itself, starts its owner or waits", {Serve::Wait, Serve::SelfStop, Serve::StartItself}, false},
    {"returns or waits", {Serve::Wait, Serve::Return}, true},
    {"waits on outside work", {Serve::Wait, Serve::OutsideWait}, false},
    {"destroys its owner", {Serve::Wait, Serve::DestroyOwner}, false},
    {"hands itself a job", {Serve::Wait, Serve::WakeItself, Serve::SelfStop}, false},
    {"never takes its job", {Serve::Wait}, false, false},
    {"holds its owner's last reference", {Serve::Wait, Serve::Return}, false, true, true},
};

TEST(ThreadLifecycleExplorer, EveryOrderOfTwoCallersAndTheOwnersThreadsKeepsEveryPromise) {
    const auto began = std::chrono::steady_clock::now();
    size_t states = 0;
    double orders = 0;
    int configs = 0;
    for (const BodyKind& body : kBodies) {
        // Two callers with the same scripts swapped meet the same orders.
        for (size_t i = 0; i < kScripts.size(); ++i) {
            for (size_t j = i; j < kScripts.size(); ++j) {
                for (bool startClosed : {false, true}) {
                    Config c;
                    c.scripts = {kScripts[i], kScripts[j]};
                    c.serves = body.serves;
                    c.pollWait = body.pollWait;
                    c.takes = body.takes;
                    c.capturesOwn = body.capturesOwn;
                    c.startClosed = startClosed;
                    Explorer e(c);
                    const std::string failure = e.run();
                    ++configs;
                    states += e.states();
                    orders += e.paths();
                    if (!failure.empty()) {
                        std::string calls;
                        for (const auto& script : c.scripts) {
                            calls += " [";
                            for (Op op : script) calls += std::string(" ") + opName(op);
                            calls += " ]";
                        }
                        ADD_FAILURE() << "body that " << body.name << ", calls" << calls
                                      << (startClosed ? ", closed at first" : "") << ":\n"
                                      << failure;
                        return;
                    }
                }
            }
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("explored %d start states: %zu states, %.3g complete orders, in %.1f s\n", configs, states, orders,
                seconds);
}

}  // namespace
}  // namespace platform
