/*
 * Runs an HTTP server on its own thread, inflates each posted body and keeps the uploads under one
 * mutex for callers on other threads. A request is inflated, numbered and given a status, dumped
 * if asked, recorded, passed to the callback and only then answered, so a waiter may see an upload
 * before its client has the reply. start() binds before it spawns the thread, and stop(), which
 * the destructor also calls, joins it.
 */
#include "tools/analytics_collector/analytics_collector.h"

#include <zlib.h>

#include <httplib.h>

#include <chrono>

#include "platform/foundation/files.h"
#include "platform/foundation/text.h"
#include "tools/service_program/service_program.h"

namespace collector {

struct AnalyticsCollector::Impl {
    Options options;
    httplib::Server server;
    std::thread listenThread;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::deque<int> statuses;                     // guarded by mutex
    int arrived = 0;                              // guarded by mutex; uploads that came, for their numbers
    std::vector<Upload> received;                 // guarded by mutex
    std::function<void(const Upload&)> onUpload;  // guarded by mutex; called outside it
    bool stopped = false;
};

std::optional<std::string> inflateBody(const std::string& data, size_t limit) {
    z_stream z{};
    // 47 is 32 + 15: detect which header it is, with the largest window (32 KiB).
    if (inflateInit2(&z, 47) != Z_OK) return std::nullopt;  // gzip or zlib header
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buf[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
        // Checked after the append, so the text can pass the limit by up to one buffer before it
        // is dropped. Any code but Z_STREAM_END would do: it ends the loop and makes the result
        // nothing, even if this was the last piece.
        if (out.size() > limit) rc = Z_MEM_ERROR;
        if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // cut short
    }
    inflateEnd(&z);
    // Empty input never reaches the end of a stream, so it gives nothing as well.
    if (rc != Z_STREAM_END) return std::nullopt;
    return out;
}

std::unique_ptr<AnalyticsCollector> AnalyticsCollector::start(const Options& options, std::string* error) {
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    // The handler and the thread keep this pointer; it stays valid when the unique_ptr moves into
    // the collector, as the Impl itself does not move.
    Impl* raw = impl.get();
    raw->server.set_payload_max_length(8u << 20);
    raw->server.set_socket_options(localservice::setListeningOptions);
    raw->server.Post("/app.gif", [raw](const httplib::Request& req, httplib::Response& res) {
        Upload upload;
        upload.contentType = req.get_header_value("Content-Type");
        upload.contentEncoding = req.get_header_value("Content-Encoding");
        upload.body = req.body;
        upload.json = inflateBody(req.body);
        {
            // Number and status are taken under one lock, so uploads handled at the same time use
            // up the script in the order of their numbers.
            std::lock_guard lock(raw->mutex);
            upload.number = ++raw->arrived;
            if (!raw->statuses.empty()) {
                upload.status = raw->statuses.front();
                raw->statuses.pop_front();
            }
        }
        if (!raw->options.dumpFolder.empty() && upload.json) {
            const std::string path = raw->options.dumpFolder + "/upload-" + std::to_string(upload.number) + ".json";
            // Read and write for everyone, less the umask, as any file a tool writes.
            if (const std::error_code error = platform::writeFileAtomically(path, *upload.json, 0666)) {
                // Replaces the scripted status, which stays used up.
                upload.status = 500;
                upload.dumpProblem = "cannot write " + platform::escapedControls(path) + ": " + error.message();
            }
        }
        std::function<void(const Upload&)> onUpload;
        {
            std::lock_guard lock(raw->mutex);
            // Recorded after the dump, so whoever sees the upload finds its file written or
            // dumpProblem set. Uploads handled at the same time may land here out of number order.
            raw->received.push_back(upload);
            // Called from a copy after the lock is released, so the callback may call uploads() or
            // setOnUpload() without deadlock.
            onUpload = raw->onUpload;
        }
        raw->changed.notify_all();
        if (onUpload) onUpload(upload);
        res.status = upload.status;
        res.set_content("", "image/gif");
    });
    int port = options.port == 0 ? raw->server.bind_to_any_port(options.host)
                                 : (raw->server.bind_to_port(options.host, options.port) ? options.port : -1);
    if (port <= 0) {
        if (error) *error = localservice::listenProblem(options.host, options.port);
        return nullptr;
    }
    // listen_after_bind() blocks until the server stops. start() returns only once it runs,
    // because httplib's stop() acts only on a running server and the join would otherwise wait
    // forever.
    raw->listenThread = std::thread([raw] { raw->server.listen_after_bind(); });
    while (!raw->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::unique_ptr<AnalyticsCollector> c(new AnalyticsCollector(std::move(impl)));
    c->port_ = port;
    return c;
}

AnalyticsCollector::AnalyticsCollector(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

AnalyticsCollector::~AnalyticsCollector() { stop(); }

std::string AnalyticsCollector::endpoint() const { return localservice::httpBase(impl_->options.host, port_); }

void AnalyticsCollector::script(std::vector<int> statuses) {
    std::lock_guard lock(impl_->mutex);
    impl_->statuses.assign(statuses.begin(), statuses.end());
}

std::vector<Upload> AnalyticsCollector::uploads() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->received;
}

// Counts from the start of the collector, not from this call: after two uploads, n = 3 waits for
// one more. False when the time runs out first.
bool AnalyticsCollector::waitForUploads(size_t n, int timeoutMs) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [&] { return impl_->received.size() >= n; });
}

void AnalyticsCollector::setOnUpload(std::function<void(const Upload&)> onUpload) {
    std::lock_guard lock(impl_->mutex);
    impl_->onUpload = std::move(onUpload);
}

void AnalyticsCollector::stop() {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopped) return;
        impl_->stopped = true;
    }
    // Stopped and joined without the mutex, since handlers still running need it to finish.
    impl_->server.stop();
    if (impl_->listenThread.joinable()) impl_->listenThread.join();
}

}  // namespace collector
