#include "platform/ui/application_main.h"

#include <atomic>
#include <iostream>
#include <limits>
#include <string>
#include <system_error>

#include "platform/foundation/run_loop.h"
#include "platform/foundation/text.h"
#include "platform/foundation/thread.h"
#include "platform/ui/application.h"
#include "platform/ui/outline.h"
#include "platform/ui/ui_driver.h"

namespace platform {

namespace {

// The next line of `in` into `line`, as getline reads it, but refused as soon
// as it passes kMaxCommandLineBytes: `tooLong` then says so, and the rest of
// the line is left unread (a stream without line ends would never end it).
bool readCommandLine(std::istream& in, std::string& line, bool& tooLong) {
    line.clear();
    tooLong = false;
    bool any = false;
    for (int c = in.get(); c != std::char_traits<char>::eof(); c = in.get()) {
        any = true;
        if (c == '\n') return true;
        if (line.size() == kMaxCommandLineBytes) {
            tooLong = true;
            return true;
        }
        line.push_back(static_cast<char>(c));
    }
    return any;
}

std::string trimmed(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    size_t start = line.find_first_not_of(" \t");
    return start == std::string::npos ? std::string() : line.substr(start);
}

}  // namespace

std::string refusedCommandLine(const std::string& line, bool tooLong) {
    if (tooLong) return "the line is longer than 64 KiB";
    // Either would reach an action as something other than what the file
    // shows (a NUL ends a C string; a stray byte becomes U+FFFD).
    if (line.find('\0') != std::string::npos) return "the line holds a NUL byte";
    if (!isValidUtf8(line)) return "the line is not UTF-8";
    return {};
}

std::string firstRefusedCommandLine(std::istream& in) {
    std::string line;
    bool tooLong = false;
    for (int number = 1; readCommandLine(in, line, tooLong); ++number) {
        if (number == 1) dropByteOrderMark(line);
        if (std::string why = refusedCommandLine(line, tooLong); !why.empty())
            return "line " + std::to_string(number) + ": " + why;
    }
    return {};
}

int applicationMain(std::shared_ptr<ApplicationDelegate> delegate, std::istream* commands, std::ostream* out) {
    TerminalSession session;
    session.commands = commands;
    session.out = out;
    return applicationMain(std::move(delegate), session);
}

int applicationMain(std::shared_ptr<ApplicationDelegate> delegate, const TerminalSession& session) {
    Application& app = Application::shared();
    app.setDelegate(std::move(delegate));
    if (!app.launch()) return 1;
    if (!session.commands) {
        RunLoop::main().run();
        return 0;
    }
    auto driver = std::make_shared<UIDriver>();
    driver->setFailureHandler(nullptr);  // failures are printed as the answer
    std::ostream& o = session.out ? *session.out : std::cout;
    const bool script = session.script;
    const char* prompt = script ? "" : "> ";
    if (session.ready) {
        // As launch left it: describing through the driver would run the loop first.
        o << describeWindow(app.keyWindow()).text << std::flush;
        RunLoop::main().runUntil(session.ready, session.readyTimeout);
    }
    // The first screen, before any command can arrive: the reader waits for
    // each command to finish, so no two ever overlap.
    o << driver->describe() << prompt << std::flush;
    // A flag rather than stop(): a command's own settling runs nested loops,
    // which would swallow a stop meant for this one.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto failed = std::make_shared<std::atomic<bool>>(false);
    // The commands ran out (Ctrl-D at the prompt) rather than ending with quit.
    auto ranOut = std::make_shared<std::atomic<bool>>(true);
    std::istream* commands = session.commands;
    // The reader reaches the caller's streams (commands, o), and is joined
    // below before this returns.
    auto read = [commands, driver, finished, failed, ranOut, script, prompt, &o] {
        std::string raw;
        int number = 0;
        bool tooLong = false;
        while (readCommandLine(*commands, raw, tooLong)) {
            if (++number == 1) dropByteOrderMark(raw);
            if (std::string why = refusedCommandLine(raw, tooLong); !why.empty()) {
                // Cut, a long line would be another action: refused, as any
                // failing one. At the prompt the rest of it is passed over (a
                // person's paste); a script ends here, leaving the rest unread.
                performOnMainThread(
                    [number, script, prompt, why, &o] {
                        o << "! ";
                        if (script) o << "line " << number << ": ";
                        o << why << "\n" << prompt << std::flush;
                    },
                    true);
                if (!script) {
                    if (tooLong) commands->ignore(std::numeric_limits<std::streamsize>::max(), '\n');
                    continue;
                }
                failed->store(true);
                ranOut->store(false);
                break;
            }
            std::string line = trimmed(raw);
            if (line == "quit" || line == "exit") {
                ranOut->store(false);
                break;
            }
            if (!line.empty() && line[0] == '#') continue;
            if (line.empty() && script) continue;
            performOnMainThread(
                [driver, line, number, failed, script, prompt, &o] {
                    if (script) o << "> " << escapedControls(line) << "\n";
                    std::string answer = driver->runCommand(line);
                    if (!driver->lastFailure().empty()) {
                        failed->store(true);
                        o << "! ";
                        // Which line of the script it was.
                        if (script) o << "line " << number << ": ";
                    }
                    o << answer;
                    if (!answer.empty() && answer.back() != '\n') o << "\n";
                    o << prompt << std::flush;
                },
                true);
            if (script && failed->load()) {
                ranOut->store(false);
                break;
            }
        }
        finished->store(true);
        RunLoop::main().wakeUp();
    };
    // Through this: joined before it goes.
    ThreadHandle reader;
    try {
        reader = startThread("terminal", std::move(read));
    } catch (const std::system_error& e) {
        // No command could ever arrive, and waiting for one would hold the
        // terminal for good: the session ends as a normal one does, having
        // run nothing, so whatever the launch stored stays as it was.
        (session.errors ? *session.errors : std::cerr)
            << "corvane: cannot run without a thread to read the commands: " << e.code().message() << "\n"
            << std::flush;
        if (auto d = app.delegate()) d->willTerminate(app);
        return kNoCommandReader;
    }
    RunLoop::main().runUntil([finished] { return finished->load(); }, Duration::max());
    // The reader has left its loop (only it sets the flag): joined, never
    // detached, so it neither holds the caller's streams past this return nor
    // lets go of the driver on its own thread while the process exits.
    reader.join();
    // The end of the input at the prompt (Ctrl-D) echoes nothing: the
    // terminal's line ends here, not in the middle of the shell's next prompt.
    if (!script && ranOut->load()) o << "\n" << std::flush;
    if (auto d = app.delegate()) d->willTerminate(app);
    return script && failed->load() ? 1 : 0;
}

}  // namespace platform
