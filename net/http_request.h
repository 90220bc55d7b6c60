#pragma once
// NetHTTPRequest: one HTTP request as an object. The caller fills in a URL, a
// method, headers, a body and options, starts it, and reads back the status,
// headers and body, or an error.
//
// Two ways to run:
//  - startSynchronous(): on the calling thread, which runs its own run loop in
//    the private mode "NetHTTPRequestRunLoopMode" until the request has
//    finished or failed for good (redirects included);
//  - startAsynchronous(): through the shared queue (at most 4 at once); the
//    network work happens on one class-wide network thread.
// Delegate events (started, headers, redirected, data, finished, failed)
// arrive on the main thread; for a synchronous request on the main thread
// they arrive inside the call. Exactly one of finished or failed is reported.
//
// Threads: setters are for the creating thread before the start; cancel(),
// clearDelegatesAndCancel() and the result readers may be used from any
// thread. The delegate is held weakly.
//
// Later layers hook in here: progress receivers, credentials, proxy
// auto-configuration, throttling, the download cache and the request queue
// have their fields and call points, with neutral defaults until built.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/data_compressor.h"
#include "net/request_errors.h"
#include "net/string_encoding.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/url.h"
#include "platform/foundation/value.h"
#include "platform/net/cookie_store.h"
#include "platform/net/http_read_stream.h"

class NetHTTPRequest;
using NetHTTPRequestPtr = std::shared_ptr<NetHTTPRequest>;
using NetHeaderList = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* NetHTTPRequestRunLoopMode = "NetHTTPRequestRunLoopMode";

// Every operation is optional: the defaults do nothing.
class NetHTTPRequestDelegate {
public:
    virtual ~NetHTTPRequestDelegate() = default;
    virtual void requestStarted(const NetHTTPRequestPtr&) {}
    virtual void requestDidReceiveResponseHeaders(const NetHTTPRequestPtr&, const NetHeaderList&) {}
    virtual void requestFinished(const NetHTTPRequestPtr&) {}
    virtual void requestFailed(const NetHTTPRequestPtr&) {}
    virtual void requestRedirected(const NetHTTPRequestPtr&) {}
    virtual void authenticationNeededForRequest(const NetHTTPRequestPtr&) {}
    virtual void proxyAuthenticationNeededForRequest(const NetHTTPRequestPtr&) {}
};

// What a request queue hears of its requests (the queue itself is built on
// top of this layer). Redirect questions go to it only when it says so.
class NetRequestQueueHooks {
public:
    virtual ~NetRequestQueueHooks() = default;
    virtual void requestStarted(const NetHTTPRequestPtr&) {}
    virtual void requestDidReceiveResponseHeaders(const NetHTTPRequestPtr&, const NetHeaderList&) {}
    virtual bool handlesRedirects() const { return false; }
    virtual void requestWillRedirectToURL(const NetHTTPRequestPtr&, const platform::URL&) {}
    virtual void requestFinished(const NetHTTPRequestPtr&) {}
    virtual void requestFailed(const NetHTTPRequestPtr&) {}
    virtual void requestDidSendBytes(const NetHTTPRequestPtr&, long long) {}
    virtual void requestDidReceiveBytes(const NetHTTPRequestPtr&, long long) {}
    virtual void requestIncrementUploadSizeBy(const NetHTTPRequestPtr&, long long) {}
    virtual void requestIncrementDownloadSizeBy(const NetHTTPRequestPtr&, long long) {}
};

// The download cache's side of a request (a cache is built on top of this layer).
class NetCacheDelegate {
public:
    virtual ~NetCacheDelegate() = default;
    virtual int defaultCachePolicy() const { return 0; }
    virtual bool canUseCachedDataForRequest(const NetHTTPRequest&) { return false; }
    virtual void storeResponseForRequest(const NetHTTPRequest&, double /*maxAge*/) {}
    virtual void clearCachedResponsesForStoragePolicy(int) {}
};

