// Response reading: stream events, the reply's head, body chunks, the end of
// the stream, stream errors and the one retry on a new connection.
#include <cstdlib>

#include "net/http_request.h"
#include "net/http_request_internal.h"
#include "platform/foundation/text.h"
#include "platform/foundation/no_destructor.h"

using platform::MutexLock;
using platform::NetErrorPtr;

namespace {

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

// A length in decimal digits only ("010" is ten); anything else names no length.
std::optional<unsigned long long> parseContentLength(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (text.empty() || text.size() > 19) return std::nullopt;
    unsigned long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned long long>(c - '0');
    }
    return value;
}

// Digits only, blanks around them allowed: a length, however large.
bool isDecimalNumber(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A reply whose body stopped short of the length it announced (also a
// length beyond any number here), as the connection ended after `received`
// bytes of this attempt's body. A length that is no decimal number is left
// out, and so are replies that have no body, whatever their length says, and
// chunked ones, whose transfer decoding checks the end itself.
NetErrorPtr bodyShortfall(const NetHeaderList& headers, int status, const std::string& method,
                          unsigned long long received) {
    if (method == "HEAD" || status == 204 || status == 304 || (status >= 100 && status < 200) ||
        find(headers, "Transfer-Encoding"))
        return nullptr;
    auto cl = find(headers, "Content-Length");
    if (!cl) return nullptr;
    if (auto declared = parseContentLength(*cl)) {
        if (received >= *declared) return nullptr;
        return netRequestError(NetConnectionFailureErrorType,
                               "The connection closed after " + std::to_string(received) + " of the " +
                                   std::to_string(*declared) + " bytes the response announced");
    }
    if (!isDecimalNumber(*cl)) return nullptr;
    return netRequestError(NetConnectionFailureErrorType,
                           "The connection closed after " + std::to_string(received) +
                               " bytes of a response that announced more than can arrive");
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
    bool redirect;
    {
        MutexLock lock(requestLock_);
        if (complete_ || cancelled_) return;
        switch (event) {
            case platform::kStreamEventHasBytesAvailable: handleBytesAvailable(); break;
            case platform::kStreamEventEndEncountered: handleStreamComplete(); break;
            case platform::kStreamEventErrorOccurred: handleStreamError(); break;
            default: break;
        }
        performThrottling();
        redirect = needsRedirect_;
    }
    if (downloadComplete_ && redirect) {
        continueAfterStreamEnd();
    } else if (downloadComplete_ && authenticationNeeded_ != 0) {
        handleAuthenticationChallenge();
    }
}

void NetHTTPRequest::readResponseHeaders() {
    authenticationNeeded_ = 0;
    auto head = readStream_ ? readStream_->responseHeader() : nullptr;
    if (!head || !head->isHeaderComplete()) return;
    NetHeaderList headers = head->allHeaderFields();
    int status = head->statusCode();
    {
        MutexLock r(resultMutex_);
        results_.responseHeaders = headers;
        results_.responseStatusCode = status;
        results_.responseStatusMessage = head->statusLine();
    }
    if (answerFromCacheAfterHeaders()) return;
    if (status == 401) authenticationNeeded_ = 1;
    if (status == 407) authenticationNeeded_ = 2;
    parseStringEncodingFromHeaders();

    auto target = url();
    if (target) {
        auto cookies = platform::HTTPCookieStorage::cookiesFromHeaders(head->headerFields(), *target);
        {
            MutexLock r(resultMutex_);
            results_.responseCookies = cookies;
        }
        if (options_.useCookiePersistence && !cookies.empty()) {
            platform::HTTPCookieStorage::shared().setCookies(cookies);
            for (const auto& c : cookies) addSessionCookie(c);
        }
    }

    auto location = find(headers, "Location");
    if (options_.shouldRedirect && location && target &&
        (status == 301 || status == 302 || status == 303 || status == 307)) {
        if (auto resolved = platform::URL::parse(*location, *target)) {
            requestRedirected();
            bool keepMethod =
                status == 307 || (options_.shouldUseRFC2616RedirectBehaviour && (status == 301 || status == 302));
            if (!keepMethod) {
                options_.requestMethod = "GET";
                options_.postBody.reset();
                compressedPostBody_.reset();
                options_.shouldStreamPostDataFromDisk = false;  // nor a body from disk
                options_.postLength = 0;
                NetHeaderList kept;
                for (const auto& h : options_.requestHeaders)
                    if (h.first == "User-Agent" || h.first == "Accept") kept.push_back(h);
                options_.requestHeaders = std::move(kept);
                haveBuiltRequestHeaders_ = false;
            }
            {
                MutexLock r(resultMutex_);
                links_.redirectURL = *resolved;
            }
            needsRedirect_ = true;
            options_.requestCookies.clear();
        }
    }

    auto cl = find(headers, "Content-Length");
    const std::optional<unsigned long long> length = cl ? parseContentLength(*cl) : std::nullopt;
    const bool hasLength = length.has_value();
    const unsigned long long announced = length.value_or(0);

    if (!needsRedirect_) {
        // A HEAD request made on another's behalf learns the size for it.
        auto main = mainRequest();
        NetHTTPRequest& target = main ? *main : *this;
        const bool accurate = target.options_.showAccurateProgress;
        if (hasLength) {
            // Twenty bytes is what an empty gzip body announces: no real size for the main request.
            if (main && options_.allowCompressedResponse && announced == 20 && options_.showAccurateProgress) {
                main->options_.showAccurateProgress = false;
            } else {
                MutexLock r(target.resultMutex_);
                target.results_.contentLength = announced;
            }
            // A body announced larger than the limit is not read at all.
            if (!main && announced > maxResponseBodySize() && holdsBodyInMemory() && options_.requestMethod != "HEAD") {
                fail(netResponseTooLargeError(maxResponseBodySize()));
                return;
            }
        } else if (options_.showAccurateProgress) {
            target.options_.showAccurateProgress = false;
        }
        // The size, announced once: by a HEAD request for its main request, else by the request itself.
        // Without accurate progress the size is one step, counted by whoever counts the request.
        if (accurate && (main || shouldResetDownloadProgress_.exchange(false))) {
            bool sized = hasLength && target.options_.showAccurateProgress;
            target.incrementDownloadSizeBy(sized ? static_cast<long long>(announced + partialDownloadSize_) : 1);
        }
    }

    if (options_.shouldAttemptPersistentConnection) {
        std::string connection = platform::asciiLowercase(find(headers, "Connection").value_or(""));
        bool allowed =
            (head->version() != platform::kHTTPVersion1_0 || connection == "keep-alive") && connection != "close";
        if (allowed) {
            if (auto ka = find(headers, "Keep-Alive")) {
                long timeout, max;
                scanKeepAlive(*ka, timeout, max);
                if (max > 5) {
                    connectionCanBeReused_ = true;
                    options_.persistentConnectionTimeoutSeconds = static_cast<double>(timeout);
                }
            } else {
                connectionCanBeReused_ = true;
            }
        }
    }
    requestReceivedResponseHeaders(headers);
}

void NetHTTPRequest::parseStringEncodingFromHeaders() {
    NetStringEncoding enc = options_.defaultResponseEncoding;
    std::optional<std::string> contentType;
    {
        MutexLock r(resultMutex_);
        if (results_.responseHeaders) contentType = find(*results_.responseHeaders, "Content-Type");
    }
    if (contentType) parseMimeType(nullptr, &enc, *contentType);
    MutexLock r(resultMutex_);
    results_.responseEncoding = enc;
}

void NetHTTPRequest::handleBytesAvailable() {
    bool haveHeaders;
    {
        MutexLock r(resultMutex_);
        haveHeaders = results_.responseHeaders.has_value();
    }
    if (!haveHeaders) {
        readResponseHeaders();
        if (complete_) return;
    }
    if (!readStream_ || !readStream_->hasBytesAvailable()) return;
    unsigned long long announced = contentLength();
    std::size_t size = throttledReadLength(announced <= 65536 ? 16384 : announced <= 262144 ? 65536 : 262144);
    // One read buffer per thread, kept: only the bytes read are copied out of it.
    CORVANE_THREAD_END_DESTRUCTOR(thread_local std::unique_ptr<std::uint8_t[]> readBuffer(new std::uint8_t[262144]));
    long n = readStream_->read(readBuffer.get(), size);
    if (n < 0) {
        handleStreamError();
        return;
    }
    if (n == 0) return;
    if (!needsRedirect_ && authenticationNeeded_ == 0) {
        NetErrorPtr refused;
        {
            MutexLock r(resultMutex_);
            if (results_.responseHeaders && netBodyCoding(*results_.responseHeaders) == NetBodyCoding::Unsupported)
                refused = netUnsupportedCodingError(*results_.responseHeaders);
        }
        if (refused) {
            fail(refused);
            return;
        }
    }
    NetBytes buffer(readBuffer.get(), readBuffer.get() + n);
    NetBytes chunk;
    bool inflated = false;
    if (isResponseCompressed() && !options_.shouldWaitToInflateCompressedResponses) {
        if (!dataDecompressor_) {
            dataDecompressor_ = NetDataDecompressor::decompressor();
            dataDecompressor_->setMaxOutput(maxResponseBodySize());
        }
        NetErrorPtr err;
        auto out = dataDecompressor_->uncompressBytes(buffer.data(), buffer.size(), &err);
        if (err) {
            // A piece over the limit is given up once the limit's worth of the
            // body (and a byte more) is out: that was held, with the piece.
            if (err->code == NetResponseTooLargeErrorType) {
                MutexLock r(resultMutex_);
                results_.peakResponseBytes =
                    std::max<unsigned long long>(results_.peakResponseBytes, maxResponseBodySize() + 1 + buffer.size());
            }
        }
        if (err) {
            fail(err);
            return;
        }
        chunk = out.value_or(NetBytes{});
        inflated = true;
    }
    {
        MutexLock r(resultMutex_);
        results_.totalBytesRead += static_cast<unsigned long long>(n);
    }
    lastActivityTime_ = platform::now();
    incrementBandwidthUsedInLastSecond(static_cast<unsigned long>(n));
    const NetBytes& piece = inflated ? chunk : buffer;
    bool toFile = !options_.downloadDestinationPath.empty();
    // The body of a redirect or a challenge is never what the caller asked for:
    // it must not end up at (or wipe out) the download's destination.
    if ((needsRedirect_ && options_.shouldRedirect && (options_.allowResumeForFileDownloads || toFile)) ||
        (toFile && authenticationNeeded_ != 0))
        return;
    if (wantsDataChunks()) {
        if (!piece.empty()) passOnReceivedData(piece);
    } else if (toFile) {
        writeDownloadChunk(buffer, inflated ? &chunk : nullptr);
    } else {
        bool tooLarge;
        {
            MutexLock r(resultMutex_);
            if (!results_.rawResponseData) results_.rawResponseData = NetBytes{};
            auto& raw = *results_.rawResponseData;
            tooLarge = raw.size() + piece.size() > maxResponseBodySize();
            if (!tooLarge) {
                raw.insert(raw.end(), piece.begin(), piece.end());
                // An inflated piece and the bytes it came from are held beside the body.
                const std::size_t beside = inflated ? piece.size() + buffer.size() : 0;
                results_.peakResponseBytes =
                    std::max<unsigned long long>(results_.peakResponseBytes, raw.size() + beside);
            }
        }
        if (tooLarge) fail(netResponseTooLargeError(maxResponseBodySize()));
    }
}

void NetHTTPRequest::handleStreamComplete() {
    setStatusTimer(nullptr);
    downloadComplete_ = true;
    bool haveHeaders;
    {
        MutexLock r(resultMutex_);
        haveHeaders = results_.responseHeaders.has_value();
    }
    if (!haveHeaders) readResponseHeaders();
    if (didUseCachedResponse_) return;  // answered from the cache, which ended the load
    NetErrorPtr fileError;
    {
        lastBytesSent_ = totalBytesSent_;
        if (readStream_) totalBytesSent_ = readStream_->requestBytesWritten();
        complete_ = true;
        {
            MutexLock r(resultMutex_);
            if (results_.contentLength == 0) results_.contentLength = results_.totalBytesRead;
        }
        updateProgressIndicators();
        if (postBodyReadStream_) {
            postBodyReadStream_->close();
            postBodyReadStream_.reset();
        }
        // A body that stops before the end its reply announced is a failure, not a short success.
        if (!needsRedirect_ && authenticationNeeded_ == 0 && !didUseCachedResponse_) {
            MutexLock r(resultMutex_);
            if (results_.responseHeaders)
                fileError = bodyShortfall(*results_.responseHeaders, results_.responseStatusCode,
                                          options_.requestMethod, results_.totalBytesRead);
        }
        // So is a compressed body that stops before its end.
        if (!fileError && dataDecompressor_ && !dataDecompressor_->streamEnded() && !needsRedirect_) {
            fileError = NetDataDecompressor::inflateErrorWithCode(-5);
        }
        dataDecompressor_.reset();
        // A body kept compressed is inflated here, once, so one over the limit
        // fails the request instead of finishing it.
        if (!fileError && !needsRedirect_ && options_.shouldWaitToInflateCompressedResponses && holdsBodyInMemory()) {
            MutexLock r(resultMutex_);
            if (compressedLocked()) {
                inflateOnceLocked();
                // Over the limit, corrupt or cut short: the request fails with the reason.
                if (results_.inflateError) fileError = results_.inflateError;
            }
        }
    }
    if (!options_.downloadDestinationPath.empty() && !wantsDataChunks()) {
        if (fileError || needsRedirect_ || authenticationNeeded_ != 0 || didUseCachedResponse_) {
            closeDownloadFiles();
        } else if (downloadFileInUse_ || openDownloadFiles(false)) {
            // An empty reply still gives an (empty) file at the destination.
            fileError = placeDownloadedFile();
        } else {
            return;  // the temporary file could not be made; the failure is reported
        }
    }
    if (!fileError) storeInCache();
    if (!connectionCanBeReused_) unscheduleReadStream();
    {
        auto& pool = ConnectionPool::shared();
        MutexLock lock(pool.mutex);
        if (connectionInfo_) {
            connectionInfo_->request.reset();
            connectionInfo_->expires = platform::addSaturating(
                platform::now(), platform::fromSeconds(options_.persistentConnectionTimeoutSeconds));
        }
    }
    if (authenticationNeeded_ == 0) destroyReadStream();
    if (!needsRedirect_ && authenticationNeeded_ == 0 && !didUseCachedResponse_) {
        if (fileError) {
            fail(fileError);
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
        fail(netRequestError(NetConnectionFailureErrorType, text, streamError));
    }
    checkRequestStatus();
}

bool NetHTTPRequest::retryUsingNewConnection() {
    if (retryCount_ != 0) return false;
    {
        auto& pool = ConnectionPool::shared();
        MutexLock lock(pool.mutex);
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
