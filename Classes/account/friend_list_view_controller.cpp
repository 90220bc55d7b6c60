/*
 * Gives friend-list screens their search bar, live filter, voice input and row ticking over two
 * lists: listData_, which the subclass fills, and searchResults_, which is rebuilt from it on each
 * filter run. The search display uses this same object as data source and delegate for its results
 * table, so the table methods of a subclass serve two tables and ask rowsFor which list applies.
 * checkflg_ follows the start and end of a search and, with the view hierarchy, decides which list
 * a tapped button belongs to. A subclass calls the setup methods from its load step, after its own
 * table is in place.
 */
#include "Classes/account/friend_list_view_controller.h"

#include "Classes/account/friends_support.h"
#include "Classes/shell/voice_input.h"
#include "platform/foundation/log.h"
#include "platform/foundation/run_loop.h"
#include "platform/ui/image.h"
#include "platform/ui/image_view.h"

FriendListViewController::FriendListViewController(std::string nibName, std::string nameKey)
    : BaseUIViewController(std::move(nibName)), nameKey_(std::move(nameKey)) {}

// shared_from_this needs an owning shared_ptr, so this and setupSearchBar belong in the load step
// and cannot run from a constructor.
void FriendListViewController::setupVoiceInput() {
    auto self = std::dynamic_pointer_cast<FriendListViewController>(shared_from_this());
    voxRecognize_ = VoiceInput::makeDialog(view(), std::weak_ptr<VoxRecognizeControlDelegate>(self));
}

void FriendListViewController::setupSearchBar() {
    auto self = std::dynamic_pointer_cast<FriendListViewController>(shared_from_this());
    auto search = VoiceInput::makeSearchBar({{0, 0, 320, 44},
                                             "搜索好友",
                                             platform::TextField::BorderStyle::RoundedRect,
                                             "voice.jpg",
                                             {0, 0, 15, 23},
                                             {280, 10, 30, 30}},
                                            self, &FriendListViewController::onButtonRecognize);
    searhBar_ = search.bar;
    recognizeButton_ = search.mic;
    view()->addSubview(searhBar_);

    // The display is built over the bar, so the bar must exist first. The delegates are handed
    // over as weak pointers, as the screen itself owns the display.
    searchDisplay_ = platform::SearchDisplayController::create(searhBar_, self);
    searchDisplay_->setDelegate(std::weak_ptr<platform::SearchDisplayDelegate>(self));
    searchDisplay_->setSearchResultsDataSource(std::weak_ptr<platform::TableViewDataSource>(self));
    searchDisplay_->setSearchResultsDelegate(std::weak_ptr<platform::TableViewDelegate>(self));
}

// Compares addresses, and answers false as long as setupSearchBar has not run.
bool FriendListViewController::isResultsTable(const platform::TableView& table) const {
    return searchDisplay_ && searchDisplay_->searchResultsTableView().get() == &table;
}

const platform::Value& FriendListViewController::rowsFor(const platform::TableView& table) const {
    return isResultsTable(table) ? searchResults_ : listData_;
}

void FriendListViewController::toggleSelection(platform::Control& sender, const std::string& idKey,
                                               const std::shared_ptr<platform::TableView>& list) {
    const bool searching = inSearchResults(sender);
    const platform::Value& rows = searching ? searchResults_ : listData_;
    // A tag outside the list changes nothing, which covers a button whose row is gone because the
    // results have shrunk since it was drawn.
    if (sender.tag() < 0 || static_cast<size_t>(sender.tag()) >= rows.size()) return;
    // The flip goes through a local Value, and the later redraws and joins read the stored entry.
    // This relies on a Value sharing its dictionary with the list it was taken from.
    platform::Value entry = rows[sender.tag()];
    const std::string selected = account::toggleSelected(entry);
    if (auto button = dynamic_cast<platform::Button*>(&sender)) {
        button->setImage(platform::Image::named(selected == "YES" ? "ico_1.png" : "ico_2.png"));
        button->setSelected(selected == "YES");
    }
    // Outside a search the button has just been redrawn and the list itself was changed, so there
    // is nothing to copy or reload.
    if (!searching) return;
    for (size_t i = 0; i < listData_.size(); ++i) {
        platform::Value same = listData_[i];
        // The new value is written, not flipped again: the list entry may be the very one just
        // changed, and a second flip would undo the tick. Ticking a result with id "12" sets "YES"
        // on every list entry with id "12".
        if (same[idKey] == entry[idKey]) same.set("selected", platform::Value(selected));
    }
    if (list) list->reloadData();
}

// The button sits some levels below its table, so the walk climbs from parent to parent until it
// meets the results table or runs out of views.
bool FriendListViewController::inSearchResults(const platform::View& control) const {
    if (checkflg_ != "Search" || !searchDisplay_) return false;
    auto results = searchDisplay_->searchResultsTableView();
    for (auto v = control.superview(); v; v = v->superview())
        if (v == results) return true;
    return false;
}

// --- search

void FriendListViewController::searchBarTextDidBeginEditing(platform::SearchBar& bar) {
    bar.setShowsCancelButton(true, true);
}

void FriendListViewController::searchBarCancelButtonClicked(platform::SearchBar& bar) {
    inputClose();
    bar.setShowsCancelButton(false, true);
}

void FriendListViewController::searchDisplayControllerWillBeginSearch(platform::SearchDisplayController&) {
    checkflg_ = "Search";
}

void FriendListViewController::searchDisplayControllerWillEndSearch(platform::SearchDisplayController&) {
    checkflg_ = "End";
}

// The results are replaced before true is returned, since true makes the search display reload its
// table from them.
bool FriendListViewController::shouldReloadTableForSearchString(platform::SearchDisplayController&,
                                                                const std::string& text) {
    filterContentForSearchText(text);
    return true;
}

// The scope is ignored and the current text is filtered again; without a bar the text is empty,
// which matches every entry that has a name.
bool FriendListViewController::shouldReloadTableForSearchScope(platform::SearchDisplayController&, int) {
    filterContentForSearchText(searhBar_ ? searhBar_->text() : std::string());
    return true;
}

// Filtering starts from the whole listData_ each time, not from the previous results, so deleting
// a letter brings entries back.
void FriendListViewController::filterContentForSearchText(const std::string& text) {
    searchResults_ = account::filterByName(listData_, text, nameKey_.c_str());
}

void FriendListViewController::inputClose() {
    if (searhBar_) searhBar_->resignFirstResponder();
}

// --- voice

void FriendListViewController::onButtonRecognize() {
    if (voxRecognize_) voxRecognize_->start();
}

// The screen is passed on as a weak pointer, so a result still under way does not keep a closed
// screen alive.
void FriendListViewController::onResult(VoxRecognizeControl&, const platform::Value& result) {
    VoiceInput::deliverRecognised(result,
                                  std::weak_ptr<FriendListViewController>(
                                      std::dynamic_pointer_cast<FriendListViewController>(shared_from_this())),
                                  &FriendListViewController::onUpdateTextView);
}

void FriendListViewController::onRecognizeEnd(VoxRecognizeControl& control, int) {
    platform::logInfo("识别结束回调finish.....");
    VoiceInput::logTraffic(control);
}

void FriendListViewController::onUpdateTextView(const std::string& recognised) {
    if (searhBar_) searhBar_->setText(VoiceInput::appendRecognised(searhBar_->text(), recognised));
}
