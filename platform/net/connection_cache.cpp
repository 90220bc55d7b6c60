#include "platform/net/connection_cache.h"

#include <mutex>

#include "platform/crypto/crypto_library.h"
#include "platform/net/http_read_stream.h"

namespace platform {

namespace {

// The library is set up once, on the thread that starts the process: the
// set-up leaves per-thread state of the TLS library on the thread that does
// it, and the network threads end (and must leave nothing behind) while the
// process goes on.
void initialiseCurl() {
    static std::once_flag once;
    std::call_once(once, [] {
        holdCryptoLibrary();
        curl_global_init(CURL_GLOBAL_DEFAULT);
    });
}
[[maybe_unused]] const bool gCurlReady = (initialiseCurl(), true);

}  // namespace

CurlConnection::CurlConnection() {
    initialiseCurl();
    multi = curl_multi_init();
    easy = curl_easy_init();
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L);
}

CurlConnection::~CurlConnection() {
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
}

ConnectionCache& ConnectionCache::shared() {
    static ConnectionCache* cache = new ConnectionCache;  // lives as long as any stream may finish
    return *cache;
}

std::shared_ptr<CurlConnection> ConnectionCache::take(long tag) {
    {
        MutexLock lock(mutex_);
        auto it = idle_.find(tag);
        if (it != idle_.end()) {
            auto c = std::move(it->second);
            idle_.erase(it);
            return c;
        }
    }
    return std::make_shared<CurlConnection>();
}

void ConnectionCache::give(long tag, std::shared_ptr<CurlConnection> c) {
    std::shared_ptr<CurlConnection> old;  // closed after the lock
    MutexLock lock(mutex_);
    auto& slot = idle_[tag];
    old = std::move(slot);
    slot = std::move(c);
}

void ConnectionCache::close(long tag) {
    std::shared_ptr<CurlConnection> gone;  // closed after the lock
    MutexLock lock(mutex_);
    auto it = idle_.find(tag);
    if (it == idle_.end()) return;
    gone = std::move(it->second);
    idle_.erase(it);
}

std::size_t ConnectionCache::size() {
    MutexLock lock(mutex_);
    return idle_.size();
}

void closeHTTPConnection(long tag) { ConnectionCache::shared().close(tag); }

std::size_t idleHTTPConnectionCount() { return ConnectionCache::shared().size(); }

}  // namespace platform
