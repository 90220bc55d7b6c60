// Moves, zoom and their animations of the map control. Animations are chains
// of UI-queue messages: each step moves a little, redraws (9, sent, so the
// step is drawn before the next message is taken) and posts the next step.

#include <cstdint>
#include <cstdlib>

#include "map/engine/core/control/engine_root.h"
#include "map/engine/core/control/map_control.h"
#include "map/engine/core/tiles/map_status.h"
#include "map/engine/runtime/msg_queue.h"
#include "map/engine/runtime/vstring.h"

namespace mapengine {

namespace {

int sign(int v) { return v < 0 ? -1 : 1; }

// Whole pixels from `from` to `to` (truncated toward zero). The difference of
// two coordinates may not fit an int (a target far outside the world), so it
// is taken in 64 bits and the pixel count bounded.
int pixelsBetween(int from, int to, int s) {
    // Callers pass a scale of at least 1, so the division is defined. The lower bound is
    // -INT32_MAX rather than INT32_MIN because callers hand the result to std::abs, which cannot
    // negate INT32_MIN.
    const long long px = (static_cast<long long>(to) - from) / s;
    return px > INT32_MAX ? INT32_MAX : (px < -INT32_MAX ? -INT32_MAX : static_cast<int>(px));
}

}  // namespace

// One fifth of the remaining pixel distance on each axis; an axis within 5
// pixels snaps to the target.
void CMapControl::glideStep(int substitutes) {
    // Because each step covers a fifth of what is left, the glide slows as it nears the target.
    // With 4 units per pixel and 1000 units to go, px is 250, so the step is 50 pixels or 200
    // units, and the next one starts from 200 pixels.
    tagMapViewStatus& st = GetMapViewStatus();
    const int s = st.unitsPerPixel > 0 ? st.unitsPerPixel : 1;
    const int px = pixelsBetween(st.centre.x, m_animTarget.x, s);
    const int py = pixelsBetween(st.centre.y, m_animTarget.y, s);
    const CVPoint before = st.centre;
    // A step may not carry the centre past what an int holds; UpdateStatus
    // clamps it to the world afterwards.
    auto step = [s](int c, int pixels) {
        // Only distances above 5 pixels get here, so the truncating division still yields at least
        // one pixel (6 / 5 = 1) and the axis keeps advancing.
        const long long v = c + static_cast<long long>(pixels / 5) * s;
        return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int>(v));
    };
    if (std::abs(px) > kGlideSnapPixels)
        st.centre.x = step(st.centre.x, px);
    else
        st.centre.x = m_animTarget.x;
    if (std::abs(py) > kGlideSnapPixels)
        st.centre.y = step(st.centre.y, py);
    else
        st.centre.y = m_animTarget.y;
    UpdateGridOffset(st);
    // While the view stays inside the tiles already requested, shifting the grid offset is enough.
    // The costlier state and layer refresh runs only once the view leaves them.
    if (IsViewBeyondRequestedTiles(st)) {
        updateStatus();
        if (GridReqEx* req = ShownTileRequester()) req->RefreshFromCache(substitutes);
        updateOverlays();
    }
    // A target beyond the world's edge is never reached (the centre is held
    // at the edge): once a step makes no headway the glide lands where it is.
    if (st.centre == before) m_animTarget = st.centre;
    m_nRender = 1;
    postUi(EMSG_ANIM_STEP);
    sendUi(EMSG_REDRAW);
}

// A glide needs both animate and redraw, since its steps are visible only through redraws. On that
// path `update` is not consulted: the layers are brought up to date when MoveSmoothStep arrives.
// Targets within the snap distance fall through to the direct move.
void CMapControl::MoveTo(int x, int y, int animate, int update, int redraw) {
    tagMapViewStatus& st = GetMapViewStatus();
    const int s = st.unitsPerPixel > 0 ? st.unitsPerPixel : 1;
    if (animate && redraw) {
        m_animTarget = CVPoint(x, y);
        const int px = pixelsBetween(st.centre.x, x, s);
        const int py = pixelsBetween(st.centre.y, y, s);
        if (std::abs(px) > kGlideSnapPixels || std::abs(py) > kGlideSnapPixels) {
            glideStep(1);
            return;
        }
    }
    m_nRender = 1;
    st.centre = CVPoint(x, y);
    // The state has to be current before any layer updates, because this is also where the centre
    // is clamped to the world.
    updateStatus();
    if (update) {
        updateTileLayer();
        CheckCityAtView();
    }
    updateMovedLayers();
    if (redraw) sendUi(EMSG_REDRAW);
}

