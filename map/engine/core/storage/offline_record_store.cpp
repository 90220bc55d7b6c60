/*
 * Keeps the list of offline cities, the download queue, the removed cities and a count of users
 * per tile block in memory, and mirrors the lasting part to small JSON files. Work enters through
 * Command, which runs one command under m_mutex. A change to the cities or the log only queues the
 * new file text; Command takes that text under the lock and writes it after releasing it. The
 * version file and the replaced city lists are written at once, since their result decides what
 * happens next. Other parts of the engine learn of changes through posted messages.
 */
#include "map/engine/core/storage/offline_record_store.h"

#include <cstdint>

#include "map/engine/core/storage/offline_file.h"
#include "map/engine/core/storage/offline_ver_datset.h"
#include "map/engine/runtime/msg_queue.h"
#include "map/engine/runtime/vfile.h"
#include "map/engine/search/search_man.h"

namespace mapengine {

namespace {

// Progress is written to the city file only in steps of more than 1 %.
constexpr int kSaveStep = 100;
constexpr int kHighDpi = 180;

// Copies the name into a standard string that can serve as key of m_blockRefs; a string without
// data becomes the empty key.
std::u16string key(const CVString& s) {
    const unsigned short* d = s.GetData();
    return d == nullptr ? std::u16string() : std::u16string(reinterpret_cast<const char16_t*>(d), s.GetLength());
}

bool contains(const CVArray<CVString>& names, const CVString& name) {
    for (int i = 0; i < names.GetSize(); ++i)
        if (names[i].Compare(name.GetData()) == 0) return true;
    return false;
}

// One element's members; prefix is "l" (local) or "s" (server).
void appendElement(CVString& out, const COLUpdateElement& e, const char* p) {
    // Both halves of a record share one JSON object, so the prefix keeps their members apart: the
    // id is "li" in the local half and "si" in the server half.
    auto k = [p](const char* name) { return std::string(p) + name; };
    AppendQuotedInt(out, k("i").c_str(), e.id);
    out += ",";
    AppendQuoted(out, k("n").c_str(), e.name);
    out += ",";
    AppendBareInt(out, k("r").c_str(), e.ratio);
    out += ",";
    AppendBareInt(out, k("u").c_str(), e.size);
    out += ",";
    AppendBareInt(out, k("l").c_str(), e.state);
    out += ",";
    AppendBareInt(out, k("x").c_str(), e.x);
    out += ",";
    AppendBareInt(out, k("y").c_str(), e.y);
    out += ",";
    AppendQuoted(out, k("dv").c_str(), e.dataVersion);
    out += ",";
    AppendQuoted(out, k("mv").c_str(), e.mapVersion);
    out += ",";
    AppendQuotedInt(out, k("b").c_str(), e.baseLevel);
    out += ",";
    AppendQuotedInt(out, k("s").c_str(), e.startLevel);
    out += ",";
    AppendQuotedInt(out, k("e").c_str(), e.endLevel);
    out += ",";
    AppendQuoted(out, k("cv").c_str(), e.cityVersion);
    out += ",";
    AppendQuotedInt(out, k("up").c_str(), e.updateFlag);
    // The array of block names is left open at the end; saveOfflineUpdate writes the closing
    // bracket, because what follows it differs between the two halves.
    out += ",\"";
    out += k("t").c_str();
    out += "\":\r\n  [\r\n";
    for (int i = 0; i < e.blockNames.GetSize(); ++i) {
        out += "    {";
        AppendQuoted(out, "d", e.blockNames[i]);
        out += i + 1 < e.blockNames.GetSize() ? "},\r\n" : "}\r\n";
    }
}

// false when the element has no id.
bool readElement(const cJSON* o, COLUpdateElement& e, const char* p) {
    auto k = [p](const char* name) { return std::string(p) + name; };
    // The id is the one member that must be there. Any other that is absent keeps the value the
    // element came with, since the getters leave it untouched.
    if (!JsonInt(o, k("i").c_str(), e.id)) return false;
    JsonText(o, k("n").c_str(), e.name);
    JsonInt(o, k("r").c_str(), e.ratio);
    JsonInt(o, k("u").c_str(), e.size);
    JsonInt(o, k("l").c_str(), e.state);
    JsonInt(o, k("x").c_str(), e.x);
    JsonInt(o, k("y").c_str(), e.y);
    JsonText(o, k("dv").c_str(), e.dataVersion);
    JsonText(o, k("mv").c_str(), e.mapVersion);
    JsonInt(o, k("b").c_str(), e.baseLevel);
    JsonInt(o, k("s").c_str(), e.startLevel);
    JsonInt(o, k("e").c_str(), e.endLevel);
    JsonText(o, k("cv").c_str(), e.cityVersion);
    JsonInt(o, k("up").c_str(), e.updateFlag);
    const cJSON* blocks = cJSON_GetObjectItemCaseSensitive(o, k("t").c_str());
    const cJSON* b = nullptr;
    if (cJSON_IsArray(blocks)) {
        cJSON_ArrayForEach(b, blocks) {
            // Block names become file names: a stored one is checked like
            // one from a reply.
            CVString name;
            if (JsonText(b, "d", name) && IsOfflineBlockName(name)) e.blockNames.Add(name);
        }
    }
    // The ratio just read is the one on disk, so the next save step is counted from it.
    e.lastSavedRatio = e.ratio;
    return true;
}

}  // namespace

COfflineRecordStore::COfflineRecordStore(const CVString& folder, Poster post, CSearchMan* search, CVerDatset* datset)
    : m_strFolder(folder), m_post(std::move(post)), m_pSearchMan(search), m_pDatset(datset) {
    m_mutex.Create();
    m_saveMutex.Create();
    // Both mutexes must exist before this point. The loaders change the same lists as the commands
    // and so run under the same lock.
    CVMutexLock lock(m_mutex);
    loadOfflineVersion();
    loadOfflineUpdate();
    loadOfflineWifilog();
}

COfflineRecordStore::~COfflineRecordStore() {
    PendingSave saves[kSavedFiles];
    {
        CVMutexLock lock(m_mutex);
        // Progress smaller than one save step is held in memory alone; this last save brings it to
        // the file.
        saveOfflineUpdate();
        takeSaves(saves);
    }
    writeSaves(saves);
}

// The damaged file has to be moved before the next save replaces it. m_loadError gathers the
// names, parted by ", ", when several files are damaged.
void COfflineRecordStore::noteDamaged(const char* fileName) {
    KeepDamagedFile(m_strFolder + fileName);
    if (!m_loadError.empty()) m_loadError += ", ";
    m_loadError += fileName;
}

int COfflineRecordStore::Command(int command, void* argument, void* out) {
    PendingSave saves[kSavedFiles];
    int result;
    {
        CVMutexLock lock(m_mutex);
        result = runCommand(command, argument, out);
        // Taken under the same lock as the command, so the text matches the state the command
        // left. The disk is written after the lock is gone, and other commands need not wait for
        // it.
        takeSaves(saves);
    }
    writeSaves(saves);
    return result;
}

// A later text replaces an earlier one for the same file, since each holds the whole list. The
// number rises with every save of either file; 0 marks an empty slot.
void COfflineRecordStore::queueSave(SavedFile file, const CVString& text) {
    m_pending[file].text = text;
    m_pending[file].sequence = ++m_saves;
}

void COfflineRecordStore::takeSaves(PendingSave (&saves)[kSavedFiles]) {
    for (int i = 0; i < kSavedFiles; ++i) {
        saves[i] = m_pending[i];
        m_pending[i] = PendingSave();
    }
}

void COfflineRecordStore::writeSaves(PendingSave (&saves)[kSavedFiles]) {
    // The order must follow SavedFile, whose values index this table as well as the saves and
    // m_written.
    static const char* const kNames[kSavedFiles] = {kUpdateFile, kWifilogFile};
    bool any = false;
    for (const PendingSave& save : saves) any = any || save.sequence != 0;
    // A command that changed nothing leaves here without waiting for a write in progress.
    if (!any) return;
    CVMutexLock lock(m_saveMutex);
    for (int i = 0; i < kSavedFiles; ++i) {
        // Two threads can arrive here in the opposite order of their commands. If save 8 of a file
        // was written first, save 7 finds m_written at 8 and is skipped, so an older list does not
        // replace a newer one.
        if (saves[i].sequence <= m_written[i]) continue;
        WriteOfflineText(m_strFolder + kNames[i], saves[i].text);
        m_written[i] = saves[i].sequence;
    }
}

int COfflineRecordStore::runCommand(int command, void* argument, void* out) {
    // The command decides what `argument` points to: an int, a string, a record or a list. A null
    // pointer reads as id 0 here.
    auto id = [argument] { return argument == nullptr ? 0 : *static_cast<int*>(argument); };
    auto record = [argument] { return static_cast<COLUpdateRecord*>(argument); };
    switch (command) {
        case kQueue: return queueCity(id());
        case kPause: return pauseCity(id());
        case kRemove: return removeCity(id());
        case kCityList:
            // Hands out the store's own list and not a copy. The lock is gone when Command
            // returns, so the pointer is good only while no other command changes the list.
            if (out != nullptr) *static_cast<CVArray<COLUpdateRecord>**>(out) = &m_cities;
            return 1;
        case kFind: {
            if (argument == nullptr) return 0;
            const int i = find(record()->local.id);
            if (i < 0) return 0;
            // Points into m_cities; adding or removing a city can make it invalid.
            if (out != nullptr) *static_cast<COLUpdateRecord**>(out) = &m_cities[i];
            return 1;
        }
        case kAddOrUpdate: return argument == nullptr ? 0 : addOrUpdateCity(*record());
        case kProgress: return argument == nullptr ? 0 : updateProgress(*record());
        case kNext: return argument == nullptr ? 0 : takeNextQueued(*record());
        case kBlockUsers: {
            if (argument == nullptr) return 0;
            // Blocks without users have no entry, so absence and a count of 0 mean the same to the
            // caller.
            const auto it = m_blockRefs.find(key(*static_cast<CVString*>(argument)));
            return it == m_blockRefs.end() ? 0 : it->second;
        }
        case kHotCities:
            // The file is read again only after it was replaced. The flag is cleared even when
            // loading fails; the list is then empty until the next replacement.
            if (m_nHotReload) loadList(kHotcityFile, m_hotCities);
            m_nHotReload = 0;
            if (out != nullptr) *static_cast<CVArray<COLSearchRecord>**>(out) = &m_hotCities;
            return 1;
        case kSearch:
            findOfflineCities(argument == nullptr ? CVString() : *static_cast<CVString*>(argument));
            if (out != nullptr) *static_cast<CVArray<COLSearchRecord>**>(out) = &m_searchResult;
            return 1;
        case kNextRemoved:
            // Removed cities are handed out one per call, the earliest first, until 0 tells that
            // none is left.
            if (argument == nullptr || m_removed.GetSize() == 0) return 0;
            *record() = m_removed[0];
            m_removed.RemoveAt(0);
            return 1;
        case kLog: return addWifiLog(id());
        case kSetVersion: return argument == nullptr ? 0 : setVersion(*static_cast<COLVersionRecord*>(argument));
        case kGetVersion:
            if (argument == nullptr) return 0;
            *static_cast<COLVersionRecord*>(argument) = m_version;
            return 1;
        case kMerge:
            return argument == nullptr ? 0 : mergeServerCities(*static_cast<CVArray<COLUpdateRecord>*>(argument));
        case kReplaceHotCities:
            // For the two replace commands `out` is no pointer: it carries the length of the bytes
            // in `argument`.
            return replaceList(kHotcityFile, argument, static_cast<int>(reinterpret_cast<intptr_t>(out)), m_nHotReload);
        case kReplaceSearchCities: {
            const int done =
                replaceList(kSearchFile, argument, static_cast<int>(reinterpret_cast<intptr_t>(out)), m_nSearchReload);
            // The version is recorded only once the new list is in place.
            if (done && m_pDatset != nullptr) m_pDatset->MarkUpdated(CVString(kSearchFile));
            return done;
        }
        case kClear: clearAll(); return 1;
        case kIsSearchCity: return hasOfflineSearchCity(id());
        default: return 0;
    }
}

// Looks at the local id. A new city starts with its local half copied from the server half, so a
// server id can be looked up here too.
int COfflineRecordStore::find(int id) const {
    for (int i = 0; i < m_cities.GetSize(); ++i)
        if (m_cities[i].local.id == id) return i;
    return -1;
}

void COfflineRecordStore::post(int queue, unsigned msg, int wParam, int lParam) {
    if (m_post) m_post(queue, msg, wParam, lParam);
}

// Cities can share blocks, so each name is counted once per city that lists it. Called when a city
// enters m_cities; takeOutCity undoes it with the same names.
void COfflineRecordStore::addReferences(const COLUpdateElement& e) {
    for (int i = 0; i < e.blockNames.GetSize(); ++i) ++m_blockRefs[key(e.blockNames[i])];
}

void COfflineRecordStore::dropReferences(const COLUpdateElement& e) {
    for (int i = 0; i < e.blockNames.GetSize(); ++i) {
        const auto it = m_blockRefs.find(key(e.blockNames[i]));
        if (it == m_blockRefs.end()) continue;
        // A block shared by two cities goes from 2 to 1 and stays; when the second city leaves, 0
        // is reached and the entry goes.
        if (--it->second <= 0) m_blockRefs.erase(it);
    }
}

int COfflineRecordStore::queueCity(int id) {
    const int p = find(id);
    if (p < 0) return 0;
    // Set before the record is put in the queue, so that the queued entry carries the new state
    // too.
    m_cities[p].local.state = COLUpdateElement::kQueued;
    m_queue.Add(m_cities[p]);
    post(MSG_QUEUE_ENGINE, EMSG_OFFLINE_CMD, 1, 0);
    saveOfflineUpdate();
    return 1;
}

int COfflineRecordStore::pauseCity(int id) {
    const int p = find(id);
    if (p < 0) return 0;
    m_cities[p].local.state = COLUpdateElement::kPaused;
    // A city that takeNextQueued has handed out is no longer in the queue. For it this loop finds
    // nothing, and the message posted below carries the id to the engine.
    for (int i = 0; i < m_queue.GetSize(); ++i) {
        if (m_queue[i].local.id != id) continue;
        m_queue.RemoveAt(i);
        break;
    }
    post(MSG_QUEUE_ENGINE, EMSG_OFFLINE_CMD, 2, id);
    saveOfflineUpdate();
    return 1;
}

int COfflineRecordStore::removeCity(int id) {
    if (!takeOutCity(id)) return 0;
    saveOfflineUpdate();
    return 1;
}

// Takes the city out of queue and list without saving, so that applyCity can use it as one step of
// a larger change; removeCity adds the save.
bool COfflineRecordStore::takeOutCity(int id) {
    bool dropped = false;
    for (int i = 0; i < m_queue.GetSize(); ++i) {
        if (m_queue[i].local.id != id) continue;
        m_queue.RemoveAt(i);
        dropped = true;
        break;
    }
    const int p = find(id);
    // A city found in the queue alone has no references to drop and nothing to hand on as removed,
    // but still counts as taken out.
    if (p < 0) return dropped;
    // References and m_removed need the record, so both come before RemoveAt makes the index
    // invalid.
    dropReferences(m_cities[p].local);
    m_removed.Add(m_cities[p]);
    m_cities.RemoveAt(p);
    post(MSG_QUEUE_ENGINE, EMSG_OFFLINE_CMD, 3, id);
    return true;
}

int COfflineRecordStore::takeNextQueued(COLUpdateRecord& r) {
    // With an empty queue r stays as the caller passed it, and its own id is looked up below.
    if (m_queue.GetSize() > 0) {
        r = m_queue[0];
        m_queue.RemoveAt(0);
    }
    const int p = find(r.local.id);
    // The city may have left the list while it waited. Its queue entry is used up all the same,
    // and 0 tells the caller to go on.
    if (p < 0) return 0;
    // Not saved: loadOfflineUpdate puts waiting and downloading cities back in the queue alike, so
    // the file need not tell them apart.
    m_cities[p].local.state = COLUpdateElement::kDownloading;
    return 1;
}

int COfflineRecordStore::addOrUpdateCity(COLUpdateRecord& r) {
    applyCity(r);
    saveOfflineUpdate();
    return 1;
}

// Three cases: a record finished on both sides replaces the stored city and moves to the front, a
// known city gets the new server half, and an unknown one is queued for download. Saving is left
// to the caller, so a whole list can be applied as one change.
void COfflineRecordStore::applyCity(COLUpdateRecord& r) {
    if (r.server.state == COLUpdateElement::kFinished && r.local.state == COLUpdateElement::kFinished) {
        // Taken out and put in again in memory only: the file goes from the
        // old entry to the new one in one save, never through a list
        // without the city.
        takeOutCity(r.local.id);
        m_cities.InsertAt(0, r);
        addReferences(r.local);
        return;
    }
    const int p = find(r.server.id);
    if (p >= 0) {
        // The local half stays, since it holds the city's own state, progress and block names,
        // which news from the server does not change.
        m_cities[p].server = r.server;
        return;
    }
    r.local = r.server;
    r.local.state = COLUpdateElement::kQueued;
    m_queue.Add(r);
    // New cities go to the front of the list but to the end of the queue. Adding 5, 6 and 7 gives
    // the list 7, 6, 5 and the queue 5, 6, 7; loadOfflineUpdate walks the list from its end and so
    // rebuilds the same queue.
    m_cities.InsertAt(0, r);
    addReferences(r.local);
}

int COfflineRecordStore::updateProgress(const COLUpdateRecord& r) {
    const int p = find(r.local.id);
    if (p < 0) return 0;
    COLUpdateRecord& stored = m_cities[p];
    // The ratio in memory follows each report; the rest of the record is taken over only together
    // with a save.
    stored.local.ratio = r.local.ratio;
    // Must be worked out before the stored record is overwritten, or the change to finished could
    // not be seen. It forces a save however small the last step was.
    const bool justFinished =
        r.local.state == COLUpdateElement::kFinished && stored.local.state != COLUpdateElement::kFinished;
    // Ratios count hundredths of a percent. With 1200 last saved, 1300 is not written yet and 1301
    // is.
    if (justFinished || r.local.ratio - stored.local.lastSavedRatio > kSaveStep) {
        stored = r;  // keeps the stored last saved ratio
        stored.local.lastSavedRatio = stored.local.ratio;
        saveOfflineUpdate();
    }
    // Sent for each report, saved or not, so the display moves in finer steps than the file.
    post(MSG_QUEUE_UI, EMSG_OFFLINE_STATE, 0, r.local.id);
    return 1;
}

// The first loop compares and sets update flags, the second applies the records. The comparison
// has to come first, because applyCity replaces the stored server half and with it the versions
// compared here. `records` is changed in place, so the caller sees the flags.
int COfflineRecordStore::mergeServerCities(CVArray<COLUpdateRecord>& records) {
    bool newCity = false;
    bool update = false;
    for (int i = 0; i < records.GetSize(); ++i) {
        COLUpdateRecord& r = records[i];
        const int p = find(r.server.id);
        // An update can be offered only for a finished city. Others lose the flag, and an unknown
        // one is noted, because applying it fills the queue.
        if (p < 0 || m_cities[p].local.state != COLUpdateElement::kFinished) {
            r.local.updateFlag = r.server.updateFlag = 0;
            if (p < 0) newCity = true;
            continue;
        }
        const COLUpdateRecord& stored = m_cities[p];
        const int city = CompareVersions(r.server.cityVersion, stored.server.cityVersion);
        const int data = CompareVersions(r.server.dataVersion, stored.server.dataVersion);
        const int map = CompareVersions(r.server.mapVersion, stored.server.mapVersion);
        // With all three versions equal and the record below 10000 (100 %), nothing is new and the
        // stored record takes its place. Its local half is finished, so the next line ends the
        // check and its flags stay as they were.
        if (city == 0 && data == 0 && map == 0 && r.local.ratio != 10000) r = stored;
        if (r.local.state == COLUpdateElement::kFinished) continue;
        // A newer city or data version is enough for an update. A newer map version alone counts
        // only if the server lists a block the local half lacks: with local blocks a and b, a
        // server list of a and b gives no mark, one of a, b and c does.
        bool mark = city > 0 || data > 0;
        if (!mark && map > 0) {
            for (int b = 0; b < r.server.blockNames.GetSize() && !mark; ++b)
                mark = !contains(stored.local.blockNames, r.server.blockNames[b]);
        }
        if (mark) {
            // The local half of this record is not finished, so applyCity copies just its server
            // half to the stored city; the flag reaches the store through that half.
            r.local.updateFlag = r.server.updateFlag = 1;
            update = true;
        }
    }
    // The whole list is one change: one save, so a crash leaves the file
    // from before the merge or after it.
    for (int i = 0; i < records.GetSize(); ++i) applyCity(records[i]);
    if (records.GetSize() > 0) saveOfflineUpdate();
    // One message of each kind is enough, however many records caused it.
    if (update) post(MSG_QUEUE_UI, EMSG_OFFLINE_STATE, 4, 0);
    if (newCity) post(MSG_QUEUE_ENGINE, EMSG_OFFLINE_CMD, 1, 0);
    return 1;
}

int COfflineRecordStore::setVersion(const COLVersionRecord& v) {
    // An unchanged version needs neither a write nor a new request for the cities.
    if (v == m_version) return 1;
    const COLVersionRecord before = m_version;
    m_version = v;
    if (!saveOfflineVersion()) {
        // Going back to the old version keeps memory and file equal. Otherwise a second try with
        // the same version would look unchanged and be skipped.
        m_version = before;
        return 0;
    }
    CVArray<int> ids;
    // The cities are asked for anew by their local ids once the version has changed; without
    // cities there is nothing to ask for.
    for (int i = 0; i < m_cities.GetSize(); ++i) ids.Add(m_cities[i].local.id);
    if (ids.GetSize() > 0) {
        saveOfflineUpdate();
        if (m_pSearchMan != nullptr) m_pSearchMan->RequestOfflineTaskCities(0, ids);
    }
    return 1;
}

int COfflineRecordStore::addWifiLog(int id) {
    if (!hasOfflineSearchCity(id)) return 0;
    for (int i = 0; i < m_log.GetSize(); ++i)
        if (m_log[i].id == id) return 0;
    // Has to be read before the record is added: the first city in the log gives 1, later ones
    // give 2. The result 0 is left for cities that are unknown or logged already.
    const int kind = m_log.GetSize() == 0 ? 1 : 2;
    COLWifilogRecord r;
    r.id = id;
    m_log.Add(r);
    post(MSG_QUEUE_UI, EMSG_OFFLINE_STATE, kind, id);
    saveOfflineWifilog();
    return kind;
}

int COfflineRecordStore::findOfflineCities(const CVString& query) {
    if (m_nSearchReload) loadList(kSearchFile, m_searchCities);
    m_nSearchReload = 0;
    m_searchResult.RemoveAll();
    for (int i = 0; i < m_searchCities.GetSize(); ++i) {
        const CVString& name = m_searchCities[i].name;
        // Matches any part of the name. An empty query lists all cities, and it is the one way to
        // find a city without a name.
        if (query.IsEmpty() || (!name.IsEmpty() && name.Find(query.GetData()) >= 0))
            m_searchResult.Add(m_searchCities[i]);
    }
    return 1;
}

int COfflineRecordStore::hasOfflineSearchCity(int id) {
    if (m_nSearchReload) {
        loadList(kSearchFile, m_searchCities);
        // The last search result came from the old list, so it is dropped along with it.
        m_searchResult.RemoveAll();
    }
    m_nSearchReload = 0;
    for (int i = 0; i < m_searchCities.GetSize(); ++i)
        if (m_searchCities[i].id == id) return 1;
    return 0;
}

int COfflineRecordStore::replaceList(const char* fileName, const void* bytes, int length, int& reloadFlag) {
    // The new list replaces the old one in one rename, so a failed write
    // leaves the old list in place.
    if (bytes == nullptr || length <= 0 || length > kOfflineFileLimit) return 0;
    if (!WriteOfflineBytes(m_strFolder + fileName, bytes, length)) return 0;
    // The list in memory stays until the next command that needs it sees this flag and loads the
    // file.
    reloadFlag = 1;
    return 1;
}

void COfflineRecordStore::loadList(const char* fileName, CVArray<COLSearchRecord>& list) {
    list.RemoveAll();
    cJSON* root = nullptr;
    // The list was emptied first, so a file that is missing or damaged gives an empty list and not
    // the previous one.
    if (ReadOfflineJson(m_strFolder + fileName, &root) != kOfflineReadOk) return;
    tagScreenInfo screen{};
    GetScreenInfo(&screen);
    // Each city carries two sizes, and the screen picks one: above 180 in either direction it is
    // "sh", at 180 or less in both it is "sl".
    const char* sizeKey = screen.dpiX > kHighDpi || screen.dpiY > kHighDpi ? "sh" : "sl";
    const cJSON* item = nullptr;
    if (cJSON_IsArray(root)) {
        cJSON_ArrayForEach(item, root) {
            COLSearchRecord r;
            // A city is listed only with id, name and the chosen size all present; an incomplete
            // item does not stop the rest.
            if (!JsonInt(item, "i", r.id) || !JsonText(item, "n", r.name) || !JsonInt(item, sizeKey, r.size)) continue;
            list.Add(r);
        }
    }
    cJSON_Delete(root);
}

void COfflineRecordStore::clearAll() {
    m_queue.RemoveAll();
    // Cities removed earlier but not yet fetched are forgotten too, so kNextRemoved has nothing
    // left to hand out.
    m_removed.RemoveAll();
    m_blockRefs.clear();
    m_cities.RemoveAll();
    saveOfflineUpdate();
    m_log.RemoveAll();
    saveOfflineWifilog();
    // Called from Command this runs with m_mutex held, so the callback must not wait for a thread
    // that itself needs the store.
    if (m_stopManager) m_stopManager();
}

// Writes the whole list into one text, since the file is replaced as a whole. The 1 means that the
// text is queued, not that it is on disk. It reads m_cities and fills m_pending, so m_mutex must
// be held.
int COfflineRecordStore::saveOfflineUpdate() {
    CVString text("[\r\n");
    for (int i = 0; i < m_cities.GetSize(); ++i) {
        text += "{";
        appendElement(text, m_cities[i].local, "l");
        text += "  ],\r\n ";
        appendElement(text, m_cities[i].server, "s");
        text += "  ]\r\n";
        text += i + 1 < m_cities.GetSize() ? "},\r\n" : "}\r\n";
    }
    text += "]";
    queueSave(kSavedUpdate, text);
    return 1;
}

int COfflineRecordStore::saveOfflineVersion() {
    CVString text("{");
    AppendQuoted(text, "d", m_version.picVersion);
    text += ",";
    AppendQuoted(text, "m", m_version.taskVersion);
    text += ",";
    AppendQuoted(text, "c", m_version.cityVersion);
    text += "}";
    // Written at once and not queued, because setVersion needs the result to decide whether to
    // keep the new version.
    return WriteOfflineText(m_strFolder + kVersionFile, text);
}

int COfflineRecordStore::saveOfflineWifilog() {
    CVString text("[\r\n");
    for (int i = 0; i < m_log.GetSize(); ++i) {
        text += "{";
        AppendBareInt(text, "i", m_log[i].id);
        text += i + 1 < m_log.GetSize() ? "},\r\n" : "}\r\n";
    }
    text += "]";
    queueSave(kSavedWifilog, text);
    return 1;
}

void COfflineRecordStore::loadOfflineUpdate() {
    cJSON* root = nullptr;
    const OfflineReadResult read = ReadOfflineJson(m_strFolder + kUpdateFile, &root);
    if (read == kOfflineReadMissing) return;
    // Valid JSON of another kind than an array counts as damaged too. The tree may be null here,
    // which cJSON_Delete accepts.
    if (read != kOfflineReadOk || !cJSON_IsArray(root)) {
        cJSON_Delete(root);
        noteDamaged(kUpdateFile);
        return;
    }
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, root) {
        COLUpdateRecord r;
        // Without a local id no command could find the city, so the entry is dropped. A server
        // half without an id is kept with its defaults.
        if (!readElement(item, r.local, "l")) continue;
        readElement(item, r.server, "s");
        m_cities.Add(r);
        addReferences(r.local);
    }
    cJSON_Delete(root);
    // The queue is not stored: cities that were waiting or downloading wait
    // again, oldest (last in the list) first.
    for (int i = m_cities.GetSize() - 1; i >= 0; --i) {
        COLUpdateElement& l = m_cities[i].local;
        // Paused and finished cities keep their state and stay out of the queue.
        if (l.state != COLUpdateElement::kQueued && l.state != COLUpdateElement::kDownloading) continue;
        l.state = COLUpdateElement::kQueued;
        m_queue.Add(m_cities[i]);
    }
}

