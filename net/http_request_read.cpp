// Response reading: stream events, the reply's head, body chunks, the end of
// the stream, stream errors and the one retry on a new connection.
#include <cstdlib>

#include "net/http_request.h"
#include "net/http_request_internal.h"

using platform::NetErrorPtr;

namespace {

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::optional<std::string> find(const NetHeaderList& h, std::string_view name) {
    for (const auto& [k, v] : h)
        if (k == name) return v;
    return std::nullopt;
}

// "timeout=T, max=M": both integers, 0 where missing.
void scanKeepAlive(const std::string& text, long& timeout, long& max) {
    timeout = 0;
    max = 0;
    std::size_t pos = 0;
    if (text.compare(0, 8, "timeout=") == 0) pos = 8;
    timeout = std::strtol(text.c_str() + pos, nullptr, 10);
    auto m = text.find("max=");
    if (m != std::string::npos) max = std::strtol(text.c_str() + m + 4, nullptr, 10);
}

bool isRetryError(const NetErrorPtr& e) {
    if (!e) return false;
    if (e->domain == platform::kPosixErrorDomain)
        return e->code == platform::kPosixNotConnected || e->code == platform::kPosixBrokenPipe;
    return e->domain == platform::kStreamErrorDomain && e->code == platform::kStreamConnectionLost;
}

bool isTLSError(const NetErrorPtr& e) {
    return e && e->domain == platform::kTLSErrorDomain && e->code >= platform::kTLSFirst &&
           e->code <= platform::kTLSLast;
}

}  // namespace

void NetHTTPRequest::handleNetworkEvent(platform::HTTPStreamEvent event) {
    auto keep = shared_from_this();
    {
        std::lock_guard lock(cancelledLock_);
        if (complete_ || cancelled_) return;
        switch (event) {
            case platform::kStreamEventHasBytesAvailable: handleBytesAvailable(); break;
            case platform::kStreamEventEndEncountered: handleStreamComplete(); break;
            case platform::kStreamEventErrorOccurred: handleStreamError(); break;
            default: break;
        }
        performThrottling();
    }
    if (downloadComplete_ && needsRedirect_) {
        continueAfterStreamEnd();
    } else if (downloadComplete_ && authenticationNeeded_ != 0) {
        // No credentials are answered for yet: a challenge ends the request.
        failWithError(netSharedError(NetAuthenticationErrorType));
    }
}

