// The map view drawn: the pattern tiles of the local tile service under the
// pins and the user's marker, compared pixel by pixel with the expected
// picture. A failing comparison writes the picture it got beside the test's
// temporary files, and CORVANE_UPDATE_GOLDEN=1 rewrites the expected one.

#include <cstdlib>
#include <fstream>

#include "map/sdk/user_location.h"
#include "platform/ui/bitmap_context.h"
#include "platform/ui/outline.h"
#include "platform/ui/ui_driver.h"
#include "platform/ui/window.h"
#include "tests/map_sdk/map_view_fixture.h"
#include "tests/support/golden.h"
#include "tests/support/scratch_folder.h"

namespace mapsdk::testing {
namespace {

// The map view's picture: the map image, then every view over it that the
// scroll view holds (annotation views and the marker), as each draws itself.
std::shared_ptr<platform::Image> Render(DIZMapView& map, double scale) {
    platform::BitmapContext ctx(map.bounds().size, scale, true);
    const auto image = map.mapImageView()->getMapImage();
    if (image) ctx.drawImage(*image, map.mapImageView()->convertRectToView(map.mapImageView()->bounds(), &map));
    for (const auto& sub : map.scrollView()->subviews()) {
        if (sub == map.canvas() || sub->isHidden()) continue;
        platform::GraphicsContext recording;
        {
            platform::CurrentContextScope scope(&recording);
            sub->drawRect(sub->bounds());
        }
        const platform::Rect frame = sub->convertRectToView(sub->bounds(), &map);
        for (const auto& op : recording.operations()) {
            if (op.kind != platform::DrawOp::Kind::Image || !op.image) continue;
            ctx.drawImage(*op.image, {frame.origin.x + op.rect.origin.x, frame.origin.y + op.rect.origin.y,
                                      op.rect.width(), op.rect.height()});
        }
    }
    return ctx.makeImage();
}

// `actual` is a picture of `pictured`, which must be settled (tests/support/golden.h).
std::string CompareWithGolden(const std::string& name, const platform::Image& actual,
                              const std::shared_ptr<platform::View>& pictured) {
    if (auto why = testsupport::notSettled(name, testsupport::stillBusy(pictured)); !why.empty()) return why;
    const char* root = std::getenv("CORVANE_SOURCE_DIR");
    const std::string golden = std::string(root == nullptr ? "." : root) + "/tests/map_sdk/golden/" + name + ".png";
    const auto png = platform::imagePNGRepresentation(actual);
    if (!png) return "cannot encode the render";
    const auto write = [&](const std::string& path) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    };
    const char* update = std::getenv("CORVANE_UPDATE_GOLDEN");
    if (update != nullptr && std::string(update) == "1") {
        write(golden);
        return "";
    }
    // What was drawn, kept where the message says.
    const auto kept = [&] {
        const std::string got = testsupport::failureFolder() + "/" + name + ".actual.png";
        write(got);
        return got;
    };
    const auto expected = platform::Image::fromFile(golden);
    if (!expected) return "no golden image " + golden + "; the render is in " + kept();
    if (expected->pixelWidth() != actual.pixelWidth() || expected->pixelHeight() != actual.pixelHeight())
        return "golden " + golden + " has another size";
    int wrong = 0;
    for (std::size_t i = 0; i < actual.pixels().size(); i += 4)
        for (std::size_t c = 0; c < 3; ++c) wrong += actual.pixels()[i + c] != expected->pixels()[i + c] ? 1 : 0;
    if (wrong == 0) return "";
    return std::to_string(wrong) + " colour values differ from " + golden + "; see " + kept();
}

class MapViewRenderTest : public MapViewTest {
protected:
    bool allTilesDrawn() {
        mapengine::CGridLayer* base = engineMap()->Control().GetBaseLayer();
        if (base == nullptr) return false;
        mapengine::CGridDataArray& tiles = base->GetTiles();
        if (tiles.GetSize() == 0) return false;
        for (int i = 0; i < tiles.GetSize(); ++i)
            if (tiles[i].data == nullptr) return false;
        return true;
    }
    void drawScene() {
        map->setZoomLevel(15);
        map->setCenterCoordinate({30.27, 120.15});
        for (const auto& [x, y, title] :
             {std::tuple{160.0, 240.0, "centre"}, {60.0, 100.0, "north-west"}, {250.0, 400.0, "south-east"}}) {
            const DIZCoordinate c = map->convertPoint({x, y}, map.get());
            map->addAnnotation(Point(c.latitude, c.longitude, title));
        }
        // Every tile drawn is not yet settled: the request's end may still be on its way.
        ASSERT_TRUE(runUntil([&] { return allTilesDrawn() && testsupport::stillBusy(map).empty(); }));
        map->redrawNow();
    }
};

TEST_F(MapViewRenderTest, TilesAndPinsAtNormalDensity) {
    start(false);
    drawScene();
    const auto picture = Render(*map, 1);
    ASSERT_EQ(picture->pixelWidth(), 320);
    EXPECT_EQ(CompareWithGolden("map_view_pins", *picture, map), "");
}

TEST_F(MapViewRenderTest, TilesPinsAndTheUserAtDoubleDensity) {
    start(true);
    drawScene();
    // The user, with a 400 m fix, in the upper right part of the view.
    map->setShowsUserLocation(true);
    auto fix = std::make_shared<platform::Location>();
    fix->coordinate = map->convertPoint({230, 150}, map.get());
    fix->horizontalAccuracy = 400;
    map->userLocation()->location = fix;
    map->redrawNow();
    ASSERT_NE(internal().locationView(), nullptr);
    ASSERT_TRUE(internal().locationView()->circleDiameter());
    const auto picture = Render(*map, 2);
    ASSERT_EQ(picture->pixelWidth(), 640);
    EXPECT_EQ(CompareWithGolden("map_view_pins_user_2x", *picture, map), "");
}

// While tiles it shows are still on their way the map says "busy" in the
// outline (the grey grid stands where they go), and `wait while busy` waits
// for them: once it returns every tile of the screen is drawn.
TEST_F(MapViewRenderTest, TheMapIsBusyWhileTilesItShowsAreOnTheirWay) {
    tiles.holdReplies();
    start(false);
    auto window = std::make_shared<platform::Window>(platform::Rect{0, 0, kWidth, kHeight});
    window->addSubview(map);
    map->setZoomLevel(15);
    map->setCenterCoordinate({30.27, 120.15});
    ASSERT_TRUE(runUntil([&] { return tiles.heldRequests() > 0; }));
    drain();
    platform::UIDriver driver(window);
    driver.setFailureHandler([](const std::string&) {});

    const std::string loading = platform::describeWindow(window).text;
    const bool busyWhileHeld = !driver.findAll(platform::ViewQuery::busy()).empty();
    const bool drawnWhileHeld = allTilesDrawn();
    tiles.releaseReplies();
    const std::string waited = driver.runCommand("wait while busy");
    const std::string failure = driver.lastFailure();

    EXPECT_NE(loading.find("map centre 30.27000,120.15000 level 15\n  busy\n"), std::string::npos) << loading;
    EXPECT_TRUE(busyWhileHeld);
    EXPECT_FALSE(drawnWhileHeld);
    EXPECT_TRUE(failure.empty()) << failure;
    EXPECT_TRUE(allTilesDrawn());
    EXPECT_EQ(waited.find("busy"), std::string::npos) << waited;
}

}  // namespace
}  // namespace mapsdk::testing
