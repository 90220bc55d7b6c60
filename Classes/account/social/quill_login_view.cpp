/*
 * Runs a web sign-in inside a dialog. The factory builds the subviews, show() loads the server
 * address with its parameters as a query and lays the dialog out, and from then on each navigation
 * the web view asks about is compared with the "redirect_uri" parameter. A matching address is not
 * loaded: a token in it goes to the delegate with an expiry time, and anything else counts as a
 * cancelled sign-in. Cancelling, failing and completing all tell the weakly held delegate first
 * and then pass through dismiss(), which takes effect once. Delivering a token does not dismiss
 * the dialog.
 */
#include "Classes/account/social/quill_login_view.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Classes/account/social/dialog_orientation.h"
#include "Classes/account/social/social_request.h"
#include "platform/foundation/device.h"
#include "platform/foundation/main_thread_check.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/text.h"
#include "platform/foundation/url.h"
#include "platform/ui/animation.h"
#include "platform/ui/application.h"
#include "platform/ui/font.h"
#include "platform/ui/image.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/screen.h"
#include "platform/ui/window.h"

using platform::Rect;

bool QuillDeviceIsPad() { return platform::Device::idiom() == platform::UserInterfaceIdiom::Pad; }

namespace {

// Parameters of an address's fragment, or of its query without one, by
// name; a name given twice keeps its first value.
platform::Value redirectParamsOf(const platform::URL& url) {
    const auto& part = url.fragment() ? url.fragment() : url.query();
    return part ? social::parametersOf(*part, true) : platform::Value::dictionary();
}

// Lets an address with no path equal one whose path is just "/", since both name the root.
std::string pathOrSlash(const std::string& path) { return path.empty() ? "/" : path; }

}  // namespace

platform::Value QuillLoginView::redirectParameters(const platform::URL& url) { return redirectParamsOf(url); }

// Accepts plain digits alone, so a sign, a space or a decimal point means the default lifetime, as
// do a missing value, 0 and anything above the maximum. The limit of 18 digits keeps std::stoll
// from throwing, because the largest such number still fits in a long long. For example "3600" is
// read as 3600 seconds, while "-5" and "1.5" leave seconds at 0 and so select the default.
platform::TimePoint quillTokenExpiry(const std::optional<std::string>& expiresIn) {
    long long seconds = 0;
    if (expiresIn && !expiresIn->empty() && expiresIn->size() <= 18 &&
        std::all_of(expiresIn->begin(), expiresIn->end(), [](char c) { return c >= '0' && c <= '9'; }))
        seconds = std::stoll(*expiresIn);
    double lifetime = seconds >= 1 && seconds <= kQuillMaxTokenLifetimeSeconds ? static_cast<double>(seconds)
                                                                               : kQuillDefaultTokenLifetimeSeconds;
    // The saturating sum keeps a long lifetime from overflowing the time point.
    return platform::addSaturating(platform::now(), platform::fromSeconds(lifetime));
}

std::shared_ptr<QuillLoginView> QuillLoginView::create(std::string url, platform::Value params,
                                                       std::weak_ptr<QuillLoginViewDelegate> delegate) {
    auto v = std::make_shared<QuillLoginView>();
    // build() calls shared_from_this(), which works only once a shared_ptr owns the object, so it
    // cannot run in the constructor. A view made without this factory has no subviews, and show()
    // would dereference null.
    v->build();
    v->serverURL_ = std::move(url);
    // Anything but a dictionary becomes an empty one, so later lookups and the query builder can
    // rely on the type.
    v->params_ = params.isDictionary() ? params : platform::Value::dictionary();
    v->delegate_ = std::move(delegate);
    return v;
}

QuillLoginView::QuillLoginView() { CORVANE_ASSERT_MAIN_THREAD(); }

