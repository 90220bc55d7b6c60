#include "tools/community_service/bounded_server.h"
#include "platform/foundation/byte_coding.h"
#include "tools/service_program/service_program.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace community {
namespace {

using Clock = std::chrono::steady_clock;

// The library's stop() closes the listening socket and then waits for the
// workers; waits are cut into slices so that a worker notices it promptly.
constexpr std::chrono::milliseconds kSlice{50};

thread_local bool closeRequested = false;

// The interim answer to a request that waits for leave to send its body.
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

void addressOf(const sockaddr_storage& address, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* in = reinterpret_cast<const sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
        port = ntohs(in->sin6_port);
    }
    ip = text;
}

// A connection's socket as the library reads and writes it, with a deadline
// and a byte budget for the request being read. Reads are buffered: the
// library reads the request head a byte at a time.
class BoundedStream final : public httplib::Stream {
public:
    // `received`: bytes the waiting room read from the connection already.
    BoundedStream(socket_t sock, const BoundedServer::Limits& limits, const std::atomic<socket_t>& listening,
                  std::string received)
        : sock_(sock), limits_(limits), listening_(listening), received_(std::move(received)) {}

    // A new request begins (its first byte came at `begun`): its deadlines
    // count from then, its byte budgets from now.
    void startRequest(Clock::time_point begun) {
        continueSent_ = false;
        deadline_ = begun + limits_.requestDeadline;
        headDeadline_ = std::min(deadline_, begun + limits_.headDeadline);
        budget_ = limits_.maxRequestBytes;
        inHead_ = true;
        headBytes_ = 0;
        headLines_ = 0;
        lineLength_ = 0;
    }

    // Bytes read from the connection and not yet handed to the library: a
    // next request that came with this one.
    bool hasBuffered() const { return begin_ < end_ || taken_ < received_.size(); }
    std::string buffered() const {
        return std::string(buffer_ + begin_, end_ - begin_) + received_.substr(std::min(taken_, received_.size()));
    }
    std::string takeBuffered() {
        std::string out = buffered();
        begin_ = end_ = 0;
        taken_ = received_.size();
        return out;
    }

    // Waits (at most `limit`) until the peer sent something; false when the
    // server stops, the connection ends or the time runs out.
    bool waitReadable(Clock::time_point limit) const {
        if (hasBuffered()) return true;
        return waitFor(POLLIN, limit);
    }

    bool is_readable() const override { return waitReadable(readLimit()); }
    bool is_writable() const override { return waitFor(POLLOUT, Clock::now() + limits_.writeTimeout); }

    // A read fell short (time, budget or the peer): what is left on the
    // connection cannot be taken for a next request.
    bool broken() const { return broken_; }

    // The waiting room has answered this request's "Expect: 100-continue"
    // already: the library's own interim answer is not sent a second time.
    void continueSent() { continueSent_ = true; }

    ssize_t read(char* ptr, size_t size) override {
        if (begin_ == end_ && taken_ < received_.size()) {
            if (budget_ == 0) {
                broken_ = true;
                return -1;
            }
            const std::size_t n = std::min({sizeof buffer_, budget_, received_.size() - taken_});
            std::memcpy(buffer_, received_.data() + taken_, n);
            taken_ += n;
            budget_ -= n;
            begin_ = 0;
            end_ = n;
        }
        if (begin_ == end_) {
            if (!waitFor(POLLIN, readLimit()) || budget_ == 0) {
                broken_ = true;
                return -1;
            }
            const ssize_t n = ::recv(sock_, buffer_, std::min(sizeof buffer_, budget_), 0);
            if (n <= 0) {
                broken_ = true;
                return n;
            }
            budget_ -= static_cast<std::size_t>(n);
            begin_ = 0;
            end_ = static_cast<std::size_t>(n);
        }
        std::size_t n = std::min(size, end_ - begin_);
        if (inHead_ && !countHead(n)) {
            broken_ = true;
            return -1;
        }
        std::memcpy(ptr, buffer_ + begin_, n);
        begin_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (continueSent_) {
            continueSent_ = false;
            if (std::string_view(ptr, size).starts_with(kContinue)) {
                if (size == kContinue.size()) return static_cast<ssize_t>(size);
                const ssize_t rest = write(ptr + kContinue.size(), size - kContinue.size());
                return rest < 0 ? rest : rest + static_cast<ssize_t>(kContinue.size());
            }
        }
        if (!is_writable()) return -1;
        return ::send(sock_, ptr, size, MSG_NOSIGNAL);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (getpeername(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) addressOf(address, ip, port);
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) addressOf(address, ip, port);
    }

