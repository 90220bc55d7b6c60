#pragma once

// Importing offline packages: zip files copied into the Documents folder,
// each holding one city's tile files with a configuration and a check list.
// Start runs the import on a thread of its own: the packages are judged
// against the record store, unpacked smallest first into the base folder
// (each needing its data size plus 5 MiB of free space), then the unpacked
// cities are verified, moved and registered (ImportMapdata). Progress goes to
// the interface as EMSG_OFFLINE_STATE kinds 2, 3, 5 and 6.
//
// An import is a transaction per package: a package stays in the Documents
// folder until its city is registered. Before a package is unpacked it is
// written to a journal in the base folder (kJournalFile); once the cities are
// registered, the packages of the journal whose city is in the store at the
// package's versions are deleted and the journal goes. An import stopped by a
// crash is finished by the next one: it settles the journal it finds first,
// and a package still there is unpacked again, the tile files moved before
// the crash counting as moved.
//
// An import can be abandoned (Abandon: the engine's stop, its release): the
// import thread reads the cancel flag between files and between chunks of a
// file it unpacks, and ends as a crash there would end it, so the next import
// goes on from there. Abandon returns once the thread has ended, within a
// fraction of a second.
//
// Threads: Start, Abandon, the flags' readers and the destructor run on the
// engine thread; the import thread alone touches the package list and the
// package record. The flags the download controller reads (importing,
// enabled), the cancel flag and the counters are atomics. The destructor
// abandons a running import.

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "map/engine/runtime/containers.h"
#include "map/engine/runtime/vmutex.h"
#include "map/engine/search/offline_records.h"

namespace mapengine {

// One valid package.
struct tagOffLineFileInfo {
    int id = 0;
    int fileSize = 0;
    int dataSize = 0;
    CVString name;
    CVString path;     // the zip file's name in the Documents folder
    CVString version;  // city, data and map version joined by "."
};

class COfflinePackageImport {
public:
    using Poster = std::function<void(int queue, unsigned msg, int wParam, int lParam)>;

    // base: the import's base folder (GetOfflineBasePath in the engine);
    // documents: the folder holding the packages, ending with "/".
    COfflinePackageImport(IOfflineRecordCommands& store, Poster post, const CVString& base, const CVString& documents);
    ~COfflinePackageImport();
    COfflinePackageImport(const COfflinePackageImport&) = delete;
    COfflinePackageImport& operator=(const COfflinePackageImport&) = delete;

    // The manager's sub-command 14: starts an import when count >= 1 and none
    // is running; 1 when started.
    int Start(int count);
    // Waits for a started import to end.
    void Wait();
    // Ends a running import early (see above) and waits for its thread.
    void Abandon();
    // Whether an Abandon is under way (the import thread reads it).
    bool IsAbandoning() const { return m_cancel.load(); }

    int ScanPackages(char* volumeTag);
    // 0 no configuration could be extracted, 1 it could not be read, 2 the
    // package is older than the stored city, 3 accepted (info filled).
    int CheckPackage(const CVString& zipName, tagOffLineFileInfo* info);
    // Unpacks an accepted package; the package itself stays (see above).
    int UnpackPackage(const CVString& zipName);
    int ReadPackageCfg(const CVString& zipName);

    int IsImporting() const { return m_importing.load(); }
    int IsImportBusy() const { return m_importBusy.load(); }
    int IsEnabled() const { return m_pEnabled->load(); }
    void SetEnabled(int enabled) { m_pEnabled->store(enabled); }
    // Shares the download controller's enabled flag (an import turns it off);
    // without it the import keeps a flag of its own.
    void BindEnabled(std::atomic<int>* enabled) { m_pEnabled = enabled != nullptr ? enabled : &m_ownEnabled; }
    int ImportedPackages() const { return m_importedPackages.load(); }
    const CVArray<tagOffLineFileInfo*>& Packages() const { return m_packages; }
    const COLUpdateRecord& PackageRecord() const { return m_packageRecord; }

    static constexpr const char* kJournalFile = "OfflineImport.dat";

    // Data size order, unsigned, ascending.
    static int ComparePackageSize(const tagOffLineFileInfo* a, const tagOffLineFileInfo* b);

private:
    void run();
    bool cancelled() const { return m_cancel.load(); }
    // The end of an abandoned import: the interface hears it failed.
    void endAbandoned();
    void freePackages();
    CVString zipPath(const CVString& zipName) const;
    void post(int kind, int value);
    // Adds the package to the journal (written whole before it is unpacked).
    void journalPackage(const tagOffLineFileInfo& info);
    // Deletes the journal's packages whose city is registered, then the
    // journal; 1 when a journal was there.
    int settleJournal();

    IOfflineRecordCommands& m_store;
    const Poster m_post;
    const CVString m_strBase;
    const CVString m_strDocuments;
    CVThread m_thread;
    std::atomic<bool> m_cancel{false};

    std::atomic<int> m_importBusy{0};
    std::atomic<int> m_importing{0};
    std::atomic<int> m_ownEnabled{1};
    std::atomic<int>* m_pEnabled = &m_ownEnabled;
    std::atomic<int> m_importFailed{0};
    std::atomic<int> m_importArgument{0};
    std::atomic<int> m_importedPackages{0};
    std::atomic<int> m_packagesFound{0};
    std::atomic<int> m_packagesLeft{0};
    // Import thread only (or the caller while no import runs).
    CVArray<tagOffLineFileInfo*> m_packages;
    COLUpdateRecord m_packageRecord;
    struct JournalEntry {
        std::string zip;  // UTF-8
        int size = 0;
        int id = 0;
        std::string version;  // as tagOffLineFileInfo::version, UTF-8
    };
    std::vector<JournalEntry> m_journal;
};

}  // namespace mapengine
