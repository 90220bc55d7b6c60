/*
 * Finds the program's home folder, decides whether it may be used, and makes the folders in it.
 * homeFolder() runs the chain: homeLocation() picks the path, homeRefusal() checks its links and
 * owners, the home is created, then madeBelow() descends from it one open folder at a time. A step
 * that fails leaves a reason, which homeFolder() logs. The directory functions then hand out a
 * path under kUnusableFolder, so their callers get a path even after a failure. homeProblem()
 * stands apart: it tries out a given home and returns a message, empty when it works.
 */
#include "platform/foundation/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/foundation/files.h"
#include "platform/foundation/log.h"
#include "platform/foundation/setting.h"
#include "platform/foundation/text.h"

namespace platform {
namespace {

// The folders a home keeps, parents before children.
constexpr const char* kHomeFolders[] = {
    "Documents", "Library", "Library/Preferences", "Library/Caches", "Library/Credentials", "tmp",
};

// An empty HOME counts as unset. getpwuid_r returns 0 with a null result when the user has no
// entry, so both are checked. The folder is copied because pw_dir points into the local buffer; an
// entry that does not fit in its 4096 bytes gives nothing.
std::optional<std::string> userHome() {
    const char* home = std::getenv("HOME");
    if (home && *home) return std::string(home);
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir && *found->pw_dir) {
        return std::string(found->pw_dir);
    }
    return std::nullopt;
}

std::string uidText(uid_t uid) { return "uid " + std::to_string(uid); }

// Whether anyone but this user and root may change what is in the folder
// `info` describes: it is another user's, or its group or the world may write.
bool othersWriteIn(const struct stat& info, uid_t me) {
    // A mode of 0775 has the group's write bit and gives true; 0755 has neither bit and gives
    // false. The sticky bit does not count, so a folder with mode 1777 gives true.
    if (info.st_uid != me && info.st_uid != 0) return true;
    return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// The path of `components` as resolvedComponents gives them ("/" first).
std::string joined(const std::vector<std::string>& components) {
    std::string path;
    // Starts at 1 to skip the leading "/": {"/", "srv", "data"} becomes /srv/data, while {"/"}
    // alone leaves the path empty and gives "/".
    for (std::size_t i = 1; i < components.size(); ++i) path += "/" + components[i];
    return path.empty() ? "/" : path;
}

std::string errorText(int error) { return std::generic_category().message(error); }

// The home, or nothing with the reason.
std::optional<std::string> checkedHome(std::string* why) {
    std::optional<std::string> home = homeLocation();
    if (!home) {
        *why = "there is no home: HOME is not set and this user (" + uidText(::getuid()) +
               ") has no entry in the password database";
        return std::nullopt;
    }
    // Asked before the home is created, so a home refused here leaves no new folder behind.
    if (std::optional<std::string> refused = homeRefusal(*home)) {
        *why = "the home " + escapedControls(*home) + " is not used: " + *refused;
        return std::nullopt;
    }
    if (std::error_code error = createDirectories(*home, 0700)) {
        *why = "cannot create folder " + escapedControls(*home) + ": " + error.message();
        return std::nullopt;
    }
    return home;
}

// `relative` below `home`, made a folder at a time from the one above it
// (mkdirat, then opened without following a link), each a folder of ours.
std::optional<std::string> madeBelow(const std::string& home, const std::string& relative, std::string* why) {
    const uid_t me = ::geteuid();
    // Opened without O_NOFOLLOW because the home itself may be reached through a link;
    // homeRefusal() judges those.
    int folder = ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        *why = "cannot open the home " + escapedControls(home) + ": " + errorText(errno);
        return std::nullopt;
    }
    std::string done;
    std::size_t start = 0;
    while (start < relative.size()) {
        // For "Library/Caches" the turns give "Library" and then "Caches", moving start to 8 and
        // then 15, which is past the length of 14 and ends the loop. Doubled slashes give empty
        // names, which are skipped.
        std::size_t slash = relative.find('/', start);
        if (slash == std::string::npos) slash = relative.size();
        const std::string name = relative.substr(start, slash - start);
        start = slash + 1;
        if (name.empty()) continue;
        done = done.empty() ? name : done + "/" + name;
        // Something already there is accepted for now; the open and the owner check below decide
        // whether it will do.
        if (::mkdirat(folder, name.c_str(), 0700) != 0 && errno != EEXIST) {
            *why = "cannot create folder " + escapedControls(joinPath(home, done)) + ": " + errorText(errno);
            ::close(folder);
            return std::nullopt;
        }
        // Opening relative to the parent's descriptor ties each step to the folder just opened,
        // even if the path to it is renamed meanwhile. O_NOFOLLOW makes a link fail here.
        const int next = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // The open error alone does not tell a link from a plain file, so fstatat looks again;
        // errno is saved first because that call can overwrite it.
        const int openError = errno;
        struct stat info {};
        if (next < 0) {
            const bool link = ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
            *why = "the home's " + done +
                   (link                   ? " is a symbolic link"
                    : openError == ENOTDIR ? " is no folder"
                                           : std::string(" cannot be opened: ") + errorText(openError));
            ::close(folder);
            return std::nullopt;
        }
        ::close(folder);
        folder = next;
        if (::fstat(folder, &info) == 0 && info.st_uid != me) {
            *why = "the home's folder " + done + " belongs to another user (" + uidText(info.st_uid) + ")";
            ::close(folder);
            return std::nullopt;
        }
    }
    ::close(folder);
    return joinPath(home, relative);
}

std::string usable(const std::optional<std::string>& folder, const std::string& relative) {
    return folder ? *folder : joinPath(kUnusableFolder, relative);
}

}  // namespace

