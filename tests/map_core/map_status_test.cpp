// The map state's derived fields and conversions, the layer stack, and the
// multi-tile body parser of the tile download client.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "map/engine/core/tiles/grid_http_client.h"
#include "map/engine/core/tiles/map_layer.h"
#include "map/engine/core/tiles/map_status.h"
#include "tests/map_runtime/engine_fixture.h"

namespace mapengine {
namespace {

// The grid gets window size / 256 + 2 tiles each way, so the default 320 x 480 window has 3 x 3.
// The grid edges must be known before the offset, which is the distance from them to the view's
// edges. The centre in the result can differ from x, y, because it is held within the world.
tagMapViewStatus Status(int x, int y, int level, int w = 320, int h = 480) {
    tagMapViewStatus st;
    st.centre = CVPoint(x, y);
    st.level = level;
    st.unitsPerPixel = UnitsPerPixelOfLevel(level);
    st.screenSize = CVSize(w, h);
    st.screenRect = CVRect(0, 0, w, h);
    UpdateStatus(st, w / 256 + 2, h / 256 + 2);
    UpdateGridOffset(st);
    return st;
}

// Both helpers divide toward zero and then take one more off for a negative value. An exact
// negative multiple therefore goes one past the floor: -256 / 256 gives -2, while -255 / 256 gives
// -1.
TEST(MapStatus, DivisionRules) {
    struct Case {
        int v, d, index;
    } cases[] = {{0, 256, 0}, {255, 256, 0}, {256, 256, 1}, {-1, 256, -1}, {-255, 256, -1}, {-256, 256, -2}};
    for (const Case& c : cases) EXPECT_EQ(TileIndex(c.v, c.d), c.index) << c.v;
    EXPECT_EQ(PixelCount(-1, 2), -1);
    EXPECT_EQ(PixelCount(-2, 2), -2);
    EXPECT_EQ(PixelCount(-3, 2), -2);
    EXPECT_EQ(PixelCount(-1, 1), -2);
    EXPECT_EQ(PixelCount(5, 2), 2);
}

TEST(MapStatus, Table) {
    struct Case {
        int x, y, level;
        int firstColumn, firstRow, gridLeft, gridTop, offsetX, offsetY;
    } cases[] = {
        // Level 18: one unit per pixel; the view's left edge at 1000 - 160.
        {1000, 1000, 18, 3, 4, 768, 1280, 72, 40},
        // Level 17: two units per pixel, tile 512 units.
        {0, 0, 17, -1, 0, -512, 512, 96, 16},
        // A view straddling negative coordinates at level 18.
        {-100, -100, 18, -2, 0, -512, 256, 252, 116},
    };
    // Traced for the first case: the view's left is 1000 - 160 = 840, column 840 / 256 = 3, grid
    // left 768, offset 72. The view's top is 1000 + 240 = 1240, row 4, whose upper edge is 5 * 256
    // = 1280, offset 40. The first row is thus the topmost one, and rows count down from it.
    for (const Case& c : cases) {
        tagMapViewStatus st = Status(c.x, c.y, c.level);
        SCOPED_TRACE(c.x);
        EXPECT_EQ(st.gridFirstColumn, c.firstColumn);
        EXPECT_EQ(st.gridFirstRow, c.firstRow);
        EXPECT_EQ(st.gridLeft, c.gridLeft);
        EXPECT_EQ(st.gridTop, c.gridTop);
        EXPECT_EQ(st.gridRight - st.gridLeft, 3 * 256 * st.unitsPerPixel);
        EXPECT_EQ(st.gridTop - st.gridBottom, 3 * 256 * st.unitsPerPixel);
        EXPECT_EQ(st.gridOffset.cx, c.offsetX);
        EXPECT_EQ(st.gridOffset.cy, c.offsetY);
        // The screen centre is the centre, both ways.
        CVPoint centre = ScreenToMap(st, 160, 240);
        EXPECT_EQ(centre, st.centre);
        EXPECT_EQ(MapToScreen(st, st.centre.x, st.centre.y), CVPoint(160, 240));
    }
}

// At level 3 a pixel is 32768 units, so half the window height is 240 * 32768 = 7,864,320 units. A
// centre at 33,000,000 would show space above the world, so it is pulled down to 25,690,112; the
// southern edge mirrors this.
TEST(MapStatus, ClampsCentreAndPinsGridToTheWorld) {
    tagMapViewStatus st = Status(40000000, 50000000, 10);
    EXPECT_EQ(st.centre.x, kMaxCentreX);
    // Level 3: the grid never reaches above 33,554,432; the view top is pulled to it.
    st = Status(0, 33000000, 3);
    EXPECT_EQ(st.gridTop, 33554432);
    EXPECT_EQ(st.centre.y + 32768 * 240, 33554432);
    st = Status(0, -33000000, 3);
    EXPECT_GE(st.gridBottom, -33554432);
    EXPECT_EQ(st.centre.y - 32768 * 240, -33554432);
}

TEST(MapStatus, PixelEdgesAndFloatForms) {
    tagMapViewStatus st = Status(1000, 1000, 18);
    EXPECT_EQ(MapToScreen(st, st.gridLeft, st.gridTop).x, -st.gridOffset.cx);
    // One unit west of the grid's edge lands two pixels to the left, as PixelCount(-1, 1) is -2.
    EXPECT_EQ(MapToScreen(st, st.gridLeft - 1, st.gridTop).x, -st.gridOffset.cx - 2);
    // Fractions of a map unit are dropped, not rounded: 1000.9 and 100099 hundredths both count as
    // 1000.
    EXPECT_EQ(MapToScreenF(st, 1000.9, 1000.0), CVPoint(160, 240));
    EXPECT_EQ(MapToScreenHundredths(st, 100099, 100000), CVPoint(160, 240));
}

TEST(MapStatus, ViewBeyondRequestedTiles) {
    tagMapViewStatus st = Status(1000, 1000, 18);
    // The view spans 840 to 1160 by 760 to 1240, so the requested tiles are columns 3 to 4 and
    // rows 2 to 4.
    st.reqFirstColumn = TileIndex(st.viewLeft, 256);
    st.reqLastColumn = TileIndex(st.viewRight, 256);
    st.reqFirstRow = TileIndex(st.viewBottom, 256);
    st.reqLastRow = TileIndex(st.viewTop, 256);
    EXPECT_FALSE(IsViewBeyondRequestedTiles(st));
    // Only the centre moves and the stored view edges stay as they were, so the answer must come
    // from the centre. The right edge is now 1460, in column 5, past the last requested column 4.
    st.centre.x += 300;
    EXPECT_TRUE(IsViewBeyondRequestedTiles(st));
}

// The counters live outside the layers so that they can still be read once the layers are
// destroyed.
int g_draws = 0;
int g_destroyed = 0;

class CountingLayer : public CMapLayer {
public:
    ~CountingLayer() override { ++g_destroyed; }
    void Draw(CVDC*) override {
        // The loop in the test calls Draw on hidden layers too, so skipping is left to the layer
        // itself.
        if (m_bShow) ++g_draws;
    }
    void Update() override {}
};

using LayerFramework = testing::EngineTest;

TEST_F(LayerFramework, StackShowsAndDestroys) {
    g_draws = g_destroyed = 0;
    {
        CMapLayerList layers(10);
        for (int i = 0; i < 8; ++i) layers.AddTail(EngineNew<CountingLayer>());
        EXPECT_EQ(layers.GetHead()->IsShown(), 1);
        layers.GetHead()->Show(0);
        for (VPOSITION p = layers.GetHeadPosition(); p != nullptr;) layers.GetNext(p)->Draw(nullptr);
        EXPECT_EQ(g_draws, 7);
        // The list holds bare pointers from EngineNew; this call destroys the layers as well as
        // emptying the list. The count of 8 after the scope closes shows that each went exactly
        // once.
        DestroyLayerStack(layers);
        EXPECT_TRUE(layers.IsEmpty());
        EXPECT_EQ(layers.GetHeadPosition(), nullptr);
    }
    EXPECT_EQ(g_destroyed, 8);
}

// A body: header length, count, then {offset, length} per tile and the bytes.
std::vector<unsigned char> Body(const std::vector<std::string>& tiles, int headerDelta = 0, int countOverride = -1) {
    std::vector<unsigned char> out;
    // Numbers go out as four bytes, lowest first.
    auto put = [&out](int v) {
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<unsigned char>(static_cast<unsigned>(v) >> (8 * k)));
    };
    const int n = static_cast<int>(tiles.size());
    // headerDelta makes the stated header longer than the count calls for, and the same number of
    // zero bytes is added below so that the body still agrees with its own header.
    put(8 + 8 * n + headerDelta);
    put(countOverride >= 0 ? countOverride : n);
    int offset = 0;
    for (const std::string& t : tiles) {
        if (t == "-") {
            // Offset -1 with length 0 marks a tile the server does not have; it takes no bytes in
            // the body.
            put(-1);
            put(0);
        } else {
            // Offsets count from the end of the header, not from the start of the body.
            put(offset);
            put(static_cast<int>(t.size()));
            offset += static_cast<int>(t.size());
        }
    }
    for (int k = 0; k < headerDelta; ++k) out.push_back(0);
    for (const std::string& t : tiles)
        if (t != "-") out.insert(out.end(), t.begin(), t.end());
    return out;
}

tagGridReplyInfo Fresh(int requested) {
    tagGridReplyInfo r;
    std::memset(&r, 0, sizeof r);
    r.requested = requested;
    return r;
}

TEST(TileBody, ArrivesInPieces) {
    std::vector<unsigned char> body = Body({"aaaa", "bbbbbb", "-", "cc"});
    body.resize(4096);
    tagGridReplyInfo r = Fresh(4);
    // Header not complete: nothing yet.
    ASSERT_TRUE(ParseTileBody(body.data(), 8, 4096, r));
    EXPECT_EQ(r.tileCount, 0);
    const int h = 8 + 8 * 4;
    // The header is 40 bytes; 7 more hold all of "aaaa" but just 3 of the 6 bytes of "bbbbbb".
    ASSERT_TRUE(ParseTileBody(body.data(), h + 4 + 3, 4096, r));
    EXPECT_EQ(r.tileCount, 4);
    EXPECT_EQ(r.complete, 1);
    EXPECT_EQ(r.firstNew, 0);
    ASSERT_TRUE(ParseTileBody(body.data(), h + 12, 4096, r));
    // The same reply info is passed each time, so the parser goes on from the tiles it had already
    // completed and firstNew points at the first one added.
    EXPECT_EQ(r.firstNew, 1);
    // The absent tile counts as complete, otherwise the reply could not reach its full count.
    EXPECT_EQ(r.complete, 4);
    EXPECT_EQ(r.tileData[2], kTileAbsent);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.tileData[1]), 6), "bbbbbb");
}

