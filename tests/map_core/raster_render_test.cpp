// The raster pipeline end to end: the base map layer asks the local tile
// server for the tiles of a 320 x 480 window, draws them into the window
// bitmap and writes it as PNG; every pixel must be the pattern tile's. A pan
// that keeps the tiles on screen decodes nothing; a restart draws from the
// disk cache without asking the server. A failing comparison writes the
// actual image beside the expected one.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "map/engine/core/tiles/grid_layer.h"
#include "map/engine/core/tiles/map_status.h"
#include "map/engine/core/tiles/tile_decode.h"
#include "map/engine/search/sys_info.h"
#include "map/engine/search/url_translater.h"
#include "tests/fakes/tile_server/tile_server.h"
#include "tests/map_runtime/net_fixture.h"
#include "tests/support/scratch_folder.h"
#include "tools/png_writer/png_writer.h"

namespace mapengine::testing {
namespace {

constexpr int kRasterWidth = 320;
constexpr int kRasterHeight = 480;

// False as well when the size is bad or pixels are too few: encodeRgb then returns an empty
// string, which writeFile refuses.
bool WritePng(const std::string& path, const std::vector<std::uint32_t>& pixels, int w, int h) {
    return pngwriter::writeFile(path, pngwriter::encodeRgb(w, h, pixels));
}

// The base map layer as the map control builds it, over one tile client.
struct BaseMap {
    explicit BaseMap(int width = kRasterWidth, int height = kRasterHeight) {
        client = std::make_unique<CGridHttpClient>();
        client->Init();
        layer = EngineNew<CGridLayer>();
        auto* req = EngineNew<GridReqEx>();
        req->SetTileSize(256);
        // The requester gets a plain pointer; this struct keeps ownership of the client, which
        // therefore has to outlive the layer.
        req->SetTileClient(client.get());
        req->SetRequestKind(0);
        layer->SetDrawer(EngineNew<GridDrawEx>());
        layer->SetRequester(req);
        layer->SetKeepBuffers(1);
        // The division drops the fraction, and the 2 extra tiles cover the partly visible ones at
        // both edges: 320 / 256 + 2 = 3 columns and 480 / 256 + 2 = 3 rows.
        req->InitGrid(width / 256 + 2, height / 256 + 2, 500, CVString("Data.Index"), CVString("Grid.ca"), 0, 1);
        layer->Show(1);
    }
    // The client is shut down first, then the layer goes. The client object itself is freed only
    // after this body, as a member, so the requester's pointer stays valid while the layer is
    // deleted.
    ~BaseMap() {
        client->UnInit();
        EngineDeleteArray(layer);
    }
    // The unchecked cast holds only because the constructor installs a GridReqEx; a different
    // requester there would break it.
    GridReqEx& req() { return *static_cast<GridReqEx*>(layer->GetRequester()); }
    bool allDrawn() {
        CGridDataArray& tiles = layer->GetTiles();
        // An empty list counts as not drawn, so a pumpUntil on this cannot end before the layer
        // has listed its tiles.
        if (tiles.GetSize() == 0) return false;
        for (int i = 0; i < tiles.GetSize(); ++i)
            if (tiles[i].data == nullptr) return false;
        return true;
    }

    std::unique_ptr<CGridHttpClient> client;
    CGridLayer* layer = nullptr;
};

class RasterRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clients reach the fake server through this address, so it is set before a test builds
        // its first one.
        CHttpClient::SetRelayAddress("127.0.0.1", server.port());
        info = std::make_unique<CSysInfo>();
        info->InitDeviceInfo();
        urls = std::make_unique<CUrlTranslater>();
        CVArray<CVString> domains;
        domains.Add(CVString(fakes::TileServer::address()));
        urls->SetMapDomain(domains, 2, 4);
        CVMainGlobalMan* g = GetMainGlobalMan();
        g->m_pSysInfo = info.get();
        g->m_pUrlTranslater = urls.get();
        // The handler looks at map each time it runs, so a test may replace the map freely. While
        // map is null, type 1 messages are swallowed and nobody reads the client's data.
        engine.harness().setEngineHandler([this](unsigned msg, int type, int id) {
            if (type == 1 && map != nullptr) DeliverTiles(*map->client, map->req(), msg, id, 0);
            return 1;
        });
        window.CreateBitmap(kRasterWidth, kRasterHeight, 1, 32, nullptr);
        dc.CreateCompatibleDC();
        stock = dc.SelectObject(&window);
        // The centre lies 37 units into column 1000 and 91 into row 2000, so tile borders cross
        // the window: it shows columns 999 to 1000 and rows 1999 to 2001.
        MoveTo(256 * 1000 + 37, 256 * 2000 + 91);
    }
    void TearDown() override {
        // The bitmap that was selected before SetUp goes back in, so the context no longer refers
        // to window when both are destroyed.
        SelectSoftBitmap(dc.GetSafeHdc(), stock);
        // The map goes while the global pointers are still set; they are cleared before info and
        // urls, which they point to, are destroyed as members.
        map.reset();
        CVMainGlobalMan* g = GetMainGlobalMan();
        g->m_pSysInfo = nullptr;
        g->m_pUrlTranslater = nullptr;
    }

