#pragma once

// The POI background layer: small icons for the POIs matching one keyword
// all over the view, block by block (a block is one 256-pixel tile of the
// current level). The requester keeps the view's blocks, takes those already
// fetched from the search manager's POI background cache and asks for the
// rest in one request; the drawer puts image 140 of the image table at each
// POI; the hit test answers with the POI under a tap. Main thread only.

#include "map/engine/core/tiles/geo_element.h"
#include "map/engine/core/tiles/map_layer.h"
#include "map/engine/search/other_records.h"

namespace mapengine {

class CSearchMan;

using CPoiBkgBlockArray = CVArray<tag_PoiBkgDataElem, const tag_PoiBkgDataElem&>;

inline constexpr int kPoiBkgImageId = 140;
inline constexpr int kMaxBlockStates = 100;

class CBKGReq : public CReqBase {
public:
    CBKGReq() = default;
    ~CBKGReq() override = default;

    void Update() override;
    void Bind(CPoiBkgBlockArray* blocks, CSearchMan* man) {
        m_pBlocks = blocks;
        m_pSearchMan = man;
    }
    void SetGrid(int columns, int rows) {
        m_nColumns = columns;
        m_nRows = rows;
    }
    void SetKeyword(const CVString& keyword) { m_keyword = keyword; }
    // The state of block "column_row": 0 wanted, 2 requested, -1 not held.
    int BlockState(int column, int row) const;
    int BlockStateCount() const { return m_states.GetCount(); }

private:
    CPoiBkgBlockArray* m_pBlocks = nullptr;
    CPoiBkgBlockArray m_missing;
    int m_nColumns = 0;
    int m_nRows = 0;
    CVMapStringToPtr m_states{10};
    CSearchMan* m_pSearchMan = nullptr;
    CVString m_keyword;
};

class CBKGDraw : public CDrawBase {
public:
    void Draw(CVDC* dc) override;
    void Bind(CPoiBkgBlockArray* blocks) { m_pBlocks = blocks; }

private:
    CPoiBkgBlockArray* m_pBlocks = nullptr;
};

class CBKGLayer : public CMapLayer {
public:
    CBKGLayer() = default;
    ~CBKGLayer() override;

    void Draw(CVDC* dc) override;
    void Update() override;

    void SetDrawer(CBKGDraw* drawer);
    void SetRequester(CBKGReq* requester, CSearchMan* man);
    int HitTest(int x, int y, Attribute& out);

    CBKGReq* GetRequester() { return m_pReq; }
    CPoiBkgBlockArray& GetBlocks() { return m_blocks; }

private:
    CBKGDraw* m_pDraw = nullptr;
    CBKGReq* m_pReq = nullptr;
    CPoiBkgBlockArray m_blocks;
};

}  // namespace mapengine