void COfflineRecordStore::loadOfflineVersion() {
    cJSON* root = nullptr;
    const OfflineReadResult read = ReadOfflineJson(m_strFolder + kVersionFile, &root);
    if (read == kOfflineReadMissing) return;
    if (read != kOfflineReadOk || !cJSON_IsObject(root)) {
        cJSON_Delete(root);
        noteDamaged(kVersionFile);
        return;
    }
    // A member that is absent leaves its version as it was; CompareVersions and setVersion treat
    // it like any other value.
    JsonText(root, "d", m_version.picVersion);
    JsonText(root, "m", m_version.taskVersion);
    JsonText(root, "c", m_version.cityVersion);
    cJSON_Delete(root);
}

void COfflineRecordStore::loadOfflineWifilog() {
    cJSON* root = nullptr;
    const OfflineReadResult read = ReadOfflineJson(m_strFolder + kWifilogFile, &root);
    if (read == kOfflineReadMissing) return;
    if (read != kOfflineReadOk || !cJSON_IsArray(root)) {
        cJSON_Delete(root);
        noteDamaged(kWifilogFile);
        return;
    }
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, root) {
        COLWifilogRecord r;
        // The ids read here count as logged, so addWifiLog answers 0 for them and 2, not 1, for
        // the next new city.
        if (JsonInt(item, "i", r.id)) m_log.Add(r);
    }
    cJSON_Delete(root);
}

}  // namespace mapengine