void NetHTTPRequest::readResponseHeaders() {
    authenticationNeeded_ = 0;
    auto head = readStream_ ? readStream_->responseHeader() : nullptr;
    if (!head || !head->isHeaderComplete()) return;
    NetHeaderList headers = head->allHeaderFields();
    int status = head->statusCode();
    {
        std::lock_guard r(resultMutex_);
        responseHeaders_ = headers;
        responseStatusCode_ = status;
        responseStatusMessage_ = head->statusLine();
    }
    if (status == 401) authenticationNeeded_ = 1;
    if (status == 407) authenticationNeeded_ = 2;
    parseStringEncodingFromHeaders();

    auto target = url();
    if (target) {
        auto cookies = platform::HTTPCookieStorage::cookiesFromHeaders(head->headerFields(), *target);
        {
            std::lock_guard r(resultMutex_);
            responseCookies_ = cookies;
        }
        if (useCookiePersistence_ && !cookies.empty()) {
            platform::HTTPCookieStorage::shared().setCookies(cookies);
            for (const auto& c : cookies) addSessionCookie(c);
        }
    }

    auto location = find(headers, "Location");
    if (shouldRedirect_ && location && target && (status == 301 || status == 302 || status == 303 || status == 307)) {
        if (auto resolved = platform::URL::parse(*location, *target)) {
            requestRedirected();
            bool keepMethod = status == 307 || (shouldUseRFC2616RedirectBehaviour_ && (status == 301 || status == 302));
            if (!keepMethod) {
                requestMethod_ = "GET";
                postBody_.reset();
                compressedPostBody_.reset();
                shouldStreamPostDataFromDisk_ = false;  // nor a body from disk
                postLength_ = 0;
                NetHeaderList kept;
                for (const auto& h : requestHeaders_)
                    if (h.first == "User-Agent" || h.first == "Accept") kept.push_back(h);
                requestHeaders_ = std::move(kept);
                haveBuiltRequestHeaders_ = false;
            }
            {
                std::lock_guard r(resultMutex_);
                redirectURL_ = *resolved;
            }
            needsRedirect_ = true;
            requestCookies_.clear();
        }
    }

    if (!needsRedirect_) {
        // A HEAD request made on another's behalf learns the size for it.
        auto main = mainRequest();
        NetHTTPRequest& target = main ? *main : *this;
        if (auto cl = find(headers, "Content-Length")) {
            unsigned long long length = std::strtoull(cl->c_str(), nullptr, 0);
            // Twenty bytes is what an empty gzip body announces: no real size for the main request.
            if (main && allowCompressedResponse_ && length == 20 && showAccurateProgress_) {
                main->showAccurateProgress_ = false;
            } else {
                target.contentLength_ = length;
            }
        } else if (showAccurateProgress_) {
            target.showAccurateProgress_ = false;
        }
    }

    if (shouldAttemptPersistentConnection_) {
        std::string connection = lower(find(headers, "Connection").value_or(""));
        bool allowed =
            (head->version() != platform::kHTTPVersion1_0 || connection == "keep-alive") && connection != "close";
        if (allowed) {
            if (auto ka = find(headers, "Keep-Alive")) {
                long timeout, max;
                scanKeepAlive(*ka, timeout, max);
                if (max > 5) {
                    connectionCanBeReused_ = true;
                    persistentConnectionTimeoutSeconds_ = static_cast<double>(timeout);
                }
            } else {
                connectionCanBeReused_ = true;
            }
        }
    }
    requestReceivedResponseHeaders(headers);
}

void NetHTTPRequest::parseStringEncodingFromHeaders() {
    NetStringEncoding enc = defaultResponseEncoding_;
    std::optional<std::string> contentType;
    {
        std::lock_guard r(resultMutex_);
        if (responseHeaders_) contentType = find(*responseHeaders_, "Content-Type");
    }
    if (contentType) parseMimeType(nullptr, &enc, *contentType);
    responseEncoding_ = enc;
}

void NetHTTPRequest::handleBytesAvailable() {
    bool haveHeaders;
    {
        std::lock_guard r(resultMutex_);
        haveHeaders = responseHeaders_.has_value();
    }
    if (!haveHeaders) {
        readResponseHeaders();
        if (complete_) return;
    }
    if (!readStream_ || !readStream_->hasBytesAvailable()) return;
    unsigned long long announced = contentLength_;
    std::size_t size = announced <= 65536 ? 16384 : announced <= 262144 ? 65536 : 262144;
    NetBytes buffer(size);
    long n = readStream_->read(buffer.data(), buffer.size());
    if (n < 0) {
        handleStreamError();
        return;
    }
    if (n == 0) return;
    buffer.resize(static_cast<std::size_t>(n));
    NetBytes chunk;
    bool inflated = false;
    if (isResponseCompressed() && !shouldWaitToInflateCompressedResponses_) {
        if (!dataDecompressor_) dataDecompressor_ = NetDataDecompressor::decompressor();
        NetErrorPtr err;
        auto out = dataDecompressor_->uncompressBytes(buffer.data(), buffer.size(), &err);
        if (err) {
            failWithError(err);
            return;
        }
        chunk = out.value_or(NetBytes{});
        inflated = true;
    }
    totalBytesRead_ += static_cast<unsigned long long>(n);
    lastActivityTime_ = platform::now();
    incrementBandwidthUsedInLastSecond(static_cast<unsigned long>(n));
    const NetBytes& piece = inflated ? chunk : buffer;
    bool toFile = !downloadDestinationPath_.empty();
    // The body of a redirect or a challenge is never what the caller asked for:
    // it must not end up at (or wipe out) the download's destination.
    if ((needsRedirect_ && shouldRedirect_ && (allowResumeForFileDownloads_ || toFile)) ||
        (toFile && authenticationNeeded_ != 0))
        return;
    if (wantsDataChunks()) {
        if (!piece.empty()) passOnReceivedData(piece);
    } else if (toFile) {
        writeDownloadChunk(buffer, inflated ? &chunk : nullptr);
    } else {
        std::lock_guard r(resultMutex_);
        if (!rawResponseData_) rawResponseData_ = NetBytes{};
        rawResponseData_->insert(rawResponseData_->end(), piece.begin(), piece.end());
    }
}

