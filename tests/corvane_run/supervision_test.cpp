// The run's decisions over every order of events: a world of programs that
// end on their own, refuse, fail to listen, ignore SIGTERM or hang, and up to
// two signals of any kind at any moment (the clean-up included), walked to its
// end on every path. After every step the world checks the promises of
// tools/corvane_run/supervision.h against what it has seen, and two more: the
// deadline is armed at most once and each program asked to end (SIGTERM) at
// most once, a signal while the run ends included; the application's own end
// is said when its status is above 1 and only then (0 is a clean end, 1 a
// script's failed action, which the application says itself).

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/corvane_run/supervision.h"

namespace {

using runsupervision::Action;
using runsupervision::Event;
using runsupervision::Supervision;

// A real Supervision is fed made-up events while a model beside it notes what the run and its
// programs have gone through; the first broken promise is kept as a fault. From one world, the
// walk tries each event that can come next on a copy and goes deeper until nothing more can
// happen, skipping worlds it has already seen. No process is started and no signal is sent, so a
// failure can be told as the trail of events that led to it. The last tests feed fixed events to
// the machine and compare its actions in order.
struct Program {
    bool started = false, ended = false, listening = false, terminated = false, killed = false;
    bool ignoresTerm = false;  // chosen when its SIGTERM comes: it ends then, or holds on until SIGKILL
};

struct World {
    // The walk branches by copying the World, so a copied machine must go on independently of the
    // one it came from.
    Supervision machine;
    std::vector<Program> programs;
    bool begun = false;
    int signals = 0;
    int firstSignal = 0;
    int interrupted = 0;
    bool ending = false;
    bool deadlineArmed = false, deadlineCame = false;
    int cause = -1;  // the status the run owes without a signal
    bool finished = false;
    int finishStatus = -1;
    std::string fault;

    // The number of programs is asked of the machine, so machine must stay declared before
    // programs. Checks come first, then services, then the application: with 1 check and 2
    // services they are 0, then 1 and 2, then 3.
    World(int checks, int services) : machine(checks, services), programs(machine.programs()) {}

    // Worlds with the same key are walked once. A new field that changes what can happen next, or
    // what is checked, has to go in here, or the walk drops paths it never tried. The fault is
    // left out because the walk stops at the first one.
    std::string key() const {
        std::ostringstream k;
        k << machine.key() << '|' << begun << signals << firstSignal << interrupted << ending << deadlineArmed
          << deadlineCame << cause << finished << finishStatus;
        for (const auto& p : programs)
            k << p.started << p.ended << p.listening << p.terminated << p.killed << p.ignoresTerm;
        return k.str();
    }

    bool running(int p) const { return programs[p].started && !programs[p].ended; }
    bool anyRunning() const {
        for (int p = 0; p < machine.programs(); ++p)
            if (running(p)) return true;
        return false;
    }
    // The first fault stays, since later ones may merely follow from it.
    void breaks(const std::string& what) {
        if (fault.empty()) fault = what;
    }

