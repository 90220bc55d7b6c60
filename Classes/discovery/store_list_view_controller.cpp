/*
 * Shows the shops that match a keyword in the chosen city, page by page, and offers to create a
 * shop when nothing matches. The first appearance, a change of city, a search, a pull to refresh
 * and load-more all go through getShop, which reads the keyword, the city and the pager's page
 * index, so these must be set before it is called. The pager then decides which reply counts, and
 * requestFinished turns that reply into rows, the state of the load-more view and the
 * nothing-found panel. Voice input only edits the text of the search bar; the keyword changes when
 * a search is run.
 */
#include "Classes/discovery/store_list_view_controller.h"

#include "Classes/discovery/shop_cell.h"
#include "Classes/shell/activity_indicator.h"
#include "Classes/shell/app_delegate.h"
#include "Classes/shell/json_util.h"
#include "Classes/shell/screen_registry.h"
#include "Classes/shell/voice_input.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/log.h"
#include "platform/foundation/main_thread_check.h"
#include "platform/foundation/run_loop.h"
#include "platform/ui/font.h"
#include "platform/ui/image.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/navigation_item.h"

StoreListViewController::StoreListViewController()
    : BaseUIViewController("StoreListViewController"), PagedList(kPageSize) {
    CORVANE_ASSERT_MAIN_THREAD();
}

// Cancels the outstanding page request, then takes down the activity display that getShop may have
// left up, as no reply will arrive here to hide it. The exists check means nothing is asked for
// when there is no indicator.
StoreListViewController::~StoreListViewController() {
    CORVANE_ASSERT_MAIN_THREAD();
    pager_.cancel();
    if (BPActivityIndicator::exists()) BPActivityIndicator::currentIndicator()->hide();
}

// Needs a shared_ptr to own the controller already, so it cannot be used in the constructor or the
// destructor.
std::shared_ptr<StoreListViewController> StoreListViewController::self() {
    return std::static_pointer_cast<StoreListViewController>(shared_from_this());
}

void StoreListViewController::viewDidLoad() {
    auto me = self();
    auto v = view();
    // The layout's objects: the table, the nothing-found prompt and the city button.
    tableView_ = std::make_shared<platform::TableView>(v->bounds());
    tableView_->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
    tableView_->setDataSource(std::weak_ptr<platform::TableViewDataSource>(me));
    tableView_->setDelegate(std::weak_ptr<platform::TableViewDelegate>(me));
    tableView_->setSeparatorStyle(platform::TableView::SeparatorStyle::None);
    v->addSubview(tableView_);
    viewCreate_ = std::make_shared<platform::View>(platform::Rect{0, 100, 320, 120});
    auto prompt = std::make_shared<platform::Label>(platform::Rect{20, 0, 280, 30});
    prompt->setText(platform::Bundle::main().localizedString("ERR_CREATSTROE", ""));
    prompt->setTextAlignment(platform::TextAlignment::Center);
    prompt->setBackgroundColor(platform::Color::clear());
    viewCreate_->addSubview(prompt);
    createButton_ = platform::Button::create(platform::Button::Type::Custom, {100, 50, 120, 40});
    createButton_->setTitle("创建商户");
    createButton_->setBackgroundColor(platform::Color::rgba(0.85, 0.33, 0.2));
    createButton_->addTarget(me, &StoreListViewController::createShop, platform::ControlEventTouchUpInside);
    viewCreate_->addSubview(createButton_);
    v->addSubview(viewCreate_);
    auto city = platform::BarButtonItem::withTitle("切换城市", platform::BarButtonItem::Style::Bordered,
                                                   [weak = std::weak_ptr<StoreListViewController>(me)](auto&) {
                                                       // The controller holds the bar item through its
                                                       // navigation item, so a strong capture would make a
                                                       // cycle and keep the screen alive. The button passed
                                                       // along merely satisfies the signature;
                                                       // rightItemClick ignores its argument.
                                                       if (auto s = weak.lock()) s->rightItemClick(*s->createButton_);
                                                   });
    navigationItem()->setRightBarButtonItem(city);

    // 1. Voice input; 2. the base screen.
    voxRecognize_ = VoiceInput::makeDialog(v, std::weak_ptr<VoxRecognizeControlDelegate>(me));
    BaseUIViewController::viewDidLoad();
    setTitle("搜索结果");

    // 3. Paging views.
    tableView_->setContentInset({60, 0, 33, 0});
    tableView_->setContentOffset({0, 0});
    tableView_->setBackgroundColor(platform::Color::rgba(0.949, 0.949, 0.949));
    // requestFinished and the two pull callbacks use these views without a null check, so they are
    // attached here, before viewWillAppear sends the first request.
    attachPullViews(tableView_, me, me);

    // 4, 5. The list and the search bar.
    arrayShop_ = platform::Value::array();
    refreshFlg_ = true;
    auto search = VoiceInput::makeSearchBar({{0, -1, 320, 44},
                                             "搜索",
                                             platform::TextField::BorderStyle::None,
                                             "voice.png",
                                             {2, 4, 14, 20},
                                             {280, 9, 30, 30}},
                                            me, &StoreListViewController::onButtonRecognize);
    searhBar_ = search.bar;
    recognizeButton_ = search.mic;
    tableView_->setTableHeaderView(searhBar_);
    // A keyword already set when the view loads appears in the bar, matching what the first
    // request will send.
    searhBar_->setText(keyWord_);

    // 6. The rounded "create" button; its panel starts hidden.
    createButton_->layer().cornerRadius = 12;
    createButton_->setClipsToBounds(true);
    viewCreate_->setHidden(true);
    appDelegate_ = CorvaneAppDelegate::shared();
}

