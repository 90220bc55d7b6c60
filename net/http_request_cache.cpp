// The request's side of the download cache: answering from it before a send,
// after a server's "not modified", or after a failed load, and storing what a
// finished GET brought.
#include <cerrno>
#include <cstdlib>

#include "net/http_request.h"
#include "net/http_request_internal.h"
#include "platform/foundation/files.h"

using platform::MutexLock;
using platform::NetErrorPtr;

namespace {

std::optional<std::string> find(const NetHeaderList& h, std::string_view name) {
    for (const auto& [k, v] : h)
        if (k == name) return v;
    return std::nullopt;
}

// The stored length as a signed number; nothing sensible (absent, negative, not a number) is 0.
unsigned long long storedLength(const NetHeaderList& headers) {
    auto text = find(headers, "Content-Length");
    if (!text) return 0;
    errno = 0;
    long long n = std::strtoll(text->c_str(), nullptr, 10);
    return (errno != 0 || n < 0) ? 0 : static_cast<unsigned long long>(n);
}

}  // namespace

bool NetHTTPRequest::answerFromCacheBeforeSending() {
    auto cache = options_.downloadCache.cache.lock();
    if (!cache) return false;
    if (options_.cachePolicy == NetUseDefaultCachePolicy) options_.cachePolicy = cache->defaultCachePolicy();
    if (cache->canUseCachedDataForRequest(*this)) {
        useDataFromCache(cache, false);
        return true;
    }
    // A request that may not read the cache must not ask for a "not modified" it could not use.
    auto target = url();
    if (!target || (options_.cachePolicy & NetDoNotReadFromCacheCachePolicy) ||
        !(options_.cachePolicy & (NetAskServerIfModifiedWhenStaleCachePolicy | NetAskServerIfModifiedCachePolicy)))
        return false;
    if (auto stored = cache->cachedResponseHeadersForURL(*target)) {
        if (auto etag = find(*stored, "Etag")) setHeader(options_.requestHeaders, "If-None-Match", *etag);
        if (auto modified = find(*stored, "Last-Modified"))
            setHeader(options_.requestHeaders, "If-Modified-Since", *modified);
    }
    return false;
}

bool NetHTTPRequest::answerFromCacheAfterHeaders() {
    auto cache = options_.downloadCache.cache.lock();
    if (!cache || !cache->canUseCachedDataForRequest(*this)) return false;
    // The rest of this reply (if any) is not read: its connection goes.
    connectionCanBeReused_ = false;
    {
        auto& pool = ConnectionPool::shared();
        MutexLock lock(pool.mutex);
        if (connectionInfo_) {
            connectionInfo_->request.reset();
            pool.remove(connectionInfo_);
        }
    }
    destroyReadStream();
    useDataFromCache(cache, true);
    return true;
}

bool NetHTTPRequest::answerFromCacheAfterFailure(const NetErrorPtr& error) {
    // A cancel is the caller's own wish: it is never turned into a success.
    if (error && error->domain == NetHTTPRequestErrorDomain && error->code == NetRequestCancelledErrorType)
        return false;
    if (!(options_.cachePolicy & NetFallbackToCacheIfLoadFailsCachePolicy)) return false;
    auto cache = options_.downloadCache.cache.lock();
    if (!cache || !cache->canUseCachedDataForRequest(*this)) return false;
    useDataFromCache(cache, false);
    return true;
}

void NetHTTPRequest::useDataFromCache(const std::shared_ptr<NetCacheDelegate>& cache, bool storeAgain) {
    auto target = url();
    auto headers = target ? cache->cachedResponseHeadersForURL(*target) : std::nullopt;
    auto dataPath = target ? cache->pathToCachedResponseDataForURL(*target) : std::nullopt;
    if (headers && dataPath) {
        std::optional<NetBytes> body;
        if (options_.downloadDestinationPath.empty()) {
            auto size = platform::fileSize(*dataPath);
            if (size && *size > maxResponseBodySize()) {
                fail(netResponseTooLargeError(maxResponseBodySize()));
                return;
            }
            auto bytes = platform::readFile(*dataPath);
            body = bytes ? NetBytes(bytes->begin(), bytes->end()) : NetBytes{};
        }
        auto length = storedLength(*headers);
        {
            MutexLock r(resultMutex_);
            results_.responseStatusCode = 200;
            results_.responseHeaders = *headers;
            if (body) results_.rawResponseData = std::move(*body);
            results_.inflated = false;
            results_.inflatedResponseData.reset();
            results_.inflateError.reset();
            results_.contentLength = length;
            results_.totalBytesRead = length;
        }
        didUseCachedResponse_ = true;
        if (!options_.downloadDestinationPath.empty()) options_.downloadDestinationPath = *dataPath;
        parseStringEncodingFromHeaders();
        auto cookies = platform::HTTPCookieStorage::cookiesFromHeaders(*headers, *target);
        {
            MutexLock r(resultMutex_);
            results_.responseCookies = std::move(cookies);
        }
        // Stored before the finish is announced, so whoever hears of it finds the entry renewed.
        if (storeAgain) cache->storeResponseForRequest(*this, options_.secondsToCache);
    }
    complete_ = true;
    downloadComplete_ = true;
    {
        MutexLock r(resultMutex_);
        if (redirectCount_ == 0) links_.originalURL = links_.url;
    }
    updateProgressIndicators();
    requestFinished();
    markAsFinished();
}

void NetHTTPRequest::storeInCache() {
    if (didUseCachedResponse_ || needsRedirect_ || authenticationNeeded_ != 0) return;
    // A body handed to the delegate piece by piece was never held: there is nothing whole to store.
    if (options_.downloadDestinationPath.empty() && wantsDataChunks()) return;
    if (auto cache = options_.downloadCache.cache.lock())
        cache->storeResponseForRequest(*this, options_.secondsToCache);
}
