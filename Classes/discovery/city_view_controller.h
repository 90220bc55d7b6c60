#pragma once
// The city screen "城市切换": the city the server reports for the device's
// network address (asked again each time its row is shown) and one button
// per city of the city list. A choice sets the application delegate's chosen
// city and pops the screen. A province and city picker is offered too; it
// stays hidden while nothing fills its province list. Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "Classes/shell/city_choice.h"
#include "Classes/shell/base_view_controller.h"
#include "platform/foundation/value.h"
#include "platform/ui/label.h"
#include "platform/ui/picker_view.h"
#include "platform/ui/table_view.h"

class CityViewController : public BaseUIViewController,
                           public CityListReloadable,
                           public platform::TableViewDataSource,
                           public platform::TableViewDelegate,
                           public platform::PickerViewDataSource,
                           public platform::PickerViewDelegate {
public:
    // The located city when the server cannot tell.
    static constexpr int kFallbackCityId = 383;
    static constexpr const char* kFallbackCityName = "杭州";
    static constexpr int kFallbackCityNumber = 291000;

    CityViewController();
    std::string className() const override { return "CityViewController"; }

    void viewDidLoad() override;
    void reloadCityTable() override;

    int numberOfRowsInSection(platform::TableView&, int) override { return 2; }
    std::shared_ptr<platform::TableViewCell> cellForRowAtIndexPath(platform::TableView& table,
                                                                   platform::IndexPath ip) override;
    std::optional<double> heightForRowAtIndexPath(platform::TableView&, platform::IndexPath ip) override;
    // Row 1 is 37 x ceil(n / 5) + 40 points high for n cities.
    static double cityRowHeight(size_t cities);
    // Where the button of city i sits in row 1.
    static platform::Rect cityButtonFrame(size_t i);

    void changeCity(platform::Control& sender);
    void switchCity();
    void selectCity();

    int numberOfComponentsInPickerView(platform::PickerView&) override { return 2; }
    int numberOfRowsInComponent(platform::PickerView&, int component) override;
    std::optional<std::string> titleForRow(platform::PickerView&, int row, int component) override;
    void didSelectRow(platform::PickerView&, int row, int component) override;
    // The province cache file of a province id: "province<id>.txt" for an
    // integer id, nothing for any other id.
    static std::optional<std::string> provinceFileName(const platform::Value& id);

    const platform::Value& customCityId() const { return customCityId_; }
    const std::string& customCityName() const { return customCityName_; }
    const platform::Value& customCityNumber() const { return customCityNumber_; }
    std::shared_ptr<platform::TableView> tableView() const { return tableView_; }
    std::shared_ptr<platform::View> viewCity() const { return viewCity_; }
    std::shared_ptr<platform::PickerView> pickerView() const { return pickerView_; }
    // Province entries {id, name, cityList}; nothing in the application fills it.
    platform::Value& provinceList() { return provinceList_; }

private:
    std::shared_ptr<CityViewController> self();
    void askLocatedCity();
    void choose(const platform::Value& id, const platform::Value& number, const std::string& name);

    std::shared_ptr<CityChoice> app() const { return appDelegate_.lock(); }
    // A plain reference: the delegate owns the window that shows this screen.
    std::weak_ptr<CityChoice> appDelegate_;
    platform::Value customCityId_, customCityNumber_;
    std::string customCityName_;
    std::shared_ptr<platform::TableView> tableView_;
    std::shared_ptr<platform::TableViewCell> localCityCell_;
    std::shared_ptr<platform::Button> customBtn_;
    std::shared_ptr<platform::View> viewCity_;
    std::shared_ptr<platform::PickerView> pickerView_;
    platform::Value provinceList_ = platform::Value::array();
};
