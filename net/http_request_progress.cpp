// Progress reporting: the figures are computed on the request's thread and
// every receiver hears of them on the main thread, in the order queued.
// Receivers are read again when a call runs, so one cleared in between gets
// nothing.
#include <cmath>

#include "net/http_request.h"

using platform::MutexLock;

// The reference is held weakly and locked on each call, so the result is null once the receiver is
// gone. A caller that gets one keeps it alive while using it.
std::shared_ptr<NetProgressDelegate> NetHTTPRequest::uploadProgressDelegate() const {
    MutexLock lock(resultMutex_);
    return links_.uploadProgressDelegate.lock();
}

void NetHTTPRequest::setUploadProgressDelegate(std::weak_ptr<NetProgressDelegate> d) {
    MutexLock lock(resultMutex_);
    links_.uploadProgressDelegate = std::move(d);
}

std::shared_ptr<NetProgressDelegate> NetHTTPRequest::downloadProgressDelegate() const {
    MutexLock lock(resultMutex_);
    return links_.downloadProgressDelegate.lock();
}

void NetHTTPRequest::setDownloadProgressDelegate(std::weak_ptr<NetProgressDelegate> d) {
    MutexLock lock(resultMutex_);
    links_.downloadProgressDelegate = std::move(d);
}

float NetHTTPRequest::progressFraction(unsigned long long progress, unsigned long long total) {
    // A transfer with nothing in it (a body-less reply) is complete, not undefined.
    if (total == 0) return 1.0f;
    double f = static_cast<double>(progress) / static_cast<double>(total);
    // More bytes than announced still read as finished: 150 of 100 gives 1.0.
    return static_cast<float>(std::fmin(f, 1.0));
}

void NetHTTPRequest::updateProgressIndicator(std::weak_ptr<NetProgressDelegate> receiver, unsigned long long progress,
                                             unsigned long long total) {
    // Only spares a pointless trip to the main thread. The receiver can still go away before the
    // call runs, so the lambda locks it again.
    if (receiver.expired()) return;
    float fraction = progressFraction(progress, total);
    platform::performOnMainThread(
        [receiver = std::move(receiver), fraction] {
            if (auto r = receiver.lock()) r->setProgress(fraction);
        },
        false);
}

void NetHTTPRequest::updateProgressIndicators() {
    // The first reading smaller than the body is the size of the stream's first
    // send buffer; the time-out rule needs it, the progress report starts after it.
    if (uploadBufferSize_ == 0 && totalBytesSent_ != 0 && totalBytesSent_ != options_.postLength) {
        // With a postLength of 100000 and a first reading of 32768, the base becomes 32768 and
        // receivers are told to expect 32768 bytes less. A body that goes out in one reading
        // leaves the base at 0 and is reported whole.
        uploadBufferSize_ = totalBytesSent_;
        incrementUploadSizeBy(-static_cast<long long>(uploadBufferSize_));
    }
    // A request that has a main request reports nothing itself, but its read mark still moves
    // along.
    if (mainRequest()) {
        lastBytesRead_ = totalBytesRead();
        return;
    }
    // Without accurate progress there is one report, after completion. The flag is tested once for
    // both calls, so the upload setting it does not silence the download that follows.
    if (options_.showAccurateProgress || (complete_ && !updatedProgress_)) {
        updateUploadProgress();
        updateDownloadProgress();
    }
}

void NetHTTPRequest::updateUploadProgress() {
    // Read once, so that the amount and the fraction below come from the same figure.
    unsigned long long sent = totalBytesSent_;
    if (cancelled_ || sent == 0) return;
    long long amount = 0;
    if (options_.showAccurateProgress) {
        // A first reading short of the whole body yields no amount, since those bytes only filled
        // the send buffer.
        if (sent == options_.postLength || lastBytesSent_ != 0)
            amount = static_cast<long long>(sent) - static_cast<long long>(lastBytesSent_);
    } else {
        // Here the amount counts one finished transfer, not bytes.
        amount = 1;
        updatedProgress_ = true;
    }
    if (amount == 0) return;
    unsigned long long base = uploadBufferSize_;
    unsigned long long post = options_.postLength;
    reportSentBytes(amount, post);
    // The buffered part is taken off both figures: 65536 sent of 100000 with a base of 32768 shows
    // 32768 of 67232. The comparisons keep the unsigned subtraction from wrapping.
    updateProgressIndicator(uploadProgressDelegate(), sent > base ? sent - base : 0, post > base ? post - base : 0);
}

