/*
 * Shows a fixed table of menu rows and carries out the one that is tapped. kRows holds how each
 * row looks, while numberOfRowsInSection and didSelectRowAtIndexPath hold the matching counts and
 * actions, so the three must stay in step. A version check keeps its request in versionRequest_,
 * and its outcome reaches versionCheckFinished through requestFinished or requestFailed. A scan
 * comes back through the picker callback, which keeps the text in scannedText_. Both, like logout,
 * can end in an alert whose answer goes to alertViewClickedButtonAtIndex, where the tag tells them
 * apart.
 */
#include "Classes/account/more_view_controller.h"

#include <algorithm>
#include <cctype>

#include "Classes/account/account_support.h"
#include "Classes/account/social/social_sign_in.h"
#include "Classes/shell/json_util.h"
#include "Classes/shell/screen_registry.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/log.h"
#include "platform/foundation/main_thread_check.h"
#include "platform/foundation/url.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/application.h"
#include "platform/ui/image.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/navigation_item.h"
#include "platform/ui/toolbar.h"

namespace {

struct Row {
    const char* icon;
    platform::Rect iconFrame;
    // Null for the login row, whose text cellForRowAtIndexPath picks from the login state.
    const char* label;
    const char* background;
};

// Indexed by section, then row. Sections with fewer than four rows are padded with zeroed entries
// whose pointers are null; the counts in numberOfRowsInSection keep the table from asking for
// those.
const Row kRows[4][4] = {
    {{"icon1.png", {20, 15, 17, 17}, "二维码扫描", "list_one.png"}},
    {{"icon2.png", {20, 14, 17, 17}, "意见反馈", "list_first.png"},
     {"icon3.png", {20, 14, 17, 17}, "给Corvane评分", "list_normal.png"},
     {"icon4.png", {20, 14, 19, 17}, "新版本检测", "list_normal.png"},
     {"icon5.png", {20, 15, 17, 17}, "关于我们", "list_last.png"}},
    {{"icon6.png", {20, 14, 17, 17}, "应用推荐", "list_first.png"},
     {"icon8.png", {20, 14, 17, 17}, "邀请好友", "list_last.png"}},
    {{"icon7.png", {20, 14, 17, 17}, nullptr, "list_one.png"}},
};

// The main container decides when there is one, LoginState otherwise. The answer is not cached
// here, so a cell built before a login keeps its old text until the table reloads.
bool loggedIn() {
    auto container = account::mainContainer();
    return container ? container->checkLogin() : LoginState::isLoggedIn();
}

std::string storeHost() { return account::setting("STORE_HOST", "store.invalid"); }
std::string storeAppId() { return account::setting("STORE_APP_ID", "512345678"); }

// Leading digits of a version part; 0 when it has none.
long long partValue(const std::string& part) {
    // Reading stops at the first character that is not a digit: "12b3" gives 12, "b3" gives 0.
    long long value = 0;
    for (char c : part) {
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        // The cap keeps a long run of digits from overflowing: the largest product is ten times
        // the cap plus 9, which still fits a long long.
        value = std::min<long long>(value * 10 + (c - '0'), 1'000'000'000'000LL);
    }
    return value;
}

// Splits at the dots and keeps empty parts as 0, so "1.10.3" gives {1, 10, 3}, "1..2" gives {1, 0,
// 2} and an empty string gives {0}. The result has at least one element.
std::vector<long long> versionParts(const std::string& version) {
    std::vector<long long> parts;
    size_t start = 0;
    for (;;) {
        size_t dot = version.find('.', start);
        // For the last part dot is npos, so the length is huge and substr cuts it at the end of
        // the string.
        parts.push_back(partValue(version.substr(start, dot - start)));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts;
}

}  // namespace

MoreViewController::MoreViewController() : BaseUIViewController("MoreViewController") { CORVANE_ASSERT_MAIN_THREAD(); }

MoreViewController::~MoreViewController() {
    CORVANE_ASSERT_MAIN_THREAD();
    // A check still under way is cancelled and loses its delegate, so it does not run on for a
    // screen that is gone.
    if (versionRequest_) versionRequest_->clearDelegatesAndCancel();
}

void MoreViewController::viewDidLoad() {
    setTitle("更多");
    BaseUIViewController::viewDidLoad();
    auto v = view();
    moreTableView_ = std::make_shared<platform::TableView>(v->bounds());
    // shared_from_this needs a shared_ptr that already owns this object, so this cannot move into
    // the constructor. The table gets weak pointers because this screen owns the table, and strong
    // ones would form a cycle.
    auto self = std::static_pointer_cast<MoreViewController>(shared_from_this());
    moreTableView_->setDataSource(std::weak_ptr<platform::TableViewDataSource>(self));
    moreTableView_->setDelegate(std::weak_ptr<platform::TableViewDelegate>(self));
    moreTableView_->setBackgroundColor(platform::Color::rgba(0.949, 0.949, 0.949));
    v->addSubview(moreTableView_);
}

void MoreViewController::viewDidLayoutSubviews() {
    BaseUIViewController::viewDidLayoutSubviews();
    // The tab bar lies over the foot of the screen: the menu ends above it,
    // so its last rows scroll into reach.
    if (!moreTableView_) return;
    platform::Rect frame = view()->bounds();
    // The lower bound of 0 keeps the frame from getting a negative height when the view is shorter
    // than the tab bar.
    frame.size.height = std::max(0.0, frame.size.height - TabViewController::kHeight);
    moreTableView_->setFrame(frame);
}

void MoreViewController::viewWillAppear(bool animated) {
    BaseUIViewController::viewWillAppear(animated);
    // The login row's text is chosen when its cell is built, so coming back from the login screen
    // needs a reload to show the new state.
    if (moreTableView_) moreTableView_->reloadData();
}

void MoreViewController::viewDidUnload() {
    // Other methods test moreTableView_ for null, since a version check or a logout can finish
    // after the table is dropped.
    moreTableView_.reset();
    BaseUIViewController::viewDidUnload();
}

int MoreViewController::numberOfRowsInSection(platform::TableView&, int section) {
    // These counts must match the filled entries of kRows and the branches of
    // didSelectRowAtIndexPath; a section out of range has no rows.
    static const int rows[4] = {1, 4, 2, 1};
    return section >= 0 && section < 4 ? rows[section] : 0;
}

std::shared_ptr<platform::View> MoreViewController::viewForHeaderInSection(platform::TableView&, int) {
    // An empty view that only separates the groups.
    return std::make_shared<platform::View>(platform::Rect{0, 0, 320, 1});
}

std::shared_ptr<platform::TableViewCell> MoreViewController::cellForRowAtIndexPath(platform::TableView&,
                                                                                   platform::IndexPath ip) {
    // Keeps the lookup inside kRows. It tests the array's bounds, not the section's own row count.
    if (ip.section < 0 || ip.section > 3 || ip.row < 0 || ip.row >= 4) return nullptr;
    const Row& row = kRows[ip.section][ip.row];
    auto cell = std::make_shared<platform::TableViewCell>(platform::TableViewCell::Style::Default, "tag");
    cell->setAccessoryType(platform::TableViewCell::AccessoryType::DisclosureIndicator);
    cell->setSelectionStyle(platform::TableViewCell::SelectionStyle::None);
    cell->setBackgroundView(std::make_shared<platform::ImageView>(platform::Image::named(row.background)));
    auto icon = std::make_shared<platform::ImageView>(platform::Image::named(row.icon));
    icon->setFrame(row.iconFrame);
    icon->setBackgroundColor(platform::Color::clear());
    cell->contentView()->addSubview(icon);
    auto label = std::make_shared<platform::Label>(platform::Rect{50, 8, 200, 30});
    label->setFont(platform::Font::boldSystemFont(17));
    label->setTextColor(platform::Color::rgba(0.2, 0.2, 0.2));
    label->setBackgroundColor(platform::Color::clear());
    // A row without a fixed label offers logout to a logged-in user and login to others.
    label->setText(row.label ? row.label : (loggedIn() ? "退出登录" : "登录Corvane"));
    cell->contentView()->addSubview(label);
    return cell;
}

void MoreViewController::didSelectRowAtIndexPath(platform::TableView& table, platform::IndexPath ip) {
    auto container = account::mainContainer();
    auto nav = navigationController();
    // Builds the screen by its registry name and pushes it. The lambda borrows nav by reference,
    // so it must not outlive this call.
    auto push = [&](const char* layout) {
        if (nav) nav->pushViewController(ScreenRegistry::make(layout), true);
    };
    // Stays true for rows that finish at once or push a screen; it is turned off where a login
    // view or the logout question comes up.
    bool deselect = true;
    if (ip.section == 0) {
        scanButtonTapped();
    } else if (ip.section == 1 && ip.row == 0) {
        if (loggedIn()) {
            push("opinionsViewController");
        } else if (container) {
            // The view name is set before the login view is shown, and it differs by row:
            // "opinionsView" here, "inviteView" and "login" further down. Without a container a
            // logged-out tap only deselects the row.
            container->setViewname("opinionsView");
            container->showLoginView();
            deselect = false;
        }
    } else if (ip.section == 1 && ip.row == 1) {
        platform::Application::shared().openURL(reviewURL());
    } else if (ip.section == 1 && ip.row == 2) {
        checkVersion();
    } else if (ip.section == 1 && ip.row == 3) {
        push("AboutViewController");
    } else if (ip.section == 2 && ip.row == 0) {
        push("AppRecomViewController");
    } else if (ip.section == 2 && ip.row == 1) {
        // Invitations (and, from them, the mobile binding) need an account.
        if (loggedIn()) {
            push("inviteViewController");
        } else if (container) {
            container->setViewname("inviteView");
            container->showLoginView();
            deselect = false;
        }
    } else if (ip.section == 3) {
        deselect = false;
        if (loggedIn()) {
            // Here the cancel button, index 0, is the yes and index 1 is the no, the reverse of
            // the update and scan alerts. Reordering the titles means changing
            // alertViewClickedButtonAtIndex too.
            auto alert = std::make_shared<platform::AlertView>(
                "", "确定是否退出登录？",
                std::weak_ptr<platform::AlertViewDelegate>(
                    std::static_pointer_cast<MoreViewController>(shared_from_this())),
                "是", std::vector<std::string>{"否"});
            alert->setTag(kLogoutAlertTag);
            alert->show();
        } else if (container) {
            container->setViewname("login");
            container->showLoginView();
        }
    }
    if (deselect) table.deselectRowAtIndexPath(ip, true);
}

// --- logout

void MoreViewController::logout() {
    LoginState::clear();
    // The second sign-in service keeps its authorisation apart; a logout
    // that left it would let the next login on this phone reuse it.
    SocialSignInKeys::forgetLarkAuthorisation();
    // Comes last, so that the rebuilt login row asks loggedIn() after the state has been cleared.
    if (moreTableView_) moreTableView_->reloadData();
}

void MoreViewController::alertViewClickedButtonAtIndex(platform::AlertView& alert, int index) {
    // The alerts share this one delegate method, so the tag decides what a button index means: 1
    // goes ahead for an update or a scan, 0 for logout and changing user.
    switch (alert.tag()) {
        case kUpdateAlertTag:
            if (index == 1) platform::Application::shared().openURL(productURL());
            break;
        case kLogoutAlertTag:
            if (index == 0) logout();
            break;
        case kScanAlertTag:
            // The address is tested again here because the alert for plain text carries the same
            // tag.
            if (index == 1 && isWebAddress(scannedText_)) platform::Application::shared().openURL(scannedText_);
            // Cleared whichever button was pressed, so the scanned text does not linger after its
            // alert.
            scannedText_.clear();
            break;
        case kChangeUserAlertTag:
            if (index == 0) {
                auto login = ScreenRegistry::make("LoginViewController");
                // The left item is switched off before the push, so the login screen does not come
                // up with it.
                if (auto screen = std::dynamic_pointer_cast<BaseUIViewController>(login))
                    screen->setShowLeftItem(false);
                if (auto loginScreen = std::dynamic_pointer_cast<platform::ViewController>(login)) {
                    if (auto nav = navigationController()) nav->pushViewController(loginScreen, false);
                }
            }
            break;
        default: break;
    }
}

// --- store

std::string MoreViewController::lookupURL() { return "http://" + storeHost() + "/lookup?id=" + storeAppId(); }

std::string MoreViewController::reviewURL() {
    // The itms-apps scheme makes iOS open the App Store app rather than the browser.
    return "itms-apps://" + storeHost() +
           "/WebObjects/MZStore.woa/wa/viewContentsUserReviews?type=Purple+Software&id=" + storeAppId();
}

std::string MoreViewController::productURL() {
    return "http://" + storeHost() + "/cn/app/Vaspo/id" + storeAppId() + "?mt=8";
}

bool MoreViewController::isNewerVersion(const std::string& local, const std::string& store) {
    auto a = versionParts(local);
    auto b = versionParts(store);
    // The shorter list is filled with zeros before the vectors are compared part by part. "1.9"
    // against "1.10" compares 9 with 10 and counts as newer, where a text comparison would not;
    // "2" against "2.0" is equal, so not newer.
    const size_t n = std::max(a.size(), b.size());
    a.resize(n, 0);
    b.resize(n, 0);
    return a < b;
}

void MoreViewController::checkVersion() {
    // A second tap replaces the first check, so one request at a time can answer and only one
    // result is shown.
    if (versionRequest_) versionRequest_->clearDelegatesAndCancel();
    versionRequest_ = NetHTTPRequest::requestWithURL(platform::URL::parse(lookupURL()));
    // A request that could not be made takes the same path as a failed one, so the user still gets
    // a message.
    if (!versionRequest_) {
        versionCheckFinished(std::nullopt);
        return;
    }
    versionRequest_->setRequestMethod("GET");
    versionRequest_->addRequestHeader("Content-Type", "application/json");
    versionRequest_->setTimeOutSeconds(150);
    versionRequest_->setDelegate(
        std::weak_ptr<NetHTTPRequestDelegate>(std::static_pointer_cast<MoreViewController>(shared_from_this())));
    versionRequest_->startAsynchronous();
}

void MoreViewController::requestFinished(const NetHTTPRequestPtr& request) {
    CORVANE_ASSERT_MAIN_THREAD();
    // Only the current request counts; a reply from one that has been replaced is dropped.
    if (request != versionRequest_) return;
    versionRequest_.reset();
    std::optional<std::string> storeVersion;
    // Another status than 200, or text that does not parse, leaves reply empty, and storeVersion
    // then stays unset down to versionCheckFinished.
    auto reply = request->responseStatusCode() == 200 ? JSONUtil::analyString(request->responseString()) : std::nullopt;
    if (reply && reply->isDictionary()) {
        const platform::Value& results = (*reply)["results"];
        if (results.isArray() && !results.empty()) {
            // With several results the last one is used. The array was tested for being non-empty,
            // so the index cannot wrap below zero.
            const platform::Value& version = results[results.size() - 1]["version"];
            // A version may come as a JSON string or as a number; other types count as no answer.
            if (version.isString() || version.isNumber()) storeVersion = version.stringValue();
        }
    }
    versionCheckFinished(storeVersion);
}

void MoreViewController::requestFailed(const NetHTTPRequestPtr& request) {
    CORVANE_ASSERT_MAIN_THREAD();
    if (request != versionRequest_) return;
    versionRequest_.reset();
    versionCheckFinished(std::nullopt);
}

void MoreViewController::versionCheckFinished(const std::optional<std::string>& storeVersion) {
    // Without the store's answer nothing is known about a newer version.
    if (!storeVersion || storeVersion->empty()) {
        CommunityServer::showFailure(std::nullopt);
        return;
    }
    // A bundle without a version reads as "", which compares as 0, so a store version above 0 then
    // counts as newer.
    const std::string local = platform::Bundle::main().infoValue("CFBundleVersion").value_or("");
    platform::logInfo("version check: local " + local + ", store " + *storeVersion);
    auto& defaults = platform::UserDefaults::standard();
    if (isNewerVersion(local, *storeVersion)) {
        // The outcome is also kept in the user defaults under "version", as the string "1" for an
        // update and "0" for none. A failed check returns earlier and leaves the last value alone.
        defaults.setObject(platform::Value("1"), "version");
        defaults.synchronize();
        auto alert =
            std::make_shared<platform::AlertView>("新版本更新可用", "",
                                                  std::weak_ptr<platform::AlertViewDelegate>(
                                                      std::static_pointer_cast<MoreViewController>(shared_from_this())),
                                                  "取消", std::vector<std::string>{"升级"});
        alert->setTag(kUpdateAlertTag);
        alert->show();
        if (moreTableView_) moreTableView_->reloadData();
    } else {
        defaults.setObject(platform::Value("0"), "version");
        defaults.synchronize();
        // This alert has only a closing button, so it needs neither delegate nor tag.
        auto alert = std::make_shared<platform::AlertView>("软件更新", "您的应用是最新版",
                                                           std::weak_ptr<platform::AlertViewDelegate>(), "确定");
        alert->show();
    }
}

// --- QR scanner

bool MoreViewController::isWebAddress(const std::string& text) {
    auto url = platform::URL::parse(text);
    if (!url) return false;
    std::string scheme = url->scheme();
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    return (scheme == "http" || scheme == "https") && !url->host().empty();
}

void MoreViewController::scanButtonTapped() {
    auto services = BarcodeServices::current();
    auto reader = services ? services->makeReader() : nullptr;
    // Without a barcode service or a reader the tap does nothing.
    if (!reader) return;
    auto self = std::static_pointer_cast<MoreViewController>(shared_from_this());
    reader->setReaderDelegate(std::weak_ptr<QRReaderDelegate>(self));
    reader->setScanCrop({0.15962441, 0.0875, 0.72769952, 0.73125});
    reader->setSupportedOrientationsMask(30);
    reader->setShowsQRControls(false);
    setOverlayPickerView(*reader);
    // Setting QR_CFG_ENABLE to 0 turns the QR_I25 symbology off in the scanner.
    if (auto scanner = reader->scanner()) scanner->setSymbology(QR_I25, QR_CFG_ENABLE, 0);

    auto back = platform::Button::create(platform::Button::Type::Custom, {0, 0, 53, 32});
    back->setTitle("返回");
    back->titleLabel()->setFont(platform::Font::systemFont(13));
    back->setBackgroundImage(platform::Image::named("btn_1.png"));
    back->setBackgroundImage(platform::Image::named("btn_1_h.png"), platform::ControlStateHighlighted);
    // The cast makes the target's type match the class named in the member pointer.
    back->addTarget(std::static_pointer_cast<BaseUIViewController>(self), &BaseUIViewController::leftItemClick,
                    platform::ControlEventTouchUpInside);
    reader->navigationItem()->setLeftBarButtonItem(platform::BarButtonItem::withCustomView(back));
    reader->setTitle("二维码扫描");
    if (auto nav = navigationController()) nav->pushViewController(reader, true);
}

void MoreViewController::setOverlayPickerView(QRReaderViewController& reader) {
    auto v = reader.view();
    // Looks exactly two levels down for the reader's own controls: buttons are removed, toolbars
    // only hidden. It runs before the overlay is added, so the overlay's views are not touched.
    for (auto& sub : v->subviews()) {
        for (auto& inner : sub->subviews()) {
            if (std::dynamic_pointer_cast<platform::Button>(inner))
                inner->removeFromSuperview();
            else if (std::dynamic_pointer_cast<platform::Toolbar>(inner))
                inner->setHidden(true);
        }
    }
    auto background = std::make_shared<platform::ImageView>(platform::Image::named("QRbg.png"));
    background->setFrame({0, -20, 320, 480});
    background->setBackgroundColor(platform::Color::clear());
    // The picture covers the camera view, so it lets touches through instead of taking them.
    background->setUserInteractionEnabled(false);
    v->addSubview(background);
    auto line = std::make_shared<MoreScanLineView>(platform::Image::named("line1.png"));
    line->setFrame({42, 68, 234, 7});
    line->setUserInteractionEnabled(false);
    // The scan line sweeps down the viewfinder every 4 seconds, for as long as it shows.
    platform::BasicAnimation sweep;
    // The movement is relative to the line's frame: starting at y 68, it travels 260 points and
    // reaches 328, at 65 points a second.
    sweep.keyPath = "transform.translation.y";
    sweep.fromValue = 0;
    sweep.toValue = 260;
    sweep.duration = 4;
    sweep.repeatCount = platform::kAnimationRepeatForever;
    line->animations().add(sweep, "animateLayer");
    v->addSubview(line);
}

void MoreViewController::imagePickerControllerDidFinishPickingMediaWithInfo(QRReaderViewController& reader,
                                                                            const QRReaderResult& info) {
    // Only the first symbol is used; a result without one leaves the scanner open.
    if (info.symbols.empty() || !info.symbols.front()) return;
    // What a code holds is the user's business: it is shown, never logged.
    const std::string text = info.symbols.front()->data();
    reader.dismissModalViewControllerAnimated(true);
    // Pops only while the reader is the top screen, so a result that comes after the user has left
    // cannot close another screen.
    if (auto nav = navigationController(); nav && nav->topViewController().get() == &reader)
        nav->popViewControllerAnimated(true);
    // The alert's callback gets only a button index, so the address has to wait here for the
    // answer.
    scannedText_ = text;
    auto self =
        std::weak_ptr<platform::AlertViewDelegate>(std::static_pointer_cast<MoreViewController>(shared_from_this()));
    std::shared_ptr<platform::AlertView> alert;
    if (isWebAddress(text)) {
        alert =
            std::make_shared<platform::AlertView>("打开链接？", text, self, "取消", std::vector<std::string>{"打开"});
    } else {
        alert = std::make_shared<platform::AlertView>("二维码内容", text, self, "确定");
    }
    alert->setTag(kScanAlertTag);
    alert->show();
}
