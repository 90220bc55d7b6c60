// What the map SDK relies on of the engine core, call by call as the SDK
// makes them: the root's life (Init, Start, Stop, Release with the working
// objects attached), the map window's entry points, the map control's moves,
// the map state's conversions, and the messages that reach the UI queue.
//
// Two places pin the engine's own rules where the SDK's summary says
// otherwise: a zoom without its update flag updates no layers (the SDK's
// SetLevel passes the flag), and a negative pixel count rounds one pixel
// further than a floor division when it is an exact multiple.

#include <gtest/gtest.h>

#include "map/engine/core/tiles/map_status.h"
#include "map/engine/search/search_man.h"
#include "tests/fakes/tile_server/tile_server.h"
#include "tests/map_core/engine_sdk.h"

namespace mapengine::testing {
namespace {

class EngineContractTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.setFault(fakes::MapReply::Fault::Stall, 0);
        CHttpClient::SetRelayAddress("127.0.0.1", server.port());
        sdk = std::make_unique<EngineSdk>(
            EngineSdkOptions().TileAddress(fakes::TileServer::address()).LocationControl().SearchManager());
    }
    void TearDown() override {
        sdk.reset();
        CHttpClient::SetRelayAddress("maprelay.invalid", 80);
        server.service().stop();
    }
    CMapWnd& Attach() {
        sdk->AttachMap(320, 480);
        EXPECT_EQ(sdk->Start(), 1);
        sdk->Pump();
        sdk->clearUiMessages();
        return *sdk->map();
    }

    fakes::TileServer server;
    std::unique_ptr<EngineSdk> sdk;
};

TEST_F(EngineContractTest, RootInitStartStopAndTheFieldsTheSdkUses) {
    CEngineRoot* root = sdk->root();
    // Init filled the client identity with the screen and started both threads.
    EXPECT_EQ(root->m_sysInfo.screenWidth, 320);
    EXPECT_EQ(root->m_sysInfo.screenHeight, 480);
    EXPECT_EQ(root->m_sysInfo.dpiX, 163);
    EXPECT_GT(root->m_msgQueue.WaitForTimerPasses(root->m_msgQueue.TimerPasses() + 1, std::chrono::seconds(10)), 0);
    EXPECT_TRUE(root->WaitForPasses(root->Passes() + 1, 10000));
    EXPECT_NE(root->m_pSearchMan, nullptr);
    EXPECT_NE(root->m_pLocationControl, nullptr);

    // Start before a map window: nothing drawn, the location state reset.
    sdk->location()->SetMode(4);  // network only: the network record is handed out
    EXPECT_EQ(sdk->location()->GetLocation().status, 0);
    EXPECT_EQ(sdk->Start(), 1);
    EXPECT_EQ(sdk->count(EMSG_REDRAW), 0);
    EXPECT_EQ(sdk->location()->GetLocation().status, 1);
    // With a map window: the first layer updated and 9 sent before Start returns.
    sdk->AttachMap(320, 480);
    sdk->clearUiMessages();
    EXPECT_EQ(sdk->Start(), 1);
    EXPECT_EQ(sdk->count(EMSG_REDRAW), 1);
    EXPECT_GT(sdk->control().GetBaseLayer()->GetTiles().GetSize(), 0);

    EXPECT_EQ(root->Stop(), 1);
    EXPECT_TRUE(root->m_msgQueue.IsStopped());
    EXPECT_EQ(EngineMsgProc(nullptr, EMSG_TIMER, TIMER_ID_LOCATION, 0), 0);
}

