/*
 * Collects the tiles that cover the screen, fills one pixel buffer for each from the caches,
 * offline files or network, and draws them. A layer owns two lists, tiles and substitutes, which
 * its requester writes and its drawer reads, so drawing takes whatever the last update or delivery
 * left there. An update rebuilds the tile list, carries over buffers of tiles still on screen,
 * decodes what the caches hold and requests the rest. Replies enter through DeliverTiles, which
 * hands finished tiles to the requester and may start the next request. Tile entry k and buffer k
 * must stay paired through all of this.
 */
#include "map/engine/core/tiles/grid_layer.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "map/engine/core/storage/offline_data_cache.h"
#include "map/engine/core/tiles/map_status.h"
#include "map/engine/core/tiles/tile_decode.h"
#include "map/engine/runtime/main_thread.h"
#include "map/engine/runtime/msg_queue.h"

namespace mapengine {

namespace {

constexpr int kPixelBytes = 4 * 8192 * 8;  // 262,144: one 256 x 256 tile at 32 bits
constexpr int kAlphaBytes = 65536;

// Two ints of at most 11 characters each, the underscore and the terminator need 24 bytes, so 32
// hold any key. ParseTileKey reads the same form back, minus signs included.
CVString TileKey(int column, int row) {
    char text[32];
    std::snprintf(text, sizeof text, "%d_%d", column, row);
    return CVString(text);
}

// The state number itself is stored in the map's pointer slot; nothing is allocated, so entries
// can be dropped or overwritten without freeing.
void* StateValue(int state) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(state)); }
int StateOf(void* value) { return static_cast<int>(reinterpret_cast<std::intptr_t>(value)); }

// Rounds towards minus infinity, where plain division would round towards zero and merge the tiles
// on both sides of 0. For example FloorDiv(-1, 2) is -1, not 0, and FloorMod(-1, 4) is 3, so the
// remainder is never negative for a positive d.
int FloorDiv(int v, int d) { return v >= 0 ? v / d : -((-v + d - 1) / d); }
int FloorMod(int v, int d) { return v - FloorDiv(v, d) * d; }

// The base requester posts lParam 0 and the traffic requester 1. Without a message queue the post
// is skipped, but the request itself has already been made.
void PostTileRequest(int lParam) {
    CVMainGlobalMan* g = GetMainGlobalMan();
    if (g != nullptr && g->m_pMsgQueue != nullptr)
        g->m_pMsgQueue->PostMessage(MSG_QUEUE_UI, kTileRequestRingId, 1, lParam);
}

// The tile a reply's key ("column_row") names at `level`, without a payload.
tagGirdData TileOfKey(const CVString& key, int level) {
    tagGirdData t;
    t.level = level;
    GridReq::ParseTileKey(key, t.column, t.row);
    return t;
}

}  // namespace

// ---- drawers ----

void GridDraw::Bind(CGridDataArray* tiles, CGridShowArray* show) {
    m_pTiles = tiles;
    m_pShow = show;
}

// Columns grow to the right but rows grow upwards, so y uses first row minus row. With a
// horizontal grid offset of 30 and a screen left of 0, the tile two columns after the first starts
// at x = 512 - 30 = 482.
void GridDraw::DrawTile(CVDC* dc, int column, int row, const unsigned char* pixels, int length) {
    const tagMapViewStatus& st = GetMapViewStatus();
    const int x = (column - st.gridFirstColumn) * 256 - st.gridOffset.cx + st.screenRect.left;
    const int y = (st.gridFirstRow - row) * 256 - st.gridOffset.cy + st.screenRect.top;
    tagSoftDibHeader header;
    header.width = 256;
    header.height = 256;
    header.bitsPerPixel = 32;
    // The length tells a plain 262,144-byte picture from one that carries 65,536 alpha bytes
    // behind the pixels.
    header.imageSize = static_cast<std::uint32_t>(length);
    dc->SetDIBitsToDevice(x, y, 256, 256, 0, 0, pixels, &header);
}

void GridDraw::Draw(CVDC* dc) {
    if (dc == nullptr || m_pTiles == nullptr) return;
    const int n = m_pTiles->GetSize();
    // One update gives every entry the same level, so the first speaks for all. After a zoom the
    // old tiles would land in wrong places, because positions come from the current view status;
    // nothing is drawn until the list is rebuilt.
    if (n > 0 && (*m_pTiles)[0].level != GetMapViewStatus().level) return;
    for (int i = 0; i < n; ++i) {
        const tagGirdData& t = (*m_pTiles)[i];
        if (t.data != nullptr && t.length > 0) DrawTile(dc, t.column, t.row, t.data, t.length);
    }
}

// Real tiles go first, then the show list. Entries with null pixels are tiles that have no
// substitute.
void GridDrawEx::Draw(CVDC* dc) {
    GridDraw::Draw(dc);
    if (dc == nullptr || m_pShow == nullptr || m_pShow->GetSize() == 0) return;
    // BuildShowList sets displayLevel even in entries without pixels, so the first entry is enough
    // for this check.
    if ((*m_pShow)[0].displayLevel != GetMapViewStatus().level) return;
    for (int i = 0; i < m_pShow->GetSize(); ++i) {
        const tagGirdDataForShow& s = (*m_pShow)[i];
        if (s.pixels != nullptr && s.length > 0) DrawTile(dc, s.column, s.row, s.pixels, s.length);
    }
}

