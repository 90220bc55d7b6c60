/*
 * Lets the user pick a city in one of three ways: the city the server locates, a button in the
 * grid of popular cities, or a province and city from a picker sheet. Each way ends in choose(),
 * which hands id, number and name to the object app() gives and leaves the screen. The first table
 * row asks the server for the located city as it is configured; the sheet fills in a province's
 * cities when one without any is selected, from a file or from the server. The requests are
 * synchronous and hold up the main thread until they end.
 */
#include "Classes/discovery/city_view_controller.h"

#include <cmath>

#include "Classes/shell/activity_indicator.h"
#include "Classes/shell/common.h"
#include "Classes/shell/json_util.h"
#include "platform/foundation/log.h"
#include "platform/foundation/main_thread_check.h"
#include "platform/ui/font.h"
#include "platform/ui/image.h"
#include "platform/ui/image_view.h"
#include "platform/ui/navigation_controller.h"

namespace {
// Finds the located city's label again inside localCityCell_. The grid's buttons use their index
// as tag, but they sit in another cell, so an index of 99 does not collide.
constexpr int kLocatedLabelTag = 99;
}

CityViewController::CityViewController() : BaseUIViewController("CityViewController") { CORVANE_ASSERT_MAIN_THREAD(); }

// Needs an owning shared_ptr, so it cannot be called from the constructor.
std::shared_ptr<CityViewController> CityViewController::self() {
    return std::static_pointer_cast<CityViewController>(shared_from_this());
}

void CityViewController::viewDidLoad() {
    auto me = self();
    auto v = view();
    // The layout's objects: the table, the located city row and the province sheet.
    tableView_ = std::make_shared<platform::TableView>(v->bounds());
    tableView_->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
    // The controller owns the table and the picker, so it is given to them as a weak pointer; an
    // owning one would form a cycle.
    tableView_->setDataSource(std::weak_ptr<platform::TableViewDataSource>(me));
    tableView_->setDelegate(std::weak_ptr<platform::TableViewDelegate>(me));
    tableView_->setSeparatorStyle(platform::TableView::SeparatorStyle::None);
    v->addSubview(tableView_);
    // Built once and returned for row 0 directly, outside the table's reuse, so its label and
    // button stay the same objects.
    localCityCell_ = std::make_shared<platform::TableViewCell>(platform::TableViewCell::Style::Default, "Local");
    localCityCell_->setSelectionStyle(platform::TableViewCell::SelectionStyle::None);
    auto heading = std::make_shared<platform::Label>(platform::Rect{9, 5, 200, 30});
    heading->setText("当前城市");
    heading->setFont(platform::Font::systemFont(18));
    heading->setBackgroundColor(platform::Color::clear());
    auto located = std::make_shared<platform::Label>(platform::Rect{9, 40, 150, 32});
    located->setTag(kLocatedLabelTag);
    located->setFont(platform::Font::systemFont(17));
    located->setBackgroundColor(platform::Color::clear());
    customBtn_ = platform::Button::create(platform::Button::Type::Custom, {230, 40, 80, 32});
    customBtn_->setTitle("切换");
    customBtn_->setTitleColor(platform::Color::white(0.2));
    customBtn_->setBackgroundImage(platform::Image::named("btn_4.png"));
    customBtn_->addTarget(me, &CityViewController::switchCity, platform::ControlEventTouchUpInside);
    for (const auto& sub : std::vector<std::shared_ptr<platform::View>>{heading, located, customBtn_})
        localCityCell_->contentView()->addSubview(sub);
    viewCity_ = std::make_shared<platform::View>(v->bounds());
    pickerView_ = std::make_shared<platform::PickerView>(platform::Rect{0, 40, 320, 216});
    pickerView_->setDataSource(std::weak_ptr<platform::PickerViewDataSource>(me));
    pickerView_->setDelegate(std::weak_ptr<platform::PickerViewDelegate>(me));
    viewCity_->addSubview(pickerView_);
    auto confirm = platform::Button::create(platform::Button::Type::Custom, {250, 5, 60, 30});
    confirm->setTitle("确定");
    confirm->addTarget(me, &CityViewController::selectCity, platform::ControlEventTouchUpInside);
    viewCity_->addSubview(confirm);
    v->addSubview(viewCity_);

    setTitle("城市切换");
    BaseUIViewController::viewDidLoad();
    tableView_->setBackgroundColor(platform::Color::rgba(0.949, 0.949, 0.949));
    tableView_->setOpaque(true);
    appDelegate_ = CityChoice::current();
    // The sheet is as large as the view and was added after the table, so it has to start hidden.
    viewCity_->setHidden(true);
    pickerView_->reloadAllComponents();
}