// Makes the two parts meet at one slash: "a/" and "/b" give "a/b". An absolute `name` does not
// replace `folder`, and an empty part returns the other unchanged.
std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (name.empty()) return folder;
    bool folderSlash = folder.back() == '/';
    bool nameSlash = name.front() == '/';
    if (folderSlash && nameSlash) return folder + name.substr(1);
    if (folderSlash || nameSlash) return folder + name;
    return folder + "/" + name;
}

// The setting wins over the user's home. Trailing slashes go but a lone "/" stays: "/srv/x//"
// becomes "/srv/x".
std::optional<std::string> homeLocation() {
    std::optional<std::string> home = setting("CORVANE_HOME");
    if (!home) {
        std::optional<std::string> user = userHome();
        if (!user) return std::nullopt;
        home = joinPath(*user, ".local/share/corvane");
    }
    while (home->size() > 1 && home->back() == '/') home->pop_back();
    return home;
}

// Returns the reason not to use `path`, or nothing. A home that does not exist yet gets no refusal
// for that, so a first start can go on to create it.
std::optional<std::string> homeRefusal(const std::string& path) {
    // A null byte would cut the path short in the C calls below, which would then check another
    // path than the one named.
    if (path.empty() || path.find('\0') != std::string::npos) return "it names no folder";
    const uid_t me = ::geteuid();
    // The way is resolved as the kernel resolves it, and each link on it is
    // looked at where it lies.
    std::string refusal;
    const std::vector<std::string> resolved = resolvedComponents(
        path,
        [me](const std::string& link, const std::string& folder) -> std::optional<std::string> {
            struct stat info {};
            // Links owned by this user or root pass, and so does another user's link when others
            // cannot write in the folder that holds it.
            if (::lstat(link.c_str(), &info) != 0 || info.st_uid == me || info.st_uid == 0) return std::nullopt;
            struct stat holder {};
            if (::stat(folder.c_str(), &holder) == 0 && !othersWriteIn(holder, me)) return std::nullopt;
            return "the way to it passes through " + escapedControls(link) + ", a symbolic link of another user (" +
                   uidText(info.st_uid) + ") in a folder others can write in";
        },
        &refusal);
    if (!refusal.empty()) return refusal;
    // A way the system cannot follow (a loop of links) or look into is not
    // refused here: using it fails on its own.
    if (resolved.empty()) return std::nullopt;
    const std::string home = joined(resolved);
    struct stat info {};
    if (::lstat(home.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    if (info.st_uid != me) return "it belongs to another user (" + uidText(info.st_uid) + ")";
    // Absent folders are passed over, as madeBelow() makes them on demand. lstat is used so that a
    // link is seen as itself and not as its target.
    for (const char* relative : kHomeFolders) {
        struct stat kept {};
        if (::lstat(joinPath(home, relative).c_str(), &kept) != 0) continue;
        if (S_ISLNK(kept.st_mode)) return std::string("its folder ") + relative + " is a symbolic link";
        if (!S_ISDIR(kept.st_mode)) return std::string("its ") + relative + " is no folder";
        if (kept.st_uid != me)
            return std::string("its folder ") + relative + " belongs to another user (" + uidText(kept.st_uid) + ")";
    }
    return std::nullopt;
}

std::optional<std::string> homeFolder(const std::string& relative, std::string* why) {
    std::string reason;
    std::optional<std::string> folder;
    // `reason` is filled by whichever step fails, so it is set whenever `folder` is empty.
    if (std::optional<std::string> home = checkedHome(&reason)) folder = madeBelow(*home, relative, &reason);
    if (!folder) {
        logError(reason);
        if (why) *why = reason;
    }
    return folder;
}

std::string homeDirectory() {
    std::string why;
    std::optional<std::string> home = checkedHome(&why);
    if (!home) logError(why);
    return usable(home, "");
}

std::string documentsDirectory() { return usable(homeFolder("Documents"), "Documents"); }
std::string libraryDirectory() { return usable(homeFolder("Library"), "Library"); }
std::string preferencesDirectory() { return usable(homeFolder("Library/Preferences"), "Library/Preferences"); }
std::string cachesDirectory() { return usable(homeFolder("Library/Caches"), "Library/Caches"); }
std::string temporaryDirectory() { return usable(homeFolder("tmp"), "tmp"); }

// With `make` a missing home is created and then tried with a new file. Without it, the nearest
// existing ancestor is tried instead: for /a/b/c with only /a there, the file goes in /a.
std::string homeProblem(const std::string& home, bool make) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::status(home, error);
    if (fs::exists(status) && !fs::is_directory(status)) return "it is not a folder";
    // A path the system cannot follow (a loop of symbolic links) can no more
    // be made than used: a check says so as a start would.
    if (error && error != std::errc::no_such_file_or_directory) return "it cannot be made: " + error.message();
    std::string writable = home;
    if (!fs::exists(status) && make) {
        fs::create_directories(home, error);
        if (error) return "it cannot be made: " + error.message();
    } else if (!fs::exists(status)) {
        // Made absolute so that the walk up from a relative path can end at the root.
        fs::path existing = fs::absolute(home, error);
        while (existing.has_relative_path() && !fs::exists(existing, error)) existing = existing.parent_path();
        if (!fs::is_directory(existing, error)) return "it cannot be made: " + std::string(std::strerror(ENOTDIR));
        writable = existing.string();
    }
    const std::error_code probe = platform::tryNewFileIn(writable);
    if (probe && writable != home) return "it cannot be made: " + probe.message();
    // A folder that is there but takes no new file (/proc) answers that no
    // such file exists: say what happened instead.
    if (probe == std::errc::no_such_file_or_directory) return "nothing can be written in it: it takes no new files";
    if (probe) return "nothing can be written in it: " + probe.message();
    return {};
}

}  // namespace platform
