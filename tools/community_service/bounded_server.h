#pragma once
// The HTTP server of the local community service: the packaged server library
// with bounds on what one client can hold.
//
// - Every request must arrive whole (request line, headers and body) within
//   `requestDeadline` of its first byte; a client that trickles or stalls is
//   cut off there, so a handful of slow clients cannot keep the workers from
//   everyone else. The time a handler takes does not count.
// - No request may bring more than `maxRequestBytes` (head and body, chunked
//   or not); reading stops there.
// - The listening socket is bound without SO_REUSEPORT, so a port another
//   server listens on is refused instead of shared.
//
// Set the limits before listening. A handler that answers a request without
// reading its body calls closeAfterReply(): the unread bytes would otherwise
// be taken for the next request on that connection.

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <string>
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
    };

    BoundedServer();
    void setLimits(const Limits& limits);
    const Limits& limits() const { return limits_; }

    // From a handler, on the worker serving the request.
    static void closeAfterReply();

    // Serves `requests` (whole HTTP requests) from memory on the calling
    // thread, replies dropped. Called before listening, it makes the
    // library's function-local statics (the request-line parser's set of
    // method names, the route matcher's) on the starting thread. The library
    // is not built with ThreadSanitizer, which cannot see the atomic fast path
    // of their initialisation guard: a worker reading what another worker
    // made there looks to it like a data race, though it is none.
    void warmUp(const std::vector<std::string>& requests);

private:
    bool process_and_close_socket(socket_t sock) override;

    Limits limits_;
};

}  // namespace community
