/*
 * Speaks HTTP/1.1 on raw sockets and answers VSSP messages with prepared or computed replies,
 * including ones cut short, delayed or withheld. One thread accepts connections and gives each its
 * own worker, which cuts requests out of the byte stream, parses them, asks next_reply for an
 * answer and sends the bytes made by build_reply. The workers and the test's own thread share the
 * recorded requests, the reply queue and the handler under mutex_. Shutdown goes through stop_ and
 * a wake pipe: the accept thread is joined first, then the workers.
 */
#include "tests/fakes/recognition/recognition_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "tools/service_program/service_program.h"

namespace fakes {

namespace {

// Used for header names, where case does not count. The casts keep bytes above 127 from reaching
// tolower as negative values.
bool iequals(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
    return true;
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Undoes form encoding: "a+b%2Fc" gives "a b/c". A "%" without two hexadecimal digits after it is
// kept as it stands, so "5%" stays "5%".
std::string decode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && std::isxdigit((unsigned char)s[i + 1]) &&
                   std::isxdigit((unsigned char)s[i + 2])) {
            out += (char)std::stoi(s.substr(i + 1, 2), nullptr, 16);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The counterpart of decode(). Everything but letters, digits and spaces is escaped byte by byte:
// "." is 0x2E, so its high half picks "2" and its low half "E", giving "%2E".
std::string encode(const std::string& s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c)) {
            out += (char)c;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Header lines of a head ("Name: value"), the first line excluded.
std::vector<std::pair<std::string, std::string>> split_headers(const std::string& head, std::string* first_line) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t pos = 0;
    bool first = true;
    while (pos < head.size()) {
        size_t eol = head.find("\r\n", pos);
        // A last line without a line end still counts; pos then lands beyond the text and ends the
        // loop.
        if (eol == std::string::npos) eol = head.size();
        std::string line = head.substr(pos, eol - pos);
        pos = eol + 2;
        if (first) {
            if (first_line) *first_line = line;
            first = false;
            continue;
        }
        if (line.empty()) break;
        size_t colon = line.find(':');
        // A line without a colon is skipped and does not fail the head.
        if (colon == std::string::npos) continue;
        out.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    return out;
}

// Each pair needs a "=", so an empty line or a trailing "&" gives false. Pairs read before the bad
// one stay in out.
bool parse_params(const std::string& line, RecognitionRequest* out) {
    size_t pos = 0;
    // "<=" lets the loop see the empty pair after a trailing "&", or in an empty line, and reject
    // it.
    while (pos <= line.size()) {
        size_t amp = line.find('&', pos);
        if (amp == std::string::npos) amp = line.size();
        std::string pair = line.substr(pos, amp - pos);
        size_t eq = pair.find('=');
        if (eq == std::string::npos) return false;
        // Splitting comes before decoding, so an encoded "&" or "=" inside a value does not break
        // the pair apart.
        out->params.emplace_back(decode(pair.substr(0, eq)), decode(pair.substr(eq + 1)));
        pos = amp + 1;
    }
    return true;
}

// Accepts the long and the short header name. A missing length gives -1, and a value that is no
// number makes stol throw, which parse_vssp turns into a failed parse.
long part_length(const std::vector<std::pair<std::string, std::string>>& headers) {
    for (auto& h : headers)
        if (iequals(h.first, "Content-Length") || iequals(h.first, "CL")) return std::stol(h.second);
    return -1;
}

std::string part_header(const std::vector<std::pair<std::string, std::string>>& headers, const char* full,
                        const char* brief) {
    for (auto& h : headers)
        if (iequals(h.first, full) || iequals(h.first, brief)) return h.second;
    return "";
}

// Keeps sending until all n bytes are handed over, as send may take only some of them. Any error
// but an interruption or a full buffer ends it silently: the caller is not told that the peer has
// gone.
void send_all(int fd, const char* data, size_t n) {
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE could end the whole process.
        ssize_t w = send(fd, data, n, MSG_NOSIGNAL);
        if (w <= 0) {
            if (w < 0 && errno == EINTR) continue;
            if (w < 0 && errno == EAGAIN) {
                struct pollfd p = {fd, POLLOUT, 0};
                poll(&p, 1, 100);
                continue;
            }
            return;
        }
        data += w;
        n -= (size_t)w;
    }
}

}  // namespace

std::string RecognitionRequest::header(const std::string& name) const {
    for (auto& h : headers)
        if (iequals(h.first, name)) return h.second;
    return "";
}

// Names are compared exactly, unlike header names. The result is "" both for an absent parameter
// and for an empty one; has_param() tells them apart.
std::string RecognitionRequest::param(const std::string& name) const {
    for (auto& p : params)
        if (p.first == name) return p.second;
    return "";
}

bool RecognitionRequest::has_param(const std::string& name) const {
    for (auto& p : params)
        if (p.first == name) return true;
    return false;
}

// Reads a bare parameter line when there is no boundary, otherwise parts of which the first holds
// the parameters. With boundary "--", the text "----\r\nCL:7\r\n\r\ncmd=grs\r\n------" gives
// cmd=grs and no further parts. On false, out may hold what was read up to the error.
bool RecognitionServer::parse_vssp(const std::string& text, const std::string& boundary, RecognitionRequest* out) {
    out->params.clear();
    out->parts.clear();
    if (boundary.empty()) {
        size_t eol = text.find("\r\n");
        return parse_params(text.substr(0, eol), out);
    }
    const std::string delim = "--" + boundary;
    size_t pos = 0;
    if (text.compare(0, delim.size() + 2, delim + "\r\n") != 0) return false;
    pos = delim.size() + 2;
    bool first = true;
    try {
        for (;;) {
            size_t head_end = text.find("\r\n\r\n", pos);
            if (head_end == std::string::npos) return false;
            // split_headers drops its first line as the request line, so a dummy "x" line goes in
            // front to keep the part's first header.
            auto headers = split_headers("x\r\n" + text.substr(pos, head_end + 2 - pos), nullptr);
            pos = head_end + 4;
            long len = part_length(headers);
            if (len < 0 || pos + (size_t)len > text.size()) return false;
            // The body is taken by its declared length, not by searching for the delimiter, so it
            // may hold line ends or the delimiter itself.
            std::string body = text.substr(pos, (size_t)len);
            pos += (size_t)len;
            if (first) {
                if (!parse_params(body, out)) return false;
                first = false;
            } else {
                out->parts.push_back(
                    {part_header(headers, "Content-Type", "CT"), part_header(headers, "Content-Encoding", "CE"), body});
            }
            // The declared length must lead exactly to the next delimiter; a length that is off by
            // one fails here.
            if (text.compare(pos, 2 + delim.size(), "\r\n" + delim) != 0) return false;
            pos += 2 + delim.size();
            // "--" after the delimiter closes the message, and nothing may follow it. Otherwise a
            // line end has to come before the next part's headers.
            if (text.compare(pos, 2, "--") == 0) return pos + 2 == text.size();
            if (text.compare(pos, 2, "\r\n") != 0) return false;
            pos += 2;
        }
    } catch (const std::exception&) {
        return false;
    }
}

// Turns a reply into the bytes to send, with short header names when the request used them. A
// non-empty raw text goes out untouched, and status, params and parts then play no role.
std::string RecognitionServer::build_reply(const RecognitionReply& reply, bool short_head) {
    if (!reply.raw.empty()) return reply.raw;
    // Already in encoded form, as encode() would write "VSSP 0.9", and always the first parameter.
    std::string line = "ver=VSSP+0%2E9";
    for (auto& p : reply.params) {
        line += '&';
        line += encode(p.first);
        line += '=';
        line += encode(p.second);
    }
    std::string body;
    if (reply.parts.empty()) {
        body = line;
    } else {
        const char* cl = short_head ? "CL:" : "Content-Length:";
        const char* ct = short_head ? "CT:" : "Content-Type:";
        // The parameter line becomes the first part, in the layout parse_vssp reads. The boundary
        // is "--", so a delimiter is "----" and the closing one "------".
        body = "----\r\n" + std::string(cl) + std::to_string(line.size()) + "\r\n" + ct + "text/plain\r\n\r\n" + line;
        for (auto& part : reply.parts) {
            body += "\r\n----\r\n" + std::string(cl) + std::to_string(part.body.size());
            if (!part.type.empty()) body += "\r\n" + std::string(ct) + part.type;
            body += "\r\n\r\n" + part.body;
        }
        body += "\r\n------";
    }
    // The head is made after the body because it states the body's final size in bytes.
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + (reply.status == 200 ? " OK" : " Error") + "\r\n";
    if (short_head) {
        head += std::string("CT:") + (reply.parts.empty() ? "text/plain" : "mp;b=--") + "\r\n";
        head += "CL:" + std::to_string(body.size()) + "\r\n";
    } else {
        head += std::string("Content-Type: ") + (reply.parts.empty() ? "text/plain" : "multipart/mixed;boundary=--") +
                "\r\n";
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    if (!reply.connection.empty()) head += "Connection: " + reply.connection + "\r\n";
    return head + "\r\n" + body;
}

// Binds the port at once, so port_ is known even when listen_now is false; connects are refused
// until start_listening() is called.
RecognitionServer::RecognitionServer(const std::string& address, bool listen_now, int port) : address_(address) {
    if (pipe(wake_pipe_) != 0) throw std::runtime_error("pipe");
    localservice::BoundSocket bound = localservice::bindSocket(address, port, AF_INET);
    if (bound.fd < 0 || (listen_now && !localservice::startListening(bound, 16))) {
        // The destructor does not run for an object whose constructor throws, so the pipe has to
        // be closed here.
        close(wake_pipe_[0]);
        close(wake_pipe_[1]);
        throw std::runtime_error(bound.problem);
    }
    listen_fd_ = bound.fd;
    port_ = bound.port;
    if (listen_now) accept_thread_ = std::thread([this] { accept_loop(); });
}

// Does nothing while the accept thread exists. It listens on the socket the constructor bound, so
// the port stays the same.
void RecognitionServer::start_listening() {
    if (accept_thread_.joinable()) return;
    localservice::BoundSocket bound{listen_fd_, port_, address_, {}};
    if (!localservice::startListening(bound, 16)) {
        // Closed: nothing is left that could pass for this server.
        listen_fd_ = -1;
        throw std::runtime_error(bound.problem);
    }
    accept_thread_ = std::thread([this] { accept_loop(); });
}

// Stops taking new connections, while those already accepted go on being served by their workers.
// Calling it again changes nothing.
void RecognitionServer::refuse() {
    if (accept_thread_.joinable()) {
        char c = 0;
        (void)!write(wake_pipe_[1], &c, 1);
        // The thread must be gone before the socket is closed, as it polls and accepts on that
        // descriptor. The wake byte is then read back, which leaves the pipe empty.
        accept_thread_.join();
        (void)!read(wake_pipe_[0], &c, 1);
    }
    if (listen_fd_ >= 0) close(listen_fd_);
    listen_fd_ = -1;
}

// The accept thread is joined before the workers are collected, so that no new one can be added
// after the swap.
RecognitionServer::~RecognitionServer() {
    stop_.store(true);
    char c = 0;
    (void)!write(wake_pipe_[1], &c, 1);
    if (accept_thread_.joinable()) accept_thread_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The list is taken out under the lock but joined without it: a worker may need mutex_ in
        // next_reply, and joining while holding it would deadlock.
        workers.swap(workers_);
    }
    for (auto& w : workers) w.join();
    if (listen_fd_ >= 0) close(listen_fd_);
    close(wake_pipe_[0]);
    close(wake_pipe_[1]);
}

// Queued replies are used up in order, one a request, whichever connection the request comes on.
void RecognitionServer::push_reply(RecognitionReply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_.push_back(std::move(reply));
}

void RecognitionServer::set_handler(std::function<RecognitionReply(const RecognitionRequest&)> handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
}

std::vector<RecognitionRequest> RecognitionServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

// Gives false when the time runs out first. A request counts once it is recorded, which is before
// its reply is sent.
bool RecognitionServer::wait_for_requests(size_t count, int timeout_ms) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return requests_.size() >= count; });
}

