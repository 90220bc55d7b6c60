#pragma once
// A web view without a browser engine. It keeps the request and the page's
// HTML and title, and runs the delegate sequence of a real page load:
// shouldStartLoad (refusing ends it quietly), didStartLoad, then didFinishLoad
// or didFailLoad. Loading is asynchronous on the main run loop, as on the
// phone.
//
// Pages come from the page loader: file: addresses are read from disk by the
// default loader; anything else needs a loader installed by the program (the
// network layer) or the test, and otherwise fails with "not connected". A
// loader may answer with redirects, which go through shouldStartLoad each; a
// refused redirect ends the load with WebKitErrorDomain 102.
//
// A page fetcher, when one is installed, takes the loader's place for http
// and https addresses and works
// one hop at a time: it fetches one address and answers (later, from a run
// loop task of its own) with the page, an error, or a redirect it has not
// followed. The view offers that redirect to shouldStartLoad before asking
// the fetcher for it, so a refused address is never contacted. Two fetchers
// exist: ScriptedWebPages below (tests script the pages and push
// navigations with followLink) and the HTTP-backed one of platform/web.
//
// "tel:", "sms:" and "mailto:" addresses are handed to the application's
// openURL (the recorder), never loaded. Scripts are not run: "document.title"
// gives the page's title, anything else the installed script handler's answer
// (empty by default); every script is recorded.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/view.h"

namespace platform {

class WebView;

struct WebError {
    std::string domain;
    int code = 0;
    std::string description;
};

enum class WebNavigationType { LinkClicked, FormSubmitted, BackForward, Reload, FormResubmitted, Other };

class WebViewDelegate {
public:
    virtual ~WebViewDelegate() = default;
    virtual bool shouldStartLoadWithRequest(WebView&, const std::string& /*url*/, WebNavigationType) { return true; }
    virtual void webViewDidStartLoad(WebView&) {}
    virtual void webViewDidFinishLoad(WebView&) {}
    virtual void didFailLoadWithError(WebView&, const WebError&) {}
};

// One hop of a page fetch: exactly one of a page (html), a redirect not yet
// followed, or an error.
struct WebFetchStep {
    std::string html;
    std::optional<std::string> redirect;
    std::optional<WebError> error;
};

struct WebPage {
    std::string html;
    // Addresses the server sent the load on to, in order; the last one is the page's.
    std::vector<std::string> redirects;
    std::optional<WebError> error;
};

class WebView : public View {
public:
    using PageLoader = std::function<WebPage(const std::string& url)>;
    using ScriptHandler = std::function<std::string(WebView&, const std::string& script)>;
    // Starts fetching `url` and returns a handle; dropping the handle cancels
    // the fetch. `done` runs once, on the main run loop, never inside the call.
    using PageFetcher =
        std::function<std::shared_ptr<void>(const std::string& url, std::function<void(WebFetchStep)> done)>;

    WebView();
    explicit WebView(const Rect& frame);
    ~WebView() override;
    std::string className() const override { return "WebView"; }

    std::shared_ptr<WebViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<WebViewDelegate> d) { delegate_ = std::move(d); }

    void loadRequest(const std::string& url);
    void loadHTMLString(const std::string& html, const std::string& baseURL);
    void stopLoading();
    void reload();
    // The user follows a link to `url` (or the page navigates there itself).
    void followLink(const std::string& url);

    // Back navigation over the pages loaded in this view (reloads and
    // back steps do not add to it).
    bool canGoBack() const { return !back_.empty(); }
    void goBack();

    bool isLoading() const { return loading_; }
    // The address of the page shown (after redirects).
    const std::string& url() const { return url_; }
    const std::string& html() const { return html_; }
    std::string pageTitle() const;
    bool scalesPageToFit() const { return scalesPageToFit_; }
    void setScalesPageToFit(bool s) { scalesPageToFit_ = s; }

    std::string stringByEvaluatingJavaScriptFromString(const std::string& script);
    const std::vector<std::string>& evaluatedScripts() const { return scripts_; }

    // Process-wide hooks; nullptr restores the defaults.
    static void setPageLoader(PageLoader loader);
    static void setScriptHandler(ScriptHandler handler);
    static void setPageFetcher(PageFetcher fetcher);

private:
    void start(const std::string& url, WebNavigationType type);
    void finish(int generation, const std::string& url, WebNavigationType type);
    void fetchHop(const PageFetcher& fetcher, int generation, const std::string& url, WebNavigationType type);
    void showPage(const std::string& url, const std::string& html, WebNavigationType type);

    std::weak_ptr<WebViewDelegate> delegate_;
    bool loading_ = false;
    int generation_ = 0;
    std::string url_, html_;
    bool scalesPageToFit_ = false;
    std::vector<std::string> scripts_;
    std::vector<std::string> back_;
    std::shared_ptr<void> fetch_;
};

// The scripted page fetcher: pages, redirects and failures by address, set
// by a test. Unknown addresses fail as "not connected". Every address fetched
// is recorded, so a test can show that a refused one was never asked for.
// install() makes it the web views' fetcher until uninstall() or destruction.
class ScriptedWebPages : public std::enable_shared_from_this<ScriptedWebPages> {
public:
    ~ScriptedWebPages();
    void install();
    void uninstall();
    void page(const std::string& url, std::string html);
    void redirect(const std::string& url, std::string to);
    void fail(const std::string& url, WebError error);
    std::vector<std::string> fetched() const;

private:
    std::shared_ptr<void> fetch(const std::string& url, std::function<void(WebFetchStep)> done);
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, WebFetchStep>> steps_;
    std::vector<std::string> fetched_;
    bool installed_ = false;
};

}  // namespace platform
