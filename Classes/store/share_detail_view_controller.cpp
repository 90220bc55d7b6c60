/*
 * Runs the page for one share: a table whose first row shows the share itself, with comment rows
 * below and a reply toolbar under it. Two separate requests feed it, one for the share and one for
 * a page of comments; no row appears until the share has arrived. The height of the photo on
 * display is kept in tableHeight_, and a change to it goes through a table reload that measures
 * and lays out the first row again. Scrolling, the keyboard and sent or dictated replies then move
 * or fill the toolbar, and a successful reply reloads the comments from the first page.
 */
#include "Classes/store/share_detail_view_controller.h"

#include <algorithm>
#include <cmath>

#include "Classes/shell/activity_indicator.h"
#include "Classes/shell/app_delegate.h"
#include "Classes/shell/common.h"
#include "Classes/shell/json_util.h"
#include "Classes/shell/voice_input.h"
#include "Classes/shell/widgets/attributed_string_styles.h"
#include "Classes/store/store_screens.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/device.h"
#include "platform/foundation/log.h"
#include "platform/foundation/main_thread_check.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/text.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/animation.h"
#include "platform/ui/application.h"
#include "platform/ui/font.h"
#include "platform/ui/image.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/navigation_item.h"
#include "platform/ui/window.h"

namespace {

const platform::Color kPageGrey = platform::Color::rgba(242 / 255.0, 242 / 255.0, 242 / 255.0);

std::shared_ptr<platform::Label> cellLabel(const platform::Rect& frame, double size, double grey) {
    auto l = std::make_shared<platform::Label>(frame);
    l->setFont(platform::Font::systemFont(size));
    l->setTextColor(platform::Color::white(grey));
    l->setBackgroundColor(platform::Color::clear());
    return l;
}

// A comment entry: the four fields, each copied on its own; a field the
// reply lacks stays absent.
platform::Value commentEntry(const platform::Value& item) {
    platform::Value entry = platform::Value::dictionary();
    for (const char* key : {"smallAvatar", "author", "message", "createdAt"})
        if (item.contains(key)) entry.set(key, item[key].copy());
    return entry;
}

}  // namespace

// --- head row

ShareDetailCell::ShareDetailCell(const std::string& reuseIdentifier)
    : platform::TableViewCell(Style::Default, reuseIdentifier) {
    CORVANE_ASSERT_MAIN_THREAD();
}

// Builds the row with placeholder frames for the pager, index, message and line. Their final
// places depend on the photo and text heights, so fitHeadCell sets them each time the row is asked
// for.
std::shared_ptr<ShareDetailCell> ShareDetailCell::cell(const std::string& reuseIdentifier) {
    auto cell = std::make_shared<ShareDetailCell>(reuseIdentifier);
    auto content = cell->contentView();
    auto line = std::make_shared<platform::ImageView>(platform::Image::named("list_line.png"));
    line->setFrame({0, 0, 320, 1});
    auto background = std::make_shared<platform::ImageView>(platform::Image::named("bg_01.png"));
    background->setFrame({0, 0, 320, 55});
    auto avatarFrame = std::make_shared<platform::ImageView>(platform::Image::named("avatar_bg.png"));
    avatarFrame->setFrame({3, 3, 40, 40});
    avatarFrame->setBackgroundColor(platform::Color::clear());
    avatarFrame->setClipsToBounds(true);
    avatarFrame->layer().cornerRadius = 5;
    auto avatar = std::make_shared<AsyncImageView>(platform::Rect{6, 6, 34, 34});
    avatar->setDefaultImage("thumbnail.png");
    avatar->setClipsToBounds(true);
    avatar->layer().cornerRadius = 5;
    auto author = cellLabel({55, 15, 70, 21}, 17, 0.2);
    auto time = cellLabel({204, 13, 108, 21}, 10, 0.6);
    time->setTextAlignment(platform::TextAlignment::Right);
    auto pager = std::make_shared<platform::ScrollView>(platform::Rect{16, 60, 288, 200});
    pager->setBackgroundColor(platform::Color::clear());
    pager->setHidden(true);
    auto index = std::make_shared<platform::Label>(platform::Rect{230, 60, 50, 20});
    index->setFont(platform::Font::systemFont(13));
    index->setTextColor(platform::Color::white());
    index->setBackgroundColor(platform::Color::white(0, 0.7));
    index->setTextAlignment(platform::TextAlignment::Center);
    index->setNumberOfLines(0);
    index->setLineBreakMode(platform::LineBreakMode::CharacterWrap);
    index->setHidden(true);
    auto message = std::make_shared<AttributedLabel>(platform::Rect{16, 70, 288, 31});
    // Later subviews draw over earlier ones, so this order matters: the background lies under the
    // avatar frame, the frame under the avatar, and the index over the photos.
    for (const std::shared_ptr<platform::View>& v : std::initializer_list<std::shared_ptr<platform::View>>{
             line, background, avatarFrame, avatar, author, time, pager, index, message})
        content->addSubview(v);
    cell->line_ = line;
    cell->avatar_ = avatar;
    cell->author_ = author;
    cell->time_ = time;
    cell->pager_ = pager;
    cell->index_ = index;
    cell->message_ = message;
    return cell;
}

