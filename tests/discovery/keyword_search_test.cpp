// The keyword search: its request, paging, the search bar's Search and
// Cancel, the nothing-found prompt, create-a-shop and a city change.

#include "tests/discovery/discovery_fixture.h"

namespace discoverytest {
namespace {

using Names = std::vector<std::string>;

// Reaches the result list the way a user does: launch to the home list, put the keyword in its
// bar, fire the bar's Search callback, then take the controller on top. search() returns null when
// the home list does not come up or another screen is on top, so callers assert on the result
// before using it.
class KeywordSearchTest : public DiscoveryTest {
protected:
    std::shared_ptr<StoreListViewController> search(const std::string& keyword) {
        auto near = launchToHome();
        if (!near) return nullptr;
        near->searhBar()->setText(keyword);
        near->searchBarSearchButtonClicked(*near->searhBar());
        auto list = topAs<StoreListViewController>();
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value. A list that fails to settle is therefore reported but still returned.
        EXPECT_TRUE(list) << topClass();
        if (list) {
            EXPECT_TRUE(settle(list));
        }
        return list;
    }
};

// An empty keyword is still a search: the keyWord field is sent with no text, category 0 goes with
// it, and the first 20 of the city's 24 shops come back, so the footer stays visible.
TEST_F(KeywordSearchTest, AnEmptyKeywordIsSentAsAnEmptyField) {
    auto list = search("");
    ASSERT_TRUE(list);
    EXPECT_EQ(lastFieldNames("URL_searchStores"),
              (Names{"keyWord", "categoryId", "sortType", "pageoffset", "hitperpage", "cityNumber"}));
    EXPECT_EQ(lastField("URL_searchStores", "keyWord"), "");
    EXPECT_EQ(lastField("URL_searchStores", "categoryId"), "0");
    EXPECT_EQ(lastField("URL_searchStores", "cityNumber"), "291000");
    EXPECT_EQ(list->arrayShop().size(), 20u);
    EXPECT_FALSE(list->moreView()->isHidden()) << "24 shops in 杭州";
    EXPECT_TRUE(list->viewCreate()->isHidden());
    EXPECT_EQ(list->title(), "搜索结果");
    EXPECT_EQ(list->searhBar()->text(), "");
}

// Takes one result list through three searches: a hit, a miss started by the return key, and a new
// hit started by Cancel. The create prompt has to follow the result each time, showing after the
// miss and hiding again after the hit.
TEST_F(KeywordSearchTest, SearchAndCancelSearchTheBarsTextAndNothingFoundOffersToCreateTheShop) {
    auto list = search("楼外楼");
    ASSERT_TRUE(list);
    EXPECT_EQ(shopNames(list->arrayShop()), (Names{"楼外楼"}));
    EXPECT_EQ(list->searhBar()->text(), "楼外楼");

    // Nothing found: the prompt.
    ASSERT_TRUE(driver_.tap(list->searhBar()->textField()));
    EXPECT_TRUE(list->searhBar()->showsCancelButton());
    list->searhBar()->setText("没有这家店");
    ASSERT_TRUE(driver_.pressReturn());
    ASSERT_TRUE(settle(list));
    EXPECT_EQ(lastField("URL_searchStores", "keyWord"), "没有这家店");
    EXPECT_EQ(list->arrayShop().size(), 0u);
    EXPECT_FALSE(list->viewCreate()->isHidden());
    EXPECT_FALSE(list->searhBar()->showsCancelButton());

    // Cancel searches again with the bar's current text; results hide the prompt.
    ASSERT_TRUE(driver_.tap(list->searhBar()->textField()));
    list->searhBar()->setText("外婆");
    // Cancel does not bring the previous keyword back; it searches for "外婆", the text now in the
    // bar, which finds "外婆家" by a part of its name.
    ASSERT_TRUE(driver_.tap(list->searhBar()->cancelButton()));
    ASSERT_TRUE(settle(list));
    EXPECT_EQ(lastField("URL_searchStores", "keyWord"), "外婆");
    EXPECT_EQ(list->keyWord(), "外婆");
    EXPECT_EQ(shopNames(list->arrayShop()), (Names{"外婆家"}));
    EXPECT_TRUE(list->viewCreate()->isHidden());
    EXPECT_FALSE(list->searhBar()->isFirstResponder());

    // Selecting a row opens the shop's page.
    drain();
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byText("外婆家")));
    EXPECT_EQ(topClass(), "StoreDetailViewController");
}

