// The map control and map window: the layer stack a new map builds, the tile
// grid per screen size, the layer switches, the city-at-view thresholds, the
// drawing of a frozen map, and a press and release on the map (a move with
// the finger, an inertial slide, or nothing on an overlay item).

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "map/engine/core/tiles/map_status.h"
#include "map/engine/search/search_man.h"
#include "tests/fakes/tile_server/tile_server.h"
#include "tests/map_core/engine_sdk.h"
#include "tests/map_core/tile_test_util.h"

namespace mapengine::testing {
namespace {

// Tile requests go to a tile server that never answers: the map stays
// without tiles and only what a test does happens.
class MapControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.setFault(fakes::MapReply::Fault::Stall, 0);
        CHttpClient::SetRelayAddress("127.0.0.1", server.port());
    }
    void TearDown() override {
        sdk.reset();
        CHttpClient::SetRelayAddress("maprelay.invalid", 80);
        server.service().stop();
    }
    CMapControl& Open(int width = 320, int height = 480, EngineSdkOptions options = {}) {
        options.TileAddress(fakes::TileServer::address());
        // One engine at a time: the old one goes before the next starts.
        sdk.reset();
        sdk = std::make_unique<EngineSdk>(options);
        sdk->AttachMap(width, height, 12958162, 4825907, 12);
        EXPECT_EQ(sdk->Start(), 1);
        sdk->Pump();
        sdk->clearUiMessages();
        return sdk->control();
    }

    fakes::TileServer server;
    std::unique_ptr<EngineSdk> sdk;
};

TEST_F(MapControlTest, BuildsTheLayerStackInDrawOrder) {
    CMapControl& c = Open();
    std::vector<CMapLayer*> order;
    VPOSITION pos = c.GetHeadPosition();
    while (pos != nullptr) order.push_back(c.GetNext(pos));
    const std::vector<CMapLayer*> expected = {c.GetBaseLayer(),
                                              c.GetSatelliteLayer(),
                                              c.GetTrafficLayer(),
                                              c.GetPoiBkgLayer(),
                                              c.GetOverlay(kOverlayTransit),
                                              c.GetOverlay(kOverlayPoiList),
                                              c.GetOverlay(kOverlayResultPoi),
                                              c.GetLocationLayer()};
    EXPECT_EQ(order, expected);
    const std::vector<int> shown = {1, 0, 0, 0, 0, 0, 0, 1};
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i]->IsShown(), shown[i]) << i;
    EXPECT_EQ(c.GetTileClient().GetClientType(), 1);
    EXPECT_EQ(c.GetSatelliteClient().GetClientType(), 12);
    EXPECT_EQ(c.GetOverlay(kOverlayTransit)->GetRequester()->m_nType, kOverlayTransit);
    EXPECT_EQ(c.GetOverlay(kOverlayResultPoi)->GetRequester()->m_nType, kOverlayResultPoi);
    EXPECT_EQ(GetMapViewStatus().unitsPerPixel, 64);
}

TEST_F(MapControlTest, TileGridFollowsTheScreenSize) {
    struct Case {
        int width, height, columns, rows;
    };
    for (const Case& k : {Case{320, 480, 3, 3}, Case{640, 960, 4, 5}, Case{256, 256, 3, 3}, Case{100, 40, 2, 2}}) {
        CMapControl& c = Open(k.width, k.height);
        EXPECT_EQ(c.GetColumns(), k.columns) << k.width;
        EXPECT_EQ(c.GetRows(), k.rows) << k.height;
        EXPECT_EQ(c.GetMapBitmap().GetBitmapDimension().cx, k.width);
        EXPECT_EQ(GetMapViewStatus().screenSize.cy, k.height);
    }
}

