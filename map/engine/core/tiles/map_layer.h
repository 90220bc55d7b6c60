#pragma once

// The layer stack of the map picture. A layer pairs a requester, which works
// out and fetches what the layer must show for the current map state, with a
// drawer, which paints it; the layer owns both. The list order is the draw
// order (head first, so the tail lies on top). Main thread only.

#include "map/engine/runtime/containers.h"

namespace mapengine {

class CVDC;

class CMapLayer {
public:
    virtual ~CMapLayer() = default;
    virtual void Draw(CVDC* dc) = 0;
    virtual void Update() = 0;
    virtual void Show(int shown) { m_bShow = shown; }
    int IsShown() const { return m_bShow; }

protected:
    int m_bShow = 1;
};

class CReqBase {
public:
    virtual ~CReqBase() = default;
    virtual void Update() = 0;
};

class CDrawBase {
public:
    virtual ~CDrawBase() = default;
    virtual void Draw(CVDC* dc) = 0;
};

using CMapLayerList = CVList<CMapLayer*, CMapLayer*>;

// Destroys every layer of the stack, head first, each as the one-element
// engine object array it was created as, and leaves the list empty.
void DestroyLayerStack(CMapLayerList& layers);

}  // namespace mapengine
