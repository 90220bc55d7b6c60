/*
 * Lets the user pick a shop for a share from a paged list, filled either by the area the map shows
 * or by an address search. searchFlg_ is the mode on show and requestFlg_ the mode of the request
 * last sent; a reply is used only while the two agree. Both kinds of reply become entries of one
 * shape in listData_, which feeds the table, the pins and the local filter behind the search bar.
 * A tap on a shop's row or on a pin's bubble ends in storeSelectedId, which hands the shop to a
 * ShareViewController.
 */
#include "Classes/share/select_store_view_controller.h"

#include "Classes/share/share_view_controller.h"
#include "Classes/discovery/discovery_support.h"
#include "Classes/shell/activity_indicator.h"
#include "Classes/shell/json_util.h"
#include "Classes/shell/screen_registry.h"
#include "Classes/shell/voice_input.h"
#include "platform/foundation/log.h"
#include "platform/foundation/main_thread_check.h"
#include "platform/foundation/run_loop.h"
#include "platform/ui/font.h"
#include "platform/ui/image.h"
#include "platform/ui/image_view.h"
#include "platform/ui/navigation_controller.h"

namespace {

constexpr double kInitialSpanMetres = 250;

// The picker's entry of one reply item.
platform::Value pickerEntry(const platform::Value& item, bool mapArea) {
    // The two replies call the id and the name differently, so both are brought to storeId and
    // storeName and later code needn't know the source. The id becomes text because it is compared
    // with the pins' ids.
    platform::Value entry = platform::Value::dictionary();
    entry.set("storeId", item[mapArea ? "storeId" : "shopId"].stringValue());
    entry.set("storeName", item[mapArea ? "storeName" : "shopName"].stringValue());
    entry.set("lon", item["lon"]);
    entry.set("lat", item["lat"]);
    if (!mapArea)
        for (const char* key : {"shopLogo", "address", "tel"}) entry.set(key, item[key]);
    return entry;
}

}  // namespace

// Half the span lies on each side of the centre, and the result isn't wrapped: a centre at
// longitude 179.9 with a span of 0.4 gives 179.7 to 180.1.
RegionBounds RegionBounds::of(const DIZCoordinateRegion& region) {
    return {region.center.longitude - region.span.longitudeDelta / 2,
            region.center.longitude + region.span.longitudeDelta / 2,
            region.center.latitude - region.span.latitudeDelta / 2,
            region.center.latitude + region.span.latitudeDelta / 2};
}

// The edges count as inside. Longitude is tried as given and shifted a full turn both ways:
// against 179.7 to 180.1 a point at -179.95 fails as it stands but passes as 180.05.
bool RegionBounds::contains(const DIZCoordinate& c) const {
    if (c.latitude < bottom || c.latitude > top) return false;
    // A region across the 180th meridian has bounds past +-180: the point
    // counts in either of its two longitudes.
    for (double lon : {c.longitude, c.longitude - 360, c.longitude + 360})
        if (lon >= left && lon <= right) return true;
    return false;
}

SelectStoreViewController::SelectStoreViewController()
    : BaseUIViewController("SelectStoreViewController"), PagedList(kPageSize) {
    CORVANE_ASSERT_MAIN_THREAD();
}

// The map comes from the app delegate and isn't owned here, so this screen's pins have to be taken
// off it; annotations_ is the record of what was added. The timer, the request and the more view's
// delegate are cut so that they don't call back into a destroyed screen.
SelectStoreViewController::~SelectStoreViewController() {
    CORVANE_ASSERT_MAIN_THREAD();
    platform::RunLoop::main().cancelPerforms(this);
    if (auto map = mapView_.lock())
        for (const auto& pin : annotations_) map->removeAnnotation(pin);
    mapLease_.release();
    pager_.cancel();
    if (moreView_) moreView_->setDelegate({});
    if (BPActivityIndicator::exists()) BPActivityIndicator::currentIndicator()->hide();
}

std::shared_ptr<SelectStoreViewController> SelectStoreViewController::self() {
    return std::static_pointer_cast<SelectStoreViewController>(shared_from_this());
}

