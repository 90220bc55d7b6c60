#pragma once
// NetQueue: runs a group of requests together. It starts suspended so the
// whole group can be added first, counts the requests still to finish,
// forwards their events to one delegate, adds up their upload and download
// progress, and by default cancels the rest of the group when one fails.
// Requests run through the shared queue (at most four at once); every event
// reaches the queue on the main thread, and its own methods are called there.
#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "net/http_request.h"

class NetQueue : public NetRequestQueueHooks, public std::enable_shared_from_this<NetQueue> {
public:
    using RequestSelector = NetHTTPRequest::Selector;
    using HeadersSelector = NetHTTPRequest::HeadersSelector;
    using RedirectSelector = NetHTTPRequest::RedirectSelector;
    using QueueSelector = std::function<void(NetHTTPRequestDelegate&, NetQueue&)>;

    static std::shared_ptr<NetQueue> queue();
    ~NetQueue() override;

    // Adds a request (counted) and starts it when the queue runs. A missing
    // request is refused with "AttemptToAddInvalidRequest". With accurate
    // progress the request's body is built here, so the upload total counts
    // it; a GET added while the queue is suspended first has its size found
    // by a HEAD request (priority 10), and starts once that has ended. A HEAD
    // request that fails or finds no size leaves the GET to count its own.
    void addOperation(const NetHTTPRequestPtr& request);
    // Runs a request of the queue's own, not counted and not reported to the
    // delegate: method HEAD, priority 10, accurate progress.
    void addHEADOperation(const NetHTTPRequestPtr& request);
    void go();
    void setSuspended(bool on);
    bool isSuspended() const { return suspended_; }
    // Cancels everything, forgets the delegate, the receivers and the selectors, and suspends.
    void reset();
    // Zeroes the byte counters, then cancels every request.
    void cancelAllOperations();
    std::size_t operationCount() const { return operations_.size(); }

    void setDelegate(std::weak_ptr<NetHTTPRequestDelegate> d) { delegate_ = std::move(d); }
    void setRequestDidStartSelector(RequestSelector s) { didStart_ = std::move(s); }
    void setRequestDidReceiveResponseHeadersSelector(HeadersSelector s) { didReceiveHeaders_ = std::move(s); }
    void setRequestWillRedirectSelector(RedirectSelector s) { willRedirect_ = std::move(s); }
    void setRequestDidFinishSelector(RequestSelector s) { didFinish_ = std::move(s); }
    void setRequestDidFailSelector(RequestSelector s) { didFail_ = std::move(s); }
    void setQueueDidFinishSelector(QueueSelector s) { queueDidFinish_ = std::move(s); }

    // Each is set to 0 as it is stored.
    void setUploadProgressDelegate(std::weak_ptr<NetProgressDelegate> d);
    void setDownloadProgressDelegate(std::weak_ptr<NetProgressDelegate> d);

    bool shouldCancelAllRequestsOnFailure() const { return shouldCancelAllRequestsOnFailure_; }
    void setShouldCancelAllRequestsOnFailure(bool on) { shouldCancelAllRequestsOnFailure_ = on; }
    bool showAccurateProgress() const { return showAccurateProgress_; }
    void setShowAccurateProgress(bool on) { showAccurateProgress_ = on; }
    int requestsCount() const { return requestsCount_; }
    const platform::Value& userInfo() const { return userInfo_; }
    void setUserInfo(platform::Value info) { userInfo_ = std::move(info); }

    unsigned long long bytesUploadedSoFar() const { return bytesUploadedSoFar_; }
    unsigned long long totalBytesToUpload() const { return totalBytesToUpload_; }
    unsigned long long bytesDownloadedSoFar() const { return bytesDownloadedSoFar_; }
    unsigned long long totalBytesToDownload() const { return totalBytesToDownload_; }

    // A new queue with the same delegate, selectors, receivers, flags and a copy of userInfo.
    std::shared_ptr<NetQueue> copy() const;

    // ---- what the requests report ----
    void requestStarted(const NetHTTPRequestPtr& r) override;
    void requestDidReceiveResponseHeaders(const NetHTTPRequestPtr& r, const NetHeaderList& headers) override;
    bool handlesRedirects() const override;
    void requestWillRedirectToURL(const NetHTTPRequestPtr& r, const platform::URL& url) override;
    void requestFinished(const NetHTTPRequestPtr& r) override;
    void requestFailed(const NetHTTPRequestPtr& r) override;
    void requestDidSendBytes(const NetHTTPRequestPtr& r, long long amount) override;
    void requestDidReceiveBytes(const NetHTTPRequestPtr& r, long long amount) override;
    void requestIncrementUploadSizeBy(const NetHTTPRequestPtr& r, long long amount) override;
    void requestIncrementDownloadSizeBy(const NetHTTPRequestPtr& r, long long amount) override;
    // Challenges go on to the queue's delegate when it answers them.
    bool respondsToAuthenticationNeeded() const override;
    bool respondsToProxyAuthenticationNeeded() const override;
    void authenticationNeededForRequest(const NetHTTPRequestPtr& r) override;
    void proxyAuthenticationNeededForRequest(const NetHTTPRequestPtr& r) override;

    NetQueue() = default;

private:
    void remove(const NetHTTPRequestPtr& r);
    void requestEnded();
    bool isHead(const NetHTTPRequestPtr& r) const;
    void headEnded(const NetHTTPRequestPtr& head, bool ok);
    bool waitsForHead(const NetHTTPRequestPtr& r) const;

    std::weak_ptr<NetHTTPRequestDelegate> delegate_;
    RequestSelector didStart_, didFinish_, didFail_;
    HeadersSelector didReceiveHeaders_;
    RedirectSelector willRedirect_;
    QueueSelector queueDidFinish_;
    std::weak_ptr<NetProgressDelegate> uploadProgressDelegate_, downloadProgressDelegate_;
    std::atomic<unsigned long long> bytesUploadedSoFar_{0}, totalBytesToUpload_{0};
    std::atomic<unsigned long long> bytesDownloadedSoFar_{0}, totalBytesToDownload_{0};
    bool shouldCancelAllRequestsOnFailure_ = true;
    bool showAccurateProgress_ = false;
    bool suspended_ = true;
    int requestsCount_ = 0;
    platform::Value userInfo_;
    std::vector<NetHTTPRequestPtr> operations_;  // added and not yet ended
    std::vector<NetHTTPRequestPtr> waiting_;     // added while suspended (HEAD requests too)
    std::vector<NetHTTPRequestPtr> heads_;       // HEAD requests not yet ended
    // Requests that start only once their HEAD request has ended.
    struct Dependency {
        NetHTTPRequestPtr head, request;
        bool requestAnnouncesSize = false;  // as it would have without the HEAD request
        long long headSize = 0;             // what the HEAD request announced so far
        long long headReceived = 0;         // and what it reported received
    };
    std::vector<Dependency> dependencies_;
};
