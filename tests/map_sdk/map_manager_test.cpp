// The map manager builds one engine for the process, starts and stops it,
// and tears it down; the device facts it gives the engine.

#include <filesystem>
#include <fstream>
#include <thread>

#include "map/engine/core/control/engine_root.h"
#include "map/engine/runtime/global_man.h"
#include "map/engine/runtime/vfile.h"
#include "map/sdk/annotation_view.h"
#include "map/sdk/device_info.h"
#include "map/sdk/search.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/device.h"
#include "platform/foundation/paths.h"
#include "platform/ui/image.h"
#include "tests/map_sdk/sdk_fixture.h"
#include "tests/support/scoped_env.h"

namespace mapsdk::testing {
namespace {

using mapengine::GetEngineRoot;
using mapengine::GetMainGlobalMan;

using MapManagerTest = SdkTest;

// The engine is not counted per manager: destroying either one ends it for both. The survivor
// stays a valid object, but its start and stop return false from then on.
TEST_F(MapManagerTest, TwoManagersShareOneEngineAndEitherTeardownEndsIt) {
    auto first = std::make_shared<DIZMapManager>();
    mapengine::CVMainGlobalMan* engine = GetMainGlobalMan();
    ASSERT_NE(engine, nullptr);
    ASSERT_NE(GetEngineRoot(), nullptr);
    EXPECT_EQ(engine->m_nPixelDepth, 32);
    EXPECT_TRUE(std::filesystem::is_directory(platform::cachesDirectory() + "/VururMapSdk"));

    auto second = std::make_shared<DIZMapManager>();
    EXPECT_EQ(GetMainGlobalMan(), engine) << "a second manager builds nothing";
    EXPECT_TRUE(second->start("key", general));
    EXPECT_TRUE(second->stop());

    first.reset();
    EXPECT_EQ(GetMainGlobalMan(), nullptr);
    EXPECT_FALSE(second->start("key", general));
    EXPECT_FALSE(second->stop());
    // Destroying a manager whose engine is already gone must do no harm and must not keep the next
    // manager from building a new one.
    second.reset();

    // A later manager builds a new engine in the same process.
    makeStartedManager();
    EXPECT_NE(GetEngineRoot(), nullptr);
}

// The general delegate is known to the notifier only from start on, and a message posted while the
// engine is stopped never reaches it, not even after a restart.
TEST_F(MapManagerTest, StartRegistersTheGeneralDelegateAndStopDropsWaitingMessagesAtTheNextStart) {
    manager = std::make_shared<DIZMapManager>();
    // The queue belongs to the engine root, so this reference holds only while the manager lives;
    // stop and start keep the same queue.
    mapengine::CMsgQueue& queue = GetEngineRoot()->m_msgQueue;
    // Before any start the notifier has no general delegate.
    OnEngineUIMessage(nullptr, mapengine::EMSG_SEARCH_RESULT, -1, 2);
    EXPECT_TRUE(general->states.empty());

    ASSERT_TRUE(manager->start("key", general));
    queue.PostMessage(2, mapengine::EMSG_SEARCH_RESULT, -1, 2);
    // Posting only puts the message in a ring. The delegate hears it later, when the run loop
    // dispatches, so the test has to wait.
    ASSERT_TRUE(runUntil([&] { return general->states.size() == 1; }));
    EXPECT_EQ(general->states[0], 2);

    // Stopped: what waits in the rings is dropped when the engine starts again.
    EXPECT_TRUE(manager->stop());
    EXPECT_TRUE(queue.IsStopped());
    queue.PostMessage(2, mapengine::EMSG_SEARCH_RESULT, -1, 2);
    ASSERT_TRUE(manager->start("key", general));
    // Without draining first, a message still on its way would go unnoticed and the count of 1
    // would prove nothing.
    drain();
    EXPECT_EQ(general->states.size(), 1u);
    EXPECT_EQ(queue.Waiting(), 0u);
}

// The screen facts the engine gets: (system, points, scale) -> pixels and dpi.
TEST_F(MapManagerTest, ScreenMetricsFollowTheDevice) {
    // Pixels are points times scale, cut to whole numbers: 479.975 * 2 = 959.95 gives 959. System
    // 3.1 ignores the scale altogether. The density is decided apart from the pixels: a width of
    // 320.025 still passes for a retina screen, while 320.1 gets 640 pixels but only 163 dpi.
    const struct {
        const char* system;
        double width, height, scale;
        bool retina;
        int pixelsWide, pixelsHigh, dpi;
    } cases[] = {
        {"5.1", 320, 480, 2, true, 640, 960, 326},    {"3.1", 320, 480, 2, false, 320, 480, 163},
        {"4.0", 320, 480, 1, false, 320, 480, 163},   {"4.0", 320.025, 479.975, 2, true, 640, 959, 326},
        {"4.0", 320.1, 480, 2, false, 640, 960, 163},
    };
    for (const auto& c : cases) {
        platform::DeviceInfo info;
        info.systemVersion = c.system;
        info.screenWidth = c.width;
        info.screenHeight = c.height;
        info.screenScale = c.scale;
        platform::Device::setInfo(info);
        EXPECT_EQ(DeviceInfo::isRetinaScreen(), c.retina) << c.system << " " << c.width;
        // The metrics are taken from the device at this call, so the device facts must be set
        // before it.
        InitScreenMetrics();
        mapengine::tagScreenInfo screen{};
        mapengine::GetScreenInfo(&screen);
        EXPECT_EQ(screen.width, c.pixelsWide) << c.system << " " << c.width;
        EXPECT_EQ(screen.height, c.pixelsHigh);
        EXPECT_EQ(screen.dpiX, c.dpi);
        EXPECT_EQ(screen.dpiY, c.dpi);
    }
    platform::Device::reset();
}

// The path depends on the mapsdk.bundle directory and on the screen scale, not on the image
// itself: no image file is ever written here, yet a path comes back.
TEST_F(MapManagerTest, ImagePathsComeFromTheSdkBundle) {
    const std::string bundle = home_.file("bundle");
    testsupport::ScopedEnv env("CORVANE_BUNDLE", bundle);
    // The main bundle is kept between uses, so it has to be reset after the variable changes, or
    // the old directory would still be used.
    platform::Bundle::resetMain();
    std::filesystem::create_directories(bundle);
    EXPECT_EQ(SdkImagePath("pin_red"), std::nullopt) << "no mapsdk.bundle";

    std::filesystem::create_directories(bundle + "/mapsdk.bundle/images");
    platform::DeviceInfo info;
    platform::Device::setInfo(info);  // 320 x 480 points at scale 2
    EXPECT_EQ(SdkImagePath("pin_red"), bundle + "/mapsdk.bundle/images/pin_red@2x.png");
    info.screenScale = 1;
    platform::Device::setInfo(info);
    EXPECT_EQ(SdkImagePath("pin_red"), bundle + "/mapsdk.bundle/images/pin_red.png");
    // A plain resource lies directly in mapsdk.bundle, without the images directory or a density
    // suffix.
    EXPECT_EQ(SdkResourcePath("a.txt"), bundle + "/mapsdk.bundle/a.txt");
    platform::Device::reset();
    // Dropped again so that the next test does not inherit a bundle in this test's temporary home.
    platform::Bundle::resetMain();
}

TEST_F(MapManagerTest, TheMapServiceAddressesAreSettingsOfTheStringTable) {
    const std::string overlay = home_.file("map.strings");
    const auto useTable = [&](const std::string& relay) {
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the overlay is read. Each call replaces the whole table.
        std::ofstream(overlay) << "\"MAP_RELAY\" = \"" << relay << "\";\n"
                               << "\"MAP_SEARCH_URL\" = \"http://search.test/\";\n";
        ASSERT_TRUE(platform::Bundle::main().setStringsOverlay(overlay));
    };
    const auto relay = [] {
        char host[128] = {};
        int port = 0;
        mapengine::CHttpClient::GetRelayAddress(host, sizeof host, &port);
        return std::string(host) + ":" + std::to_string(port);
    };
    // Malformed relays leave the relay alone.
    for (const std::string bad : {"nohost", ":80", "host:", "host:0", "host:65536", "host:8x", "host:123456"}) {
        // Set anew each round as a marker: if a bad value were taken even in part, the host or
        // port would differ from it. The manager dies with the round, so the next one builds its
        // own engine.
        mapengine::CHttpClient::SetRelayAddress("before.test", 81);
        useTable(bad);
        auto m = std::make_shared<DIZMapManager>();
        EXPECT_EQ(relay(), "before.test:81") << bad;
    }

    useTable("127.0.0.1:" + std::to_string(service.port()));
    // Set before the engine starts, since its other clients may ask as soon as it runs.
    service.setDefault(fakes::MapReply::text("{}"));
    makeStartedManager();
    EXPECT_EQ(relay(), "127.0.0.1:" + std::to_string(service.port()));
    DIZSearch search;
    ASSERT_TRUE(search.geocode("北山街", ""));
    // The geocode among whatever other engine clients asked the same service.
    ASSERT_TRUE(platform::runUntil(
        [&] {
            for (const fakes::MapRequest& r : service.requests())
                if (r.url.find("?qt=gc") != std::string::npos) return true;
            return false;
        },
        platform::fromSeconds(10)));
    // The service acts as the relay, so it sees the full address of the request. That shows both
    // settings at work: the connection went to MAP_RELAY and the address begins with
    // MAP_SEARCH_URL. A match of rfind at position 0 means "starts with".
    for (const fakes::MapRequest& r : service.requests()) {
        if (r.url.find("?qt=gc") != std::string::npos) {
            EXPECT_EQ(r.url.rfind("http://search.test/?qt=gc", 0), 0u) << r.url;
        }
    }
    platform::Bundle::main().clearStringsOverlay();
}

// An image missing at one density would show only on devices of that density, so each name is
// loaded at both, from the resources in the source tree.
TEST_F(MapManagerTest, TheShippedBundleHasEveryImageTheSdkNamesAtBothDensities) {
    const char* source = std::getenv("CORVANE_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    testsupport::ScopedEnv env("CORVANE_BUNDLE", std::string(source) + "/resources");
    platform::Bundle::resetMain();
    const char* names[] = {"pin_red",
                           "pin_green",
                           "pin_purple",
                           "map_logo",
                           "icon_center_point",
                           "icon_bubble_middle_left",
                           "icon_bubble_middle_left_highlighted",
                           "icon_bubble_middle_right",
                           "icon_bubble_middle_right_highlighted",
                           "icon_action_bubble_middle_left",
                           "icon_action_bubble_middle_left_highlighted",
                           "icon_action_bubble_middle_right",
                           "icon_action_bubble_middle_right_highlighted",
                           "icon_action_bubble_left_nearby",
                           "icon_action_bubble_left_nearby_highlighted",
                           "icon_action_bubble_right_route",
                           "icon_action_bubble_right_route_highlighted"};
    platform::DeviceInfo info;
    for (const char* name : names) {
        std::shared_ptr<platform::Image> at[2];
        for (int scale : {1, 2}) {
            info.screenScale = scale;
            // SdkImagePath picks the file by the current device's scale, so the device is switched
            // before each lookup.
            platform::Device::setInfo(info);
            const std::optional<std::string> path = SdkImagePath(name);
            ASSERT_TRUE(path);
            at[scale - 1] = platform::Image::fromFile(*path);
            ASSERT_TRUE(at[scale - 1]) << *path;
        }
        // Twice the pixels at twice the scale give the same size in points, so a layout does not
        // shift between devices.
        EXPECT_EQ(at[1]->pixelWidth(), 2 * at[0]->pixelWidth()) << name;
        EXPECT_EQ(at[1]->size(), at[0]->size()) << name << ": the same size in points";
    }
    // The bubble's halves meet at the tip: each is as high as the bubble.
    info.screenScale = 2;
    platform::Device::setInfo(info);
    EXPECT_EQ(platform::Image::fromFile(*SdkImagePath("icon_bubble_middle_left"))->size().height, 41);
    // A pin has an image, so a frame; its point sits on the coordinate.
    DIZPinAnnotationView pin(std::make_shared<DIZPointAnnotation>(), std::string("pin"));
    EXPECT_GT(pin.frame().size.width, 0);
    // The offset raises the view by half its height: a pin 40 points high moves up 20, and its
    // lower edge meets the coordinate.
    EXPECT_EQ(pin.centerOffset().y, -pin.frame().size.height / 2);
    pin.setPinColor(DIZPinAnnotationColorPurple);
    EXPECT_GT(pin.frame().size.height, 0);
    platform::Device::reset();
    platform::Bundle::resetMain();
}

// The three lookups do not share one table. "i386" is 1 as a model but 0 as a device, "iPod" is
// the other way round with 0 and 2, and "iPhone3,1" has a number in both yet no name.
TEST_F(MapManagerTest, DeviceModelTables) {
    const struct {
        const char* model;
        int detectModel, detectDevice;
        const char* name;
    } cases[] = {
        {"iPhone3,1", 9, 9, "Unknown"}, {"i386", 1, 0, "Unknown"},  {"iPod", 0, 2, "iPod Touch"},
        {"iPhone1,1", 6, 6, "iPhone"},  {"Phone", 0, 0, "Unknown"}, {"iPhone1,2", 7, 7, "iPhone 3G"},
    };
    for (const auto& c : cases) {
        platform::DeviceInfo info;
        info.model = c.model;
        platform::Device::setInfo(info);
        EXPECT_EQ(DeviceInfo::detectModel(), c.detectModel) << c.model;
        EXPECT_EQ(DeviceInfo::detectDevice(), c.detectDevice) << c.model;
        EXPECT_EQ(DeviceInfo::returnDeviceName(true), c.name) << c.model;
    }
    platform::DeviceInfo info;
    info.model = "iPhone Simulator";
    platform::Device::setInfo(info);
    // The flag matters for the simulator: with true it passes for a phone, with false its own
    // model string comes back.
    EXPECT_EQ(DeviceInfo::returnDeviceName(true), "iPhone 4G");
    EXPECT_EQ(DeviceInfo::returnDeviceName(false), "iPhone Simulator");
    platform::Device::reset();
}

}  // namespace
}  // namespace mapsdk::testing