// Continues the glide that MoveTo began. Both axes must be within the snap distance to finish;
// otherwise glideStep moves again and posts the next step. The finishing branch posts nothing,
// which ends the chain, and EMSG_ANIM_END goes out only after the last picture is drawn. A glide
// stopped at the world's edge ends here too, as its target was set to the centre.
void CMapControl::MoveSmoothStep() {
    tagMapViewStatus& st = GetMapViewStatus();
    const int s = st.unitsPerPixel > 0 ? st.unitsPerPixel : 1;
    const int px = pixelsBetween(st.centre.x, m_animTarget.x, s);
    const int py = pixelsBetween(st.centre.y, m_animTarget.y, s);
    if (std::abs(px) <= kGlideSnapPixels && std::abs(py) <= kGlideSnapPixels) {
        m_nRender = 1;
        st.centre = m_animTarget;
        updateStatus();
        updateTileLayer();
        updateMovedLayers();
        sendUi(EMSG_REDRAW);
        sendUi(EMSG_ANIM_END);
        return;
    }
    glideStep(0);
}

void CMapControl::MoveToScreenPoint(int x, int y, int animate) {
    const CVPoint p = ScreenToMap(GetMapViewStatus(), x, y);
    MoveTo(p.x, p.y, animate, 1, 1);
}

// Run between the levels of an animated zoom, so tiles come through RefreshFromCache only; the
// full layer update waits for the end of ZoomTo.
void CMapControl::refreshAfterLevelStep() {
    updateStatus();
    if (GridReqEx* req = ShownTileRequester()) req->RefreshFromCache(1);
    if (m_pOverlay5 != nullptr) m_pOverlay5->Update();
    if (m_pOverlay1 != nullptr) m_pOverlay1->Update();
    if (m_pOverlay7 != nullptr) m_pOverlay7->Update();
}

// Ten stretched frames of the last picture for one level step, drawn from
// the screen DC into the map DC.
void CMapControl::zoomFrames(bool zoomIn) {
    CEngineRoot* root = GetEngineRoot();
    CVDC* screen = root != nullptr ? root->GetScreenDC() : nullptr;
    const tagMapViewStatus& st = GetMapViewStatus();
    const int w = st.screenSize.cx;
    const int h = st.screenSize.cy;
    // Every frame overwrites the map DC, so the picture is first saved in the screen DC and each
    // frame is stretched from that unchanged copy.
    if (screen != nullptr) screen->BitBlt(0, 0, w, h, &m_mapDC, 0, 0, kSoftRopCopy);
    m_nRender = 0;
    if (screen == nullptr) return;
    for (int i = 1; i <= 10; ++i) {
        const unsigned started = GetTickCount();
        if (zoomIn) {
            // The source rectangle shrinks toward the centre. For a width of 400 the first frame
            // shows the middle 380 pixels and the tenth the middle 200, which is the doubling of
            // one level.
            const double fx = i * (w / 40.0);
            const double fy = i * (h / 40.0);
            m_mapDC.StretchBlt(0, 0, w, h, screen, static_cast<int>(fx), static_cast<int>(fy),
                               static_cast<int>(w - 2 * fx), static_cast<int>(h - 2 * fy), kSoftRopCopy);
        } else {
            // The picture itself shrinks, so the background is filled first to cover the previous
            // frame around it. A width of 480 gives a 12 pixel inset per frame and ends 240 wide.
            const int fx = i * (w / 40);
            const int fy = i * (h / 40);
            m_mapDC.FillSolidRect(CVRect(0, 0, w, h), kZoomBackground);
            m_mapDC.StretchBlt(fx, fy, w - 2 * fx, h - 2 * fy, screen, 0, 0, w, h, kSoftRopCopy);
        }
        sendUi(EMSG_REDRAW);
        // The unsigned difference stays right when the tick count wraps. ZoomTo tests the flag
        // once before its loops, so a multi-level zoom under way still steps through its remaining
        // levels, and later zooms use the single stretch.
        if (GetTickCount() - started > kZoomFrameBudgetMs) {
            m_nZoomAnimation = 0;
            break;
        }
    }
}

