#pragma once

// The location layer, last in the map's layer list: it keeps a copy of the
// device's location record, taken from the location control at each update
// of the shown layer. Its drawer draws nothing (no marker is put on the
// engine bitmap). Main thread only.

#include "map/engine/core/location/location_control.h"
#include "map/engine/core/tiles/map_layer.h"

namespace mapengine {

class CDataDisp;

class CLocReq : public CReqBase {
public:
    void Update() override;
    void Bind(tagLocationInfo* record, CLocationControl* control) {
        m_pRecord = record;
        m_pControl = control;
    }

private:
    tagLocationInfo* m_pRecord = nullptr;
    CLocationControl* m_pControl = nullptr;
};

class CLocDraw : public CDrawBase {
public:
    void Draw(CVDC* dc) override;
    void Bind(tagLocationInfo* record) { m_pRecord = record; }
    void SetDataDisp(CDataDisp* disp) { m_pDisp = disp; }
    int Draws() const { return m_nDraws; }

private:
    tagLocationInfo* m_pRecord = nullptr;
    CDataDisp* m_pDisp = nullptr;
    int m_nDraws = 0;
};

class CLocLayer : public CMapLayer {
public:
    CLocLayer() = default;
    ~CLocLayer() override;

    void Draw(CVDC* dc) override;
    void Update() override;

    void SetRequester(CLocReq* requester, CLocationControl* control);
    void SetDrawer(CLocDraw* drawer);
    const tagLocationInfo& GetRecord() const { return m_record; }
    CLocDraw* GetDrawer() { return m_pDraw; }

private:
    CLocReq* m_pReq = nullptr;
    CLocDraw* m_pDraw = nullptr;
    tagLocationInfo m_record;
};

}  // namespace mapengine
