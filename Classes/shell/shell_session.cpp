/*
 * Runs the application from lines of text and prints the resulting screen. launch() brings the
 * application up, then run() filters and echoes lines and passes them to runLine(), which acts
 * through the driver. The driver reports trouble through a handler that sets failed_, which
 * runLine() clears before each action and turns into its result.
 */
#include "Classes/shell/shell_session.h"

#include <istream>
#include <ostream>
#include <sstream>

#include "Classes/shell/app_delegate.h"
#include "platform/foundation/run_loop.h"
#include "platform/ui/outline.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/window.h"

ShellSession::ShellSession(std::ostream& out) : out_(out) {
    // The handler captures this, so the session must stay at its address while the driver can call
    // it.
    driver_.setFailureHandler([this](const std::string& message) {
        failed_ = true;
        out_ << "! " << message << "\n";
    });
}

void ShellSession::launch(std::shared_ptr<CorvaneAppDelegate> delegate, double settleSeconds) {
    auto& app = platform::Application::shared();
    app.setDelegate(delegate);
    app.launch();
    // The splash as it stands when launch returns, before the main loop runs
    // (describing through the driver would run the loop first).
    out_ << platform::describeWindow(app.keyWindow()).text << std::flush;
    std::weak_ptr<CorvaneAppDelegate> weak = delegate;
    // Ends when the main container exists, the delegate is gone or the time runs out; running out
    // is no failure, and the current screen is printed anyway.
    platform::RunLoop::main().runUntil(
        [weak] {
            auto d = weak.lock();
            return !d || d->mainViewConroller() != nullptr;
        },
        platform::fromSeconds(settleSeconds));
    driver_.settle();
    out_ << driver_.describe() << std::flush;
}

bool ShellSession::runLine(const std::string& raw) {
    std::string line = raw;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    size_t start = line.find_first_not_of(' ');
    // Blank lines and comments count as success and leave failed_ untouched.
    if (start == std::string::npos || line[start] == '#') return true;
    line = line.substr(start);
    failed_ = false;
    if (line == "pull") {
        // Pull-to-refresh: drag the only visible scrolling view down and let go.
        std::shared_ptr<platform::ScrollView> target;
        int count = 0;
        for (const auto& v : driver_.findAll(platform::ViewQuery::byClass("TableView"))) {
            target = std::dynamic_pointer_cast<platform::ScrollView>(v);
            ++count;
        }
        // Two tables give a count of 2 and are refused, as is a single match that is no scroll
        // view, which leaves target null.
        if (count != 1 || !target) {
            out_ << "! pull needs exactly one visible table\n";
            return false;
        }
        driver_.drag(target, {0, 80});
        out_ << driver_.describe() << std::flush;
        // The drag can fail too, through the handler.
        return !failed_;
    }
    std::string result = driver_.runCommand(line);
    out_ << result;
    if (!result.empty() && result.back() != '\n') out_ << "\n";
    out_.flush();
    return !failed_;
}

bool ShellSession::run(std::istream& in, bool stopOnFailure) {
    bool allOk = true;
    std::string line;
    while (std::getline(in, line)) {
        std::string trimmed = line;
        while (!trimmed.empty() && (trimmed.back() == '\r' || trimmed.back() == ' ')) trimmed.pop_back();
        if (trimmed == "quit") break;
        size_t first = trimmed.find_first_not_of(' ');
        // Skipped before the echo; runLine() repeats the test for direct callers.
        if (first == std::string::npos || trimmed[first] == '#') continue;
        out_ << "> " << trimmed << "\n";
        if (!runLine(trimmed)) {
            allOk = false;
            if (stopOnFailure) break;
        }
    }
    return allOk;
}
