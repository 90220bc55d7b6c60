// The feedback thread end to end against the local community service: the
// thread and its row heights, sending with the device line, the replies told
// apart by eventFlg, 404 and the other failures, voice input and the input
// bar that follows the keyboard.

#include "net/http_request.h"
#include "Classes/account/opinions_view_controller.h"
#include "platform/ui/font.h"
#include "platform/ui/keyboard.h"
#include "tests/account/friends_fixture.h"

namespace accounttest {
namespace {

using community::Fault;

// Exercises the feedback page against the service's recorded requests and scripted faults: loading
// the thread, sending an entry, the panel each failure brings up, and the input bar.
// openFeedback() launches, logs in, opens the page and waits until nothing is busy, because the
// thread is fetched as the page opens. A test that wants entries in that first fetch calls
// seedThread() beforehand. Later replies are awaited by pumping until a panel or new data is
// there, and eventFlg() must then be back at 0. The first two tests call the page's static
// functions and need neither app nor service.
class FeedbackTest : public FriendsTest {
protected:
    // Gives the thread one entry of each side: isMy 1 is shown under "我", isMy 0 under the
    // author's name with a colon. The second text has three lines, so the two rows need different
    // heights.
    void seedThread() {
        editFixtures([](platform::Value& state) {
            seedAccount(state).set(
                "feedback",
                platform::Value::array({platform::Value::dictionary({{"isMy", 1},
                                                                     {"author", "tester"},
                                                                     {"createdAt", "2026-12-01 10:00"},
                                                                     {"content", "能加个夜间模式吗"}}),
                                        platform::Value::dictionary({{"isMy", 0},
                                                                     {"author", "客服"},
                                                                     {"createdAt", "2026-12-02 09:30"},
                                                                     {"content", "收到\n正在排期\n谢谢"}})}));
        });
    }
    std::shared_ptr<opinionsViewController> openFeedback() {
        launchToMore();
        logInSeed();
        EXPECT_TRUE(driver_.selectRow({1, 0}));
        auto page = top<opinionsViewController>();
        EXPECT_TRUE(page) << driver_.describe();
        EXPECT_TRUE(pump([&] { return !busy(); }));
        drain();
        return page;
    }
    // Points one endpoint at a path the service does not know.
    void missing(const char* key) {
        const std::string overlay = home_.file("missing.strings");
        // The stream is a temporary, so the file is closed at the end of this statement, before
        // setStringsOverlay() reads it. The key follows the service's own text, which makes its
        // new path the last one given. Each call truncates the file, so a key redirected by an
        // earlier call points to the service again.
        std::ofstream(overlay) << service_->stringsOverlay() << "\"" << key << "\" = \"" << service_->baseUrl()
                               << "/no-such-endpoint\";\n";
        std::string error;
        ASSERT_TRUE(platform::Bundle::main().setStringsOverlay(overlay, &error)) << error;
    }
    void send(const std::string& text) {
        auto page = top<opinionsViewController>();
        page->adviceText()->setText(text);
        ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("提交")));
    }
    // Joins the message and the first button's title, because failures with the same message can
    // differ in the button.
    std::string panelTitles() {
        auto panel = driver_.shownPanel();
        return panel ? panel->message() + " / " + panel->buttonTitleAtIndex(0) : "(none)";
    }
};

TEST(FeedbackLines, DeviceLineByReachability) {
    // The value 7 is none of the three named statuses here. It must give the unknown-network text
    // and not be taken for "no network".
    const std::pair<NetworkStatus, const char*> cases[] = {{ReachableViaWWAN, "2g/3g"},
                                                           {ReachableViaWiFi, "wifi"},
                                                           {static_cast<NetworkStatus>(7), "未知网络"},
                                                           {NotReachable, "无网络"}};
    for (const auto& [status, network] : cases)
        EXPECT_EQ(opinionsViewController::deviceLine(status), "手机型号：" + platform::Device::model() +
                                                                  "\n系统版本：" + platform::Device::systemVersion() +
                                                                  "\n网络状态：" + network);
}

TEST(FeedbackLines, RowHeightIsTheWrappedTextPlus65) {
    const auto post = [](const char* text) { return platform::Value::dictionary({{"content", text}}); };
    // The test fixes no font size. If one line has height h, this is h + 65, and three lines must
    // give 3h + 65, so taking 65 from each leaves 3h against h.
    const int one = opinionsViewController::rowHeight(post("一"));
    EXPECT_GT(one, 65);
    EXPECT_EQ(opinionsViewController::rowHeight(post("一\n二\n三")) - 65, 3 * (one - 65));
    EXPECT_EQ(opinionsViewController::rowHeight(platform::Value::dictionary()), 65) << "no text";
    // A long line wraps at 285 points.
    EXPECT_GT(opinionsViewController::rowHeight(post(std::string(60, 'w').c_str())), one);
}

