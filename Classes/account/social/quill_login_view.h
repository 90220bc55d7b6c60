#pragma once
// The in-app page on which the user authorises the application at the Quill
// OpenAPI service. It covers the application frame with a title bar, a close
// button and a web view, loads the authorisation page and watches every
// navigation for the redirect to the application's redirect address. That
// redirect is recognised only when it is that address exactly (scheme, host,
// port and path; a redirect address given as a bare host name stands for http
// or https on that host with the path "/"), and its parameters are read by
// name from the fragment (or the query). It is never loaded.
//
// The dialog always fills the application frame: it turns with the status
// bar's orientation and tells the page through the body's "orientation"
// attribute; on a phone in landscape the web view takes the title bar's room
// while the keyboard shows.
//
// Outcomes: a token (the dialog stays until QuillOAuth dismisses it), a
// redirect without a token, the user's cancel, or a page that failed to load.
// Main thread only. The delegate is not owned.
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/clock.h"
#include "platform/foundation/url.h"
#include "platform/foundation/value.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/view.h"
#include "platform/ui/web_view.h"

class QuillLoginView;

// A token whose redirect carries no usable "expires_in" lives this long.
inline constexpr double kQuillDefaultTokenLifetimeSeconds = 90.0 * 24 * 3600;
// The longest lifetime taken from a redirect as it stands.
inline constexpr long long kQuillMaxTokenLifetimeSeconds = 10LL * 365 * 24 * 3600;

// The expiry of a token whose redirect gave `expiresIn` (the parameter's text,
// nothing when absent): now plus that many seconds when it is a whole number
// from 1 to kQuillMaxTokenLifetimeSeconds; otherwise (absent, zero, negative,
// not a number, or longer) now plus kQuillDefaultTokenLifetimeSeconds, so no
// redirect makes a token that never expires or an expiry the clock cannot hold.
platform::TimePoint quillTokenExpiry(const std::optional<std::string>& expiresIn);

class QuillLoginViewDelegate {
public:
    virtual ~QuillLoginViewDelegate() = default;
    virtual void dialogDidComplete(QuillLoginView&) {}
    virtual void dialogCompleteWithUrl(const std::string&) {}
    virtual void dialogDidNotCompleteWithUrl(const std::optional<std::string>&) {}
    virtual void dialogDidNotComplete(QuillLoginView&) {}
    virtual void dialogDidFailWithError(QuillLoginView&, const platform::WebError&) {}
    virtual void quillDialogLogin(const std::string& /*token*/, std::optional<platform::TimePoint> /*expiration*/) {}
    virtual void quillDialogNotLogin(bool /*cancelled*/) {}
    virtual void quillDidNotNetWork() {}
};

bool QuillDeviceIsPad();

class QuillLoginView : public platform::View, public platform::WebViewDelegate {
public:
    // Builds the views; show() loads the page.
    static std::shared_ptr<QuillLoginView> create(std::string url, platform::Value params,
                                                  std::weak_ptr<QuillLoginViewDelegate> delegate);
    QuillLoginView();
    ~QuillLoginView() override;
    std::string className() const override { return "QuillLoginView"; }

    void show();
    void load();
    void loadURL(const std::string& url, const platform::Value& params);
    static std::string generateURL(const std::string& url, const platform::Value& params);
    void dismissWithSuccess(bool success, bool animated);
    void dismissWithError(const platform::WebError& error, bool animated);
    void dismiss(bool animated);
    void cancel();
    void dialogDidCancel(const std::optional<std::string>& url);
    void dialogDidSucceed(const std::string& url);
    // The value after `needle` up to the next "&", percent-decoded; nothing without the needle.
    static std::optional<std::string> getStringFromUrl(const std::string& url, const std::string& needle);
    // Whether `url` is the redirect address `redirectURI` (see the header comment).
    static bool isRedirect(const std::string& url, const std::string& redirectURI);
    // The fragment's parameters (or the query's, without a fragment), decoded,
    // by name; the first of a name wins.
    static platform::Value redirectParameters(const platform::URL& url);

    // Layout.
    platform::AffineTransform transformForOrientation() const;
    void sizeToFitOrientation(bool transform);
    void updateWebOrientation();
    void deviceOrientationDidChange();
    void keyboardWillShow();
    void keyboardWillHide();
    int orientation() const { return orientation_; }
    bool showingKeyboard() const { return showingKeyboard_; }

    std::string title() const { return titleLabel_->text(); }
    void setTitle(const std::string& t) { titleLabel_->setText(t); }
    std::shared_ptr<QuillLoginViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<QuillLoginViewDelegate> d) { delegate_ = std::move(d); }
    const platform::Value& params() const { return params_; }
    const std::shared_ptr<platform::WebView>& webView() const { return webView_; }
    const std::shared_ptr<platform::Button>& closeButton() const { return closeButton_; }
    const std::shared_ptr<platform::ActivityIndicatorView>& spinner() const { return spinner_; }
    const std::optional<std::string>& loadingURL() const { return loadingURL_; }

    bool shouldStartLoadWithRequest(platform::WebView&, const std::string& url, platform::WebNavigationType) override;
    void webViewDidFinishLoad(platform::WebView&) override;
    void didFailLoadWithError(platform::WebView&, const platform::WebError&) override;

private:
    void build();
    void postDismissCleanup();

    std::weak_ptr<QuillLoginViewDelegate> delegate_;
    platform::Value params_;
    std::string serverURL_;
    std::optional<std::string> loadingURL_;
    std::shared_ptr<platform::WebView> webView_;
    std::shared_ptr<platform::ActivityIndicatorView> spinner_;
    std::shared_ptr<platform::Label> titleLabel_;
    std::shared_ptr<platform::Button> closeButton_;
    bool dismissed_ = false;
    // The page has handed over its token: the spinner turns until the dialog goes.
    bool signingIn_ = false;
    int orientation_ = 0;
    bool showingKeyboard_ = false;
};
