// The home list: what a person sees after the splash, the page request's
// fields, the reply outcomes, paging and superseded requests.

#include "Classes/shell/json_util.h"
#include "platform/ui/outline.h"
#include "tests/discovery/discovery_fixture.h"

namespace discoverytest {
namespace {

using Names = std::vector<std::string>;

// Walks the first launch from request to screen and back: which category and shop requests went
// out, what the controller holds, what the driver's text dump shows, and that returning from a
// shop's page sends nothing new. The request counts are checked at exactly 1, so a duplicate load
// on launch fails here too.
TEST_F(DiscoveryTest, AfterTheSplashTheHomeListShowsTheShopsOfHangzhouInItsFoodCategory) {
    auto near = launchToHome();
    ASSERT_TRUE(near);
    // One category request for the chosen city, then "美食" is selected.
    ASSERT_EQ(requestCount("URL_getCategory"), 1u);
    EXPECT_EQ(lastField("URL_getCategory", "cityId"), "383");
    // An ASSERT, because the lines below index into the list; with a shorter list they would fail
    // for a reason that has nothing to do with the category's content.
    ASSERT_GE(near->categoryList().size(), 2u);
    EXPECT_EQ(near->categoryList().at(0)["categoryName"].stringValue(), "全部分类");
    EXPECT_EQ(near->categoryList().at(0)["categoryId"].stringValue(), "0");
    EXPECT_EQ(near->btntext()->text(), "美食");
    // The button's tag and the categoryId field sent further down are both 2, so the button and
    // the request must agree on the selected category.
    EXPECT_EQ(near->btnLeft()->tag(), 2);
    EXPECT_EQ(near->btnLeft()->frame().size.width, 65);

    // Not located: no range, no position.
    ASSERT_EQ(requestCount("URL_searchStores"), 1u);
    // Two vectors are compared, so the order of the fields counts as well as their names. An
    // added, dropped or moved field fails here even when its value would be right.
    EXPECT_EQ(lastFieldNames("URL_searchStores"),
              (Names{"categoryId", "sortType", "pageoffset", "hitperpage", "cityNumber"}));
    EXPECT_EQ(lastField("URL_searchStores", "categoryId"), "2");
    EXPECT_EQ(lastField("URL_searchStores", "pageoffset"), "1");
    EXPECT_EQ(lastField("URL_searchStores", "hitperpage"), "20");
    // The same city goes out under two different numbers: 383 as cityId in the category request,
    // 291000 as cityNumber in the shop search. Swapping them would break one of the two requests.
    EXPECT_EQ(lastField("URL_searchStores", "cityNumber"), "291000");

    // 15 shops are fewer than the 20 asked for per page, so page 1 is also the last page, and the
    // footer is expected to be hidden below.
    EXPECT_EQ(near->arrayShop().size(), 15u);
    const auto& first = near->arrayShop().at(0);
    EXPECT_EQ(first["shopId"].stringValue(), "101");
    // Pins the type as well as the text: the id has to stay a string in the stored row.
    EXPECT_TRUE(first["shopId"].isString());
    for (const char* key : {"shopLogo", "shopName", "address", "tel", "lon", "lat", "pingTotal", "hotDegree"})
        EXPECT_TRUE(first.contains(key)) << key;
    std::string screen = driver_.describe();
    EXPECT_NE(screen.find("(title view @2 \"杭州\")"), std::string::npos) << screen;
    // A row opens the shop's page, and says so.
    const std::size_t row = screen.find(" row 0.0 >\n");
    ASSERT_NE(row, std::string::npos) << screen;
    // Cuts out the line after the row marker: the first newline at or after the marker, plus one,
    // is where that line starts, and the next newline ends it. The leading spaces are skipped
    // before comparing, so the nesting depth in the dump does not matter.
    const std::size_t next = screen.find('\n', row) + 1;
    const std::string shows = screen.substr(next, screen.find('\n', next) - next);
    EXPECT_EQ(shows.substr(shows.find_first_not_of(' ')), "\"楼外楼\"") << screen;
    EXPECT_NE(screen.find("\"杭州市西湖区测试路1号\"\n"), std::string::npos) << screen;
    EXPECT_TRUE(near->moreView()->isHidden()) << "15 of 15 shown";
    EXPECT_TRUE(near->imageView1()->isHidden());
    // The search bar sits just above the visible rows.
    EXPECT_EQ(near->tableView()->contentOffset().y, 46);

    // Coming back with the same city reloads nothing.
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byText("楼外楼")));
    EXPECT_EQ(topClass(), "StoreDetailViewController");
    ASSERT_TRUE(driver_.back());
    EXPECT_EQ(requestCount("URL_searchStores"), 1u);
    EXPECT_EQ(requestCount("URL_getCategory"), 1u);
}

