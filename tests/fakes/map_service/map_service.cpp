/*
 * Runs a small scriptable HTTP/1.1 server for tests, which can also misbehave on purpose. An
 * accept thread gives each connection its own worker, which parses requests, picks a reply by
 * handler, exact key, longest prefix or default, records the request and sends the reply with the
 * fault it asks for. One mutex guards the replies, the records and the lists of connections and
 * workers, and a condition variable wakes tests waiting on counts. Shutdown sets a flag, wakes the
 * accept thread and lets the destructor join the threads. Two helpers provide ports where a
 * connect hangs or is refused.
 */
#include "tests/fakes/map_service/map_service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "tools/service_program/service_program.h"

namespace fakes {

namespace {

std::string lower(std::string s) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char above 127 can be.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Also strips a trailing carriage return, so " 12 \r" gives "12".
std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

const char* reasonFor(int status) {
    switch (status) {
        case 200: return "OK";
        case 302: return "Found";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        // Other codes still get a well-formed status line, for example "HTTP/1.1 206 Status".
        default: return "Status";
    }
}

// Loops because send() may take only part of the data. MSG_NOSIGNAL turns a write to a closed peer
// into a false return instead of a SIGPIPE that would end the test process.
bool sendAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

// Returns the value still percent-encoded, from the first pair whose key matches in full. For
// "qt=rg&rc=7" and key "rc", the first pair ends at 5, the search resumes at 6 and "7" is
// returned. A missing key gives an empty string, as does an empty value.
std::string queryValue(const std::string& query, const std::string& key) {
    std::size_t pos = 0;
    while (pos <= query.size()) {
        std::size_t amp = query.find('&', pos);
        if (amp == std::string::npos) amp = query.size();
        const std::string pair = query.substr(pos, amp - pos);
        const std::size_t eq = pair.find('=');
        if (eq != std::string::npos && pair.substr(0, eq) == key) return pair.substr(eq + 1);
        pos = amp + 1;
    }
    return "";
}

// "a%2Fb" becomes "a/b". A percent sign without two hex digits after it is copied unchanged, and
// so is a plus sign.
std::string percentDecode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() + 0 && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string mapGzip(const std::string& plain) {
    z_stream zs{};
    // 31 is the largest window, 15, plus 16, which makes zlib write a gzip header and trailer
    // instead of its own.
    if (deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) return "";
    // deflateBound() covers the worst case, so the single Z_FINISH call below can complete; the
    // string is then cut to the bytes produced.
    std::string out(deflateBound(&zs, static_cast<uLong>(plain.size())) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    zs.avail_in = static_cast<uInt>(plain.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Names compare without regard to case and the first match wins. An absent header cannot be told
// from an empty one.
std::string MapRequest::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (lower(k) == lower(name)) return v;
    return "";
}

MapReply MapReply::text(std::string body, int status) {
    MapReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

MapReply MapReply::redirect(std::string location) {
    MapReply r;
    r.status = 302;
    r.body = "";
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

// Held jointly by the service's list and the worker, so stop() can still inspect the entry after
// the worker has ended. The flags are atomic because the worker changes them without taking the
// mutex.
struct MapService::Conn {
    int fd = -1;
    int id = 0;
    std::atomic<bool> idle{false};
    std::atomic<bool> closed{false};
    std::atomic<bool> closeWhenIdle{false};  // asked to close as soon as it waits for a request
};

// Throws when the socket cannot be opened. The thread starts last, because acceptLoop() uses both
// descriptors at once.
MapService::MapService(std::string host) : host_(std::move(host)) {
    default_ = MapReply::text("no reply set", 404);
    localservice::BoundSocket bound = localservice::listenSocket(host_, 0, 64, AF_INET);
    if (bound.fd < 0) throw std::runtime_error(bound.problem);
    listenFd_ = bound.fd;
    port_ = bound.port;
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

// The accept thread is joined first, so that no worker can be added afterwards. The workers are
// moved out and joined without the lock, since each needs mutex_ to finish. The descriptors close
// last, when no thread polls them.
MapService::~MapService() {
    stop();
    if (acceptThread_.joinable()) acceptThread_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
    if (listenFd_ >= 0) ::close(listenFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

// The flag is set before the eventfd is written, so the woken accept loop sees it. Connections are
// only shut down here; closing the descriptor is left to the worker that serves it.
void MapService::stop() {
    stopping_ = true;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& c : conns_)
        if (!c->closed) ::shutdown(c->fd, SHUT_RDWR);
    cv_.notify_all();
}

// The key is either the decoded "url" value of an rg request or a path without its query; it also
// serves as a prefix, see replyFor(). Setting a key again replaces its reply.
void MapService::set(const std::string& urlOrPath, MapReply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_[urlOrPath] = std::move(reply);
}

void MapService::setDefault(MapReply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    default_ = std::move(reply);
}

std::vector<MapRequest> MapService::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::size_t MapService::requestCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
}

// True as soon as n requests have been recorded since the start, false on timeout. Recording
// precedes sending, so the client may not have its reply yet.
bool MapService::waitForRequests(std::size_t n, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return requests_.size() >= n; });
}

bool MapService::waitForOpenConnectionsAtMost(int n, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return open_.load() <= n; });
}

void MapService::closeIdleConnections() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& c : conns_) {
        if (c->closed) continue;
        // A connection whose reply is out but whose serving thread has not yet
        // gone back to waiting closes when it gets there.
        c->closeWhenIdle = true;
        // The flag is set before idle is read, while serve() sets idle before it reads the flag.
        // Whichever thread comes first, at least one of them sees the other's write, so a waiting
        // connection is not overlooked.
        if (c->idle) ::shutdown(c->fd, SHUT_RDWR);
    }
}

void MapService::acceptLoop() {
    while (!stopping_) {
        // Waits without a timeout; the eventfd is what ends the wait when the service stops. An
        // interrupted poll leaves revents at zero and so just goes round again.
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (stopping_) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Without Nagle's algorithm small writes leave at once, which the Drip fault relies on.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto conn = std::make_shared<Conn>();
        conn->fd = fd;
        conn->id = ++accepted_;
        // Counted before the worker exists, so its decrement in finish() cannot come first.
        ++open_;
        std::lock_guard<std::mutex> lock(mutex_);
        conns_.push_back(conn);
        workers_.emplace_back([this, conn] { serve(conn); });
    }
}

// The handler is asked before the stored replies and may return nullopt to fall through to them.
// An empty function removes it.
void MapService::setHandler(std::function<std::optional<MapReply>(const MapRequest&)> handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
}

MapReply MapService::replyFor(const MapRequest& req) {
    std::function<std::optional<MapReply>(const MapRequest&)> handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copied so that it runs without the lock: a handler may then call set() or requests()
        // without deadlock. Several workers can be inside it at the same time, so it must cope
        // with that.
        handler = handler_;
    }
    if (handler)
        if (std::optional<MapReply> r = handler(req)) return *r;
    std::lock_guard<std::mutex> lock(mutex_);
    // With no decoded URL, "/a/b?x=1" is looked up as "/a/b".
    const std::string key = req.url.empty() ? req.target.substr(0, req.target.find('?')) : req.url;
    auto it = replies_.find(key);
    if (it != replies_.end()) return it->second;
    // The longest matching prefix wins whatever the order of iteration: with "/a" and "/a/b"
    // stored, the key "/a/b/c" gets the reply of "/a/b". An empty stored key is never longer than
    // 0, so it does not act as a catch-all; default_ does that.
    std::size_t best = 0;
    const MapReply* found = nullptr;
    for (const auto& [prefix, reply] : replies_) {
        if (prefix.size() > best && key.compare(0, prefix.size(), prefix) == 0) {
            best = prefix.size();
            found = &reply;
        }
    }
    return found != nullptr ? *found : default_;
}

