#include "tools/corvane_run/places.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/foundation/files.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/text.h"

namespace runplaces {

namespace {

// A name no one else can have chosen: 64 random bits.
std::string randomSuffix() {
    std::uint64_t bits = 0;
    if (getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits))
        bits = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (static_cast<std::uint64_t>(getpid()) << 32);
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, bits);
    return text;
}

// Closes every descriptor from 3 up but `keep`.
void closeAllBut(std::vector<int> keep) {
    std::sort(keep.begin(), keep.end());
    unsigned from = 3;
    for (int fd : keep) {
        if (static_cast<unsigned>(fd) > from) close_range(from, static_cast<unsigned>(fd) - 1, 0);
        from = std::max(from, static_cast<unsigned>(fd) + 1);
    }
    close_range(from, ~0U, 0);
}

// The watcher: makes the folder in `base`, tells the run its path (or "!"
// and why none could be made) on `told`, then waits until `alive` has no
// writer left and removes the folder.
[[noreturn]] void watch(const std::string& base, int alive, int told, pid_t run) {
    const int null = open("/dev/null", O_RDWR);
    for (int fd : {0, 1, 2}) dup2(null, fd);
    closeAllBut({alive, told});
    std::string path;
    int made = -1;
    for (int tries = 0; tries < 16 && made != 0; ++tries) {
        path = base + "/tmp." + randomSuffix();
        made = mkdir(path.c_str(), 0700);
        if (made != 0 && errno != EEXIST) break;
    }
    if (made != 0) {
        writeAll(told, "!" + std::string(std::strerror(errno)));
        _exit(0);
    }
    // Written in too: a full file system takes a folder but no bytes.
    const std::string record = path + "/run";
    const int fd = open(record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    int why = fd < 0 ? errno : 0;
    if (fd >= 0) {
        if (!writeAll(fd, std::to_string(run) + "\n")) why = errno != 0 ? errno : ENOSPC;
        if (close(fd) != 0 && why == 0) why = errno;
    }
    if (why != 0) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
        writeAll(told, "!" + std::string(std::strerror(why)));
        _exit(0);
    }
    writeAll(told, path);
    close(told);
    char byte;
    while (true) {
        const ssize_t n = read(alive, &byte, 1);
        if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    _exit(0);
}

std::string shown(const std::string& path) { return platform::escapedControls(path); }

// What the entry at `name` in `folder` is when it is there but no regular file.
std::string notRegular(int folder, const char* name) {
    struct stat st {};
    if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISREG(st.st_mode)) return "";
    if (S_ISLNK(st.st_mode)) return "a symbolic link";
    if (S_ISDIR(st.st_mode)) return "a folder";
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    return "a device";
}

bool alive(pid_t pid) { return pid > 0 && pid != getpid() && (kill(pid, 0) == 0 || errno == EPERM); }

