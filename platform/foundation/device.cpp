/*
 * Keeps one process-wide record of device facts and a lazily loaded installation identifier, both
 * guarded by a single mutex. Readers take a copy of the facts under the lock and pick a field from
 * it, so no reference to shared state gets out. The identifier comes from a file on first use, is
 * created when none can be read, and is then served from memory until a reset.
 */
#include "platform/foundation/device.h"

#include <mutex>

#include "platform/foundation/bundle.h"
#include "platform/foundation/files.h"
#include "platform/foundation/log.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/uuid.h"

namespace platform {
namespace {

// Only for the log text; the path that is opened is built in loadIdentifier, so change both
// together.
constexpr const char* kIdentifierFile = "Library/device_identifier";

struct State {
    std::mutex mutex;
    DeviceInfo info;
    std::string identifier;  // empty until read from the home
};

State& state() {
    static State* shared = new State();  // never destroyed: used until the process ends
    return *shared;
}

// Reads the identifier kept in the home, or makes and keeps a new one.
std::string loadIdentifier() {
    std::string path = joinPath(libraryDirectory(), "device_identifier");
    std::error_code readError;
    if (std::optional<std::string> stored = readFile(path, &readError)) {
        std::string text = *stored;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        // Returns the parsed UUID's own text rather than the file's bytes.
        if (std::optional<UUID> parsed = UUID::parse(text)) return parsed->toString();
        std::string aside = moveAside(path);
        logError(std::string("device: ") + kIdentifierFile + " is unreadable, making a new identifier" +
                 (aside.empty() ? std::string() : "; the old file was kept as " + aside));
    } else if (readError != std::errc::no_such_file_or_directory) {
        logError("device: cannot read " + path + ": " + readError.message());
    }
    // Reached when the file is missing, unreadable or holds no UUID.
    std::string identifier = UUID::random().toString();
    if (std::error_code error = writeFileAtomically(path, identifier + "\n", 0600)) {
        // Still usable for this run; the next run tries to keep one again.
        logError("device: cannot keep the identifier in " + path + ": " + error.message());
    }
    return identifier;
}

}  // namespace

DeviceInfo Device::info() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().info;
}

void Device::setInfo(const DeviceInfo& info) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().info = info;
}

// Clears memory only: the file stays, so the next identifier() reads it again.
void Device::reset() {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().info = DeviceInfo();
    state().identifier.clear();
}

// Each getter locks separately, so width and height read by two calls may straddle a setInfo; one
// info() call gives a consistent set.
std::string Device::systemVersion() { return info().systemVersion; }
std::string Device::model() { return info().model; }
std::string Device::name() { return info().name; }
UserInterfaceIdiom Device::idiom() { return info().idiom; }
double Device::screenWidth() { return info().screenWidth; }
double Device::screenHeight() { return info().screenHeight; }
double Device::screenScale() { return info().screenScale; }
DeviceOrientation Device::orientation() { return info().orientation; }

void Device::setOrientation(DeviceOrientation orientation) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().info.orientation = orientation;
}

std::string Device::identifier() {
    std::lock_guard<std::mutex> lock(state().mutex);
    // Loading under the lock keeps two first callers from making different identifiers. The mutex
    // is not recursive, so loadIdentifier must not call back into Device.
    if (state().identifier.empty()) state().identifier = loadIdentifier();
    return state().identifier;
}

std::string Device::applicationVersion() { return Bundle::main().infoValue("CFBundleVersion").value_or(""); }

std::string Device::applicationShortVersion() {
    return Bundle::main().infoValue("CFBundleShortVersionString").value_or("");
}

}  // namespace platform