TEST_F(FeedbackTest, ThreadLoadsWithItsRowsAndHeights) {
    seedThread();
    auto page = openFeedback();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->title(), "意见反馈");
    auto sent = service_->requests("URL_advise_get");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(names(sent[0]), (std::vector<std::string>{"appid", "token", "app_id", "sid", "uid"}));
    EXPECT_EQ(sent[0].field("appid"), text("appid"));
    EXPECT_EQ(sent[0].field("app_id"), "7");
    ASSERT_EQ(page->dataSource().size(), 2u);
    ASSERT_EQ(page->cellHiget().size(), 2u);
    // Heights are kept in a list parallel to the thread, so the entry at index 1 must be the
    // height of the post at index 1.
    EXPECT_EQ(page->cellHiget()[1], opinionsViewController::rowHeight(page->dataSource()[1]));
    EXPECT_TRUE(driver_.exists(platform::ViewQuery::byText("我")));
    EXPECT_TRUE(driver_.exists(platform::ViewQuery::byText("客服:")));
    EXPECT_TRUE(driver_.exists(platform::ViewQuery::byText("收到\n正在排期\n谢谢")));
}

TEST_F(FeedbackTest, SendingAddsTheDeviceLineAndReloadsTheThread) {
    // What the screen itself does with the indicator: the request layer's own
    // showing and delayed hiding (on the fixture's clock) stay out of it.
    NetHTTPRequest::setShouldUpdateNetworkActivityIndicator(false);
    // The setting is static and would outlast this test. A failed ASSERT returns from the middle
    // of the body, so a destructor puts the setting back on every way out.
    struct Restore {
        ~Restore() { NetHTTPRequest::setShouldUpdateNetworkActivityIndicator(true); }
    } restore;
    auto page = openFeedback();
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->dataSource().empty()) << "no feedback yet (2002002) shows nothing";
    EXPECT_EQ(driver_.shownPanel(), nullptr);

    send(" \n  \n");
    EXPECT_TRUE(service_->requests("URL_advise").empty()) << "blanks send nothing";

    // Tapping the field first brings up the tap catcher, so the check after the send has something
    // that must have been removed.
    ASSERT_TRUE(driver_.tap(page->adviceText()));
    send("  好用 \n");
    EXPECT_FALSE(page->view()->viewWithTag(opinionsViewController::kTapCatcherTag)) << "no catcher left after a send";
    auto sent = service_->requests("URL_advise");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(names(sent[0]), (std::vector<std::string>{"sid", "authorUid", "author", "app_id", "content"}));
    EXPECT_EQ(sent[0].field("author"), "tester");
    // The blanks and the line break around the typed text are trimmed before the device line is
    // added: "  好用 \n" becomes "好用", then one line break, then the model.
    EXPECT_EQ(sent[0].field("content"), "好用\n手机型号：" + platform::Device::model() + "\n系统版本：" +
                                            platform::Device::systemVersion() + "\n网络状态：wifi");
    EXPECT_EQ(panelTitles(), "提交成功，谢谢您的意见和建议\n产品经理收到后会第一时间回复 / 我知道了");
    EXPECT_EQ(page->eventFlg(), 0);
    EXPECT_FALSE(platform::Application::shared().isNetworkActivityIndicatorVisible())
        << "the request has ended: no network activity";
    EXPECT_EQ(page->adviceText()->text(), "");
    // The thread was empty, so one entry proves that it was fetched again. The two recorded
    // fetches are the one on opening and the one after the send.
    ASSERT_TRUE(pump([&] { return page->dataSource().size() == 1u && !busy(); }));
    EXPECT_EQ(service_->requests("URL_advise_get").size(), 2u);
    EXPECT_EQ(page->cellHiget().size(), 1u) << "heights of the new thread only";
    ASSERT_TRUE(driver_.answer("我知道了"));
}

