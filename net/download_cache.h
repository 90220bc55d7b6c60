#pragma once
// NetDownloadCache: successful GET responses kept on disk and served again,
// honouring the server's cache headers and each request's cache policy.
//
// Layout under storagePath(): "SessionStore" and "PermanentStore" folders;
// per response, in the folder of the request's storage policy, the body in
// "<key>.<extension of the URL's path>" ("html" without one, or with one that
// is not a short run of letters and digits) and the headers in
// "<key>.cachedheaders". The key is the upper-case MD5 of the URL's text
// without one trailing "/".
//
// An entry is written so that a crash or a failed write never leaves a
// mixture: the old headers file goes first, then the body and then the
// headers are each written under a temporary name and renamed, and on any
// failure both files are removed. An entry with only one of its files counts
// as absent, so the headers file is what makes an entry whole.
//
// Not stored: "Set-Cookie" headers (a cookie belongs to whoever the server
// gave it to), and responses to requests that carried "Authorization".
//
// Thread-safe: every operation takes the cache's lock. Requests call in with
// their own lock held, so the order is request lock -> cache lock -> the
// request's result lock; the cache never calls back into a request otherwise.
// Set-up, listing and deletion failures throw NetCacheException.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "net/http_request.h"
#include "platform/foundation/date.h"
#include "platform/foundation/thread_annotations.h"
#include "platform/foundation/url.h"

class NetCacheException : public std::runtime_error {
public:
    NetCacheException(std::string name, const std::string& reason)
        : std::runtime_error(reason), name_(std::move(name)) {}
    // "FileExistsAtCachePath", "FailedToCreateCacheDirectory", "FailedToTraverseCacheDirectory" or
    // "FailedToRemoveCacheFile".
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

class NetDownloadCache : public NetCacheDelegate, public std::enable_shared_from_this<NetDownloadCache> {
public:
    // The one shared cache, in "NetHTTPRequestCache" below the caches folder
    // (its session store emptied when it is made).
    static std::shared_ptr<NetDownloadCache> sharedCache();

    // Respects cache headers; default policy 4; no storage path yet.
    NetDownloadCache();

    std::string storagePath() const EXCLUDES(lock_);
    // Clears the old path's session store, makes the folders, clears the new path's session store.
    void setStoragePath(const std::string& path) EXCLUDES(lock_);

    int defaultCachePolicy() const override EXCLUDES(lock_);
    // 0 stands for the default, 4.
    void setDefaultCachePolicy(int policy) EXCLUDES(lock_);
    bool shouldRespectCacheControlHeaders() const EXCLUDES(lock_);
    void setShouldRespectCacheControlHeaders(bool on) EXCLUDES(lock_);

    // maxAge in seconds; 0 leaves the server's headers to decide.
    void storeResponseForRequest(const NetHTTPRequest& request, double maxAge) override EXCLUDES(lock_);
    std::optional<NetHeaderList> cachedResponseHeadersForURL(const platform::URL& url) override EXCLUDES(lock_);
    std::optional<NetBytes> cachedResponseDataForURL(const platform::URL& url) override EXCLUDES(lock_);
    // The files of the entry, from the session store first, then the permanent one.
    std::optional<std::string> pathToCachedResponseHeadersForURL(const platform::URL& url) override EXCLUDES(lock_);
    std::optional<std::string> pathToCachedResponseDataForURL(const platform::URL& url) override EXCLUDES(lock_);
    // Where the request's response would be written (empty without a storage path).
    std::string pathToStoreCachedResponseHeadersForRequest(const NetHTTPRequest& request) EXCLUDES(lock_);
    std::string pathToStoreCachedResponseDataForRequest(const NetHTTPRequest& request) EXCLUDES(lock_);
    void removeCachedDataForRequest(const NetHTTPRequest& request) override EXCLUDES(lock_);
    bool isCachedDataCurrentForRequest(const NetHTTPRequest& request) override EXCLUDES(lock_);
    bool canUseCachedDataForRequest(const NetHTTPRequest& request) override EXCLUDES(lock_);
    // 0: the session store; anything else: the permanent store.
    void clearCachedResponsesForStoragePolicy(int storagePolicy) override EXCLUDES(lock_);

    static bool serverAllowsResponseCachingForRequest(const NetHTTPRequest& request);
    static std::string keyForURL(const platform::URL& url);
    // The extension the body file gets for a URL.
    static std::string fileExtensionForURL(const platform::URL& url);
    // Name of the header holding when a response was fetched (RFC 1123).
    static constexpr const char* kFetchDateHeader = "X-NetHTTPRequest-Fetch-date";
    // A stored headers file larger than this is not read (and the entry counts as absent).
    static constexpr std::size_t kMaxHeadersFileSize = 1024 * 1024;

private:
    struct Entry {
        std::string headersPath, dataPath;
    };
    std::optional<Entry> findEntryLocked(const platform::URL& url) const REQUIRES(lock_);
    std::optional<NetHeaderList> readHeadersLocked(const std::string& path) const REQUIRES(lock_);
    std::string storeFolderLocked(int storagePolicy) const REQUIRES(lock_);
    void removeEntryLocked(const platform::URL& url) REQUIRES(lock_);
    bool isCurrentLocked(const NetHTTPRequest& request) REQUIRES(lock_);
    void clearLocked(int storagePolicy) REQUIRES(lock_);

    mutable platform::Mutex lock_;
    std::string storagePath_ GUARDED_BY(lock_);
    int defaultCachePolicy_ GUARDED_BY(lock_) = NetAskServerIfModifiedWhenStaleCachePolicy;
    bool shouldRespectCacheControlHeaders_ GUARDED_BY(lock_) = true;
};
