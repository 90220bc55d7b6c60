#include "platform/foundation/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <set>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/foundation/no_destructor.h"
#include "platform/foundation/paths.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

// Never destroyed: a worker thread may still write a file while the process exits.
FileSystem& realFileSystem() {
    static NoDestructor<FileSystem> real;
    return *real;
}

std::atomic<FileSystem*> gCurrent{nullptr};

std::string parentOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What a non-regular entry is, for a refusal: "it is a FIFO, not a regular file".
std::string notRegularKind(mode_t mode) {
    if (S_ISDIR(mode)) return "it is a folder";
    const char* kind = S_ISFIFO(mode)   ? "it is a FIFO,"
                       : S_ISSOCK(mode) ? "it is a socket,"
                       : S_ISLNK(mode)  ? "it is a symbolic link,"
                                        : "it is a device,";
    return std::string(kind) + " not a regular file";
}

}  // namespace

// ---- the real calls

int FileSystem::makeTemporary(std::string& pathTemplate, mode_t mode) {
    constexpr std::string_view kPlaceholder = "XXXXXX";
    if (!pathTemplate.ends_with(kPlaceholder)) {
        errno = EINVAL;
        return -1;
    }
    // Not mkstemp: it makes every file 0600, and a mode set afterwards would
    // have to guess the umask. The kernel applies it to the mode open asks for.
    static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<std::uint64_t> sequence{0};
    const size_t first = pathTemplate.size() - kPlaceholder.size();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::uint64_t random = 0;
        if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
            // No entropy yet (early at boot): a name that differs from every
            // other of this process is enough, O_EXCL keeps it unique.
            struct timespec now {};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            random = (static_cast<std::uint64_t>(now.tv_nsec) << 20) ^ static_cast<std::uint64_t>(::getpid()) ^
                     (sequence.fetch_add(1) * 0x9E3779B97F4A7C15ull);
        }
        for (size_t i = first; i < pathTemplate.size(); ++i) {
            pathTemplate[i] = kLetters[random % kLetters.size()];
            random /= kLetters.size();
        }
        const int fd = ::open(pathTemplate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

int FileSystem::setMode(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int FileSystem::setOwner(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }

ssize_t FileSystem::write(int fd, const void* bytes, size_t count) { return ::write(fd, bytes, count); }
int FileSystem::syncFile(int fd) { return ::fsync(fd); }
int FileSystem::close(int fd) { return ::close(fd); }
int FileSystem::rename(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()); }

int FileSystem::renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without that kind of rename: a hard link is made only
    // where nothing is, and the temporary name then goes.
    if (::link(from.c_str(), to.c_str()) != 0) return -1;
    ::unlink(from.c_str());
    return 0;
}

int FileSystem::renameExchange(const std::string& a, const std::string& b) {
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
}

int FileSystem::syncDirectory(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    int result = ::fsync(fd);
    int saved = errno;
    ::close(fd);
    errno = saved;
    return result;
}

int FileSystem::unlink(const std::string& path) { return ::unlink(path.c_str()); }
int FileSystem::makeDirectory(const std::string& path, mode_t mode) { return ::mkdir(path.c_str(), mode); }

FileSystem& FileSystem::current() {
    FileSystem* replacement = gCurrent.load(std::memory_order_acquire);
    return replacement ? *replacement : realFileSystem();
}

ScopedFileSystem::ScopedFileSystem(FileSystem& replacement)
    : previous_(gCurrent.exchange(&replacement, std::memory_order_acq_rel)) {}

ScopedFileSystem::~ScopedFileSystem() { gCurrent.store(previous_, std::memory_order_release); }

// ---- faults

void FaultyFileSystem::failAt(int operation, int err) {
    failErrno_ = err;
    failAt_ = operation;
}

void FaultyFileSystem::crashAt(int operation) { crashAt_ = operation; }
void FaultyFileSystem::writeLimit(size_t bytes) { writeLimit_ = bytes; }
void FaultyFileSystem::shortWrites(size_t chunk) { chunk_ = chunk == 0 ? 1 : chunk; }

void FaultyFileSystem::failRenames(int err) {
    renameErrno_ = err;
    failRenames_ = true;
}

bool FaultyFileSystem::fault() {
    int index = count_.fetch_add(1);
    int crashAt = crashAt_.load();
    if (crashed_.load() || (crashAt >= 0 && index >= crashAt)) {
        crashed_ = true;
        errno = EIO;
        return true;
    }
    if (index == failAt_.load()) {
        errno = failErrno_.load();
        return true;
    }
    return false;
}

