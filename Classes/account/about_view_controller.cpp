/*
 * Builds an about page of three fixed table rows and a recommended-apps page with a web view and a
 * button grid. On the about page, setting text goes into labels while the rows are built, and a
 * tap reads it back from those labels, so what is dialled or opened is what the row shows. On the
 * other page, loading the view starts only the web view; getRecommonApp is a separate call that
 * fills listData_ and then lays out the buttons. Each button's tag is its index in listData_,
 * which is how a press finds its store address.
 */
#include "Classes/account/about_view_controller.h"

#include "Classes/account/account_support.h"
#include "Classes/shell/common.h"
#include "Classes/shell/widgets/image_cache.h"
#include "Classes/shell/json_util.h"
#include "platform/foundation/main_thread_check.h"
#include "platform/foundation/text.h"
#include "platform/foundation/url.h"
#include "platform/ui/application.h"
#include "platform/ui/button.h"
#include "platform/ui/image.h"
#include "platform/ui/image_view.h"

namespace {

// Builds the captions and values of both pages. The clear background lets the cell or page colour
// show through, and without grey the label keeps its default text colour.
std::shared_ptr<platform::Label> makeLabel(const platform::Rect& frame, const std::string& text, double size,
                                           bool grey) {
    auto label = std::make_shared<platform::Label>(frame);
    label->setBackgroundColor(platform::Color::clear());
    label->setFont(platform::Font::systemFont(size));
    if (grey) label->setTextColor(platform::Color::gray());
    label->setText(text);
    return label;
}

}  // namespace

// --- about page

AboutViewController::AboutViewController() : BaseUIViewController("AboutViewController") {
    CORVANE_ASSERT_MAIN_THREAD();
}

AboutViewController::~AboutViewController() {
    CORVANE_ASSERT_MAIN_THREAD();
    // The web view exists only once a row has been selected, hence the check. Its getter hands out
    // shared ownership, so it may outlive this page; the delegate is cleared before loading stops
    // so that no callback reaches an object being destroyed.
    if (phoneCallWebView_) {
        phoneCallWebView_->setDelegate({});
        phoneCallWebView_->stopLoading();
    }
}

// Keeps only the host, dropping the scheme and path for display. A setting that does not parse as
// a URL gives an empty string.
std::string AboutViewController::siteHost() {
    auto url = platform::URL::parse(AppRecomViewController::siteURL());
    return url ? url->host() : std::string();
}

// A replacement setting should keep the hyphen right after a four-digit area code, since
// didSelectRowAtIndexPath removes it only at that position.
std::string AboutViewController::serviceNumber() { return account::setting("SERVICE_TEL", "0571-88886666"); }

void AboutViewController::viewDidLoad() {
    setTitle("关于我们");
    auto v = view();
    v->setBackgroundColor(platform::Color::rgba(0.949, 0.949, 0.949));
    aboutTableView_ = std::make_shared<platform::TableView>(platform::Rect{0, 0, 320, 340});
    aboutTableView_->setBackgroundColor(platform::Color::clear());
    // shared_from_this needs the page to be owned by a shared_ptr already, so this cannot move
    // into the constructor. The table gets weak pointers, because the page owns the table and
    // strong ones would form a cycle.
    auto self = std::static_pointer_cast<AboutViewController>(shared_from_this());
    aboutTableView_->setDataSource(std::weak_ptr<platform::TableViewDataSource>(self));
    aboutTableView_->setDelegate(std::weak_ptr<platform::TableViewDelegate>(self));
    v->addSubview(aboutTableView_);
    auto image1 = std::make_shared<platform::ImageView>(platform::Image::named("about_me_1.png"));
    image1->setFrame({95, 360, 57, 30});
    auto image2 = std::make_shared<platform::ImageView>(platform::Image::named("about_me_2.png"));
    image2->setFrame({160, 355, 87, 34});
    for (auto& image : {image1, image2}) {
        image->setBackgroundColor(platform::Color::clear());
        v->addSubview(image);
    }
    BaseUIViewController::viewDidLoad();
}

