// Request object and lifecycle: creation, the two ways of running, the
// network thread and the shared queue, cancelling, delivery of events to the
// main thread, failure and completion.
#include "net/http_request.h"

#include <unistd.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>

#include "net/http_request_internal.h"
#include "platform/foundation/log.h"
#include "platform/net/network_runtime.h"
#include "platform/foundation/no_destructor.h"

using platform::MutexLock;
using platform::NetErrorPtr;
using platform::RunLoop;

// ---- class-wide state ----

namespace {

std::atomic<double> gDefaultTimeOut{10.0};
std::atomic<unsigned long long> gDefaultMaxResponseBodySize{NetHTTPRequest::kDefaultMaxResponseBodySize};
std::mutex gDefaultCacheMutex;
platform::NoDestructor<std::weak_ptr<NetCacheDelegate>> gDefaultCache;  // read by requests on any thread

// The shared error objects, made once and never destroyed (a request may
// still fail while the process exits).
const NetErrorPtr& sharedError(long code) {
    static const auto* timedOut =
        new NetErrorPtr(netRequestError(NetRequestTimedOutErrorType, "The request timed out"));
    static const auto* auth = new NetErrorPtr(netRequestError(NetAuthenticationErrorType, "Authentication needed"));
    static const auto* cancelled =
        new NetErrorPtr(netRequestError(NetRequestCancelledErrorType, "The request was cancelled"));
    static const auto* badURL =
        new NetErrorPtr(netRequestError(NetUnableToCreateRequestErrorType, "Unable to create request (bad url?)"));
    static const auto* redirects = new NetErrorPtr(
        netRequestError(NetTooMuchRedirectionErrorType, "The request failed because it redirected too many times"));
    switch (code) {
        case NetRequestTimedOutErrorType: return *timedOut;
        case NetAuthenticationErrorType: return *auth;
        case NetRequestCancelledErrorType: return *cancelled;
        case NetUnableToCreateRequestErrorType: return *badURL;
        default: return *redirects;
    }
}

}  // namespace

NetErrorPtr netSharedError(long code) { return sharedError(code); }

