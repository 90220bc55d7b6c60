/*
 * Loads one shop's details and its shares a page at a time, and draws them as a single scrolling
 * table under a header strip. viewDidLoad builds the views from the stored inputs and sends the
 * first request; each accepted reply updates the header labels, adds its items to listData_ and
 * reloads the table. Row 0 is an empty spacer that leaves room for the header, so row n shows
 * listData_[n - 1]. The pager is the shared state behind paging: refresh and load-more move it,
 * getShowData posts its page, and the reply handlers ask it whether a reply still counts. The
 * buttons and rows lead on to the map, a thread, the share composer or a telephone call.
 */
#include "Classes/store/store_detail_view_controller.h"

#include "Classes/shell/activity_indicator.h"
#include "Classes/shell/app_delegate.h"
#include "Classes/shell/common.h"
#include "Classes/shell/json_util.h"
#include "Classes/shell/widgets/async_image_view.h"
#include "Classes/store/store_inputs.h"
#include "Classes/store/store_screens.h"
#include "Classes/store/store_support.h"
#include "platform/foundation/main_thread_check.h"
#include "platform/foundation/run_loop.h"
#include "platform/ui/font.h"
#include "platform/ui/image.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/navigation_item.h"

namespace {

// The share list and the header strip both take this grey, so the strip shows no edge against the
// list.
const platform::Color kPageGrey = platform::Color::rgba(0.949, 0.949, 0.949);

// The clear background lets the white card or the grey strip behind the label show through. grey
// runs from 0 for black to 1 for white.
std::shared_ptr<platform::Label> headerLabel(const platform::Rect& frame, const std::string& text, double size,
                                             double grey) {
    auto l = std::make_shared<platform::Label>(frame);
    l->setText(text);
    l->setFont(platform::Font::systemFont(size));
    l->setTextColor(platform::Color::white(grey));
    l->setBackgroundColor(platform::Color::clear());
    return l;
}

std::shared_ptr<platform::Button> headerButton(const platform::Rect& frame, const std::string& title) {
    auto b = platform::Button::create(platform::Button::Type::Custom, frame);
    b->setTitle(title);
    b->titleLabel()->setFont(platform::Font::systemFont(13));
    b->setTitleColor(platform::Color::white());
    b->setBackgroundColor(platform::Color::rgba(0.85, 0.33, 0.2));
    // The radius and the clipping belong together: without clipping, content of the button could
    // paint over its rounded corners.
    b->layer().cornerRadius = 5;
    b->setClipsToBounds(true);
    return b;
}

}  // namespace

// The pager gets the same kPageSize that getShowData posts as hitperpage. Keep the two equal, so
// that the pager and the request mean pages of the same length.
StoreDetailViewController::StoreDetailViewController()
    : BaseUIViewController("StoreDetailViewController"), PagedList(kPageSize) {
    CORVANE_ASSERT_MAIN_THREAD();
}

StoreDetailViewController::~StoreDetailViewController() {
    CORVANE_ASSERT_MAIN_THREAD();
    pager_.cancel();
    if (phoneCallWebView_) {
        phoneCallWebView_->setDelegate({});
        phoneCallWebView_->stopLoading();
    }
    // A page closed in the middle of a request gets no reply that would hide the busy indicator,
    // so it is taken down here.
    if (BPActivityIndicator::exists()) BPActivityIndicator::currentIndicator()->hide();
}

// Works only while a shared_ptr owns the screen, so not in the constructor or the destructor.
// Targets and delegates are therefore wired from viewDidLoad on. The static cast holds because the
// object is of this class.
std::shared_ptr<StoreDetailViewController> StoreDetailViewController::self() {
    return std::static_pointer_cast<StoreDetailViewController>(shared_from_this());
}

platform::Size StoreDetailViewController::lableSize(const std::string& text, double size, double width) {
    if (common::isEmptyString(text)) return {0, 0};
    return platform::sizeWithFont(text, platform::Font::systemFont(size), {width, 60});
}