int FaultyFileSystem::makeTemporary(std::string& pathTemplate, mode_t mode) {
    return fault() ? -1 : FileSystem::makeTemporary(pathTemplate, mode);
}

int FaultyFileSystem::setMode(int fd, mode_t mode) { return fault() ? -1 : FileSystem::setMode(fd, mode); }

int FaultyFileSystem::setOwner(int fd, uid_t owner, gid_t group) {
    return fault() ? -1 : FileSystem::setOwner(fd, owner, group);
}

ssize_t FaultyFileSystem::write(int fd, const void* bytes, size_t count) {
    if (fault()) return -1;
    size_t limit = writeLimit_.load();
    size_t done = written_.load();
    if (done >= limit) {
        errno = ENOSPC;
        return -1;
    }
    size_t allowed = std::min({count, limit - done, chunk_.load()});
    ssize_t result = FileSystem::write(fd, bytes, allowed);
    if (result > 0) written_ += static_cast<size_t>(result);
    return result;
}

int FaultyFileSystem::syncFile(int fd) { return fault() ? -1 : FileSystem::syncFile(fd); }

int FaultyFileSystem::close(int fd) {
    // On Linux the descriptor is gone even when close reports an error, and a
    // crashed process loses its descriptors too: release it either way.
    if (fault()) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return FileSystem::close(fd);
}

bool FaultyFileSystem::renameFails() {
    if (fault()) return true;
    if (!failRenames_.load()) return false;
    errno = renameErrno_.load();
    return true;
}

int FaultyFileSystem::rename(const std::string& from, const std::string& to) {
    return renameFails() ? -1 : FileSystem::rename(from, to);
}

int FaultyFileSystem::renameNoReplace(const std::string& from, const std::string& to) {
    return renameFails() ? -1 : FileSystem::renameNoReplace(from, to);
}

int FaultyFileSystem::renameExchange(const std::string& a, const std::string& b) {
    return renameFails() ? -1 : FileSystem::renameExchange(a, b);
}

int FaultyFileSystem::syncDirectory(const std::string& folder) {
    return fault() ? -1 : FileSystem::syncDirectory(folder);
}

int FaultyFileSystem::unlink(const std::string& path) { return fault() ? -1 : FileSystem::unlink(path); }

int FaultyFileSystem::makeDirectory(const std::string& path, mode_t mode) {
    return fault() ? -1 : FileSystem::makeDirectory(path, mode);
}

// ---- operations

namespace {

// Wall time at load: leftovers of the old naming (no writer in the name)
// older than this belong to an earlier process.
const struct timespec gProcessStart = [] {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}();

constexpr std::string_view kTemporaryMark = ".tmp-";

// When process `pid` started, in clock ticks since boot (field 22 of
// /proc/<pid>/stat); nothing when there is no such process. A pid is reused,
// a pid with its start time names one process for good.
std::optional<unsigned long long> processStartTicks(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return std::nullopt;
    // The command name in parentheses may hold anything, spaces included.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i != 22) continue;
        char* end = nullptr;
        unsigned long long ticks = std::strtoull(field.c_str(), &end, 10);
        if (end && *end == 0) return ticks;
    }
    return std::nullopt;
}

// "<pid>-<start>": the writer's part of a temporary name.
std::string writerMark() {
    const long pid = static_cast<long>(::getpid());
    return std::to_string(pid) + "-" + std::to_string(processStartTicks(pid).value_or(0));
}