// --- the screen

ShareDetailViewController::ShareDetailViewController() : BaseUIViewController("ShareDetailViewController") {
    CORVANE_ASSERT_MAIN_THREAD();
}

ShareDetailViewController::~ShareDetailViewController() {
    CORVANE_ASSERT_MAIN_THREAD();
    // The observers were registered with an owner pointer made from this same class, so the
    // address passed here matches theirs. self() can't be used at this point, because
    // shared_from_this no longer yields a pointer during destruction.
    platform::NotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
    if (netRequest_) netRequest_->clearDelegatesAndCancel();
    commentPager_.cancel();
    // The exists() test comes first so that closing the screen touches the indicator only if there
    // already is one.
    if (BPActivityIndicator::exists()) BPActivityIndicator::currentIndicator()->hide();
    // The photos may outlive the screen if something else still holds them, so each one is
    // detached from it. Subviews of another type are passed over by the cast.
    if (auto pager = headCell_ ? headCell_->photoScrollView() : nullptr)
        for (const auto& v : pager->subviews())
            if (auto image = std::dynamic_pointer_cast<AsyncImageView>(v)) image->setDelegate({});
}

// Gives the typed shared pointer that targets and weak delegates are made from. It needs the
// screen to be owned by a shared_ptr already, so it can't be called from the constructor.
std::shared_ptr<ShareDetailViewController> ShareDetailViewController::self() {
    return std::static_pointer_cast<ShareDetailViewController>(shared_from_this());
}

// The fallback of 46 equals the height the toolbar is created with, so layout sums also hold
// before viewDidLoad has made it and after viewDidUnload has dropped it.
double ShareDetailViewController::barHeight() const { return inputToolbar_ ? inputToolbar_->frame().size.height : 46; }

void ShareDetailViewController::viewDidLoad() {
    auto me = self();
    auto v = view();
    // The layout's objects: the table above the reply bar, the text field
    // the voice button sits in, the submit button.
    tableView_ = std::make_shared<platform::TableView>(platform::Rect{0, 0, 320, kVisibleHeight - 46});
    // The screen owns the table, so the table gets only weak references back; strong ones would
    // form a cycle and keep both alive.
    tableView_->setDataSource(std::weak_ptr<platform::TableViewDataSource>(me));
    tableView_->setDelegate(std::weak_ptr<platform::TableViewDelegate>(me));
    v->addSubview(tableView_);
    tfMessage_ = std::make_shared<platform::TextField>(platform::Rect{7, kVisibleHeight - 41, 240, 36});
    tfMessage_->setHidden(true);
    v->addSubview(tfMessage_);
    sumbit_ = platform::Button::create(platform::Button::Type::Custom, {255, kVisibleHeight - 40, 53, 33});
    sumbit_->setTitle("发布");
    v->addSubview(sumbit_);
    bgButton_ = platform::Button::create(platform::Button::Type::Custom, {0, 0, 0, 0});

    // 1. The submit button starts hidden; the voice input dialog.
    sumbit_->setHidden(true);
    voxRecognize_ = VoiceInput::makeDialog(v, std::weak_ptr<VoxRecognizeControlDelegate>(me));

    // 2. Title and the "我来分享" bar button.
    setTitle("分享详情");
    auto share = platform::Button::create(platform::Button::Type::Custom, {0, 0, 70, 30});
    share->setTitle("我来分享");
    share->titleLabel()->setFont(platform::Font::systemFont(13));
    share->setTitleColor(platform::Color::white());
    share->setBackgroundImage(platform::Image::named("btn_2.png"));
    share->setBackgroundImage(platform::Image::named("btn_2_h.png"), platform::ControlStateHighlighted);
    share->addTarget(me, &ShareDetailViewController::rightItemClick, platform::ControlEventTouchUpInside);
    navigationItem()->setRightBarButtonItem(platform::BarButtonItem::withCustomView(share));
    // No photo is on display yet, so the head row starts with no photo height.
    // loadImageDidCallBack raises it once a picture has its size.
    tableHeight_ = 0;
    hitperpage_ = kPageSize;
    tableView_->setSeparatorStyle(platform::TableView::SeparatorStyle::None);
    tableView_->setBackgroundColor(kPageGrey);

    // 3. The microphone button.
    recognizeButton_ = platform::Button::create(platform::Button::Type::Custom, {280, 5, 30, 30});
    auto mic = std::make_shared<platform::ImageView>(platform::Image::named("voice.jpg"));
    mic->setFrame({0, 0, 15, 23});
    recognizeButton_->addSubview(mic);
    recognizeButton_->setAccessibilityLabel("语音");
    recognizeButton_->addTarget(me, &ShareDetailViewController::onButtonRecognize, platform::ControlEventTouchUpInside);
    tfMessage_->addSubview(recognizeButton_);

    // 4. The base screen's setup and the pull views.
    BaseUIViewController::viewDidLoad();
    // This needs the table made above, and it comes before the requests below because their
    // handlers use the pull views.
    attachPullViews(tableView_, me, me);

    // 5. The share and the first page of its comments.
    appDelegate_ = CorvaneAppDelegate::shared();
    shareDetailData();
    // The pager goes back to its start before the request is built, since getCommentData reads the
    // page index from it.
    commentPager_.reset();
    getCommentData();

    // 6. The reply toolbar at the bottom.
    inputToolbar_ = std::make_shared<InputToolbar>(platform::Rect{0, kVisibleHeight - 46, 320, 46});
    v->addSubview(inputToolbar_);
    inputToolbar_->setIsDetail(1);
    inputToolbar_->reSetTextView();
    inputToolbar_->setDelegate(std::weak_ptr<InputToolbarDelegate>(me));
    inputToolbar_->textView()->setPlaceholder("我要回复");
    inputToolbar_->setBackgroundColor(platform::Color::white(0, 0.6));

    // 7. The keyboard observers that move the toolbar.
    auto& center = platform::NotificationCenter::defaultCenter();
    center.removeObserver(static_cast<const void*>(this));  // a view loaded again observes once
    // Each observer holds the screen weakly and locks it when the notification comes, so the
    // notification center doesn't keep a closed screen alive.
    std::weak_ptr<const void> owner = me;
    std::weak_ptr<ShareDetailViewController> weak = me;
    center.addObserver(owner, platform::kKeyboardWillShowNotification, nullptr,
                       [weak](const platform::Notification& n) {
                           if (auto s = weak.lock()) s->keyboardWillShow(n);
                       });
    center.addObserver(owner, platform::kKeyboardWillHideNotification, nullptr,
                       [weak](const platform::Notification& n) {
                           if (auto s = weak.lock()) s->keyboardWillHide(n);
                       });
    // atof reads the leading number and stops at a second dot, so \"5.1.1\" counts as 5.1 and
    // passes while \"4.3\" does not. The frame-change notification came with iOS 5, hence the
    // limit.
    if (std::atof(platform::Device::systemVersion().c_str()) >= 5.0) {
        center.addObserver(owner, platform::kKeyboardWillChangeFrameNotification, nullptr,
                           [weak](const platform::Notification& n) {
                               if (auto s = weak.lock()) s->controlViewWillChangeHeight(n);
                           });
    }
}