TEST_F(EngineContractTest, ReleaseStopsTheThreadsThenTheWorkingObjects) {
    CMapWnd& wnd = Attach();
    CEngineRoot* root = sdk->root();
    root->m_msgQueue.SetTimer(TIMER_ID_LOCATION, 100);
    sdk->location()->SetMode(4);
    root->Release();
    // The threads are joined: no pass runs any more.
    const unsigned long timerPasses = root->m_msgQueue.TimerPasses();
    const unsigned long socketPasses = root->Passes();
    EXPECT_FALSE(root->m_msgQueue.WaitForTimerPasses(timerPasses + 1, std::chrono::milliseconds(300)));
    EXPECT_EQ(root->Passes(), socketPasses);
    EXPECT_TRUE(wnd.Control().IsEmpty()) << "the map window's layers are gone";
    EXPECT_EQ(root->GetScreenBitmap().GetHandle(), nullptr);
    EXPECT_EQ(sdk->location()->GetMode(), 1) << "the location stopped";
    // A second Release (the destructor's) changes nothing.
    sdk->location()->SetMode(4);
    root->Release();
    EXPECT_EQ(sdk->location()->GetMode(), 3);
}

TEST_F(EngineContractTest, MapWindowEntryPoints) {
    CMapWnd& wnd = Attach();
    EXPECT_EQ(wnd.GetLevel(), 12);
    EXPECT_EQ(wnd.GetCenter(), CVPoint(12958162, 4825907));

    // SetLevel clamps to 3..18 and updates the layers: the view follows the level.
    wnd.SetLevel(25, 0, 1);
    EXPECT_EQ(wnd.GetLevel(), 18);
    EXPECT_EQ(GetMapViewStatus().viewRight - GetMapViewStatus().viewLeft, 320);
    wnd.SetLevel(1, 0, 1);
    EXPECT_EQ(wnd.GetLevel(), 3);
    EXPECT_EQ(GetUnitsPerPixel(), 32768);
    sdk->Pump();
    EXPECT_EQ(sdk->count(EMSG_REDRAW), 2);

    wnd.SetCenter(12958162 + 5000, 4825907 - 3000, 0, 1, 1);
    EXPECT_EQ(wnd.GetCenter(), CVPoint(12958162 + 5000, 4825907 - 3000));
    // The visible rectangle: 18 minus the larger base-2 logarithm of extent over screen size.
    wnd.SetVisibleBounds(0, 0, 320 * 64, 100);
    EXPECT_EQ(wnd.GetLevel(), 12);
    wnd.SetVisibleBounds(0, 0, 100, 480 * 256 + 256);
    EXPECT_EQ(wnd.GetLevel(), 9);

    // Draw copies the map picture into the given context.
    sdk->window().GetDC()->FillSolidRect(CVRect(0, 0, 320, 480), 0xFF000000);
    EXPECT_NE(wnd.Draw(sdk->window().GetDC()), 0);
    EXPECT_EQ(sdk->WindowPixels()[0] | 0xFF000000u, kMapBackground);

    // Layer switches mark a redraw; base map and satellite exclude each other.
    wnd.Control().FreezeRender();
    wnd.ShowLayer(2, 1);
    EXPECT_EQ(wnd.Control().GetRenderFlag(), 1);
    EXPECT_FALSE(wnd.Control().GetBaseLayer()->IsShown());
    wnd.ShowLayer(1, 1);
    EXPECT_FALSE(wnd.Control().GetSatelliteLayer()->IsShown());
    wnd.ShowLayer(3, 1);
    EXPECT_TRUE(wnd.Control().GetTrafficLayer()->IsShown());

    // SetWindowRect resizes the engine window and lays the tile grids out again.
    sdk->clearUiMessages();
    wnd.SetWindowRect(0, 0, 640, 960);
    EXPECT_EQ(sdk->WindowPixels().size(), 640u * 960u);
    EXPECT_EQ(wnd.Control().GetColumns(), 4);
    EXPECT_EQ(wnd.Control().GetRows(), 5);
    EXPECT_EQ(sdk->mapMessages()[0].msg, static_cast<unsigned>(EMSG_REDRAW));
    EXPECT_EQ(sdk->mapMessages()[1].msg, static_cast<unsigned>(EMSG_SLIDE_END));

    wnd.DestroyLayers();
    EXPECT_TRUE(wnd.Control().IsEmpty());
    EXPECT_EQ(wnd.Draw(nullptr), 0);
}

