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
//    network work happens on one class-wide network thread. When the system
//    refuses that thread, the request fails at its turn in the queue
//    (NetConnectionFailureErrorType) and the next one has its turn; a cancel
//    with no thread to run it does nothing.
// Delegate events (started, headers, redirected, data, finished, failed)
// arrive on the main thread; for a synchronous request on the main thread
// they arrive inside the call. Exactly one of finished or failed is reported.
//
// Threads and state. A request keeps its state in three groups:
//  - options_: the caller's settings (NetRequestOptions). The creating thread
//    sets them before the start (a setter called later fails a debug
//    assertion); from the start on, only the request's thread reads and
//    adjusts them. copy() and HEADRequest() take them over as one value.
//  - the transfer's progress: owned by the request's thread (the network
//    thread, or the caller's thread for a synchronous request), touched there
//    only, with the request lock held.
//  - results_ and links_: what other threads read (status, headers, body,
//    error, URL) and the receivers of events (delegate, queue, callbacks),
//    under resultMutex_.
// cancel(), clearDelegatesAndCancel(), setDelegate() and the result readers may
// be used from any thread. The delegate and the download cache are held
// weakly: one that is gone is never called.
//
// Locks, always taken in this order, none of them recursive:
//   requestLock_ (one per request: a send's preparation, each stream event,
//   each status check, a cancel)  ->  the connection pool's lock  ->
//   resultMutex_ (held only to read or write a field, never while calling out).
//
// Later layers hook in here: progress receivers, credentials, proxy
// auto-configuration, throttling, the download cache and the request queue
// have their fields and call points, with neutral defaults until built.
#include <atomic>
#include <cassert>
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
#include "platform/foundation/thread_annotations.h"
#include "platform/foundation/url.h"
#include "platform/foundation/value.h"
#include "platform/net/client_identity.h"
#include "platform/net/cookie_store.h"
#include "platform/net/http_authentication.h"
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
    // A delegate that answers challenges says so: only then is it asked, and it
    // ends the wait with retryUsingSuppliedCredentials() or cancelAuthentication().
    virtual bool respondsToAuthenticationNeeded() const { return false; }
    virtual bool respondsToProxyAuthenticationNeeded() const { return false; }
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
    // Asked for credentials in place of a request without a delegate.
    virtual bool respondsToAuthenticationNeeded() const { return false; }
    virtual bool respondsToProxyAuthenticationNeeded() const { return false; }
    virtual void authenticationNeededForRequest(const NetHTTPRequestPtr&) {}
    virtual void proxyAuthenticationNeededForRequest(const NetHTTPRequestPtr&) {}
};

// A progress receiver (a progress bar, or a queue adding up its requests).
// Every call arrives on the main thread.
class NetProgressDelegate {
public:
    virtual ~NetProgressDelegate() = default;
    // The fraction done, from 0 to 1.
    virtual void setProgress(float) {}
    virtual void requestDidReceiveBytes(const NetHTTPRequestPtr&, long long) {}
    // Negative to take back progress (a retry sends its body again).
    virtual void requestDidSendBytes(const NetHTTPRequestPtr&, long long) {}
    virtual void requestIncrementDownloadSizeBy(const NetHTTPRequestPtr&, long long) {}
    virtual void requestIncrementUploadSizeBy(const NetHTTPRequestPtr&, long long) {}
};

// The download cache's side of a request (NetDownloadCache is the one
// implementation). Requests hold it weakly and call it on their own thread
// with their request lock held.
class NetCacheDelegate {
public:
    virtual ~NetCacheDelegate() = default;
    virtual int defaultCachePolicy() const { return 0; }
    virtual bool canUseCachedDataForRequest(const NetHTTPRequest&) { return false; }
    virtual bool isCachedDataCurrentForRequest(const NetHTTPRequest&) { return false; }
    virtual void storeResponseForRequest(const NetHTTPRequest&, double /*maxAge*/) {}
    virtual void removeCachedDataForRequest(const NetHTTPRequest&) {}
    // A stored entry is its headers and its body: with either missing there is none.
    virtual std::optional<NetHeaderList> cachedResponseHeadersForURL(const platform::URL&) { return std::nullopt; }
    virtual std::optional<NetBytes> cachedResponseDataForURL(const platform::URL&) { return std::nullopt; }
    virtual std::optional<std::string> pathToCachedResponseDataForURL(const platform::URL&) { return std::nullopt; }
    virtual std::optional<std::string> pathToCachedResponseHeadersForURL(const platform::URL&) { return std::nullopt; }
    virtual void clearCachedResponsesForStoragePolicy(int) {}
};

// Cache policy bits (a request's cachePolicy; 0 takes the cache's default).
enum NetCachePolicy : int {
    NetUseDefaultCachePolicy = 0,
    NetDoNotReadFromCacheCachePolicy = 1,
    NetDoNotWriteToCacheCachePolicy = 2,
    NetAskServerIfModifiedWhenStaleCachePolicy = 4,
    NetAskServerIfModifiedCachePolicy = 8,
    NetOnlyLoadIfNotCachedCachePolicy = 16,
    NetDontLoadCachePolicy = 32,
    NetFallbackToCacheIfLoadFailsCachePolicy = 64,
};
// Storage policy (a request's cacheStoragePolicy).
enum NetCacheStoragePolicy : int {
    NetCacheForSessionDurationCacheStoragePolicy = 0,
    NetCachePermanentlyCacheStoragePolicy = 1,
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

    // A selector as the options keep it: shared, so copies compare equal.
    template <typename F>
    using Shared = std::shared_ptr<const F>;

    // The download cache, held weakly; two are equal when they name the same cache.
    struct CacheRef {
        std::weak_ptr<NetCacheDelegate> cache;
        bool operator==(const CacheRef& o) const {
            return !cache.owner_before(o.cache) && !o.cache.owner_before(cache);
        }
    };

