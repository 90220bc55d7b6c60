/*
 * Puts a web page in a panel over the window, lets its navigations through until one matches the
 * redirect address, and turns that redirect, a load failure or the close button into a single call
 * to the delegate. The owner gets the view from create(), sets the delegate and the redirect
 * address, loads the page and calls show(). The flag finished_ is shared by the outcomes: finish()
 * lets the first one through, and hideAndCleanUp() sets it as well, so a page hidden by its owner
 * reports nothing afterwards. Rotation is a transform of this view, while the opening bounce
 * transforms panelView_ only, so the two do not disturb each other.
 */
#include "Classes/account/social/lk_authorize_web_view.h"

#include <cmath>

#include "Classes/account/social/dialog_orientation.h"
#include "platform/foundation/main_thread_check.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/text.h"
#include "platform/foundation/url.h"
#include "platform/ui/animation.h"
#include "platform/ui/application.h"
#include "platform/ui/font.h"
#include "platform/ui/window.h"

using platform::Rect;

namespace {

// Lets an address that stops after the host equal one that ends in "/" when isRedirect() compares
// paths.
std::string pathOrSlash(const std::string& path) { return path.empty() ? "/" : path; }

std::string withoutQueryAndFragment(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

}  // namespace

// Construction takes two steps because build() calls shared_from_this(), which works only once a
// shared_ptr owns the object; the constructor alone leaves the subviews null.
std::shared_ptr<LKAuthorizeWebView> LKAuthorizeWebView::create() {
    auto v = std::make_shared<LKAuthorizeWebView>();
    v->build();
    return v;
}

LKAuthorizeWebView::LKAuthorizeWebView() { CORVANE_ASSERT_MAIN_THREAD(); }

// webView_ is null if build() never ran. The delegate is cleared before the load is stopped, so
// that stopping cannot call back into an object that is being destroyed.
LKAuthorizeWebView::~LKAuthorizeWebView() {
    CORVANE_ASSERT_MAIN_THREAD();
    if (webView_) {
        webView_->setDelegate({});
        webView_->stopLoading();
    }
}

// Sets up the portrait arrangement; show() lays the frames out again through
// sizeToFitOrientation() before the view is added to a window. The order of the addSubview calls
// matters: the close button overlaps the container's corner and must come after it, and the
// indicator comes last to lie over the panel.
void LKAuthorizeWebView::build() {
    auto self = std::static_pointer_cast<LKAuthorizeWebView>(shared_from_this());
    setFrame(Rect{0, 0, 320, 480});
    setBackgroundColor(platform::Color::clear());
    setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);

    panelView_ = std::make_shared<platform::View>(Rect{10, 30, 300, 440});
    panelView_->setBackgroundColor(platform::Color::rgba(0, 0, 0, 0.55));
    panelView_->layer().cornerRadius = 10;
    // The close button reaches past the panel's right edge (266 + 48 = 314 against a width of
    // 300), so clipping to the bounds would cut it off.
    panelView_->layer().masksToBounds = false;
    addSubview(panelView_);

    containerView_ = std::make_shared<platform::View>(Rect{10, 10, 280, 420});
    containerView_->layer().borderColor = platform::Color::rgba(0, 0, 0, 0.7);
    containerView_->layer().borderWidth = 1;
    panelView_->addSubview(containerView_);

    webView_ = std::make_shared<platform::WebView>(Rect{0, 0, 280, 390});
    webView_->setDelegate(std::static_pointer_cast<platform::WebViewDelegate>(self));
    containerView_->addSubview(webView_);

    // Without it a page that never leads anywhere would hold the screen.
    closeButton_ = platform::Button::create(platform::Button::Type::Custom, Rect{266, 392, 48, 30});
    closeButton_->setTitle("关闭");
    closeButton_->setTitleColor(platform::Color::white());
    closeButton_->titleLabel()->setFont(platform::Font::boldSystemFont(13));
    closeButton_->addTarget(self, &LKAuthorizeWebView::onCloseButtonTouched, platform::ControlEventTouchUpInside);
    panelView_->addSubview(closeButton_);

