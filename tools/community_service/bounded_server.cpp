#include "tools/community_service/bounded_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace community {
namespace {

using Clock = std::chrono::steady_clock;

// The library's stop() closes the listening socket and then waits for the
// workers; waits are cut into slices so that a worker notices it promptly.
constexpr std::chrono::milliseconds kSlice{50};

thread_local bool closeRequested = false;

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
    BoundedStream(socket_t sock, const BoundedServer::Limits& limits, const std::atomic<socket_t>& listening)
        : sock_(sock), limits_(limits), listening_(listening) {}

    // A new request begins: its deadline and byte budget start now.
    void startRequest() {
        deadline_ = Clock::now() + limits_.requestDeadline;
        budget_ = limits_.maxRequestBytes;
    }

    // Waits (at most `limit`) until the peer sent something; false when the
    // server stops, the connection ends or the time runs out.
    bool waitReadable(Clock::time_point limit) const {
        if (begin_ < end_) return true;
        return waitFor(POLLIN, limit);
    }

    bool is_readable() const override { return waitReadable(readLimit()); }
    bool is_writable() const override { return waitFor(POLLOUT, Clock::now() + limits_.writeTimeout); }

    // A read fell short (time, budget or the peer): what is left on the
    // connection cannot be taken for a next request.
    bool broken() const { return broken_; }

    ssize_t read(char* ptr, size_t size) override {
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
        const std::size_t n = std::min(size, end_ - begin_);
        std::memcpy(ptr, buffer_ + begin_, n);
        begin_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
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
    Clock::time_point readLimit() const { return std::min(deadline_, Clock::now() + limits_.readTimeout); }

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
    std::size_t budget_ = 0;
    char buffer_[4096];
    std::size_t begin_ = 0, end_ = 0;
    bool broken_ = false;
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

}  // namespace

BoundedServer::BoundedServer() {
    // SO_REUSEADDR only: a restarted service may take its port back from a
    // closing connection, but never shares it with a server listening there.
    set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    new_task_queue = [this] { return new httplib::ThreadPool(std::max<std::size_t>(1, limits_.workers)); };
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
    BoundedStream stream(sock, limits_, svr_sock_);
    bool served = false;
    // The library's own limit of requests per connection.
    for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
        if (!stream.waitReadable(Clock::now() + limits_.keepAlive)) break;
        stream.startRequest();
        closeRequested = false;
        bool closed = false;
        served = process_request(stream, left == 1 || svr_sock_.load() == INVALID_SOCKET, closed, nullptr);
        if (!served || closed || closeRequested || stream.broken()) break;
    }
    closeRequested = false;
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return served;
}

}  // namespace community
