// The more menu end to end: its rows, login and logout from the last row,
// feedback after a login, the store's pages, the version check against a
// fake of the store's lookup, and the QR scanner through the barcode fake.

#include "Classes/account/more_view_controller.h"
#include "Classes/account/social/social_sign_in.h"
#include "platform/foundation/credential_store.h"
#include "platform/foundation/log.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/navigation_item.h"
#include "tests/account/account_fixture.h"

namespace accounttest {
namespace {

// Rows are addressed as {section, row} throughout: {0, 0} is the scanner, {1, 0} to {1, 3} are
// feedback, rating, version check and about, {2, 0} is the recommended applications, and {3, 0} is
// login or logout. A row that moves in the menu has to move in every test that selects it.
class MoreTest : public AccountTest {
protected:
    // The texts of the menu's rows, in order.
    std::vector<std::string> rowTexts() {
        std::vector<std::string> texts;
        auto table = top<MoreViewController>()->moreTableView();
        for (int s = 0; s < table->numberOfSections(); ++s)
            for (int r = 0; r < table->numberOfRowsInSection(s); ++r) {
                // The row is scrolled to and the driver settled before its cell is asked for,
                // since a table need not hold cells for rows that are off screen.
                table->scrollToRowAtIndexPath({s, r}, platform::TableView::ScrollPosition::None, false);
                driver_.settle();
                auto cell = table->cellForRowAtIndexPath({s, r});
                std::string text;
                // The last label among the content view's direct subviews gives the text. A cell
                // without one still adds an empty string, so the positions in the result match the
                // rows.
                for (auto& v : cell->contentView()->subviews())
                    if (auto l = std::dynamic_pointer_cast<platform::Label>(v)) text = l->text();
                texts.push_back(text);
            }
        return texts;
    }
    // The latest URL the application was asked to open, or an empty string when there was none, so
    // that a comparison fails cleanly instead of calling back() on an empty list.
    std::string opened() {
        auto& urls = platform::Application::shared().openedURLs();
        return urls.empty() ? std::string() : urls.back();
    }
};

TEST_F(MoreTest, RowsFollowTheLoginStateAndLogoutAsksFirst) {
    launchToMore();
    const std::vector<std::string> rows = {"二维码扫描", "意见反馈", "给Corvane评分", "新版本检测",
                                           "关于我们",   "应用推荐", "邀请好友",      "登录Corvane"};
    EXPECT_EQ(rowTexts(), rows);

    // The login row keeps its place at {3, 0} in both login states, so this same path later asks
    // about the logout.
    ASSERT_TRUE(driver_.selectRow({3, 0}));
    ASSERT_EQ(screen(), "LoginViewController");
    logInWith("tester", "corvane123");
    ASSERT_EQ(screen(), "MoreViewController") << "the login only returns to the menu";
    EXPECT_EQ(rowTexts().back(), "退出登录");

    // A stored authorisation of the second sign-in service goes with the logout.
    auto& store = platform::CredentialStore::shared();
    const std::string lark = SocialSignInKeys::larkServiceName();
    // The three items are planted first, because without them the "not found" checks at the end
    // would also pass on a store that had been empty all along.
    for (const char* account : {"LarkUserID", "LarkAccessToken", "LarkExpireTime"})
        ASSERT_EQ(store.add({lark, account, lark, platform::Bytes{'x'}}), platform::kCredentialSuccess);

    ASSERT_TRUE(driver_.selectRow({3, 0}));
    EXPECT_EQ(alertMessage(), "确定是否退出登录？");
    ASSERT_TRUE(driver_.answer("否"));
    EXPECT_TRUE(LoginState::isLoggedIn());
    // The refused question left the login as it was, so the row has to be selected again to reach
    // the logout itself.
    ASSERT_TRUE(driver_.selectRow({3, 0}));
    ASSERT_TRUE(driver_.answer("是"));
    EXPECT_FALSE(LoginState::isLoggedIn());
    EXPECT_EQ(LoginState::password(), "");
    EXPECT_EQ(LoginState::username(), "");
    EXPECT_EQ(rowTexts().back(), "登录Corvane");
    platform::CredentialItem item;
    for (const char* account : {"LarkUserID", "LarkAccessToken", "LarkExpireTime"})
        EXPECT_EQ(store.find({lark, account, std::nullopt}, &item), platform::kCredentialItemNotFound) << account;
}

TEST_F(MoreTest, FeedbackAsksForALoginThenOpens) {
    launchToMore();
    ASSERT_TRUE(driver_.selectRow({1, 0}));
    // Logged out, the row leads through the login straight on to the feedback with no second tap,
    // unlike the login row, which goes back to the menu.
    ASSERT_EQ(screen(), "LoginViewController");
    logInWith("tester", "corvane123");
    EXPECT_EQ(screen(), "opinionsViewController");
    ASSERT_TRUE(driver_.back());
    ASSERT_TRUE(driver_.selectRow({1, 0}));
    EXPECT_EQ(screen(), "opinionsViewController") << "logged in, the feedback opens at once";
}

TEST_F(MoreTest, PagesOfTheMenu) {
    launchToMore();
    ASSERT_TRUE(driver_.selectRow({1, 1}));
    // The address is put together at run time because the local server's port is known only then.
    // The id 4242 is the one the version check sends too.
    EXPECT_EQ(opened(), "itms-apps://127.0.0.1:" + std::to_string(server_.port()) +
                            "/WebObjects/MZStore.woa/wa/viewContentsUserReviews?type=Purple+Software&id=4242");
    ASSERT_TRUE(driver_.selectRow({1, 3}));
    EXPECT_EQ(screen(), "AboutViewController");
    ASSERT_TRUE(driver_.back());
    ASSERT_TRUE(driver_.selectRow({2, 0}));
    EXPECT_EQ(screen(), "AppRecomViewController");
}

TEST(VersionCompare, PartByPart) {
    // Parts compare as numbers from the left: 1.10 is newer than 1.9 because 10 is above 9, though
    // as text it would sort first. A missing part counts as 0, so 1.0 equals 1.0.0 but is older
    // than 1.0.1. An empty store version is not newer than 1.0, while an empty local one is older
    // than 0.1.
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"1.0.2", "1.0.3", true}, {"1.0.2", "2.0", true},  {"1.0.2", "1.0.2", false}, {"1.0", "1.0.0", false},
        {"1.0", "1.0.1", true},   {"1.10", "1.9", false},  {"1.9", "1.10", true},     {"2.0", "1.9.9", false},
        {"1.0", "", false},       {"1.0", "1.0b2", false}, {"1.0", "1.1b", true},     {"", "0.1", true},
    };
    for (const auto& [local, store, newer] : cases)
        EXPECT_EQ(MoreViewController::isNewerVersion(local, store), newer) << local << " vs " << store;
}

