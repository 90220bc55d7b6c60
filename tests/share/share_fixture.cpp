/*
 * Builds the state the share tests start from and walks the share flow for them. The constructor
 * registers the screens and a photo source before anything is launched, and the destructor takes
 * both back. The helpers build on each other: openComposer goes through openPicker, which launches
 * and logs in when that has not been done, and pickPhoto then works on the composer. Expectations
 * fail inside the helpers, so a caller checks the returned screen for null before using it.
 */
#include "tests/share/share_fixture.h"

#include "Classes/share/share_screens.h"
#include "Classes/shell/json_util.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/image_picker.h"
#include "platform/ui/navigation_controller.h"

namespace sharetest {

// Four bytes a pixel with alpha fixed at 255, so a 120 x 90 picture takes 43200 bytes.
std::shared_ptr<platform::Image> solidImage(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> rgba(static_cast<size_t>(w * h) * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = r;
        rgba[i + 1] = g;
        rgba[i + 2] = b;
        rgba[i + 3] = 255;
    }
    return platform::Image::fromPixels(w, h, std::move(rgba));
}

// Splices the account in right after the first brace. The inserted text ends with a comma, so the
// object must already have a member of its own; text without a brace comes back unchanged.
std::string withTester(const std::string& fixturesJson) {
    const auto brace = fixturesJson.find('{');
    if (brace == std::string::npos) return fixturesJson;
    return fixturesJson.substr(0, brace + 1) +
           R"("accounts":[{"userid":10001,"username":"tester","password":"corvane123",)"
           R"("inviteList":[{"uid":10001,"invited_uid":20001,"invited_name":"小明"}]}],)" +
           fixturesJson.substr(brace + 1);
}

ShareTest::ShareTest() {
    share::registerScreens();
    pictures_ = {solidImage(120, 90, 200, 40, 40), solidImage(60, 100, 40, 120, 200)};
    // The source captures its own copy of the list, so it does not reach into the fixture.
    auto pictures = pictures_;
    platform::ImagePickerController::setPhotoSource([pictures](platform::ImagePickerController::SourceType type)
                                                        -> std::optional<
                                                            std::vector<platform::ImagePickerController::Photo>> {
        // The camera counts as unavailable; another source type gets the two album pictures.
        if (type == platform::ImagePickerController::SourceType::Camera) return std::nullopt;
        return std::vector<platform::ImagePickerController::Photo>{{"red.png", pictures[0]}, {"blue.png", pictures[1]}};
    });
}

ShareTest::~ShareTest() {
    platform::ImagePickerController::setPhotoSource(nullptr);
    share::unregisterScreens();
}

// Takes a session straight from the service, which must be running, and stores it without a
// password. A failed assertion leaves this method but not its caller.
void ShareTest::login() {
    auto session = service_->openSession("tester");
    ASSERT_TRUE(session);
    LoginState::store(session->sid, session->userid, "tester", std::nullopt);
}

bool ShareTest::settle(const std::shared_ptr<SelectStoreViewController>& picker) {
    bool ok = pump([&] { return !picker->isLoading(); });
    drain();
    return ok;
}

std::shared_ptr<SelectStoreViewController> ShareTest::openPicker() {
    // A test that called launchLocated first keeps that application. The login has to come before
    // the tap, because share leads to the login screen otherwise.
    if (!app_) launchToHome();
    if (!LoginState::isLoggedIn()) login();
    EXPECT_TRUE(driver_.tap(platform::ViewQuery::byTitle("分享"))) << driver_.describe();
    auto picker = topAs<SelectStoreViewController>();
    EXPECT_TRUE(picker) << driver_.describe();
    if (picker) {
        EXPECT_TRUE(settle(picker));
    }
    return picker;
}

void ShareTest::launchLocated(const std::string& city, double latitude, double longitude) {
    if (!service_) startService();
    // The fakes must be in place before the launch, which creates the map view used below.
    services_ = std::make_unique<fakes::ScopedFakeServices>();
    VoiceInputServices::install(voice_);
    app_ = std::make_shared<CorvaneAppDelegate>();
    platform::Application::shared().setDelegate(app_);
    platform::Application::shared().launch();
    auto map = services_->map->lastMapView;
    ASSERT_TRUE(map);
    map->deliverLocation(latitude, longitude);
    DIZAddrInfo info;
    info.strAddr = "浙江省" + city + "测试路";
    info.addressComponent.city = city;
    services_->map->answerAddress(info, 0);
    // The splash waits on the manual clock, so pumping the loop alone would not bring the main
    // view.
    ASSERT_TRUE(waitOnClock([&] { return app_->mainViewConroller() != nullptr; }));
    auto near = topAs<NearViewController>();
    ASSERT_TRUE(near) << driver_.describe();
    // Qualified because the settle overload for the picker hides the inherited one.
    ASSERT_TRUE(discoverytest::DiscoveryTest::settle(near));
    if (auto help = near->helpButton()) {
        ASSERT_TRUE(driver_.tap(help));
    }
}

std::shared_ptr<ShareViewController> ShareTest::openComposer(const std::string& shop) {
    auto picker = openPicker();
    if (!picker) return nullptr;
    EXPECT_TRUE(driver_.tap(platform::ViewQuery::byText(shop))) << driver_.describe();
    auto composer = topAs<ShareViewController>();
    EXPECT_TRUE(composer) << driver_.describe();
    if (composer && composer->helpButton()) {
        EXPECT_TRUE(driver_.tap(composer->helpButton()));
    }
    return composer;
}

void ShareTest::pickPhoto(const std::string& name) {
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("添加照片")));
    ASSERT_TRUE(driver_.answer("相册")) << driver_.describe();
    drain();
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byText(name))) << driver_.describe();
    drain();
}

// Pumps before each step of the clock, so a predicate that already holds moves no time. The
// default of 30 gives 31 rounds, then a last look after the final step.
bool ShareTest::waitOnClock(const std::function<bool()>& pred, int seconds) {
    for (int i = 0; i <= seconds; ++i) {
        if (pump(pred, std::chrono::milliseconds(300))) return true;
        clock_.advance(platform::fromSeconds(1));
    }
    return pred();
}

// Decodes the field of the latest publish request; with no request, or text that does not parse,
// the result is a default Value.
platform::Value ShareTest::lastImages() {
    auto requests = service_->requests("URL_publishShare");
    if (requests.empty()) return platform::Value();
    auto parsed = JSONUtil::analyString(requests.back().field("images"));
    return parsed ? *parsed : platform::Value();
}

}  // namespace sharetest
