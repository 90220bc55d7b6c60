#pragma once
// The decisions of a run's supervision, apart from its processes, signals
// and clock: events in, actions out. corvane_run (main.cpp) carries the
// actions out and turns what happens to its children, its signals and its
// clock into events; nothing here waits, forks or reads a file, so every
// order of events can be walked by a test.
//
// A run has programs, numbered in the order it starts them: its checks (each
// asked in turn whether what it was given would do), its services (started
// side by side once every check passed) and its application (started once
// every service listens). The run ends when the application ends, when a
// check refuses, when a service fails to start, or on a signal; it then asks
// every program still running to end (SIGTERM), kills outright (SIGKILL) one
// that has not ended when the deadline comes, and finishes once none runs.
//
// Promises, each walked by the test over every order of events:
// - a program is signalled only while it runs: started and not yet ended (an
//   ended one is reaped, and its number may be another process's);
// - nothing starts once the run is ending;
// - the run finishes only when none of its programs runs;
// - the first signal is said once ("interrupted") and decides the status
//   (128 + its number), whenever it comes before the run has exited, its
//   clean-up included; a second one changes nothing;
// - without a signal the status is the application's (128 + its signal when
//   one ended it), 2 for a refusal, 1 for a service that did not start;
// - the application hears the run's signal at once; every other program
//   hears SIGTERM as the run ends, and SIGKILL only after the deadline;
// - each program hears SIGTERM once at most (an application that heard the
//   run's own SIGTERM is not asked again).
#include <cstdint>
#include <string>
#include <vector>

namespace runsupervision {

struct Event {
    enum class Kind : std::uint8_t {
        Begin,      // the run hands over: the first check starts
        Ended,      // `program` ended (it is reaped): `code`, or `signal` when one ended it
        Listening,  // service `program` says where it listens
        Silent,     // service `program` did not say so within its time
        Signal,     // the run was sent `signal` (SIGINT, SIGTERM or SIGHUP)
        Deadline,   // the deadline the run armed has come
    };
    Kind kind;
    int program = -1;
    int code = 0;
    int signal = 0;
};

struct Action {
    enum class Kind : std::uint8_t {
        Start,             // start `program`
        Refused,           // check `program` refused: say its words
        NotStarted,        // service `program` ended before it listened: say so, and its log
        NotAnswering,      // service `program` did not answer: say so
        Ready,             // every service listens: say where, and what the application is given
        ServiceEnded,      // service `program` ended on its own (`code` / `signal`) while the application runs
        ApplicationEnded,  // the application ended with `code` / `signal`, which the run says
        Interrupted,       // say the run was interrupted by `signal`
        Forward,           // send `signal` to `program` (the application)
        Terminate,         // SIGTERM to `program`
        Kill,              // SIGKILL to `program`, and say so
        ArmDeadline,       // the deadline comes 10 s from now
        Finish,            // clean up and exit with `status` (a later Finish overrides it)
    };
    Kind kind;
    int program = -1;
    int signal = 0;
    int code = 0;
    int status = 0;

    bool operator==(const Action&) const = default;
};

class Supervision {
public:
    enum class Step : std::uint8_t { Waiting, Checking, StartingServices, Application, Ending, Finished };
    enum class State : std::uint8_t { NotStarted, Running, Ended };

    Supervision(int checks, int services);

    // What the run does on `event`. Events that cannot concern the run (a
    // program it does not run, a deadline it did not arm) change nothing.
    std::vector<Action> handle(const Event& event);

    int programs() const { return static_cast<int>(states_.size()); }
    int application() const { return checks_ + services_; }
    bool isService(int program) const { return program >= checks_ && program < application(); }
    bool isCheck(int program) const { return program >= 0 && program < checks_; }
    State state(int program) const { return states_[static_cast<std::size_t>(program)]; }
    Step step() const { return step_; }
    bool deadlineArmed() const { return deadlineArmed_; }
    bool killed(int program) const { return killed_[static_cast<std::size_t>(program)]; }
    bool listening(int program) const { return listening_[static_cast<std::size_t>(program)]; }

    // The whole state, for a test that walks every order of events.
    std::string key() const;

private:
    void start(int program, std::vector<Action>& out);
    // Every check passed: the services side by side, or the application when there are none.
    void checked(std::vector<Action>& out);
    void end(int status, std::vector<Action>& out);
    void finishIfDone(std::vector<Action>& out);
    bool anyRunning() const;

    int checks_;
    int services_;
    Step step_ = Step::Waiting;
    std::vector<State> states_;
    std::vector<bool> listening_;
    std::vector<bool> killed_;
    bool deadlineArmed_ = false;
    bool deadlineCame_ = false;
    int status_ = 0;
    int signal_ = 0;
};

// How a program's end reads in a status: its code, or 128 + the signal that ended it.
inline int statusOf(int code, int signal) { return signal != 0 ? 128 + signal : code; }

}  // namespace runsupervision