// Marks the lattice cells that get an opaque picture and counts down those still missing. An empty
// area counts as covered.
bool GridDraw::CoversWith(int width, int height, bool substitutes, std::vector<CVRect>* gaps) const {
    if (gaps != nullptr) gaps->clear();
    if (width <= 0 || height <= 0) return true;
    const tagMapViewStatus& st = GetMapViewStatus();
    // Tiles lie on one lattice: tile (column, row) starts at
    // (originX + 256 i, originY + 256 j) with i = column - first column and
    // j = first row - row. The cells (i, j) that meet the area must all be drawn.
    const std::int64_t originX = std::int64_t{st.screenRect.left} - st.gridOffset.cx;
    const std::int64_t originY = std::int64_t{st.screenRect.top} - st.gridOffset.cy;
    auto floorDiv = [](std::int64_t a) { return a >= 0 ? a / 256 : -((-a + 255) / 256); };
    // With originX -30 and width 800 the first cell is floor(30 / 256) = 0 and the last floor(829
    // / 256) = 3, so four columns must be filled.
    const std::int64_t i0 = floorDiv(-originX), i1 = floorDiv(width - 1 - originX);
    const std::int64_t j0 = floorDiv(-originY), j1 = floorDiv(height - 1 - originY);
    const std::int64_t columns = i1 - i0 + 1, rows = j1 - j0 + 1;
    // The cap bounds the cell table against extreme view values. Beyond it the whole area is
    // reported as one gap, which costs extra drawing beneath but never leaves a hole.
    if (columns <= 0 || rows <= 0 || columns * rows > 4096) {
        if (gaps != nullptr) gaps->emplace_back(0, 0, width, height);
        return false;
    }
    std::vector<char> drawn(static_cast<std::size_t>(columns * rows), 0);
    std::int64_t missing = columns * rows;
    // Only a plain copy hides what is beneath: a buffer carrying an alpha
    // plane is blended, and a short one is not a whole tile.
    constexpr int kOpaqueBytes = 256 * 256 * 4;
    // A cell is counted down only once, so a tile and a substitute for the same cell cannot make
    // `missing` reach zero too early. Tiles outside the area are ignored.
    auto mark = [&](int column, int row, int length) {
        if (length < kOpaqueBytes || length >= kOpaqueBytes + 256 * 256) return;
        const std::int64_t i = std::int64_t{column} - st.gridFirstColumn - i0;
        const std::int64_t j = std::int64_t{st.gridFirstRow} - row - j0;
        if (i < 0 || i >= columns || j < 0 || j >= rows) return;
        char& cell = drawn[static_cast<std::size_t>(j * columns + i)];
        if (!cell) {
            cell = 1;
            --missing;
        }
    };
    // This level test and the one for substitutes mirror those in Draw; they must change together,
    // or cells would count as covered that Draw leaves empty.
    if (m_pTiles != nullptr && m_pTiles->GetSize() > 0 && (*m_pTiles)[0].level == st.level)
        for (int k = 0; k < m_pTiles->GetSize(); ++k) {
            const tagGirdData& t = (*m_pTiles)[k];
            if (t.data != nullptr) mark(t.column, t.row, t.length);
        }
    if (substitutes && m_pShow != nullptr && m_pShow->GetSize() > 0 && (*m_pShow)[0].displayLevel == st.level)
        for (int k = 0; k < m_pShow->GetSize(); ++k) {
            const tagGirdDataForShow& s = (*m_pShow)[k];
            if (s.pixels != nullptr) mark(s.column, s.row, s.length);
        }
    if (gaps != nullptr && missing > 0)
        for (std::int64_t j = 0; j < rows; ++j) {
            const std::int64_t top = std::max<std::int64_t>(originY + (j0 + j) * 256, 0);
            const std::int64_t bottom = std::min<std::int64_t>(originY + (j0 + j + 1) * 256, height);
            // Joins neighbouring empty cells of a row into one rectangle. With originX -30, i0 0
            // and cells 1 and 2 empty, it runs from 226 to 738 before clipping to the width.
            for (std::int64_t i = 0; i < columns;) {
                if (drawn[static_cast<std::size_t>(j * columns + i)]) {
                    ++i;
                    continue;
                }
                std::int64_t end = i + 1;
                while (end < columns && !drawn[static_cast<std::size_t>(j * columns + end)]) ++end;
                const std::int64_t left = std::max<std::int64_t>(originX + (i0 + i) * 256, 0);
                const std::int64_t right = std::min<std::int64_t>(originX + (i0 + end) * 256, width);
                if (left < right && top < bottom)
                    gaps->emplace_back(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right),
                                       static_cast<int>(bottom));
                i = end;
            }
        }
    return missing == 0;
}

// ---- requester ----

GridReq::GridReq() { MAPENGINE_ASSERT_MAIN_THREAD(); }

