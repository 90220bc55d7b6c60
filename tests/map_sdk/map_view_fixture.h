/*
 * Puts a real map view on top of a local tile server and turns what its delegate hears into text
 * that tests can compare. SetUp writes the pictures and points the engine's HTTP client at the
 * server, but creates no map; a test calls start() once for that, choosing the screen density.
 * Queued work moves on only while drain() or runUntil() turns the main loop, so a test calls one
 * of them before checking a deferred result. TearDown takes everything down again, including
 * process-wide state that the next test would otherwise inherit.
 */
#pragma once
// A map view as the application has it: a fresh home with an SDK bundle of
// small pictures, the pattern tile service as the engine's tile address, a
// started map manager and one 320 x 480 map view whose delegate records every
// call in order. The main run loop is run by the test.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "map/engine/core/control/engine_root.h"
#include "map/engine/core/control/map_control.h"
#include "map/engine/runtime/global_man.h"
#include "map/engine/runtime/http_client.h"
#include "map/engine/runtime/location_providers.h"
#include "map/sdk/engine_msg_dispatcher.h"
#include "map/sdk/map_manager.h"
#include "map/sdk/map_view.h"
#include "map/sdk/map_view_internal.h"
#include "map/sdk/tap_detecting_view.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/device.h"
#include "platform/foundation/run_loop.h"
#include "platform/ui/application.h"
#include "platform/ui/image.h"
#include "tests/fakes/tile_server/tile_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"

namespace mapsdk::testing {

// Records the delegate's calls as short texts, in order.
class RecordingMapDelegate : public DIZMapViewDelegate {
public:
    void mapViewRegionWillChangeAnimated(::DIZMapView&, bool a) override { add("willChange", a); }
    // The entry is recorded before the hook runs, so a hook that reads the list already finds this
    // call in it.
    void mapViewRegionDidChangeAnimated(::DIZMapView& m, bool a) override {
        add("didChange", a);
        if (onDidChange) onDidChange(m);
    }
    std::shared_ptr<DIZAnnotationView> mapViewViewForAnnotation(::DIZMapView&,
                                                                const std::shared_ptr<DIZAnnotation>& a) override {
        calls.push_back("viewFor");
        // With no hook set the answer is null, and the map then falls back to its own red pin.
        return viewFor ? viewFor(a) : nullptr;
    }
    void mapViewDidAddAnnotationViews(::DIZMapView&,
                                      const std::vector<std::shared_ptr<DIZAnnotationView>>& v) override {
        calls.push_back("didAdd " + std::to_string(v.size()));
    }
    void mapViewDidSelectAnnotationView(::DIZMapView&, DIZAnnotationView&) override { calls.push_back("select"); }
    void mapViewDidDeselectAnnotationView(::DIZMapView&, DIZAnnotationView&) override { calls.push_back("deselect"); }
    void mapViewWillStartLocatingUser(::DIZMapView&) override { calls.push_back("startLocating"); }
    void mapViewDidStopLocatingUser(::DIZMapView&) override { calls.push_back("stopLocating"); }
    void mapViewDidUpdateUserLocation(::DIZMapView&, const std::shared_ptr<DIZUserLocation>&) override {
        calls.push_back("userLocation");
    }
    void mapViewDidFailToLocateUserWithError(::DIZMapView&, const platform::LocationError& e) override {
        calls.push_back("locateFailed " + std::to_string(e.code));
    }
    void mapViewAnnotationViewDidChangeDragState(::DIZMapView&, DIZAnnotationView&, unsigned n, unsigned o) override {
        // The state passed as n is written first: n = 4 and o = 2 give "drag 4 2".
        calls.push_back("drag " + std::to_string(n) + " " + std::to_string(o));
    }
    void mapViewAnnotationViewForBubble(::DIZMapView&, DIZAnnotationView&) override { calls.push_back("bubble"); }
    std::shared_ptr<DIZOverlayView> mapViewViewForOverlay(::DIZMapView&,
                                                          const std::shared_ptr<DIZOverlay>& o) override {
        calls.push_back("viewForOverlay");
        return viewForOverlay ? viewForOverlay(o) : nullptr;
    }
    void mapViewDidAddOverlayViews(::DIZMapView&, const std::vector<std::shared_ptr<DIZOverlayView>>& v) override {
        calls.push_back("didAddOverlays " + std::to_string(v.size()));
    }

    void add(const char* what, bool animated) { calls.push_back(std::string(what) + (animated ? " yes" : " no")); }
    // The calls that are not about placement (what a gesture reports).
    std::vector<std::string> regionCalls() const {
        std::vector<std::string> out;
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test: "didChange no" is kept, "didAdd 3" is not.
        for (const auto& c : calls)
            if (c.rfind("willChange", 0) == 0 || c.rfind("didChange", 0) == 0) out.push_back(c);
        return out;
    }

    // start() empties this list once the map is up; tests clear it again just before the step they
    // check, since the comparisons are with the whole list.
    std::vector<std::string> calls;
    std::function<std::shared_ptr<DIZAnnotationView>(const std::shared_ptr<DIZAnnotation>&)> viewFor;
    std::function<std::shared_ptr<DIZOverlayView>(const std::shared_ptr<DIZOverlay>&)> viewForOverlay;
    std::function<void(::DIZMapView&)> onDidChange;
};

// A null title leaves the title unset, which is how a test gets a pin that selects without a
// callout.
inline std::shared_ptr<DIZPointAnnotation> Point(double latitude, double longitude, const char* title = nullptr) {
    auto p = std::make_shared<DIZPointAnnotation>();
    p->setCoordinate({latitude, longitude});
    if (title != nullptr) p->setTitle(std::string(title));
    return p;
}

class MapViewTest : public testsupport::TempHomeTest {
protected:
    static constexpr double kWidth = 320;
    static constexpr double kHeight = 480;

