/*
 * Runs HTTP requests as a group: holds them while suspended, starts them on go(), and sums their
 * byte counts into shared progress totals. addOperation lists a request and either starts it or
 * leaves it in waiting_; headEnded later starts one that had to wait for its size. The requests
 * report back through the event methods, which first sort out the queue's own HEAD requests and
 * then call the delegate's selectors. A waiting request is also listed in operations_ or heads_,
 * so code that drops it must tidy both lists.
 */
#include "net/net_queue.h"

#include <algorithm>
#include <stdexcept>

#include "net/http_request_internal.h"

namespace {

constexpr int kHEADRequestPriority = 10;

// A HEAD request with the settings of the request it finds the size for,
// without its body, its download file or its delegate.
NetHTTPRequestPtr sizeRequestFor(const NetHTTPRequestPtr& request) {
    auto head = request->copy();
    head->setDelegate({});
    std::optional<NetBytes> noBody;
    head->setPostBody(noBody);
    head->setShouldStreamPostDataFromDisk(false);
    head->setPostBodyFilePath("");
    head->setShouldCompressRequestBody(false);
    head->setDownloadDestinationPath("");
    head->setTemporaryFileDownloadPath("");
    head->setTemporaryUncompressedDataDownloadPath("");
    head->setAllowResumeForFileDownloads(false);
    return head;
}

}  // namespace

// The queue has to be owned by a shared_ptr: addOperation and the event methods call
// shared_from_this(), which throws std::bad_weak_ptr on a queue built any other way.
std::shared_ptr<NetQueue> NetQueue::queue() { return std::make_shared<NetQueue>(); }

NetQueue::~NetQueue() = default;

void NetQueue::addOperation(const NetHTTPRequestPtr& request) {
    if (!request)
        throw std::invalid_argument(
            "AttemptToAddInvalidRequest: Attempted to add an object that was not an NetHTTPRequest to an NetQueue");
    // Balanced by one decrement per request, in requestFinished, in requestFailed or, if it never
    // started, in cancelAllOperations. requestEnded announces the end of the queue at zero.
    ++requestsCount_;
    if (showAccurateProgress_) {
        // A body (a form's, too) exists once built: built now, it is counted now.
        ConnectionPool::buildPostBodyNow(*request);
        if (request->requestMethod() == "GET" && suspended_) {
            // Copied before the request's download reset flag is cleared below, so that change
            // does not reach the HEAD request.
            auto head = sizeRequestFor(request);
            // The queue is suspended in this branch, so the HEAD request only joins waiting_ and
            // cannot report anything before its dependency is recorded.
            addHEADOperation(head);
            // The HEAD request announces the size; the request itself does not
            // again, unless the HEAD request finds none (see headEnded).
            const bool announces = request->shouldResetDownloadProgress();
            dependencies_.push_back({head, request, announces});
            if (announces) {
                NetHTTPRequest::updateProgressIndicator(downloadProgressDelegate_, 0, 1);
                request->setShouldResetDownloadProgress(false);
            }
        }
        totalBytesToUpload_ += request->postLength();
    } else {
        // Without accurate progress a request weighs one unit in each direction, so three of them
        // raise both totals by 3. The totals hold units or bytes depending on the flag at the time
        // of adding, so set the flag before the first request.
        totalBytesToDownload_ += 1;
        totalBytesToUpload_ += 1;
    }
    if (request->shouldResetUploadProgress()) {
        NetHTTPRequest::updateProgressIndicator(uploadProgressDelegate_, 0, 1);
        request->setShouldResetUploadProgress(false);
    }
    request->setShowAccurateProgress(showAccurateProgress_);
    request->setQueue(shared_from_this());
    // Listed before it can start, so that remove() and cancelAllOperations find it.
    operations_.push_back(request);
    if (suspended_) {
        waiting_.push_back(request);
    } else {
        request->startAsynchronous();
    }
}