    // Everything the caller sets. Defaults are those of a new request.
    struct Options {
        // target and method
        std::string requestMethod = "GET";
        bool useHTTPVersionOne = false;
        // delegate operations and caller data
        Shared<Selector> didStartSelector;
        Shared<HeadersSelector> didReceiveResponseHeadersSelector;
        Shared<RedirectSelector> willRedirectSelector;
        Shared<Selector> didFinishSelector;
        Shared<Selector> didFailSelector;
        Shared<DataSelector> didReceiveDataSelector;
        platform::Value userInfo;
        // request content
        NetHeaderList requestHeaders;
        std::vector<platform::HTTPCookie> requestCookies;
        bool useCookiePersistence = true;
        std::optional<NetBytes> postBody;
        bool shouldStreamPostDataFromDisk = false;
        std::string postBodyFilePath;
        bool shouldCompressRequestBody = false;
        bool allowCompressedResponse = true;
        bool shouldWaitToInflateCompressedResponses = true;
        NetStringEncoding defaultResponseEncoding = NetISOLatin1StringEncoding;
        // download to a file
        std::string downloadDestinationPath;
        std::string temporaryFileDownloadPath;
        std::string temporaryUncompressedDataDownloadPath;
        bool allowResumeForFileDownloads = false;
        // time-outs, retries, redirects, connections
        double timeOutSeconds = 10;
        double totalTimeOutSeconds = 300;
        int numberOfTimesToRetryOnTimeout = 0;
        bool shouldRedirect = true;
        bool shouldUseRFC2616RedirectBehaviour = false;
        bool shouldAttemptPersistentConnection = true;
        double persistentConnectionTimeoutSeconds = 60;
        bool validatesSecureCertificate = true;
        std::vector<std::string> clientCertificates;
        platform::ClientIdentityPtr clientCertificateIdentity;
        // credentials
        // No scheme until one is chosen: credentials are then sent only when a server asks.
        std::string username, password, domain, authenticationScheme;
        std::string proxyUsername, proxyPassword, proxyDomain;
        bool shouldPresentAuthenticationDialog = false;
        bool shouldPresentProxyAuthenticationDialog = true;
        bool shouldPresentCredentialsBeforeChallenge = true;
        bool useSessionPersistence = true;
        bool useKeychainPersistence = false;
        // proxies
        std::string proxyHost;
        int proxyPort = 0;
        std::string proxyType;
        std::optional<platform::URL> PACurl;
        bool isPACFileRequest = false;
        // download cache
        CacheRef downloadCache;
        int cachePolicy = 0;
        int cacheStoragePolicy = NetCacheForSessionDurationCacheStoragePolicy;
        double secondsToCache = 0;  // 0: the server's cache headers decide
        // progress
        bool showAccurateProgress = true;
        // the most body bytes held or inflated (none: the class default)
        std::optional<unsigned long long> maxResponseBodySize;
        // the body the transfer measured (kept by copies: it is not measured twice)
        unsigned long long postLength = 0;
        bool haveBuiltPostBody = false;

        bool operator==(const Options&) const = default;
    };

    // ---- creation ----
    static NetHTTPRequestPtr requestWithURL(std::optional<platform::URL> url);
    static NetHTTPRequestPtr requestWithURL(std::optional<platform::URL> url, std::weak_ptr<NetCacheDelegate> cache,
                                            int policy = 0);
    virtual ~NetHTTPRequest();

    // ---- running ----
    void startSynchronous() EXCLUDES(requestLock_);
    void startAsynchronous();
    void cancel();
    void clearDelegatesAndCancel() EXCLUDES(requestLock_);
    // A delegate that handles redirects itself continues one with this.
    void redirectToURL(const platform::URL& url);

    bool isExecuting() const { return inProgress_.load(); }
    bool isFinished() const { return finished_.load(); }
    bool isCancelled() const { return cancelled_.load(); }
    bool complete() const { return complete_.load(); }
    bool inProgress() const { return inProgress_.load(); }

    // ---- result ----
    // The body; inflated when it came gzip-encoded (once: the result is kept).
    std::optional<NetBytes> responseData() const EXCLUDES(resultMutex_);
    std::optional<std::string> responseString() const EXCLUDES(resultMutex_);
    // The reply came in a coding the body is inflated from (gzip, or deflate);
    // a body in any other coding fails the request and is never handed over.
    bool isResponseCompressed() const EXCLUDES(resultMutex_);
    int responseStatusCode() const EXCLUDES(resultMutex_);
    std::string responseStatusMessage() const EXCLUDES(resultMutex_);
    NetHeaderList responseHeaders() const EXCLUDES(resultMutex_);
    std::optional<std::string> responseHeader(std::string_view name) const EXCLUDES(resultMutex_);
    std::vector<platform::HTTPCookie> responseCookies() const EXCLUDES(resultMutex_);
    platform::NetErrorPtr error() const EXCLUDES(resultMutex_);
    unsigned long long contentLength() const EXCLUDES(resultMutex_);
    unsigned long long totalBytesRead() const EXCLUDES(resultMutex_);
    NetStringEncoding responseEncoding() const EXCLUDES(resultMutex_);
    std::optional<NetBytes> rawResponseData() const EXCLUDES(resultMutex_);
    // The most response bytes (as received plus as inflated) the request held at once.
    unsigned long long peakResponseBytes() const EXCLUDES(resultMutex_);

    // ---- body limit ----
    // A reply whose body as received, or as inflated on any path, is larger
    // than this fails with NetResponseTooLargeErrorType; nothing larger is
    // held in memory or written out by inflating. A body that goes to a file
    // as received, or to the delegate piece by piece, is not bounded.
    unsigned long long maxResponseBodySize() const {
        return options_.maxResponseBodySize.value_or(defaultMaxResponseBodySize());
    }
    void setMaxResponseBodySize(unsigned long long bytes) { configure().maxResponseBodySize = bytes; }
    // The class-wide default (64 MiB at first).
    static unsigned long long defaultMaxResponseBodySize();
    static void setDefaultMaxResponseBodySize(unsigned long long bytes);
    static constexpr unsigned long long kDefaultMaxResponseBodySize = 64ull * 1024 * 1024;

    // ---- the caller's settings, as one value ----
    const Options& options() const { return options_; }

    // ---- target and method ----
    std::optional<platform::URL> url() const EXCLUDES(resultMutex_);
    void setURL(std::optional<platform::URL> url) EXCLUDES(resultMutex_);
    std::optional<platform::URL> originalURL() const EXCLUDES(resultMutex_);
    std::optional<platform::URL> redirectURL() const EXCLUDES(resultMutex_);
    const std::string& requestMethod() const { return options_.requestMethod; }
    void setRequestMethod(std::string method) { configure().requestMethod = std::move(method); }
    bool useHTTPVersionOne() const { return options_.useHTTPVersionOne; }
    void setUseHTTPVersionOne(bool on) { configure().useHTTPVersionOne = on; }

