/*
 * Runs a paged shop list with a category menu, a live name filter, voice input and a keyword
 * search. viewDidLoad builds the views, and viewWillAppear loads the categories and asks for page
 * one when the chosen city differs from the one last asked for. getShop sends its request through
 * pager_, and requestFinished adds the answer to arrayShop_ unless a newer request has replaced
 * it. The main list reads arrayShop_ and the live filter's table reads searchResults_, through the
 * same table methods. One picker serves both the category and the distance menu, told apart by the
 * tag of viewCon_.
 */
#include "Classes/discovery/near_view_controller.h"

#include "Classes/discovery/discovery_support.h"
#include "Classes/discovery/shop_cell.h"
#include "Classes/shell/activity_indicator.h"
#include "Classes/shell/app_delegate.h"
#include "Classes/shell/common.h"
#include "Classes/shell/json_util.h"
#include "Classes/shell/map_view_lease.h"
#include "Classes/shell/screen_registry.h"
#include "Classes/shell/voice_input.h"
#include "platform/foundation/log.h"
#include "platform/foundation/main_thread_check.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/text.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/application.h"
#include "platform/ui/font.h"
#include "platform/ui/image.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/navigation_item.h"
#include "platform/ui/window.h"

namespace {

constexpr const char* kDistances[] = {"500米", "1000米", "2000米", "3000米"};
// Runs parallel to kDistances, because one picker row indexes both: row 2 gives the title 2000米
// and the value 2000. Keep the order and the length of the two the same.
constexpr int kDistanceMetres[] = {500, 1000, 2000, 3000};
// Marks the cancel button of the menu. Both menu buttons call pickCondition, which tells them
// apart by this tag alone.
constexpr int kCloseTag = 99;
// The keyword search's deferred end of the live filter.
constexpr const char* kHideSearchKey = "hideSearchDisplayController";
const platform::Color kListGrey = platform::Color::rgba(0.949, 0.949, 0.949);

std::shared_ptr<platform::Button> layoutButton(const platform::Rect& frame, const std::string& title) {
    auto b = platform::Button::create(platform::Button::Type::Custom, frame);
    b->setTitle(title);
    b->setTitleColor(platform::Color::white());
    b->setBackgroundColor(platform::Color::rgba(0.85, 0.33, 0.2));
    return b;
}

}  // namespace

NearViewController::NearViewController() : BaseUIViewController("NearViewController"), PagedList(kPageSize) {
    CORVANE_ASSERT_MAIN_THREAD();
}

NearViewController::~NearViewController() {
    CORVANE_ASSERT_MAIN_THREAD();
    pager_.cancel();
    // The delayed call queued by the keyword search captures a bare this, so whatever is still
    // waiting for this object is dropped before the object goes.
    platform::RunLoop::main().cancelPerforms(this);
}

// Needs a shared_ptr that already owns the object, so it cannot be used in the constructor or the
// destructor. That is why delegates and button targets are wired in viewDidLoad.
std::shared_ptr<NearViewController> NearViewController::self() {
    return std::static_pointer_cast<NearViewController>(shared_from_this());
}