void MapService::serve(std::shared_ptr<Conn> conn) {
    const int fd = conn->fd;
    // Bytes received but not yet consumed. They carry over between rounds, so a request sent early
    // behind another is served next.
    std::string in;
    auto finish = [&] {
        conn->closed = true;
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        --open_;
        // Taking the mutex after lowering open_ closes a gap: a waiter that has just tested the
        // old count is already waiting by the time the notification goes out.
        std::lock_guard<std::mutex> lock(mutex_);
        cv_.notify_all();
    };
    // Reads more bytes; false when the peer closed or the service stops.
    auto readMore = [&]() -> bool {
        char buf[16384];
        for (;;) {
            if (stopping_) return false;
            pollfd p{fd, POLLIN, 0};
            // The 50 ms slices let the worker notice stopping_ even when the client sends nothing.
            const int r = ::poll(&p, 1, 50);
            if (r == 0) continue;
            if (r < 0 && errno == EINTR) continue;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return false;
            in.append(buf, static_cast<std::size_t>(n));
            return true;
        }
    };
    // Holds the connection until the client closes it or the service stops.
    auto hold = [&] {
        char buf[4096];
        while (!stopping_) {
            pollfd p{fd, POLLIN, 0};
            // Bytes that arrive meanwhile are read and dropped; only a close or an error ends the
            // hold early.
            if (::poll(&p, 1, 50) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) return;
        }
    };

    for (;;) {
        // Leftover bytes mean the next request has already begun, so the connection does not count
        // as idle and closeWhenIdle waits.
        conn->idle = in.empty();
        if (conn->idle && conn->closeWhenIdle) return finish();
        std::size_t end;
        while ((end = in.find("\r\n\r\n")) == std::string::npos) {
            if (!readMore()) return finish();
        }
        conn->idle = false;
        MapRequest req;
        req.connection = conn->id;
        // Keeps the line break of the last header, so the loop below finds one at the end of each
        // line. With the blank line found at 20, head is 22 bytes long and 24 are removed from the
        // buffer.
        const std::string head = in.substr(0, end + 2);
        in.erase(0, end + 4);
        std::size_t lineEnd = head.find("\r\n");
        const std::string first = head.substr(0, lineEnd);
        const std::size_t sp1 = first.find(' ');
        const std::size_t sp2 = first.find(' ', sp1 + 1);
        req.method = first.substr(0, sp1);
        req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
        for (std::size_t pos = lineEnd + 2; pos < head.size();) {
            const std::size_t e = head.find("\r\n", pos);
            const std::string line = head.substr(pos, e - pos);
            const std::size_t colon = line.find(':');
            // A line without a colon is skipped.
            if (colon != std::string::npos)
                req.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
            pos = e + 2;
        }
        const std::string cl = req.header("Content-Length");
        // No Content-Length means no body; whatever follows is taken as the next request.
        const std::size_t bodyLen = cl.empty() ? 0 : static_cast<std::size_t>(std::stoul(cl));
        while (in.size() < bodyLen)
            if (!readMore()) return finish();
        req.body = in.substr(0, bodyLen);
        in.erase(0, bodyLen);
        req.range = req.header("Range");
        if (req.method == "GET" && req.target.compare(0, 8, "/?qt=rg&") == 0) {
            // Drops "/?", so "/?qt=rg&url=%2Fa&rc=1" yields the url "/a" and the rc "1". Only url
            // is decoded.
            const std::string query = req.target.substr(2);
            req.url = percentDecode(queryValue(query, "url"));
            req.rc = queryValue(query, "rc");
        }
        // The reply is chosen before the request is recorded, so a handler that calls requests()
        // does not find the current one there.
        MapReply reply = replyFor(req);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(req);
            cv_.notify_all();
        }

        if (reply.fault == MapReply::Fault::Stall) {
            hold();
            return finish();
        }
        // Compression comes before chunking and ranges, so Content-Range and Content-Length count
        // compressed bytes.
        const std::string body = reply.gzip ? mapGzip(reply.body) : reply.body;
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonFor(reply.status) + "\r\n";
        out += "Content-Type: " + reply.contentType + "\r\nConnection: keep-alive\r\n";
        if (reply.gzip) out += "Content-Encoding: gzip\r\n";
        for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
        if (reply.fault == MapReply::Fault::HugeHeader)
            out += "X-Padding: " + std::string(reply.faultBytes, 'p') + "\r\n";
        std::string payload;
        if (reply.chunked || reply.fault == MapReply::Fault::BadChunkSize) {
            out += "Transfer-Encoding: chunked\r\n\r\n";
            // "zz" is no hexadecimal number, so a client should fail on the first size line;
            // regular chunks follow it.
            if (reply.fault == MapReply::Fault::BadChunkSize) payload += "zz\r\n";
            // A body of 9000 bytes goes out as chunks of 4000, 4000 and 1000, with the sizes
            // "fa0", "fa0" and "3e8". Ranges are not applied on this path.
            for (std::size_t pos = 0; pos < body.size(); pos += 4000) {
                const std::string piece = body.substr(pos, 4000);
                char size[16];
                std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                payload += size + piece + "\r\n";
            }
            payload += "0\r\n\r\n";
        } else {
            std::size_t first = 0;
            std::size_t last = body.empty() ? 0 : body.size() - 1;
            bool ranged = false;
            // The status line is already written, so a range does not turn 200 into 206; the test
            // sets the status it wants.
            if (!reply.ignoreRange && req.range.compare(0, 6, "bytes=") == 0 && reply.status >= 200 &&
                reply.status < 300 && !body.empty()) {
                const std::size_t dash = req.range.find('-');
                // For 10 bytes, "bytes=2-5" sends four bytes with "2-5/10", and "bytes=6-" keeps
                // last at 9. An end beyond the body is cut back to its last byte.
                first = std::stoul(req.range.substr(6, dash - 6));
                const std::string lastText = req.range.substr(dash + 1);
                if (!lastText.empty()) last = std::min<std::size_t>(std::stoul(lastText), body.size() - 1);
                // A start beyond the end becomes last + 1, which is at most the body size, so
                // substr() does not throw and the payload is empty.
                if (first > last) first = last + 1;
                ranged = true;
            }
            payload = body.empty() ? std::string() : body.substr(first, last + 1 - first);
            if (ranged)
                out += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                       std::to_string(body.size()) + "\r\n";
            // lengthDelta makes the header disagree with the payload: 10 bytes and a delta of 5
            // announce 15. The sum is signed so that the delta can be negative.
            out += "Content-Length: " + std::to_string(static_cast<long long>(payload.size()) + reply.lengthDelta) +
                   "\r\n\r\n";
        }
        out += payload;

        switch (reply.fault) {
            case MapReply::Fault::CloseAfter:
                // faultBytes counts from the status line, so a small value cuts the reply off
                // inside the headers.
                sendAll(fd, out.data(), std::min<std::size_t>(out.size(), static_cast<std::size_t>(reply.faultBytes)));
                return finish();
            case MapReply::Fault::StallMidBody:
                // Holds back half of the payload, rounded down: of 101 bytes, 51 are sent after
                // the complete headers.
                sendAll(fd, out.data(), out.size() - payload.size() / 2);
                hold();
                return finish();
            case MapReply::Fault::Drip: {
                // A step of zero would never advance, so one byte is the minimum. Once all pieces
                // are out, the connection goes on to the next request.
                const std::size_t step = reply.faultBytes > 0 ? static_cast<std::size_t>(reply.faultBytes) : 1;
                for (std::size_t pos = 0; pos < out.size(); pos += step) {
                    if (stopping_ || !sendAll(fd, out.data() + pos, std::min(step, out.size() - pos))) return finish();
                    // Gives the client a read per piece.
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                break;
            }
            default:
                // Faults already built into the text, such as HugeHeader and BadChunkSize, are
                // sent here in full and the connection stays open.
                if (!sendAll(fd, out.data(), out.size())) return finish();
                break;
        }
    }
}