    // Starts from a default status, so nothing carries over from an earlier position. The width
    // and height must match those given to BaseMap, since both work out the grid size with the
    // same formula.
    void MoveTo(int x, int y, int level = 18, int width = kRasterWidth, int height = kRasterHeight) {
        tagMapViewStatus& st = GetMapViewStatus();
        st = tagMapViewStatus();
        st.level = level;
        st.unitsPerPixel = UnitsPerPixelOfLevel(level);
        st.centre = CVPoint(x, y);
        st.screenSize = CVSize(width, height);
        st.screenRect = CVRect(0, 0, width, height);
        UpdateStatus(st, width / 256 + 2, height / 256 + 2);
        UpdateGridOffset(st);
    }

    std::vector<std::uint32_t> Render() {
        // Opaque black first: whatever the layer leaves undrawn reads back as 0xFF000000, and
        // nothing of the previous frame remains.
        dc.FillSolidRect(CVRect(0, 0, kRasterWidth, kRasterHeight), 0xFF000000);
        map->layer->Draw(&dc);
        const auto* bits = reinterpret_cast<const std::uint32_t*>(window.GetBits());
        // A copy, because the next Render overwrites the same bitmap.
        return std::vector<std::uint32_t>(bits, bits + kRasterWidth * kRasterHeight);
    }

    // Every pixel from the pattern, worked out from the centre alone (level
    // 18: one map unit per pixel; image rows run south from a tile's top).
    std::vector<std::uint32_t> Expected() {
        const tagMapViewStatus& st = GetMapViewStatus();
        std::vector<std::uint32_t> out(kRasterWidth * kRasterHeight);
        for (int py = 0; py < kRasterHeight; ++py) {
            const int wy = st.centre.y + kRasterHeight / 2 - py;  // the pixel's top edge
            // A pixel reaches from wy - 1 up to wy, so a top edge on a border belongs to the tile
            // below. With wy = 512256 = 2001 * 256 this gives row 2000 and iy 0; without the - 1
            // it would be row 2001 and iy 256, outside the tile.
            const int row = (wy - 1) / 256;
            const int iy = (row + 1) * 256 - wy;
            for (int px = 0; px < kRasterWidth; ++px) {
                // Division and remainder give column and offset only for coordinates that are not
                // negative. At the first centre px 0 is wx 255877, which is column 999, offset
                // 133.
                const int wx = st.centre.x - kRasterWidth / 2 + px;
                out[static_cast<std::size_t>(py) * kRasterWidth + px] =
                    fakes::PatternPixel(18, wx / 256, row, wx % 256, iy);
            }
        }
        return out;
    }

    void ExpectFrame(const std::string& name) {
        const std::vector<std::uint32_t> actual = Render();
        const std::vector<std::uint32_t> expected = Expected();
        ASSERT_TRUE(WritePng(scratch.file(name + ".png"), actual, kRasterWidth, kRasterHeight));
        int wrong = 0;
        // The bitmap's top byte is forced to 0xFF, so only the colour is compared; each differing
        // pixel adds one.
        for (std::size_t i = 0; i < actual.size(); ++i) wrong += (actual[i] | 0xFF000000u) != expected[i];
        const std::string kept = wrong > 0 ? testsupport::failureFolder() + "/" + name : "";
        if (wrong > 0) {
            WritePng(kept + ".expected.png", expected, kRasterWidth, kRasterHeight);
            WritePng(kept + ".actual.png", actual, kRasterWidth, kRasterHeight);
        }
        EXPECT_EQ(wrong, 0) << name << ": see " << kept << ".actual.png beside .expected.png";
    }

