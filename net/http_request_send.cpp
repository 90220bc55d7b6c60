// Request sending: the body, the headers, the stream, kept-open connections,
// the status timer with its time-outs and retries, and redirects.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "net/file_io.h"
#include "net/http_request.h"
#include "net/http_request_internal.h"
#include "net/net_input_stream.h"
#include "platform/foundation/base64.h"
#include "platform/foundation/files.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/text.h"

using platform::MutexLock;
using platform::NetErrorPtr;

namespace {

// Size of each read in appendPostDataFromFile. One buffer of this size serves the whole file, so
// copying a large file into a body kept on disk never holds all of it in memory.
constexpr std::size_t kFileChunk = 262144;

NetErrorPtr fileError(std::string text, int err) {
    return netRequestError(NetFileManagementError, std::move(text), netPosixError(err));
}

// A new temporary file (mkstemp, mode 0600) in the application's temporary folder.
std::optional<std::string> newTemporaryFile(NetErrorPtr* error) {
    std::error_code ec;
    auto path = platform::createTemporaryFile(platform::temporaryDirectory(), "netbody", &ec);
    // ec can be unset even though no path came back. EIO stands in then, so that the reported
    // error never carries code 0, which would read as success.
    if (!path && error)
        *error = fileError("Failed to create a temporary file for the request body", ec.value() ? ec.value() : EIO);
    return path;
}

}  // namespace

std::string netOriginKey(const platform::URL& u) {
    const std::string scheme = platform::asciiLowercase(u.scheme());
    const std::string host = platform::asciiLowercase(u.host());
    int port = u.port().value_or(scheme == "https" ? 443 : 80);
    return scheme + "://" + host + ":" + std::to_string(port);
}

// ---- body stream ----

std::shared_ptr<NetInputStream> NetInputStream::inputStreamWithFileAtPath(const std::string& path,
                                                                          std::weak_ptr<NetHTTPRequest> request) {
    return std::make_shared<NetInputStream>(platform::InputStream::withFile(path), std::move(request));
}

std::shared_ptr<NetInputStream> NetInputStream::inputStreamWithData(
    std::shared_ptr<const std::vector<std::uint8_t>> data, std::weak_ptr<NetHTTPRequest> request) {
    return std::make_shared<NetInputStream>(platform::InputStream::withData(std::move(data)), std::move(request));
}

// Reads the next piece of the request body, cut down to the upload allowance while throttling is
// on. With an allowance of 1000 and a buffer of 4096, at most 1000 bytes are read.
long NetInputStream::read(std::uint8_t* buffer, std::size_t maxLength) {
    // Static, so one lock serves the bodies of all requests. Looking up the allowance and charging
    // it happen in one step, and two uploads can't both claim the same bytes.
    static std::mutex readLock;
    std::size_t amount = maxLength;
    {
        std::lock_guard lock(readLock);
        if (NetHTTPRequest::isBandwidthThrottled()) {
            std::size_t allowance = NetHTTPRequest::maxUploadReadLength();
            // With nothing left to spend, one byte is still asked for, because a read of nothing
            // could pass for the end of the body.
            amount = allowance == 0 ? 1 : std::min(allowance, maxLength);
        }
        // The charge is made before the read and for the amount asked, so a short read is still
        // counted in full. It is made with throttling off as well.
        NetHTTPRequest::incrementBandwidthUsedInLastSecond(amount);
    }
    // Done outside the lock, so a slow file holds up only its own request.
    return stream_->read(buffer, amount);
}

// ---- preparing a send ----

void NetHTTPRequest::main() {
    // mainLocked expects requestLock_ to be held already. performRedirect holds it when it starts
    // the next send, and so calls mainLocked directly.
    MutexLock lock(requestLock_);
    mainLocked();
}

