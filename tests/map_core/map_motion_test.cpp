// Moves and zoom of the map control: immediate moves, the glide that covers
// a fifth of the remaining distance per step (run here one injected tick at
// a time), zoom levels with their clamps, the stretched zoom frames and the
// 80 ms budget (on a manual clock that a slow frame moves), and zoom to span.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "map/engine/core/tiles/map_status.h"
#include "platform/foundation/clock.h"
#include "tests/fakes/tile_server/tile_server.h"
#include "tests/map_core/engine_sdk.h"

namespace mapengine::testing {
namespace {

class MapMotionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tile server never answers, so no arriving tile adds redraws to the counts.
        server.setFault(fakes::MapReply::Fault::Stall, 0);
        CHttpClient::SetRelayAddress("127.0.0.1", server.port());
        sdk = std::make_unique<EngineSdk>(EngineSdkOptions().TileAddress(fakes::TileServer::address()));
        sdk->AttachMap(320, 480, 12958162, 4825907, 12);
        ASSERT_EQ(sdk->Start(), 1);
        sdk->Pump();
        // Starting and attaching the map post messages of their own; clearing them lets each test
        // count from zero.
        sdk->clearUiMessages();
    }
    void TearDown() override {
        sdk.reset();
        CHttpClient::SetRelayAddress("maprelay.invalid", 80);
        server.service().stop();
    }
    CMapControl& c() { return sdk->control(); }
    static CVPoint centre() { return GetMapViewStatus().centre; }
    // Read live from the shared view status, so the value changes with each zoom. At the starting
    // level 12 it is 1 << (18 - 12) = 64.
    static int s() { return GetMapViewStatus().unitsPerPixel; }

    fakes::TileServer server;
    std::unique_ptr<EngineSdk> sdk;
};

TEST_F(MapMotionTest, ShortOrUndrawnMovesHappenAtOnce) {
    const CVPoint start = centre();
    // Animation is asked for, but 4 and 3 pixels lie within the distance a glide covers in one
    // snap, so no step message is posted.
    c().MoveTo(start.x + 4 * s(), start.y - 3 * s(), 1, 1, 1);
    EXPECT_EQ(centre(), CVPoint(start.x + 4 * s(), start.y - 3 * s()));
    EXPECT_EQ(sdk->count(EMSG_REDRAW), 1);
    sdk->Pump();
    EXPECT_EQ(sdk->count(EMSG_ANIM_STEP), 0);

    sdk->clearUiMessages();
    c().MoveTo(start.x + 400 * s(), start.y, 1, 1, 0);
    EXPECT_EQ(centre(), CVPoint(start.x + 400 * s(), start.y)) << "animate without redraw moves at once";
    sdk->Pump();
    EXPECT_EQ(sdk->count(EMSG_REDRAW), 0);
    EXPECT_EQ(sdk->count(EMSG_ANIM_STEP), 0);

    // A window point: the map centres on the world point under it.
    c().MoveToScreenPoint(160 + 10, 240 - 20, 0);
    // 10 pixels right of the window's centre adds to the 400 already moved. 20 pixels above it
    // adds to y, because window y grows downward and world y northward.
    EXPECT_EQ(centre(), CVPoint(start.x + 410 * s(), start.y + 20 * s()));
}

TEST_F(MapMotionTest, GlideCoversAFifthOfTheRemainingDistancePerStep) {
    const CVPoint start = centre();
    c().MoveTo(start.x + 100 * s(), start.y, 1, 1, 1);
    // MoveTo makes the first step itself, 100 / 5 = 20 pixels, so it is recorded before anything
    // is pumped.
    std::vector<int> steps = {(centre().x - start.x) / s()};
    sdk->Pump();
    int x = centre().x;
    while (sdk->pendingGlideSteps > 0) {
        // Ends the test if a glide never finishes.
        ASSERT_LT(steps.size(), 100u);
        sdk->RunGlide(1);
        sdk->Pump();
        steps.push_back((centre().x - x) / s());
        x = centre().x;
    }
    ASSERT_GE(steps.size(), 4u);
    EXPECT_EQ(std::vector<int>(steps.begin(), steps.begin() + 3), (std::vector<int>{20, 16, 12}));
    // Each step is a fifth of what remained, until 5 pixels or fewer snap.
    int remaining = 100;
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
        // The division drops the fraction: 100 gives 20, 80 gives 16, and 64 gives 12, which
        // leaves 52. Near the end the steps shrink to 1 pixel, until the last 5 are covered at
        // once.
        EXPECT_EQ(steps[i], remaining / 5) << i;
        remaining -= steps[i];
    }
    EXPECT_LE(steps.back(), 5);
    EXPECT_EQ(centre(), CVPoint(start.x + 100 * s(), start.y));
    EXPECT_EQ(sdk->count(EMSG_ANIM_END), 1);
    // One less than the steps, because the first was made inside MoveTo without a message.
    EXPECT_EQ(sdk->count(EMSG_ANIM_STEP), static_cast<int>(steps.size()) - 1);
}

