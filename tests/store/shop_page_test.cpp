// The shop page: what it asks and shows, paging, failures, calling the shop
// and writing a share.

#include <set>

#include "Classes/shell/widgets/async_image_view.h"
#include "Classes/shell/widgets/image_load_pool.h"
#include "Classes/store/store_support.h"
#include "platform/ui/window.h"
#include "tests/fakes/http/http_fake.h"
#include "tests/support/allocation_meter.h"
#include "tests/support/hostile_pictures.h"
#include "tests/support/text_contrast.h"
#include "tests/store/store_fixture.h"

namespace storetest {
namespace {

using platform::Value;

// One shop (id 101 in 杭州) with `shares` shares, and the thread 1 with `comments` comments.
std::string shopFixtures(int shares, const std::string& tel = "0571-87969023", const std::string& address = "测试路1号",
                         const std::string& name = "楼外楼") {
    // tid counts from 1 while the number in the message counts from 0. The photo lists are empty,
    // so these shares bring no pictures to load.
    std::string list;
    for (int i = 0; i < shares; ++i) {
        if (i) list += ",";
        list += "{\"tid\":" + std::to_string(i + 1) + ",\"shopId\":101,\"author\":\"ann\",\"message\":\"分享" +
                std::to_string(i) + "\",\"createAt\":\"2012-06-20 12:00:00\",\"timepast\":\"1天前\",\"photos\":[]}";
    }
    // The arguments are pasted into the JSON as they are, so they must not hold quotes or
    // backslashes. The ids tie the records together: shop 101 lies in city 291000 and category 2,
    // and each share names shop 101. A hotDegree of 35 gives the picture "4.png".
    return "{\"accounts\":[{\"userid\":10001,\"username\":\"tester\",\"password\":\"corvane123\"}],"
           "\"cities\":[{\"id\":383,\"cityNumber\":291000,\"cityName\":\"hangzhou\",\"cityChinaName\":\"杭州\"}],"
           "\"categories\":[{\"categoryId\":2,\"categoryName\":\"美食\"}],"
           "\"shops\":[{\"shopId\":101,\"shopName\":\"" +
           name + "\",\"address\":\"" + address + "\",\"tel\":\"" + tel +
           "\",\"lon\":120.15,\"lat\":30.27,\"hotDegree\":35,\"cityNumber\":291000,\"categoryId\":2}],"
           "\"shares\":[" +
           list + "]}";
}

TEST(StoreSupportTest, TelephoneNumbersAreDigitsOfTheFirstNumberOnly) {
    // number is empty when the text has fewer than 7 characters or when no digit 0-9 is left in
    // it.
    struct Case {
        const char* text;
        std::optional<std::string> number;
    };
    // The first 7 characters are kept whole, the rest is cut at a separator, and then the digits
    // are picked out. For "0571-88 12 34,56" the rest is " 12 34,56"; the comma cuts it to " 12
    // 34", and with "0571-88" that leaves 0571881234. Characters are counted, not bytes, which
    // matters for the Chinese texts.
    const Case cases[] = {
        {"0571-87969023 87969024", "057187969023"},  // area code, dash, number, space, second number
        {"0571-88881234,88881235", "057188881234"},
        {"0571-88 12 34,56", "0571881234"},  // a "," wins over an earlier space
        {"0571-881234/5678", "0571881234"},
        {"0571-88 1234", "057188"},  // a space right after the first 7 characters ends the number
        {"0571-8888，1234", "05718888"},
        {"1234567", "1234567"},  // exactly 7 characters: the rest is empty
        {"123456", std::nullopt},
        {"", std::nullopt},
        {"电话：0571-8888", "05718888"},
        {"（０５７１）８８８８", std::nullopt},  // no digit 0-9 left to dial
        {"tel:;//+*#1234567", "1234567"},
    };
    for (const Case& c : cases) EXPECT_EQ(store::telephoneNumber(c.text), c.number) << c.text;
}

TEST(StoreSupportTest, HotDegreePictureAndMobileNumbers) {
    // The picture number is the tens of the degree plus one, held between 1 and 7: 35 gives 3 + 1
    // = 4, while 120 would give 13 and becomes 7. Negative and null values end at 1, and the text
    // "42" is read as a number.
    const std::pair<Value, std::string> degrees[] = {
        {Value(0), "1.png"},   {Value(9), "1.png"},  {Value(35), "4.png"},   {Value(60), "7.png"},
        {Value(69), "7.png"},  {Value(70), "7.png"}, {Value(120), "7.png"},  {Value(-5), "1.png"},
        {Value(-25), "1.png"}, {Value(), "1.png"},   {Value("42"), "5.png"},
    };
    for (const auto& [degree, name] : degrees)
        EXPECT_EQ(store::hotDegreeImageName(degree), name) << degree.description();
    // The length has to be exactly 11, so 10 and 12 digits both fail, as does a letter in the last
    // place. Among numbers of the right length the prefix decides: 187 passes, 154 and 181 do not.
    const std::pair<const char*, bool> numbers[] = {
        {"13812345678", true},  {"15012345678", true}, {"15412345678", false},  {"18712345678", true},
        {"18112345678", false}, {"1381234567", false}, {"138123456789", false}, {"23812345678", false},
        {"1381234567x", false}, {"", false},
    };
    for (const auto& [text, mobile] : numbers) EXPECT_EQ(store::isMobileNumber(text), mobile) << text;
}

TEST_F(StoreTest, TheShopPageFromTheHomeListAsksForItsFirstPageAndShowsTheShop) {
    auto page = openShop("楼外楼");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->title(), "Corvane信息");
    // Compared as a vector, so the order in which the fields are sent is checked as well as their
    // names.
    EXPECT_EQ(lastFieldNames("URL_getStoreDetail"),
              (std::vector<std::string>{"shopId", "pageoffset", "hitperpage", "cityNumber"}));
    EXPECT_EQ(lastField("URL_getStoreDetail", "shopId"), "101");
    EXPECT_EQ(lastField("URL_getStoreDetail", "pageoffset"), "1");
    EXPECT_EQ(lastField("URL_getStoreDetail", "hitperpage"), "10");
    EXPECT_EQ(lastField("URL_getStoreDetail", "cityNumber"), "291000");
    // This is the total of 12, not the number loaded. The list below holds only the first 10,
    // which is why the view for more stays visible.
    EXPECT_EQ(page->sharenum()->text(), "网友分享12条");
    EXPECT_EQ(page->telLabel()->text(), "0571-87969023 87969024");
    EXPECT_EQ(page->addressLabel()->text(), "杭州市西湖区测试路1号");
    EXPECT_EQ(page->hotDegreeImageName(), "1.png");
    EXPECT_EQ(page->nameBackgroundName(), "name_bg.png");
    EXPECT_EQ(page->listData().size(), 10u);
    EXPECT_FALSE(page->moreView()->isHidden());
    EXPECT_FALSE(page->emptyImage());
    // Row 0 is the spacer under the header; the header takes its touches.
    EXPECT_EQ(page->shareTableView()->numberOfRowsInSection(0), 11);
    EXPECT_EQ(page->shareTableView()->rectForRowAtIndexPath({0, 0}).size.height, 255);
    // The shared indicator is in no window any more, so the loading sign has been taken down.
    EXPECT_FALSE(BPActivityIndicator::currentIndicator()->window());
    const std::string outline = driver_.describe();
    // Only the start of the message is searched for, with its opening quote and without a closing
    // one.
    EXPECT_NE(outline.find("\"第1条分享：东坡肉很好吃"), std::string::npos) << outline;
}

TEST_F(StoreTest, TheShopsNameStandsOutFromWhatIsUnderIt) {
    auto page = openShop("楼外楼");
    ASSERT_TRUE(page);
    driver_.settle();
    // The name shown in the header's bubble (the header's own name label stays hidden).
    std::shared_ptr<platform::Label> name;
    // Walks the view tree with a stack instead of recursion and stops at the first visible label
    // with the shop's name. The check on isHidden matters, because the header's own label has the
    // same text.
    std::vector<std::shared_ptr<platform::View>> pending{page->view()};
    while (!pending.empty() && !name) {
        auto v = pending.back();
        pending.pop_back();
        auto label = std::dynamic_pointer_cast<platform::Label>(v);
        if (label && label->text() == "楼外楼" && !label->isHidden()) name = label;
        for (const auto& s : v->subviews()) pending.push_back(s);
    }
    ASSERT_TRUE(name);
    auto window = page->view()->window();
    ASSERT_TRUE(window);
    EXPECT_GE(testsupport::labelContrast(window, *name), 3.0);
}

TEST_F(StoreTest, TheShopPageHasPagesOfTenAndAsksForAFailedPageAgain) {
    auto page = openShop();
    ASSERT_TRUE(page);
    // The lambda is called on the spot to build a fault that strikes once, so the second request
    // for the page goes through without clearing anything.
    service_->setFault("URL_getStoreDetail", [] {
        auto f = community::Fault::refuse(0, "稍后再试");
        f.times = 1;
        return f;
    }());
    page->moreViewDidCallBack();
    ASSERT_TRUE(settle(page));
    EXPECT_EQ(lastField("URL_getStoreDetail", "pageoffset"), "2");
    EXPECT_EQ(alertMessage(), "稍后再试");
    EXPECT_TRUE(driver_.answer("确定"));
    // The offset stands for the last page received, so a failure leaves it at 1 and the next pull
    // asks for page 2 again. Had it moved on, shares 11 and 12 would have been skipped.
    EXPECT_EQ(page->pageoffset(), 1);
    EXPECT_EQ(page->listData().size(), 10u);
    page->moreViewDidCallBack();
    ASSERT_TRUE(settle(page));
    EXPECT_EQ(lastField("URL_getStoreDetail", "pageoffset"), "2");
    // The second page is appended: 10 + 2 = 12.
    EXPECT_EQ(page->listData().size(), 12u);
    EXPECT_TRUE(page->moreView()->isHidden());
    // The last page is there: pulling up asks for nothing more.
    const size_t asked = requestCount("URL_getStoreDetail");
    page->moreViewDidCallBack();
    // Checked without settling first, since a request that was started would show here at once.
    EXPECT_FALSE(page->isLoading());
    EXPECT_EQ(requestCount("URL_getStoreDetail"), asked);
    // Pull-to-refresh starts again at page 1 and replaces the list.
    EXPECT_TRUE(driver_.pull());
    ASSERT_TRUE(settle(page));
    EXPECT_EQ(lastField("URL_getStoreDetail", "pageoffset"), "1");
    // Ten and not 22: the answer to a refresh takes the place of the old list.
    EXPECT_EQ(page->listData().size(), 10u);
}

TEST_F(StoreTest, ExactlyTenSharesMakeOnePage) {
    // The first page is full, yet nothing follows it. A full page alone must not be taken as a
    // sign that there are more.
    startService(shopFixtures(10));
    auto page = openShop();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->listData().size(), 10u);
    EXPECT_TRUE(page->moreView()->isHidden());
    // Counted before the pull, so that a request sent needlessly shows up as a difference.
    const size_t asked = requestCount("URL_getStoreDetail");
    page->moreViewDidCallBack();
    EXPECT_EQ(requestCount("URL_getStoreDetail"), asked);
    EXPECT_EQ(page->hotDegreeImageName(), "4.png");
}