void ShareDetailViewController::viewDidUnload() {
    BaseUIViewController::viewDidUnload();
    // The request is cut off before the views go, so its reply can't reach a screen that has no
    // table.
    if (netRequest_) netRequest_->clearDelegatesAndCancel();
    netRequest_.reset();
    headLoading_ = false;
    // The shop and the thread stay: a view loaded again shows the same thread.
    commentPager_.reset();
    // The share, the comments and the head row are dropped together. With headCell_ empty the
    // table has no rows, so nothing reads the emptied data before viewDidLoad fetches it again.
    shareData_ = platform::Value();
    listData_ = platform::Value::array();
    headCell_.reset();
    tableView_.reset();
    detachPullViews();
    inputToolbar_.reset();
    controlView_.reset();
}

// --- requests

void ShareDetailViewController::shareDetailData() {
    BPActivityIndicator::currentIndicator()->displayActivity(std::nullopt);
    // Only one share request is live at a time. A refresh during a slow load drops the earlier
    // one, and requestFinished checks identity against netRequest_ as well.
    if (netRequest_) netRequest_->clearDelegatesAndCancel();
    netRequest_ = CommunityServer::formRequest("URL_getShareDetail");
    netRequest_->setRequestMethod("POST");
    netRequest_->setShouldAttemptPersistentConnection(false);
    netRequest_->addPostValue(shopId_, "shopId");
    netRequest_->addPostValue(tid_, "tid");
    netRequest_->setDelegate(std::weak_ptr<NetHTTPRequestDelegate>(self()));
    headLoading_ = true;
    netRequest_->startAsynchronous();
}

// Asks for the page commentPager_ stands on, so callers must reset, restart or advance the pager
// before calling. The request is handed to the pager, which later tells its reply from an outdated
// one.
void ShareDetailViewController::getCommentData() {
    BPActivityIndicator::currentIndicator()->displayActivity(std::nullopt);
    auto request = CommunityServer::formRequest("URL_getComment");
    request->setRequestMethod("POST");
    request->setShouldAttemptPersistentConnection(false);
    request->addPostValue(shopId_, "shopId");
    request->addPostValue(commentPager_.pageIndex(), "pageoffset");
    request->addPostValue(hitperpage_, "hitperpage");
    request->addPostValue(tid_, "tid");
    request->setDelegate(std::weak_ptr<NetHTTPRequestDelegate>(self()));
    // Comment replies get their own handler, since requestFinished accepts nothing but the share
    // request. The callback receives the delegate as its base type, so it is cast back first.
    // Failures of both requests still meet in requestFailed.
    request->setDidFinishSelector([](NetHTTPRequestDelegate& d, const NetHTTPRequestPtr& r) {
        if (auto* screen = dynamic_cast<ShareDetailViewController*>(&d)) screen->requestCommentFinished(r);
    });
    commentPager_.send(request);
}