// Only the previous lists and the buffers belong to the requester; the current lists are the
// layer's and are left alone.
GridReq::~GridReq() {
    MAPENGINE_ASSERT_MAIN_THREAD();
    if (m_pPrevTiles != nullptr) EngineDeleteArray(m_pPrevTiles);
    if (m_pPrevShow != nullptr) EngineDeleteArray(m_pPrevShow);
    FreeBuffers();
}

// The previous lists are created on the first call and kept on later ones, so binding again does
// not leak them.
void GridReq::Bind(CGridDataArray* tiles, CGridShowArray* show) {
    m_pTiles = tiles;
    m_pShow = show;
    if (m_pPrevTiles == nullptr) m_pPrevTiles = EngineNew<CGridDataArray>();
    if (m_pPrevShow == nullptr) m_pPrevShow = EngineNew<CGridShowArray>();
}

// Reads "-3_12" as column -3, row 12. Without an underscore it returns false with the column
// already written and the row untouched; a part without digits reads as 0.
bool GridReq::ParseTileKey(const CVString& key, int& column, int& row) {
    auto number = [&key](int& pos) {
        const int n = key.GetLength();
        bool negative = false;
        if (pos < n && key[pos] == '-') {
            negative = true;
            ++pos;
        }
        long long v = 0;
        while (pos < n && key[pos] >= '0' && key[pos] <= '9' && v < 0x7FFFFFFF) v = v * 10 + (key[pos++] - '0');
        return static_cast<int>(negative ? -v : v);
    };
    int pos = 0;
    column = number(pos);
    const int sep = key.Find(static_cast<unsigned short>('_'));
    if (sep < 0) return false;
    pos = sep + 1;
    row = number(pos);
    return true;
}

void GridReq::FreeBuffers() {
    for (int i = 0; i < m_buffers.GetSize(); ++i) EngineFree(m_buffers[i]);
    m_buffers.RemoveAll();
}

// Puts the cache files in the program's own folder. Cache, buffers and lists are set up again only
// when the buffer count differs from columns * rows, so a repeated call with an unchanged, fully
// allocated grid keeps its tiles.
void GridReq::InitGrid(int columns, int rows, int diskCapacity, const CVString& indexName, const CVString& dataName,
                       int alphaPlane, int allocateNow) {
    m_nColumns = columns;
    m_nRows = rows;
    unsigned short module[512] = {};
    GetModulePath(module, 512);
    CVString folder(module);
    folder.Replace(static_cast<unsigned short>('\\'), static_cast<unsigned short>('/'));
    const int slash = folder.ReverseFind(static_cast<unsigned short>('/'));
    // Keeps the trailing slash, since the file names are appended directly. A path without one
    // gives an empty folder, leaving the bare names.
    folder = slash >= 0 ? folder.Left(slash + 1) : CVString();
    m_bAlphaPlane = alphaPlane;
    if (m_buffers.GetSize() != columns * rows) {
        m_cache.Init(folder + indexName, folder + dataName, columns * rows, diskCapacity,
                     diskCapacity > 0 ? 104857600 : 0);
        FreeBuffers();
        if (allocateNow) AllocTileBuffers();
        // Entries point into the buffers that were just freed, so both lists must be emptied with
        // them.
        if (m_pShow != nullptr) m_pShow->RemoveAll();
        if (m_pTiles != nullptr) m_pTiles->RemoveAll();
    }
}

// Each buffer takes 262,144 bytes, or 327,680 with an alpha plane. A failed allocation is skipped,
// so there may be fewer buffers than grid cells; this is why other methods compare an index with
// the buffer count before using it.
void GridReq::AllocTileBuffers() {
    FreeBuffers();
    m_nBufferSize = kPixelBytes + (m_bAlphaPlane ? kAlphaBytes : 0);
    for (int i = 0; i < m_nColumns * m_nRows; ++i) {
        void* buffer = EngineAlloc(m_nBufferSize);
        if (buffer != nullptr) m_buffers.Add(buffer);
    }
}

void GridReq::FreeTileBuffers() {
    m_cache.Clear();
    FreeBuffers();
}

void GridReq::ClearTileLists() {
    if (m_pTiles != nullptr) m_pTiles->RemoveAll();
    if (m_pShow != nullptr) m_pShow->RemoveAll();
}

void GridReq::ResetTiles() {
    m_cache.Clear();
    ClearTileLists();
}

// Rebuilds the state map for the grid that starts at the screen's top left tile, with rows
// counting down from the top. Tiles that left the grid drop out, because only keys of the new grid
// are copied back.
void GridReq::ResetRequestStates() {
    const tagMapViewStatus& st = GetMapViewStatus();
    const int u = st.unitsPerPixel;
    if (u <= 0) return;
    const int d = u * m_nTileSize;
    const int left = st.centre.x - (st.screenSize.cx / 2) * u;
    const int top = st.centre.y + (st.screenSize.cy / 2) * u;
    const int firstColumn = TileIndex(left, d);
    const int firstRow = TileIndex(top, d);
    CVMapStringToPtr next(10);
    for (int i = 0; i < m_nColumns; ++i) {
        for (int j = 0; j < m_nRows; ++j) {
            const CVString key = TileKey(firstColumn + i, firstRow - j);
            void* old = nullptr;
            const bool had = m_states.Lookup(key, old);
            // State 0 means still to be collected and 2 collected by the last pass. Turning 2 back
            // into 0 lets the next pass pick up the same tiles again; without it a still map would
            // collect nothing.
            next.SetAt(key, StateValue(had && StateOf(old) != 2 ? StateOf(old) : 0));
        }
    }
    m_states.RemoveAll();
    VPOSITION pos = next.GetStartPosition();
    while (pos != nullptr) {
        CVString key;
        void* value = nullptr;
        next.GetNextAssoc(pos, key, value);
        m_states.SetAt(key, value);
    }
}