// Prepares and starts one send, for the first URL and again after each redirect. The order
// matters: the body comes first because it can change the method and sets Content-Length, then the
// message is created with the final method, then the headers are completed and copied into it. A
// step that fails or answers from the cache returns before anything reaches the network.
void NetHTTPRequest::mainLocked() {
    try {
        // An error recorded before the start finishes the request without sending anything.
        if (error()) {
            complete_ = true;
            markAsFinished();
            return;
        }
        complete_ = false;
        didUseCachedResponse_ = false;
        auto target = url();
        if (!target) {
            fail(netSharedError(NetUnableToCreateRequestErrorType));
            return;
        }
        // Set on the first pass only and kept if already present, so a redirect can't move the
        // origin that the credentials belong to.
        if (redirectCount_ == 0 && !credentialsOrigin_) credentialsOrigin_ = target;
        if (!mainRequest()) buildPostBody();
        if (error()) return;  // the body could not be built; the failure has been reported
        // Has to follow buildPostBody, which turns a GET with a body into a POST. Such a request
        // loses its cache here.
        if (options_.requestMethod != "GET") options_.downloadCache = {};  // only GET responses are cached
        request_ = platform::HTTPRequestMessage::create(
            options_.requestMethod, target->absoluteString(),
            options_.useHTTPVersionOne ? platform::kHTTPVersion1_0 : platform::kHTTPVersion1_1);
        if (!request_) {
            fail(netSharedError(NetUnableToCreateRequestErrorType));
            return;
        }
        if (auto m = mainRequest()) {
            MutexLock mainLock(m->requestLock_);  // a HEAD request's lock, then its main request's
            // The main request's headers must exist first, because buildRequestHeaders below
            // copies them into this request.
            m->buildRequestHeaders();
        }
        buildRequestHeaders();
        if (!refreshRangeHeader(false)) return;
        // A true result means that the cache has answered, so no message is sent.
        if (answerFromCacheBeforeSending()) return;
        applyAuthorizationHeader();
        // The message gets the headers as they stand now. Anything put into
        // options_.requestHeaders after this loop is missing from this send, which is why the
        // authorization header is applied just before.
        for (const auto& [name, value] : options_.requestHeaders) {
            // Outside text must never add a header line or split the request.
            if (!request_->setHeader(name, value)) {
                fail(
                    netRequestError(NetInternalErrorWhileBuildingRequestType, "Invalid request header '" + name + "'"));
                return;
            }
        }
        if (configureProxies()) startWithProxyChosen();
    } catch (const std::exception& e) {
        // An exception from any step above becomes an ordinary failure instead of leaving this
        // method. Its text is kept both in the underlying error and as the outer failureReason.
        auto inner = platform::NetError::make(NetHTTPRequestErrorDomain, NetUnhandledExceptionError, e.what());
        auto err = std::make_shared<platform::NetError>();
        err->domain = NetHTTPRequestErrorDomain;
        err->code = NetUnhandledExceptionError;
        err->description = "std::exception";
        err->failureReason = e.what();
        err->underlying = inner;
        fail(err);
    }
}

// Fixes the body and its length once. Later passes, such as a redirect that keeps its method,
// return at the first check. The steps that append data only record their errors, and this is
// where those errors fail the request.
void NetHTTPRequest::buildPostBody() {
    if (options_.haveBuiltPostBody) return;
    if (postBodyWriteFd_ >= 0) {
        // The file is closed before it is measured, and close can be the first call to report a
        // failed write. An earlier error is kept in preference to this one.
        if (::close(postBodyWriteFd_) != 0 && !postBodyWriteError_) {
            postBodyWriteError_ =
                fileError("Failed to write the request body to '" + options_.postBodyFilePath + "'", errno);
        }
        postBodyWriteFd_ = -1;
    }
    // A body that could not be written whole is never sent in part.
    if (postBodyWriteError_) {
        fail(postBodyWriteError_);
        return;
    }
    if (!options_.postBodyFilePath.empty()) {
        // Names the file whose bytes will really be sent, so that postLength matches the stream
        // startRequest opens: the compressed file when there is one, else the original.
        std::string measured = options_.postBodyFilePath;
        if (options_.shouldCompressRequestBody) {
            // A compressed file left by an earlier pass is used again instead of being made twice.
            if (compressedPostBodyFilePath_.empty()) {
                NetErrorPtr err;
                auto path = newTemporaryFile(&err);
                if (!path) {
                    fail(err);
                    return;
                }
                compressedPostBodyFilePath_ = *path;
                if (!NetDataCompressor::compressDataFromFile(options_.postBodyFilePath, compressedPostBodyFilePath_,
                                                             &err)) {
                    fail(err);
                    return;
                }
            }
            measured = compressedPostBodyFilePath_;
        }
        struct stat st {};
        if (::stat(measured.c_str(), &st) != 0) {
            fail(fileError("Failed to get attributes for file at path '" + measured + "'", errno));
            return;
        }
        options_.postLength = static_cast<unsigned long long>(st.st_size);
    } else if (options_.shouldCompressRequestBody && options_.postBody && !options_.postBody->empty()) {
        NetErrorPtr err;
        compressedPostBody_ = NetDataCompressor::compressData(*options_.postBody, &err);
        if (!compressedPostBody_) {
            fail(err);
            return;
        }
        options_.postLength = compressedPostBody_->size();
    } else {
        // An empty body also ends up here when compression is on. It stays at length 0 instead of
        // becoming a small gzip stream that would count as a body.
        options_.postLength = options_.postBody ? options_.postBody->size() : 0;
    }
    // A body of 5 bytes on a GET makes it a POST with "Content-Length: 5". PUT and other methods
    // keep their name. With no body, neither the method nor the header is touched.
    if (options_.postLength != 0) {
        if (options_.requestMethod == "GET" || options_.requestMethod == "DELETE" || options_.requestMethod == "HEAD")
            options_.requestMethod = "POST";
        setHeader(options_.requestHeaders, "Content-Length", std::to_string(options_.postLength));
    }
    options_.haveBuiltPostBody = true;
}

