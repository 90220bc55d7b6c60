#pragma once

// The offline record store: everything the engine knows about offline cities.
// The cities the user holds or wants (a local and a server element each), the
// download queue, the cities removed but not yet deleted from disk, how many
// cities use each tile block, the service's offline versions, the hot and
// searchable city lists and a log of city ids. It keeps them in five files of
// one folder and answers one command entry, Command, under its lock; it drives
// the offline map manager with EMSG_OFFLINE_CMD on the engine queue and tells
// the interface about changes with EMSG_OFFLINE_STATE on the UI queue.
//
// Threads: Command may be called from the engine thread and the import
// thread. m_mutex guards every member below it but the saves' own; the hooks
// the store calls while holding it (the manager's stop, the search request)
// must not call back into Command. The city file and the city id log are
// written without m_mutex: a command takes the new text and its sequence
// number under it, and after letting it go writes the file, one saver at a
// time (m_saveMutex, never taken with m_mutex held). A text older than one
// already written is dropped, so a file never goes back to an earlier list,
// and a caller that only asks waits for no file.
//
// Files are replaced whole through a temporary file, so a crash never leaves
// half a file, and each command saves the city file at most once, so the file
// holds the list from before the command or after it, never a step between.
// A file that cannot be read back is kept aside (".bad"), its part starts
// empty and LoadError names it; the other parts load as usual.

#include <functional>
#include <map>
#include <string>

#include "map/engine/runtime/vmutex.h"
#include "map/engine/search/offline_records.h"
#include "map/engine/search/other_records.h"

namespace mapengine {

class CSearchMan;
class CVerDatset;

class COfflineRecordStore : public IOfflineRecordCommands {
public:
    enum : int {
        kQueue = 1,
        kPause = 2,
        kRemove = 3,
        kCityList = 4,
        kFind = 5,
        kAddOrUpdate = 6,
        kProgress = 7,
        kNext = 8,
        kBlockUsers = 9,
        kHotCities = 10,
        kSearch = 11,
        kNextRemoved = 13,
        kLog = 15,
        kSetVersion = 16,
        kGetVersion = 17,
        kMerge = 18,
        kReplaceHotCities = 19,
        kReplaceSearchCities = 20,
        kClear = 21,
        kIsSearchCity = 22,
    };

    // Posts a message to queue 1 (engine) or 2 (UI); the engine's message
    // queue in the engine, a recorder in tests. Safe from any thread.
    using Poster = std::function<void(int queue, unsigned msg, int wParam, int lParam)>;

    // Reads the city, version and log files from the folder (which ends with
    // a separator); the city lists are read when first needed. post, search
    // and datset may be empty (nothing posted, asked or marked).
    COfflineRecordStore(const CVString& folder, Poster post, CSearchMan* search = nullptr,
                        CVerDatset* datset = nullptr);
    // Saves "OfflineUpdate.dat".
    ~COfflineRecordStore() override;
    COfflineRecordStore(const COfflineRecordStore&) = delete;
    COfflineRecordStore& operator=(const COfflineRecordStore&) = delete;

    // argument and out by command:
    //  1, 2, 3, 15, 22: argument is an int* city id
    //  4, 10, 11: out receives a pointer to the list (CVArray<COLUpdateRecord>*
    //     or CVArray<COLSearchRecord>*), valid while the caller holds no
    //     expectation beyond the next command; 11 takes a CVString* query
    //  5: argument COLUpdateRecord* (its local id); out a COLUpdateRecord**
    //  6, 7, 8, 13: argument COLUpdateRecord*
    //  9: argument CVString* block name
    //  16, 17: argument COLVersionRecord*
    //  18: argument CVArray<COLUpdateRecord>*
    //  19, 20: argument the bytes, out the length (as an integer in the
    //     pointer's place)
    int Command(int command, void* argument, void* out) override;

    // The manager's stop (its sub-command 21), run by command 21.
    void SetStopManager(std::function<void()> stop) { m_stopManager = std::move(stop); }
    void SetSearchMan(CSearchMan* search) { m_pSearchMan = search; }

