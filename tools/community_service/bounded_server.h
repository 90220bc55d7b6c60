#pragma once
// The HTTP server of the local community service: the packaged server library
// with bounds on what one client can hold.
//
// - A connection gets a worker only once its request has arrived: the request
//   line and headers whole and the body they announce (by its length, or all
//   its chunks and trailers), or of a larger body (a large upload) its first
//   16 KiB. The same holds for each next request on a kept-alive connection,
//   including one whose first bytes came with the request before it. Until
//   then it waits in a waiting room
//   that one thread watches for all of them, so clients that trickle or stall
//   their requests (a hundred of them, or more) hold no worker from everyone
//   else. The head must be whole within `headDeadline` of the connection's
//   start (or of the first byte of a kept-alive connection's next request),
//   what the room waits for within `requestDeadline`; past that the
//   connection is answered 408 and closed. A request that asks for leave to
//   send its body ("Expect: 100-continue") is answered "100 Continue" by the
//   room once its head is whole. A request a worker refuses (a
//   length or framing that makes no sense, a body over the limit) gets a
//   worker at once.
// - The rest of a large upload must still arrive within `requestDeadline` of
//   the request's first byte; a client that stalls is cut off there. The
//   time a handler takes does not count.
// - No request may bring more than `maxRequestBytes` (head and body, chunked
//   or not), nor a head of more than `maxHeadBytes` or `maxHeaderLines`
//   lines; reading stops there.
// - At most `maxConnections` connections are held at once (served, waiting or
//   queued), and at most `maxConnectionsPerClient` from one client address;
//   the next one is answered 503 at once and closed. The listening
//   socket takes `listenBacklog` connections before they are accepted.
// - The listening socket is bound without SO_REUSEPORT, so a port another
//   server listens on is refused instead of shared.
//
// Set the limits before listening, and call deepenBacklog() once bound. A
// handler that answers a request without reading its body calls
// closeAfterReply(): the unread bytes would otherwise be taken for the next
// request on that connection.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace community {

class BoundedServer : public httplib::Server {
public:
    struct Limits {
        std::chrono::milliseconds requestDeadline{10000};
        std::size_t maxRequestBytes = 16u << 20;
        // Each wait for more bytes, and each write.
        std::chrono::milliseconds readTimeout{5000};
        std::chrono::milliseconds writeTimeout{5000};
        // How long a kept-alive connection may sit idle between requests.
        std::chrono::milliseconds keepAlive{2000};
        std::size_t workers = 32;
        std::chrono::milliseconds headDeadline{3000};
        std::size_t maxHeadBytes = 64u << 10;
        std::size_t maxHeaderLines = 100;
        std::size_t maxConnections = 1024;
        std::size_t maxConnectionsPerClient = 64;
        int listenBacklog = 1024;
    };

    BoundedServer();
    void setLimits(const Limits& limits);
    const Limits& limits() const { return limits_; }

    // From a handler, on the worker serving the request.
    static void closeAfterReply();

    // Lets the bound socket queue `listenBacklog` connections (the library
    // listens with a backlog of a handful). False when not bound.
    bool deepenBacklog();
    // Connections held now: served, waiting for their request or queued.
    std::size_t connectionCount() const { return connections_.load(); }

    // Serves `requests` (whole HTTP requests) from memory on the calling
    // thread, replies dropped. Called before listening, it makes the
    // library's function-local statics (the request-line parser's set of
    // method names, the route matcher's) on the starting thread. The library
    // is not built with ThreadSanitizer, which cannot see the atomic fast path
    // of their initialisation guard: a worker reading what another worker
    // made there looks to it like a data race, though it is none.
    void warmUp(const std::vector<std::string>& requests);

    ~BoundedServer() override;

private:
    class WaitingRoom;
    class Workers;
    friend class WaitingRoom;
    friend class Workers;

    bool process_and_close_socket(socket_t sock) override;
    // Serves the requests of a connection whose next request has arrived,
    // at most `left` of them; parks it again between requests.
    // `received`: bytes of it the waiting room has read already; `begun`:
    // when the first of them came (the request's deadlines count from then);
    // `continued`: the room has answered its "Expect: 100-continue".
    void serveConnection(socket_t sock, std::size_t left, std::string received,
                         std::chrono::steady_clock::time_point begun, bool continued);
    // Counts a connection just accepted; false when it is one too many, in
    // all or from its client's address (it is counted all the same, until
    // closeConnection).
    bool admit(socket_t sock);
    void closeConnection(socket_t sock);

    Limits limits_;
    std::atomic<std::size_t> connections_{0};
    // Connections held per client address, and each admitted connection's
    // address. Never held while a socket is read, written or closed.
    std::mutex clientsMutex_;
    std::unordered_map<std::string, std::size_t> perClient_;
    std::unordered_map<socket_t, std::string> clientOf_;
    std::unique_ptr<WaitingRoom> room_;
};

}  // namespace community
