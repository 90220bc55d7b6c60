#pragma once
// The community friends, "Vaspo好友": the user's friends with their avatars,
// loaded once; the user ticks some and confirms with "确认", and the server
// sends each an invitation by private message. Dismissing the success alert
// closes the screen. A tick in the search results ticks the same friend in the
// list. Both requests are synchronous, with the busy indicator.

#include <memory>
#include <string>

#include "Classes/account/friend_list_view_controller.h"
#include "net/form_data_request.h"
#include "platform/ui/alert_view.h"

class FriendsViewController : public FriendListViewController,
                              public NetHTTPRequestDelegate,
                              public platform::AlertViewDelegate {
public:
    FriendsViewController();
    ~FriendsViewController() override;
    std::string className() const override { return "FriendsViewController"; }
    void viewDidLoad() override;
    bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation) override { return true; }

    int numberOfRowsInSection(platform::TableView& table, int) override;
    std::optional<std::string> titleForHeaderInSection(platform::TableView&, int) override { return "联系人"; }
    std::shared_ptr<platform::TableViewCell> cellForRowAtIndexPath(platform::TableView& table,
                                                                   platform::IndexPath ip) override;
    void didSelectRowAtIndexPath(platform::TableView& table, platform::IndexPath ip) override;

    void requestFinished(const NetHTTPRequestPtr& request) override;
    void requestFailed(const NetHTTPRequestPtr& request) override;
    void alertViewClickedButtonAtIndex(platform::AlertView& alert, int index) override;

    void rightItemClick(platform::Control& sender) override;
    void selectContact(platform::Control& sender);

    std::shared_ptr<platform::TableView> inviteTableView() const { return inviteTableView_; }

private:
    std::shared_ptr<platform::TableView> inviteTableView_;
    std::shared_ptr<NetFormDataRequest> netRequest_;
};
