#include "net/download_cache.h"

#include <fcntl.h>
#include <unistd.h>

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

// Copies a file onto `to` under a temporary name in its folder, then renames
// it there, through the file system seam (so tests can break any step).
bool copyFileAtomically(const std::string& from, const std::string& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    auto slash = to.rfind('/');
    std::string folder = slash == std::string::npos ? "." : to.substr(0, slash);
    std::string name = slash == std::string::npos ? to : to.substr(slash + 1);
    std::string temporary = folder + "/." + name + ".tmp-XXXXXX";
    platform::FileSystem& files = platform::FileSystem::current();
    int out = files.makeTemporary(temporary, 0600);
    if (out < 0) {
        ::close(in);
        return false;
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
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t w = files.write(out, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0)
                ok = false;
            else
                done += w;
        }
    }
    ::close(in);
    ok = ok && files.syncFile(out) == 0;
    ok = files.close(out) == 0 && ok;
    ok = ok && files.rename(temporary, to) == 0;
    if (!ok) files.unlink(temporary);
    return ok;
}

}  // namespace

// ---- set-up ----

std::shared_ptr<NetDownloadCache> NetDownloadCache::sharedCache() {
    static const std::shared_ptr<NetDownloadCache> shared = [] {
        auto cache = std::make_shared<NetDownloadCache>();
        cache->setStoragePath(platform::joinPath(platform::cachesDirectory(), "NetHTTPRequestCache"));
        return cache;
    }();
    return shared;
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

std::string NetDownloadCache::storeFolderLocked(int storagePolicy) const {
    return platform::joinPath(
        storagePath_, storagePolicy == NetCacheForSessionDurationCacheStoragePolicy ? kSessionStore : kPermanentStore);
}

std::string NetDownloadCache::pathToStoreCachedResponseHeadersForRequest(const NetHTTPRequest& request) {
    auto url = request.url();
    MutexLock lock(lock_);
    if (storagePath_.empty() || !url) return {};
    return platform::joinPath(storeFolderLocked(request.cacheStoragePolicy()),
                              keyForURL(*url) + "." + kHeadersExtension);
}

std::string NetDownloadCache::pathToStoreCachedResponseDataForRequest(const NetHTTPRequest& request) {
    auto url = request.url();
    MutexLock lock(lock_);
    if (storagePath_.empty() || !url) return {};
    return platform::joinPath(storeFolderLocked(request.cacheStoragePolicy()),
                              keyForURL(*url) + "." + fileExtensionForURL(*url));
}

// ---- reading ----

std::optional<NetDownloadCache::Entry> NetDownloadCache::findEntryLocked(const platform::URL& url) const {
    if (storagePath_.empty()) return std::nullopt;
    const std::string key = keyForURL(url);
    for (int policy : {NetCacheForSessionDurationCacheStoragePolicy, NetCachePermanentlyCacheStoragePolicy}) {
        std::string folder = storeFolderLocked(policy);
        Entry e{platform::joinPath(folder, key + "." + kHeadersExtension),
                platform::joinPath(folder, key + "." + fileExtensionForURL(url))};
        if (platform::fileSize(e.headersPath) && platform::fileSize(e.dataPath)) return e;
    }
    return std::nullopt;
}

std::optional<NetHeaderList> NetDownloadCache::readHeadersLocked(const std::string& path) const {
    auto size = platform::fileSize(path);
    if (!size || *size > kMaxHeadersFileSize) return std::nullopt;
    auto bytes = platform::readFile(path);
    if (!bytes) return std::nullopt;
    auto value = platform::decodeValueFile(*bytes, kHeadersMagic);
    if (!value || !value->isDictionary()) return std::nullopt;
    NetHeaderList headers;
    for (const auto& [name, v] : value->entries()) headers.emplace_back(name, v.stringValue());
    return headers;
}

std::optional<NetHeaderList> NetDownloadCache::cachedResponseHeadersForURL(const platform::URL& url) {
    MutexLock lock(lock_);
    auto e = findEntryLocked(url);
    return e ? readHeadersLocked(e->headersPath) : std::nullopt;
}

std::optional<NetBytes> NetDownloadCache::cachedResponseDataForURL(const platform::URL& url) {
    MutexLock lock(lock_);
    auto e = findEntryLocked(url);
    if (!e) return std::nullopt;
    auto size = platform::fileSize(e->dataPath);
    if (!size || *size > NetHTTPRequest::defaultMaxResponseBodySize()) return std::nullopt;
    auto bytes = platform::readFile(e->dataPath);
    if (!bytes) return std::nullopt;
    return NetBytes(bytes->begin(), bytes->end());
}

std::optional<std::string> NetDownloadCache::pathToCachedResponseHeadersForURL(const platform::URL& url) {
    MutexLock lock(lock_);
    auto e = findEntryLocked(url);
    return e ? std::optional(e->headersPath) : std::nullopt;
}

std::optional<std::string> NetDownloadCache::pathToCachedResponseDataForURL(const platform::URL& url) {
    MutexLock lock(lock_);
    auto e = findEntryLocked(url);
    return e ? std::optional(e->dataPath) : std::nullopt;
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
    MutexLock lock(lock_);
    return isCurrentLocked(request);
}

bool NetDownloadCache::isCurrentLocked(const NetHTTPRequest& request) {
    auto url = request.url();
    if (!url) return false;
    auto e = findEntryLocked(*url);
    if (!e) return false;
    auto stored = readHeadersLocked(e->headersPath);
    if (!stored) return false;
    if (request.haveResponseHeaders()) {
        if (request.responseStatusCode() == 304) return true;
        for (const char* name : {"Etag", "Last-Modified"}) {
            auto now = request.responseHeader(name);
            auto then = find(*stored, name);
            if (!now || !then || *now != *then) return false;
        }
    }
    if (!shouldRespectCacheControlHeaders_) return true;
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
    MutexLock lock(lock_);
    auto e = url ? findEntryLocked(*url) : std::nullopt;
    if (!e || !readHeadersLocked(e->headersPath)) return false;
    if ((policy & NetOnlyLoadIfNotCachedCachePolicy) ||
        (request.complete() && (policy & NetFallbackToCacheIfLoadFailsCachePolicy)))
        return true;
    if ((policy & NetAskServerIfModifiedWhenStaleCachePolicy) ||
        ((policy & NetAskServerIfModifiedCachePolicy) && request.haveResponseHeaders()))
        return isCurrentLocked(request);
    return false;
}

// ---- writing ----

void NetDownloadCache::storeResponseForRequest(const NetHTTPRequest& request, double maxAge) {
    MutexLock lock(lock_);
    if (storagePath_.empty()) return;
    if (request.error() || !request.haveResponseHeaders() || request.responseStatusCode() != 200) return;
    if (request.cachePolicy() & NetDoNotWriteToCacheCachePolicy) return;
    // What a server sends to someone who proved who they are is theirs alone.
    if (request.sentAuthorization() || find(request.requestHeaders(), "Authorization")) return;
    if (shouldRespectCacheControlHeaders_ && !serverAllowsResponseCachingForRequest(request)) return;
    auto url = request.url();
    if (!url) return;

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

    const std::string folder = storeFolderLocked(request.cacheStoragePolicy());
    const std::string key = keyForURL(*url);
    const std::string headersPath = platform::joinPath(folder, key + "." + kHeadersExtension);
    const std::string dataPath = platform::joinPath(folder, key + "." + fileExtensionForURL(*url));
    const std::string& source = request.downloadDestinationPath();
    const bool bodyInPlace = !source.empty() && source == dataPath;  // a download answered from this very entry

    // The entry stops being whole before anything of the new one is written.
    platform::FileSystem& files = platform::FileSystem::current();
    for (int policy : {NetCacheForSessionDurationCacheStoragePolicy, NetCachePermanentlyCacheStoragePolicy}) {
        std::string other = storeFolderLocked(policy);
        files.unlink(platform::joinPath(other, key + "." + kHeadersExtension));
        std::string otherData = platform::joinPath(other, key + "." + fileExtensionForURL(*url));
        if (!(bodyInPlace && otherData == dataPath)) files.unlink(otherData);
    }
    bool ok;
    if (bodyInPlace) {
        ok = platform::fileSize(dataPath).has_value();
    } else if (!source.empty()) {
        ok = copyFileAtomically(source, dataPath);
    } else {
        auto body = request.responseData();
        ok = body && !platform::writeFileAtomically(
                         dataPath, std::string_view(reinterpret_cast<const char*>(body->data()), body->size()));
    }
    ok = ok && !platform::writeFileAtomically(headersPath, platform::encodeValueFile(dict, kHeadersMagic));
    if (!ok) {
        files.unlink(headersPath);
        files.unlink(dataPath);
    }
}

void NetDownloadCache::removeEntryLocked(const platform::URL& url) {
    if (storagePath_.empty()) return;
    const std::string key = keyForURL(url);
    platform::FileSystem& files = platform::FileSystem::current();
    for (int policy : {NetCacheForSessionDurationCacheStoragePolicy, NetCachePermanentlyCacheStoragePolicy}) {
        std::string folder = storeFolderLocked(policy);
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
    const std::string folder = storeFolderLocked(storagePolicy);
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
