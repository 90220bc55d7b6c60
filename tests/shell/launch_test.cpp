// Start-up end to end: first-run flags, the city list, the splash with its
// checks and the location wait, the analytics start; then the main
// container's tabs, login routing and message bar.

#include "Classes/shell/app_delegate.h"
#include "Classes/shell/screen_registry.h"
#include "Classes/shell/splash_view_controller.h"
#include "platform/foundation/files.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/label.h"
#include "platform/ui/outline.h"
#include "tests/fakes/services/fake_services.h"
#include "tests/shell/shell_fixture.h"

namespace shelltest {
namespace {

using platform::Value;

// The third entry leaves out cityNumber on purpose, so tests can see how a missing key is handled
// in the middle of an entry.
const char* kCityList =
    "{\"code\":1,\"cityList\":["
    "{\"id\":1,\"cityNumber\":\"0571\",\"cityName\":\"hangzhou\",\"cityChinaName\":\"杭州\"},"
    "{\"id\":2,\"cityNumber\":\"021\",\"cityName\":\"shanghai\",\"cityChinaName\":\"上海\"},"
    "{\"id\":3,\"cityName\":\"suzhou\",\"cityChinaName\":\"苏州\"}]}";

class LaunchTest : public ShellTest {
protected:
    // Routed before any launch. A test that needs another reply routes the same path again before
    // it launches.
    LaunchTest() { server_.route("/api/getCityNumber", fakes::FakeReply::text(kCityList)); }

