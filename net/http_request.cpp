// Request object and lifecycle: creation, the two ways of running, the
// network thread and the shared queue, cancelling, delivery of events to the
// main thread, failure and completion.
#include "net/http_request.h"

#include <unistd.h>

#include <deque>
#include <future>
#include <set>
#include <thread>

#include "net/http_request_internal.h"
#include "platform/foundation/log.h"

using platform::NetErrorPtr;
using platform::RunLoop;

// ---- class-wide state ----

namespace {

std::atomic<double> gDefaultTimeOut{10.0};
std::atomic<NetCacheDelegate*> gDefaultCache{nullptr};

// The shared error objects, made once.
const NetErrorPtr& sharedError(long code) {
    static const NetErrorPtr timedOut = netRequestError(NetRequestTimedOutErrorType, "The request timed out");
    static const NetErrorPtr auth = netRequestError(NetAuthenticationErrorType, "Authentication needed");
    static const NetErrorPtr cancelled = netRequestError(NetRequestCancelledErrorType, "The request was cancelled");
    static const NetErrorPtr badURL =
        netRequestError(NetUnableToCreateRequestErrorType, "Unable to create request (bad url?)");
    static const NetErrorPtr redirects =
        netRequestError(NetTooMuchRedirectionErrorType, "The request failed because it redirected too many times");
    switch (code) {
        case NetRequestTimedOutErrorType: return timedOut;
        case NetAuthenticationErrorType: return auth;
        case NetRequestCancelledErrorType: return cancelled;
        case NetUnableToCreateRequestErrorType: return badURL;
        default: return redirects;
    }
}

}  // namespace

NetErrorPtr netSharedError(long code) { return sharedError(code); }

ConnectionPool& ConnectionPool::shared() {
    static ConnectionPool* pool = new ConnectionPool;
    return *pool;
}

// One thread, made on first use, serves every asynchronous request. It runs
// its loop in the default mode for the life of the process; a keep-alive
// source means the loop never returns for lack of work.
class NetHTTPRequest::NetworkThread {
public:
    static RunLoop& loop() {
        static NetworkThread* thread = new NetworkThread;
        return *thread->loop_;
    }

private:
    NetworkThread() {
        std::promise<RunLoop*> ready;
        std::thread([&ready] {
            platform::setCurrentThreadName("net-requests");
            RunLoop& loop = RunLoop::current();
            auto keepAlive = platform::RunLoopSource::create([] {});
            loop.addSource(keepAlive, platform::kDefaultRunLoopMode);
            ready.set_value(&loop);
            while (true) loop.run();
        }).detach();
        loop_ = ready.get_future().get();
    }
    RunLoop* loop_ = nullptr;
};

// At most four requests execute at once; the rest wait in the order added.
class NetHTTPRequest::SharedQueue {
public:
    static SharedQueue& shared() {
        static SharedQueue* q = new SharedQueue;
        return *q;
    }
    void add(NetHTTPRequestPtr r) {
        {
            std::lock_guard lock(mutex_);
            if (executing_.size() >= static_cast<std::size_t>(kMaxConcurrentRequests)) {
                waiting_.push_back(std::move(r));
                return;
            }
            executing_.insert(r);
        }
        r->start();
    }
    void finished(const NetHTTPRequestPtr& r) {
        NetHTTPRequestPtr next;
        {
            std::lock_guard lock(mutex_);
            if (!executing_.erase(r)) return;
            if (!waiting_.empty()) {
                next = std::move(waiting_.front());
                waiting_.pop_front();
                executing_.insert(next);
            }
        }
        if (next) next->start();
    }
    int executing() {
        std::lock_guard lock(mutex_);
        return static_cast<int>(executing_.size());
    }

private:
    std::mutex mutex_;
    std::set<NetHTTPRequestPtr> executing_;
    std::deque<NetHTTPRequestPtr> waiting_;
};