// Leaves requestsCount_ and operations_ alone, so the end of the queue does not depend on this
// request. Called directly, without a Dependency, it has its reported sizes and bytes added
// straight to the totals.
void NetQueue::addHEADOperation(const NetHTTPRequestPtr& request) {
    if (!request) return;
    request->setRequestMethod("HEAD");
    netSetQueuePriority(request, kHEADRequestPriority);
    // headEnded reads this flag back and takes it still being on as the sign that a length was
    // found.
    request->setShowAccurateProgress(true);
    request->setShouldResetUploadProgress(false);
    request->setQueue(shared_from_this());
    heads_.push_back(request);
    if (suspended_)
        waiting_.push_back(request);
    else
        request->startAsynchronous();
}

// Compares pointers, so a HEAD request is never mistaken for the GET it was copied from. Turns
// false once headEnded has erased the request.
bool NetQueue::isHead(const NetHTTPRequestPtr& r) const {
    return std::find(heads_.begin(), heads_.end(), r) != heads_.end();
}

bool NetQueue::waitsForHead(const NetHTTPRequestPtr& r) const {
    return std::any_of(dependencies_.begin(), dependencies_.end(), [&](const auto& d) { return d.request == r; });
}

// A HEAD request ended (however it ended): what waited for it may start. The
// size it found counts only when it was answered with success and a length;
// otherwise (it failed, was refused, or the server gave no length) the
// request announces its own size as it runs, as it would without the HEAD.
void NetQueue::headEnded(const NetHTTPRequestPtr& head, bool ok) {
    auto keep = shared_from_this();
    std::erase(heads_, head);
    // Integer division keeps the hundreds: 204 / 100 is 2 and passes, 301 / 100 is 3 and does not.
    const bool sized = ok && head->responseStatusCode() / 100 == 2 && head->showAccurateProgress();
    std::vector<NetHTTPRequestPtr> freed;
    // The predicate does the bookkeeping as well as the choosing, in one pass: with a headSize of
    // 5000 and nothing received, the total grows by 5000, the request goes to freed and the entry
    // disappears.
    std::erase_if(dependencies_, [&](const Dependency& d) {
        if (d.head != head) return false;
        if (sized) {
            totalBytesToDownload_ += static_cast<unsigned long long>(d.headSize);
            bytesDownloadedSoFar_ += static_cast<unsigned long long>(d.headReceived);
        } else if (d.requestAnnouncesSize) {
            d.request->setShouldResetDownloadProgress(true);
        }
        freed.push_back(d.request);
        return true;
    });
    if (suspended_) return;  // go() starts them
    for (auto& r : freed) {
        auto it = std::find(waiting_.begin(), waiting_.end(), r);
        if (it == waiting_.end() || waitsForHead(r)) continue;
        // Taken out before it starts, or a later setSuspended(false) would start it a second time.
        waiting_.erase(it);
        r->startAsynchronous();
    }
}

void NetQueue::go() { setSuspended(false); }

// Suspending only holds back later starts; running requests carry on. Resuming a queue that
// already runs does no harm, as requests still tied to a HEAD request just return to waiting_.
void NetQueue::setSuspended(bool on) {
    suspended_ = on;
    if (on) return;
    // Moved out first because the loop refills waiting_. With a HEAD request and its GET waiting,
    // the HEAD request starts and the GET goes back in.
    auto start = std::move(waiting_);
    waiting_.clear();
    for (auto& r : start) {
        if (waitsForHead(r))
            waiting_.push_back(r);  // started when its HEAD request has ended
        else
            r->startAsynchronous();
    }
}

