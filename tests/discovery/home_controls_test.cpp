// The controls around the home list: the category and distance menus, the
// city title, the live filter and keyword search, voice input, the bar
// buttons, create-a-shop and the first-run help.

#include <sstream>
#include <thread>

#include "Classes/shell/screen_registry.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/outline.h"
#include "platform/ui/snapshot.h"
#include "tests/discovery/discovery_fixture.h"
#include "tests/support/builtin_text_metric.h"
#include "tests/support/golden.h"

namespace discoverytest {
namespace {

using Names = std::vector<std::string>;

TEST_F(DiscoveryTest, CategoryMenuPicksReloadPageOneAndSetTheButtonsForm) {
    auto near = launchToHome();
    ASSERT_TRUE(near);
    struct Case {
        const char* pick;
        const char* categoryId;
        double width;
    };
    for (const Case& c :
         {Case{"购物", "3", 65}, Case{"休闲娱乐", "1", 90}, Case{"全部分类", "0", 90}, Case{"全部分类", "0", 90}}) {
        SCOPED_TRACE(c.pick);
        const size_t before = requestCount("URL_searchStores");
        ASSERT_TRUE(driver_.tap(near->btnLeft()));
        ASSERT_TRUE(near->viewCon()->window());
        ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle(c.pick)));
        ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("确定")));
        EXPECT_FALSE(near->viewCon()->window());
        ASSERT_TRUE(settle(near));
        // A pick reloads page 1, also when the same row is picked again.
        EXPECT_EQ(requestCount("URL_searchStores"), before + 1);
        EXPECT_EQ(lastField("URL_searchStores", "categoryId"), c.categoryId);
        EXPECT_EQ(lastField("URL_searchStores", "pageoffset"), "1");
        EXPECT_EQ(near->btntext()->text(), c.pick);
        EXPECT_EQ(near->btnLeft()->frame().size.width, c.width);
        EXPECT_EQ(near->navigationItem()->leftBarButtonItem()->customView(), near->btnLeft());
    }
    // The menu opens on the row picked last.
    ASSERT_TRUE(driver_.tap(near->btnLeft()));
    EXPECT_EQ(near->pickerViewCon()->selectedRowInComponent(0), 0);
    // Closing with 取消 changes nothing and sends nothing.
    const size_t before = requestCount("URL_searchStores");
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("美食")));
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("取消")));
    EXPECT_FALSE(near->viewCon()->window());
    drain();
    EXPECT_EQ(requestCount("URL_searchStores"), before);
    EXPECT_EQ(near->btntext()->text(), "全部分类");
}

TEST_F(DiscoveryTest, DistanceMenuKeepsThePickedDistanceInTheButton) {
    auto near = launchToHome();
    ASSERT_TRUE(near);
    locate("杭州市");
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byText("楼外楼")));
    ASSERT_TRUE(driver_.back());
    ASSERT_FALSE(near->rangeButton()->isHidden());
    ASSERT_TRUE(settle(near));
    ASSERT_TRUE(driver_.tap(near->rangeButton()));
    EXPECT_EQ(near->pickerViewCon()->numberOfRowsInComponent(0), 4);
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("1000米")));
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("确定")));
    ASSERT_TRUE(settle(near));
    EXPECT_EQ(near->rangeButton()->currentTitle(), "1000米");
    EXPECT_EQ(near->rangeButton()->tag(), 1000);
    // The request keeps its fixed range.
    EXPECT_EQ(lastField("URL_searchStores", "range"), "50000");
}