// The layout's objects: the share table, and the header that scrolls with it
// over the spacer row (telephone and address with their buttons, the share
// count).
void StoreDetailViewController::buildLayout() {
    auto me = self();
    auto v = view();
    shareTableView_ = std::make_shared<platform::TableView>(v->bounds());
    shareTableView_->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
    shareTableView_->setSeparatorStyle(platform::TableView::SeparatorStyle::None);
    // The screen owns the table, so the table is given weak pointers back; strong ones would form
    // a cycle that keeps both alive.
    shareTableView_->setDataSource(std::weak_ptr<platform::TableViewDataSource>(me));
    shareTableView_->setDelegate(std::weak_ptr<platform::TableViewDelegate>(me));
    v->addSubview(shareTableView_);

    // The strip is exactly as high as row 0, the spacer it covers. Its lowest part, the share
    // count, ends at 218 + 30 = 248 of the 255 points; anything placed lower needs a larger
    // kSpacerHeight, or it would lie over the first share.
    uview_ = std::make_shared<platform::View>(platform::Rect{0, 0, 320, kSpacerHeight});
    lbshopname_ = headerLabel({10, 120, 300, 20}, "", 15, 0.2);
    lbshopname_->setHidden(true);  // the bubble shows the name
    sharenum_ = headerLabel({10, 218, 300, 30}, "", 14, 0.4);
    clickButton_ = std::make_shared<platform::View>(platform::Rect{10, 122, 300, 92});
    clickButton_->setBackgroundColor(platform::Color::white());
    clickButton_->addSubview(headerLabel({10, 5, 45, 30}, "电话：", 14, 0.2));
    telLabel_ = headerLabel({59, 5, 170, 30}, "", 14, 0.4);
    clickButton_->addSubview(telLabel_);
    btntel_ = headerButton({240, 5, 52, 30}, "拨打");
    btntel_->addTarget(me, &StoreDetailViewController::call, platform::ControlEventTouchUpInside);
    clickButton_->addSubview(btntel_);
    clickButton_->addSubview(headerLabel({10, 41, 45, 20}, "地址：", 14, 0.2));
    // A tap on the address shows it whole; the button beside it opens the map.
    // The address is the button's own text, so the button is named by what it
    // shows; until the shop's address comes there is nothing to tap.
    addressButton_ = platform::Button::create(platform::Button::Type::Custom, {59, 41, 175, 40});
    addressButton_->addTarget(me, &StoreDetailViewController::showFullInfo, platform::ControlEventTouchUpInside);
    addressButton_->setHidden(true);
    // The frame is in the button's own coordinates, so it starts at 0, 0 and fills the 175 by 40
    // button.
    addressLabel_ = headerLabel({0, 0, 175, 40}, "", 14, 0.4);
    addressButton_->addSubview(addressLabel_);
    clickButton_->addSubview(addressButton_);
    btnAddress_ = headerButton({240, 46, 52, 30}, "地图");
    btnAddress_->addTarget(me, &StoreDetailViewController::address, platform::ControlEventTouchUpInside);
    clickButton_->addSubview(btnAddress_);
    uview_->addSubview(clickButton_);
    uview_->addSubview(lbshopname_);
    uview_->addSubview(sharenum_);

    // The pop-up the layout keeps for longer texts; nothing opens it yet.
    viewCon_ = std::make_shared<platform::View>(platform::Rect{0, 0, 320, 480});
    // The button is as large as the pop-up, so a tap anywhere on it closes it.
    auto close = platform::Button::create(platform::Button::Type::Custom, {0, 0, 320, 480});
    close->addTarget(me, &StoreDetailViewController::removeClick, platform::ControlEventTouchUpInside);
    viewCon_->addSubview(close);
}