    // Members are destroyed from the bottom up, so the engine and anything using the network goes
    // before the server, and the scratch folder goes last. Keep that in mind when reordering them.
    testsupport::ScratchFolder scratch{"raster-render"};
    fakes::TileServer server;
    NetEngine engine;
    std::unique_ptr<CSysInfo> info;
    std::unique_ptr<CUrlTranslater> urls;
    std::unique_ptr<BaseMap> map;
    CVBitmap window;
    CVDC dc;
    tagSoftBitmap* stock = nullptr;
};

TEST_F(RasterRenderTest, DrawsPatternTilesPansWithoutDecodingAndRestartsFromDisk) {
    map = std::make_unique<BaseMap>();
    map->layer->Update();
    ASSERT_TRUE(engine.pumpUntil([&] { return map->allDrawn(); }));
    ExpectFrame("raster_first");
    const std::size_t asked = server.asked().size();
    // Equal counts mean that each listed tile was asked for once, with no repeats while replies
    // were coming in.
    EXPECT_EQ(asked, static_cast<std::size_t>(map->layer->GetTiles().GetSize()));

    // A pan that keeps the same tiles on screen decodes and asks nothing.
    const long long decodes = map->req().GetDecodeCount();
    // 20 units east and 30 south: the window now starts 153 units into column 999 instead of 133
    // and still touches columns 999 to 1000 and rows 1999 to 2001.
    MoveTo(256 * 1000 + 37 + 20, 256 * 2000 + 91 - 30);
    map->layer->Update();
    EXPECT_EQ(map->req().GetDecodeCount(), decodes);
    EXPECT_EQ(server.asked().size(), asked);
    ExpectFrame("raster_pan");

    // A restart: new layer and client, the disk cache behind them.
    map.reset();
    const std::size_t requests = server.requestCount();
    map = std::make_unique<BaseMap>();
    map->layer->Update();
    // Checked without pumping: cached tiles have to be there as soon as Update returns.
    EXPECT_TRUE(map->allDrawn());
    EXPECT_EQ(server.requestCount(), requests);
    ExpectFrame("raster_restart");
}

// Filters the harness's record of messages, which still lists those already handled. Tests can
// therefore count notices after pumping or draining.
std::vector<HarnessMessage> TileMessages(EngineHarness& h, unsigned msg) {
    std::vector<HarnessMessage> out;
    for (const HarnessMessage& m : h.messages())
        if (m.queue == 1 && m.msg == msg && (m.wParam == 1 || m.wParam == 12)) out.push_back(m);
    return out;
}

TEST_F(RasterRenderTest, ListsTilesFromTheCentreOutward) {
    // The centre is the middle of tile 1000, 2000, and 512 pixels reach 256 units each way, half
    // way into the neighbours on every side: 3 x 3 tiles.
    MoveTo(1000 * 256 + 128, 2000 * 256 + 128, 18, 512, 512);
    map = std::make_unique<BaseMap>(512, 512);
    map->layer->Update();
    const int c = 1000, r = 2000;
    // The centre tile, then the ring around it starting in the east and turning through north,
    // west and south. Rows grow northward, so r + 1 is the tile above.
    const std::vector<std::pair<int, int>> expected = {{c, r},         {c + 1, r},     {c + 1, r + 1},
                                                       {c, r + 1},     {c - 1, r + 1}, {c - 1, r},
                                                       {c - 1, r - 1}, {c, r - 1},     {c + 1, r - 1}};
    CGridDataArray& tiles = map->layer->GetTiles();
    ASSERT_EQ(tiles.GetSize(), 9);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(tiles[i].column, expected[i].first) << i;
        EXPECT_EQ(tiles[i].row, expected[i].second) << i;
    }
    // The request asks in the same order.
    ASSERT_TRUE(engine.pumpUntil([&] { return server.asked().size() == 9; }));
    for (int i = 0; i < 9; ++i) EXPECT_EQ(server.asked()[i].column, expected[i].first);
}

