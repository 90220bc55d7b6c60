/*
 * Builds the map's stack of layers, feeds arriving tiles into it and paints it.
 * CMapControl::Create gives the layers their requesters and drawers and adds them in painting
 * order. Tile replies enter through OnTileData, which passes them to the base map, the traffic
 * layer or an offline download, all sharing one client, and to the satellite layer, which has its
 * own. New tiles set m_nRender, and Draw then repaints the map bitmap and copies it to the target.
 * CMapWnd turns messages and touches into calls on the control, and both work on the one view
 * status from GetMapViewStatus.
 */
#include "map/engine/core/control/map_control.h"

#include <algorithm>
#include <vector>

#include "map/engine/core/control/engine_root.h"
#include "map/engine/core/location/location_control.h"
#include "map/engine/core/tiles/map_status.h"
#include "map/engine/runtime/main_thread.h"
#include "map/engine/runtime/msg_queue.h"
#include "map/engine/search/search_man.h"

namespace mapengine {

namespace {

// Adds the layer unless its allocation gave null, and returns it either way, so Create can make,
// add and keep a layer in one expression. The order of these calls is the order Draw paints in.
template <class T>
T* append(CMapControl& list, T* layer) {
    if (layer != nullptr) list.AddTail(layer);
    return layer;
}

}  // namespace

CMapControl::CMapControl() : CMapLayerList(10) { MAPENGINE_ASSERT_MAIN_THREAD(); }

CMapControl::~CMapControl() {
    MAPENGINE_ASSERT_MAIN_THREAD();
    // The layers hold requesters bound to the clients below: the SDK destroys
    // them first (DestroyLayers); whatever is left goes before the clients.
    DestroyLayers();
    m_tileClient.UnInit();
    m_satClient.UnInit();
    m_mapDC.DeleteDC();
    m_mapBitmap.DeleteObject();
    m_gridPen.DeleteObject();
}

// Does nothing without a published message queue, as before the root's Init or after its
// destructor.
void CMapControl::sendUi(unsigned msg, int w, int l) {
    CVMainGlobalMan* g = GetMainGlobalMan();
    if (g != nullptr && g->m_pMsgQueue != nullptr) g->m_pMsgQueue->SendMessage(MSG_QUEUE_UI, msg, w, l);
}

void CMapControl::postUi(unsigned msg, int w, int l) {
    CVMainGlobalMan* g = GetMainGlobalMan();
    if (g != nullptr && g->m_pMsgQueue != nullptr) g->m_pMsgQueue->PostMessage(MSG_QUEUE_UI, msg, w, l);
}

CVectorLayer* CMapControl::GetOverlay(int type) {
    switch (type) {
        case kOverlayPoiList: return m_pOverlay1;
        case kOverlayTransit: return m_pOverlay5;
        case kOverlayResultPoi: return m_pOverlay7;
        default: return nullptr;
    }
}

// Falls back to the satellite requester whenever the base layer is not shown, even if the
// satellite is hidden too. The result is null before Create and after DestroyLayers.
GridReqEx* CMapControl::ShownTileRequester() {
    return m_pBaseLayer != nullptr && m_pBaseLayer->IsShown() ? m_pBaseReq : m_pSatReq;
}

bool CMapControl::AwaitsTiles() {
    GridReqEx* req = ShownTileRequester();
    return req != nullptr && req->AwaitsTiles();
}

// The id alone does not say whose request failed, so all three requesters are told. The casts give
// the list one element type, as the traffic requester's class differs from the other two.
void CMapControl::OnTileRequestFailed(int requestId) {
    for (GridReq* req :
         {static_cast<GridReq*>(m_pBaseReq), static_cast<GridReq*>(m_pSatReq), static_cast<GridReq*>(m_pTrafficReq)})
        if (req != nullptr) req->OnRequestEnded(requestId);
}

void CMapControl::updateStatus() {
    tagMapViewStatus& st = GetMapViewStatus();
    UpdateStatus(st, m_nColumns, m_nRows);
    UpdateGridOffset(st);
}

int CMapControl::Create(int centreX, int centreY, const CVRect& screen, int level) {
    tagMapViewStatus& st = GetMapViewStatus();
    st.centre = CVPoint(centreX, centreY);
    st.screenRect = screen;
    st.screenSize = CVSize(screen.right - screen.left, screen.bottom - screen.top);
    st.level = level;
    const int width = st.screenSize.cx;
    const int height = st.screenSize.cy;

    m_gridPen.DeleteObject();
    m_gridPen.CreatePen(kSoftPenDotted, 1, kGridPenColour);
    if (!m_mapDC.IsValid()) {
        m_mapDC.CreateCompatibleDC();
        m_mapBitmap.CreateBitmap(width, height, 1, 32, nullptr);
        DeleteSoftBitmap(m_mapDC.SelectObject(&m_mapBitmap));
    }

    m_tileClient.Init();
    // Two more than the whole tiles that fit, because tiles may be cut at both edges. If a tile
    // were 256 pixels, a width of 600 would give 600 / 256 + 2 = 4 columns, which covers the view
    // at any scroll offset.
    m_nColumns = width / kMapTileSize + 2;
    m_nRows = height / kMapTileSize + 2;

    CSysInfo* info = GetSysInfo();
    // Without the system info the offline cache is set up with an empty folder name.
    const CVString sdk = info != nullptr ? info->sdkFolder : CVString();

    m_pBaseLayer = append(*this, EngineNew<CGridLayer>());
    m_pBaseReq = EngineNew<GridReqEx>();
    if (m_pBaseLayer != nullptr && m_pBaseReq != nullptr) {
        m_pBaseLayer->SetKeepBuffers(1);
        m_pBaseReq->SetTileSize(kMapTileSize);
        m_pBaseReq->SetRequestKind(0);
        m_pBaseReq->SetTileClient(&m_tileClient);
        m_pBaseReq->SetOfflineCache(&m_offline);
        // The two are tied both ways: the requester uses the offline cache, and the offline cache
        // is given the requester's memory cache. The satellite and traffic requesters get no
        // offline cache.
        m_offline.SetMemoryCache(&m_pBaseReq->GetMemoryCache());
        m_pBaseLayer->SetDrawer(EngineNew<GridDrawEx>());
        m_pBaseLayer->SetRequester(m_pBaseReq);
        m_pBaseReq->InitGrid(m_nColumns, m_nRows, 500, CVString("Data.Index"), CVString("Grid.ca"), 0, 1);
        m_pBaseLayer->Show(1);
    }

    m_satClient.Init();
    // CEngineRoot::NetOwnerOf routes type 12 to the map window. With a client of its own, the
    // satellite layer can cancel a request without touching the base map's.
    m_satClient.SetClientType(12);
    m_pSatLayer = append(*this, EngineNew<CGridLayer>());
    m_pSatReq = EngineNew<GridReqEx>();
    if (m_pSatLayer != nullptr && m_pSatReq != nullptr) {
        m_pSatLayer->SetKeepBuffers(1);
        m_pSatReq->SetTileSize(kMapTileSize);
        m_pSatReq->SetRequestKind(4);
        m_pSatReq->SetTileClient(&m_satClient);
        m_pSatLayer->SetDrawer(EngineNew<GridDrawEx>());
        m_pSatLayer->SetRequester(m_pSatReq);
        m_pSatReq->InitGrid(m_nColumns, m_nRows, 500, CVString("SatData.Index"), CVString("Satllite.ca"), 0, 1);
        // Starts hidden because the base map is shown: the two are opposites, and ShowLayer flips
        // them together.
        m_pSatLayer->Show(0);
    }

    m_pTrafficLayer = append(*this, EngineNew<CGridLayer>());
    m_pTrafficReq = EngineNew<CTrafficReq>();
    if (m_pTrafficLayer != nullptr && m_pTrafficReq != nullptr) {
        m_pTrafficLayer->SetKeepBuffers(0);
        m_pTrafficReq->SetTileSize(kMapTileSize);
        // Traffic shares the base map's client. That is why OnTileData tells the two apart by
        // request id, and why traffic is updated only once the base map is complete.
        m_pTrafficReq->SetTileClient(&m_tileClient);
        m_pTrafficLayer->SetDrawer(EngineNew<GridDraw>());
        m_pTrafficLayer->SetRequester(m_pTrafficReq);
        m_pTrafficReq->InitGrid(m_nColumns, m_nRows, 0, CVString("Data.Index"), CVString("Traf.ca"), 1, 0);
        m_pTrafficLayer->Show(0);
    }

    m_pBkgLayer = append(*this, EngineNew<CBKGLayer>());
    m_pBkgReq = EngineNew<CBKGReq>();
    if (m_pBkgLayer != nullptr) {
        m_pBkgLayer->SetDrawer(EngineNew<CBKGDraw>());
        // m_pSearchMan must be set by now; CMapWnd::Create copies it from the root before it calls
        // this method.
        m_pBkgLayer->SetRequester(m_pBkgReq, m_pSearchMan);
        if (m_pBkgReq != nullptr) m_pBkgReq->SetGrid(m_nColumns, m_nRows);
        m_pBkgLayer->Show(0);
    }

    // The overlays differ only in their type. Each gets its own drawer and requester, but all the
    // drawers share m_display, as the location drawer does. If the drawer's allocation fails, the
    // layer is still added, with a null drawer.
    auto overlay = [this](int type) {
        CVectorLayer* layer = append(*this, EngineNew<CVectorLayer>());
        if (layer == nullptr) return layer;
        CVectorDraw* drawer = EngineNew<CVectorDraw>();
        if (drawer != nullptr) drawer->SetDataDisp(&m_display);
        layer->SetDrawer(drawer);
        layer->SetRequester(EngineNew<CVectorReq>(), m_pSearchMan);
        layer->SetOverlayType(type);
        layer->Show(0);
        return layer;
    };
    // Painting order again: transit lies lowest, then the list, then the result, and the location
    // layer added below covers them all.
    m_pOverlay5 = overlay(kOverlayTransit);
    m_pOverlay1 = overlay(kOverlayPoiList);
    m_pOverlay7 = overlay(kOverlayResultPoi);

    m_pLocLayer = EngineNew<CLocLayer>();
    if (m_pLocLayer != nullptr) {
        CLocDraw* drawer = EngineNew<CLocDraw>();
        if (drawer != nullptr) drawer->SetDataDisp(&m_display);
        m_pLocLayer->SetRequester(EngineNew<CLocReq>(), m_pLocationControl);
        m_pLocLayer->SetDrawer(drawer);
        m_pLocLayer->Show(1);
        AddTail(m_pLocLayer);
    }

    st.unitsPerPixel = UnitsPerPixelOfLevel(level);
    updateStatus();

    // Offline downloads go out through the base map's client too; OnTileData recognises their
    // replies by the client's cleared map request flag.
    m_offlineMan.SetTileClient(&m_tileClient);
    m_offlineMan.SetMapRequestBusy(0);
    m_offlineMan.SetDataCache(&m_offline);
    m_offlineMan.Reset();
    m_offline.Init(sdk, CVString("10000001"), 0);
    return 1;
}

void CMapControl::SetWindowRect(const CVRect& screen) {
    tagMapViewStatus& st = GetMapViewStatus();
    st.screenSize = CVSize(screen.right - screen.left, screen.bottom - screen.top);
    st.screenRect = screen;
    m_nColumns = st.screenSize.cx / kMapTileSize + 2;
    m_nRows = st.screenSize.cy / kMapTileSize + 2;
    // The column and row counts have changed, so each grid is set up again with the names and
    // sizes Create used.
    if (m_pBaseReq != nullptr)
        m_pBaseReq->InitGrid(m_nColumns, m_nRows, 500, CVString("Data.Index"), CVString("Grid.ca"), 0, 1);
    if (m_pSatReq != nullptr)
        m_pSatReq->InitGrid(m_nColumns, m_nRows, 500, CVString("SatData.Index"), CVString("Satllite.ca"), 0, 1);
    // The last argument follows whether traffic is shown; Create passes 0 there, as the layer
    // starts hidden.
    if (m_pTrafficReq != nullptr)
        m_pTrafficReq->InitGrid(m_nColumns, m_nRows, 0, CVString("Data.Index"), CVString("Traf.ca"), 1,
                                m_pTrafficLayer != nullptr && m_pTrafficLayer->IsShown());

    ReplaceSelectedBitmap(m_mapDC, m_mapBitmap, st.screenSize.cx, st.screenSize.cy);

    UpdateLayers();
    // Paints into the map bitmap with no target, after UpdateLayers has refreshed the status, so
    // the picture is ready before the redraw message goes out.
    m_nRender = 1;
    Draw(nullptr);
    sendUi(EMSG_REDRAW);
    sendUi(EMSG_SLIDE_END);
}

// Traffic must wait because it shares the base map's client. If base tiles are still missing,
// OnTileData updates traffic when the last of them has arrived.
void CMapControl::updateTrafficIfBaseComplete() {
    if (m_pTrafficLayer != nullptr && m_pBaseReq != nullptr && m_pBaseReq->IsComplete()) m_pTrafficLayer->Update();
}

void CMapControl::updateTileLayer() {
    if (m_pBaseLayer != nullptr && m_pBaseLayer->IsShown())
        m_pBaseLayer->Update();
    else if (m_pSatLayer != nullptr)
        m_pSatLayer->Update();
}

void CMapControl::updateOverlays() {
    if (m_pOverlay1 != nullptr) m_pOverlay1->Update();
    if (m_pOverlay5 != nullptr) m_pOverlay5->Update();
    if (m_pOverlay7 != nullptr) m_pOverlay7->Update();
}

// Unlike UpdateLayers, leaves the view status, the tile layer and the location layer alone.
void CMapControl::updateMovedLayers() {
    if (m_pOverlay1 != nullptr) m_pOverlay1->Update();
    if (m_pOverlay5 != nullptr) m_pOverlay5->Update();
    if (m_pBkgLayer != nullptr) m_pBkgLayer->Update();
    if (m_pOverlay7 != nullptr) m_pOverlay7->Update();
    updateTrafficIfBaseComplete();
}

// The status comes first so that the layers update against the current view. The tile layer goes
// before traffic, which is skipped while the base map is incomplete.
void CMapControl::UpdateLayers() {
    updateStatus();
    updateTileLayer();
    updateTrafficIfBaseComplete();
    if (m_pOverlay7 != nullptr) m_pOverlay7->Update();
    if (m_pOverlay1 != nullptr) m_pOverlay1->Update();
    if (m_pOverlay5 != nullptr) m_pOverlay5->Update();
    if (m_pBkgLayer != nullptr) m_pBkgLayer->Update();
    if (m_pLocLayer != nullptr) m_pLocLayer->Update();
}

int CMapControl::Draw(CVDC* target) {
    const tagMapViewStatus& st = GetMapViewStatus();
    const int w = st.screenSize.cx;
    const int h = st.screenSize.cy;
    // With m_nRender clear no layer is drawn, and the last picture in the map bitmap is copied as
    // it stands.
    if (m_nRender) {
        // The background and its grid only where the shown tile layer leaves
        // gaps: whatever lies outside them its opaque tiles overwrite.
        const CSoftDC* soft = m_mapDC.GetSafeHdc();
        std::vector<CVRect> gaps;
        // The base layer is asked first and the satellite only if it answers false. True with an
        // empty list means the tiles cover the view, so neither fill nor grid is needed.
        const bool tiled = soft != nullptr && soft->bitmap != nullptr && soft->bitmap->bitsPerPixel == 32 &&
                           ((m_pBaseLayer != nullptr && m_pBaseLayer->Gaps(w, h, gaps)) ||
                            (m_pSatLayer != nullptr && m_pSatLayer->Gaps(w, h, gaps)));
        // With no usable answer the whole view counts as one gap, for example (0, 0, 320, 480).
        if (!tiled) gaps.assign(1, CVRect(0, 0, w, h));
        if (m_mapDC.IsValid() && !gaps.empty()) {
            for (const CVRect& gap : gaps) m_mapDC.FillSolidRect(gap, kMapBackground);
            DrawBackgroundGrid(m_mapDC, gaps);
        }
        // Goes from head to tail, so a layer added later is painted over the earlier ones.
        VPOSITION pos = GetHeadPosition();
        while (pos != nullptr) {
            CMapLayer* layer = GetNext(pos);
            if (layer != nullptr) layer->Draw(&m_mapDC);
        }
    }
    // Without a target the map bitmap has still been brought up to date, as SetWindowRect relies
    // on.
    if (target == nullptr) return 0;
    return target->BitBlt(st.screenRect.left, st.screenRect.top, w, h, &m_mapDC, 0, 0, kSoftRopCopy);
}

void CMapControl::DrawBackgroundGrid(CVDC& dc, const std::vector<CVRect>& areas) {
    const tagMapViewStatus& st = GetMapViewStatus();
    const int w = st.screenSize.cx;
    const int h = st.screenSize.cy;
    CSoftDC* soft = dc.GetSafeHdc();
    if (soft == nullptr) return;
    tagSoftPen* old = dc.SelectObject(&m_gridPen);
    const int least = w < h ? w : h;
    // A tenth of the shorter side, so 320 x 480 gives 32. The minimum of 1 keeps the remainders
    // below from dividing by zero and lets the loops advance.
    const int step = least >= 10 ? least / 10 : 1;
    // Shifts the lines with the map's grid offset. With step 32, an offset of 10 gives (32 - 10) %
    // 32 = 22, and -10 gives (32 + 10) % 32 = 10; the result is never negative, and an offset of 0
    // starts at 0.
    const int firstX = (step - st.gridOffset.cx % step) % step;
    const int firstY = (step - st.gridOffset.cy % step) % step;
    const int clip[4] = {soft->clipLeft, soft->clipTop, soft->clipRight, soft->clipBottom};
    // Each line is drawn whole (so its dots fall where they always do) but
    // painted only inside the area; lines a pixel or more away are skipped.
    for (const CVRect& area : areas) {
        // Each area is intersected with the clip the context came with, so nothing is painted
        // outside what was allowed before. The saved clip is restored after the last area.
        soft->clipLeft = std::max(area.left, clip[0]);
        soft->clipTop = std::max(area.top, clip[1]);
        soft->clipRight = std::min(area.right, clip[2]);
        soft->clipBottom = std::min(area.bottom, clip[3]);
        for (int x = firstX; x < w; x += step) {
            if (x + 1 < area.left || x - 1 >= area.right) continue;
            dc.MoveTo(x, 0);
            dc.LineTo(x, h);
        }
        for (int y = firstY; y < h; y += step) {
            if (y + 1 < area.top || y - 1 >= area.bottom) continue;
            dc.MoveTo(0, y);
            dc.LineTo(w, y);
        }
    }
    soft->clipLeft = clip[0];
    soft->clipTop = clip[1];
    soft->clipRight = clip[2];
    soft->clipBottom = clip[3];
    // The old pen goes back so that m_gridPen is not left selected: Create and the destructor
    // delete it.
    SelectSoftPen(soft, old);
}

void CMapControl::ShowLayer(int id, int shown) {
    m_nRender = 1;
    // Gives one tile layer the wanted state and the other the opposite, so hiding the satellite
    // shows the base map. Both requesters drop their tile lists on a change, and nothing happens
    // if the state is already right. The value should be 0 or 1, as it is compared with IsShown
    // directly.
    auto swap = [](CGridLayer* on, GridReqEx* onReq, CGridLayer* off, GridReqEx* offReq, int value) {
        if (on == nullptr || off == nullptr) return;
        if (on->IsShown() == value) return;
        if (offReq != nullptr) offReq->ClearTileLists();
        off->Show(value ? 0 : 1);
        if (onReq != nullptr) onReq->ClearTileLists();
        on->Show(value);
    };
    switch (id) {
        case LAYER_ID_BASE_MAP:
        case LAYER_ID_SATELLITE: {
            if (id == LAYER_ID_BASE_MAP)
                swap(m_pBaseLayer, m_pBaseReq, m_pSatLayer, m_pSatReq, shown);
            else
                swap(m_pSatLayer, m_pSatReq, m_pBaseLayer, m_pBaseReq, shown);
            if (m_pBaseLayer != nullptr && m_pBaseLayer->IsShown())
                m_pBaseLayer->Update();
            else if (m_pSatLayer != nullptr && m_pSatLayer->IsShown())
                m_pSatLayer->Update();
            break;
        }
        case LAYER_ID_TRAFFIC:
            if (m_pTrafficLayer == nullptr || m_pTrafficReq == nullptr) break;
            // Done on hiding as well as showing: the requester's time and tiles are reset before
            // the layer changes state, and the update then waits for a complete base map.
            m_pTrafficReq->SetTrafficTime(0, 0);
            m_pTrafficReq->ResetTiles();
            m_pTrafficLayer->Show(shown);
            updateTrafficIfBaseComplete();
            break;
        default: {
            CMapLayer* layer = nullptr;
            // Two ids share this overlay, so hiding it through one hides it for the other.
            if (id == LAYER_ID_POI_LIST || id == LAYER_ID_POI_LIST_TOO) layer = m_pOverlay1;
            if (id == LAYER_ID_TRANSIT_PLAN) layer = m_pOverlay5;
            if (id == LAYER_ID_LOCATION) layer = m_pLocLayer;
            if (id == LAYER_ID_POI_BACKGROUND) layer = m_pBkgLayer;
            if (id == LAYER_ID_POI_DETAIL) layer = m_pOverlay7;
            // An unknown id finds no layer, and the call then only marks the map for repainting.
            if (layer != nullptr) {
                layer->Show(shown);
                layer->Update();
            }
            break;
        }
    }
}

// Asks all four layers if shown, without stopping at a hit. They fill the same out, so when
// several are hit a later layer may overwrite what an earlier one wrote.
bool CMapControl::HitTest(int x, int y, Attribute& out) {
    bool hit = false;
    if (m_pOverlay1 != nullptr && m_pOverlay1->IsShown()) hit |= m_pOverlay1->HitTest(x, y, out) != 0;
    if (m_pOverlay5 != nullptr && m_pOverlay5->IsShown()) hit |= m_pOverlay5->HitTest(x, y, out) != 0;
    if (m_pBkgLayer != nullptr && m_pBkgLayer->IsShown()) hit |= m_pBkgLayer->HitTest(x, y, out) != 0;
    if (m_pOverlay7 != nullptr && m_pOverlay7->IsShown()) hit |= m_pOverlay7->HitTest(x, y, out) != 0;
    return hit;
}

void CMapControl::CheckCityAtView() {
    const tagMapViewStatus& st = GetMapViewStatus();
    // A kept centre of (0, 0) stands for none yet: the first call records the view and asks
    // nothing.
    if (m_cityCentre.x == 0 && m_cityCentre.y == 0) {
        m_cityCentre = st.centre;
        return;
    }
    if (m_pSearchMan == nullptr) return;
    // Widened before subtracting, because the difference of two int coordinates can overflow int.
    const long long dx = static_cast<long long>(st.centre.x) - m_cityCentre.x;
    const long long dy = static_cast<long long>(st.centre.y) - m_cityCentre.y;
    // Asks again only when the centre has moved more than kCityQueryDistance on either axis, or
    // the level differs from that of the last accepted request.
    if ((dx < 0 ? -dx : dx) <= kCityQueryDistance && (dy < 0 ? -dy : dy) <= kCityQueryDistance &&
        st.level == m_nCityLevel)
        return;
    // The box reaches 500 map units each way from the centre: x = 5000 asks from 4500 to 5500.
    if (m_pSearchMan->RequestCityAtView(st.centre.x - 500.0, st.centre.y - 500.0, st.centre.x + 500.0,
                                        st.centre.y + 500.0, st.level)) {
        // Kept only when the request was accepted, so a refused one is tried again on the next
        // call.
        m_cityCentre = st.centre;
        m_nCityLevel = st.level;
    }
}

// Returns -1 when the reply is not for this requester: the layer is missing or hidden, or the id
// belongs to an older request.
int CMapControl::deliver(CGridHttpClient& client, GridReqEx* requester, CGridLayer* layer, unsigned msg, int requestId,
                         int flag) {
    if (requester == nullptr || layer == nullptr || !layer->IsShown()) return -1;
    if (requestId != requester->GetLastRequestId()) return -1;
    return DeliverTiles(client, *requester, msg, requestId, flag);
}

void CMapControl::OnTileData(int requestId, unsigned msg) {
    // The flag tells whose reply the shared client holds: set for the base map or traffic, clear
    // for an offline download.
    if (m_tileClient.GetMapRequestFlag()) {
        if (m_pBaseReq != nullptr && requestId == m_pBaseReq->GetLastRequestId() && m_pBaseLayer != nullptr &&
            m_pBaseLayer->IsShown()) {
            const int handed = DeliverTiles(m_tileClient, *m_pBaseReq, msg, requestId, 0);
            if (msg == EMSG_NET_DONE) {
                if (m_pBaseReq->IsComplete()) {
                    if (m_pTrafficLayer != nullptr) m_pTrafficLayer->Update();
                } else {
                    // The reply has ended but tiles are still missing: the ended request is
                    // cleared first, so that the update can ask for the rest.
                    m_tileClient.CancelRequest();
                    updateTileLayer();
                }
                // The last argument is 0 for the base map and 1 for traffic. The one before it is
                // 0 when that layer's reply has ended and 1 when it is traffic's turn.
                postUi(kTileRequestRingId, 0, 0);
                if (m_pTrafficLayer != nullptr && m_pTrafficLayer->IsShown()) postUi(kTileRequestRingId, 1, 1);
            }
            // Repaints only if tiles were handed over, so a message that brings none causes no
            // redraw.
            if (handed > 0) {
                m_nRender = 1;
                sendUi(EMSG_REDRAW);
            }
        } else if (m_pTrafficReq != nullptr && requestId == m_pTrafficReq->GetLastRequestId() &&
                   m_pTrafficLayer != nullptr && m_pTrafficLayer->IsShown()) {
            const int handed = DeliverTiles(m_tileClient, *m_pTrafficReq, msg, requestId, 1);
            if (msg == EMSG_NET_DONE) {
                if (!m_pTrafficReq->IsComplete()) {
                    m_tileClient.CancelRequest();
                    m_pTrafficLayer->Update();
                }
                postUi(kTileRequestRingId, 0, 1);
            }
            if (handed > 0) {
                m_nRender = 1;
                sendUi(EMSG_REDRAW);
            }
        }
        // The map request is over unless it asked again: an offline download
        // it held up goes on.
        if (msg == EMSG_NET_DONE) m_offlineMan.Continue(m_offlineMan.GetDoneInBlock(), 1);
    } else if (requestId == m_offlineMan.GetRequestId() && !m_offlineMan.IsImporting()) {
        // Replies to an older batch, and replies that come during an import, are ignored.
        deliverOffline(msg);
    }
    // Runs whatever the flag said, because the satellite layer has its own client and matches the
    // id itself.
    OnSatelliteTileData(requestId, msg);
}

void CMapControl::deliverOffline(unsigned msg) {
    tagGridReplyInfo reply;
    CVArray<CVString> keys;
    if (!m_tileClient.GetResult(reply, keys)) {
        // A malformed body: the batch is asked for again.
        m_tileClient.CancelRequest();
        m_offlineMan.RetryAfterFailure(0);
        return;
    }
    // Kept apart because RetryAfterFailure is told the cause: 0 for a missing tile or an unusable
    // reply, 1 for a tile the manager refused.
    bool missing = false;
    bool refused = false;
    // Takes only the tiles that are new since the last message: firstNew 3 and complete 5 hand
    // over tiles 3 and 4. A tile without a key counts as missing.
    for (int i = reply.firstNew; i < reply.complete; ++i) {
        if (i >= keys.GetSize() || reply.tileData[i] == kTileAbsent) {
            missing = true;
        } else if (!m_offlineMan.OnTileData(reply.tileData[i], reply.tileLength[i], keys[i], reply.level)) {
            refused = true;
        }
        if (missing || refused) {
            m_tileClient.CancelRequest();
            break;
        }
    }
    if (missing || refused) {
        // Ended here: no completion follows a cancelled request.
        m_offlineMan.RetryAfterFailure(missing ? 0 : 1);
        return;
    }
    // Until the reply ends there is nothing more to decide; the next message brings further tiles.
    if (msg != EMSG_NET_DONE) return;
    // Both tests are needed. With 10 requested, a reply announcing 9 and completing 9 fails the
    // first, and one announcing 10 but completing 9 fails the second; either way the batch is
    // retried.
    if (reply.tileCount == reply.requested && reply.complete == reply.tileCount) {
        m_offlineMan.Continue(m_offlineMan.GetDoneInBlock(), 1);
    } else {
        m_tileClient.CancelRequest();
        m_offlineMan.RetryAfterFailure(0);
    }
}

void CMapControl::OnSatelliteTileData(int requestId, unsigned msg) {
    // A hidden satellite layer takes no tiles, and the next test drops replies to an older
    // request.
    if (m_pSatReq == nullptr || m_pSatLayer == nullptr || !m_pSatLayer->IsShown()) return;
    if (requestId != m_pSatReq->GetLastRequestId()) return;
    const int handed = DeliverTiles(m_satClient, *m_pSatReq, msg, requestId, 0);
    if (msg == EMSG_NET_DONE && !m_pSatReq->IsComplete()) {
        m_satClient.CancelRequest();
        m_pSatLayer->Update();
    }
    if (handed > 0) {
        m_nRender = 1;
        sendUi(EMSG_REDRAW);
    }
}

void CMapControl::DestroyLayers() {
    DestroyLayerStack(*this);
    // These pointers refer to objects that went with the layer stack. Once null, they make the
    // checks in the other methods skip late messages, and a second call, as from the destructor
    // after Release, finds nothing left.
    m_pBaseLayer = m_pSatLayer = m_pTrafficLayer = nullptr;
    m_pOverlay1 = m_pOverlay5 = m_pOverlay7 = nullptr;
    m_pBkgLayer = nullptr;
    m_pLocLayer = nullptr;
    m_pBaseReq = m_pSatReq = nullptr;
    m_pTrafficReq = nullptr;
    m_pBkgReq = nullptr;
}

// ---- map window ----

CVPoint CMapWnd::clientOrigin() const {
    CVMainGlobalMan* g = GetMainGlobalMan();
    CVRect rect;
    if (g != nullptr && g->m_pWnd != nullptr) g->m_pWnd->GetClientRect(&rect);
    return CVPoint(rect.left, rect.top);
}

int CMapWnd::Create(int centreX, int centreY, const CVRect& screen, int level) {
    MAPENGINE_ASSERT_MAIN_THREAD();
    if (CEngineRoot* root = GetEngineRoot()) {
        // Copied before the control's Create, which hands both to its layers. A null in the root
        // leaves what the control already has.
        if (root->m_pSearchMan != nullptr) m_control.m_pSearchMan = root->m_pSearchMan;
        if (root->m_pLocationControl != nullptr) m_control.m_pLocationControl = root->m_pLocationControl;
    }
    return m_control.Create(centreX, centreY, screen, level);
}

void CMapWnd::SetWindowRect(int left, int top, int right, int bottom) {
    MAPENGINE_ASSERT_MAIN_THREAD();
    CVMainGlobalMan* g = GetMainGlobalMan();
    if (g != nullptr && g->m_pWnd != nullptr) g->m_pWnd->MoveWindow(left, top, CVSize(right - left, bottom - top));
    // The window takes the position, the control only the size with its origin at (0, 0): left 10
    // and right 330 give a width of 320.
    m_control.SetWindowRect(CVRect(0, 0, right - left, bottom - top));
}

int CMapWnd::GetLevel() const { return GetMapViewStatus().level; }

CVPoint CMapWnd::GetCenter() const { return GetMapViewStatus().centre; }

void CMapWnd::UpdatePoiBackground() {
    if (CBKGLayer* layer = m_control.GetPoiBkgLayer()) layer->Update();
}

void CMapWnd::GetGridBoundsX100(int out[4]) const {
    const tagMapViewStatus& st = GetMapViewStatus();
    // The order is left, bottom, right, top.
    out[0] = Times100(st.gridLeft);
    out[1] = Times100(st.gridBottom);
    out[2] = Times100(st.gridRight);
    out[3] = Times100(st.gridTop);
}

int CMapWnd::OnMessage(unsigned msg, int wParam, int lParam) {
    // The offline watchdog's tick alone comes from the timer thread.
    if (msg != EMSG_TIMER) MAPENGINE_ASSERT_MAIN_THREAD();
    switch (msg) {
        case EMSG_NET_DATA:
        // OnTileData goes by the request id in lParam alone; the client type in wParam is not
        // used.
        case EMSG_NET_DONE: m_control.OnTileData(lParam, msg); break;
        case EMSG_NET_CONNECT_FAIL:
        case EMSG_NET_TIMEOUT:
        case EMSG_NET_RECV_FAIL:
            // The requesters are told first, then the client is cancelled and its flag cleared, so
            // the offline retry and the layer update start from an idle client. While a press is
            // held the layers are not updated.
            m_control.OnTileRequestFailed(lParam);
            m_control.GetTileClient().CancelRequest();
            m_control.GetTileClient().SetMapRequestFlag(0);
            m_control.OfflineMan().RetryAfterFailure(1);
            if (!m_bPressed) m_control.UpdateLayers();
            break;
        case EMSG_NET_BAD_HEADER:
            // The tile service refused: the request ends without asking
            // again at once; the next move or update asks anew.
            m_control.OnTileRequestFailed(lParam);
            m_control.GetTileClient().CancelRequest();
            m_control.GetTileClient().SetMapRequestFlag(0);
            m_control.OfflineMan().RetryAfterFailure(1);
            break;
        case EMSG_NET_REDIRECT: m_control.UpdateLayers(); break;
        case EMSG_SLIDE_STEP: m_control.SlideStep(); break;
        case EMSG_DRIFT_STEP: m_control.DriftStep(); break;
        case EMSG_TIMER: m_control.OfflineMan().OnTimer(msg, wParam); break;
        case EMSG_OFFLINE_CMD: m_control.OfflineMan().Command(wParam, lParam); break;
        default: break;
    }
    return -1;
}

bool CMapWnd::OnTouchDown(int x, int y) {
    MAPENGINE_ASSERT_MAIN_THREAD();
    const CVPoint origin = clientOrigin();
    const CVPoint p(x - origin.x, y - origin.y);
    Attribute hit;
    // A hit on an overlay begins no press: the caller gets false, and the matching OnTouchUp
    // returns 0 without moving the map.
    if (m_control.HitTest(p.x, p.y, hit)) return false;
    m_bPressed = 1;
    m_pressPoint = p;
    m_slideOrigin = p;
    m_control.StopMotion(0);
    m_control.FreezeRender();
    return true;
}

int CMapWnd::OnTouchUp(int x, int y) {
    MAPENGINE_ASSERT_MAIN_THREAD();
    if (!m_bPressed) return 0;
    m_bPressed = 0;
    const CVPoint origin = clientOrigin();
    const CVPoint q(x - origin.x, y - origin.y);
    m_control.UnfreezeRender();
    tagMapViewStatus& st = GetMapViewStatus();
    // The centre moves against the finger: a drag 30 pixels to the right makes the map point 30
    // pixels left of the middle the new centre.
    const CVPoint centre = ScreenToMap(st, st.screenSize.cx / 2 + st.screenRect.left + (m_pressPoint.x - q.x),
                                       st.screenSize.cy / 2 + st.screenRect.top + (m_pressPoint.y - q.y));
    st.centre = centre;
    // (0, 0) stands for no slide origin, and the map then moves straight to the centre. Clearing
    // the origin after use keeps it from serving a later touch.
    if (m_slideOrigin.x != 0 || m_slideOrigin.y != 0) {
        m_control.StartSlide(m_slideOrigin, q);
        m_slideOrigin = CVPoint(0, 0);
    } else {
        m_control.MoveTo(centre.x, centre.y, 0, 1, 1);
    }
    return 1;
}

}  // namespace mapengine