// Lists the visible tiles from the centre outwards. ResetRequestStates must run first, because
// only tiles with state 0 in its map are taken; this also keeps the list within columns * rows,
// the number of buffers asked for.
void GridReq::CollectVisibleTiles() {
    if (m_pTiles == nullptr || m_pPrevTiles == nullptr) return;
    // Taken before the list is emptied: ReuseTiles matches the new tiles against this copy, whose
    // entries still point at the decoded buffers.
    m_pPrevTiles->Copy(*m_pTiles);
    if (m_pShow != nullptr) m_pPrevShow->Copy(*m_pShow);
    m_pTiles->RemoveAll();

    tagMapViewStatus& st = GetMapViewStatus();
    const int u = st.unitsPerPixel;
    if (u <= 0) return;
    const int d = u * m_nTileSize;
    const int hw = (st.screenSize.cx / 2) * u;
    const int hh = (st.screenSize.cy / 2) * u;
    const int minC = TileIndex(st.centre.x - hw, d);
    const int maxC = TileIndex(st.centre.x + hw, d);
    const int minR = TileIndex(st.centre.y - hh, d);
    const int maxR = TileIndex(st.centre.y + hh, d);
    st.reqFirstColumn = minC;
    st.reqLastColumn = maxC;
    st.reqFirstRow = minR;
    st.reqLastRow = maxR;
    // The map has just been rebuilt with one key per grid cell, so this is reached only by a grid
    // of more than 100 cells. The tile list then stays empty.
    if (m_states.GetCount() > kMaxRequestStates) {
        m_states.RemoveAll();
        return;
    }
    // Setting state 2 makes a second visit do nothing, which the ring walk below relies on.
    auto visit = [this, &st](int column, int row) {
        const CVString key = TileKey(column, row);
        void* state = nullptr;
        if (!m_states.Lookup(key, state) || StateOf(state) != 0) return;
        m_states.SetAt(key, StateValue(2));
        tagGirdData t;
        t.level = st.level;
        t.column = column;
        t.row = row;
        m_pTiles->Add(t);
    };
    // Walks the rectangle ring by ring from the outside in. Thin areas revisit tiles: with columns
    // 0 to 4 and rows 0 to 1, the ring k = 1 has T = 1 and B = 0 and passes over row 1 again,
    // where the state check drops the repeats.
    for (int k = 0;; ++k) {
        const int L = minC + k, R = maxC - k, T = minR + k, B = maxR - k;
        if (B < T && R < L) break;
        for (int c = R; c >= L; --c) visit(c, T);
        if (B < T + 1) break;
        for (int r = T + 1; r <= B; ++r) visit(L, r);
        if (R < L + 1) break;
        for (int c = L + 1; c <= R; ++c) visit(c, B);
        for (int r = B - 1; r >= T + 1; --r) visit(R, r);
    }
    // Reversing the walk puts the innermost tiles first. In a 3 x 3 area the centre, visited
    // ninth, becomes element 0. Send relies on this order when it cuts the key list to 40.
    const int n = m_pTiles->GetSize();
    for (int i = 0, j = n - 1; i < j; ++i, --j) {
        tagGirdData t = (*m_pTiles)[i];
        (*m_pTiles)[i] = (*m_pTiles)[j];
        (*m_pTiles)[j] = t;
    }
}

// Gives each tile that was already on screen its old entry and buffer. Previous tiles A, B and new
// tiles B, C, A: B swaps buffers 0 and 1, which leaves the previous list as B, A; then A is found
// at 1 and swaps buffers 2 and 1. C keeps buffer 1 for its own decode.
void GridReq::ReuseTiles() {
    CGridDataArray& tiles = *m_pTiles;
    CGridDataArray& prev = *m_pPrevTiles;
    for (int i = 0; i < tiles.GetSize(); ++i) {
        for (int j = 0; j < prev.GetSize(); ++j) {
            const tagGirdData& p = prev[j];
            if (p.column != tiles[i].column || p.row != tiles[i].row || p.level != tiles[i].level) continue;
            // A match counts even when the old entry has no picture, because its buffer may hold a
            // substitute that BuildShowList carries on.
            if (i < m_buffers.GetSize() && j < m_buffers.GetSize()) {
                void* b = m_buffers[i];
                m_buffers[i] = m_buffers[j];
                m_buffers[j] = b;
            }
            tiles[i] = prev[j];
            if (m_pPrevShow->GetSize() == tiles.GetSize() && i < m_pPrevShow->GetSize()) {
                tagGirdDataForShow s = (*m_pPrevShow)[i];
                (*m_pPrevShow)[i] = (*m_pPrevShow)[j];
                (*m_pPrevShow)[j] = s;
            }
            // The previous list follows the buffer swap, so later searches still find each entry
            // at the index of its buffer. When it has no element i, the used entry is blanked
            // instead, so that its picture is not handed out twice.
            if (i < prev.GetSize()) {
                tagGirdData t = prev[i];
                prev[i] = prev[j];
                prev[j] = t;
            } else {
                prev[j].column = 0;
                prev[j].row = 0;
                prev[j].data = nullptr;
            }
            break;
        }
    }
}

