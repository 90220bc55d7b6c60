/*
 * Loads pages for a web view through replaceable hooks and reports progress to its delegate. A
 * request is queued on the main run loop, put to the delegate, and then either handed to the
 * system, answered at once by a page loader, or fetched hop by hop by a page fetcher; successful
 * ones end in showPage. Each new load or stop raises generation_, and queued work carrying an
 * older number gives up. The hooks are shared by all web views under one mutex. ScriptedWebPages
 * installs a fetcher that answers from prepared steps.
 */
#include "platform/ui/web_view.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <mutex>

#include "platform/foundation/run_loop.h"
#include "platform/ui/application.h"

namespace platform {

namespace {

// Guards the three hooks below. Callers copy a hook under the lock and run it after release, so a
// hook may itself replace hooks without deadlocking.
std::mutex gHooksMutex;
WebView::PageLoader gLoader;
WebView::ScriptHandler gScripts;
WebView::PageFetcher gFetcher;

std::string lower(std::string s) {
    // The cast matters: std::tolower is undefined for negative char values other than EOF.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string schemeOf(const std::string& url) {
    auto colon = url.find(':');
    return colon == std::string::npos ? std::string() : lower(url.substr(0, colon));
}

WebPage defaultLoad(const std::string& url) {
    WebPage page;
    if (schemeOf(url) == "file") {
        std::string path = url.substr(5);
        if (path.rfind("//", 0) == 0) path = path.substr(2);
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            page.error = WebError{"NSURLErrorDomain", -1100, "The requested URL was not found on this server."};
            return page;
        }
        page.html.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return page;
    }
    page.error = WebError{"NSURLErrorDomain", -1009, "The Internet connection appears to be offline."};
    return page;
}

bool handedToSystem(const std::string& url) {
    std::string s = schemeOf(url);
    return s == "tel" || s == "sms" || s == "mailto";
}

}  // namespace

WebView::WebView() = default;
WebView::WebView(const Rect& frame) : View(frame) {}
// Loads are queued under this object's address, so entries still waiting are removed with it.
WebView::~WebView() { RunLoop::main().cancelPerforms(this); }

// An empty loader brings defaultLoad back into use.
void WebView::setPageLoader(PageLoader loader) {
    std::lock_guard<std::mutex> lock(gHooksMutex);
    gLoader = std::move(loader);
}

void WebView::setScriptHandler(ScriptHandler handler) {
    std::lock_guard<std::mutex> lock(gHooksMutex);
    gScripts = std::move(handler);
}

// While a fetcher is set it takes http and https addresses ahead of the page loader; other schemes
// still go to the loader.
void WebView::setPageFetcher(PageFetcher fetcher) {
    std::lock_guard<std::mutex> lock(gHooksMutex);
    gFetcher = std::move(fetcher);
}

void WebView::loadRequest(const std::string& url) { start(url, WebNavigationType::Other); }

void WebView::followLink(const std::string& url) { start(url, WebNavigationType::LinkClicked); }

void WebView::reload() {
    // url_ is the page last shown, not the one last asked for, so a failed load is not what gets
    // repeated. After loadHTMLString this loads the base address, or does nothing if that is
    // empty.
    if (!url_.empty()) start(url_, WebNavigationType::Reload);
}

void WebView::goBack() {
    if (back_.empty()) return;
    std::string previous = back_.back();
    // With A and B in the list and C showing, this leaves A and loads B; C is not kept, since
    // showPage records nothing for BackForward.
    back_.pop_back();
    start(previous, WebNavigationType::BackForward);
}

void WebView::stopLoading() {
    // Outdates every block and fetch callback that captured an earlier number. The delegate is not
    // told.
    ++generation_;
    loading_ = false;
    fetch_.reset();
    RunLoop::main().cancelPerforms(this);
}

// Queued like other loads, so the delegate hears nothing before this returns. It is not asked for
// permission, and the back list stays as it is.
void WebView::loadHTMLString(const std::string& html, const std::string& baseURL) {
    stopLoading();
    int gen = generation_;
    std::weak_ptr<View> weak = weak_from_this();
    loading_ = true;
    RunLoop::main().performAfterDelay(this, "load", Duration::zero(), [weak, gen, html, baseURL] {
        auto self = std::static_pointer_cast<WebView>(weak.lock());
        if (!self || self->generation_ != gen) return;
        if (auto d = self->delegate()) d->webViewDidStartLoad(*self);
        self->url_ = baseURL;
        self->html_ = html;
        self->loading_ = false;
        if (auto d = self->delegate()) d->webViewDidFinishLoad(*self);
    });
}