    indicatorView_ = std::make_shared<platform::ActivityIndicatorView>(platform::ActivityIndicatorView::Style::Gray);
    indicatorView_->setCenter({160, 240});
    addSubview(indicatorView_);
}

// Set the redirect address and the delegate first: isRedirect() matches nothing against an empty
// address, and the redirect would then load like an ordinary page.
void LKAuthorizeWebView::loadRequestWithURL(const std::string& url) {
    CORVANE_ASSERT_MAIN_THREAD();
    webView_->loadRequest(url);
}

// Lays the views out upright and then turns the whole view. The transform is reset first because a
// frame is only meaningful on an unrotated view; setting it under the old rotation would give
// wrong bounds.
void LKAuthorizeWebView::sizeToFitOrientation(int orientation) {
    setTransform(platform::AffineTransform::identity());
    if (dialog_orientation::isLandscape(orientation)) {
        setFrame(Rect{0, 0, 480, 320});
        panelView_->setFrame(Rect{10, 30, 460, 280});
        containerView_->setFrame(Rect{10, 10, 440, 260});
        webView_->setFrame(Rect{0, 0, 440, 260});
        closeButton_->setFrame(Rect{426, 232, 48, 30});
        indicatorView_->setCenter({240, 160});
    } else {
        setFrame(Rect{0, 0, 320, 480});
        panelView_->setFrame(Rect{10, 30, 300, 440});
        containerView_->setFrame(Rect{10, 10, 280, 420});
        webView_->setFrame(Rect{0, 0, 280, 420});
        closeButton_->setFrame(Rect{266, 392, 48, 30});
        indicatorView_->setCenter({160, 240});
    }
    // The window's coordinates stay portrait, 320 by 480, so both layouts are centred on (160,
    // 240). A 480 by 320 landscape view turned a quarter about that point covers the same 320 by
    // 480 area.
    setCenter({160, 240});
    setTransform(dialog_orientation::transformFor(orientation, -M_PI / 2));
    // Remembered so that deviceOrientationDidChange() compares the next orientation with the one
    // last laid out.
    previousOrientation_ = orientation;
}

void LKAuthorizeWebView::deviceOrientationDidChange() {
    const int orientation = dialog_orientation::current();
    if (!dialog_orientation::shouldRotate(orientation, previousOrientation_)) return;
    dialog_orientation::animateTo(*this, orientation, &LKAuthorizeWebView::sizeToFitOrientation);
}

// The layout is done before the view joins the window, and orientation changes are observed only
// after that. Without a key window the first window is used; with no window at all the view is not
// attached, though the remaining steps still run.
void LKAuthorizeWebView::show(bool animated) {
    CORVANE_ASSERT_MAIN_THREAD();
    sizeToFitOrientation(dialog_orientation::current());
    auto& app = platform::Application::shared();
    auto window = app.keyWindow();
    if (!window && !app.windows().empty()) window = app.windows().front();
    if (window) window->addSubview(shared_from_this());
    if (animated) {
        panelView_->setAlpha(0);
        // The panel opens in three chained steps: from 0.3 to 1.1 in 0.2 s, to 0.9 in 0.13 s, then
        // to full size in 0.13 s, with the opacity going 0, 0.5, 0.8, 1.
        panelView_->setTransform(platform::AffineTransform::scale(0.3, 0.3));
        // The completion holds the view weakly, so a running animation does not keep a discarded
        // page alive and the chain simply ends when the view is gone.
        std::weak_ptr<platform::View> weak = weak_from_this();
        platform::Animation::animate(
            0.2,
            [this] {
                panelView_->setAlpha(0.5);
                panelView_->setTransform(platform::AffineTransform::scale(1.1, 1.1));
            },
            [weak](bool) {
                if (auto v = std::static_pointer_cast<LKAuthorizeWebView>(weak.lock())) v->bounceOutAnimationStopped();
            });
    } else {
        allAnimationsStopped();
    }
    dialog_orientation::observe(*this, &LKAuthorizeWebView::deviceOrientationDidChange);
}