// Makes the place that appended data goes to: a buffer in memory, or a file when the body is
// streamed from disk. It returns no error. Failures go to postBodyWriteError_, where the first one
// is kept until buildPostBody reports it.
void NetHTTPRequest::setupPostBody() {
    if (!options_.shouldStreamPostDataFromDisk) {
        if (!options_.postBody) options_.postBody = NetBytes{};
        return;
    }
    if (options_.postBodyFilePath.empty()) {
        NetErrorPtr err;
        auto path = newTemporaryFile(&err);
        if (!path) {
            if (!postBodyWriteError_) postBodyWriteError_ = err;
            return;
        }
        options_.postBodyFilePath = *path;
        // Tells a file made here from one whose path the caller supplied.
        didCreateTemporaryPostDataFile_ = true;
    }
    // Opened once and left open, so later appends continue where the last one stopped. O_TRUNC
    // empties the file on opening, so all data must be appended before buildPostBody closes the
    // descriptor; an append after that would start the file again from nothing.
    if (postBodyWriteFd_ < 0 && !postBodyWriteError_) {
        postBodyWriteFd_ = ::open(options_.postBodyFilePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (postBodyWriteFd_ < 0)
            postBodyWriteError_ =
                fileError("Failed to write the request body to '" + options_.postBodyFilePath + "'", errno);
    }
}

void NetHTTPRequest::appendPostData(const NetBytes& data) {
    // Runs even for empty data, so that the buffer or file exists after the first call whatever it
    // was given.
    setupPostBody();
    if (data.empty()) return;
    if (options_.shouldStreamPostDataFromDisk) {
        if (postBodyWriteFd_ < 0) return;  // the failure is already recorded
        if (!netWriteAll(postBodyWriteFd_, data.data(), data.size()) && !postBodyWriteError_) {
            postBodyWriteError_ =
                fileError("Failed to write the request body to '" + options_.postBodyFilePath + "'", errno);
        }
    } else {
        options_.postBody->insert(options_.postBody->end(), data.begin(), data.end());
    }
}

// Appends a whole file in pieces: one of 600000 bytes goes in as 262144, 262144 and 75712 when
// each read fills the buffer. If reading fails halfway, the part already appended stays in the
// body, but the recorded error keeps buildPostBody from letting it be sent.
void NetHTTPRequest::appendPostDataFromFile(const std::string& path) {
    setupPostBody();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (!postBodyWriteError_) postBodyWriteError_ = fileError("Failed to read file at path '" + path + "'", errno);
        return;
    }
    NetBytes chunk(kFileChunk);
    while (true) {
        ssize_t n = ::read(fd, chunk.data(), chunk.size());
        // A signal interrupted the read before any data came, so the same read is simply tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (!postBodyWriteError_)
                postBodyWriteError_ = fileError("Failed to read file at path '" + path + "'", errno);
            break;
        }
        if (n == 0) break;
        appendPostData(NetBytes(chunk.begin(), chunk.begin() + n));
    }
    ::close(fd);
}

// ---- headers ----

