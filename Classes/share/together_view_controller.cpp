/*
 * Shows the user's invited friends with tick buttons and hands the ticked ones to the composer on
 * the same navigation stack. getContact() asks for the list, and requestFinished() turns the reply
 * into listData_, ticking those the composer has already tagged. filter() picks searchResults_ out
 * of listData_; this object feeds both tables and tells them apart by address. selectContact()
 * flips a tick, and rightItemClick() collects the ticks from listData_ alone, so a tick made
 * during a search has to reach that list too.
 */
#include "Classes/share/together_view_controller.h"

#include "Classes/share/share_view_controller.h"
#include "Classes/shell/activity_indicator.h"
#include "Classes/shell/json_util.h"
#include "Classes/shell/widgets/small_text_widgets.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/main_thread_check.h"
#include "platform/ui/image.h"
#include "platform/ui/image_view.h"
#include "platform/ui/navigation_controller.h"

namespace {
constexpr int kInviteAppId = 7;

// Ticks are kept as the text "YES" or "NO"; anything other than exactly "YES" counts as not
// ticked.
bool isTicked(const platform::Value& entry) { return entry["selected"].stringValue() == "YES"; }

void showTick(platform::Button& button, bool ticked) {
    button.setImage(platform::Image::named(ticked ? "ico_1.png" : "ico_2.png"));
    // Read out (and printed in the outline) where the picture says it.
    button.setAccessibilityLabel(ticked ? "已选" : "未选");
}
}  // namespace

TogetherViewController::TogetherViewController() : BaseUIViewController("TogetherViewController") {
    CORVANE_ASSERT_MAIN_THREAD();
}

TogetherViewController::~TogetherViewController() {
    CORVANE_ASSERT_MAIN_THREAD();
    // Clearing the delegate along with the cancel keeps a late reply from calling into a destroyed
    // screen.
    if (netRequest_) netRequest_->clearDelegatesAndCancel();
    if (BPActivityIndicator::exists()) BPActivityIndicator::currentIndicator()->hide();
}

void TogetherViewController::viewDidLoad() {
    auto me = std::static_pointer_cast<TogetherViewController>(shared_from_this());
    auto v = view();
    // The layout's table, below the search bar.
    togetherTableView_ = std::make_shared<platform::TableView>(
        platform::Rect{0, 44, v->bounds().size.width, std::max(0.0, v->bounds().size.height - 44)});
    togetherTableView_->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
    togetherTableView_->setDataSource(std::weak_ptr<platform::TableViewDataSource>(me));
    togetherTableView_->setDelegate(std::weak_ptr<platform::TableViewDelegate>(me));
    v->addSubview(togetherTableView_);

    // 1. Title, the confirm button and the busy indicator.
    BaseUIViewController::viewDidLoad();
    setTitle("和谁在一起");
    addRgihtItem("确认");
    // Put up before the request starts; requestFinished(), requestFailed() or the destructor takes
    // it down.
    BPActivityIndicator::currentIndicator()->displayActivity(std::nullopt);

    // 2. The search bar over the contact list.
    searhBar_ = std::make_shared<platform::SearchBar>(platform::Rect{0, 0, 320, 44});
    searhBar_->setDelegate(std::weak_ptr<platform::SearchBarDelegate>(me));
    searhBar_->setBarStyle(2);
    searhBar_->setAutocorrectionType(platform::AutocorrectionType::No);
    searhBar_->setAutocapitalizationType(platform::AutocapitalizationType::None);
    searhBar_->setPlaceholder("搜索");
    searhBar_->setKeyboardType(platform::KeyboardType::Default);
    if (auto bg = searhBar_->backgroundView())
        bg->addSubview(std::make_shared<platform::ImageView>(platform::Image::named("searchbar_bg.png")));
    if (auto field = searhBar_->textField()) field->setBorderStyle(platform::TextField::BorderStyle::RoundedRect);
    v->addSubview(searhBar_);
    // The layout's search display controller works on the bar made here.
    searchDisplay_ = platform::SearchDisplayController::create(searhBar_, me);
    searchDisplay_->setDelegate(std::weak_ptr<platform::SearchDisplayDelegate>(me));
    searchDisplay_->setSearchResultsDataSource(std::weak_ptr<platform::TableViewDataSource>(me));
    searchDisplay_->setSearchResultsDelegate(std::weak_ptr<platform::TableViewDelegate>(me));

    // 3. The contact list.
    getContact();
}