void NetQueue::cancelAllOperations() {
    bytesUploadedSoFar_ = 0;
    totalBytesToUpload_ = 0;
    bytesDownloadedSoFar_ = 0;
    totalBytesToDownload_ = 0;
    // Requests never started are dropped here: nothing will ever report them.
    for (auto& r : waiting_) {
        r->setQueue(nullptr);
        if (isHead(r)) {
            std::erase(heads_, r);
            continue;
        }
        std::erase(operations_, r);
        // Without this the count could not return to zero once the running requests have ended.
        --requestsCount_;
    }
    waiting_.clear();
    // Cleared before the cancels below, so a HEAD request that ends by being cancelled finds no
    // dependent request to start.
    dependencies_.clear();
    // The loops run over copies, since a cancelled request that reports its end is erased from
    // operations_ or heads_.
    auto running = operations_;
    auto heads = heads_;
    for (auto& r : heads) r->cancel();
    for (auto& r : running) r->cancel();
}

// Requests already running stay counted until their failure arrives; by then the delegate and the
// failure selector are gone, so it passes unannounced.
void NetQueue::reset() {
    cancelAllOperations();
    delegate_.reset();
    uploadProgressDelegate_.reset();
    downloadProgressDelegate_.reset();
    didStart_ = nullptr;
    didReceiveHeaders_ = nullptr;
    didFail_ = nullptr;
    didFinish_ = nullptr;
    queueDidFinish_ = nullptr;
    suspended_ = true;
}

void NetQueue::setUploadProgressDelegate(std::weak_ptr<NetProgressDelegate> d) {
    uploadProgressDelegate_ = std::move(d);
    NetHTTPRequest::updateProgressIndicator(uploadProgressDelegate_, 0, 1);
}

void NetQueue::setDownloadProgressDelegate(std::weak_ptr<NetProgressDelegate> d) {
    downloadProgressDelegate_ = std::move(d);
    NetHTTPRequest::updateProgressIndicator(downloadProgressDelegate_, 0, 1);
}

// The copy gets no requests and no counters, and it starts suspended even if this queue is
// running.
std::shared_ptr<NetQueue> NetQueue::copy() const {
    auto q = queue();
    q->delegate_ = delegate_;
    q->didStart_ = didStart_;
    q->didReceiveHeaders_ = didReceiveHeaders_;
    q->willRedirect_ = willRedirect_;
    q->didFinish_ = didFinish_;
    q->didFail_ = didFail_;
    q->queueDidFinish_ = queueDidFinish_;
    q->uploadProgressDelegate_ = uploadProgressDelegate_;
    q->downloadProgressDelegate_ = downloadProgressDelegate_;
    q->shouldCancelAllRequestsOnFailure_ = shouldCancelAllRequestsOnFailure_;
    q->showAccurateProgress_ = showAccurateProgress_;
    q->userInfo_ = userInfo_.copy();
    return q;
}

// ---- events ----

void NetQueue::requestStarted(const NetHTTPRequestPtr& r) {
    if (isHead(r)) return;
    // Locking the weak delegate keeps it alive during the call; if it is already gone, the event
    // is dropped.
    if (auto d = delegate_.lock(); d && didStart_) didStart_(*d, r);
}

void NetQueue::requestDidReceiveResponseHeaders(const NetHTTPRequestPtr& r, const NetHeaderList& headers) {
    if (isHead(r)) return;
    if (auto d = delegate_.lock(); d && didReceiveHeaders_) didReceiveHeaders_(*d, r, headers);
}

// Asks for a living delegate too, because requestWillRedirectToURL could not pass the redirect on
// without one.
bool NetQueue::handlesRedirects() const { return willRedirect_ && !delegate_.expired(); }

void NetQueue::requestWillRedirectToURL(const NetHTTPRequestPtr& r, const platform::URL& url) {
    if (isHead(r)) {
        r->redirectToURL(url);  // the queue's own request follows on its own
        return;
    }
    if (auto d = delegate_.lock(); d && willRedirect_) willRedirect_(*d, r, url);
}

void NetQueue::remove(const NetHTTPRequestPtr& r) {
    // The request keeps the queue while its last events run; the queue lets go of the request.
    std::erase(operations_, r);
}