// Returns -1 for a tile that is not in the current list, which callers take as no longer on
// screen.
int GridReq::IndexOf(int column, int row) const {
    for (int i = 0; i < m_pTiles->GetSize(); ++i)
        if ((*m_pTiles)[i].column == column && (*m_pTiles)[i].row == row) return i;
    return -1;
}

// Writes into the buffer at the tile's index, so entry and buffer stay paired. A tile without a
// buffer reports TILE_FAILED and is not counted as a decode.
int GridReq::DecodeInto(int index, const unsigned char* payload, int length, int level, int& outLength) {
    outLength = 0;
    if (index < 0 || index >= m_buffers.GetSize()) return TILE_FAILED;
    ++m_nDecodes;
    return DecodeTilePayload(payload, length, level, static_cast<unsigned char*>(m_buffers[index]), m_nBufferSize,
                             outLength);
}

bool GridReq::IsAbsent(int level, int column, int row) const {
    void* v = nullptr;
    return level == m_nAbsentLevel && m_absent.Lookup(TileKey(column, row), v);
}

// Only one level's absences are kept. The set is emptied when the first absence of another level
// is recorded, not at the zoom itself, so IsAbsent compares the level too.
void GridReq::OnAbsent(const CVString& key, int level) {
    if (level != m_nAbsentLevel) {
        m_absent.RemoveAll();
        m_nAbsentLevel = level;
    }
    m_absent.SetAt(key, StateValue(1));
}

// Without `keys` nothing is queued for the network. Tiles known to be absent go neither to `keys`
// nor to the pending list, so IsComplete does not wait for them.
void GridReq::DecodeFound(CGridDataArray& missing, CVArray<CVString>* keys, bool forRefresh) {
    for (int m = 0; m < missing.GetSize(); ++m) {
        tagGirdData& t = missing[m];
        const bool request = keys != nullptr && !IsAbsent(t.level, t.column, t.row);
        if (t.data == nullptr) {
            if (request) {
                keys->Add(TileKey(t.column, t.row));
                m_pending.Add(t);
            }
            continue;
        }
        // `missing` is a subset of the tile list with its own numbering, so the buffer index has
        // to be looked up by column and row.
        const int index = IndexOf(t.column, t.row);
        if (index < 0) continue;
        tagGirdData& tile = (*m_pTiles)[index];
        int outLength = 0;
        const int result = DecodeInto(index, t.data, t.length, t.level, outLength);
        switch (result) {
            case TILE_DECODED:
            case TILE_BACKGROUND:
                tile.data = static_cast<unsigned char*>(m_buffers[index]);
                tile.length = outLength;
                break;
            // The cached record itself says there is nothing to show: the tile stays empty, keeps
            // its record and is not requested.
            case TILE_NO_PICTURE: break;
            case TILE_FAILED:
                // A refresh keeps a tile that fails to decode in the cache.
                if (forRefresh) break;
                [[fallthrough]];
            // The record cannot be used, so it leaves the cache and the tile is requested anew.
            // Keeping it would make each later update find the same record and fail again.
            default:
                m_cache.Remove(t, 1);
                if (request) {
                    keys->Add(TileKey(t.column, t.row));
                    m_pending.Add(t);
                }
                break;
        }
    }
}

void GridReq::CacheLookup(CGridDataArray& tiles) { m_cache.Lookup(tiles); }

bool GridReq::AwaitsTiles() const {
    return m_nAwaitedRequest != 0 && m_pClient != nullptr && m_pClient->GetRequestId() == m_nAwaitedRequest;
}

// The order matters: states are reset before collecting, buffers are carried over before the
// missing tiles are listed, and the pending list is cleared before DecodeFound fills it.
void GridReq::Update() {
    if (m_pTiles == nullptr) return;
    ResetRequestStates();
    CollectVisibleTiles();
    ReuseTiles();
    CGridDataArray missing;
    for (int i = 0; i < m_pTiles->GetSize(); ++i)
        if ((*m_pTiles)[i].data == nullptr) missing.Add((*m_pTiles)[i]);
    CacheLookup(missing);
    if (m_pOffline != nullptr) m_pOffline->LookupTiles(missing);
    m_pending.RemoveAll();
    CVArray<CVString> keys;
    DecodeFound(missing, &keys, false);
    Send(keys);
}