void StoreListViewController::viewWillAppear(bool animated) {
    BaseUIViewController::viewWillAppear(animated);
    const int chosen = app() ? app()->cityNumber().intValue() : 0;
    // The remembered city is empty on the first appearance, so that one loads in any case. Later,
    // coming back with city 5 still chosen keeps the list and its scroll position, while coming
    // back with 7 restarts at the first page and loads again. Without an app delegate the city
    // counts as 0.
    if (!selectCityNumber_ || *selectCityNumber_ != chosen) {
        pager_.restart();
        getShop();
        selectCityNumber_ = chosen;
    }
    refreshFlg_ = true;
}

// Asks for the page the pager stands on, so callers move the pager first: restart for a new list,
// advance for the next page. The activity display goes up here and comes down when the reply is
// handled.
void StoreListViewController::getShop() {
    BPActivityIndicator::currentIndicator()->displayActivity(std::nullopt);
    auto request = CommunityServer::formRequest("URL_searchStores");
    request->setShouldAttemptPersistentConnection(false);
    request->addPostValue(keyWord_, "keyWord");
    request->addPostValue(0, "categoryId");
    request->addPostValue(1, "sortType");
    request->addPostValue(pager_.pageIndex(), "pageoffset");
    request->addPostValue(kPageSize, "hitperpage");
    request->addPostValue(app() ? app()->cityNumber() : platform::Value(), "cityNumber");
    request->setDelegate(std::weak_ptr<NetHTTPRequestDelegate>(self()));
    pager_.send(request);
}

void StoreListViewController::requestFinished(const NetHTTPRequestPtr& request) {
    CORVANE_ASSERT_MAIN_THREAD();
    // A reply overtaken by a newer request is dropped whole. It must not hide the indicator or
    // stop the pull views either, since the newer request is still using them.
    if (!pager_.isCurrent(request)) return;
    pager_.replied();
    auto reply = JSONUtil::analyData(request->responseData());
    if (CommunityServer::isSuccess(reply)) {
        // Old rows go only once a good first page is in hand, so a refresh that the server refuses
        // leaves the previous list on screen. Later pages are appended to what is there.
        if (pager_.isFirstPage()) arrayShop_.clear();
        const platform::Value& total = (*reply)["totalNum"];
        // The pager has to learn the total before isLastPage is asked below.
        pager_.pageArrived(total);
        for (const auto& item : (*reply)["item"].items()) arrayShop_.append(discovery::shopEntry(item));
        moreView_->setHidden(pager_.isLastPage());
        // The panel shows only for a first page with a total of 0. A total of 0 reported with a
        // later page leaves it hidden, because rows are already listed.
        viewCreate_->setHidden(!(pager_.isFirstPage() && total.longLongValue() == 0));
        tableView_->reloadData();
    } else {
        CommunityServer::showFailure(reply);
    }
    // Reached after success and after a refused reply alike, so neither leaves the indicator or a
    // pull view spinning.
    BPActivityIndicator::currentIndicator()->hide();
    stopPullView(pager_.isFirstPage());
}

void StoreListViewController::requestFailed(const NetHTTPRequestPtr& request) {
    CORVANE_ASSERT_MAIN_THREAD();
    CommunityServer::pageFailed(pager_, *this, request);
}

void StoreListViewController::refreshViewDidCallBack() {
    refreshView_->startLoading();
    pager_.restart();
    getShop();
}

void StoreListViewController::moreViewDidCallBack() {
    // requestFinished hides this view on the last page, so a hidden view means there is nothing
    // further to ask for; without the check the pager would advance past the end.
    if (moreView_->isHidden()) return;
    moreView_->startLoading();
    pager_.advance();
    getShop();
}

// Rows map one to one onto arrayShop_, which the row methods index directly. Any change to the
// array therefore needs a reloadData before the table asks for rows again, as requestFinished
// does.
int StoreListViewController::numberOfRowsInSection(platform::TableView&, int) {
    return static_cast<int>(arrayShop_.size());
}

