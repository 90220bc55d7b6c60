#pragma once
// The page state of a list the community server hands out a page at a time:
// the page the latest request asks for, the last page that arrived, the
// server's count of all rows, and the one request in flight.
//
// A screen asks the pager which page to request (`pageIndex`), hands it the
// request it built (`send`: the request before is silenced and cancelled, so
// only the latest one is ever heard), checks each reply with `isCurrent`,
// marks it handled with `replied` and, when a page came, `pageArrived`. What
// a screen sends as the page parameter, what it does with the rows and what
// ends its paging stay the screen's own. Main thread only.

#include <cstdint>
#include <memory>

#include "net/http_request.h"
#include "platform/foundation/main_thread_check.h"
#include "platform/foundation/value.h"

class ListPager {
public:
    explicit ListPager(int pageSize) : pageSize_(pageSize) { CORVANE_ASSERT_MAIN_THREAD(); }
    ~ListPager() {
        CORVANE_ASSERT_MAIN_THREAD();
        cancel();
    }
    ListPager(const ListPager&) = delete;
    ListPager& operator=(const ListPager&) = delete;

    // Whether page `page` of `pageSize` rows reaches a total of `totalNum`
    // rows; a missing or unreadable total counts as nothing more to load.
    static bool isLastPage(int64_t page, int64_t pageSize, const platform::Value& totalNum) {
        return page * pageSize >= totalNum.longLongValue();
    }

    int pageSize() const { return pageSize_; }
    // The page the latest request asks for; 1 is the first.
    int pageIndex() const { return pageIndex_; }
    // The last page that arrived; 0 before any.
    int pageoffset() const { return pageoffset_; }
    // The server's count of all rows as the last page gave it (null before).
    const platform::Value& totalNum() const { return totalNum_; }
    bool isFirstPage() const { return pageIndex_ == 1; }
    // The last page that arrived reaches the total: there is nothing more to load.
    bool isLastPage() const { return isLastPage(pageoffset_, pageSize_, totalNum_); }
    // A request is on its way and its reply not handled yet.
    bool isLoading() const { return loading_; }

    // The next request asks for the first page (refresh, a new search or filter).
    void restart() { pageIndex_ = 1; }
    // The next request asks for the page after the last one that arrived, so
    // a page that failed is asked for again.
    void advance() { pageIndex_ = pageoffset_ + 1; }

    // Makes `request` the one in flight and starts it; the one before is
    // cancelled and will call no delegate.
    void send(std::shared_ptr<NetHTTPRequest> request);
    // Whether `request` is the one in flight: a late reply of a request that
    // was superseded or cancelled is not.
    bool isCurrent(const NetHTTPRequestPtr& request) const { return request && request == request_; }
    // The reply of the request in flight has been handled, well or badly.
    void replied() { loading_ = false; }
    // The page asked for arrived; `totalNum` is the reply's count of all rows.
    void pageArrived(const platform::Value& totalNum);

    // Cancels the request in flight; the page state stays.
    void cancel();
    // Cancels the request in flight and starts over: page 1, none arrived, no total.
    void reset();

private:
    int pageSize_;
    int pageIndex_ = 1;
    int pageoffset_ = 0;
    platform::Value totalNum_;
    NetHTTPRequestPtr request_;
    bool loading_ = false;
};

// A screen that pages its list with one pager, as its tests read it.
class PagedList {
public:
    int pageIndex() const { return pager_.pageIndex(); }
    int pageoffset() const { return pager_.pageoffset(); }
    const platform::Value& totalNum() const { return pager_.totalNum(); }
    // A page request is on its way and its reply not handled yet.
    bool isLoading() const { return pager_.isLoading(); }

protected:
    explicit PagedList(int pageSize) : pager_(pageSize) {}

    ListPager pager_;
};