    // ---- delegates and caller data ----
    std::shared_ptr<NetHTTPRequestDelegate> delegate() const EXCLUDES(resultMutex_);
    void setDelegate(std::weak_ptr<NetHTTPRequestDelegate> delegate) EXCLUDES(resultMutex_);
    std::shared_ptr<NetRequestQueueHooks> queue() const EXCLUDES(resultMutex_);
    void setQueue(std::shared_ptr<NetRequestQueueHooks> queue) EXCLUDES(resultMutex_);
    void setDidStartSelector(Selector s) { configure().didStartSelector = share(std::move(s)); }
    void setDidReceiveResponseHeadersSelector(HeadersSelector s) {
        configure().didReceiveResponseHeadersSelector = share(std::move(s));
    }
    // Empty by default: with one set, the delegate decides each redirect and continues it with redirectToURL().
    void setWillRedirectSelector(RedirectSelector s) { configure().willRedirectSelector = share(std::move(s)); }
    void setDidFinishSelector(Selector s) { configure().didFinishSelector = share(std::move(s)); }
    void setDidFailSelector(Selector s) { configure().didFailSelector = share(std::move(s)); }
    // Empty by default: with one set, the body goes to the delegate chunk by chunk and is not kept.
    void setDidReceiveDataSelector(DataSelector s) { configure().didReceiveDataSelector = share(std::move(s)); }
    const platform::Value& userInfo() const { return options_.userInfo; }
    void setUserInfo(platform::Value info) { configure().userInfo = std::move(info); }
    NetHTTPRequestPtr mainRequest() const { return mainRequest_.lock(); }

    void setStartedBlock(BasicBlock b) EXCLUDES(resultMutex_);
    void setHeadersReceivedBlock(HeadersBlock b) EXCLUDES(resultMutex_);
    void setCompletionBlock(BasicBlock b) EXCLUDES(resultMutex_);
    void setFailedBlock(BasicBlock b) EXCLUDES(resultMutex_);
    void setBytesReceivedBlock(SizeBlock b) EXCLUDES(resultMutex_);
    void setBytesSentBlock(SizeBlock b) EXCLUDES(resultMutex_);
    void setDownloadSizeIncrementedBlock(SizeIncrementBlock b) EXCLUDES(resultMutex_);
    void setUploadSizeIncrementedBlock(SizeIncrementBlock b) EXCLUDES(resultMutex_);
    void setDataReceivedBlock(DataBlock b) EXCLUDES(resultMutex_);
    void setAuthenticationNeededBlock(BasicBlock b) EXCLUDES(resultMutex_);
    void setProxyAuthenticationNeededBlock(BasicBlock b) EXCLUDES(resultMutex_);
    void setRequestRedirectedBlock(BasicBlock b) EXCLUDES(resultMutex_);

    // ---- request content ----
    // Replaces a header of exactly the same name.
    void addRequestHeader(const std::string& name, const std::string& value) {
        setHeader(configure().requestHeaders, name, value);
    }
    const NetHeaderList& requestHeaders() const { return options_.requestHeaders; }
    void setRequestHeaders(NetHeaderList headers) { configure().requestHeaders = std::move(headers); }
    std::vector<platform::HTTPCookie>& requestCookies() { return configure().requestCookies; }
    void setRequestCookies(std::vector<platform::HTTPCookie> cookies) {
        configure().requestCookies = std::move(cookies);
    }
    bool useCookiePersistence() const { return options_.useCookiePersistence; }
    void setUseCookiePersistence(bool on) { configure().useCookiePersistence = on; }
    void appendPostData(const NetBytes& data);
    void appendPostData(std::string_view text) { appendPostData(NetBytes(text.begin(), text.end())); }
    void appendPostDataFromFile(const std::string& path);
    const std::optional<NetBytes>& postBody() const { return options_.postBody; }
    void setPostBody(std::optional<NetBytes> body) { configure().postBody = std::move(body); }
    bool shouldStreamPostDataFromDisk() const { return options_.shouldStreamPostDataFromDisk; }
    void setShouldStreamPostDataFromDisk(bool on) { configure().shouldStreamPostDataFromDisk = on; }
    const std::string& postBodyFilePath() const { return options_.postBodyFilePath; }
    void setPostBodyFilePath(std::string path) { configure().postBodyFilePath = std::move(path); }
    const std::string& compressedPostBodyFilePath() const { return compressedPostBodyFilePath_; }
    unsigned long long postLength() const { return options_.postLength; }
    bool shouldCompressRequestBody() const { return options_.shouldCompressRequestBody; }
    void setShouldCompressRequestBody(bool on) { configure().shouldCompressRequestBody = on; }
    bool allowCompressedResponse() const { return options_.allowCompressedResponse; }
    void setAllowCompressedResponse(bool on) { configure().allowCompressedResponse = on; }
    bool shouldWaitToInflateCompressedResponses() const { return options_.shouldWaitToInflateCompressedResponses; }
    void setShouldWaitToInflateCompressedResponses(bool on) { configure().shouldWaitToInflateCompressedResponses = on; }
    NetStringEncoding defaultResponseEncoding() const { return options_.defaultResponseEncoding; }
    void setDefaultResponseEncoding(NetStringEncoding e) { configure().defaultResponseEncoding = e; }

    // ---- download to a file ----
    // With a destination the body goes to a temporary file and is moved onto
    // the destination only when the whole reply has arrived; a failed download
    // leaves whatever was at the destination untouched.
    const std::string& downloadDestinationPath() const { return options_.downloadDestinationPath; }
    void setDownloadDestinationPath(std::string path) { configure().downloadDestinationPath = std::move(path); }
    // Empty: a new temporary file is made for each download. Set it (with
    // resume on) to continue an interrupted download from that file's size.
    const std::string& temporaryFileDownloadPath() const { return options_.temporaryFileDownloadPath; }
    void setTemporaryFileDownloadPath(std::string path) { configure().temporaryFileDownloadPath = std::move(path); }
    const std::string& temporaryUncompressedDataDownloadPath() const {
        return options_.temporaryUncompressedDataDownloadPath;
    }
    void setTemporaryUncompressedDataDownloadPath(std::string path) {
        configure().temporaryUncompressedDataDownloadPath = std::move(path);
    }
    bool allowResumeForFileDownloads() const { return options_.allowResumeForFileDownloads; }
    void setAllowResumeForFileDownloads(bool on) { configure().allowResumeForFileDownloads = on; }
    unsigned long long partialDownloadSize() const { return partialDownloadSize_.load(); }

