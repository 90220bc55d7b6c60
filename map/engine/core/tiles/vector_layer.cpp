#include "map/engine/core/tiles/vector_layer.h"

#include <cstdlib>

#include "map/engine/core/tiles/geo_builders.h"
#include "map/engine/core/tiles/map_status.h"
#include "map/engine/runtime/main_thread.h"

namespace mapengine {

namespace {

void shiftPoints(CComplexPt& g, int dx, int dy) {
    for (int i = 0; i < g.GetPartSize(); ++i) {
        CVPointArray* part = g.GetPart(i);
        if (part == nullptr) continue;
        for (int j = 0; j < part->GetSize(); ++j) {
            (*part)[j].x += dx;
            (*part)[j].y += dy;
        }
    }
}

// Thins `g` in place for the current level; keeps it when thinning yields no part.
void simplifyInPlace(CComplexPt& g) {
    CComplexPt thin;
    if (SimplifyComplexPt(&g, GetMapViewStatus().level, &thin) != 0) g = thin;
}

}  // namespace

void ConvertToDisplay(CComplexPt& g) {
    const tagMapViewStatus& st = GetMapViewStatus();
    for (int i = 0; i < g.GetPartSize(); ++i) {
        CVPointArray* part = g.GetPart(i);
        if (part == nullptr) continue;
        for (int j = 0; j < part->GetSize(); ++j) {
            _VPoint& p = (*part)[j];
            const CVPoint w = MapToScreenHundredths(st, p.x, p.y);
            p.x = w.x + st.gridOffset.cx;
            p.y = w.y + st.gridOffset.cy;
        }
    }
}

// ---- requester ----

void CVectorReq::Bind(tagElementSet* source, tagElementSet* display, CSearchMan* man) {
    m_pSource = source;
    m_pDisplay = display;
    m_pSearchMan = man;
}

void CVectorReq::rebuildSource() {
    m_bDirty = 0;
    m_pSource->elements.RemoveAll();
    CSearchMan& man = *m_pSearchMan;
    switch (m_nType) {
        case kOverlayPoiList: BuildPoiListElements(man, *m_pSource); break;
        case kOverlaySinglePoi: BuildSinglePoiElement(*m_pSource, m_poi, m_nPoiKind); break;
        case kOverlayBusLine: BuildBusLineElements(man, *m_pSource); break;
        case kOverlayDriving: BuildRouteElements(man, *m_pSource, false); break;
        case kOverlayTransit: BuildTransitPlanElements(man, *m_pSource, m_nPlan, 0); break;
        case kOverlayWalking: BuildRouteElements(man, *m_pSource, true); break;
        case kOverlayResultPoi: BuildResultPoiElement(man, *m_pSource, m_nResultIndex); break;
        default: break;
    }
    m_working.CopyFrom(*m_pSource);
    const int level = GetMapViewStatus().level;
    for (int i = 0; i < m_pSource->elements.GetSize() && i < m_working.elements.GetSize(); ++i) {
        CComplexPt thin;
        if (SimplifyComplexPt(&m_pSource->elements[i].geometry, level, &thin) != 0)
            m_working.elements[i].geometry = thin;
    }
    m_nBuiltPlan = 0;
    m_nBuiltPart = -1;
    m_nBuiltStep = 0;
}

void CVectorReq::appendConverted(const CGeoElement& e, bool firstPointOnly) {
    const int i = m_pDisplay->elements.GetSize();
    m_pDisplay->elements.SetAtGrow(i, e);
    CComplexPt& g = m_pDisplay->elements[i].geometry;
    if (!firstPointOnly) {
        ConvertToDisplay(g);
        return;
    }
    if (g.GetPartSize() > 0 && g.GetPartPtCount(0) > 0) {
        const tagMapViewStatus& st = GetMapViewStatus();
        _VPoint& p = (*g.GetPart(0))[0];
        const CVPoint w = MapToScreenHundredths(st, p.x, p.y);
        p.x = w.x + st.gridOffset.cx;
        p.y = w.y + st.gridOffset.cy;
    }
}

void CVectorReq::buildSelection() {
    if (m_nType == kOverlayDriving || m_nType == kOverlayWalking || m_nType == kOverlayTransit) {
        if (m_nPartKind != m_nBuiltPart || m_nStep != m_nBuiltStep) {
            m_selection.elements.RemoveAll();
            bool ok = false;
            if (m_pSearchMan != nullptr) {
                if (m_nType == kOverlayTransit)
                    ok = BuildTransitSelectionElements(*m_pSearchMan, m_selection, m_nPlan, 0, m_nPartKind, m_nStep);
                else
                    ok = BuildRouteStepElements(*m_pSearchMan, m_selection, m_nType == kOverlayWalking, m_nStep);
            }
            if (!ok) {
                m_nBuiltPlan = m_nPlan;
                m_nBuiltPart = m_nPartKind;
                m_nBuiltStep = m_nStep;
            }
        }
        if (m_selection.elements.GetSize() > 0) {
            if (m_nPartKind != m_nBuiltPart || m_nStep != m_nBuiltStep) {
                for (int i = 0; i < m_selection.elements.GetSize(); ++i)
                    simplifyInPlace(m_selection.elements[i].geometry);
                m_nBuiltPlan = m_nPlan;
                m_nBuiltPart = m_nPartKind;
                m_nBuiltStep = m_nStep;
            }
            for (int i = 0; i < m_selection.elements.GetSize(); ++i) appendConverted(m_selection.elements[i], false);
        }
        return;
    }
    if (m_nType == kOverlayPoiList) {
        m_selection.elements.RemoveAll();
        if (m_pSearchMan != nullptr && BuildSelectedPoiElement(*m_pSearchMan, m_selection, m_nSelectedPoi))
            appendConverted(m_selection.elements[0], true);
    }
}

void CVectorReq::Update() {
    if (m_pSource == nullptr || m_pDisplay == nullptr) return;
    if (m_pSearchMan != nullptr && m_bDirty) rebuildSource();
    m_pDisplay->CopyFrom(m_working);
    for (int i = 0; i < m_pDisplay->elements.GetSize(); ++i) ConvertToDisplay(m_pDisplay->elements[i].geometry);
    buildSelection();
}

// ---- drawer ----

void CVectorDraw::Bind(tagElementSet* source, tagElementSet* display) {
    m_pSource = source;
    m_pDisplay = display;
}

void CVectorDraw::Draw(CVDC* dc) {
    if (m_pDisplay == nullptr || m_pDisp == nullptr) return;
    const tagMapViewStatus& st = GetMapViewStatus();
    CGeoElementArray copy;
    copy.Copy(m_pDisplay->elements);
    const int dx = -st.gridOffset.cx - st.screenRect.left;
    const int dy = -st.gridOffset.cy - st.screenRect.top;
    for (int i = 0; i < copy.GetSize(); ++i) {
        shiftPoints(copy[i].geometry, dx, dy);
        m_pDisp->Draw(dc, &copy[i]);
    }
}

// ---- layer ----

CVectorLayer::~CVectorLayer() {
    MAPENGINE_ASSERT_MAIN_THREAD();
    EngineDeleteArray(m_pDraw);
    EngineDeleteArray(m_pReq);
}

void CVectorLayer::SetDrawer(CVectorDraw* drawer) {
    EngineDeleteArray(m_pDraw);
    m_pDraw = drawer;
    if (m_pDraw != nullptr) m_pDraw->Bind(&m_source, &m_display);
}

void CVectorLayer::SetRequester(CVectorReq* requester, CSearchMan* man) {
    EngineDeleteArray(m_pReq);
    m_pReq = requester;
    if (m_pReq != nullptr) m_pReq->Bind(&m_source, &m_display, man);
}

void CVectorLayer::SetOverlayType(int type) {
    if (m_pReq == nullptr) return;
    m_pReq->SetType(type);
    m_pReq->m_bDirty = 1;
}

void CVectorLayer::Invalidate() {
    if (m_pReq != nullptr) m_pReq->m_bDirty = 1;
}

void CVectorLayer::Update() {
    if (m_pReq != nullptr && m_bShow) m_pReq->Update();
}

void CVectorLayer::Draw(CVDC* dc) {
    if (m_bShow && m_pDraw != nullptr) m_pDraw->Draw(dc);
}

int CVectorLayer::HitTest(int x, int y, Attribute& out) {
    if (!m_bShow) return 0;
    const tagMapViewStatus& st = GetMapViewStatus();
    const CVPoint tap = ScreenToMap(st, x, y);
    const long long tol = 10LL * st.unitsPerPixel;
    for (int i = 0; i < m_source.elements.GetSize(); ++i) {
        const CGeoElement& e = m_source.elements[i];
        if (e.attr.displayKind != kDisplayPoint) continue;
        const bool pin = IsPinStyle(e.attr.styleId);
        for (int k = 0; k < e.geometry.GetPartSize(); ++k)
            for (int j = 0; j < e.geometry.GetPartPtCount(k); ++j) {
                const _VPoint p = e.geometry.GetPartPt(k, j);
                const int px = p.x / 100;
                const int py = p.y / 100;
                const long long dx = std::llabs(static_cast<long long>(tap.x) - px);
                bool hit;
                if (pin) {
                    const auto dy = static_cast<long long>((static_cast<double>(tap.y) - py) / 2);
                    hit = dx <= tol && dy >= 0 && dy <= tol;
                } else {
                    const long long dy = std::llabs(static_cast<long long>(py) - tap.y);
                    hit = dx <= tol && dy <= tol;
                }
                if (hit) {
                    out = e.attr;
                    out.position = CVPoint(px, py);
                    return 1;
                }
            }
    }
    return 0;
}

}  // namespace mapengine
