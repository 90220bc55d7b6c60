/*
 * Update works out which blocks the view shows, fills the shared block array from the search
 * manager and requests what is missing. The drawer and the hit test read that same array, which
 * belongs to the layer, so both see the blocks of the last Update. Requester and drawer only hold
 * pointers to it, handed over by Bind. A hidden layer skips updating, drawing and hit testing but
 * keeps its blocks.
 */
#include "map/engine/core/tiles/bkg_layer.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "map/engine/core/tiles/data_disp.h"
#include "map/engine/core/tiles/map_status.h"
#include "map/engine/runtime/main_thread.h"
#include "map/engine/search/search_man.h"

namespace mapengine {

namespace {

CVString blockKey(int column, int row) {
    char text[32];
    std::snprintf(text, sizeof text, "%d_%d", column, row);
    return CVString(text);
}

// The state number itself is stored in the pointer slot, so the map owns nothing and can be
// emptied without freeing. State 0 becomes a null pointer, which is why callers must go by the
// result of Lookup and not by the value.
void* stateValue(int state) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(state)); }
int stateOf(void* value) { return static_cast<int>(reinterpret_cast<std::intptr_t>(value)); }

}  // namespace

int CBKGReq::BlockState(int column, int row) const {
    void* v = nullptr;
    return m_states.Lookup(blockKey(column, row), v) ? stateOf(v) : -1;
}

void CBKGReq::Update() {
    if (m_keyword.IsEmpty() || m_pBlocks == nullptr) return;
    const tagMapViewStatus& st = GetMapViewStatus();
    const int s = st.unitsPerPixel;
    if (s <= 0) return;
    // The edge of a tile in map units: at 4 units per pixel a 256-pixel tile covers 1024.
    const int t = kMapTileSize * s;
    const int left = st.centre.x - s * (st.screenSize.cx / 2);
    const int right = st.centre.x + s * (st.screenSize.cx / 2);
    const int bottom = st.centre.y - s * (st.screenSize.cy / 2);
    const int top = st.centre.y + s * (st.screenSize.cy / 2);

    // The block states cover the view's tile grid; an unanswered request is wanted again.
    const int c0 = TileIndex(left, t);
    const int r0 = top / t;
    // The old states are copied out so that the map can be rebuilt for the current grid; blocks
    // that left the grid are dropped this way.
    CVMapStringToPtr old(10);
    VPOSITION pos = m_states.GetStartPosition();
    while (pos != nullptr) {
        CVString key;
        void* value = nullptr;
        m_states.GetNextAssoc(pos, key, value);
        old.SetAt(key, value);
    }
    m_states.RemoveAll();
    for (int c = c0; c < c0 + m_nColumns; ++c)
        for (int r = r0; r > r0 - m_nRows; --r) {
            const CVString key = blockKey(c, r);
            void* value = nullptr;
            const bool held = old.Lookup(key, value);
            m_states.SetAt(key, !held || stateOf(value) == 2 ? stateValue(0) : value);
        }

    m_pBlocks->RemoveAll();
    // A grid with more than 100 blocks, such as 11 by 10, ends up with no states, so the loop
    // below adds no block.
    if (m_states.GetCount() > kMaxBlockStates) m_states.RemoveAll();
    for (int c = TileIndex(left, t); c <= TileIndex(right, t); ++c)
        for (int r = TileIndex(bottom, t); r <= TileIndex(top, t); ++r) {
            const CVString key = blockKey(c, r);
            void* value = nullptr;
            // A block has to be in the grid, inside the view's rectangle and in state 0 to be
            // taken.
            if (!m_states.Lookup(key, value) || stateOf(value) != 0) continue;
            tag_PoiBkgDataElem block;
            block.level = st.level;
            block.x = c;
            block.y = r;
            m_pBlocks->Add(block);
            m_states.SetAt(key, stateValue(2));
        }

    if (m_pSearchMan == nullptr) return;
    m_missing.RemoveAll();
    // The lookup fills in the blocks it can and leaves the others in m_missing, which is emptied
    // first so that blocks from the last update are not asked for again.
    m_pSearchMan->LookupPoiBkgData(m_keyword, *m_pBlocks, m_missing);
    if (m_missing.GetSize() > 0)
        m_pSearchMan->RequestPoiBkgData(m_keyword, m_missing, Times100(st.gridLeft), Times100(st.gridBottom),
                                        Times100(st.gridRight), Times100(st.gridTop));
}