// The process that took a lock (flock) on the file `st` is, from a list of
// locks as the system writes it (/proc/locks, or a descriptor's "lock:" lines
// in /proc/PID/fdinfo); 0 when it lists none.
pid_t lockTaker(std::istream& list, const struct stat& st) {
    for (std::string line; std::getline(list, line);) {
        std::istringstream fields(line);
        std::string number, kind, advisory, mode, file;
        if (line.rfind("lock:", 0) == 0) fields >> number;
        long pid = 0;
        if (!(fields >> number >> kind) || kind != "FLOCK") continue;  // "->": a waiter
        if (!(fields >> advisory >> mode >> pid >> file)) continue;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(file.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
        if (major == ::major(st.st_dev) && minor == ::minor(st.st_dev) && inode == st.st_ino)
            return static_cast<pid_t>(pid);
    }
    return 0;
}

// The living process, other than this one, that holds the lock on the
// folder open as `fd`: the one that took it, else (when that one has ended
// and left it to a program it started) one that holds the locked descriptor.
// A process that merely has the folder open is never named.
std::optional<pid_t> lockHolder(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return std::nullopt;
    std::ifstream locks("/proc/locks");
    if (const pid_t taker = lockTaker(locks, st); alive(taker)) return taker;
    // (Processes come and go as they are read: a folder that cannot be read
    // on, as one whose process has just ended, ends its own walk only.)
    namespace fs = std::filesystem;
    std::error_code error;
    for (fs::directory_iterator process("/proc", error), end; !error && process != end; process.increment(error)) {
        const std::string name = process->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
        if (pid == getpid()) continue;
        std::error_code unreadable;
        for (fs::directory_iterator info(process->path() / "fdinfo", unreadable); !unreadable && info != end;
             info.increment(unreadable)) {
            std::ifstream lines(info->path());
            if (lockTaker(lines, st) != 0 && alive(pid)) return pid;
        }
    }
    return std::nullopt;
}

// Whether a signal is waiting on `signals` within `ms`.
bool signalWithin(int signals, int ms) {
    pollfd fd{signals, POLLIN, 0};
    return poll(&fd, 1, ms) > 0;
}

}  // namespace

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<TemporaryFolder> makeTemporaryFolder(std::string& refusal) {
    const char* tmpdir = std::getenv("TMPDIR");
    const bool named = tmpdir != nullptr && *tmpdir != '\0';
    const std::string base = named ? tmpdir : "/tmp";
    auto refuse = [&](const std::string& why) {
        refusal = "cannot make the run's temporary folder in " + shown(base) + (named ? " (TMPDIR)" : "") + ": " + why;
        return std::nullopt;
    };
    int alive[2], told[2];
    if (pipe2(alive, O_CLOEXEC) != 0) return refuse(std::strerror(errno));
    if (pipe2(told, O_CLOEXEC) != 0) {
        const int why = errno;
        close(alive[0]);
        close(alive[1]);
        return refuse(std::strerror(why));
    }
    const pid_t run = getpid();
    const pid_t first = fork();
    if (first == 0) {
        // Of a session of its own, and no child of the run: neither a signal
        // to the run's group nor the run's end reaches it, and the run never
        // waits for it.
        setsid();
        if (fork() != 0) _exit(0);
        watch(base, alive[0], told[1], run);
    }
    const int forkError = errno;
    close(alive[0]);
    close(told[1]);
    if (first < 0) {
        close(alive[1]);
        close(told[0]);
        return refuse(std::strerror(forkError));
    }
    while (waitpid(first, nullptr, 0) < 0 && errno == EINTR) {}
    std::string answer;
    char buffer[512];
    for (ssize_t n; (n = read(told[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    close(told[0]);
    if (answer.empty() || answer[0] == '!') {
        close(alive[1]);
        return refuse(answer.empty() ? "its watcher could not start" : answer.substr(1));
    }
    return TemporaryFolder{answer, alive[1]};
}

Taking takeHome(const std::string& path, int signals, Home& home, std::string& refusal) {
    const std::string cannotKeep = "cannot keep the application's files in " + shown(path);
    std::vector<std::string> made;  // the folders the run made, deepest first
    int fd = -1;
    std::string ownRecord;  // the new record, until it is renamed over the name
    auto undo = [&] {
        if (!ownRecord.empty()) unlinkat(fd, ownRecord.c_str(), 0);
        if (fd >= 0) close(fd);
        for (const auto& folder : made) rmdir(folder.c_str());
    };
    auto refuse = [&](const std::string& line) {
        undo();
        refusal = line;
        return Taking::Refused;
    };
    // Judged as the program judges its home, before anything is made there.
    if (const auto why = platform::homeRefusal(path)) return refuse(cannotKeep + ": " + *why);
    // The folders missing on the way, which a refusal removes again.
    struct stat st {};
    for (std::string missing = path;;) {
        while (missing.size() > 1 && missing.back() == '/') missing.pop_back();
        if (lstat(missing.c_str(), &st) == 0 || errno != ENOENT) break;
        made.push_back(missing);
        const auto slash = missing.rfind('/');
        if (slash == std::string::npos) break;
        missing.resize(slash == 0 ? 1 : slash);
    }
    if (const std::string why = platform::homeProblem(path, true); !why.empty()) return refuse(cannotKeep + ": " + why);
    // Opened through the way judged above, the last link (when it is one)
    // followed by its full name and no further: the descriptor is the folder
    // judged, which the run then locks and writes in by the descriptor alone.
    char* real = realpath(path.c_str(), nullptr);
    if (real != nullptr) {
        fd = open(real, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        std::free(real);
    }
    struct stat named {
    }, opened{};
    if (fd < 0) return refuse(cannotKeep + ": it cannot be opened to be locked: " + std::strerror(errno));
    if (fstat(fd, &opened) != 0 || stat(path.c_str(), &named) != 0 || named.st_dev != opened.st_dev ||
        named.st_ino != opened.st_ino)
        return refuse(cannotKeep + ": it was replaced while it was being opened");
    if (const auto why = platform::homeRefusal(path)) return refuse(cannotKeep + ": " + *why);
    auto lockFile = [&](const std::string& kind) {
        return refuse(cannotKeep + ": its lock file .corvane-run.lock is " + kind + ", not a regular file");
    };
    if (const std::string kind = notRegular(fd, ".corvane-run.lock"); !kind.empty()) return lockFile(kind);
    // The record: a file no one else can have made, renamed over the name
    // once the home is the run's (which replaces a link, never follows one).
    const std::string name = ".corvane-run.lock." + randomSuffix();
    const int record = openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (record < 0) {
        // A folder that takes no new file (/proc) says that no such file exists.
        const std::string why = errno == ENOENT ? "it takes no new files" : std::strerror(errno);
        return refuse(cannotKeep + ": nothing can be written in it: " + why);
    }
    ownRecord = name;
    bool written = writeAll(record, std::to_string(getpid()) + "\n");
    int why = written ? 0 : (errno != 0 ? errno : ENOSPC);
    if (close(record) != 0 && why == 0) why = errno;
    if (why != 0) return refuse(cannotKeep + ": nothing can be written in it: " + std::strerror(why));
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // The programs of a run that has just ended are ending with it.
        auto holder = lockHolder(fd);
        bool taken = false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!holder && !taken && std::chrono::steady_clock::now() < until) {
            if (signalWithin(signals, 50)) {
                undo();
                return Taking::Interrupted;
            }
            taken = flock(fd, LOCK_EX | LOCK_NB) == 0;
            if (!taken) holder = lockHolder(fd);
        }
        if (!taken)
            return refuse("the home " + shown(path) + " is in use by " +
                          (holder ? "process " + std::to_string(*holder) : std::string("another process")) +
                          "; --home DIR runs in another folder");
    }
    if (const std::string kind = notRegular(fd, ".corvane-run.lock"); !kind.empty()) return lockFile(kind);
    if (renameat(fd, name.c_str(), fd, ".corvane-run.lock") != 0)
        return refuse(cannotKeep + ": its lock file .corvane-run.lock cannot be replaced: " + std::strerror(errno));
    // The home is the run's now: what it made of it stays.
    home.path = path;
    home.fd = fd;
    return Taking::Taken;
}

}  // namespace runplaces