void NetHTTPRequest::buildRequestHeaders() {
    // Built once and then kept for later passes. A redirect that changes the method to GET clears
    // the flag in readResponseHeaders, so the headers are made afresh for it.
    if (haveBuiltRequestHeaders_) return;
    haveBuiltRequestHeaders_ = true;
    // A request working for a main request takes over that request's headers, with its cookies and
    // user agent already in them, and adds none of its own.
    if (auto m = mainRequest()) {
        for (const auto& [k, v] : m->options_.requestHeaders) setHeader(options_.requestHeaders, k, v);
        return;
    }
    applyCookieHeader();
    bool hasUserAgent = false;
    for (const auto& h : options_.requestHeaders) hasUserAgent |= (h.first == "User-Agent");
    if (!hasUserAgent) {
        if (auto ua = defaultUserAgentString()) setHeader(options_.requestHeaders, "User-Agent", *ua);
    }
    if (options_.allowCompressedResponse) setHeader(options_.requestHeaders, "Accept-Encoding", "gzip");
    if (options_.shouldCompressRequestBody) setHeader(options_.requestHeaders, "Content-Encoding", "gzip");
}

// Joins the request's own cookies and then the stored ones into one header, such as "a=1; b=2".
// Stored cookies are added to requestCookies on every call. readResponseHeaders clears that list
// when it accepts a redirect, so the old URL's cookies don't come along.
void NetHTTPRequest::applyCookieHeader() {
    auto target = url();
    if (options_.useCookiePersistence && target) {
        auto stored = platform::HTTPCookieStorage::shared().cookiesForURL(*target);
        options_.requestCookies.insert(options_.requestCookies.end(), stored.begin(), stored.end());
    }
    auto main = mainRequest();
    const auto& cookies = main ? main->options_.requestCookies : options_.requestCookies;
    if (cookies.empty()) return;
    std::string text;
    for (const auto& c : cookies) {
        if (!text.empty()) text += "; ";
        text += c.name + "=" + c.value;
    }
    setHeader(options_.requestHeaders, "Cookie", text);
}

void NetHTTPRequest::applyAuthorizationHeader() {
    // Checked again on each pass through mainLocked, so after a redirect the decision is made for
    // the new URL.
    if (!options_.shouldPresentCredentialsBeforeChallenge) return;
    auto target = url();
    // Credentials belong to the origin they were given for: none after a
    // redirect elsewhere (nor from https to http).
    if (!target || !credentialsOrigin_ || netOriginKey(*target) != netOriginKey(*credentialsOrigin_)) return;
    // Basic credentials are the password itself: never sent unasked over plain http.
    const std::string scheme = platform::asciiLowercase(target->scheme());
    if (scheme != "https") return;
    if (!options_.username.empty() && !options_.password.empty() && options_.domain.empty() &&
        options_.authenticationScheme == "Basic") {
        setHeader(options_.requestHeaders, "Authorization",
                  "Basic " + platform::base64Encode(options_.username + ":" + options_.password));
    }
}

// ---- the stream ----