    // Everything that can happen next, as (event, whether a SIGTERM is ignored).
    std::vector<std::pair<Event, bool>> next() const {
        std::vector<std::pair<Event, bool>> out;
        if (!begun) {
            out.push_back({{Event::Kind::Begin}, false});
            return out;
        }
        // Signals are offered before the test for finished, because one can still come during the
        // clean-up. Two are enough for a first that decides the status and a later one that must
        // change nothing. An Event lists its kind, program, code and signal in that order.
        if (signals < 2)
            for (int s : {SIGINT, SIGTERM, SIGHUP}) out.push_back({{Event::Kind::Signal, -1, 0, s}, false});
        if (finished) return out;
        if (deadlineArmed && !deadlineCame) out.push_back({{Event::Kind::Deadline}, false});
        for (int p = 0; p < machine.programs(); ++p) {
            if (!running(p)) continue;
            const Program& q = programs[p];
            // Tested before terminated, because a killed program has had its SIGTERM as well and
            // can now end by SIGKILL only.
            if (q.killed) {
                out.push_back({{Event::Kind::Ended, p, 0, SIGKILL}, false});
                continue;
            }
            // A program that ignores its SIGTERM gets no event of its own here: it stays running
            // until the deadline has it killed.
            if (q.terminated) {
                if (!q.ignoresTerm) out.push_back({{Event::Kind::Ended, p, 0, SIGTERM}, false});
                continue;
            }
            if (machine.isCheck(p)) {
                out.push_back({{Event::Kind::Ended, p, 0}, false});
                out.push_back({{Event::Kind::Ended, p, 2}, false});
                out.push_back({{Event::Kind::Ended, p, 0, SIGTERM}, false});
            } else if (machine.isService(p)) {
                // A service may end at any time, but it can begin to listen, or be found silent,
                // only while it does not listen yet.
                if (!q.listening) {
                    out.push_back({{Event::Kind::Listening, p}, false});
                    out.push_back({{Event::Kind::Silent, p}, false});
                }
                out.push_back({{Event::Kind::Ended, p, 1}, false});
                out.push_back({{Event::Kind::Ended, p, 0, SIGKILL}, false});
            } else {
                out.push_back({{Event::Kind::Ended, p, 0}, false});
                out.push_back({{Event::Kind::Ended, p, 1}, false});
                out.push_back({{Event::Kind::Ended, p, 0, SIGKILL}, false});
            }
        }
        return out;
    }

    // The model takes in the event before the machine answers, so the actions are judged in a
    // world where it has already happened. When the last service listens, allListening() is true
    // by the time the application's Start is checked.
    void apply(const Event& e) {
        const bool wasEnding = ending;
        switch (e.kind) {
            case Event::Kind::Begin: begun = true; break;
            case Event::Kind::Signal:
                if (signals++ == 0) firstSignal = e.signal;
                break;
            case Event::Kind::Ended: {
                Program& q = programs[e.program];
                q.ended = true;
                const int status = runsupervision::statusOf(e.code, e.signal);
                // The first reason wins, and a program that ends while the run is already ending
                // adds none. A service that ends after all of them listened is no reason either:
                // cause stays -1 and the run goes on.
                if (!ending && cause < 0) {
                    if (machine.isCheck(e.program) && status != 0) cause = 2;
                    if (machine.isService(e.program) && !allListening()) cause = 1;
                    if (e.program == machine.application()) cause = status;
                }
                break;
            }
            case Event::Kind::Listening: programs[e.program].listening = true; break;
            case Event::Kind::Silent:
                if (!ending && cause < 0) cause = 1;
                break;
            case Event::Kind::Deadline: deadlineCame = true; break;
        }
        const std::vector<Action> actions = machine.handle(e);
        bool interruptedNow = false;
        for (const Action& a : actions) check(a, e, interruptedNow);
        // This asks wasEnding, not ending, because the actions just checked may have set ending in
        // this same step.
        if (e.kind == Event::Kind::Ended && e.program == machine.application() && !wasEnding &&
            runsupervision::statusOf(e.code, e.signal) > 1 &&
            std::none_of(actions.begin(), actions.end(),
                         [](const Action& a) { return a.kind == Action::Kind::ApplicationEnded; }))
            breaks("the application's end with " + std::to_string(runsupervision::statusOf(e.code, e.signal)) +
                   " not said");
        // Once finished, next() offers signals only, so this looks at the step that finishes:
        // Finish has to be its last action.
        if (finished && e.kind != Event::Kind::Signal && !actions.empty() &&
            actions.back().kind != Action::Kind::Finish)
            breaks("acted after it finished");
        // Once the run ends, every program still running has been asked to end.
        if ((ending || (e.kind == Event::Kind::Signal && signals == 1)) && !finished)
            for (int p = 0; p < machine.programs(); ++p)
                if (running(p) && !programs[p].terminated) breaks("a program runs on unasked as the run ends");
        // With no program left running there is nothing to wait for, and no deadline is demanded:
        // a lone check that ends with 2 leads straight to Finish.
        if (ending && !wasEnding && anyRunning() && !deadlineArmed) breaks("ended with no deadline armed");
        // This holds for a first signal that comes after Finish too.
        if (e.kind == Event::Kind::Signal && signals == 1 && interrupted != 1) breaks("the first signal is not said");
    }