void NearViewController::viewDidLoad() {
    auto me = self();
    auto v = view();
    v->setBackgroundColor(kListGrey);
    const double w = v->bounds().size.width, h = v->bounds().size.height;

    // The layout's objects.
    // A strip of buttons above the list: the distance or second category
    // button on the left, create-a-shop on the right.
    tableView_ = std::make_shared<platform::TableView>(platform::Rect{0, kStripHeight, w, h - kStripHeight});
    tableView_->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
    tableView_->setDataSource(std::weak_ptr<platform::TableViewDataSource>(me));
    tableView_->setDelegate(std::weak_ptr<platform::TableViewDelegate>(me));
    tableView_->setSeparatorStyle(platform::TableView::SeparatorStyle::None);
    v->addSubview(tableView_);
    imageView1_ = std::make_shared<platform::ImageView>(platform::Image::named("nodata.png"));
    imageView1_->setFrame({110, 120, 100, 100});
    // Stays hidden until a reply has arrived and left the list empty; requestFinished decides.
    imageView1_->setHidden(true);
    v->addSubview(imageView1_);
    imageView2_ = std::make_shared<platform::ImageView>(platform::Rect{0, 0, 320, 30});
    imageView2_->setHidden(true);
    v->addSubview(imageView2_);
    rangeButton_ = layoutButton({10, 5, 80, 30}, "距离");
    rangeButton_->setTag(50000);
    rangeButton_->addTarget(me, &NearViewController::clickDistance, platform::ControlEventTouchUpInside);
    categoryButton_ = layoutButton({100, 5, 80, 30}, "分类");
    categoryButton_->addTarget(me, &NearViewController::clickCategory, platform::ControlEventTouchUpInside);
    createButton_ = layoutButton({w - 100, 5, 90, 30}, "创建商户");
    createButton_->setAutoresizingMask(platform::AutoresizingFlexibleLeftMargin);
    createButton_->addTarget(me, &NearViewController::createStore, platform::ControlEventTouchUpInside);
    for (const auto& b : {rangeButton_, categoryButton_, createButton_}) v->addSubview(b);
    // The menu that showMenu puts on the window; it is not added to this screen's view. The frames
    // here fit a height of 480: the picker starts at 480 - 216 = 264 and the buttons 40 above it,
    // at 224. showMenu works them out again for the real window.
    viewCon_ = std::make_shared<platform::View>(platform::Rect{0, 0, 320, 480});
    viewCon_->setBackgroundColor(platform::Color::white(0, 0.4));
    auto close = layoutButton({10, 224, 60, 30}, "取消");
    close->setTag(kCloseTag);
    auto apply = layoutButton({250, 224, 60, 30}, "确定");
    for (const auto& b : {close, apply}) {
        b->addTarget(me, &NearViewController::pickCondition, platform::ControlEventTouchUpInside);
        viewCon_->addSubview(b);
    }
    pickerViewCon_ = std::make_shared<platform::PickerView>(platform::Rect{0, 264, 320, 216});
    pickerViewCon_->setDataSource(std::weak_ptr<platform::PickerViewDataSource>(me));
    pickerViewCon_->setDelegate(std::weak_ptr<platform::PickerViewDelegate>(me));
    viewCon_->addSubview(pickerViewCon_);

    // 1. Voice input.
    voxRecognize_ = VoiceInput::makeDialog(v, std::weak_ptr<VoxRecognizeControlDelegate>(me));
    // 2. Before the search bar exists the offset is the full 92.
    tableView_->setContentOffset({0, 92 - (searhBar_ ? searhBar_->bounds().size.height : 0)});
    BaseUIViewController::viewDidLoad();

    // 3. Search bar and live filter.
    searhBar_ = std::make_shared<platform::SearchBar>(platform::Rect{0, 0, 320, kSearchBarHeight});
    searhBar_->setDelegate(std::weak_ptr<platform::SearchBarDelegate>(me));
    searhBar_->setBarStyle(2);
    searhBar_->setAutocorrectionType(platform::AutocorrectionType::No);
    searhBar_->setAutocapitalizationType(platform::AutocapitalizationType::None);
    searhBar_->setPlaceholder("输入Corvane名称");
    searhBar_->setKeyboardType(platform::KeyboardType::Default);
    if (auto bg = searhBar_->backgroundView()) {
        auto image = std::make_shared<platform::ImageView>(platform::Image::named("searchbar_bg.png"));
        image->setFrame({0, -1, 320, 48});
        bg->addSubview(image);
    }
    if (auto field = searhBar_->textField()) {
        field->setClearButtonMode(platform::TextField::ViewMode::WhileEditing);
        field->setBorderStyle(platform::TextField::BorderStyle::None);
    }
    recognizeButton_ = platform::Button::create(platform::Button::Type::Custom, {280, 9, 30, 30});
    auto mic = std::make_shared<platform::ImageView>(platform::Image::named("voice.png"));
    mic->setFrame({2, 4, 14, 20});
    recognizeButton_->addSubview(mic);
    recognizeButton_->setAccessibilityLabel("语音");
    recognizeButton_->addTarget(me, &NearViewController::onButtonRecognize, platform::ControlEventTouchUpInside);
    searhBar_->addSubview(recognizeButton_);
    searhBar_->setBackgroundColor(platform::Color::white());
    // The results table gets this same object as data source and delegate, so each table method
    // has to compare the table it is given with tableView_ to know which list is meant.
    searchDisplay_ = platform::SearchDisplayController::create(searhBar_, me);
    searchDisplay_->setDelegate(std::weak_ptr<platform::SearchDisplayDelegate>(me));
    searchDisplay_->setSearchResultsDataSource(std::weak_ptr<platform::TableViewDataSource>(me));
    searchDisplay_->setSearchResultsDelegate(std::weak_ptr<platform::TableViewDelegate>(me));
    for (const auto& b : {rangeButton_, categoryButton_, createButton_}) {
        b->layer().cornerRadius = 5;
        b->setClipsToBounds(true);
    }

    // 4. Paging views.
    pager_.restart();
    // As the header of the table the search bar scrolls with the rows, which is why
    // scrollBelowSearchBar works by moving the content offset.
    tableView_->setTableHeaderView(searhBar_);
    attachPullViews(tableView_, me, me);

    // 5. The chosen city.
    appDelegate_ = CorvaneAppDelegate::shared();
    if (app()) {
        app()->setDefaultCity();
        // Only a first setting: updateDistanceButton decides again each time the screen appears.
        if (!app()->checkLocationService()) rangeButton_->setHidden(true);
    }
    inSearhFlg_ = true;

    // 6. A city without a number is looked up once by name.
    if (app() && !app()->cityName().empty() && app()->cityNumber().isNull()) {
        // The request is synchronous, so viewWillAppear already finds the number if the lookup
        // succeeded. If it failed, the number stays null and viewWillAppear sends the user to the
        // city screen.
        auto reply = discovery::sendForm("URL_getCityNumberByCityName", {{"cityName", app()->cityName()}},
                                         /*showBusy=*/false);
        if (CommunityServer::isSuccess(reply)) {
            app()->setCityId((*reply)["cityId"]);
            app()->setCityNumber((*reply)["cityNumber"]);
        }
    }

    // 7. First-run help and the bar buttons.
    if (platform::UserDefaults::standard().boolForKey("firstLaunch")) {
        // Put on the window when the screen first shows (viewDidAppear): the
        // container adds its own view to the window after this load, and
        // would cover it.
        help_ = HelpOverlay::make({0, 0, 320, 480}, {{"nearhelp.png", {0, 0, 320, 480}}}, /*dimmed=*/false);
        help_.layer->addTarget(me, &NearViewController::helpClicked, platform::ControlEventTouchUpInside);
    }
    auto settings = platform::Button::create(platform::Button::Type::Custom, {0, 0, 36, 43});
    settings->titleLabel()->setFont(platform::Font::systemFont(13));
    settings->setTitleColor(platform::Color::white());
    settings->setBackgroundImage(platform::Image::named("set_btn.png"));
    settings->setBackgroundImage(platform::Image::named("set_btn_hover.png"), platform::ControlStateHighlighted);
    settings->setAccessibilityLabel("设置");
    settings->addTarget(me, &NearViewController::rightItemClick, platform::ControlEventTouchUpInside);
    navigationItem()->setRightBarButtonItem(platform::BarButtonItem::withCustomView(settings));
    btnLeft_ = platform::Button::create(platform::Button::Type::Custom, {0, 0, 80, 30});
    btntext_ = std::make_shared<platform::Label>(platform::Rect{24, 0, 65, 30});
    btntext_->setFont(platform::Font::systemFont(15));
    btntext_->setTextAlignment(platform::TextAlignment::Left);
    btntext_->setTextColor(platform::Color::white());
    btntext_->setBackgroundColor(platform::Color::clear());
    btnLeft_->addSubview(btntext_);
    btnLeft_->setTitleColor(platform::Color::white());
    btnLeft_->setBackgroundImage(platform::Image::named("btn_5.png"));
    btnLeft_->setBackgroundImage(platform::Image::named("btn_5_h.png"), platform::ControlStateHighlighted);
    btnLeft_->setAccessibilityLabel("分类");
    btnLeft_->addTarget(me, &NearViewController::clickCategory, platform::ControlEventTouchUpInside);
    // The tag holds the id of the chosen category, and getShop posts it. 0 is the id of the 全部分类
    // row that getpick adds, so the list starts without a chosen category.
    btnLeft_->setTag(0);
    navigationItem()->setLeftBarButtonItem(platform::BarButtonItem::withCustomView(btnLeft_));

    // 8. The list's grey background.
    tableView_->setBackgroundColor(kListGrey);
    tableView_->setOpaque(true);
}