class NetHTTPRequest : public std::enable_shared_from_this<NetHTTPRequest> {
public:
    // Delegate operations that a caller may point elsewhere (a screen's own
    // finish or fail handler, for instance).
    using Selector = std::function<void(NetHTTPRequestDelegate&, const NetHTTPRequestPtr&)>;
    using HeadersSelector =
        std::function<void(NetHTTPRequestDelegate&, const NetHTTPRequestPtr&, const NetHeaderList&)>;
    using RedirectSelector =
        std::function<void(NetHTTPRequestDelegate&, const NetHTTPRequestPtr&, const platform::URL&)>;
    using DataSelector = std::function<void(NetHTTPRequestDelegate&, const NetHTTPRequestPtr&, const NetBytes&)>;

    using BasicBlock = std::function<void()>;
    using HeadersBlock = std::function<void(const NetHeaderList&)>;
    using SizeBlock = std::function<void(unsigned long long size, unsigned long long total)>;
    using SizeIncrementBlock = std::function<void(long long amount)>;
    using DataBlock = std::function<void(const NetBytes&)>;

    // ---- creation ----
    static NetHTTPRequestPtr requestWithURL(std::optional<platform::URL> url);
    static NetHTTPRequestPtr requestWithURL(std::optional<platform::URL> url, NetCacheDelegate* cache, int policy = 0);
    virtual ~NetHTTPRequest();

    // ---- running ----
    void startSynchronous();
    void startAsynchronous();
    void cancel();
    void clearDelegatesAndCancel();
    // A delegate that handles redirects itself continues one with this.
    void redirectToURL(const platform::URL& url);

    bool isExecuting() const { return inProgress_.load(); }
    bool isFinished() const { return finished_.load(); }
    bool isCancelled() const;
    bool complete() const { return complete_.load(); }
    bool inProgress() const { return inProgress_.load(); }

    // ---- result ----
    // The body; decompressed (anew at each call) when it came gzip-encoded.
    std::optional<NetBytes> responseData() const;
    std::optional<std::string> responseString() const;
    bool isResponseCompressed() const;
    int responseStatusCode() const;
    std::string responseStatusMessage() const;
    NetHeaderList responseHeaders() const;
    std::optional<std::string> responseHeader(std::string_view name) const;
    std::vector<platform::HTTPCookie> responseCookies() const;
    platform::NetErrorPtr error() const;
    unsigned long long contentLength() const { return contentLength_.load(); }
    unsigned long long totalBytesRead() const { return totalBytesRead_.load(); }
    NetStringEncoding responseEncoding() const { return responseEncoding_.load(); }
    std::optional<NetBytes> rawResponseData() const;

    // ---- target and method ----
    std::optional<platform::URL> url() const;
    void setURL(std::optional<platform::URL> url);
    std::optional<platform::URL> originalURL() const;
    std::optional<platform::URL> redirectURL() const;
    const std::string& requestMethod() const { return requestMethod_; }
    void setRequestMethod(std::string method) { requestMethod_ = std::move(method); }
    bool useHTTPVersionOne() const { return useHTTPVersionOne_; }
    void setUseHTTPVersionOne(bool on) { useHTTPVersionOne_ = on; }

    // ---- delegates and caller data ----
    std::shared_ptr<NetHTTPRequestDelegate> delegate() const;
    void setDelegate(std::weak_ptr<NetHTTPRequestDelegate> delegate);
    std::shared_ptr<NetRequestQueueHooks> queue() const;
    void setQueue(std::shared_ptr<NetRequestQueueHooks> queue);
    void setDidStartSelector(Selector s) { didStartSelector_ = std::move(s); }
    void setDidReceiveResponseHeadersSelector(HeadersSelector s) { didReceiveResponseHeadersSelector_ = std::move(s); }
    // Empty by default: with one set, the delegate decides each redirect and continues it with redirectToURL().
    void setWillRedirectSelector(RedirectSelector s) { willRedirectSelector_ = std::move(s); }
    void setDidFinishSelector(Selector s) { didFinishSelector_ = std::move(s); }
    void setDidFailSelector(Selector s) { didFailSelector_ = std::move(s); }
    // Empty by default: with one set, the body goes to the delegate chunk by chunk and is not kept.
    void setDidReceiveDataSelector(DataSelector s) { didReceiveDataSelector_ = std::move(s); }
    const platform::Value& userInfo() const { return userInfo_; }
    void setUserInfo(platform::Value info) { userInfo_ = std::move(info); }
    NetHTTPRequestPtr mainRequest() const { return mainRequest_.lock(); }