void SelectStoreViewController::viewDidLoad() {
    auto me = self();
    auto v = view();
    storeTableView_ = std::make_shared<platform::TableView>(platform::Rect{0, 44, 320, 373});
    storeTableView_->setDataSource(std::weak_ptr<platform::TableViewDataSource>(me));
    storeTableView_->setDelegate(std::weak_ptr<platform::TableViewDelegate>(me));
    storeTableView_->setSeparatorStyle(platform::TableView::SeparatorStyle::None);
    v->addSubview(storeTableView_);

    // 1. Title and an empty first page.
    BaseUIViewController::viewDidLoad();
    setTitle("选择Corvane");
    pager_.restart();
    listData_ = platform::Value::array();

    // 2. The list under the search bar, with its pull views.
    storeTableView_->setContentInset({60, 0, 33, 0});
    storeTableView_->setContentOffset({0, 0});
    attachPullViews(storeTableView_, me, me);

    // 3, 4. The bar made here is the one the layout's search display uses.
    auto search = VoiceInput::makeSearchBar({{0, 0, 320, 44},
                                             "输入Corvane地址",
                                             platform::TextField::BorderStyle::RoundedRect,
                                             "voice.jpg",
                                             {0, 0, 15, 23},
                                             {280, 9, 30, 30}},
                                            me, &SelectStoreViewController::onButtonRecognize);
    searhBar_ = search.bar;
    recognizeButton_ = search.mic;
    v->addSubview(searhBar_);
    searhBar_->setText(keyWord_);
    enableBarButtons();
    // The search display has a results table that uses the same data source and delegate, so the
    // table callbacks compare the table with storeTableView_ to choose between listData_ and
    // searchResults_.
    searchDisplay_ = platform::SearchDisplayController::create(searhBar_, me);
    searchDisplay_->setDelegate(std::weak_ptr<platform::SearchDisplayDelegate>(me));
    searchDisplay_->setSearchResultsDataSource(std::weak_ptr<platform::TableViewDataSource>(me));
    searchDisplay_->setSearchResultsDelegate(std::weak_ptr<platform::TableViewDelegate>(me));

    // 5. The map over the list when the user is located in the chosen city, else the list alone.
    appDelegate_ = CorvaneAppDelegate::shared();
    auto a = app();
    std::shared_ptr<DIZMapView> map = a ? a->mapView() : nullptr;
    if (a && map && a->checkLocationService() && discovery::locatedInChosenCity(*a)) {
        searchFlg_ = kMapArea;
        mapView_ = map;
        // The map takes the top 160 points of the list's place: the list then starts at 44 + 160 =
        // 204 and is 213 high, ending at 417 as it does at full height, 44 + 373.
        map->setFrame({0, 44, 320, 160});
        v->addSubview(map);
        mapLease_ = MapViewLease(map, std::weak_ptr<DIZMapViewDelegate>(me), true, appDelegate_, v);
        storeTableView_->setFrame({0, 204, 320, 213});
        std::weak_ptr<SelectStoreViewController> weak = me;
        // Runs after the getShop below, so the first request uses the region the map happens to
        // have; a change of region reported later starts again from page one. The weak pointer and
        // the cancel in the destructor cover a screen closed within the delay.
        platform::RunLoop::main().performAfterDelay(this, "initMapView", platform::fromSeconds(0.3), [weak] {
            if (auto s = weak.lock()) s->initMapView();
        });
    } else {
        searchFlg_ = kAddressSearch;
        storeTableView_->setFrame({0, 44, 320, 373});
    }

    // 6. The first page of shops.
    getShop();
    // 7. The voice input dialog.
    voxRecognize_ = VoiceInput::makeDialog(v, std::weak_ptr<VoxRecognizeControlDelegate>(me));
}

// Centres the map on the user's located address, with a region 250 metres high and wide. Map, app
// delegate and address are looked up again, since they may be gone after the delay.
void SelectStoreViewController::initMapView() {
    auto map = mapView_.lock();
    auto a = app();
    if (!map || !a || !a->locationAddress()) return;
    auto region =
        DIZCoordinateRegionMakeWithDistance(a->locationAddress()->coordinate, kInitialSpanMetres, kInitialSpanMetres);
    map->setRegion(map->regionThatFits(region));
}

