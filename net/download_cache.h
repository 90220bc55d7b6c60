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
// mixture: the body and the headers are each written under a temporary name;
// then the old headers file goes, the body and then the headers are renamed
// into place, and on any failure both files are removed. An entry with only one of its files counts
// as absent, so the headers file is what makes an entry whole.
//
// Not stored: "Set-Cookie" headers (a cookie belongs to whoever the server
// gave it to), and responses to requests that carried "Authorization".
//
// Thread-safe. The lock guards bookkeeping only (the storage path, the
// settings, which change of each entry is the latest), never file I/O: a
// reader copies the entry's paths and its version under the lock, reads the
// files without it and answers only if the entry did not change meanwhile
// (else it reads again, and after a few changes in a row answers as if the
// entry were absent). A writer takes a new version for the entry, writes its
// files under temporary names without the lock, and renames them into place
// under the lock only if no later store, removal or clearing of the entry came
// in between (a later change always wins; the superseded files are dropped).
// So a caller waits for another thread's bookkeeping, never for its reads or
// writes. Requests call in with their own lock held, so the order is request
// lock -> cache lock; the cache calls into a request (its result lock) only
// without its own lock.
// Set-up, listing and deletion failures throw NetCacheException.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>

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

protected:
    // Reads a file of an entry whole (a seam for tests that slow reads down);
    // called without the cache's lock.
    virtual std::optional<std::string> readEntryFile(const std::string& path) const;

private:
    struct Entry {
        std::string headersPath, dataPath;
    };
    // What a reader copies under the lock.
    struct Snapshot {
        std::string storagePath;
        bool respectCacheControl;
        std::uint64_t version;
    };
    static std::optional<Entry> findEntry(const std::string& storagePath, const platform::URL& url);
    static std::string storeFolder(const std::string& storagePath, int storagePolicy);
    std::optional<NetHeaderList> readHeaders(const std::string& path) const;
    bool isCurrent(const NetHTTPRequest& request, const Snapshot& at) const;
    // Runs read(snapshot) without the lock until the entry of `url` stays the
    // same across it; after a few changes in a row, answers `absent`.
    template <class Read, class Result>
    Result readConsistently(const platform::URL& url, Read read, Result absent) EXCLUDES(lock_);
    // The entry's latest change (a store, removal or clearing).
    std::uint64_t versionLocked(const std::string& key) const REQUIRES(lock_);
    std::uint64_t changeLocked(const std::string& key) REQUIRES(lock_);
    void removeEntryLocked(const platform::URL& url) REQUIRES(lock_);
    void clearLocked(int storagePolicy) REQUIRES(lock_);

    mutable platform::Mutex lock_;
    std::string storagePath_ GUARDED_BY(lock_);
    int defaultCachePolicy_ GUARDED_BY(lock_) = NetAskServerIfModifiedWhenStaleCachePolicy;
    bool shouldRespectCacheControlHeaders_ GUARDED_BY(lock_) = true;
    // Versions: every change takes the next number; an entry's version is its
    // last store or removal, or the last clearing when that came later.
    std::uint64_t changes_ GUARDED_BY(lock_) = 0;
    std::uint64_t clearedAt_ GUARDED_BY(lock_) = 0;
    std::unordered_map<std::string, std::uint64_t> changedAt_ GUARDED_BY(lock_);
    // Paths whose leftovers of a crashed write were already removed in this process.
    std::unordered_set<std::string> tidied_ GUARDED_BY(lock_);
};
