// Whole-engine renders into the window bitmap, compared with golden images
// (a failing comparison writes the actual image into the test temp folder):
// the background and its grid before any tile has come, and the base map
// drawn from the local tile server's pattern tiles, which is also checked
// pixel by pixel against the pattern itself.

#include <gtest/gtest.h>

#include "map/engine/core/tiles/map_status.h"
#include "map/engine/search/search_man.h"
#include "tests/fakes/tile_server/tile_server.h"
#include "tests/map_core/engine_sdk.h"

namespace mapengine::testing {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 480;

class MapRenderTest : public ::testing::Test {
protected:
    void SetUp() override { CHttpClient::SetRelayAddress("127.0.0.1", server.port()); }
    void TearDown() override { CHttpClient::SetRelayAddress("maprelay.invalid", 80); }

    bool allTilesDrawn(CMapControl& control) {
        CGridDataArray& tiles = control.GetBaseLayer()->GetTiles();
        if (tiles.GetSize() == 0) return false;
        for (int i = 0; i < tiles.GetSize(); ++i)
            if (tiles[i].data == nullptr) return false;
        return true;
    }

    fakes::TileServer server;
};

TEST_F(MapRenderTest, BackgroundGridBeforeAnyTile) {
    server.setFault(fakes::MapReply::Fault::Stall, 0);
    EngineSdk sdk(EngineSdkOptions().TileAddress(fakes::TileServer::address()));
    sdk.AttachMap(kWidth, kHeight, 12958162 + 3000, 4825907 - 1700, 12);
    ASSERT_EQ(sdk.Start(), 1);
    const std::vector<std::uint32_t> pixels = sdk.WindowPixels();
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(kWidth * kHeight));
    // The grid is dotted grey over the background and moves with the map.
    int background = 0;
    int grid = 0;
    for (std::uint32_t p : pixels) {
        background += (p | 0xFF000000u) == kMapBackground;
        grid += (p | 0xFF000000u) == kGridPenColour;
    }
    EXPECT_GT(background, kWidth * kHeight * 9 / 10);
    EXPECT_GT(grid, 100);
    EXPECT_EQ(CompareWithGolden("background_grid", pixels, kWidth, kHeight), "");
    server.service().stop();
}

