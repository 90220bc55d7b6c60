#include "net/download_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/crypto/md5.h"
#include "platform/foundation/files.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/text.h"
#include "platform/foundation/value_file.h"
#include "platform/foundation/no_destructor.h"

using platform::MutexLock;

namespace {

constexpr const char* kSessionStore = "SessionStore";
constexpr const char* kPermanentStore = "PermanentStore";
constexpr const char* kHeadersExtension = "cachedheaders";
constexpr const char* kHeadersMagic = "NetCachedHeaders";

std::optional<std::string> find(const NetHeaderList& h, std::string_view name) {
    for (const auto& [k, v] : h)
        if (k == name) return v;
    return std::nullopt;
}

void setHeader(NetHeaderList& h, const std::string& name, const std::string& value) {
    for (auto& [k, v] : h) {
        if (k == name) {
            v = value;
            return;
        }
    }
    h.emplace_back(name, value);
}

// "max-age" followed by "=" and a number, in a lower-cased Cache-Control value.
std::optional<long long> maxAgeIn(const std::string& cacheControl) {
    for (auto at = cacheControl.find("max-age"); at != std::string::npos; at = cacheControl.find("max-age", at + 1)) {
        std::size_t i = at + 7;
        while (i < cacheControl.size() && cacheControl[i] == ' ') ++i;
        if (i >= cacheControl.size() || cacheControl[i] != '=') continue;
        ++i;
        while (i < cacheControl.size() && cacheControl[i] == ' ') ++i;
        std::size_t digits = i;
        if (digits < cacheControl.size() && (cacheControl[digits] == '-' || cacheControl[digits] == '+')) ++digits;
        if (digits >= cacheControl.size() || !std::isdigit(static_cast<unsigned char>(cacheControl[digits]))) continue;
        errno = 0;
        long long n = std::strtoll(cacheControl.c_str() + i, nullptr, 10);  // saturates on overflow
        return n;
    }
    return std::nullopt;
}

// A new temporary file beside `to`, through the file system seam so tests can
// break any step. Its name carries this process (see removeStaleTemporaries):
// the first store's tidy tells a crashed writer's leftovers from a live one's
// by the writer, never by the file's coarse time stamp.
int openTemporaryFor(const std::string& to, std::string& temporary) {
    temporary = platform::temporaryTemplateFor(to);
    return platform::FileSystem::current().makeTemporary(temporary, 0600);
}

bool writeAll(int fd, const char* bytes, std::size_t count) {
    platform::FileSystem& files = platform::FileSystem::current();
    for (std::size_t done = 0; done < count;) {
        ssize_t w = files.write(fd, bytes + done, count - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<std::size_t>(w);
    }
    return true;
}

// Syncs and closes the temporary file; on failure removes it. True when it holds every byte.
bool finishTemporary(int fd, bool ok, const std::string& temporary) {
    platform::FileSystem& files = platform::FileSystem::current();
    ok = ok && files.syncFile(fd) == 0;
    ok = files.close(fd) == 0 && ok;
    if (!ok) files.unlink(temporary);
    return ok;
}

// Writes `bytes` to a new temporary file beside `to`; its path, or nothing.
std::optional<std::string> writeTemporary(const std::string& to, std::string_view bytes) {
    std::string temporary;
    int fd = openTemporaryFor(to, temporary);
    if (fd < 0) return std::nullopt;
    if (!finishTemporary(fd, writeAll(fd, bytes.data(), bytes.size()), temporary)) return std::nullopt;
    return temporary;
}

// Copies the file `from` to a new temporary file beside `to`; its path, or nothing.
std::optional<std::string> copyToTemporary(const std::string& from, const std::string& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return std::nullopt;
    std::string temporary;
    int out = openTemporaryFor(to, temporary);
    if (out < 0) {
        ::close(in);
        return std::nullopt;
    }
    std::vector<char> buffer(262144);
    bool ok = true;
    while (ok) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = writeAll(out, buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(in);
    if (!finishTemporary(out, ok, temporary)) return std::nullopt;
    return temporary;
}

// How often a reader starts again when the entry changes under it.
constexpr int kReadAttempts = 3;

}  // namespace

// ---- set-up ----

std::shared_ptr<NetDownloadCache> NetDownloadCache::sharedCache() {
    // Never destroyed: requests on other threads store into it while the process exits.
    static const platform::NoDestructor<std::shared_ptr<NetDownloadCache>> shared([] {
        auto cache = std::make_shared<NetDownloadCache>();
        cache->setStoragePath(platform::joinPath(platform::cachesDirectory(), "NetHTTPRequestCache"));
        return cache;
    }());
    return *shared;
}

NetDownloadCache::NetDownloadCache() = default;

std::string NetDownloadCache::storagePath() const {
    MutexLock lock(lock_);
    return storagePath_;
}

void NetDownloadCache::setStoragePath(const std::string& path) {
    MutexLock lock(lock_);
    clearLocked(NetCacheForSessionDurationCacheStoragePolicy);
    storagePath_ = path;
    clearedAt_ = ++changes_;
    changedAt_.clear();
    for (const std::string& folder :
         {path, platform::joinPath(path, kSessionStore), platform::joinPath(path, kPermanentStore)}) {
        if (platform::isDirectory(folder)) continue;
        if (platform::fileExists(folder)) {
            throw NetCacheException("FileExistsAtCachePath", "Cannot create a directory for the cache at '" + folder +
                                                                 "', because a file already exists");
        }
        if (platform::createDirectories(folder, 0700)) {
            throw NetCacheException("FailedToCreateCacheDirectory",
                                    "Failed to create a directory for the cache at '" + folder + "'");
        }
    }
    clearLocked(NetCacheForSessionDurationCacheStoragePolicy);
}

int NetDownloadCache::defaultCachePolicy() const {
    MutexLock lock(lock_);
    return defaultCachePolicy_;
}

void NetDownloadCache::setDefaultCachePolicy(int policy) {
    MutexLock lock(lock_);
    defaultCachePolicy_ = policy == NetUseDefaultCachePolicy ? NetAskServerIfModifiedWhenStaleCachePolicy : policy;
}

bool NetDownloadCache::shouldRespectCacheControlHeaders() const {
    MutexLock lock(lock_);
    return shouldRespectCacheControlHeaders_;
}

void NetDownloadCache::setShouldRespectCacheControlHeaders(bool on) {
    MutexLock lock(lock_);
    shouldRespectCacheControlHeaders_ = on;
}

// ---- names ----

std::string NetDownloadCache::keyForURL(const platform::URL& url) {
    std::string text = url.absoluteString();
    if (!text.empty() && text.back() == '/') text.pop_back();
    return platform::md5Hex(text, true);
}

// The extension comes from outside: only a short run of letters and digits
// is taken, and never the headers file's own, so a URL cannot name a file
// outside the store or make its body overwrite its headers.
std::string NetDownloadCache::fileExtensionForURL(const platform::URL& url) {
    std::string ext = url.pathExtension();
    bool usable = !ext.empty() && ext.size() <= 16 && !platform::equalsIgnoringAsciiCase(ext, kHeadersExtension);
    for (char c : ext) usable = usable && std::isalnum(static_cast<unsigned char>(c));
    return usable ? ext : "html";
}

std::string NetDownloadCache::storeFolder(const std::string& storagePath, int storagePolicy) {
    return platform::joinPath(
        storagePath, storagePolicy == NetCacheForSessionDurationCacheStoragePolicy ? kSessionStore : kPermanentStore);
}

std::string NetDownloadCache::pathToStoreCachedResponseHeadersForRequest(const NetHTTPRequest& request) {
    auto url = request.url();
    MutexLock lock(lock_);
    if (storagePath_.empty() || !url) return {};
    return platform::joinPath(storeFolder(storagePath_, request.cacheStoragePolicy()),
                              keyForURL(*url) + "." + kHeadersExtension);
}

std::string NetDownloadCache::pathToStoreCachedResponseDataForRequest(const NetHTTPRequest& request) {
    auto url = request.url();
    MutexLock lock(lock_);
    if (storagePath_.empty() || !url) return {};
    return platform::joinPath(storeFolder(storagePath_, request.cacheStoragePolicy()),
                              keyForURL(*url) + "." + fileExtensionForURL(*url));
}

// ---- versions ----

std::uint64_t NetDownloadCache::versionLocked(const std::string& key) const {
    auto at = changedAt_.find(key);
    return at == changedAt_.end() ? clearedAt_ : std::max(at->second, clearedAt_);
}

std::uint64_t NetDownloadCache::changeLocked(const std::string& key) { return changedAt_[key] = ++changes_; }

template <class Read, class Result>
Result NetDownloadCache::readConsistently(const platform::URL& url, Read read, Result absent) {
    const std::string key = keyForURL(url);
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        Snapshot at;
        {
            MutexLock lock(lock_);
            at = Snapshot{storagePath_, shouldRespectCacheControlHeaders_, versionLocked(key)};
        }
        Result result = read(at);
        MutexLock lock(lock_);
        if (storagePath_ == at.storagePath && versionLocked(key) == at.version) return result;
    }
    return absent;
}

// ---- reading ----

std::optional<std::string> NetDownloadCache::readEntryFile(const std::string& path) const {
    return platform::readFile(path);
}

std::optional<NetDownloadCache::Entry> NetDownloadCache::findEntry(const std::string& storagePath,
                                                                   const platform::URL& url) {
    if (storagePath.empty()) return std::nullopt;
    const std::string key = keyForURL(url);
    for (int policy : {NetCacheForSessionDurationCacheStoragePolicy, NetCachePermanentlyCacheStoragePolicy}) {
        std::string folder = storeFolder(storagePath, policy);
        Entry e{platform::joinPath(folder, key + "." + kHeadersExtension),
                platform::joinPath(folder, key + "." + fileExtensionForURL(url))};
        if (platform::fileSize(e.headersPath) && platform::fileSize(e.dataPath)) return e;
    }
    return std::nullopt;
}

std::optional<NetHeaderList> NetDownloadCache::readHeaders(const std::string& path) const {
    auto size = platform::fileSize(path);
    if (!size || *size > kMaxHeadersFileSize) return std::nullopt;
    auto bytes = readEntryFile(path);
    if (!bytes || bytes->size() > kMaxHeadersFileSize) return std::nullopt;
    auto value = platform::decodeValueFile(*bytes, kHeadersMagic);
    if (!value || !value->isDictionary()) return std::nullopt;
    NetHeaderList headers;
    for (const auto& [name, v] : value->entries()) headers.emplace_back(name, v.stringValue());
    return headers;
}

std::optional<NetHeaderList> NetDownloadCache::cachedResponseHeadersForURL(const platform::URL& url) {
    return readConsistently(
        url,
        [&](const Snapshot& at) -> std::optional<NetHeaderList> {
            auto e = findEntry(at.storagePath, url);
            return e ? readHeaders(e->headersPath) : std::nullopt;
        },
        std::optional<NetHeaderList>());
}

std::optional<NetBytes> NetDownloadCache::cachedResponseDataForURL(const platform::URL& url) {
    return readConsistently(
        url,
        [&](const Snapshot& at) -> std::optional<NetBytes> {
            auto e = findEntry(at.storagePath, url);
            if (!e) return std::nullopt;
            auto size = platform::fileSize(e->dataPath);
            if (!size || *size > NetHTTPRequest::defaultMaxResponseBodySize()) return std::nullopt;
            auto bytes = readEntryFile(e->dataPath);
            if (!bytes || bytes->size() > NetHTTPRequest::defaultMaxResponseBodySize()) return std::nullopt;
            return NetBytes(bytes->begin(), bytes->end());
        },
        std::optional<NetBytes>());
}

std::optional<std::string> NetDownloadCache::pathToCachedResponseHeadersForURL(const platform::URL& url) {
    return readConsistently(
        url,
        [&](const Snapshot& at) -> std::optional<std::string> {
            auto e = findEntry(at.storagePath, url);
            return e ? std::optional(e->headersPath) : std::nullopt;
        },
        std::optional<std::string>());
}

std::optional<std::string> NetDownloadCache::pathToCachedResponseDataForURL(const platform::URL& url) {
    return readConsistently(
        url,
        [&](const Snapshot& at) -> std::optional<std::string> {
            auto e = findEntry(at.storagePath, url);
            return e ? std::optional(e->dataPath) : std::nullopt;
        },
        std::optional<std::string>());
}

// ---- policies ----

bool NetDownloadCache::serverAllowsResponseCachingForRequest(const NetHTTPRequest& request) {
    // Whole values, as the servers this was written for send them.
    auto cacheControl = request.responseHeader("Cache-Control");
    if (cacheControl) {
        std::string v = platform::asciiLowercase(*cacheControl);
        if (v == "no-cache" || v == "no-store") return false;
    }
    auto pragma = request.responseHeader("Pragma");
    return !(pragma && platform::asciiLowercase(*pragma) == "no-cache");
}

bool NetDownloadCache::isCachedDataCurrentForRequest(const NetHTTPRequest& request) {
    auto url = request.url();
    if (!url) return false;
    return readConsistently(
        *url, [&](const Snapshot& at) { return isCurrent(request, at); }, false);
}

bool NetDownloadCache::isCurrent(const NetHTTPRequest& request, const Snapshot& at) const {
    auto url = request.url();
    if (!url) return false;
    auto e = findEntry(at.storagePath, *url);
    if (!e) return false;
    auto stored = readHeaders(e->headersPath);
    if (!stored) return false;
    if (request.haveResponseHeaders()) {
        if (request.responseStatusCode() == 304) return true;
        for (const char* name : {"Etag", "Last-Modified"}) {
            auto now = request.responseHeader(name);
            auto then = find(*stored, name);
            if (!now || !then || *now != *then) return false;
        }
    }
    if (!at.respectCacheControl) return true;
    const double now = platform::Date::now().timeIntervalSince1970();
    if (auto cacheControl = find(*stored, "Cache-Control")) {
        if (auto maxAge = maxAgeIn(platform::asciiLowercase(*cacheControl))) {
            auto fetched = find(*stored, kFetchDateHeader);
            auto date = fetched ? NetHTTPRequest::dateFromRFC1123String(*fetched) : std::nullopt;
            return date && date->timeIntervalSince1970() + static_cast<double>(*maxAge) >= now;
        }
    }
    if (auto expires = find(*stored, "Expires")) {
        auto date = NetHTTPRequest::dateFromRFC1123String(*expires);
        return date && date->timeIntervalSince1970() >= now;
    }
    return false;
}

bool NetDownloadCache::canUseCachedDataForRequest(const NetHTTPRequest& request) {
    const int policy = request.cachePolicy();
    if (policy & NetDoNotReadFromCacheCachePolicy) return false;
    if (policy & NetDontLoadCachePolicy) return true;
    auto url = request.url();
    if (!url) return false;
    return readConsistently(
        *url,
        [&](const Snapshot& at) {
            auto e = findEntry(at.storagePath, *url);
            if (!e || !readHeaders(e->headersPath)) return false;
            if ((policy & NetOnlyLoadIfNotCachedCachePolicy) ||
                (request.complete() && (policy & NetFallbackToCacheIfLoadFailsCachePolicy)))
                return true;
            if ((policy & NetAskServerIfModifiedWhenStaleCachePolicy) ||
                ((policy & NetAskServerIfModifiedCachePolicy) && request.haveResponseHeaders()))
                return isCurrent(request, at);
            return false;
        },
        false);
}

// ---- writing ----

void NetDownloadCache::storeResponseForRequest(const NetHTTPRequest& request, double maxAge) {
    if (request.error() || !request.haveResponseHeaders() || request.responseStatusCode() != 200) return;
    if (request.cachePolicy() & NetDoNotWriteToCacheCachePolicy) return;
    // What a server sends to someone who proved who they are is theirs alone.
    if (request.sentAuthorization() || find(request.requestHeaders(), "Authorization")) return;
    auto url = request.url();
    if (!url) return;
    std::string root;
    bool respect;
    {
        MutexLock lock(lock_);
        root = storagePath_;
        respect = shouldRespectCacheControlHeaders_;
    }
    if (root.empty()) return;
    if (respect && !serverAllowsResponseCachingForRequest(request)) return;

    NetHeaderList headers = request.responseHeaders();
    std::erase_if(headers, [](const auto& h) { return platform::equalsIgnoringAsciiCase(h.first, "Set-Cookie"); });
    if (request.isResponseCompressed())
        std::erase_if(headers, [](const auto& h) { return h.first == "Content-Encoding"; });
    if (maxAge != 0) {
        std::erase_if(headers, [](const auto& h) { return h.first == "Expires"; });
        double whole = std::trunc(maxAge);
        int seconds = whole >= INT_MAX ? INT_MAX : whole <= INT_MIN ? INT_MIN : static_cast<int>(whole);
        setHeader(headers, "Cache-Control", "max-age=" + std::to_string(seconds));
    }
    setHeader(headers, kFetchDateHeader, platform::formatRFC1123(platform::Date::now()));
    auto dict = platform::Value::dictionary();
    for (const auto& [name, value] : headers) dict.set(name, platform::Value(value));

    const std::string folder = storeFolder(root, request.cacheStoragePolicy());
    const std::string key = keyForURL(*url);
    const std::string extension = fileExtensionForURL(*url);
    const std::string headersPath = platform::joinPath(folder, key + "." + kHeadersExtension);
    const std::string dataPath = platform::joinPath(folder, key + "." + extension);
    const std::string source = request.downloadDestinationPath();
    const bool bodyInPlace = !source.empty() && source == dataPath;  // a download answered from this very entry

    std::uint64_t mine;
    bool tidy;
    {
        MutexLock lock(lock_);
        if (storagePath_ != root) return;
        mine = changeLocked(key);
        tidy = tidied_.insert(headersPath).second;
    }
    if (tidy) {
        platform::removeStaleTemporaries(headersPath);
        platform::removeStaleTemporaries(dataPath);
    }

    // The new files are written under temporary names without the lock.
    platform::FileSystem& files = platform::FileSystem::current();
    std::optional<std::string> bodyTemporary, headersTemporary;
    bool ok = true;
    if (!bodyInPlace) {
        if (!source.empty()) {
            bodyTemporary = copyToTemporary(source, dataPath);
        } else if (auto body = request.responseData()) {
            bodyTemporary =
                writeTemporary(dataPath, std::string_view(reinterpret_cast<const char*>(body->data()), body->size()));
        }
        ok = bodyTemporary.has_value();
    }
    if (ok) {
        headersTemporary = writeTemporary(headersPath, platform::encodeValueFile(dict, kHeadersMagic));
        ok = headersTemporary.has_value();
    }

    // Published only while this store is the entry's latest change: the
    // entry stops being whole before the new body takes its place, and the
    // headers file, renamed last, makes it whole again.
    bool published = false;
    {
        MutexLock lock(lock_);
        if (storagePath_ == root && versionLocked(key) == mine) {
            for (int policy : {NetCacheForSessionDurationCacheStoragePolicy, NetCachePermanentlyCacheStoragePolicy}) {
                std::string other = storeFolder(root, policy);
                files.unlink(platform::joinPath(other, key + "." + kHeadersExtension));
                std::string otherData = platform::joinPath(other, key + "." + extension);
                if (!(bodyInPlace && otherData == dataPath)) files.unlink(otherData);
            }
            if (ok && bodyInPlace) ok = platform::fileSize(dataPath).has_value();
            if (ok && bodyTemporary) ok = files.rename(*bodyTemporary, dataPath) == 0;
            if (ok) ok = files.rename(*headersTemporary, headersPath) == 0;
            published = ok;
            if (!ok) files.unlink(dataPath);
        }
    }
    if (!published) {
        if (bodyTemporary) files.unlink(*bodyTemporary);
        if (headersTemporary) files.unlink(*headersTemporary);
        return;
    }
    // The renames last across a power cut once the folder is synced; when
    // that fails, the entry goes (unless a later change replaced it already).
    if (files.syncDirectory(folder) != 0) {
        MutexLock lock(lock_);
        if (storagePath_ == root && versionLocked(key) == mine) {
            files.unlink(headersPath);
            files.unlink(dataPath);
        }
    }
}

void NetDownloadCache::removeEntryLocked(const platform::URL& url) {
    if (storagePath_.empty()) return;
    const std::string key = keyForURL(url);
    changeLocked(key);
    platform::FileSystem& files = platform::FileSystem::current();
    for (int policy : {NetCacheForSessionDurationCacheStoragePolicy, NetCachePermanentlyCacheStoragePolicy}) {
        std::string folder = storeFolder(storagePath_, policy);
        files.unlink(platform::joinPath(folder, key + "." + kHeadersExtension));
        files.unlink(platform::joinPath(folder, key + "." + fileExtensionForURL(url)));
    }
}

void NetDownloadCache::removeCachedDataForRequest(const NetHTTPRequest& request) {
    auto url = request.url();
    MutexLock lock(lock_);
    if (url) removeEntryLocked(*url);
}

void NetDownloadCache::clearCachedResponsesForStoragePolicy(int storagePolicy) {
    MutexLock lock(lock_);
    clearLocked(storagePolicy);
}

void NetDownloadCache::clearLocked(int storagePolicy) {
    if (storagePath_.empty()) return;
    clearedAt_ = ++changes_;
    changedAt_.clear();
    const std::string folder = storeFolder(storagePath_, storagePolicy);
    if (!platform::isDirectory(folder)) return;
    std::error_code error;
    auto names = platform::listDirectory(folder, &error);
    if (!names)
        throw NetCacheException("FailedToTraverseCacheDirectory",
                                "Listing cache directory failed at path '" + folder + "'");
    for (const auto& name : *names) {
        std::string path = platform::joinPath(folder, name);
        if (platform::removeItem(path))
            throw NetCacheException("FailedToRemoveCacheFile", "Failed to remove cached data at path '" + path + "'");
    }
}