    socket_t socket() const override { return sock_; }

private:
    Clock::time_point readLimit() const {
        return std::min(inHead_ ? headDeadline_ : deadline_, Clock::now() + limits_.readTimeout);
    }

    // Looks at the head bytes about to be handed out (n may shrink to the end
    // of the head); false once the head is longer than its bounds allow.
    bool countHead(std::size_t& n) {
        for (std::size_t i = 0; i < n; ++i) {
            const char c = buffer_[begin_ + i];
            if (++headBytes_ > limits_.maxHeadBytes) return false;
            if (c == '\n') {
                if (lineLength_ == 0) {  // the empty line: the body follows
                    inHead_ = false;
                    n = i + 1;
                    return true;
                }
                if (++headLines_ > limits_.maxHeaderLines + 1) return false;  // and the request line
                lineLength_ = 0;
            } else if (c != '\r') {
                ++lineLength_;
            }
        }
        return true;
    }

    bool waitFor(short events, Clock::time_point limit) const {
        for (;;) {
            if (listening_.load() == INVALID_SOCKET) return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now());
            if (left.count() <= 0) return false;
            pollfd fd{sock_, events, 0};
            const int ready = ::poll(&fd, 1, static_cast<int>(std::min(left, kSlice).count()));
            if (ready > 0) return (fd.revents & (events | POLLHUP | POLLERR)) != 0;
            if (ready < 0 && errno != EINTR) return false;
        }
    }

    socket_t sock_;
    const BoundedServer::Limits& limits_;
    const std::atomic<socket_t>& listening_;
    Clock::time_point deadline_ = Clock::now();
    Clock::time_point headDeadline_ = Clock::now();
    std::size_t budget_ = 0;
    bool inHead_ = false;
    std::size_t headBytes_ = 0, headLines_ = 0, lineLength_ = 0;
    char buffer_[4096];
    std::size_t begin_ = 0, end_ = 0;
    std::string received_;
    std::size_t taken_ = 0;
    bool broken_ = false;
    bool continueSent_ = false;
};

// A request held in memory, for warmUp().
class MemoryStream final : public httplib::Stream {
public:
    explicit MemoryStream(std::string request) : in_(std::move(request)) {}
    bool is_readable() const override { return at_ < in_.size(); }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override {
        const std::size_t n = std::min(size, in_.size() - at_);
        std::memcpy(ptr, in_.data() + at_, n);
        at_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char*, size_t size) override { return static_cast<ssize_t>(size); }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 0;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 0;
    }
    socket_t socket() const override { return INVALID_SOCKET; }

private:
    std::string in_;
    std::size_t at_ = 0;
};

thread_local bool overCapacity = false;  // set while the acceptor hands over a connection past a cap
// Set while the acceptor runs a hand-over only to learn its socket (`probed`).
thread_local bool probing = false;
thread_local socket_t probed = INVALID_SOCKET;

// Writes a whole short reply without waiting for the peer, then the caller closes.
void answerAtOnce(socket_t sock, int status, const char* reason) {
    const std::string body = std::string("{\"code\":0,\"message\":\"") + reason + "\"}";
    const std::string reply =
        "HTTP/1.1 " + std::to_string(status) + " " + reason +
        "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    (void)::send(sock, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// What is known of a connection's next request from the bytes it sent so far.
enum class Arrival { Whole, Waiting, HeadWhole };

// The most a request waiting in the room may have sent: a whole head and a
// small body. A request that announces more gets a worker once the room's
// share of it has come, so a client must send that much before it holds one.
std::size_t roomBytes(const BoundedServer::Limits& limits) { return limits.maxHeadBytes + (16u << 10); }

// The longest chunk-size line (with its extensions) the room waits for.
constexpr std::size_t kMaxChunkLine = 1024;

}  // namespace