TEST_F(MoreTest, VersionCheckAgainstTheStore) {
    // The bundle's own version is 1.0.
    struct Case {
        const char* name;
        fakes::FakeReply reply;
        const char* title;   // of the alert; nullptr: the network failure
        const char* stored;  // `version` afterwards
    };
    // The order of the cases matters for `version`: "newer" leaves "1", "same" must turn it to
    // "0", and the three failures then have to keep that "0". The first reply lists 0.9 before
    // 1.0.1, so looking at the first result alone would miss the update. The server error carries
    // version 9, which would count as newer if the status 500 were ignored.
    const Case cases[] = {
        {"newer", fakes::FakeReply::text(R"({"resultCount":2,"results":[{"version":"0.9"},{"version":"1.0.1"}]})"),
         "新版本更新可用", "1"},
        {"same", fakes::FakeReply::text(R"({"results":[{"version":"1.0"}]})"), "软件更新", "0"},
        {"older", fakes::FakeReply::text(R"({"results":[{"version":"0.9.9"}]})"), "软件更新", "0"},
        {"not JSON", fakes::FakeReply::text("<html>busy</html>"), nullptr, "0"},
        {"no results", fakes::FakeReply::text(R"({"resultCount":0,"results":[]})"), nullptr, "0"},
        {"server error", fakes::FakeReply::text(R"({"results":[{"version":"9"}]})", 500), nullptr, "0"},
    };
    launchToMore();
    auto& defaults = platform::UserDefaults::standard();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.route("/lookup", c.reply);
        const size_t before = server_.requestCount();
        ASSERT_TRUE(driver_.selectRow({1, 2}));
        // The alert comes only after the reply has been handled, so the test waits for a panel
        // before it reads the request count and the stored answer.
        ASSERT_TRUE(pump([&] { return driver_.shownPanel() != nullptr; }));
        ASSERT_EQ(server_.requestCount(), before + 1);
        auto sent = server_.requests().back();
        EXPECT_EQ(sent.method, "GET");
        EXPECT_EQ(sent.target, "/lookup?id=4242");
        EXPECT_EQ(sent.header("Content-Type"), "application/json");
        auto panel = driver_.shownPanel();
        if (c.title) {
            EXPECT_EQ(panel->title(), c.title);
        } else {
            EXPECT_EQ(panel->message(), networkText());
        }
        EXPECT_EQ(defaults.stringForKey("version"), c.stored) << "a failed check leaves the last answer";
        // Each panel has to be answered before the next case, or that case's wait for a panel
        // would end at once on the old one.
        if (std::string(c.name) == "newer") {
            ASSERT_TRUE(driver_.answer("升级"));
            EXPECT_EQ(opened(), "http://127.0.0.1:" + std::to_string(server_.port()) + "/cn/app/Vaspo/id4242?mt=8");
        } else {
            ASSERT_TRUE(driver_.answer(0));
        }
    }
}

