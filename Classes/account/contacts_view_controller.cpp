/*
 * Loads the user's phone-book contacts, lets the user tick them, and passes the ticked numbers
 * first to the server and then to the SMS composer. The ticks live as "selected" in the entries of
 * listData_: cells draw from it, selectContact flips it through the base class, and
 * invitePhoneBookUser joins the ticked ids into one comma-separated string. That string is posted
 * as it is and, once the server accepts it on a phone, split again by sendSms into recipients. The
 * table has to exist before the contacts are fetched, because a good reply reloads it.
 */
#include "Classes/account/contacts_view_controller.h"

#include "Classes/account/friends_support.h"
#include "Classes/shell/common.h"
#include "Classes/shell/json_util.h"
#include "Classes/shell/widgets/small_text_widgets.h"
#include "platform/foundation/device.h"
#include "platform/ui/image.h"
#include "platform/ui/navigation_item.h"

// "name" is the key the search filters on and also the one the cells show, so the two have to
// change together.
ContactsViewController::ContactsViewController() : FriendListViewController("ContactsViewController", "name") {}

// The order matters. getPhoneBooks blocks until the reply is in and then reloads inviteTableView_,
// so the table comes first. setupSearchBar comes last; until it has run there is no search
// display, and rowsFor answers with listData_.
void ContactsViewController::viewDidLoad() {
    auto self = std::static_pointer_cast<ContactsViewController>(shared_from_this());
    auto v = view();
    v->setBackgroundColor(platform::Color::white());
    const double w = v->bounds().size.width, h = v->bounds().size.height;
    // The top 44 points are left to the search bar that setupSearchBar adds at the same height. A
    // view 460 high gets a table 416 high, starting at y = 44.
    inviteTableView_ = std::make_shared<platform::TableView>(platform::Rect{0, 44, w, h - 44});
    inviteTableView_->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
    inviteTableView_->setDataSource(std::weak_ptr<platform::TableViewDataSource>(self));
    inviteTableView_->setDelegate(std::weak_ptr<platform::TableViewDelegate>(self));
    v->addSubview(inviteTableView_);

    setupVoiceInput();
    setTitle("邀请好友");
    auto confirm = platform::Button::create(platform::Button::Type::Custom, {0, 0, 56, 31});
    confirm->setTitle("确认");
    confirm->titleLabel()->setFont(platform::Font::systemFont(13));
    confirm->setTitleColor(platform::Color::white());
    confirm->setBackgroundImage(platform::Image::named("btn_2.png"));
    confirm->setBackgroundImage(platform::Image::named("btn_2_h.png"), platform::ControlStateHighlighted);
    confirm->addTarget(self, &ContactsViewController::invitePhoneBookUser, platform::ControlEventTouchUpInside);
    navigationItem()->setRightBarButtonItem(platform::BarButtonItem::withCustomView(confirm));
    getPhoneBooks();
    BaseUIViewController::viewDidLoad();
    setupSearchBar();
}

// Without a network, or after a refusal, the method returns before touching listData_, which then
// keeps what it had: an empty array on first load.
void ContactsViewController::getPhoneBooks() {
    if (common::checkNetwork() == NotReachable) return;
    auto reply = account::postForm("URL_getPhoneBook",
                                   {{"sid", platform::Value(LoginState::sid())},
                                    {"uid", platform::Value(LoginState::uid())},
                                    {"pageoffset", platform::Value(1)},
                                    {"hitperpage", platform::Value(1000)}},
                                   false);
    // The alert's tag carries the reply's code, or 0 when the reply has none.
    if (!CommunityServer::isSuccess(reply)) {
        CommunityServer::showAlert(account::refusalText(reply, "ERR_NETWORK"))
            ->setTag(static_cast<int>(CommunityServer::replyCode(reply).value_or(0)));
        return;
    }
    // The new list is built aside and put in place in one step, just before the reload. Entries
    // that are not dictionaries are dropped, since the cells read their values by key. The cap of
    // 1000 matches the page size asked for above.
    auto list = platform::Value::array();
    const platform::Value& book = (*reply)["phonebook"];
    for (size_t i = 0; i < book.size() && i < 1000; ++i)
        if (book[i].isDictionary()) list.append(book[i]);
    listData_ = list;
    inviteTableView_->reloadData();
}

// Both the screen's own table and the search results table ask here; rowsFor tells them apart, so
// the count and the cells come from the same list.
int ContactsViewController::numberOfRowsInSection(platform::TableView& table, int) {
    return static_cast<int>(rowsFor(table).size());
}

