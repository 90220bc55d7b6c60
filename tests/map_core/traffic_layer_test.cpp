// The traffic requester's own rules, without the network: only tiles with an
// alpha plane fill its buffers, a tile without picture is remembered and
// never drawn, and the layer's buffers exist only while it is shown.

#include <gtest/gtest.h>

#include <vector>

#include "map/engine/core/tiles/grid_layer.h"
#include "map/engine/core/tiles/map_status.h"
#include "tests/map_core/tile_test_util.h"

namespace mapengine::testing {
namespace {

class TrafficLayerTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        tagMapViewStatus& st = GetMapViewStatus();
        st = tagMapViewStatus();
        st.level = 12;
        st.unitsPerPixel = UnitsPerPixelOfLevel(12);
        st.centre = CVPoint(256 * 64 * 300 + 1000, 256 * 64 * 100 + 1000);
        st.screenSize = CVSize(320, 480);
        st.screenRect = CVRect(0, 0, 320, 480);
        UpdateStatus(st, 3, 3);
        UpdateGridOffset(st);
        layer = EngineNew<CGridLayer>();
        req = EngineNew<CTrafficReq>();
        layer->SetDrawer(EngineNew<GridDraw>());
        layer->SetRequester(req);
        layer->SetKeepBuffers(0);
        req->InitGrid(3, 3, 0, CVString("Data.Index"), CVString("Traf.ca"), 1, 0);
        layer->Show(0);
    }
    void TearDown() override {
        EngineDeleteArray(layer);
        EngineTest::TearDown();
    }
    CVString Key(int i) {
        char text[32];
        std::snprintf(text, sizeof text, "%d_%d", layer->GetTiles()[i].column, layer->GetTiles()[i].row);
        return CVString(text);
    }

    CGridLayer* layer = nullptr;
    CTrafficReq* req = nullptr;
};

TEST_F(TrafficLayerTest, AlphaTilesOnlyAndEmptyTilesNeverDrawn) {
    EXPECT_EQ(req->GetBufferCount(), 0);
    layer->Show(1);
    ASSERT_EQ(req->GetBufferCount(), 9);
    layer->Update();
    ASSERT_GE(layer->GetTiles().GetSize(), 3);
    EXPECT_FALSE(req->IsComplete());

    const std::vector<unsigned char> opaque = EncodePng(256, 256, false);
    const std::vector<unsigned char> alpha = EncodePng(256, 256, true);
    req->OnData(opaque.data(), static_cast<int>(opaque.size()), Key(0), 12, 1);
    EXPECT_EQ(layer->GetTiles()[0].data, nullptr);
    EXPECT_EQ(layer->GetTiles()[0].length, -1);
    req->OnData(alpha.data(), static_cast<int>(alpha.size()), Key(1), 12, 1);
    EXPECT_NE(layer->GetTiles()[1].data, nullptr);
    EXPECT_EQ(layer->GetTiles()[1].length, 327680);
    req->OnData(nullptr, 0, Key(2), 12, 1);
    EXPECT_EQ(layer->GetTiles()[2].data, nullptr);

    // The next update: the alpha tile stays without decoding again, the empty
    // one is neither drawn nor asked for, the failed one is asked for again.
    const long long decodes = req->GetDecodeCount();
    layer->Update();
    EXPECT_EQ(req->GetDecodeCount(), decodes + 1);  // the empty-tile record, looked up once
    int drawn = 0;
    for (int i = 0; i < layer->GetTiles().GetSize(); ++i) drawn += layer->GetTiles()[i].data != nullptr;
    EXPECT_EQ(drawn, 1);

    // Below level 10 the traffic layer keeps its lists and draws none of them.
    GetMapViewStatus().level = 9;
    layer->Update();
    EXPECT_EQ(layer->GetTiles()[0].level, 12);

    layer->Show(0);
    EXPECT_EQ(req->GetBufferCount(), 0);
}

using GridReqKeyTest = EngineTest;

TEST_F(GridReqKeyTest, ParsesTileKeys) {
    struct Case {
        const char* key;
        bool ok;
        int column, row;
    } cases[] = {{"12_34", true, 12, 34}, {"-3_-7", true, -3, -7}, {"56", false, 56, 0}, {"_9", true, 0, 9}};
    for (const Case& c : cases) {
        int column = 0, row = 0;
        EXPECT_EQ(GridReq::ParseTileKey(CVString(c.key), column, row), c.ok) << c.key;
        EXPECT_EQ(column, c.column) << c.key;
        EXPECT_EQ(row, c.row) << c.key;
    }
}

}  // namespace
}  // namespace mapengine::testing