TEST_F(StoreTest, AShopWithoutSharesShowsTheEmptyImageAndTheSpacerHidesItsViews) {
    startService(shopFixtures(0));
    auto page = openShop();
    ASSERT_TRUE(page);
    // With no shares the list is still an array of size 0, not null.
    EXPECT_TRUE(page->listData().isArray());
    EXPECT_EQ(page->listData().size(), 0u);
    ASSERT_TRUE(page->emptyImage());
    EXPECT_EQ(page->emptyImage()->frame(), (platform::Rect{0, 213, 320, 220}));
    // The spacer in row 0 is a share cell like the rows below it. It has no share to show, so its
    // subviews are made transparent.
    auto spacer = std::dynamic_pointer_cast<StoreShareCell>(page->shareTableView()->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(spacer);
    for (const auto& v : spacer->subviews()) EXPECT_EQ(v->alpha(), 0);
}

TEST_F(StoreTest, TransportFailureAlertsAndKeepsTheList) {
    auto page = openShop();
    ASSERT_TRUE(page);
    // Set after the page has opened, so the first page arrives and only the request for more is
    // hit.
    service_->setFault("URL_getStoreDetail", community::Fault::of(community::Fault::Kind::Drop));
    page->moreViewDidCallBack();
    ASSERT_TRUE(settle(page));
    EXPECT_EQ(alertMessage(), platform::Bundle::main().localizedString("ERR_NETWORK", ""));
    // The view for more has to leave its loading state after a failure, and the offset stays at 1,
    // so the same page can be asked for again.
    EXPECT_FALSE(page->moreView()->isLoading());
    EXPECT_EQ(page->listData().size(), 10u);
    EXPECT_EQ(page->pageoffset(), 1);
}

TEST_F(StoreTest, CallingTheShopDialsItsDigitsAfterTheUserConfirms) {
    auto page = openShop();
    ASSERT_TRUE(page);
    EXPECT_TRUE(driver_.tap(page->btntel()));
    ASSERT_TRUE(driver_.shownPanel());
    // The shop's text holds two numbers, "0571-87969023 87969024"; the panel shows the digits of
    // the first one.
    EXPECT_EQ(driver_.shownPanel()->message(), "057187969023");
    EXPECT_TRUE(driver_.answer("取消"));
    // Runs what is still queued before looking, so that a call started in spite of the cancel
    // would be seen.
    drain();
    EXPECT_TRUE(platform::Application::shared().openedURLs().empty());
    EXPECT_TRUE(driver_.tap(page->btntel()));
    EXPECT_TRUE(driver_.answer("呼叫"));
    // The URL may be opened some time after the answer, so the test waits for it instead of
    // reading the list at once.
    ASSERT_TRUE(pump([] { return !platform::Application::shared().openedURLs().empty(); }));
    EXPECT_EQ(platform::Application::shared().openedURLs().back(), "tel:057187969023");
}

// The outline lists only what the picture shows: the button that shows the
// address whole is named by the address drawn on it, and only once there is
// an address to show.
TEST_F(StoreTest, TheAddressButtonIsNamedByTheAddressItShows) {
    startService();
    // Has to be in place before openShop, which sends the first request. The page then opens
    // without the shop's details and thus without an address.
    service_->setFault("URL_getStoreDetail", community::Fault::of(community::Fault::Kind::Drop));
    auto page = openShop();
    ASSERT_TRUE(page);
    ASSERT_TRUE(settle(page));
    // Closes the alert that the dropped request put up, before the outline is taken.
    ASSERT_TRUE(driver_.answer("确定"));
    std::string outline = driver_.describe();
    // A button with an empty name would be listed in this form, so its absence shows that the
    // outline leaves the button out.
    EXPECT_EQ(outline.find("button \"\""), std::string::npos) << "no address yet, nothing to tap\n" << outline;
    EXPECT_EQ(outline.find("完整地址"), std::string::npos) << outline;

    service_->clearFaults();
    // With the faults cleared, a refresh fetches the address into the same page, and the button
    // gets its name from it.
    page->refreshViewDidCallBack();
    ASSERT_TRUE(settle(page));
    outline = driver_.describe();
    EXPECT_NE(outline.find("button \"杭州市西湖区测试路1号\""), std::string::npos) << outline;
    EXPECT_EQ(outline.find("完整地址"), std::string::npos) << "a label nothing draws\n" << outline;
    // The driver keeps the outcome of a command in lastFailure, and an empty text means that the
    // check passed.
    driver_.runCommand("drawn");
    EXPECT_TRUE(driver_.lastFailure().empty()) << driver_.lastFailure();
    // A tap on it shows the address whole, in the same place.
    page->addressLabel()->setFrame({0, 0, 10, 10});
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byText("杭州市西湖区测试路1号")));
    // The label was shrunk to 10 by 10 at the origin just before, so the growth below can only
    // come from the tap. The origin has to stay where it was.
    EXPECT_EQ(page->addressLabel()->frame().origin, (platform::Point{0, 0}));
    EXPECT_GT(page->addressLabel()->frame().size.width, 10);
}