TEST_F(DiscoveryTest, ChangingTheCityReloadsCategoriesAndShopsAndKeepsACategoryTheCityLacks) {
    auto near = launchToHome();
    ASSERT_TRUE(near);
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byText("杭州")));
    ASSERT_EQ(topClass(), "CityViewController");
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("上海")));
    ASSERT_EQ(topClass(), "NearViewController");
    ASSERT_TRUE(settle(near));
    EXPECT_EQ(app_->cityName(), "上海");
    EXPECT_EQ(lastField("URL_getCategory", "cityId"), "384");
    EXPECT_EQ(lastField("URL_searchStores", "cityNumber"), "200000");
    EXPECT_EQ(lastField("URL_searchStores", "categoryId"), "2");
    EXPECT_EQ(shopNames(near->arrayShop()), (Names{"南翔馒头店"}));
    EXPECT_EQ(near->logoText()->text(), "上海");

    // 北京's categories have no 美食: the current one stays and is sent.
    ASSERT_TRUE(driver_.tap(near->btnLeft()));
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("购物")));
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("确定")));
    ASSERT_TRUE(settle(near));
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byText("上海")));
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("北京")));
    ASSERT_TRUE(settle(near));
    EXPECT_EQ(lastField("URL_getCategory", "cityId"), "385");
    EXPECT_EQ(lastField("URL_searchStores", "categoryId"), "3");
    EXPECT_EQ(near->btntext()->text(), "购物");
    ASSERT_EQ(near->categoryList().size(), 3u);
    // The menu marks that category at its row in this city's list.
    ASSERT_TRUE(driver_.tap(near->btnLeft()));
    EXPECT_EQ(near->pickerViewCon()->selectedRowInComponent(0), 2);
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("取消")));

    // 美食 stays too; no row of 北京's menu is marked for it (its old row
    // number is 购物 here).
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byText("北京")));
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("上海")));
    ASSERT_TRUE(settle(near));
    ASSERT_TRUE(driver_.tap(near->btnLeft()));
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("美食")));
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("确定")));
    ASSERT_TRUE(settle(near));
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byText("上海")));
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("北京")));
    ASSERT_TRUE(settle(near));
    EXPECT_EQ(lastField("URL_searchStores", "categoryId"), "2");
    EXPECT_EQ(near->btntext()->text(), "美食");
    ASSERT_TRUE(driver_.tap(near->btnLeft()));
    EXPECT_EQ(near->pickerViewCon()->selectedRowInComponent(0), -1);
}

TEST_F(DiscoveryTest, TheLiveFilterNarrowsTheLoadedRowsAndSearchOpensTheKeywordSearch) {
    auto near = launchToHome();
    ASSERT_TRUE(near);
    near->tableView()->setContentOffset({0, 0});
    drain();
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byPlaceholder("输入Corvane名称")));
    EXPECT_TRUE(near->searhBar()->showsCancelButton());
    ASSERT_TRUE(driver_.type("婆"));
    EXPECT_EQ(shopNames(near->searchResults()), (Names{"外婆家"}));
    auto results = near->searchDisplayController()->searchResultsTableView();
    drain();
    ASSERT_EQ(results->visibleCells().size(), 1u);
    // Case-sensitive substring of the loaded pages only.
    near->filterContentForSearchText("外");
    EXPECT_EQ(shopNames(near->searchResults()), (Names{"楼外楼", "外婆家"}));
    near->filterContentForSearchText("婆");

    ASSERT_TRUE(driver_.pressReturn());
    auto list = topAs<StoreListViewController>();
    ASSERT_TRUE(list) << topClass();
    ASSERT_TRUE(settle(list));
    EXPECT_EQ(list->keyWord(), "婆");
    EXPECT_EQ(lastFieldNames("URL_searchStores"),
              (Names{"keyWord", "categoryId", "sortType", "pageoffset", "hitperpage", "cityNumber"}));
    EXPECT_EQ(lastField("URL_searchStores", "keyWord"), "婆");
    EXPECT_EQ(lastField("URL_searchStores", "categoryId"), "0");
    // A second later the home screen's live filter is put away.
    platform::RunLoop::main().runFor(platform::fromSeconds(1.1));
    EXPECT_FALSE(near->searchDisplayController()->isActive());
}