double NetHTTPRequest::defaultTimeOutSeconds() { return gDefaultTimeOut.load(); }
void NetHTTPRequest::setDefaultTimeOutSeconds(double seconds) { gDefaultTimeOut = seconds; }
NetCacheDelegate* NetHTTPRequest::defaultCache() { return gDefaultCache.load(); }
void NetHTTPRequest::setDefaultCache(NetCacheDelegate* cache) { gDefaultCache = cache; }
int NetHTTPRequest::executingRequestCount() { return SharedQueue::shared().executing(); }

// ---- creation ----

NetHTTPRequest::NetHTTPRequest(Passkey) {}

NetHTTPRequest::~NetHTTPRequest() {
    if (statusTimer_) statusTimer_->invalidate();
    if (postBodyWriteFd_ >= 0) ::close(postBodyWriteFd_);
    if (readStream_) readStream_->close();
    if (fileDownloadOutputFd_ >= 0) ::close(fileDownloadOutputFd_);
    if (inflatedFileDownloadOutputFd_ >= 0) ::close(inflatedFileDownloadOutputFd_);
    if (downloadFileInUse_) {
        if (!allowResumeForFileDownloads_ && !temporaryFileDownloadPath_.empty())
            ::unlink(temporaryFileDownloadPath_.c_str());
        if (!temporaryUncompressedDataDownloadPath_.empty()) ::unlink(temporaryUncompressedDataDownloadPath_.c_str());
    }
    // Temporary body files never outlive their request.
    if (didCreateTemporaryPostDataFile_) {
        if (!postBodyFilePath_.empty()) ::unlink(postBodyFilePath_.c_str());
        if (!compressedPostBodyFilePath_.empty()) ::unlink(compressedPostBodyFilePath_.c_str());
    }
}

NetHTTPRequestPtr NetHTTPRequest::requestWithURL(std::optional<platform::URL> url) {
    return make<NetHTTPRequest>(std::move(url));
}

NetHTTPRequestPtr NetHTTPRequest::requestWithURL(std::optional<platform::URL> url, NetCacheDelegate* cache,
                                                 int policy) {
    auto r = requestWithURL(std::move(url));
    r->setDownloadCache(cache);
    r->setCachePolicy(policy);
    return r;
}

NetHTTPRequestPtr NetHTTPRequest::makeEmptyOfSameClass() const { return make<NetHTTPRequest>(std::nullopt); }

void NetHTTPRequest::initWithURL(std::optional<platform::URL> url) {
    requestMethod_ = "GET";
    runLoopMode_ = std::string(platform::kDefaultRunLoopMode);
    shouldAttemptPersistentConnection_ = true;
    persistentConnectionTimeoutSeconds_ = 60;
    shouldPresentCredentialsBeforeChallenge_ = true;
    shouldRedirect_ = true;
    showAccurateProgress_ = true;
    allowCompressedResponse_ = true;
    shouldWaitToInflateCompressedResponses_ = true;
    defaultResponseEncoding_ = NetISOLatin1StringEncoding;
    timeOutSeconds_ = defaultTimeOutSeconds();
    useSessionPersistence_ = true;
    useCookiePersistence_ = true;
    validatesSecureCertificate_ = true;
    requestCookies_.clear();
    didStartSelector_ = [](NetHTTPRequestDelegate& d, const NetHTTPRequestPtr& r) { d.requestStarted(r); };
    didReceiveResponseHeadersSelector_ = [](NetHTTPRequestDelegate& d, const NetHTTPRequestPtr& r,
                                            const NetHeaderList& h) { d.requestDidReceiveResponseHeaders(r, h); };
    didFinishSelector_ = [](NetHTTPRequestDelegate& d, const NetHTTPRequestPtr& r) { d.requestFinished(r); };
    didFailSelector_ = [](NetHTTPRequestDelegate& d, const NetHTTPRequestPtr& r) { d.requestFailed(r); };
    setURL(std::move(url));
    downloadCache_ = defaultCache();
}