void CBKGDraw::Draw(CVDC* dc) {
    if (dc == nullptr || m_pBlocks == nullptr) return;
    CVMainGlobalMan* man = GetMainGlobalMan();
    CImageTable* table = man == nullptr ? nullptr : man->m_pImageTable;
    if (table == nullptr) return;
    int w = 0;
    int h = 0;
    CVBitmap* image = table->GetImage(kPoiBkgImageId, &w, &h, nullptr);
    if (image == nullptr) return;
    const tagMapViewStatus& st = GetMapViewStatus();
    for (int b = 0; b < m_pBlocks->GetSize(); ++b) {
        const tag_PoiBkgDataElem& block = (*m_pBlocks)[b];
        for (int i = 0; i < block.pois.GetSize(); ++i) {
            const tag_PoiBkgBaseData& poi = block.pois[i];
            const CVPoint p = MapToScreen(st, static_cast<int>(poi.x), static_cast<int>(poi.y));
            const int x = p.x - st.screenRect.left;
            const int y = p.y - st.screenRect.top;
            // The icon is centred on the POI, in coordinates relative to the view's screen
            // rectangle: a 24-pixel-wide icon starts 12 pixels to the left.
            dc->BitBlt(x - w / 2, y - h / 2, w, h, image->GetHandle(), 0, 0, kSoftRopCopy);
        }
    }
    table->ReleaseImage(kPoiBkgImageId);
}

CBKGLayer::~CBKGLayer() {
    MAPENGINE_ASSERT_MAIN_THREAD();
    EngineDeleteArray(m_pDraw);
    EngineDeleteArray(m_pReq);
}

// The layer takes ownership, and the previous drawer is deleted first, so the one already held
// must not be passed again. Null leaves the layer without a drawer.
void CBKGLayer::SetDrawer(CBKGDraw* drawer) {
    EngineDeleteArray(m_pDraw);
    m_pDraw = drawer;
    if (m_pDraw != nullptr) m_pDraw->Bind(&m_blocks);
}

// Ownership passes to the layer as in SetDrawer; the search manager is only borrowed.
void CBKGLayer::SetRequester(CBKGReq* requester, CSearchMan* man) {
    EngineDeleteArray(m_pReq);
    m_pReq = requester;
    if (m_pReq != nullptr) m_pReq->Bind(&m_blocks, man);
}

void CBKGLayer::Update() {
    if (m_bShow && m_pReq != nullptr) m_pReq->Update();
}

void CBKGLayer::Draw(CVDC* dc) {
    if (m_bShow && m_pDraw != nullptr) m_pDraw->Draw(dc);
}

int CBKGLayer::HitTest(int x, int y, Attribute& out) {
    if (!m_bShow) return 0;
    const tagMapViewStatus& st = GetMapViewStatus();
    const int s = st.unitsPerPixel;
    if (s <= 0) return 0;
    const CVPoint tap = ScreenToMap(st, x, y);
    const int t = kMapTileSize * s;
    const int column = tap.x / t;
    const int row = tap.y / t;
    for (int b = 0; b < m_blocks.GetSize(); ++b) {
        const tag_PoiBkgDataElem& block = m_blocks[b];
        // The level is compared too, because the blocks date from the last Update and the view may
        // have changed level since.
        if (block.level != st.level || block.x != column || block.y != row) continue;
        // Ten screen pixels in map units, exclusive on both axes: at 4 units per pixel an offset
        // of 39 hits and 40 does not. The first POI within range is returned, even if a later one
        // is nearer.
        const long long tol = 10LL * s;
        for (int i = 0; i < block.pois.GetSize(); ++i) {
            const tag_PoiBkgBaseData& poi = block.pois[i];
            const auto dx = static_cast<long long>(poi.x - tap.x);
            const auto dy = static_cast<long long>(poi.y - tap.y);
            if ((dx < 0 ? -dx : dx) < tol && (dy < 0 ? -dy : dy) < tol) {
                out.kind = 4;  // a POI of the POI background
                out.name = CVString(poi.name);
                out.position = CVPoint(static_cast<int>(poi.x), static_cast<int>(poi.y));
                std::memcpy(out.uid, poi.uid, sizeof out.uid);
                return 1;
            }
        }
        // Only the tapped block is searched, so a POI just across its border is not found.
        return 0;
    }
    return 0;
}

}  // namespace mapengine