void WebView::start(const std::string& url, WebNavigationType type) {
    stopLoading();
    // Read after stopLoading has raised it, so this load carries the current number and the ones
    // before it do not.
    int gen = generation_;
    std::weak_ptr<View> weak = weak_from_this();
    loading_ = true;
    RunLoop::main().performAfterDelay(this, "load", Duration::zero(), [weak, gen, url, type] {
        auto self = std::static_pointer_cast<WebView>(weak.lock());
        if (!self || self->generation_ != gen) return;
        // Asked before the system hand-off, so a delegate can also refuse a tel, sms or mailto
        // address. Without a delegate the load goes ahead.
        if (auto d = self->delegate(); d && !d->shouldStartLoadWithRequest(*self, url, type)) {
            self->loading_ = false;
            return;
        }
        if (handedToSystem(url)) {
            self->loading_ = false;
            Application::shared().openURL(url);
            return;
        }
        self->finish(gen, url, type);
    });
}

void WebView::finish(int gen, const std::string& url, WebNavigationType type) {
    // Keeps the view alive if a delegate callback drops the last outside reference.
    auto self = std::static_pointer_cast<WebView>(shared_from_this());
    if (auto d = delegate()) d->webViewDidStartLoad(*this);
    // The delegate may have stopped this load or begun another in the callback; loading_ then
    // belongs to the newer state and is left alone.
    if (generation_ != gen) return;
    PageLoader loader;
    PageFetcher fetcher;
    {
        std::lock_guard<std::mutex> lock(gHooksMutex);
        loader = gLoader;
        fetcher = gFetcher;
    }
    if (fetcher && (schemeOf(url) == "http" || schemeOf(url) == "https")) {
        fetchHop(fetcher, gen, url, type);
        return;
    }
    WebPage page = loader ? loader(url) : defaultLoad(url);
    std::string finalURL = url;
    // The loader returns the whole redirect chain at once, and the delegate is asked about each
    // address in turn. For a with redirects b and c, both allowed, finalURL ends as c.
    for (auto& r : page.redirects) {
        if (auto d = delegate(); d && !d->shouldStartLoadWithRequest(*this, r, WebNavigationType::Other)) {
            // A delegate may refuse and start a load of its own in the same call; no failure is
            // reported then.
            if (generation_ != gen) return;
            loading_ = false;
            if (auto d2 = delegate())
                d2->didFailLoadWithError(*this, {"WebKitErrorDomain", 102, "Frame load interrupted"});
            return;
        }
        if (generation_ != gen) return;
        finalURL = r;
    }
    // Cleared before the delegate is called, so a load begun in the callback keeps its own
    // loading_ value.
    loading_ = false;
    if (page.error) {
        if (auto d = delegate()) d->didFailLoadWithError(*this, *page.error);
        return;
    }
    showPage(finalURL, page.html, type);
}

void WebView::fetchHop(const PageFetcher& fetcher, int gen, const std::string& url, WebNavigationType type) {
    std::weak_ptr<View> weak = weak_from_this();
    PageFetcher again = fetcher;
    // The returned token stands for the running fetch, and dropping it lets the fetcher cancel. A
    // fetcher must call back only after returning; otherwise this assignment would overwrite the
    // token of a following hop.
    fetch_ = fetcher(url, [weak, gen, url, type, again](WebFetchStep step) {
        auto self = std::static_pointer_cast<WebView>(weak.lock());
        if (!self || self->generation_ != gen) return;
        if (step.redirect) {
            auto d = self->delegate();
            if (d && !d->shouldStartLoadWithRequest(*self, *step.redirect, WebNavigationType::Other)) {
                if (self->generation_ != gen) return;
                self->loading_ = false;
                self->fetch_.reset();
                if (auto d2 = self->delegate())
                    d2->didFailLoadWithError(*self, {"WebKitErrorDomain", 102, "Frame load interrupted"});
                return;
            }
            if (self->generation_ != gen) return;
            // Keeps the original type, so a redirected reload still counts as a reload in
            // showPage.
            self->fetchHop(again, gen, *step.redirect, type);
            return;
        }
        self->loading_ = false;
        self->fetch_.reset();
        if (step.error) {
            if (auto d = self->delegate()) d->didFailLoadWithError(*self, *step.error);
            return;
        }
        // Here url is the address of this hop, hence the last one after redirects.
        self->showPage(url, step.html, type);
    });
}

