// City switching: the located city row with its fallback, the city buttons'
// layout, choosing a city, and the province sheet with its cache files.

#include "platform/foundation/files.h"
#include "platform/foundation/paths.h"
#include "tests/discovery/discovery_fixture.h"

namespace discoverytest {
namespace {

class CityTest : public DiscoveryTest {
protected:
    // The picker's row button with that title (the city buttons below share titles).
    static std::shared_ptr<platform::View> pickerRow(const std::shared_ptr<platform::PickerView>& picker,
                                                     const std::string& title) {
        for (const auto& sub : picker->subviews()) {
            auto b = std::dynamic_pointer_cast<platform::Button>(sub);
            if (b && b->currentTitle() == title) return b;
        }
        return nullptr;
    }
    // ASSERT_* needs a void function, so this one records failures with EXPECT_* and may return
    // null; callers check the pointer before using it.
    std::shared_ptr<CityViewController> openCityScreen() {
        auto near = launchToHome();
        if (!near) return nullptr;
        EXPECT_TRUE(driver_.tap(platform::ViewQuery::byText("杭州")));
        auto city = topAs<CityViewController>();
        EXPECT_TRUE(city) << topClass();
        return city;
    }
};

TEST_F(CityTest, CityButtonsLayOutFiveToALine) {
    // The height is 40 plus 37 for each started line of five: 5 cities give 40 + 37 = 77, and a
    // sixth starts a second line, 40 + 2 * 37 = 114.
    EXPECT_EQ(CityViewController::cityRowHeight(0), 40);
    EXPECT_EQ(CityViewController::cityRowHeight(5), 77);
    EXPECT_EQ(CityViewController::cityRowHeight(6), 114);
    // Index 5 wraps to the first column, so x is 9 again and y is 47 + 37 = 84; index 6 is one
    // column on, at x = 9 + 62 = 71.
    EXPECT_EQ(CityViewController::cityButtonFrame(0), (platform::Rect{9, 47, 54, 32}));
    EXPECT_EQ(CityViewController::cityButtonFrame(5), (platform::Rect{9, 84, 54, 32}));
    EXPECT_EQ(CityViewController::cityButtonFrame(6), (platform::Rect{71, 84, 54, 32}));

    auto city = openCityScreen();
    ASSERT_TRUE(city);
    EXPECT_EQ(city->title(), "城市切换");
    auto table = city->tableView();
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 0}).size.height, 80);
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 1}).size.height, 114) << "6 seed cities";
    auto shenzhen = std::dynamic_pointer_cast<platform::Button>(driver_.find(platform::ViewQuery::byTitle("深圳")));
    ASSERT_TRUE(shenzhen);
    EXPECT_EQ(shenzhen->frame(), (platform::Rect{9, 84, 54, 32}));
    EXPECT_EQ(shenzhen->tag(), 5);
    ASSERT_TRUE(driver_.tap(shenzhen));
    EXPECT_EQ(app_->cityName(), "深圳");
    EXPECT_EQ(app_->cityId().intValue(), 388);
    EXPECT_EQ(app_->cityNumber().intValue(), 518000);
    EXPECT_EQ(topClass(), "NearViewController");
}

TEST_F(CityTest, TheLocatedCityRowAsksTheServerEachTimeAndFallsBackToHangzhou) {
    auto city = openCityScreen();
    ASSERT_TRUE(city);
    ASSERT_EQ(requestCount("URL_IP"), 1u);
    EXPECT_EQ(service_->requests("URL_IP")[0].method, "GET");
    EXPECT_TRUE(service_->requests("URL_IP")[0].fields.empty());
    EXPECT_EQ(city->customCityName(), "杭州");

    // A reload (as when a new city list arrives) asks again.
    city->reloadCityTable();
    // The outline text itself is not used. The count read next must be 2: one request from opening
    // the screen, one from the reload.
    driver_.describe();
    EXPECT_EQ(requestCount("URL_IP"), 2u);

    // Away to 上海; with the server refusing, the located row falls back to 杭州.
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("上海")));
    EXPECT_EQ(app_->cityNumber().intValue(), 200000);
    // Set before the screen is opened again, since opening it sends the request; the two requests
    // already counted were made without the fault.
    service_->setFault("URL_IP", community::Fault::refuse(0, "未知"));
    // The home title now reads 上海, so openCityScreen, which launches anew and taps 杭州, does not
    // fit here.
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byText("上海")));
    city = topAs<CityViewController>();
    ASSERT_TRUE(city);
    drain();
    EXPECT_EQ(city->customCityName(), "杭州");
    EXPECT_TRUE(platform::shownPanels().empty()) << alertMessage();
    // The app held 上海 (200000) until this tap, so the values below show that the fallback brings
    // its own id and number along with the name.
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("切换")));
    EXPECT_EQ(app_->cityName(), "杭州");
    EXPECT_EQ(app_->cityId().intValue(), 383);
    EXPECT_EQ(app_->cityNumber().intValue(), 291000);
}