// Does nothing before viewDidLoad has made the table. Reloading configures the first row anew and
// so repeats the request for the located city.
void CityViewController::reloadCityTable() {
    if (tableView_) tableView_->reloadData();
}

// Rounds up to full rows of five, 37 points each, below 40 points of heading: 7 cities make 2 rows
// and 114 points, no cities make 40. The five and the 37 must match cityButtonFrame.
double CityViewController::cityRowHeight(size_t cities) { return 37.0 * ((cities + 4) / 5) + 40; }

// Fills row by row: index 7 is column 2 of row 1, counted from 0, at x 133 and y 84.
platform::Rect CityViewController::cityButtonFrame(size_t i) {
    return {9.0 + 62.0 * (i % 5), 47.0 + 37.0 * (i / 5), 54, 32};
}

std::optional<double> CityViewController::heightForRowAtIndexPath(platform::TableView&, platform::IndexPath ip) {
    if (ip.row == 0) return 80;
    return cityRowHeight(app() ? app()->cityList().size() : 0);
}

// Sets the three customCity fields together, from the reply or from the fallback, so they do not
// mix two cities. It runs whenever row 0 is configured, so also when that row scrolls back into
// view.
void CityViewController::askLocatedCity() {
    auto request = CommunityServer::formRequest("URL_IP");
    request->startSynchronous();
    auto reply = JSONUtil::analyData(request->responseData());
    if (CommunityServer::isSuccess(reply)) {
        customCityId_ = (*reply)["cityId"];
        customCityName_ = (*reply)["cityName"].stringValue();
        customCityNumber_ = (*reply)["cityNumber"];
    } else {
        customCityId_ = kFallbackCityId;
        customCityName_ = kFallbackCityName;
        customCityNumber_ = kFallbackCityNumber;
    }
}

std::shared_ptr<platform::TableViewCell> CityViewController::cellForRowAtIndexPath(platform::TableView& table,
                                                                                   platform::IndexPath ip) {
    if (ip.row == 0) {
        askLocatedCity();
        if (auto label = std::dynamic_pointer_cast<platform::Label>(localCityCell_->viewWithTag(kLocatedLabelTag)))
            label->setText(customCityName_);
        return localCityCell_;
    }
    auto cell = table.dequeueReusableCellWithIdentifier("Cell");
    if (!cell) {
        cell = std::make_shared<platform::TableViewCell>(platform::TableViewCell::Style::Default, "Cell");
        cell->setSelectionStyle(platform::TableViewCell::SelectionStyle::None);
    }
    // A row configured again shows exactly the current list.
    auto content = cell->contentView();
    while (!content->subviews().empty()) content->subviews().back()->removeFromSuperview();
    auto label = std::make_shared<platform::Label>(platform::Rect{9, 5, 100, 30});
    label->setText("热门城市");
    label->setFont(platform::Font::systemFont(18));
    label->setTextColor(platform::Color::black());
    label->setBackgroundColor(platform::Color::clear());
    content->addSubview(label);
    auto line = std::make_shared<platform::ImageView>(platform::Image::named("list_line.png"));
    line->setFrame({10, 37, 300, 1});
    content->addSubview(line);
    const platform::Value list = app() ? app()->cityList() : platform::Value();
    auto me = self();
    for (size_t i = 0; i < list.size(); ++i) {
        auto button = platform::Button::create(platform::Button::Type::Custom, cityButtonFrame(i));
        button->setBackgroundImage(platform::Image::named("btn_4.png"));
        button->setBackgroundImage(platform::Image::named("btn_h_4.png"), platform::ControlStateSelected);
        button->setTitle(list.at(i)["cityChinaName"].stringValue());
        button->titleLabel()->setFont(platform::Font::systemFont(17));
        button->setTitleColor(platform::Color::white(0.2));
        // changeCity uses the tag to look the city up in the list as it stands at the tap, so the
        // table has to be reloaded when that list changes.
        button->setTag(static_cast<int>(i));
        button->addTarget(me, &CityViewController::changeCity, platform::ControlEventTouchUpInside);
        content->addSubview(button);
    }
    return cell;
}