// Drops a request still under way before making the new one, and the callbacks compare against
// netRequest_, so only the latest answer fills the list.
void TogetherViewController::getContact() {
    if (netRequest_) netRequest_->clearDelegatesAndCancel();
    netRequest_ = CommunityServer::formRequest("URL_getMyInviteFriends");
    netRequest_->setShouldAttemptPersistentConnection(false);
    LoginState::addTo(*netRequest_);
    netRequest_->addPostValue(kInviteAppId, "appid");
    netRequest_->setDelegate(
        std::weak_ptr<NetHTTPRequestDelegate>(std::static_pointer_cast<TogetherViewController>(shared_from_this())));
    loading_ = true;
    netRequest_->startAsynchronous();
}

// The first composer from the bottom of the stack, or null when this screen has no navigation
// controller or no composer lies on it; callers have to check.
std::shared_ptr<ShareViewController> TogetherViewController::composer() const {
    auto nav = navigationController();
    if (!nav) return nullptr;
    for (const auto& vc : nav->viewControllers())
        if (auto share = std::dynamic_pointer_cast<ShareViewController>(vc)) return share;
    return nullptr;
}

void TogetherViewController::requestFinished(const NetHTTPRequestPtr& request) {
    CORVANE_ASSERT_MAIN_THREAD();
    if (request != netRequest_) return;
    loading_ = false;
    BPActivityIndicator::currentIndicator()->hide();
    auto reply = JSONUtil::analyData(request->responseData());
    if (!CommunityServer::isSuccess(reply)) {
        CommunityServer::showFailure(reply);
        return;
    }
    // Ids are compared in their text form: the server sends some as numbers.
    const platform::Value tagged = composer() ? composer()->friends() : platform::Value::array();
    platform::Value list = platform::Value::array();
    // Builds each entry anew with the four fields that this screen and the composer read. A friend
    // tagged as "12" is ticked again even if the server sends the number 12, as both sides are
    // compared as text.
    for (const auto& item : (*reply)["inviteList"].items()) {
        const std::string invited = item["invited_uid"].stringValue();
        bool selected = false;
        for (const auto& f : tagged.items())
            if (f["invited_uid"].stringValue() == invited) selected = true;
        list.append(platform::Value::dictionary({{"uid", item["uid"].stringValue()},
                                                 {"invited_uid", invited},
                                                 {"invited_name", item["invited_name"]},
                                                 {"selected", selected ? "YES" : "NO"}}));
    }
    // Replaced before the reload, because the table asks for its row count and cells from
    // listData_.
    listData_ = list;
    togetherTableView_->reloadData();
}

void TogetherViewController::requestFailed(const NetHTTPRequestPtr& request) {
    CORVANE_ASSERT_MAIN_THREAD();
    if (request != netRequest_) return;
    loading_ = false;
    BPActivityIndicator::currentIndicator()->hide();
    CommunityServer::showFailure(std::nullopt);
}

int TogetherViewController::numberOfRowsInSection(platform::TableView& table, int) {
    // Any table other than the main one is taken to be the search results table.
    // cellForRowAtIndexPath() has to choose in the same way, or its row could lie outside the list
    // it reads.
    return static_cast<int>((&table == togetherTableView_.get() ? listData_ : searchResults_).size());
}

std::shared_ptr<platform::TableViewCell> TogetherViewController::cellForRowAtIndexPath(platform::TableView& table,
                                                                                       platform::IndexPath ip) {
    auto cell = std::dynamic_pointer_cast<TogetherCell>(table.dequeueReusableCellWithIdentifier("TogetherCell"));
    if (!cell) cell = TogetherCell::cell();
    cell->setSelectionStyle(platform::TableViewCell::SelectionStyle::None);
    const platform::Value& entry = (&table == togetherTableView_.get() ? listData_ : searchResults_).at(ip.row);
    cell->textLabel()->setText(entry["invited_name"].stringValue());
    auto check = cell->checkButton();
    // The row travels to selectContact() in the tag, so it is set again each time a cell is
    // reused.
    check->setTag(ip.row);
    showTick(*check, isTicked(entry));
    // A reused cell still has the target from its earlier row. Clearing it first leaves a single
    // target, so one tap flips the tick once.
    check->removeTarget(nullptr, platform::ControlEventAllEvents);
    check->addTarget(std::static_pointer_cast<TogetherViewController>(shared_from_this()),
                     &TogetherViewController::selectContact, platform::ControlEventTouchUpInside);
    return cell;
}

