// The application as a program: the launch, then a session of actions typed
// at the terminal or read from a script, with the screen's outline printed
// after each one.
//
//   corvane [--home DIR] [--strings OVERLAY] [--script FILE]

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "Classes/shell/app_delegate.h"
#include "Classes/shell/shell_session.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/log.h"

namespace {

int usage() {
    std::cerr << "usage: corvane [--home DIR] [--strings OVERLAY] [--script FILE]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string home, strings, script;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        if (a == "--home") {
            if (!next(home)) return usage();
        } else if (a == "--strings") {
            if (!next(strings)) return usage();
        } else if (a == "--script") {
            if (!next(script)) return usage();
        } else if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else {
            return usage();
        }
    }
    if (!home.empty()) setenv("CORVANE_HOME", home.c_str(), 1);
    if (!strings.empty()) {
        std::string error;
        if (!platform::Bundle::main().setStringsOverlay(strings, &error)) {
            std::cerr << "corvane: cannot read the string table " << strings << ": " << error << "\n";
            return 2;
        }
    }
    std::ifstream scriptFile;
    if (!script.empty()) {
        scriptFile.open(script);
        if (!scriptFile) {
            std::cerr << "corvane: cannot read the script " << script << "\n";
            return 2;
        }
    }
    // The device log would mix with the outlines on the terminal.
    platform::setMinimumLogLevel(platform::LogLevel::Warning);

    ShellSession session(std::cout);
    session.launch(std::make_shared<CorvaneAppDelegate>());
    bool ok = session.run(script.empty() ? std::cin : scriptFile, !script.empty());
    std::cout.flush();
    std::fflush(nullptr);
    // Background request threads may still be parked; leave without running
    // the destructors of objects they could touch.
    std::_Exit(ok ? 0 : 1);
}
