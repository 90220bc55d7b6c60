#pragma once
// "和谁在一起": the friends the user invited to the community, each with a
// tick; the ticked ones are handed to the share composer below this screen
// on the navigation stack when the user confirms. Friends the composer
// already tags come back ticked. A live filter by name shows matching
// friends; a tick there is mirrored onto the same friend in the full list.
// Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "Classes/shell/base_view_controller.h"
#include "net/form_data_request.h"
#include "platform/foundation/value.h"
#include "platform/ui/search_bar.h"
#include "platform/ui/table_view.h"

class ShareViewController;

class TogetherViewController : public BaseUIViewController,
                               public platform::SearchBarDelegate,
                               public platform::SearchDisplayDelegate,
                               public platform::TableViewDataSource,
                               public platform::TableViewDelegate,
                               public NetHTTPRequestDelegate {
public:
    TogetherViewController();
    ~TogetherViewController() override;
    std::string className() const override { return "TogetherViewController"; }

    void viewDidLoad() override;
    void getContact();
    void requestFinished(const NetHTTPRequestPtr& request) override;
    void requestFailed(const NetHTTPRequestPtr& request) override;
    // A check button: its tag is the row of the table it sits in.
    void selectContact(platform::Control& sender);
    void rightItemClick(platform::Control& sender) override;

    int numberOfRowsInSection(platform::TableView& table, int section) override;
    std::shared_ptr<platform::TableViewCell> cellForRowAtIndexPath(platform::TableView& table,
                                                                   platform::IndexPath ip) override;
    std::optional<std::string> titleForHeaderInSection(platform::TableView&, int) override { return "联系人"; }
    void didSelectRowAtIndexPath(platform::TableView& table, platform::IndexPath ip) override;

    void searchBarTextDidBeginEditing(platform::SearchBar& bar) override;
    void searchBarCancelButtonClicked(platform::SearchBar& bar) override;
    void searchDisplayControllerDidBeginSearch(platform::SearchDisplayController&) override { checkflg_ = "Search"; }
    void searchDisplayControllerWillEndSearch(platform::SearchDisplayController&) override { checkflg_ = "End"; }
    bool shouldReloadTableForSearchString(platform::SearchDisplayController&, const std::string& text) override;
    bool shouldReloadTableForSearchScope(platform::SearchDisplayController&, int) override;
    void inputClose();

    const platform::Value& listData() const { return listData_; }
    const platform::Value& searchResults() const { return searchResults_; }
    const std::string& checkflg() const { return checkflg_; }
    // The friend-list request is on its way.
    bool isLoading() const { return loading_; }
    std::shared_ptr<platform::TableView> togetherTableView() const { return togetherTableView_; }
    std::shared_ptr<platform::SearchBar> searhBar() const { return searhBar_; }
    std::shared_ptr<platform::SearchDisplayController> searchDisplay() const { return searchDisplay_; }

private:
    std::shared_ptr<ShareViewController> composer() const;
    void filter(const std::string& text);

    platform::Value listData_ = platform::Value::array();
    platform::Value searchResults_ = platform::Value::array();
    std::string checkflg_;
    bool loading_ = false;
    std::shared_ptr<platform::TableView> togetherTableView_;
    std::shared_ptr<platform::SearchBar> searhBar_;
    std::shared_ptr<platform::SearchDisplayController> searchDisplay_;
    std::shared_ptr<NetFormDataRequest> netRequest_;
};