// Sizes the bubble around the shop's name as it is now. The text is measured once, so a name set
// later does not change the bubble.
void StoreDetailViewController::buildNameBubble() {
    auto name = std::make_shared<platform::Label>();
    name->setText(shopName_);
    name->setFont(platform::Font::systemFont(14));
    name->setTextColor(platform::Color::white());
    name->setBackgroundColor(platform::Color::clear());
    name->setTextAlignment(platform::TextAlignment::Left);
    name->setNumberOfLines(2);
    name->setLineBreakMode(platform::LineBreakMode::WordWrap);
    const platform::Size size = lableSize(shopName_, 14, 150);
    const double w = size.width, h = size.height;
    name->setFrame({10, 2, w, h});
    // The bubble is centred by its background, which is 20 points wider than the bubble view
    // itself. For a name 100 wide, x is (320 - 206) / 2 = 57, the view is 186 wide and the
    // background 206, ending at 263 with 57 left on the right. The hot-degree picture spans 120 to
    // 196, also past the view's edge, so this view must not clip to its bounds.
    nameBubble_ = std::make_shared<platform::View>(platform::Rect{(320 - w - 106) / 2, 80, w + 86, h});
    // The height stands for the number of lines: one line of 14-point text stays under 30, and two
    // go over it and take the taller picture.
    nameBackgroundName_ = h > 30 ? "name_bg2.png" : "name_bg.png";
    nameBackground_ = std::make_shared<platform::ImageView>(platform::Image::named(nameBackgroundName_));
    nameBackground_->setFrame({0, 0, w + 106, h + 5});
    // The white name is made to stand on the bubble's dark picture; without
    // the picture it would stand on the page's light grey, unreadable, so the
    // backing takes a dark tint instead.
    if (!nameBackground_->image()) nameBackground_->setBackgroundColor(platform::Color::white(0, 0.6));
    hotDegreeImageName_ = store::hotDegreeImageName(hotDegree_);
    hotDegreeImage_ = std::make_shared<platform::ImageView>(platform::Image::named(hotDegreeImageName_));
    hotDegreeImage_->setFrame({w + 20, h / 2 - 2, 76, 10});
    nameBubble_->addSubview(nameBackground_);
    nameBubble_->addSubview(name);
    nameBubble_->addSubview(hotDegreeImage_);
}

// The setters only store their values, so name, logo, count and hot degree must be set before this
// runs to be seen in the header. buildLayout comes first because the steps after it use the table
// and the labels it creates.
void StoreDetailViewController::viewDidLoad() {
    auto me = self();
    buildLayout();

    // 1. The share list's grey background and the share count.
    shareTableView_->setBackgroundColor(kPageGrey);
    shareTableView_->setOpaque(true);
    sharenum_->setText("网友分享" + pingtotal_ + "条");

    // 2. The right bar button.
    auto share = platform::Button::create(platform::Button::Type::Custom, {0, 0, 70, 30});
    share->setTitle("我来分享");
    share->titleLabel()->setFont(platform::Font::systemFont(13));
    share->setTitleColor(platform::Color::white());
    share->setBackgroundImage(platform::Image::named("btn_2.png"));
    share->setBackgroundImage(platform::Image::named("btn_2_h.png"), platform::ControlStateHighlighted);
    share->addTarget(me, &StoreDetailViewController::clickBtn, platform::ControlEventTouchUpInside);
    navigationItem()->setRightBarButtonItem(platform::BarButtonItem::withCustomView(share));

    // 3-6. Logo and name bubble in the header.
    auto logo = std::make_shared<AsyncImageView>(platform::Rect{133, 13, 56, 56});
    logo->loadImage(shoplogo_);
    buildNameBubble();
    uview_->addSubview(nameBubble_);
    uview_->addSubview(logo);

    // 7. Title, the shop's name and address, the rounded button.
    setTitle("Corvane信息");
    lbshopname_->setText(shopName_);
    addressLabel_->setLineBreakMode(platform::LineBreakMode::WordWrap);
    addressLabel_->setNumberOfLines(2);
    clickButton_->layer().cornerRadius = 5;
    clickButton_->setClipsToBounds(true);

    // 8. The base screen's own setup.
    BaseUIViewController::viewDidLoad();

    // 9. Paging views.
    shareTableView_->setContentInset({60, 0, 33, 0});
    // Offset 0 puts row 0 at the table's top edge, with the 60 points of top inset out of sight
    // above it.
    shareTableView_->setContentOffset({0, 0});
    attachPullViews(shareTableView_, me, me);

    // 10. The shop's details with the first page of its shares.
    pager_.reset();
    // Set before getShowData, which reads the city number through app(); without it the request
    // would carry a null city.
    appDelegate_ = CorvaneAppDelegate::shared();
    getShowData();

    // 11. The header strip (name, address, button) inside the share list.
    uview_->setBackgroundColor(kPageGrey);
    // As a subview of the table the strip scrolls along with the rows. willDisplayCell keeps it
    // above them.
    shareTableView_->addSubview(uview_);
}