void NearViewController::viewWillAppear(bool animated) {
    BaseUIViewController::viewWillAppear(animated);
    // Back from the keyword search before its second was up: the live filter
    // it puts away goes now, so the list the user meets does not depend on how
    // soon they came back.
    if (searchEndDue_) hideSearchDisplayController();
    imageView2_->setHidden(true);
    if (app()) {
        if (auto map = app()->mapView()) MapViewLease::handBack(*map, app());
    }
    // Must run before the city is compared, because the loops below search categoryList_ and need
    // the list of the city now chosen.
    getpick();
    const int chosen = app() ? app()->cityNumber().intValue() : 0;
    // Before the first load there is no stored number and 0 takes its place, so a first city such
    // as 291000 counts as a change. On a change the category goes to 美食 if the new city has it;
    // otherwise the button keeps its text and tag.
    if (chosen != selectCityNumber_.value_or(0)) {
        for (size_t row = 0; row < categoryList_.size(); ++row) {
            const platform::Value& entry = categoryList_.at(row);
            if (entry["categoryName"].stringValue() != "美食") continue;
            btntext_->setText("美食");
            btnLeft_->setTag(entry["categoryId"].intValue());
            setCategoryButtonForm(true);
            selectRowCategory_ = static_cast<int>(row);
            break;
        }
        // The menu marks the category that stays (a city may lack 美食, and
        // the last city's row number is another category here), or none.
        selectRowCategory_ = -1;
        for (size_t row = 0; row < categoryList_.size(); ++row)
            if (categoryList_.at(row)["categoryId"].intValue() == btnLeft_->tag())
                selectRowCategory_ = static_cast<int>(row);
    }
    if (app() && !app()->cityNumber().isNull()) {
        // Coming back from another screen with the same city sends nothing, so the loaded pages
        // stay. The number is stored when the request is sent, not when its reply arrives.
        if (!selectCityNumber_ || *selectCityNumber_ != chosen) {
            pager_.restart();
            getShop();
            selectCityNumber_ = chosen;
        }
        inSearhFlg_ = true;
    } else if (auto nav = navigationController()) {
        // No city to show yet: the user must choose one.
        auto city = ScreenRegistry::make("CityViewController");
        // Set before the push. The left item is switched off because a city is required at this
        // point; toChangeCity opens the same screen without touching it.
        if (auto base = std::dynamic_pointer_cast<BaseUIViewController>(city)) base->setShowLeftItem(false);
        nav->pushViewController(city, true);
    }
    // These two follow the city handling because both read the chosen city's name, which may have
    // changed on the city screen.
    buildTitleView();
    updateDistanceButton();
    scrollBelowSearchBar();
}

