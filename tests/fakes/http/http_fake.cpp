/*
 * Runs a small HTTP/1.x server on a port the system picks, in plain text or over TLS, so that
 * tests can drive a real client against scripted replies. One thread accepts connections and gives
 * each its own worker, which reads a request, picks a route's handler, records the request and
 * then answers, stalls or breaks off as the reply's action says. Routes, recorded requests,
 * connections and workers are shared under one mutex, with one condition variable for waiting
 * tests and stalled workers. stop() ends these threads in a fixed order.
 */
#include "tests/fakes/http/http_fake.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <zlib.h>

namespace fakes {

namespace {

std::string lower(std::string s) {
    // The lambda takes an unsigned char because tolower is undefined for negative values, which a
    // plain char can hold for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

}  // namespace

// Compares names without regard to case and returns the first match. A missing header and an empty
// one both give ""; hasHeader() tells them apart.
std::string RecordedRequest::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (lower(k) == lower(name)) return v;
    return "";
}

bool RecordedRequest::hasHeader(const std::string& name) const {
    for (const auto& h : headers)
        if (lower(h.first) == lower(name)) return true;
    return false;
}

FakeReply FakeReply::text(std::string body, int status) {
    FakeReply r;
    r.status = status;
    // Statuses other than 200, 404 and 500 get the placeholder reason "Status", for example "503
    // Status".
    r.reason = status == 200 ? "OK" : status == 404 ? "Not Found" : status == 500 ? "Internal Server Error" : "Status";
    r.body = std::move(body);
    return r;
}

FakeReply FakeReply::redirect(int status, std::string location) {
    FakeReply r;
    r.status = status;
    r.reason = "Redirect";
    r.headers.emplace_back("Location", std::move(location));
    r.body = "moved";
    return r;
}

// ---- TLS: a key and a self-signed certificate for the server's address ----

namespace {

// A fresh P-256 key and a day's self-signed certificate for `commonName`,
// with the address as its alternative name when `ipAddress` is not empty.
// The caller frees both.
std::pair<EVP_PKEY*, X509*> makeSelfSigned(const std::string& commonName, long serial, const std::string& ipAddress) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (!key || !cert) throw std::runtime_error("cannot make a test key");
    // Versions count from zero here, so 2 means X.509 version 3, which the alternative-name
    // extension needs.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // The start lies an hour in the past, so the certificate is already valid when the client
    // checks it, even if clocks differ a little.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                               -1, 0);
    X509_set_issuer_name(cert, name);
    if (!ipAddress.empty()) {
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
        std::string san = "IP:" + ipAddress;
        if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, san.c_str())) {
            X509_add_ext(cert, ext, -1);
            X509_EXTENSION_free(ext);
        }
    }
    // Signing comes last because the signature covers the names, dates, key and extension set
    // above; a later change would make it invalid.
    X509_sign(cert, key, EVP_sha256());
    return {key, cert};
}

}  // namespace

struct HttpFake::Tls {
    SSL_CTX* ctx = nullptr;
    ~Tls() {
        if (ctx) SSL_CTX_free(ctx);
    }
    explicit Tls(const std::string& host, const std::string& clientCA) {
        const auto [key, cert] = makeSelfSigned(host, 1, host);
        ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx, cert);
        SSL_CTX_use_PrivateKey(ctx, key);
        // The context holds its own references to the certificate and key, so the local ones can
        // be released here.
        X509_free(cert);
        EVP_PKEY_free(key);
        if (!clientCA.empty()) {
            BIO* in = BIO_new_mem_buf(clientCA.data(), static_cast<int>(clientCA.size()));
            X509* ca = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
            BIO_free(in);
            if (!ca) throw std::runtime_error("cannot read the client certificates' issuer");
            X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), ca);
            X509_free(ca);
            // With both flags, a client that sends no certificate, or one that does not verify
            // against the store filled above, fails the handshake and never gets as far as a
            // request.
            SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        }
    }
};