// What the outline shows of each list on the screen, in order: the first
// text of each row it lists, and whether the list shows a search field (with
// its text) and a cancel button.
struct ShownList {
    Names rows;
    std::string field;  // "(none)" without one
    bool cancel = false;
    bool operator==(const ShownList&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ShownList& l) {
    out << "{field " << l.field << (l.cancel ? " 取消" : "") << ", rows";
    for (const auto& r : l.rows) out << " " << r;
    return out << "}";
}

std::vector<ShownList> shownLists(const std::string& outline) {
    std::vector<ShownList> lists;
    std::istringstream in(outline);
    bool inList = false, rowNext = false;
    for (std::string line; std::getline(in, line);) {
        const bool top = !line.empty() && line[0] != ' ';
        const std::size_t at = line.find_first_not_of(' ');
        std::string shown = at == std::string::npos ? "" : line.substr(at);
        if (shown.rfind('@', 0) == 0) shown = shown.substr(shown.find(' ') + 1);  // its number
        if (top) {
            inList = shown == "table";
            if (inList) lists.push_back({{}, "(none)", false});
        } else if (inList && rowNext) {
            lists.back().rows.push_back(shown.substr(1, shown.size() - 2));
        } else if (inList && shown.rfind("field \"", 0) == 0) {
            lists.back().field = shown.substr(7, shown.find('"', 7) - 7);
        } else if (inList && shown == "button \"取消\"") {
            lists.back().cancel = true;
        }
        rowNext = inList && shown.rfind("row ", 0) == 0;
    }
    return lists;
}

// The number the outline gives the first list on the screen, as a person
// reads it to drag the list; a list whose middle is covered carries none.
std::string listNumber(const std::string& outline) {
    std::istringstream in(outline);
    for (std::string line; std::getline(in, line);) {
        if (line == "table") return "(the list carries no number)";
        if (line.rfind('@', 0) == 0 && line.substr(line.find(' ') + 1) == "table")
            return line.substr(0, line.find(' '));
    }
    return "(no list)";
}

// Pulled down to its search field, 外婆 typed: the user leaves the home list by
// the search key (the keyword search opens) or by the live filter's row (the
// shop's page opens), comes back at once, drags the list and switches tabs
// and back. The keyword search took the text along: the whole list is back,
// the same however soon the user comes back. A shop opened from the live
// filter: its search is still open, field, text, 取消 and rows, until 取消.
TEST_F(DiscoveryTest, AfterASearchTheHomeListIsAsTheUserLeftIt) {
    const Names firstFour = {"楼外楼", "外婆家", "知味观", "新白鹿"};
    const Names firstFive = {"楼外楼", "外婆家", "知味观", "新白鹿", "绿茶餐厅"};
    const std::vector<ShownList> wholeList = {{firstFive, "(none)", false}};
    const std::vector<ShownList> openSearch = {{{}, "外婆", true}, {{"外婆家"}, "(none)", false}};
    for (const bool bySearchKey : {true, false}) {
        SCOPED_TRACE(bySearchKey ? "left by the search key" : "left by the live filter's row");
        auto near = launchToHome();
        ASSERT_TRUE(near);
        driver_.runCommand("drag " + listNumber(driver_.describe()) + " 0 46");
        driver_.runCommand("tap 输入Corvane名称");
        EXPECT_EQ(shownLists(driver_.runCommand("type 外婆")),
                  (std::vector<ShownList>{{{}, "外婆|", true}, {{"外婆家"}, "(none)", false}}));
        if (bySearchKey) {
            driver_.runCommand("return");
            auto list = topAs<StoreListViewController>();
            ASSERT_TRUE(list) << topClass();
            ASSERT_TRUE(settle(list));
        } else {
            ASSERT_TRUE(driver_.selectRow({0, 0}, near->searchDisplayController()->searchResultsTableView()));
            ASSERT_EQ(topClass(), "StoreDetailViewController");
        }
        const std::vector<ShownList> left = bySearchKey ? wholeList : openSearch;
        EXPECT_EQ(shownLists(driver_.runCommand("back")), left);
        if (bySearchKey) {
            EXPECT_EQ(shownLists(driver_.runCommand("drag " + listNumber(driver_.describe()) + " 0 46")),
                      (std::vector<ShownList>{{firstFour, "外婆", false}}));
        }
        driver_.runCommand("tap 更多");
        EXPECT_EQ(shownLists(driver_.runCommand("tap 附近")), left);
        if (!bySearchKey) {
            EXPECT_EQ(shownLists(driver_.runCommand("tap 取消")), (std::vector<ShownList>{{firstFour, "外婆", false}}));
        }
        // Nothing is left to change it later.
        const std::string settled = driver_.describe();
        clock_.advance(platform::fromSeconds(2));
        drain();
        EXPECT_EQ(driver_.describe(), settled);
        platform::Application::resetForTesting();
        platform::RunLoop::main().reset();
    }
}

TEST_F(DiscoveryTest, VoiceTextIsAppendedWithoutFullStops) {
    auto near = launchToHome();
    ASSERT_TRUE(near);
    ASSERT_EQ(voice_->made.size(), 1u);
    auto dialog = voice_->made[0];
    EXPECT_EQ(dialog->initParam, "server_url=http://vox.corvane.invalid:1028/index.htm,appid=a93f0c6e");
    EXPECT_EQ(dialog->frame().origin, (platform::Point{20, 70}));
    EXPECT_EQ(dialog->engine, "sms");
    EXPECT_EQ(dialog->sampleRate, 16000);
    EXPECT_EQ(dialog->superview(), near->view());

    near->tableView()->setContentOffset({0, 0});
    drain();
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byAccessibilityLabel("语音")));
    EXPECT_EQ(dialog->startCount, 1);
    near->searhBar()->setText("楼。外");
    dialog->recognise("楼。");
    EXPECT_EQ(near->searhBar()->text(), "楼外楼");
    EXPECT_TRUE(near->searhBar()->isFirstResponder());
    // A result from the recogniser's own thread is placed on the main thread,
    // which the recogniser waits for.
    std::thread recogniser([&] {
        near->onResult(*dialog, platform::Value::array({platform::Value::dictionary({{"NAME", "。家"}})}));
    });
    EXPECT_TRUE(pump([&] { return near->searhBar()->text() == "楼外楼家"; }));
    recogniser.join();
    // A result without items changes nothing.
    near->onResult(*dialog, platform::Value::array());
    near->onResult(*dialog, platform::Value::array({platform::Value::dictionary({{"SCORE", "1"}})}));
    EXPECT_EQ(near->searhBar()->text(), "楼外楼家");
}