// Runs the home list through four locations. The position goes out only for "杭州市"; another city
// does not count, and neither does "杭州" without its suffix, so the located name has to match in
// full.
TEST_F(DiscoveryTest, ThePositionIsSentOnlyWhenTheDeviceIsLocatedInTheChosenCity) {
    struct Case {
        const char* located;  // nullptr: not located
        bool sendsPosition;
        bool distanceButton;
    };
    const Case cases[] = {
        {nullptr, false, false}, {"杭州市", true, true}, {"上海市", false, false}, {"杭州", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.located ? c.located : "not located");
        auto near = launchToHome();
        ASSERT_TRUE(near);
        // The location arrives after the launch has already loaded the list, so a pull is needed
        // to make a new request that can carry it.
        if (c.located) locate(c.located, 30.27, 120.15);
        ASSERT_TRUE(driver_.pull());
        ASSERT_TRUE(settle(near));
        Names expected = {"categoryId", "sortType", "pageoffset", "hitperpage", "cityNumber"};
        // Offset 2 puts the three fields right after sortType, giving categoryId, sortType, range,
        // lon, lat, pageoffset, hitperpage, cityNumber.
        if (c.sendsPosition) expected.insert(expected.begin() + 2, {"range", "lon", "lat"});
        EXPECT_EQ(lastFieldNames("URL_searchStores"), expected);
        if (c.sendsPosition) {
            EXPECT_EQ(lastField("URL_searchStores", "range"), "50000");
            // Compared as numbers, so the test does not depend on how many digits the request
            // writes.
            EXPECT_DOUBLE_EQ(std::stod(lastField("URL_searchStores", "lon")), 120.15);
            EXPECT_DOUBLE_EQ(std::stod(lastField("URL_searchStores", "lat")), 30.27);
        }
        // The distance button follows the located city at the next appearance.
        ASSERT_TRUE(driver_.tap(platform::ViewQuery::byText("楼外楼")));
        ASSERT_TRUE(driver_.back());
        EXPECT_EQ(!near->rangeButton()->isHidden(), c.distanceButton);
        // Each case launches the app afresh. Without these resets the next case would start with
        // this one's screens, pending work and recorded requests.
        platform::Application::resetForTesting();
        platform::RunLoop::main().reset();
        service_->clearRequests();
    }
}

// Sends one open home screen through seven kinds of bad or odd reply. The cases share that screen,
// so each has to leave it as it was found: alert answered, fault cleared, same rows.
TEST_F(DiscoveryTest, ReplyOutcomesOfThePageRequest) {
    const std::string network = platform::Bundle::main().localizedString("ERR_NETWORK", "");
    struct Case {
        const char* name;
        community::Fault fault;
        std::string message;
    };
    // An empty message means that no alert is expected. A refusal shows the server's own text when
    // there is one and falls back to the network text when it is empty; a reply code sent as text
    // raises no alert.
    const Case cases[] = {
        {"refused with a message", community::Fault::refuse(0, "服务器正忙"), "服务器正忙"},
        {"refused without a message", community::Fault::refuse(0, ""), network},
        {"code as text", community::Fault::of(community::Fault::Kind::CodeAsText), ""},
        {"not JSON", community::Fault::of(community::Fault::Kind::NotJson), network},
        {"server error page", community::Fault::of(community::Fault::Kind::ServerError), network},
        {"empty body", community::Fault::of(community::Fault::Kind::Empty), network},
        {"connection dropped", community::Fault::of(community::Fault::Kind::Drop), network},
    };
    auto near = launchToHome();
    ASSERT_TRUE(near);
    const Names before = shopNames(near->arrayShop());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service_->setFault("URL_searchStores", c.fault);
        ASSERT_TRUE(driver_.pull());
        ASSERT_TRUE(settle(near));
        if (c.message.empty()) {
            EXPECT_TRUE(platform::shownPanels().empty()) << alertMessage();
        } else {
            // An ASSERT, because the message is not empty in this branch: passing it means an
            // alert is up, which the lines below rely on when they take the last panel.
            ASSERT_EQ(alertMessage(), c.message);
            EXPECT_EQ(platform::shownPanels().back()->buttonTitleAtIndex(0), "确定");
            EXPECT_TRUE(platform::shownPanels().back()->title().empty());
            ASSERT_TRUE(driver_.answer("确定"));
        }
        // The old rows stay after a failure.
        EXPECT_EQ(shopNames(near->arrayShop()), before);
        // Both spinners must stop and the page index must stay at 1, or the next pull could be
        // ignored or ask for the wrong page.
        EXPECT_FALSE(near->refreshView()->isLoading());
        EXPECT_FALSE(near->moreView()->isLoading());
        EXPECT_EQ(near->pageIndex(), 1);
        service_->clearFaults();
    }
}