    void setStartedBlock(BasicBlock b);
    void setHeadersReceivedBlock(HeadersBlock b);
    void setCompletionBlock(BasicBlock b);
    void setFailedBlock(BasicBlock b);
    void setBytesReceivedBlock(SizeBlock b);
    void setBytesSentBlock(SizeBlock b);
    void setDownloadSizeIncrementedBlock(SizeIncrementBlock b);
    void setUploadSizeIncrementedBlock(SizeIncrementBlock b);
    void setDataReceivedBlock(DataBlock b);
    void setAuthenticationNeededBlock(BasicBlock b);
    void setProxyAuthenticationNeededBlock(BasicBlock b);
    void setRequestRedirectedBlock(BasicBlock b);

    // ---- request content ----
    // Replaces a header of exactly the same name.
    void addRequestHeader(const std::string& name, const std::string& value);
    const NetHeaderList& requestHeaders() const { return requestHeaders_; }
    void setRequestHeaders(NetHeaderList headers) { requestHeaders_ = std::move(headers); }
    std::vector<platform::HTTPCookie>& requestCookies() { return requestCookies_; }
    void setRequestCookies(std::vector<platform::HTTPCookie> cookies) { requestCookies_ = std::move(cookies); }
    bool useCookiePersistence() const { return useCookiePersistence_; }
    void setUseCookiePersistence(bool on) { useCookiePersistence_ = on; }
    void appendPostData(const NetBytes& data);
    void appendPostData(std::string_view text) { appendPostData(NetBytes(text.begin(), text.end())); }
    void appendPostDataFromFile(const std::string& path);
    const std::optional<NetBytes>& postBody() const { return postBody_; }
    void setPostBody(std::optional<NetBytes> body) { postBody_ = std::move(body); }
    bool shouldStreamPostDataFromDisk() const { return shouldStreamPostDataFromDisk_; }
    void setShouldStreamPostDataFromDisk(bool on) { shouldStreamPostDataFromDisk_ = on; }
    const std::string& postBodyFilePath() const { return postBodyFilePath_; }
    void setPostBodyFilePath(std::string path) { postBodyFilePath_ = std::move(path); }
    const std::string& compressedPostBodyFilePath() const { return compressedPostBodyFilePath_; }
    unsigned long long postLength() const { return postLength_; }
    bool shouldCompressRequestBody() const { return shouldCompressRequestBody_; }
    void setShouldCompressRequestBody(bool on) { shouldCompressRequestBody_ = on; }
    bool allowCompressedResponse() const { return allowCompressedResponse_; }
    void setAllowCompressedResponse(bool on) { allowCompressedResponse_ = on; }
    bool shouldWaitToInflateCompressedResponses() const { return shouldWaitToInflateCompressedResponses_; }
    void setShouldWaitToInflateCompressedResponses(bool on) { shouldWaitToInflateCompressedResponses_ = on; }
    NetStringEncoding defaultResponseEncoding() const { return defaultResponseEncoding_; }
    void setDefaultResponseEncoding(NetStringEncoding e) { defaultResponseEncoding_ = e; }

