/*
 * Fetches a single address over a URLConnection and turns the outcome into a WebFetchStep holding
 * a page, a redirect or an error. The view's handle is what keeps a PageHop alive: the connection
 * is given a weak reference and so is the posted answer, so once the handle is dropped the
 * callback is not called.
 */
#include "platform/web/http_web_pages.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/foundation/main_thread_check.h"
#include "platform/foundation/run_loop.h"
#include "platform/net/url_connection.h"
#include "platform/ui/web_view.h"

namespace platform {

namespace {

// One hop. The answer is posted to the run loop rather than given from
// inside the connection's callback, because the view may drop this object
// (and with it the connection) while it handles the answer.
class PageHop : public URLConnectionDelegate, public std::enable_shared_from_this<PageHop> {
public:
    explicit PageHop(std::function<void(WebFetchStep)> done) : done_(std::move(done)) {}

    void start(const std::string& url) {
        CORVANE_ASSERT_MAIN_THREAD();
        URLRequest request;
        request.url = url;
        request.timeoutInterval = 60;
        request.headers.emplace_back("Accept", "text/html,*/*");
        // weak_from_this works only once a shared_ptr owns the object, which is why starting is
        // separate from construction.
        connection_ = URLConnection::start(std::move(request), weak_from_this());
    }

    bool willSendRequest(URLConnection&, const std::string& url, const URLResponse&) override {
        WebFetchStep step;
        step.redirect = url;
        answer(std::move(step));
        // Refuses the redirect, so the connection does not follow it; the address has gone into
        // the step for the view to decide on.
        return false;
    }
    // The body may come in several pieces and is joined as raw bytes.
    void didReceiveData(URLConnection&, const std::string& bytes) override { body_ += bytes; }
    void didFinishLoading(URLConnection&) override {
        WebFetchStep step;
        step.html = std::move(body_);
        answer(std::move(step));
    }
    void didFailWithError(URLConnection&, const NetError& error) override {
        WebFetchStep step;
        step.error = WebError{error.domain, static_cast<int>(error.code), error.description};
        answer(std::move(step));
    }

private:
    void answer(WebFetchStep step) {
        std::weak_ptr<PageHop> weak = weak_from_this();
        RunLoop::current().perform([weak, step = std::move(step)] {
            auto self = weak.lock();
            if (!self) return;
            // The callback is moved to a local and the strong reference dropped before the call,
            // so the view can release its handle, and so destroy this hop, while the callback is
            // still running.
            auto done = std::move(self->done_);
            self.reset();
            if (done) done(step);
        });
    }

    std::function<void(WebFetchStep)> done_;
    std::shared_ptr<URLConnection> connection_;
    std::string body_;
};

}  // namespace

void installHTTPWebPages() {
    CORVANE_ASSERT_MAIN_THREAD();
    WebView::setPageFetcher([](const std::string& url, std::function<void(WebFetchStep)> done) {
        auto hop = std::make_shared<PageHop>(std::move(done));
        hop->start(url);
        // The void pointer shares ownership with the hop, so releasing it still runs PageHop's
        // destructor.
        return std::shared_ptr<void>(hop);
    });
}

}  // namespace platform