TEST_F(CityTest, TheBackButtonKeepsTheChosenCity) {
    auto city = openCityScreen();
    ASSERT_TRUE(city);
    ASSERT_TRUE(driver_.back());
    EXPECT_EQ(app_->cityName(), "杭州");
    EXPECT_EQ(topClass(), "NearViewController");
}

TEST_F(CityTest, ProvinceCacheFilesAreNamedOnlyByAnIntegerId) {
    struct Case {
        platform::Value id;
        std::optional<std::string> file;
    };
    const Case cases[] = {
        {11, "province11.txt"},
        {"31", "province31.txt"},
        {"../../x", std::nullopt},
        {"1/2", std::nullopt},
        {"1a", std::nullopt},
        {"", std::nullopt},
        {-3, std::nullopt},
        {1.5, std::nullopt},
        {platform::Value(), std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    // The id becomes part of a file name in the documents directory, so a number or digit text
    // such as 11 or "31" passes, while separators, letters, an empty text, a minus sign, a
    // fraction and a null value give no name. Twenty digits are more than a 64-bit integer holds
    // and are refused too. The description tells which case failed, as all of them share this
    // line.
    for (const Case& c : cases) EXPECT_EQ(CityViewController::provinceFileName(c.id), c.file) << c.id.description();
}

TEST_F(CityTest, TheProvinceSheetLoadsAProvincesCitiesOnceAndCachesThem) {
    auto city = openCityScreen();
    ASSERT_TRUE(city);
    EXPECT_TRUE(city->viewCity()->isHidden());
    // The empty cityList leaves the province without cities, so tapping it has to ask the server.
    // The entry goes straight into the controller's list, and the picker shows a row for it after
    // the reload below.
    city->provinceList().append(
        platform::Value::dictionary({{"id", 11}, {"name", "浙江"}, {"cityList", platform::Value::array()}}));
    city->viewCity()->setHidden(false);
    auto picker = city->pickerView();
    picker->reloadAllComponents();
    drain();
    ASSERT_TRUE(driver_.tap(pickerRow(picker, "浙江")));
    EXPECT_EQ(requestCount("URL_getCitiesByProvinceId"), 1u);
    EXPECT_EQ(lastField("URL_getCitiesByProvinceId", "province"), "11");
    // Component 1 holds the cities of the province tapped in component 0; its first row is
    // selected without a tap.
    EXPECT_EQ(picker->numberOfRowsInComponent(1), 2);
    EXPECT_EQ(picker->selectedRowInComponent(1), 0);
    const std::string cached = platform::joinPath(platform::documentsDirectory(), "province11.txt");
    EXPECT_TRUE(platform::fileExists(cached));

    ASSERT_TRUE(driver_.tap(pickerRow(picker, "宁波")));
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("确定")));
    EXPECT_EQ(app_->cityName(), "宁波");
    EXPECT_EQ(app_->cityNumber().intValue(), 315000);

    // A province whose id is no integer is asked for but never cached.
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byText("宁波")));
    city = topAs<CityViewController>();
    ASSERT_TRUE(city);
    // provinceFileName gives nullopt for an id like this one, and the service's refusal reaches
    // the user as the alert checked below.
    city->provinceList().append(
        platform::Value::dictionary({{"id", "../x"}, {"name", "坏"}, {"cityList", platform::Value::array()}}));
    city->viewCity()->setHidden(false);
    city->pickerView()->reloadAllComponents();
    drain();
    ASSERT_TRUE(driver_.tap(pickerRow(city->pickerView(), "坏")));
    EXPECT_EQ(alertMessage(), "省份不存在");
    ASSERT_TRUE(driver_.answer("确定"));
    EXPECT_FALSE(platform::fileExists(platform::joinPath(platform::documentsDirectory(), "../x.txt")));
}

}  // namespace
}  // namespace discoverytest
