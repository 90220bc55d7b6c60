// The application as a program: the launch, then a session of actions typed
// at the terminal or read from a script, with the screen's outline printed
// after each one.
//
//   corvane [--home DIR] [--strings OVERLAY]... [--script FILE] [--camera PICTURES] [--check]
//
// Each --strings table is read as it is (UTF-8, or UTF-16 with a byte order
// mark) and judged on its own; a later table's entries win over an earlier
// one's, and all of them over the bundle's.
//
// Exit status: 0 after a normal end, 1 when a script's action failed, 2 when
// the program cannot start (a wrong option, a home it cannot use, a string
// table, script or camera picture it cannot read, a position or audio file
// of the environment it cannot use). --check answers whether it would start,
// with the same status and reason, and starts nothing.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Classes/discovery/discovery_screens.h"
#include "Classes/account/account_screens.h"
#include "Classes/share/share_screens.h"
#include "Classes/shell/app_delegate.h"
#include "Classes/shell/contacts_source.h"
#include "Classes/store/store_screens.h"
#include "barcode/camera_barcode_services.h"
#include "map/sdk/sdk_map_services.h"
#include "net/dialog/net_authentication_dialog.h"
#include "platform/contacts/address_book.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/carrier.h"
#include "platform/foundation/log.h"
#include "platform/foundation/files.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/setting.h"
#include "platform/foundation/text.h"
#include "platform/location/location_manager.h"
#include "platform/media/capture.h"
#include "platform/media/microphone.h"
#include "platform/messages/message_compose.h"
#include "platform/net/proxy_settings.h"
#include "platform/net/reachability_service.h"
#include "platform/ui/application_main.h"
#include "platform/ui/glyph_face.h"
#include "platform/ui/image_picker.h"
#include "platform/ui/label.h"
#include "platform/ui/outline.h"
#include "platform/ui/window.h"
#include "platform/web/http_web_pages.h"
#include "speech/Source/vox_recognize_control_dialog.h"

