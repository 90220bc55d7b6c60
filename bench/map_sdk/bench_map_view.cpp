// The map view measured:
// - "redraw after move": the map moved by one pixel, the engine drawing its
//   tiles (all in its memory cache) into the window bitmap and the map view
//   turning that bitmap into its image (with its placement pass), at the
//   320 x 480 and the 640 x 960 screen; against pixman copying the same
//   decoded tiles into a frame of the same size (the floor of any redraw);
// - "placement": one placement pass over 20, 200 and 2000 annotations on
//   the canvas (compare the time per annotation: items per second).

#include <pixman.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "map/engine/core/control/engine_root.h"
#include "map/engine/core/tiles/grid_layer.h"
#include "map/engine/core/control/map_control.h"
#include "map/engine/core/tiles/map_status.h"
#include "map/engine/runtime/global_man.h"
#include "map/sdk/map_manager.h"
#include "map/sdk/map_view.h"
#include "map/sdk/map_view_internal.h"
#include "platform/foundation/device.h"
#include "tools/png_writer/png_writer.h"

using namespace mapengine;

namespace {

constexpr int kCentreX = 256 * 1000 + 37;
constexpr int kCentreY = 256 * 2000 + 91;

std::uint32_t PatternPixel(int column, int row, int x, int y) {
    const std::uint32_t r = ((static_cast<std::uint32_t>(column) & 0x1F) << 3) | static_cast<std::uint32_t>(x >> 5);
    const std::uint32_t g = ((static_cast<std::uint32_t>(row) & 0x1F) << 3) | static_cast<std::uint32_t>(y >> 5);
    const std::uint32_t b = 18 * 8 + static_cast<std::uint32_t>((x + y) & 7);
    return 0xFF000000u | r << 16 | g << 8 | b;
}

std::vector<std::uint32_t> PatternTile(int column, int row) {
    std::vector<std::uint32_t> px(256 * 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) px[y * 256 + x] = PatternPixel(column, row, x, y);
    return px;
}

std::string TilePng(int column, int row) { return pngwriter::encodeRgb(256, 256, PatternTile(column, row)); }

// An engine with one map view of `width` x `height` points at level 18 over
// the pattern tiles, all of them in the tile layer's memory cache.
struct Scene {
    Scene(int width, int height, bool retina) {
        // A new folder of this process's own: a name picked here in a folder
        // every user writes in could be someone else's link.
        std::string made = (std::filesystem::temp_directory_path() / "corvane-bench-XXXXXX").string();
        if (!mkdtemp(made.data())) std::abort();
        home = made;
        setenv("CORVANE_HOME", home.c_str(), 1);
        platform::DeviceInfo info;
        info.screenScale = retina ? 2 : 1;
        platform::Device::setInfo(info);
        manager = std::make_shared<mapsdk::DIZMapManager>();
        manager->start("bench", {});
        map = mapsdk::DIZMapView::create({0, 0, double(width), double(height)});
        CMapWnd* wnd = mapsdk::EngineMapWindow();
        wnd->SetLevel(18, 0, 0);
        wnd->SetCenter(kCentreX, kCentreY, 0, 1, 0);
        GridReqEx* req = wnd->Control().ShownTileRequester();
        for (int c = 995; c <= 1005; ++c)
            for (int r = 1995; r <= 2005; ++r) {
                const std::string png = TilePng(c, r);
                char key[32];
                std::snprintf(key, sizeof key, "%d_%d", c, r);
                req->OnData(reinterpret_cast<const unsigned char*>(png.data()), static_cast<int>(png.size()),
                            CVString(key), 18, 0);
            }
        wnd->SetCenter(kCentreX, kCentreY, 0, 1, 0);
        map->redrawNow();
    }
    ~Scene() {
        map.reset();
        manager.reset();
        std::filesystem::remove_all(home);
    }
    std::filesystem::path home;
    std::shared_ptr<mapsdk::DIZMapManager> manager;
    std::shared_ptr<mapsdk::DIZMapView> map;
};

void RedrawOurs(benchmark::State& state) {
    const int scale = static_cast<int>(state.range(0));
    Scene scene(320, 480, scale == 2);
    CMapWnd* wnd = mapsdk::EngineMapWindow();
    int step = 0;
    for (auto _ : state) {
        wnd->SetCenter(kCentreX + (step++ & 1), kCentreY, 0, 1, 0);
        scene.map->redrawNow();
        benchmark::DoNotOptimize(scene.map->mapImageView()->getMapImage().get());
    }
    const auto image = scene.map->mapImageView()->getMapImage();
    if (!image || image->pixelWidth() != 320 * scale) {
        state.SkipWithError("no map image of the screen's size");
        return;
    }
    // The top-left pixel shows the tile it belongs to.
    const int wx = kCentreX + ((step - 1) & 1) - 160 * scale;
    const int wy = kCentreY + 240 * scale;
    const int row = (wy - 1) / 256;
    const std::uint32_t want = PatternPixel(wx / 256, row, wx % 256, (row + 1) * 256 - wy);
    const std::uint8_t* p = image->pixels().data();
    const std::uint32_t got = 0xFF000000u | std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
    if (got != want) state.SkipWithError("the map image does not show the tiles");
}

void RedrawPixman(benchmark::State& state) {
    const int scale = static_cast<int>(state.range(0));
    const int w = 320 * scale;
    const int h = 480 * scale;
    std::vector<std::vector<std::uint32_t>> pixels;
    std::vector<pixman_image_t*> tiles;
    std::vector<std::pair<int, int>> at;
    const int left = kCentreX - w / 2;
    const int top = kCentreY + h / 2;
    for (int c = left / 256; c <= (left + w) / 256; ++c)
        for (int r = (top - h) / 256; r <= top / 256; ++r) {
            pixels.push_back(PatternTile(c, r));
            tiles.push_back(pixman_image_create_bits(PIXMAN_x8r8g8b8, 256, 256, pixels.back().data(), 256 * 4));
            at.emplace_back(c * 256 - left, top - (r + 1) * 256);
        }
    std::vector<std::uint32_t> frame(static_cast<std::size_t>(w) * h);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, w, h, frame.data(), w * 4);
    for (auto _ : state) {
        for (std::size_t i = 0; i < tiles.size(); ++i)
            pixman_image_composite32(PIXMAN_OP_SRC, tiles[i], nullptr, dst, 0, 0, 0, 0, at[i].first, at[i].second, 256,
                                     256);
        benchmark::DoNotOptimize(frame[0]);
        benchmark::ClobberMemory();
    }
    const int row = (top - 1) / 256;
    if ((frame[0] | 0xFF000000u) != PatternPixel(left / 256, row, left % 256, (row + 1) * 256 - top))
        state.SkipWithError("the frame does not show the tiles");
    pixman_image_unref(dst);
    for (auto* t : tiles) pixman_image_unref(t);
}