QuillLoginView::~QuillLoginView() {
    CORVANE_ASSERT_MAIN_THREAD();
    // The web view is null if build() never ran. Its delegate is removed before loading stops, so
    // that stopping cannot call back into an object already being destroyed.
    if (webView_) {
        webView_->setDelegate({});
        webView_->stopLoading();
    }
}

void QuillLoginView::build() {
    auto self = std::static_pointer_cast<QuillLoginView>(shared_from_this());
    setFrame(Rect{0, 0, 0, 0});
    setBackgroundColor(std::nullopt);
    setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);

    closeButton_ = platform::Button::create(platform::Button::Type::Custom);
    closeButton_->setImage(platform::Image::named("close_btn_src_normal.png"));
    closeButton_->setBackgroundImage(platform::Image::named("closeimg.png"));
    closeButton_->setTitleColor(platform::Color{167 / 255.0, 184 / 255.0, 216 / 255.0, 1});
    closeButton_->setTitleColor(platform::Color{1, 1, 1, 1}, platform::ControlStateHighlighted);
    closeButton_->setShowsTouchWhenHighlighted(true);
    closeButton_->setAutoresizingMask(platform::AutoresizingFlexibleLeftMargin |
                                      platform::AutoresizingFlexibleBottomMargin);
    closeButton_->addTarget(self, &QuillLoginView::cancel, platform::ControlEventTouchUpInside);
    addSubview(closeButton_);

    titleLabel_ = std::make_shared<platform::Label>();
    titleLabel_->setText("Quill登录");
    titleLabel_->setBackgroundColor(std::nullopt);
    titleLabel_->setTextColor(platform::Color{1, 1, 1, 1});
    titleLabel_->setFont(platform::Font::boldSystemFont(QuillDeviceIsPad() ? 18 : 14));
    titleLabel_->setAutoresizingMask(platform::AutoresizingFlexibleRightMargin |
                                     platform::AutoresizingFlexibleBottomMargin);
    addSubview(titleLabel_);

    // The size is provisional; show() sets the real frame once the title height is known.
    webView_ = std::make_shared<platform::WebView>(Rect{0, 0, 480, 480});
    webView_->setDelegate(std::static_pointer_cast<platform::WebViewDelegate>(self));
    webView_->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
    addSubview(webView_);

    spinner_ = std::make_shared<platform::ActivityIndicatorView>(platform::ActivityIndicatorView::Style::WhiteLarge);
    spinner_->setAutoresizingMask(platform::AutoresizingFlexibleLeftMargin | platform::AutoresizingFlexibleRightMargin |
                                  platform::AutoresizingFlexibleTopMargin | platform::AutoresizingFlexibleBottomMargin);
    addSubview(spinner_);
}

// Sizes the view without a transform first, so the subviews are laid out in unrotated coordinates,
// and turns the whole dialog at the end. The title bar is 12 points taller than the fitted title:
// with a title height of 18 and a width of 320, the bar is 30 high, the title is 286 wide, the
// close button is a 26 point square at x 289, and the web view starts at y 30.
void QuillLoginView::show() {
    CORVANE_ASSERT_MAIN_THREAD();
    load();
    sizeToFitOrientation(false);
    double W = frame().size.width;
    titleLabel_->sizeToFit();
    closeButton_->sizeToFit();
    double h = titleLabel_->frame().size.height;
    double H = h + 12;
    titleLabel_->setFrame(Rect{16, 0, W - (h + 16), H});
    closeButton_->setFrame(Rect{W - H - 1, 2, H - 4, H - 4});
    webView_->setFrame(Rect{0, H, W + 2, frame().size.height - H});
    spinner_->sizeToFit();
    spinner_->startAnimating();
    spinner_->setCenter(webView_->center());

    auto& app2 = platform::Application::shared();
    auto window = app2.keyWindow();
    // Without a key window the first window of the application hosts the dialog.
    if (!window && !app2.windows().empty()) window = app2.windows().front();
    if (window) window->addSubview(shared_from_this());
    setTransform(transformForOrientation());
    dialog_orientation::observe(*this, &QuillLoginView::deviceOrientationDidChange, &QuillLoginView::keyboardWillShow,
                                &QuillLoginView::keyboardWillHide);
}

