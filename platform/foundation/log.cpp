/*
 * Filters messages by level and hands each one that passes to a single replaceable sink under one
 * process-wide mutex, or writes it to standard error when no sink is set. The level is an atomic
 * outside that mutex, so a dropped message takes no lock. LogCapture builds on setLogSink: it
 * swaps in a sink that appends to state shared with the capture, and puts the former sink back at
 * its end.
 */
#include "platform/foundation/log.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "platform/foundation/no_destructor.h"

namespace platform {
namespace {

// Held while a sink runs, so once setLogSink returns, the sink it replaced is no longer running.
// It is not recursive, so a sink must not call setLogSink either.
std::mutex& logMutex() {
    static std::mutex mutex;
    return mutex;
}

std::atomic<int> gMinimumLevel{static_cast<int>(LogLevel::Debug)};

// The message is printed with an explicit length because a string_view need not end in a null
// byte. Milliseconds are cut, not rounded: 7900000 ns prints as .007.
void writeToStandardError(LogLevel level, std::string_view message) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    // One fprintf per line so lines from several threads never interleave.
    fprintf(stderr, "%s.%03ld corvane[%d] %s %.*s\n", stamp, now.tv_nsec / 1000000L, static_cast<int>(getpid()),
            logLevelName(level), static_cast<int>(message.size()), message.data());
}

LogSink& currentSink() {
    // Empty: standard error. Never destroyed: any thread may log while the process exits.
    static NoDestructor<LogSink> sink;
    return *sink;
}

}  // namespace

const char* logLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Debug: return "DEBUG";
        case LogLevel::Info: return "INFO";
        case LogLevel::Warning: return "WARNING";
        case LogLevel::Error: return "ERROR";
    }
    return "INFO";
}

void log(LogLevel level, std::string_view message) {
    if (static_cast<int>(level) < gMinimumLevel.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> lock(logMutex());
    LogSink& sink = currentSink();
    if (sink) {
        sink(level, message);
    } else {
        writeToStandardError(level, message);
    }
}

void logDebug(std::string_view message) { log(LogLevel::Debug, message); }
void logInfo(std::string_view message) { log(LogLevel::Info, message); }
void logWarning(std::string_view message) { log(LogLevel::Warning, message); }
void logError(std::string_view message) { log(LogLevel::Error, message); }

// Formats into a stack buffer first, and again into a string when the text does not fit. A length
// of 255 fits beside the terminator; 256 allocates 257 bytes, prints, then trims the terminator. A
// format error gives an empty string.
std::string formatTextV(const char* format, va_list args) {
    va_list copy;
    // vsnprintf uses up the list it is given, so the first pass takes a copy and `args` stays
    // fresh for the second.
    va_copy(copy, args);
    char small[256];
    int needed = vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (needed < 0) return {};
    if (static_cast<size_t>(needed) < sizeof small) return std::string(small, needed);
    std::string text(static_cast<size_t>(needed) + 1, '\0');
    vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(needed));
    return text;
}

std::string formatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatTextV(format, args);
    va_end(args);
    return text;
}

void logFormat(LogLevel level, const char* format, ...) {
    // Checked here to skip the formatting; log() checks again.
    if (static_cast<int>(level) < gMinimumLevel.load(std::memory_order_relaxed)) return;
    va_list args;
    va_start(args, format);
    std::string text = formatTextV(format, args);
    va_end(args);
    log(level, text);
}

void setMinimumLogLevel(LogLevel level) { gMinimumLevel.store(static_cast<int>(level), std::memory_order_relaxed); }

LogLevel minimumLogLevel() { return static_cast<LogLevel>(gMinimumLevel.load(std::memory_order_relaxed)); }

LogSink setLogSink(LogSink sink) {
    std::lock_guard<std::mutex> lock(logMutex());
    // Moved out so that the old sink is destroyed by the caller, after the lock is released.
    LogSink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}

std::string redact(std::string_view secret) { return secret.empty() ? std::string() : std::string("<redacted>"); }

struct LogCapture::State {
    mutable std::mutex mutex;
    std::vector<Entry> entries;
};

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
    std::shared_ptr<State> state = state_;
    // The sink holds the state, not `this`, and copies the message because the view is the
    // caller's. The lock order is the log's mutex, then the state's; the readers below take only
    // the second.
    previous_ = setLogSink([state](LogLevel level, std::string_view message) {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->entries.push_back(Entry{level, std::string(message)});
    });
}

// Captures must end in the reverse order of their creation, or the sink of an ended capture is put
// back.
LogCapture::~LogCapture() { setLogSink(std::move(previous_)); }

std::vector<LogCapture::Entry> LogCapture::entries() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->entries;
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::vector<std::string> lines;
    lines.reserve(state_->entries.size());
    for (const Entry& entry : state_->entries) lines.push_back(entry.message);
    return lines;
}

bool LogCapture::contains(std::string_view text) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (const Entry& entry : state_->entries) {
        if (entry.message.find(text) != std::string::npos) return true;
    }
    return false;
}

size_t LogCapture::count() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->entries.size();
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->entries.clear();
}

}  // namespace platform