namespace {

constexpr const char* kUsage =
    "usage: corvane [--home DIR] [--strings OVERLAY]... [--script FILE] [--camera PICTURES] [--check]\n";

int refuse(const std::string& message) {
    std::cerr << "corvane: " << message << "\n";
    return 2;
}

// Why a setting of the environment that the README names cannot be used, or
// nothing. Each is judged by the code that reads it, as it will read it, and
// here all of them at once, before the first screen: a mistyped setting is
// said at the start (and by --check), not on the screen that first reads it,
// nor by a screen that waits for ever.
// `cameraFrom` is where the camera's pictures were named (--camera or the
// setting), for the refusal to name what was given.
std::string settingsProblem(const std::string& cameraFrom) {
    platform::CameraFrameSource::useEnvironment();
    const std::optional<std::string> camera = platform::setting("CORVANE_CAMERA");
    if (camera && platform::CameraFrameSource::imageFiles().empty())
        return cameraFrom + " " + platform::quotedText(*camera) + " names no picture (paths separated by ':')";
    for (const auto& picture : platform::CameraFrameSource::imageFiles()) {
        std::string error;
        if (!platform::readCameraPicture(picture, &error))
            return "cannot use the camera picture " + platform::escapedControls(picture) + ": " + error;
    }
    using Judge = std::string (*)();
    const Judge judges[] = {
        platform::LocationSource::environmentProblem,
        platform::MicrophoneSource::environmentProblem,
        platform::photoAlbumSettingProblem,
        platform::AddressBook::environmentProblem,
        platform::MessageComposeViewController::environmentProblem,
        platform::proxyAutoConfigurationSettingProblem,
        platform::networkLinkSettingProblem,
        platform::Carrier::environmentProblem,
        platform::GlyphFace::settingProblem,
    };
    for (Judge judge : judges) {
        if (std::string why = judge(); !why.empty()) return why;
    }
    return {};
}

// Why the script cannot be run, or nothing. A file is judged whole, by a
// start as by a check, before anything starts: a line the session would
// refuse (past the bound, a NUL byte, not UTF-8) refuses the script here,
// not after the services and the first screens. A stream (a pipe, a FIFO,
// /dev/stdin, a terminal) can be read once only, and its lines are the run's:
// it is judged line by line as the run reads it, and a check opens nothing
// of it. A device other than a terminal is judged alike by both, from what it
// holds at once (a bounded read, enough for a stream without line ends,
// /dev/zero): a start and a check give one answer. A terminal is not read
// here: what a person typed ahead is the run's.
std::string scriptProblem(const std::string& script, bool check) {
    const std::string shown = platform::escapedControls(script);
    struct stat info {};
    if (::stat(script.c_str(), &info) != 0) return "cannot read the script " + shown + ": " + std::strerror(errno);
    if (S_ISDIR(info.st_mode)) return "the script " + shown + " is a folder";
    const std::string refused = "the script " + shown + " cannot be run: ";
    if (S_ISCHR(info.st_mode)) {
        const int fd = ::open(script.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return "cannot read the script " + shown + ": " + std::strerror(errno);
        if (::isatty(fd)) {
            ::close(fd);
            return {};
        }
        // What it holds at once, up to one line past the bound: every whole
        // line in it is judged as a file's would be (a device that sends
        // noise, /dev/urandom, fails at one of them, whatever its first line
        // happens to be). The unfinished rest is the run's, unless it is
        // already past the bound; at the device's end it is a whole line too.
        std::string block(platform::kMaxCommandLineBytes + 1, '\0');
        std::size_t have = 0;
        ssize_t got = 0;
        while (have < block.size() && (got = ::read(fd, block.data() + have, block.size() - have)) != 0) {
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) break;
            have += static_cast<std::size_t>(got);
        }
        ::close(fd);
        block.resize(have);
        if (got != 0) block.resize(block.rfind('\n') == std::string::npos ? 0 : block.rfind('\n') + 1);
        if (have > platform::kMaxCommandLineBytes && block.empty())
            return refused + "line 1: " + platform::refusedCommandLine({}, true);
        std::istringstream lines(block);
        if (std::string why = platform::firstRefusedCommandLine(lines); !why.empty()) return refused + why;
        return {};
    }
    if (!S_ISREG(info.st_mode)) {
        if (check && ::access(script.c_str(), R_OK) != 0)
            return "cannot read the script " + shown + ": " + std::strerror(errno);
        return {};
    }
    std::ifstream in(script, std::ios::binary);
    if (!in) return "cannot read the script " + shown + ": " + std::strerror(errno);
    if (std::string why = platform::firstRefusedCommandLine(in); !why.empty()) return refused + why;
    return {};
}

// The splash shows a notice and stays when the community cannot be reached:
// the session then starts on the splash while the notice is still to be read
// (shown as the outline lists it).
bool showsText(const std::shared_ptr<platform::Window>& window, const std::string& text) {
    if (!window || text.empty()) return false;
    std::vector<std::shared_ptr<platform::View>> labels;
    platform::forEachView(window, [&](const std::shared_ptr<platform::View>& v) {
        auto label = std::dynamic_pointer_cast<platform::Label>(v);
        if (label && label->text() == text) labels.push_back(v);
    });
    return !platform::shownViews(window, labels).empty();
}

}  // namespace

