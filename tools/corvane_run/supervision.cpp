/*
 * Turns each event of a run into a list of actions, keeping the run's step and each program's
 * state between calls. After construction the state changes only through handle, which moves the
 * run on with start and checked and closes it with end and finishIfDone. One event can pass
 * through several of these: the last check ending well starts the services in the same call.
 */
#include "tools/corvane_run/supervision.h"

#include <algorithm>
#include <csignal>

namespace runsupervision {

namespace {
constexpr int kNone = -1;  // an action that concerns no program
}  // namespace

// One slot per program, the application in the last: 2 checks and 1 service give 4 slots, with the
// application at 3. The two flag vectors take their size from states_, so states_ must stay
// declared before them in the class.
Supervision::Supervision(int checks, int services)
    : checks_(checks),
      services_(services),
      states_(static_cast<std::size_t>(checks + services + 1), State::NotStarted),
      listening_(states_.size(), false),
      killed_(states_.size(), false) {}

bool Supervision::anyRunning() const {
    return std::find(states_.begin(), states_.end(), State::Running) != states_.end();
}

// Marks the program Running as soon as the action is issued, so an Ended that follows at once is
// accepted.
void Supervision::start(int program, std::vector<Action>& out) {
    states_[static_cast<std::size_t>(program)] = State::Running;
    out.push_back({Action::Kind::Start, program});
}

void Supervision::checked(std::vector<Action>& out) {
    if (services_ > 0) {
        step_ = Step::StartingServices;
        for (int s = checks_; s < application(); ++s) start(s, out);
    } else {
        step_ = Step::Application;
        start(application(), out);
    }
}

void Supervision::end(int status, std::vector<Action>& out) {
    step_ = Step::Ending;
    // Used only while no signal has come; finishIfDone lets signal_ override it.
    status_ = status;
    // (The application that heard the run's own SIGTERM has been asked.)
    const bool heardTerm = signal_ == SIGTERM && state(application()) == State::Running;
    for (int p = 0; p < programs(); ++p)
        if (state(p) == State::Running && !(p == application() && heardTerm))
            out.push_back({Action::Kind::Terminate, p});
    // With nothing left running, no deadline is armed and the call below finishes the run at once.
    if (anyRunning()) {
        deadlineArmed_ = true;
        out.push_back({Action::Kind::ArmDeadline});
    }
    finishIfDone(out);
}

void Supervision::finishIfDone(std::vector<Action>& out) {
    if (anyRunning()) return;
    step_ = Step::Finished;
    // A refusal sets status 2, but a SIGINT (2) while the run is ending makes it 130.
    out.push_back({Action::Kind::Finish, kNone, 0, 0, signal_ != 0 ? 128 + signal_ : status_});
}

std::vector<Action> Supervision::handle(const Event& event) {
    std::vector<Action> out;
    const int p = event.program;
    // Guards the vector lookups against a program number out of range. The Listening and Silent
    // cases rely on isService for this, so it must stay ahead of state(p) there.
    const bool known = p >= 0 && p < programs();
    switch (event.kind) {
        case Event::Kind::Begin:
            if (step_ != Step::Waiting) break;
            if (checks_ > 0) {
                step_ = Step::Checking;
                start(0, out);
            } else {
                checked(out);
            }
            break;
        case Event::Kind::Signal:
            if (signal_ != 0) break;
            signal_ = event.signal;
            out.push_back({Action::Kind::Interrupted, kNone, signal_});
            // Comes before end, which looks at signal_ to spare the application a second SIGTERM.
            // After a SIGINT it gets both the forwarded signal and a Terminate.
            if (state(application()) == State::Running) out.push_back({Action::Kind::Forward, application(), signal_});
            // Nothing runs in either step, so Finish follows directly. From Waiting, the move to
            // Finished also makes a later Begin do nothing.
            if (step_ == Step::Finished || step_ == Step::Waiting) {
                step_ = Step::Finished;
                out.push_back({Action::Kind::Finish, kNone, 0, 0, 128 + signal_});
            } else if (step_ != Step::Ending) {
                end(128 + signal_, out);
            }
            break;
        case Event::Kind::Ended: {
            if (!known || state(p) != State::Running) break;
            // Must come before the branches below: finishIfDone and end would otherwise still
            // count this program as running.
            states_[static_cast<std::size_t>(p)] = State::Ended;
            const int status = statusOf(event.code, event.signal);
            if (step_ == Step::Ending) {
                finishIfDone(out);
            } else if (step_ == Step::Checking && isCheck(p)) {
                if (status != 0) {
                    out.push_back({Action::Kind::Refused, p, event.signal, event.code});
                    end(2, out);
                } else if (p + 1 < checks_) {
                    start(p + 1, out);
                } else {
                    checked(out);
                }
            } else if (step_ == Step::StartingServices && isService(p)) {
                out.push_back({Action::Kind::NotStarted, p, event.signal, event.code});
                end(1, out);
            } else if (step_ == Step::Application && p == application()) {
                // Codes 0 and 1 become the run's status without an ApplicationEnded action.
                if (status > 1) out.push_back({Action::Kind::ApplicationEnded, p, event.signal, event.code});
                end(status, out);
            } else if (step_ == Step::Application && isService(p)) {
                out.push_back({Action::Kind::ServiceEnded, p, event.signal, event.code});
            }
            break;
        }
        case Event::Kind::Listening:
            if (step_ != Step::StartingServices || !isService(p) || state(p) != State::Running || listening(p)) break;
            listening_[static_cast<std::size_t>(p)] = true;
            // Until the last service listens, the event only records its flag and returns no
            // actions.
            for (int s = checks_; s < application(); ++s)
                if (!listening(s)) return out;
            out.push_back({Action::Kind::Ready});
            step_ = Step::Application;
            start(application(), out);
            break;
        case Event::Kind::Silent:
            if (step_ != Step::StartingServices || !isService(p) || state(p) != State::Running || listening(p)) break;
            out.push_back({Action::Kind::NotAnswering, p});
            end(1, out);
            break;
        case Event::Kind::Deadline:
            if (step_ != Step::Ending || !deadlineArmed_ || deadlineCame_) break;
            // Lets one deadline act once. Killed programs stay Running here, so the run finishes
            // only when their Ended events arrive.
            deadlineCame_ = true;
            for (int q = 0; q < programs(); ++q)
                if (state(q) == State::Running) {
                    killed_[static_cast<std::size_t>(q)] = true;
                    out.push_back({Action::Kind::Kill, q});
                }
            break;
    }
    return out;
}

// Three characters per program between the step and the flags; a new run with only an application
// gives "00----:0:0".
std::string Supervision::key() const {
    std::string k;
    k += static_cast<char>('0' + static_cast<int>(step_));
    for (std::size_t i = 0; i < states_.size(); ++i) {
        k += static_cast<char>('0' + static_cast<int>(states_[i]));
        k += listening_[i] ? 'L' : '-';
        k += killed_[i] ? 'K' : '-';
    }
    k += deadlineArmed_ ? 'A' : '-';
    k += deadlineCame_ ? 'C' : '-';
    k += ':' + std::to_string(status_) + ':' + std::to_string(signal_);
    return k;
}

}  // namespace runsupervision