int GridReq::Send(CVArray<CVString>& keys) {
    m_bDeferred = false;
    if (m_pTiles == nullptr || m_pTiles->GetSize() == 0 || keys.GetSize() == 0 || m_pClient == nullptr) return 0;
    // The innermost tiles go now; one request carries at most 40, the rest
    // follow when this reply is in.
    if (keys.GetSize() > kMaxTilesPerRequest) {
        keys.SetSize(kMaxTilesPerRequest);
        m_bDeferred = true;
    }
    // Identifiers wrap from 999,999 to 1 and so stay below the traffic range that starts at
    // 1,000,001; a reply's number alone tells the two apart.
    int id = m_nLastRequestId + 1;
    if (id > kMapRequestIdLimit) id = 1;
    // A refused request leaves the stored numbers unchanged, so the reply to an earlier one is
    // still recognised.
    if (!m_pClient->Request(m_nKind, (*m_pTiles)[0].level, 0, 0, keys, id, 1)) return 0;
    m_nLastRequestId = id;
    m_nAwaitedRequest = id;
    PostTileRequest(0);
    return 1;
}

// An empty payload is cached as an empty-tile record, so later updates find that instead of asking
// again. Flag 0 also draws it as background where the tile is on screen.
void GridReq::OnData(const unsigned char* data, int length, const CVString& key, int level, int flag) {
    tagGirdData t = TileOfKey(key, level);
    const int column = t.column, row = t.row;
    CGridDataArray put;
    unsigned char record[kEmptyTileRecordSize];
    if (length == 0) {
        MakeEmptyTileRecord(record, static_cast<unsigned char>(flag));
        t.data = record;
        t.length = kEmptyTileRecordSize;
        put.Add(t);
        m_cache.Put(put, 1);
        if (flag == 0 && m_pTiles != nullptr) {
            for (int i = 0; i < m_pTiles->GetSize() && i < m_buffers.GetSize(); ++i) {
                tagGirdData& tile = (*m_pTiles)[i];
                if (tile.column != column || tile.row != row) continue;
                int outLength = 0;
                if (DecodeInto(i, record, kEmptyTileRecordSize, level, outLength) == TILE_BACKGROUND) {
                    tile.data = static_cast<unsigned char*>(m_buffers[i]);
                    tile.length = outLength;
                }
            }
        }
        return;
    }
    if (m_pTiles == nullptr) return;
    const int index = IndexOf(column, row);
    if (index < 0) return;
    tagGirdData& tile = (*m_pTiles)[index];
    int outLength = 0;
    const int result = DecodeInto(index, data, length, level, outLength);
    // Only a picture that fills the whole buffer is accepted, alpha plane included if there is
    // one. The compressed payload, not the pixels, goes to the cache, and only after it has proved
    // decodable.
    if (result == TILE_DECODED && outLength == m_nBufferSize) {
        tile.data = static_cast<unsigned char*>(m_buffers[index]);
        tile.length = outLength;
        t.data = const_cast<unsigned char*>(data);
        t.length = length;
        put.Add(t);
        m_cache.Put(put, 1);
    } else {
        // The failed decode may have overwritten part of the buffer; a null pointer keeps the
        // drawers away from it and makes the next update treat the tile as missing.
        tile.data = nullptr;
        tile.length = -1;
    }
}

// ---- requester with substitutes ----

GridReqEx::GridReqEx() {
    MAPENGINE_ASSERT_MAIN_THREAD();
    m_scratchA.CreateBitmap(256, 256, 1, 32, nullptr);
    m_scratchB.CreateBitmap(256, 256, 1, 32, nullptr);
    m_scratchDC.CreateCompatibleDC();
    // Bitmap A stays selected as the target of the enlarging copy, with B as its source. The
    // bitmap it replaces is remembered because the destructor has to put it back.
    m_pStockBitmap = m_scratchDC.SelectObject(&m_scratchA);
}

GridReqEx::~GridReqEx() {
    MAPENGINE_ASSERT_MAIN_THREAD();
    // The context frees the bitmap it was made with, not the ones lent to it.
    if (m_pStockBitmap != nullptr) SelectSoftBitmap(m_scratchDC.GetSafeHdc(), m_pStockBitmap);
    m_scratchDC.DeleteDC();
    m_scratchA.DeleteObject();
    m_scratchB.DeleteObject();
}

void GridReqEx::Update() {
    GridReq::Update();
    if (m_pTiles == nullptr) return;
    BuildShowList();
    for (int i = 0; i < m_pTiles->GetSize(); ++i) Substitute(i, true);
}

// Only stores the payload. The tile reaches the screen when DeliverTiles calls RefreshFromCache,
// which finds it in the cache and decodes it.
void GridReqEx::OnData(const unsigned char* data, int length, const CVString& key, int level, int) {
    tagGirdData t = TileOfKey(key, level);
    CGridDataArray put;
    unsigned char record[kEmptyTileRecordSize];
    if (length == 0) {
        MakeEmptyTileRecord(record, 0);
        t.data = record;
        t.length = kEmptyTileRecordSize;
    } else {
        t.data = const_cast<unsigned char*>(data);
        t.length = length;
    }
    put.Add(t);
    m_cache.Put(put, 1);
}

