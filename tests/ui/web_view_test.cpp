/*
 * Checks the order in which a web view talks to its delegate while it loads, follows redirects,
 * fails or is stopped. Page contents come from a loader function or from ScriptedWebPages, so no
 * test depends on a network. A request only queues work: driver_.settle() lets it run, and the
 * Watcher's journal is then compared with the expected sequence. The loader is static and so
 * shared between tests, which is why the fixture clears it.
 */
#include "platform/ui/web_view.h"

#include <gtest/gtest.h>

#include "ui_fixture.h"

namespace platform {
namespace {

// The loader and the script handler are static and would outlive the test that set them. Clearing
// them here, before the base class takes down the window, lets the next test start with none.
class WebViewTest : public UITest {
protected:
    ~WebViewTest() override {
        WebView::setPageLoader(nullptr);
        WebView::setScriptHandler(nullptr);
    }
};

// Writes each delegate call into a journal as one line, which turns the order of calls into a
// plain vector comparison.
class Watcher : public WebViewDelegate {
public:
    std::vector<std::string> journal;
    std::string refuse;
    bool shouldStartLoadWithRequest(WebView&, const std::string& url, WebNavigationType) override {
        journal.push_back("should " + url);
        // An empty refuse string lets everything load; otherwise an address that contains it is
        // turned down. The question is journalled in either case.
        return refuse.empty() || url.find(refuse) == std::string::npos;
    }
    void webViewDidStartLoad(WebView&) override { journal.push_back("start"); }
    void webViewDidFinishLoad(WebView& w) override {
        // Asking for the title by script shows that the page's content is already in place when
        // the finish call arrives.
        journal.push_back("finish " + w.stringByEvaluatingJavaScriptFromString("document.title"));
    }
    void didFailLoadWithError(WebView&, const WebError& e) override {
        journal.push_back("fail " + e.domain + " " + std::to_string(e.code));
    }
};

TEST_F(WebViewTest, LoadsRunTheDelegateSequenceOnTheRunLoop) {
    WebView::setPageLoader([](const std::string& url) {
        WebPage p;
        // The loader hands over the redirect together with the final page. The web view still puts
        // the redirect to the delegate, so "should" appears twice but "start" once.
        if (url == "http://127.0.0.1/authorize") p.redirects = {"http://127.0.0.1/done?code=42"};
        p.html = "<html><title>授权</title></html>";
        return p;
    });
    auto web = std::make_shared<WebView>(Rect{0, 0, 320, 460});
    auto watcher = std::make_shared<Watcher>();
    web->setDelegate(watcher);
    window_->addSubview(web);

    web->loadRequest("http://127.0.0.1/authorize");
    EXPECT_TRUE(watcher->journal.empty()) << "loading is asynchronous";
    driver_.settle();
    EXPECT_EQ(watcher->journal, (std::vector<std::string>{"should http://127.0.0.1/authorize", "start",
                                                          "should http://127.0.0.1/done?code=42", "finish 授权"}));
    EXPECT_EQ(web->url(), "http://127.0.0.1/done?code=42");

    // A refused redirect breaks the load off with 102.
    watcher->journal.clear();
    // The first address does not contain this text and the redirect does, so the refusal comes in
    // the middle of a load.
    watcher->refuse = "code=";
    web->loadRequest("http://127.0.0.1/authorize");
    driver_.settle();
    EXPECT_EQ(watcher->journal.back(), "fail WebKitErrorDomain 102");
}

// A tel: address is offered to the delegate and then recorded as opened by the application. No
// "start" or "finish" follows, because the web view itself loads nothing.
TEST_F(WebViewTest, TelephoneLinksGoToTheSystemAndNothingLoadsWithoutALoader) {
    auto web = std::make_shared<WebView>();
    auto watcher = std::make_shared<Watcher>();
    web->setDelegate(watcher);
    web->loadRequest("tel:057188888888");
    driver_.settle();
    EXPECT_EQ(Application::shared().openedURLs(), (std::vector<std::string>{"tel:057188888888"}));
    EXPECT_EQ(watcher->journal, (std::vector<std::string>{"should tel:057188888888"}));

    watcher->journal.clear();
    web->loadRequest("http://127.0.0.1/");
    // Stopped before the loop has run, the load does not even ask the delegate, so the journal
    // stays empty.
    web->stopLoading();  // a stopped load says nothing more
    driver_.settle();
    EXPECT_TRUE(watcher->journal.empty());
    web->loadRequest("http://127.0.0.1/");
    driver_.settle();
    // With no loader set, an ordinary address fails as if there were no connection.
    EXPECT_EQ(watcher->journal.back(), "fail NSURLErrorDomain -1009");
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// The scripted fetcher works one hop at a time: a redirect is offered to the
// delegate before it is fetched, so a refused address is never asked for.
TEST_F(WebViewTest, ScriptedPagesOfferEachRedirectBeforeFetchingIt) {
    // The chain is authorize, approve, callback. The delegate refuses the third address by its
    // fragment, so the list of fetched addresses ends with the second although the third was
    // offered.
    auto pages = std::make_shared<ScriptedWebPages>();
    pages->install();
    pages->redirect("http://127.0.0.1/authorize", "http://127.0.0.1/approve");
    pages->redirect("http://127.0.0.1/approve", "http://callback.invalid/#access_token=t");
    pages->page("http://127.0.0.1/other", "<title>Other</title>");
    pages->fail("http://127.0.0.1/down", WebError{"NSURLErrorDomain", -1004, "Could not connect to the server."});
    auto web = std::make_shared<WebView>(Rect{0, 0, 320, 460});
    auto watcher = std::make_shared<Watcher>();
    watcher->refuse = "access_token=";
    web->setDelegate(watcher);
    window_->addSubview(web);

    web->loadRequest("http://127.0.0.1/authorize");
    driver_.settle();
    EXPECT_EQ(watcher->journal, (std::vector<std::string>{
                                    "should http://127.0.0.1/authorize", "start", "should http://127.0.0.1/approve",
                                    "should http://callback.invalid/#access_token=t", "fail WebKitErrorDomain 102"}));
    EXPECT_EQ(pages->fetched(), (std::vector<std::string>{"http://127.0.0.1/authorize", "http://127.0.0.1/approve"}));
    // A refused load is over, not left hanging, and the same web view can be used again below.
    EXPECT_FALSE(web->isLoading());

    // A navigation pushed by the test, then a page that cannot be reached.
    watcher->journal.clear();
    // followLink goes through the same loading steps as a request. Only the last journal entry
    // matters here, as it holds the outcome.
    web->followLink("http://127.0.0.1/other");
    driver_.settle();
    EXPECT_EQ(watcher->journal.back(), "finish Other");
    EXPECT_EQ(web->url(), "http://127.0.0.1/other");
    web->followLink("http://127.0.0.1/down");
    driver_.settle();
    EXPECT_EQ(watcher->journal.back(), "fail NSURLErrorDomain -1004");

    // Undoes install(), so that the scripted pages do not answer for a later test.
    pages->uninstall();
}

}  // namespace
}  // namespace platform
