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

struct ConnectionPool {
    using Entry = NetHTTPRequest::ConnectionEntry;
    static ConnectionPool& shared();

    std::recursive_mutex mutex;  // the connections lock
    std::vector<std::shared_ptr<Entry>> entries;
    long nextConnectionNumber = 0;
    unsigned long long nextRequestNumber = 0;
    int scheduledStreams = 0;

    // Caller holds the lock. The connection itself closes with its entry.
    void remove(const std::shared_ptr<Entry>& e) {
        auto it = std::find(entries.begin(), entries.end(), e);
        if (it == entries.end()) return;
        entries.erase(it);
        platform::closeHTTPConnection(e->id);
    }
};

platform::NetErrorPtr netSharedError(long code);