    // ---- download to a file ----
    // With a destination the body goes to a temporary file and is moved onto
    // the destination only when the whole reply has arrived; a failed download
    // leaves whatever was at the destination untouched.
    const std::string& downloadDestinationPath() const { return downloadDestinationPath_; }
    void setDownloadDestinationPath(std::string path) { downloadDestinationPath_ = std::move(path); }
    // Empty: a new temporary file is made for each download. Set it (with
    // resume on) to continue an interrupted download from that file's size.
    const std::string& temporaryFileDownloadPath() const { return temporaryFileDownloadPath_; }
    void setTemporaryFileDownloadPath(std::string path) { temporaryFileDownloadPath_ = std::move(path); }
    const std::string& temporaryUncompressedDataDownloadPath() const { return temporaryUncompressedDataDownloadPath_; }
    void setTemporaryUncompressedDataDownloadPath(std::string path) {
        temporaryUncompressedDataDownloadPath_ = std::move(path);
    }
    bool allowResumeForFileDownloads() const { return allowResumeForFileDownloads_; }
    void setAllowResumeForFileDownloads(bool on) { allowResumeForFileDownloads_ = on; }
    unsigned long long partialDownloadSize() const { return partialDownloadSize_.load(); }

    // ---- time-outs, retries, redirects, connections ----
    double timeOutSeconds() const { return timeOutSeconds_; }
    void setTimeOutSeconds(double s) { timeOutSeconds_ = s; }
    int numberOfTimesToRetryOnTimeout() const { return numberOfTimesToRetryOnTimeout_; }
    void setNumberOfTimesToRetryOnTimeout(int n) { numberOfTimesToRetryOnTimeout_ = n; }
    int retryCount() const { return retryCount_.load(); }
    bool shouldRedirect() const { return shouldRedirect_; }
    void setShouldRedirect(bool on) { shouldRedirect_ = on; }
    bool shouldUseRFC2616RedirectBehaviour() const { return shouldUseRFC2616RedirectBehaviour_; }
    void setShouldUseRFC2616RedirectBehaviour(bool on) { shouldUseRFC2616RedirectBehaviour_ = on; }
    int redirectCount() const { return redirectCount_.load(); }
    bool shouldAttemptPersistentConnection() const { return shouldAttemptPersistentConnection_; }
    void setShouldAttemptPersistentConnection(bool on) { shouldAttemptPersistentConnection_ = on; }
    double persistentConnectionTimeoutSeconds() const { return persistentConnectionTimeoutSeconds_; }
    void setPersistentConnectionTimeoutSeconds(double s) { persistentConnectionTimeoutSeconds_ = s; }
    bool connectionCanBeReused() const { return connectionCanBeReused_; }
    bool validatesSecureCertificate() const { return validatesSecureCertificate_; }
    void setValidatesSecureCertificate(bool on) { validatesSecureCertificate_ = on; }
    void setClientCertificates(std::vector<std::string> pemPaths) { clientCertificates_ = std::move(pemPaths); }
    bool isSynchronous() const { return isSynchronous_; }
    const std::string& runLoopMode() const { return runLoopMode_; }
    // The "id" of the kept-open connection in use (0 when none).
    long connectionID() const;
    unsigned long long requestID() const { return requestID_; }

    // ---- credentials (answered by the credentials layer; here only applied before sending) ----
    void setUsername(std::string u) { username_ = std::move(u); }
    void setPassword(std::string p) { password_ = std::move(p); }
    void setDomain(std::string d) { domain_ = std::move(d); }
    const std::string& username() const { return username_; }
    const std::string& password() const { return password_; }
    void setAuthenticationScheme(std::string s) { authenticationScheme_ = std::move(s); }
    const std::string& authenticationScheme() const { return authenticationScheme_; }
    bool shouldPresentCredentialsBeforeChallenge() const { return shouldPresentCredentialsBeforeChallenge_; }
    void setShouldPresentCredentialsBeforeChallenge(bool on) { shouldPresentCredentialsBeforeChallenge_ = on; }
    int authenticationNeeded() const { return authenticationNeeded_; }
    void setUseSessionPersistence(bool on) { useSessionPersistence_ = on; }
    void setUseKeychainPersistence(bool on) { useKeychainPersistence_ = on; }

    // ---- proxies ----
    void setProxyHost(std::string h) { proxyHost_ = std::move(h); }
    void setProxyPort(int p) { proxyPort_ = p; }
    // "HTTP" (default), "HTTPS" or "SOCKS".
    void setProxyType(std::string t) { proxyType_ = std::move(t); }