    // With no services this is true from the start, so the application waits for the checks alone.
    // A service that listened and then ended still counts as listening.
    bool allListening() const {
        for (int p = 0; p < machine.programs(); ++p)
            if (machine.isService(p) && !programs[p].listening) return false;
        return true;
    }

    // Judges one action, then carries it out in the model, so the next action of the same list is
    // judged against its effect. The order within a list matters for that reason.
    void check(const Action& a, const Event& e, bool& interruptedNow) {
        const int p = a.program;
        switch (a.kind) {
            case Action::Kind::Start:
                if (programs[p].started) breaks("a program started twice");
                if (ending || signals > 0 || finished) breaks("a program started as the run ends");
                // Checks have the lowest numbers, so this binds them among themselves as well:
                // check 1 may not start until check 0 has ended.
                for (int c = 0; c < machine.programs(); ++c)
                    if (machine.isCheck(c) && c < p && !(programs[c].ended)) breaks("started before its checks ended");
                if (p == machine.application() && !allListening())
                    breaks("the application started before the services listen");
                programs[p].started = true;
                break;
            case Action::Kind::Terminate:
            case Action::Kind::Forward:
            case Action::Kind::Kill:
                if (!running(p)) breaks("a program signalled that does not run (its number may be another's)");
                if (a.kind == Action::Kind::Kill) {
                    // An armed deadline is not enough; its event must have come.
                    if (!deadlineCame) breaks("killed before the deadline");
                    if (!programs[p].terminated) breaks("killed without its SIGTERM first");
                    programs[p].killed = true;
                }
                // A forwarded SIGTERM is itself the request to end, so a Terminate for the same
                // program would be a second one. A forwarded SIGINT or SIGHUP is not, and the
                // application still needs its Terminate.
                if (a.kind == Action::Kind::Terminate || (a.kind == Action::Kind::Forward && a.signal == SIGTERM)) {
                    if (programs[p].terminated) breaks("a program asked to end twice");
                    programs[p].terminated = true;
                    ending = true;
                }
                if (a.kind == Action::Kind::Forward &&
                    (p != machine.application() || a.signal != firstSignal || e.kind != Event::Kind::Signal))
                    breaks("forwarded what is not the run's first signal to its application");
                break;
            case Action::Kind::ArmDeadline:
                if (deadlineArmed) breaks("the deadline armed twice");
                deadlineArmed = true;
                break;
            case Action::Kind::Interrupted:
                if (interrupted++ > 0) breaks("interrupted said twice");
                if (e.kind != Event::Kind::Signal || a.signal != firstSignal)
                    breaks("interrupted by a signal not sent");
                interruptedNow = true;
                break;
            case Action::Kind::Finish: {
                if (anyRunning()) breaks("finished with a program running");
                // A signal outweighs the cause, even a cause that came first: a check refused with
                // 2 owes 2, but after SIGINT, which is 2, the run owes 128 + 2 = 130. Finish can
                // come a second time when the first signal arrives during the clean-up.
                const int want = firstSignal != 0 ? 128 + firstSignal : cause;
                if (a.status != want)
                    breaks("finished with " + std::to_string(a.status) + ", not " + std::to_string(want));
                finished = true;
                finishStatus = a.status;
                ending = true;
                break;
            }
            case Action::Kind::Refused:
            case Action::Kind::NotStarted:
            case Action::Kind::NotAnswering:
            case Action::Kind::ApplicationEnded:
            case Action::Kind::ServiceEnded:
                // Terminate sets ending, so such a message must stand before the Terminate actions
                // of its own list.
                if (signals > 0 || ending) breaks("a program's end said as the run ends");
                if (a.kind == Action::Kind::ApplicationEnded && runsupervision::statusOf(a.code, a.signal) <= 1)
                    breaks("the application's end with " + std::to_string(runsupervision::statusOf(a.code, a.signal)) +
                           " said");
                // ServiceEnded alone does not mean that the run ends; each of the others does,
                // even where no program is left to terminate.
                ending = a.kind != Action::Kind::ServiceEnded;
                break;
            case Action::Kind::Ready:
                if (!allListening()) breaks("ready before every service listens");
                break;
        }
        (void)interruptedNow;
    }
};

struct Walk {
    std::set<std::string> seen;
    // Counts the worlds in which nothing more can happen. Orders of events that meet in one world
    // count once, because that world is entered once.
    long paths = 0;
    std::string fault;
    // The events from the start to the world at hand. Each push needs its pop on every way out of
    // the loop, or the next branch would be told with a wrong history.
    std::vector<std::string> trail;

