#pragma once

// The offline map manager: downloads whole cities of raster tiles into the
// offline block files, block by block and in batches of at most 10 tiles of
// one level, through the map control's tile client, and owns the import of
// offline packages. The record store says what to do by posting
// EMSG_OFFLINE_CMD to the engine queue; the map control hands over the tile
// replies of offline requests and the tile client's failures.
//
// Threads: everything but OnTimer runs on the thread that dispatches the
// engine queue. OnTimer runs on the timer thread inside the timer lock: it
// only posts the watchdog tick (sub-command kWatchdogTick) to the engine
// queue, so the watchdog itself, and the timer it may kill or arm, run on the
// engine thread. The import thread shares enabled and importing, which are
// atomics; it reaches the store only through the store's own lock.
//
// An idle manager (nothing started, a city completed, stopped or skipped)
// has no block and a total of 0, so no late reply or map request completes a
// city twice.

#include <atomic>
#include <memory>

#include "map/engine/core/offline/offline_package_import.h"
#include "map/engine/runtime/containers.h"
#include "map/engine/search/offline_records.h"

namespace mapengine {

class CGridHttpClient;
class COfflineDataCache;

// One incomplete tile block: the level at which the block is one tile, the
// levels it holds, and its block column and row.
struct tag_GridRisk {
    int baseLevel = 0;
    int firstLevel = 0;
    int lastLevel = 0;
    int x = 0;
    int y = 0;
};

// One tile of the batch in flight.
struct tagOfflineBatchTile {
    int level = 0;
    int x = 0;
    int y = 0;
};

class COfflineMapMan {
public:
    enum : int {
        kStartNext = 1,
        kSkip = 2,
        kDelete = 3,
        kEnable = 12,
        kImport = 14,
        kStop = 21,
        // Posted by OnTimer: the watchdog runs on the engine thread.
        kWatchdogTick = 1005,
    };
    static constexpr int kFirstRequestId = 1000000;
    static constexpr int kBatchTiles = 10;
    static constexpr unsigned kWatchdogMs = 8000;
    // Watchdog ticks a map request may hold the tile client before the
    // download pre-empts it.
    static constexpr int kStallTicks = 3;

    // Starts disabled (the client identity never enables downloading).
    COfflineMapMan();
    ~COfflineMapMan();
    COfflineMapMan(const COfflineMapMan&) = delete;
    COfflineMapMan& operator=(const COfflineMapMan&) = delete;

    void SetTileClient(CGridHttpClient* client) { m_pTileClient = client; }
    void SetDataCache(COfflineDataCache* cache) { m_pDataCache = cache; }
    // The record store; without one set, the engine root's.
    void SetRecordStore(IOfflineRecordCommands* store) { m_pStore = store; }
    void SetMapRequestBusy(int busy);
    int IsMapRequestBusy() const;
    int Reset();

    // EMSG_OFFLINE_CMD (sub-command, argument) -> 0/1.
    int Command(int sub, int argument);
    // Timer thread: EMSG_TIMER 1005 posts the watchdog tick; 1 when posted.
    int OnTimer(unsigned msg, int wParam);
    void Continue(int doneInBlock, int complete);
    // Stores one received tile of the first block; 1 when stored.
    int OnTileData(const unsigned char* data, int length, const CVString& key, int level);
    // After a failed or short batch: sends again from the first tile not
    // stored, once per point of progress; further retries wait for the
    // watchdog, so a service that keeps failing is not asked in a tight loop.
    void RetryAfterFailure(int complete);

    int BuildBlockList();
    int DropFinishedBlock(int& doneInBlock);
    int LocateNextTile(int doneInBlock);
    void BuildBatch();
    void SendBatch(int complete);
    void Stop();
    void DeleteCityFiles(const COLUpdateElement& e);
    void DeleteUnusedCityFiles(const COLUpdateElement& e);
    // X and Y of "X_Y"; 0 for anything that is not a block name.
    static int ParseBlockName(const CVString& name, int& x, int& y);
    // Whether block X, Y of base level `base` lies in the map: every tile
    // the map can show at a level L has its column and row below 2^L, and a
    // block within that keeps its tiles' numbers within an int at any level.
    static bool IsBlockInGrid(int base, int x, int y);
    // Tiles of a block of base level `base` from level `first` to `last`.
    static int BlockTileCount(int base, int first, int last);

    int GetRequestId() const { return m_nRequestId; }
    int IsEnabled() const { return m_enabled.load(); }
    int IsImporting() const { return m_import != nullptr && m_import->IsImporting(); }
    int IsImportBusy() const { return m_import != nullptr && m_import->IsImportBusy(); }
    int GetDoneInBlock() const { return m_nDoneInBlock; }
    int GetDone() const { return m_nDone; }
    int GetTotal() const { return m_nTotal; }
    int GetLevel() const { return m_nLevel; }
    int GetNextX() const { return m_nNextX; }
    int GetNextY() const { return m_nNextY; }
    const CVArray<tag_GridRisk>& Blocks() const { return m_blocks; }
    const CVArray<tagOfflineBatchTile>& BatchTiles() const { return m_batchTiles; }
    const CVArray<CVString>& BatchKeys() const { return m_batchKeys; }
    const COLUpdateRecord& Current() const { return m_current; }
    // The import (null until the first import command); waits for tests.
    COfflinePackageImport* Import() { return m_import.get(); }
    // Ends a running import early and waits for its thread (the engine's
    // stop and release); the next import command starts again.
    void AbandonImport() {
        if (m_import != nullptr) m_import->Abandon();
    }

private:
    int startNext();
    void watchdog();
    void completeCity();
    void goIdle();
    void cancelDownload();
    int saveProgress();
    int adoptBlock(const CVString& name, int base, int first, int last, int x, int y, bool& appended);
    int refreshFirstBlock();
    IOfflineRecordCommands* store() const;
    void setTimer(bool armed);
    void removeBlockFiles(const COLUpdateElement& e, bool onlyUnused);

    int m_nStallTicks = 0;
    COLUpdateRecord m_current;
    CGridHttpClient* m_pTileClient = nullptr;
    COfflineDataCache* m_pDataCache = nullptr;
    IOfflineRecordCommands* m_pStore = nullptr;
    CVArray<tag_GridRisk> m_blocks;
    int m_nDone = 0;
    int m_nTotal = 0;
    int m_nLevel = 0;
    int m_nXFirst = 0;
    int m_nXLast = 0;
    int m_nYFirst = 0;
    int m_nYLast = 0;
    int m_nNextX = 0;
    int m_nNextY = 0;
    CVArray<CVString> m_batchKeys;
    CVArray<tagOfflineBatchTile> m_batchTiles;
    int m_nBlockX = 0;
    int m_nBlockY = 0;
    std::atomic<int> m_enabled{0};
    int m_nDoneInBlock = 0;
    int m_nLastDone = -1;
    int m_nRequestId = kFirstRequestId;
    // Progress (done) at the last immediate retry; -1 when none is pending.
    int m_nRetryDone = -1;
    std::unique_ptr<COfflinePackageImport> m_import;
};

}  // namespace mapengine