// The common end of the three ways. Without an app() nothing is stored, but the screen is still
// left.
void CityViewController::choose(const platform::Value& id, const platform::Value& number, const std::string& name) {
    if (app()) {
        app()->setCityId(id);
        app()->setCityNumber(number);
        app()->setCityName(name);
    }
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

void CityViewController::changeCity(platform::Control& sender) {
    hideMessage();
    if (!app()) return;
    // A negative tag is raised to 0 before the cast, which would otherwise turn it into a huge
    // index.
    const platform::Value& entry = app()->cityList().at(static_cast<size_t>(std::max(0, sender.tag())));
    if (!entry.isDictionary()) return;
    choose(entry["id"], entry["cityNumber"], entry["cityChinaName"].stringValue());
}

// Takes what askLocatedCity stored last, which is the fallback city if the request failed.
void CityViewController::switchCity() {
    platform::logInfo("city switch to the located city " + customCityId_.description() + " " + customCityName_ + " " +
                      customCityNumber_.description());
    choose(customCityId_, customCityNumber_, customCityName_);
}

// --- province sheet

int CityViewController::numberOfRowsInComponent(platform::PickerView& picker, int component) {
    if (component == 0) return static_cast<int>(provinceList_.size());
    // The rows of the second wheel depend on what the first has selected, so it must be reloaded
    // when the province changes, as didSelectRow does.
    const int province = picker.selectedRowInComponent(0);
    if (province < 0) return 0;
    return static_cast<int>(provinceList_.at(province)["cityList"].size());
}

std::optional<std::string> CityViewController::titleForRow(platform::PickerView& picker, int row, int component) {
    if (row < 0) return std::string();
    if (component == 0) return provinceList_.at(row)["name"].stringValue();
    const int province = picker.selectedRowInComponent(0);
    if (province < 0) return std::string();
    return provinceList_.at(province)["cityList"].at(row)["name"].stringValue();
}

std::optional<std::string> CityViewController::provinceFileName(const platform::Value& id) {
    // The id comes from a server reply and names a file: only a plain integer may.
    std::optional<int64_t> number;
    if (id.isInteger()) {
        number = id.longLongValue();
    } else if (id.isString()) {
        const std::string& text = id.asString();
        // Eighteen digits fit in 64 bits, the largest being 999999999999999999, so stoll below
        // cannot overflow and throw.
        if (text.empty() || text.size() > 18) return std::nullopt;
        for (char c : text)
            if (c < '0' || c > '9') return std::nullopt;
        // The file name is built from the number, not the text, so "007" and 7 share
        // province7.txt.
        number = std::stoll(text);
    }
    if (!number || *number < 0) return std::nullopt;
    return "province" + std::to_string(*number) + ".txt";
}

void CityViewController::didSelectRow(platform::PickerView& picker, int row, int component) {
    if (component != 0 || row < 0 || row >= static_cast<int>(provinceList_.size())) return;
    platform::Value province = provinceList_.at(row);
    platform::Value cities = province["cityList"];
    // A province whose cities are already there goes straight to the reload, so it is not fetched
    // again.
    if (cities.empty() && app()) {
        // The stored file is tried first. An id that yields no file name goes to the server, and
        // its reply is not written to a file.
        const auto file = provinceFileName(province["id"]);
        std::string text = file ? app()->readFile(*file) : std::string();
        if (common::isEmptyString(text)) {
            auto indicator = BPActivityIndicator::currentIndicator();
            indicator->displayActivity(std::nullopt);
            auto request = CommunityServer::formRequest("URL_getCitiesByProvinceId");
            request->setPostValue(province["id"], "province");
            request->startSynchronous();
            text = request->responseString().value_or("");
            indicator->hide();
        }
        auto reply = JSONUtil::analyString(text);
        // A failed reply returns before writeFile, so it is not stored as the province's list.
        if (!CommunityServer::isSuccess(reply)) {
            CommunityServer::showFailure(reply);
            return;
        }
        if (file) app()->writeFile(*file, text);
        // The three members copied are the ones titleForRow and selectCity read.
        for (const auto& city : (*reply)["city"].items()) {
            cities.append(platform::Value::dictionary(
                {{"id", city["id"]}, {"name", city["name"]}, {"cityNumber", city["cityNumber"]}}));
        }
    }
    // The row selected in the former list may not exist in the new one, so after the reload the
    // city wheel goes back to its top row.
    picker.reloadComponent(1);
    picker.selectRow(0, 1, true);
}

void CityViewController::selectCity() {
    const int province = pickerView_->selectedRowInComponent(0);
    const int city = pickerView_->selectedRowInComponent(1);
    // A wheel with nothing selected gives a negative row; the sheet then stays as it is.
    if (province < 0 || city < 0) return;
    hideMessage();
    const platform::Value& entry = provinceList_.at(province)["cityList"].at(city);
    if (!entry.isDictionary()) return;
    // Entries of the sheet keep the city's name under "name", those of the popular list under
    // "cityChinaName".
    choose(entry["id"], entry["cityNumber"], entry["name"].stringValue());
}