// Sends one page for the present mode and notes that mode in requestFlg_ for the reply to be
// checked against. Callers set searchFlg_, keyWord_ and the pager first.
void SelectStoreViewController::getShop() {
    BPActivityIndicator::currentIndicator()->displayActivity(std::nullopt);
    auto a = app();
    const platform::Value cityNumber = a ? a->cityNumber() : platform::Value();
    auto delegate = std::weak_ptr<NetHTTPRequestDelegate>(self());
    auto map = mapView_.lock();
    if (searchFlg_ == kMapArea && map) {
        const RegionBounds b = RegionBounds::of(map->region());
        auto request = CommunityServer::formRequest("URL_getAroundPoint");
        request->addPostValue(b.left, "leftDegrees");
        request->addPostValue(b.right, "rightDegrees");
        request->addPostValue(b.bottom, "bottomDegrees");
        request->addPostValue(b.top, "topDegrees");
        request->addPostValue(cityNumber, "cityNumber");
        request->addPostValue(pager_.pageIndex(), "page");
        request->addPostValue(kPageSize, "pageSize");
        request->setDelegate(delegate);
        requestFlg_ = kMapArea;
        pager_.send(request);
        return;
    }
    // Also reached in map mode when the map is gone. The mode is switched as well, otherwise
    // requestFlg_ and searchFlg_ would differ and the reply would be thrown away.
    searchFlg_ = kAddressSearch;
    auto request = CommunityServer::formRequest("URL_searchStores");
    request->setRequestMethod("POST");
    request->setShouldAttemptPersistentConnection(false);
    request->addPostValue(keyWord_, "address");
    request->addPostValue(0, "categoryId");
    request->addPostValue(1, "sortType");
    request->addPostValue(pager_.pageIndex(), "pageoffset");
    request->addPostValue(kPageSize, "hitperpage");
    request->addPostValue(cityNumber, "cityNumber");
    request->setDelegate(delegate);
    requestFlg_ = kAddressSearch;
    pager_.send(request);
}

// Must run before the pager moves on, since the page just answered tells which pull view to stop.
void SelectStoreViewController::stopLoadingViews() {
    BPActivityIndicator::currentIndicator()->hide();
    stopPullView(pager_.isFirstPage());
}

void SelectStoreViewController::requestFinished(const NetHTTPRequestPtr& request) {
    CORVANE_ASSERT_MAIN_THREAD();
    // A reply to a request that is no longer the pager's current one is dropped here, before it
    // can touch the pager or the rows.
    if (!pager_.isCurrent(request)) return;
    pager_.replied();
    // A reply for the mode no longer shown would overwrite the other mode's rows.
    if (requestFlg_ != searchFlg_) return;
    const bool mapArea = requestFlg_ == kMapArea;
    auto reply = JSONUtil::analyData(request->responseData());
    if (CommunityServer::isSuccess(reply)) {
        // The old rows go only when a first page has really come, so a refresh that fails leaves
        // the list as it was. Later pages are appended.
        if (pager_.isFirstPage()) listData_.clear();
        // The total has to reach the pager before isLastPage() is asked, which decides if the
        // load-more view is shown.
        pager_.pageArrived((*reply)["totalNum"]);
        for (const auto& item : (*reply)[mapArea ? "stores" : "item"].items())
            listData_.append(pickerEntry(item, mapArea));
        moreView_->setHidden(pager_.isLastPage());
        storeTableView_->reloadData();
        if (mapArea) displayAnnotation();
    } else {
        CommunityServer::showFailure(reply);
    }
    stopLoadingViews();
}

void SelectStoreViewController::requestFailed(const NetHTTPRequestPtr& request) {
    CORVANE_ASSERT_MAIN_THREAD();
    if (!pager_.isCurrent(request)) return;
    pager_.replied();
    // A request this screen replaced says nothing; the one of the other mode neither.
    if (request->isCancelled() || requestFlg_ != searchFlg_) return;
    BPActivityIndicator::currentIndicator()->hide();
    stopPullViews();
    CommunityServer::showFailure(std::nullopt);
}

