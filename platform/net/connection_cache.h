#pragma once
// The stream layer's kept-open connections (private to platform/net).
//
// A connection is a transfer handle and the multi handle whose cache holds its
// one socket. Idle connections wait here under their connection tag; a stream
// with that tag takes the connection for its transfer and the transfer gives
// it back when the reply ended cleanly. Any thread may take, give or close.
#include <cstddef>
#include <map>
#include <memory>

#include <curl/curl.h>

#include "platform/foundation/thread_annotations.h"

namespace platform {

struct CurlConnection {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    CurlConnection();
    ~CurlConnection();
    CurlConnection(const CurlConnection&) = delete;
    CurlConnection& operator=(const CurlConnection&) = delete;
};

class ConnectionCache {
public:
    static ConnectionCache& shared();
    // The idle connection of the tag, or a new one.
    std::shared_ptr<CurlConnection> take(long tag) EXCLUDES(mutex_);
    void give(long tag, std::shared_ptr<CurlConnection> c) EXCLUDES(mutex_);
    void close(long tag) EXCLUDES(mutex_);
    std::size_t size() EXCLUDES(mutex_);

private:
    Mutex mutex_;
    std::map<long, std::shared_ptr<CurlConnection>> idle_ GUARDED_BY(mutex_);
};

}  // namespace platform
