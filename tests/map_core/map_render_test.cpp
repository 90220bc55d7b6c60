// Whole-engine renders into the window bitmap, compared with golden images
// (a failing comparison writes the actual image into the test temp folder):
// the background and its grid before any tile has come, and the base map
// drawn from the local tile server's pattern tiles, which is also checked
// pixel by pixel against the pattern itself.

#include <gtest/gtest.h>

#include "map/engine/core/map_status.h"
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
    ASSERT_TRUE(sdk.PumpUntil([&] { return allTilesDrawn(sdk.control()); }));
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

}  // namespace
}  // namespace mapengine::testing