TEST_F(RasterRenderTest, RequestRefusalsDuplicatesAndIdWrap) {
    CGridHttpClient client;
    client.Init();
    CVArray<CVString> keys;
    EXPECT_EQ(client.Request(0, 18, 0, 0, keys, 1, 1), 0);
    // 41 keys are one more than a request may carry. Cutting the list to 40 below gives the
    // largest one that is accepted.
    for (int i = 0; i < 41; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "%d_%d", 100 + i, 7);
        keys.Add(CVString(key));
    }
    EXPECT_EQ(client.Request(0, 18, 0, 0, keys, 1, 1), 0);
    keys.SetSize(40);
    // A stalled reply keeps the first request under way, which the duplicate checks below depend
    // on.
    server.setFault(fakes::MapReply::Fault::Stall, 0);
    EXPECT_EQ(client.Request(0, 18, 0, 0, keys, 2, 1), 1);
    EXPECT_EQ(client.GetMapRequestFlag(), 1);
    // Waits until the request has really reached the server before the same keys are tried again.
    ASSERT_TRUE(server.service().waitForRequests(1));
    // The same keys, or some of them, while the first is under way.
    EXPECT_EQ(client.Request(0, 18, 0, 0, keys, 3, 1), 0);
    keys.SetSize(3);
    EXPECT_EQ(client.Request(0, 18, 0, 0, keys, 3, 1), 0);
    // Another level is another request.
    EXPECT_EQ(client.Request(0, 17, 0, 0, keys, 4, 1), 1);
    server.setFault(fakes::MapReply::Fault::None, 0);
    server.service().stop();
    client.UnInit();

    // Base-map ids wrap from 999,999 to 1, traffic ids from 2,000,000 to 1,000,001.
    fakes::TileServer other;
    CHttpClient::SetRelayAddress("127.0.0.1", other.port());
    map = std::make_unique<BaseMap>();
    map->req().SetLastRequestId(999999);
    map->layer->Update();
    EXPECT_EQ(map->req().GetLastRequestId(), 1);

    CGridHttpClient trafficClient;
    trafficClient.Init();
    auto* traffic = EngineNew<CGridLayer>();
    auto* treq = EngineNew<CTrafficReq>();
    treq->SetTileClient(&trafficClient);
    traffic->SetDrawer(EngineNew<GridDraw>());
    traffic->SetRequester(treq);
    // Unlike the base map, this layer does not keep its buffers: showing it gives the 3 x 3 = 9
    // counted below, and hiding it brings the count to 0.
    traffic->SetKeepBuffers(0);
    treq->InitGrid(3, 3, 0, CVString("Data.Index"), CVString("Traf.ca"), 1, 0);
    traffic->Show(0);
    traffic->Show(1);
    EXPECT_EQ(treq->GetBufferCount(), 9);
    treq->SetLastRequestId(2000000);
    traffic->Update();
    EXPECT_EQ(treq->GetLastRequestId(), 1000001);
    EXPECT_EQ(trafficClient.GetLastRequest().kind, 1);
    traffic->Show(0);
    EXPECT_EQ(treq->GetBufferCount(), 0);
    // The same order as in ~BaseMap: shut the client down, delete the layer, and only then let the
    // client object go out of scope.
    trafficClient.UnInit();
    EngineDeleteArray(traffic);
}

TEST_F(RasterRenderTest, AbsentTileIsNotAskedForAgainBackToBack) {
    // The tile under the centre, column 1000 and row 2000, so it is certain to be on screen and
    // among those requested.
    const int column = (256 * 1000 + 37) / 256, row = (256 * 2000 + 91) / 256;
    server.setAbsent(18, column, row);
    map = std::make_unique<BaseMap>();
    map->layer->Update();
    ASSERT_TRUE(engine.pumpUntil([&] { return !TileMessages(engine.harness(), EMSG_NET_DONE).empty(); }));
    // Handles whatever is still queued, so that the request count taken next is settled and the
    // other tiles have been delivered.
    engine.harness().drain();
    const std::size_t requests = server.requestCount();
    // The absent tile still has no data at this point, so each of these updates would ask for it
    // again if its absence were not remembered.
    map->layer->Update();
    map->layer->Update();
    engine.harness().drain();
    EXPECT_EQ(server.requestCount(), requests);
    int asks = 0;
    for (const auto& a : server.asked()) asks += a.column == column && a.row == row;
    EXPECT_EQ(asks, 1);
    // Every other tile is drawn; the absent one stays empty.
    int drawn = 0;
    for (int i = 0; i < map->layer->GetTiles().GetSize(); ++i) drawn += map->layer->GetTiles()[i].data != nullptr;
    EXPECT_EQ(drawn, map->layer->GetTiles().GetSize() - 1);
}

