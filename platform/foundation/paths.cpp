#include "platform/foundation/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/foundation/files.h"
#include "platform/foundation/log.h"
#include "platform/foundation/setting.h"

namespace platform {
namespace {

std::string userHome() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir) {
        return found->pw_dir;
    }
    return "/tmp";
}

std::string ensured(const std::string& folder) {
    if (std::error_code error = createDirectories(folder, 0700)) {
        logError("cannot create folder " + folder + ": " + error.message());
    }
    return folder;
}

}  // namespace

std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (name.empty()) return folder;
    bool folderSlash = folder.back() == '/';
    bool nameSlash = name.front() == '/';
    if (folderSlash && nameSlash) return folder + name.substr(1);
    if (folderSlash || nameSlash) return folder + name;
    return folder + "/" + name;
}

std::string homeDirectory() {
    std::string home = setting("CORVANE_HOME").value_or(joinPath(userHome(), ".local/share/corvane"));
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return ensured(home);
}

std::string documentsDirectory() { return ensured(joinPath(homeDirectory(), "Documents")); }
std::string libraryDirectory() { return ensured(joinPath(homeDirectory(), "Library")); }
std::string preferencesDirectory() { return ensured(joinPath(homeDirectory(), "Library/Preferences")); }
std::string cachesDirectory() { return ensured(joinPath(homeDirectory(), "Library/Caches")); }
std::string temporaryDirectory() { return ensured(joinPath(homeDirectory(), "tmp")); }

}  // namespace platform