void NearViewController::viewDidAppear(bool animated) {
    BaseUIViewController::viewDidAppear(animated);
    if (!helpShown_ && help_.layer) {
        if (auto window = platform::Application::shared().keyWindow()) help_.showOn(*window);
    }
    // Set on the first appearance whether or not there was help to show, so later appearances do
    // not try again.
    helpShown_ = true;
}

void NearViewController::scrollBelowSearchBar() {
    // An open search keeps its bar in sight: its results lie under the bar,
    // over the list, and would be left there with neither field nor 取消.
    if (searchDisplay_ && searchDisplay_->isActive()) return;
    tableView_->setContentOffset({0, 92 - kSearchBarHeight});
}

// --- categories and pages

void NearViewController::getpick() {
    if (!app()) return;
    const int chosen = app()->cityNumber().intValue();
    // The list is kept for as long as the city number stays the same, so calling this at each
    // appearance and at each opening of the menu costs no request.
    if (!categoryList_.isNull() && categoryCityNumber_ == chosen) return;
    auto reply = discovery::sendForm("URL_getCategory", {{"cityId", app()->cityId()}});
    if (!CommunityServer::isSuccess(reply)) {
        CommunityServer::showFailure(reply);
        return;
    }
    // Noted only after a success. After a failure the old list and its city number both stay, so
    // the next call asks again.
    categoryCityNumber_ = chosen;
    platform::Value list = platform::Value::array();
    // This row is made here and does not come from the reply. With 8 categories in the reply the
    // menu has 9 rows, and the first category of the reply is row 1.
    list.append(platform::Value::dictionary({{"categoryId", "0"}, {"categoryName", "全部分类"}}));
    for (const auto& item : (*reply)["category"].items()) {
        list.append(platform::Value::dictionary(
            {{"categoryId", item["categoryId"].description()}, {"categoryName", item["categoryName"].stringValue()}}));
    }
    categoryList_ = list;
}