    // Returns as soon as launch does, with the splash possibly still up and the city list still on
    // its way; callers pump for what they need.
    std::shared_ptr<CorvaneAppDelegate> launch() {
        auto d = std::make_shared<CorvaneAppDelegate>();
        platform::Application::shared().setDelegate(d);
        platform::Application::shared().launch();
        return d;
    }
    // As a new process over the same home would start.
    void restart() {
        // The application goes first, then the loop with its pending work, then the singletons.
        // The overlay is written again last, for the new start to read. Files in the home stay,
        // which is what makes this a second launch.
        platform::Application::resetForTesting();
        platform::RunLoop::main().reset();
        testsupport::TempHome::resetSingletons();
        writeOverlay();
    }
    // Holds for a list from the server as well as for a stored one; only a list that never comes
    // makes it time out.
    bool cityListLoaded(const std::shared_ptr<CorvaneAppDelegate>& d) {
        return pump([&] { return !d->cityList().isNull(); });
    }
    // An empty string stands for a missing container, stack or top screen, so a comparison with a
    // name fails plainly instead of crashing.
    std::string topScreen(const std::shared_ptr<CorvaneAppDelegate>& d) {
        auto c = d->mainViewConroller();
        auto nav = c ? c->getCurrNaviController() : nullptr;
        auto top = nav ? nav->topViewController() : nullptr;
        return top ? top->className() : "";
    }
};

// The first launch sets the flags and stores the city list; the second, over the same home, must
// keep the one and fall back on the other.
TEST_F(LaunchTest, FirstAndSecondLaunch) {
    {
        // The inner scope lets go of the first delegate before the restart.
        auto d = launch();
        auto& defaults = platform::UserDefaults::standard();
        for (const char* key : {"everLaunched", "firstLaunch", "firstShare", "firstOpen"})
            EXPECT_TRUE(defaults.boolForKey(key)) << key;
        // Without a map the location attempt counts as done at once.
        EXPECT_TRUE(d->locationServiceFlg());
        EXPECT_FALSE(d->checkLocationService());
        EXPECT_FALSE(d->mapView());
        ASSERT_TRUE(pump([&] { return d->mainViewConroller() != nullptr; }));
        // The splash controller is dropped once the main view has taken over.
        EXPECT_FALSE(d->viewController());
        EXPECT_EQ(topScreen(d), "NearViewController");
        ASSERT_TRUE(cityListLoaded(d));
        ASSERT_EQ(d->cityList().size(), 3u);
        // The whole reply is stored, code included, not just the list taken from it.
        EXPECT_EQ(defaults.objectForKey("CityListData")["code"].intValue(), 1);
        // No location is known, so the name falls to 杭州, and the first entry supplies number 0571
        // and id 1.
        d->setDefaultCity();
        EXPECT_EQ(d->cityName(), "杭州");
        EXPECT_EQ(d->cityNumber().asString(), "0571");
        EXPECT_EQ(d->cityId().intValue(), 1);
        // Changed and written out by hand, so the check after the restart can tell a flag that was
        // kept from one that the launch set to true again.
        platform::UserDefaults::standard().setBool(false, "firstShare");
        platform::UserDefaults::standard().synchronize();
    }
    restart();
    // The server refuses the list now: the stored one is used.
    server_.route("/api/getCityNumber", fakes::FakeReply::text("{\"code\":0,\"message\":\"busy\"}"));
    auto d = launch();
    auto& defaults = platform::UserDefaults::standard();
    EXPECT_TRUE(defaults.boolForKey("everLaunched"));
    // firstLaunch is true for one launch only, while everLaunched stays true from then on.
    EXPECT_FALSE(defaults.boolForKey("firstLaunch"));
    EXPECT_FALSE(defaults.boolForKey("firstShare"));
    EXPECT_TRUE(defaults.boolForKey("firstOpen"));
    ASSERT_TRUE(cityListLoaded(d));
    EXPECT_EQ(d->cityList().size(), 3u);
    EXPECT_EQ(d->cityList()[1]["cityChinaName"].asString(), "上海");
    EXPECT_EQ(platform::panelLog().size(), 0u);  // nothing is shown for it
}

TEST_F(LaunchTest, CityListKeepsEveryPresentKey) {
    server_.route("/api/getCityNumber", fakes::FakeReply::text(kCityList));
    auto d = launch();
    ASSERT_TRUE(cityListLoaded(d));
    // The third entry has no cityNumber; the keys after it are still there.
    const Value& suzhou = d->cityList()[2];
    EXPECT_FALSE(suzhou.contains("cityNumber"));
    EXPECT_EQ(suzhou["cityName"].asString(), "suzhou");
    EXPECT_EQ(suzhou["cityChinaName"].asString(), "苏州");
    // The keys keep the order of the reply, with the absent one left out rather than filled with
    // null.
    EXPECT_EQ(suzhou.keys(), (std::vector<std::string>{"id", "cityName", "cityChinaName"}));
}

// The connection closes without an answer and there is no stored list to fall back on, so the list
// stays null while the rest of the start carries on.
TEST_F(LaunchTest, CityListTransportFailureWithNothingStored) {
    fakes::FakeReply r;
    r.action = fakes::FakeReply::Action::CloseWithoutReply;
    server_.route("/api/getCityNumber", r);
    auto d = launch();
    // Makes sure the request really reached the server, or the null list below would prove
    // nothing.
    ASSERT_TRUE(server_.waitForRequests(1));
    pump([&] { return d->mainViewConroller() != nullptr; });
    drain();
    EXPECT_TRUE(d->cityList().isNull());
    // The default name does not depend on the list, but its number does: the name is 杭州 and the
    // number null.
    d->setDefaultCity();
    EXPECT_EQ(d->cityName(), "杭州");
    EXPECT_TRUE(d->cityNumber().isNull());
}

// With the host unreachable the splash shows its notice and goes no further. The stored login is
// there to show that it is neither used nor cleared.
TEST_F(LaunchTest, UnreachableHostShowsTheNoticeAndStays) {
    // No flags at all means not reachable; it must be set before the launch, whose checks read it.
    reach_->setFlags("127.0.0.1", 0);
    LoginState::store("s1", "1", "ann", std::string("pw"));
    auto d = launch();
    drain();
    auto splash = d->viewController();
    ASSERT_TRUE(splash);
    std::string network = platform::Bundle::main().localizedString("ERR_NETWORK");
    auto notice = std::dynamic_pointer_cast<platform::Label>(driver_.find(platform::ViewQuery::byText(network)));
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->frame(), (platform::Rect{0, 400, 320, 20}));
    // Long enough for the notice to fade out. It ends at alpha 0 but stays a subview of the
    // splash, and the main view still has not come.
    platform::RunLoop::main().runFor(platform::fromSeconds(3.5));
    EXPECT_EQ(notice->alpha(), 0);
    EXPECT_EQ(notice->superview(), splash->view());
    EXPECT_FALSE(d->mainViewConroller());
    // No login was tried and the stored state is untouched.
    for (const auto& req : server_.requests()) EXPECT_NE(req.target, "/api/login");
    EXPECT_TRUE(LoginState::isLoggedIn());
}

// Steps through the whole wait: the splash holds while the location attempt is open, the fix alone
// does not end it, and the answered address does.
TEST_F(LaunchTest, SplashWaitsForTheLocationAttemptOnTheClock) {
    fakes::ScopedFakeServices services;
    // The user id comes as the number 8 and is kept as the text "8".
    server_.route("/api/login", fakes::FakeReply::text("{\"code\":1,\"sid\":\"s2\",\"userid\":8}"));
    LoginState::store("s1", "1", "ann", std::string("pw"));
    platform::NotificationRecorder notes;
    auto d = launch();
    // The silent login ran during launch.
    EXPECT_EQ(LoginState::sid(), "s2");
    EXPECT_EQ(LoginState::uid(), "8");
    auto map = services.map->lastMapView;
    ASSERT_TRUE(map);
    EXPECT_EQ(d->mapView(), map);
    EXPECT_TRUE(map->showsUserLocation());
    EXPECT_DOUBLE_EQ(map->region().center.latitude, 30.3);
    EXPECT_DOUBLE_EQ(map->region().center.longitude, 120.2);
    // With a map present the attempt is still open after launch, unlike a start without one.
    EXPECT_FALSE(d->locationServiceFlg());
    // Channel and Wi-Fi-only are set before the start, whose first upload reads them.
    EXPECT_EQ(services.stat->calls,
              (std::vector<std::string>{"channel=kqv", "wifiOnly=YES", "start=7c3e9a0b5d", "exceptionLog=NO"}));

    // The splash waits on another thread, so the clock may move only once that thread is waiting;
    // a step made earlier could pass unnoticed.
    ASSERT_TRUE(clock_.waitForWaiters(1));
    clock_.advance(platform::fromSeconds(2));
    drain();
    // Two seconds have gone by and the attempt is still open, so the splash has to stay.
    EXPECT_FALSE(d->mainViewConroller());

    // A fix marks the position as known and asks for its address. The two flags differ here:
    // checkLocationService is already true, locationServiceFlg turns true with the answer.
    map->deliverLocation(30.27, 120.16);
    EXPECT_TRUE(d->checkLocationService());
    ASSERT_EQ(services.map->reverseGeocodes.size(), 1u);
    EXPECT_DOUBLE_EQ(services.map->reverseGeocodes[0].latitude, 30.27);
    EXPECT_FALSE(d->locationServiceFlg());
    DIZAddrInfo info;
    info.strAddr = "浙江省杭州市西湖区";
    info.addressComponent.city = "杭州市";
    services.map->answerAddress(info, 0);
    EXPECT_TRUE(d->locationServiceFlg());
    EXPECT_EQ(notes.count(CorvaneAppDelegate::kLocationUpdateNotification), 1u);
    services.map->answerAddress(info, 0);  // the same address again: no news
    EXPECT_EQ(notes.count(CorvaneAppDelegate::kLocationUpdateNotification), 1u);

    // The splash has gone back to waiting after the earlier step, and with the attempt over one
    // more second lets it finish.
    ASSERT_TRUE(clock_.waitForWaiters(1));
    clock_.advance(platform::fromSeconds(1));
    ASSERT_TRUE(pump([&] { return d->mainViewConroller() != nullptr; }));
    ASSERT_TRUE(cityListLoaded(d));
    d->setDefaultCity();
    // The address names 杭州市, which is matched to the list entry 杭州 with id 1.
    EXPECT_EQ(d->cityName(), "杭州");
    EXPECT_EQ(d->cityId().intValue(), 1);
    EXPECT_EQ(d->getAddress().value_or(""), "浙江省杭州市西湖区");
}

// When the system refuses the thread that waits for the location attempt,
// the splash neither throws into the main loop nor stays for good: the main
// view comes at once.
TEST_F(LaunchTest, ASplashWhoseWaitIsRefusedShowsTheMainViewAtOnce) {
    fakes::ScopedFakeServices services;  // a map: the location attempt is not over
    auto d = launch();
    // The launch's requests are over (none starts a thread meanwhile), and its splash waits on.
    ASSERT_TRUE(cityListLoaded(d));
    drain();
    ASSERT_TRUE(clock_.waitForWaiters(1));
    // A second splash made by hand, because the one from the launch already has its waiting
    // thread.
    auto splash = std::make_shared<SplashViewController>();
    // The mark and the refusal come right before the view is loaded, which is what starts the
    // wait, so the refused thread is the splash's own.
    const uint64_t mark = platform::threadStartMark();
    platform::refuseNextThreadStarts(1);
    EXPECT_NO_THROW(splash->view());
    // Clears the refusal in case nothing used it up, so that it cannot hit a later thread.
    platform::refuseNextThreadStarts(0);
    for (const auto& name : platform::runningThreadsStartedAfter(mark)) EXPECT_NE(name, "splash-wait");
    // The clock is not moved here, so the main view cannot owe its appearance to the launch's own
    // splash finishing its wait.
    EXPECT_TRUE(pump([&] { return d->mainViewConroller() != nullptr; }));
    // The attempt is still open, which shows the main view came because of the refusal and not
    // because the location was settled.
    EXPECT_FALSE(d->locationServiceFlg());
}

// A network report from the map SDK also closes the attempt, without any fix; until one comes the
// flag stays false.
TEST_F(LaunchTest, NetworkStateReportsEndTheWaitOnlyWhenTheyCome) {
    fakes::ScopedFakeServices services;
    auto d = launch();
    EXPECT_FALSE(d->locationServiceFlg());  // a successful start alone reports nothing
    services.map->reportNetworkState(2);
    EXPECT_TRUE(d->locationServiceFlg());
}

// Whatever goes wrong on the way to an address, the wait must end, or the splash would hold the
// start for good.
TEST_F(LaunchTest, LocationFailuresEndTheWait) {
    struct Case {
        const char* name;
        std::function<void(fakes::ScopedFakeServices&)> act;
        // Expected value of checkLocationService: true once a fix has come, even if its address
        // could not be found.
        bool located;
    } cases[] = {
        {"failed fix", [](auto& s) { s.map->lastMapView->deliverLocationFailure(); }, false},
        {"refused reverse geocode",
         [](auto& s) {
             // The request is turned down at once, so no answer will follow and the attempt has to
             // end here.
             s.map->reverseGeocodeAccepted = false;
             s.map->lastMapView->deliverLocation(1, 2);
         },
         true},
        {"failed reverse geocode",
         [](auto& s) {
             s.map->lastMapView->deliverLocation(1, 2);
             // A non-zero error closes the attempt although the address is empty.
             s.map->answerAddress({}, 3);
         },
         true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New fakes for each case, made before the launch so that this launch's map view is
        // theirs.
        fakes::ScopedFakeServices services;
        auto d = launch();
        ASSERT_FALSE(d->locationServiceFlg());
        services.map->lastMapView->deliverEmptyLocation();  // ignored
        EXPECT_FALSE(d->checkLocationService());
        c.act(services);
        EXPECT_TRUE(d->locationServiceFlg());
        EXPECT_EQ(d->checkLocationService(), c.located);
        d->setDefaultCity();
        // None of the cases yields an address, so the city is the default one in all three.
        EXPECT_EQ(d->cityName(), "杭州");
        // The main view may already be up or the splash may still be waiting; either way the
        // one-second step that follows is enough.
        pump([&] { return d->mainViewConroller() != nullptr || clock_.waiters() > 0; });
        clock_.advance(platform::fromSeconds(1));
        ASSERT_TRUE(pump([&] { return d->mainViewConroller() != nullptr; }));
        restart();
    }
}

// The fakes are installed so that a map could be made; that none exists is then due to the denial.
// The attempt counts as over, and the splash needs no step of the clock.
TEST_F(LaunchTest, DeniedLocationNeedsNoMap) {
    fakes::ScopedFakeServices services;
    platform::LocationSource::setAuthorization(platform::LocationAuthorization::Denied);
    auto d = launch();
    // The authorization is shared by the whole process, so it is put back before an assertion can
    // end the test.
    platform::LocationSource::reset();
    EXPECT_FALSE(d->mapView());
    EXPECT_TRUE(d->locationServiceFlg());
    ASSERT_TRUE(pump([&] { return d->mainViewConroller() != nullptr; }));
}

// Checks how a located city becomes the chosen one. The lambda hands a fix and an address straight
// to the delegate, on one delegate throughout, so a choice can outlast the call that made it.
TEST_F(LaunchTest, ChoosingTheCity) {
    auto d = launch();
    ASSERT_TRUE(cityListLoaded(d));
    auto located = [&](const std::string& city, const std::string& address) {
        fakes::ScopedFakeServices services;
        // Marks the position as known, since these calls come after the launch's own attempt is
        // over.
        d->setCheckLocationService(true);
        auto map = std::make_shared<fakes::FakeMapView>();
        auto user = std::make_shared<DIZUserLocation>();
        d->mapViewDidUpdateUserLocation(*map, user);
        DIZAddrInfo info;
        info.strAddr = address;
        info.addressComponent.city = city;
        d->onGetAddrResult(info, 0);
        d->setDefaultCity();
        return d->cityName();
    };
    // 上海市 loses its last character and matches the entry 上海, which brings the number 021.
    EXPECT_EQ(located("上海市", "上海市黄浦区"), "上海");
    EXPECT_EQ(d->cityNumber().asString(), "021");
    EXPECT_EQ(located("沪", "某地"), "沪");        // one character stays whole
    EXPECT_EQ(d->cityNumber().asString(), "021");  // no entry: the previous choice stays
    EXPECT_EQ(located("苏州市", ""), "杭州");      // located, but no address text yet
}

// Files go to the documents directory by name. Writing replaces the whole content, names that lead
// out of the directory are refused, and reading a missing file gives an empty string.
TEST_F(LaunchTest, DocumentsFilesAreReplacedWholeAndStayInside) {
    auto d = std::make_shared<CorvaneAppDelegate>();
    EXPECT_EQ(d->readFile("province.json"), "");
    EXPECT_TRUE(d->writeFile("province.json", "[1]"));
    EXPECT_TRUE(d->writeFile("province.json", "[\"浙江\"]"));
    EXPECT_EQ(d->readFile("province.json"), "[\"浙江\"]");
    // The name points one level up, into the home directory, which is where the next check looks
    // for the file.
    EXPECT_FALSE(d->writeFile("../escape.txt", "x"));
    EXPECT_FALSE(platform::fileExists(platform::joinPath(platform::homeDirectory(), "escape.txt")));
    // Reading is held to the directory too: a path into the preferences gives the same empty
    // string as a missing file.
    EXPECT_EQ(d->readFile("../Library/Preferences/user_defaults.dat"), "");

    // A write that fails before the rename leaves the old file as it was.
    platform::FaultyFileSystem faulty;
    faulty.failRenames();
    {
        // The failing file system is in force for this one write; the scope ends before the read,
        // which sees the real file.
        platform::ScopedFileSystem scope(faulty);
        EXPECT_FALSE(d->writeFile("province.json", "new"));
    }
    EXPECT_EQ(d->readFile("province.json"), "[\"浙江\"]");
}

// --- the container

class ContainerTest : public ShellTest {
protected:
    // Puts the container straight into a window, without the delegate's launch or the splash. The
    // drain lets the first display finish before a test looks at it.
    ContainerTest() {
        window_ = std::make_shared<platform::Window>(platform::Rect{0, 0, 320, 480});
        window_->makeKeyAndVisible();
        container_ = std::make_shared<CorvaneViewController>();
        window_->setRootViewController(container_);
        drain();
    }
    // The registry is shared by the process, so a screen registered in one test would otherwise
    // turn up in the next.
    ~ContainerTest() override {
        for (const char* n : {"RegisterViewController", "SelectStoreViewController"})
            ScreenRegistry::unregisterScreen(n);
    }
    std::shared_ptr<TabViewController> tabs() { return container_->tabViewController(); }
    bool tabBarVisible() { return !tabs()->view()->isHidden(); }
    // Empty when the current stack has no top screen, or when there is no current stack.
    std::string top() {
        auto nav = container_->getCurrNaviController();
        return nav && nav->topViewController() ? nav->topViewController()->className() : "";
    }
    // Asks isViewLoaded first, because calling view() would load the view of a stack that has not
    // been shown yet.
    bool showing(const std::shared_ptr<platform::NavigationController>& nav) {
        return nav->isViewLoaded() && nav->view()->superview() == container_->view();
    }

    std::shared_ptr<platform::Window> window_;
    std::shared_ptr<CorvaneViewController> container_;
};

// The tabs go by tag: 1 is near, 2 is share and 3 is more. A stack shows by having its view placed
// in the container, and only near and more have one.
TEST_F(ContainerTest, FirstDisplayAndTabSwitches) {
    EXPECT_EQ(tabs()->selectedIndex(), 1);
    EXPECT_EQ(tabs()->preIndex(), 1);
    EXPECT_TRUE(showing(container_->nearNaviController()));
    EXPECT_FALSE(showing(container_->moreNaviController()));
    EXPECT_TRUE(tabBarVisible());
    // The bar is 53 high and starts at 407, so its lower edge is at 460.
    EXPECT_EQ(tabs()->view()->frame(), (platform::Rect{0, 460 - 53, 320, 53}));

    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("更多")));
    EXPECT_EQ(tabs()->selectedIndex(), 3);
    EXPECT_TRUE(showing(container_->moreNaviController()));
    EXPECT_FALSE(showing(container_->nearNaviController()));
    EXPECT_EQ(top(), "MoreViewController");
    EXPECT_TRUE(tabBarVisible());
    // The chosen tab is marked by swapping the image of its normal state.
    EXPECT_EQ(tabs()->btnMore()->imageForState(platform::ControlStateNormal), platform::Image::named("tab_3_h.png"));

    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("更多")));  // the showing stack: ignored
    EXPECT_EQ(tabs()->selectedIndex(), 3);

    // A pushed screen hides the tab bar; back at the root it shows again.
    container_->moreNaviController()->pushViewController(ScreenRegistry::make("opinionsViewController"), false);
    drain();
    EXPECT_FALSE(tabBarVisible());
    container_->moreNaviController()->popViewControllerAnimated(false);
    drain();
    EXPECT_TRUE(tabBarVisible());

    // Switching stacks shows each one's top screen: the home screen brings the
    // tab bar back, a stack left on a pushed screen hides it again.
    container_->moreNaviController()->pushViewController(ScreenRegistry::make("opinionsViewController"), false);
    // The more stack is left with its pushed screen on top, so that coming back to it has to hide
    // the bar again.
    tabs()->tabSelectedTag(1);
    drain();
    EXPECT_TRUE(tabBarVisible());
    tabs()->tabSelectedTag(3);
    drain();
    EXPECT_FALSE(tabBarVisible());
}

