// The share composer: the text checks, the photo grid, publishing with and
// without photos and tags (the `images` field read as JSON), the bounded
// wait for uploads, failures that keep everything, and the thread page that
// follows on the composer's own stack.

#include "Classes/shell/screen_registry.h"
#include "platform/foundation/user_defaults.h"
#include "tests/share/share_fixture.h"

namespace sharetest {
namespace {

using platform::ViewQuery;

// Stands in for the thread page: records what the composer hands over.
class RecordingThreadPage : public BaseUIViewController, public ShareThreadInput {
public:
    // The base class gets the same name that className() returns and that the fixture registers,
    // so the page passes for the real one wherever a test or the shell goes by name.
    RecordingThreadPage() : BaseUIViewController("ShareDetailViewController") {}
    std::string className() const override { return "ShareDetailViewController"; }
    // The setters only store what they are given, so a test can compare the fields after the
    // composer has opened the page.
    void setShopId(const std::string& v) override { shopId = v; }
    void setShopname(const std::string& v) override { shopname = v; }
    void setTid(const std::string& v) override { tid = v; }
    std::string shopId, shopname, tid;
};

// Fixture that puts the recording page in place of the thread page for the length of one test, and
// adds helpers to open a composer with text, tap publish and build a tagged friend.
class ComposerTest : public ShareTest {
protected:
    ComposerTest() {
        // Registered before any test body runs, because the composer's success path opens the page
        // by this name. The factory makes a fresh page each time, so no recorded values carry
        // over.
        ScreenRegistry::registerScreen("ShareDetailViewController",
                                       [] { return std::make_shared<RecordingThreadPage>(); });
    }
    // The registry is shared by the whole process, so the entry is taken out again; otherwise
    // later tests would still get the recording page.
    ~ComposerTest() override { ScreenRegistry::unregisterScreen("ShareDetailViewController"); }