// How far a request that trickles in has been looked at, so that each new
// byte is not searched again from the request's start.
struct RequestScan {
    std::size_t searched = 0;  // how far no end of the head was found
    std::size_t needed = 0;    // with a length: the whole request's size, once its head is whole
    bool chunked = false;      // the body comes in chunks, the next one's size line at `chunkAt`
    std::size_t chunkAt = 0;
    bool expectsContinue = false;  // the client waits for "100 Continue" before it sends the body
};

namespace {

bool startsWithName(std::string_view line, std::string_view name) {
    if (line.size() <= name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
    return true;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// Walks the chunks of a chunked body from `at` (the next chunk's size line),
// moving `at` past each chunk that has come whole. Whole once the last chunk
// and the trailers have come, or the room's share of the request; framing
// that makes no sense counts as whole (a worker refuses it at once).
Arrival chunkedArrival(std::string_view seen, std::size_t& at, const BoundedServer::Limits& limits) {
    const Arrival waiting = seen.size() >= roomBytes(limits) ? Arrival::Whole : Arrival::HeadWhole;
    for (;;) {
        const std::size_t eol = seen.find('\n', at);
        if (eol == std::string_view::npos) return seen.size() - at > kMaxChunkLine ? Arrival::Whole : waiting;
        if (eol - at > kMaxChunkLine) return Arrival::Whole;
        std::string_view line = seen.substr(at, eol - at);
        line = trimmed(line.substr(0, line.find(';')));
        std::size_t size = 0;
        if (line.empty() || line.size() > 8) return Arrival::Whole;
        for (char c : line) {
            const int digit = platform::hexDigitValue(c);
            if (digit < 0) return Arrival::Whole;
            size = size * 16 + static_cast<std::size_t>(digit);
        }
        if (size == 0) {
            // The last chunk: trailer lines follow, up to an empty one.
            for (std::size_t line = eol + 1;;) {
                const std::size_t end = seen.find('\n', line);
                if (end == std::string_view::npos) return waiting;
                if (trimmed(seen.substr(line, end - line)).empty()) return Arrival::Whole;
                line = end + 1;
            }
        }
        if (size > limits.maxRequestBytes) return Arrival::Whole;
        const std::size_t dataEnd = eol + 1 + size;
        if (seen.size() < dataEnd + 2) return waiting;
        if (seen.substr(dataEnd, 2) != "\r\n") return Arrival::Whole;
        at = dataEnd + 2;
    }
}

// Whether `seen` (the start of a request) holds as much of the request as the
// room waits for: its head has ended and the body it announces has come too
// (all its chunks, when chunked), or as much of it as fills the room.
// A request a worker must refuse (a head too long, lengths that make no
// sense) counts as whole: a worker answers it at once.
// `scan` (when given) keeps how far the request has been looked at.
Arrival arrivalOf(std::string_view seen, const BoundedServer::Limits& limits, RequestScan* scan = nullptr) {
    std::size_t headEnd = std::string_view::npos;
    const std::size_t from = scan && scan->searched > 2 ? scan->searched - 2 : 0;
    if (scan) scan->searched = seen.size();
    for (std::size_t at = seen.find('\n', from); at != std::string_view::npos; at = seen.find('\n', at + 1)) {
        if (at + 1 < seen.size() && seen[at + 1] == '\n') {
            headEnd = at + 2;
            break;
        }
        if (at + 2 < seen.size() && seen[at + 1] == '\r' && seen[at + 2] == '\n') {
            headEnd = at + 3;
            break;
        }
    }
    if (headEnd == std::string_view::npos) return seen.size() > limits.maxHeadBytes ? Arrival::Whole : Arrival::Waiting;
    std::optional<std::size_t> length;
    bool chunked = false;
    for (std::size_t line = 0; line < headEnd;) {
        std::size_t eol = seen.find('\n', line);
        if (eol == std::string_view::npos || eol > headEnd) eol = headEnd;
        const std::string_view text = seen.substr(line, eol - line);
        line = eol + 1;
        constexpr std::string_view kEncoding = "transfer-encoding:";
        if (startsWithName(text, kEncoding)) {
            // Only a body that is chunked and nothing else is waited for.
            const std::string_view value = trimmed(text.substr(kEncoding.size()));
            if (chunked || value.size() != 7) return Arrival::Whole;
            for (std::size_t i = 0; i < value.size(); ++i)
                if (std::tolower(static_cast<unsigned char>(value[i])) != "chunked"[i]) return Arrival::Whole;
            chunked = true;
            continue;
        }
        constexpr std::string_view kExpect = "expect:";
        if (startsWithName(text, kExpect)) {
            const std::string_view value = trimmed(text.substr(kExpect.size()));
            constexpr std::string_view kHundred = "100-continue";
            bool hundred = value.size() == kHundred.size();
            for (std::size_t i = 0; hundred && i < value.size(); ++i)
                hundred = std::tolower(static_cast<unsigned char>(value[i])) == kHundred[i];
            if (hundred && scan) scan->expectsContinue = true;
            continue;
        }
        constexpr std::string_view kName = "content-length:";
        if (!startsWithName(text, kName)) continue;
        if (length) return Arrival::Whole;
        std::size_t value = 0;
        bool digits = false;
        for (char c : text.substr(kName.size())) {
            if (c >= '0' && c <= '9') {
                if (value > (1u << 30)) return Arrival::Whole;
                value = value * 10 + static_cast<std::size_t>(c - '0');
                digits = true;
            } else if (c != ' ' && c != '\t' && c != '\r') {
                return Arrival::Whole;
            }
        }
        if (!digits) return Arrival::Whole;
        length = value;
    }
    if (chunked) {
        // A chunked body's framing is read as it comes: the length, if any, does not count.
        std::size_t at = headEnd;
        const Arrival arrival = chunkedArrival(seen, at, limits);
        if (scan) {
            scan->chunked = true;
            scan->chunkAt = at;
        }
        return arrival;
    }
    // Without a body, or with a length a worker refuses at once: no waiting.
    if (!length || *length > limits.maxRequestBytes) return Arrival::Whole;
    const std::size_t wanted = std::min(headEnd + *length, std::max(headEnd, roomBytes(limits)));
    if (scan) scan->needed = wanted;
    return seen.size() >= wanted ? Arrival::Whole : Arrival::HeadWhole;
}

// The same for what the peer sent so far, looked at without taking it, after
// `before` (bytes of it read already).
Arrival peekArrival(socket_t sock, const BoundedServer::Limits& limits, std::string_view before = {}) {
    thread_local std::vector<char> look;
    const std::size_t room = roomBytes(limits) + 1;
    if (before.size() >= room) return Arrival::Whole;
    look.assign(before.begin(), before.end());
    look.resize(room);
    const ssize_t n = ::recv(sock, look.data() + before.size(), room - before.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return Arrival::Whole;  // closed: a worker sees it and ends the connection
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Arrival::Whole;
    const std::size_t size = before.size() + (n > 0 ? static_cast<std::size_t>(n) : 0);
    return arrivalOf(std::string_view(look.data(), size), limits);
}

}  // namespace

// The connections whose next request is still on its way: one thread reads
// what they send (at most a head and a small body each) and hands each to a
// worker, with those bytes, once its request has arrived; or answers 408 and
// closes it when its time is up.
// Locking: `mutex_` guards `parked_` and `stopped_`; it is never held while a
// connection is read, served or closed. Everything else belongs to the
// room's thread (until stop() has joined it).
class BoundedServer::WaitingRoom {
public:
    explicit WaitingRoom(BoundedServer& server) : server_(server) {
        if (::pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
        thread_ = std::thread([this] { run(); });
    }
    ~WaitingRoom() {
        stop();
        for (int fd : wake_)
            if (fd >= 0) ::close(fd);
    }

    // Takes the connection; false (and the caller closes it) once stopped.
    // `idle`: a kept-alive connection waiting for its next request to begin;
    // `received`: the start of its next request, read with the one before.
    bool park(socket_t sock, std::size_t left, bool idle, std::string received = {}) {
        {
            std::lock_guard lock(mutex_);
            if (stopped_) return false;
            parked_.push_back({sock, left, idle, std::move(received)});
        }
        wake();
        return true;
    }

    // Closes every waiting connection; no connection goes to a worker after this.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            if (stopped_) return;
            stopped_ = true;
        }
        wake();
        thread_.join();
        for (const auto& w : waiting_) server_.closeConnection(w.sock);
        for (const auto& p : parked_) server_.closeConnection(p.sock);
        waiting_.clear();
        parked_.clear();
    }

    void setWorkers(httplib::ThreadPool* workers) { workers_.store(workers); }

private:
    struct Handed {
        socket_t sock;
        std::size_t left;  // requests the connection may still make
        bool idle;
        std::string received;
    };
    struct Waiting {
        socket_t sock = INVALID_SOCKET;
        std::size_t left = 0;
        bool idle = false;
        Clock::time_point deadline;  // for the head; for a small body once the head is whole
        Clock::time_point start;
        std::string received;
        bool headWhole = false;
        bool continued = false;  // "100 Continue" has been answered
        RequestScan scan;
    };

    void wake() {
        const char byte = 1;
        if (wake_[1] >= 0) (void)!::write(wake_[1], &byte, 1);
    }

    void run() {
        std::vector<pollfd> fds;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (stopped_) return;
                const auto now = Clock::now();
                for (auto& h : parked_) {
                    const auto limit = h.idle ? server_.limits_.keepAlive : headTime();
                    Waiting w;
                    w.sock = h.sock;
                    w.left = h.left;
                    w.idle = h.idle;
                    w.deadline = now + limit;
                    w.start = now;
                    w.received = std::move(h.received);
                    arriving_.push_back(std::move(w));
                }
                parked_.clear();
            }
            // What came with an earlier request is looked at before anything more is read.
            for (auto& w : arriving_)
                if (w.received.empty() || assess(w)) waiting_.push_back(std::move(w));
            arriving_.clear();
            fds.assign(1, pollfd{wake_[0], POLLIN, 0});
            for (const auto& w : waiting_) fds.push_back({w.sock, POLLIN, 0});
            ::poll(fds.data(), fds.size(), static_cast<int>(kSlice.count()));
            if (fds[0].revents) {
                char drain[64];
                while (::read(wake_[0], drain, sizeof drain) > 0) {}
            }
            const auto now = Clock::now();
            std::size_t kept = 0;
            for (std::size_t i = 0; i < waiting_.size(); ++i) {
                Waiting& w = waiting_[i];
                if (fds[i + 1].revents != 0 && !take(w, now)) continue;  // handed to a worker or closed
                if (now >= w.deadline) {
                    if (!w.idle) answerAtOnce(w.sock, 408, "Request Timeout");
                    server_.closeConnection(w.sock);
                    continue;
                }
                if (kept != i) waiting_[kept] = std::move(w);
                ++kept;
            }
            waiting_.resize(kept);
        }
    }