TEST_F(FeedbackTest, RepliesAndFailures) {
    seedThread();
    auto page = openFeedback();
    ASSERT_TRUE(page);
    struct Case {
        const char* name;
        const char* key;
        Fault fault;
        std::string shown;  // message / button
    };
    // The button tells the kinds of failure apart: a reply that came but was refused or unreadable
    // is closed by "OK", a request without a reply by "确定".
    const Case cases[] = {
        {"thread refused", "URL_advise_get", Fault::refuse(7, "反馈服务维护中"), "反馈服务维护中 / OK"},
        {"thread not JSON", "URL_advise_get", Fault::of(Fault::Kind::NotJson), text("ERR_NETWORK") + " / OK"},
        {"thread dropped", "URL_advise_get", Fault::of(Fault::Kind::Drop), text("ERR_NETWORK") + " / 确定"},
        {"send refused", "URL_advise", Fault::refuse(0, "内容过长"), "内容过长 / OK"},
        {"send not JSON", "URL_advise", Fault::of(Fault::Kind::NotJson), text("ERR_NETWORK") + " / OK"},
        {"send dropped", "URL_advise", Fault::of(Fault::Kind::Drop), text("ERR_NETWORK") + " / 确定"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults are cleared first, otherwise a thread fault from an earlier round would still be
        // set when the sending cases run.
        service_->clearFaults();
        service_->setFault(c.key, c.fault);
        if (std::string(c.key) == "URL_advise_get") {
            page->getEvenCondition();
        } else {
            send("意见");
        }
        ASSERT_TRUE(pump([&] { return driver_.shownPanel() != nullptr && !busy(); }));
        EXPECT_EQ(panelTitles(), c.shown);
        EXPECT_EQ(page->eventFlg(), 0);
        EXPECT_EQ(page->dataSource().size(), 2u) << "the thread stays";
        // The panel has to be closed before the next round. If it stayed, the wait above would
        // find it at once and the old message would be checked.
        ASSERT_TRUE(driver_.answer(0));
    }
    service_->clearFaults();
    for (const char* key : {"URL_advise_get", "URL_advise"}) {
        SCOPED_TRACE(key);
        // The faults are cleared by now, so the panel comes from the unknown path alone, once for
        // fetching and once for sending.
        missing(key);
        if (std::string(key) == "URL_advise_get") {
            page->getEvenCondition();
        } else {
            send("意见");
        }
        ASSERT_TRUE(pump([&] { return driver_.shownPanel() != nullptr && !busy(); }));
        EXPECT_EQ(panelTitles(), text("notFoundinterface") + " / OK");
        EXPECT_EQ(page->eventFlg(), 0);
        ASSERT_TRUE(driver_.answer(0));
    }
}

TEST_F(FeedbackTest, VoiceTextAndTheKeyboardMoveTheInputBar) {
    auto page = openFeedback();
    ASSERT_TRUE(page);
    ASSERT_TRUE(driver_.tap(page->adviceText()));
    drain();
    EXPECT_TRUE(page->view()->viewWithTag(opinionsViewController::kTapCatcherTag));
    // The expected places are worked out from the keyboard actually shown. With one 216 points
    // high, the thread would shrink from 343 to 127 and the field would move from 354 to 138.
    const double keyboard = platform::Keyboard::shownFrame().size.height;
    EXPECT_EQ(page->adviceView()->frame().size.height, 343 - keyboard);
    EXPECT_EQ(page->adviceText()->frame().origin.y, 354 - keyboard);
    // A tap outside the field ends the edit: the catcher removes itself, the field loses the focus
    // and the thread gets its full height back.
    ASSERT_TRUE(driver_.tap(page->view()->viewWithTag(opinionsViewController::kTapCatcherTag)));
    drain();
    EXPECT_FALSE(page->view()->viewWithTag(opinionsViewController::kTapCatcherTag));
    EXPECT_FALSE(page->adviceText()->isFirstResponder());
    EXPECT_EQ(page->adviceView()->frame().size.height, 343);

    page->adviceText()->setText("很好。");
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byAccessibilityLabel("语音")));
    ASSERT_FALSE(voice_->made.empty());
    EXPECT_EQ(voice_->made.back()->startCount, 1);
    // The spoken text is added to what is already there, and the closing full stop of both parts
    // is dropped: "很好。" and "非常好用。" become "很好非常好用".
    voice_->made.back()->recognise("非常好用。");
    EXPECT_EQ(page->adviceText()->text(), "很好非常好用");
    EXPECT_TRUE(page->adviceText()->isFirstResponder());
}

TEST_F(FeedbackTest, WithoutAUserNoThreadIsAskedForAndNothingWaits) {
    // openFeedback() would log in, so the page is pushed by hand here to open it without a user.
    launchToMore();
    auto page = std::make_shared<opinionsViewController>();
    app_->mainViewConroller()->moreNaviController()->pushViewController(page, false);
    drain();
    EXPECT_TRUE(service_->requests("URL_advise_get").empty());
    EXPECT_FALSE(busy());
}

}  // namespace
}  // namespace accounttest
