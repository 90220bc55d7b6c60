// corvane_run: the supervision of a run of scripts/run, once its programs are
// built. scripts/run judges its options, sets up and builds, and then becomes
// this program (exec), which makes the run's temporary folder, takes its
// home, asks the checks, starts the services and the application, and ends
// them all however the run ends. Its decisions are runsupervision::
// Supervision's; this is the part that forks, signals, waits and writes.
//
//   corvane_run (--home DIR | --fresh-home) [--logs DIR]
//       [--check-program ARGC PROGRAM ARG...]
//       [--check-setting NAME ARGC PROGRAM ARG...]
//       [--service KEY NAME SAYS APPEND ARGC PROGRAM ARG...]
//       [--line TEXT]... --application ARGC PROGRAM ARG...
//
// ARGC counts PROGRAM and its arguments. The home is DIR, or a fresh one in
// the temporary folder (removed with it); the program given by
// --check-program and the application get "--home HOME" as their first
// arguments. A service's log is LOGS/KEY.log (LOGS: the temporary folder's
// logs when not given), its string table TMP/KEY.strings, which it gets as
// "--strings-overlay TABLE" after its arguments and the application as
// "--strings TABLE" after its own, in the services' order. A service is
// listening once its log has a whole line with "listening on ADDRESS". SAYS
// is its line then, APPEND a line added to its table then (none when empty);
// in both "{address}" stands for ADDRESS and "{log}" for its log. The --line
// texts are said once every service listens, "{home}" in them standing for
// the home. The application keeps the home's lock and the temporary folder
// alive; the services keep the folder alive only; the checks neither.
//
// Signals: SIGINT, SIGTERM and SIGHUP are held back from before main (they
// are read only where the program waits, from a signalfd), SIGPIPE is
// ignored: a run whose standard error is a closed terminal or a dead pipe
// goes on with its clean-up whole. Each program is known by a process
// descriptor from the moment it is forked until it is reaped, and signalled
// only through it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/foundation/text.h"
#include "tools/corvane_run/places.h"
#include "tools/corvane_run/supervision.h"

namespace {

using runsupervision::Action;
using runsupervision::Event;
using runsupervision::Supervision;
using Clock = std::chrono::steady_clock;

// The run's signals are held back before anything else of the program runs
// (before its libraries' and its own initialisers), so that none is taken by
// a default action or lost before the program is ready to read it.
void holdSignalsBack(int, char**, char**) {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    sigaddset(&held, SIGHUP);
    sigprocmask(SIG_BLOCK, &held, nullptr);
    signal(SIGPIPE, SIG_IGN);
}
[[gnu::section(".preinit_array"), gnu::used]] void (*const holdSignalsBackFirst)(int, char**, char**) = holdSignalsBack;

// What the run says goes to standard error on lines starting "run:". A write
// that fails (a closed terminal, a pipe no one reads) is no reason to stop.
using runplaces::writeAll;
void say(const std::string& text) { writeAll(2, "run: " + text + "\n"); }

std::string signalName(int signal) {
    const char* name = sigabbrev_np(signal);
    return name ? name : std::to_string(signal);
}

std::string replaced(std::string text, const std::string& address, const std::string& log) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"{address}", address}, {"{log}", log}})
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    return text;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Program {
    std::string name;  // as the run names it
    std::vector<std::string> argv;
    // Checks: how a refusal is said (empty: the program's own lines).
    std::string setting;
    // Services.
    std::string key, says, table, append, log, address;
    std::streamoff logRead = 0;  // how much of its log has been read
    std::string logLine;         // the start of a line not yet whole
    // While it runs.
    pid_t pid = -1;
    int pidfd = -1;
    std::string output;  // a check's output file
};

struct Options {
    std::string home, logs;
    bool freshHome = false;
    std::vector<Program> checks, services;
    std::optional<Program> application;
    std::vector<std::string> lines;
};

// Reads ARGC PROGRAM ARG... at args[i]; false when they are not there.
bool readCommand(const std::vector<std::string>& args, std::size_t& i, std::vector<std::string>& argv) {
    if (i >= args.size()) return false;
    char* end = nullptr;
    const long count = std::strtol(args[i].c_str(), &end, 10);
    if (*end != '\0' || count < 1 || static_cast<std::size_t>(count) > args.size() - i - 1) return false;
    argv.assign(args.begin() + static_cast<std::ptrdiff_t>(i + 1),
                args.begin() + static_cast<std::ptrdiff_t>(i + 1 + static_cast<std::size_t>(count)));
    i += 1 + static_cast<std::size_t>(count);
    return true;
}

std::string baseName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