void NearViewController::getShop() {
    // Paired with the hide() in requestFinished, which runs for good and bad replies alike.
    BPActivityIndicator::currentIndicator()->displayActivity(std::nullopt);
    auto request = CommunityServer::formRequest("URL_searchStores");
    request->setShouldAttemptPersistentConnection(false);
    request->addPostValue(btnLeft_ ? btnLeft_->tag() : 0, "categoryId");
    request->addPostValue(1, "sortType");
    // The position is sent only when the device is in the chosen city. For another city the
    // request carries the city number but neither range nor coordinates.
    if (app() && discovery::locatedInChosenCity(*app())) {
        auto located = app()->locationAddress();
        request->addPostValue(50000, "range");
        request->addPostValue(located->coordinate.longitude, "lon");
        request->addPostValue(located->coordinate.latitude, "lat");
    }
    // Read at this moment, so callers must restart or advance the pager before they call getShop.
    request->addPostValue(pager_.pageIndex(), "pageoffset");
    // The same size the PagedList base was built with; the two must agree, or the pager's idea of
    // the last page would not match the pages the server cuts.
    request->addPostValue(kPageSize, "hitperpage");
    request->addPostValue(app() ? app()->cityNumber() : platform::Value(), "cityNumber");
    // Held weakly, so a request under way does not keep the screen alive.
    request->setDelegate(std::weak_ptr<NetHTTPRequestDelegate>(self()));
    pager_.send(request);
}

void NearViewController::requestFinished(const NetHTTPRequestPtr& request) {
    CORVANE_ASSERT_MAIN_THREAD();
    // A reply overtaken by a newer request, for instance after a change of city or category, is
    // dropped before it touches anything. Otherwise rows of the old choice would be mixed into the
    // new list. The busy indicator is left to the newer request.
    if (!pager_.isCurrent(request)) return;
    pager_.replied();
    auto reply = JSONUtil::analyData(request->responseData());
    if (CommunityServer::isSuccess(reply)) {
        // arrayShop_ becomes an array only with the first good reply. The last lines rely on this
        // to tell a list that never loaded from one that loaded empty.
        if (!arrayShop_.isArray()) arrayShop_ = platform::Value::array();
        // Cleared here and not when the request is sent, so the old rows stay in view until the
        // new first page is in, and also if it fails. Later pages are appended.
        if (pager_.isFirstPage()) arrayShop_.clear();
        // The total has to reach the pager before isLastPage is asked below, since that answer
        // decides whether the view for more rows is shown.
        pager_.pageArrived((*reply)["totalNum"]);
        for (const auto& item : (*reply)["item"].items()) arrayShop_.append(discovery::shopEntry(item));
        moreView_->setHidden(pager_.isLastPage());
        tableView_->reloadData();
    } else {
        CommunityServer::showFailure(reply);
    }
    BPActivityIndicator::currentIndicator()->hide();
    // Also runs after a failed reply, so that the pull view which started the request stops
    // loading.
    stopPullView(pager_.isFirstPage());
    // The picture shows only for a list that loaded and is empty; a first request that failed
    // leaves it hidden.
    imageView1_->setHidden(!(arrayShop_.isArray() && arrayShop_.empty()));
    if (pager_.isFirstPage()) scrollBelowSearchBar();
}

