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

using platform::NetErrorPtr;

namespace {

constexpr std::size_t kFileChunk = 262144;
std::atomic<unsigned long long> gBandwidthUsed{0};

NetErrorPtr fileError(std::string text, int err) {
    return netRequestError(NetFileManagementError, std::move(text), netPosixError(err));
}

// A new temporary file (mkstemp, mode 0600) in the application's temporary folder.
std::optional<std::string> newTemporaryFile(NetErrorPtr* error) {
    std::error_code ec;
    auto path = platform::createTemporaryFile(platform::temporaryDirectory(), "netbody", &ec);
    if (!path && error)
        *error = fileError("Failed to create a temporary file for the request body", ec.value() ? ec.value() : EIO);
    return path;
}

std::string originKey(const platform::URL& u) {
    std::string scheme = u.scheme();
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    int port = u.port().value_or(scheme == "https" ? 443 : 80);
    return scheme + "://" + u.host() + ":" + std::to_string(port);
}

}  // namespace

bool NetHTTPRequest::isBandwidthThrottled() { return false; }
unsigned long NetHTTPRequest::maxUploadReadLength() { return 0; }
void NetHTTPRequest::incrementBandwidthUsedInLastSecond(unsigned long bytes) { gBandwidthUsed += bytes; }
unsigned long long NetHTTPRequest::bandwidthUsedInLastSecond() { return gBandwidthUsed.load(); }

// ---- body stream ----

std::shared_ptr<NetInputStream> NetInputStream::inputStreamWithFileAtPath(const std::string& path,
                                                                          std::weak_ptr<NetHTTPRequest> request) {
    return std::make_shared<NetInputStream>(platform::InputStream::withFile(path), std::move(request));
}

std::shared_ptr<NetInputStream> NetInputStream::inputStreamWithData(
    std::shared_ptr<const std::vector<std::uint8_t>> data, std::weak_ptr<NetHTTPRequest> request) {
    return std::make_shared<NetInputStream>(platform::InputStream::withData(std::move(data)), std::move(request));
}

long NetInputStream::read(std::uint8_t* buffer, std::size_t maxLength) {
    static std::mutex readLock;
    std::size_t amount = maxLength;
    {
        std::lock_guard lock(readLock);
        if (NetHTTPRequest::isBandwidthThrottled()) {
            std::size_t allowance = NetHTTPRequest::maxUploadReadLength();
            amount = allowance == 0 ? 1 : std::min(allowance, maxLength);
        }
        NetHTTPRequest::incrementBandwidthUsedInLastSecond(amount);
    }
    return stream_->read(buffer, amount);
}

// ---- preparing a send ----

void NetHTTPRequest::main() {
    std::lock_guard lock(cancelledLock_);
    try {
        if (error()) {
            complete_ = true;
            markAsFinished();
            return;
        }
        complete_ = false;
        didUseCachedResponse_ = false;
        auto target = url();
        if (!target) {
            failWithError(netSharedError(NetUnableToCreateRequestErrorType));
            return;
        }
        if (redirectCount_ == 0 && !credentialsOrigin_) credentialsOrigin_ = target;
        if (!mainRequest()) buildPostBody();
        if (error()) return;  // the body could not be built; the failure has been reported
        NetCacheDelegate* cache = requestMethod_ == "GET" ? downloadCache_ : nullptr;
        (void)cache;  // the download cache is consulted here once it exists
        request_ = platform::HTTPRequestMessage::create(
            requestMethod_, target->absoluteString(),
            useHTTPVersionOne_ ? platform::kHTTPVersion1_0 : platform::kHTTPVersion1_1);
        if (!request_) {
            failWithError(netSharedError(NetUnableToCreateRequestErrorType));
            return;
        }
        if (auto m = mainRequest()) m->buildRequestHeaders();
        buildRequestHeaders();
        if (!refreshRangeHeader(false)) return;
        applyAuthorizationHeader();
        for (const auto& [name, value] : requestHeaders_) {
            // Outside text must never add a header line or split the request.
            if (!request_->setHeader(name, value)) {
                failWithError(
                    netRequestError(NetInternalErrorWhileBuildingRequestType, "Invalid request header '" + name + "'"));
                return;
            }
        }
        startRequest();
    } catch (const std::exception& e) {
        auto inner = platform::NetError::make(NetHTTPRequestErrorDomain, NetUnhandledExceptionError, e.what());
        auto err = std::make_shared<platform::NetError>();
        err->domain = NetHTTPRequestErrorDomain;
        err->code = NetUnhandledExceptionError;
        err->description = "std::exception";
        err->failureReason = e.what();
        err->underlying = inner;
        failWithError(err);
    }
}