TestIdentity makeTestIdentity(const std::string& commonName, const std::string& passphrase) {
    const std::pair<EVP_PKEY*, X509*> made = makeSelfSigned(commonName, 7, "");
    EVP_PKEY* key = made.first;
    X509* cert = made.second;
    TestIdentity out;
    // Collects what a writer puts into a memory BIO. The text is copied before BIO_free because
    // data points into the BIO's own buffer. The copy goes by length, so the binary PKCS#12 bundle
    // below survives its zero bytes.
    auto pem = [](auto write) {
        BIO* b = BIO_new(BIO_s_mem());
        write(b);
        char* data = nullptr;
        long n = BIO_get_mem_data(b, &data);
        std::string text(data, static_cast<std::size_t>(n));
        BIO_free(b);
        return text;
    };
    out.certificatePEM = pem([&](BIO* b) { PEM_write_bio_X509(b, cert); });
    out.keyPEM = pem([&](BIO* b) { PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
    // The zeros leave the algorithms, iteration counts and key type to the library's defaults.
    PKCS12* p12 = PKCS12_create(passphrase.c_str(), commonName.c_str(), key, cert, nullptr, 0, 0, 0, 0, 0);
    if (!p12) throw std::runtime_error("cannot make a test bundle");
    out.pkcs12 = pem([&](BIO* b) { i2d_PKCS12_bio(b, p12); });
    PKCS12_free(p12);
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

// One client connection and the bytes read from it but not yet used. It owns the socket and the
// TLS session: both end when the last shared pointer goes, so the descriptor stays valid for
// stop() as long as the connection is listed in conns_.
struct HttpFake::Conn {
    int fd = -1;
    int number = 0;
    SSL* ssl = nullptr;
    std::string pending;  // bytes read beyond the current request
    std::string clientSubject;

    ~Conn() {
        if (ssl) SSL_free(ssl);
        if (fd >= 0) ::close(fd);
    }
    // Returns -1 for an orderly close as well as for an error, so callers only need to test for a
    // positive count.
    long recvSome(char* buf, std::size_t len) {
        if (ssl) {
            int n = SSL_read(ssl, buf, static_cast<int>(len));
            return n > 0 ? n : -1;
        }
        while (true) {
            ssize_t n = ::recv(fd, buf, len, 0);
            if (n < 0 && errno == EINTR) continue;
            return n > 0 ? n : -1;
        }
    }
    bool sendAll(const std::string& data) {
        std::size_t off = 0;
        // A single send may take only part of the data, so the loop goes on from the offset
        // reached.
        while (off < data.size()) {
            long n;
            if (ssl) {
                n = SSL_write(ssl, data.data() + off, static_cast<int>(data.size() - off));
            } else {
                n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) continue;
            }
            if (n <= 0) return false;
            off += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Reads until `pending` holds at least n bytes, or until `marker` appears.
    bool fill(std::size_t n) {
        char buf[16384];
        while (pending.size() < n) {
            long got = recvSome(buf, sizeof buf);
            if (got <= 0) return false;
            pending.append(buf, static_cast<std::size_t>(got));
        }
        return true;
    }
    bool fillUntil(const std::string& marker, std::size_t& at) {
        char buf[16384];
        // Looks in `pending` before reading, so a request that arrived together with the previous
        // one is found without waiting for more data.
        while ((at = pending.find(marker)) == std::string::npos) {
            long got = recvSome(buf, sizeof buf);
            if (got <= 0) return false;
            pending.append(buf, static_cast<std::size_t>(got));
        }
        return true;
    }
};

HttpFake::HttpFake() : HttpFake(Options{}) {}

HttpFake::HttpFake(Options options) : options_(std::move(options)) {
    // The TLS library writes with plain write(): a client that hangs up must
    // not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    if (options_.tls) tls_ = std::make_unique<Tls>(options_.host, options_.requireClientCertificateFrom);
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, options_.host.c_str(), &addr.sin_addr);
    // Port 0 lets the system choose a free port, so several fakes can run side by side;
    // getsockname below reads back the number that url() uses.
    addr.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 64) != 0) {
        throw std::runtime_error("fake HTTP server cannot listen on " + options_.host);
    }
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because the loop uses the listening socket and its workers use the TLS
    // context.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

HttpFake::~HttpFake() { stop(); }

std::string HttpFake::url(const std::string& path) const {
    return std::string(options_.tls ? "https://" : "http://") + options_.host + ":" + std::to_string(port_) + path;
}

void HttpFake::route(const std::string& pathPrefix, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[pathPrefix] = std::move(handler);
}

void HttpFake::route(const std::string& pathPrefix, FakeReply reply) {
    route(pathPrefix, [reply](const RecordedRequest&) { return reply; });
}

std::vector<RecordedRequest> HttpFake::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t HttpFake::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

bool HttpFake::waitForOpenConnectionsAtMost(int n, int timeoutMs) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return open_.load() <= n; });
}