TEST_F(StoreTest, AShortTelephoneTextHidesTheCallButton) {
    // Five characters are fewer than the 7 a telephone number needs, so there is nothing to dial.
    startService(shopFixtures(1, "12345"));
    auto page = openShop();
    ASSERT_TRUE(page);
    // The button can still be tapped at first. It is this tap that finds no number, hides the
    // button and opens no panel.
    EXPECT_TRUE(driver_.tap(page->btntel()));
    EXPECT_TRUE(page->btntel()->isHidden());
    EXPECT_FALSE(driver_.shownPanel());
}

TEST_F(StoreTest, ALongAddressIsCutAtItsTailAndALongNameTakesTheTallBubble) {
    const std::string address(120, 'x');
    startService(shopFixtures(1, "0571-8888", address + " 号", "一个名字很长很长很长很长很长很长很长的店"));
    // The shop is opened by its name, so this text must match the one given to the fixtures.
    auto page = openShop("一个名字很长很长很长很长很长很长很长的店");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->addressLabel()->lineBreakMode(), platform::LineBreakMode::TruncateTail);
    // 120 letters and a short tail do not fit into the two lines allowed, so the end of the text
    // is cut off.
    EXPECT_EQ(page->addressLabel()->numberOfLines(), 2);
    EXPECT_EQ(page->nameBackgroundName(), "name_bg2.png");
}

