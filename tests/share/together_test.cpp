// Tagging friends: the invited friends with the composer's tags ticked, the
// live search whose ticks reach the full list, confirming, and failures.

#include "tests/share/share_fixture.h"

namespace sharetest {
namespace {

using platform::ViewQuery;

class TogetherTest : public ShareTest {
protected:
    // Waits for the friends request to end, whether it succeeded or not, and then drains the loop
    // so that the table or an alert is up. Returns null when the tap did not lead to the friends
    // screen.
    std::shared_ptr<TogetherViewController> openFriends(const std::shared_ptr<ShareViewController>& composer) {
        EXPECT_TRUE(driver_.tap(composer->friendButton()));
        auto screen = topAs<TogetherViewController>();
        EXPECT_TRUE(screen) << driver_.describe();
        if (screen) {
            EXPECT_TRUE(pump([&] { return !screen->isLoading(); }));
        }
        drain();
        return screen;
    }
    // Names of the entries whose "selected" is the text "YES", in list order; another value or a
    // missing key counts as not ticked.
    static std::vector<std::string> ticked(const platform::Value& list) {
        std::vector<std::string> out;
        for (const auto& e : list.items())
            if (e["selected"].stringValue() == "YES") out.push_back(e["invited_name"].stringValue());
        return out;
    }
};

// Follows one tick through the layers: the cell's button, the search results, the full list and at
// last the composer's tags and button title.
TEST_F(TogetherTest, TicksInTheSearchReachTheFullListAndTheComposer) {
    auto composer = openComposer();
    ASSERT_TRUE(composer);
    auto screen = openFriends(composer);
    ASSERT_TRUE(screen);
    EXPECT_EQ(lastField("URL_getMyInviteFriends", "appid"), "7");
    ASSERT_EQ(screen->listData().size(), 3u);
    // Ids are kept as text, whichever form the server sent.
    EXPECT_EQ(screen->listData()[0]["invited_uid"], platform::Value("20001"));
    EXPECT_TRUE(ticked(screen->listData()).empty());

    // Entering the search switches the screen's mode, and the typed text then filters the three
    // friends down to two.
    ASSERT_TRUE(driver_.tap(screen->searhBar()));
    EXPECT_EQ(screen->checkflg(), "Search");
    ASSERT_TRUE(driver_.type("小"));
    ASSERT_EQ(screen->searchResults().size(), 2u);  // 小明, 小红
    auto results = screen->searchDisplay()->searchResultsTableView();
    // Row 1 is the second match, 小红, so a tick that went by row number into the full list would
    // only be right by luck of the order; the names below settle which entry changed.
    auto cell = std::dynamic_pointer_cast<TogetherCell>(results->cellForRowAtIndexPath({0, 1}));
    ASSERT_TRUE(cell);
    ASSERT_TRUE(driver_.tap(cell->checkButton()));
    EXPECT_EQ(ticked(screen->searchResults()), (std::vector<std::string>{"小红"}));
    // The full list must carry the tick as well, since confirming collects from it.
    EXPECT_EQ(ticked(screen->listData()), (std::vector<std::string>{"小红"}));
    EXPECT_EQ(cell->checkButton()->accessibilityLabel(), "已选");

    // Confirming while the search shows still collects from the full list.
    ASSERT_TRUE(driver_.tap(ViewQuery::byTitle("确认")));
    drain();
    // Confirming returns to the same composer object, not to a new one.
    EXPECT_EQ(topAs<ShareViewController>(), composer);
    ASSERT_EQ(composer->friends().size(), 1u);
    EXPECT_EQ(composer->friends()[0]["invited_uid"], platform::Value("20002"));
    EXPECT_EQ(composer->friendButton()->currentTitle(), "@小红");
    EXPECT_EQ(composer->friendButton()->titleColorForState(platform::ControlStateNormal), platform::Color::black());
}

// Covers the way back in: the composer's existing tags become ticks, and an empty choice is
// refused without touching those tags.
TEST_F(TogetherTest, TaggedFriendsComeBackTickedAndNoneCannotBeConfirmed) {
    auto composer = openComposer();
    ASSERT_TRUE(composer);
    // 20001 arrives from the server as a number; the tag holds its text.
    composer->setFriends(platform::Value::array({platform::Value::dictionary(
        {{"uid", "10001"}, {"invited_uid", "20001"}, {"invited_name", "小明"}, {"selected", "YES"}})}));
    composer->displayFriends();
    auto screen = openFriends(composer);
    ASSERT_TRUE(screen);
    // The tick is found by id, which works only because the number from the server and the text in
    // the tag are brought to one form.
    EXPECT_EQ(ticked(screen->listData()), (std::vector<std::string>{"小明"}));

    auto cell = std::dynamic_pointer_cast<TogetherCell>(screen->togetherTableView()->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(cell);
    ASSERT_TRUE(driver_.tap(cell->checkButton()));  // unticks 小明
    ASSERT_TRUE(driver_.tap(ViewQuery::byTitle("确认")));
    // With the one tick gone there is nothing to collect, so an alert comes up and the friends
    // screen stays on top.
    EXPECT_EQ(alertMessage(), platform::Bundle::main().localizedString("MSG_SELECTFRIENDS"));
    ASSERT_TRUE(driver_.answer("确定"));
    EXPECT_EQ(topAs<TogetherViewController>(), screen);
    // Leaving with the back button keeps the composer's tags.
    ASSERT_TRUE(driver_.back());
    drain();
    // The untick changed the friends screen's list only; the composer's tags change on a
    // successful confirm, so 小明 is still there.
    EXPECT_EQ(composer->friends().size(), 1u);
    EXPECT_EQ(composer->friendButton()->currentTitle(), "@小明");
}

// A refused request must end the loading state, report the error once and leave an empty list on
// which confirming gives the usual alert.
TEST_F(TogetherTest, AFailedListLeavesNothingToConfirm) {
    auto composer = openComposer();
    ASSERT_TRUE(composer);
    // Set after the composer is open and before the friends screen asks, so it meets that screen's
    // first request.
    service_->setFault("URL_getMyInviteFriends", community::Fault::refuse(0, ""));
    auto screen = openFriends(composer);
    ASSERT_TRUE(screen);
    EXPECT_EQ(alertMessage(), platform::Bundle::main().localizedString("ERR_NETWORK"));
    ASSERT_TRUE(driver_.answer("确定"));
    EXPECT_TRUE(screen->listData().empty());
    // The indicator has to be gone, not just covered by the alert.
    EXPECT_FALSE(BPActivityIndicator::exists());
    ASSERT_TRUE(driver_.tap(ViewQuery::byTitle("确认")));
    EXPECT_EQ(alertMessage(), platform::Bundle::main().localizedString("MSG_SELECTFRIENDS"));
}

}  // namespace
}  // namespace sharetest