TEST_F(EngineContractTest, ZoomWithoutTheUpdateFlagUpdatesNoLayers) {
    CMapWnd& wnd = Attach();
    const tagMapViewStatus before = GetMapViewStatus();
    wnd.Control().ZoomTo(14, 0, 0, 1);
    EXPECT_EQ(wnd.GetLevel(), 14);
    EXPECT_EQ(GetMapViewStatus().viewLeft, before.viewLeft) << "the view is recomputed only with the update flag";
    EXPECT_EQ(sdk->count(EMSG_REDRAW), 0) << "9 is posted, not sent";
    sdk->Pump();
    EXPECT_EQ(sdk->count(EMSG_REDRAW), 1);
    wnd.Control().UpdateLayers();
    EXPECT_NE(GetMapViewStatus().viewLeft, before.viewLeft);
}

TEST_F(EngineContractTest, MovesAndTheirMessages) {
    CMapControl& c = Attach().Control();
    const CVPoint start = GetMapViewStatus().centre;
    const int s = GetUnitsPerPixel();
    c.MoveTo(start.x + 50 * s, start.y, 1, 1, 1);
    sdk->Pump();
    EXPECT_EQ(sdk->count(EMSG_ANIM_STEP), 1);
    sdk->RunGlide();
    sdk->Pump();
    EXPECT_EQ(GetMapViewStatus().centre, CVPoint(start.x + 50 * s, start.y));
    const std::vector<HarnessMessage> msgs = sdk->mapMessages();
    ASSERT_GE(msgs.size(), 2u);
    EXPECT_EQ(msgs[msgs.size() - 2].msg, static_cast<unsigned>(EMSG_REDRAW));
    EXPECT_EQ(msgs.back().msg, static_cast<unsigned>(EMSG_ANIM_END));

    c.MoveToScreenPoint(0, 0, 0);
    EXPECT_EQ(GetMapViewStatus().centre, CVPoint(start.x + 50 * s - 160 * s, start.y + 240 * s));
    // Without a track or a drift these steps only finish.
    sdk->clearUiMessages();
    c.TrackStep(0, 1);
    EXPECT_EQ(sdk->count(EMSG_TRACK_STEP), 0);
    c.DriftStep();
    EXPECT_EQ(sdk->count(EMSG_REDRAW), 1);
    // A slide posts its steps to the UI queue.
    ASSERT_TRUE(sdk->map()->OnTouchDown(10, 10));
    sdk->map()->OnTouchUp(10, 60);
    sdk->Pump();
    EXPECT_GT(sdk->count(EMSG_SLIDE_STEP), 1);
}

TEST_F(EngineContractTest, MapStateConversions) {
    Attach();
    const tagMapViewStatus& st = GetMapViewStatus();
    const int s = GetUnitsPerPixel();
    EXPECT_EQ(s, 64);
    // The visible bounds come first in the record.
    EXPECT_EQ(st.viewLeft, st.centre.x - s * 160);
    EXPECT_EQ(st.viewTop, st.centre.y + s * 240);
    EXPECT_EQ(st.viewRight, st.centre.x + s * 160);
    EXPECT_EQ(st.viewBottom, st.centre.y - s * 240);
    EXPECT_EQ(static_cast<const void*>(&st.viewLeft), static_cast<const void*>(&st));
    // Round trips through the window.
    const CVPoint w = MapToScreen(st, st.centre.x, st.centre.y);
    EXPECT_EQ(w, CVPoint(160, 240));
    EXPECT_EQ(ScreenToMap(st, 160, 240), st.centre);
    EXPECT_EQ(MapToScreen(st, st.centre.x + 10 * s + 5, st.centre.y), CVPoint(170, 240));
    EXPECT_EQ(MapToScreenF(st, st.centre.x + 10.0 * s + 5.9, st.centre.y), CVPoint(170, 240));
    // Left of the grid's left edge by exactly one pixel: the engine's rule
    // counts -2 pixels, one further than a floor division would.
    const CVPoint edge = MapToScreen(st, st.gridLeft - s, st.centre.y);
    EXPECT_EQ(edge.x, -2 - st.gridOffset.cx);
    const CVPoint inside = MapToScreen(st, st.gridLeft - s + 1, st.centre.y);
    EXPECT_EQ(inside.x, -1 - st.gridOffset.cx);
}

}  // namespace
}  // namespace mapengine::testing