void TogetherViewController::didSelectRowAtIndexPath(platform::TableView& table, platform::IndexPath ip) {
    // Tapping a row changes nothing; only the check button ticks a friend.
    table.deselectRowAtIndexPath(ip, true);
}

// Flips the tick of the tapped row. The tag is a row number in the list on show, and the same
// number can mean different friends in the two lists, so checkflg_ has to name the list that the
// button was drawn from.
void TogetherViewController::selectContact(platform::Control& sender) {
    const bool searching = checkflg_ == "Search";
    const platform::Value& rows = searching ? searchResults_ : listData_;
    const int row = sender.tag();
    if (row < 0 || static_cast<size_t>(row) >= rows.size()) return;
    // entry is a local handle: the code relies on a copied Value sharing its dictionary with the
    // row in the list, so that set() shows there as well.
    platform::Value entry = rows.at(static_cast<size_t>(row));
    const std::string now = isTicked(entry) ? "NO" : "YES";
    entry.set("selected", now);
    if (auto button = dynamic_cast<platform::Button*>(&sender)) showTick(*button, now == "YES");
    if (searching) {
        // The search shows the same entries, but a copied list must agree too.
        for (const auto& item : listData_.items())
            if (item["invited_uid"].stringValue() == entry["invited_uid"].stringValue()) {
                // Stores the new value instead of flipping again, so an entry that both lists
                // share is not turned back. The reload then redraws the main table, whose own
                // buttons were not touched.
                platform::Value same = item;
                same.set("selected", now);
            }
        togetherTableView_->reloadData();
    }
}

// Reads the full list, so friends hidden by the current search are included. An empty choice is
// refused with an alert and the screen stays open.
void TogetherViewController::rightItemClick(platform::Control&) {
    platform::Value chosen = platform::Value::array();
    for (const auto& entry : listData_.items())
        if (isTicked(entry)) chosen.append(entry);
    if (chosen.empty()) {
        CommunityServer::showAlert(platform::Bundle::main().localizedString("MSG_SELECTFRIENDS", ""));
        return;
    }
    if (auto share = composer()) {
        // Replaces all earlier tags. setFriends() only stores them, so displayFriends() has to
        // follow to update the button.
        share->setFriends(chosen);
        share->displayFriends();
    }
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

void TogetherViewController::searchBarTextDidBeginEditing(platform::SearchBar& bar) {
    bar.setShowsCancelButton(true, true);
}

void TogetherViewController::searchBarCancelButtonClicked(platform::SearchBar& bar) {
    inputClose();
    bar.setShowsCancelButton(false, true);
}

void TogetherViewController::inputClose() {
    if (searhBar_) searhBar_->resignFirstResponder();
}

bool TogetherViewController::shouldReloadTableForSearchString(platform::SearchDisplayController&,
                                                              const std::string& text) {
    // Has to run before true is returned, since the reload that this asks for reads
    // searchResults_.
    filter(text);
    return true;
}

bool TogetherViewController::shouldReloadTableForSearchScope(platform::SearchDisplayController&, int) {
    // A scope change brings no text of its own, so the current text is taken from the bar.
    filter(searhBar_ ? searhBar_->text() : std::string());
    return true;
}

// Keeps the entries whose name contains the text exactly, with case counting: "li" finds "Ali" but
// not "Lin". An empty text is found in every name and so keeps the whole list.
void TogetherViewController::filter(const std::string& text) {
    platform::Value out = platform::Value::array();
    for (const auto& entry : listData_.items())
        if (entry["invited_name"].stringValue().find(text) != std::string::npos) out.append(entry);
    searchResults_ = out;
}