// ---- accessors guarded for other threads ----

std::optional<platform::URL> NetHTTPRequest::url() const {
    std::lock_guard lock(resultMutex_);
    return url_;
}

void NetHTTPRequest::setURL(std::optional<platform::URL> url) {
    std::lock_guard lock(resultMutex_);
    if (url_.has_value() == url.has_value() && (!url || *url_ == *url)) return;
    url_ = std::move(url);
    request_.reset();
    redirectURL_.reset();
}

std::optional<platform::URL> NetHTTPRequest::originalURL() const {
    std::lock_guard lock(resultMutex_);
    return originalURL_;
}

std::optional<platform::URL> NetHTTPRequest::redirectURL() const {
    std::lock_guard lock(resultMutex_);
    return redirectURL_;
}

std::shared_ptr<NetHTTPRequestDelegate> NetHTTPRequest::delegate() const {
    std::lock_guard lock(resultMutex_);
    return delegate_.lock();
}

void NetHTTPRequest::setDelegate(std::weak_ptr<NetHTTPRequestDelegate> delegate) {
    std::lock_guard lock(resultMutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<NetRequestQueueHooks> NetHTTPRequest::queue() const {
    std::lock_guard lock(resultMutex_);
    return queue_;
}

void NetHTTPRequest::setQueue(std::shared_ptr<NetRequestQueueHooks> queue) {
    std::lock_guard lock(resultMutex_);
    queue_ = std::move(queue);
}

bool NetHTTPRequest::isCancelled() const {
    std::lock_guard lock(const_cast<std::recursive_mutex&>(cancelledLock_));
    return cancelled_;
}

int NetHTTPRequest::responseStatusCode() const {
    std::lock_guard lock(resultMutex_);
    return responseStatusCode_;
}

std::string NetHTTPRequest::responseStatusMessage() const {
    std::lock_guard lock(resultMutex_);
    return responseStatusMessage_;
}

NetHeaderList NetHTTPRequest::responseHeaders() const {
    std::lock_guard lock(resultMutex_);
    return responseHeaders_.value_or(NetHeaderList{});
}

std::optional<std::string> NetHTTPRequest::responseHeader(std::string_view name) const {
    std::lock_guard lock(resultMutex_);
    if (!responseHeaders_) return std::nullopt;
    for (const auto& [k, v] : *responseHeaders_)
        if (k == name) return v;
    return std::nullopt;
}

std::vector<platform::HTTPCookie> NetHTTPRequest::responseCookies() const {
    std::lock_guard lock(resultMutex_);
    return responseCookies_;
}

NetErrorPtr NetHTTPRequest::error() const {
    std::lock_guard lock(resultMutex_);
    return error_;
}

std::optional<NetBytes> NetHTTPRequest::rawResponseData() const {
    std::lock_guard lock(resultMutex_);
    return rawResponseData_;
}

bool NetHTTPRequest::isResponseCompressed() const {
    auto enc = responseHeader("Content-Encoding");
    return enc && enc->find("gzip") != std::string::npos;
}

std::optional<NetBytes> NetHTTPRequest::responseData() const {
    auto raw = rawResponseData();
    if (!raw) return std::nullopt;
    if (isResponseCompressed() && shouldWaitToInflateCompressedResponses_) {
        return NetDataDecompressor::uncompressData(*raw, nullptr);
    }
    return raw;
}

std::optional<std::string> NetHTTPRequest::responseString() const {
    auto data = responseData();
    if (!data) return std::nullopt;
    std::string_view bytes(reinterpret_cast<const char*>(data->data()), data->size());
    auto enc = foundationEncoding(responseEncoding());
    return platform::decode(bytes, enc.value_or(platform::Encoding::Latin1));
}

long NetHTTPRequest::connectionID() const {
    std::lock_guard lock(ConnectionPool::shared().mutex);
    return connectionInfo_ ? connectionInfo_->id : 0;
}

// ---- callbacks ----

#define NET_BLOCK_SETTER(setter, field, Type) \
    void NetHTTPRequest::setter(Type b) {     \
        std::lock_guard lock(resultMutex_);   \
        blocks_->field = std::move(b);        \
    }
NET_BLOCK_SETTER(setStartedBlock, started, BasicBlock)
NET_BLOCK_SETTER(setHeadersReceivedBlock, headersReceived, HeadersBlock)
NET_BLOCK_SETTER(setCompletionBlock, completion, BasicBlock)
NET_BLOCK_SETTER(setFailedBlock, failure, BasicBlock)
NET_BLOCK_SETTER(setBytesReceivedBlock, bytesReceived, SizeBlock)
NET_BLOCK_SETTER(setBytesSentBlock, bytesSent, SizeBlock)
NET_BLOCK_SETTER(setDownloadSizeIncrementedBlock, downloadSizeIncremented, SizeIncrementBlock)
NET_BLOCK_SETTER(setUploadSizeIncrementedBlock, uploadSizeIncremented, SizeIncrementBlock)
NET_BLOCK_SETTER(setDataReceivedBlock, dataReceived, DataBlock)
NET_BLOCK_SETTER(setAuthenticationNeededBlock, authenticationNeeded, BasicBlock)
NET_BLOCK_SETTER(setProxyAuthenticationNeededBlock, proxyAuthenticationNeeded, BasicBlock)
NET_BLOCK_SETTER(setRequestRedirectedBlock, redirected, BasicBlock)
#undef NET_BLOCK_SETTER

void NetHTTPRequest::releaseBlocksOnMainThread() {
    std::shared_ptr<Blocks> old;
    {
        std::lock_guard lock(resultMutex_);
        old = std::move(blocks_);
        blocks_ = std::make_shared<Blocks>();
    }
    // Closures are released on the main thread, where they were meant to run.
    platform::performOnMainThread([old = std::move(old)]() mutable { old.reset(); }, platform::isMainThread());
}

template <typename Block>
Block NetHTTPRequest::block(Block Blocks::*field) const {
    std::lock_guard lock(resultMutex_);
    return (*blocks_).*field;
}

// ---- running ----

void NetHTTPRequest::startSynchronous() {
    {
        std::lock_guard lock(cancelledLock_);
        isSynchronous_ = true;
        runLoopMode_ = NetHTTPRequestRunLoopMode;
        requestLoop_ = &RunLoop::current();
    }
    inProgress_ = true;
    if (!isCancelled() && !complete_) {
        main();
        // Wait for the end for good: between a redirect and its continuation the
        // request is complete but not finished, and must not return yet.
        waiting_ = true;
        while (!finished_) requestLoop_->run(NetHTTPRequestRunLoopMode, platform::kDistantFuture, true);
        waiting_ = false;
    }
    inProgress_ = false;
    // The calling thread's loop is ours only while we wait in it: that thread
    // may end, and a later cancel must not reach (or be stranded in) its loop.
    std::lock_guard lock(cancelledLock_);
    requestLoop_ = nullptr;
}

void NetHTTPRequest::startAsynchronous() {
    queued_ = true;
    SharedQueue::shared().add(shared_from_this());
}

void NetHTTPRequest::start() {
    {
        std::lock_guard lock(cancelledLock_);
        requestLoop_ = &NetworkThread::loop();
    }
    inProgress_ = true;
    NetworkThread::loop().perform([self = shared_from_this()] { self->main(); }, platform::defaultModes());
}

void NetHTTPRequest::performOnRequestThread(std::function<void()> fn) {
    // Held, not just pointed at: a synchronous caller's thread may return and
    // end its loop as soon as the lock is released.
    std::shared_ptr<RunLoop> loop;
    std::string mode;
    {
        std::lock_guard lock(cancelledLock_);
        if (requestLoop_) loop = requestLoop_->shared_from_this();
        mode = runLoopMode_;
    }
    if (!loop) {
        NetworkThread::loop().perform(std::move(fn), platform::defaultModes());
    } else {
        loop->perform(std::move(fn), {mode});
    }
}

void NetHTTPRequest::cancel() {
    performOnRequestThread([self = shared_from_this()] { self->cancelOnRequestThread(); });
}

void NetHTTPRequest::clearDelegatesAndCancel() {
    {
        std::lock_guard lock(cancelledLock_);
        {
            std::lock_guard r(resultMutex_);
            delegate_.reset();
            queue_.reset();
        }
        releaseBlocksOnMainThread();
    }
    cancel();
}

void NetHTTPRequest::cancelOnRequestThread() {
    std::lock_guard lock(cancelledLock_);
    if (cancelled_ || complete_) return;
    auto keep = shared_from_this();
    failWithError(sharedError(NetRequestCancelledErrorType));
    complete_ = true;
    cancelLoad();
    cancelled_ = true;
}

void NetHTTPRequest::failWithError(NetErrorPtr error) {
    std::lock_guard lock(cancelledLock_);
    complete_ = true;
    if (error && error->code != NetAuthenticationErrorType && error->code != NetTooMuchRedirectionErrorType) {
        auto& pool = ConnectionPool::shared();
        {
            std::lock_guard plock(pool.mutex);
            if (connectionInfo_) {
                connectionInfo_->request.reset();
                pool.remove(connectionInfo_);
            }
        }
        destroyReadStream();
    }
    if (connectionCanBeReused_ && connectionInfo_) {
        std::lock_guard plock(ConnectionPool::shared().mutex);
        connectionInfo_->expires =
            platform::addSaturating(platform::now(), platform::fromSeconds(persistentConnectionTimeoutSeconds_));
    }
    {
        std::lock_guard r(resultMutex_);
        if (cancelled_ || error_) return;
        error_ = error;
    }
    auto main = mainRequest();
    if (main) {
        {
            std::lock_guard r(main->resultMutex_);
            if (!main->error_) main->error_ = error;
        }
        main->deliver([](const NetHTTPRequestPtr& m) { m->reportFailure(); });
    } else {
        deliver([](const NetHTTPRequestPtr& r) { r->reportFailure(); });
    }
    if (inProgress_) markAsFinished();
}

void NetHTTPRequest::markAsFinished() {
    auto keep = shared_from_this();
    if (finished_.exchange(true)) return;
    inProgress_ = false;
    if (statusTimer_) {
        statusTimer_->invalidate();
        statusTimer_.reset();
    }
    // The body file lives until here: retries and 307 redirects send it again.
    if (didCreateTemporaryPostDataFile_ && authenticationNeeded_ == 0) {
        removeTemporaryUploadFile();
        removeTemporaryCompressedUploadFile();
        didCreateTemporaryPostDataFile_ = false;
    }
    // Ends the wait of a synchronous caller (or one turn of the network
    // thread's loop). A request that ended before anyone waited leaves no stop
    // behind to cut short the thread's next, unrelated run.
    if (requestLoop_ && (!isSynchronous_ || waiting_)) requestLoop_->stop();
    if (queued_) SharedQueue::shared().finished(keep);
}

void NetHTTPRequest::cancelLoad() {
    destroyReadStream();
    if (postBodyReadStream_) {
        postBodyReadStream_->close();
        postBodyReadStream_.reset();
    }
    bool hadBody;
    {
        std::lock_guard r(resultMutex_);
        hadBody = rawResponseData_.has_value();
        rawResponseData_.reset();
    }
    if (!hadBody) discardDownloadFiles();
    std::lock_guard r(resultMutex_);
    responseHeaders_.reset();
}

// ---- deliveries ----

void NetHTTPRequest::deliver(std::function<void(const NetHTTPRequestPtr&)> fn) {
    platform::performOnMainThread([self = shared_from_this(), fn = std::move(fn)] { fn(self); }, false);
}

namespace {
bool quietGuard(const NetHTTPRequest& r) { return r.error() == nullptr && r.mainRequest() == nullptr; }
}  // namespace

void NetHTTPRequest::requestStarted() {
    if (!quietGuard(*this)) return;  // tested when the event happens, on the request's thread
    deliver([](const NetHTTPRequestPtr& r) {
        if (auto d = r->delegate(); d && r->didStartSelector_) r->didStartSelector_(*d, r);
        if (auto q = r->queue()) q->requestStarted(r);
        BasicBlock b = r->block(&Blocks::started);
        if (b) b();
    });
}

void NetHTTPRequest::requestReceivedResponseHeaders(const NetHeaderList& headers) {
    if (!quietGuard(*this)) return;  // tested when the event happens, on the request's thread
    deliver([headers](const NetHTTPRequestPtr& r) {
        if (auto d = r->delegate(); d && r->didReceiveResponseHeadersSelector_)
            r->didReceiveResponseHeadersSelector_(*d, r, headers);
        if (auto q = r->queue()) q->requestDidReceiveResponseHeaders(r, headers);
        HeadersBlock b = r->block(&Blocks::headersReceived);
        if (b) b(headers);
    });
}

void NetHTTPRequest::requestRedirected() {
    if (!quietGuard(*this)) return;  // tested when the event happens, on the request's thread
    deliver([](const NetHTTPRequestPtr& r) {
        if (auto d = r->delegate()) d->requestRedirected(r);
        BasicBlock b = r->block(&Blocks::redirected);
        if (b) b();
    });
}

void NetHTTPRequest::requestWillRedirectToURL(const platform::URL& url) {
    if (!quietGuard(*this)) return;  // tested when the event happens, on the request's thread
    deliver([url](const NetHTTPRequestPtr& r) {
        if (auto d = r->delegate(); d && r->willRedirectSelector_) r->willRedirectSelector_(*d, r, url);
        if (auto q = r->queue(); q && q->handlesRedirects()) q->requestWillRedirectToURL(r, url);
    });
}

void NetHTTPRequest::passOnReceivedData(const NetBytes& chunk) {
    deliver([chunk](const NetHTTPRequestPtr& r) {
        if (auto d = r->delegate(); d && r->didReceiveDataSelector_) r->didReceiveDataSelector_(*d, r, chunk);
        DataBlock b = r->block(&Blocks::dataReceived);
        if (b) b(chunk);
    });
}

void NetHTTPRequest::requestFinished() {
    if (error() || mainRequest()) return;
    deliver([](const NetHTTPRequestPtr& r) { r->reportFinished(); });
}

void NetHTTPRequest::reportFinished() {
    if (auto d = delegate(); d && didFinishSelector_) didFinishSelector_(*d, shared_from_this());
    if (auto q = queue()) q->requestFinished(shared_from_this());
    BasicBlock b = block(&Blocks::completion);
    if (b) b();
}

void NetHTTPRequest::reportFailure() {
    if (auto d = delegate(); d && didFailSelector_) didFailSelector_(*d, shared_from_this());
    if (auto q = queue()) q->requestFailed(shared_from_this());
    BasicBlock b = block(&Blocks::failure);
    if (b) b();
}

bool NetHTTPRequest::wantsDataChunks() const {
    std::lock_guard lock(resultMutex_);
    return blocks_->dataReceived || (didReceiveDataSelector_ && !delegate_.expired());
}

// ---- copies ----

void NetHTTPRequest::copyInto(NetHTTPRequest& o) const {
    o.delegate_ = delegate_;
    o.requestMethod_ = requestMethod_;
    o.postBody_ = postBody_;
    o.shouldStreamPostDataFromDisk_ = shouldStreamPostDataFromDisk_;
    o.postBodyFilePath_ = postBodyFilePath_;
    o.requestHeaders_ = requestHeaders_;
    o.requestCookies_ = requestCookies_;
    o.useCookiePersistence_ = useCookiePersistence_;
    o.useKeychainPersistence_ = useKeychainPersistence_;
    o.useSessionPersistence_ = useSessionPersistence_;
    o.allowCompressedResponse_ = allowCompressedResponse_;
    o.downloadDestinationPath_ = downloadDestinationPath_;
    o.temporaryFileDownloadPath_ = temporaryFileDownloadPath_;
    o.username_ = username_;
    o.password_ = password_;
    o.domain_ = domain_;
    o.proxyHost_ = proxyHost_;
    o.proxyPort_ = proxyPort_;
    o.proxyType_ = proxyType_;
    o.postLength_ = postLength_;
    o.haveBuiltPostBody_ = haveBuiltPostBody_;
    o.didStartSelector_ = didStartSelector_;
    o.didFinishSelector_ = didFinishSelector_;
    o.didFailSelector_ = didFailSelector_;
    o.timeOutSeconds_ = timeOutSeconds_;
    o.showAccurateProgress_ = showAccurateProgress_;
    o.defaultResponseEncoding_ = defaultResponseEncoding_;
    o.allowResumeForFileDownloads_ = allowResumeForFileDownloads_;
    o.userInfo_ = userInfo_.copy();
    o.useHTTPVersionOne_ = useHTTPVersionOne_;
    o.shouldRedirect_ = shouldRedirect_;
    o.validatesSecureCertificate_ = validatesSecureCertificate_;
    o.clientCertificates_ = clientCertificates_;
    o.shouldPresentCredentialsBeforeChallenge_ = shouldPresentCredentialsBeforeChallenge_;
    o.numberOfTimesToRetryOnTimeout_ = numberOfTimesToRetryOnTimeout_;
    o.shouldUseRFC2616RedirectBehaviour_ = shouldUseRFC2616RedirectBehaviour_;
    o.shouldAttemptPersistentConnection_ = shouldAttemptPersistentConnection_;
    o.persistentConnectionTimeoutSeconds_ = persistentConnectionTimeoutSeconds_;
}

NetHTTPRequestPtr NetHTTPRequest::copy() const {
    auto o = makeEmptyOfSameClass();
    o->setURL(url());
    copyInto(*o);
    return o;
}

NetHTTPRequestPtr NetHTTPRequest::HEADRequest() {
    auto h = makeEmptyOfSameClass();
    h->setURL(url());
    h->requestHeaders_ = requestHeaders_;
    h->requestCookies_ = requestCookies_;
    h->useCookiePersistence_ = useCookiePersistence_;
    h->useKeychainPersistence_ = useKeychainPersistence_;
    h->useSessionPersistence_ = useSessionPersistence_;
    h->allowCompressedResponse_ = allowCompressedResponse_;
    h->username_ = username_;
    h->password_ = password_;
    h->domain_ = domain_;
    h->proxyHost_ = proxyHost_;
    h->proxyPort_ = proxyPort_;
    h->proxyType_ = proxyType_;
    h->timeOutSeconds_ = timeOutSeconds_;
    h->useHTTPVersionOne_ = useHTTPVersionOne_;
    h->validatesSecureCertificate_ = validatesSecureCertificate_;
    h->clientCertificates_ = clientCertificates_;
    h->shouldPresentCredentialsBeforeChallenge_ = shouldPresentCredentialsBeforeChallenge_;
    h->numberOfTimesToRetryOnTimeout_ = numberOfTimesToRetryOnTimeout_;
    h->shouldUseRFC2616RedirectBehaviour_ = shouldUseRFC2616RedirectBehaviour_;
    h->shouldAttemptPersistentConnection_ = shouldAttemptPersistentConnection_;
    h->persistentConnectionTimeoutSeconds_ = persistentConnectionTimeoutSeconds_;
    h->mainRequest_ = shared_from_this();
    h->requestMethod_ = "HEAD";
    return h;
}
