#include "Classes/account/friend_list_view_controller.h"

#include "Classes/account/friends_support.h"
#include "Classes/shell/voice_input.h"
#include "platform/foundation/log.h"
#include "platform/foundation/run_loop.h"
#include "platform/ui/image.h"
#include "platform/ui/image_view.h"

FriendListViewController::FriendListViewController(std::string nibName, std::string nameKey)
    : BaseUIViewController(std::move(nibName)), nameKey_(std::move(nameKey)) {}

void FriendListViewController::setupVoiceInput() {
    auto self = std::dynamic_pointer_cast<FriendListViewController>(shared_from_this());
    voxRecognize_ = VoiceInput::makeDialog(view(), std::weak_ptr<VoxRecognizeControlDelegate>(self));
}

void FriendListViewController::setupSearchBar() {
    auto self = std::dynamic_pointer_cast<FriendListViewController>(shared_from_this());
    searhBar_ = std::make_shared<platform::SearchBar>(platform::Rect{0, 0, 320, 44});
    searhBar_->setDelegate(std::weak_ptr<platform::SearchBarDelegate>(self));
    searhBar_->setBarStyle(2);
    searhBar_->setAutocorrectionType(platform::AutocorrectionType::No);
    searhBar_->setAutocapitalizationType(platform::AutocapitalizationType::None);
    searhBar_->setPlaceholder("搜索好友");
    searhBar_->setKeyboardType(platform::KeyboardType::Default);
    if (auto background = searhBar_->backgroundView())
        background->addSubview(std::make_shared<platform::ImageView>(platform::Image::named("searchbar_bg.png")));
    if (auto field = searhBar_->textField()) {
        field->setBorderStyle(platform::TextField::BorderStyle::RoundedRect);
        field->setClearButtonMode(platform::TextField::ViewMode::WhileEditing);
    }
    recognizeButton_ = platform::Button::create(platform::Button::Type::Custom, {280, 10, 30, 30});
    auto mic = std::make_shared<platform::ImageView>(platform::Image::named("voice.jpg"));
    mic->setFrame({0, 0, 15, 23});
    recognizeButton_->addSubview(mic);
    recognizeButton_->setAccessibilityLabel("语音");
    recognizeButton_->addTarget(self, &FriendListViewController::onButtonRecognize,
                                platform::ControlEventTouchUpInside);
    searhBar_->addSubview(recognizeButton_);
    view()->addSubview(searhBar_);

    searchDisplay_ = platform::SearchDisplayController::create(searhBar_, self);
    searchDisplay_->setDelegate(std::weak_ptr<platform::SearchDisplayDelegate>(self));
    searchDisplay_->setSearchResultsDataSource(std::weak_ptr<platform::TableViewDataSource>(self));
    searchDisplay_->setSearchResultsDelegate(std::weak_ptr<platform::TableViewDelegate>(self));
}

bool FriendListViewController::isResultsTable(const platform::TableView& table) const {
    return searchDisplay_ && searchDisplay_->searchResultsTableView().get() == &table;
}

const platform::Value& FriendListViewController::rowsFor(const platform::TableView& table) const {
    return isResultsTable(table) ? searchResults_ : listData_;
}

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

bool FriendListViewController::shouldReloadTableForSearchString(platform::SearchDisplayController&,
                                                                const std::string& text) {
    filterContentForSearchText(text);
    return true;
}

bool FriendListViewController::shouldReloadTableForSearchScope(platform::SearchDisplayController&, int) {
    filterContentForSearchText(searhBar_ ? searhBar_->text() : std::string());
    return true;
}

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

void FriendListViewController::onResult(VoxRecognizeControl&, const platform::Value& result) {
    auto text = VoiceInput::recognisedText(result);
    if (!text) return;
    std::weak_ptr<FriendListViewController> weak =
        std::dynamic_pointer_cast<FriendListViewController>(shared_from_this());
    platform::performOnMainThread(
        [weak, recognised = *text] {
            if (auto me = weak.lock()) me->onUpdateTextView(recognised);
        },
        true);
}

void FriendListViewController::onRecognizeEnd(VoxRecognizeControl& control, int) {
    platform::logInfo("识别结束回调finish.....");
    platform::logInfo("getUpflow:" + std::to_string(control.getUpflow()) +
                      ",getDownflow:" + std::to_string(control.getDownflow()));
}

void FriendListViewController::onUpdateTextView(const std::string& recognised) {
    if (searhBar_) searhBar_->setText(VoiceInput::appendRecognised(searhBar_->text(), recognised));
}