// Runs after the request's own selector, so a request added by that selector keeps the count above
// zero and puts off the announcement.
void NetQueue::requestEnded() {
    if (requestsCount_ == 0)
        if (auto d = delegate_.lock(); d && queueDidFinish_) queueDidFinish_(*d, *this);
}

void NetQueue::requestFinished(const NetHTTPRequestPtr& r) {
    // The selectors called below may release the last outside reference to the queue; this one
    // lasts until the method returns.
    auto keep = shared_from_this();
    if (isHead(r)) {
        headEnded(r, true);
        return;
    }
    remove(r);
    // Lowered before the selector runs, so a selector that asks the queue for its counts no longer
    // finds this request in them.
    --requestsCount_;
    if (auto d = delegate_.lock(); d && didFinish_) didFinish_(*d, r);
    requestEnded();
}

void NetQueue::requestFailed(const NetHTTPRequestPtr& r) {
    auto keep = shared_from_this();
    if (isHead(r)) {
        // Returns before the failure selector and the cancel-on-failure rule, so a failed HEAD
        // request cannot stop the group.
        headEnded(r, false);  // the request then finds its size as it runs
        return;
    }
    remove(r);
    --requestsCount_;
    if (auto d = delegate_.lock(); d && didFail_) didFail_(*d, r);
    requestEnded();
    if (shouldCancelAllRequestsOnFailure_ && requestsCount_ > 0) cancelAllOperations();
}

void NetQueue::requestDidSendBytes(const NetHTTPRequestPtr&, long long amount) {
    // A negative amount is subtracted, because the cast and the unsigned sum wrap around: 1000
    // plus -200 gives 800.
    bytesUploadedSoFar_ += static_cast<unsigned long long>(amount);
    NetHTTPRequest::updateProgressIndicator(uploadProgressDelegate_, bytesUploadedSoFar_, totalBytesToUpload_);
}

void NetQueue::requestDidReceiveBytes(const NetHTTPRequestPtr& r, long long amount) {
    for (auto& d : dependencies_)
        if (d.head == r) {
            d.headReceived += amount;  // counted with its size, or not at all
            return;
        }
    bytesDownloadedSoFar_ += static_cast<unsigned long long>(amount);
    NetHTTPRequest::updateProgressIndicator(downloadProgressDelegate_, bytesDownloadedSoFar_, totalBytesToDownload_);
}

void NetQueue::requestIncrementUploadSizeBy(const NetHTTPRequestPtr&, long long amount) {
    totalBytesToUpload_ += static_cast<unsigned long long>(amount);
}

void NetQueue::requestIncrementDownloadSizeBy(const NetHTTPRequestPtr& r, long long amount) {
    // A size found for a request counts once its HEAD request has ended well.
    for (auto& d : dependencies_)
        if (d.head == r) {
            d.headSize += amount;
            return;
        }
    // Only the total changes here; the indicator shows it with the next bytes reported.
    totalBytesToDownload_ += static_cast<unsigned long long>(amount);
}

bool NetQueue::respondsToAuthenticationNeeded() const {
    auto d = delegate_.lock();
    return d && d->respondsToAuthenticationNeeded();
}

bool NetQueue::respondsToProxyAuthenticationNeeded() const {
    auto d = delegate_.lock();
    return d && d->respondsToProxyAuthenticationNeeded();
}

// HEAD requests are not filtered out here, so their challenges reach the delegate too. With no
// delegate to answer, the challenge is cancelled rather than left open.
void NetQueue::authenticationNeededForRequest(const NetHTTPRequestPtr& r) {
    if (auto d = delegate_.lock(); d && d->respondsToAuthenticationNeeded())
        d->authenticationNeededForRequest(r);
    else
        r->cancelAuthentication();
}

void NetQueue::proxyAuthenticationNeededForRequest(const NetHTTPRequestPtr& r) {
    if (auto d = delegate_.lock(); d && d->respondsToProxyAuthenticationNeeded())
        d->proxyAuthenticationNeededForRequest(r);
    else
        r->cancelAuthentication();
}