void ShareDetailViewController::toast(const std::string& text) { PGToast::makeToast(text)->show(); }

// Ends whichever pull view is spinning. The pointers are tested because viewDidUnload detaches
// these views, and both the success and the failure path of a comment load come through here.
void ShareDetailViewController::stopPaging() {
    if (refreshView_ && refreshView_->isLoading()) refreshView_->stopLoading();
    if (moreView_ && moreView_->isLoading()) moreView_->stopLoading();
}

void ShareDetailViewController::requestFinished(const NetHTTPRequestPtr& request) {
    CORVANE_ASSERT_MAIN_THREAD();
    // A reply to a replaced request, or one that arrives after the view was unloaded, is ignored.
    if (request != netRequest_ || !tableView_) return;
    headLoading_ = false;
    auto reply = JSONUtil::analyData(request->responseData());
    if (!CommunityServer::isSuccess(reply)) {
        toast(CommunityServer::failureMessage(reply));
        return;
    }
    // 1. The share as the reply holds it.
    tableHeight_ = 0;
    // The copy keeps the share apart from the reply. heightForRowAtIndexPath and fitHeadCell go on
    // reading the message and the photo count from it long after this method has returned.
    shareData_ = (*reply)["item"].copy();
    auto cell = ShareDetailCell::cell("HeadCell");
    // 2. The author's avatar, name and time.
    cell->smallAvatarImageView()->loadImage(shareData_["smallAvatar"].stringValue());
    cell->authorLabel()->setText(shareData_["author"].stringValue());
    cell->authorLabel()->sizeToFit();
    // At most 16 UTF-16 units are kept. A text in the form YYYY-MM-DD HH:MM:SS would lose its
    // seconds.
    cell->timepastLabel()->setText(platform::utf16Prefix(shareData_["createAt"].stringValue(), 16));
    // 3. The photos, one page each.
    const int n = std::max(0, shareData_["attachmentCount"].intValue());
    auto pager = cell->photoScrollView();
    if (n != 0) {
        pager->setHidden(false);
        pager->setPagingEnabled(true);
        pager->setDelegate(std::weak_ptr<platform::ScrollViewDelegate>(self()));
        pager->setContentSize({n * kPhotoWidth, tableHeight_});
        pager->setContentOffset({0, 0});
        pingThreadThumbs_ = shareData_["pingThreadThumbs"].copy();
        int i = 0;
        for (const auto& photo : pingThreadThumbs_.items()) {
            // Photos stand side by side, one photo width each, so paging stops at exactly one
            // photo.
            auto control = std::make_shared<addImage>(platform::Rect{i * kPhotoWidth, 0, kPhotoWidth, tableHeight_});
            control->setDelegate(std::weak_ptr<AsyncImageViewDelegate>(self()));
            // The tag encodes the page: photo 0 gets 10, photo 2 gets 12. loadImageDidCallBack and
            // scrollViewDidEndDecelerating rely on this offset to get from a photo to its page and
            // back.
            control->setTag(i + 10);
            pager->addSubview(control);
            // The delegate, the tag and the superview are set before loading starts, because
            // loadImageDidCallBack needs all three.
            control->loadImage(photo["imgMiddleUrl"].stringValue());
            ++i;
        }
    }
    // 4. The first-run help, on the first thread with photos to page through.
    auto& defaults = platform::UserDefaults::standard();
    // Both conditions must hold: a share with a single photo leaves the flag alone, so the help
    // waits for one with two or more.
    if (n > 1 && defaults.boolForKey("firstOpen")) {
        if (auto window = platform::Application::shared().keyWindow()) {
            help_ = HelpOverlay::make({0, 0, 320, 480}, {{"imagehelp.png", {40, 231, 240, 128}}}, /*dimmed=*/true);
            help_.layer->addTarget(self(), &ShareDetailViewController::helpClick, platform::ControlEventTouchUpInside);
            help_.showOn(*window);
        }
        // Clearing the flag and saving it at once keeps the help from coming back on the next
        // share or the next start.
        defaults.setBool(false, "firstOpen");
        defaults.synchronize();
    }
    // 5. The message, and the page index only for two photos or more.
    creatAttributedLabel(shareData_["message"].stringValue(), *cell->messageLabel());
    cell->lblIndex()->setHidden(n < 2);
    if (n == 0) pager->setHidden(true);
    // 6. The head cell tops the list.
    headCell_ = cell;
    tableView_->reloadData();
}

