#pragma once
// The keyword search "搜索结果": the shops of the chosen city that match a
// keyword, 20 to a page, with pull-to-refresh and load-more. Its search bar
// starts a new search (voice input can fill it); when the first page finds
// nothing it offers to create the shop; its right bar button opens the city
// screen, and coming back with another city searches the keyword there.
// Main thread only; only the latest request is ever heard.

#include <memory>
#include <optional>
#include <string>

#include "Classes/discovery/discovery_support.h"
#include "Classes/shell/base_view_controller.h"
#include "Classes/shell/widgets/list_pager.h"
#include "Classes/shell/widgets/refresh_view.h"
#include "net/form_data_request.h"
#include "platform/foundation/value.h"
#include "platform/ui/search_bar.h"
#include "platform/ui/table_view.h"
#include "speech/Source/vox_recognize_control.h"

class StoreListViewController : public BaseUIViewController,
                                public discovery::KeywordTaker,
                                public RefreshViewDelegate,
                                public LoadMoreViewDelegate,
                                public platform::SearchBarDelegate,
                                public platform::TableViewDataSource,
                                public platform::TableViewDelegate,
                                public PullViews,
                                public PagedList,
                                public VoxRecognizeControlDelegate,
                                public NetHTTPRequestDelegate {
public:
    static constexpr int kPageSize = 20;

    StoreListViewController();
    ~StoreListViewController() override;
    std::string className() const override { return "StoreListViewController"; }

    void setKeyWord(const std::string& keyWord) override { keyWord_ = keyWord; }
    const std::string& keyWord() const { return keyWord_; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    void getShop();
    void requestFinished(const NetHTTPRequestPtr& request) override;
    void requestFailed(const NetHTTPRequestPtr& request) override;
    void refreshViewDidCallBack() override;
    void moreViewDidCallBack() override;

    int numberOfRowsInSection(platform::TableView& table, int section) override;
    std::shared_ptr<platform::TableViewCell> cellForRowAtIndexPath(platform::TableView& table,
                                                                   platform::IndexPath ip) override;
    std::optional<double> heightForRowAtIndexPath(platform::TableView&, platform::IndexPath) override { return 70; }
    void didSelectRowAtIndexPath(platform::TableView& table, platform::IndexPath ip) override;
    void scrollViewWillBeginDragging(platform::ScrollView& scrollView) override;

    void searchBarTextDidBeginEditing(platform::SearchBar& bar) override;
    void searchBarSearchButtonClicked(platform::SearchBar& bar) override;
    void searchBarCancelButtonClicked(platform::SearchBar& bar) override;
    void inputClose();

    void rightItemClick(platform::Control& sender) override;
    void createShop();
    void onButtonRecognize();
    void onResult(VoxRecognizeControl& control, const platform::Value& result) override;
    void onRecognizeEnd(VoxRecognizeControl& control, int endCode) override;
    void onUpdateTextView(const std::string& recognised);

    const platform::Value& arrayShop() const { return arrayShop_; }
    std::shared_ptr<platform::TableView> tableView() const { return tableView_; }
    std::shared_ptr<platform::SearchBar> searhBar() const { return searhBar_; }
    std::shared_ptr<platform::View> viewCreate() const { return viewCreate_; }

private:
    std::shared_ptr<StoreListViewController> self();
    void search(platform::SearchBar& bar);

    std::string keyWord_;
    platform::Value arrayShop_ = platform::Value::array();
    std::optional<int> selectCityNumber_;
    bool refreshFlg_ = false;
    std::shared_ptr<CorvaneAppDelegate> app() const { return appDelegate_.lock(); }
    // A plain reference: the delegate owns the window that shows this screen.
    std::weak_ptr<CorvaneAppDelegate> appDelegate_;
    std::shared_ptr<platform::TableView> tableView_;
    std::shared_ptr<platform::SearchBar> searhBar_;
    std::shared_ptr<platform::View> viewCreate_;
    std::shared_ptr<platform::Button> createButton_, recognizeButton_;
    std::shared_ptr<VoxRecognizeControl> voxRecognize_;
};