std::optional<Options> readOptions(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    Options o;
    std::size_t i = 0;
    auto value = [&](std::string& into) {
        if (i >= args.size()) return false;
        into = args[i++];
        return true;
    };
    while (i < args.size()) {
        const std::string option = args[i++];
        bool ok = false;
        if (option == "--home") {
            ok = value(o.home) && !o.home.empty();
        } else if (option == "--fresh-home") {
            ok = o.freshHome = true;
        } else if (option == "--logs") {
            ok = value(o.logs);
        } else if (option == "--line") {
            ok = value(o.lines.emplace_back());
        } else if (option == "--check-program" || option == "--check-setting") {
            Program check;
            ok = (option == "--check-program" || value(check.setting)) && readCommand(args, i, check.argv);
            check.name = ok ? baseName(check.argv[0]) : "";
            o.checks.push_back(check);
        } else if (option == "--service") {
            Program s;
            ok = value(s.key) && value(s.name) && value(s.says) && value(s.append) && readCommand(args, i, s.argv);
            o.services.push_back(s);
        } else if (option == "--application") {
            Program app;
            app.name = "application";
            ok = readCommand(args, i, app.argv);
            o.application = app;
        }
        if (!ok) {
            say("corvane_run: " + option + " is no option it takes, or lacks its values");
            return std::nullopt;
        }
    }
    if (!o.application || o.home.empty() == !o.freshHome) {
        say("corvane_run: --application and one of --home and --fresh-home are needed");
        return std::nullopt;
    }
    return o;
}

class Run {
public:
    // Runs with the temporary folder `work` and the home taken (`home`; its
    // descriptor -1 when a signal came as it was being taken), reading the
    // signals from `signals`.
    Run(Options options, runplaces::TemporaryFolder work, runplaces::Home home, int signals)
        : o_(std::move(options)),
          work_(std::move(work)),
          home_(std::move(home)),
          machine_(static_cast<int>(o_.checks.size()), static_cast<int>(o_.services.size())),
          signals_(signals) {
        const std::vector<std::string> homeArgs{"--home", home_.path};
        if (o_.logs.empty()) o_.logs = work_.path + "/logs";
        for (auto& c : o_.checks) {
            if (c.setting.empty()) c.argv.insert(c.argv.begin() + 1, homeArgs.begin(), homeArgs.end());
            programs_.push_back(&c);
        }
        for (auto& s : o_.services) {
            s.log = o_.logs + "/" + s.key + ".log";
            s.table = work_.path + "/" + s.key + ".strings";
            s.argv.insert(s.argv.end(), {"--strings-overlay", s.table});
            programs_.push_back(&s);
        }
        auto& app = o_.application->argv;
        app.insert(app.begin() + 1, homeArgs.begin(), homeArgs.end());
        for (const auto& s : o_.services) app.insert(app.end(), {"--strings", s.table});
        programs_.push_back(&*o_.application);
        const std::string shownHome = platform::escapedControls(home_.path);
        for (auto& line : o_.lines)
            for (std::size_t at = line.find("{home}"); at != std::string::npos;
                 at = line.find("{home}", at + shownHome.size()))
                line.replace(at, 6, shownHome);
    }

    int run() {
        // A signal that came before is answered before anything starts.
        readSignals();
        feed({Event::Kind::Begin});
        while (!finished_) wait();
        // Clean-up: every program has ended. A signal that came meanwhile still
        // decides the status.
        std::error_code ignored;
        std::filesystem::remove_all(work_.path, ignored);
        readSignals();
        return status_;
    }

private:
    void feed(const Event& event) {
        pending_.push_back(event);
        while (!pending_.empty()) {
            const Event next = pending_.front();
            pending_.pop_front();
            for (const Action& action : machine_.handle(next)) carryOut(action);
        }
    }

    void carryOut(const Action& a) {
        Program* p = a.program >= 0 ? programs_[static_cast<std::size_t>(a.program)] : nullptr;
        switch (a.kind) {
            case Action::Kind::Start: start(a.program); break;
            case Action::Kind::Refused: refused(*p); break;
            case Action::Kind::NotStarted:
                say("the " + p->name + " did not start:");
                writeAll(2, fileText(p->log));
                break;
            case Action::Kind::NotAnswering: say("the " + p->name + " did not answer (log: " + p->log + ")"); break;
            case Action::Kind::Ready: ready(); break;
            case Action::Kind::ServiceEnded:
                say("the " + p->name + " " + ended(*p, a.code, a.signal) +
                    " while the application runs (log: " + p->log + ")");
                break;
            case Action::Kind::ApplicationEnded: say("the application " + ended(*p, a.code, a.signal)); break;
            case Action::Kind::Interrupted: say("the run was interrupted (SIG" + signalName(a.signal) + ")"); break;
            case Action::Kind::Forward: signalProgram(*p, a.signal); break;
            case Action::Kind::Terminate: signalProgram(*p, SIGTERM); break;
            case Action::Kind::Kill:
                say("the " + p->name + " (process " + std::to_string(p->pid) +
                    ") did not end within 10 s of its SIGTERM: it was killed outright");
                signalProgram(*p, SIGKILL);
                break;
            case Action::Kind::ArmDeadline: deadline_ = Clock::now() + std::chrono::seconds(10); break;
            case Action::Kind::Finish:
                finished_ = true;
                status_ = a.status;
                break;
        }
    }