TEST_F(MapControlTest, ShowLayerRules) {
    CMapControl& c = Open();
    c.FreezeRender();
    c.ShowLayer(2, 1);
    EXPECT_EQ(c.GetRenderFlag(), 1);
    EXPECT_EQ(c.GetBaseLayer()->IsShown(), 0);
    EXPECT_EQ(c.GetSatelliteLayer()->IsShown(), 1);
    EXPECT_EQ(c.ShownTileRequester(), c.GetSatelliteLayer()->GetRequester());
    // A second time changes nothing but the render flag.
    c.FreezeRender();
    c.ShowLayer(2, 1);
    EXPECT_EQ(c.GetRenderFlag(), 1);
    EXPECT_EQ(c.GetSatelliteLayer()->IsShown(), 1);
    c.ShowLayer(1, 1);
    EXPECT_EQ(c.GetBaseLayer()->IsShown(), 1);
    EXPECT_EQ(c.GetSatelliteLayer()->IsShown(), 0);
    // Hiding the base map shows the satellite: never both, never neither.
    c.ShowLayer(1, 0);
    EXPECT_EQ(c.GetSatelliteLayer()->IsShown(), 1);
    c.ShowLayer(1, 1);

    // Traffic: its pixel buffers live while it is shown.
    auto* traffic = static_cast<CTrafficReq*>(c.GetTrafficLayer()->GetRequester());
    EXPECT_EQ(traffic->GetBufferCount(), 0);
    c.ShowLayer(3, 1);
    EXPECT_EQ(c.GetTrafficLayer()->IsShown(), 1);
    EXPECT_EQ(traffic->GetBufferCount(), 9);
    c.ShowLayer(3, 0);
    EXPECT_EQ(traffic->GetBufferCount(), 0);

    struct Case {
        int id;
        CMapLayer* layer;
    };
    for (const Case& k : {Case{4, c.GetOverlay(kOverlayPoiList)}, Case{5, c.GetOverlay(kOverlayPoiList)},
                          Case{6, c.GetOverlay(kOverlayTransit)}, Case{7, c.GetLocationLayer()},
                          Case{8, c.GetPoiBkgLayer()}, Case{9, c.GetOverlay(kOverlayResultPoi)}}) {
        c.ShowLayer(k.id, 1);
        EXPECT_EQ(k.layer->IsShown(), 1) << k.id;
        c.ShowLayer(k.id, 0);
        EXPECT_EQ(k.layer->IsShown(), 0) << k.id;
    }
    c.FreezeRender();
    c.ShowLayer(10, 1);
    EXPECT_EQ(c.GetRenderFlag(), 1);
}

TEST_F(MapControlTest, TrafficTilesAreAskedForOnlyOnceTheBaseMapIsComplete) {
    CMapControl& c = Open();
    auto* traffic = static_cast<CTrafficReq*>(c.GetTrafficLayer()->GetRequester());
    ASSERT_FALSE(c.GetBaseLayer()->GetRequester()->IsComplete()) << "the stalled base map has tiles pending";
    const int before = traffic->GetLastRequestId();
    c.ShowLayer(3, 1);
    EXPECT_EQ(traffic->GetLastRequestId(), before) << "no traffic request yet";
    // A move while the base map is still pending asks for no traffic either.
    c.MoveTo(GetMapViewStatus().centre.x + 64 * 300, GetMapViewStatus().centre.y, 0, 1, 1);
    EXPECT_EQ(traffic->GetLastRequestId(), before);
    c.ShowLayer(3, 0);
}