bool allAlnum(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// A number as a writer writes it (std::to_string: digits only, no leading
// zero but in "0") that fits `T`; nothing otherwise. Never throws.
template <typename T>
std::optional<T> writtenNumber(std::string_view s) {
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    if (!std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    T value{};
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// A temporary of `base`: "." base ".tmp-" then either the writer's pid and
// start ("<pid>-<start>-") or nothing (the old naming), then the six
// characters mkstemp puts in place of XXXXXX.
struct TemporaryName {
    bool matches = false;
    std::optional<std::pair<pid_t, unsigned long long>> writer;  // nothing: the old naming
};

TemporaryName parseTemporaryName(std::string_view name, std::string_view base) {
    TemporaryName t;
    const size_t head = 1 + base.size() + kTemporaryMark.size();
    if (name.size() < head + 6 || name[0] != '.') return t;
    if (name.substr(1, base.size()) != base || name.substr(1 + base.size(), kTemporaryMark.size()) != kTemporaryMark)
        return t;
    if (!allAlnum(name.substr(name.size() - 6))) return t;
    std::string_view middle = name.substr(head, name.size() - 6 - head);
    if (middle.empty()) {
        t.matches = true;
        return t;
    }
    // "<pid>-<start>-"
    if (middle.back() != '-') return t;
    middle.remove_suffix(1);
    size_t dash = middle.find('-');
    if (dash == std::string_view::npos) return t;
    // A pid no process can have, or a start no clock reaches, is not a
    // writer's: the file is someone else's and stays.
    const std::optional<pid_t> pid = writtenNumber<pid_t>(middle.substr(0, dash));
    const std::optional<unsigned long long> start = writtenNumber<unsigned long long>(middle.substr(dash + 1));
    if (!pid || *pid <= 0 || !start) return t;
    t.matches = true;
    t.writer = std::pair{*pid, *start};
    return t;
}

}  // namespace

std::string temporaryTemplateFor(const std::string& path) {
    return parentOf(path) + "/." + baseNameOf(path) + std::string(kTemporaryMark) + writerMark() + "-XXXXXX";
}

size_t removeStaleTemporaries(const std::string& path) {
    std::string folder = parentOf(path);
    std::string base = baseNameOf(path);
    if (base.empty()) return 0;
    size_t removed = 0;
    for (const std::string& name : listDirectory(folder).value_or(std::vector<std::string>{})) {
        const TemporaryName t = parseTemporaryName(name, base);
        if (!t.matches) continue;
        std::string leftover = folder + "/" + name;
        struct stat st {};
        if (::lstat(leftover.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        bool stale;
        if (t.writer) {
            // Its writer is gone (this process and every live one keep theirs,
            // whatever the coarse time stamp of the file says).
            stale = processStartTicks(t.writer->first) != t.writer->second;
        } else {
            stale = st.st_mtim.tv_sec < gProcessStart.tv_sec ||
                    (st.st_mtim.tv_sec == gProcessStart.tv_sec && st.st_mtim.tv_nsec < gProcessStart.tv_nsec);
        }
        if (stale && ::unlink(leftover.c_str()) == 0) ++removed;
    }
    return removed;
}

namespace {

// Where the file system cannot swap entries: the place is looked at just
// before the rename, so what turns up between the look and the rename is
// replaced (files.h says so). Removes the temporary file when it fails.
std::error_code placeAfterALook(FileSystem& files, const std::string& temporary, const std::string& path) {
    auto failed = [&](std::error_code error) {
        files.unlink(temporary);
        return error;
    };
    for (int tries = 0; tries < 8; ++tries) {
        struct stat there {};
        if (::lstat(path.c_str(), &there) == 0) {
            if (!S_ISREG(there.st_mode)) return failed(std::make_error_code(std::errc::file_exists));
            return files.rename(temporary, path) == 0 ? std::error_code() : failed(lastError());
        }
        if (errno != ENOENT) return failed(lastError());
        if (files.renameNoReplace(temporary, path) == 0) return {};
        if (errno != EEXIST) return failed(lastError());
    }
    return failed(std::make_error_code(std::errc::file_exists));
}

// Whether `path` names the file `file` describes (a name may change hands,
// a device and inode do not while the file lives).
bool isFile(const std::string& path, const struct stat& file) {
    struct stat there {};
    return ::lstat(path.c_str(), &there) == 0 && there.st_dev == file.st_dev && there.st_ino == file.st_ino;
}

// Puts the written `temporary` (the file `written` describes) in the place of
// `path` when a regular file or nothing is there, judged by what the swap
// itself takes out, so nothing that turns up before it is replaced. What is
// left under the temporary name (the replaced file, or the new one when it
// fails) is removed, and nothing else.
std::error_code placeInRegularFileOnly(FileSystem& files, const std::string& temporary, const std::string& path,
                                       const struct stat& written) {
    auto failed = [&](std::error_code error) {
        files.unlink(temporary);
        return error;
    };
    // A place found empty and then taken: the swap judges it once more.
    for (int swaps = 0; swaps < 2; ++swaps) {
        if (files.renameExchange(temporary, path) == 0) {
            struct stat out {};
            const bool seen = ::lstat(temporary.c_str(), &out) == 0;
            if (!seen && errno == ENOENT) return {};  // taken away meanwhile: nothing to put back
            if (seen && S_ISREG(out.st_mode)) {
                files.unlink(temporary);
                return {};
            }
            const std::error_code refused = seen ? std::make_error_code(std::errc::file_exists) : lastError();
            // Put back. Should that fail, the entry stays under the temporary
            // name rather than be removed.
            if (files.renameExchange(temporary, path) != 0) return lastError();
            if (isFile(temporary, written)) return failed(refused);
            // Another writer put its file in the place since the swap, and
            // was told it is written: that file came out instead of ours
            // (which its rename removed). It goes back in its place; what the
            // first swap took out stays under the temporary name.
            files.renameExchange(temporary, path);
            return refused;
        }
        if (errno == EINVAL || errno == ENOSYS) return placeAfterALook(files, temporary, path);
        if (errno != ENOENT) return failed(lastError());
        if (files.renameNoReplace(temporary, path) == 0) return {};
        if (errno != EEXIST) return failed(lastError());
    }
    return failed(std::make_error_code(std::errc::file_exists));
}

}  // namespace

std::error_code writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode, Replacing replacing) {
    if (path.empty() || path.back() == '/') return std::make_error_code(std::errc::invalid_argument);
    const bool usersFile = replacing == Replacing::RegularFileOnly;
    std::optional<struct stat> replaced;  // the user's regular file that the write replaces
    if (usersFile) {
        struct stat there {};
        if (::lstat(path.c_str(), &there) == 0) {
            if (!S_ISREG(there.st_mode)) return std::make_error_code(std::errc::file_exists);
            replaced = there;
        }
    }
    bool first;
    {
        static std::mutex cleanedMutex;
        static NoDestructor<std::set<std::string>> cleaned;  // writers on any thread, until the process is gone
        std::lock_guard lock(cleanedMutex);
        first = cleaned->insert(path).second;
    }
    // Without the lock (it reads folders and /proc): a writer of this process
    // beside it names a live process, and its temporary stays.
    if (first) removeStaleTemporaries(path);
    FileSystem& files = FileSystem::current();
    std::string folder = parentOf(path);
    // A dot name keeps the half-written file out of casual listings; the name
    // is unique, so concurrent writers of one path never share it.
    std::string temporary = temporaryTemplateFor(path);
    // Permission is checked at open, and a descriptor taken while the new
    // file is more open than the one it replaces would read the new bytes
    // later: in the place of a user's file it is its writer's alone until it
    // has that file's owner and group, and only then gets that file's mode.
    int fd = files.makeTemporary(temporary, replaced ? mode & replaced->st_mode & 0700 : mode);
    if (fd < 0) return lastError();

    auto abandon = [&](std::error_code error, bool open) {
        if (open) files.close(fd);
        files.unlink(temporary);
        return error;
    };

    struct stat made {};
    if (usersFile && ::fstat(fd, &made) != 0) return abandon(lastError(), true);
    if (replaced) {
        // Root rewriting a user's file must not take it from them. Any other
        // writer may not give a file away and keeps it as its own; it keeps
        // the group where it belongs to it, and makes do without otherwise.
        const bool root = ::geteuid() == 0;
        const uid_t owner = root ? replaced->st_uid : made.st_uid;
        if ((made.st_uid != owner || made.st_gid != replaced->st_gid) &&
            files.setOwner(fd, owner, replaced->st_gid) != 0 && root)
            return abandon(lastError(), true);
        if (files.setMode(fd, replaced->st_mode & 0777) != 0) return abandon(lastError(), true);
    }
    size_t offset = 0;
    while (offset < bytes.size()) {
        ssize_t written = files.write(fd, bytes.data() + offset, bytes.size() - offset);
        if (written < 0) {
            if (errno == EINTR) continue;
            return abandon(lastError(), true);
        }
        if (written == 0) return abandon(std::make_error_code(std::errc::io_error), true);
        offset += static_cast<size_t>(written);
    }
    if (files.syncFile(fd) != 0) return abandon(lastError(), true);
    if (files.close(fd) != 0) return abandon(lastError(), false);
    if (usersFile) {
        if (std::error_code error = placeInRegularFileOnly(files, temporary, path, made)) return error;
    } else if (files.rename(temporary, path) != 0) {
        return abandon(lastError(), false);
    }
    // The new file is in place; without this sync a power cut could still lose
    // the rename, so the caller hears about it.
    if (files.syncDirectory(folder) != 0) return lastError();
    return {};
}

std::optional<std::string> readFile(const std::string& path, std::error_code* error, std::uint64_t maxBytes) {
    auto fail = [&](std::error_code code) -> std::optional<std::string> {
        if (error) *error = code;
        return std::nullopt;
    };
    // Without O_NONBLOCK a FIFO planted where a file is expected would block
    // the open until some writer appeared; regular files ignore the flag.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(lastError());
    struct stat info {};
    std::error_code code;
    if (::fstat(fd, &info) != 0) {
        code = lastError();
    } else if (S_ISDIR(info.st_mode)) {
        code = std::make_error_code(std::errc::is_a_directory);
    } else if (!S_ISREG(info.st_mode)) {
        code = std::make_error_code(std::errc::invalid_argument);
    } else if (static_cast<std::uint64_t>(info.st_size) > maxBytes) {
        code = std::make_error_code(std::errc::file_too_large);
    }
    if (code) {
        ::close(fd);
        return fail(code);
    }
    std::string content;
    content.reserve(static_cast<size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            code = lastError();
            ::close(fd);
            return fail(code);
        }
        if (got == 0) break;
        content.append(buffer, static_cast<size_t>(got));
        // A file that grows while it is read (or one whose size says nothing,
        // as in /proc) is held to the bound as well.
        if (content.size() > maxBytes) {
            ::close(fd);
            return fail(std::make_error_code(std::errc::file_too_large));
        }
    }
    ::close(fd);
    if (error) error->clear();
    return content;
}

std::string readFileProblem(const std::string& path, std::error_code error, std::uint64_t maxBytes) {
    if (error == std::errc::no_such_file_or_directory) return "there is no such file";
    if (error == std::errc::is_a_directory) return "it is a folder";
    if (error == std::errc::too_many_symbolic_link_levels) return "it is a loop of symbolic links";
    if (error == std::errc::file_too_large) {
        // The bounds are whole KiB or MiB.
        return "it is larger than " + (maxBytes >= (1u << 20) ? std::to_string(maxBytes >> 20) + " MiB"
                                                              : std::to_string(maxBytes >> 10) + " KiB");
    }
    if (error == std::errc::invalid_argument) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? notRegularKind(info.st_mode) : "it is not a regular file";
    }
    return "it cannot be read: " + error.message();
}

std::string notRegularFile(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return {};
    return notRegularKind(info.st_mode);
}

std::error_code tryNewFileIn(const std::string& folder) {
    std::string probe = joinPath(folder, ".corvane-probe-XXXXXX");
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) return lastError();
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

std::string appendProblem(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return "it is a folder, not a file";
        // Non-blocking: a FIFO without a reader is refused, not waited for.
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return lastError().message();
        const bool takes = ::write(fd, "", 0) == 0;
        const std::error_code error = lastError();
        ::close(fd);
        return takes ? std::string() : error.message();
    }
    if (errno != ENOENT) return lastError().message();
    const std::string folder = parentOf(path);
    struct stat folderInfo {};
    if (::stat(folder.c_str(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode)) return "there is no folder " + folder;
    const std::error_code error = tryNewFileIn(folder);
    if (error == std::errc::no_such_file_or_directory) return "the folder " + folder + " takes no new files";
    return error ? error.message() : std::string();
}

std::optional<uint64_t> fileSize(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return static_cast<uint64_t>(info.st_size);
}

bool fileExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::error_code createDirectories(const std::string& path, mode_t mode) {
    if (path.empty()) return std::make_error_code(std::errc::invalid_argument);
    if (isDirectory(path)) return {};
    FileSystem& files = FileSystem::current();
    // Walk down from the root, creating each missing level.
    size_t position = 0;
    while (position != std::string::npos) {
        position = path.find('/', position + 1);
        std::string prefix = path.substr(0, position);
        if (prefix.empty() || isDirectory(prefix)) continue;
        if (files.makeDirectory(prefix, mode) != 0 && errno != EEXIST) return lastError();
        if (!isDirectory(prefix)) return std::make_error_code(std::errc::not_a_directory);
    }
    return {};
}

std::error_code removeItem(const std::string& path) {
    if (!fileExists(path)) return std::make_error_code(std::errc::no_such_file_or_directory);
    std::error_code error;
    fs::remove_all(fs::path(path), error);
    return error;
}

std::error_code moveItem(const std::string& from, const std::string& to) {
    if (!fileExists(from)) return std::make_error_code(std::errc::no_such_file_or_directory);
    if (fileExists(to)) return std::make_error_code(std::errc::file_exists);
    if (FileSystem::current().rename(from, to) != 0) return lastError();
    return {};
}

std::string moveAside(const std::string& path) {
    for (int attempt = 1; attempt < 1000; ++attempt) {
        std::string target = path + ".corrupt";
        if (attempt > 1) {
            target += '-';
            target += std::to_string(attempt);
        }
        std::error_code error = moveItem(path, target);
        if (!error) return target;
        if (error != std::errc::file_exists) break;
    }
    return {};
}

std::optional<std::vector<std::string>> listDirectory(const std::string& folder, std::error_code* error) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        if (error) *error = lastError();
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    if (error) error->clear();
    return names;
}