void NetHTTPRequest::startRequest() {
    // Starts one attempt with the message already built; both kinds of retry come back here too.
    // Everything that belongs to a single attempt is reset first, then the body and reply streams
    // are made, a connection is chosen, and the stream is opened and watched by a timer.
    if (cancelled_) return;
    // Read from the message itself, so it tells what this attempt really carries and not what the
    // options would allow.
    sentAuthorization_ = request_ && request_->header("Authorization").has_value();
    requestStarted();
    downloadComplete_ = false;
    complete_ = false;
    lastBytesRead_ = 0;
    {
        MutexLock r(resultMutex_);
        // Follows the URL until the first redirect and then stays at the address the request began
        // with.
        if (redirectCount_ == 0) links_.originalURL = links_.url;
        results_.totalBytesRead = 0;
        results_.contentLength = 0;
        // handleBytesAvailable reads the reply's head only while no headers are stored. Left in
        // place, the previous attempt's headers would be taken for this one's.
        results_.responseHeaders.reset();
        if (options_.downloadDestinationPath.empty()) results_.rawResponseData = NetBytes{};
        results_.inflated = false;
        results_.inflatedResponseData.reset();
        results_.inflateError.reset();
    }
    // Each attempt opens the download file anew: appending only when it asked for the rest.
    closeDownloadFiles();
    lastBytesSent_ = 0;
    totalBytesSent_ = 0;
    readStreamIsScheduled_ = false;
    if (!mainRequest()) {
        // exchange lets the upload size be counted once, so a retry doesn't add it again. A body
        // of 5000 bytes adds 5000 with accurate progress, and otherwise 1.
        if (shouldResetUploadProgress_.exchange(false)) {
            incrementUploadSizeBy(options_.showAccurateProgress ? static_cast<long long>(options_.postLength) : 1);
            updateProgressIndicator(uploadProgressDelegate(), 0, 1);
        }
        // A download that resumes from a partial file keeps its progress instead of dropping back
        // to zero.
        if (shouldResetDownloadProgress() && partialDownloadSize_ == 0)
            updateProgressIndicator(downloadProgressDelegate(), 0, 1);
    }
    dataDecompressor_.reset();

    // The stream and timer callbacks hold only this weak pointer, so neither keeps the request
    // alive, and an event that arrives after it is gone does nothing.
    std::weak_ptr<NetHTTPRequest> weak = weak_from_this();
    postBodyReadStream_.reset();
    struct stat st {};
    if (options_.shouldStreamPostDataFromDisk && !options_.postBodyFilePath.empty() &&
        ::stat(options_.postBodyFilePath.c_str(), &st) == 0) {
        // Prefers the compressed file when it exists, since that is the one buildPostBody measured
        // for Content-Length.
        bool useCompressed =
            !compressedPostBodyFilePath_.empty() && ::stat(compressedPostBodyFilePath_.c_str(), &st) == 0;
        postBodyReadStream_ = NetInputStream::inputStreamWithFileAtPath(
            useCompressed ? compressedPostBodyFilePath_ : options_.postBodyFilePath, weak);
    } else if (options_.postBody && !options_.postBody->empty()) {
        const NetBytes& bytes =
            (options_.shouldCompressRequestBody && compressedPostBody_) ? *compressedPostBody_ : *options_.postBody;
        // The stream gets its own copy of the bytes, so later changes to the options can't alter a
        // body being sent. Each attempt makes a new stream and so sends from the first byte.
        postBodyReadStream_ = NetInputStream::inputStreamWithData(std::make_shared<const NetBytes>(bytes), weak);
    }
    readStream_ = platform::createHTTPReadStream(request_, postBodyReadStream_);
    if (!readStream_) {
        fail(netRequestError(NetInternalErrorWhileBuildingRequestType, "Unable to create read stream"));
        return;
    }
    // A synchronous request's caller waits in its own loop: the transfer runs
    // right there, without a hand-over to another thread and back.
    readStream_->setDrivenInPlace(isSynchronous_);
    auto target = url();
    const std::string scheme = target ? platform::asciiLowercase(target->scheme()) : "";
    if (scheme == "https") {
        platform::SSLSettings ssl;
        ssl.validatesCertificateChain = options_.validatesSecureCertificate;
        ssl.clientCertificates = options_.clientCertificates;
        ssl.identity = options_.clientCertificateIdentity;
        readStream_->setSSLSettings(ssl);
    }
    // A proxy needs both a host and a port other than 0; with either missing, none is set here.
    if (!options_.proxyHost.empty() && options_.proxyPort != 0) {
        platform::ProxySettings proxy;
        proxy.host = options_.proxyHost;
        proxy.port = options_.proxyPort;
        if (options_.proxyType == "SOCKS")
            proxy.type = platform::ProxySettings::Type::SOCKS;
        else
            proxy.type = scheme == "https" ? platform::ProxySettings::Type::HTTPS : platform::ProxySettings::Type::HTTP;
        readStream_->setProxy(proxy);
    }
    std::shared_ptr<platform::HTTPReadStream> previous;
    chooseConnection(previous);
    // A throttled request stays off the loop until its wake-up time; a status check puts it back.
    auto wakeUp = throttleWakeUpTime();
    if (!readStreamIsScheduled_ && (!wakeUp || *wakeUp <= platform::now())) scheduleReadStream();
    // scheduleReadStream sets the same handler, but a throttled request skips that call. Setting
    // it here means that it is in place before the stream opens in either case.
    bool ok = readStream_->setClient(26, [weak](platform::HTTPStreamEvent e) {
        if (auto self = weak.lock()) self->handleNetworkEvent(e);
    });
    ok = ok && readStream_->open();
    // The stream that used the pooled connection before is closed only after the new one has tried
    // to open, whether that worked or not.
    if (previous && previous != readStream_) previous->close();
    if (!ok) {
        // Makes destroyReadStream close the stream and its pooled connection instead of leaving
        // them for another request.
        connectionCanBeReused_ = false;
        destroyReadStream();
        fail(netRequestError(NetInternalErrorWhileBuildingRequestType, "Unable to start HTTP connection"));
        return;
    }
    // Two clocks start together. lastActivityTime_ moves on whenever data flows, while
    // exchangeStartTime_ stays put, so the total time-out covers one attempt and begins again with
    // a retry.
    lastActivityTime_ = platform::now();
    exchangeStartTime_ = lastActivityTime_;
    hasLastActivityTime_ = true;
    // Every quarter of a second updateStatus looks for time-outs, throttling and progress, so a
    // time-out is noticed up to about that much late.
    auto timer = platform::Timer::create(platform::fromSeconds(0.25), true, [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->updateStatus();
    });
    setStatusTimer(timer);
    if (auto loop = requestLoop_.lock()) loop->addTimer(timer, {runLoopMode_});
}