TEST_F(MapControlTest, CityAtViewThresholds) {
    CMapControl& c = Open(320, 480, EngineSdkOptions().SearchManager());
    CSearchMan* man = sdk->root()->m_pSearchMan;
    ASSERT_NE(c.m_pSearchMan, nullptr);
    const CVPoint start = GetMapViewStatus().centre;
    // The first check only remembers where the map is (not the level, so
    // the next check asks).
    c.CheckCityAtView();
    EXPECT_EQ(c.GetCityQueryCentre(), start);
    EXPECT_EQ(c.GetCityQueryLevel(), 0);
    c.CheckCityAtView();
    EXPECT_EQ(c.GetCityQueryLevel(), 12);
    auto cityUrl = [&] {
        CVString url;
        man->Client().CityHttp().GetRequestUrl(0, url);
        return Narrow(url);
    };
    struct Case {
        int dx, dy, level;
        bool asks;
    };
    // Each case moves from the centre of the last query.
    for (const Case& k : {Case{14999, 0, 12, false}, Case{0, -15000, 12, false}, Case{15001, 0, 12, true},
                          Case{0, 0, 13, true}, Case{-14000, 14000, 13, false}}) {
        const CVPoint from = c.GetCityQueryCentre();
        const int fromLevel = c.GetCityQueryLevel();
        c.ZoomTo(k.level, 0, 0, 0);
        c.MoveTo(from.x + k.dx, from.y + k.dy, 0, 1, 0);
        const CVPoint now = GetMapViewStatus().centre;
        if (k.asks) {
            EXPECT_EQ(c.GetCityQueryCentre(), now) << k.dx << "," << k.dy;
            EXPECT_EQ(c.GetCityQueryLevel(), k.level);
            // The service is asked for the 1,000-unit square around the new centre.
            EXPECT_TRUE(sdk->PumpUntil([&] {
                for (const fakes::MapRequest& r : server.service().requests())
                    if (r.url.find(std::to_string(now.x - 500)) != std::string::npos &&
                        r.url.find(std::to_string(now.y + 500)) != std::string::npos)
                        return true;
                return false;
            })) << cityUrl();
        } else {
            EXPECT_EQ(c.GetCityQueryCentre(), from) << k.dx << "," << k.dy;
            EXPECT_EQ(c.GetCityQueryLevel(), fromLevel);
        }
    }
}

TEST_F(MapControlTest, AFrozenMapCopiesItsLastPictureUnchanged) {
    CMapControl& c = Open();
    CVDC* window = sdk->window().GetDC();
    c.Draw(window);
    const std::vector<std::uint32_t> before = sdk->WindowPixels();
    c.FreezeRender();
    c.MoveTo(GetMapViewStatus().centre.x + 64 * 7, GetMapViewStatus().centre.y, 0, 0, 0);
    c.FreezeRender();
    c.Draw(window);
    EXPECT_EQ(sdk->WindowPixels(), before) << "the grid did not move while frozen";
    c.UnfreezeRender();
    c.Draw(window);
    EXPECT_NE(sdk->WindowPixels(), before) << "the grid moved with the map";
    EXPECT_EQ(c.Draw(nullptr), 0);
}

TEST_F(MapControlTest, ReleaseNearThePressMovesWithTheFingerWithoutSliding) {
    CMapControl& c = Open();
    CMapWnd& wnd = *sdk->map();
    const CVPoint start = GetMapViewStatus().centre;
    ASSERT_TRUE(wnd.OnTouchDown(100, 200));
    EXPECT_EQ(wnd.IsPressed(), 1);
    EXPECT_EQ(c.GetRenderFlag(), 0) << "frozen while pressed";
    EXPECT_EQ(wnd.OnTouchUp(110, 216), 1);
    EXPECT_EQ(c.GetRenderFlag(), 1);
    // Finger right and down: the map follows, so the centre goes left and up (y grows northward).
    EXPECT_EQ(GetMapViewStatus().centre, CVPoint(start.x - 10 * 64, start.y + 16 * 64));
    sdk->Pump();
    EXPECT_EQ(sdk->count(EMSG_SLIDE_END), 1);
    EXPECT_EQ(sdk->count(EMSG_SLIDE_STEP), 0);
    EXPECT_GE(sdk->count(EMSG_REDRAW), 1);
    // No press in progress: a release does nothing.
    EXPECT_EQ(wnd.OnTouchUp(0, 0), 0);
}

