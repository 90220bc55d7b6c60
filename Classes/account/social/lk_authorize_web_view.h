#pragma once
// The in-app page on which the user authorises the application at the Lark
// API service: a dark panel with a bordered container holding the web view,
// an activity indicator while a page loads, and a close button. It watches
// every navigation for the redirect to the application's redirect address:
// that address exactly (the navigation's address without its query and
// fragment; scheme and host in any case, an empty path taken as "/"), whose
// parameters are read by name from the query (or the fragment). The redirect
// itself is never loaded.
//
// Outcomes, each ending the page (it takes no further callbacks and hides; on
// an authorisation code its owner hides it once the code is used): an
// authorisation code, a refusal (the redirect carries "error_code" or
// "error"), a redirect without either, a page that cannot be loaded, or the
// close button. Main thread only; the delegate is not owned.
#include <memory>
#include <string>

#include "platform/foundation/value.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/view.h"
#include "platform/ui/web_view.h"

class LKAuthorizeWebView;

class LKAuthorizeWebViewDelegate {
public:
    virtual ~LKAuthorizeWebViewDelegate() = default;
    virtual void authorizeWebViewDidReceiveAuthorizeCode(LKAuthorizeWebView&, const std::string& /*code*/) {}
    // The redirect without a code: the parameters it carried ("error_code"
    // and "error" when the user or the service refused).
    virtual void authorizeWebViewDidNotAuthorize(LKAuthorizeWebView&, const platform::Value& /*params*/) {}
    virtual void authorizeWebViewDidFailLoad(LKAuthorizeWebView&, const platform::WebError&) {}
    virtual void authorizeWebViewDidCancel(LKAuthorizeWebView&) {}
};

class LKAuthorizeWebView : public platform::View, public platform::WebViewDelegate {
public:
    static std::shared_ptr<LKAuthorizeWebView> create();
    LKAuthorizeWebView();
    ~LKAuthorizeWebView() override;
    std::string className() const override { return "LKAuthorizeWebView"; }

    // Loads `url` ignoring cached data, with a 60-second time-out.
    void loadRequestWithURL(const std::string& url);
    void show(bool animated);
    void hide(bool animated);
    // After the code: the sign-in goes on without the page (the token comes
    // next), so its indicator turns until the page is hidden, whatever the
    // page's own loads do meanwhile.
    void showSignInUnderWay();
    void onCloseButtonTouched();

    void sizeToFitOrientation(int orientation);
    void deviceOrientationDidChange();
    void bounceOutAnimationStopped();
    void bounceInAnimationStopped();
    void bounceNormalAnimationStopped();
    void allAnimationsStopped() {}
    void hideAndCleanUp();

    // Whether `url` is the redirect address `redirectURI` (see above).
    static bool isRedirect(const std::string& url, const std::string& redirectURI);
    // The query's parameters (or the fragment's, without a query), decoded, by name; the first of a name wins.
    static platform::Value redirectParameters(const std::string& url);

    const std::string& redirectURI() const { return redirectURI_; }
    void setRedirectURI(std::string uri) { redirectURI_ = std::move(uri); }
    std::shared_ptr<LKAuthorizeWebViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<LKAuthorizeWebViewDelegate> d) { delegate_ = std::move(d); }
    const std::shared_ptr<platform::View>& panelView() const { return panelView_; }
    const std::shared_ptr<platform::View>& containerView() const { return containerView_; }
    const std::shared_ptr<platform::WebView>& webView() const { return webView_; }
    const std::shared_ptr<platform::ActivityIndicatorView>& indicatorView() const { return indicatorView_; }
    const std::shared_ptr<platform::Button>& closeButton() const { return closeButton_; }
    int previousOrientation() const { return previousOrientation_; }
    bool isFinished() const { return finished_; }

    bool shouldStartLoadWithRequest(platform::WebView&, const std::string& url, platform::WebNavigationType) override;
    void webViewDidStartLoad(platform::WebView&) override;
    void webViewDidFinishLoad(platform::WebView&) override;
    void didFailLoadWithError(platform::WebView&, const platform::WebError&) override;

private:
    void build();
    // Ends the page once: later outcomes are ignored.
    bool finish();

    std::shared_ptr<platform::View> panelView_, containerView_;
    std::shared_ptr<platform::ActivityIndicatorView> indicatorView_;
    std::shared_ptr<platform::WebView> webView_;
    std::shared_ptr<platform::Button> closeButton_;
    int previousOrientation_ = 0;
    std::string redirectURI_;
    bool finished_ = false;
    bool signingIn_ = false;
    std::weak_ptr<LKAuthorizeWebViewDelegate> delegate_;
};