    // ---- time-outs, retries, redirects, connections ----
    // Two time-outs end an exchange (one message and its reply) with the
    // "timed out" error, each retried as numberOfTimesToRetryOnTimeout says:
    // timeOutSeconds of silence (nothing sent or received; 0: none), and
    // totalTimeOutSeconds from the connection's start however steadily bytes
    // trickle in (0: none; 5 minutes unless set). Each redirect, retry and
    // answer to a challenge is an exchange of its own; waiting for credentials
    // counts toward neither.
    double timeOutSeconds() const { return options_.timeOutSeconds; }
    void setTimeOutSeconds(double s) { configure().timeOutSeconds = s; }
    double totalTimeOutSeconds() const { return options_.totalTimeOutSeconds; }
    void setTotalTimeOutSeconds(double s) { configure().totalTimeOutSeconds = s; }
    int numberOfTimesToRetryOnTimeout() const { return options_.numberOfTimesToRetryOnTimeout; }
    void setNumberOfTimesToRetryOnTimeout(int n) { configure().numberOfTimesToRetryOnTimeout = n; }
    int retryCount() const { return retryCount_.load(); }
    bool shouldRedirect() const { return options_.shouldRedirect; }
    void setShouldRedirect(bool on) { configure().shouldRedirect = on; }
    bool shouldUseRFC2616RedirectBehaviour() const { return options_.shouldUseRFC2616RedirectBehaviour; }
    void setShouldUseRFC2616RedirectBehaviour(bool on) { configure().shouldUseRFC2616RedirectBehaviour = on; }
    int redirectCount() const { return redirectCount_.load(); }
    bool shouldAttemptPersistentConnection() const { return options_.shouldAttemptPersistentConnection; }
    void setShouldAttemptPersistentConnection(bool on) { configure().shouldAttemptPersistentConnection = on; }
    double persistentConnectionTimeoutSeconds() const { return options_.persistentConnectionTimeoutSeconds; }
    void setPersistentConnectionTimeoutSeconds(double s) { configure().persistentConnectionTimeoutSeconds = s; }
    bool connectionCanBeReused() const { return connectionCanBeReused_.load(); }
    bool validatesSecureCertificate() const { return options_.validatesSecureCertificate; }
    void setValidatesSecureCertificate(bool on) { configure().validatesSecureCertificate = on; }
    void setClientCertificates(std::vector<std::string> pemPaths) {
        configure().clientCertificates = std::move(pemPaths);
    }
    const std::vector<std::string>& clientCertificates() const { return options_.clientCertificates; }
    // The identity (certificate and key) presented when an https server asks
    // for a client certificate; it replaces the one set before.
    void setClientCertificateIdentity(platform::ClientIdentityPtr identity) {
        configure().clientCertificateIdentity = std::move(identity);
    }
    const platform::ClientIdentityPtr& clientCertificateIdentity() const { return options_.clientCertificateIdentity; }
    bool isSynchronous() const { return isSynchronous_.load(); }
    const std::string& runLoopMode() const { return runLoopMode_; }
    // The "id" of the kept-open connection in use (0 when none).
    long connectionID() const;
    unsigned long long requestID() const { return requestID_.load(); }

    // ---- credentials ----
    // A 401 (or a proxy's 407) is answered, in this order, by the session
    // store, the credentials found for the request (its URL, its fields, the
    // saved ones), its delegate or queue or callback, or the authentication
    // dialog; while the delegate or dialog decides, the request waits. The
    // credential fields may be set again while it waits, before
    // retryUsingSuppliedCredentials(). Credentials refused again and again end
    // the request with "Authentication needed" after kMaxAuthenticationAttempts.
    void setUsername(std::string u) { credentialFields().username = std::move(u); }
    void setPassword(std::string p) { credentialFields().password = std::move(p); }
    void setDomain(std::string d) { credentialFields().domain = std::move(d); }
    const std::string& username() const { return options_.username; }
    const std::string& password() const { return options_.password; }
    const std::string& domain() const { return options_.domain; }
    void setProxyUsername(std::string u) { credentialFields().proxyUsername = std::move(u); }
    void setProxyPassword(std::string p) { credentialFields().proxyPassword = std::move(p); }
    void setProxyDomain(std::string d) { credentialFields().proxyDomain = std::move(d); }
    const std::string& proxyUsername() const { return options_.proxyUsername; }
    const std::string& proxyPassword() const { return options_.proxyPassword; }
    const std::string& proxyDomain() const { return options_.proxyDomain; }
    bool shouldPresentAuthenticationDialog() const { return options_.shouldPresentAuthenticationDialog; }
    void setShouldPresentAuthenticationDialog(bool on) { configure().shouldPresentAuthenticationDialog = on; }
    bool shouldPresentProxyAuthenticationDialog() const { return options_.shouldPresentProxyAuthenticationDialog; }
    void setShouldPresentProxyAuthenticationDialog(bool on) { configure().shouldPresentProxyAuthenticationDialog = on; }
    bool useSessionPersistence() const { return options_.useSessionPersistence; }
    bool useKeychainPersistence() const { return options_.useKeychainPersistence; }
    std::optional<std::string> authenticationRealm() const EXCLUDES(resultMutex_);
    std::string proxyAuthenticationScheme() const EXCLUDES(resultMutex_);
    std::optional<std::string> proxyAuthenticationRealm() const EXCLUDES(resultMutex_);
    platform::HTTPCredentialsPtr requestCredentials() const EXCLUDES(resultMutex_);
    platform::HTTPCredentialsPtr proxyCredentials() const EXCLUDES(resultMutex_);
    int authenticationRetryCount() const { return authenticationRetryCount_.load(); }
    int proxyAuthenticationRetryCount() const { return proxyAuthenticationRetryCount_.load(); }
    // Whether the request waits for a delegate's or the dialog's answer.
    bool isWaitingForCredentials() const { return awaitingCredentials_.load(); }
    // Any thread: continue with the credential fields as they are now, or give up.
    void retryUsingSuppliedCredentials();
    void cancelAuthentication();
    void addBasicAuthenticationHeaderWithUsername(const std::string& username, const std::string& password);
    // Credentials from the URL, the main request, this request's fields and
    // (keychain persistence on) the saved ones; nothing without both a user name and a password.
    std::optional<platform::HTTPCredentials> findCredentials() const;
    std::optional<platform::HTTPCredentials> findProxyCredentials() const;
    static constexpr int kMaxAuthenticationAttempts = 5;

