#pragma once
// The about page (name, version, owner, the community's mobile web site and
// the customer-service number, which can be called) and the recommended-apps
// page (the mobile web site in a web view, and a grid of recommended
// applications from the community server). Main thread only.

#include <memory>
#include <string>

#include "Classes/shell/base_view_controller.h"
#include "platform/foundation/value.h"
#include "platform/ui/label.h"
#include "platform/ui/table_view.h"
#include "platform/ui/web_view.h"

class AboutViewController : public BaseUIViewController,
                            public platform::TableViewDataSource,
                            public platform::TableViewDelegate {
public:
    AboutViewController();
    ~AboutViewController() override;
    std::string className() const override { return "AboutViewController"; }
    void viewDidLoad() override;
    void viewDidUnload() override;

    int numberOfSectionsInTableView(platform::TableView&) override { return 1; }
    int numberOfRowsInSection(platform::TableView&, int section) override { return section == 0 ? 3 : 0; }
    std::optional<double> heightForRowAtIndexPath(platform::TableView&, platform::IndexPath ip) override;
    std::shared_ptr<platform::TableViewCell> cellForRowAtIndexPath(platform::TableView& table,
                                                                   platform::IndexPath ip) override;
    void didSelectRowAtIndexPath(platform::TableView& table, platform::IndexPath ip) override;

    // The host of the community's mobile web site (setting MOBILE_SITE).
    static std::string siteHost();
    // The customer-service number as shown: area code, hyphen, local number
    // (setting SERVICE_TEL).
    static std::string serviceNumber();

    std::shared_ptr<platform::WebView> phoneCallWebView() const { return phoneCallWebView_; }

private:
    std::shared_ptr<platform::TableView> aboutTableView_;
    std::shared_ptr<platform::Label> urlLabel_, telLabel_;
    std::shared_ptr<platform::WebView> phoneCallWebView_;
};

class AppRecomViewController : public BaseUIViewController {
public:
    AppRecomViewController();
    std::string className() const override { return "AppRecomViewController"; }
    void viewDidLoad() override;
    void viewDidUnload() override;

    // Loads the grid from the community server and lays it out.
    void getRecommonApp();
    void indexButtonPressed(platform::Control& sender);

    const platform::Value& listData() const { return listData_; }
    std::shared_ptr<platform::WebView> webView() const { return webView_; }

    // The community's mobile web site (setting MOBILE_SITE).
    static std::string siteURL();

private:
    platform::Value listData_;
    std::shared_ptr<platform::WebView> webView_;
};