// Share has no stack of its own. It pushes the picker onto the stack that is showing, and asks for
// a login first when there is none.
TEST_F(ContainerTest, ShareNeedsLoginThenOpensThePickerOnTheShowingStack) {
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("分享")));
    EXPECT_EQ(top(), "LoginViewController");
    // The container remembers what the login was for, and loginSuccess picks it up from there.
    EXPECT_EQ(container_->viewname(), "shareview");
    // The selection stays on near until the picker really opens, so giving up the login leaves the
    // tabs as they were.
    EXPECT_EQ(tabs()->selectedIndex(), 1);
    EXPECT_EQ(tabs()->preIndex(), 1);
    EXPECT_FALSE(tabBarVisible());

    LoginState::store("s", "u", "ann", std::string("pw"));
    container_->loginSuccess();
    drain();
    // The pending name is used once and cleared, so a later login does not open the picker again.
    EXPECT_EQ(container_->viewname(), "");
    EXPECT_EQ(tabs()->selectedIndex(), 2);
    EXPECT_EQ(tabs()->preIndex(), 1);
    EXPECT_EQ(container_->getCurrNaviController(), container_->nearNaviController());
    auto stack = container_->nearNaviController()->viewControllers();
    // Home and the picker: the login screen has been taken off the stack, and going back from the
    // picker leads home.
    ASSERT_EQ(stack.size(), 2u);
    EXPECT_EQ(stack[1]->className(), "SelectStoreViewController");

    // From the share state: near (the showing stack) is ignored, more switches.
    ASSERT_TRUE(tabs()->btnNear());
    // The selection says share but the showing stack is near, and it is the stack that decides, so
    // the tap changes nothing.
    tabs()->tabSelectedTag(1);
    EXPECT_EQ(tabs()->selectedIndex(), 2);
    tabs()->tabSelectedTag(3);
    EXPECT_EQ(tabs()->selectedIndex(), 3);
    EXPECT_TRUE(showing(container_->moreNaviController()));
    EXPECT_FALSE(showing(container_->nearNaviController()));

    // Logged in, share goes straight to the picker on the more stack.
    tabs()->tabSelectedTag(2);
    // preIndex holds the tab whose stack carries the picker, now 3 instead of 1.
    EXPECT_EQ(tabs()->preIndex(), 3);
    EXPECT_EQ(top(), "SelectStoreViewController");
    EXPECT_EQ(container_->moreNaviController()->viewControllers().size(), 2u);
}