void Placement(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Scene scene(320, 480, false);
    std::vector<std::shared_ptr<DIZAnnotation>> points;
    for (int i = 0; i < n; ++i) {
        auto p = std::make_shared<DIZPointAnnotation>();
        p->setCoordinate(scene.map->convertPoint({10.0 + (i * 7) % 300, 10.0 + (i * 13) % 460}, scene.map.get()));
        points.push_back(p);
    }
    scene.map->addAnnotations(points);
    for (auto _ : state) scene.map->internal()->checkAnnotationViews();
    if (scene.map->internal()->placedAnnotationViews().size() != static_cast<std::size_t>(n))
        state.SkipWithError("not every annotation was placed");
    state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

int main(int argc, char** argv) {
    // Named BM_<path><side> so the benchmark table pairs each with its peer;
    // the argument is the screen's density (1: 320 x 480, 2: 640 x 960).
    benchmark::RegisterBenchmark("BM_MapViewRedrawAfterMoveOurs", RedrawOurs)->Arg(1)->Arg(2);
    benchmark::RegisterBenchmark("BM_MapViewRedrawAfterMovePixman", RedrawPixman)->Arg(1)->Arg(2);
    benchmark::RegisterBenchmark("BM_MapViewPlacementOurs", Placement)->Arg(20)->Arg(200)->Arg(2000);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