// The two conditions are checked in order. Without a location the tap only raises an alert and the
// list stays on top; once located, the same tap leads to the login screen.
TEST_F(KeywordSearchTest, CreateAShopNeedsALocationThenALogin) {
    auto list = search("没有这家店");
    ASSERT_TRUE(list);
    ASSERT_FALSE(list->viewCreate()->isHidden());
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("创建商户")));
    EXPECT_EQ(alertMessage(), platform::Bundle::main().localizedString("ERR_CREATSTROE", ""));
    ASSERT_TRUE(driver_.answer("确定"));
    EXPECT_EQ(topClass(), "StoreListViewController");

    locate("杭州市");
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("创建商户")));
    EXPECT_EQ(topClass(), "LoginViewController");
    EXPECT_EQ(app_->mainViewConroller()->viewname(), "createstore");
}

// The counter follows pages that arrived, not pages that were asked for: after the dropped request
// for page 2, the next pull asks for page 2 again, and the 40 shops are then complete.
TEST_F(KeywordSearchTest, PagingAsksForThePageAfterTheLastOneThatArrived) {
    startService(manyShopsFixtures(40));
    auto list = search("店");
    ASSERT_TRUE(list);
    EXPECT_FALSE(list->moreView()->isHidden());
    service_->setFault("URL_searchStores", community::Fault::of(community::Fault::Kind::Drop));
    ASSERT_TRUE(driver_.pullUp());
    ASSERT_TRUE(settle(list));
    EXPECT_EQ(alertMessage(), platform::Bundle::main().localizedString("ERR_NETWORK", ""));
    ASSERT_TRUE(driver_.answer("确定"));
    EXPECT_FALSE(list->moreView()->isLoading());
    service_->clearFaults();
    ASSERT_TRUE(driver_.pullUp());
    ASSERT_TRUE(settle(list));
    EXPECT_EQ(lastField("URL_searchStores", "pageoffset"), "2");
    EXPECT_EQ(list->arrayShop().size(), 40u);
    EXPECT_TRUE(list->moreView()->isHidden());
    // Further pulls do nothing.
    const size_t before = requestCount("URL_searchStores");
    ASSERT_TRUE(driver_.pullUp());
    EXPECT_EQ(requestCount("URL_searchStores"), before);
    EXPECT_FALSE(list->isLoading());
}

// Visits the city screen twice: going back without a choice must send nothing, while picking "北京"
// repeats the search there with that city's number and finds its 2 shops.
TEST_F(KeywordSearchTest, AnotherCityFromTheRightButtonSearchesTheKeywordThere) {
    auto list = search("");
    ASSERT_TRUE(list);
    const size_t before = requestCount("URL_searchStores");
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("切换城市")));
    ASSERT_EQ(topClass(), "CityViewController");
    ASSERT_TRUE(driver_.back());
    EXPECT_EQ(requestCount("URL_searchStores"), before) << "the same city searches nothing";
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("切换城市")));
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("北京")));
    ASSERT_EQ(topClass(), "StoreListViewController");
    ASSERT_TRUE(settle(list));
    EXPECT_EQ(lastField("URL_searchStores", "cityNumber"), "100000");
    EXPECT_EQ(list->arrayShop().size(), 2u);
}

TEST_F(KeywordSearchTest, VoiceTextGoesIntoTheSearchBar) {
    auto list = search("楼");
    ASSERT_TRUE(list);
    // Two dialogs exist by now, because search() passes through the home list first. The second
    // one belongs to the result list, as the text it recognises lands in that list's bar.
    ASSERT_EQ(voice_->made.size(), 2u);
    auto dialog = voice_->made[1];
    EXPECT_EQ(dialog->initParam, voice_->made[0]->initParam);
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byAccessibilityLabel("语音")));
    EXPECT_EQ(dialog->startCount, 1);
    // The recognised text is added to what the bar already holds, and the closing full stop is
    // dropped: "楼" plus "外楼。" gives "楼外楼".
    dialog->recognise("外楼。");
    EXPECT_EQ(list->searhBar()->text(), "楼外楼");
    // An empty result must leave the bar's text alone rather than clear it.
    list->onResult(*dialog, platform::Value::array());
    EXPECT_EQ(list->searhBar()->text(), "楼外楼");
}

}  // namespace
}  // namespace discoverytest