ConnectionPool& ConnectionPool::shared() {
    static ConnectionPool* pool = new ConnectionPool;
    return *pool;
}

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
            if (executing_.size() >= static_cast<std::size_t>(limit_)) {
                int priority = priorityLocked(r);
                auto at = std::find_if(waiting_.begin(), waiting_.end(),
                                       [&](const NetHTTPRequestPtr& w) { return priorityLocked(w) < priority; });
                waiting_.insert(at, std::move(r));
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
            priorities_.erase(r);
            if (!executing_.erase(r)) return;
            if (!waiting_.empty() && executing_.size() < static_cast<std::size_t>(limit_)) {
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
    void setPriority(const std::shared_ptr<const NetHTTPRequest>& r, int priority) {
        std::lock_guard lock(mutex_);
        std::erase_if(priorities_, [](const auto& e) { return e.first.expired(); });
        if (priority == 0)
            priorities_.erase(r);
        else
            priorities_[r] = priority;
    }
    int limit() {
        std::lock_guard lock(mutex_);
        return limit_;
    }
    // Raised for a script request that runs while its request waits, so
    // waiting requests can never hold every place; lowered when it ends.
    void changeLimit(int delta) {
        std::vector<NetHTTPRequestPtr> starting;
        {
            std::lock_guard lock(mutex_);
            limit_ += delta;
            while (!waiting_.empty() && executing_.size() < static_cast<std::size_t>(limit_)) {
                starting.push_back(std::move(waiting_.front()));
                waiting_.pop_front();
                executing_.insert(starting.back());
            }
        }
        for (auto& r : starting) r->start();
    }
    // On the network thread as it stops: every request still queued or
    // running is cancelled (each reports its cancel once).
    void cancelAll() {
        std::deque<NetHTTPRequestPtr> waiting;
        std::set<NetHTTPRequestPtr> executing;
        {
            std::lock_guard lock(mutex_);
            waiting.swap(waiting_);
            executing.swap(executing_);
            priorities_.clear();
        }
        for (auto& r : waiting) r->cancelOnRequestThread();
        for (auto& r : executing) r->cancelOnRequestThread();
    }

private:
    int priorityLocked(const NetHTTPRequestPtr& r) const {
        auto it = priorities_.find(r);
        return it == priorities_.end() ? 0 : it->second;
    }

    std::mutex mutex_;
    // Of requests not yet finished; 0 when absent. Held weakly: a request that
    // goes away unstarted leaves an entry that matches nothing.
    std::map<std::weak_ptr<const NetHTTPRequest>, int, std::owner_less<>> priorities_;
    std::set<NetHTTPRequestPtr> executing_;
    std::deque<NetHTTPRequestPtr> waiting_;
    int limit_ = kMaxConcurrentRequests;
};

// The network thread's loop, from the network runtime (which starts and joins
// the thread). When the runtime stops, what still runs there is cancelled.
std::shared_ptr<RunLoop> NetHTTPRequest::networkLoop() {
    static std::once_flag hooked;
    std::call_once(hooked,
                   [] { platform::NetworkRuntime::shared().addStopHook([] { SharedQueue::shared().cancelAll(); }); });
    return platform::NetworkRuntime::shared().requestLoop();
}

double NetHTTPRequest::defaultTimeOutSeconds() { return gDefaultTimeOut.load(); }
unsigned long long NetHTTPRequest::defaultMaxResponseBodySize() { return gDefaultMaxResponseBodySize.load(); }
void NetHTTPRequest::setDefaultMaxResponseBodySize(unsigned long long bytes) { gDefaultMaxResponseBodySize = bytes; }
void NetHTTPRequest::setDefaultTimeOutSeconds(double seconds) { gDefaultTimeOut = seconds; }
std::shared_ptr<NetCacheDelegate> NetHTTPRequest::defaultCache() {
    std::lock_guard lock(gDefaultCacheMutex);
    return gDefaultCache->lock();
}
void NetHTTPRequest::setDefaultCache(std::weak_ptr<NetCacheDelegate> cache) {
    std::lock_guard lock(gDefaultCacheMutex);
    *gDefaultCache = std::move(cache);
}
int NetHTTPRequest::executingRequestCount() { return SharedQueue::shared().executing(); }
void ConnectionPool::setQueuePriority(const NetHTTPRequest& r, int priority) {
    NetHTTPRequest::SharedQueue::shared().setPriority(r.shared_from_this(), priority);
}
int NetHTTPRequest::sharedQueueConcurrencyLimit() { return SharedQueue::shared().limit(); }
void NetHTTPRequest::changeSharedQueueLimit(int delta) { SharedQueue::shared().changeLimit(delta); }

// ---- creation ----

NetHTTPRequest::NetHTTPRequest(Passkey) {}

NetHTTPRequest::~NetHTTPRequest() NO_THREAD_SAFETY_ANALYSIS {
    if (statusTimer_) statusTimer_->invalidate();
    if (postBodyWriteFd_ >= 0) ::close(postBodyWriteFd_);
    if (readStream_) readStream_->close();
    if (fileDownloadOutputFd_ >= 0) ::close(fileDownloadOutputFd_);
    if (inflatedFileDownloadOutputFd_ >= 0) ::close(inflatedFileDownloadOutputFd_);
    if (downloadFileInUse_) {
        if (!options_.allowResumeForFileDownloads && !options_.temporaryFileDownloadPath.empty())
            ::unlink(options_.temporaryFileDownloadPath.c_str());
        if (!options_.temporaryUncompressedDataDownloadPath.empty())
            ::unlink(options_.temporaryUncompressedDataDownloadPath.c_str());
    }
    // Temporary body files never outlive their request.
    if (didCreateTemporaryPostDataFile_) {
        if (!options_.postBodyFilePath.empty()) ::unlink(options_.postBodyFilePath.c_str());
        if (!compressedPostBodyFilePath_.empty()) ::unlink(compressedPostBodyFilePath_.c_str());
    }
}

NetHTTPRequestPtr NetHTTPRequest::requestWithURL(std::optional<platform::URL> url) {
    return make<NetHTTPRequest>(std::move(url));
}

NetHTTPRequestPtr NetHTTPRequest::requestWithURL(std::optional<platform::URL> url,
                                                 std::weak_ptr<NetCacheDelegate> cache, int policy) {
    auto r = requestWithURL(std::move(url));
    r->setDownloadCache(std::move(cache));
    r->setCachePolicy(policy);
    return r;
}

NetHTTPRequestPtr NetHTTPRequest::makeEmptyOfSameClass() const { return make<NetHTTPRequest>(std::nullopt); }

void NetHTTPRequest::initWithURL(std::optional<platform::URL> url) {
    options_ = Options{};
    options_.timeOutSeconds = defaultTimeOutSeconds();
    options_.didStartSelector =
        share<Selector>([](NetHTTPRequestDelegate& d, const NetHTTPRequestPtr& r) { d.requestStarted(r); });
    options_.didReceiveResponseHeadersSelector =
        share<HeadersSelector>([](NetHTTPRequestDelegate& d, const NetHTTPRequestPtr& r, const NetHeaderList& h) {
            d.requestDidReceiveResponseHeaders(r, h);
        });
    options_.didFinishSelector =
        share<Selector>([](NetHTTPRequestDelegate& d, const NetHTTPRequestPtr& r) { d.requestFinished(r); });
    options_.didFailSelector =
        share<Selector>([](NetHTTPRequestDelegate& d, const NetHTTPRequestPtr& r) { d.requestFailed(r); });
    runLoopMode_ = std::string(platform::kDefaultRunLoopMode);
    setURL(std::move(url));
    options_.downloadCache.cache = defaultCache();
}

void NetHTTPRequest::setHeader(NetHeaderList& headers, const std::string& name, const std::string& value) {
    for (auto& [k, v] : headers) {
        if (k == name) {
            v = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

// ---- accessors guarded for other threads ----

std::optional<platform::URL> NetHTTPRequest::url() const {
    MutexLock lock(resultMutex_);
    return links_.url;
}

void NetHTTPRequest::setURL(std::optional<platform::URL> url) {
    MutexLock lock(resultMutex_);
    if (links_.url.has_value() == url.has_value() && (!url || *links_.url == *url)) return;
    links_.url = std::move(url);
    links_.redirectURL.reset();
}

std::optional<platform::URL> NetHTTPRequest::originalURL() const {
    MutexLock lock(resultMutex_);
    return links_.originalURL;
}

std::optional<platform::URL> NetHTTPRequest::redirectURL() const {
    MutexLock lock(resultMutex_);
    return links_.redirectURL;
}

std::shared_ptr<NetHTTPRequestDelegate> NetHTTPRequest::delegate() const {
    MutexLock lock(resultMutex_);
    return links_.delegate.lock();
}

void NetHTTPRequest::setDelegate(std::weak_ptr<NetHTTPRequestDelegate> delegate) {
    MutexLock lock(resultMutex_);
    links_.delegate = std::move(delegate);
}

std::shared_ptr<NetRequestQueueHooks> NetHTTPRequest::queue() const {
    MutexLock lock(resultMutex_);
    return links_.queue;
}

void NetHTTPRequest::setQueue(std::shared_ptr<NetRequestQueueHooks> queue) {
    MutexLock lock(resultMutex_);
    links_.queue = std::move(queue);
}

int NetHTTPRequest::responseStatusCode() const {
    MutexLock lock(resultMutex_);
    return results_.responseStatusCode;
}

std::string NetHTTPRequest::responseStatusMessage() const {
    MutexLock lock(resultMutex_);
    return results_.responseStatusMessage;
}

NetHeaderList NetHTTPRequest::responseHeaders() const {
    MutexLock lock(resultMutex_);
    return results_.responseHeaders.value_or(NetHeaderList{});
}

std::optional<std::string> NetHTTPRequest::responseHeader(std::string_view name) const {
    MutexLock lock(resultMutex_);
    if (!results_.responseHeaders) return std::nullopt;
    for (const auto& [k, v] : *results_.responseHeaders)
        if (k == name) return v;
    return std::nullopt;
}

bool NetHTTPRequest::haveResponseHeaders() const {
    MutexLock lock(resultMutex_);
    return results_.responseHeaders.has_value();
}

std::vector<platform::HTTPCookie> NetHTTPRequest::responseCookies() const {
    MutexLock lock(resultMutex_);
    return results_.responseCookies;
}

NetErrorPtr NetHTTPRequest::error() const {
    MutexLock lock(resultMutex_);
    return results_.error;
}

unsigned long long NetHTTPRequest::contentLength() const {
    MutexLock lock(resultMutex_);
    return results_.contentLength;
}

unsigned long long NetHTTPRequest::totalBytesRead() const {
    MutexLock lock(resultMutex_);
    return results_.totalBytesRead;
}

NetStringEncoding NetHTTPRequest::responseEncoding() const {
    MutexLock lock(resultMutex_);
    return results_.responseEncoding;
}

std::optional<NetBytes> NetHTTPRequest::rawResponseData() const {
    MutexLock lock(resultMutex_);
    return results_.rawResponseData;
}

unsigned long long NetHTTPRequest::peakResponseBytes() const {
    MutexLock lock(resultMutex_);
    return results_.peakResponseBytes;
}

bool NetHTTPRequest::compressedLocked() const {
    return results_.responseHeaders && netBodyCoding(*results_.responseHeaders) == NetBodyCoding::Inflate;
}

bool NetHTTPRequest::isResponseCompressed() const {
    MutexLock lock(resultMutex_);
    return compressedLocked();
}

// Inflated once, within the body limit; a body that cannot be inflated (cut
// short, or over the limit) has no data.
void NetHTTPRequest::inflateOnceLocked() const {
    if (results_.inflated || !results_.rawResponseData) return;
    results_.inflated = true;
    results_.inflatedResponseData =
        NetDataDecompressor::uncompressData(*results_.rawResponseData, &results_.inflateError, maxResponseBodySize());
    // A body over the limit is given up only once the limit's worth of it
    // (and a byte more) is inflated: that was held too.
    const bool over = results_.inflateError && results_.inflateError->code == NetResponseTooLargeErrorType;
    const unsigned long long inflated = over                            ? maxResponseBodySize() + 1
                                        : results_.inflatedResponseData ? results_.inflatedResponseData->size()
                                                                        : 0;
    results_.peakResponseBytes =
        std::max<unsigned long long>(results_.peakResponseBytes, results_.rawResponseData->size() + inflated);
}

std::optional<NetBytes> NetHTTPRequest::responseData() const {
    MutexLock lock(resultMutex_);
    if (!results_.rawResponseData) return std::nullopt;
    if (results_.responseHeaders && netBodyCoding(*results_.responseHeaders) == NetBodyCoding::Unsupported)
        return std::nullopt;
    if (compressedLocked() && options_.shouldWaitToInflateCompressedResponses) {
        inflateOnceLocked();
        return results_.inflatedResponseData;
    }
    return results_.rawResponseData;
}

bool NetHTTPRequest::holdsBodyInMemory() const {
    return options_.downloadDestinationPath.empty() && !wantsDataChunks();
}

void NetHTTPRequest::dropBody() {
    MutexLock lock(resultMutex_);
    results_.rawResponseData.reset();
    results_.inflatedResponseData.reset();
}

std::optional<std::string> NetHTTPRequest::responseString() const {
    auto data = responseData();
    if (!data) return std::nullopt;
    std::string_view bytes(reinterpret_cast<const char*>(data->data()), data->size());
    auto enc = foundationEncoding(responseEncoding());
    return platform::decode(bytes, enc.value_or(platform::Encoding::Latin1));
}

long NetHTTPRequest::connectionID() const {
    auto& pool = ConnectionPool::shared();
    MutexLock lock(pool.mutex);
    return connectionInfo_ ? connectionInfo_->id : 0;
}

// ---- callbacks ----

#define NET_BLOCK_SETTER(setter, field, Type) \
    void NetHTTPRequest::setter(Type b) {     \
        MutexLock lock(resultMutex_);         \
        links_.blocks->field = std::move(b);  \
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
        MutexLock lock(resultMutex_);
        old = std::move(links_.blocks);
        links_.blocks = std::make_shared<Blocks>();
    }
    // Closures are released on the main thread, where they were meant to run.
    platform::performOnMainThread([old = std::move(old)]() mutable { old.reset(); }, platform::isMainThread());
}

template <typename Block>
Block NetHTTPRequest::block(Block Blocks::*field) const {
    MutexLock lock(resultMutex_);
    return (*links_.blocks).*field;
}
// The progress reports read these from their own file.
template NetHTTPRequest::SizeBlock NetHTTPRequest::block(SizeBlock Blocks::*) const;
template NetHTTPRequest::SizeIncrementBlock NetHTTPRequest::block(SizeIncrementBlock Blocks::*) const;
template NetHTTPRequest::BasicBlock NetHTTPRequest::block(BasicBlock Blocks::*) const;

// ---- running ----

void NetHTTPRequest::startSynchronous() {
    started_ = true;
    std::shared_ptr<RunLoop> loop = RunLoop::current().shared_from_this();
    {
        MutexLock lock(requestLock_);
        isSynchronous_ = true;
        runLoopMode_ = NetHTTPRequestRunLoopMode;
        requestLoop_ = loop;
    }
    inProgress_ = true;
    if (!isCancelled() && !complete_) {
        main();
        // Wait for the end for good: between a redirect and its continuation the
        // request is complete but not finished, and must not return yet.
        waiting_ = true;
        while (!finished_) loop->run(NetHTTPRequestRunLoopMode, platform::kDistantFuture, true);
        waiting_ = false;
    }
    inProgress_ = false;
    // The calling thread's loop is ours only while we wait in it: that thread
    // may end, and a later cancel must not reach (or be stranded in) its loop.
    MutexLock lock(requestLock_);
    requestLoop_.reset();
}

void NetHTTPRequest::startAsynchronous() {
    started_ = true;
    queued_ = true;
    SharedQueue::shared().add(shared_from_this());
}

void NetHTTPRequest::start() {
    auto loop = networkLoop();
    if (!loop) {
        // The system refused the network thread: the request fails here,
        // before it ever ran, and hands its place in the queue on (outside
        // its lock: the next request's start may wait for the thread).
        {
            MutexLock lock(requestLock_);
            fail(netRequestError(NetConnectionFailureErrorType, "No thread could be started to run the request"));
            finished_ = true;
        }
        SharedQueue::shared().finished(shared_from_this());
        return;
    }
    {
        MutexLock lock(requestLock_);
        requestLoop_ = loop;
    }
    inProgress_ = true;
    loop->perform([self = shared_from_this()] { self->main(); }, platform::defaultModes());
}

void NetHTTPRequest::performOnRequestThread(std::function<void()> fn) {
    // Held, not just pointed at: a synchronous caller's thread may return and
    // end its loop as soon as the lock is released.
    std::shared_ptr<RunLoop> loop;
    std::string mode;
    {
        MutexLock lock(requestLock_);
        loop = requestLoop_.lock();
        mode = runLoopMode_;
    }
    if (loop) {
        loop->perform(std::move(fn), {mode});
    } else if (auto network = networkLoop()) {
        network->perform(std::move(fn), platform::defaultModes());
    }
    // Else the system refused the network thread and fn is dropped: a
    // request with no loop has not started (when its turn comes it runs, or
    // fails as above), or a stop withdrew its loop and cancelled it.
}

void NetHTTPRequest::cancel() {
    performOnRequestThread([self = shared_from_this()] { self->cancelOnRequestThread(); });
}

void NetHTTPRequest::clearDelegatesAndCancel() {
    {
        MutexLock lock(requestLock_);
        {
            MutexLock r(resultMutex_);
            links_.delegate.reset();
            links_.queue.reset();
        }
        releaseBlocksOnMainThread();
    }
    cancel();
}

void NetHTTPRequest::cancelOnRequestThread() {
    auto keep = shared_from_this();
    MutexLock lock(requestLock_);
    if (cancelled_ || complete_) return;
    fail(sharedError(NetRequestCancelledErrorType));
    complete_ = true;
    cancelLoad();
    cancelled_ = true;
}

void NetHTTPRequest::failWithError(NetErrorPtr error) {
    MutexLock lock(requestLock_);
    fail(std::move(error));
}

void NetHTTPRequest::fail(NetErrorPtr error) {
    complete_ = true;
    // What came of a body over the limit is let go of at once.
    if (error && error->domain == NetHTTPRequestErrorDomain && error->code == NetResponseTooLargeErrorType) dropBody();
    if (error && error->code != NetAuthenticationErrorType && error->code != NetTooMuchRedirectionErrorType) {
        auto& pool = ConnectionPool::shared();
        {
            MutexLock plock(pool.mutex);
            if (connectionInfo_) {
                connectionInfo_->request.reset();
                pool.remove(connectionInfo_);
            }
        }
        destroyReadStream();
    }
    if (connectionCanBeReused_ && connectionInfo_) {
        MutexLock plock(ConnectionPool::shared().mutex);
        connectionInfo_->expires = platform::addSaturating(
            platform::now(), platform::fromSeconds(options_.persistentConnectionTimeoutSeconds));
    }
    {
        MutexLock r(resultMutex_);
        if (cancelled_ || results_.error) return;
    }
    if (inProgress_ && answerFromCacheAfterFailure(error)) return;
    {
        MutexLock r(resultMutex_);
        if (cancelled_ || results_.error) return;
        results_.error = error;
    }
    // A request that fails before it ever ran has no finish to wait for.
    if (!inProgress_) runEndedHook();
    auto main = mainRequest();
    if (main) {
        {
            MutexLock r(main->resultMutex_);
            if (!main->results_.error) main->results_.error = error;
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
    // A stream kept for a credentials round stops counting as a running connection.
    unscheduleReadStream();
    // The body file lives until here: retries and 307 redirects send it again.
    if (didCreateTemporaryPostDataFile_ && authenticationNeeded_ == 0) {
        removeTemporaryUploadFiles();
        didCreateTemporaryPostDataFile_ = false;
    }
    // Ends the wait of a synchronous caller (or one turn of the network
    // thread's loop). A request that ended before anyone waited leaves no stop
    // behind to cut short the thread's next, unrelated run.
    if (auto loop = requestLoop_.lock(); loop && (!isSynchronous_ || waiting_)) loop->stop();
    if (queued_) SharedQueue::shared().finished(keep);
    runEndedHook();
}

void NetHTTPRequest::cancelLoad() {
    cancelPACFetch();
    destroyReadStream();
    if (postBodyReadStream_) {
        postBodyReadStream_->close();
        postBodyReadStream_.reset();
    }
    bool hadBody;
    {
        MutexLock r(resultMutex_);
        hadBody = results_.rawResponseData.has_value();
        results_.rawResponseData.reset();
        results_.inflatedResponseData.reset();
    }
    if (!hadBody) discardDownloadFiles();
    MutexLock r(resultMutex_);
    results_.responseHeaders.reset();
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
        if (auto d = r->delegate(); d && r->options_.didStartSelector) (*r->options_.didStartSelector)(*d, r);
        if (auto q = r->queue()) q->requestStarted(r);
        BasicBlock b = r->block(&Blocks::started);
        if (b) b();
    });
}

void NetHTTPRequest::requestReceivedResponseHeaders(const NetHeaderList& headers) {
    if (!quietGuard(*this)) return;  // tested when the event happens, on the request's thread
    deliver([headers](const NetHTTPRequestPtr& r) {
        if (auto d = r->delegate(); d && r->options_.didReceiveResponseHeadersSelector)
            (*r->options_.didReceiveResponseHeadersSelector)(*d, r, headers);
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
        if (auto d = r->delegate(); d && r->options_.willRedirectSelector)
            (*r->options_.willRedirectSelector)(*d, r, url);
        if (auto q = r->queue(); q && q->handlesRedirects()) q->requestWillRedirectToURL(r, url);
    });
}

void NetHTTPRequest::passOnReceivedData(const NetBytes& chunk) {
    deliver([chunk](const NetHTTPRequestPtr& r) {
        if (auto d = r->delegate(); d && r->options_.didReceiveDataSelector)
            (*r->options_.didReceiveDataSelector)(*d, r, chunk);
        DataBlock b = r->block(&Blocks::dataReceived);
        if (b) b(chunk);
    });
}

void NetHTTPRequest::requestFinished() {
    if (error() || mainRequest()) return;
    deliver([](const NetHTTPRequestPtr& r) { r->reportFinished(); });
}

void NetHTTPRequest::reportFinished() {
    if (auto d = delegate(); d && options_.didFinishSelector) (*options_.didFinishSelector)(*d, shared_from_this());
    if (auto q = queue()) q->requestFinished(shared_from_this());
    BasicBlock b = block(&Blocks::completion);
    if (b) b();
}

void NetHTTPRequest::reportFailure() {
    if (auto d = delegate(); d && options_.didFailSelector) (*options_.didFailSelector)(*d, shared_from_this());
    if (auto q = queue()) q->requestFailed(shared_from_this());
    BasicBlock b = block(&Blocks::failure);
    if (b) b();
}

bool NetHTTPRequest::wantsDataChunks() const {
    MutexLock lock(resultMutex_);
    return links_.blocks->dataReceived || (options_.didReceiveDataSelector && !links_.delegate.expired());
}

// ---- copies ----

void NetHTTPRequest::copyInto(NetHTTPRequest& o) const {
    // One value: a setting added to the options can never be left out of copies.
    o.options_ = options_;
    o.options_.userInfo = options_.userInfo.copy();
    o.setDelegate(delegate());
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
    // The settings of the request it stands for, without its body or its download.
    Options& o = h->options_;
    Options fresh = o;
    o = options_;
    o.requestMethod = "HEAD";
    o.postBody.reset();
    o.shouldStreamPostDataFromDisk = false;
    o.postBodyFilePath.clear();
    o.shouldCompressRequestBody = false;
    o.postLength = 0;
    o.haveBuiltPostBody = false;
    o.downloadDestinationPath.clear();
    o.temporaryFileDownloadPath.clear();
    o.temporaryUncompressedDataDownloadPath.clear();
    o.allowResumeForFileDownloads = false;
    o.userInfo = fresh.userInfo;
    o.didStartSelector = fresh.didStartSelector;
    o.didReceiveResponseHeadersSelector = fresh.didReceiveResponseHeadersSelector;
    o.willRedirectSelector = fresh.willRedirectSelector;
    o.didFinishSelector = fresh.didFinishSelector;
    o.didFailSelector = fresh.didFailSelector;
    o.didReceiveDataSelector = fresh.didReceiveDataSelector;
    o.downloadCache = fresh.downloadCache;
    o.cachePolicy = fresh.cachePolicy;
    h->mainRequest_ = shared_from_this();
    return h;
}
