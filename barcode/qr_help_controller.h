#pragma once
// The barcode reader's help: the bundle's local page "scan-help.html" in a
// web view with a small toolbar (Done, and Back once the page has navigated).
// It is told why it is shown ("INFO" when the user asked, "FAIL" when a still
// picture yielded nothing) and hands that reason to the page's script
// onQRHelp once the page has loaded; the page is shown only then. Links to
// other local pages are followed in place; any other link is opened outside
// the application only after the user confirms. Main thread only.

#include <memory>
#include <string>

#include "platform/ui/alert_view.h"
#include "platform/ui/navigation_item.h"
#include "platform/ui/toolbar.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/web_view.h"

class QRHelpController;

class QRHelpDelegate {
public:
    virtual ~QRHelpDelegate() = default;
    // Optional: without it, Done dismisses the help as a presented screen.
    virtual bool respondsToHelpControllerDidFinish() const { return true; }
    virtual void helpControllerDidFinish(QRHelpController&) {}
};

class QRHelpController : public platform::ViewController,
                         public platform::WebViewDelegate,
                         public platform::AlertViewDelegate {
public:
    // An empty reason is "INFO".
    explicit QRHelpController(std::string reason = {});
    std::string className() const override { return "QRHelpController"; }

    const std::string& reason() const { return reason_; }
    std::shared_ptr<QRHelpDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<QRHelpDelegate> d) { delegate_ = std::move(d); }
    void setInterfaceOrientation(platform::InterfaceOrientation o, bool supported);
    bool isInterfaceOrientationSupported(platform::InterfaceOrientation o);
    bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) override {
        return isInterfaceOrientationSupported(o);
    }
    void willAnimateRotationToInterfaceOrientation(platform::InterfaceOrientation, double);
    // The Done button.
    void dismiss();

    // The script that hands the reason to the page.
    static std::string reasonScript(const std::string& reason);

    void viewDidLoad() override;
    void viewDidUnload() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    bool shouldStartLoadWithRequest(platform::WebView&, const std::string& url, platform::WebNavigationType) override;
    void webViewDidFinishLoad(platform::WebView&) override;
    void alertViewClickedButtonAtIndex(platform::AlertView&, int index) override;

    const std::shared_ptr<platform::WebView>& webView() const { return webView_; }
    const std::shared_ptr<platform::Toolbar>& toolbar() const { return toolbar_; }
    const std::shared_ptr<platform::BarButtonItem>& backButton() const { return backBtn_; }
    const std::string& linkURL() const { return linkURL_; }

private:
    std::shared_ptr<QRHelpController> self();
    void cleanup();

    std::string reason_;
    std::weak_ptr<QRHelpDelegate> delegate_;
    std::shared_ptr<platform::WebView> webView_;
    std::shared_ptr<platform::Toolbar> toolbar_;
    std::shared_ptr<platform::BarButtonItem> doneBtn_, backBtn_, space_;
    std::string linkURL_;
    unsigned orientations_ = 0;
};
