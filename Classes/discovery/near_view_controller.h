#pragma once
// The home screen: the shops of the chosen city, 20 to a page, in one
// category, with pull-to-refresh and load-more; around the list the search
// bar with its live filter and keyword search, voice input, the category and
// distance menus, the city title, the settings button, the create-a-shop
// button and the first-run help. Main thread only; the page request runs
// asynchronously and only the latest one is ever heard.

#include <memory>
#include <optional>
#include <string>

#include "Classes/shell/base_view_controller.h"
#include "Classes/shell/help_overlay.h"
#include "Classes/shell/widgets/list_pager.h"
#include "Classes/shell/widgets/refresh_view.h"
#include "net/form_data_request.h"
#include "platform/foundation/value.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/picker_view.h"
#include "platform/ui/search_bar.h"
#include "platform/ui/table_view.h"
#include "speech/Source/vox_recognize_control.h"

class CorvaneAppDelegate;

class NearViewController : public BaseUIViewController,
                           public RefreshViewDelegate,
                           public LoadMoreViewDelegate,
                           public platform::SearchBarDelegate,
                           public platform::SearchDisplayDelegate,
                           public platform::TableViewDataSource,
                           public platform::TableViewDelegate,
                           public PullViews,
                           public PagedList,
                           public VoxRecognizeControlDelegate,
                           public NetHTTPRequestDelegate,
                           public platform::PickerViewDataSource,
                           public platform::PickerViewDelegate {
public:
    static constexpr int kPageSize = 20;
    static constexpr double kRowHeight = 70;
    static constexpr double kSearchBarHeight = 46;
    static constexpr double kStripHeight = 40;

    NearViewController();
    ~NearViewController() override;
    std::string className() const override { return "NearViewController"; }
    bool showsBackButton() const override { return false; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;

    // --- the list
    void getpick();
    void getShop();
    void refreshViewDidCallBack() override;
    void moreViewDidCallBack() override;
    void requestFinished(const NetHTTPRequestPtr& request) override;
    void requestFailed(const NetHTTPRequestPtr& request) override;

    int numberOfRowsInSection(platform::TableView& table, int section) override;
    std::shared_ptr<platform::TableViewCell> cellForRowAtIndexPath(platform::TableView& table,
                                                                   platform::IndexPath ip) override;
    std::optional<double> heightForRowAtIndexPath(platform::TableView&, platform::IndexPath) override {
        return kRowHeight;
    }
    void didSelectRowAtIndexPath(platform::TableView& table, platform::IndexPath ip) override;

    // --- the controls
    void clickCategory();
    void clickDistance();
    void pickCondition(platform::Control& sender);
    void toChangeCity();
    void rightItemClick(platform::Control& sender) override;
    void createStore(platform::Control& sender);
    void helpClicked(platform::Control& sender);
    void onButtonRecognize();

    void searchBarTextDidBeginEditing(platform::SearchBar& bar) override;
    void searchBarCancelButtonClicked(platform::SearchBar& bar) override;
    void searchBarSearchButtonClicked(platform::SearchBar& bar) override;
    bool shouldReloadTableForSearchString(platform::SearchDisplayController&, const std::string& text) override;
    bool shouldReloadTableForSearchScope(platform::SearchDisplayController&, int scope) override;
    void filterContentForSearchText(const std::string& text);
    void inputClose();
    void hideSearchDisplayController();

    int numberOfRowsInComponent(platform::PickerView&, int component) override;
    std::optional<std::string> titleForRow(platform::PickerView&, int row, int component) override;

    void onResult(VoxRecognizeControl& control, const platform::Value& result) override;
    void onRecognizeEnd(VoxRecognizeControl& control, int endCode) override;
    void onUpdateTextView(const std::string& recognised);

    // --- state, as the tests and the other screens read it
    const platform::Value& arrayShop() const { return arrayShop_; }
    const platform::Value& categoryList() const { return categoryList_; }
    const platform::Value& searchResults() const { return searchResults_; }
    std::shared_ptr<platform::TableView> tableView() const { return tableView_; }
    std::shared_ptr<platform::SearchBar> searhBar() const { return searhBar_; }
    std::shared_ptr<platform::SearchDisplayController> searchDisplayController() const { return searchDisplay_; }
    // The city button of the navigation bar with its title, and the logo.
    std::shared_ptr<platform::Button> btnLeft() const { return btnLeft_; }
    std::shared_ptr<platform::Label> btntext() const { return btntext_; }
    std::shared_ptr<platform::Label> logoText() const { return logoText_; }
    // The range and category filters; the dimmed cover with the picker that sets them.
    std::shared_ptr<platform::Button> rangeButton() const { return rangeButton_; }
    std::shared_ptr<platform::Button> categoryButton() const { return categoryButton_; }
    std::shared_ptr<platform::View> viewCon() const { return viewCon_; }
    std::shared_ptr<platform::PickerView> pickerViewCon() const { return pickerViewCon_; }
    std::shared_ptr<platform::Button> createButton() const { return createButton_; }
    // Shown while the list is empty.
    std::shared_ptr<platform::ImageView> imageView1() const { return imageView1_; }
    std::shared_ptr<VoxRecognizeControl> voxRecognize() const { return voxRecognize_; }
    // The first-run help's full-window button, while it is up.
    std::shared_ptr<platform::Button> helpButton() const {
        return help_.layer && help_.layer->window() ? help_.layer : nullptr;
    }

private:
    std::shared_ptr<NearViewController> self();
    void scrollBelowSearchBar();
    // The narrow (65) or wide (90) category button, put back on the bar.
    void setCategoryButtonForm(bool narrow);
    void buildTitleView();
    void updateDistanceButton();
    void showMenu(int tag);

    std::shared_ptr<CorvaneAppDelegate> app() const { return appDelegate_.lock(); }
    // A plain reference: the delegate owns the window that shows this screen.
    std::weak_ptr<CorvaneAppDelegate> appDelegate_;
    platform::Value arrayShop_, categoryList_, searchResults_ = platform::Value::array();
    int categoryCityNumber_ = 0;
    std::optional<int> selectCityNumber_;
    bool inSearhFlg_ = false;

    std::shared_ptr<platform::TableView> tableView_;
    std::shared_ptr<platform::ImageView> imageView1_, imageView2_;
    std::shared_ptr<platform::SearchBar> searhBar_;
    std::shared_ptr<platform::SearchDisplayController> searchDisplay_;
    bool searchEndDue_ = false;  // the keyword search put the live filter away for a second from now
    std::shared_ptr<platform::Button> recognizeButton_;
    std::shared_ptr<VoxRecognizeControl> voxRecognize_;
    std::shared_ptr<platform::Button> btnLeft_;
    std::shared_ptr<platform::Label> btntext_, logoText_;
    std::shared_ptr<platform::Button> rangeButton_, categoryButton_, createButton_;
    std::shared_ptr<platform::View> viewCon_;
    std::shared_ptr<platform::PickerView> pickerViewCon_;
    int selectRowCategory_ = 0, selectRowDistance_ = 0;
    HelpOverlay help_;
    bool helpShown_ = false;
};
