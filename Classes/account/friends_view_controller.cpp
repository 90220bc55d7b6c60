/*
 * Fetches the user's community friends while the screen loads, shows them with avatar, name and
 * tick button, and sends the ticked ones an invitation. The request reports to requestFinished or
 * requestFailed, and a good reply is turned into entries of listData_ that carry their own
 * "selected" value. Cells draw that value, selectContact flips it through the base class, and
 * rightItemClick joins the ticked ids and posts them. After a successful invitation the alert's
 * button leads back to the previous screen.
 */
#include "Classes/account/friends_view_controller.h"

#include "Classes/account/friends_support.h"
#include "Classes/shell/activity_indicator.h"
#include "Classes/shell/common.h"
#include "Classes/shell/json_util.h"
#include "Classes/shell/widgets/async_image_view.h"
#include "Classes/shell/widgets/small_text_widgets.h"
#include "platform/foundation/bundle.h"
#include "platform/ui/image.h"
#include "platform/ui/navigation_controller.h"

// "friendname" is the key the search filters on; requestFinished stores the name under it and the
// cells show it.
FriendsViewController::FriendsViewController() : FriendListViewController("FriendsViewController", "friendname") {}

// Detaching and cancelling keeps the request from calling back into a screen that is being
// destroyed. The indicator is hidden here too, because the callbacks that would otherwise hide it
// will not come.
FriendsViewController::~FriendsViewController() {
    if (netRequest_) netRequest_->clearDelegatesAndCancel();
    if (BPActivityIndicator::exists()) BPActivityIndicator::currentIndicator()->hide();
}

// The request blocks this method, so everything its callbacks touch is prepared before it starts:
// the table, the empty list, the indicator and the delegate. The search bar is added afterwards; a
// reload during the request therefore finds no search display and reads listData_.
void FriendsViewController::viewDidLoad() {
    auto self = std::static_pointer_cast<FriendsViewController>(shared_from_this());
    auto v = view();
    v->setBackgroundColor(platform::Color::white());
    const double w = v->bounds().size.width, h = v->bounds().size.height;
    inviteTableView_ = std::make_shared<platform::TableView>(platform::Rect{0, 44, w, h - 44});
    inviteTableView_->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
    inviteTableView_->setDataSource(std::weak_ptr<platform::TableViewDataSource>(self));
    inviteTableView_->setDelegate(std::weak_ptr<platform::TableViewDelegate>(self));
    v->addSubview(inviteTableView_);

    setupVoiceInput();
    BaseUIViewController::viewDidLoad();
    setTitle("Vaspo好友");
    addRgihtItem("确认");
    BPActivityIndicator::currentIndicator()->displayActivity(std::nullopt);
    // requestFinished appends to the list, so it has to start empty or a second load would show
    // the friends twice.
    listData_ = platform::Value::array();

    netRequest_ = CommunityServer::formRequest("URL_getFriends");
    netRequest_->setRequestMethod("POST");
    netRequest_->setShouldAttemptPersistentConnection(false);
    netRequest_->setDelegate(std::weak_ptr<NetHTTPRequestDelegate>(self));
    netRequest_->setPostValue(platform::Value(LoginState::sid()), "sid");
    netRequest_->setPostValue(platform::Value(LoginState::uid()), "userid");
    netRequest_->setPostValue(platform::Value("7"), "appid");
    netRequest_->startSynchronous();

    setupSearchBar();
}

void FriendsViewController::requestFinished(const NetHTTPRequestPtr& request) {
    // A callback for any request other than the one held in netRequest_ is ignored.
    if (request != netRequest_) return;
    // A status other than 200 counts as no reply at all, whatever its body holds, and ends in the
    // failure alert below.
    auto reply = request->responseStatusCode() == 200 ? JSONUtil::analyData(request->responseData()) : std::nullopt;
    BPActivityIndicator::currentIndicator()->hide();
    if (!CommunityServer::isSuccess(reply)) {
        CommunityServer::showFailure(reply)->setTag(static_cast<int>(CommunityServer::replyCode(reply).value_or(0)));
        return;
    }
    const platform::Value& friends = (*reply)["friendinfo"];
    for (size_t i = 0; i < friends.size(); ++i) {
        const platform::Value& item = friends[i];
        // The entry is built anew with the id turned into text, so comparing and joining ids work
        // alike whether the server sends numbers or strings. Each friend starts unticked.
        listData_.append(platform::Value::dictionary({{"friendID", platform::Value(item["friendID"].description())},
                                                      {"friendname", item["friendname"]},
                                                      {"inviteType", item["inviteType"]},
                                                      {"photourl", item["photourl"]},
                                                      {"selected", platform::Value("NO")}}));
    }
    inviteTableView_->reloadData();
}

void FriendsViewController::requestFailed(const NetHTTPRequestPtr& request) {
    // A cancelled request stays silent, as the user needs no failure alert for it.
    if (request != netRequest_ || request->isCancelled()) return;
    BPActivityIndicator::currentIndicator()->hide();
    CommunityServer::showFailure(std::nullopt);
}