void AboutViewController::viewDidUnload() {
    // With the labels gone, the null checks in didSelectRowAtIndexPath make a tap do nothing until
    // the rows are built again.
    aboutTableView_.reset();
    urlLabel_.reset();
    telLabel_.reset();
    BaseUIViewController::viewDidUnload();
}

// The first row needs 140 points because its lowest caption ends at 85 + 35 = 120 and its icon at
// 25 + 94 = 119. All three rows take 140 + 40 + 40 = 220 of the table's 340 points, so they fit
// without scrolling.
std::optional<double> AboutViewController::heightForRowAtIndexPath(platform::TableView&, platform::IndexPath ip) {
    return ip.row == 0 ? 140 : 40;
}

// Makes a new cell on every call instead of reusing one, so urlLabel_ and telLabel_ refer to the
// cells built last.
std::shared_ptr<platform::TableViewCell> AboutViewController::cellForRowAtIndexPath(platform::TableView& table,
                                                                                    platform::IndexPath ip) {
    table.setScrollEnabled(false);
    auto cell = std::make_shared<platform::TableViewCell>(platform::TableViewCell::Style::Subtitle, "Cell");
    auto content = cell->contentView();
    if (ip.row == 0) {
        // Each caption before its value, so the page reads (and the outline
        // prints) them in pairs.
        content->addSubview(makeLabel({30, 25, 100, 35}, "Corvane", 19, false));
        content->addSubview(makeLabel({30, 55, 70, 35}, "版本号：", 14, true));
        content->addSubview(makeLabel({91, 55, 100, 35}, "2.0.0", 14, false));
        content->addSubview(makeLabel({30, 85, 70, 35}, "软件版权：", 14, true));
        content->addSubview(makeLabel({91, 85, 100, 35}, "Vaspo", 14, false));
        auto icon = std::make_shared<platform::ImageView>(platform::Image::named("Icon@2x.png"));
        icon->setFrame({190, 25, 94, 94});
        icon->layer().cornerRadius = 10;
        // The corner radius clips the icon's picture only when masking is on as well.
        icon->layer().masksToBounds = true;
        content->addSubview(icon);
        cell->setUserInteractionEnabled(false);
    } else if (ip.row == 1) {
        content->addSubview(makeLabel({30, 5, 75, 35}, "应用中心：", 14, true));
        urlLabel_ = makeLabel({96, 5, 170, 35}, siteHost(), 14, false);
        content->addSubview(urlLabel_);
        cell->setAccessoryType(platform::TableViewCell::AccessoryType::DisclosureIndicator);
    } else {
        content->addSubview(makeLabel({30, 0, 70, 35}, "客服电话：", 14, true));
        telLabel_ = makeLabel({96, 0, 120, 35}, serviceNumber(), 14, false);
        content->addSubview(telLabel_);
        cell->setAccessoryType(platform::TableViewCell::AccessoryType::DisclosureIndicator);
    }
    return cell;
}

// Every selection stops the previous request and replaces the web view, even for a row that does
// not use it. The view has no size and is never added to the page: it serves only to carry the
// tel: request.
void AboutViewController::didSelectRowAtIndexPath(platform::TableView& table, platform::IndexPath ip) {
    if (phoneCallWebView_) phoneCallWebView_->stopLoading();
    phoneCallWebView_ = std::make_shared<platform::WebView>(platform::Rect{});
    if (ip.row == 2 && telLabel_) {
        // The hyphen after the four-digit area code is no part of the number.
        std::string number = telLabel_->text();
        // The length test comes first so that index 4 exists. A 13-unit number with its hyphen at
        // index 4 becomes the first 4 units plus those from 5 on, 12 digits in all; any other form
        // is dialled as shown.
        if (platform::utf16Length(number) > 4 && platform::utf16UnitAt(number, 4) == u'-')
            number = platform::utf16Prefix(number, 4) + platform::utf16Suffix(number, 5);
        phoneCallWebView_->loadRequest("tel:" + number);
    } else if (ip.row == 1 && urlLabel_) {
        // The label holds only the host, so the scheme is put back here and the site opens at its
        // root.
        platform::Application::shared().openURL("http://" + urlLabel_->text());
    }
    table.deselectRowAtIndexPath(ip, true);
}

