#pragma once
// A session with the running application: launch, then one action per line
// (as the test driver takes them, plus "pull" for pull-to-refresh and
// "quit"), printing the screen outline after each.

#include <iosfwd>
#include <memory>
#include <string>

#include "platform/ui/ui_driver.h"

class CorvaneAppDelegate;

class ShellSession {
public:
    explicit ShellSession(std::ostream& out);
    // Launches the application with `delegate`, runs the main loop until the
    // splash has handed over (or a short while has passed) and prints the screens.
    void launch(std::shared_ptr<CorvaneAppDelegate> delegate, double settleSeconds = 5);
    // Runs actions until "quit" or the end of the input. With `stopOnFailure`
    // a failed action ends the session. Returns whether every action worked.
    bool run(std::istream& in, bool stopOnFailure);
    // One action; returns whether it worked.
    bool runLine(const std::string& line);

    platform::UIDriver& driver() { return driver_; }

private:
    std::ostream& out_;
    platform::UIDriver driver_;
    bool failed_ = false;
};