    // ---- download cache ----
    NetCacheDelegate* downloadCache() const { return downloadCache_; }
    void setDownloadCache(NetCacheDelegate* cache) { downloadCache_ = cache; }
    int cachePolicy() const { return cachePolicy_; }
    void setCachePolicy(int p) { cachePolicy_ = p; }
    bool didUseCachedResponse() const { return didUseCachedResponse_; }

    // ---- progress (figures kept for the progress layer) ----
    unsigned long long totalBytesSent() const { return totalBytesSent_.load(); }
    bool showAccurateProgress() const { return showAccurateProgress_; }
    void setShowAccurateProgress(bool on) { showAccurateProgress_ = on; }

    // ---- class-wide ----
    static double defaultTimeOutSeconds();
    static void setDefaultTimeOutSeconds(double seconds);
    static NetCacheDelegate* defaultCache();
    static void setDefaultCache(NetCacheDelegate* cache);
    // Connections of the kept-open pool (for tests and diagnostics).
    static std::size_t persistentConnectionCount();
    static void expirePersistentConnections();
    // Requests of the shared queue now executing.
    static int executingRequestCount();
    // How many requests the shared queue runs at once.
    static constexpr int kMaxConcurrentRequests = 4;

    // Bandwidth: unthrottled until the throttling layer sets a limit.
    static bool isBandwidthThrottled();
    static unsigned long maxUploadReadLength();
    static void incrementBandwidthUsedInLastSecond(unsigned long bytes);
    static unsigned long long bandwidthUsedInLastSecond();

    // Session cookies (cookies that this process's requests received).
    static std::vector<platform::HTTPCookie> sessionCookies();
    static void setSessionCookies(std::optional<std::vector<platform::HTTPCookie>> cookies);
    static void addSessionCookie(const platform::HTTPCookie& cookie);
    static void clearSession();

    // ---- utilities ----
    static std::optional<std::string> defaultUserAgentString();
    static std::string mimeTypeForFileAtPath(const std::string& path);
    static std::string base64forData(const NetBytes& data);
    static std::optional<platform::Date> dateFromRFC1123String(std::string_view text);
    // Splits a Content-Type value; outputs are left alone where it names nothing.
    static void parseMimeType(std::string* mimeType, NetStringEncoding* encoding,
                              std::optional<std::string_view> contentType);
    static bool isMultitaskingSupported() { return true; }
    static bool removeFileAtPath(const std::string& path, platform::NetErrorPtr* error);
    bool removeTemporaryDownloadFile();
    bool removeTemporaryUncompressedDownloadFile();
    bool removeTemporaryUploadFile();
    bool removeTemporaryCompressedUploadFile();

    // A HEAD request for the same URL, on this request's behalf.
    NetHTTPRequestPtr HEADRequest();
    // A new, unstarted request of the same class with this one's settings.
    virtual NetHTTPRequestPtr copy() const;

protected:
    struct Passkey {};

public:
    explicit NetHTTPRequest(Passkey);

protected:
    template <typename T>
    static std::shared_ptr<T> make(std::optional<platform::URL> url) {
        auto r = std::make_shared<T>(Passkey{});
        r->initWithURL(std::move(url));
        return r;
    }
    virtual NetHTTPRequestPtr makeEmptyOfSameClass() const;
    void initWithURL(std::optional<platform::URL> url);
    void copyInto(NetHTTPRequest& other) const;

    // The body is built once, just before the first send. Subclasses write
    // theirs and then call the base.
    virtual void buildPostBody();
    void setupPostBody();
    void failWithError(platform::NetErrorPtr error);
    bool haveBuiltPostBody_ = false;
    std::recursive_mutex cancelledLock_;

public:
    struct ConnectionEntry;

private:
    friend struct ConnectionPool;
    class NetworkThread;
    class SharedQueue;

