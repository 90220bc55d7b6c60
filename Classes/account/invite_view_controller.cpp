/*
 * Shows a table of friends already invited under a row of buttons, and refills it from the server.
 * viewDidLoad lays out the views and starts listData_ empty; viewWillAppear sends the request, and
 * requestFinished swaps in new rows and reloads the table. The table callbacks read their rows
 * through rowsFor. netRequest_ marks the one request whose answer counts, and both request
 * callbacks drop an answer from another. The button actions push further screens onto the
 * navigation stack.
 */
#include "Classes/account/invite_view_controller.h"

#include "Classes/account/bind_mobile_view_controller.h"
#include "Classes/shell/activity_indicator.h"
#include "Classes/shell/json_util.h"
#include "Classes/shell/screen_registry.h"
#include "platform/ui/image.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/table_view_cell.h"

namespace {

// The button band covers y 44 to 84 and the table starts where it ends, so a change to either
// value moves the table too.
constexpr double kButtonsTop = 44, kButtonsHeight = 40;

// The frame sits 2 points in from x and 4 below the band's top: x = 80 gives a button from 82 to
// 158 across and 48 to 80 down.
std::shared_ptr<platform::Button> wayButton(double x, const std::string& title) {
    auto b = platform::Button::create(platform::Button::Type::Custom, {x + 2, kButtonsTop + 4, 76, 32});
    b->setTitle(title);
    b->titleLabel()->setFont(platform::Font::systemFont(13));
    b->setTitleColor(platform::Color::white());
    b->setBackgroundImage(platform::Image::named("btn_2.png"));
    b->setBackgroundImage(platform::Image::named("btn_2_h.png"), platform::ControlStateHighlighted);
    return b;
}

}  // namespace

inviteViewController::inviteViewController() : FriendListViewController("inviteViewController", "invited_name") {}

// The request loses its delegate first, so no answer can reach a destroyed screen. The callbacks
// that would have hidden the indicator then no longer come, so it is hidden here.
inviteViewController::~inviteViewController() {
    if (netRequest_) netRequest_->clearDelegatesAndCancel();
    if (BPActivityIndicator::exists()) BPActivityIndicator::currentIndicator()->hide();
}

void inviteViewController::viewDidLoad() {
    auto self = std::static_pointer_cast<inviteViewController>(shared_from_this());
    auto v = view();
    v->setBackgroundColor(platform::Color::rgba(0.949, 0.949, 0.949));
    // The layout: the ways of inviting below the search bar, then the list.
    const double w = v->bounds().size.width, h = v->bounds().size.height;
    tableView_ = std::make_shared<platform::TableView>(
        platform::Rect{0, kButtonsTop + kButtonsHeight, w, h - kButtonsTop - kButtonsHeight});
    tableView_->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
    tableView_->setDataSource(std::weak_ptr<platform::TableViewDataSource>(self));
    tableView_->setDelegate(std::weak_ptr<platform::TableViewDelegate>(self));
    v->addSubview(tableView_);
    struct Way {
        const char* title;
        void (inviteViewController::*action)();
    };
    // Each title stays paired with its action. The loop steps x by 80, so the four buttons start
    // from 0, 80, 160 and 240, and the last one ends at 318.
    const Way ways[] = {{"手机通讯录", &inviteViewController::goContacts},
                        {"Vaspo好友", &inviteViewController::goFriends},
                        {"Lark好友", &inviteViewController::goLarkFriends},
                        {"绑定手机", &inviteViewController::goBindMobile}};
    double x = 0;
    for (const auto& way : ways) {
        auto b = wayButton(x, way.title);
        b->addTarget(self, way.action, platform::ControlEventTouchUpInside);
        v->addSubview(b);
        x += 80;
    }

    setupVoiceInput();
    setTitle("邀请好友");
    BaseUIViewController::viewDidLoad();
    // Raised once per load and ended by the answer to the request that viewWillAppear sends; a
    // later appearance refreshes the rows without raising it again here.
    BPActivityIndicator::currentIndicator()->displayActivity(std::nullopt);
    listData_ = platform::Value::array();
    setupSearchBar();
}