    std::chrono::milliseconds headTime() const {
        return std::min(server_.limits_.headDeadline, server_.limits_.requestDeadline);
    }

    // Reads what the connection sent; false when it left the room.
    bool take(Waiting& w, Clock::time_point now) {
        const auto& limits = server_.limits_;
        const std::size_t room = roomBytes(limits) + 1;
        char buffer[16384];
        const std::size_t want = std::min(sizeof buffer, room - std::min(room, w.received.size()));
        const ssize_t n = want ? ::recv(w.sock, buffer, want, MSG_DONTWAIT) : 0;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
        if (n <= 0) {  // gone, or failed
            server_.closeConnection(w.sock);
            return false;
        }
        w.received.append(buffer, static_cast<std::size_t>(n));
        if (w.idle) {  // its next request has begun: the head's time starts now
            w.idle = false;
            w.start = now;
            w.deadline = now + headTime();
        }
        return assess(w);
    }

    // Hands the connection to a worker once its request has arrived; false
    // when it left the room.
    bool assess(Waiting& w) {
        const auto& limits = server_.limits_;
        // Once the head is whole only the body is awaited: its length, or its chunks.
        Arrival arrival;
        if (!w.headWhole)
            arrival = arrivalOf(w.received, limits, &w.scan);
        else if (w.scan.chunked)
            arrival = chunkedArrival(w.received, w.scan.chunkAt, limits);
        else
            arrival = w.received.size() >= w.scan.needed ? Arrival::Whole : Arrival::HeadWhole;
        if (arrival == Arrival::Whole || w.received.size() >= roomBytes(limits) + 1) {
            dispatch(w);
            return false;
        }
        if (arrival == Arrival::HeadWhole && !w.headWhole) {
            w.headWhole = true;
            w.deadline = w.start + limits.requestDeadline;
        }
        // A client that asked for leave to send its body gets it here, as
        // from any HTTP/1.1 server: its body is what the room waits for. (A
        // request a worker refuses has been handed over above: the worker
        // answers it with its final status at once.)
        if (arrival == Arrival::HeadWhole && w.scan.expectsContinue && !w.continued) {
            w.continued = true;
            (void)::send(w.sock, kContinue.data(), kContinue.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        return true;
    }

    void dispatch(Waiting& w) {
        httplib::ThreadPool* workers = workers_.load();
        if (!workers) {
            server_.closeConnection(w.sock);
            return;
        }
        BoundedServer* server = &server_;
        auto received = std::make_shared<std::string>(std::move(w.received));
        workers->ThreadPool::enqueue(
            [server, sock = w.sock, left = w.left, received, begun = w.start, continued = w.continued] {
                server->serveConnection(sock, left, std::move(*received), begun, continued);
            });
    }

    BoundedServer& server_;
    int wake_[2] = {-1, -1};
    std::mutex mutex_;
    std::vector<Handed> parked_;  // handed over by workers, taken in by the room's thread
    bool stopped_ = false;
    std::vector<Waiting> waiting_;   // the room's thread's own
    std::vector<Waiting> arriving_;  // the same: taken in, not yet looked at
    std::atomic<httplib::ThreadPool*> workers_{nullptr};
    std::thread thread_;
};

// The library's worker pool, made for each listen: it answers a connection
// past the cap at once, and stops the waiting room before its workers.
class BoundedServer::Workers : public httplib::ThreadPool {
public:
    Workers(BoundedServer& server, std::size_t n) : httplib::ThreadPool(n), server_(server) {
        server_.room_->setWorkers(this);
    }

    void enqueue(std::function<void()> fn) override {
        // The hand-over names its socket only when it runs: run once to learn it.
        probing = true;
        probed = INVALID_SOCKET;
        fn();
        probing = false;
        if (!server_.admit(probed)) {
            // The acceptor runs the hand-over itself, which answers 503 and closes.
            overCapacity = true;
            fn();
            overCapacity = false;
            return;
        }
        httplib::ThreadPool::enqueue(std::move(fn));
    }

    void shutdown() override {
        server_.room_->stop();
        server_.room_->setWorkers(nullptr);
        httplib::ThreadPool::shutdown();
    }

private:
    BoundedServer& server_;
};

BoundedServer::BoundedServer() {
    set_socket_options(localservice::setListeningOptions);
    // A body announced over the limit is refused before the client sends it.
    set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
        const std::string length = req.get_header_value("Content-Length");
        if (!length.empty() && length.find_first_not_of("0123456789") == std::string::npos &&
            (length.size() > 19 || std::stoull(length) > limits_.maxRequestBytes)) {
            res.status = 413;
            closeAfterReply();  // the body it announced never comes
            return 413;
        }
        return 100;
    });
    new_task_queue = [this] {
        room_ = std::make_unique<WaitingRoom>(*this);
        return new Workers(*this, std::max<std::size_t>(1, limits_.workers));
    };
}