// --- recommended apps

AppRecomViewController::AppRecomViewController() : BaseUIViewController("AppRecomViewController") {
    CORVANE_ASSERT_MAIN_THREAD();
}

std::string AppRecomViewController::siteURL() { return account::setting("MOBILE_SITE", "http://m.community.invalid/"); }

void AppRecomViewController::viewDidLoad() {
    BaseUIViewController::viewDidLoad();
    setTitle("应用推荐");
    auto v = view();
    v->setBackgroundColor(platform::Color::rgba(0.949, 0.949, 0.949));
    webView_ = std::make_shared<platform::WebView>(platform::Rect{0, 0, 320, 460});
    v->addSubview(webView_);
    webView_->loadRequest(siteURL());
}

// Dropping the list leaves a non-array value, which indexButtonPressed checks for, so a late press
// does nothing.
void AppRecomViewController::viewDidUnload() {
    listData_ = platform::Value();
    BaseUIViewController::viewDidUnload();
}

// Waits for the reply before laying anything out. A failure is shown to the user and leaves the
// list and the grid as they were.
void AppRecomViewController::getRecommonApp() {
    auto reply = account::sendForm("URL_GetRecommonApp", {});
    if (!CommunityServer::isSuccess(reply)) {
        CommunityServer::showFailure(reply);
        return;
    }
    // The list starts as a plain Value and is reset to one on unload, so it must become an array
    // before anything is appended.
    if (!listData_.isArray()) listData_ = platform::Value::array();
    const platform::Value& list = (*reply)["list"];
    // A reply whose list member is not an array adds no entries, because the loop condition fails
    // at once.
    for (size_t i = 0; list.isArray() && i < list.size(); ++i) {
        const platform::Value& item = list[i];
        platform::Value entry = platform::Value::dictionary();
        for (const char* key : {"app_name", "app_image", "app_store_url", "app_local_url"})
            entry.set(key, item[key].copy());
        listData_.append(entry);
    }
    auto self = std::static_pointer_cast<AppRecomViewController>(shared_from_this());
    for (size_t i = 0; i < listData_.size(); ++i) {
        const platform::Value& entry = listData_[i];
        // Four columns: 60 points of button plus a 16-point gap make the 76 step, and the last
        // column ends at 16 + 228 + 60 = 304. Index 5 falls in column 1 of row 1, at x = 92 and y
        // = 16 + 92 = 108.
        const double x = 16 + 76 * static_cast<double>(i % 4);
        const double y = 16 + 92 * static_cast<double>(i / 4);
        auto button = platform::Button::create(platform::Button::Type::Custom, {x, y, 60, 60});
        button->setTag(static_cast<int>(i));
        button->addTarget(self, &AppRecomViewController::indexButtonPressed, platform::ControlEventTouchUpInside);
        // An entry whose picture cannot be had still gets a working button, with its name below.
        if (auto data = ImageCache::standard().getNSDataFromUrl(entry["app_image"].stringValue()))
            button->setImage(platform::Image::fromData(*data));
        button->setAccessibilityLabel(entry["app_name"].stringValue());
        auto label = makeLabel({x, y + 62, 60, 15}, entry["app_name"].stringValue(), 12, true);
        label->setTextAlignment(platform::TextAlignment::Center);
        view()->addSubview(button);
        view()->addSubview(label);
    }
}

void AppRecomViewController::indexButtonPressed(platform::Control& sender) {
    const int index = sender.tag();
    // The negative test must precede the cast, since -1 as size_t would be a huge index.
    if (!listData_.isArray() || index < 0 || static_cast<size_t>(index) >= listData_.size()) return;
    platform::Application::shared().openURL(listData_[static_cast<size_t>(index)]["app_store_url"].stringValue());
}
