#pragma once
// The invitations screen, "邀请好友": the friends the user has already
// invited ("已邀请的好友"), reloaded at every appearance, and the ways of
// inviting more: the phone-book contacts, the community friends (twice: the
// community's and the second sign-in service's button open the same list),
// and binding a mobile number, which the phone-book matching needs. The list
// request is asynchronous; a new appearance cancels the one in flight, which
// then reports nothing.

#include <memory>
#include <string>

#include "Classes/account/friend_list_view_controller.h"
#include "net/form_data_request.h"

class inviteViewController : public FriendListViewController, public NetHTTPRequestDelegate {
public:
    inviteViewController();
    ~inviteViewController() override;
    std::string className() const override { return "inviteViewController"; }
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    int numberOfRowsInSection(platform::TableView& table, int) override;
    std::optional<std::string> titleForHeaderInSection(platform::TableView&, int) override { return "已邀请的好友"; }
    std::shared_ptr<platform::TableViewCell> cellForRowAtIndexPath(platform::TableView& table,
                                                                   platform::IndexPath ip) override;

    void requestFinished(const NetHTTPRequestPtr& request) override;
    void requestFailed(const NetHTTPRequestPtr& request) override;

    void goContacts();
    void goFriends();
    void goLarkFriends();
    void goBindMobile();

    std::shared_ptr<platform::TableView> tableView() const { return tableView_; }
    NetHTTPRequestPtr netRequest() const { return netRequest_; }

private:
    std::shared_ptr<platform::TableView> tableView_;
    std::shared_ptr<NetFormDataRequest> netRequest_;
};