void CMapControl::ZoomTo(int level, int update, int animate, int redraw) {
    m_nRender = 0;
    if (m_pOverlay5 != nullptr) m_pOverlay5->Invalidate();
    const int target = level < kMinMapLevel ? kMinMapLevel : (level > kMaxMapLevel ? kMaxMapLevel : level);
    CEngineRoot* root = GetEngineRoot();
    CVDC* screen = root != nullptr ? root->GetScreenDC() : nullptr;
    tagMapViewStatus& st = GetMapViewStatus();
    const int w = st.screenSize.cx;
    const int h = st.screenSize.cy;

    if (animate && redraw && m_nZoomAnimation) {
        while (st.level < target) {
            zoomFrames(true);
            m_nRender = 1;
            ++st.level;
            st.unitsPerPixel = UnitsPerPixelOfLevel(st.level);
            refreshAfterLevelStep();
        }
        while (st.level > target) {
            zoomFrames(false);
            m_nRender = 1;
            --st.level;
            st.unitsPerPixel = UnitsPerPixelOfLevel(st.level);
            refreshAfterLevelStep();
        }
    } else if (screen != nullptr) {
        const int diff = std::abs(target - st.level);
        // Each level doubles the scale, so the factor is a power of two; the cap keeps the shift
        // within an int. Going from level 12 to 14 at width 480 gives f = 4, and the middle 120
        // pixels, from x = 180, fill the screen. Zooming out the same distance draws the whole
        // picture 120 wide at x = 180.
        const int f = 1 << (diff > 30 ? 30 : diff);
        screen->BitBlt(0, 0, w, h, &m_mapDC, 0, 0, kSoftRopCopy);
        const int zw = w / f;
        const int zh = h / f;
        if (target > st.level) {
            m_mapDC.StretchBlt(0, 0, w, h, screen, (w - zw) / 2, h / 2 - zh / 2, zw, zh, kSoftRopCopy);
        } else {
            m_mapDC.FillSolidRect(CVRect(0, 0, w, h), kZoomBackground);
            m_mapDC.StretchBlt((w - zw) / 2, (h - zh) / 2, zw, zh, screen, 0, 0, w, h, kSoftRopCopy);
        }
    }

    m_nRender = 1;
    // Level and scale must change together. The animated loops have already reached these values;
    // the other path gets them here.
    st.level = target;
    st.unitsPerPixel = UnitsPerPixelOfLevel(target);
    if (update) {
        updateStatus();
        if (m_pBaseLayer != nullptr && m_pBaseLayer->IsShown()) m_pBaseLayer->Update();
        if (m_pSatLayer != nullptr) m_pSatLayer->Update();
        updateMovedLayers();
        CheckCityAtView();
    }
    if (redraw) postUi(EMSG_REDRAW);
}

