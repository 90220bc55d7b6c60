#pragma once
// The program's main loop: launches the application delegate, then runs the
// main run loop until the session ends. With a command stream, a person (or
// a script) drives the screens from the terminal with the driver's actions
// (see UIDriver::runCommand): each line is read on a reader thread and run on
// the main thread between other tasks, and the outline after it is printed.
// "quit" or the end of the commands ends the session.

#include <iosfwd>
#include <memory>

namespace platform {

class ApplicationDelegate;

// Returns 0 after a normal end, 1 when the delegate refused to launch.
int applicationMain(std::shared_ptr<ApplicationDelegate> delegate, std::istream* commands, std::ostream* out);

}  // namespace platform