std::shared_ptr<platform::TableViewCell> ContactsViewController::cellForRowAtIndexPath(platform::TableView& table,
                                                                                       platform::IndexPath ip) {
    // No cell is dequeued here, so there is no label or button target of an earlier row to clear
    // away first.
    auto cell = TogetherCell::cell();
    cell->setSelectionStyle(platform::TableViewCell::SelectionStyle::None);
    const platform::Value& entry = rowsFor(table)[ip.row];
    auto label = std::make_shared<platform::Label>(platform::Rect{10, 3, 150, 22});
    label->setText(entry["name"].stringValue());
    label->setFont(platform::Font::systemFont(16));
    label->setBackgroundColor(platform::Color::clear());
    cell->contentView()->addSubview(label);
    auto check = cell->checkButton();
    // The tag is the row within the table being drawn. toggleSelection uses it as an index, into
    // the results or into the full list depending on where the button sits.
    check->setTag(ip.row);
    // Any value other than "YES" draws as unticked, so entries can come from the server without a
    // tick set.
    check->setImage(platform::Image::named(entry["selected"].stringValue() == "YES" ? "ico_1.png" : "ico_2.png"));
    // The tick shows as the button's selected state (the outline marks it).
    check->setSelected(entry["selected"].stringValue() == "YES");
    check->setAccessibilityLabel("勾选" + entry["name"].stringValue());
    check->addTarget(std::static_pointer_cast<ContactsViewController>(shared_from_this()),
                     &ContactsViewController::selectContact, platform::ControlEventTouchUpInside);
    return cell;
}

// "friendId" has to be the key that invitePhoneBookUser joins, because contacts sharing it are
// ticked together when the tap comes from the search results.
void ContactsViewController::selectContact(platform::Control& sender) {
    toggleSelection(sender, "friendId", inviteTableView_);
}

// Reads the ticks from listData_ and not from the search results, so a contact ticked earlier
// counts even when the current search text hides it.
void ContactsViewController::invitePhoneBookUser() {
    // Ticked entries with the ids "13800001111" and "13900002222" give "13800001111,13900002222";
    // with nothing ticked the text is empty and no request is made.
    const std::string mobiles = account::joinSelected(listData_, "friendId");
    if (common::isEmptyString(mobiles)) {
        CommunityServer::showAlert("您尚未勾选好友，请先勾选好友。");
        return;
    }
    auto reply = account::postForm("URL_invitePhoneBookUser",
                                   {{"sid", platform::Value(LoginState::sid())},
                                    {"uid", platform::Value(LoginState::uid())},
                                    {"mobile", platform::Value(mobiles)}},
                                   false);
    if (!CommunityServer::isSuccess(reply)) {
        account::showRefusal(reply, "ERR_NETWORK");
        return;
    }
    // On a phone the success is told once the composer reports the message
    // sent; a device without the composer has only the server's invitation.
    if (platform::Device::idiom() != platform::UserInterfaceIdiom::Phone) {
        CommunityServer::showAlert("邀请短信发送成功。");
        return;
    }
    // Reached only after the server has accepted the invitation and only on a phone. Cancelling
    // the composer therefore does not take the server's invitation back.
    sendSms(mobiles);
}

std::string ContactsViewController::smsBody() {
    std::string site = account::setting("MOBILE_SITE", "http://m.community.invalid/");
    return "Hi,XXX,我刚在Corvane分享了我们的消费经历 " + site + "，来顶下帖吧！";
}

// This is public and can be called without invitePhoneBookUser, so it tests the device itself. Off
// a phone it returns silently; a phone that cannot send text gets an alert.
void ContactsViewController::sendSms(const std::string& recipients) {
    if (platform::Device::idiom() != platform::UserInterfaceIdiom::Phone) return;
    if (!platform::MessageComposeViewController::canSendText()) {
        CommunityServer::showAlert("您的设备不支持短信发送功能");
        return;
    }
    auto composer = std::make_shared<platform::MessageComposeViewController>();
    composer->setMessageComposeDelegate(std::weak_ptr<platform::MessageComposeViewControllerDelegate>(
        std::static_pointer_cast<ContactsViewController>(shared_from_this())));
    // One recipient per number: a single entry holding them all, commas and
    // all, is no address any phone can send to.
    std::vector<std::string> numbers;
    size_t start = 0;
    // Empty pieces are skipped. For "138,,139" (size 8) the first pass adds "138" and moves start
    // to 4, the second finds a comma at 4 and adds nothing, the third finds none, takes 8 as the
    // end and adds "139"; start becomes 9 and the loop stops. An empty text gives no recipients.
    while (start <= recipients.size()) {
        size_t comma = recipients.find(',', start);
        if (comma == std::string::npos) comma = recipients.size();
        if (comma > start) numbers.push_back(recipients.substr(start, comma - start));
        start = comma + 1;
    }
    composer->setRecipients(numbers);
    composer->setBody(smsBody());
    presentModalViewController(composer, true);
}

// The composer is dismissed first, then the alert is shown. Results other than Sent end without a
// message.
void ContactsViewController::messageComposeViewControllerDidFinish(platform::MessageComposeViewController& composer,
                                                                   platform::MessageComposeResult result) {
    composer.dismissModalViewControllerAnimated(false);
    if (result == platform::MessageComposeResult::Sent) CommunityServer::showAlert("邀请短信发送成功。");
}