// Changes the level only, so the centre stays where it is. A span without width or height whose
// first corner is 0, 0 is ignored.
void CMapControl::ZoomToSpan(int x1, int y1, int x2, int y2) {
    if ((x1 == x2 || y1 == y2) && x1 == 0 && y1 == 0) return;
    const tagMapViewStatus& st = GetMapViewStatus();
    // Counts how often the extent must be halved to fit the screen: 4000 on 480 pixels goes 2000,
    // 1000, 500, 250, so 4. The axis needing more decides, giving level 18 - 4 = 14, and ZoomTo
    // clamps the result. Extents are taken in 64 bits because the difference of two ints may
    // overflow.
    auto halvings = [](long long extent, int screen) {
        int n = 0;
        if (screen <= 0) return n;
        while (extent > screen && n < 40) {
            extent /= 2;
            ++n;
        }
        return n;
    };
    const int nx = halvings(std::llabs(static_cast<long long>(x2) - x1), st.screenSize.cx);
    const int ny = halvings(std::llabs(static_cast<long long>(y2) - y1), st.screenSize.cy);
    ZoomTo(18 - (nx > ny ? nx : ny), 1, 0, 1);
}

// The drag vector in pixels becomes the starting velocity. A drag of at most 29 pixels on both
// axes starts no slide: the layers are updated and drawn at once, and the end is posted.
void CMapControl::StartSlide(const CVPoint& press, const CVPoint& release) {
    m_slideVelocity = CVPoint(release.x - press.x, release.y - press.y);
    updateStatus();
    if (std::abs(m_slideVelocity.x) <= 29 && std::abs(m_slideVelocity.y) <= 29) {
        UpdateLayers();
        sendUi(EMSG_REDRAW);
        postUi(EMSG_SLIDE_END);
        return;
    }
    postUi(EMSG_SLIDE_STEP);
}

void CMapControl::SlideStep() {
    // Speeds of 6 and more lose one pixel per step and are capped at 17; smaller ones stay as they
    // are. A drag of 40 runs 17, 16, down to 5, so it comes to rest on the 13th step. A slower
    // axis keeps its small speed until the faster one has settled.
    auto slow = [](int v) {
        if (std::abs(v) < 6) return v;
        const int m = std::abs(v) - 1;
        return sign(v) * (m < 17 ? m : 17);
    };
    m_slideVelocity = CVPoint(slow(m_slideVelocity.x), slow(m_slideVelocity.y));
    tagMapViewStatus& st = GetMapViewStatus();
    // The velocity is subtracted so that the picture follows the finger: a drag to the right moves
    // the centre left.
    st.centre = ScreenToMap(st, st.screenSize.cx / 2 - m_slideVelocity.x + st.screenRect.left,
                            st.screenSize.cy / 2 - m_slideVelocity.y + st.screenRect.top);
    UpdateGridOffset(st);
    if (IsViewBeyondRequestedTiles(st)) {
        updateStatus();
        updateOverlays();
    }
    if (std::abs(m_slideVelocity.x) > 5 || std::abs(m_slideVelocity.y) > 5) {
        postUi(EMSG_SLIDE_STEP);
    } else {
        updateAtRest();
    }
    sendUi(EMSG_REDRAW);
}

// Messages already queued are not removed; they are made harmless instead. A pending slide step
// finds zero velocity and comes to rest, and a pending glide step finds its target at the centre
// and finishes.
void CMapControl::StopMotion(int jump) {
    m_slideVelocity = CVPoint(0, 0);
    if (jump)
        MoveTo(m_animTarget.x, m_animTarget.y, 0, 1, 1);
    else
        m_animTarget = GetMapViewStatus().centre;
}

void CMapControl::TrackStep(int position, int forward) {
    // No track is ever stored in this system.
    (void)position;
    (void)forward;
}

void CMapControl::DriftStep() {
    m_nRender = 1;
    updateStatus();
    updateAtRest();
    sendUi(EMSG_REDRAW);
}

void CMapControl::updateAtRest() {
    if (m_pOverlay1 != nullptr) m_pOverlay1->Update();
    if (m_pOverlay5 != nullptr) m_pOverlay5->Update();
    if (m_pBkgLayer != nullptr) m_pBkgLayer->Update();
    if (m_pOverlay7 != nullptr) m_pOverlay7->Update();
    // The tile layer goes before traffic, whose update depends on whether the base map still has
    // tiles pending.
    updateTileLayer();
    updateTrafficIfBaseComplete();
    CheckCityAtView();
}

}  // namespace mapengine