void NearViewController::requestFailed(const NetHTTPRequestPtr& request) {
    CORVANE_ASSERT_MAIN_THREAD();
    CommunityServer::pageFailed(pager_, *this, request);
}

void NearViewController::refreshViewDidCallBack() {
    refreshView_->startLoading();
    // Without the restart getShop would ask for the page reached so far and not for page one.
    pager_.restart();
    getShop();
}

void NearViewController::moreViewDidCallBack() {
    if (moreView_->isHidden() && tableView_->contentOffset().y < 0) return;
    moreView_->startLoading();
    // The page after the last one that arrived, so a failed page is asked for again.
    pager_.advance();
    getShop();
}

// --- table

int NearViewController::numberOfRowsInSection(platform::TableView& table, int) {
    // Any table other than tableView_ is taken for the live filter's results. Cells and selection
    // use the same test, and all three must agree, or a row number would index the wrong list.
    const platform::Value& rows = &table == tableView_.get() ? arrayShop_ : searchResults_;
    return static_cast<int>(rows.size());
}

std::shared_ptr<platform::TableViewCell> NearViewController::cellForRowAtIndexPath(platform::TableView& table,
                                                                                   platform::IndexPath ip) {
    const bool own = &table == tableView_.get();
    const platform::Value& rows = own ? arrayShop_ : searchResults_;
    auto cell = std::dynamic_pointer_cast<ShopCell>(table.dequeueReusableCellWithIdentifier("ShopCell"));
    if (!cell) cell = ShopCell::cell();
    if (app()) fillShopCell(*cell, rows.at(ip.row), *app());
    moreView_->setupWithOwner();
    return cell;
}

void NearViewController::didSelectRowAtIndexPath(platform::TableView& table, platform::IndexPath ip) {
    const bool own = &table == tableView_.get();
    const platform::Value entry = (own ? arrayShop_ : searchResults_).at(ip.row);
    hideMessage();
    discovery::openShop(navigationController(), entry);
    tableView_->deselectRowAtIndexPath(ip, true);
}

// --- controls

void NearViewController::setCategoryButtonForm(bool narrow) {
    btnLeft_->setBackgroundImage(platform::Image::named(narrow ? "btn_near.png" : "btn_5.png"));
    btnLeft_->setBackgroundImage(platform::Image::named(narrow ? "btn_near_h.png" : "btn_5_h.png"),
                                 platform::ControlStateHighlighted);
    btnLeft_->setFrame({0, 0, narrow ? 65.0 : 90.0, 30});
    // The item is set again after the frame has changed, so the bar gets the button at its new
    // width.
    navigationItem()->setLeftBarButtonItem(platform::BarButtonItem::withCustomView(btnLeft_));
}

// Builds a new title view at each appearance, so the label shows the city chosen meanwhile.
// logoText_ then points to the new label.
void NearViewController::buildTitleView() {
    auto me = self();
    auto title = std::make_shared<platform::View>(platform::Rect{0, 0, 150, 40});
    auto logo = std::make_shared<platform::ImageView>(platform::Image::named("logo.png"));
    logo->setFrame({30, 5, 55, 30});
    auto arrow = std::make_shared<platform::ImageView>(platform::Image::named("arrow_0@2x.png"));
    arrow->setFrame({120, 23, 8, 5});
    auto button = platform::Button::create(platform::Button::Type::Custom, {52, 0, 85, 40});
    button->addTarget(me, &NearViewController::toChangeCity, platform::ControlEventTouchUpInside);
    logoText_ = std::make_shared<platform::Label>(platform::Rect{8, 5, 85, 40});
    logoText_->setFont(platform::Font::systemFont(15));
    logoText_->setTextAlignment(platform::TextAlignment::Center);
    logoText_->setTextColor(platform::Color::white());
    logoText_->setBackgroundColor(platform::Color::clear());
    logoText_->setText(app() ? app()->cityName() : "");
    button->addSubview(logoText_);
    title->addSubview(logo);
    title->addSubview(arrow);
    title->addSubview(button);
    navigationItem()->setTitleView(title);
}

