#pragma once

// The map: CMapControl owns the layer stack (its list order is the draw
// order), the tile download clients, the offline tile files and the map
// drawing context into which the layers render; it keeps the map state
// current, routes tile replies to their requester, draws, and moves and
// zooms the map (with glides, slides and zoom animations run as chains of
// UI-queue messages). CMapWnd wraps it for the map SDK: the entry points the
// map view calls and the messages the engine handler passes on.
//
// Main thread only: every call and every message reaches it there, but for
// the offline watchdog's tick (CMapWnd::OnMessage with EMSG_TIMER), which the
// engine root routes to the offline manager on the timer thread.

#include "map/engine/core/location/loc_layer.h"
#include "map/engine/core/offline/offline_map_man.h"
#include "map/engine/core/storage/offline_data_cache.h"
#include "map/engine/core/tiles/bkg_layer.h"
#include "map/engine/core/tiles/data_disp.h"
#include "map/engine/core/tiles/grid_http_client.h"
#include "map/engine/core/tiles/grid_layer.h"
#include "map/engine/core/tiles/map_layer.h"
#include "map/engine/core/tiles/vector_layer.h"
#include "map/engine/runtime/graphics/vdc.h"

namespace mapengine {

class CSearchMan;
class CLocationControl;

inline constexpr unsigned kGridPenColour = 0xFF808080u;
inline constexpr unsigned kMapBackground = 0xFFD2D2D2u;
inline constexpr unsigned kZoomBackground = 0xFFC0C0C0u;
// A zoom animation frame slower than this turns zoom animations off for good.
inline constexpr unsigned kZoomFrameBudgetMs = 80;
// Layer ids of ShowLayer (the map SDK switches only the first three), and
// its shown flag.
enum : int {
    LAYER_ID_BASE_MAP = 1,
    LAYER_ID_SATELLITE = 2,
    LAYER_ID_TRAFFIC = 3,
    LAYER_ID_POI_LIST = 4,  // 5 reaches the same overlay
    LAYER_ID_POI_LIST_TOO = 5,
    LAYER_ID_TRANSIT_PLAN = 6,
    LAYER_ID_LOCATION = 7,
    LAYER_ID_POI_BACKGROUND = 8,
    LAYER_ID_POI_DETAIL = 9,
};
enum : int { LAYER_HIDDEN = 0, LAYER_SHOWN = 1 };
// SetLevel's animate and redraw flags (the level is animated only when both are set).
enum : int { LEVEL_JUMP = 0, LEVEL_ANIMATE = 1 };
enum : int { LEVEL_NO_REDRAW = 0, LEVEL_REDRAW = 1 };
// Moves of at most this many pixels on both axes are not animated.
inline constexpr int kGlideSnapPixels = 5;
// A city is asked for again once the centre moved further than this.
inline constexpr int kCityQueryDistance = 15000;

class CMapControl : public CMapLayerList {
public:
    CMapControl();
    ~CMapControl() override;

    int Create(int centreX, int centreY, const CVRect& screen, int level);
    void SetWindowRect(const CVRect& screen);
    void UpdateLayers();
    int Draw(CVDC* target);
    // The background grid, painted only inside `areas`.
    void DrawBackgroundGrid(CVDC& dc, const std::vector<CVRect>& areas);
    void ShowLayer(int id, int shown);
    bool HitTest(int x, int y, Attribute& out);
    void CheckCityAtView();
    void OnTileData(int requestId, unsigned msg);
    void OnSatelliteTileData(int requestId, unsigned msg);
    void DestroyLayers();

    // Moves, zoom and their animations.
    void MoveTo(int x, int y, int animate, int update, int redraw);
    void MoveSmoothStep();
    void MoveToScreenPoint(int x, int y, int animate);
    void ZoomTo(int level, int update, int animate, int redraw);
    void ZoomToSpan(int x1, int y1, int x2, int y2);
    void StartSlide(const CVPoint& press, const CVPoint& release);
    void SlideStep();
    void StopMotion(int jump);
    void FreezeRender() { m_nRender = 0; }
    void UnfreezeRender() { m_nRender = 1; }
    void TrackStep(int position, int forward);
    void DriftStep();

    // The requester of the shown tile layer (base map, else satellite).
    GridReqEx* ShownTileRequester();
    // Tiles of the screen are on their way for the shown tile layer (see
    // GridReq::AwaitsTiles): the map is still loading what it shows.
    bool AwaitsTiles();
    // A tile client gave up on request `requestId`.
    void OnTileRequestFailed(int requestId);
    int GetColumns() const { return m_nColumns; }
    int GetRows() const { return m_nRows; }
    int GetRenderFlag() const { return m_nRender; }
    int GetZoomAnimation() const { return m_nZoomAnimation; }
    const CVPoint& GetSlideVelocity() const { return m_slideVelocity; }
    const CVPoint& GetAnimationTarget() const { return m_animTarget; }
    CVBitmap& GetMapBitmap() { return m_mapBitmap; }
    CVDC& GetMapDC() { return m_mapDC; }
    CDataDisp& GetDisplay() { return m_display; }
    CGridHttpClient& GetTileClient() { return m_tileClient; }
    CGridHttpClient& GetSatelliteClient() { return m_satClient; }
    COfflineMapMan& OfflineMan() { return m_offlineMan; }
    COfflineDataCache& OfflineFiles() { return m_offline; }
    CGridLayer* GetBaseLayer() { return m_pBaseLayer; }
    CGridLayer* GetSatelliteLayer() { return m_pSatLayer; }
    CGridLayer* GetTrafficLayer() { return m_pTrafficLayer; }
    CBKGLayer* GetPoiBkgLayer() { return m_pBkgLayer; }
    CVectorLayer* GetOverlay(int type);
    CLocLayer* GetLocationLayer() { return m_pLocLayer; }
    const CVPoint& GetCityQueryCentre() const { return m_cityCentre; }
    int GetCityQueryLevel() const { return m_nCityLevel; }