void LKAuthorizeWebView::bounceOutAnimationStopped() {
    std::weak_ptr<platform::View> weak = weak_from_this();
    platform::Animation::animate(
        0.13,
        [this] {
            panelView_->setAlpha(0.8);
            panelView_->setTransform(platform::AffineTransform::scale(0.9, 0.9));
        },
        [weak](bool) {
            if (auto v = std::static_pointer_cast<LKAuthorizeWebView>(weak.lock())) v->bounceInAnimationStopped();
        });
}

void LKAuthorizeWebView::bounceInAnimationStopped() {
    std::weak_ptr<platform::View> weak = weak_from_this();
    platform::Animation::animate(
        0.13,
        [this] {
            panelView_->setAlpha(1);
            panelView_->setTransform(platform::AffineTransform::identity());
        },
        [weak](bool) {
            if (auto v = std::static_pointer_cast<LKAuthorizeWebView>(weak.lock())) v->bounceNormalAnimationStopped();
        });
}

void LKAuthorizeWebView::bounceNormalAnimationStopped() { allAnimationsStopped(); }

// The clean-up does not wait for the fade: on return the page is already finished and detached,
// whichever value `animated` has.
void LKAuthorizeWebView::hide(bool animated) {
    CORVANE_ASSERT_MAIN_THREAD();
    if (animated) platform::Animation::animate(0.3, [this] { setAlpha(0); });
    hideAndCleanUp();
}

void LKAuthorizeWebView::showSignInUnderWay() {
    CORVANE_ASSERT_MAIN_THREAD();
    // Set for the time after the code has arrived, when the page's own loads may still end;
    // webViewDidFinishLoad() and didFailLoadWithError() then leave the indicator turning.
    signingIn_ = true;
    indicatorView_->startAnimating();
}

// Sets finished_ itself instead of asking finish(), since it must also run after an outcome has
// been taken. The web view's delegate goes before stopLoading(), so the stop is not reported as a
// failed load.
void LKAuthorizeWebView::hideAndCleanUp() {
    finished_ = true;
    signingIn_ = false;
    webView_->setDelegate({});
    webView_->stopLoading();
    indicatorView_->stopAnimating();
    dialog_orientation::stopObserving(this);
    removeFromSuperview();
}

void LKAuthorizeWebView::onCloseButtonTouched() {
    CORVANE_ASSERT_MAIN_THREAD();
    // finish() has to come before hide(), which sets finished_ too; in the other order the
    // cancellation would never reach the delegate.
    if (!finish()) return;
    hide(true);
    if (auto d = delegate()) d->authorizeWebViewDidCancel(*this);
}

bool LKAuthorizeWebView::finish() {
    if (finished_) return false;
    finished_ = true;
    return true;
}

bool LKAuthorizeWebView::isRedirect(const std::string& url, const std::string& redirectURI) {
    if (redirectURI.empty()) return false;
    const std::string base = withoutQueryAndFragment(url);
    const std::string expected = withoutQueryAndFragment(redirectURI);
    // Equal text is enough, so an address that cannot be parsed or has no host can still match,
    // but only character for character. The looser comparison below needs an authority on both
    // sides.
    if (base == expected) return true;
    auto target = platform::URL::parse(base);
    auto wanted = platform::URL::parse(expected);
    if (!target || !wanted || !target->isAbsolute() || !wanted->isAbsolute() || !target->hasAuthority() ||
        !wanted->hasAuthority())
        return false;
    // Scheme and host ignore case while port and path must be equal: host "Site.Test" without a
    // path matches "site.test" with path "/", but path "/Done" does not match "/done".
    return platform::equalsIgnoringAsciiCase(target->scheme(), wanted->scheme()) &&
           platform::equalsIgnoringAsciiCase(target->host(), wanted->host()) && target->port() == wanted->port() &&
           pathOrSlash(target->encodedPath()) == pathOrSlash(wanted->encodedPath());
}