void inviteViewController::viewWillAppear(bool animated) {
    FriendListViewController::viewWillAppear(animated);
    // A list request still running is replaced: it is cancelled without a
    // word, since the new one answers for it.
    if (netRequest_) netRequest_->clearDelegatesAndCancel();
    netRequest_ = CommunityServer::formRequest("URL_getMyInviteFriends");
    netRequest_->setRequestMethod("POST");
    netRequest_->setShouldAttemptPersistentConnection(false);
    netRequest_->setDelegate(
        std::weak_ptr<NetHTTPRequestDelegate>(std::static_pointer_cast<inviteViewController>(shared_from_this())));
    netRequest_->setPostValue(platform::Value(LoginState::sid()), "sid");
    netRequest_->setPostValue(platform::Value(LoginState::uid()), "uid");
    netRequest_->setPostValue(platform::Value("7"), "appid");
    netRequest_->startAsynchronous();
}

void inviteViewController::requestFinished(const NetHTTPRequestPtr& request) {
    // An answer from a replaced request must neither overwrite the newer rows nor hide the
    // indicator.
    if (request != netRequest_) return;
    // Who the user invited is theirs: the reply is not written to the log.
    auto reply = request->responseStatusCode() == 200 ? JSONUtil::analyData(request->responseData()) : std::nullopt;
    BPActivityIndicator::currentIndicator()->hide();
    // This test also guards the dereference below: a status other than 200 leaves reply empty and
    // has to end here. The alert's tag carries the server's code, or 0 when there is none.
    if (!CommunityServer::isSuccess(reply)) {
        CommunityServer::showFailure(reply)->setTag(static_cast<int>(CommunityServer::replyCode(reply).value_or(0)));
        return;
    }
    // The rows are gathered in a fresh array and assigned whole just before the reload, so the
    // table never counts a half-filled list. After a failure the earlier rows stay.
    auto list = platform::Value::array();
    const platform::Value& invited = (*reply)["inviteList"];
    for (size_t i = 0; i < invited.size(); ++i) {
        const platform::Value& item = invited[i];
        list.append(platform::Value::dictionary(
            {{"uid", item["uid"]}, {"invited_uid", item["invited_uid"]}, {"invited_name", item["invited_name"]}}));
    }
    listData_ = list;
    tableView_->reloadData();
}

void inviteViewController::requestFailed(const NetHTTPRequestPtr& request) {
    if (request != netRequest_ || request->isCancelled()) return;
    BPActivityIndicator::currentIndicator()->hide();
    CommunityServer::showFailure(std::nullopt);
}

int inviteViewController::numberOfRowsInSection(platform::TableView& table, int) {
    return static_cast<int>(rowsFor(table).size());
}

std::shared_ptr<platform::TableViewCell> inviteViewController::cellForRowAtIndexPath(platform::TableView& table,
                                                                                     platform::IndexPath ip) {
    auto cell = table.dequeueReusableCellWithIdentifier("Cell");
    if (!cell) cell = std::make_shared<platform::TableViewCell>(platform::TableViewCell::Style::Default, "Cell");
    cell->setSelectionStyle(platform::TableViewCell::SelectionStyle::None);
    // A reused cell still holds the badge and label of its former row, which would pile up. The
    // loop walks a copy of the subviews because removing one changes the cell's own list; the text
    // label is kept, since it is refilled below.
    for (auto& sub : std::vector<std::shared_ptr<platform::View>>(cell->contentView()->subviews()))
        if (sub != cell->textLabel()) sub->removeFromSuperview();
    const platform::Value& entry = rowsFor(table)[ip.row];
    cell->textLabel()->setText(entry["invited_name"].stringValue());
    cell->textLabel()->setFont(platform::Font::boldSystemFont(17));
    auto badge = std::make_shared<platform::ImageView>(platform::Image::named("btn_4.png"));
    badge->setFrame({246, 7, 57, 30});
    cell->contentView()->addSubview(badge);
    auto label = std::make_shared<platform::Label>(platform::Rect{250, 7, 55, 30});
    label->setText("已邀请");
    label->setFont(platform::Font::systemFont(16));
    label->setTextColor(platform::Color::gray());
    // The label lies over the badge added before it, so a clear background is needed to let the
    // image show through.
    label->setBackgroundColor(platform::Color::clear());
    cell->contentView()->addSubview(label);
    return cell;
}

// The screen is made from its registered name, so the string must match the registry. Without a
// navigation controller the tap does nothing.
void inviteViewController::goContacts() {
    if (auto nav = navigationController())
        nav->pushViewController(ScreenRegistry::make("ContactsViewController"), true);
}

void inviteViewController::goFriends() {
    if (auto nav = navigationController()) nav->pushViewController(ScreenRegistry::make("FriendsViewController"), true);
}

void inviteViewController::goLarkFriends() { goFriends(); }

void inviteViewController::goBindMobile() {
    if (auto nav = navigationController())
        nav->pushViewController(ScreenRegistry::make("BindMobileViewController"), true);
}