// Records the request and wakes the waiters, then picks the answer: a queued reply first, else the
// handler, else a default reply.
RecognitionReply RecognitionServer::next_reply(const RecognitionRequest& request) {
    std::function<RecognitionReply(const RecognitionRequest&)> handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
        cond_.notify_all();
        if (!replies_.empty()) {
            RecognitionReply r = std::move(replies_.front());
            replies_.pop_front();
            return r;
        }
        // Copied so that it can run without the lock. The handler may then call requests() or
        // push_reply(), but calls for different connections can overlap, so it has to guard its
        // own state.
        handler = handler_;
    }
    return handler ? handler(request) : RecognitionReply{};
}

void RecognitionServer::accept_loop() {
    while (!stop_.load()) {
        struct pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        // The time limit makes the loop look at stop_ at least every 100 ms, even if nothing
        // arrives.
        if (poll(fds, 2, 100) <= 0) continue;
        // Any event on the wake pipe ends the loop, even if a connection is waiting as well.
        if (fds[1].revents) break;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        connections_.fetch_add(1);
        std::lock_guard<std::mutex> lock(mutex_);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void RecognitionServer::serve(int fd) {
    int one = 1;
    // Sends small writes at once; otherwise the system could gather the single bytes of a dribbled
    // reply into larger packets.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string in;
    bool open = true;
    while (open && !stop_.load()) {
        struct pollfd p = {fd, POLLIN, 0};
        // Waits at most 50 ms at a time, so an idle connection notices stop_ and the destructor's
        // join can finish.
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[8192];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        // The peer has closed or the read failed. An incomplete request still in the buffer is
        // dropped and not recorded.
        if (n <= 0) break;
        in.append(buf, (size_t)n);
        // Pipelined requests: handle every complete one in the buffer.
        for (;;) {
            size_t head_end = in.find("\r\n\r\n");
            if (head_end == std::string::npos) break;
            RecognitionRequest req;
            // The two extra bytes are the line end of the last header, without the blank line.
            req.headers = split_headers(in.substr(0, head_end + 2), &req.request_line);
            std::string length = req.header("Content-Length");
            if (length.empty()) length = req.header("CL");
            size_t body_len = length.empty() ? 0 : std::stoul(length);
            // The body has not fully arrived: with the head ending at 50 and a length of 20, 74
            // bytes are needed. The buffer is left alone and parsed again after the next read.
            if (in.size() < head_end + 4 + body_len) break;
            req.body = in.substr(head_end + 4, body_len);
            in.erase(0, head_end + 4 + body_len);
            std::string type = req.header("Content-Type");
            // Set only when the type came as "CT" and not as "Content-Type"; the reply then uses
            // short names too.
            req.short_head = type.empty() && !req.header("CT").empty();
            if (type.empty()) type = req.header("CT");
            size_t b = type.find(";boundary=");
            if (b != std::string::npos) {
                // ";boundary=" is 10 characters long and ";b=" is 3. The rest of the value is the
                // boundary, taken as it stands.
                req.boundary = type.substr(b + 10);
            } else if ((b = type.find(";b=")) != std::string::npos) {
                req.boundary = type.substr(b + 3);
            }
            // A body that fails to parse is still recorded and answered; vssp_ok carries the
            // outcome.
            req.vssp_ok = parse_vssp(req.body, req.boundary, &req);
            RecognitionReply reply = next_reply(req);
            std::string bytes = build_reply(reply, req.short_head);
            size_t head_len = bytes.find("\r\n\r\n");
            // Counts the blank line as part of the head. A raw reply without one is all head, so
            // close_mid_body would send it whole.
            head_len = head_len == std::string::npos ? bytes.size() : head_len + 4;
            switch (reply.fault) {
                case ReplyFault::none: send_all(fd, bytes.data(), bytes.size()); break;
                // Sends nothing but keeps the connection open, and later requests on it are still
                // read and answered.
                case ReplyFault::stall: break;
                case ReplyFault::close_mid_head:
                    send_all(fd, bytes.data(), head_len / 2);
                    open = false;
                    break;
                case ReplyFault::close_mid_body:
                    // With a head of 80 bytes and 120 in all, this sends 80 + 40 / 2 = 100 bytes
                    // and then closes.
                    send_all(fd, bytes.data(), head_len + (bytes.size() - head_len) / 2);
                    open = false;
                    break;
                case ReplyFault::dribble:
                    for (char c : bytes) {
                        send_all(fd, &c, 1);
                        // At 300 microseconds or more a byte, a reply of 1000 bytes takes at least
                        // 0.3 seconds.
                        std::this_thread::sleep_for(std::chrono::microseconds(300));
                    }
                    break;
                case ReplyFault::close_after:
                    send_all(fd, bytes.data(), bytes.size());
                    open = false;
                    break;
            }
            // Requests still in the buffer are dropped once a fault has ended the connection.
            if (!open) break;
        }
    }
    shutdown(fd, SHUT_RDWR);
    close(fd);
}

}  // namespace fakes