void NetHTTPRequest::expirePersistentConnections() {
    auto& pool = ConnectionPool::shared();
    // Streams are gathered under the pool's lock but closed after it is released, so that closing
    // never runs with the pool locked.
    std::vector<std::shared_ptr<platform::HTTPReadStream>> closing;
    {
        MutexLock lock(pool.mutex);
        auto now = platform::now();
        for (auto it = pool.entries.begin(); it != pool.entries.end();) {
            auto& e = *it;
            // Only idle entries go, those no request has claimed. An idle entry without an expiry
            // time counts as expired.
            if (!e->request && (!e->expires || *e->expires <= now)) {
                if (e->stream) closing.push_back(e->stream);
                platform::closeHTTPConnection(e->id);
                it = pool.entries.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& s : closing) s->close();
}

std::size_t NetHTTPRequest::persistentConnectionCount() {
    auto& pool = ConnectionPool::shared();
    MutexLock lock(pool.mutex);
    return pool.entries.size();
}

// Finds or makes the pool entry for this request and ties the new stream to it. The pool stays
// locked from the search to the claim, so two requests can't take the same idle connection. An
// idle entry's former stream is handed back for the caller to close.
void NetHTTPRequest::chooseConnection(std::shared_ptr<platform::HTTPReadStream>& previousStream) {
    expirePersistentConnections();
    auto& pool = ConnectionPool::shared();
    MutexLock lock(pool.mutex);
    auto target = url();
    if (!target || target->host().empty() || target->scheme().empty()) {
        connectionInfo_.reset();
        options_.shouldAttemptPersistentConnection = false;
    }
    if (!options_.shouldAttemptPersistentConnection) return;
    const std::string host = target->host();
    const std::string scheme = target->scheme();
    const int port = target->port().value_or(0);
    if (connectionInfo_) {
        if (connectionInfo_->host != host || connectionInfo_->scheme != scheme || connectionInfo_->port != port) {
            // Not ours to use any more: leave it idle in the pool for its own host.
            connectionInfo_->request.reset();
            connectionInfo_->expires = platform::addSaturating(
                platform::now(), platform::fromSeconds(options_.persistentConnectionTimeoutSeconds));
            connectionInfo_.reset();
        } else if (connectionInfo_->expires && *connectionInfo_->expires < platform::now()) {
            // The entry held from an earlier attempt or redirect ran out in the meantime, so it is
            // dropped and the search below starts afresh.
            pool.remove(connectionInfo_);
            connectionInfo_.reset();
        }
    }
    if (!connectionInfo_) {
        for (auto& e : pool.entries) {
            // The loop doesn't stop at the first match, so the idle entry added last is the one
            // used.
            if (!e->request && e->host == host && e->scheme == scheme && e->port == port) connectionInfo_ = e;
        }
        if (connectionInfo_ && connectionInfo_->stream) previousStream = connectionInfo_->stream;
    }
    if (!connectionInfo_) {
        connectionInfo_ = std::make_shared<ConnectionEntry>();
        connectionInfo_->id = ++pool.nextConnectionNumber;
        connectionInfo_->host = host;
        connectionInfo_->port = port;
        connectionInfo_->scheme = scheme;
        pool.entries.push_back(connectionInfo_);
    }
    // Given once and kept through retries and redirects.
    if (requestID_ == 0) requestID_ = ++pool.nextRequestNumber;
    // Marks the entry as busy: the expiry sweep and other requests' searches pass over it until
    // the field is reset.
    connectionInfo_->request = requestID_;
    connectionInfo_->stream = readStream_;
    readStream_->setAttemptPersistentConnection(true);
    readStream_->setConnectionTag(connectionInfo_->id);
}

void NetHTTPRequest::scheduleReadStream() {
    // Calls may repeat without harm. The flag also keeps scheduledStreams balanced, as each count
    // added here is taken off once in unscheduleReadStream.
    if (!readStream_ || readStreamIsScheduled_) return;
    {
        auto& pool = ConnectionPool::shared();
        MutexLock lock(pool.mutex);
        ++pool.scheduledStreams;
    }
    if (shouldUpdateNetworkActivityIndicator()) showNetworkActivityIndicator();
    // The silence clock starts again, so time spent off the loop while throttled doesn't count
    // towards a time-out.
    lastActivityTime_ = platform::now();
    hasLastActivityTime_ = true;
    std::weak_ptr<NetHTTPRequest> weak = weak_from_this();
    readStream_->setClient(26, [weak](platform::HTTPStreamEvent e) {
        if (auto self = weak.lock()) self->handleNetworkEvent(e);
    });
    if (auto loop = requestLoop_.lock()) readStream_->schedule(*loop, runLoopMode_);
    readStreamIsScheduled_ = true;
}

void NetHTTPRequest::unscheduleReadStream() {
    if (!readStream_ || !readStreamIsScheduled_) return;
    bool lastOne;
    {
        auto& pool = ConnectionPool::shared();
        MutexLock lock(pool.mutex);
        // Counting down and testing for zero under one lock means that only the request that
        // really was the last sees true and hides the indicator.
        lastOne = --pool.scheduledStreams == 0;
    }
    if (lastOne && shouldUpdateNetworkActivityIndicator())
        platform::performOnMainThread([] { hideNetworkActivityIndicatorAfterDelay(); }, platform::isMainThread());
    readStream_->setClient(0, nullptr);
    if (auto loop = requestLoop_.lock()) readStream_->unschedule(*loop, runLoopMode_);
    readStreamIsScheduled_ = false;
}

void NetHTTPRequest::destroyReadStream() {
    if (!readStream_) return;
    // Must run before the stream is let go, as it needs the stream to leave the loop and to take
    // it off the shared count.
    unscheduleReadStream();
    // A connection is handed on only after its reply ended cleanly and the
    // server allowed reuse. One left in the middle of a reply (a time-out, a
    // cancel, a lost connection) still carries the rest of that reply: closing
    // the stream ends its transfer now, and dropping the tag's cached
    // connection covers a transfer that ended on its own just before the close.
    if (!connectionCanBeReused_ || !downloadComplete_) {
        readStream_->close();
        MutexLock lock(ConnectionPool::shared().mutex);
        if (connectionInfo_) platform::closeHTTPConnection(connectionInfo_->id);
    }
    readStream_.reset();
}

// ---- status timer ----

void NetHTTPRequest::setStatusTimer(std::shared_ptr<platform::Timer> timer) {
    auto keep = shared_from_this();
    // Passing null stops the timer. Passing the current timer again leaves it running.
    if (statusTimer_ && statusTimer_ != timer) statusTimer_->invalidate();
    statusTimer_ = std::move(timer);
}

void NetHTTPRequest::updateStatus() {
    // Declared before the lock so that it is destroyed after it: the request, and the mutex in it,
    // outlive the unlocking even if the last other owner lets go during the check.
    auto keep = shared_from_this();
    MutexLock lock(requestLock_);
    checkRequestStatus();
    if (!inProgress_) setStatusTimer(nullptr);
}

// Tells whether the total limit or the silence limit has passed; a limit of 0 or less is off. With
// a silence limit of 10 seconds, a request without a body times out after 10 seconds. One with a
// body gets 15, unless more than a known uploadBufferSize_ has already been sent. A stream that is
// off the loop never times out.
bool NetHTTPRequest::shouldTimeOut() {
    if (!readStream_ || !readStreamIsScheduled_ || !hasLastActivityTime_) return false;
    const double total = options_.totalTimeOutSeconds;
    if (total > 0 && platform::toSeconds(platform::now() - exchangeStartTime_) > total) return true;
    if (options_.timeOutSeconds <= 0) return false;
    double s = platform::toSeconds(platform::now() - lastActivityTime_);
    double t = options_.timeOutSeconds;
    if (s <= t) return false;
    return options_.postLength == 0 || (uploadBufferSize_ != 0 && totalBytesSent_ > uploadBufferSize_) || s > 1.5 * t;
}

void NetHTTPRequest::checkRequestStatus() {
    if (cancelled_ || complete_) return;
    performThrottling();
    if (shouldTimeOut()) {
        // A limit of 2 allows three attempts in all. retryUsingNewConnection shares this counter:
        // its retry uses up one of these, and after a retry here it no longer makes its own.
        if (retryCount_ < options_.numberOfTimesToRetryOnTimeout) {
            if (!refreshRangeHeader(true)) return;
            ++retryCount_;
            // The next attempt sends the body from the start, so what this one reported is taken
            // back first.
            removeUploadProgressSoFar();
            destroyReadStream();  // the timed-out attempt's connection is never the retry's
            startRequest();
            return;
        }
        // The load is cleaned up first: a fall-back to the cache must not be wiped out after it.
        cancelLoad();
        fail(netSharedError(NetRequestTimedOutErrorType));
        complete_ = true;
        return;
    }
    if (readStream_) {
        if (options_.postLength != 0) {
            lastBytesSent_ = totalBytesSent_;
            totalBytesSent_ = readStream_->requestBytesWritten();
            // Only newly sent bytes count as activity. Going from 4000 to 6500 restarts the
            // silence clock and adds 2500 to the bandwidth used; an unchanged total does neither.
            if (totalBytesSent_ > lastBytesSent_) {
                lastActivityTime_ = platform::now();
                incrementBandwidthUsedInLastSecond(static_cast<unsigned long>(totalBytesSent_ - lastBytesSent_));
            }
        }
        updateProgressIndicators();
    }
}

// ---- redirects ----

void NetHTTPRequest::redirectToURL(const platform::URL& newURL) {
    {
        MutexLock r(resultMutex_);
        links_.redirectURL = newURL;
    }
    // The redirect itself runs on the request's thread and reads the URL back from links_. The
    // captured pointer keeps the request alive until then.
    performOnRequestThread([self = shared_from_this()] { self->performRedirect(); });
}

void NetHTTPRequest::performRedirect() {
    MutexLock lock(requestLock_);
    if (cancelled_ || finished_) return;
    std::optional<platform::URL> next;
    {
        MutexLock r(resultMutex_);
        next = links_.redirectURL;
    }
    if (!next) return;
    // Taken before setURL replaces it, for the comparison of origins further down.
    auto previous = url();
    setURL(next);
    complete_ = true;
    needsRedirect_ = false;
    ++redirectCount_;
    // Five redirects are followed; the sixth raises the count to 6 and fails the request.
    if (redirectCount_ >= 6) {
        fail(netSharedError(NetTooMuchRedirectionErrorType));
        complete_ = true;
        return;
    }
    // Compared with the origin the credentials were given for, while the next check compares with
    // the previous hop. On a way from A to B and back to A, this one acts only on the first step
    // and the next one on both.
    if (credentialsOrigin_ && netOriginKey(*next) != netOriginKey(*credentialsOrigin_)) {
        std::erase_if(options_.requestHeaders, [](const auto& h) { return h.first == "Authorization"; });
    }
    if (previous && netOriginKey(*previous) != netOriginKey(*next)) {
        // What the old origin's challenge taught (its scheme object, the
        // credentials it accepted, its realm) is nothing to the new one.
        requestAuthentication_.reset();
        authenticationRetryCount_ = 0;
        MutexLock r(resultMutex_);
        authInfo_.credentials.reset();
        authInfo_.realm.reset();
    }
    // The flag is false after a change to GET. buildRequestHeaders then runs again and adds the
    // cookies itself.
    if (haveBuiltRequestHeaders_) {
        // Headers kept across the redirect (307): the cookies are the new URL's own.
        std::erase_if(options_.requestHeaders, [](const auto& h) { return h.first == "Cookie"; });
        applyCookieHeader();
    }
    mainLocked();
}

// Called once handleNetworkEvent has released requestLock_. Whether to ask is settled under the
// lock, but the question is put outside it, so the answer can come from code that needs the lock.
void NetHTTPRequest::continueAfterStreamEnd() {
    bool ask;
    // needsRedirect_ is set only after redirectURL has been stored, so there is a value here. It
    // is copied because the stored one may be cleared below.
    platform::URL target = *redirectURL();
    {
        MutexLock lock(requestLock_);
        auto q = queue();
        ask = (options_.willRedirectSelector && delegate()) || (q && q->handlesRedirects());
        if (ask) {
            MutexLock r(resultMutex_);
            // With the stored URL gone, performRedirect does nothing until redirectToURL supplies
            // one.
            links_.redirectURL.reset();
        }
    }
    if (ask) {
        requestWillRedirectToURL(target);
    } else {
        performRedirect();
    }
}