// Makes one entry per tile at the same index, which Substitute relies on. An earlier substitute is
// carried over, its pixel pointer still good because ReuseTiles moved the buffer along with the
// tile.
void GridReqEx::BuildShowList() {
    if (m_pShow == nullptr) return;
    m_pShow->RemoveAll();
    if (m_pTiles->GetSize() == 0) return;
    const int level0 = (*m_pTiles)[0].level;
    for (int i = 0; i < m_pTiles->GetSize(); ++i) {
        const tagGirdData& t = (*m_pTiles)[i];
        tagGirdDataForShow entry{};
        entry.displayLevel = level0;
        for (int j = 0; j < m_pPrevShow->GetSize(); ++j) {
            const tagGirdDataForShow& p = (*m_pPrevShow)[j];
            if (p.column == t.column && p.row == t.row && p.displayLevel == t.level && p.pixels != nullptr) entry = p;
        }
        m_pShow->Add(entry);
    }
}

// Fills the tile's own buffer with an enlarged piece of the nearest cached ancestor, unless the
// tile already has a picture or a substitute.
void GridReqEx::Substitute(int index, bool allowEmptyRecord) {
    tagGirdData& tile = (*m_pTiles)[index];
    if (tile.data != nullptr || m_pShow == nullptr || index >= m_pShow->GetSize()) return;
    if ((*m_pShow)[index].pixels != nullptr || index >= m_buffers.GetSize()) return;
    int level = tile.level, column = tile.column, row = tile.row;
    CGridDataArray one;
    bool found = false;
    // Each step up halves column and row, rounding down. Four steps are the limit, where the piece
    // is only 16 x 16 pixels.
    for (int step = 0; step < 4 && level > kMinMapLevel; ++step) {
        --level;
        column = FloorDiv(column, 2);
        row = FloorDiv(row, 2);
        one.RemoveAll();
        tagGirdData a;
        a.level = level;
        a.column = column;
        a.row = row;
        one.Add(a);
        CacheLookup(one);
        if (one[0].data != nullptr) {
            found = true;
            break;
        }
    }
    if (!found) return;
    int outLength = 0;
    const int result = DecodeInto(index, one[0].data, one[0].length, level, outLength);
    if (result == TILE_INVALID) {
        m_cache.Remove(one[0], 1);
        return;
    }
    if (result == TILE_BACKGROUND && !allowEmptyRecord) return;
    if (result != TILE_DECODED && result != TILE_BACKGROUND) return;
    // For level 12, column 5, row -3 and an ancestor at level 10 (column 1, row -1), s is 4 and
    // side 64. Then x = 1 * 64 = 64 and y = (4 - 1 - 1) * 64 = 128; y is mirrored because rows
    // count upwards while picture lines run downwards.
    const int s = 1 << (tile.level - level);
    const int side = 256 / s;
    const int x = FloorMod(tile.column, s) * side;
    const int y = (s - 1 - FloorMod(tile.row, s)) * side;
    unsigned char* buffer = static_cast<unsigned char*>(m_buffers[index]);
    std::uint8_t* bitsA = m_scratchA.GetBits();
    std::uint8_t* bitsB = m_scratchB.GetBits();
    if (bitsA == nullptr || bitsB == nullptr) return;
    // The decoded ancestor sits in the buffer that must receive the result, so it is copied to B
    // first, stretched into A and then copied back.
    std::memcpy(bitsB, buffer, kPixelBytes);
    m_scratchDC.StretchBlt(0, 0, 256, 256, m_scratchB.GetHandle(), x, y, side, side, kSoftRopCopy);
    std::memcpy(buffer, bitsA, kPixelBytes);
    // The tile's own data pointer stays null: the next update still counts the tile as missing,
    // and the real picture later replaces the piece in the same buffer.
    tagGirdDataForShow& entry = (*m_pShow)[index];
    entry.displayLevel = tile.level;
    entry.column = tile.column;
    entry.row = tile.row;
    entry.sourceLevel = level;
    entry.sourceColumn = column;
    entry.sourceRow = row;
    entry.pixels = buffer;
    entry.length = result == TILE_BACKGROUND ? kPixelBytes : outLength;
}

// The same sequence as Update, but the null key list means nothing is requested. Empty-tile
// records are not enlarged here, unlike in Update.
void GridReqEx::RefreshFromCache(int substitutes) {
    if (m_pTiles == nullptr) return;
    ResetRequestStates();
    CollectVisibleTiles();
    if (m_pTiles->GetSize() > 0 && m_pPrevTiles->GetSize() > 0 && (*m_pTiles)[0].level == (*m_pPrevTiles)[0].level)
        ReuseTiles();
    CGridDataArray missing;
    for (int i = 0; i < m_pTiles->GetSize(); ++i)
        if ((*m_pTiles)[i].data == nullptr) missing.Add((*m_pTiles)[i]);
    CacheLookup(missing);
    DecodeFound(missing, nullptr, true);
    BuildShowList();
    if (substitutes)
        for (int i = 0; i < m_pTiles->GetSize(); ++i) Substitute(i, false);
}

// ---- traffic requester ----

CTrafficReq::CTrafficReq() {
    MAPENGINE_ASSERT_MAIN_THREAD();
    // One below the range, so the first request gets 1,000,001.
    m_nLastRequestId = kTrafficRequestIdFirst - 1;
}

void CTrafficReq::Update() {
    // Below level 10 the update does nothing at all, leaving the tile list as it was.
    if (GetMapViewStatus().level < 10) return;
    GridReq::Update();
}