    // One entry of a session credential store.
    struct SessionCredentials {
        std::shared_ptr<const platform::HTTPAuthentication> authentication;
        platform::HTTPCredentialsPtr credentials;
        std::optional<platform::URL> url;  // server entries
        std::string host;                  // proxy entries
        int port = 0;
        std::string authenticationScheme;
        std::optional<std::string> authenticationRealm;
    };
    static std::vector<SessionCredentials> sessionCredentialsStore();
    static std::vector<SessionCredentials> sessionProxyCredentialsStore();
    static void storeAuthenticationCredentialsInSessionStore(SessionCredentials entry);
    static void storeProxyAuthenticationCredentialsInSessionStore(SessionCredentials entry);
    static void removeAuthenticationCredentialsFromSessionStore(const platform::HTTPCredentialsPtr& credentials);
    static void removeProxyAuthenticationCredentialsFromSessionStore(const platform::HTTPCredentialsPtr& credentials);
    // The credential storage (keychain), by protection space.
    static void saveCredentials(const platform::HTTPCredentials& c, const std::string& host, int port,
                                const std::string& protocol, const std::string& realm);
    static void saveCredentialsForProxy(const platform::HTTPCredentials& c, const std::string& host, int port,
                                        const std::string& realm);
    static std::optional<platform::HTTPCredentials> savedCredentialsForHost(const std::string& host, int port,
                                                                            const std::string& protocol,
                                                                            const std::string& realm);
    static std::optional<platform::HTTPCredentials> savedCredentialsForProxy(const std::string& host, int port,
                                                                             const std::string& realm);
    static void removeCredentialsForHost(const std::string& host, int port, const std::string& protocol,
                                         const std::string& realm);
    static void removeCredentialsForProxy(const std::string& host, int port, const std::string& realm);
    // Shows the authentication dialog for a request (on the main thread). None
    // is installed at first: then no request presents a dialog.
    using DialogPresenter = std::function<void(const NetHTTPRequestPtr&)>;
    static void setAuthenticationDialogPresenter(DialogPresenter presenter);
    void setAuthenticationScheme(std::string s) { configure().authenticationScheme = std::move(s); }
    const std::string& authenticationScheme() const { return options_.authenticationScheme; }
    bool shouldPresentCredentialsBeforeChallenge() const { return options_.shouldPresentCredentialsBeforeChallenge; }
    void setShouldPresentCredentialsBeforeChallenge(bool on) {
        configure().shouldPresentCredentialsBeforeChallenge = on;
    }
    int authenticationNeeded() const { return authenticationNeeded_.load(); }
    void setUseSessionPersistence(bool on) { configure().useSessionPersistence = on; }
    void setUseKeychainPersistence(bool on) { configure().useKeychainPersistence = on; }

    // ---- proxies ----
    void setProxyHost(std::string h) { configure().proxyHost = std::move(h); }
    void setProxyPort(int p) { configure().proxyPort = p; }
    // "HTTP" (default), "HTTPS" or "SOCKS".
    void setProxyType(std::string t) { configure().proxyType = std::move(t); }
    // Unset, the proxy comes from the system's settings (the environment, or
    // the auto-configuration script they name) when the request starts.
    const std::string& proxyHost() const { return options_.proxyHost; }
    int proxyPort() const { return options_.proxyPort; }
    const std::string& proxyType() const { return options_.proxyType; }
    // A script to run for this request's proxy (file, http or https); it is
    // read within the time-out, and a script that cannot be read or run leaves
    // the request without a proxy.
    const std::optional<platform::URL>& PACurl() const { return options_.PACurl; }
    void setPACurl(std::optional<platform::URL> u) { configure().PACurl = std::move(u); }
    bool isPACFileRequest() const { return options_.isPACFileRequest; }
    void setIsPACFileRequest(bool on) { configure().isPACFileRequest = on; }
    // How many requests the shared queue runs at once now: kMaxConcurrentRequests,
    // plus one for each script request that runs on behalf of a waiting request.
    static int sharedQueueConcurrencyLimit();

    // ---- download cache ----
    std::shared_ptr<NetCacheDelegate> downloadCache() const { return options_.downloadCache.cache.lock(); }
    void setDownloadCache(std::weak_ptr<NetCacheDelegate> cache) { configure().downloadCache.cache = std::move(cache); }
    int cachePolicy() const { return options_.cachePolicy; }
    void setCachePolicy(int p) { configure().cachePolicy = p; }
    int cacheStoragePolicy() const { return options_.cacheStoragePolicy; }
    void setCacheStoragePolicy(int p) { configure().cacheStoragePolicy = p; }
    double secondsToCache() const { return options_.secondsToCache; }
    void setSecondsToCache(double s) { configure().secondsToCache = s; }
    bool didUseCachedResponse() const { return didUseCachedResponse_.load(); }
    // The message last sent carried an "Authorization" header.
    bool sentAuthorization() const { return sentAuthorization_.load(); }
    bool haveResponseHeaders() const EXCLUDES(resultMutex_);