    void SetUp() override {
        writeBundle();
        mapengine::CHttpClient::SetRelayAddress("127.0.0.1", tiles.port());
    }
    void TearDown() override {
        // A window a test made key stays among the application's windows, its
        // map and pins with it, and every later pass would lay them out and
        // draw them again.
        platform::Application::resetForTesting();
        // The map goes before its manager, and the drain after them runs what their release queued
        // while the dispatcher and the tile service still exist.
        map.reset();
        manager.reset();
        drain();
        EngineMsgDispatcher::releaseInstance();
        mapengine::DeviceGPSMan::destroyInstance();
        tiles.service().stop();
        // The relay setting is static and outlives the fixture; a name under the reserved
        // "invalid" domain does not resolve, so later requests cannot land on this test's old
        // port.
        mapengine::CHttpClient::SetRelayAddress("maprelay.invalid", 80);
        platform::Device::reset();
        platform::Bundle::resetMain();
        platform::Image::clearNamedCache();
    }

    // The engine and the map view, at the screen density asked for.
    void start(bool retina = false) {
        // The density has to be in place before the manager and the map are created, as both come
        // up under it.
        platform::DeviceInfo info;
        info.screenScale = retina ? 2 : 1;
        platform::Device::setInfo(info);
        manager = std::make_shared<DIZMapManager>();
        // Set between construction and start, so the engine already has the local address when it
        // starts.
        mapengine::GetEngineRoot()->SetMapTileAddress(mapengine::CVString(fakes::TileServer::address()));
        ASSERT_TRUE(manager->start("key", {}));
        map = DIZMapView::create({0, 0, kWidth, kHeight});
        ASSERT_NE(map, nullptr);
        map->setDelegate(delegate);
        // Creation may leave delegate calls queued; they are delivered first and then dropped, so
        // a test begins with an empty list.
        drain();
        delegate->calls.clear();
    }

    // Runs what the main loop has queued so far (and what that queues).
    void drain() {
        // Each round queues a marker and waits until it has run, which also runs what stood ahead
        // of it. If A queues B and B queues C, they have run by the end of rounds 1, 2 and 3;
        // deeper chains need runUntil() with a condition.
        for (int i = 0; i < 3; ++i) {
            bool done = false;
            platform::RunLoop::main().perform([&] { done = true; });
            platform::runUntil([&] { return done; }, platform::fromSeconds(10));
        }
    }
    bool runUntil(const std::function<bool()>& pred, double seconds = 10) {
        return platform::runUntil(pred, platform::fromSeconds(seconds));
    }

    mapengine::CMapWnd* engineMap() const { return EngineMapWindow(); }
    mapengine::CVPoint engineCentre() const { return engineMap()->GetCenter(); }
    // Dereferences the map, so it is valid only after start() has succeeded.
    DIZMapViewInternal& internal() const { return *map->internal(); }
    platform::Point resting() const { return internal().restingOffset(); }

    // A solid picture of the SDK bundle.
    void writeImage(const std::string& name, int w, int h, std::array<std::uint8_t, 4> rgba) {
        // The cast comes first so the whole product is computed in size_t; a 20 x 30 picture takes
        // 2400 bytes, four per pixel.
        std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
        for (std::size_t i = 0; i < px.size(); i += 4) std::copy(rgba.begin(), rgba.end(), px.begin() + i);
        const auto png = platform::imagePNGRepresentation(*platform::Image::fromPixels(w, h, std::move(px)));
        ASSERT_TRUE(png);
        // The stream creates the file but not its folder, so writeBundle() makes the directories
        // first. The temporary closes at the end of the statement, leaving the file complete.
        std::ofstream(bundle_ + "/mapsdk.bundle/images/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    }
    void writeBundle() {
        bundle_ = home_.file("bundle");
        std::filesystem::create_directories(bundle_ + "/mapsdk.bundle/images");
        // A red pin 20 x 30 points, a 16-point marker; both densities.
        writeImage("pin_red.png", 20, 30, {220, 30, 30, 255});
        // Twice the pixels each way at scale 2 is still 20 x 30 points, so frames expected in
        // points hold at both densities.
        writeImage("pin_red@2x.png", 40, 60, {220, 30, 30, 255});
        writeImage("pin_green.png", 20, 30, {30, 200, 30, 255});
        writeImage("pin_green@2x.png", 40, 60, {30, 200, 30, 255});
        writeImage("icon_center_point.png", 16, 16, {20, 90, 230, 255});
        for (const char* half : {"icon_action_bubble_middle_left", "icon_action_bubble_middle_right",
                                 "icon_bubble_middle_left", "icon_bubble_middle_right"}) {
            writeImage(std::string(half) + ".png", 10, 41, {255, 255, 255, 255});
            writeImage(std::string(half) + "@2x.png", 20, 82, {255, 255, 255, 255});
        }
        platform::Bundle::resetMain();
    }

    std::string bundle_;
    // home_ belongs to the base class and is ready by now, so the variable is set before SetUp
    // runs. The path must stay the one writeBundle() fills.
    testsupport::ScopedEnv env_{"CORVANE_BUNDLE", home_.file("bundle")};
    fakes::TileServer tiles;
    std::shared_ptr<DIZMapManager> manager;
    std::shared_ptr<DIZMapView> map;
    // Exists before start(), so a test can install its hooks before the map is created.
    std::shared_ptr<RecordingMapDelegate> delegate = std::make_shared<RecordingMapDelegate>();
};

}  // namespace mapsdk::testing