TEST_F(DiscoveryTest, VoiceSettingsComeFromTheStringTable) {
    std::string overlay = home_.file("voice.strings");
    {
        std::ofstream out(overlay);
        out << "\"VOX_SERVER_URL\" = \"http://127.0.0.1:1028/index.htm\";\n\"VOX_APPID\" = \"0badc0de\";\n";
    }
    startService();
    std::string error;
    // The service's overlay replaces the earlier one; add the voice keys to it.
    std::ifstream in(home_.file("community.strings"));
    std::string table((std::istreambuf_iterator<char>(in)), {});
    {
        std::ofstream out(overlay, std::ios::app);
        out << table;
    }
    ASSERT_TRUE(platform::Bundle::main().setStringsOverlay(overlay, &error)) << error;
    auto near = launchToHome();
    ASSERT_TRUE(near);
    ASSERT_EQ(voice_->made.size(), 1u);
    EXPECT_EQ(voice_->made[0]->initParam, "server_url=http://127.0.0.1:1028/index.htm,appid=0badc0de");
}

// The first run's help over the home list, its drawing missing from the
// bundle: a translucent dark layer with its text over the list.
TEST_F(DiscoveryTest, TheFirstRunHelpLooksAsItsGoldenPicture) {
    // Texts measured and drawn with the built-in metric and pixel font, the same on every machine.
    testsupport::BuiltinTextMetric metric;
    dismissHelp_ = false;
    auto near = launchToHome();
    ASSERT_TRUE(near);
    ASSERT_TRUE(near->helpButton());
    driver_.settle();
    const auto picture = platform::renderSnapshot(driver_.window(), 2);
    ASSERT_TRUE(picture);
    testsupport::expectGolden(*picture, driver_.window(), DISCOVERY_GOLDEN, "home_first_run_help");
}

TEST_F(DiscoveryTest, BarButtonsCreateAShopAfterLoginAndTheFirstRunHelp) {
    dismissHelp_ = false;
    auto near = launchToHome();
    ASSERT_TRUE(near);
    // The first run shows the help over everything; a tap anywhere removes it.
    EXPECT_TRUE(platform::UserDefaults::standard().boolForKey("firstLaunch"));
    auto screen = driver_.describe();
    EXPECT_EQ(screen.find("@1 button \"帮助\"\n"), screen.rfind("@")) << "only the help can be tapped\n" << screen;
    // What it covers is refused by name, as a person sees it hidden.
    driver_.setFailureHandler([](const std::string&) {});
    EXPECT_FALSE(driver_.tap(platform::ViewQuery::byTitle("更多")));
    EXPECT_NE(driver_.lastFailure().find("the Button \"帮助\" covers it"), std::string::npos) << driver_.lastFailure();
    driver_.setFailureHandler([](const std::string& m) { ADD_FAILURE() << m; });
    // It is seen as it takes the taps: dark with its text while its drawing is
    // missing, so the picture with it is not the one without it.
    for (const auto& e : platform::undrawnElements(driver_.window())) ADD_FAILURE() << "not drawn: " << e.line;
    const auto withHelp = platform::renderSnapshot(driver_.window());
    ASSERT_TRUE(withHelp);
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byText("帮助")));
    screen = driver_.describe();
    EXPECT_NE(screen.find("@1 [\"美食\"]"), std::string::npos) << screen;
    const auto withoutHelp = platform::renderSnapshot(driver_.window());
    ASSERT_TRUE(withoutHelp);
    EXPECT_NE(withHelp->pixels(), withoutHelp->pixels());

    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byAccessibilityLabel("设置")));
    EXPECT_EQ(topClass(), "MoreViewController");
    ASSERT_TRUE(driver_.back());

    // Not logged in: the login screen, with the form to follow.
    ASSERT_TRUE(driver_.tap(near->createButton()));
    EXPECT_EQ(topClass(), "LoginViewController");
    EXPECT_EQ(app_->mainViewConroller()->viewname(), "createstore");
    ASSERT_TRUE(driver_.back());
    LoginState::store("s", "10001", "tester", std::nullopt);
    ASSERT_TRUE(driver_.tap(near->createButton()));
    EXPECT_EQ(topClass(), "CreateStoreViewController");
}

}  // namespace
}  // namespace discoverytest
