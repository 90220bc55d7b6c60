/*
 * Finds the application's resources folder and serves localized strings, info values and files
 * from it. The folder and the tables are settled on first use and kept, guarded by the bundle's
 * mutex; methods ending in "Locked" expect the caller to hold it. A string overlay, from the
 * environment or set explicitly, is searched before the bundle's own strings. resetMain() makes
 * the main bundle forget all of this, so that the next use looks again.
 */
#include "platform/foundation/bundle.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "platform/foundation/files.h"
#include "platform/foundation/log.h"
#include "platform/foundation/paths.h"

namespace platform {
namespace {

constexpr const char* kStringsFile = "Localizable.strings";
constexpr const char* kInfoFile = "Info.strings";
constexpr uint64_t kMaxTableBytes = 16u << 20;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// Gives "/opt/app" for "/opt/app/bin", "/" for "/bin", and an empty string when there is no slash.
std::string parentOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Tries the configured folder, then "resources" beside the executable or beside a folder above it,
// then the source tree, then the working directory. The configured folder and the last fallbacks
// are returned without a look at whether they exist.
std::string findResourcesFolder() {
    std::string configured = environment("CORVANE_BUNDLE");
    if (!configured.empty()) return configured;

    char exe[4096];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length > 0) {
        std::string folder = parentOf(std::string(exe, static_cast<size_t>(length)));
        while (!folder.empty()) {
            std::string candidate = joinPath(folder, "resources");
            // Asks for the strings file and not just the folder, so that an unrelated "resources"
            // folder on the way up does not end the search.
            if (fileExists(joinPath(candidate, kStringsFile))) return candidate;
            // The parent of "/" is "/" again, so without this the loop would not end.
            if (folder == "/") break;
            folder = parentOf(folder);
        }
    }
    std::string source = environment("CORVANE_SOURCE_DIR");
    if (!source.empty() && isDirectory(joinPath(source, "resources"))) return joinPath(source, "resources");
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd)) return joinPath(cwd, "resources");
    return "resources";
}

// A table that cannot be had is logged and counts as empty; a missing file is
// normal for the info and overlay tables of a bare bundle.
std::optional<StringTable> readTable(const std::string& path, std::string* why) {
    // Every table of the application is a few hundred lines; a larger file is
    // not read at all.
    std::error_code readError;
    std::optional<std::string> bytes = readFile(path, &readError, kMaxTableBytes);
    if (!bytes) {
        *why = readFileProblem(path, readError, kMaxTableBytes);
        return std::nullopt;
    }
    return parseStringTable(*bytes, why);
}

StringTable readTableOrEmpty(const std::string& path) {
    std::string why;
    std::optional<StringTable> table = readTable(path, &why);
    if (!table) {
        logError("bundle: cannot use " + path + ": " + why);
        return {};
    }
    return std::move(*table);
}

}  // namespace

// Marked as located, so the search never replaces the given folder.
Bundle::Bundle(std::string folder) : folder_(std::move(folder)), located_(true) {}

Bundle::Bundle() : isMain_(true) {}

Bundle& Bundle::main() {
    static Bundle* bundle = new Bundle();  // never destroyed: used until the process ends
    return *bundle;
}

// Empties the one main bundle in place, so references handed out by main() stay valid.
void Bundle::resetMain() {
    Bundle& bundle = main();
    std::lock_guard<std::mutex> lock(bundle.mutex_);
    bundle.folder_.clear();
    bundle.located_ = false;
    bundle.tablesLoaded_ = false;
    bundle.strings_.clear();
    bundle.info_.clear();
    bundle.overlay_.reset();
    bundle.overlayIsExplicit_ = false;
    bundle.overlayFromEnvironmentChecked_ = false;
}

void Bundle::locateLocked() const {
    if (located_) return;
    located_ = true;
    folder_ = findResourcesFolder();
}