TEST_F(StoreTest, WritingAShareNeedsALoginThenOpensTheComposerForThisShop) {
    auto page = openShop();
    ASSERT_TRUE(page);
    // Called directly and not through a tap. Even with the telephone button as its argument it
    // leads to the login, and later to the composer, not to the panel for dialling.
    page->clickBtn(*page->btntel());
    EXPECT_EQ(topClass(), "LoginViewController");
    EXPECT_EQ(app_->mainViewConroller()->viewname(), "callback");
    // Goes back from the login screen to the shop page, so that the second call starts from the
    // same place, now with a user logged in.
    EXPECT_TRUE(driver_.back());
    logIn();
    page->clickBtn(*page->btntel());
    EXPECT_EQ(topClass(), "ShareViewController");
}

// Every image control under a view.
void imageControls(const std::shared_ptr<platform::View>& view, std::vector<std::shared_ptr<AsyncImageView>>& out) {
    // Adds to out without clearing it, so a caller that collects again has to empty the vector
    // first. The search also goes on below a control that was found.
    if (auto control = std::dynamic_pointer_cast<AsyncImageView>(view)) out.push_back(control);
    for (const auto& sub : view->subviews()) imageControls(sub, out);
}

TEST_F(StoreTest, AShopPageWhosePicturesAllPointAtOneHugePictureStaysSmall) {
    // A progressive 4000 x 4000 JPEG of a few hundred bytes: shown whole it
    // would take 64 MB for each control, and its decode holds 32 MB of
    // coefficients however small it is shown.
    const auto huge = testsupport::jpegWithEmptyScans(4000, 4000, 10);
    fakes::HttpFake pictures;
    // The handler holds huge by reference, so the bytes must be declared before the fake server
    // and outlive it.
    pictures.route("/huge.jpg", [&](const fakes::RecordedRequest&) {
        fakes::FakeReply r;
        r.body.assign(huge.begin(), huge.end());
        r.header("Content-Type", "image/jpeg");
        return r;
    });
    const std::string url = pictures.url("/huge.jpg");
    std::string shares;
    // Ten shares with one avatar and three photos each, all with the same url as the shop's logo.
    // Sharing between controls can therefore be seen in the number of requests and of decoded
    // copies.
    for (int i = 0; i < 10; ++i)
        shares += std::string(i ? "," : "") + "{\"tid\":" + std::to_string(i + 1) +
                  ",\"shopId\":101,\"author\":\"ann\",\"message\":\"分享\",\"smallAvatar\":\"" + url +
                  "\",\"createAt\":\"2012-06-20 12:00:00\",\"timepast\":\"1天前\",\"photos\":[\"" + url + "\",\"" +
                  url + "\",\"" + url + "\"]}";
    startService(
        "{\"accounts\":[{\"userid\":10001,\"username\":\"tester\",\"password\":\"corvane123\"}],"
        "\"cities\":[{\"id\":383,\"cityNumber\":291000,\"cityName\":\"hangzhou\",\"cityChinaName\":\"杭州\"}],"
        "\"categories\":[{\"categoryId\":2,\"categoryName\":\"美食\"}],"
        "\"shops\":[{\"shopId\":101,\"shopName\":\"楼外楼\",\"shopLogo\":\"" +
        url +
        "\",\"address\":\"测试路1号\",\"tel\":\"0571-87969023\",\"lon\":120.15,\"lat\":30.27,"
        "\"hotDegree\":35,\"cityNumber\":291000,\"categoryId\":2}],"
        "\"shares\":[" +
        shares + "]}");

    // Started before the page opens, so that the peak takes in the loading and decoding of its
    // pictures.
    testsupport::AllocationMeter meter;
    auto page = openShop();
    ASSERT_TRUE(page);
    std::vector<std::shared_ptr<AsyncImageView>> controls;
    auto loading = [&] {
        // Collected afresh on every call, since the controls on screen can change while the page
        // loads. The list left by the last call is the one checked below.
        controls.clear();
        for (const auto& window : platform::Application::shared().windows()) imageControls(window, controls);
        for (const auto& c : controls)
            if (c->viewWithTag(AsyncImageView::kSpinnerTag)) return true;
        return false;
    };
    ASSERT_TRUE(pump(
        [&] {
            // An idle pool is not enough: its results still have to reach the controls, so the
            // spinners are looked at as well, again and again until none is left.
            ImageLoadPool::shared().waitUntilIdle();
            return !loading();
        },
        std::chrono::seconds(60)));
    // The logo, and the avatar and three photos of each row on screen.
    std::set<std::pair<double, double>> sizes;
    std::set<const platform::Image*> copies;
    for (const auto& c : controls) {
        if (c->url() != url) continue;
        ASSERT_TRUE(c->image());
        // An image with this name would not be the picture that was asked for.
        EXPECT_NE(c->image()->name(), "thumbnail.png");
        // At most two pixels for each point of width: a control 50 points wide may hold 100
        // pixels, not the 4000 of the source.
        EXPECT_LE(c->image()->pixelWidth(), 2 * c->bounds().size.width);
        sizes.insert({c->bounds().size.width, c->bounds().size.height});
        // Copies are told apart by address. The controls still hold their images, so no address
        // can be used twice during the loop.
        copies.insert(c->image().get());
    }
    // One logo and at least two rows with an avatar and three photos each: 1 + 2 * 4 = 9.
    EXPECT_GE(controls.size(), 9u);
    EXPECT_EQ(copies.size(), sizes.size()) << "one decoded copy per size shown";
    // The limit is checked only where the meter can measure. Nine whole pictures of 64 MB would
    // come to 576 MB, far above the 128 MB allowed.
    if (testsupport::AllocationMeter::available()) {
        EXPECT_LT(meter.peakBytes(), 128u << 20);
    }
    // At most one request for each size shown, so controls of the same size do not fetch the
    // picture separately.
    EXPECT_LE(pictures.requestCount(), sizes.size());
}

}  // namespace
}  // namespace storetest
