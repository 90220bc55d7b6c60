/*
 * Records the time and a short stack text when a signal or an uncaught exception ends the process,
 * then hands over to whatever handled it before. Registering opens the crash file and saves the
 * old dispositions; the handlers append through the shared descriptor and put back what was saved.
 * A later import splits the file at its markers and passes the reports to a sink. A mutex orders
 * installing and removing, but handlers read the shared state without it, hence the atomic
 * descriptor and counter.
 */
#include "analytics/mob_stat_exception.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <typeinfo>

#include <cxxabi.h>

#include "analytics/mob_stat_session.h"
#include "platform/foundation/files.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/text.h"

namespace {

constexpr int kSignals[] = {SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS, SIGPIPE};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
constexpr int kMaxReports = 10;
// writeReport writes both markers and importPendingReports searches for them, so the two must
// change together.
constexpr const char* kReportStart = "REPORT ";
constexpr const char* kReportEnd = "END\n";

std::atomic<int> gReports{0};
std::atomic<int> gCrashFd{-1};
std::mutex gInstallMutex;  // install and remove; never taken in a handler
// An entry is meaningful only where gHandled is true at the same index.
struct sigaction gPrevious[kSignalCount];
bool gHandled[kSignalCount] = {};
std::atomic<bool> gRegistered{false};
std::terminate_handler gPreviousTerminate = nullptr;

// ---- async-signal-safe writing

void writeAll(int fd, const char* bytes, size_t n) {
    // write may take fewer bytes than asked, so the loop sends the rest; an error drops what
    // remains.
    while (n > 0) {
        ssize_t w = ::write(fd, bytes, n);
        if (w <= 0) return;
        bytes += w;
        n -= static_cast<size_t>(w);
    }
}

void writeText(int fd, const char* text) { writeAll(fd, text, std::strlen(text)); }

void writeNumber(int fd, long long v) {
    char buf[24];
    int i = sizeof buf;
    bool negative = v < 0;
    // Negating as unsigned also works for the smallest long long, whose magnitude no signed value
    // holds. Digits fill the buffer from its end: -45 puts '5' at 23, '4' at 22 and '-' at 21, and
    // three bytes are written.
    unsigned long long u = negative ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
        buf[--i] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u && i > 1);
    if (negative) buf[--i] = '-';
    writeAll(fd, buf + i, sizeof buf - i);
}

// One report: "REPORT <ms since 1970>\n", the symbol lines, "END\n".
void writeReport(const char* headline) {
    int fd = gCrashFd.load();
    // The descriptor is -1 before registering, after removal and when the file could not be
    // opened.
    if (fd < 0) return;
    void* frames[128];
    int n = ::backtrace(frames, 128);
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    writeText(fd, kReportStart);
    // 12 s and 345678901 ns give 12000 + 345 = 12345.
    writeNumber(fd, static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
    writeText(fd, "\n");
    if (headline) {
        writeText(fd, headline);
        writeText(fd, "\n");
    }
    // Skips the four innermost frames and writes at most five: n = 7 gives frames 4 to 6, n = 20
    // gives 4 to 8.
    if (n > 4) ::backtrace_symbols_fd(frames + 4, n - 4 < 5 ? n - 4 : 5, fd);
    writeText(fd, kReportEnd);
}

// Puts back every disposition the handlers replaced, and the terminate handler.
void restoreDispositions() {
    for (int i = 0; i < kSignalCount; ++i)
        if (gHandled[i]) ::sigaction(kSignals[i], &gPrevious[i], nullptr);
}

void HandleSignal(int signo) {
    // fetch_add returns the old count, so the tenth call sees 9 and still reports, while the
    // eleventh sees 10 and only passes the signal on.
    if (gReports.fetch_add(1) + 1 <= kMaxReports) writeReport(nullptr);
    restoreDispositions();
    // Blocked while this handler runs; delivered with the old disposition as it returns.
    ::raise(signo);
}

void HandleUncaughtException() {
    if (gReports.fetch_add(1) + 1 <= kMaxReports) {
        // Not in a signal handler here: the exception's type and message may be looked at.
        std::string headline = "uncaught exception";
        // Null when terminate was called without an active exception; the general headline then
        // stays.
        if (auto e = std::current_exception()) {
            int status = 0;
            const std::type_info* type = abi::__cxa_current_exception_type();
            char* name = type ? abi::__cxa_demangle(type->name(), nullptr, nullptr, &status) : nullptr;
            headline = name ? name : (type ? type->name() : "unknown");
            std::free(name);
            try {
                // Rethrowing is how the message is reached; an exception not derived from
                // std::exception keeps its type name only.
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                headline += std::string(": ") + ex.what();
            } catch (...) {}
        }
        // Keeps the headline on one line of the report.
        for (char& c : headline)
            if (c == '\n') c = ' ';
        writeReport(headline.c_str());
    }
    // Done before the process is aborted, so that the resulting SIGABRT does not reach
    // HandleSignal and add a second report.
    restoreDispositions();
    std::terminate_handler previous = gPreviousTerminate;
    std::set_terminate(previous);
    // The previous handler reports the exception with its type and message unchanged and ends the process.
    if (previous) previous();
    std::abort();
}

}  // namespace