// The folder has to be located first, as the table paths are built from it.
void Bundle::loadTablesLocked() const {
    locateLocked();
    if (tablesLoaded_) return;
    // Set whatever the reads give: a table that failed counts as empty and is not tried again on
    // each lookup.
    tablesLoaded_ = true;
    strings_ = readTableOrEmpty(joinPath(folder_, kStringsFile));
    std::string infoPath = joinPath(folder_, kInfoFile);
    // The check keeps a missing info file out of the error log, where readTableOrEmpty() would put
    // it.
    info_ = fileExists(infoPath) ? readTableOrEmpty(infoPath) : StringTable();
    // The flag is apart from tablesLoaded_ because an overlay may be set or cleared before the
    // tables are first loaded; this step must then leave it alone.
    if (isMain_ && !overlayFromEnvironmentChecked_) {
        overlayFromEnvironmentChecked_ = true;
        std::string overlayPath = environment("CORVANE_STRINGS_OVERLAY");
        if (!overlayPath.empty()) overlay_ = readTableOrEmpty(overlayPath);
    }
}

std::string Bundle::resourcePath() const {
    std::lock_guard<std::mutex> lock(mutex_);
    locateLocked();
    return folder_;
}

// Looks in the overlay, then in the bundle's strings. A key found in neither gives the default, or
// the key itself when the default is empty.
std::string Bundle::localizedString(std::string_view key, std::string_view defaultValue) const {
    std::lock_guard<std::mutex> lock(mutex_);
    loadTablesLocked();
    if (overlay_) {
        auto found = overlay_->find(key);
        if (found != overlay_->end()) return found->second;
    }
    auto found = strings_.find(key);
    if (found != strings_.end()) return found->second;
    return std::string(defaultValue.empty() ? key : defaultValue);
}

std::optional<std::string> Bundle::infoValue(std::string_view key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    loadTablesLocked();
    auto found = info_.find(key);
    if (found == info_.end()) return std::nullopt;
    return found->second;
}

// Returns an empty string when there is no such file. "logo", "png" and "img" ask for
// "img/logo.png" under the resources folder. resourcePath() takes the mutex, so this must not be
// called with it held.
std::string Bundle::pathForResource(std::string_view name, std::string_view extension,
                                    std::string_view subdirectory) const {
    if (name.empty()) return {};
    std::string relative(name);
    if (!extension.empty()) {
        relative += '.';
        relative += extension;
    }
    if (!subdirectory.empty()) relative = joinPath(std::string(subdirectory), relative);
    std::string folder = resourcePath();
    std::optional<std::string> path = resolveInside(folder, relative);
    if (!path || !fileExists(*path)) return {};
    return *path;
}

std::optional<std::string> Bundle::resourceBytes(std::string_view name, std::string_view extension,
                                                 std::string_view subdirectory) const {
    std::string path = pathForResource(name, extension, subdirectory);
    if (path.empty()) return std::nullopt;
    return readFile(path);
}

namespace {

// An overlay table as the bundle takes it, or nothing (said in the log and in *error).
std::optional<StringTable> readOverlay(const std::string& path, std::string* error) {
    std::string why;
    std::optional<StringTable> table = readTable(path, &why);
    if (!table) {
        logError("bundle: cannot use the string overlay " + path + ": " + why);
        if (error) *error = why;
    }
    return table;
}

}  // namespace

// Replaces the whole overlay. The file is read before the lock is taken, so lookups do not wait
// for it and a file that fails leaves the present overlay in force.
bool Bundle::setStringsOverlay(const std::string& path, std::string* error) {
    std::optional<StringTable> table = readOverlay(path, error);
    if (!table) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    overlay_ = std::move(*table);
    overlayIsExplicit_ = true;
    overlayFromEnvironmentChecked_ = true;  // an explicit overlay wins over the environment's
    return true;
}

bool Bundle::addStringsOverlay(const std::string& path, std::string* error) {
    std::optional<StringTable> table = readOverlay(path, error);
    if (!table) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    // An overlay that came from the environment is dropped, not added to; only explicit ones build
    // up. The emplace also makes sure overlay_ holds a table for the loop below.
    if (!overlayIsExplicit_) overlay_.emplace();
    overlayIsExplicit_ = true;
    overlayFromEnvironmentChecked_ = true;
    // For a key in both tables the later file wins.
    for (auto& [key, value] : *table) overlay_->insert_or_assign(key, std::move(value));
    return true;
}

void Bundle::clearStringsOverlay() {
    std::lock_guard<std::mutex> lock(mutex_);
    overlay_.reset();
    overlayIsExplicit_ = false;
    // Stays true so that the next table load does not bring the environment's overlay back; only
    // resetMain() allows that again.
    overlayFromEnvironmentChecked_ = true;
}

}  // namespace platform
