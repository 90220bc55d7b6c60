// The raster pipeline end to end: the base map layer asks the local tile
// server for the tiles of a 320 x 480 window, draws them into the window
// bitmap and writes it as PNG; every pixel must be the pattern tile's. A pan
// that keeps the tiles on screen decodes nothing; a restart draws from the
// disk cache without asking the server. A failing comparison writes the
// actual image beside the expected one.

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "map/engine/core/grid_layer.h"
#include "map/engine/core/map_status.h"
#include "map/engine/search/sys_info.h"
#include "map/engine/search/url_translater.h"
#include "tests/fakes/tile_server/tile_server.h"
#include "tests/map_runtime/net_fixture.h"

namespace mapengine::testing {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 480;

bool WritePng(const std::string& path, const std::vector<std::uint32_t>& pixels, int w, int h) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> line(static_cast<std::size_t>(w) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::uint32_t p = pixels[static_cast<std::size_t>(y) * w + x];
            line[x * 3] = static_cast<png_byte>(p >> 16);
            line[x * 3 + 1] = static_cast<png_byte>(p >> 8);
            line[x * 3 + 2] = static_cast<png_byte>(p);
        }
        png_write_row(png, line.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return true;
}

// The base map layer as the map control builds it, over one tile client.
struct BaseMap {
    BaseMap() {
        client = std::make_unique<CGridHttpClient>();
        client->Init();
        layer = EngineNew<CGridLayer>();
        auto* req = EngineNew<GridReqEx>();
        req->SetTileSize(256);
        req->SetTileClient(client.get());
        req->SetRequestKind(0);
        layer->SetDrawer(EngineNew<GridDrawEx>());
        layer->SetRequester(req);
        layer->SetKeepBuffers(1);
        req->InitGrid(kWidth / 256 + 2, kHeight / 256 + 2, 500, CVString("Data.Index"), CVString("Grid.ca"), 0, 1);
        layer->Show(1);
    }
    ~BaseMap() {
        client->UnInit();
        EngineDeleteArray(layer);
    }
    GridReqEx& req() { return *static_cast<GridReqEx*>(layer->GetRequester()); }
    bool allDrawn() {
        CGridDataArray& tiles = layer->GetTiles();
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
        engine.harness().setEngineHandler([this](unsigned msg, int type, int id) {
            if (type == 1 && map != nullptr) DeliverTiles(*map->client, map->req(), msg, id, 0);
            return 1;
        });
        window.CreateBitmap(kWidth, kHeight, 1, 32, nullptr);
        dc.CreateCompatibleDC();
        stock = dc.SelectObject(&window);
        MoveTo(256 * 1000 + 37, 256 * 2000 + 91);
    }
    void TearDown() override {
        SelectSoftBitmap(dc.GetSafeHdc(), stock);
        map.reset();
        CVMainGlobalMan* g = GetMainGlobalMan();
        g->m_pSysInfo = nullptr;
        g->m_pUrlTranslater = nullptr;
    }

    void MoveTo(int x, int y) {
        tagMapViewStatus& st = GetMapViewStatus();
        st = tagMapViewStatus();
        st.level = 18;
        st.unitsPerPixel = 1;
        st.centre = CVPoint(x, y);
        st.screenSize = CVSize(kWidth, kHeight);
        st.screenRect = CVRect(0, 0, kWidth, kHeight);
        UpdateStatus(st, kWidth / 256 + 2, kHeight / 256 + 2);
        UpdateGridOffset(st);
    }

    std::vector<std::uint32_t> Render() {
        dc.FillSolidRect(CVRect(0, 0, kWidth, kHeight), 0xFF000000);
        map->layer->Draw(&dc);
        const auto* bits = reinterpret_cast<const std::uint32_t*>(window.GetBits());
        return std::vector<std::uint32_t>(bits, bits + kWidth * kHeight);
    }

    // Every pixel from the pattern, worked out from the centre alone (level
    // 18: one map unit per pixel; image rows run south from a tile's top).
    std::vector<std::uint32_t> Expected() {
        const tagMapViewStatus& st = GetMapViewStatus();
        std::vector<std::uint32_t> out(kWidth * kHeight);
        for (int py = 0; py < kHeight; ++py) {
            const int wy = st.centre.y + kHeight / 2 - py;  // the pixel's top edge
            const int row = (wy - 1) / 256;
            const int iy = (row + 1) * 256 - wy;
            for (int px = 0; px < kWidth; ++px) {
                const int wx = st.centre.x - kWidth / 2 + px;
                out[static_cast<std::size_t>(py) * kWidth + px] = fakes::PatternPixel(18, wx / 256, row, wx % 256, iy);
            }
        }
        return out;
    }

    void ExpectFrame(const std::string& name) {
        const std::vector<std::uint32_t> actual = Render();
        const std::vector<std::uint32_t> expected = Expected();
        const std::string dir = ::testing::TempDir();
        ASSERT_TRUE(WritePng(dir + name + ".png", actual, kWidth, kHeight));
        int wrong = 0;
        for (std::size_t i = 0; i < actual.size(); ++i) wrong += (actual[i] | 0xFF000000u) != expected[i];
        if (wrong > 0) {
            WritePng(dir + name + ".expected.png", expected, kWidth, kHeight);
            WritePng(dir + name + ".actual.png", actual, kWidth, kHeight);
        }
        EXPECT_EQ(wrong, 0) << name << ": see " << dir << name << ".actual.png beside .expected.png";
    }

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
    EXPECT_EQ(asked, static_cast<std::size_t>(map->layer->GetTiles().GetSize()));

    // A pan that keeps the same tiles on screen decodes and asks nothing.
    const long long decodes = map->req().GetDecodeCount();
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
    EXPECT_TRUE(map->allDrawn());
    EXPECT_EQ(server.requestCount(), requests);
    ExpectFrame("raster_restart");
}

}  // namespace
}  // namespace mapengine::testing