// Drops the views and the loaded shares but keeps the shop's inputs, from which viewDidLoad can
// build the page again. The empty shareTableView_ also serves as a mark: requestFinished and
// requestFailed ignore whatever arrives while it is null.
void StoreDetailViewController::viewDidUnload() {
    BaseUIViewController::viewDidUnload();
    pager_.reset();
    addressLabel_.reset();
    telLabel_.reset();
    clickButton_.reset();
    shareTableView_.reset();
    lbshopname_.reset();
    btnAddress_.reset();
    btntel_.reset();
    detachPullViews();
    viewCon_.reset();
    uview_.reset();
    image_.reset();
    listData_ = platform::Value();
}

// --- requests

void StoreDetailViewController::getShowData() {
    BPActivityIndicator::currentIndicator()->displayActivity(std::nullopt);
    auto request = CommunityServer::formRequest("URL_getStoreDetail");
    request->setRequestMethod("POST");
    request->setShouldAttemptPersistentConnection(false);
    request->addPostValue(shopId_, "shopId");
    request->addPostValue(pager_.pageIndex(), "pageoffset");
    request->addPostValue(std::to_string(kPageSize), "hitperpage");
    request->addPostValue(app() ? app()->cityNumber() : platform::Value(), "cityNumber");
    request->setDelegate(std::weak_ptr<NetHTTPRequestDelegate>(self()));
    pager_.send(request);
}

void StoreDetailViewController::requestFinished(const NetHTTPRequestPtr& request) {
    CORVANE_ASSERT_MAIN_THREAD();
    // A reply to a superseded request is dropped whole. The busy indicator stays up for the newer
    // request, whose own reply will hide it.
    if (!pager_.isCurrent(request) || !shareTableView_) return;
    pager_.replied();
    auto reply = JSONUtil::analyData(request->responseData());
    if (CommunityServer::isSuccess(reply)) {
        // listData_ is a null value before the first reply and after viewDidUnload, so it is made
        // an array before anything is appended.
        if (!listData_.isArray()) listData_ = platform::Value::array();
        // The old shares go only now, once a good first page is here. A refresh that fails leaves
        // them on the screen.
        if (pager_.isFirstPage()) listData_.clear();
        const platform::Value& address = (*reply)["address"];
        // A reply without an address leaves the label and the button as they were, so an address
        // already shown is kept.
        if (address.isString() && !address.asString().empty()) {
            addressLabel_->setText(address.asString());
            addressButton_->setHidden(false);
            addressLabel_->setTextColor(platform::Color::white(0.4));
            addressLabel_->setAdjustsFontSizeToFitWidth(false);
            const double needed =
                platform::sizeWithFont(address.asString(), platform::Font::systemFont(14), {234, 2000}).height;
            // An address that needs more than 50 points at a width of 234 is cut with dots at its
            // end. showFullInfo sets it back to word wrap when the user taps it.
            if (needed > 50) addressLabel_->setLineBreakMode(platform::LineBreakMode::TruncateTail);
        }
        const platform::Value& tel = (*reply)["tel"];
        if (tel.isString() && !tel.asString().empty()) {
            telLabel_->setText(tel.asString());
            telLabel_->setTextColor(platform::Color::white(0.4));
        }
        const platform::Value& totalNum = (*reply)["totalNum"];
        // The count the page opened with came from the list that led here; a
        // share posted since shows in the reply's total.
        const std::string total = totalNum.isNumber() || totalNum.isString() ? totalNum.description() : "";
        // Only plain digits, nine at most, replace the count, which keeps the conversion far from
        // overflow. "37" is taken; "-1", "3.5" and an empty total leave the earlier count
        // standing.
        if (!total.empty() && total.size() <= 9 && total.find_first_not_of("0123456789") == std::string::npos) {
            pingtotal_ = std::to_string(totalNum.longLongValue());
            sharenum_->setText("网友分享" + pingtotal_ + "条");
        }
        for (const auto& item : (*reply)["item"].items()) listData_.append(item.copy());
        shareTableView_->setHidden(false);
        // The pager has to hear of the page and the total before isLastPage is asked, or load-more
        // would be shown or hidden by the state before this reply.
        pager_.pageArrived(totalNum);
        moreView_->setHidden(pager_.isLastPage());
        shareTableView_->reloadData();
    } else {
        CommunityServer::showFailure(reply);
    }
    // Success and failure replies both come through here, so the busy indicator and the pull view
    // stop in either case.
    BPActivityIndicator::currentIndicator()->hide();
    stopPullView(pager_.isFirstPage());
}

