#pragma once
// The phone-book contacts, "邀请好友": the contacts of the user's phone book
// as the server matched them after the upload, one page of at most 1000,
// loaded once. The user ticks some and confirms with "确认": the server
// invites them and the SMS composer opens with the invitation, one recipient
// per ticked number. The search bar filters by name; a tick in the search
// results ticks the same contact in the list. Both requests are synchronous,
// without the busy indicator.

#include <memory>
#include <string>

#include "Classes/account/friend_list_view_controller.h"
#include "platform/messages/message_compose.h"

class ContactsViewController : public FriendListViewController, public platform::MessageComposeViewControllerDelegate {
public:
    ContactsViewController();
    std::string className() const override { return "ContactsViewController"; }
    void viewDidLoad() override;

    int numberOfRowsInSection(platform::TableView& table, int) override;
    std::optional<double> heightForRowAtIndexPath(platform::TableView&, platform::IndexPath) override { return 46; }
    std::optional<std::string> titleForHeaderInSection(platform::TableView&, int) override { return "联系人"; }
    std::shared_ptr<platform::TableViewCell> cellForRowAtIndexPath(platform::TableView& table,
                                                                   platform::IndexPath ip) override;
    void messageComposeViewControllerDidFinish(platform::MessageComposeViewController& composer,
                                               platform::MessageComposeResult result) override;

    void getPhoneBooks();
    void selectContact(platform::Control& sender);
    void invitePhoneBookUser();
    // Opens the composer for the comma-joined numbers.
    void sendSms(const std::string& recipients);
    // The invitation text of the SMS.
    static std::string smsBody();

    // The matched contacts; the search filters them too.
    const platform::Value& arrPhoneBooks() const { return listData_; }
    std::shared_ptr<platform::TableView> inviteTableView() const { return inviteTableView_; }

private:
    std::shared_ptr<platform::TableView> inviteTableView_;
};