platform::Value LKAuthorizeWebView::redirectParameters(const std::string& url) {
    auto params = platform::Value::dictionary();
    size_t q = url.find('?');
    size_t hash = url.find('#');
    std::string part;
    // A "?" counts as the start of a query only when it stands before the "#"; in "#a=1?b=2" it
    // belongs to the fragment. A query that is present but empty still wins over the fragment.
    if (q != std::string::npos && (hash == std::string::npos || q < hash))
        part = url.substr(q + 1, hash == std::string::npos ? std::string::npos : hash - q - 1);
    else if (hash != std::string::npos)
        part = url.substr(hash + 1);
    size_t from = 0;
    while (from < part.size()) {
        size_t amp = part.find('&', from);
        std::string piece = part.substr(from, amp == std::string::npos ? std::string::npos : amp - from);
        size_t eq = piece.find('=');
        std::string name = piece.substr(0, eq);
        std::string raw = eq == std::string::npos ? std::string() : piece.substr(eq + 1);
        // "+" becomes a space before the percent-decoding, so an encoded plus survives: "a%2Bb+c"
        // turns into "a%2Bb c" and then "a+b c".
        for (char& c : raw)
            if (c == '+') c = ' ';
        auto value = platform::percentDecode(raw);
        // A value that cannot be decoded is dropped, leaving the name free for a later piece.
        // Names are taken as written, and a piece without "=" gets an empty value.
        if (value && !name.empty() && !params.contains(name)) params.set(name, *value);
        if (amp == std::string::npos) break;
        from = amp + 1;
    }
    return params;
}

bool LKAuthorizeWebView::shouldStartLoadWithRequest(platform::WebView&, const std::string& url,
                                                    platform::WebNavigationType) {
    CORVANE_ASSERT_MAIN_THREAD();
    // A finished page refuses further navigation; an unfinished one lets through whatever is not
    // the redirect.
    if (finished_ || !isRedirect(url, redirectURI_)) return !finished_;
    // The delegate may let go of this view during its callback, so a reference is held until the
    // method returns.
    auto keep = shared_from_this();
    finish();
    platform::Value params = redirectParameters(url);
    std::string code = params["code"].stringValue();
    // An error parameter outweighs a code sent with it, and an empty code counts as none. With a
    // code the page stays up for its owner to hide; otherwise it is hidden before the delegate
    // hears of it.
    if (!params.contains("error_code") && !params.contains("error") && !code.empty()) {
        if (auto d = delegate()) d->authorizeWebViewDidReceiveAuthorizeCode(*this, code);
    } else {
        hide(true);
        if (auto d = delegate()) d->authorizeWebViewDidNotAuthorize(*this, params);
    }
    return false;
}

void LKAuthorizeWebView::webViewDidStartLoad(platform::WebView&) {
    CORVANE_ASSERT_MAIN_THREAD();
    indicatorView_->startAnimating();
}

void LKAuthorizeWebView::webViewDidFinishLoad(platform::WebView&) {
    CORVANE_ASSERT_MAIN_THREAD();
    if (!signingIn_) indicatorView_->stopAnimating();
}

void LKAuthorizeWebView::didFailLoadWithError(platform::WebView&, const platform::WebError& error) {
    CORVANE_ASSERT_MAIN_THREAD();
    if (!signingIn_) indicatorView_->stopAnimating();
    // A load stopped on purpose, or the redirect this page refused, is no failure.
    if (error.code == -999 || (error.code == 102 && error.domain == "WebKitErrorDomain")) return;
    // Once an outcome has been taken, for instance while the token is being fetched, a late load
    // failure ends here unreported.
    if (!finish()) return;
    auto keep = shared_from_this();
    hide(true);
    if (auto d = delegate()) d->authorizeWebViewDidFailLoad(*this, error);
}