void StoreDetailViewController::requestFailed(const NetHTTPRequestPtr& request) {
    CORVANE_ASSERT_MAIN_THREAD();
    // A failure that arrives after viewDidUnload is dropped, since the table is gone and the pull
    // views are detached by then.
    if (shareTableView_) CommunityServer::pageFailed(pager_, *this, request);
}

// Leaves the shares in place while the new first page is on its way; requestFinished swaps them
// when it arrives.
void StoreDetailViewController::refreshViewDidCallBack() {
    refreshView_->startLoading();
    pager_.restart();
    getShowData();
}

void StoreDetailViewController::moreViewDidCallBack() {
    // Checked before the view starts loading: after the last page no request goes out, so no reply
    // would come to stop it.
    if (pager_.isLastPage()) return;
    moreView_->startLoading();
    // The page after the last one that arrived, so a failed page is asked for again.
    pager_.advance();
    getShowData();
}

// --- table

int StoreDetailViewController::numberOfRowsInSection(platform::TableView&, int) {
    // One row more than there are shares, for the spacer. Ten shares give 11 rows, and without
    // shares the spacer alone remains and still holds the header's place.
    return static_cast<int>(listData_.size()) + 1;
}

// Finds a row's height by filling a spare cell with the share and reading the height its frame
// then has. The spare is kept between calls and is not put into the table, so measuring does not
// disturb a row on the screen.
std::optional<double> StoreDetailViewController::heightForRowAtIndexPath(platform::TableView&, platform::IndexPath ip) {
    if (ip.row == 0) return kSpacerHeight;
    if (!storeShareCell_)
        storeShareCell_ = std::make_shared<StoreShareCell>(platform::TableViewCell::Style::Default, "StoreShareCell");
    storeShareCell_->reloadData(listData_.at(static_cast<size_t>(ip.row - 1)));
    return storeShareCell_->frame().size.height;
}

// The spacer and the shares draw on the same reuse pool, so a cell may come back hidden and deaf
// to touches, or with another share in it. Touches, visibility and content are therefore set on
// each call, while the delegate and the two-line limit are set once, when the cell is made.
std::shared_ptr<platform::TableViewCell> StoreDetailViewController::cellForRowAtIndexPath(platform::TableView& table,
                                                                                          platform::IndexPath ip) {
    auto cell = std::dynamic_pointer_cast<StoreShareCell>(table.dequeueReusableCellWithIdentifier("StoreShareCell"));
    if (!cell) {
        cell = std::make_shared<StoreShareCell>(platform::TableViewCell::Style::Default, "StoreShareCell");
        cell->setSelectionStyle(platform::TableViewCell::SelectionStyle::None);
        cell->setDelegate(weak_from_this());
        cell->content()->setNumberOfLines(2);
    }
    // The spacer row lies under the header, which takes its touches.
    cell->setUserInteractionEnabled(ip.row != 0);
    if (ip.row >= 1 && !listData_.empty()) {
        cell->showViews();
        // The first share row drawn takes the empty-list picture away.
        if (image_) {
            image_->removeFromSuperview();
            image_.reset();
        }
        cell->reloadData(listData_.at(static_cast<size_t>(ip.row - 1)));
    } else {
        cell->hideViews();
        // The picture hangs on the table, not on the cell, and image_ being set keeps a second one
        // from being added when the spacer row is drawn again. It also shows while the first reply
        // is awaited, as the list is empty then too.
        if (listData_.empty() && !image_) {
            image_ = std::make_shared<platform::ImageView>(platform::Image::named("warning_01.png"));
            image_->setFrame({0, 213, 320, 220});
            table.addSubview(image_);
        }
    }
    moreView_->setupWithOwner();
    return cell;
}

// Cells and the empty-list picture are added to the table after the header and would cover it. The
// picture starts at 213 and the header ends at 255, so the share count at 218 would be the part
// lost. The superview test skips the time before viewDidLoad has put the strip into the table.
void StoreDetailViewController::willDisplayCell(platform::TableView& table, platform::TableViewCell&,
                                                platform::IndexPath) {
    if (uview_ && uview_->superview().get() == &table) table.bringSubviewToFront(uview_);
}