void WebView::showPage(const std::string& finalURL, const std::string& html, WebNavigationType type) {
    // Only a move to a different page is recorded: going from A to B pushes A, while the first
    // page, a reload, a step back or the same address push nothing.
    if (type != WebNavigationType::BackForward && type != WebNavigationType::Reload && !url_.empty() &&
        url_ != finalURL) {
        back_.push_back(url_);
    }
    url_ = finalURL;
    html_ = html;
    setNeedsDisplay();
    if (auto d = delegate()) d->webViewDidFinishLoad(*this);
}

std::string WebView::pageTitle() const {
    // The search runs on a lower-case copy and the cut on the original. Lowering works byte by
    // byte, so positions match: "<TITLE>Hi</title>" gives a = 7, b = 9 and "Hi".
    std::string l = lower(html_);
    auto a = l.find("<title>");
    if (a == std::string::npos) return {};
    a += 7;
    auto b = l.find("</title>", a);
    if (b == std::string::npos) return {};
    return html_.substr(a, b - a);
}

std::string WebView::stringByEvaluatingJavaScriptFromString(const std::string& script) {
    // Recorded first, so scripts answered here without the handler are listed too.
    scripts_.push_back(script);
    if (script == "document.title") return pageTitle();
    ScriptHandler handler;
    {
        std::lock_guard<std::mutex> lock(gHooksMutex);
        handler = gScripts;
    }
    return handler ? handler(*this, script) : std::string();
}

}  // namespace platform

namespace platform {

ScriptedWebPages::~ScriptedWebPages() { uninstall(); }

void ScriptedWebPages::install() {
    // A strong pointer in the global hook would keep this object alive, and its destructor would
    // never get to uninstall the hook.
    std::weak_ptr<ScriptedWebPages> weak = weak_from_this();
    WebView::setPageFetcher([weak](const std::string& url, std::function<void(WebFetchStep)> done) {
        auto self = weak.lock();
        if (!self) {
            WebFetchStep step;
            step.error = WebError{"NSURLErrorDomain", -1009, "The Internet connection appears to be offline."};
            auto token = std::make_shared<int>(0);
            std::weak_ptr<void> alive = token;
            // Answered from the run loop rather than directly, so the caller has stored the token
            // before done runs.
            RunLoop::main().perform([alive, done, step] {
                if (alive.lock()) done(step);
            });
            return std::shared_ptr<void>(token);
        }
        return self->fetch(url, std::move(done));
    });
    installed_ = true;
}

void ScriptedWebPages::uninstall() {
    if (!installed_) return;
    installed_ = false;
    WebView::setPageFetcher(nullptr);
}

void ScriptedWebPages::page(const std::string& url, std::string html) {
    std::lock_guard<std::mutex> lock(mutex_);
    WebFetchStep step;
    step.html = std::move(html);
    // Steps are appended and not used up, so an address gives the same answer on each fetch until
    // a later step replaces it.
    steps_.emplace_back(url, std::move(step));
}

void ScriptedWebPages::redirect(const std::string& url, std::string to) {
    std::lock_guard<std::mutex> lock(mutex_);
    WebFetchStep step;
    step.redirect = std::move(to);
    steps_.emplace_back(url, std::move(step));
}

void ScriptedWebPages::fail(const std::string& url, WebError error) {
    std::lock_guard<std::mutex> lock(mutex_);
    WebFetchStep step;
    step.error = std::move(error);
    steps_.emplace_back(url, std::move(step));
}

std::vector<std::string> ScriptedWebPages::fetched() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fetched_;
}

std::shared_ptr<void> ScriptedWebPages::fetch(const std::string& url, std::function<void(WebFetchStep)> done) {
    WebFetchStep step;
    // Stands as the answer when no step matches the address.
    step.error = WebError{"NSURLErrorDomain", -1009, "The Internet connection appears to be offline."};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fetched_.push_back(url);
        // The latest script for an address wins.
        for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
            if (it->first == url) {
                step = it->second;
                break;
            }
        }
    }
    auto token = std::make_shared<int>(0);
    // The block holds the token weakly: once the caller releases it, as stopLoading does, done is
    // not called.
    std::weak_ptr<void> alive = token;
    RunLoop::main().perform([alive, done = std::move(done), step] {
        if (alive.lock()) done(step);
    });
    return token;
}

}  // namespace platform
