#pragma once
// The program's main loop: launches the application delegate, then runs the
// main run loop until the session ends. With a command stream, a person (or
// a script) drives the screens from the terminal with the driver's actions
// (see UIDriver::runCommand): each line is read on a reader thread and run on
// the main thread between other tasks, and the outline after it is printed.
// "quit" or the end of the commands ends the session; lines starting with
// "#" are comments. The reader thread runs once per session and is joined
// before applicationMain returns: it never starts again, so it is a plain
// thread rather than a RestartableThread.

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "platform/foundation/clock.h"

namespace platform {

class ApplicationDelegate;

// No action comes near this.
inline constexpr std::size_t kMaxCommandLineBytes = 64u << 10;

// Why a session refuses a line before it runs it ("the line is longer than
// 64 KiB", "the line holds a NUL byte", "the line is not UTF-8"), or nothing.
// `tooLong` is what the line reader said of it.
std::string refusedCommandLine(const std::string& line, bool tooLong);

// The first line of `in` a session would refuse, as "line N: why", or nothing
// up to the end of `in`. Reads as a session reads (a byte-order mark at the
// start skipped), keeping one line at a time: how a script file is judged
// whole before anything starts, by a start and by --check alike.
std::string firstRefusedCommandLine(std::istream& in);

struct TerminalSession {
    // Nothing: no session, the main loop runs until it is stopped.
    std::istream* commands = nullptr;
    // Standard output when nothing.
    std::ostream* out = nullptr;
    // Where the session says it cannot run (standard error when nothing).
    std::ostream* errors = nullptr;
    // Unattended (commands from a file): each command is echoed after "> "
    // instead of a prompt (control characters escaped as the outline escapes
    // them), blank lines are skipped, and the first command that fails ends
    // the session; its failure names the line ("! line 3: ..."). A UTF-8
    // byte-order mark at the start is skipped. Commands are read a line at a
    // time; a line is refused as soon as it passes kMaxCommandLineBytes
    // (ending a script), so a stream without line ends is not read for ever.
    bool script = false;
    // When set, commands wait until it holds (asked on the main thread
    // between tasks) or `readyTimeout` has passed: a first screen that hands
    // over by itself is shown as launch leaves it, then again once ready.
    std::function<bool()> ready;
    Duration readyTimeout = fromSeconds(5);
};

// What a session ends with when the system refuses the thread that reads its
// commands: it says so in one line on `errors` and ends as a normal end does.
inline constexpr int kNoCommandReader = 3;

// Returns 0 after a normal end, 1 when the delegate refused to launch or a
// script's command failed, kNoCommandReader when no thread could read the
// commands.
int applicationMain(std::shared_ptr<ApplicationDelegate> delegate, const TerminalSession& session);
int applicationMain(std::shared_ptr<ApplicationDelegate> delegate, std::istream* commands, std::ostream* out);

}  // namespace platform
