#include "tests/fakes/http/proxy_fake.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <stdexcept>

#include <openssl/evp.h>

namespace fakes {

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// A single send may take only part of the data, so it loops until all is out. MSG_NOSIGNAL turns a
// closed peer into a false return instead of a SIGPIPE.
bool sendAll(int fd, const std::string& data) {
    std::size_t off = 0;
    while (off < data.size()) {
        ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads a request head (up to the blank line); extra bytes stay in `rest`.
bool readHead(int fd, std::string& head, std::string& rest) {
    // Serves for client requests and origin replies alike. It fails if the peer closes before the
    // blank line or the head grows too long; the limit is tested before each append, so the buffer
    // can pass 65536 by one chunk at most.
    std::string buf;
    char chunk[4096];
    while (buf.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || buf.size() > 65536) return false;
        buf.append(chunk, static_cast<std::size_t>(n));
    }
    // The 4 keeps the blank line in the head, so the header loops can rely on every line ending in
    // CRLF.
    auto end = buf.find("\r\n\r\n") + 4;
    head = buf.substr(0, end);
    rest = buf.substr(end);
    return true;
}

// Takes dotted IPv4 addresses only: a name such as "localhost" fails in inet_pton and gives -1,
// which the callers answer with 502. On success the caller must close the socket.
int connectTo(const std::string& host, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Copies bytes both ways until either side closes.
void splice(int a, int b) {
    char buf[16384];
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    // Ten seconds without traffic in either direction also end the tunnel. Both sockets stay open
    // for the caller to close.
    while (::poll(fds, 2, 10000) > 0) {
        for (int i = 0; i < 2; ++i) {
            // Hang-ups and errors are passed to recv as well, so data still queued is delivered
            // before the zero or negative result ends the copying.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
            if (n <= 0 || !sendAll(fds[1 - i].fd, std::string(buf, static_cast<std::size_t>(n)))) return;
        }
    }
}

std::string base64(const std::string& s) {
    // One byte more than the encoded text, for the zero that EVP_EncodeBlock appends: 5 input
    // bytes need 4 * (7 / 3) + 1 = 9, then the resize cuts it to 8.
    std::string out(4 * ((s.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

}  // namespace

ProxyFake::ProxyFake(std::string credentials) : credentials_(std::move(credentials)) {
    std::signal(SIGPIPE, SIG_IGN);
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays 0, so the system picks a free one; getsockname reads it back after the bind.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 64) != 0)
        throw std::runtime_error("fake proxy cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, when the listening socket and the port are already set.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

ProxyFake::~ProxyFake() { stop(); }

std::vector<ProxyRecord> ProxyFake::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

void ProxyFake::stop() {
    // The destructor calls this too, so a second call has to return at once.
    if (stopping_.exchange(true)) return;
    ::shutdown(listenFd_, SHUT_RDWR);
    // With the accept thread gone, no worker or socket can be added behind the lists handled next.
    if (acceptThread_.joinable()) acceptThread_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        // Only shut down, which wakes a worker blocked in recv; the worker itself closes the
        // descriptor.
        for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
        workers.swap(workers_);
    }
    // Joined without the mutex, because each worker needs it in Closer before it can finish.
    for (auto& t : workers) t.join();
    ::close(listenFd_);
}

void ProxyFake::acceptLoop() {
    while (!stopping_) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;
        }
        std::lock_guard lock(mutex_);
        // Checked again under the mutex, since stop() may have begun while accept4 was returning
        // this connection.
        if (stopping_) {
            ::close(fd);
            return;
        }
        fds_.push_back(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void ProxyFake::serve(int fd) {
    // Runs on every way out of serve(). Removing and closing under one lock keeps stop() from
    // shutting down a descriptor number that has since been reused.
    struct Closer {
        ProxyFake* self;
        int fd;
        ~Closer() {
            std::lock_guard lock(self->mutex_);
            auto& v = self->fds_;
            v.erase(std::remove(v.begin(), v.end(), fd), v.end());
            ::close(fd);
        }
    } closer{this, fd};

    // A connection may carry a refused request and then its retry.
    while (!stopping_) {
        std::string head, rest;
        if (!readHead(fd, head, rest)) return;
        ProxyRecord rec;
        std::size_t lineEnd = head.find("\r\n");
        std::string first = head.substr(0, lineEnd);
        auto s1 = first.find(' '), s2 = first.rfind(' ');
        rec.method = first.substr(0, s1);
        rec.target = first.substr(s1 + 1, s2 - s1 - 1);
        std::string forwarded;  // the head's header lines, less the proxy's own
        std::size_t contentLength = 0;
        for (std::size_t pos = lineEnd + 2; pos < head.size();) {
            std::size_t e = head.find("\r\n", pos);
            std::string line = head.substr(pos, e - pos);
            pos = e + 2;
            if (line.empty()) continue;
            auto colon = line.find(':');
            std::string name = lower(line.substr(0, colon));
            std::string value = line.substr(line.find_first_not_of(' ', colon + 1));
            if (name == "proxy-authorization") {
                rec.proxyAuthorization = value;
                continue;
            }
            if (name == "authorization") rec.authorization = value;
            if (name == "content-length") contentLength = std::stoul(value);
            // These describe the client's connection to the proxy; the forwarded request gets its
            // own "Connection: close".
            if (name == "proxy-connection" || name == "connection") continue;
            forwarded += line + "\r\n";
        }
        // With no credentials set, every request passes. Otherwise the header must match exactly,
        // with "Basic" spelled this way.
        if (!credentials_.empty() && rec.proxyAuthorization != "Basic " + base64(credentials_)) {
            rec.answered407 = true;
            {
                std::lock_guard lock(mutex_);
                // Stored before the reply goes out, so a client that has its 407 can already find
                // the record.
                records_.push_back(rec);
            }
            std::string body = "proxy login needed";
            if (!sendAll(fd,
                         "HTTP/1.1 407 Proxy Authentication Required\r\n"
                         "Proxy-Authenticate: Basic realm=\"gate\"\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body))
                return;
            // Whatever body the refused request carried is read and dropped.
            while (rest.size() < contentLength) {
                // Left unread, these bytes would be taken for the head of the retry. With a length
                // of 10 and 4 bytes already in `rest`, 6 more are awaited.
                char buf[4096];
                ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) return;
                rest.append(buf, static_cast<std::size_t>(n));
            }
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            // Stored before connecting, so requests whose origin cannot be reached are recorded
            // too.
            records_.push_back(rec);
        }
        if (rec.method == "CONNECT") {
            auto colon = rec.target.rfind(':');
            int origin = connectTo(rec.target.substr(0, colon), std::stoi(rec.target.substr(colon + 1)));
            if (origin < 0) {
                sendAll(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                return;
            }
            // `rest` holds bytes the client sent right behind the CONNECT head. They have already
            // left the socket, so splice() would not see them.
            if (sendAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n") && (rest.empty() || sendAll(origin, rest)))
                splice(fd, origin);
            ::close(origin);
            return;
        }
        // "http://host:port/path" -> connect to host:port, send "GET /path".
        std::string url = rec.target;
        if (url.rfind("http://", 0) != 0) {
            sendAll(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        std::string hostPort = url.substr(7, url.find('/', 7) - 7);
        std::string path = url.find('/', 7) == std::string::npos ? "/" : url.substr(url.find('/', 7));
        auto colon = hostPort.rfind(':');
        int origin = connectTo(hostPort.substr(0, colon),
                               colon == std::string::npos ? 80 : std::stoi(hostPort.substr(colon + 1)));
        if (origin < 0) {
            sendAll(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        while (rest.size() < contentLength) {
            char buf[4096];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            rest.append(buf, static_cast<std::size_t>(n));
        }
        sendAll(origin, rec.method + " " + path + " HTTP/1.1\r\n" + forwarded + "Connection: close\r\n\r\n" + rest);
        ::shutdown(origin, SHUT_WR);  // the origin ends the connection after its reply
        // The reply goes back as it came, except that it closes the connection.
        std::string replyHead, replyRest;
        // If the origin closes without a full head, the client gets no answer, just a closed
        // connection.
        if (readHead(origin, replyHead, replyRest)) {
            std::string out;
            for (std::size_t pos = 0; pos < replyHead.size();) {
                std::size_t e = replyHead.find("\r\n", pos);
                std::string line = replyHead.substr(pos, e - pos);
                pos = e + 2;
                // Stops at the blank line, which is written anew after the added Connection
                // header.
                if (line.empty()) break;
                if (lower(line).rfind("connection:", 0) == 0 || lower(line).rfind("keep-alive:", 0) == 0) continue;
                out += line + "\r\n";
            }
            out += "Connection: close\r\n\r\n" + replyRest;
            if (sendAll(fd, out)) {
                char buf[16384];
                ssize_t n;
                // Copies until the origin closes, so the body needs no parsing, whether it has a
                // length, is chunked or has neither.
                while ((n = ::recv(origin, buf, sizeof buf, 0)) > 0)
                    if (!sendAll(fd, std::string(buf, static_cast<std::size_t>(n)))) break;
            }
        }
        ::close(origin);
        return;
    }
}

}  // namespace fakes