int FriendsViewController::numberOfRowsInSection(platform::TableView& table, int) {
    return static_cast<int>(rowsFor(table).size());
}

// Serves both tables through rowsFor. A reused cell is first stripped of the avatar and the label
// tagged 55, or the new ones would pile up on the old; the loop runs over a copy of the subviews
// because it removes from the original as it goes.
std::shared_ptr<platform::TableViewCell> FriendsViewController::cellForRowAtIndexPath(platform::TableView& table,
                                                                                      platform::IndexPath ip) {
    // A dequeued cell of another type turns into null in the cast, so a new one is made just as
    // when none was waiting.
    std::shared_ptr<TogetherCell> cell =
        std::dynamic_pointer_cast<TogetherCell>(table.dequeueReusableCellWithIdentifier("ToggleCell"));
    if (!cell) cell = TogetherCell::cell();
    cell->setSelectionStyle(platform::TableViewCell::SelectionStyle::None);
    // A reused row keeps its line; its avatar and name of before go.
    for (auto& sub : std::vector<std::shared_ptr<platform::View>>(cell->contentView()->subviews()))
        if (std::dynamic_pointer_cast<AsyncImageView>(sub) || sub->tag() == 55) sub->removeFromSuperview();
    const platform::Value& entry = rowsFor(table)[ip.row];
    auto avatar = std::make_shared<AsyncImageView>(platform::Rect{10, 2, 40, 40});
    avatar->loadImage(entry["photourl"].stringValue());
    cell->contentView()->addSubview(avatar);
    auto name = std::make_shared<platform::Label>(platform::Rect{55, 12, 200, 20});
    // The clean-up above finds the old name label by this tag, so the two numbers have to stay
    // equal.
    name->setTag(55);
    name->setText(entry["friendname"].stringValue());
    name->setFont(platform::Font::boldSystemFont(17));
    name->setTextColor(platform::Color::black());
    name->setBackgroundColor(platform::Color::clear());
    cell->contentView()->addSubview(name);
    auto check = cell->checkButton();
    // toggleSelection reads the row from this tag, so it must be set again whenever a cell is
    // reused for another row.
    check->setTag(ip.row);
    check->setImage(platform::Image::named(entry["selected"].stringValue() == "YES" ? "ico_1.png" : "ico_2.png"));
    // The tick shows as the button's selected state (the outline marks it).
    check->setSelected(entry["selected"].stringValue() == "YES");
    check->setAccessibilityLabel("勾选" + entry["friendname"].stringValue());
    // A reused button still has the target of its earlier row. Left in place next to the new one,
    // it could run selectContact twice for one tap, taking "NO" to "YES" and back to "NO".
    check->removeTarget(nullptr, platform::ControlEventTouchUpInside);
    check->addTarget(std::static_pointer_cast<FriendsViewController>(shared_from_this()),
                     &FriendsViewController::selectContact, platform::ControlEventTouchUpInside);
    return cell;
}

// Tapping the row itself leaves the tick alone; it just clears the highlight. Ticking goes through
// the button.
void FriendsViewController::didSelectRowAtIndexPath(platform::TableView& table, platform::IndexPath ip) {
    table.deselectRowAtIndexPath(ip, true);
}

// The key must match the "friendID" written in requestFinished, which rightItemClick joins as
// well.
void FriendsViewController::selectContact(platform::Control& sender) {
    toggleSelection(sender, "friendID", inviteTableView_);
}

// Collects from the full list, so ticks hidden by the current search are sent too. Friends "12"
// and "15" go out as "12,15".
void FriendsViewController::rightItemClick(platform::Control&) {
    const std::string friends = account::joinSelected(listData_, "friendID");
    if (common::isEmptyString(friends)) {
        CommunityServer::showAlert(platform::Bundle::main().localizedString("MSG_SELECTFRIENDS", ""));
        return;
    }
    auto reply = account::postForm("URL_invite",
                                   {{"sid", platform::Value(LoginState::sid())},
                                    {"userid", platform::Value(LoginState::uid())},
                                    {"appid", platform::Value("7")},
                                    {"friends", platform::Value(friends)}},
                                   true);
    // The success alert alone gets this screen as its delegate. A refusal leaves the screen open
    // with its ticks as they were, so the user can confirm again.
    if (CommunityServer::isSuccess(reply)) {
        CommunityServer::showAlert("邀请私信发送成功！",
                                   std::weak_ptr<platform::AlertViewDelegate>(
                                       std::static_pointer_cast<FriendsViewController>(shared_from_this())));
    } else {
        account::showRefusal(reply, "ERR_NETWORK");
    }
}

// The alert and the button index are not looked at, because just the success alert reports here
// and any button on it means going back. Without a navigation controller nothing happens.
void FriendsViewController::alertViewClickedButtonAtIndex(platform::AlertView&, int) {
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}