std::optional<std::string> createTemporaryFile(const std::string& folder, std::string_view prefix,
                                               std::error_code* error) {
    if (prefix.find('/') != std::string_view::npos) {
        if (error) *error = std::make_error_code(std::errc::invalid_argument);
        return std::nullopt;
    }
    std::string path = folder + "/" + std::string(prefix) + "XXXXXX";
    FileSystem& files = FileSystem::current();
    int fd = files.makeTemporary(path, 0600);
    if (fd < 0) {
        if (error) *error = lastError();
        return std::nullopt;
    }
    files.close(fd);
    if (error) error->clear();
    return path;
}

namespace {

// As the kernel gives up on a path.
constexpr int kMaxLinks = 40;

}  // namespace

std::vector<std::string> resolvedComponents(const std::string& path, const LinkCheck& check, std::string* stopped) {
    std::vector<std::string> pending;  // reversed: the next component is at the back
    auto pushFront = [&pending](const std::string& text) {
        std::vector<std::string> parts;
        size_t start = 0;
        while (start <= text.size()) {
            size_t slash = text.find('/', start);
            if (slash == std::string::npos) slash = text.size();
            if (slash > start) parts.push_back(text.substr(start, slash - start));
            start = slash + 1;
        }
        pending.insert(pending.end(), parts.rbegin(), parts.rend());
    };
    pushFront(path);
    if (path.empty() || path.front() != '/') {
        char cwd[4096];
        if (!::getcwd(cwd, sizeof cwd)) return {};
        pushFront(cwd);
    }

    std::vector<std::string> result;
    int links = 0;
    while (!pending.empty()) {
        std::string part = std::move(pending.back());
        pending.pop_back();
        if (part == ".") continue;
        if (part == "..") {
            if (!result.empty()) result.pop_back();
            continue;
        }
        std::string folder;
        for (const std::string& done : result) folder += "/" + done;
        const std::string candidate = folder + "/" + part;
        if (folder.empty()) folder = "/";
        struct stat info {};
        if (::lstat(candidate.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
            // A dangling link counts too: writing through it would create its target.
            if (check) {
                if (std::optional<std::string> reason = check(candidate, folder)) {
                    if (stopped) *stopped = std::move(*reason);
                    return {};
                }
            }
            if (++links > kMaxLinks) return {};
            std::string target(4096, '\0');
            ssize_t length = ::readlink(candidate.c_str(), target.data(), target.size());
            if (length < 0) return {};
            target.resize(static_cast<size_t>(length));
            if (!target.empty() && target.front() == '/') result.clear();
            pushFront(target);
            continue;
        }
        result.push_back(std::move(part));
    }
    result.insert(result.begin(), "/");
    return result;
}

bool isInside(const std::string& folder, const std::string& path) {
    if (folder.empty() || path.empty()) return false;
    if (folder.find('\0') != std::string::npos || path.find('\0') != std::string::npos) return false;
    std::string candidate = path.front() == '/' ? path : folder + "/" + path;
    std::vector<std::string> base = resolvedComponents(folder);
    std::vector<std::string> target = resolvedComponents(candidate);
    if (base.empty() || target.empty()) return false;
    // Strictly inside: the folder itself does not count.
    if (target.size() <= base.size()) return false;
    return std::equal(base.begin(), base.end(), target.begin());
}

std::optional<std::string> resolveInside(const std::string& folder, const std::string& name) {
    if (!isInside(folder, name)) return std::nullopt;
    if (!name.empty() && name.front() == '/') return name;
    std::string joined = folder;
    if (joined.empty() || joined.back() != '/') joined += '/';
    return joined + name;
}

std::vector<std::string> splitPathList(std::string_view list) {
    std::vector<std::string> paths;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string_view::npos) end = list.size();
        if (end > start) paths.emplace_back(list.substr(start, end - start));
        start = end + 1;
    }
    return paths;
}

}  // namespace platform
