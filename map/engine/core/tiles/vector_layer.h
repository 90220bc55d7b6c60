#pragma once

// The search overlay layer: a requester turns the search manager's current
// result of one kind (the overlay type) into geometry elements and converts
// them to window positions; a drawer hands each to the geometry display. The
// layer answers hit tests on its point elements. Main thread only.
//
// Sets: the source set (hundredths of map units, rebuilt only when the
// requester is dirty), the working set (the source simplified for the zoom
// level of the last rebuild), the display set (window positions plus the grid
// offset, rebuilt from the working set at every update) and the selection.

#include "map/engine/core/tiles/data_disp.h"
#include "map/engine/core/tiles/geo_element.h"
#include "map/engine/core/tiles/map_layer.h"
#include "map/engine/search/place_records.h"

namespace mapengine {

class CSearchMan;

// Overlay types.
enum : int {
    kOverlayPoiList = 1,
    kOverlaySinglePoi = 2,
    kOverlayBusLine = 3,
    kOverlayDriving = 4,
    kOverlayTransit = 5,
    kOverlayWalking = 6,
    kOverlayResultPoi = 7,
};

class CVectorReq : public CReqBase {
public:
    CVectorReq() = default;
    ~CVectorReq() override = default;

    void Update() override;
    virtual void Bind(tagElementSet* source, tagElementSet* display, CSearchMan* man);
    virtual void SetType(int type) { m_nType = type; }

    tagElementSet* m_pSource = nullptr;
    tagElementSet* m_pDisplay = nullptr;
    tagElementSet m_working;
    tagElementSet m_selection;
    CSearchMan* m_pSearchMan = nullptr;
    int m_bDirty = 1;
    int m_nType = 0;
    int m_nPlan = 0;
    int m_nPartKind = -1;
    int m_nStep = 0;
    int m_nBuiltPlan = 0;
    int m_nBuiltPart = 0;
    int m_nBuiltStep = 0;
    int m_nSelectedPoi = 0;
    int m_nResultIndex = 0;
    tag_PoiInfo m_poi;
    int m_nPoiKind = 0;

private:
    void rebuildSource();
    void buildSelection();
    // Appends a copy of `e` converted to window positions (all points, or
    // only the first point of the first part).
    void appendConverted(const CGeoElement& e, bool firstPointOnly);
};

class CVectorDraw : public CDrawBase {
public:
    void Draw(CVDC* dc) override;
    virtual void Bind(tagElementSet* source, tagElementSet* display);
    void SetDataDisp(CDataDisp* disp) { m_pDisp = disp; }

private:
    tagElementSet* m_pSource = nullptr;
    tagElementSet* m_pDisplay = nullptr;
    CDataDisp* m_pDisp = nullptr;
};

class CVectorLayer : public CMapLayer {
public:
    CVectorLayer() = default;
    ~CVectorLayer() override;

    void Draw(CVDC* dc) override;
    void Update() override;

    void SetDrawer(CVectorDraw* drawer);
    void SetRequester(CVectorReq* requester, CSearchMan* man);
    void SetOverlayType(int type);
    void Invalidate();
    int HitTest(int x, int y, Attribute& out);

    CVectorReq* GetRequester() { return m_pReq; }
    tagElementSet& GetSourceSet() { return m_source; }
    tagElementSet& GetDisplaySet() { return m_display; }

private:
    tagElementSet m_source;
    tagElementSet m_display;
    CVectorReq* m_pReq = nullptr;
    CVectorDraw* m_pDraw = nullptr;
};

// Moves every point of `g` to the window: MapToScreenHundredths plus the grid offset.
void ConvertToDisplay(CComplexPt& g);

}  // namespace mapengine