std::shared_ptr<platform::TableViewCell> StoreListViewController::cellForRowAtIndexPath(platform::TableView& table,
                                                                                        platform::IndexPath ip) {
    auto cell = std::dynamic_pointer_cast<ShopCell>(table.dequeueReusableCellWithIdentifier("ShopCell"));
    if (!cell) cell = ShopCell::cell();
    if (app()) fillShopCell(*cell, arrayShop_.at(ip.row), *app());
    moreView_->setupWithOwner();
    return cell;
}

void StoreListViewController::didSelectRowAtIndexPath(platform::TableView&, platform::IndexPath ip) {
    const platform::Value entry = arrayShop_.at(ip.row);
    discovery::openShop(navigationController(), entry);
    tableView_->deselectRowAtIndexPath(ip, true);
}

// Dragging the list puts the keyboard away. The event must still be passed on, because this
// override replaces the handling that PullViews would otherwise do.
void StoreListViewController::scrollViewWillBeginDragging(platform::ScrollView& scrollView) {
    inputClose();
    PullViews::scrollViewWillBeginDragging(scrollView);
}

void StoreListViewController::searchBarTextDidBeginEditing(platform::SearchBar& bar) {
    bar.setShowsCancelButton(true, true);
}

void StoreListViewController::search(platform::SearchBar& bar) {
    // Stored before getShop, which sends keyWord_ and not the bar's text. Refresh and load-more
    // keep using this value, so text typed but not yet searched does not mix into the pages of the
    // current list.
    keyWord_ = bar.text();
    pager_.restart();
    getShop();
    bar.setText(keyWord_);
    bar.resignFirstResponder();
    bar.setShowsCancelButton(false, true);
}

void StoreListViewController::searchBarSearchButtonClicked(platform::SearchBar& bar) { search(bar); }

// Cancel ends the editing and then runs a search with whatever text the bar still holds, so the
// list starts again at its first page.
void StoreListViewController::searchBarCancelButtonClicked(platform::SearchBar& bar) {
    inputClose();
    bar.setShowsCancelButton(false, true);
    search(bar);
}

void StoreListViewController::inputClose() {
    if (!searhBar_) return;
    searhBar_->resignFirstResponder();
    // Buttons lying directly in the bar are enabled again after the focus is given up, so one that
    // was disabled along with the editing can still be tapped.
    for (const auto& sub : searhBar_->subviews())
        if (auto button = std::dynamic_pointer_cast<platform::Button>(sub)) button->setEnabled(true);
}

// Only opens the city screen; the list is not touched here. If another city is chosen there,
// viewWillAppear notices the different number on return and reloads.
void StoreListViewController::rightItemClick(platform::Control&) {
    BPActivityIndicator::currentIndicator()->hide();
    if (auto nav = navigationController()) nav->pushViewController(ScreenRegistry::make("CityViewController"), true);
}

void StoreListViewController::createShop() {
    const auto delegate = app();
    auto container = delegate ? delegate->mainViewConroller() : nullptr;
    // Location comes first: without it the user gets the alert, logged in or not. With it, a
    // logged-in user goes straight to the creation screen, and anyone else is sent to the login
    // view after the container has been given the name "createstore".
    if (!delegate || !delegate->checkLocationService()) {
        CommunityServer::showAlert(platform::Bundle::main().localizedString("ERR_CREATSTROE", ""));
    } else if (container && container->checkLogin()) {
        if (auto nav = navigationController())
            nav->pushViewController(ScreenRegistry::make("CreateStoreViewController"), true);
    } else if (container) {
        container->setViewname("createstore");
        container->showLoginView();
    }
}

void StoreListViewController::onButtonRecognize() {
    if (voxRecognize_) voxRecognize_->start();
}

// The text is delivered through a weak reference, so a result does not keep a closed screen alive.
void StoreListViewController::onResult(VoxRecognizeControl&, const platform::Value& result) {
    VoiceInput::deliverRecognised(result, std::weak_ptr<StoreListViewController>(self()),
                                  &StoreListViewController::onUpdateTextView);
}

void StoreListViewController::onRecognizeEnd(VoxRecognizeControl& control, int) {
    platform::logInfo("voice input: sent " + std::to_string(control.getUpflow()) + " bytes, received " +
                      std::to_string(control.getDownflow()) + " bytes");
}

// Adds the recognised words to the text in the bar and puts the focus there, so the user can
// correct them. No search starts and keyWord_ stays as it was until the search is submitted.
void StoreListViewController::onUpdateTextView(const std::string& recognised) {
    searhBar_->setText(VoiceInput::appendRecognised(searhBar_->text(), recognised));
    searhBar_->becomeFirstResponder();
}