namespace {

int statusBarOrientation() { return dialog_orientation::current(); }

using dialog_orientation::isLandscape;

}  // namespace

platform::AffineTransform QuillLoginView::transformForOrientation() const {
    return dialog_orientation::transformFor(statusBarOrientation(), 3 * M_PI / 2);
}

// Fits the dialog to the application frame and records the orientation it was laid out for, which
// deviceOrientationDidChange() compares later. With transform set, the old rotation is cleared
// first, because a frame assigned under a rotation would not give the intended bounds.
void QuillLoginView::sizeToFitOrientation(bool transform) {
    if (transform) setTransform(platform::AffineTransform::identity());
    Rect app = platform::Screen::applicationFrame();
    platform::Point center{app.origin.x + std::ceil(app.size.width / 2), app.origin.y + std::ceil(app.size.height / 2)};
    orientation_ = statusBarOrientation();
    double w = std::floor(app.size.width), h = std::floor(app.size.height);
    // The sides are swapped in landscape because the rotation swaps them back: an application
    // frame of 320 by 460 gives a view of 460 by 320, which covers the frame again once turned.
    setFrame(isLandscape(orientation_) ? Rect{0, 0, h, w} : Rect{0, 0, w, h});
    setCenter(center);
    if (transform) setTransform(transformForOrientation());
}

// Marks the page's body with an "orientation" attribute in landscape and removes it otherwise, so
// the page's own styles can follow the dialog.
void QuillLoginView::updateWebOrientation() {
    webView_->stringByEvaluatingJavaScriptFromString(isLandscape(statusBarOrientation())
                                                         ? "document.body.setAttribute('orientation', 90);"
                                                         : "document.body.removeAttribute('orientation');");
}

void QuillLoginView::deviceOrientationDidChange() {
    if (!dialog_orientation::shouldRotate(statusBarOrientation(), orientation_)) return;
    updateWebOrientation();
    platform::Animation::animate(platform::Application::shared().statusBarOrientationAnimationDuration(),
                                 [this] { sizeToFitOrientation(true); });
}

// On a landscape phone the web view slides up over the title bar to gain room. With a title 30
// high, a web view at y 30 and 290 high moves to y 0 and becomes 350 high. The flag makes repeated
// notifications count once; otherwise each would shift the view again.
void QuillLoginView::keyboardWillShow() {
    if (showingKeyboard_) return;
    showingKeyboard_ = true;
    if (!QuillDeviceIsPad() && isLandscape(statusBarOrientation())) {
        double h = titleLabel_->frame().size.height;
        Rect f = webView_->frame();
        webView_->setFrame(Rect{f.origin.x, f.origin.y - h, f.size.width, f.size.height + 2 * h});
    }
}

// Applies the opposite arithmetic to keyboardWillShow(), and does nothing unless a show was
// recorded before.
void QuillLoginView::keyboardWillHide() {
    if (!showingKeyboard_) return;
    showingKeyboard_ = false;
    if (!QuillDeviceIsPad() && isLandscape(statusBarOrientation())) {
        double h = titleLabel_->frame().size.height;
        Rect f = webView_->frame();
        webView_->setFrame(Rect{f.origin.x, f.origin.y + h, f.size.width, f.size.height - 2 * h});
    }
}

void QuillLoginView::load() { loadURL(serverURL_, params_); }

void QuillLoginView::loadURL(const std::string& url, const platform::Value& params) {
    CORVANE_ASSERT_MAIN_THREAD();
    loadingURL_ = generateURL(url, params);
    webView_->loadRequest(*loadingURL_);
}