// Brings the pins into line with listData_ by changing only the differences, so a pin that stays
// is not dropped onto the map again after each reply.
void SelectStoreViewController::displayAnnotation() {
    auto map = mapView_.lock();
    if (!map) return;
    const RegionBounds b = RegionBounds::of(map->region());
    auto listed = [this](const std::string& id) {
        for (const auto& entry : listData_.items())
            if (entry["storeId"].stringValue() == id) return true;
        return false;
    };
    if (!annotationsMade_) {
        annotationsMade_ = true;
        annotations_.clear();
    } else {
        // Goes backwards because erasing shifts the later pins down: with three pins, erasing
        // index 1 moves the last one there, and it has been checked already. The condition tests
        // before it subtracts, so the unsigned index stops at 0.
        for (size_t i = annotations_.size(); i-- > 0;) {
            const auto& pin = annotations_[i];
            // A pin has to pass both tests. One still in view goes when its shop isn't among the
            // loaded rows.
            if (b.contains(pin->coordinate()) && listed(pin->storeid())) continue;
            // pin refers into annotations_, so the map has to let go of it before the erase.
            map->removeAnnotation(pin);
            annotations_.erase(annotations_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    // Pins added in this loop are in annotations_ for the next check, so an id that occurs twice
    // in the rows gets one pin.
    for (const auto& entry : listData_.items()) {
        const std::string id = entry["storeId"].stringValue();
        bool pinned = false;
        for (const auto& pin : annotations_)
            if (pin->storeid() == id) pinned = true;
        if (pinned) continue;
        auto pin =
            std::make_shared<CustomAnnotation>(DIZCoordinate{entry["lat"].doubleValue(), entry["lon"].doubleValue()},
                                               entry["storeName"].stringValue(), id);
        annotations_.push_back(pin);
        map->addAnnotation(pin);
    }
}

// Moving the map takes the screen back to map mode even while address results are shown; keyWord_
// is kept.
void SelectStoreViewController::mapViewRegionDidChangeAnimated(DIZMapView&, bool) {
    searchFlg_ = kMapArea;
    pager_.restart();
    getShop();
}

std::shared_ptr<DIZAnnotationView> SelectStoreViewController::mapViewViewForAnnotation(
    DIZMapView&, const std::shared_ptr<DIZAnnotation>& annotation) {
    auto pin = std::make_shared<DIZPinAnnotationView>(annotation, "myAnnotation");
    pin->setCanShowCallout(true);
    pin->setAnimatesDrop(true);
    auto detail = platform::Button::create(platform::Button::Type::DetailDisclosure, {0, 0, 29, 31});
    // The button is only the arrow in the bubble: with its interaction off the tap is left to the
    // bubble, which mapViewAnnotationViewForBubble answers.
    detail->setUserInteractionEnabled(false);
    pin->setRightCalloutAccessoryView(detail);
    return pin;
}

void SelectStoreViewController::mapViewAnnotationViewForBubble(DIZMapView&, DIZAnnotationView& view) {
    auto shop = std::dynamic_pointer_cast<CustomAnnotation>(view.annotation());
    if (!shop) return;  // the user's own location, or nothing
    platform::logInfo("annotation.storeid=" + shop->storeid());
    storeSelectedId(shop->storeid(), shop->title().value_or(""));
}

// With openFlg_ at YES a composer is expected further down the stack: it is filled and this screen
// is popped. With any other value a new composer is filled and pushed on top. Without a navigation
// controller the choice is ignored.
void SelectStoreViewController::storeSelectedId(const std::string& storeId, const std::string& name) {
    auto nav = navigationController();
    if (!nav) return;
    if (openFlg_ != "YES") {
        auto screen = ScreenRegistry::make("ShareViewController");
        if (auto composer = std::dynamic_pointer_cast<ShareViewController>(screen)) {
            composer->setStoreid(storeId);
            composer->setStoreName(name);
        }
        nav->pushViewController(screen, true);
        return;
    }
    for (const auto& vc : nav->viewControllers()) {
        if (auto composer = std::dynamic_pointer_cast<ShareViewController>(vc)) {
            composer->setStoreid(storeId);
            composer->setStoreName(name);
            if (auto place = composer->placeButton()) place->setTitle(name);
            break;
        }
    }
    nav->popViewControllerAnimated(true);
}

void SelectStoreViewController::createStore() {
    if (auto nav = navigationController())
        nav->pushViewController(ScreenRegistry::make("CreateStoreViewController"), true);
}

// --- table

int SelectStoreViewController::numberOfRowsInSection(platform::TableView& table, int) {
    if (&table != storeTableView_.get()) return static_cast<int>(searchResults_.size());
    // One row more than there are shops, for the create button: 20 shops give 21 rows, the last at
    // index 20, and an empty list still offers it.
    return static_cast<int>(listData_.size()) + 1;
}

std::optional<double> SelectStoreViewController::heightForRowAtIndexPath(platform::TableView& table,
                                                                         platform::IndexPath ip) {
    if (&table == storeTableView_.get() && static_cast<size_t>(ip.row) == listData_.size()) return 70;
    return 44;
}

std::shared_ptr<platform::TableViewCell> SelectStoreViewController::cellForRowAtIndexPath(platform::TableView& table,
                                                                                          platform::IndexPath ip) {
    // Shop rows and the create row share one reuse identifier, so a cell may come back with the
    // other kind's content. Each branch removes what the other adds, and adds its own view only if
    // the tag isn't found.
    auto cell = table.dequeueReusableCellWithIdentifier("Cell");
    if (!cell) cell = std::make_shared<platform::TableViewCell>(platform::TableViewCell::Style::Default, "Cell");
    moreView_->setupWithOwner();
    if (&table != storeTableView_.get()) {
        cell->textLabel()->setText(searchResults_[ip.row]["storeName"].stringValue());
        cell->textLabel()->setFont(platform::Font::withName("Helvetica", 10));
        cell->setAccessoryType(platform::TableViewCell::AccessoryType::DisclosureIndicator);
        return cell;
    }
    auto content = cell->contentView();
    if (static_cast<size_t>(ip.row) == listData_.size()) {
        if (auto line = content->viewWithTag(kSeparatorTag)) line->removeFromSuperview();
        cell->textLabel()->setText("");
        cell->setAccessoryType(platform::TableViewCell::AccessoryType::None);
        if (!content->viewWithTag(kCreateButtonTag)) {
            auto create = platform::Button::create(platform::Button::Type::Custom, {10, 10, 300, 50});
            create->setTag(kCreateButtonTag);
            create->setTitle("没有找到？我来创建");
            create->titleLabel()->setFont(platform::Font::boldSystemFont(17));
            create->setBackgroundColor(platform::Color::rgba(174 / 255.0, 17 / 255.0, 17 / 255.0));
            create->setOpaque(true);
            create->layer().cornerRadius = 12;
            create->setClipsToBounds(true);
            create->addTarget(self(), &SelectStoreViewController::createStore, platform::ControlEventTouchUpInside);
            content->addSubview(create);
        }
        return cell;
    }
    if (auto button = content->viewWithTag(kCreateButtonTag)) button->removeFromSuperview();
    cell->textLabel()->setText(listData_[ip.row]["storeName"].stringValue());
    cell->textLabel()->setFont(platform::Font::withName("Helvetica", 18));
    cell->setAccessoryType(platform::TableViewCell::AccessoryType::DisclosureIndicator);
    if (!content->viewWithTag(kSeparatorTag)) {
        auto line = std::make_shared<platform::ImageView>(platform::Image::named("line.png"));
        // The table draws no separators, so the row brings its own: 1 point high at 43, the bottom
        // of the 44-point row.
        line->setFrame({0, 43, 320, 1});
        line->setTag(kSeparatorTag);
        content->addSubview(line);
    }
    return cell;
}

void SelectStoreViewController::didSelectRowAtIndexPath(platform::TableView& table, platform::IndexPath ip) {
    table.deselectRowAtIndexPath(ip, true);
    const platform::Value& rows = &table == storeTableView_.get() ? listData_ : searchResults_;
    if (ip.row < 0 || static_cast<size_t>(ip.row) >= rows.size()) return;  // the create row
    const platform::Value entry = rows.at(static_cast<size_t>(ip.row));
    storeSelectedId(entry["storeId"].stringValue(), entry["storeName"].stringValue());
}

void SelectStoreViewController::scrollViewWillBeginDragging(platform::ScrollView& scrollView) {
    searhBar_->resignFirstResponder();
    enableBarButtons();
    // This override hides the one in PullViews, which still has to hear of the drag.
    PullViews::scrollViewWillBeginDragging(scrollView);
}

void SelectStoreViewController::refreshViewDidCallBack() {
    refreshView_->startLoading();
    // In address mode without a keyword there is nothing to search for, so the view that was just
    // started is stopped at once, as no reply will come to do it.
    if (!keyWord_.empty() || searchFlg_ == kMapArea) {
        pager_.restart();
        getShop();
    } else {
        refreshView_->stopLoading();
    }
}

void SelectStoreViewController::moreViewDidCallBack() {
    if (moreView_->isHidden()) return;
    moreView_->startLoading();
    pager_.advance();
    getShop();
}

// --- search

void SelectStoreViewController::enableBarButtons() {
    if (!searhBar_) return;
    for (const auto& sub : searhBar_->subviews())
        if (auto button = std::dynamic_pointer_cast<platform::Button>(sub)) {
            // The bar's other button, not the microphone, gets the caption 搜索, which is why
            // searchBarCancelButtonClicked runs a search.
            if (button != recognizeButton_) button->setTitle("搜索");
            button->setEnabled(true);
        }
}

void SelectStoreViewController::searchBarTextDidBeginEditing(platform::SearchBar& bar) {
    bar.setShowsCancelButton(true, true);
}

void SelectStoreViewController::search(platform::SearchBar& bar) {
    bar.resignFirstResponder();
    enableBarButtons();
    // The address results show in the screen's own list.
    if (searchDisplay_) searchDisplay_->setActive(false);
    if (bar.text().empty()) return;
    searchFlg_ = kAddressSearch;
    keyWord_ = bar.text();
    pager_.restart();
    getShop();
    bar.setText(keyWord_);
}

void SelectStoreViewController::searchBarSearchButtonClicked(platform::SearchBar& bar) { search(bar); }

void SelectStoreViewController::searchBarCancelButtonClicked(platform::SearchBar& bar) {
    search(bar);
    bar.setShowsCancelButton(false, true);
}

// Filters the rows loaded so far, without a request. The match is a case-sensitive substring:
// "cafe" finds "Blue cafe" but not "Cafe Blue", and an empty text matches every row.
bool SelectStoreViewController::shouldReloadTableForSearchString(platform::SearchDisplayController&,
                                                                 const std::string& text) {
    platform::Value out = platform::Value::array();
    for (const auto& entry : listData_.items())
        if (entry["storeName"].stringValue().find(text) != std::string::npos) out.append(entry);
    searchResults_ = out;
    return true;
}

bool SelectStoreViewController::shouldReloadTableForSearchScope(platform::SearchDisplayController& c, int) {
    return shouldReloadTableForSearchString(c, searhBar_->text());
}

// --- voice

void SelectStoreViewController::onButtonRecognize() {
    if (voxRecognize_) voxRecognize_->start();
}

void SelectStoreViewController::onResult(VoxRecognizeControl&, const platform::Value& result) {
    VoiceInput::deliverRecognised(result, std::weak_ptr<SelectStoreViewController>(self()),
                                  &SelectStoreViewController::onUpdateTextView);
}

void SelectStoreViewController::onRecognizeEnd(VoxRecognizeControl& control, int) {
    platform::logInfo("识别结束回调finish.....");
    VoiceInput::logTraffic(control);
}

void SelectStoreViewController::onUpdateTextView(const std::string& recognised) {
    // Adds to the text in the bar and puts the focus there; the search waits for the user to press
    // the button.
    searhBar_->setText(VoiceInput::appendRecognised(searhBar_->text(), recognised));
    searhBar_->becomeFirstResponder();
}