    static std::string name(const Event& e) {
        // Indexed by the value of Event::Kind, so the words must keep the order of its
        // enumerators, and a new kind needs its word at the same place.
        static const char* const kinds[] = {"begin", "ended", "listening", "silent", "signal", "deadline"};
        std::string n = kinds[static_cast<int>(e.kind)];
        if (e.program >= 0) n += " " + std::to_string(e.program);
        if (e.kind == Event::Kind::Ended)
            n += e.signal ? " by " + std::to_string(e.signal) : " with " + std::to_string(e.code);
        if (e.kind == Event::Kind::Signal) n += " " + std::to_string(e.signal);
        return n;
    }

    // Goes depth first. The world comes by value and each event is applied to a fresh copy, so one
    // branch leaves no mark on the next.
    void from(World world) {
        if (!fault.empty() || !seen.insert(world.key()).second) return;
        const auto next = world.next();
        bool any = false;
        for (const auto& [event, _] : next) {
            // A SIGTERM a program gets may end it or be ignored by it: both worlds go on.
            for (bool ignores : {false, true}) {
                World after = world;
                trail.push_back(name(event));
                after.apply(event);
                // Ignoring is chosen for the programs whose SIGTERM came in this very step, found
                // by comparing each with the same index in the world before. Those asked in one
                // step share the choice.
                if (ignores) {
                    bool changed = false;
                    for (auto& p : after.programs)
                        if (p.terminated && !world.programs[&p - &after.programs[0]].terminated)
                            p.ignoresTerm = changed = true;
                    // Nobody was newly asked to end, so this world would be the one already walked
                    // with ignores false.
                    if (!changed) {
                        trail.pop_back();
                        continue;
                    }
                }
                any = true;
                // The event was put on the trail before it was applied, so the text ends with the
                // one that broke the promise.
                if (!after.fault.empty() && fault.empty()) {
                    fault = after.fault + " after:";
                    for (const auto& t : trail) fault += " " + t + ";";
                }
                from(after);
                trail.pop_back();
            }
        }
        if (!any) {
            ++paths;
            // Both signals are spent and no program can move, yet there was no Finish. A program
            // that ignores SIGTERM with no deadline armed would end up here.
            if (!world.finished && fault.empty()) {
                fault = "the run never finishes after:";
                for (const auto& t : trail) fault += " " + t + ";";
            }
        }
    }
};

TEST(SupervisionWalk, EveryOrderOfEventsKeepsEveryPromise) {
    // Two checks, two services and the application: every kind of program, and
    // two of those that run side by side.
    for (auto [checks, services] : {std::pair{2, 2}, std::pair{0, 1}, std::pair{1, 0}}) {
        Walk walk;
        walk.from(World(checks, services));
        SCOPED_TRACE(std::to_string(checks) + " checks, " + std::to_string(services) + " services");
        EXPECT_EQ(walk.fault, "");
        EXPECT_GT(walk.paths, 0);
        // Guards against a walk that passes because it hardly went anywhere.
        EXPECT_GT(walk.seen.size(), 100u);
    }
}

// The plain paths, as the program carries them out.
std::vector<Action> steps(Supervision& m, const std::vector<Event>& events) {
    std::vector<Action> all;
    for (const Event& e : events)
        for (const Action& a : m.handle(e)) all.push_back(a);
    return all;
}

TEST(SupervisionPaths, ARunFromItsChecksToItsApplicationsEnd) {
    Supervision m(1, 2);
    using K = Action::Kind;
    // Service 2 listens first and brings no action; Ready and the application's Start wait for
    // service 1. The application ends with 0, so its end is not said, and both services are asked
    // to end before the run finishes with 0.
    const auto actions = steps(m, {{Event::Kind::Begin},
                                   {Event::Kind::Ended, 0, 0},
                                   {Event::Kind::Listening, 2},
                                   {Event::Kind::Listening, 1},
                                   {Event::Kind::Ended, 3, 0},
                                   {Event::Kind::Ended, 1, 0, SIGTERM},
                                   {Event::Kind::Ended, 2, 0, SIGTERM}});
    const std::vector<Action> want{{K::Start, 0},     {K::Start, 1},    {K::Start, 2},
                                   {K::Ready},        {K::Start, 3},    {K::Terminate, 1},
                                   {K::Terminate, 2}, {K::ArmDeadline}, {K::Finish, -1, 0, 0, 0}};
    EXPECT_EQ(actions, want);
}

TEST(SupervisionPaths, AProgramThatIgnoresItsSigtermIsKilledAtTheDeadlineAndTheSignalDecides) {
    Supervision m(0, 1);
    using K = Action::Kind;
    steps(m, {{Event::Kind::Begin}, {Event::Kind::Listening, 0}});
    // An Action lists its kind, program, signal, code and status, so signal and code stand the
    // other way round than in an Event. The SIGINT is forwarded to the application, program 1,
    // which still gets its Terminate.
    EXPECT_EQ(steps(m, {{Event::Kind::Signal, -1, 0, SIGINT}}), (std::vector<Action>{{K::Interrupted, -1, SIGINT},
                                                                                     {K::Forward, 1, SIGINT},
                                                                                     {K::Terminate, 0},
                                                                                     {K::Terminate, 1},
                                                                                     {K::ArmDeadline}}));
    // Program 0 ends while program 1 holds on, and the second signal is neither said nor
    // forwarded.
    EXPECT_EQ(steps(m, {{Event::Kind::Ended, 0, 0, SIGTERM}, {Event::Kind::Signal, -1, 0, SIGTERM}}),
              std::vector<Action>{});
    // Program 0 has ended by now, so only program 1 may be killed.
    EXPECT_EQ(steps(m, {{Event::Kind::Deadline}}), (std::vector<Action>{{K::Kill, 1}}));
    EXPECT_EQ(steps(m, {{Event::Kind::Ended, 1, 0, SIGKILL}}), (std::vector<Action>{{K::Finish, -1, 0, 0, 130}}));
}

TEST(SupervisionPaths, ASignalDuringTheCleanUpStillDecidesTheStatus) {
    Supervision m(1, 0);
    using K = Action::Kind;
    EXPECT_EQ(steps(m, {{Event::Kind::Begin}, {Event::Kind::Ended, 0, 2}}),
              (std::vector<Action>{{K::Start, 0}, {K::Refused, 0, 0, 2}, {K::Finish, -1, 0, 0, 2}}));
    // The run had already finished with 2. SIGHUP is 1, so a second Finish says 128 + 1 = 129, and
    // the SIGTERM after it changes nothing.
    EXPECT_EQ(steps(m, {{Event::Kind::Signal, -1, 0, SIGHUP}, {Event::Kind::Signal, -1, 0, SIGTERM}}),
              (std::vector<Action>{{K::Interrupted, -1, SIGHUP}, {K::Finish, -1, 0, 0, 129}}));
}

}  // namespace