TEST_F(MoreTest, ScannerOpensOnlyWebAddressesAfterAsking) {
    launchToMore();
    // The capture begins before the first scan, so a scanned text logged at any step, from opening
    // the reader to showing the alert, would be found.
    platform::LogCapture log;
    struct Case {
        const char* text;
        bool offered;
    };
    // Only http and https addresses are offered for opening, in either letter case. Other schemes
    // and plain words are shown all the same, but cannot be opened from the alert.
    const Case cases[] = {
        {"https://shop.example/p?id=1", true},
        {"HTTP://shop.example/", true},
        {"javascript:alert(1)", false},
        {"tel:110", false},
        {"just some words", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(driver_.selectRow({0, 0}));
        ASSERT_FALSE(barcode_->made.empty());
        auto reader = barcode_->made.back();
        ASSERT_EQ(screen(), "QRReaderViewController");
        EXPECT_EQ(reader->title(), "二维码扫描");
        EXPECT_EQ(reader->orientations, 30u);
        EXPECT_FALSE(reader->showsControls);
        EXPECT_NEAR(reader->crop.origin.x, 0.15962441, 1e-9);
        EXPECT_NEAR(reader->crop.size.height, 0.73125, 1e-9);
        EXPECT_EQ(reader->scanner_->settings, (std::vector<std::vector<int>>{{25, 0, 0}}));
        // The number of opened URLs is kept because opened() would still return the address of an
        // earlier case, and so could not show that nothing new was opened.
        const size_t openedBefore = platform::Application::shared().openedURLs().size();

        reader->scan({c.text, "second symbol"});
        driver_.settle();
        EXPECT_EQ(screen(), "MoreViewController") << "the reader closes after a read";
        EXPECT_EQ(alertMessage(), c.text) << "the first symbol is shown";
        EXPECT_FALSE(log.contains(c.text)) << "a scanned text is never logged";
        if (c.offered) {
            ASSERT_TRUE(driver_.answer("打开"));
            EXPECT_EQ(opened(), c.text);
        } else {
            EXPECT_EQ(driver_.shownPanel()->numberOfButtons(), 1);
            ASSERT_TRUE(driver_.answer("确定"));
            EXPECT_EQ(platform::Application::shared().openedURLs().size(), openedBefore);
        }
    }
    // The scan line sweeps 260 points down the viewfinder every 4 s, without end.
    ASSERT_TRUE(driver_.selectRow({0, 0}));
    // The line is picked by its exact frame and then cast. If nothing matches, or the view there
    // has another type, the pointer stays null and the assertion stops the test before it is used.
    std::shared_ptr<MoreScanLineView> line;
    for (const auto& sub : barcode_->made.back()->view()->subviews())
        if (sub->frame() == platform::Rect{42, 68, 234, 7}) line = std::dynamic_pointer_cast<MoreScanLineView>(sub);
    ASSERT_TRUE(line) << "the scan line";
    ASSERT_TRUE(line->animations().forKey("animateLayer"));
    const auto& sweep = *line->animations().forKey("animateLayer");
    EXPECT_EQ(sweep.keyPath, "transform.translation.y");
    // Values are asked for at times counted from the animation's own start, so no real time has to
    // pass. 260 points in 4 s make 65 a second: 1 s gives 65, and 4.5 s is half a second into the
    // second sweep, which gives 32.5.
    const auto start = sweep.started;
    EXPECT_EQ(sweep.valueAt(start), 0.0);
    EXPECT_EQ(sweep.valueAt(start + std::chrono::seconds(1)), 65.0);
    EXPECT_EQ(sweep.valueAt(start + std::chrono::milliseconds(4500)), 32.5) << "starts over at the top";
    // Five hours are 18000 s, exactly 4500 sweeps, so the two seconds beyond them give 2 × 65 =
    // 130.
    EXPECT_EQ(sweep.valueAt(start + std::chrono::hours(5) + std::chrono::seconds(2)), 130.0);
    ASSERT_TRUE(driver_.back());

    // The reader's back button returns to the menu without a read.
    ASSERT_TRUE(driver_.selectRow({0, 0}));
    ASSERT_TRUE(driver_.back());
    EXPECT_EQ(screen(), "MoreViewController");
}

}  // namespace
}  // namespace accounttest