void ShareDetailViewController::requestCommentFinished(const NetHTTPRequestPtr& request) {
    if (!commentPager_.isCurrent(request) || !tableView_) return;
    commentPager_.replied();
    auto reply = JSONUtil::analyData(request->responseData());
    if (CommunityServer::isSuccess(reply)) {
        // The old comments are cleared only when a new first page has arrived, so a failed refresh
        // leaves the list as it was. Later pages are appended.
        if (commentPager_.isFirstPage()) listData_ = platform::Value::array();
        for (const auto& item : (*reply)["item"].items()) listData_.append(commentEntry(item));
        // The total goes to the pager before it is asked about the last page, since that answer
        // decides whether the \"more\" view is hidden.
        commentPager_.pageArrived((*reply)["totalNum"]);
        moreView_->setHidden(commentPager_.isLastPage());
        tableView_->reloadData();
    } else {
        toast(CommunityServer::failureMessage(reply));
    }
    BPActivityIndicator::currentIndicator()->hide();
    stopPaging();
}

void ShareDetailViewController::requestFailed(const NetHTTPRequestPtr& request) {
    CORVANE_ASSERT_MAIN_THREAD();
    // Both requests fail through here. Each clears only its own loading state, and a request that
    // is neither the current share request nor the current comment request ends without a toast.
    if (request == netRequest_) {
        headLoading_ = false;
    } else if (commentPager_.isCurrent(request)) {
        commentPager_.replied();
    } else {
        return;
    }
    BPActivityIndicator::currentIndicator()->hide();
    stopPaging();
    // There is no reply to take a reason from, so the message is asked for with an empty value.
    toast(CommunityServer::failureMessage(std::nullopt));
}

void ShareDetailViewController::refreshViewDidCallBack() {
    refreshView_->startLoading();
    shareDetailData();
    // The pager restarts before getCommentData reads its index; otherwise the refresh would ask
    // for the page the user had scrolled to.
    commentPager_.restart();
    hitperpage_ = kPageSize;
    getCommentData();
}

void ShareDetailViewController::moreViewDidCallBack() {
    if (!commentPager_.isLastPage()) {
        moreView_->startLoading();
        // The page moves on before the request is built, so the request asks for the next page and
        // not again for the one already shown.
        commentPager_.advance();
        getCommentData();
    } else {
        moreView_->setHidden(true);
    }
}

// --- table

int ShareDetailViewController::numberOfRowsInSection(platform::TableView&, int) {
    // Row 0 is the share and the comments follow, so 20 comments make 21 rows. Comments that
    // arrive before the share stay in listData_ unseen until headCell_ exists.
    return headCell_ ? static_cast<int>(listData_.size()) + 1 : 0;
}

std::optional<double> ShareDetailViewController::heightForRowAtIndexPath(platform::TableView&, platform::IndexPath ip) {
    if (ip.row == 0) {
        // A throwaway label goes through the same styling as the visible one, so the measured
        // height fits the text on screen. With a photo 200 high and a message 50 high the row is
        // 200 + 70 + 50 + 10 = 330.
        auto measure = std::make_shared<AttributedLabel>(platform::Rect{16, 70, kPhotoWidth, 31});
        creatAttributedLabel(shareData_["message"].stringValue(), *measure);
        return tableHeight_ + 70 + measure->frame().size.height + 10;
    }
    // One spare cell, never put in the table, serves to measure every comment. ShareCell sizes
    // itself in reloadData, so its frame height afterwards is the row height.
    if (!shareCell_) shareCell_ = std::make_shared<ShareCell>(platform::TableViewCell::Style::Default, "ShareCell");
    // The head takes row 0, so row 1 shows comment 0.
    shareCell_->reloadData(listData_.at(static_cast<size_t>(ip.row - 1)));
    return shareCell_->frame().size.height;
}

std::shared_ptr<platform::TableViewCell> ShareDetailViewController::cellForRowAtIndexPath(platform::TableView& table,
                                                                                          platform::IndexPath ip) {
    moreView_->setupWithOwner();
    if (ip.row == 0) {
        // The photo height may have changed since the cell was built, so the layout is redone
        // before the cell is handed out.
        fitHeadCell();
        return headCell_;
    }
    auto cell = std::dynamic_pointer_cast<ShareCell>(table.dequeueReusableCellWithIdentifier("ShareCell"));
    if (!cell) {
        cell = std::make_shared<ShareCell>(platform::TableViewCell::Style::Default, "ShareCell");
        cell->setSelectionStyle(platform::TableViewCell::SelectionStyle::None);
        cell->setDelegate(std::weak_ptr<ShareCellDelegate>(self()));
    }
    cell->showViews();
    cell->reloadData(listData_.at(static_cast<size_t>(ip.row - 1)));
    return cell;
}

void ShareDetailViewController::didSelectRowAtIndexPath(platform::TableView& table, platform::IndexPath ip) {
    table.deselectRowAtIndexPath(ip, true);
}

