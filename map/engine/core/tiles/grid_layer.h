#pragma once

// The raster tile layers: base map, satellite and traffic are each one
// CGridLayer. Its requester works out which 256 x 256 tiles cover the screen
// (innermost first), finds them in the memory cache (backed by the disk
// cache), in the offline files or asks the tile download client for them,
// and decodes them into one pixel buffer per grid cell; its drawer copies the
// buffers into the drawing context. Buffer k always belongs to element k of
// the tile list, so a tile that stays on screen is never decoded twice.
//
// GridReqEx and GridDrawEx add substitutes: while a tile is on its way, an
// enlarged piece of an ancestor from the caches stands in for it.
//
// Main thread only; the caches lock their own mutexes.

#include <vector>

#include "map/engine/core/storage/grid_data_cache.h"
#include "map/engine/core/tiles/grid_http_client.h"
#include "map/engine/core/tiles/map_layer.h"
#include "map/engine/runtime/graphics/vdc.h"

namespace mapengine {

class COfflineDataCache;

struct tagGirdDataForShow {
    int displayLevel;
    int column;
    int row;
    int sourceLevel;
    int sourceColumn;
    int sourceRow;
    unsigned char* pixels;  // the tile's own buffer holding the enlarged piece
    int length;
};

using CGridShowArray = CVArray<tagGirdDataForShow, tagGirdDataForShow&>;

inline constexpr int kTileRequestRingId = 8011;
inline constexpr int kMaxRequestStates = 100;
inline constexpr int kMapRequestIdLimit = 999999;
inline constexpr int kTrafficRequestIdFirst = 1000001;
inline constexpr int kTrafficRequestIdLimit = 2000000;

class GridDraw : public CDrawBase {
public:
    void Draw(CVDC* dc) override;
    virtual void Bind(CGridDataArray* tiles, CGridShowArray* show);
    // True when the next Draw copies opaque tiles over every pixel of the
    // context's (0, 0, width, height), so nothing drawn beneath them shows.
    virtual bool Covers(int width, int height) const { return CoversWith(width, height, false, nullptr); }
    // The parts of that area the next Draw leaves uncovered: the lattice cells
    // no opaque tile fills, clipped to the area, neighbours in a row joined.
    // Empty when Covers is true.
    virtual std::vector<CVRect> Gaps(int width, int height) const {
        std::vector<CVRect> gaps;
        CoversWith(width, height, false, &gaps);
        return gaps;
    }

protected:
    static void DrawTile(CVDC* dc, int column, int row, const unsigned char* pixels, int length);
    bool CoversWith(int width, int height, bool substitutes, std::vector<CVRect>* gaps) const;
    CGridDataArray* m_pTiles = nullptr;
    CGridShowArray* m_pShow = nullptr;
};

class GridDrawEx : public GridDraw {
public:
    void Draw(CVDC* dc) override;
    bool Covers(int width, int height) const override { return CoversWith(width, height, true, nullptr); }
    std::vector<CVRect> Gaps(int width, int height) const override {
        std::vector<CVRect> gaps;
        CoversWith(width, height, true, &gaps);
        return gaps;
    }
};

class GridReq : public CReqBase {
public:
    GridReq();
    ~GridReq() override;
    GridReq(const GridReq&) = delete;
    GridReq& operator=(const GridReq&) = delete;

    void Update() override;
    virtual void Bind(CGridDataArray* tiles, CGridShowArray* show);
    // A tile that arrived (flag 1: traffic, never drawn as background).
    virtual void OnData(const unsigned char* data, int length, const CVString& key, int level, int flag);
    virtual void CacheLookup(CGridDataArray& tiles);
    // Asks the tile client for the keys; 1 when a request went out.
    virtual int Send(CVArray<CVString>& keys);

    void SetTileClient(CGridHttpClient* client) { m_pClient = client; }
    void SetOfflineCache(COfflineDataCache* offline) { m_pOffline = offline; }
    void SetTileSize(int pixels) { m_nTileSize = pixels; }
    void SetRequestKind(int kind) { m_nKind = kind; }
    void InitGrid(int columns, int rows, int diskCapacity, const CVString& indexName, const CVString& dataName,
                  int alphaPlane, int allocateNow);
    void AllocTileBuffers();
    void FreeTileBuffers();
    void ClearTileLists();
    void ResetTiles();
    bool IsComplete() const { return m_pending.GetSize() == 0; }
    // Tiles of the screen are on their way: the last request for them went
    // out, its reply has not been handed over yet, and no other request has
    // taken the tile client since.
    bool AwaitsTiles() const;
    // The tile client is done with request `requestId` (its reply handed
    // over, or a failure): what it asked for is no longer on its way.
    void OnRequestEnded(int requestId) {
        if (requestId == m_nAwaitedRequest) m_nAwaitedRequest = 0;
    }
    static bool ParseTileKey(const CVString& key, int& column, int& row);