void NetHTTPRequest::updateDownloadProgress() {
    unsigned long long contentLength, read;
    bool haveHeaders;
    {
        // The three figures are copied under one lock so that they belong together, and the lock
        // is released before anything is reported.
        MutexLock r(resultMutex_);
        haveHeaders = results_.responseHeaders.has_value();
        contentLength = results_.contentLength;
        read = results_.totalBytesRead;
    }
    // The body of a redirect is not counted, and a reply of unknown length waits until it is
    // complete.
    if (!haveHeaders || needsRedirect_ || (contentLength == 0 && !complete_)) return;
    unsigned long long partial = partialDownloadSize_;
    // A resumed download counts what the file already held: 300 bytes on disk and 200 read of a
    // 700 byte remainder make 500 of 1000.
    unsigned long long done = read + partial;
    long long amount;
    if (options_.showAccurateProgress && contentLength != 0) {
        amount = static_cast<long long>(done) - static_cast<long long>(lastBytesRead_);
        if (amount == 0) return;
    } else {
        // With no known length the total is just the partial size, which the bytes done always
        // reach, so the indicator goes to 1.0.
        amount = 1;
        updatedProgress_ = true;
    }
    reportReceivedBytes(amount, contentLength + partial);
    updateProgressIndicator(downloadProgressDelegate(), done, contentLength + partial);
    // Stored with the partial size included, so the next difference holds only newly read bytes.
    lastBytesRead_ = done;
}

void NetHTTPRequest::reportSentBytes(long long amount, unsigned long long total) {
    deliver([amount, total](const NetHTTPRequestPtr& r) {
        if (auto q = r->queue()) q->requestDidSendBytes(r, amount);
        if (auto d = r->uploadProgressDelegate()) d->requestDidSendBytes(r, amount);
        SizeBlock b = r->block(&Blocks::bytesSent);
        if (b) b(static_cast<unsigned long long>(amount), total);
    });
}

void NetHTTPRequest::reportReceivedBytes(long long amount, unsigned long long total) {
    deliver([amount, total](const NetHTTPRequestPtr& r) {
        if (auto q = r->queue()) q->requestDidReceiveBytes(r, amount);
        if (auto d = r->downloadProgressDelegate()) d->requestDidReceiveBytes(r, amount);
        SizeBlock b = r->block(&Blocks::bytesReceived);
        if (b) b(static_cast<unsigned long long>(amount), total);
    });
}

// Changes the total that receivers expect, not the progress made. The amount may be negative, as
// when the send buffer is taken off.
void NetHTTPRequest::incrementUploadSizeBy(long long amount) {
    deliver([amount](const NetHTTPRequestPtr& r) {
        if (auto q = r->queue()) q->requestIncrementUploadSizeBy(r, amount);
        if (auto d = r->uploadProgressDelegate()) d->requestIncrementUploadSizeBy(r, amount);
        SizeIncrementBlock b = r->block(&Blocks::uploadSizeIncremented);
        if (b) b(amount);
    });
}

void NetHTTPRequest::incrementDownloadSizeBy(long long amount) {
    deliver([amount](const NetHTTPRequestPtr& r) {
        if (auto q = r->queue()) q->requestIncrementDownloadSizeBy(r, amount);
        if (auto d = r->downloadProgressDelegate()) d->requestIncrementDownloadSizeBy(r, amount);
        SizeIncrementBlock b = r->block(&Blocks::downloadSizeIncremented);
        if (b) b(amount);
    });
}

// Takes back what was reported by sending the negated count: 5000 bytes sent give -5000. The
// counter itself is not reset here, so a second call before it changes would take the same bytes
// back again.
void NetHTTPRequest::removeUploadProgressSoFar() {
    long long amount = -static_cast<long long>(totalBytesSent_.load());
    if (amount == 0) return;
    reportSentBytes(amount, options_.postLength);
    updateProgressIndicator(uploadProgressDelegate(), 0, options_.postLength);
}
