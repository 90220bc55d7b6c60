#pragma once
// A raw HTTP/1.1 server on 127.0.0.x for tests of the request layer.
//
// It answers each request from a scripted reply chosen by path, records every
// request byte for byte, and counts the connections it accepted, so tests can
// see which connections a client reused. Replies can misbehave on purpose:
// stall, stall or reset in the middle of the body, trickle the body, close without answering, drop a
// kept-open connection, answer HTTP/1.0, chunked or without a length. With
// `tls` it serves HTTPS with a self-signed certificate made when it starts.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/gate.h"

namespace fakes {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string method;
    std::string target;  // as sent: path and query
    std::string version;
    HeaderList headers;
    std::string body;
    std::string raw;                       // the whole request as received
    int connection = 0;                    // 1 for the first connection accepted, then 2, 3, ...
    std::string clientCertificateSubject;  // over TLS with a client certificate: its subject, "CN=..."

    // First header of that name (case-insensitive), or empty.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
};

struct FakeReply {
    enum class Action {
        Reply,              // answer normally
        Stall,              // read the request, then never answer
        ResetMidBody,       // send the headers and half the body, then reset the connection
        CloseWithoutReply,  // read the request, then close
        ReplyThenDrop,      // answer normally (keep-alive headers), then close the connection quietly
        StallMidBody,       // send the headers and half the body, then hold the connection until the client closes it
        Trickle,            // send the headers, then the body one byte every trickleMs (real time)
    };
    int status = 200;
    std::string reason = "OK";
    std::string version = "HTTP/1.1";
    HeaderList headers;
    std::string body;
    bool sendContentLength = true;  // without it and without chunked, the body ends when the connection closes
    bool chunked = false;
    Action action = Action::Reply;
    int trickleMs = 50;
    std::string raw;  // when set, sent exactly as it is instead of the fields above

    static FakeReply text(std::string body, int status = 200);
    static FakeReply redirect(int status, std::string location);
    FakeReply& header(std::string name, std::string value) {
        headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }
};

class HttpFake {
public:
    using Handler = std::function<FakeReply(const RecordedRequest&)>;

    struct Options {
        std::string host = "127.0.0.1";
        bool tls = false;
        bool keepAlive = true;  // false: every reply says "Connection: close" and closes
        // With TLS: a client must present a certificate issued by (or being) this PEM certificate.
        std::string requireClientCertificateFrom;
    };

    HttpFake();
    explicit HttpFake(Options options);
    ~HttpFake();
    HttpFake(const HttpFake&) = delete;
    HttpFake& operator=(const HttpFake&) = delete;

    int port() const { return port_; }
    const std::string& host() const { return options_.host; }
    // "http://127.0.0.1:<port><path>" (https with tls).
    std::string url(const std::string& path = "/") const;

    // Replies for a path (without query); the longest matching prefix wins.
    // Paths without a route get 404.
    void route(const std::string& pathPrefix, Handler handler);
    void route(const std::string& pathPrefix, FakeReply reply);

    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;
    int connectionsAccepted() const { return connections_.load(); }
    // TLS handshakes that failed (a client without the certificate asked for, say).
    int handshakesFailed() const { return handshakesFailed_.load(); }
    // Connections the server currently holds open.
    int openConnections() const { return open_.load(); }
    // Waits (real time) until the server holds at most n connections open.
    bool waitForOpenConnectionsAtMost(int n, int timeoutMs = testsupport::kHangBoundMs) const;
    // Waits (real time) until at least n requests have been recorded.
    bool waitForRequests(std::size_t n, int timeoutMs = testsupport::kHangBoundMs) const;

    // Ends every stalled reply and closes every connection.
    void stop();

private:
    struct Tls;
    struct Conn;
    void acceptLoop();
    void serve(std::shared_ptr<Conn> conn);
    FakeReply replyFor(const RecordedRequest& req);

    Options options_;
    int listenFd_ = -1;
    int port_ = 0;
    std::unique_ptr<Tls> tls_;
    std::thread acceptThread_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> handshakesFailed_{0};
    std::atomic<int> open_{0};
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::map<std::string, Handler> routes_;
    std::vector<RecordedRequest> requests_;
    std::vector<std::shared_ptr<Conn>> conns_;
    std::vector<std::thread> workers_;
};

// A self-signed certificate and its key for a client identity in tests:
// PEM texts, and the same as a PKCS#12 bundle sealed with `passphrase`.
struct TestIdentity {
    std::string certificatePEM, keyPEM, pkcs12;
};
TestIdentity makeTestIdentity(const std::string& commonName, const std::string& passphrase = "sesame");

// Gzip and zlib bodies for replies.
std::string gzipBytes(const std::string& plain);
std::string zlibBytes(const std::string& plain);

}  // namespace fakes