bool HttpFake::waitForRequests(std::size_t n, int timeoutMs) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return requests_.size() >= n; });
}

// The order matters: set the flag, wake the accept thread and the workers, join the accept thread
// so that no new worker can appear, then join the workers. The listening socket is closed only
// after that, so no thread can still be using its number. A repeated call, such as the
// destructor's after an explicit stop(), returns at once.
void HttpFake::stop() {
    if (stopping_.exchange(true)) return;
    ::shutdown(listenFd_, SHUT_RDWR);
    {
        // Taking the mutex after the flag is set also protects the stalled workers: one that saw
        // the flag unset is already asleep by the time the lock is free, so the notify below
        // reaches it.
        std::lock_guard lock(mutex_);
        for (auto& c : conns_) ::shutdown(c->fd, SHUT_RDWR);
    }
    cv_.notify_all();
    if (acceptThread_.joinable()) acceptThread_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        // The threads are moved out under the lock but joined without it, because each worker
        // takes the same mutex on its way out.
        workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
    ::close(listenFd_);
}

void HttpFake::acceptLoop() {
    while (!stopping_) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;
        }
        auto conn = std::make_shared<Conn>();
        conn->fd = fd;
        conn->number = ++connections_;
        std::lock_guard lock(mutex_);
        // Checked under the lock that stop() takes to shut connections down: a connection is
        // either listed in time to be shut down, or sees the flag here and is closed unserved.
        if (stopping_) return;
        conns_.push_back(conn);
        workers_.emplace_back([this, conn] { serve(conn); });
    }
}

// The longest matching prefix wins: with routes "/a" and "/a/b", the path "/a/b/c" goes to "/a/b".
// The query string plays no part in the match, and no match gives a 404.
FakeReply HttpFake::replyFor(const RecordedRequest& req) {
    std::string path = req.target.substr(0, req.target.find('?'));
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        std::size_t best = 0;
        for (const auto& [prefix, h] : routes_) {
            // The >= lets an empty prefix match too, so a route for "" serves as a fallback for
            // paths with no better route.
            if (path.compare(0, prefix.size(), prefix) == 0 && prefix.size() >= best) {
                best = prefix.size();
                handler = h;
            }
        }
    }
    if (!handler) return FakeReply::text("no route", 404);
    // Called after the lock is released, so a slow handler does not hold up other connections and
    // a handler may itself call route() or requests().
    return handler(req);
}