// Places the parts of the head row from tableHeight_ and the message height. With photos the
// message starts 10 below them; without photos it moves up to 60, where the pager would have
// begun. The message keeps its measured height in both cases.
void ShareDetailViewController::fitHeadCell() {
    if (!headCell_) return;
    auto pager = headCell_->photoScrollView();
    auto message = headCell_->messageLabel();
    auto line = headCell_->line();
    pager->setFrame({16, 60, kPhotoWidth, tableHeight_});
    pager->setContentSize({pager->contentSize().width, tableHeight_});
    const int n = std::max(0, shareData_["attachmentCount"].intValue());
    const double mh = message->frame().size.height;
    if (n != 0) {
        // The offset is divided by the photo width and counted from 1, so an offset of one photo
        // width on a share with three photos shows \"2/3\".
        const int page = static_cast<int>(pager->contentOffset().x / kPhotoWidth + 1);
        headCell_->lblIndex()->setText(std::to_string(page) + "/" + std::to_string(n));
        // The pager starts at 60 and ends at tableHeight_ + 60, so a label 20 high placed at
        // tableHeight_ + 40 sits in the photo's lower right corner.
        headCell_->lblIndex()->setFrame({254, tableHeight_ + 40, 50, 20});
        message->setFrame({16, tableHeight_ + 70, kPhotoWidth, mh});
        line->setFrame({0, tableHeight_ + 70 + mh + 5, 320, 1});
    } else {
        message->setFrame({16, 60, kPhotoWidth, mh});
        line->setFrame({0, mh + 65, 320, 1});
    }
}

// Gives the page, counted from 0, that fills at least half of the pager. With a width of 288, an
// offset of 143 gives floor(-0.003) + 1 = 0 and an offset of 144 gives floor(0) + 1 = 1.
int ShareDetailViewController::currentPage(const platform::ScrollView& pager) {
    const double w = pager.frame().size.width;
    // A pager without width has no pages to tell apart, and the division below would fail.
    if (w <= 0) return 0;
    return static_cast<int>(std::floor((pager.contentOffset().x - w / 2) / w)) + 1;
}

// Fits a loaded photo to the photo width and keeps its proportions: at a width of 288, a 600 by
// 400 picture becomes 192 high. A photo that has left its pager is ignored.
void ShareDetailViewController::loadImageDidCallBack(AsyncImageView& control) {
    auto pager = std::dynamic_pointer_cast<platform::ScrollView>(control.superview());
    if (!pager) return;
    const int p = currentPage(*pager);
    double h = control.frame().size.height;
    // A picture without width keeps the height the photo had, rather than a
    // height no frame can take.
    if (auto image = control.image(); image && image->size().width > 0)
        h = kPhotoWidth * image->size().height / image->size().width;
    control.setFrame({(control.tag() - 10) * kPhotoWidth, 0, kPhotoWidth, h});
    if (auto iv = control.imageView()) iv->setFrame(control.bounds());
    // Only the photo on display may set the row height; the others keep their own height until
    // they are paged to. The comparison with the old height spares a reload that would change
    // nothing.
    if (control.tag() == p + 10 && h != tableHeight_) {
        tableHeight_ = h;
        tableView_->reloadData();
    }
}

void ShareDetailViewController::scrollViewDidEndDecelerating(platform::ScrollView& scrollView) {
    // Only the photo pager decides the head's height; the table settling
    // after a fling must not.
    auto pager = headCell_ ? headCell_->photoScrollView() : nullptr;
    if (&scrollView != pager.get()) return;
    const int p = currentPage(scrollView);
    // viewWithTag searches nested views too, so the superview test makes sure that the match is a
    // photo lying directly in the pager.
    if (auto photo = scrollView.viewWithTag(p + 10); photo && photo->superview().get() == &scrollView) {
        tableHeight_ = std::floor(photo->frame().size.height);
        tableView_->reloadData();
    }
}

void ShareDetailViewController::scrollViewDidScroll(platform::ScrollView& scrollView) {
    // The photo pager reports to this same method, and sideways paging must not hide or show the
    // toolbar.
    if (!isPulledList(scrollView)) return;
    const double y = scrollView.contentOffset().y;
    // Positions at or beyond either end are left out and don't update currentY_, so the bounce
    // back from an edge isn't taken for a change of direction. With content 1000 high in a frame
    // of 458, only offsets between 0 and 542 count.
    if (y > 0 && y < scrollView.contentSize().height - scrollView.frame().size.height) {
        if (y > currentY_)
            enterFullScreen();
        else if (y < currentY_)
            exitFullScreen();
        currentY_ = y;
        PullViews::scrollViewDidScroll(scrollView);
    }
}

void ShareDetailViewController::enterFullScreen() {
    // Scroll events come in a stream, so the flag lets the animation start once per change of
    // direction. exitFullScreen has the matching test.
    if (isFullScreen_) return;
    isFullScreen_ = true;
    const double bar = barHeight();
    platform::Animation::beginAnimations("enterFullScreen");
    inputToolbar_->setFrame({0, 504, 320, bar});
    inputToolbar_->setAlpha(1);
    tableView_->setFrame({0, 0, 320, kVisibleHeight});
    platform::Animation::commitAnimations();
}