// Values are percent-encoded but keys are written as they are, so keys must already be fit for a
// query. A value "a b" under "scope" becomes "scope=a%20b". The "?" is added even for an empty
// dictionary, so url is expected to come without a query of its own.
std::string QuillLoginView::generateURL(const std::string& url, const platform::Value& params) {
    if (!params.isDictionary()) return url;
    std::string joined;
    for (const auto& [key, value] : params.entries()) {
        if (!joined.empty()) joined += "&";
        joined += key + "=" + platform::percentEncode(value.stringValue(), "-._~");
    }
    return url + "?" + joined;
}

void QuillLoginView::dismissWithSuccess(bool success, bool animated) {
    // The delegate may release its last reference to the dialog inside the callback; this local
    // one keeps the object alive until dismiss() has returned.
    auto keep = shared_from_this();
    if (auto d = delegate()) {
        if (success)
            d->dialogDidComplete(*this);
        else
            d->dialogDidNotComplete(*this);
    }
    dismiss(animated);
}

void QuillLoginView::dismissWithError(const platform::WebError& error, bool animated) {
    auto keep = shared_from_this();
    if (auto d = delegate()) d->dialogDidFailWithError(*this, error);
    dismiss(animated);
}

// Later calls return at once, so a delegate that dismisses the dialog from within a callback does
// not start a second fade or cleanup.
void QuillLoginView::dismiss(bool animated) {
    CORVANE_ASSERT_MAIN_THREAD();
    if (dismissed_) return;
    dismissed_ = true;
    loadingURL_.reset();
    webView_->stopLoading();
    if (!animated) {
        postDismissCleanup();
        return;
    }
    // The completion holds a weak pointer, so a view destroyed before the fade ends is skipped
    // instead of being used after its release.
    std::weak_ptr<platform::View> weak = weak_from_this();
    platform::Animation::animate(
        0.3, [this] { setAlpha(0); },
        [weak](bool) {
            if (auto self = std::static_pointer_cast<QuillLoginView>(weak.lock())) self->postDismissCleanup();
        });
}

// Ends the observation begun in show() and takes the view off its window, which may drop the last
// strong reference to it.
void QuillLoginView::postDismissCleanup() {
    dialog_orientation::stopObserving(this);
    removeFromSuperview();
}

// The delegate hears dialogDidNotCompleteWithUrl without an address, then dialogDidNotComplete,
// then quillDialogNotLogin(true). The true marks a cancel made here, whereas a redirect without a
// token reports false.
void QuillLoginView::cancel() {
    CORVANE_ASSERT_MAIN_THREAD();
    auto keep = shared_from_this();
    dialogDidCancel(std::nullopt);
    if (auto d = delegate()) d->quillDialogNotLogin(true);
}

void QuillLoginView::dialogDidCancel(const std::optional<std::string>& url) {
    if (auto d = delegate()) d->dialogDidNotCompleteWithUrl(url);
    dismissWithSuccess(false, true);
}

void QuillLoginView::dialogDidSucceed(const std::string& url) {
    if (auto d = delegate()) d->dialogCompleteWithUrl(url);
    dismissWithSuccess(true, true);
}

// Returns the decoded text between the first occurrence of needle and the next "&" or the end, so
// needle should include the equals sign. With "code=", the text "code=a%20b&x=1" yields "a b". The
// search is a plain substring match and does not look for parameter boundaries.
std::optional<std::string> QuillLoginView::getStringFromUrl(const std::string& url, const std::string& needle) {
    size_t at = url.find(needle);
    if (at == std::string::npos) return std::nullopt;
    size_t start = at + needle.size();
    size_t end = url.find('&', start);
    return platform::percentDecode(url.substr(start, end == std::string::npos ? std::string::npos : end - start));
}

