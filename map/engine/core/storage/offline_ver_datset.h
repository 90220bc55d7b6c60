#pragma once

// The data-set version list: which version of each small data file the
// service publishes ("OfflineHotcity.dat", "OfflineSearch.dat",
// "CMRequire.dat", "MPZoomCtl.dat") the device holds. It compares the
// service's list with the local one, queues a download of every changed file
// through the common-task client and records a new version once the file is
// in place, in "VerDatset.dat".
//
// Not locked: every call comes from the engine thread that dispatches the
// common-task client's replies (marking arrives through the record store,
// under the store's lock).

#include "map/engine/runtime/containers.h"
#include "map/engine/runtime/vstring.h"

namespace mapengine {

class CCommonHttpClient;

struct CVerDatsetRecord {
    CVString f;  // file name
    CVString d;  // version text
};

class CVerDatset {
public:
    // Reads folder + "VerDatset.dat" into the local list. A damaged file is
    // kept aside (".bad") and the list starts empty; LoadResult says so.
    explicit CVerDatset(const CVString& folder, CCommonHttpClient* client = nullptr);
    ~CVerDatset() = default;
    CVerDatset(const CVerDatset&) = delete;
    CVerDatset& operator=(const CVerDatset&) = delete;

    // 0 on success (or no file yet); 2 when the file was damaged.
    int LoadResult() const { return m_nLoadResult; }

    // The service's list (JSON array of {"f", "a" or "d"}): 0 when it does not
    // parse, else 1; every file whose local version differs is queued.
    int ParseServerList(const char* text, int length);
    // The local version of the file becomes the first version the service
    // announced for it, and the list is saved; 0 (nothing changed) when either
    // list lacks the file or the save fails.
    int MarkUpdated(const CVString& name);
    int Save();

    // The download kind of a data file, or 0 for a file that is not queued.
    static int KindOf(const CVString& name);

    CVArray<CVerDatsetRecord>& Local() { return m_local; }
    const CVArray<CVerDatsetRecord>& Server() const { return m_server; }
    void SetClient(CCommonHttpClient* client) { m_pClient = client; }

private:
    CVString m_strFolder;
    CVArray<CVerDatsetRecord> m_local;
    CVArray<CVerDatsetRecord> m_server;
    CCommonHttpClient* m_pClient;
    int m_nLoadResult = 0;
};

}  // namespace mapengine
