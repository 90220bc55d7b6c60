// Small operations of the request class: User-Agent, MIME types, base64,
// dates, Content-Type parsing, temporary files, and the session cookies.
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "net/file_io.h"
#include "net/http_request.h"
#include "net/http_request_internal.h"
#include "platform/foundation/base64.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/device.h"
#include "platform/foundation/text.h"
#include "platform/foundation/thread_annotations.h"
#include "platform/foundation/no_destructor.h"

namespace {

std::string trimSpace(std::string_view s) {
    auto b = s.find_first_not_of(" \t\r\n");
    // A blank string has no last character to find either, so it must leave before the positions
    // are used.
    if (b == std::string_view::npos) return "";
    auto e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

std::string localeIdentifier() {
    const char* lang = std::getenv("LANG");
    std::string l = lang && *lang ? lang : "en_US";
    // Cut before the comparison, so "C.UTF-8" becomes "C" and then "en_US", while "de_DE.UTF-8"
    // gives "de_DE". Without a dot the whole string stays.
    l = l.substr(0, l.find('.'));
    if (l == "C" || l == "POSIX") l = "en_US";
    return l;
}

// Not recursive: nothing called with it held (the cookie storage) comes back here.
platform::Mutex gSessionCookiesLock;
// Never destroyed: requests on other threads read them while the process exits.
platform::NoDestructor<std::optional<std::vector<platform::HTTPCookie>>> gSessionCookies
    GUARDED_BY(gSessionCookiesLock);

}  // namespace

namespace {

// Returns a pointer into the list, valid only as long as the list is. The name is compared
// exactly, case included, and the first match wins.
const std::string* contentEncoding(const NetHeaderList& headers) {
    for (const auto& [k, v] : headers)
        if (k == "Content-Encoding") return &v;
    return nullptr;
}

}  // namespace

// Counts the compression layers, since just one can be undone: "gzip, identity" has one and gives
// Inflate, "gzip, deflate" has two and gives Unsupported. An unknown coding ends the search at
// once; empty items and "identity" add nothing.
NetBodyCoding netBodyCoding(const NetHeaderList& responseHeaders) {
    const std::string* value = contentEncoding(responseHeaders);
    if (!value) return NetBodyCoding::Identity;
    int layers = 0;
    std::string_view rest = *value;
    while (true) {
        const std::size_t comma = rest.find(',');
        const std::string coding = platform::asciiLowercase(trimSpace(rest.substr(0, comma)));
        if (coding == "gzip" || coding == "x-gzip" || coding == "deflate") {
            ++layers;
        } else if (!coding.empty() && coding != "identity") {
            return NetBodyCoding::Unsupported;
        }
        // Must come before remove_prefix: npos + 1 wraps to 0, which would remove nothing and
        // repeat the last item forever.
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return layers == 0 ? NetBodyCoding::Identity : layers == 1 ? NetBodyCoding::Inflate : NetBodyCoding::Unsupported;
}

platform::NetErrorPtr netUnsupportedCodingError(const NetHeaderList& responseHeaders) {
    const std::string* value = contentEncoding(responseHeaders);
    return netRequestError(NetCompressionError, "The response's content encoding \"" + (value ? *value : "") +
                                                    "\" is not one this client can decode");
}

std::optional<std::string> NetHTTPRequest::defaultUserAgentString() {
    auto& bundle = platform::Bundle::main();
    auto name = bundle.infoValue("CFBundleDisplayName");
    if (!name) name = bundle.infoValue("CFBundleName");
    if (!name) return std::nullopt;
    auto shortVersion = bundle.infoValue("CFBundleShortVersionString");
    auto build = bundle.infoValue("CFBundleVersion");
    std::string version;
    if (shortVersion && build && *shortVersion != *build)
        version = *shortVersion + " rv:" + *build;
    else if (shortVersion)
        version = *shortVersion;
    else if (build)
        version = *build;
    // The system's name does not change while the process runs.
    static const platform::NoDestructor<std::string> systemName([] {
        utsname u{};
        return std::string(::uname(&u) == 0 ? u.sysname : "Linux");
    }());
    return *name + " " + version + " (" + platform::Device::model() + "; " + *systemName + " " +
           platform::Device::systemVersion() + "; " + localeIdentifier() + ")";
}

// An empty result means the file could not be examined; a file with an unlisted extension, or
// none, gets "application/octet-stream".
std::string NetHTTPRequest::mimeTypeForFileAtPath(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "";
    static const std::pair<const char*, const char*> kTypes[] = {
        {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},       {"png", "image/png"},
        {"gif", "image/gif"},         {"bmp", "image/bmp"},         {"tif", "image/tiff"},
        {"tiff", "image/tiff"},       {"txt", "text/plain"},        {"html", "text/html"},
        {"htm", "text/html"},         {"css", "text/css"},          {"js", "application/javascript"},
        {"json", "application/json"}, {"xml", "application/xml"},   {"pdf", "application/pdf"},
        {"zip", "application/zip"},   {"gz", "application/x-gzip"}, {"mp3", "audio/mpeg"},
        {"wav", "audio/x-wav"},       {"caf", "audio/x-caf"},       {"amr", "audio/amr"},
        {"mp4", "video/mp4"},         {"mov", "video/quicktime"},   {"plist", "application/xml"},
    };
    auto slash = path.rfind('/');
    auto dot = path.rfind('.');
    // The dot must follow the last slash, or a folder's dot would count: in "/a.b/file" the dot is
    // at 2 and the slash at 4, so there is no extension.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        std::string ext = platform::asciiLowercase(path.substr(dot + 1));
        for (const auto& [e, type] : kTypes)
            if (ext == e) return type;
    }
    return "application/octet-stream";
}

std::string NetHTTPRequest::base64forData(const NetBytes& data) { return platform::base64Encode(data); }

std::optional<platform::Date> NetHTTPRequest::dateFromRFC1123String(std::string_view text) {
    return platform::parseRFC1123(text);
}

// Writes only what it finds, so the caller sets its defaults beforehand; either output pointer may
// be null. Without a semicolon the encoding is left as it was.
void NetHTTPRequest::parseMimeType(std::string* mimeType, NetStringEncoding* encoding,
                                   std::optional<std::string_view> contentType) {
    if (!contentType) return;
    std::string_view value = *contentType;
    auto semi = value.find(';');
    if (semi != std::string_view::npos && !trimSpace(value.substr(0, semi)).empty()) {
        if (mimeType) *mimeType = trimSpace(value.substr(0, semi));
        // The lowercase copy serves only the search; its offsets are then applied to the original
        // text. In "text/html; Charset=UTF-8" semi is 9 and at is 2, so with the 8 characters of
        // "charset=" the name begins at 19.
        std::string rest = platform::asciiLowercase(value.substr(semi));
        auto at = rest.find("charset=");
        if (at != std::string::npos) {
            std::string_view tail = value.substr(semi + at + 8);
            std::string name = trimSpace(tail.substr(0, tail.find(';')));
            // The size test keeps a lone quote, which is both first and last character, from
            // making size() - 2 wrap around.
            if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
            if (!name.empty() && encoding) {
                // A charset name that is not recognised leaves the caller's encoding in place.
                if (auto e = netStringEncodingFromIANAName(name)) *encoding = *e;
            }
        }
    } else if (mimeType) {
        *mimeType = trimSpace(value);
    }
}

bool NetHTTPRequest::removeFileAtPath(const std::string& path, platform::NetErrorPtr* error) {
    struct stat st {};
    // A path that is not there counts as removed. lstat does not follow links, so a link whose
    // target is missing is still found, and unlink removes the link itself.
    if (::lstat(path.c_str(), &st) != 0) return true;
    if (::unlink(path.c_str()) == 0) return true;
    // Saved at once, because building the message below may change errno.
    int err = errno;
    if (error)
        *error =
            netRequestError(NetFileManagementError, "Failed to delete file at path '" + path + "'", netPosixError(err));
    return false;
}

// Deletes one temporary file of the request (if any) and forgets its path; a
// deletion that fails fails the request.
bool NetHTTPRequest::removeTemporary(std::string& path) {
    if (path.empty()) return true;
    platform::NetErrorPtr err;
    bool ok = removeFileAtPath(path, &err);
    // Forgotten even when the deletion failed, and before fail() runs, so a cleanup started from
    // there would not try the same file again.
    path.clear();
    if (!ok) fail(err);
    return ok;
}

// Both files are tried whatever happens to the first; the results can be ignored because
// removeTemporary reports a failure through fail() itself.
void NetHTTPRequest::removeTemporaryUploadFiles() {
    removeTemporary(options_.postBodyFilePath);
    removeTemporary(compressedPostBodyFilePath_);
}

bool NetHTTPRequest::removeTemporaryDownloadFile() {
    // Held through removeTemporary, so fail() can be reached from here with requestLock_ already
    // taken.
    platform::MutexLock lock(requestLock_);
    return removeTemporary(options_.temporaryFileDownloadPath);
}

bool NetHTTPRequest::removeTemporaryUncompressedDownloadFile() {
    platform::MutexLock lock(requestLock_);
    return removeTemporary(options_.temporaryUncompressedDataDownloadPath);
}

bool NetHTTPRequest::removeTemporaryUploadFile() {
    platform::MutexLock lock(requestLock_);
    return removeTemporary(options_.postBodyFilePath);
}

bool NetHTTPRequest::removeTemporaryCompressedUploadFile() {
    platform::MutexLock lock(requestLock_);
    return removeTemporary(compressedPostBodyFilePath_);
}

// ---- session cookies ----

std::vector<platform::HTTPCookie> NetHTTPRequest::sessionCookies() {
    platform::MutexLock lock(gSessionCookiesLock);
    if (!(*gSessionCookies)) (*gSessionCookies).emplace();
    return *(*gSessionCookies);
}

// The cookies recorded so far are also deleted from the shared storage; the new ones are only
// recorded here, not added to that storage.
void NetHTTPRequest::setSessionCookies(std::optional<std::vector<platform::HTTPCookie>> cookies) {
    platform::MutexLock lock(gSessionCookiesLock);
    if ((*gSessionCookies)) {
        for (const auto& c : *(*gSessionCookies)) platform::HTTPCookieStorage::shared().deleteCookie(c);
    }
    (*gSessionCookies) = std::move(cookies);
}

void NetHTTPRequest::addSessionCookie(const platform::HTTPCookie& cookie) {
    platform::MutexLock lock(gSessionCookiesLock);
    if (!(*gSessionCookies)) (*gSessionCookies).emplace();
    auto& list = *(*gSessionCookies);
    for (auto it = list.begin(); it != list.end(); ++it) {
        // A cookie with the same identity is replaced, and the new one goes to the end. The loop
        // has to stop after erase, which invalidates the iterator.
        if (it->sameIdentity(cookie)) {
            list.erase(it);
            break;
        }
    }
    list.push_back(cookie);
}

void NetHTTPRequest::clearSession() {
    netClearSessionCredentials();
    // Passing no list deletes the recorded cookies from the shared storage as well as forgetting
    // them here.
    setSessionCookies(std::nullopt);
    if (auto cache = defaultCache()) cache->clearCachedResponsesForStoragePolicy(0);
}