    CSearchMan* m_pSearchMan = nullptr;
    CLocationControl* m_pLocationControl = nullptr;

protected:
    void updateStatus();
    void updateOverlays();
    // Overlays 1 and 5, POI background, overlay 7, and traffic when the base
    // map has nothing pending: the layers updated after every finished move.
    void updateMovedLayers();
    // The same with the tile layer before traffic, then the city check: the
    // layers updated when a slide or a drift comes to rest.
    void updateAtRest();
    void updateTileLayer();
    void updateTrafficIfBaseComplete();
    void glideStep(int substitutes);
    void zoomFrames(bool zoomIn);
    void refreshAfterLevelStep();
    // Hands the tiles of an offline reply to the manager.
    void deliverOffline(unsigned msg);
    int deliver(CGridHttpClient& client, GridReqEx* requester, CGridLayer* layer, unsigned msg, int requestId,
                int flag);
    static void sendUi(unsigned msg, int w = 0, int l = 0);
    static void postUi(unsigned msg, int w = 0, int l = 0);

    CGridHttpClient m_tileClient;
    COfflineDataCache m_offline;
    int m_nColumns = 0;
    int m_nRows = 0;
    tagGridReplyInfo m_lastReply{};
    CVPoint m_cityCentre;
    int m_nCityLevel = 0;
    CGridLayer* m_pBaseLayer = nullptr;
    CGridLayer* m_pTrafficLayer = nullptr;
    CVectorLayer* m_pOverlay1 = nullptr;
    CVectorLayer* m_pOverlay5 = nullptr;
    CBKGLayer* m_pBkgLayer = nullptr;
    CVectorLayer* m_pOverlay7 = nullptr;
    GridReqEx* m_pBaseReq = nullptr;
    CGridLayer* m_pSatLayer = nullptr;
    CGridHttpClient m_satClient;
    GridReqEx* m_pSatReq = nullptr;
    CTrafficReq* m_pTrafficReq = nullptr;
    CBKGReq* m_pBkgReq = nullptr;
    CLocLayer* m_pLocLayer = nullptr;
    CDataDisp m_display;
    CVDC m_mapDC;
    CVBitmap m_mapBitmap;
    int m_nRender = 1;
    CVPoint m_slideVelocity;
    CVPoint m_driftVelocity;
    int m_nDriftSteps = 0;
    CVPoint m_driftOffset;
    int m_nZoomAnimation = 1;
    CVPoint m_animTarget;
    void* m_pTrack = nullptr;  // nothing sets a track
    CVPen m_gridPen;
    COfflineMapMan m_offlineMan;
};

class CMapWnd {
public:
    CMapWnd() = default;
    ~CMapWnd() = default;
    CMapWnd(const CMapWnd&) = delete;
    CMapWnd& operator=(const CMapWnd&) = delete;

    int Create(int centreX, int centreY, const CVRect& screen, int level);
    void DestroyLayers() { m_control.DestroyLayers(); }
    void SetWindowRect(int left, int top, int right, int bottom);
    int Draw(CVDC* target) { return m_control.Draw(target); }
    void ShowLayer(int id, int shown) { m_control.ShowLayer(id, shown); }
    void SetLevel(int level, int animate, int redraw) { m_control.ZoomTo(level, 1, animate, redraw); }
    int GetLevel() const;
    CVPoint GetCenter() const;
    void SetCenter(int x, int y, int animate, int update, int redraw) {
        m_control.MoveTo(x, y, animate, update, redraw);
    }
    void SetVisibleBounds(int x1, int y1, int x2, int y2) { m_control.ZoomToSpan(x1, y1, x2, y2); }
    bool OnTouchDown(int x, int y);
    int OnTouchUp(int x, int y);
    int OnMessage(unsigned msg, int wParam, int lParam);
    void UpdatePoiBackground();
    void GetGridBoundsX100(int out[4]) const;

    CMapControl& Control() { return m_control; }
    int IsPressed() const { return m_bPressed; }

private:
    CVPoint clientOrigin() const;

    CMapControl m_control;
    int m_bPressed = 0;
    CVPoint m_pressPoint;
    CVPoint m_slideOrigin;
};

}  // namespace mapengine