// Shows the distance button only when the located city is the chosen one. With 杭州 chosen, 杭州市
// shows it and 上海市 hides it. Without a located city it is hidden too, and the category button is
// made visible.
void NearViewController::updateDistanceButton() {
    auto located = app() ? app()->locationAddress() : nullptr;
    if (located && !located->city.empty()) {
        if (discovery::locatedInChosenCity(*app())) {
            rangeButton_->setHidden(false);
        } else {
            rangeButton_->setHidden(true);
            hideMessage();
        }
    } else {
        rangeButton_->setHidden(true);
        categoryButton_->setHidden(false);
    }
}

void NearViewController::showMenu(int tag) {
    auto window = platform::Application::shared().keyWindow();
    if (!window) return;
    // Set before anything else because the picker's row count and titles depend on this tag: 1
    // means categories, 0 distances.
    viewCon_->setTag(tag);
    viewCon_->setFrame(window->bounds());
    pickerViewCon_->setFrame({0, window->bounds().size.height - 216, 320, 216});
    for (const auto& sub : viewCon_->subviews()) {
        if (sub != pickerViewCon_) {
            auto f = sub->frame();
            // Keeps the buttons 40 above the picker. In a window 568 high the picker starts at 352
            // and the buttons at 312. Only y changes, so each button keeps its side.
            f.origin.y = window->bounds().size.height - 216 - 40;
            sub->setFrame(f);
        }
    }
    // Reload before selecting: the two menus differ in their number of rows, and the picker may
    // still hold the rows of the other one.
    pickerViewCon_->reloadComponent(0);
    pickerViewCon_->selectRow(tag == 1 ? selectRowCategory_ : selectRowDistance_, 0, false);
    window->addSubview(viewCon_);
}

void NearViewController::clickCategory() {
    // Usually returns at once with the list already loaded. It asks again if the load failed
    // earlier, and the menu opens either way.
    getpick();
    showMenu(1);
}

void NearViewController::clickDistance() { showMenu(0); }

int NearViewController::numberOfRowsInComponent(platform::PickerView&, int) {
    return viewCon_->tag() == 1 ? static_cast<int>(categoryList_.size()) : 4;
}

std::optional<std::string> NearViewController::titleForRow(platform::PickerView&, int row, int) {
    if (viewCon_->tag() == 1) return categoryList_.at(row)["categoryName"].stringValue();
    // Rows outside the four distances get no title, which keeps the index inside kDistances.
    if (row >= 0 && row < 4) return kDistances[row];
    return std::nullopt;
}

void NearViewController::pickCondition(platform::Control& sender) {
    const int row = pickerViewCon_->selectedRowInComponent(0);
    // Taken away before the checks, so cancel closes the menu as well. The tag of viewCon_
    // outlives the removal and still tells below which menu was open.
    viewCon_->removeFromSuperview();
    if (sender.tag() == kCloseTag || row < 0) return;
    if (viewCon_->tag() == 1) {
        // The row comes from the picker, so it is checked against the list as it is now before it
        // is used as an index.
        if (row >= static_cast<int>(categoryList_.size())) return;
        const platform::Value& entry = categoryList_.at(row);
        const std::string name = entry["categoryName"].stringValue();
        btnLeft_->setTag(entry["categoryId"].intValue());
        btntext_->setText(name);
        // Counts characters, not bytes: 美食 has 2 and gets the narrow button, 全部分类 has 4 and gets
        // the wide one. In UTF-8 even 美食 takes 6 bytes, so size() would never choose the narrow
        // form for it.
        setCategoryButtonForm(platform::characterCount(name) < 3);
        selectRowCategory_ = row;
    } else {
        if (row > 3) return;
        rangeButton_->setTitle(kDistances[row]);
        rangeButton_->setTag(kDistanceMetres[row]);
        selectRowDistance_ = row;
    }
    // A new choice makes a different list, so paging starts over. Cancel has returned above and
    // sends nothing.
    pager_.restart();
    getShop();
}

void NearViewController::toChangeCity() {
    hideMessage();
    if (auto nav = navigationController()) nav->pushViewController(ScreenRegistry::make("CityViewController"), true);
}

void NearViewController::rightItemClick(platform::Control&) {
    if (auto nav = navigationController()) nav->pushViewController(ScreenRegistry::make("MoreViewController"), true);
}