void NetHTTPRequest::buildPostBody() {
    if (haveBuiltPostBody_) return;
    if (postBodyWriteFd_ >= 0) {
        if (::close(postBodyWriteFd_) != 0 && !postBodyWriteError_) {
            postBodyWriteError_ = fileError("Failed to write the request body to '" + postBodyFilePath_ + "'", errno);
        }
        postBodyWriteFd_ = -1;
    }
    // A body that could not be written whole is never sent in part.
    if (postBodyWriteError_) {
        failWithError(postBodyWriteError_);
        return;
    }
    if (!postBodyFilePath_.empty()) {
        std::string measured = postBodyFilePath_;
        if (shouldCompressRequestBody_) {
            if (compressedPostBodyFilePath_.empty()) {
                NetErrorPtr err;
                auto path = newTemporaryFile(&err);
                if (!path) {
                    failWithError(err);
                    return;
                }
                compressedPostBodyFilePath_ = *path;
                if (!NetDataCompressor::compressDataFromFile(postBodyFilePath_, compressedPostBodyFilePath_, &err)) {
                    failWithError(err);
                    return;
                }
            }
            measured = compressedPostBodyFilePath_;
        }
        struct stat st {};
        if (::stat(measured.c_str(), &st) != 0) {
            failWithError(fileError("Failed to get attributes for file at path '" + measured + "'", errno));
            return;
        }
        postLength_ = static_cast<unsigned long long>(st.st_size);
    } else if (shouldCompressRequestBody_ && postBody_ && !postBody_->empty()) {
        NetErrorPtr err;
        compressedPostBody_ = NetDataCompressor::compressData(*postBody_, &err);
        if (!compressedPostBody_) {
            failWithError(err);
            return;
        }
        postLength_ = compressedPostBody_->size();
    } else {
        postLength_ = postBody_ ? postBody_->size() : 0;
    }
    if (postLength_ != 0) {
        if (requestMethod_ == "GET" || requestMethod_ == "DELETE" || requestMethod_ == "HEAD") requestMethod_ = "POST";
        addRequestHeader("Content-Length", std::to_string(postLength_));
    }
    haveBuiltPostBody_ = true;
}

