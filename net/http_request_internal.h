#pragma once
// Shared between the request's own source files: the kept-open connection
// pool and the shared error objects.
#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/http_request.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/thread_annotations.h"
#include "platform/net/http_read_stream.h"

// One kept-open connection of the pool. Its "id" is the stream layer's
// connection tag; a connection serves one request at a time.
struct NetHTTPRequest::ConnectionEntry {
    long id = 0;
    std::string host;
    int port = 0;
    std::string scheme;
    std::optional<unsigned long long> request;  // absent: idle
    std::shared_ptr<platform::HTTPReadStream> stream;
    std::optional<platform::TimePoint> expires;
};

// The pool of kept-open connections. Its lock (the connections lock) guards
// the pool, every entry's fields and the counters; it is taken after a
// request's own lock and never held while calling out of the pool.
struct ConnectionPool {
    using Entry = NetHTTPRequest::ConnectionEntry;
    static ConnectionPool& shared();

    platform::Mutex mutex;
    std::vector<std::shared_ptr<Entry>> entries GUARDED_BY(mutex);
    long nextConnectionNumber GUARDED_BY(mutex) = 0;
    unsigned long long nextRequestNumber GUARDED_BY(mutex) = 0;
    int scheduledStreams GUARDED_BY(mutex) = 0;

    // The request's own source files reach a request's private parts through
    // the pool's friendship: the request queue builds a body as it adds it.
    static void buildPostBodyNow(NetHTTPRequest& r) NO_THREAD_SAFETY_ANALYSIS {
        platform::MutexLock lock(r.requestLock_);
        r.buildPostBody();
    }

    static void setQueuePriority(const NetHTTPRequest& r, int priority);

    // The connection itself closes with its entry.
    void remove(const std::shared_ptr<Entry>& e) REQUIRES(mutex) {
        auto it = std::find(entries.begin(), entries.end(), e);
        if (it == entries.end()) return;
        entries.erase(it);
        platform::closeHTTPConnection(e->id);
    }
};

platform::NetErrorPtr netSharedError(long code);

// Among requests waiting for a place in the shared queue, those of a higher
// priority start first (a request queue's size-finding HEAD requests 10,
// proxy script downloads 4, everything else 0). Set before the start.
inline void netSetQueuePriority(const NetHTTPRequestPtr& request, int priority) {
    if (request) ConnectionPool::setQueuePriority(*request, priority);
}

// "scheme://host:port" with the scheme in lower case and the default port filled in.
std::string netOriginKey(const platform::URL& u);

// Empties the server session credential store (the proxy store stays).
void netClearSessionCredentials();

// How a reply's "Content-Encoding" is undone. Requests announce gzip; a body
// in one gzip or zlib stream ("gzip", "x-gzip" or "deflate", any case;
// "identity" adds nothing) is inflated. Any other coding, or more than one
// layer, is one this layer cannot undo: such a body is refused with
// netUnsupportedCodingError, never handed over as it came.
enum class NetBodyCoding { Identity, Inflate, Unsupported };
NetBodyCoding netBodyCoding(const NetHeaderList& responseHeaders);
platform::NetErrorPtr netUnsupportedCodingError(const NetHeaderList& responseHeaders);