    // ---- progress (figures kept for the progress layer) ----
    unsigned long long totalBytesSent() const { return totalBytesSent_.load(); }
    bool showAccurateProgress() const { return options_.showAccurateProgress; }
    void setShowAccurateProgress(bool on) { configure().showAccurateProgress = on; }
    std::shared_ptr<NetProgressDelegate> uploadProgressDelegate() const EXCLUDES(resultMutex_);
    void setUploadProgressDelegate(std::weak_ptr<NetProgressDelegate> d) EXCLUDES(resultMutex_);
    std::shared_ptr<NetProgressDelegate> downloadProgressDelegate() const EXCLUDES(resultMutex_);
    void setDownloadProgressDelegate(std::weak_ptr<NetProgressDelegate> d) EXCLUDES(resultMutex_);
    // Whether the start of a send (upload) or the response headers (download)
    // announce the size and set the receiver to 0. A queue that has counted
    // the request itself clears them.
    bool shouldResetUploadProgress() const { return shouldResetUploadProgress_.load(); }
    void setShouldResetUploadProgress(bool on) { shouldResetUploadProgress_ = on; }
    bool shouldResetDownloadProgress() const { return shouldResetDownloadProgress_.load(); }
    void setShouldResetDownloadProgress(bool on) { shouldResetDownloadProgress_ = on; }
    // progress of total as a fraction; nothing to transfer counts as done (1), never NaN.
    static float progressFraction(unsigned long long progress, unsigned long long total);
    // Sets a receiver's fraction on the main thread (a receiver gone by then gets nothing).
    static void updateProgressIndicator(std::weak_ptr<NetProgressDelegate> receiver, unsigned long long progress,
                                        unsigned long long total);

    // ---- class-wide ----
    static double defaultTimeOutSeconds();
    static void setDefaultTimeOutSeconds(double seconds);
    static std::shared_ptr<NetCacheDelegate> defaultCache();
    static void setDefaultCache(std::weak_ptr<NetCacheDelegate> cache);
    // Connections of the kept-open pool (for tests and diagnostics).
    static std::size_t persistentConnectionCount();
    static void expirePersistentConnections();
    // Requests of the shared queue now executing.
    static int executingRequestCount();
    // How many requests the shared queue runs at once.
    static constexpr int kMaxConcurrentRequests = 4;

    // ---- bandwidth throttling (one budget for every request of the process) ----
    // A limit (bytes per second, 0: none) takes effect at each running
    // request's next status check: a request over budget stops reading until
    // its wake-up time, and uploads read less per pass. No thread ever sleeps.
    static unsigned long maxBandwidthPerSecond();
    static void setMaxBandwidthPerSecond(unsigned long bytes);
    static bool isBandwidthThrottled();
    // How many body bytes an upload may read now.
    static unsigned long maxUploadReadLength();
    static void incrementBandwidthUsedInLastSecond(unsigned long bytes);
    static unsigned long long bandwidthUsedInLastSecond();
    // Closes the second when it has ended and sets the wake-up time when over budget.
    static void measureBandwidthUsage();
    // The integer mean of the last seconds with traffic (at most six).
    static unsigned long averageBandwidthUsedPerSecond();
    // When throttled requests may read again; nothing when none is set.
    static std::optional<platform::TimePoint> throttleWakeUpTime();
    // The carrier-network limit: on, the budget applies only while the
    // internet is reached over the carrier's data network, following every
    // reachability change until switched off.
    static constexpr unsigned long kWWANBandwidthLimit = 14800;
    static void setShouldThrottleBandwidthForWWAN(bool on);
    static void throttleBandwidthForWWANUsingLimit(unsigned long limit);
    static void registerForNetworkReachabilityNotifications();
    static void unsubscribeFromNetworkReachabilityNotifications();
    static bool isNetworkReachableViaWWAN();
    static void reachabilityChanged();

    // ---- the network activity indicator ----
    // Shown when a connection starts (from the thread that starts it), hidden
    // on the main thread half a second after the last one ended, unless
    // another started meanwhile.
    static constexpr double kNetworkActivityIndicatorHideDelay = 0.5;
    static bool isNetworkInUse();
    static bool shouldUpdateNetworkActivityIndicator();
    static void setShouldUpdateNetworkActivityIndicator(bool on);
    static void showNetworkActivityIndicator();
    static void hideNetworkActivityIndicator();
    // On the main thread: hideNetworkActivityIndicatorIfNeeeded after the delay, on this thread's loop.
    static void hideNetworkActivityIndicatorAfterDelay();
    static void hideNetworkActivityIndicatorIfNeeeded();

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
    // Each deletes its temporary file (if any) and fails the request when that fails.
    bool removeTemporaryDownloadFile() EXCLUDES(requestLock_);
    bool removeTemporaryUncompressedDownloadFile() EXCLUDES(requestLock_);
    bool removeTemporaryUploadFile() EXCLUDES(requestLock_);
    bool removeTemporaryCompressedUploadFile() EXCLUDES(requestLock_);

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
    // A copy's settings: this one's, as one value.
    void copyInto(NetHTTPRequest& other) const;

    // The options, for a setter: settings belong to the time before the start.
    Options& configure() {
        assert(!started_.load() && "a request's settings are set before it starts");
        return options_;
    }
    // Credentials may also be given while the request waits for them.
    Options& credentialFields() {
        assert((!started_.load() || awaitingCredentials_.load()) &&
               "credentials are set before the start or when asked");
        return options_;
    }
    template <typename F>
    static Shared<F> share(F f) {
        return f ? std::make_shared<const F>(std::move(f)) : nullptr;
    }
    static void setHeader(NetHeaderList& headers, const std::string& name, const std::string& value);

    // The body is built once, just before the first send. Subclasses write
    // theirs and then call the base.
    virtual void buildPostBody() REQUIRES(requestLock_);
    void setupPostBody();
    // Fails the request from outside its thread (the creating thread, before the start).
    void failWithError(platform::NetErrorPtr error) EXCLUDES(requestLock_);
    // The same, on the request's thread.
    void fail(platform::NetErrorPtr error) REQUIRES(requestLock_);

    Options options_;
    mutable platform::Mutex requestLock_ ACQUIRED_BEFORE(resultMutex_);

public:
    struct ConnectionEntry;

private:
    friend struct ConnectionPool;
    class SharedQueue;
    static std::shared_ptr<platform::RunLoop> networkLoop();