TEST_F(MapRenderTest, BaseMapTilesFromTheTileServer) {
    const int cx = 256 * 1000 + 37;
    const int cy = 256 * 2000 + 91;
    EngineSdk sdk(EngineSdkOptions().TileAddress(fakes::TileServer::address()));
    sdk.AttachMap(kWidth, kHeight, cx, cy, 18);
    ASSERT_EQ(sdk.Start(), 1);
    // Settled, as every golden picture is: the request's end, too, is in.
    ASSERT_TRUE(sdk.PumpUntil([&] { return allTilesDrawn(sdk.control()) && !sdk.control().AwaitsTiles(); }));
    sdk.root()->m_msgQueue.SendMessage(2, EMSG_REDRAW, 0, 0);
    const std::vector<std::uint32_t> pixels = sdk.WindowPixels();
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(kWidth * kHeight));

    // Level 18: one map unit per pixel; a tile's image rows run south from its top.
    int wrong = 0;
    for (int py = 0; py < kHeight; ++py) {
        const int wy = cy + kHeight / 2 - py;
        const int row = (wy - 1) / 256;
        const int iy = (row + 1) * 256 - wy;
        for (int px = 0; px < kWidth; ++px) {
            const int wx = cx - kWidth / 2 + px;
            wrong += (pixels[static_cast<std::size_t>(py) * kWidth + px] | 0xFF000000u) !=
                     fakes::PatternPixel(18, wx / 256, row, wx % 256, iy);
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(CompareWithGolden("base_map_tiles", pixels, kWidth, kHeight), "");
}

TEST_F(MapRenderTest, MovingOffTheTilesShowsTheBackgroundAgainNotTheLastFrame) {
    const int cx = 256 * 1000 + 37;
    const int cy = 256 * 2000 + 91;
    EngineSdk sdk(EngineSdkOptions().TileAddress(fakes::TileServer::address()));
    sdk.AttachMap(kWidth, kHeight, cx, cy, 18);
    ASSERT_EQ(sdk.Start(), 1);
    ASSERT_TRUE(sdk.PumpUntil([&] { return allTilesDrawn(sdk.control()); }));
    sdk.root()->m_msgQueue.SendMessage(2, EMSG_REDRAW, 0, 0);
    auto backgroundShare = [&] {
        int background = 0;
        for (std::uint32_t p : sdk.WindowPixels())
            background += (p | 0xFF000000u) == kMapBackground || (p | 0xFF000000u) == kGridPenColour;
        return background;
    };
    ASSERT_EQ(backgroundShare(), 0) << "the tiles cover the whole window";

    // Twenty tiles east, where no tile has come yet: every pixel is background or grid.
    server.setFault(fakes::MapReply::Fault::Stall, 0);
    sdk.map()->SetCenter(cx + 20 * 256, cy, 0, 1, 0);
    sdk.root()->m_msgQueue.SendMessage(2, EMSG_REDRAW, 0, 0);
    EXPECT_EQ(backgroundShare(), kWidth * kHeight);
    server.service().stop();
}

// Only the cells no tile fills get the background and its grid, yet each pixel
// there is what the whole-frame background would have had, and the tiles show
// no trace of the grid.
TEST_F(MapRenderTest, PartlyTiledFrameHasTheBackgroundOnlyInTheGaps) {
    const int cx = 256 * 1000 + 37;
    const int cy = 256 * 2000 + 91;
    EngineSdk sdk(EngineSdkOptions().TileAddress(fakes::TileServer::address()));
    sdk.AttachMap(kWidth, kHeight, cx, cy, 18);
    ASSERT_EQ(sdk.Start(), 1);
    ASSERT_TRUE(sdk.PumpUntil([&] { return allTilesDrawn(sdk.control()); }));
    // Half a tile east and up, where the new column and row never come.
    server.setFault(fakes::MapReply::Fault::Stall, 0);
    const int mx = cx + 128;
    const int my = cy + 128;
    sdk.map()->SetCenter(mx, my, 0, 1, 0);
    sdk.root()->m_msgQueue.SendMessage(2, EMSG_REDRAW, 0, 0);
    const std::vector<std::uint32_t> frame = sdk.WindowPixels();
    ASSERT_EQ(frame.size(), static_cast<std::size_t>(kWidth * kHeight));
    // The same view's background and grid over the whole window.
    CVDC* window = sdk.window().GetDC();
    window->FillSolidRect(CVRect(0, 0, kWidth, kHeight), kMapBackground);
    sdk.control().DrawBackgroundGrid(*window, {CVRect(0, 0, kWidth, kHeight)});
    const std::vector<std::uint32_t> background = sdk.WindowPixels();

    int tiled = 0;
    int bare = 0;
    int neither = 0;
    for (int py = 0; py < kHeight; ++py) {
        const int wy = my + kHeight / 2 - py;
        const int row = (wy - 1) / 256;
        const int iy = (row + 1) * 256 - wy;
        for (int px = 0; px < kWidth; ++px) {
            const int wx = mx - kWidth / 2 + px;
            const std::size_t i = static_cast<std::size_t>(py) * kWidth + px;
            const std::uint32_t p = frame[i] | 0xFF000000u;
            if (p == fakes::PatternPixel(18, wx / 256, row, wx % 256, iy))
                ++tiled;
            else if (p == (background[i] | 0xFF000000u))
                ++bare;
            else
                ++neither;
        }
    }
    EXPECT_EQ(neither, 0);
    EXPECT_GT(tiled, 0);
    EXPECT_GT(bare, 0);
    server.service().stop();
}

TEST_F(MapRenderTest, SatelliteTilesComeThroughTheirOwnClientAndTrafficFollowsTheBaseMap) {
    const int cx = 256 * 1000 + 37;
    const int cy = 256 * 2000 + 91;
    EngineSdk sdk(EngineSdkOptions().TileAddress(fakes::TileServer::address()));
    sdk.AttachMap(kWidth, kHeight, cx, cy, 18);
    ASSERT_EQ(sdk.Start(), 1);
    CMapControl& c = sdk.control();
    ASSERT_TRUE(sdk.PumpUntil([&] { return allTilesDrawn(c); }));

    // Traffic, shown once the base map is complete, asks at once.
    auto* traffic = static_cast<CTrafficReq*>(c.GetTrafficLayer()->GetRequester());
    const int trafficBefore = traffic->GetLastRequestId();
    c.ShowLayer(3, 1);
    EXPECT_NE(traffic->GetLastRequestId(), trafficBefore);
    ASSERT_TRUE(sdk.PumpUntil([&] { return !c.GetTileClient().IsBusy(); }));
    c.ShowLayer(3, 0);

    // The satellite layer replaces the base map and fills from client type 12.
    const std::size_t before = server.asked().size();
    c.ShowLayer(2, 1);
    ASSERT_TRUE(sdk.PumpUntil([&] {
        CGridDataArray& tiles = c.GetSatelliteLayer()->GetTiles();
        if (tiles.GetSize() == 0) return false;
        for (int i = 0; i < tiles.GetSize(); ++i)
            if (tiles[i].data == nullptr) return false;
        return true;
    }));
    EXPECT_GT(server.asked().size(), before);
    EXPECT_EQ(c.GetSatelliteClient().GetLastRequest().kind, 4);
    sdk.root()->m_msgQueue.SendMessage(2, EMSG_REDRAW, 0, 0);
    const std::vector<std::uint32_t> pixels = sdk.WindowPixels();
    // The pattern server serves the same picture for every kind.
    EXPECT_EQ(pixels[0] | 0xFF000000u,
              fakes::PatternPixel(18, (cx - kWidth / 2) / 256, (cy + kHeight / 2 - 1) / 256, (cx - kWidth / 2) % 256,
                                  ((cy + kHeight / 2 - 1) / 256 + 1) * 256 - (cy + kHeight / 2)));
}

// With styles and an image table (which this system leaves empty), overlay
// pins and POI background icons land where their map points are on screen:
// the overlay drawer and the tile drawer share one frame.
TEST_F(MapRenderTest, OverlayIconsLandOnTheirMapPoints) {
    server.setFault(fakes::MapReply::Fault::Stall, 0);
    EngineSdk sdk(EngineSdkOptions().TileAddress(fakes::TileServer::address()).SearchManager());
    const int cx = 256 * 1000 + 37;
    const int cy = 256 * 2000 + 91;
    sdk.AttachMap(kWidth, kHeight, cx, cy, 18);
    ASSERT_EQ(sdk.Start(), 1);
    CMapControl& c = sdk.control();

    CImageTable table;
    for (unsigned short id : {7, 140}) {
        auto* entry = EngineNew<tagImageEntry>();
        entry->bitmap.CreateBitmap(8, 8, 1, 32, nullptr);
        auto* bits = reinterpret_cast<std::uint32_t*>(entry->bitmap.GetBits());
        for (int i = 0; i < 64; ++i) bits[i] = id == 7 ? 0xFFFF0000u : 0xFF0000FFu;
        entry->width = 8;
        entry->height = 8;
        entry->resident = 1;
        table.AddEntry(id, entry);
    }
    GetMainGlobalMan()->m_pImageTable = &table;
    c.GetDisplay().m_param.m_points.SetSize(1);
    c.GetDisplay().m_param.m_points[0].imageId = 7;
    c.GetDisplay().m_param.m_points[0].width = 8;
    c.GetDisplay().m_param.m_points[0].height = 8;

    // A POI 50 pixels east and 30 north of the centre (level 18: a unit a pixel).
    tag_PoiListRst list;
    list.count = 1;
    tag_PoiInfo poi;
    poi.point = CComplexPt((cx + 50) * 100, (cy + 30) * 100);
    list.pois.Add(poi);
    c.m_pSearchMan->SetResult(&list, SRT_POI_IN_CITY);
    c.ShowLayer(4, 1);
    // A POI background block with one POI 40 pixels west and 60 south.
    tag_PoiBkgDataElem block;
    block.level = 18;
    tag_PoiBkgBaseData bkg{};
    bkg.x = cx - 40;
    bkg.y = cy - 60;
    block.pois.Add(bkg);
    c.GetPoiBkgLayer()->GetBlocks().Add(block);
    c.GetPoiBkgLayer()->Show(1);

    sdk.root()->m_msgQueue.SendMessage(2, EMSG_REDRAW, 0, 0);
    const std::vector<std::uint32_t> pixels = sdk.WindowPixels();
    auto at = [&](int x, int y) { return pixels[static_cast<std::size_t>(y) * kWidth + x] | 0xFF000000u; };
    // The pin (style 1) stands on its anchor: x - 4 .. x + 3, y - 8 .. y - 1.
    const int px = 160 + 50;
    const int py = 240 - 30;
    EXPECT_EQ(at(px - 4, py - 8), 0xFFFF0000u);
    EXPECT_EQ(at(px + 3, py - 1), 0xFFFF0000u);
    EXPECT_NE(at(px, py), 0xFFFF0000u);
    EXPECT_NE(at(px - 5, py - 4), 0xFFFF0000u);
    // The background icon is centred on its POI.
    const int bx = 160 - 40;
    const int by = 240 + 60;
    EXPECT_EQ(at(bx - 4, by - 4), 0xFF0000FFu);
    EXPECT_EQ(at(bx + 3, by + 3), 0xFF0000FFu);
    EXPECT_NE(at(bx + 4, by), 0xFF0000FFu);

    c.GetDisplay().Clear();
    GetMainGlobalMan()->m_pImageTable = nullptr;
    server.service().stop();
}

}  // namespace
}  // namespace mapengine::testing