TEST(TileBody, RefusesWhatDoesNotFit) {
    struct Case {
        const char* name;
        std::vector<unsigned char> body;
        int requested;
    };
    std::vector<unsigned char> past = Body({"aaaa"});
    // Bytes 8 to 11 hold the first tile's offset and 12 to 15 its length, which becomes
    // 0x7FFFFFFF. Adding the 16-byte header to that overflows a 32-bit int.
    past[12] = 0xFF;  // length far beyond the buffer
    past[13] = 0xFF;
    past[14] = 0xFF;
    past[15] = 0x7F;
    std::vector<unsigned char> negative = Body({"aaaa"});
    // -2 is used because -1 is the mark of an absent tile.
    negative[8] = 0xFE;  // offset -2
    negative[9] = negative[10] = negative[11] = 0xFF;
    // The case of 41 tiles also requests 41, so its count does not exceed the request.
    std::vector<Case> cases = {
        {"header longer than its tiles", Body({"aaaa"}, 8), 1},
        {"more tiles than asked", Body({"a", "b"}), 1},
        {"count beyond 40", Body({"a"}, 0, 41), 41},
        {"count 0", Body({}, 0, 0), 1},
        {"length past the buffer (64-bit sum)", past, 1},
        {"negative offset", negative, 1},
    };
    for (Case& c : cases) {
        // All 512 bytes count as received, so a refusal cannot be mistaken for waiting on more
        // data.
        c.body.resize(512);
        tagGridReplyInfo r = Fresh(c.requested);
        EXPECT_FALSE(ParseTileBody(c.body.data(), 512, 512, r)) << c.name;
        EXPECT_EQ(r.tileCount, 0) << c.name;
    }
}

}  // namespace
}  // namespace mapengine