TEST_F(MapMotionTest, APressLandsAGlideWhereItIsAndAJumpLandsOnTheTarget) {
    const CVPoint start = centre();
    c().MoveTo(start.x + 200 * s(), start.y, 1, 1, 1);
    sdk->Pump();
    sdk->RunGlide(1);
    sdk->Pump();
    const CVPoint mid = centre();
    // The glide has covered 40 and then 32 of its 200 pixels. Stopping with 0 makes the current
    // place the target, so a step still pending cannot move the map further.
    c().StopMotion(0);
    EXPECT_EQ(c().GetAnimationTarget(), mid);
    sdk->RunGlide();
    sdk->Pump();
    EXPECT_EQ(centre(), mid);

    c().MoveTo(start.x, start.y + 300 * s(), 1, 1, 1);
    // Stopping with 1 jumps to the target within the call; nothing needs to be pumped.
    c().StopMotion(1);
    EXPECT_EQ(centre(), CVPoint(start.x, start.y + 300 * s()));
}

TEST_F(MapMotionTest, AGlideTowardAPointBeyondTheWorldLandsAtItsEdge) {
    c().ZoomTo(3, 1, 0, 0);
    c().MoveTo(INT32_MAX, INT32_MIN, 1, 1, 1);
    sdk->Pump();
    // RunGlide returns the steps it ran, so fewer than 200 means the glide ended by itself.
    EXPECT_LT(sdk->RunGlide(200), 200) << "the glide ends";
    EXPECT_EQ(sdk->count(EMSG_ANIM_END), 1);
    EXPECT_EQ(centre().x, kMaxCentreX);
    // The target must be held at the edge too, or the glide would keep chasing a point the centre
    // cannot reach.
    EXPECT_EQ(c().GetAnimationTarget(), centre());
    // The grid edges there, in hundredths, stay within an int.
    int bounds[4];
    sdk->map()->GetGridBoundsX100(bounds);
    const tagMapViewStatus& st = GetMapViewStatus();
    EXPECT_EQ(bounds[0], st.gridLeft * 100LL);
    // Worked out in 64 bits, because a grid edge above 21474836 passes the int limit once
    // multiplied by 100; the result is then held at that limit.
    EXPECT_EQ(bounds[2], st.gridRight * 100LL > INT32_MAX ? INT32_MAX : st.gridRight * 100LL);
}

TEST_F(MapMotionTest, ZoomLevelsAreClamped) {
    struct Case {
        int asked, got;
    };
    // Levels are held between 3 and 18, and each level down doubles the units per pixel: 1 at 18,
    // 128 at 11, 32768 at 3.
    for (const Case& k : {Case{25, 18}, Case{18, 18}, Case{1, 3}, Case{-5, 3}, Case{3, 3}, Case{11, 11}}) {
        c().ZoomTo(k.asked, 1, 0, 1);
        EXPECT_EQ(GetMapViewStatus().level, k.got) << k.asked;
        EXPECT_EQ(GetUnitsPerPixel(), 1 << (18 - k.got));
    }
}