void NetHTTPRequest::handleStreamComplete() {
    setStatusTimer(nullptr);
    downloadComplete_ = true;
    bool haveHeaders;
    {
        std::lock_guard r(resultMutex_);
        haveHeaders = responseHeaders_.has_value();
    }
    if (!haveHeaders) readResponseHeaders();
    NetErrorPtr fileError;
    {
        lastBytesSent_ = totalBytesSent_;
        if (readStream_) totalBytesSent_ = readStream_->requestBytesWritten();
        complete_ = true;
        if (contentLength_ == 0) contentLength_ = totalBytesRead_.load();
        updateProgressIndicators();
        if (postBodyReadStream_) {
            postBodyReadStream_->close();
            postBodyReadStream_.reset();
        }
        // A compressed body that stops before its end is a failure, not a short success.
        if (dataDecompressor_ && !dataDecompressor_->streamEnded() && !needsRedirect_) {
            fileError = NetDataDecompressor::inflateErrorWithCode(-5);
        }
        dataDecompressor_.reset();
    }
    if (!downloadDestinationPath_.empty() && !wantsDataChunks()) {
        if (fileError || needsRedirect_ || authenticationNeeded_ != 0 || didUseCachedResponse_) {
            closeDownloadFiles();
        } else if (downloadFileInUse_ || openDownloadFiles(false)) {
            // An empty reply still gives an (empty) file at the destination.
            fileError = placeDownloadedFile();
        } else {
            return;  // the temporary file could not be made; the failure is reported
        }
    }
    {
        auto& pool = ConnectionPool::shared();
        std::lock_guard lock(pool.mutex);
        if (!connectionCanBeReused_) unscheduleReadStream();
        if (connectionInfo_) {
            connectionInfo_->request.reset();
            connectionInfo_->expires =
                platform::addSaturating(platform::now(), platform::fromSeconds(persistentConnectionTimeoutSeconds_));
        }
    }
    if (authenticationNeeded_ == 0) destroyReadStream();
    if (!needsRedirect_ && authenticationNeeded_ == 0 && !didUseCachedResponse_) {
        if (fileError) {
            failWithError(fileError);
            discardDownloadFiles();
        } else if (!error()) {  // removing a temporary file can fail the request too
            requestFinished();
            markAsFinished();
        }
    }
}

void NetHTTPRequest::handleStreamError() {
    NetErrorPtr streamError = readStream_ ? readStream_->error() : nullptr;
    cancelLoad();
    if (!error()) {
        if (isRetryError(streamError) && retryUsingNewConnection()) return;
        std::string text = "A connection failure occurred";
        if (isTLSError(streamError)) text += ": SSL problem (possibly a bad/expired/self-signed certificate)";
        failWithError(netRequestError(NetConnectionFailureErrorType, text, streamError));
    }
    checkRequestStatus();
}

bool NetHTTPRequest::retryUsingNewConnection() {
    if (retryCount_ != 0) return false;
    {
        auto& pool = ConnectionPool::shared();
        std::lock_guard lock(pool.mutex);
        if (connectionInfo_) {
            connectionInfo_->request.reset();
            pool.remove(connectionInfo_);
            connectionInfo_.reset();
        }
    }
    retryCount_ = 1;
    if (!refreshRangeHeader(true)) return true;  // the failure is reported
    startRequest();
    return true;
}