void ShareDetailViewController::exitFullScreen() {
    if (!isFullScreen_) return;
    isFullScreen_ = false;
    const double bar = barHeight();
    platform::Animation::beginAnimations("exitFullScreen");
    inputToolbar_->setFrame({0, kVisibleHeight - bar, 320, bar});
    inputToolbar_->setAlpha(1);
    // The table gives back exactly the toolbar's current height, which may differ from 46, so its
    // last row doesn't end up behind the bar.
    tableView_->setFrame({0, 0, 320, kVisibleHeight - bar});
    platform::Animation::commitAnimations();
}

// --- share text

void ShareDetailViewController::creatAttributedLabel(const std::string& source, AttributedLabel& label) {
    label.setNeedsDisplay();
    std::string text = source;
    // Texts of up to three UTF-16 units get four spaces added, so an empty message still yields a
    // styled text of length 4.
    if (platform::utf16Length(text) <= 3) text += "    ";
    AttributedString styled(text);
    setFont(styled, platform::Font::systemFont(15));
    setCharacterSpacing(styled, 0.6);
    ParagraphStyle paragraph = ParagraphStyle::defaultParagraphStyle();
    paragraph.lineSpacing = 7;
    paragraph.paragraphSpacing = 10;
    setParagraphStyle(styled, paragraph);
    setTextColor(styled, platform::Color::rgba(101 / 255.0, 101 / 255.0, 101 / 255.0));
    setFontName(styled, "Helvetica", 15);
    setTextBold(styled, false, {0, styled.length()});
    label.setBackgroundColor(platform::Color::clear());
    label.setAttributedText(styled);
    label.setDelegate(std::weak_ptr<AttributedLabelDelegate>(self()));
    platform::Rect frame = label.frame();
    // The height limit of 1e7 is in effect no limit, so only the width makes the text wrap.
    frame.size.height = label.sizeThatFits({frame.size.width, 1e7}).height;
    label.setFrame(frame);
    label.setNeedsDisplay();
}

// --- reply

void ShareDetailViewController::inputButtonPressed(const std::string& text) {
    auto container = app() ? app()->mainViewConroller() : nullptr;
    // 1. The text stays in the bar for the send after the login.
    if (!container || !container->checkLogin()) {
        if (container) container->setViewname("sharedetail");
        tfMessage_->resignFirstResponder();
        if (container) container->showLoginView();
        return;
    }
    // 2. An empty comment is refused.
    if (controlView_) controlView_->removeFromSuperview();
    const std::string content = text;
    if (common::isEmptyString(content)) {
        CommunityServer::showAlert("请输入发表的评论！");
        inputToolbar_->finishEdit();
        return;
    }
    // 3. The comment goes to the server.
    BPActivityIndicator::currentIndicator()->displayActivity(std::nullopt);
    // The reply comes back as the return value, so everything below runs with the outcome already
    // known.
    auto reply = CommunityServer::sendForm("URL_sendComment",
                                           {{"shopId", shopId_},
                                            {"sid", LoginState::sid()},
                                            {"uid", LoginState::uid()},
                                            {"tid", tid_},
                                            {"content", content},
                                            {"cityNumber", app() ? app()->cityNumber() : platform::Value()},
                                            {"clientName", "corvane_iphone"}},
                                           /*showBusy=*/false);
    // 4. Success reloads the comments from the first page; failure keeps the text and says why.
    if (CommunityServer::isSuccess(reply)) {
        toast("回复成功");
        // Going back to the first page makes requestCommentFinished replace the list instead of
        // adding to it, so comments already loaded don't appear twice.
        commentPager_.restart();
        hitperpage_ = kPageSize;
        inputToolbar_->textView()->setText("");
        getCommentData();
    } else {
        BPActivityIndicator::currentIndicator()->hide();
        inputToolbar_->textView()->setText(content);
        toast(CommunityServer::failureMessage(reply));
    }
    // 5. The toolbar closes either way.
    inputToolbar_->finishEdit();
}

void ShareDetailViewController::rightItemClick(platform::Control&) {
    tfMessage_->resignFirstResponder();
    BPActivityIndicator::currentIndicator()->hide();
    auto container = app() ? app()->mainViewConroller() : nullptr;
    // The composer opens right here only when the check reports a login.
    if (container && container->checkLoginOrAsk("callback")) loginCallBack();
}

void ShareDetailViewController::loginCallBack() {
    store::openShareComposer(navigationController(), shopId_, shopname_);
}

// --- keyboard

