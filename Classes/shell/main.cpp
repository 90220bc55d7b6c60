// The application as a program: the launch, then a session of actions typed
// at the terminal or read from a script, with the screen's outline printed
// after each one.
//
//   corvane [--home DIR] [--strings OVERLAY] [--script FILE] [--camera PICTURES]

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "Classes/shell/app_delegate.h"
#include "barcode/camera_barcode_services.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/log.h"
#include "platform/media/capture.h"
#include "platform/ui/application_main.h"

namespace {

int usage() {
    std::cerr << "usage: corvane [--home DIR] [--strings OVERLAY] [--script FILE] [--camera PICTURES]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string home, strings, script, camera;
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
        } else if (a == "--camera") {
            if (!next(camera)) return usage();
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
    // What the camera sees: picture files separated by ':' (else $CORVANE_CAMERA).
    if (!camera.empty()) setenv("CORVANE_CAMERA", camera.c_str(), 1);
    platform::CameraFrameSource::useEnvironment();
    for (const auto& picture : platform::CameraFrameSource::imageFiles()) {
        std::string error;
        if (!platform::readCameraPicture(picture, &error)) {
            std::cerr << "corvane: cannot use the camera picture " << picture << ": " << error << "\n";
            return 2;
        }
    }
    BarcodeServices::install(std::make_shared<CameraBarcodeServices>());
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

    auto delegate = std::make_shared<CorvaneAppDelegate>();
    platform::TerminalSession session;
    session.commands = script.empty() ? &std::cin : &scriptFile;
    session.out = &std::cout;
    session.script = !script.empty();
    // Actions start once the splash has handed over to the main container
    // (it stays when the community's host cannot be reached).
    std::weak_ptr<CorvaneAppDelegate> weak = delegate;
    session.ready = [weak] {
        auto d = weak.lock();
        return !d || d->mainViewConroller() != nullptr;
    };
    int status = platform::applicationMain(delegate, session);
    std::cout.flush();
    std::fflush(nullptr);
    // Background request threads may still be parked; leave without running
    // the destructors of objects they could touch.
    std::_Exit(status);
}