TEST_F(MapMotionTest, ZoomToSpanFitsTheRectangle) {
    struct Case {
        int x1, y1, x2, y2, level;
    };
    // The expected level is the closest one at which the span still fits the 320 by 480 window.
    // 10000 units are 312.5 pixels at level 13 but 625 at 14. A height of 495 is too tall at 18
    // and fits at 17. A width of 160000 is 312.5 pixels at level 9.
    for (const Case& k : {Case{0, 0, 10000, 10000, 13}, Case{100, 100, 400, 300, 18}, Case{5, 5, 5, 500, 17},
                          Case{-80000, 0, 80000, 1, 9}}) {
        // Every row starts from level 12, so the result cannot depend on the row before it.
        c().ZoomTo(12, 1, 0, 0);
        c().ZoomToSpan(k.x1, k.y1, k.x2, k.y2);
        EXPECT_EQ(GetMapViewStatus().level, k.level) << k.x2;
    }
    c().ZoomTo(12, 1, 0, 0);
    const CVPoint before = centre();
    // Zero width alone is not what stops it: the row with x = 5 twice was fitted by its height.
    c().ZoomToSpan(0, 0, 0, 500);
    EXPECT_EQ(GetMapViewStatus().level, 12) << "a degenerate span at the origin does nothing";
    EXPECT_EQ(centre(), before);
}

TEST_F(MapMotionTest, ZoomFramesStopForGoodAfterOneSlowFrame) {
    platform::ManualClock clock;
    platform::ScopedClock scoped(clock);
    c().ZoomTo(10, 1, 0, 1);
    sdk->Pump();
    sdk->clearUiMessages();
    int frames = 0;
    sdk->onRedraw = [&] {
        // The first frame of the call takes 90 ms.
        if (++frames == 1) clock.advance(std::chrono::milliseconds(90));
    };
    c().ZoomTo(13, 1, 1, 1);
    // Three levels of ten frames would make 30. The 90 ms frame exceeds the 80 ms budget, which
    // ends the first level after one frame and leaves 1 + 10 + 10 = 21.
    EXPECT_EQ(frames, 1 + 10 + 10) << "the slow level step stops; the later steps of the call still draw";
    EXPECT_EQ(c().GetZoomAnimation(), 0);
    EXPECT_EQ(GetMapViewStatus().level, 13);
    sdk->Pump();
    EXPECT_EQ(frames, 22) << "and the finished zoom is drawn once more";

    // Starting at 5 keeps the hook from seeing frame 1 again, so the clock stands still and only
    // the remembered switch-off can suppress the frames.
    frames = 5;
    c().ZoomTo(10, 1, 1, 1);
    EXPECT_EQ(frames, 5) << "no later zoom is animated";
    sdk->Pump();
    EXPECT_EQ(frames, 6);
    EXPECT_EQ(GetMapViewStatus().level, 10);
    // The hook refers to local variables of this test, and the engine lives on until TearDown.
    sdk->onRedraw = nullptr;
}

TEST_F(MapMotionTest, ZoomFramesStretchTheLastPicture) {
    // A fast device (the clock stands still): ten frames per level, each
    // drawn from the stretched picture.
    platform::ManualClock clock;
    platform::ScopedClock scoped(clock);
    c().FreezeRender();
    c().UnfreezeRender();
    c().Draw(nullptr);
    int frames = 0;
    std::vector<std::vector<std::uint32_t>> pictures;
    sdk->onRedraw = [&] {
        ++frames;
        const auto* bm = c().GetMapDC().GetSafeHdc()->bitmap;
        const auto* bits = reinterpret_cast<const std::uint32_t*>(bm->bits);
        // The pixels are copied because the next frame draws into the same map picture.
        pictures.emplace_back(bits, bits + bm->width * bm->height);
    };
    c().ZoomTo(11, 1, 1, 1);
    // Nothing has been pumped yet, so the closing redraw of the finished zoom is not in this
    // count.
    EXPECT_EQ(frames, 10);
    // Zooming out fills the border around the shrinking picture.
    ASSERT_FALSE(pictures.empty());
    // The OR fills the top byte, so only the colour of this corner pixel is compared.
    EXPECT_EQ(pictures.back()[0] | 0xFF000000u, kZoomBackground);
    frames = 0;
    c().ZoomTo(12, 1, 1, 1);
    EXPECT_EQ(frames, 10);
    sdk->onRedraw = nullptr;
}

}  // namespace
}  // namespace mapengine::testing