    // lifecycle
    void start();
    void main() EXCLUDES(requestLock_);
    void mainLocked() REQUIRES(requestLock_);
    void markAsFinished() REQUIRES(requestLock_);
    void cancelOnRequestThread() EXCLUDES(requestLock_);
    void cancelLoad() REQUIRES(requestLock_);
    void releaseBlocksOnMainThread() EXCLUDES(resultMutex_);
    // A copy of one callback, taken under the lock that guards their release.
    struct Blocks;
    template <typename Block>
    Block block(Block Blocks::*field) const EXCLUDES(resultMutex_);
    void performOnRequestThread(std::function<void()> fn) EXCLUDES(requestLock_);
    void deliver(std::function<void(const NetHTTPRequestPtr&)> fn);
    void requestStarted();
    void requestReceivedResponseHeaders(const NetHeaderList& headers);
    void requestRedirected();
    void requestWillRedirectToURL(const platform::URL& url);
    void passOnReceivedData(const NetBytes& chunk);
    void requestFinished();
    void reportFinished();
    void reportFailure();
    bool removeTemporary(std::string& path) REQUIRES(requestLock_);
    void removeTemporaryUploadFiles() REQUIRES(requestLock_);

    // sending
    void performThrottling() REQUIRES(requestLock_);
    static std::size_t throttledReadLength(std::size_t length);
    void updateProgressIndicators() REQUIRES(requestLock_);
    void updateUploadProgress() REQUIRES(requestLock_);
    void updateDownloadProgress() REQUIRES(requestLock_);
    void incrementUploadSizeBy(long long amount);
    void incrementDownloadSizeBy(long long amount);
    void removeUploadProgressSoFar() REQUIRES(requestLock_);
    void reportSentBytes(long long amount, unsigned long long total);
    void reportReceivedBytes(long long amount, unsigned long long total);
    void buildRequestHeaders() REQUIRES(requestLock_);
    void applyCookieHeader() REQUIRES(requestLock_);
    void applyAuthorizationHeader() REQUIRES(requestLock_);
    // credentials (their own file)
    void applySessionCredentialsBeforeSending() REQUIRES(requestLock_);
    void handleAuthenticationChallenge() EXCLUDES(requestLock_);
    void attemptToApplyCredentialsAndResume(bool proxy) REQUIRES(requestLock_);
    bool applyCredentials(const platform::HTTPCredentialsPtr& c, bool proxy) REQUIRES(requestLock_);
    std::optional<SessionCredentials> findSessionCredentials(bool proxy) const REQUIRES(requestLock_);
    bool resumeWithSessionCredentials(bool proxy) REQUIRES(requestLock_);
    bool askForCredentials(bool proxy) REQUIRES(requestLock_);
    void askDelegateForCredentials(bool proxy);
    void resumeWithCredentials() REQUIRES(requestLock_);
    void failAuthentication() REQUIRES(requestLock_);
    // proxies (their own file)
    bool configureProxies() REQUIRES(requestLock_);
    void startWithProxyChosen() REQUIRES(requestLock_);
    void fetchPACFile() REQUIRES(requestLock_);
    void stepPACScript() EXCLUDES(requestLock_);
    void finishedDownloadingPACFile(const NetHTTPRequestPtr& scriptRequest) EXCLUDES(requestLock_);
    void runPACScript(const NetBytes& script) REQUIRES(requestLock_);
    void cancelPACFetch() REQUIRES(requestLock_);
    void runEndedHook();
    static void changeSharedQueueLimit(int delta);
    void startRequest() REQUIRES(requestLock_);
    void chooseConnection(std::shared_ptr<platform::HTTPReadStream>& previousStream) REQUIRES(requestLock_);
    void scheduleReadStream() REQUIRES(requestLock_);
    void unscheduleReadStream() REQUIRES(requestLock_);
    void destroyReadStream() REQUIRES(requestLock_);
    void setStatusTimer(std::shared_ptr<platform::Timer> timer) REQUIRES(requestLock_);
    void updateStatus() EXCLUDES(requestLock_);
    void checkRequestStatus() REQUIRES(requestLock_);
    bool shouldTimeOut() REQUIRES(requestLock_);
    void performRedirect() EXCLUDES(requestLock_);
    void continueAfterStreamEnd() EXCLUDES(requestLock_);

    // reading
    void handleNetworkEvent(platform::HTTPStreamEvent event) EXCLUDES(requestLock_);
    void readResponseHeaders() REQUIRES(requestLock_);
    void handleBytesAvailable() REQUIRES(requestLock_);
    void handleStreamComplete() REQUIRES(requestLock_);
    void handleStreamError() REQUIRES(requestLock_);
    bool retryUsingNewConnection() REQUIRES(requestLock_);
    void parseStringEncodingFromHeaders() REQUIRES(requestLock_);
    bool wantsDataChunks() const EXCLUDES(resultMutex_);

    // the download cache
    // Answers from the cache (storing it again first when a server's answer led there).
    void useDataFromCache(const std::shared_ptr<NetCacheDelegate>& cache, bool storeAgain) REQUIRES(requestLock_);
    bool answerFromCacheBeforeSending() REQUIRES(requestLock_);
    bool answerFromCacheAfterHeaders() REQUIRES(requestLock_);
    bool answerFromCacheAfterFailure(const platform::NetErrorPtr& error) REQUIRES(requestLock_);
    void storeInCache() REQUIRES(requestLock_);

    // download to a file
    void updatePartialDownloadSize() REQUIRES(requestLock_);
    bool refreshRangeHeader(bool onMessage) REQUIRES(requestLock_);
    bool writeDownloadChunk(const NetBytes& raw, const NetBytes* inflated) REQUIRES(requestLock_);
    bool openDownloadFile(std::string& path, int& fd, bool resume) REQUIRES(requestLock_);
    bool openDownloadFiles(bool inflating) REQUIRES(requestLock_);
    void closeDownloadFiles() REQUIRES(requestLock_);
    void discardDownloadFiles() REQUIRES(requestLock_);
    platform::NetErrorPtr placeDownloadedFile() REQUIRES(requestLock_);