void NearViewController::createStore(platform::Control&) {
    BPActivityIndicator::currentIndicator()->hide();
    auto container = app() ? app()->mainViewConroller() : nullptr;
    if (container && container->checkLogin()) {
        if (auto nav = navigationController())
            nav->pushViewController(ScreenRegistry::make("CreateStoreViewController"), true);
    } else if (container) {
        // Set before the login view opens, so the container already holds the name while the user
        // logs in. Without a container the button does nothing.
        container->setViewname("createstore");
        container->showLoginView();
    }
}

void NearViewController::helpClicked(platform::Control&) { help_.remove(); }

void NearViewController::onButtonRecognize() {
    if (voxRecognize_) voxRecognize_->start();
}

// --- search bar

void NearViewController::searchBarTextDidBeginEditing(platform::SearchBar& bar) {
    bar.setShowsCancelButton(true, true);
}

void NearViewController::searchBarCancelButtonClicked(platform::SearchBar& bar) {
    bar.resignFirstResponder();
    bar.setShowsCancelButton(false, true);
}

void NearViewController::searchBarSearchButtonClicked(platform::SearchBar& bar) {
    auto list = ScreenRegistry::make("StoreListViewController");
    // The keyword goes in before the push, so the list has it by the time it is shown.
    if (auto keyed = std::dynamic_pointer_cast<discovery::KeywordTaker>(list)) keyed->setKeyWord(bar.text());
    if (auto nav = navigationController()) nav->pushViewController(list, true);
    std::weak_ptr<const void> weak = std::static_pointer_cast<const void>(self());
    // Tells viewWillAppear that the delayed call is still waiting. A user who comes back after 0.4
    // seconds has the live filter closed at once, and the queued call is cancelled.
    searchEndDue_ = true;
    platform::RunLoop::main().performAfterDelay(weak, kHideSearchKey, std::chrono::seconds(1),
                                                [this] { hideSearchDisplayController(); });
}

bool NearViewController::shouldReloadTableForSearchString(platform::SearchDisplayController&, const std::string& text) {
    // The filter must run before true is returned, because true makes the results table reload and
    // read searchResults_.
    filterContentForSearchText(text);
    return true;
}

bool NearViewController::shouldReloadTableForSearchScope(platform::SearchDisplayController&, int) {
    // A change of scope brings no text with it, so the text is read from the bar.
    filterContentForSearchText(searhBar_->text());
    return true;
}

void NearViewController::filterContentForSearchText(const std::string& text) {
    // Searches only the pages loaded so far; a shop on a page not yet asked for is not found here.
    // Each call starts from arrayShop_, so deleting a letter brings shops back.
    searchResults_ = discovery::filterShops(arrayShop_, text);
}

void NearViewController::inputClose() { searhBar_->resignFirstResponder(); }

void NearViewController::hideSearchDisplayController() {
    searchEndDue_ = false;
    // Called early from viewWillAppear or by the timer itself. Cancelling the queued call keeps it
    // from firing a second time and closing a search the user has opened since.
    platform::RunLoop::main().cancelPerforms(this, kHideSearchKey);
    searchDisplay_->setActive(false, false);
}

// --- voice

void NearViewController::onResult(VoxRecognizeControl&, const platform::Value& result) {
    // Hands on a weak pointer, so a result still on its way does not keep the screen alive. The
    // recognised text comes back through onUpdateTextView.
    VoiceInput::deliverRecognised(result, std::weak_ptr<NearViewController>(self()),
                                  &NearViewController::onUpdateTextView);
}

void NearViewController::onRecognizeEnd(VoxRecognizeControl& control, int) {
    platform::logInfo("voice input: sent " + std::to_string(control.getUpflow()) + " bytes, received " +
                      std::to_string(control.getDownflow()) + " bytes");
}

void NearViewController::onUpdateTextView(const std::string& recognised) {
    // Speech is added to what the bar already holds, so typed and spoken words can be combined.
    // The bar then takes the focus, and the user can edit the text or start the search.
    searhBar_->setText(VoiceInput::appendRecognised(searhBar_->text(), recognised));
    searhBar_->becomeFirstResponder();
}