void ShareDetailViewController::keyboardWillShow(const platform::Notification& n) {
    // The notification can arrive while the view is unloaded and there is no toolbar to move.
    if (!inputToolbar_) return;
    keyboardHeight_ = platform::rectFromValue(n.userInfo[platform::kKeyboardFrameEndUserInfoKey]).size.height;
    const double duration = n.userInfo[platform::kKeyboardAnimationDurationUserInfoKey].doubleValue();
    const double bar = barHeight();
    // The bar's top is placed so that its bottom edge meets the keyboard: in a view 460 high, with
    // a bar of 46 and a keyboard of 216, it goes to 198.
    const double y = view()->bounds().size.height - bar - keyboardHeight_;
    // The animation holds the toolbar weakly, so a block that runs after viewDidUnload finds
    // nothing to move.
    std::weak_ptr<InputToolbar> weakBar = inputToolbar_;
    platform::Animation::animate(duration, 0, platform::AnimationOptionBeginFromCurrentState, [weakBar, y] {
        if (auto b = weakBar.lock()) {
            platform::Rect f = b->frame();
            b->setFrame({f.origin.x, y, f.size.width, f.size.height});
            b->setAlpha(1);
        }
    });
    // This control covers the area above the raised toolbar, and a tap on it closes the keyboard.
    // It is made once and kept, since closing the keyboard only takes it out of the view.
    if (!controlView_) {
        controlView_ =
            std::make_shared<platform::Control>(platform::Rect{0, 0, 320, kVisibleHeight - bar - keyboardHeight_});
        controlView_->setTag(kControlViewTag);
        controlView_->setAccessibilityLabel("收起键盘");
        controlView_->addTarget(self(), &ShareDetailViewController::hideControlView,
                                platform::ControlEventTouchUpInside);
    }
    // It is added on every show, because keyboardWillHide and hideControlView remove it from the
    // view each time.
    view()->addSubview(controlView_);
}

void ShareDetailViewController::keyboardWillHide(const platform::Notification& n) {
    if (!inputToolbar_) return;
    // onResult blanks the placeholder when it fills in dictated text, so the hint is put back here
    // if the field ended up empty.
    if (inputToolbar_->textView()->text().empty()) inputToolbar_->textView()->setPlaceholder("我要回复");
    const double duration = n.userInfo[platform::kKeyboardAnimationDurationUserInfoKey].doubleValue();
    const double y = view()->bounds().size.height - barHeight();
    std::weak_ptr<InputToolbar> weakBar = inputToolbar_;
    platform::Animation::animate(duration, [weakBar, y] {
        if (auto b = weakBar.lock()) {
            platform::Rect f = b->frame();
            b->setFrame({f.origin.x, y, f.size.width, f.size.height});
        }
    });
    if (controlView_) controlView_->removeFromSuperview();
}

void ShareDetailViewController::controlViewWillChangeHeight(const platform::Notification& n) {
    // The control exists only after the keyboard has been shown once, and this notification can
    // come before that.
    if (!controlView_) return;
    const double keyboard = platform::rectFromValue(n.userInfo[platform::kKeyboardFrameEndUserInfoKey]).size.height;
    // Keeps the tap area ending at the toolbar's top edge when the keyboard changes height while
    // open.
    controlView_->setFrame({0, 0, 320, kVisibleHeight - barHeight() - keyboard});
}

void ShareDetailViewController::hideControlView(platform::Control&) {
    if (controlView_) controlView_->removeFromSuperview();
    std::weak_ptr<InputToolbar> weakBar = inputToolbar_;
    platform::Animation::animate(0.3, 0, platform::AnimationOptionBeginFromCurrentState, [weakBar] {
        // finishEdit is called inside the animation block, so view changes it makes there move
        // with the same 0.3 second animation.
        if (auto b = weakBar.lock()) b->finishEdit();
    });
}

// Changes the height of the tap area by delta and leaves its top edge in place; a negative delta
// shrinks it.
void ShareDetailViewController::ViewWillChangeHeight(double delta) {
    if (!controlView_) return;
    platform::Rect f = controlView_->frame();
    f.size.height += delta;
    controlView_->setFrame(f);
}

void ShareDetailViewController::helpClick(platform::Control&) { help_.remove(); }

// --- voice

void ShareDetailViewController::onButtonRecognize() {
    if (voxRecognize_) voxRecognize_->start();
}

// Adds recognised speech to what is already in the reply field instead of replacing it, then opens
// the field for editing. A result without text changes nothing.
void ShareDetailViewController::onResult(VoxRecognizeControl&, const platform::Value& result) {
    auto text = VoiceInput::recognisedText(result);
    if (!text) return;
    std::weak_ptr<ShareDetailViewController> weak = self();
    // Views may only be touched on the main thread, so the text is copied into the block and the
    // field is changed there. The screen and its toolbar are checked inside the block, because
    // either may be gone by the time it runs.
    platform::performOnMainThread(
        [weak, recognised = *text] {
            auto me = weak.lock();
            if (!me || !me->inputToolbar_) return;
            auto field = me->inputToolbar_->textView();
            field->setPlaceholder("");
            field->setText(VoiceInput::appendRecognised(field->text(), recognised));
            field->becomeFirstResponder();
        },
        true);
}

void ShareDetailViewController::onRecognizeEnd(VoxRecognizeControl& control, int endCode) {
    platform::logInfo("识别结束回调finish..... onRecognizeEnd:theError: " + std::to_string(endCode));
    VoiceInput::logTraffic(control);
}