int main(int argc, char** argv) {
    std::string home, script, camera;
    std::vector<std::string> strings;
    std::string table;  // the value of one --strings, gathered into `strings`
    bool checkOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--check") {
            checkOnly = true;
            continue;
        }
        std::string* value = a == "--home"      ? &home
                             : a == "--strings" ? &table
                             : a == "--script"  ? &script
                             : a == "--camera"  ? &camera
                                                : nullptr;
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (!value) {
            std::cerr << "corvane: unknown option " << platform::quotedText(a) << "\n" << kUsage;
            return 2;
        }
        if (i + 1 >= argc) {
            std::cerr << "corvane: " << a << " needs a value\n" << kUsage;
            return 2;
        }
        *value = argv[++i];
        // An empty value would silently mean the option was not given.
        if (value->empty()) {
            std::cerr << "corvane: " << a << " needs a value, not an empty one\n" << kUsage;
            return 2;
        }
        if (value == &table) strings.push_back(table);
    }
    if (!home.empty()) setenv("CORVANE_HOME", home.c_str(), 1);
    // No folder every user shares stands in for a home nobody named.
    std::optional<std::string> usedHome = platform::setting("CORVANE_HOME");
    if (!usedHome) usedHome = platform::homeLocation();
    if (!usedHome)
        return refuse("cannot tell where to keep the application's files: HOME is not set and this user (uid " +
                      std::to_string(::getuid()) +
                      ") has no entry in the password database; name a home with --home DIR (or HOME)");
    const std::string cannotKeep = "cannot keep the application's files in " + platform::escapedControls(*usedHome);
    // Judged before anything is made there: a home is made only where it is safe.
    if (std::optional<std::string> why = platform::homeRefusal(*usedHome)) return refuse(cannotKeep + ": " + *why);
    if (std::string why = platform::homeProblem(*usedHome, !checkOnly); !why.empty())
        return refuse(cannotKeep + ": " + why);
    for (const std::string& path : strings) {
        // A refusal is one line that says why; the bundle's own log line
        // would say it a second time. What it logs for a table it takes
        // still reaches the log.
        std::string error;
        std::vector<platform::LogCapture::Entry> logged;
        bool read = false;
        {
            platform::LogCapture capture;
            read = platform::Bundle::main().addStringsOverlay(path, &error);
            logged = capture.entries();
        }
        if (!read) return refuse("cannot read the string table " + platform::escapedControls(path) + ": " + error);
        for (const auto& entry : logged) platform::log(entry.level, entry.message);
    }
    // What the camera sees: picture files separated by ':' (else $CORVANE_CAMERA).
    if (!camera.empty()) setenv("CORVANE_CAMERA", camera.c_str(), 1);
    if (std::string why = settingsProblem(camera.empty() ? "CORVANE_CAMERA" : "--camera"); !why.empty())
        return refuse(why);
    if (!script.empty()) {
        if (std::string why = scriptProblem(script, checkOnly); !why.empty()) return refuse(why);
    }
    // A check opens no stream: a script that can be read once is the run's.
    if (checkOnly) return 0;
    std::ifstream scriptFile;
    if (!script.empty()) {
        scriptFile.open(script);
        if (!scriptFile)
            return refuse("cannot read the script " + platform::escapedControls(script) + ": " + std::strerror(errno));
    }
    BarcodeServices::install(std::make_shared<CameraBarcodeServices>());
    // The map SDK over the map engine: the launch builds the map manager and
    // the one map view from it.
    MapServices::install(std::make_shared<mapsdk::SdkMapServices>());
    // Voice input: the microphone hears the audio files of $CORVANE_MICROPHONE.
    platform::MicrophoneSource::useEnvironment();
    VoiceInputServices::install(std::make_shared<SpeechVoiceInputServices>());
    // The phone book: the contacts file of $CORVANE_CONTACTS behind its access flag.
    ContactsSource::installAddressBook();
    // In-app web pages (the Quill authorisation page) come over HTTP.
    platform::installHTTPWebPages();
    // A server or proxy that asks an asynchronous request for credentials asks the person.
    NetAuthenticationDialog::install();
    discovery::registerScreens();
    store::registerScreens();
    account::registerScreens();
    share::registerScreens();
    // The device log would mix with the outlines on the terminal.
    platform::setMinimumLogLevel(platform::LogLevel::Warning);

    auto delegate = std::make_shared<CorvaneAppDelegate>();
    platform::TerminalSession session;
    session.commands = script.empty() ? &std::cin : &scriptFile;
    session.out = &std::cout;
    session.script = !script.empty();
    // Actions start once the splash has handed over to the main container,
    // or once it shows that it stays (the community's host cannot be reached).
    std::weak_ptr<CorvaneAppDelegate> weak = delegate;
    const std::string notice = platform::Bundle::main().localizedString("ERR_NETWORK", "");
    session.ready = [weak, notice] {
        auto d = weak.lock();
        return !d || d->mainViewConroller() != nullptr || showsText(d->window(), notice);
    };
    // Nobody watches a script: on a loaded machine the hand-over can take
    // longer than a person at the prompt would wait, and a first action sent
    // to the splash would fail the whole run.
    if (session.script) session.readyTimeout = platform::fromSeconds(30);
    int status = platform::applicationMain(delegate, session);
    std::cout.flush();
    std::fflush(nullptr);
    // Background request threads may still be parked; leave without running
    // the destructors of objects they could touch.
    std::_Exit(status);
}