    static std::string ended(const Program& p, int code, int signal) {
        if (signal != 0) return "was ended by SIG" + signalName(signal) + " (process " + std::to_string(p.pid) + ")";
        return "ended with status " + std::to_string(code) + " (process " + std::to_string(p.pid) + ")";
    }

    void refused(const Program& check) {
        std::string words = fileText(check.output);
        while (!words.empty() && words.back() == '\n') words.pop_back();
        if (!check.setting.empty()) {
            const auto colon = words.find(": ");
            say(check.setting + ": " + (colon == std::string::npos ? words : words.substr(colon + 2)));
            return;
        }
        std::istringstream lines(words);
        const std::string own = check.name + ": ";
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("usage:", 0) == 0) continue;
            say(line.rfind(own, 0) == 0 ? line.substr(own.size()) : line);
        }
    }

    void ready() {
        for (Program& s : o_.services) {
            if (!s.append.empty()) {
                std::ofstream table(s.table, std::ios::app);
                table << replaced(s.append, s.address, s.log) << "\n";
            }
            say(replaced(s.says, s.address, s.log));
        }
        for (const auto& line : o_.lines) say(line);
    }

    void signalProgram(const Program& p, int signal) {
        // Only through its descriptor: once reaped, its number may be another's.
        if (p.pidfd >= 0) syscall(SYS_pidfd_send_signal, p.pidfd, signal, nullptr, 0);
    }

    void start(int index) {
        Program& p = *programs_[static_cast<std::size_t>(index)];
        const bool check = machine_.isCheck(index);
        const bool service = machine_.isService(index);
        int in = 0, out = 1;
        if (service && !logsMade_) {
            std::error_code ignored;
            std::filesystem::create_directories(o_.logs, ignored);
            say("the services' logs are in " + o_.logs);
            logsMade_ = true;
            servicesDue_ = Clock::now() + std::chrono::seconds(30);
        }
        if (check) p.output = work_.path + "/check-" + std::to_string(index) + ".out";
        if (check || service) {
            in = open("/dev/null", O_RDONLY | O_CLOEXEC);
            out = open((check ? p.output : p.log).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        }
        std::vector<char*> argv;
        for (auto& arg : p.argv) argv.push_back(arg.data());
        argv.push_back(nullptr);
        const pid_t parent = getpid();
        const int keepHome = !check && !service ? home_.fd : -1;
        const int keepAlive = !check ? work_.alive : -1;
        const pid_t pid = fork();
        if (pid == 0) child(parent, in, out, keepHome, keepAlive, argv);
        if (in > 0) close(in);
        if (out > 1) close(out);
        if (pid > 0) p.pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (pid < 0 || p.pidfd < 0) {
            if (pid > 0) {
                kill(pid, SIGKILL);  // not yet reaped: the number is still the child's
                waitpid(pid, nullptr, 0);
            }
            say("the " + p.name + " could not be started: " + std::strerror(errno));
            p.pidfd = -1;
            pending_.push_back({Event::Kind::Ended, index, 127});
            return;
        }
        p.pid = pid;
    }

    [[noreturn]] void child(pid_t parent, int in, int out, int keepHome, int keepAlive, std::vector<char*>& argv) {
        // What it keeps passes its exec; the rest of the run's closes there.
        for (int fd : {keepHome, keepAlive})
            if (fd >= 0) fcntl(fd, F_SETFD, 0);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // It ends with the run, however the run ends (killed outright too);
        // one whose run is gone already does not start.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(2);
        if (in != 0) dup2(in, 0);
        if (out != 1) {
            dup2(out, 1);
            dup2(out, 2);
        }
        execv(argv[0], argv.data());
        const std::string why = std::string("run: ") + argv[0] + ": " + std::strerror(errno) + "\n";
        writeAll(2, why);
        _exit(127);
    }

    void readSignals() {
        signalfd_siginfo info;
        while (read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            feed({Event::Kind::Signal, -1, 0, static_cast<int>(info.ssi_signo)});
    }

    void reap(int index) {
        Program& p = *programs_[static_cast<std::size_t>(index)];
        siginfo_t info{};
        if (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(p.pidfd), &info, WEXITED | WNOHANG) != 0 ||
            info.si_pid == 0)
            return;
        close(p.pidfd);
        p.pidfd = -1;
        const bool bySignal = info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED;
        feed({Event::Kind::Ended, index, bySignal ? 0 : info.si_status, bySignal ? info.si_status : 0});
    }

    void lookForListening() {
        for (int index = 0; index < machine_.programs(); ++index) {
            if (!machine_.isService(index) || machine_.listening(index) ||
                machine_.state(index) != Supervision::State::Running)
                continue;
            Program& s = *programs_[static_cast<std::size_t>(index)];
            // What the log has gained since the last look, in whole lines.
            std::ifstream log(s.log, std::ios::binary);
            log.seekg(s.logRead);
            std::ostringstream gained;
            gained << log.rdbuf();
            s.logRead += static_cast<std::streamoff>(gained.str().size());
            s.logLine += gained.str();
            const auto wholeEnd = s.logLine.rfind('\n');
            if (wholeEnd == std::string::npos) continue;
            const std::string lines = s.logLine.substr(0, wholeEnd + 1);
            s.logLine.erase(0, wholeEnd + 1);
            const auto at = lines.find("listening on ");
            if (at == std::string::npos) continue;
            const auto lineEnd = lines.find('\n', at);
            s.address = lines.substr(at + 13, lineEnd - at - 13);
            feed({Event::Kind::Listening, index});
        }
    }

    void wait() {
        std::vector<pollfd> fds{{signals_, POLLIN, 0}};
        std::vector<int> indices{-1};
        for (int index = 0; index < machine_.programs(); ++index) {
            const Program& p = *programs_[static_cast<std::size_t>(index)];
            if (p.pidfd < 0) continue;
            fds.push_back({p.pidfd, POLLIN, 0});
            indices.push_back(index);
        }
        int timeout = -1;
        const auto now = Clock::now();
        auto until = [&](Clock::time_point when) {
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
            const int left = static_cast<int>(std::max<long long>(0, ms));
            timeout = timeout < 0 ? left : std::min(timeout, left);
        };
        const bool startingServices = machine_.step() == Supervision::Step::StartingServices;
        if (startingServices) until(std::min(servicesDue_, now + std::chrono::milliseconds(50)));
        if (machine_.step() == Supervision::Step::Ending && deadline_) until(*deadline_);
        poll(fds.data(), fds.size(), timeout);
        // Signals first: a signal and an end seen together are taken in that order.
        readSignals();
        for (std::size_t i = 1; i < fds.size(); ++i)
            if (fds[i].revents != 0) reap(indices[i]);
        if (machine_.step() == Supervision::Step::StartingServices) {
            lookForListening();
            if (machine_.step() == Supervision::Step::StartingServices && Clock::now() >= servicesDue_)
                for (int index = 0; index < machine_.programs(); ++index)
                    if (machine_.isService(index) && !machine_.listening(index)) {
                        feed({Event::Kind::Silent, index});
                        break;
                    }
        }
        if (deadline_ && Clock::now() >= *deadline_) {
            deadline_.reset();
            feed({Event::Kind::Deadline});
        }
    }

    Options o_;
    runplaces::TemporaryFolder work_;
    runplaces::Home home_;
    Supervision machine_;
    std::vector<Program*> programs_;
    std::deque<Event> pending_;
    int signals_;
    bool finished_ = false;
    bool logsMade_ = false;
    int status_ = 0;
    Clock::time_point servicesDue_{};
    std::optional<Clock::time_point> deadline_;
};

}  // namespace

int main(int argc, char** argv) {
    auto options = readOptions(argc, argv);
    if (!options) return 2;
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    sigaddset(&held, SIGHUP);
    const int signals = signalfd(-1, &held, SFD_CLOEXEC | SFD_NONBLOCK);
    // Dispositions are the program's own again (a run started in the
    // background had SIGINT ignored); the signals stay held back.
    for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
    std::string refusal;
    auto work = runplaces::makeTemporaryFolder(refusal);
    if (!work) {
        say(refusal);
        return 2;
    }
    runplaces::Home home;
    const std::string homePath = options->freshHome ? work->path + "/home" : options->home;
    if (runplaces::takeHome(homePath, signals, home, refusal) == runplaces::Taking::Refused) {
        say(refusal);
        std::error_code ignored;
        std::filesystem::remove_all(work->path, ignored);
        return 2;
    }
    if (home.path.empty()) home.path = homePath;
    return Run(std::move(*options), std::move(*work), std::move(home), signals).run();
}
