/*
 * Shows a bundled web page above a 44-point toolbar and decides what becomes of a page load.
 * viewDidLoad builds the views and starts the load with the web view hidden; when it finishes, the
 * reason is passed to the page by script and only then is the page revealed, so the hidden state
 * doubles as the mark that the reason is still owed. A refused address waits in linkURL_ until the
 * alert is answered. viewWillDisappear cuts off the web view's callbacks and viewWillAppear
 * connects them again.
 */
#include "barcode/qr_help_controller.h"

#include <cstdio>

#include "platform/foundation/bundle.h"
#include "platform/foundation/log.h"
#include "platform/foundation/main_thread_check.h"
#include "platform/ui/animation.h"
#include "platform/ui/application.h"
#include "platform/ui/image.h"

using platform::Rect;

namespace {

// A JavaScript string literal of any text: the reason reaches the page as
// data, never as script.
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because a byte of 0x80 or more held in a signed char would be negative and
        // pass the c < 0x20 test below.
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '<': out += "\\u003c"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    // The escape is six characters and a terminator, seven bytes in all: byte 0x01
                    // becomes a backslash followed by u0001.
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                           (static_cast<unsigned char>(text[i + 2]) == 0xa8 ||
                            static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
                    // Line and paragraph separators end a line in script.
                    out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
                    // Skips the separator's second and third bytes; the loop's own step passes the
                    // first.
                    i += 2;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// Matches just these two spellings; a mixed-case scheme such as "File:" counts as an external
// link.
bool isFileURL(const std::string& url) {
    return url.size() >= 5 && (url.compare(0, 5, "file:") == 0 || url.compare(0, 5, "FILE:") == 0);
}

}  // namespace

QRHelpController::QRHelpController(std::string reason) : reason_(reason.empty() ? "INFO" : std::move(reason)) {
    CORVANE_ASSERT_MAIN_THREAD();
}

// Needs a shared_ptr that already owns the controller, so it cannot be called from the
// constructor; the delegates are connected from viewDidLoad on.
std::shared_ptr<QRHelpController> QRHelpController::self() {
    return std::static_pointer_cast<QRHelpController>(shared_from_this());
}

// For the reason FAIL the result is onQRHelp({reason:"FAIL"}); with the quotes supplied by
// jsonString.
std::string QRHelpController::reasonScript(const std::string& reason) {
    return "onQRHelp({reason:" + jsonString(reason) + "});";
}

void QRHelpController::setInterfaceOrientation(platform::InterfaceOrientation o, bool supported) {
    const int n = static_cast<int>(o);
    // Each orientation is one bit of a 32-bit mask, value 3 being bit 3 (mask 8); shifting by a
    // negative count or by 32 would be undefined.
    if (n < 0 || n >= 32) return;
    if (supported) {
        orientations_ |= 1u << n;
    } else {
        orientations_ &= ~(1u << n);
    }
}

bool QRHelpController::isInterfaceOrientationSupported(platform::InterfaceOrientation o) {
    auto parent = parentViewController();
    if (!parent) parent = presentingViewController();
    // An empty mask means nothing was configured, so the parent, or else the presenter, decides.
    // Clearing the last bit returns to that state. With neither controller present, an empty mask
    // supports no orientation.
    if (parent && orientations_ == 0) return parent->shouldAutorotateToInterfaceOrientation(o);
    const int n = static_cast<int>(o);
    return n >= 0 && n < 32 && (orientations_ & (1u << n)) != 0;
}

void QRHelpController::willAnimateRotationToInterfaceOrientation(platform::InterfaceOrientation, double) {
    // There is no web view before viewDidLoad or after cleanup.
    if (webView_) webView_->reload();
}

void QRHelpController::dismiss() {
    auto d = delegate();
    if (d && d->respondsToHelpControllerDidFinish()) {
        // A delegate that answers true takes over completely: the help does not dismiss itself
        // here, so the delegate must take it down.
        d->helpControllerDidFinish(*this);
    } else {
        dismissModalViewControllerAnimated(true);
    }
}

void QRHelpController::viewDidLoad() {
    auto v = view();
    // The frames below are computed from these bounds, and a zero height would give the web view a
    // height of -44. The fallback gives it 436 points, with the toolbar from 436 to 480.
    if (v->bounds().size.width == 0 || v->bounds().size.height == 0) v->setFrame({0, 0, 320, 480});
    const double W = v->bounds().size.width, H = v->bounds().size.height;
    const auto background = platform::Color::white(0.125, 1);
    v->setBackgroundColor(background);
    v->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);