TEST_F(DiscoveryTest, PagingHidesTheFooterAtTheLastPageAndAsksForAFailedPageAgain) {
    // With pages of 20, 40 shops end exactly with page 2, while 41 leave one shop for a page 3.
    // The pair catches a footer rule that is off by one at a full last page.
    for (int total : {40, 41}) {
        SCOPED_TRACE(total);
        startService(manyShopsFixtures(total));
        auto near = launchToHome();
        ASSERT_TRUE(near);
        EXPECT_EQ(near->arrayShop().size(), 20u);
        EXPECT_FALSE(near->moreView()->isHidden());

        // A refused page 2: the next pull asks for page 2 again.
        service_->setFault("URL_searchStores", community::Fault::refuse(0, "忙", false));
        ASSERT_TRUE(driver_.pullUp());
        ASSERT_TRUE(settle(near));
        EXPECT_EQ(lastField("URL_searchStores", "pageoffset"), "2");
        ASSERT_TRUE(driver_.answer("确定"));
        service_->clearFaults();
        ASSERT_TRUE(driver_.pullUp());
        ASSERT_TRUE(settle(near));
        // Still 2, not 3: the refused attempt must not move the page counter, or shops 21 to 40
        // would be skipped.
        EXPECT_EQ(lastField("URL_searchStores", "pageoffset"), "2");
        EXPECT_EQ(near->pageoffset(), 2);
        EXPECT_EQ(near->arrayShop().size(), 40u);
        // Index 39 holds "店39", which shows that page 2 was appended after page 1 in order.
        EXPECT_EQ(near->arrayShop().at(39)["shopName"].stringValue(), "店39");
        EXPECT_EQ(near->moreView()->isHidden(), total == 40);
        EXPECT_FALSE(near->moreView()->isLoading());

        // Pull to refresh starts again from page 1 and replaces the list.
        ASSERT_TRUE(driver_.pull());
        ASSERT_TRUE(settle(near));
        EXPECT_EQ(lastField("URL_searchStores", "pageoffset"), "1");
        // 20 rather than 60: page 1 replaces the 40 rows already loaded instead of being added to
        // them.
        EXPECT_EQ(near->arrayShop().size(), 20u);
        platform::Application::resetForTesting();
        platform::RunLoop::main().reset();
        service_->stop();
    }
}

// The counterpart of a refusal with code 0, which keeps the old rows: code 1 with no message
// counts as an answer, so the rows are cleared and the empty image appears.
TEST_F(DiscoveryTest, AnEmptyFirstPageEmptiesTheListAndShowsTheEmptyImage) {
    auto near = launchToHome();
    ASSERT_TRUE(near);
    // A category pick whose reply says "found, but nothing".
    ASSERT_TRUE(driver_.tap(near->btnLeft()));
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("生活服务")));
    service_->setFault("URL_searchStores", community::Fault::refuse(1, ""));
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("确定")));
    ASSERT_TRUE(settle(near));
    // The list must remain an array, not turn into a null value, when it has no entries.
    EXPECT_TRUE(near->arrayShop().isArray());
    EXPECT_EQ(near->arrayShop().size(), 0u);
    EXPECT_FALSE(near->imageView1()->isHidden());
}

TEST_F(DiscoveryTest, OnlyTheLatestPageRequestIsHeard) {
    auto near = launchToHome();
    ASSERT_TRUE(near);
    // The first reload is held by the server; a category pick supersedes it.
    service_->setFault("URL_searchStores", community::Fault::of(community::Fault::Kind::Hold, 1));
    ASSERT_TRUE(driver_.pull());
    // Makes sure the first request has reached the server before the pick is made; otherwise the
    // two could overlap in a different order and the test would prove nothing.
    ASSERT_TRUE(service_->waitForHeld(1));
    ASSERT_TRUE(driver_.tap(near->btnLeft()));
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("购物")));
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("确定")));
    ASSERT_TRUE(settle(near));
    EXPECT_EQ(lastField("URL_searchStores", "categoryId"), "3");
    const Names shopping = shopNames(near->arrayShop());
    ASSERT_EQ(shopping.size(), 4u);
    // Three requests: the launch, the held pull and the category pick.
    EXPECT_EQ(requestCount("URL_searchStores"), 3u);
    // The cancelled request's reply, let go now, changes nothing.
    service_->releaseHeld();
    drain();
    // A late reply that was still heard would show up as replaced rows or as an alert, so both are
    // checked.
    EXPECT_EQ(shopNames(near->arrayShop()), shopping);
    EXPECT_TRUE(platform::shownPanels().empty()) << alertMessage();
}

}  // namespace
}  // namespace discoverytest