TEST_F(MapControlTest, FastReleaseSlidesSlowingByOnePixelPerStep) {
    CMapControl& c = Open();
    CMapWnd& wnd = *sdk->map();
    const CVPoint start = GetMapViewStatus().centre;
    ASSERT_TRUE(wnd.OnTouchDown(100, 200));
    wnd.OnTouchUp(140, 200);
    EXPECT_EQ(c.GetSlideVelocity(), CVPoint(40, 0));
    sdk->Pump();
    std::vector<int> steps;
    for (const CVPoint& v : sdk->slideVelocities) steps.push_back(v.x);
    EXPECT_EQ(steps, (std::vector<int>{17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5}));
    EXPECT_EQ(sdk->count(EMSG_SLIDE_END), 0);
    // The finger moved 40 pixels, then the slide carried the map 143 more.
    EXPECT_EQ(GetMapViewStatus().centre.x, start.x - (40 + 143) * 64);
    // A new press stops a slide at once.
    ASSERT_TRUE(wnd.OnTouchDown(10, 10));
    EXPECT_EQ(c.GetSlideVelocity(), CVPoint(0, 0));
    wnd.OnTouchUp(10, 10);
}

TEST_F(MapControlTest, ATapOnAShownOverlayItemStartsNoPress) {
    CMapControl& c = Open(320, 480, EngineSdkOptions().SearchManager());
    const CVPoint centre = GetMapViewStatus().centre;
    const int s = GetUnitsPerPixel();
    // One POI at the centre of the screen, one 100 pixels to its right.
    tag_PoiListRst list;
    list.count = 2;
    tag_PoiInfo poi;
    std::strcpy(poi.uid, "list");
    poi.point = CComplexPt(centre.x * 100, centre.y * 100);
    list.pois.Add(poi);
    poi.point = CComplexPt((centre.x + 100 * s) * 100, centre.y * 100);
    list.pois.Add(poi);
    c.m_pSearchMan->SetResult(&list, SRT_POI_IN_CITY);

    Attribute hit;
    EXPECT_FALSE(c.HitTest(160, 235, hit)) << "the overlay is hidden";
    ASSERT_TRUE(sdk->map()->OnTouchDown(160, 235));
    sdk->map()->OnTouchUp(160, 235);

    c.ShowLayer(4, 1);
    EXPECT_TRUE(c.HitTest(160, 235, hit));
    EXPECT_STREQ(hit.uid, "list");
    EXPECT_EQ(hit.styleId, 1);
    const CVPoint before = GetMapViewStatus().centre;
    EXPECT_FALSE(sdk->map()->OnTouchDown(160, 235)) << "a tap on the pin starts no press";
    EXPECT_EQ(sdk->map()->OnTouchUp(170, 260), 0) << "and its release does nothing";
    EXPECT_EQ(GetMapViewStatus().centre, before);
    // Beside the pins the map is pressed as usual.
    EXPECT_TRUE(sdk->map()->OnTouchDown(40, 400));
    sdk->map()->OnTouchUp(40, 400);
}

TEST_F(MapControlTest, TileFailureWhilePressedCancelsWithoutAskingAgain) {
    CMapControl& c = Open();
    ASSERT_TRUE(sdk->PumpUntil([&] { return server.requestCount() >= 1; }));
    const int before = c.GetBaseLayer()->GetRequester()->GetLastRequestId();
    ASSERT_TRUE(sdk->map()->OnTouchDown(50, 50));
    EXPECT_EQ(sdk->map()->OnMessage(EMSG_NET_CONNECT_FAIL, 1, before), -1);
    EXPECT_FALSE(c.GetTileClient().IsBusy());
    EXPECT_EQ(c.GetTileClient().GetMapRequestFlag(), 0);
    // The map's own requester, not the server's count of every client's requests.
    sdk->Pump();
    EXPECT_FALSE(c.GetTileClient().IsBusy());
    EXPECT_EQ(c.GetTileClient().GetMapRequestFlag(), 0);
    EXPECT_EQ(c.GetBaseLayer()->GetRequester()->GetLastRequestId(), before);
    sdk->map()->OnTouchUp(50, 50);
}

}  // namespace
}  // namespace mapengine::testing