void NetHTTPRequest::setupPostBody() {
    if (!shouldStreamPostDataFromDisk_) {
        if (!postBody_) postBody_ = NetBytes{};
        return;
    }
    if (postBodyFilePath_.empty()) {
        NetErrorPtr err;
        auto path = newTemporaryFile(&err);
        if (!path) {
            if (!postBodyWriteError_) postBodyWriteError_ = err;
            return;
        }
        postBodyFilePath_ = *path;
        didCreateTemporaryPostDataFile_ = true;
    }
    if (postBodyWriteFd_ < 0 && !postBodyWriteError_) {
        postBodyWriteFd_ = ::open(postBodyFilePath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (postBodyWriteFd_ < 0)
            postBodyWriteError_ = fileError("Failed to write the request body to '" + postBodyFilePath_ + "'", errno);
    }
}

void NetHTTPRequest::appendPostData(const NetBytes& data) {
    setupPostBody();
    if (data.empty()) return;
    if (shouldStreamPostDataFromDisk_) {
        if (postBodyWriteFd_ < 0) return;  // the failure is already recorded
        if (!netWriteAll(postBodyWriteFd_, data.data(), data.size()) && !postBodyWriteError_) {
            postBodyWriteError_ = fileError("Failed to write the request body to '" + postBodyFilePath_ + "'", errno);
        }
    } else {
        postBody_->insert(postBody_->end(), data.begin(), data.end());
    }
}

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

void NetHTTPRequest::addRequestHeader(const std::string& name, const std::string& value) {
    for (auto& [k, v] : requestHeaders_) {
        if (k == name) {
            v = value;
            return;
        }
    }
    requestHeaders_.emplace_back(name, value);
}

// ---- headers ----

void NetHTTPRequest::buildRequestHeaders() {
    if (haveBuiltRequestHeaders_) return;
    haveBuiltRequestHeaders_ = true;
    if (auto m = mainRequest()) {
        for (const auto& [k, v] : m->requestHeaders_) addRequestHeader(k, v);
        return;
    }
    applyCookieHeader();
    bool hasUserAgent = false;
    for (const auto& h : requestHeaders_) hasUserAgent |= (h.first == "User-Agent");
    if (!hasUserAgent) {
        if (auto ua = defaultUserAgentString()) addRequestHeader("User-Agent", *ua);
    }
    if (allowCompressedResponse_) addRequestHeader("Accept-Encoding", "gzip");
    if (shouldCompressRequestBody_) addRequestHeader("Content-Encoding", "gzip");
}

void NetHTTPRequest::applyCookieHeader() {
    auto target = url();
    if (useCookiePersistence_ && target) {
        auto stored = platform::HTTPCookieStorage::shared().cookiesForURL(*target);
        requestCookies_.insert(requestCookies_.end(), stored.begin(), stored.end());
    }
    auto main = mainRequest();
    const auto& cookies = main ? main->requestCookies_ : requestCookies_;
    if (cookies.empty()) return;
    std::string text;
    for (const auto& c : cookies) {
        if (!text.empty()) text += "; ";
        text += c.name + "=" + c.value;
    }
    addRequestHeader("Cookie", text);
}

void NetHTTPRequest::applyAuthorizationHeader() {
    if (!shouldPresentCredentialsBeforeChallenge_) return;
    auto target = url();
    // Credentials belong to the origin they were given for: none after a
    // redirect elsewhere (nor from https to http).
    if (!target || !credentialsOrigin_ || originKey(*target) != originKey(*credentialsOrigin_)) return;
    if (!username_.empty() && !password_.empty() && domain_.empty() && authenticationScheme_ == "Basic") {
        addRequestHeader("Authorization", "Basic " + platform::base64Encode(username_ + ":" + password_));
    }
}

// ---- the stream ----

void NetHTTPRequest::startRequest() {
    std::lock_guard lock(cancelledLock_);
    if (cancelled_) return;
    requestStarted();
    downloadComplete_ = false;
    complete_ = false;
    totalBytesRead_ = 0;
    lastBytesRead_ = 0;
    {
        std::lock_guard r(resultMutex_);
        if (redirectCount_ == 0) originalURL_ = url_;
        responseHeaders_.reset();
        if (downloadDestinationPath_.empty()) rawResponseData_ = NetBytes{};
    }
    // Each attempt opens the download file anew: appending only when it asked for the rest.
    closeDownloadFiles();
    lastBytesSent_ = 0;
    totalBytesSent_ = 0;
    contentLength_ = 0;
    readStreamIsScheduled_ = false;
    dataDecompressor_.reset();

    std::weak_ptr<NetHTTPRequest> weak = weak_from_this();
    postBodyReadStream_.reset();
    struct stat st {};
    if (shouldStreamPostDataFromDisk_ && !postBodyFilePath_.empty() && ::stat(postBodyFilePath_.c_str(), &st) == 0) {
        bool useCompressed =
            !compressedPostBodyFilePath_.empty() && ::stat(compressedPostBodyFilePath_.c_str(), &st) == 0;
        postBodyReadStream_ = NetInputStream::inputStreamWithFileAtPath(
            useCompressed ? compressedPostBodyFilePath_ : postBodyFilePath_, weak);
    } else if (postBody_ && !postBody_->empty()) {
        const NetBytes& bytes = (shouldCompressRequestBody_ && compressedPostBody_) ? *compressedPostBody_ : *postBody_;
        postBodyReadStream_ = NetInputStream::inputStreamWithData(std::make_shared<const NetBytes>(bytes), weak);
    }
    readStream_ = platform::createHTTPReadStream(request_, postBodyReadStream_);
    if (!readStream_) {
        failWithError(netRequestError(NetInternalErrorWhileBuildingRequestType, "Unable to create read stream"));
        return;
    }
    auto target = url();
    std::string scheme = target ? target->scheme() : "";
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme == "https") {
        platform::SSLSettings ssl;
        ssl.validatesCertificateChain = validatesSecureCertificate_;
        ssl.clientCertificates = clientCertificates_;
        readStream_->setSSLSettings(ssl);
    }
    if (!proxyHost_.empty() && proxyPort_ != 0) {
        platform::ProxySettings proxy;
        proxy.host = proxyHost_;
        proxy.port = proxyPort_;
        if (proxyType_ == "SOCKS")
            proxy.type = platform::ProxySettings::Type::SOCKS;
        else
            proxy.type = scheme == "https" ? platform::ProxySettings::Type::HTTPS : platform::ProxySettings::Type::HTTP;
        readStream_->setProxy(proxy);
    }
    std::shared_ptr<platform::HTTPReadStream> previous;
    chooseConnection(previous);
    if (!readStreamIsScheduled_) scheduleReadStream();
    bool ok = readStream_->setClient(26, [weak](platform::HTTPStreamEvent e) {
        if (auto self = weak.lock()) self->handleNetworkEvent(e);
    });
    ok = ok && readStream_->open();
    if (previous && previous != readStream_) previous->close();
    if (!ok) {
        connectionCanBeReused_ = false;
        destroyReadStream();
        failWithError(netRequestError(NetInternalErrorWhileBuildingRequestType, "Unable to start HTTP connection"));
        return;
    }
    lastActivityTime_ = platform::now();
    hasLastActivityTime_ = true;
    auto timer = platform::Timer::create(platform::fromSeconds(0.25), true, [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->updateStatus();
    });
    setStatusTimer(timer);
    requestLoop_->addTimer(timer, {runLoopMode_});
}