    // Returns null when the composer did not open, so each caller asserts on the result before
    // using it. The policy gives an upload three tries with no waiting between them, which the
    // request counts further down rely on.
    std::shared_ptr<ShareViewController> composerWithText(const std::string& text) {
        auto composer = openComposer();
        if (composer) {
            composer->placeHolderTextView()->setText(text);
            composer->photos().setRetryPolicy({3, platform::Duration::zero(), platform::Duration::zero()});
        }
        return composer;
    }
    // Taps "提交" and runs until the publish is answered (or gave up).
    void publish(const std::shared_ptr<ShareViewController>&) {
        // A failed assertion here leaves only this helper; the calling test goes on and fails at
        // its own checks.
        ASSERT_TRUE(driver_.tap(ViewQuery::byTitle("提交")));
        // Any panel on screen ends the wait, so an alert from an earlier step must be answered
        // before publish() is called again. The limit of 70 lies beyond the composer's own wait
        // for uploads, which ends between 59 and 60.5 seconds, so its failure alert is caught here
        // too.
        ASSERT_TRUE(waitOnClock([&] { return !platform::shownPanels().empty(); }, 70)) << driver_.describe();
    }
    // The uid is a Value because entries may hold a number or a string; the tests pass both 20001
    // and "20002" and expect the same form in the request.
    static platform::Value friendEntry(const platform::Value& uid, const std::string& name) {
        return platform::Value::dictionary(
            {{"uid", "10001"}, {"invited_uid", uid}, {"invited_name", name}, {"selected", "YES"}});
    }
};

TEST_F(ComposerTest, TextIsCheckedInGb18030BytesAfterTrimming) {
    auto composer = composerWithText("");
    ASSERT_TRUE(composer);
    EXPECT_EQ(composer->placeButton()->currentTitle(), "外婆家");
    EXPECT_EQ(composer->friendButton()->currentTitle(), "和TA一起分享");
    const std::string tooShort = platform::Bundle::main().localizedString("ERR_TOOSHORT");
    const std::string empty = platform::Bundle::main().localizedString("ERR_SHARECONTENT");
    // "  a \n" trims to the single byte "a" and counts as too short, while blanks alone trim to
    // nothing and get the message for empty text.
    struct Case {
        const char* text;
        std::string expected;
    } cases[] = {{"  a \n", tooShort}, {" \n\t ", empty}, {"", empty}};
    // Each alert is answered before the next round, so that every message read belongs to the text
    // just set.
    for (const auto& c : cases) {
        composer->placeHolderTextView()->setText(c.text);
        ASSERT_TRUE(driver_.tap(ViewQuery::byTitle("提交")));
        EXPECT_EQ(alertMessage(), c.expected) << c.text;
        ASSERT_TRUE(driver_.answer("确定"));
    }
    // The checks run before anything is sent: three refused texts leave no publish request behind.
    EXPECT_EQ(requestCount("URL_publishShare"), 0u);
    // One CJK character is two bytes: enough.
    composer->placeHolderTextView()->setText(" 好\n");
    // Also shows that the trimmed text is what goes out: " 好\n" arrives as "好".
    publish(composer);
    EXPECT_EQ(alertMessage(), "分享成功");
    EXPECT_EQ(lastField("URL_publishShare", "content"), "好");
}

// 5,000 CJK characters are some 45,000 bytes once form-encoded: published whole.
TEST_F(ComposerTest, ALongShareIsPublishedWhole) {
    std::string text;
    // Even positions give "茶" and odd ones "鸡". Each is three bytes in UTF-8 and each byte becomes
    // three characters when escaped, hence 5,000 x 9 = 45,000.
    for (int i = 0; i < 5000; ++i) text += i % 2 ? "鸡" : "茶";
    auto composer = composerWithText(text);
    ASSERT_TRUE(composer);
    publish(composer);
    EXPECT_EQ(alertMessage(), "分享成功");
    EXPECT_EQ(lastField("URL_publishShare", "content"), text);
}

TEST_F(ComposerTest, PublishWithoutPhotosOrTagsOpensTheThreadBelowTheFlow) {
    auto composer = composerWithText("外婆家的茶香鸡不错，下次还来。");
    ASSERT_TRUE(composer);
    publish(composer);
    // The whole list of names is compared, so this also proves that shareUid is left out when no
    // friend is tagged.
    EXPECT_EQ(lastFieldNames("URL_publishShare"),
              (std::vector<std::string>{"sid", "uid", "shopId", "address", "content", "subject", "cityNumber", "images",
                                        "clientName"}));
    // Without photos the field is still sent, as an empty JSON array and not as an empty string.
    EXPECT_EQ(lastField("URL_publishShare", "images"), "[]");
    EXPECT_EQ(lastField("URL_publishShare", "shopId"), "102");
    EXPECT_EQ(lastField("URL_publishShare", "address"), "外婆家");
    EXPECT_EQ(lastField("URL_publishShare", "cityNumber"), "291000");
    EXPECT_EQ(lastField("URL_publishShare", "subject"), "");
    // Read before the alert is answered, because answering it closes the composer and opens the
    // thread page that must receive this same id.
    const std::string tid = composer->tid();
    EXPECT_FALSE(tid.empty());
    ASSERT_TRUE(driver_.answer("确定"));
    drain();
    auto thread = topAs<RecordingThreadPage>();
    ASSERT_TRUE(thread);
    EXPECT_EQ(thread->shopId, "102");
    EXPECT_EQ(thread->tid, tid);
    // Picker and composer are gone: the home list, then the thread.
    auto stack = thread->navigationController()->viewControllers();
    ASSERT_EQ(stack.size(), 2u);
    EXPECT_EQ(stack[0]->className(), "NearViewController");
}

TEST_F(ComposerTest, PublishCarriesTheKeptUploadedPhotosAndTheTags) {
    auto composer = composerWithText("两张照片，一位朋友，还有一张删掉了。");
    ASSERT_TRUE(composer);
    pickPhoto("red.png");
    pickPhoto("blue.png");
    pickPhoto("red.png");
    // The uploads must be finished before the deletion, so that all three reach the service and
    // the kept photos have their descriptions for the comparison below.
    ASSERT_TRUE(composer->photos().waitIdle());
    // The second red one goes again.
    ASSERT_TRUE(driver_.tap(ViewQuery::byAccessibilityLabel("删除照片3")));
    // One uid is a number and one a string; both must end up in the comma-separated shareUid.
    composer->setFriends(platform::Value::array({friendEntry(20001, "小明"), friendEntry("20002", "小红")}));
    composer->displayFriends();
    EXPECT_EQ(composer->friendButton()->currentTitle(), "@小明 @小红");
    publish(composer);
    EXPECT_EQ(alertMessage(), "分享成功");

    EXPECT_EQ(lastField("URL_publishShare", "shareUid"), "20001,20002");
    // `images`, read as JSON: one object per kept photo, in picking order,
    // each the upload's own description plus the shop.
    auto uploads = JSONUtil::analyString(service_->stateJson("uploads"));
    ASSERT_TRUE(uploads);
    // Deleting a photo in the composer does not take back its upload: the service still holds
    // three, though only two are published.
    ASSERT_EQ(uploads->size(), 3u);
    platform::Value expected = platform::Value::array();
    const auto snapshot = composer->photos().snapshot();
    // The snapshot still holds the two kept photos after publishing, and their upload data gives
    // the expected objects.
    for (size_t i : {0u, 1u}) {
        const platform::Value& data = snapshot[i].data;
        platform::Value object = platform::Value::dictionary({{"shopId", "102"}});
        for (const char* key : {"id", "fileName", "origFileName", "fileUri", "fileSize", "height", "width", "fileType"})
            object.set(key, data[key]);
        expected.append(object);
    }
    const platform::Value images = lastImages();
    ASSERT_EQ(images.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        // Keys are sorted because their order in a JSON object does not matter. Comparing the full
        // lists also catches a field too many, which the value loop below would miss.
        std::vector<std::string> keys = images[i].keys(), want = expected[i].keys();
        std::sort(keys.begin(), keys.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(keys, want);
        for (const auto& key : want) EXPECT_EQ(images[i][key], expected[i][key]) << key;
    }
    EXPECT_EQ(images[0]["width"].intValue(), 120);
    EXPECT_EQ(images[1]["height"].intValue(), 100);
    EXPECT_EQ(images[0]["fileType"].stringValue(), "image/jpeg");
    // The share as the service keeps it.
    auto shares = JSONUtil::analyString(service_->stateJson("shares"));
    ASSERT_TRUE(shares);
    EXPECT_EQ((*shares)[0]["photos"].size(), 2u);
    // The service keeps the tags as strings, including the one that was set as a number.
    EXPECT_EQ((*shares)[0]["taggedUids"], platform::Value::array({"20001", "20002"}));
}

TEST_F(ComposerTest, PublishingWaitsForUploadsWithABoundAndKeepsEverything) {
    auto composer = composerWithText("上传慢的时候，等一等。");
    ASSERT_TRUE(composer);
    // Held uploads time out and go again; this test's bound is the publish wait.
    composer->photos().setRetryPolicy({100, platform::Duration::zero(), platform::Duration::zero()});
    composer->setFriends(platform::Value::array({friendEntry(20003, "阿强")}));
    service_->setFault("URL_uploadImage", community::Fault::of(community::Fault::Kind::Hold));
    pickPhoto("red.png");
    // Makes sure the upload is under way and stuck before the tap; otherwise publishing might have
    // nothing to wait for.
    ASSERT_TRUE(service_->waitForHeld(1));
    ASSERT_TRUE(driver_.tap(ViewQuery::byTitle("提交")));
    EXPECT_TRUE(composer->isPublishing());
    // A second tap while publishing is ignored.
    ASSERT_TRUE(driver_.tap(ViewQuery::byTitle("提交")));
    // Looked at once a second, and given up after the bound.
    for (int s = 0; s < 59; ++s) driver_.advance(1);
    EXPECT_TRUE(platform::shownPanels().empty());
    EXPECT_EQ(requestCount("URL_publishShare"), 0u);
    // 59 steps of one second bring no alert; this step takes the clock to 60.5, past the bound.
    driver_.advance(1.5);
    EXPECT_EQ(alertMessage(), platform::Bundle::main().localizedString("ERR_UPLOADPHOTO"));
    EXPECT_FALSE(composer->isPublishing());
    EXPECT_FALSE(BPActivityIndicator::exists());
    EXPECT_EQ(composer->placeHolderTextView()->text(), "上传慢的时候，等一等。");
    EXPECT_EQ(composer->photos().size(), 1u);
    EXPECT_EQ(composer->friends().size(), 1u);
    ASSERT_TRUE(driver_.answer("确定"));

    // The upload goes through; the next tap publishes once.
    service_->clearFaults();
    // The fault is cleared first, so an upload that is tried again after the release is not held
    // once more.
    service_->releaseHeld();
    ASSERT_TRUE(composer->photos().waitIdle());
    publish(composer);
    EXPECT_EQ(alertMessage(), "分享成功");
    // One request in all, counting the tap that gave up, the ignored second tap and this last one.
    EXPECT_EQ(requestCount("URL_publishShare"), 1u);
    EXPECT_EQ(lastImages().size(), 1u);
    EXPECT_EQ(lastField("URL_publishShare", "shareUid"), "20003");
}

TEST_F(ComposerTest, APhotoThatNeverUploadsEndsInAnAlertAndIsTriedAgainWithTheNextTap) {
    auto composer = composerWithText("这张照片传不上去。");
    ASSERT_TRUE(composer);
    service_->setFault("URL_uploadImage", community::Fault::refuse(0, "图片格式错误"));
    pickPhoto("blue.png");
    ASSERT_TRUE(composer->photos().waitIdle());
    EXPECT_EQ(requestCount("URL_uploadImage"), 3u);  // the bound of this test's policy
    // The tap starts a new round for the failed photo, and the alert comes only when that round
    // has failed as well.
    publish(composer);
    // The failed photo had one more round with the tap, in vain.
    ASSERT_TRUE(composer->photos().waitIdle());
    EXPECT_EQ(alertMessage(), platform::Bundle::main().localizedString("ERR_UPLOADPHOTO"));
    ASSERT_TRUE(driver_.answer("确定"));
    // Three tries after picking plus three after the tap.
    EXPECT_EQ(requestCount("URL_uploadImage"), 6u);
    service_->clearFaults();
    publish(composer);
    EXPECT_EQ(alertMessage(), "分享成功");
    EXPECT_EQ(lastImages().size(), 1u);
}

TEST_F(ComposerTest, ARefusedOrLostPublishKeepsTextPhotosAndTags) {
    auto composer = composerWithText("服务器拒绝了这一条。");
    ASSERT_TRUE(composer);
    pickPhoto("red.png");
    composer->setFriends(platform::Value::array({friendEntry(20001, "小明")}));
    service_->setFault("URL_publishShare", community::Fault::refuse(0, "请稍后再发"));
    publish(composer);
    // A refusal shows the service's own words, whereas the dropped connection below shows the
    // app's network message.
    EXPECT_EQ(alertMessage(), "请稍后再发");
    ASSERT_TRUE(driver_.answer("确定"));
    service_->setFault("URL_publishShare", community::Fault::of(community::Fault::Kind::Drop));
    publish(composer);
    EXPECT_EQ(alertMessage(), platform::Bundle::main().localizedString("ERR_NETWORK"));
    ASSERT_TRUE(driver_.answer("确定"));
    EXPECT_FALSE(composer->isPublishing());
    EXPECT_EQ(composer->placeHolderTextView()->text(), "服务器拒绝了这一条。");
    EXPECT_EQ(composer->photos().snapshot().size(), 1u);
    EXPECT_EQ(composer->friends().size(), 1u);
    EXPECT_EQ(topAs<ShareViewController>(), composer);
}

TEST_F(ComposerTest, TheGridShowsTheLastRowAndTheHintWhenEmpty) {
    auto composer = composerWithText("格子");
    ASSERT_TRUE(composer);
    service_->setFault("URL_uploadImage", community::Fault::of(community::Fault::Kind::Hold));
    EXPECT_FALSE(composer->tipLabel()->isHidden());
    // Photos are added directly, without the picker; uploads are held, so the layout is checked
    // while none has finished.
    for (int i = 0; i < 4; ++i) composer->addPickedImage(pictures_[i % 2]);
    EXPECT_TRUE(composer->tipLabel()->isHidden());
    EXPECT_EQ(composer->scrollView()->contentSize().height, 117);
    EXPECT_EQ(composer->scrollView()->contentOffset().y, 0);
    composer->addPickedImage(pictures_[0]);
    EXPECT_EQ(composer->scrollView()->contentSize().height, 117);
    // Four photos fit in a row, so the fifth opens the second one and the grid scrolls down by one
    // row of 59 to show it.
    EXPECT_EQ(composer->scrollView()->contentOffset().y, 59);
    // The fifth sits at the start of the second row; thumbnails are 60 x 60.
    auto cells = composer->scrollView()->subviews();
    ASSERT_EQ(cells.size(), 5u);
    EXPECT_EQ(cells[4]->frame(), (platform::Rect{0, 59, 59, 59}));
    EXPECT_EQ(composer->photos().snapshot()[0].thumbnail->size(), (platform::Size{60, 60}));
    // Deleted from the last to the first, so the numbers in the remaining labels stay valid
    // whether or not they are renumbered.
    for (int i = 5; i >= 1; --i)
        ASSERT_TRUE(driver_.tap(ViewQuery::byAccessibilityLabel("删除照片" + std::to_string(i))));
    EXPECT_FALSE(composer->tipLabel()->isHidden());
    EXPECT_EQ(composer->scrollView()->contentSize(), composer->scrollView()->frame().size);
    service_->clearFaults();
    service_->releaseHeld();
}

TEST_F(ComposerTest, VoiceAppendsToTheTextWithoutFullStops) {
    auto composer = composerWithText("好。吃");
    ASSERT_TRUE(composer);
    ASSERT_FALSE(voice_->made.empty());
    // The newest dialog is the one made for the composer just opened.
    auto dialog = voice_->made.back();
    EXPECT_EQ(dialog->engine, "sms");
    EXPECT_EQ(dialog->sampleRate, 16000);
    ASSERT_TRUE(driver_.tap(ViewQuery::byAccessibilityLabel("语音")));
    EXPECT_EQ(dialog->startCount, 1);
    dialog->recognise("很好吃。");
    drain();
    // Full stops go from the typed text as well as from the spoken part: "好。吃" and "很好吃。" join to
    // "好吃很好吃".
    EXPECT_EQ(composer->placeHolderTextView()->text(), "好吃很好吃");
}

TEST_F(ComposerTest, TheHelpShowsOnceAndTheComposerPopsItsOwnStack) {
    launchToHome();
    login();
    EXPECT_TRUE(platform::UserDefaults::standard().boolForKey("firstShare"));
    // The share flow from the more tab: everything happens on that stack.
    ASSERT_TRUE(driver_.tap(ViewQuery::byTitle("更多")));
    auto picker = openPicker();
    ASSERT_TRUE(picker);
    ASSERT_TRUE(driver_.tap(ViewQuery::byText("楼外楼")));
    auto composer = topAs<ShareViewController>();
    ASSERT_TRUE(composer);
    ASSERT_TRUE(composer->helpButton());
    // The flag is cleared as soon as the composer opens, before the help has been tapped away.
    EXPECT_FALSE(platform::UserDefaults::standard().boolForKey("firstShare"));
    ASSERT_TRUE(driver_.tap(composer->helpButton()));
    EXPECT_FALSE(composer->helpButton());
    composer->placeHolderTextView()->setText("从更多页分享。");
    publish(composer);
    ASSERT_TRUE(driver_.answer("确定"));
    drain();
    auto more = app_->mainViewConroller()->moreNaviController()->viewControllers();
    // The root of the more tab and the thread page: picker and composer have been popped from the
    // stack they were opened on, while the near tab still holds its root alone.
    ASSERT_EQ(more.size(), 2u);
    EXPECT_EQ(more[1]->className(), "ShareDetailViewController");
    EXPECT_EQ(app_->mainViewConroller()->nearNaviController()->viewControllers().size(), 1u);

    // A second composer shows no help.
    ASSERT_TRUE(driver_.back());
    auto again = openComposer("楼外楼");
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->helpButton());
}

}  // namespace
}  // namespace sharetest