    // lifecycle
    void start();
    void main();
    void markAsFinished();
    void cancelOnRequestThread();
    void cancelLoad();
    void releaseBlocksOnMainThread();
    // A copy of one callback, taken under the lock that guards their release.
    struct Blocks;
    template <typename Block>
    Block block(Block Blocks::*field) const;
    void performOnRequestThread(std::function<void()> fn);
    void deliver(std::function<void(const NetHTTPRequestPtr&)> fn);
    void requestStarted();
    void requestReceivedResponseHeaders(const NetHeaderList& headers);
    void requestRedirected();
    void requestWillRedirectToURL(const platform::URL& url);
    void passOnReceivedData(const NetBytes& chunk);
    void requestFinished();
    void reportFinished();
    void reportFailure();

    // sending
    void performThrottling() {}
    void updateProgressIndicators();
    void buildRequestHeaders();
    void applyCookieHeader();
    void applyAuthorizationHeader();
    void startRequest();
    void chooseConnection(std::shared_ptr<platform::HTTPReadStream>& previousStream);
    void scheduleReadStream();
    void unscheduleReadStream();
    void destroyReadStream();
    void setStatusTimer(std::shared_ptr<platform::Timer> timer);
    void updateStatus();
    void checkRequestStatus();
    bool shouldTimeOut();
    void performRedirect();
    void continueAfterStreamEnd();
    bool sameOrigin(const platform::URL& a, const platform::URL& b) const;

    // reading
    void handleNetworkEvent(platform::HTTPStreamEvent event);
    void readResponseHeaders();
    void handleBytesAvailable();
    void handleStreamComplete();
    void handleStreamError();
    bool retryUsingNewConnection();
    void parseStringEncodingFromHeaders();
    bool wantsDataChunks() const;
    void returnConnectionToPool();

    // download to a file
    void updatePartialDownloadSize();
    bool refreshRangeHeader(bool onMessage);
    bool writeDownloadChunk(const NetBytes& raw, const NetBytes* inflated);
    bool openDownloadFile(std::string& path, int& fd, bool resume);
    bool openDownloadFiles(bool inflating);
    void closeDownloadFiles();
    void discardDownloadFiles();
    platform::NetErrorPtr placeDownloadedFile();

    // target and method
    std::optional<platform::URL> url_;
    std::optional<platform::URL> originalURL_;
    std::optional<platform::URL> redirectURL_;
    std::string requestMethod_ = "GET";
    bool useHTTPVersionOne_ = false;
    std::shared_ptr<platform::HTTPRequestMessage> request_;

    // delegates
    std::weak_ptr<NetHTTPRequestDelegate> delegate_;
    std::shared_ptr<NetRequestQueueHooks> queue_;
    Selector didStartSelector_;
    HeadersSelector didReceiveResponseHeadersSelector_;
    RedirectSelector willRedirectSelector_;
    Selector didFinishSelector_;
    Selector didFailSelector_;
    DataSelector didReceiveDataSelector_;
    platform::Value userInfo_;
    std::weak_ptr<NetHTTPRequest> mainRequest_;
    struct Blocks {
        BasicBlock started, completion, failure, authenticationNeeded, proxyAuthenticationNeeded, redirected;
        HeadersBlock headersReceived;
        SizeBlock bytesReceived, bytesSent;
        SizeIncrementBlock downloadSizeIncremented, uploadSizeIncremented;
        DataBlock dataReceived;
    };
    std::shared_ptr<Blocks> blocks_ = std::make_shared<Blocks>();

    // request content
    NetHeaderList requestHeaders_;
    bool haveBuiltRequestHeaders_ = false;
    std::vector<platform::HTTPCookie> requestCookies_;
    bool useCookiePersistence_ = true;
    std::optional<NetBytes> postBody_;
    std::optional<NetBytes> compressedPostBody_;
    bool shouldStreamPostDataFromDisk_ = false;
    std::string postBodyFilePath_;
    std::string compressedPostBodyFilePath_;
    bool didCreateTemporaryPostDataFile_ = false;
    int postBodyWriteFd_ = -1;
    platform::NetErrorPtr postBodyWriteError_;
    std::shared_ptr<platform::InputStream> postBodyReadStream_;
    unsigned long long postLength_ = 0;
    bool shouldCompressRequestBody_ = false;
    bool allowCompressedResponse_ = true;
    std::optional<platform::URL> credentialsOrigin_;