void NetHTTPRequest::expirePersistentConnections() {
    auto& pool = ConnectionPool::shared();
    std::vector<std::shared_ptr<platform::HTTPReadStream>> closing;
    {
        std::lock_guard lock(pool.mutex);
        auto now = platform::now();
        for (auto it = pool.entries.begin(); it != pool.entries.end();) {
            auto& e = *it;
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
    std::lock_guard lock(pool.mutex);
    return pool.entries.size();
}

void NetHTTPRequest::chooseConnection(std::shared_ptr<platform::HTTPReadStream>& previousStream) {
    expirePersistentConnections();
    auto& pool = ConnectionPool::shared();
    std::lock_guard lock(pool.mutex);
    auto target = url();
    if (!target || target->host().empty() || target->scheme().empty()) {
        connectionInfo_.reset();
        shouldAttemptPersistentConnection_ = false;
    }
    if (!shouldAttemptPersistentConnection_) return;
    const std::string host = target->host();
    const std::string scheme = target->scheme();
    const int port = target->port().value_or(0);
    if (connectionInfo_) {
        if (connectionInfo_->host != host || connectionInfo_->scheme != scheme || connectionInfo_->port != port) {
            // Not ours to use any more: leave it idle in the pool for its own host.
            connectionInfo_->request.reset();
            connectionInfo_->expires =
                platform::addSaturating(platform::now(), platform::fromSeconds(persistentConnectionTimeoutSeconds_));
            connectionInfo_.reset();
        } else if (connectionInfo_->expires && *connectionInfo_->expires < platform::now()) {
            pool.remove(connectionInfo_);
            connectionInfo_.reset();
        }
    }
    if (!connectionInfo_) {
        for (auto& e : pool.entries) {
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
    if (requestID_ == 0) requestID_ = ++pool.nextRequestNumber;
    connectionInfo_->request = requestID_;
    connectionInfo_->stream = readStream_;
    readStream_->setAttemptPersistentConnection(true);
    readStream_->setConnectionTag(connectionInfo_->id);
}

void NetHTTPRequest::scheduleReadStream() {
    if (!readStream_ || readStreamIsScheduled_) return;
    {
        auto& pool = ConnectionPool::shared();
        std::lock_guard lock(pool.mutex);
        ++pool.scheduledStreams;
    }
    lastActivityTime_ = platform::now();
    hasLastActivityTime_ = true;
    std::weak_ptr<NetHTTPRequest> weak = weak_from_this();
    readStream_->setClient(26, [weak](platform::HTTPStreamEvent e) {
        if (auto self = weak.lock()) self->handleNetworkEvent(e);
    });
    readStream_->schedule(*requestLoop_, runLoopMode_);
    readStreamIsScheduled_ = true;
}

void NetHTTPRequest::unscheduleReadStream() {
    if (!readStream_ || !readStreamIsScheduled_) return;
    {
        auto& pool = ConnectionPool::shared();
        std::lock_guard lock(pool.mutex);
        --pool.scheduledStreams;
    }
    readStream_->setClient(0, nullptr);
    readStream_->unschedule(*requestLoop_, runLoopMode_);
    readStreamIsScheduled_ = false;
}

void NetHTTPRequest::destroyReadStream() {
    if (!readStream_) return;
    unscheduleReadStream();
    // A connection is handed on only after its reply ended cleanly and the
    // server allowed reuse. One left in the middle of a reply (a time-out, a
    // cancel, a lost connection) still carries the rest of that reply: closing
    // the stream ends its transfer now, and dropping the tag's cached
    // connection covers a transfer that ended on its own just before the close.
    if (!connectionCanBeReused_ || !downloadComplete_) {
        readStream_->close();
        std::lock_guard lock(ConnectionPool::shared().mutex);
        if (connectionInfo_) platform::closeHTTPConnection(connectionInfo_->id);
    }
    readStream_.reset();
}

// ---- status timer ----

void NetHTTPRequest::setStatusTimer(std::shared_ptr<platform::Timer> timer) {
    auto keep = shared_from_this();
    if (statusTimer_ && statusTimer_ != timer) statusTimer_->invalidate();
    statusTimer_ = std::move(timer);
}

void NetHTTPRequest::updateStatus() {
    checkRequestStatus();
    if (!inProgress_) setStatusTimer(nullptr);
}

bool NetHTTPRequest::shouldTimeOut() {
    if (!readStream_ || !readStreamIsScheduled_ || !hasLastActivityTime_ || timeOutSeconds_ <= 0) return false;
    double s = platform::toSeconds(platform::now() - lastActivityTime_);
    double t = timeOutSeconds_;
    if (s <= t) return false;
    return postLength_ == 0 || (uploadBufferSize_ != 0 && totalBytesSent_ > uploadBufferSize_) || s > 1.5 * t;
}

void NetHTTPRequest::checkRequestStatus() {
    std::lock_guard lock(cancelledLock_);
    if (cancelled_ || complete_) return;
    performThrottling();
    if (shouldTimeOut()) {
        if (retryCount_ < numberOfTimesToRetryOnTimeout_) {
            if (!refreshRangeHeader(true)) return;
            ++retryCount_;
            destroyReadStream();  // the timed-out attempt's connection is never the retry's
            startRequest();
            return;
        }
        failWithError(netSharedError(NetRequestTimedOutErrorType));
        cancelLoad();
        complete_ = true;
        return;
    }
    if (readStream_) {
        if (postLength_ != 0) {
            lastBytesSent_ = totalBytesSent_;
            totalBytesSent_ = readStream_->requestBytesWritten();
            if (totalBytesSent_ > lastBytesSent_) {
                lastActivityTime_ = platform::now();
                incrementBandwidthUsedInLastSecond(static_cast<unsigned long>(totalBytesSent_ - lastBytesSent_));
            }
        }
        updateProgressIndicators();
    }
}

void NetHTTPRequest::updateProgressIndicators() {
    // The first reading smaller than the body is the size of the stream's first
    // send buffer; the time-out rule needs it, the progress layer reports from it.
    if (uploadBufferSize_ == 0 && totalBytesSent_ != 0 && totalBytesSent_ != postLength_)
        uploadBufferSize_ = totalBytesSent_;
    lastBytesRead_ = totalBytesRead_;
}

// ---- redirects ----

void NetHTTPRequest::redirectToURL(const platform::URL& newURL) {
    {
        std::lock_guard r(resultMutex_);
        redirectURL_ = newURL;
    }
    performOnRequestThread([self = shared_from_this()] { self->performRedirect(); });
}

void NetHTTPRequest::performRedirect() {
    std::lock_guard lock(cancelledLock_);
    if (cancelled_ || finished_) return;
    std::optional<platform::URL> next;
    {
        std::lock_guard r(resultMutex_);
        next = redirectURL_;
    }
    if (!next) return;
    setURL(next);
    complete_ = true;
    needsRedirect_ = false;
    ++redirectCount_;
    if (redirectCount_ >= 6) {
        failWithError(netSharedError(NetTooMuchRedirectionErrorType));
        complete_ = true;
        return;
    }
    if (credentialsOrigin_ && originKey(*next) != originKey(*credentialsOrigin_)) {
        std::erase_if(requestHeaders_, [](const auto& h) { return h.first == "Authorization"; });
    }
    if (haveBuiltRequestHeaders_) {
        // Headers kept across the redirect (307): the cookies are the new URL's own.
        std::erase_if(requestHeaders_, [](const auto& h) { return h.first == "Cookie"; });
        applyCookieHeader();
    }
    main();
}

void NetHTTPRequest::continueAfterStreamEnd() {
    bool ask;
    platform::URL target = *redirectURL();
    {
        std::lock_guard lock(cancelledLock_);
        auto q = queue();
        ask = (willRedirectSelector_ && delegate()) || (q && q->handlesRedirects());
        if (ask) {
            std::lock_guard r(resultMutex_);
            redirectURL_.reset();
        }
    }
    if (ask) {
        requestWillRedirectToURL(target);
    } else {
        performRedirect();
    }
}