TEST_F(RasterRenderTest, WideWindowAsksTheInnermostFortyFirst) {
    // This window touches 9 columns (996 to 1004) and 7 rows (1997 to 2003), 63 tiles in all, more
    // than the 40 keys one request can carry.
    MoveTo(256 * 1000 + 37, 256 * 2000 + 91, 18, 2048, 1536);
    map = std::make_unique<BaseMap>(2048, 1536);
    map->layer->Update();
    CGridDataArray& tiles = map->layer->GetTiles();
    const int total = tiles.GetSize();
    ASSERT_GT(total, 40);
    std::vector<std::pair<int, int>> innermost;
    // Copied before pumping, so the comparison uses the order the list had when the first request
    // was made.
    for (int i = 0; i < 40; ++i) innermost.push_back({tiles[i].column, tiles[i].row});
    ASSERT_TRUE(engine.pumpUntil([&] { return map->allDrawn(); }));
    const auto asked = server.asked();
    ASSERT_EQ(asked.size(), static_cast<std::size_t>(total));
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(asked[i].column, innermost[i].first) << i;
        EXPECT_EQ(asked[i].row, innermost[i].second) << i;
    }
    // Two requests: the first takes 40 tiles and the second the rest, which works for any total
    // from 41 to 80.
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(RasterRenderTest, SlowSlicesPostOneChunkNoticeUntilReadAndStillRenderExactly) {
    // Nobody reads the data: one partial-data notice, then the completion.
    server.setFault(fakes::MapReply::Fault::Drip, 256);
    {
        // The fixture's map is still null here, so the message handler delivers nothing and this
        // client's data stays unread until GetResult.
        CGridHttpClient client;
        client.Init();
        CVArray<CVString> keys;
        for (int i = 0; i < 6; ++i) {
            char key[16];
            std::snprintf(key, sizeof key, "%d_%d", 100 + i, 7);
            keys.Add(CVString(key));
        }
        ASSERT_EQ(client.Request(0, 18, 0, 0, keys, 7, 1), 1);
        ASSERT_TRUE(engine.pumpUntil([&] { return !TileMessages(engine.harness(), EMSG_NET_DONE).empty(); }));
        // Further slices add no notice while the first is unread, however many arrive.
        EXPECT_EQ(TileMessages(engine.harness(), EMSG_NET_DATA).size(), 1u);
        tagGridReplyInfo reply;
        CVArray<CVString> pending;
        // One read at the end returns everything that piled up: all six keys, each complete.
        ASSERT_TRUE(client.GetResult(reply, pending));
        EXPECT_EQ(reply.complete, 6);
        EXPECT_EQ(pending.GetSize(), 6);
        client.UnInit();
    }
    // With the map reading each notice, tiles arrive in slices and land exactly.
    map = std::make_unique<BaseMap>();
    map->layer->Update();
    // Dripped replies are slow, hence the longer limit.
    ASSERT_TRUE(engine.pumpUntil([&] { return map->allDrawn(); }, std::chrono::seconds(30)));
    EXPECT_GT(TileMessages(engine.harness(), EMSG_NET_DATA).size(), 1u);
    ExpectFrame("raster_slices");
}

