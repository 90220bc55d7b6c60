#pragma once
// A local stand-in for the analytics collector: it takes POST "/app.gif",
// gunzips the body whatever the headers say, keeps every upload and answers
// each with the next scripted status (200 once the script is used up).
// Listens on 127.0.0.1 only, on a free port unless one is asked for.
//
// With a dump folder, the JSON of each upload that is gzip or zlib data is
// written to FOLDER/upload-N.json (N: its number) before the upload is
// answered. One whose file cannot be written is answered 500, whatever the
// script says, and its dumpProblem says why: the application takes any answer
// but 200 as a failed upload and keeps its log, so it never hears that an
// upload was taken whose file is not there.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace collector {

struct Upload {
    int number = 0;  // its place among the uploads, from 1
    std::string contentType;
    std::string contentEncoding;
    std::string body;                 // as received
    std::optional<std::string> json;  // the body gunzipped; nothing when it is not gzip or zlib data
    int status = 200;                 // what the collector answered
    std::string dumpProblem;          // "cannot write PATH: why", when its file could not be written
};

class AnalyticsCollector {
public:
    struct Options {
        std::string host = "127.0.0.1";
        int port = 0;            // 0: a free port
        std::string dumpFolder;  // where each upload's JSON is written; none when empty
    };
    // Nothing (and the reason) when it cannot listen.
    static std::unique_ptr<AnalyticsCollector> start(const Options& options, std::string* error = nullptr);
    ~AnalyticsCollector();

    int port() const { return port_; }
    // "http://HOST:PORT": the value of "STAT_ENDPOINT".
    std::string endpoint() const;

    // Statuses for the next uploads, in order; 200 after them.
    void script(std::vector<int> statuses);
    std::vector<Upload> uploads() const;
    // Waits (real time) until at least n uploads arrived.
    bool waitForUploads(size_t n, int timeoutMs = 5000) const;
    void setOnUpload(std::function<void(const Upload&)> onUpload);
    void stop();

private:
    struct Impl;
    explicit AnalyticsCollector(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

// gzip or zlib data inflated, at most `limit` bytes; nothing when it is not
// such data, is cut short, or inflates past the limit.
std::optional<std::string> inflateBody(const std::string& data, size_t limit = 64u << 20);

}  // namespace collector
