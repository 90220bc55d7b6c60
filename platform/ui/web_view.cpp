#include "platform/ui/web_view.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <mutex>

#include "platform/foundation/run_loop.h"
#include "platform/ui/application.h"

namespace platform {

namespace {

std::mutex gHooksMutex;
WebView::PageLoader gLoader;
WebView::ScriptHandler gScripts;

std::string lower(std::string s) {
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
WebView::~WebView() { RunLoop::main().cancelPerforms(this); }

void WebView::setPageLoader(PageLoader loader) {
    std::lock_guard<std::mutex> lock(gHooksMutex);
    gLoader = std::move(loader);
}

void WebView::setScriptHandler(ScriptHandler handler) {
    std::lock_guard<std::mutex> lock(gHooksMutex);
    gScripts = std::move(handler);
}

void WebView::loadRequest(const std::string& url) { start(url, WebNavigationType::Other); }

void WebView::followLink(const std::string& url) { start(url, WebNavigationType::LinkClicked); }

void WebView::reload() {
    if (!url_.empty()) start(url_, WebNavigationType::Reload);
}

void WebView::goBack() {
    if (back_.empty()) return;
    std::string previous = back_.back();
    back_.pop_back();
    start(previous, WebNavigationType::BackForward);
}

void WebView::stopLoading() {
    ++generation_;
    loading_ = false;
    RunLoop::main().cancelPerforms(this);
}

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
    int gen = generation_;
    std::weak_ptr<View> weak = weak_from_this();
    loading_ = true;
    RunLoop::main().performAfterDelay(this, "load", Duration::zero(), [weak, gen, url, type] {
        auto self = std::static_pointer_cast<WebView>(weak.lock());
        if (!self || self->generation_ != gen) return;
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
    auto self = std::static_pointer_cast<WebView>(shared_from_this());
    if (auto d = delegate()) d->webViewDidStartLoad(*this);
    if (generation_ != gen) return;
    PageLoader loader;
    {
        std::lock_guard<std::mutex> lock(gHooksMutex);
        loader = gLoader;
    }
    WebPage page = loader ? loader(url) : defaultLoad(url);
    std::string finalURL = url;
    for (auto& r : page.redirects) {
        if (auto d = delegate(); d && !d->shouldStartLoadWithRequest(*this, r, WebNavigationType::Other)) {
            if (generation_ != gen) return;
            loading_ = false;
            if (auto d2 = delegate())
                d2->didFailLoadWithError(*this, {"WebKitErrorDomain", 102, "Frame load interrupted"});
            return;
        }
        if (generation_ != gen) return;
        finalURL = r;
    }
    loading_ = false;
    if (page.error) {
        if (auto d = delegate()) d->didFailLoadWithError(*this, *page.error);
        return;
    }
    if (type != WebNavigationType::BackForward && type != WebNavigationType::Reload && !url_.empty() &&
        url_ != finalURL) {
        back_.push_back(url_);
    }
    url_ = finalURL;
    html_ = page.html;
    setNeedsDisplay();
    if (auto d = delegate()) d->webViewDidFinishLoad(*this);
}

std::string WebView::pageTitle() const {
    std::string l = lower(html_);
    auto a = l.find("<title>");
    if (a == std::string::npos) return {};
    a += 7;
    auto b = l.find("</title>", a);
    if (b == std::string::npos) return {};
    return html_.substr(a, b - a);
}

std::string WebView::stringByEvaluatingJavaScriptFromString(const std::string& script) {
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