void StoreDetailViewController::didSelectRowAtIndexPath(platform::TableView& table, platform::IndexPath ip) {
    table.deselectRowAtIndexPath(ip, true);
    // With ten shares, rows 1 to 10 pass. Testing for less than 1 first keeps a negative row from
    // turning into a huge number in the cast.
    if (ip.row < 1 || static_cast<size_t>(ip.row) > listData_.size()) return;
    storeSelectedTid(listData_.at(static_cast<size_t>(ip.row - 1))["tid"].stringValue());
}

// --- actions

void StoreDetailViewController::clickBtn(platform::Control&) {
    BPActivityIndicator::currentIndicator()->hide();
    auto container = app() ? app()->mainViewConroller() : nullptr;
    if (container && container->checkLoginOrAsk("callback")) loginCallBack();
}

void StoreDetailViewController::loginCallBack() {
    store::openShareComposer(navigationController(), shopId_, shopName_);
}

// The thread screen is made by name and filled through ShareThreadInput, so this code does not
// depend on its class. The fields are set before the push, so they are in place when its view
// loads.
void StoreDetailViewController::storeSelectedTid(const std::string& tid) {
    auto thread = ScreenRegistry::make("ShareDetailViewController");
    if (auto input = std::dynamic_pointer_cast<ShareThreadInput>(thread)) {
        input->setShopId(shopId_);
        input->setShopname(shopName_);
        input->setTid(tid);
    }
    if (auto nav = navigationController()) nav->pushViewController(thread, true);
}

void StoreDetailViewController::call(platform::Control&) {
    if (!telLabel_) return;
    const std::string text = telLabel_->text();
    // Six UTF-16 units or fewer do not count as a telephone number: the button disappears and
    // nothing is dialled. Seven or more go on to telephoneNumber, which may still find no number
    // in the text.
    if (platform::utf16Length(text) <= 6) {
        btntel_->setHidden(true);
        return;
    }
    btntel_->setHidden(false);
    auto number = store::telephoneNumber(text);
    if (!number) return;
    // A call costs money and cannot be taken back: the user sees the number first.
    pendingCall_ = *number;
    auto alert = std::make_shared<platform::AlertView>(
        "", *number, std::dynamic_pointer_cast<platform::AlertViewDelegate>(shared_from_this()), "取消",
        std::vector<std::string>{"呼叫"});
    alert->show();
}

void StoreDetailViewController::alertViewClickedButtonAtIndex(platform::AlertView& alert, int index) {
    if (!pendingCall_) return;
    const std::string number = *pendingCall_;
    // Cleared before the answer is looked at, so cancelling forgets the number too, and a second
    // report from the alert finds nothing to dial.
    pendingCall_.reset();
    if (index == alert.cancelButtonIndex()) return;
    if (phoneCallWebView_) phoneCallWebView_->stopLoading();
    // The web view has no size and is not added to any view; it serves just to load the tel:
    // address, which passes the number to the system. The member keeps it alive after this method
    // returns.
    phoneCallWebView_ = std::make_shared<platform::WebView>(platform::Rect{});
    phoneCallWebView_->loadRequest("tel:" + number);
}

void StoreDetailViewController::address(platform::Control&) {
    auto map = ScreenRegistry::make("AddressViewController");
    if (auto input = std::dynamic_pointer_cast<store::AddressMapInput>(map)) {
        input->setShopId(shopId_);
        input->setShopName(shopName_);
        // The label keeps the full text even when it is drawn with dots, so the map gets the whole
        // address. Until a reply brings one, the text is empty.
        input->setAddress(addressLabel_ ? addressLabel_->text() : std::string());
    }
    if (auto nav = navigationController()) nav->pushViewController(map, true);
}

void StoreDetailViewController::showFullInfo(platform::Control&) {
    if (!addressLabel_) return;
    addressLabel_->setNumberOfLines(2);
    addressLabel_->setLineBreakMode(platform::LineBreakMode::WordWrap);
    // A height limit of 20000 is in effect none, so the size is what the text needs at a width of
    // 234, and the label takes that size inside its button.
    const platform::Size size = platform::sizeWithFont(addressLabel_->text(), addressLabel_->font(), {234, 20000});
    addressLabel_->setFrame({0, 0, size.width, size.height});
}

void StoreDetailViewController::removeClick(platform::Control&) {
    // The pop-up is just taken off its parent; viewCon_ still owns it, so it could be shown again.
    if (viewCon_) viewCon_->removeFromSuperview();
}