    // ---- what other threads read, and who hears the events: under resultMutex_ ----
    struct Blocks {
        BasicBlock started, completion, failure, authenticationNeeded, proxyAuthenticationNeeded, redirected;
        HeadersBlock headersReceived;
        SizeBlock bytesReceived, bytesSent;
        SizeIncrementBlock downloadSizeIncremented, uploadSizeIncremented;
        DataBlock dataReceived;
    };
    struct Links {
        std::optional<platform::URL> url;
        std::optional<platform::URL> originalURL;
        std::optional<platform::URL> redirectURL;
        std::weak_ptr<NetHTTPRequestDelegate> delegate;
        std::shared_ptr<NetRequestQueueHooks> queue;
        std::weak_ptr<NetProgressDelegate> uploadProgressDelegate, downloadProgressDelegate;
        std::shared_ptr<Blocks> blocks = std::make_shared<Blocks>();
    };
    struct Results {
        int responseStatusCode = 0;
        std::string responseStatusMessage;
        std::optional<NetHeaderList> responseHeaders;
        std::vector<platform::HTTPCookie> responseCookies;
        std::optional<NetBytes> rawResponseData;
        platform::NetErrorPtr error;
        unsigned long long contentLength = 0;
        unsigned long long totalBytesRead = 0;
        NetStringEncoding responseEncoding = NetISOLatin1StringEncoding;
        // The body inflated once (absent when it could not be); `inflated` says it was tried.
        bool inflated = false;
        std::optional<NetBytes> inflatedResponseData;
        platform::NetErrorPtr inflateError;
        unsigned long long peakResponseBytes = 0;
    };
    // Caller holds resultMutex_.
    bool compressedLocked() const REQUIRES(resultMutex_);
    void inflateOnceLocked() const REQUIRES(resultMutex_);
    bool holdsBodyInMemory() const EXCLUDES(resultMutex_);
    void dropBody() EXCLUDES(resultMutex_);
    mutable platform::Mutex resultMutex_;
    Links links_ GUARDED_BY(resultMutex_);
    mutable Results results_ GUARDED_BY(resultMutex_);

    // ---- the transfer's progress: the request's thread, under requestLock_ ----
    std::weak_ptr<NetHTTPRequest> mainRequest_;
    std::shared_ptr<platform::HTTPRequestMessage> request_ GUARDED_BY(requestLock_);
    bool haveBuiltRequestHeaders_ GUARDED_BY(requestLock_) = false;
    std::optional<NetBytes> compressedPostBody_ GUARDED_BY(requestLock_);
    std::string compressedPostBodyFilePath_;
    bool didCreateTemporaryPostDataFile_ = false;
    int postBodyWriteFd_ = -1;
    platform::NetErrorPtr postBodyWriteError_;
    std::shared_ptr<platform::InputStream> postBodyReadStream_ GUARDED_BY(requestLock_);
    std::optional<platform::URL> credentialsOrigin_ GUARDED_BY(requestLock_);
    std::unique_ptr<NetDataDecompressor> dataDecompressor_ GUARDED_BY(requestLock_);
    int fileDownloadOutputFd_ GUARDED_BY(requestLock_) = -1;
    int inflatedFileDownloadOutputFd_ GUARDED_BY(requestLock_) = -1;
    bool downloadFileInUse_ GUARDED_BY(requestLock_) = false;  // this request opened the temporary file(s)
    std::atomic<unsigned long long> partialDownloadSize_{0};
    std::atomic<unsigned long long> totalBytesSent_{0};
    unsigned long long lastBytesSent_ GUARDED_BY(requestLock_) = 0;
    unsigned long long lastBytesRead_ GUARDED_BY(requestLock_) = 0;
    unsigned long long uploadBufferSize_ GUARDED_BY(requestLock_) = 0;
    platform::TimePoint lastActivityTime_ GUARDED_BY(requestLock_){};
    platform::TimePoint exchangeStartTime_ GUARDED_BY(requestLock_){};
    bool hasLastActivityTime_ GUARDED_BY(requestLock_) = false;
    std::shared_ptr<platform::Timer> statusTimer_ GUARDED_BY(requestLock_);
    std::atomic<int> retryCount_{0};
    bool needsRedirect_ GUARDED_BY(requestLock_) = false;
    std::atomic<int> redirectCount_{0};
    std::shared_ptr<platform::HTTPReadStream> readStream_ GUARDED_BY(requestLock_);
    bool readStreamIsScheduled_ GUARDED_BY(requestLock_) = false;
    std::atomic<bool> connectionCanBeReused_{false};
    std::shared_ptr<ConnectionEntry> connectionInfo_;  // its fields: under the pool's lock
    std::atomic<unsigned long long> requestID_{0};
    std::string runLoopMode_ = std::string(platform::kDefaultRunLoopMode);
    std::atomic<bool> isSynchronous_{false};
    // The loop the request runs on, held weakly: a loop that has gone is never called.
    std::weak_ptr<platform::RunLoop> requestLoop_ GUARDED_BY(requestLock_);
    std::atomic<bool> waiting_{false};  // a synchronous caller is running its loop for us
    std::atomic<int> authenticationNeeded_{0};
    std::shared_ptr<platform::HTTPAuthentication> requestAuthentication_ GUARDED_BY(requestLock_);
    std::shared_ptr<platform::HTTPAuthentication> proxyAuthentication_ GUARDED_BY(requestLock_);
    struct AuthenticationInfo {
        std::optional<std::string> realm, proxyRealm;
        std::string proxyScheme;
        // The scheme asked for names an account domain (NTLM).
        bool needsAccountDomain = false, proxyNeedsAccountDomain = false;
        platform::HTTPCredentialsPtr credentials, proxyCredentials;
    };
    AuthenticationInfo authInfo_ GUARDED_BY(resultMutex_);
    std::atomic<int> authenticationRetryCount_{0};
    std::atomic<int> proxyAuthenticationRetryCount_{0};
    std::atomic<bool> awaitingCredentials_{false};
    struct PACScriptRun;
    std::shared_ptr<PACScriptRun> PACScriptRun_ GUARDED_BY(requestLock_);
    NetHTTPRequestPtr PACFileRequest_ GUARDED_BY(requestLock_);
    bool proxyChosen_ GUARDED_BY(requestLock_) = false;
    // Runs once when this request ends, however it ends, on its own thread.
    std::mutex endedHookMutex_;
    std::function<void()> endedHook_;
    std::atomic<bool> didUseCachedResponse_{false};
    std::atomic<bool> sentAuthorization_{false};
    bool updatedProgress_ GUARDED_BY(requestLock_) = false;  // the single step of inaccurate progress is out
    std::atomic<bool> shouldResetUploadProgress_{true};
    std::atomic<bool> shouldResetDownloadProgress_{true};

    // ---- state flags, read anywhere ----
    std::atomic<bool> started_{false};
    std::atomic<bool> inProgress_{false};
    std::atomic<bool> complete_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> downloadComplete_{false};
    std::atomic<bool> queued_{false};
};