// A screen that reports the class name ShopViewController and counts its login callbacks, for the
// "callback" continuation.
class CallbackScreen : public BaseUIViewController, public LoginCallBackHandler {
public:
    CallbackScreen() : BaseUIViewController("ShopViewController") {}
    std::string className() const override { return "ShopViewController"; }
    void loginCallBack() override { ++calls; }
    int calls = 0;
};

// What happens after a login depends on the pending name. Each row opens the login screen,
// optionally with registration on top, and gives the screen expected once both are gone.
TEST_F(ContainerTest, LoginSuccessContinuations) {
    LoginState::store("s", "u", "ann", std::string("pw"));
    struct Case {
        std::string viewname;
        bool throughRegistration;
        std::string expectedTop;
    } cases[] = {
        {"createstore", true, "CreateStoreViewController"}, {"inviteView", false, "inviteViewController"},
        {"opinionsView", true, "opinionsViewController"},   {"login", false, "NearViewController"},
        {"sharedetail", false, "NearViewController"},       {"", true, "NearViewController"},
    };
    auto nav = container_->nearNaviController();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.viewname);
        // Set before the login view is shown, in the order the share tab leaves it.
        container_->setViewname(c.viewname);
        container_->showLoginView();
        if (c.throughRegistration) nav->pushViewController(ScreenRegistry::make("RegisterViewController"), false);
        container_->loginSuccess();
        drain();
        EXPECT_EQ(top(), c.expectedTop);
        EXPECT_EQ(container_->viewname(), "");
        // Looks through the whole stack and not just its top, since a login screen left underneath
        // would come up again on going back.
        for (const auto& vc : nav->viewControllers()) {
            EXPECT_NE(vc->className(), "LoginViewController");
            EXPECT_NE(vc->className(), "RegisterViewController");
        }
        // The next row has to start from the root, without the screen this one opened.
        nav->popToRootViewControllerAnimated(false);
        drain();
    }

    // The "callback" continuation opens nothing: it uncovers the screen that asked for the login
    // and calls it once. A further loginSuccess finds no pending name and must not call it again.
    auto shop = std::make_shared<CallbackScreen>();
    nav->pushViewController(shop, false);
    container_->setViewname("callback");
    container_->showLoginView();
    container_->loginSuccess();
    EXPECT_EQ(shop->calls, 1);
    EXPECT_EQ(top(), "ShopViewController");
    container_->loginSuccess();  // nothing pending any more
    EXPECT_EQ(shop->calls, 1);
}