    webView_ = std::make_shared<platform::WebView>(Rect{0, 0, W, H - 44});
    webView_->setDelegate(std::static_pointer_cast<platform::WebViewDelegate>(self()));
    webView_->setBackgroundColor(background);
    webView_->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight |
                                  platform::AutoresizingFlexibleBottomMargin);
    // webViewDidFinishLoad delivers the reason only to a hidden web view, so this must be set
    // before the load starts.
    webView_->setHidden(true);
    v->addSubview(webView_);

    toolbar_ = std::make_shared<platform::Toolbar>(Rect{0, H - 44, W, 44});
    toolbar_->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleTopMargin |
                                  platform::AutoresizingFlexibleHeight);
    // The controller owns the button and the button owns its closure; a strong pointer here would
    // form a cycle that keeps the controller alive.
    std::weak_ptr<QRHelpController> weak = self();
    doneBtn_ = platform::BarButtonItem::withSystemItem(platform::BarButtonItem::SystemItem::Done,
                                                       [weak](platform::BarButtonItem&) {
                                                           if (auto h = weak.lock()) h->dismiss();
                                                       });
    std::weak_ptr<platform::WebView> web = webView_;
    backBtn_ =
        platform::BarButtonItem::withImage(platform::Image::named("scan-back.png"),
                                           platform::BarButtonItem::Style::Plain, [web](platform::BarButtonItem&) {
                                               if (auto w = web.lock()) w->goBack();
                                           });
    space_ = platform::BarButtonItem::withSystemItem(platform::BarButtonItem::SystemItem::FlexibleSpace);
    toolbar_->setItems({space_, doneBtn_});
    v->addSubview(toolbar_);

    const std::string path = platform::Bundle::main().pathForResource("scan-help", "html");
    // The toolbar is already in place, so Done still works when the page is missing; the web view
    // just stays hidden.
    if (path.empty()) {
        platform::logError("ERROR: unable to load scan-help.html from bundle");
        return;
    }
    webView_->loadRequest("file://" + path);
}

void QRHelpController::cleanup() {
    toolbar_.reset();
    webView_.reset();
    doneBtn_.reset();
    backBtn_.reset();
    space_.reset();
}

void QRHelpController::viewDidUnload() { cleanup(); }

void QRHelpController::viewWillAppear(bool) {
    if (!webView_) return;
    // Hiding a page that is still loading makes its finish run the reason script and the reveal.
    if (webView_->isLoading()) webView_->setHidden(true);
    webView_->setDelegate(std::static_pointer_cast<platform::WebViewDelegate>(self()));
}

void QRHelpController::viewWillDisappear(bool) {
    if (!webView_) return;
    webView_->stopLoading();
    webView_->setDelegate({});
}

bool QRHelpController::shouldStartLoadWithRequest(platform::WebView&, const std::string& url,
                                                  platform::WebNavigationType) {
    if (isFileURL(url)) return true;
    // The alert is answered after this method has returned, so the address is kept for
    // alertViewClickedButtonAtIndex; a later refused link replaces it.
    linkURL_ = url;
    auto alert = std::make_shared<platform::AlertView>(
        "Open External Link", "Close this application and open link in Safari?",
        std::static_pointer_cast<platform::AlertViewDelegate>(self()), "Cancel", std::vector<std::string>{"OK"});
    alert->show();
    return false;
}

void QRHelpController::webViewDidFinishLoad(platform::WebView& web) {
    if (web.isHidden()) {
        // Runs before the reveal, so the page has its reason by the time it is seen.
        web.stringByEvaluatingJavaScriptFromString(reasonScript(reason_));
        platform::Animation::beginAnimations("QRHelp");
        web.setHidden(false);
        platform::Animation::commitAnimations();
    }
    const bool canGoBack = web.canGoBack();
    const auto& items = toolbar_->items();
    // The first toolbar item tells whether Back is showing. Comparing it with canGoBack means the
    // items are replaced, with animation, only when the answer changes.
    const bool showsBack = !items.empty() && items.front() == backBtn_;
    if (canGoBack != showsBack) {
        if (canGoBack) {
            toolbar_->setItems({backBtn_, space_, doneBtn_}, true);
        } else {
            toolbar_->setItems({space_, doneBtn_}, true);
        }
    }
}

void QRHelpController::alertViewClickedButtonAtIndex(platform::AlertView&, int index) {
    // Index 0 is Cancel; OK, the one other button, is 1.
    if (index != 0) platform::Application::shared().openURL(linkURL_);
}