    // The service said it has no tile for the key: it is not asked for again
    // while the map stays at this level.
    void OnAbsent(const CVString& key, int level);
    // The last update had more tiles to ask for than one request carries.
    bool HasDeferredKeys() const { return m_bDeferred; }
    int GetLastRequestId() const { return m_nLastRequestId; }
    void SetLastRequestId(int id) { m_nLastRequestId = id; }
    CGridDataCache& GetMemoryCache() { return m_cache; }
    int GetBufferCount() const { return m_buffers.GetSize(); }
    // Tiles decoded since construction (tests and benchmarks watch it).
    long long GetDecodeCount() const { return m_nDecodes; }

protected:
    void ResetRequestStates();
    void CollectVisibleTiles();
    void ReuseTiles();
    // Decodes the looked-up tiles into their buffers; with `request`, keys of
    // tiles that stay missing go to `keys` and the pending list.
    void DecodeFound(CGridDataArray& missing, CVArray<CVString>* keys, bool forRefresh);
    int DecodeInto(int index, const unsigned char* payload, int length, int level, int& outLength);
    int IndexOf(int column, int row) const;
    bool IsAbsent(int level, int column, int row) const;
    void FreeBuffers();

    CVMapStringToPtr m_states{10};
    CGridDataArray* m_pTiles = nullptr;
    CGridDataArray* m_pPrevTiles = nullptr;
    CGridShowArray* m_pShow = nullptr;
    CGridShowArray* m_pPrevShow = nullptr;
    CGridDataArray m_pending;
    int m_nTileSize = 256;
    CGridDataCache m_cache;
    int m_nColumns = 0;
    int m_nRows = 0;
    CGridHttpClient* m_pClient = nullptr;
    COfflineDataCache* m_pOffline = nullptr;
    int m_nLastRequestId = 0;
    CVArray<void*, void*&> m_buffers;
    int m_bAlphaPlane = 0;
    int m_nBufferSize = 0;
    int m_nKind = 0;

    CVMapStringToPtr m_absent{10};
    int m_nAbsentLevel = -1;
    bool m_bDeferred = false;
    long long m_nDecodes = 0;
    // The request whose reply is awaited, 0 when none is.
    int m_nAwaitedRequest = 0;
};

class GridReqEx : public GridReq {
public:
    GridReqEx();
    ~GridReqEx() override;

    void Update() override;
    void OnData(const unsigned char* data, int length, const CVString& key, int level, int flag) override;
    // The update without network: caches only, then substitutes when asked.
    void RefreshFromCache(int substitutes);

private:
    void BuildShowList();
    void Substitute(int index, bool allowEmptyRecord);

    CVBitmap m_scratchA;
    CVBitmap m_scratchB;
    CVDC m_scratchDC;
    tagSoftBitmap* m_pStockBitmap = nullptr;
};

class CTrafficReq : public GridReq {
public:
    CTrafficReq();
    void Update() override;
    int Send(CVArray<CVString>& keys) override;
    void SetTrafficTime(int day, int time) {
        m_nDay = day;
        m_nTime = time;
    }

private:
    int m_nDay = 0;
    int m_nTime = 0;
};

class CGridLayer : public CMapLayer {
public:
    CGridLayer();
    ~CGridLayer() override;

    void Draw(CVDC* dc) override;
    void Update() override;
    void Show(int shown) override;

    void SetDrawer(GridDraw* drawer);
    void SetRequester(GridReq* requester);
    // Shown, and its tiles cover the context's (0, 0, width, height) (see GridDraw::Covers).
    bool Covers(int width, int height) const { return m_bShow && m_pDraw != nullptr && m_pDraw->Covers(width, height); }
    // Shown: `gaps` gets what its tiles leave uncovered of that area (see
    // GridDraw::Gaps). Not shown: false, and `gaps` is left alone.
    bool Gaps(int width, int height, std::vector<CVRect>& gaps) const {
        if (!m_bShow || m_pDraw == nullptr) return false;
        gaps = m_pDraw->Gaps(width, height);
        return true;
    }
    void SetKeepBuffers(int keep) { m_bKeepBuffers = keep; }
    GridReq* GetRequester() { return m_pReq; }
    CGridDataArray& GetTiles() { return m_tiles; }
    CGridShowArray& GetShowList() { return m_show; }

private:
    CGridDataArray m_tiles;
    CGridShowArray m_show;
    GridDraw* m_pDraw = nullptr;
    GridReq* m_pReq = nullptr;
    int m_bKeepBuffers = 1;
};

// The map control's part for one network message of a tile client: hands
// the tiles that became complete to the requester whose request it is,
// refreshes substitutes from the caches, and on completion clears the
// map-request flag, cancels the connection when tiles were missing, and asks
// again for tiles one request could not carry. Returns the number of tiles
// handed over, or -1 when the message is not this requester's or the body is
// malformed.
int DeliverTiles(CGridHttpClient& client, GridReq& requester, unsigned msg, int requestId, int flag);

}  // namespace mapengine