// The message bar is a label found by tag 888. It shows with the home screen, is hidden on the
// more tab and is removed from the container by hideMessage.
TEST_F(ContainerTest, MessageBarFollowsTheHomeScreen) {
    container_->showMessage("hello");
    auto bar = std::dynamic_pointer_cast<platform::Label>(container_->view()->viewWithTag(888));
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->text(), "hello");
    // 20 high from 440, so it ends at 460, the same lower edge as the tab bar.
    EXPECT_EQ(bar->frame(), (platform::Rect{0, 440, 320, 20}));
    container_->showMessage("again");
    // The second message goes into the same label, so no bars pile up.
    EXPECT_EQ(bar->text(), "again");
    tabs()->tabSelectedTag(3);
    EXPECT_TRUE(bar->isHidden());
    tabs()->tabSelectedTag(1);
    // Hiding kept the label and its text, so returning to the home tab only has to show it again.
    EXPECT_FALSE(bar->isHidden());
    container_->hideMessage();
    EXPECT_FALSE(container_->view()->viewWithTag(888));
}

// Screens do not hold a bar themselves; messageBar looks it up through whatever contains or
// presents them and ends at the container.
TEST_F(ContainerTest, ScreensReachTheMessageBarThroughTheirContainersAndTabRootsHaveNoBackButton) {
    // A screen pushed on a stack finds the container's bar; so does one it presents.
    auto pushed = std::make_shared<PlaceholderViewController>("opinionsViewController");
    container_->nearNaviController()->pushViewController(pushed, false);
    drain();
    pushed->showMessage("from a screen");
    auto bar = std::dynamic_pointer_cast<platform::Label>(container_->view()->viewWithTag(888));
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->text(), "from a screen");
    auto presented = std::make_shared<PlaceholderViewController>("helpViewController");
    pushed->presentViewController(presented, false);
    drain();
    // Found by way of the screen that presents it, as it is on no stack itself.
    EXPECT_EQ(presented->messageBar(), std::dynamic_pointer_cast<MessageBar>(container_));
    // Takes away the bar the other screen had filled, since both reach the same one.
    presented->hideMessage();
    EXPECT_FALSE(container_->view()->viewWithTag(888));
    // Outside any container there is no bar, and asking for it is harmless.
    auto alone = std::make_shared<PlaceholderViewController>("alone");
    EXPECT_FALSE(alone->messageBar());
    alone->showMessage("nobody hears this");

    // Each tab's first screen has nothing to go back to; a pushed one has its back button.
    for (auto& nav : {container_->nearNaviController(), container_->moreNaviController()}) {
        auto root = nav->viewControllers().front();
        // Loads the view first, so that a back button set up during loading would be there to be
        // seen.
        root->view();
        EXPECT_FALSE(root->navigationItem()->leftBarButtonItem()) << root->className();
    }
    EXPECT_TRUE(pushed->navigationItem()->leftBarButtonItem());
}

// A registered factory wins over the placeholder for the same name; the title tells the two apart,
// as the class name is the same.
TEST_F(ContainerTest, RegisteredScreensReplaceThePlaceholders) {
    ScreenRegistry::registerScreen("SelectStoreViewController", [] {
        auto vc = std::make_shared<PlaceholderViewController>("SelectStoreViewController");
        vc->setTitle("选择商户");
        return vc;
    });
    // Logged in beforehand so that the share tab goes straight to the picker.
    LoginState::store("s", "u", "ann", std::string("pw"));
    tabs()->tabSelectedTag(2);
    drain();
    EXPECT_EQ(container_->getCurrNaviController()->topViewController()->title(), "选择商户");
    // The base screen's back button pops it.
    ASSERT_TRUE(driver_.back());
    EXPECT_EQ(top(), "NearViewController");
}

}  // namespace
}  // namespace shelltest