    // The names of the files that were damaged at start ("" when none).
    std::string LoadError() const { return m_loadError; }

    static constexpr const char* kUpdateFile = "OfflineUpdate.dat";
    static constexpr const char* kVersionFile = "OfflineVersion.dat";
    static constexpr const char* kHotcityFile = "OfflineHotcity.dat";
    static constexpr const char* kSearchFile = "OfflineSearch.dat";
    static constexpr const char* kWifilogFile = "OfflineWifilog.dat";

private:
    int find(int id) const;
    int queueCity(int id);
    int pauseCity(int id);
    int removeCity(int id);
    // removeCity without the save; true when the city or a queued copy went.
    bool takeOutCity(int id);
    int takeNextQueued(COLUpdateRecord& r);
    int addOrUpdateCity(COLUpdateRecord& r);
    // addOrUpdateCity without the save.
    void applyCity(COLUpdateRecord& r);
    int updateProgress(const COLUpdateRecord& r);
    int mergeServerCities(CVArray<COLUpdateRecord>& records);
    int setVersion(const COLVersionRecord& v);
    int addWifiLog(int id);
    int findOfflineCities(const CVString& query);
    int hasOfflineSearchCity(int id);
    int replaceList(const char* fileName, const void* bytes, int length, int& reloadFlag);
    void loadList(const char* fileName, CVArray<COLSearchRecord>& list);
    void clearAll();
    void addReferences(const COLUpdateElement& e);
    void dropReferences(const COLUpdateElement& e);
    void post(int queue, unsigned msg, int wParam, int lParam);

    // The files saved without m_mutex, and a text waiting to be written.
    enum SavedFile : int { kSavedUpdate = 0, kSavedWifilog = 1, kSavedFiles = 2 };
    struct PendingSave {
        CVString text;
        unsigned long long sequence = 0;  // 0: nothing to write
    };
    int runCommand(int command, void* argument, void* out);
    // Takes the texts the command left to write (under m_mutex).
    void takeSaves(PendingSave (&saves)[kSavedFiles]);
    // Writes them unless a later text of the same file was written already (without m_mutex).
    void writeSaves(PendingSave (&saves)[kSavedFiles]);
    void queueSave(SavedFile file, const CVString& text);

    int saveOfflineUpdate();
    int saveOfflineVersion();
    int saveOfflineWifilog();
    void loadOfflineUpdate();
    void loadOfflineVersion();
    void loadOfflineWifilog();
    void noteDamaged(const char* fileName);

    const CVString m_strFolder;
    const Poster m_post;
    CSearchMan* m_pSearchMan;
    CVerDatset* const m_pDatset;
    std::function<void()> m_stopManager;
    std::string m_loadError;

    CVMutex m_mutex;
    COLVersionRecord m_version;                 // guarded by m_mutex
    int m_nHotReload = 1;                       // guarded by m_mutex
    CVArray<COLSearchRecord> m_hotCities;       // guarded by m_mutex
    int m_nSearchReload = 1;                    // guarded by m_mutex
    CVArray<COLSearchRecord> m_searchCities;    // guarded by m_mutex
    CVArray<COLSearchRecord> m_searchResult;    // guarded by m_mutex
    CVArray<COLUpdateRecord> m_queue;           // guarded by m_mutex; oldest first
    CVArray<COLUpdateRecord> m_removed;         // guarded by m_mutex; oldest first
    CVArray<COLUpdateRecord> m_cities;          // guarded by m_mutex; newest first
    std::map<std::u16string, int> m_blockRefs;  // guarded by m_mutex
    CVArray<COLWifilogRecord> m_log;            // guarded by m_mutex
    PendingSave m_pending[kSavedFiles];         // guarded by m_mutex
    unsigned long long m_saves = 0;             // guarded by m_mutex; sequence numbers handed out

    CVMutex m_saveMutex;
    unsigned long long m_written[kSavedFiles] = {};  // guarded by m_saveMutex
};

}  // namespace mapengine
