#pragma once
// The page of one shop: a header with its logo, its name on a bubble with the
// hot-degree picture, its address and telephone number and the number of
// shares, and below it the community's shares about the shop, 10 to a page,
// with pull-to-refresh and load-more. From here the user calls the shop
// (after confirming the number), opens its address on a map, opens a share's
// thread, or writes a share (after logging in).
//
// The creator sets the shop's fields before pushing; the page loads the rest
// itself. Main thread only; the page request runs asynchronously and only the
// latest one is heard.

#include <memory>
#include <optional>
#include <string>

#include "Classes/shell/base_view_controller.h"
#include "Classes/shell/screen_inputs.h"
#include "Classes/shell/screen_registry.h"
#include "Classes/shell/widgets/list_pager.h"
#include "Classes/shell/widgets/refresh_view.h"
#include "Classes/store/store_share_cell.h"
#include "net/form_data_request.h"
#include "platform/foundation/value.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/table_view.h"
#include "platform/ui/web_view.h"

class CorvaneAppDelegate;

class StoreDetailViewController : public BaseUIViewController,
                                  public ShopPageInput,
                                  public LoginCallBackHandler,
                                  public RefreshViewDelegate,
                                  public LoadMoreViewDelegate,
                                  public platform::TableViewDataSource,
                                  public platform::TableViewDelegate,
                                  public PullViews,
                                  public PagedList,
                                  public NetHTTPRequestDelegate,
                                  public platform::AlertViewDelegate {
public:
    static constexpr int kPageSize = 10;
    static constexpr double kSpacerHeight = 255;

    StoreDetailViewController();
    ~StoreDetailViewController() override;
    std::string className() const override { return "StoreDetailViewController"; }

    // --- inputs (texts; numbers are taken as their text)
    void setShopId(const platform::Value& v) override { shopId_ = v.stringValue(); }
    void setShopName(const platform::Value& v) override { shopName_ = v.stringValue(); }
    void setShoplogo(const platform::Value& v) override { shoplogo_ = v.stringValue(); }
    void setPingtotal(const platform::Value& v) override { pingtotal_ = v.isNull() ? "0" : v.description(); }
    void setHotDegree(const platform::Value& v) override { hotDegree_ = v.copy(); }
    const std::string& shopId() const { return shopId_; }
    const std::string& shopName() const { return shopName_; }

    void viewDidLoad() override;
    void viewDidUnload() override;

    // --- actions
    void clickBtn(platform::Control& sender);
    void loginCallBack() override;
    void storeSelectedTid(const std::string& tid);
    // Asks to confirm the number of the telephone label, then dials it.
    void call(platform::Control& sender);
    void address(platform::Control& sender);
    void showFullInfo(platform::Control& sender);
    void removeClick(platform::Control& sender);
    void alertViewClickedButtonAtIndex(platform::AlertView& alert, int index) override;
    // The size of a text in the system font of `size` within `width`, at most
    // 60 points high; (0, 0) for an empty text.
    static platform::Size lableSize(const std::string& text, double size, double width);

    // --- paging
    void getShowData();
    void requestFinished(const NetHTTPRequestPtr& request) override;
    void requestFailed(const NetHTTPRequestPtr& request) override;
    void refreshViewDidCallBack() override;
    void moreViewDidCallBack() override;

    // --- table
    int numberOfRowsInSection(platform::TableView& table, int section) override;
    std::shared_ptr<platform::TableViewCell> cellForRowAtIndexPath(platform::TableView& table,
                                                                   platform::IndexPath ip) override;
    std::optional<double> heightForRowAtIndexPath(platform::TableView& table, platform::IndexPath ip) override;
    void willDisplayCell(platform::TableView& table, platform::TableViewCell& cell, platform::IndexPath ip) override;
    void didSelectRowAtIndexPath(platform::TableView& table, platform::IndexPath ip) override;

    // --- state, as the tests read it
    const platform::Value& listData() const { return listData_; }
    std::shared_ptr<platform::TableView> shareTableView() const { return shareTableView_; }
    std::shared_ptr<platform::View> uview() const { return uview_; }
    std::shared_ptr<platform::Label> addressLabel() const { return addressLabel_; }
    std::shared_ptr<platform::Label> telLabel() const { return telLabel_; }
    std::shared_ptr<platform::Label> sharenum() const { return sharenum_; }
    std::shared_ptr<platform::Label> lbshopname() const { return lbshopname_; }
    std::shared_ptr<platform::Button> btntel() const { return btntel_; }
    std::shared_ptr<platform::Button> btnAddress() const { return btnAddress_; }
    std::shared_ptr<platform::ImageView> emptyImage() const { return image_; }
    // The bundle pictures the bubble asked for (the bundle may have none).
    const std::string& nameBackgroundName() const { return nameBackgroundName_; }
    const std::string& hotDegreeImageName() const { return hotDegreeImageName_; }
    std::shared_ptr<platform::WebView> phoneCallWebView() const { return phoneCallWebView_; }

private:
    std::shared_ptr<StoreDetailViewController> self();
    std::shared_ptr<CorvaneAppDelegate> app() const { return appDelegate_.lock(); }
    void buildLayout();
    void buildNameBubble();

    // inputs
    std::string shopId_, shopName_, shoplogo_, pingtotal_ = "0";
    platform::Value hotDegree_;

    // state
    platform::Value listData_;
    std::weak_ptr<CorvaneAppDelegate> appDelegate_;
    std::shared_ptr<StoreShareCell> storeShareCell_;
    std::shared_ptr<platform::WebView> phoneCallWebView_;
    std::optional<std::string> pendingCall_;

    // views
    std::shared_ptr<platform::TableView> shareTableView_;
    std::shared_ptr<platform::ImageView> image_;
    std::shared_ptr<platform::View> uview_, viewCon_, clickButton_, nameBubble_;
    std::shared_ptr<platform::ImageView> nameBackground_, hotDegreeImage_;
    std::string nameBackgroundName_, hotDegreeImageName_;
    std::shared_ptr<platform::Label> addressLabel_, telLabel_, lbshopname_, sharenum_;
    std::shared_ptr<platform::Button> btntel_, btnAddress_, addressButton_;
};