FullBacklogListener::FullBacklogListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(fd_, 0);
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    // Connect until the accept queue is full: the kernel then drops every
    // later SYN, so a connect hangs. The queue's length and limit are read
    // from the listener itself, not guessed from how long a connect takes
    // (a loaded machine can be slow to complete one that will complete).
    auto full = [this] {
        tcp_info info{};
        socklen_t size = sizeof info;
        if (::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return true;
        // On a listening socket Linux reports the accept queue's length in tcpi_unacked and its
        // limit in tcpi_sacked. The queue is full only above the limit, so with a backlog of 0 one
        // waiting connection is enough.
        return info.tcpi_unacked > info.tcpi_sacked;
    };
    // Stops after 16 attempts even if the queue never reports full. A failed getsockopt() counts
    // as full and ends the loop too.
    for (int i = 0; i < 16 && !full(); ++i) {
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        fillers_.push_back(c);
        // Waits up to 5 seconds for the handshake, so that full() already counts this connection
        // on the next round.
        pollfd p{c, POLLOUT, 0};
        ::poll(&p, 1, 5000);
    }
}

FullBacklogListener::~FullBacklogListener() {
    for (int c : fillers_) ::close(c);
    if (fd_ >= 0) ::close(fd_);
}

// Binds to port 0 to have the kernel pick a free port, reads the number and closes the socket. As
// nothing listens there, a connect is refused until another socket takes the port, so use the
// number soon.
int refusedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
}

}  // namespace fakes