// Serves one connection until it ends: handshake if TLS is on, then request after request while
// the connection is kept alive. The Closer runs on each return path, so the open count and conns_
// stay right however the loop is left.
void HttpFake::serve(std::shared_ptr<Conn> conn) {
    ++open_;
    struct Closer {
        HttpFake* self;
        std::shared_ptr<Conn> conn;
        ~Closer() {
            {
                // Under the lock, so a waiter cannot miss the change between its check and its wait.
                std::lock_guard lock(self->mutex_);
                --self->open_;
                auto& v = self->conns_;
                v.erase(std::remove(v.begin(), v.end(), conn), v.end());
            }
            self->cv_.notify_all();
        }
    } closer{this, conn};

    if (tls_) {
        conn->ssl = SSL_new(tls_->ctx);
        SSL_set_fd(conn->ssl, conn->fd);
        if (SSL_accept(conn->ssl) <= 0) {  // the client refused our certificate, or we refused it
            ++handshakesFailed_;
            return;
        }
        // This call hands over a reference, so the certificate is freed here. Without a client
        // certificate the subject stays empty.
        if (X509* peer = SSL_get1_peer_certificate(conn->ssl)) {
            char line[512];
            X509_NAME_oneline(X509_get_subject_name(peer), line, sizeof line);
            conn->clientSubject = line;
            X509_free(peer);
        }
    }
    while (!stopping_) {
        std::size_t end;
        if (!conn->fillUntil("\r\n\r\n", end)) return;
        RecordedRequest req;
        req.connection = conn->number;
        req.clientCertificateSubject = conn->clientSubject;
        std::string head = conn->pending.substr(0, end);
        // Skips the four bytes of the blank line; what remains is the body, or the start of the
        // next request.
        conn->pending.erase(0, end + 4);
        req.raw = head + "\r\n\r\n";
        std::size_t lineEnd = head.find("\r\n");
        std::string first = head.substr(0, lineEnd);
        // First and last space split the line: in "GET /x HTTP/1.1" they are at 3 and 6, so the
        // target is the 2 characters from position 4.
        auto s1 = first.find(' '), s2 = first.rfind(' ');
        req.method = first.substr(0, s1);
        req.target = first.substr(s1 + 1, s2 - s1 - 1);
        req.version = first.substr(s2 + 1);
        std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        while (pos < head.size()) {
            std::size_t e = head.find("\r\n", pos);
            if (e == std::string::npos) e = head.size();
            std::string line = head.substr(pos, e - pos);
            // Splits at the first colon only, so "Host: h:80" keeps "h:80" as its value. Lines
            // without a colon are skipped.
            auto colon = line.find(':');
            if (colon != std::string::npos)
                req.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
            pos = e + 2;
        }
        if (req.hasHeader("Content-Length")) {
            std::size_t n = std::stoul(req.header("Content-Length"));
            if (!conn->fill(n)) return;
            req.body = conn->pending.substr(0, n);
            conn->pending.erase(0, n);
        } else if (lower(req.header("Transfer-Encoding")) == "chunked") {
            while (true) {
                std::size_t e;
                if (!conn->fillUntil("\r\n", e)) return;
                // Chunk sizes are hexadecimal, and each chunk's data is followed by two more bytes
                // for its line end. "5", "hello", "0" on their lines and a blank line give the
                // body "hello"; the size lines do not reach req.body or req.raw.
                std::size_t size = std::stoul(conn->pending.substr(0, e), nullptr, 16);
                conn->pending.erase(0, e + 2);
                if (!conn->fill(size + 2)) return;
                req.body += conn->pending.substr(0, size);
                conn->pending.erase(0, size + 2);
                if (size == 0) break;
            }
        }
        req.raw += req.body;
        FakeReply reply = replyFor(req);
        {
            std::lock_guard lock(mutex_);
            // Recorded after the handler has run but before a byte of the reply is sent, so a
            // client that has its answer can already find the request in requests().
            requests_.push_back(req);
        }
        cv_.notify_all();

        using A = FakeReply::Action;
        if (reply.action == A::Stall) {
            std::unique_lock lock(mutex_);
            // Holds the connection open without a word until stop(). Notifications for new
            // requests wake it too, but the condition sends it back to sleep.
            cv_.wait(lock, [&] { return stopping_.load(); });
            return;
        }
        if (reply.action == A::CloseWithoutReply) return;
        if (!reply.raw.empty()) {
            conn->sendAll(reply.raw);
            return;
        }
        bool http10 = reply.version == "HTTP/1.0";
        // Without a length or chunks, only the end of the connection can tell the client that the
        // body is complete. An HTTP/1.0 reply closes as well, unless the request asked for
        // keep-alive.
        bool closeAfter = !options_.keepAlive || (!reply.sendContentLength && !reply.chunked) ||
                          (http10 && lower(req.header("Connection")) != "keep-alive");
        std::string out = reply.version + " " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
        bool hasConnection = false;
        for (const auto& [k, v] : reply.headers) {
            out += k + ": " + v + "\r\n";
            if (lower(k) == "connection") {
                hasConnection = true;
                if (lower(v) == "close") closeAfter = true;
            }
        }
        // HTTP/1.1 keeps connections open by default and 1.0 closes them, so only the departure
        // from each default is announced, and not when the reply brings its own Connection header.
        if (!hasConnection && closeAfter && !http10) out += "Connection: close\r\n";
        if (http10 && !closeAfter && !hasConnection) out += "Connection: keep-alive\r\n";
        if (reply.chunked) {
            out += "Transfer-Encoding: chunked\r\n\r\n";
            // Sends the body in two chunks, so the client has to join them: "hello" becomes "he"
            // and "llo". An empty half is skipped, since a chunk of size 0 would end the body
            // early.
            std::size_t half = reply.body.size() / 2;
            for (const std::string& piece : {reply.body.substr(0, half), reply.body.substr(half)}) {
                if (piece.empty()) continue;
                char size[32];
                std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                out += size + piece + "\r\n";
            }
            out += "0\r\n\r\n";
        } else {
            if (reply.sendContentLength) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
            out += "\r\n";
            if (reply.action == A::ResetMidBody) {
                // The Content-Length already written promises the whole body, but only half
                // follows: 2 of 5 bytes for "hello".
                conn->sendAll(out + reply.body.substr(0, reply.body.size() / 2));
                linger hard{1, 0};
                ::setsockopt(conn->fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                return;  // closing with a zero linger sends a reset
            }
            if (reply.action == A::StallMidBody) {
                if (!conn->sendAll(out + reply.body.substr(0, reply.body.size() / 2))) return;
                // Nothing more is sent; the connection ends when the client gives up on it (or the fake stops).
                char sink[4096];
                // Reads and discards until the client closes or stop() shuts the socket down;
                // reading is how the worker notices either.
                while (conn->recvSome(sink, sizeof sink) > 0) {}
                return;
            }
            if (reply.action == A::Trickle) {
                if (!conn->sendAll(out)) return;
                for (char c : reply.body) {
                    {
                        std::unique_lock lock(mutex_);
                        // The pause between bytes waits on the condition variable instead of
                        // sleeping, so stop() can cut it short. A body of 3 bytes at 100 ms takes
                        // about 300 ms.
                        if (cv_.wait_for(lock, std::chrono::milliseconds(reply.trickleMs),
                                         [&] { return stopping_.load(); }))
                            return;
                    }
                    if (!conn->sendAll(std::string(1, c))) return;
                }
                if (closeAfter) return;
                continue;
            }
            // A HEAD reply keeps its Content-Length but carries no body; extra bytes would be read
            // as the start of the next reply.
            if (req.method != "HEAD") out += reply.body;
        }
        if (!conn->sendAll(out)) return;
        if (closeAfter || reply.action == A::ReplyThenDrop) return;
    }
}

// ---- compressed bodies ----

namespace {
std::string deflateWith(const std::string& plain, int windowBits) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    // The output is sized to the worst case up front, so the single Z_FINISH call below has room
    // for the whole stream; resize then cuts it to the bytes written.
    std::string out(deflateBound(&z, plain.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}
}  // namespace

// 31 is the largest window, 15, plus 16, which asks zlib for a gzip wrapper; a plain 15 gives the
// zlib one.
std::string gzipBytes(const std::string& plain) { return deflateWith(plain, 31); }
std::string zlibBytes(const std::string& plain) { return deflateWith(plain, 15); }

}  // namespace fakes