BoundedServer::~BoundedServer() {
    if (room_) room_->stop();
}

bool BoundedServer::deepenBacklog() {
    const socket_t sock = svr_sock_.load();
    return sock != INVALID_SOCKET && ::listen(sock, limits_.listenBacklog) == 0;
}

bool BoundedServer::admit(socket_t sock) {
    if (connections_.fetch_add(1) >= limits_.maxConnections) return false;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    std::string ip;
    int port = 0;
    // A peer already gone has no address to count: a worker finds it gone.
    if (sock == INVALID_SOCKET || getpeername(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0) return true;
    addressOf(address, ip, port);
    std::lock_guard lock(clientsMutex_);
    auto held = perClient_.try_emplace(ip, 0).first;
    if (held->second >= limits_.maxConnectionsPerClient) {
        if (held->second == 0) perClient_.erase(held);
        return false;
    }
    ++held->second;
    clientOf_[sock] = std::move(ip);
    return true;
}

void BoundedServer::closeConnection(socket_t sock) {
    {
        // Forgotten before the descriptor closes: the number may be reused at once.
        std::lock_guard lock(clientsMutex_);
        if (auto it = clientOf_.find(sock); it != clientOf_.end()) {
            if (auto held = perClient_.find(it->second); held != perClient_.end() && --held->second == 0)
                perClient_.erase(held);
            clientOf_.erase(it);
        }
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    connections_.fetch_sub(1);
}

void BoundedServer::setLimits(const Limits& limits) {
    limits_ = limits;
    set_payload_max_length(limits.maxRequestBytes);
}

void BoundedServer::closeAfterReply() { closeRequested = true; }

void BoundedServer::warmUp(const std::vector<std::string>& requests) {
    for (const auto& request : requests) {
        MemoryStream stream(request);
        bool closed = false;
        process_request(stream, true, closed, nullptr);
    }
    closeRequested = false;
}

bool BoundedServer::process_and_close_socket(socket_t sock) {
    if (probing) {
        probed = sock;
        return true;
    }
    if (overCapacity) {
        answerAtOnce(sock, 503, "Service Unavailable");
        closeConnection(sock);
        return false;
    }
    // A request still on its way waits for the rest in the room, not on this worker.
    if (peekArrival(sock, limits_) != Arrival::Whole && room_->park(sock, keep_alive_max_count_, false)) return true;
    serveConnection(sock, keep_alive_max_count_, {}, Clock::now(), false);
    return true;
}

void BoundedServer::serveConnection(socket_t sock, std::size_t left, std::string received,
                                    std::chrono::steady_clock::time_point begun, bool continued) {
    BoundedStream stream(sock, limits_, svr_sock_, std::move(received));
    // The library's own limit of requests per connection.
    for (bool first = true; left > 0; --left, first = false) {
        stream.startRequest(first ? begun : Clock::now());
        if (first && continued) stream.continueSent();
        closeRequested = false;
        bool closed = false;
        const bool served = process_request(stream, left == 1 || svr_sock_.load() == INVALID_SOCKET, closed, nullptr);
        if (!served || closed || closeRequested || stream.broken() || left == 1) break;
        // A next request that has come whole is served here; one still on its
        // way (begun with this one, or not yet) waits in the room.
        const bool begun = stream.hasBuffered();
        if (peekArrival(sock, limits_, begun ? stream.buffered() : std::string()) != Arrival::Whole) {
            closeRequested = false;
            if (room_->park(sock, left - 1, !begun, stream.takeBuffered())) return;
            break;
        }
    }
    closeRequested = false;
    closeConnection(sock);
}

}  // namespace community
