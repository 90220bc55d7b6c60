#include "net/net_queue.h"

#include <algorithm>
#include <stdexcept>

std::shared_ptr<NetQueue> NetQueue::queue() { return std::make_shared<NetQueue>(); }

NetQueue::~NetQueue() = default;

void NetQueue::addOperation(const NetHTTPRequestPtr& request) {
    if (!request)
        throw std::invalid_argument(
            "AttemptToAddInvalidRequest: Attempted to add an object that was not an NetHTTPRequest to an NetQueue");
    ++requestsCount_;
    if (showAccurateProgress_) {
        // The body's length is known before the send; the download size comes with the headers.
        totalBytesToUpload_ += request->options().postBody ? request->options().postBody->size() : 0;
    } else {
        totalBytesToDownload_ += 1;
        totalBytesToUpload_ += 1;
    }
    if (request->shouldResetUploadProgress()) {
        NetHTTPRequest::updateProgressIndicator(uploadProgressDelegate_, 0, 1);
        request->setShouldResetUploadProgress(false);
    }
    request->setShowAccurateProgress(showAccurateProgress_);
    request->setQueue(shared_from_this());
    operations_.push_back(request);
    if (suspended_) {
        waiting_.push_back(request);
    } else {
        request->startAsynchronous();
    }
}

void NetQueue::go() { setSuspended(false); }

void NetQueue::setSuspended(bool on) {
    suspended_ = on;
    if (on) return;
    auto start = std::move(waiting_);
    waiting_.clear();
    for (auto& r : start) r->startAsynchronous();
}

void NetQueue::cancelAllOperations() {
    bytesUploadedSoFar_ = 0;
    totalBytesToUpload_ = 0;
    bytesDownloadedSoFar_ = 0;
    totalBytesToDownload_ = 0;
    // Requests never started are dropped here: nothing will ever report them.
    for (auto& r : waiting_) {
        r->setQueue(nullptr);
        std::erase(operations_, r);
        --requestsCount_;
    }
    waiting_.clear();
    auto running = operations_;
    for (auto& r : running) r->cancel();
}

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
    if (auto d = delegate_.lock(); d && didStart_) didStart_(*d, r);
}

void NetQueue::requestDidReceiveResponseHeaders(const NetHTTPRequestPtr& r, const NetHeaderList& headers) {
    if (auto d = delegate_.lock(); d && didReceiveHeaders_) didReceiveHeaders_(*d, r, headers);
}

bool NetQueue::handlesRedirects() const { return willRedirect_ && !delegate_.expired(); }

void NetQueue::requestWillRedirectToURL(const NetHTTPRequestPtr& r, const platform::URL& url) {
    if (auto d = delegate_.lock(); d && willRedirect_) willRedirect_(*d, r, url);
}

void NetQueue::remove(const NetHTTPRequestPtr& r) {
    // The request keeps the queue while its last events run; the queue lets go of the request.
    std::erase(operations_, r);
}

void NetQueue::requestEnded() {
    if (requestsCount_ == 0)
        if (auto d = delegate_.lock(); d && queueDidFinish_) queueDidFinish_(*d, *this);
}

void NetQueue::requestFinished(const NetHTTPRequestPtr& r) {
    auto keep = shared_from_this();
    remove(r);
    --requestsCount_;
    if (auto d = delegate_.lock(); d && didFinish_) didFinish_(*d, r);
    requestEnded();
}

void NetQueue::requestFailed(const NetHTTPRequestPtr& r) {
    auto keep = shared_from_this();
    remove(r);
    --requestsCount_;
    if (auto d = delegate_.lock(); d && didFail_) didFail_(*d, r);
    requestEnded();
    if (shouldCancelAllRequestsOnFailure_ && requestsCount_ > 0) cancelAllOperations();
}

void NetQueue::requestDidSendBytes(const NetHTTPRequestPtr&, long long amount) {
    bytesUploadedSoFar_ += static_cast<unsigned long long>(amount);
    NetHTTPRequest::updateProgressIndicator(uploadProgressDelegate_, bytesUploadedSoFar_, totalBytesToUpload_);
}

void NetQueue::requestDidReceiveBytes(const NetHTTPRequestPtr&, long long amount) {
    bytesDownloadedSoFar_ += static_cast<unsigned long long>(amount);
    NetHTTPRequest::updateProgressIndicator(downloadProgressDelegate_, bytesDownloadedSoFar_, totalBytesToDownload_);
}

void NetQueue::requestIncrementUploadSizeBy(const NetHTTPRequestPtr&, long long amount) {
    totalBytesToUpload_ += static_cast<unsigned long long>(amount);
}

void NetQueue::requestIncrementDownloadSizeBy(const NetHTTPRequestPtr&, long long amount) {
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
