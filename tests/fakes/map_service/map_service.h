#pragma once
// A local stand-in for the map service on 127.0.0.1 (or on the address it is
// given, as every local service listens: tools/service_program).
//
// GET requests come through the relay form "/?qt=rg&url=<encoded>&rc=<n>";
// the service decodes the target address and answers from the reply set for
// it (exact address first, then the longest matching prefix). Other requests
// (the direct form POSTs) are looked up by their path. A ranged GET is
// answered 200 with "Content-Range: bytes a-b/total" and the bytes of the
// range, as the relay does; connections are kept open between requests.
//
// Replies can misbehave on purpose (see MapReply::Fault). Every request is
// recorded with the connection it came on, so tests see reuse.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/gate.h"

namespace fakes {

struct MapRequest {
    std::string method;
    std::string target;  // as sent
    std::string url;     // the decoded relay address ("" for a direct request)
    std::string rc;      // the relay's "rc" value
    std::string range;   // the Range header's value, or ""
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int connection = 0;  // 1 for the first connection accepted, then 2, ...

    std::string header(const std::string& name) const;
};

struct MapReply {
    enum class Fault {
        None,
        CloseAfter,    // send `faultBytes` bytes of the reply, then close
        Stall,         // read the request, never answer
        Drip,          // send the reply `faultBytes` bytes at a time
        StallMidBody,  // send the head and half the body, then hold the connection
        HugeHeader,    // add a header line of `faultBytes` bytes
        BadChunkSize,  // chunked, with a size line that is not hexadecimal
    };
    int status = 200;
    std::string body;
    bool gzip = false;         // compress the body and say so
    bool chunked = false;      // send the whole body chunked (ranges ignored)
    bool ignoreRange = false;  // answer a ranged request with the whole body
    int lengthDelta = 0;       // added to the Content-Length sent
    std::string contentType = "text/plain; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;  // extra headers
    Fault fault = Fault::None;
    int faultBytes = 0;

    static MapReply text(std::string body, int status = 200);
    static MapReply redirect(std::string location);
    MapReply& header(std::string name, std::string value) {
        headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }
};

class MapService {
public:
    MapService() : MapService("127.0.0.1") {}
    // Listens on a free port of `host` (a name: of its IPv4 addresses, as the
    // map engine connects); throws std::runtime_error saying why when it
    // cannot ("cannot listen on HOST:0: ...").
    explicit MapService(std::string host);
    ~MapService();
    MapService(const MapService&) = delete;
    MapService& operator=(const MapService&) = delete;

    const std::string& host() const { return host_; }
    int port() const { return port_; }

    // Replies for a relay address (GET) or a request path (POST).
    void set(const std::string& urlOrPath, MapReply reply);
    // The reply for anything without one (404 until set).
    void setDefault(MapReply reply);
    // Answers computed per request (consulted before the fixed replies; no
    // reply falls through to them). Runs on the serving thread, without the
    // service's lock held.
    void setHandler(std::function<std::optional<MapReply>(const MapRequest&)> handler);

    std::vector<MapRequest> requests() const;
    std::size_t requestCount() const;
    int connectionsAccepted() const { return accepted_.load(); }
    int openConnections() const { return open_.load(); }
    bool waitForRequests(std::size_t n, int timeoutMs = testsupport::kHangBoundMs) const;
    bool waitForOpenConnectionsAtMost(int n, int timeoutMs = testsupport::kHangBoundMs) const;
    // Closes every connection that waits for its next request; one whose reply is
    // still on its way closes as soon as it waits.
    void closeIdleConnections();
    // Ends stalled replies and closes every connection.
    void stop();

private:
    struct Conn;
    void acceptLoop();
    void serve(std::shared_ptr<Conn> conn);
    MapReply replyFor(const MapRequest& req);

    std::string host_;
    int port_ = 0;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    std::thread acceptThread_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::atomic<int> open_{0};
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::map<std::string, MapReply> replies_;
    MapReply default_;
    std::function<std::optional<MapReply>(const MapRequest&)> handler_;
    std::vector<MapRequest> requests_;
    std::vector<std::shared_ptr<Conn>> conns_;
    std::vector<std::thread> workers_;
};

// A listener on 127.0.0.1 that never accepts, with its queue filled, so that
// a further connect hangs; for connect time-outs.
class FullBacklogListener {
public:
    FullBacklogListener();
    ~FullBacklogListener();
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

// A port on 127.0.0.1 that refuses connections (nothing listens there).
int refusedPort();

std::string mapGzip(const std::string& plain);
// The value of `key` in a query text ("a=1&b=2"), as sent; empty when absent.
std::string queryValue(const std::string& query, const std::string& key);
// "%XX" decoding of a query value.
std::string percentDecode(const std::string& text);

}  // namespace fakes