TEST_F(RasterRenderTest, SubstitutesShowTheParentEnlargedUntilTheTileArrives) {
    const int x = 256 * 1000 + 37, y = 256 * 2000 + 91;
    // At level 17 a pixel spans two map units, so the window covers 640 x 960 units around the
    // same centre. That encloses the 320 x 480 units shown at level 18, so each parent needed
    // later is loaded.
    MoveTo(x, y, 17);
    map = std::make_unique<BaseMap>();
    map->layer->Update();
    ASSERT_TRUE(engine.pumpUntil([&] { return map->allDrawn(); }));
    // Level 18 tiles never come; their parents stand in.
    server.setFault(fakes::MapReply::Fault::Stall, 0);
    MoveTo(x, y, 18);
    map->layer->Update();
    // Drawn straight after Update, without pumping, so only what was already loaded can appear.
    const std::vector<std::uint32_t> actual = Render();
    std::vector<std::uint32_t> expected(kRasterWidth * kRasterHeight);
    for (int py = 0; py < kRasterHeight; ++py) {
        const int wy = y + kRasterHeight / 2 - py;
        const int prow = (wy - 1) / 512;
        // A parent tile spans 512 units and 256 pixels, so two neighbouring window rows share one
        // of its rows. The first three rows have wy 512331, 512330 and 512329, which lie 181, 182
        // and 183 units below the parent's top and give piy 90, 91 and 91.
        const int piy = ((prow + 1) * 512 - wy) / 2;
        for (int px = 0; px < kRasterWidth; ++px) {
            const int wx = x - kRasterWidth / 2 + px;
            expected[static_cast<std::size_t>(py) * kRasterWidth + px] =
                fakes::PatternPixel(17, wx / 512, prow, (wx % 512) / 2, piy);
        }
    }
    int wrong = 0;
    for (std::size_t i = 0; i < actual.size(); ++i) wrong += (actual[i] | 0xFF000000u) != expected[i];
    if (wrong > 0) {
        const std::string kept = testsupport::failureFolder() + "/raster_substitutes";
        WritePng(kept + ".actual.png", actual, kRasterWidth, kRasterHeight);
        WritePng(kept + ".expected.png", expected, kRasterWidth, kRasterHeight);
    }
    EXPECT_EQ(wrong, 0);
    // An empty show list would pass this loop unnoticed; the pixel comparison above is what proves
    // that something was drawn.
    for (int i = 0; i < map->layer->GetShowList().GetSize(); ++i)
        EXPECT_EQ(map->layer->GetShowList()[i].sourceLevel, 17);
    server.service().stop();
}

TEST_F(RasterRenderTest, OutageIsReportedOnceAndDrawsNothing) {
    server.setStatus(503);
    map = std::make_unique<BaseMap>();
    map->layer->Update();
    ASSERT_TRUE(engine.pumpUntil([&] { return !TileMessages(engine.harness(), EMSG_NET_BAD_HEADER).empty(); }));
    // Pumping stopped at the first bad-header notice. Draining lets a second one, or a stray
    // completion, turn up before they are counted.
    engine.harness().drain();
    EXPECT_EQ(TileMessages(engine.harness(), EMSG_NET_BAD_HEADER).size(), 1u);
    EXPECT_TRUE(TileMessages(engine.harness(), EMSG_NET_DONE).empty());
    EXPECT_FALSE(map->req().IsComplete());
    for (int i = 0; i < map->layer->GetTiles().GetSize(); ++i) EXPECT_EQ(map->layer->GetTiles()[i].data, nullptr);
}

TEST_F(RasterRenderTest, EmptyTileShowsTheBackgroundAndAHiddenLayerDrawsNothing) {
    const int x = 256 * 1000 + 37, y = 256 * 2000 + 91;
    const int column = x / 256, row = y / 256;
    // Empty differs from absent: an empty tile counts as loaded, so allDrawn can become true,
    // while an absent one keeps null data.
    server.setEmpty(18, column, row);
    map = std::make_unique<BaseMap>();
    map->layer->Update();
    ASSERT_TRUE(engine.pumpUntil([&] { return map->allDrawn(); }));
    const std::vector<std::uint32_t> actual = Render();
    std::vector<std::uint32_t> expected = Expected();
    int background = 0;
    for (int py = 0; py < kRasterHeight; ++py) {
        const int wy = y + kRasterHeight / 2 - py;
        for (int px = 0; px < kRasterWidth; ++px) {
            const int wx = x - kRasterWidth / 2 + px;
            // The same wy - 1 rule as in Expected picks the tile's rows. The offset inside the
            // tile is not needed, because the whole tile has one colour.
            if (wx / 256 != column || (wy - 1) / 256 != row) continue;
            expected[static_cast<std::size_t>(py) * kRasterWidth + px] = EmptyTileColour(18);
            ++background;
        }
    }
    // Guards against comparing a frame in which nothing was replaced. Here the tile shows 197
    // columns by 256 rows, 50432 pixels.
    ASSERT_GT(background, 0);
    int wrong = 0;
    for (std::size_t i = 0; i < actual.size(); ++i) wrong += (actual[i] | 0xFF000000u) != expected[i];
    EXPECT_EQ(wrong, 0);

    map->layer->Show(0);
    const long long decodes = map->req().GetDecodeCount();
    map->layer->Update();
    EXPECT_EQ(map->req().GetDecodeCount(), decodes);
    // The black fill from Render must survive untouched. ASSERT stops at the first wrong pixel
    // instead of reporting up to 153600 of them.
    for (std::uint32_t p : Render()) ASSERT_EQ(p, 0xFF000000u);
}

}  // namespace
}  // namespace mapengine::testing
