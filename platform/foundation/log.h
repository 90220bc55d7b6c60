#pragma once

// The device log: one process-wide stream of text lines with a level.
//
// Lines go to a sink, standard error by default. Tests install a LogCapture to
// collect the lines instead and assert on them. Every call is thread-safe; a
// sink is called with the log's lock held, so a sink must not log itself.
//
// Passwords, tokens and session ids are never written here: callers pass them
// through redact() first.

#include <cstdarg>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class LogLevel { Debug = 0, Info = 1, Warning = 2, Error = 3 };

// "DEBUG", "INFO", "WARNING", "ERROR".
const char* logLevelName(LogLevel level);

// Receives each message (without any prefix) that passes the minimum level.
using LogSink = std::function<void(LogLevel level, std::string_view message)>;

void log(LogLevel level, std::string_view message);
void logDebug(std::string_view message);
void logInfo(std::string_view message);
void logWarning(std::string_view message);
void logError(std::string_view message);

// printf-style convenience; the text is formatted in full before it is logged.
void logFormat(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatTextV(const char* format, va_list args);

// Messages below this level are dropped before they reach any sink (default Debug).
void setMinimumLogLevel(LogLevel level);
LogLevel minimumLogLevel();

// Replaces the sink and returns the previous one. An empty sink restores the
// default standard-error sink, which writes "<time> corvane[<pid>] <LEVEL> <message>".
LogSink setLogSink(LogSink sink);

// What a secret becomes in a log line: "<redacted>" (or "" for an empty
// secret), so neither its text nor its length shows.
std::string redact(std::string_view secret);

// Collects every logged line while it lives, instead of the current sink, and
// restores that sink when destroyed. Captures nest: the innermost one
// collects. Lines logged on any thread are collected.
class LogCapture {
public:
    struct Entry {
        LogLevel level;
        std::string message;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Entry> entries() const;
    std::vector<std::string> lines() const;
    // True when some collected message contains `text`.
    bool contains(std::string_view text) const;
    size_t count() const;
    void clear();

private:
    struct State;
    std::shared_ptr<State> state_;
    LogSink previous_;
};

}  // namespace platform
