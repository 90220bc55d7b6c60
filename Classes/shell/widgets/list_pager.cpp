/*
 * Keeps at most one request in flight by routing both send and reset through cancel.
 */
#include "Classes/shell/widgets/list_pager.h"

#include <utility>

void ListPager::send(std::shared_ptr<NetHTTPRequest> request) {
    cancel();
    request_ = std::move(request);
    // A null request leaves the pager idle, with the one before it already cancelled.
    if (!request_) return;
    loading_ = true;
    request_->startAsynchronous();
}

void ListPager::pageArrived(const platform::Value& totalNum) {
    pageoffset_ = pageIndex_;
    totalNum_ = totalNum.copy();
}

void ListPager::cancel() {
    if (request_) request_->clearDelegatesAndCancel();
    request_.reset();
    loading_ = false;
}

void ListPager::reset() {
    cancel();
    pageIndex_ = 1;
    pageoffset_ = 0;
    totalNum_ = platform::Value();
}