std::string VururMobStatExceptionHandler::crashFilePath() {
    return platform::joinPath(platform::libraryDirectory(), "analytics_crash.log");
}

void VururMobStatExceptionHandler::registerUncaughtExceptionHandler() {
    std::lock_guard lock(gInstallMutex);
    if (gRegistered.load()) return;
    // Loads the unwinder now, so the first backtrace inside a handler does not.
    void* warm[4];
    ::backtrace(warm, 4);
    platform::createDirectories(platform::libraryDirectory(), 0700);
    // Opened here so a handler needs only the descriptor. O_APPEND keeps reports not yet imported.
    // If opening fails, the handlers are still installed but record nothing.
    int fd = ::open(crashFilePath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    gCrashFd.store(fd);
    for (int i = 0; i < kSignalCount; ++i) {
        struct sigaction current {};
        gHandled[i] = false;
        if (::sigaction(kSignals[i], nullptr, &current) != 0) continue;
        // sa_handler is the valid member only without SA_SIGINFO, so the flag is tested first.
        if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;  // the process ignores it
        struct sigaction mine {};
        mine.sa_handler = HandleSignal;
        sigemptyset(&mine.sa_mask);
        // Uses the thread's alternate signal stack if it has one, which matters when the normal
        // stack has overflowed.
        mine.sa_flags = SA_ONSTACK;
        if (::sigaction(kSignals[i], &mine, &gPrevious[i]) == 0) gHandled[i] = true;
    }
    gPreviousTerminate = std::set_terminate(HandleUncaughtException);
    gRegistered.store(true);
}

void VururMobStatExceptionHandler::unregisterUncaughtExceptionHandler() {
    std::lock_guard lock(gInstallMutex);
    if (!gRegistered.load()) return;
    std::set_terminate(gPreviousTerminate);
    restoreDispositions();
    for (bool& h : gHandled) h = false;
    // Swapped for -1 before closing, so a report begun afterwards finds no file instead of a
    // closed descriptor.
    int fd = gCrashFd.exchange(-1);
    if (fd >= 0) ::close(fd);
    gRegistered.store(false);
}

bool VururMobStatExceptionHandler::isRegistered() { return gRegistered.load(); }

std::string VururMobStatExceptionHandler::backtrace(VururMobStatExceptionSink& sink) {
    void* frames[128];
    int n = ::backtrace(frames, 128);
    std::string text;
    if (n > 4) {
        char** symbols = ::backtrace_symbols(frames, n);
        for (int i = 4; i < n && i < 9 && symbols; ++i) {
            text += symbols[i];
            text += '\n';
        }
        std::free(symbols);
    }
    // A record is stored even when the stack was too shallow or the symbols failed; its text is
    // then empty.
    sink.putException(statExceptionRecord(statNowMilliseconds(), text));
    return text;
}

int VururMobStatExceptionHandler::importPendingReports(VururMobStatExceptionSink& log) {
    std::string path = crashFilePath();
    auto bytes = platform::readFile(path);
    if (!bytes || bytes->empty()) return 0;
    // Take the file first: a handler of this process writes to a new one.
    platform::removeItem(path);
    int count = 0;
    size_t pos = 0;
    // A report cut short by the dying process (no END) is kept as far as it got.
    constexpr size_t kMaxReportBytes = 16 * 1024;
    // One call takes at most 100 reports.
    while ((pos = bytes->find(kReportStart, pos)) != std::string::npos && count < 100) {
        size_t lineEnd = bytes->find('\n', pos);
        if (lineEnd == std::string::npos) break;
        double time = std::atof(bytes->substr(pos + std::strlen(kReportStart), lineEnd - pos).c_str());
        size_t end = bytes->find(kReportEnd, lineEnd + 1);
        size_t next = bytes->find(kReportStart, lineEnd + 1);
        // The nearer marker ends the report. npos is the largest size_t, so a missing marker loses
        // to one that was found; with neither, the text runs to the end of the file.
        size_t stop = std::min(end, next);
        if (stop == std::string::npos) stop = bytes->size();
        std::string text = bytes->substr(lineEnd + 1, std::min(stop - (lineEnd + 1), kMaxReportBytes));
        log.putException(statExceptionRecord(time, platform::sanitizeUtf8(text)));
        ++count;
        // If the next start marker ended this report, the search finds it again right here, so a
        // cut-off report does not swallow its successor.
        pos = stop;
    }
    return count;
}