// Query and fragment are left out of the comparison, since they carry the answer and differ each
// time. Scheme and host ignore case, but the path must match exactly.
bool QuillLoginView::isRedirect(const std::string& url, const std::string& redirectURI) {
    auto target = platform::URL::parse(url);
    if (!target || !target->isAbsolute() || !target->hasAuthority()) return false;
    std::string scheme = platform::asciiLowercase(target->scheme());
    if (redirectURI.find("://") != std::string::npos) {
        auto expected = platform::URL::parse(redirectURI);
        if (!expected) return false;
        return scheme == platform::asciiLowercase(expected->scheme()) &&
               platform::equalsIgnoringAsciiCase(target->host(), expected->host()) &&
               target->port() == expected->port() &&
               pathOrSlash(target->encodedPath()) == pathOrSlash(expected->encodedPath());
    }
    // A bare host name, perhaps with a path.
    size_t slash = redirectURI.find('/');
    // "host/cb" splits into "host" and "/cb"; with no slash the whole text is the host and the
    // path is "/". Such a short form matches http and https alike, but no address that names a
    // port.
    std::string host = redirectURI.substr(0, slash);
    std::string path = slash == std::string::npos ? "/" : redirectURI.substr(slash);
    return (scheme == "http" || scheme == "https") && !target->port() &&
           platform::equalsIgnoringAsciiCase(target->host(), host) && pathOrSlash(target->encodedPath()) == path;
}

// Returning true lets the web view go on loading; false stops the navigation, so the redirect page
// itself is never fetched.
bool QuillLoginView::shouldStartLoadWithRequest(platform::WebView&, const std::string& url,
                                                platform::WebNavigationType) {
    CORVANE_ASSERT_MAIN_THREAD();
    if (!isRedirect(url, params_["redirect_uri"].stringValue())) return true;
    auto keep = shared_from_this();
    // The result can be dereferenced unchecked, because isRedirect() has already parsed this same
    // address successfully.
    auto parsed = platform::URL::parse(url);
    platform::Value p = redirectParameters(*parsed);
    std::string token = p["access_token"].stringValue();
    if (!token.empty()) {
        // Stays empty when the redirect names no lifetime, which makes quillTokenExpiry() use its
        // default.
        std::optional<std::string> expiresIn;
        if (p.contains("expires_in")) expiresIn = p["expires_in"].stringValue();
        // The sign-in goes on (the open id comes next) until the dialog is
        // dismissed: its spinner turns all along, whatever the page does.
        signingIn_ = true;
        spinner_->setHidden(false);
        spinner_->startAnimating();
        if (auto d = delegate()) d->quillDialogLogin(token, quillTokenExpiry(expiresIn));
        return false;
    }
    // The full address goes along, so the delegate can read from it why no token was given.
    dialogDidCancel(url);
    if (auto d = delegate()) d->quillDialogNotLogin(false);
    return false;
}

// Each finished page puts its own title in the bar. The spinner is left alone once a token has
// arrived, since the sign-in is then still under way.
void QuillLoginView::webViewDidFinishLoad(platform::WebView& web) {
    CORVANE_ASSERT_MAIN_THREAD();
    if (!signingIn_) {
        spinner_->stopAnimating();
        spinner_->setHidden(true);
    }
    titleLabel_->setText(web.stringByEvaluatingJavaScriptFromString("document.title"));
}

void QuillLoginView::didFailLoadWithError(platform::WebView&, const platform::WebError& error) {
    CORVANE_ASSERT_MAIN_THREAD();
    // A cancelled load reports this code, as can happen when a new navigation replaces a running
    // one or dismiss() stops the web view. It is no failure of the sign-in, so the dialog stays as
    // it is.
    if (error.code == -999) return;
    // WebKit reports this when a navigation is refused, which is what returning false for the
    // redirect does. Treating it as an error would close the dialog just after the token was
    // delivered.
    if (error.code == 102 && error.domain == "WebKitErrorDomain") return;
    auto keep = shared_from_this();
    dismissWithError(error, true);
    // Comes after dialogDidFailWithError and after dismissal has begun, so the delegate must not
    // expect the dialog to be usable here.
    if (auto d = delegate()) d->quillDidNotNetWork();
}