    // response (guarded by resultMutex_ where read from other threads)
    mutable std::mutex resultMutex_;
    int responseStatusCode_ = 0;
    std::string responseStatusMessage_;
    std::optional<NetHeaderList> responseHeaders_;
    std::vector<platform::HTTPCookie> responseCookies_;
    std::optional<NetBytes> rawResponseData_;
    platform::NetErrorPtr error_;
    std::atomic<unsigned long long> contentLength_{0};
    std::atomic<unsigned long long> totalBytesRead_{0};
    std::atomic<NetStringEncoding> responseEncoding_{NetISOLatin1StringEncoding};
    NetStringEncoding defaultResponseEncoding_ = NetISOLatin1StringEncoding;
    std::unique_ptr<NetDataDecompressor> dataDecompressor_;
    bool shouldWaitToInflateCompressedResponses_ = true;

    // download to a file
    std::string downloadDestinationPath_;
    std::string temporaryFileDownloadPath_;
    std::string temporaryUncompressedDataDownloadPath_;
    int fileDownloadOutputFd_ = -1;
    int inflatedFileDownloadOutputFd_ = -1;
    bool allowResumeForFileDownloads_ = false;
    bool downloadFileInUse_ = false;  // this request opened the temporary file(s)
    std::atomic<unsigned long long> partialDownloadSize_{0};

    // progress figures
    bool showAccurateProgress_ = true;
    std::atomic<unsigned long long> totalBytesSent_{0};
    unsigned long long lastBytesSent_ = 0;
    unsigned long long lastBytesRead_ = 0;
    unsigned long long uploadBufferSize_ = 0;

    // time-outs, retries, redirects
    double timeOutSeconds_ = 10;
    platform::TimePoint lastActivityTime_{};
    bool hasLastActivityTime_ = false;
    std::shared_ptr<platform::Timer> statusTimer_;
    int numberOfTimesToRetryOnTimeout_ = 0;
    std::atomic<int> retryCount_{0};
    bool shouldRedirect_ = true;
    bool needsRedirect_ = false;
    std::atomic<int> redirectCount_{0};
    bool shouldUseRFC2616RedirectBehaviour_ = false;

    // connection
    std::shared_ptr<platform::HTTPReadStream> readStream_;
    bool readStreamIsScheduled_ = false;
    bool shouldAttemptPersistentConnection_ = true;
    double persistentConnectionTimeoutSeconds_ = 60;
    bool connectionCanBeReused_ = false;
    std::shared_ptr<ConnectionEntry> connectionInfo_;
    unsigned long long requestID_ = 0;
    std::string runLoopMode_ = std::string(platform::kDefaultRunLoopMode);
    bool isSynchronous_ = false;
    platform::RunLoop* requestLoop_ = nullptr;
    std::atomic<bool> waiting_{false};  // a synchronous caller is running its loop for us
    bool validatesSecureCertificate_ = true;
    std::vector<std::string> clientCertificates_;

    // credentials
    std::string username_, password_, domain_, authenticationScheme_ = "Basic";
    bool shouldPresentCredentialsBeforeChallenge_ = true;
    int authenticationNeeded_ = 0;
    bool useSessionPersistence_ = true;
    bool useKeychainPersistence_ = false;

    // proxies
    std::string proxyHost_;
    int proxyPort_ = 0;
    std::string proxyType_;

    // download cache
    NetCacheDelegate* downloadCache_ = nullptr;
    int cachePolicy_ = 0;
    bool didUseCachedResponse_ = false;

    // state
    std::atomic<bool> inProgress_{false};
    std::atomic<bool> complete_{false};
    std::atomic<bool> finished_{false};
    bool cancelled_ = false;
    std::atomic<bool> downloadComplete_{false};
    bool queued_ = false;
};