int CTrafficReq::Send(CVArray<CVString>& keys) {
    m_bDeferred = false;
    if (m_pTiles == nullptr || m_pTiles->GetSize() == 0 || m_pClient == nullptr) return 0;
    if (keys.GetSize() > kMaxTilesPerRequest) {
        keys.SetSize(kMaxTilesPerRequest);
        m_bDeferred = true;
    }
    int id = m_nLastRequestId + 1;
    if (id > kTrafficRequestIdLimit) id = kTrafficRequestIdFirst;
    // Day and time both 0 select live traffic; any other pair asks for the traffic of that day and
    // time.
    const int kind = m_nDay == 0 && m_nTime == 0 ? 1 : 2;
    const int sent = m_pClient->Request(kind, (*m_pTiles)[0].level, m_nDay, m_nTime, keys, id, 1);
    if (sent) m_nLastRequestId = m_nAwaitedRequest = id;
    // Unlike the base requester, this posts whenever there were keys to ask for, even if the
    // client refused the request.
    if (keys.GetSize() > 0) PostTileRequest(1);
    return sent;
}

// ---- layer ----

CGridLayer::CGridLayer() {
    MAPENGINE_ASSERT_MAIN_THREAD();
    m_tiles.SetSize(12);
    m_show.SetSize(12);
}

CGridLayer::~CGridLayer() {
    MAPENGINE_ASSERT_MAIN_THREAD();
    if (m_pDraw != nullptr) EngineDeleteArray(m_pDraw);
    if (m_pReq != nullptr) EngineDeleteArray(m_pReq);
}

// The layer takes ownership and deletes the drawer it replaces. Setting the same one again only
// binds it anew.
void CGridLayer::SetDrawer(GridDraw* drawer) {
    if (m_pDraw != nullptr && m_pDraw != drawer) EngineDeleteArray(m_pDraw);
    m_pDraw = drawer;
    if (m_pDraw != nullptr) m_pDraw->Bind(&m_tiles, &m_show);
}

void CGridLayer::SetRequester(GridReq* requester) {
    if (m_pReq != nullptr && m_pReq != requester) EngineDeleteArray(m_pReq);
    m_pReq = requester;
    if (m_pReq != nullptr) m_pReq->Bind(&m_tiles, &m_show);
}

void CGridLayer::Draw(CVDC* dc) {
    if (m_bShow && m_pDraw != nullptr) m_pDraw->Draw(dc);
}

void CGridLayer::Update() {
    if (m_bShow && m_pReq != nullptr) m_pReq->Update();
}

// With keep-buffers off, a hidden layer gives up its pixel memory and its cache. Both tests
// compare with the old m_bShow, so only a real change allocates or frees, and the flag must be set
// last.
void CGridLayer::Show(int shown) {
    if (!m_bKeepBuffers && m_pReq != nullptr) {
        if (shown && !m_bShow) m_pReq->AllocTileBuffers();
        if (!shown && m_bShow) m_pReq->FreeTileBuffers();
    }
    m_bShow = shown;
}

// ---- delivery ----

int DeliverTiles(CGridHttpClient& client, GridReq& requester, unsigned msg, int requestId, int flag) {
    // A message from a request that has since been replaced is dropped here; its tiles are not
    // handed over.
    if (requestId != requester.GetLastRequestId()) return -1;
    if (msg != EMSG_NET_DATA && msg != EMSG_NET_DONE) return -1;
    tagGridReplyInfo reply;
    CVArray<CVString> keys;
    // A malformed body ends the request: the connection is cancelled and the requester stops
    // waiting, so AwaitsTiles turns false.
    if (!client.GetResult(reply, keys)) {
        client.CancelRequest();
        client.SetMapRequestFlag(0);
        requester.OnRequestEnded(requestId);
        return -1;
    }
    int handed = 0;
    bool missing = false;
    // Starts where the previous parse ended, so no tile is handed over twice. If 3 were complete
    // before and 7 are now, this message delivers tiles 3 to 6.
    for (int i = reply.firstNew; i < reply.complete && i < keys.GetSize(); ++i) {
        if (reply.tileData[i] == kTileAbsent) {
            requester.OnAbsent(keys[i], reply.level);
            missing = true;
            continue;
        }
        requester.OnData(reply.tileData[i], reply.tileLength[i], keys[i], reply.level, flag);
        ++handed;
    }
    // This requester's OnData only fills the cache, so the new tiles are decoded here, in one pass
    // for the whole message.
    if (auto* ex = dynamic_cast<GridReqEx*>(&requester)) ex->RefreshFromCache(1);
    if (msg == EMSG_NET_DONE) {
        // Handed over: what is still missing is asked for again (below, or by
        // the map control's update), which awaits a new request.
        requester.OnRequestEnded(requestId);
        client.SetMapRequestFlag(0);
        if (missing || reply.complete < reply.tileCount) client.CancelRequest();
        // Comes after the cancel above, which would otherwise hit the new request. The tiles just
        // delivered are now found locally, so the keys left over move up into the next 40.
        if (requester.HasDeferredKeys()) requester.Update();
    }
    return handed;
}

}  // namespace mapengine
