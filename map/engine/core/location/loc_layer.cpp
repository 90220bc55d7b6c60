/*
 * Forwards updates and draws to a requester and a drawer that the layer owns; both are bound to
 * the layer's own record, which the requester has the location control fill.
 */
#include "map/engine/core/location/loc_layer.h"

#include "map/engine/runtime/global_man.h"
#include "map/engine/runtime/main_thread.h"

namespace mapengine {

void CLocReq::Update() {
    if (m_pControl != nullptr && m_pRecord != nullptr) m_pControl->GetLocation(*m_pRecord);
}

void CLocDraw::Draw(CVDC* dc) {
    // No marker, circle or direction is drawn on this bitmap.
    (void)dc;
    ++m_nDraws;
}

CLocLayer::~CLocLayer() {
    MAPENGINE_ASSERT_MAIN_THREAD();
    EngineDeleteArray(m_pDraw);
    EngineDeleteArray(m_pReq);
}

void CLocLayer::SetRequester(CLocReq* requester, CLocationControl* control) {
    // The layer frees the previous requester here, so the one passed in must be a different
    // object.
    EngineDeleteArray(m_pReq);
    m_pReq = requester;
    if (m_pReq != nullptr) m_pReq->Bind(&m_record, control);
}

void CLocLayer::SetDrawer(CLocDraw* drawer) {
    EngineDeleteArray(m_pDraw);
    m_pDraw = drawer;
    if (m_pDraw != nullptr) m_pDraw->Bind(&m_record);
}

void CLocLayer::Update() {
    // While hidden, the layer keeps its last record.
    if (m_bShow && m_pReq != nullptr) m_pReq->Update();
}

void CLocLayer::Draw(CVDC* dc) {
    if (m_pDraw != nullptr) m_pDraw->Draw(dc);
}

}  // namespace mapengine
