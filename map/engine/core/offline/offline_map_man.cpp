/*
 * Downloads offline cities one at a time and keeps their records and block files in step.
 * startNext loads a record from the store into m_current, settles version differences and has the
 * block list built; Continue then works out the next missing tile and requests a batch. OnTileData
 * writes each tile to the file of the first block and counts it. The position within a block is
 * derived only from that count, so tiles must be stored in the order in which batches are built.
 * When no block is left, completeCity saves the record and starts the next city, while a watchdog
 * timer restarts a download that has stalled.
 */
#include "map/engine/core/offline/offline_map_man.h"

#include <cstdio>

#include "map/engine/core/control/engine_root.h"
#include "map/engine/core/offline/offline_import.h"
#include "map/engine/core/storage/offline_data_cache.h"
#include "map/engine/core/storage/offline_record_store.h"
#include "map/engine/core/tiles/grid_http_client.h"
#include "map/engine/runtime/global_man.h"
#include "map/engine/runtime/msg_queue.h"

namespace mapengine {

namespace {

constexpr int kStoreProgress = 7;
constexpr int kStoreNext = 8;
constexpr int kStoreBlockUsers = 9;
constexpr int kStoreNextRemoved = 13;
// Ratios are hundredths of a percent, so 2500 means a quarter done.
constexpr int kComplete = 10000;

CMsgQueue* messageQueue() {
    CVMainGlobalMan* g = GetMainGlobalMan();
    return g == nullptr ? nullptr : g->m_pMsgQueue;
}

// Without a global object or queue the message is dropped silently.
void postMessage(int queue, unsigned msg, int wParam, int lParam) {
    if (CMsgQueue* q = messageQueue()) q->PostMessage(queue, msg, wParam, lParam);
}

// Tests equality only. startNext therefore treats any difference between local and server versions
// as an update, whichever is higher.
bool sameText(const CVString& a, const CVString& b) {
    if (a.GetLength() != b.GetLength()) return false;
    for (int i = 0; i < a.GetLength(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

void copyVersions(COLUpdateElement& to, const COLUpdateElement& from) {
    to.dataVersion = from.dataVersion;
    to.mapVersion = from.mapVersion;
    to.cityVersion = from.cityVersion;
}

// Two ints and the underscore take at most 23 characters, so the buffer always suffices. The same
// form serves as tile key and as block file name.
CVString keyOf(int x, int y) {
    char text[32];
    std::snprintf(text, sizeof text, "%d_%d", x, y);
    return CVString(text);
}

}  // namespace

COfflineMapMan::COfflineMapMan() = default;

COfflineMapMan::~COfflineMapMan() = default;

// A store set on this object takes precedence over the engine root's. The result can be null, so
// callers test it before use.
IOfflineRecordCommands* COfflineMapMan::store() const {
    if (m_pStore != nullptr) return m_pStore;
    CEngineRoot* root = GetEngineRoot();
    return root == nullptr ? nullptr : root->m_pOfflineRecordStore;
}

void COfflineMapMan::SetMapRequestBusy(int busy) {
    if (m_pTileClient != nullptr) m_pTileClient->SetMapRequestFlag(busy);
}

int COfflineMapMan::IsMapRequestBusy() const {
    return m_pTileClient != nullptr ? m_pTileClient->GetMapRequestFlag() : 0;
}

// A zero total makes Continue return early, so no further batch goes out; the block list is kept.
int COfflineMapMan::Reset() {
    m_nTotal = 0;
    return 1;
}

void COfflineMapMan::setTimer(bool armed) {
    CMsgQueue* q = messageQueue();
    if (q == nullptr) return;
    if (armed)
        q->SetTimer(TIMER_ID_OFFLINE_WATCHDOG, kWatchdogMs);
    else
        q->KillTimer(TIMER_ID_OFFLINE_WATCHDOG);
}

int COfflineMapMan::saveProgress() {
    IOfflineRecordCommands* s = store();
    return s == nullptr ? 0 : s->Command(kStoreProgress, &m_current, nullptr);
}

void COfflineMapMan::cancelDownload() {
    if (m_pTileClient != nullptr) m_pTileClient->CancelRequest();
}

// Emptying the block list is what lets startNext run again. A request under way is not cancelled
// here, so callers that must end one call cancelDownload first. The -1 matches no tile count and
// so permits the next retry.
void COfflineMapMan::goIdle() {
    m_blocks.RemoveAll();
    m_batchKeys.RemoveAll();
    m_batchTiles.RemoveAll();
    m_nTotal = 0;
    m_nDone = 0;
    m_nDoneInBlock = 0;
    m_nRetryDone = -1;
    setTimer(false);
}

int COfflineMapMan::Command(int sub, int argument) {
    switch (sub) {
        case kStartNext: return startNext();
        case kSkip:
            // Only the city being downloaded can be skipped; any other id is accepted without
            // effect.
            if (m_current.local.id != argument) return 1;
            cancelDownload();
            goIdle();
            return startNext();
        case kDelete: {
            IOfflineRecordCommands* s = store();
            COLUpdateRecord removed;
            // The city comes from the store's removal list, not from the argument.
            if (s == nullptr || s->Command(kStoreNextRemoved, &removed, nullptr) != 1) return 0;
            if (removed.local.id == m_current.local.id) {
                cancelDownload();
                m_current.local.blockNames.RemoveAll();
                goIdle();
                startNext();
            }
            // Comes after the download of this city has been stopped, so that no new batch is
            // requested for files about to go.
            DeleteUnusedCityFiles(removed.local);
            return 1;
        }
        case kEnable:
            if (argument == 1) {
                // Only a change from disabled to enabled resumes the download. Disabling cancels
                // nothing; Continue merely stops sending batches.
                if (m_enabled.load() != 1) {
                    m_enabled.store(1);
                    Continue(m_nDoneInBlock, 1);
                }
            } else {
                m_enabled.store(0);
            }
            return 1;
        case kImport: {
            if (argument <= 0) return 0;
            IOfflineRecordCommands* s = store();
            if (s == nullptr) return 0;
            // Created on first use and kept, so later imports reuse the store and folders
            // determined then.
            if (m_import == nullptr) {
                CVString base;
                GetOfflineBasePath(base);
                unsigned short documents[512] = {};
                GetModulePath(documents, 512);
                m_import = std::make_unique<COfflinePackageImport>(*s, postMessage, base, CVString(documents));
                m_import->BindEnabled(&m_enabled);
            }
            return m_import->Start(argument);
        }
        case kStop: Stop(); return 1;
        case kWatchdogTick: watchdog(); return 1;
        default: return 1;
    }
}

int COfflineMapMan::startNext() {
    if (m_blocks.GetSize() > 0) return 0;
    IOfflineRecordCommands* s = store();
    COLUpdateElement& l = m_current.local;
    COLUpdateElement& sv = m_current.server;
    // Cleared before the store is asked, so that a failed request does not leave the previous
    // city's id for kSkip or kDelete to match.
    l.id = -1;
    if (s == nullptr || s->Command(kStoreNext, &m_current, nullptr) != 1) return 0;
    if (!sameText(l.dataVersion, sv.dataVersion) || l.updateFlag == 1 || sv.updateFlag == 1) {
        DeleteCityFiles(l);
        l.updateFlag = sv.updateFlag = 0;
        l.ratio = 0;
        // Saved after the files are deleted but before the new versions are copied. If the process
        // ends in between, a differing data version is still on record and the city starts over.
        saveProgress();
        copyVersions(l, sv);
        l.ratio = 0;
    } else if (!sameText(l.mapVersion, sv.mapVersion)) {
        // The block files are kept here; only the version texts are adopted.
        copyVersions(l, sv);
    } else if (!sameText(l.cityVersion, sv.cityVersion)) {
        // The ratio is not reset in this case; Continue recomputes it from the tiles actually
        // held.
        DeleteCityFiles(l);
        copyVersions(l, sv);
    }
    l.state = COLUpdateElement::kDownloading;
    saveProgress();
    if (!BuildBlockList()) return 0;
    // No tile count equals -1, so the first watchdog tick sees progress and stall counting begins
    // with the second.
    m_nLastDone = -1;
    m_nStallTicks = 0;
    m_nRetryDone = -1;
    setTimer(true);
    Continue(m_nDoneInBlock, 1);
    return 1;
}

int COfflineMapMan::ParseBlockName(const CVString& name, int& x, int& y) {
    if (!IsOfflineBlockName(name)) return 0;
    char text[32] = {};
    // At most 31 characters are copied into the zeroed buffer, which keeps the text terminated for
    // sscanf.
    for (int i = 0; i < name.GetLength() && i < 31; ++i) text[i] = static_cast<char>(name[i]);
    return std::sscanf(text, "%d_%d", &x, &y) == 2 ? 1 : 0;
}

// A level has 2^base blocks along each side: 0 to 7 at base 3, 0 to 2047 at base 11.
bool COfflineMapMan::IsBlockInGrid(int base, int x, int y) {
    if (base < 0 || base > 18) return false;
    const long long side = 1LL << base;
    return x >= 0 && y >= 0 && x < side && y < side;
}

// Each level below the base has four times the tiles of the one above. Base 11 with levels 11 to
// 17 gives 1 + 4 + ... + 4096 = 5461; level 18 alone gives 16384. Levels outside the supported
// span give 0.
int COfflineMapMan::BlockTileCount(int base, int first, int last) {
    long long n = 0;
    for (int level = first; level <= last; ++level) {
        const int k = level - base;
        if (k < 0 || k > 14) return 0;
        n += 1LL << (2 * k);
    }
    return n > 0x7FFFFFFF ? 0 : static_cast<int>(n);
}

int COfflineMapMan::adoptBlock(const CVString& name, int base, int first, int last, int x, int y, bool& appended) {
    int present = 0;
    if (m_pDataCache == nullptr || !m_pDataCache->CreateOfflineDat(base, name, first, last, present)) return 0;
    const int count = BlockTileCount(base, first, last);
    // A complete block is not queued, yet its tiles count towards both totals below, so the ratio
    // covers the whole city.
    if (present != count) {
        // Only the first queued block sets the current position; later ones get theirs from
        // refreshFirstBlock when they move up.
        if (m_blocks.GetSize() == 0) {
            m_nBlockX = x;
            m_nBlockY = y;
            m_nDoneInBlock = present;
        }
        m_blocks.Add(tag_GridRisk{base, first, last, x, y});
        appended = true;
    }
    m_nDone += present;
    m_nTotal += count;
    return 1;
}

// Returning 1 with an empty list means that no block needs tiles; if the total is not zero,
// Continue then completes the city at once.
int COfflineMapMan::BuildBlockList() {
    const COLUpdateElement& l = m_current.local;
    if (l.blockNames.GetSize() == 0) return 0;
    m_blocks.RemoveAll();
    m_nDone = 0;
    m_nTotal = 0;
    m_nDoneInBlock = 0;
    for (int i = 0; i < l.blockNames.GetSize(); ++i) {
        int x = 0, y = 0;
        // Names reach file paths and tile keys: anything but two numbers,
        // or a block beyond the map, is skipped.
        if (!ParseBlockName(l.blockNames[i], x, y) || !IsBlockInGrid(l.baseLevel, x, y)) continue;
        bool appended = false;
        bool ok = true;
        // Level 18 has a block file of its own, so such a city queues up to two entries per name,
        // each with its own count.
        if (l.baseLevel == 11) {
            ok = adoptBlock(l.blockNames[i], 11, 11, 17, x, y, appended);
            if (ok && l.endLevel == 18) ok = adoptBlock(l.blockNames[i], 11, 18, 18, x, y, appended);
        } else if (l.baseLevel == 3) {
            ok = adoptBlock(l.blockNames[i], 3, 3, 10, x, y, appended);
        }
        if (!ok) {
            // A block file that cannot be made: the city is not started,
            // rather than finished without the block.
            m_blocks.RemoveAll();
            m_nDone = m_nTotal = m_nDoneInBlock = 0;
            return 0;
        }
    }
    return 1;
}

int COfflineMapMan::refreshFirstBlock() {
    if (m_blocks.GetSize() == 0) return 0;
    const tag_GridRisk& b = m_blocks[0];
    m_nBlockX = b.x;
    m_nBlockY = b.y;
    m_nDoneInBlock = 0;
    // The next block may hold tiles already (a resumed download): it goes on
    // after them, as its file expects.
    int present = 0;
    if (m_pDataCache != nullptr &&
        m_pDataCache->CreateOfflineDat(b.baseLevel, keyOf(b.x, b.y), b.firstLevel, b.lastLevel, present))
        m_nDoneInBlock = present;
    return 1;
}

// doneInBlock goes both ways: when a block is dropped it returns the count the next block's file
// already holds, so the caller continues in the right place.
int COfflineMapMan::DropFinishedBlock(int& doneInBlock) {
    if (m_blocks.GetSize() == 0) return 1;
    const tag_GridRisk& b = m_blocks[0];
    if (doneInBlock != BlockTileCount(b.baseLevel, b.firstLevel, b.lastLevel)) return 0;
    m_blocks.RemoveAt(0);
    m_nDoneInBlock = 0;
    refreshFirstBlock();
    doneInBlock = m_nDoneInBlock;
    return 1;
}

// Turns a tile count into a position by taking off whole levels. In a block of levels 11 to 17
// with 7 tiles done, level 11 takes 1 and level 12 takes 4, leaving 2 for level 13. There side is
// 4, so the next tile is column 0, row 2 of the block. Running past the last level returns 0.
int COfflineMapMan::LocateNextTile(int doneInBlock) {
    if (m_blocks.GetSize() == 0) return 0;
    const tag_GridRisk& b = m_blocks[0];
    int n = doneInBlock;
    int level = b.firstLevel;
    for (;;) {
        m_nLevel = level;
        if (n <= 0) break;
        const long long per = 1LL << (2 * (level - b.baseLevel));
        if (n < per) break;
        n -= static_cast<int>(per);
        ++level;
        if (level > b.lastLevel) return 0;
    }
    if (n < 0) return 0;
    const int side = 1 << (m_nLevel - b.baseLevel);
    m_nXFirst = m_nBlockX * side;
    m_nXLast = m_nXFirst + side - 1;
    m_nYFirst = m_nBlockY * side;
    m_nYLast = m_nYFirst + side - 1;
    // y advances fastest, column by column; BuildBatch must walk the same way.
    m_nNextX = m_nXFirst + n / side;
    m_nNextY = m_nYFirst + n % side;
    return 1;
}

void COfflineMapMan::BuildBatch() {
    m_batchTiles.RemoveAll();
    for (int x = m_nNextX; x <= m_nXLast && m_batchTiles.GetSize() < kBatchTiles; ++x) {
        // Only the first column starts at the next missing row; the others start at the top. The
        // bounds belong to one level, so a batch never mixes levels.
        for (int y = x == m_nNextX ? m_nNextY : m_nYFirst; y <= m_nYLast && m_batchTiles.GetSize() < kBatchTiles; ++y)
            m_batchTiles.Add(tagOfflineBatchTile{m_nLevel, x, y});
    }
    if (m_batchTiles.GetSize() == 0) return;
    m_batchKeys.RemoveAll();
    for (int i = 0; i < m_batchTiles.GetSize(); ++i) m_batchKeys.Add(keyOf(m_batchTiles[i].x, m_batchTiles[i].y));
}

void COfflineMapMan::SendBatch(int complete) {
    if (m_pTileClient == nullptr || m_batchKeys.GetSize() == 0 || m_batchTiles.GetSize() == 0) return;
    if (IsMapRequestBusy()) return;
    // The request number advances only when the client accepts, so a refused request leaves it
    // free for the next attempt.
    if (m_pTileClient->Request(3, m_batchTiles[0].level, 0, 0, m_batchKeys, m_nRequestId + 1, complete)) ++m_nRequestId;
}

void COfflineMapMan::Continue(int doneInBlock, int complete) {
    // The test for a zero total also guards the division below.
    if (IsImporting() || m_enabled.load() != 1 || IsMapRequestBusy() || m_nTotal == 0) return;
    COLUpdateElement& l = m_current.local;
    // Widened because an int product would overflow from 214749 tiles on. 5461 of 21845 tiles give
    // 2499, as the fraction is cut off.
    const int ratio = static_cast<int>(static_cast<long long>(m_nDone) * kComplete / m_nTotal);
    if (ratio != l.ratio) {
        l.ratio = ratio;
        saveProgress();
    }
    int d = doneInBlock;
    DropFinishedBlock(d);
    if (m_blocks.GetSize() == 0) {
        completeCity();
        return;
    }
    if (LocateNextTile(d)) {
        BuildBatch();
        SendBatch(complete);
    }
}

void COfflineMapMan::completeCity() {
    COLUpdateElement& l = m_current.local;
    COLUpdateElement& s = m_current.server;
    // With a newer data or map version the whole server element replaces the local one, block
    // names included, before both are marked finished.
    if (!sameText(l.dataVersion, s.dataVersion) || !sameText(l.mapVersion, s.mapVersion)) l = s;
    l.ratio = s.ratio = kComplete;
    l.state = s.state = COLUpdateElement::kFinished;
    l.updateFlag = s.updateFlag = 0;
    // Must come before startNext, which loads the next city into m_current.
    saveProgress();
    goIdle();
    startNext();
}

int COfflineMapMan::OnTileData(const unsigned char* data, int length, const CVString& key, int level) {
    if (m_blocks.GetSize() == 0 || m_pDataCache == nullptr) return 0;
    const tag_GridRisk& b = m_blocks[0];
    if (!m_pDataCache->WriteGridData(b.baseLevel, key, b.firstLevel, b.lastLevel, level, data, length)) {
        // The file may hold another count than this manager thinks (changed
        // meanwhile): go on from what it holds.
        int present = 0;
        if (m_pDataCache->CreateOfflineDat(b.baseLevel, keyOf(b.x, b.y), b.firstLevel, b.lastLevel, present) &&
            present != m_nDoneInBlock) {
            // The city total moves by the same difference: if 10 tiles were assumed and the file
            // holds 8, both counts drop by 2. The refused tile itself is not counted.
            m_nDone += present - m_nDoneInBlock;
            m_nDoneInBlock = present;
        }
        return 0;
    }
    ++m_nDoneInBlock;
    ++m_nDone;
    return 1;
}

// Allows one retry per tile count. Another failure without a stored tile in between waits until
// the watchdog resets m_nRetryDone.
void COfflineMapMan::RetryAfterFailure(int complete) {
    if (m_nRetryDone == m_nDone) return;
    m_nRetryDone = m_nDone;
    Continue(m_nDoneInBlock, complete);
}

int COfflineMapMan::OnTimer(unsigned msg, int wParam) {
    if (msg != EMSG_TIMER || wParam != TIMER_ID_OFFLINE_WATCHDOG) return 0;
    // The tick is only posted here; the check runs when the message comes back through Command as
    // kWatchdogTick.
    postMessage(MSG_QUEUE_ENGINE, EMSG_OFFLINE_CMD, kWatchdogTick, 0);
    return 1;
}

void COfflineMapMan::watchdog() {
    if (m_blocks.GetSize() == 0 || m_enabled.load() != 1) return;
    if (m_nDone != m_nLastDone) {
        m_nStallTicks = 0;
    } else {
        // A pending request gets kStallTicks ticks without a new tile; when none is pending, the
        // first such tick restarts the download.
        if (IsMapRequestBusy() && ++m_nStallTicks < kStallTicks) return;
        m_nStallTicks = 0;
        cancelDownload();
        // The flag must be cleared before Continue, which returns at once while it is set.
        SetMapRequestBusy(0);
        m_nRetryDone = -1;
        Continue(m_nDoneInBlock, 1);
    }
    m_nLastDone = m_nDone;
}

void COfflineMapMan::Stop() {
    if (!IsMapRequestBusy()) cancelDownload();
    goIdle();
}

void COfflineMapMan::removeBlockFiles(const COLUpdateElement& e, bool onlyUnused) {
    if (m_pDataCache == nullptr) return;
    IOfflineRecordCommands* s = onlyUnused ? store() : nullptr;
    // Without a store there is no telling which blocks are still in use, so nothing is removed.
    if (onlyUnused && s == nullptr) return;
    for (int i = 0; i < e.blockNames.GetSize(); ++i) {
        int x = 0, y = 0;
        CVString name = e.blockNames[i];
        if (!ParseBlockName(name, x, y)) continue;
        // Any answer but 0 keeps the file.
        if (onlyUnused && s->Command(kStoreBlockUsers, &name, nullptr) != 0) continue;
        if (e.baseLevel == 11) {
            m_pDataCache->RemoveBlockFile(name);
            if (e.endLevel == 18) m_pDataCache->RemoveBlockFile(name + "_18");
        } else if (e.baseLevel == 3) {
            m_pDataCache->RemoveBlockFile(name);
        }
    }
}

// Removes block files even when other cities use them, since startNext needs them fetched afresh.
void COfflineMapMan::DeleteCityFiles(const COLUpdateElement& e) { removeBlockFiles(e, false); }

void COfflineMapMan::DeleteUnusedCityFiles(const COLUpdateElement& e) { removeBlockFiles(e, true); }

}  // namespace mapengine
