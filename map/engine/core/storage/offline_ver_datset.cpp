/*
 * The local list is read once at construction, the service's list is added to a second array, and
 * the two are matched by file name. A difference in version text queues a download, and marking a
 * file copies the service's version into the local list and writes that list out. ParseServerList
 * therefore has to run before MarkUpdated can succeed.
 */
#include "map/engine/core/storage/offline_ver_datset.h"

#include "map/engine/core/storage/offline_file.h"
#include "map/engine/runtime/common_http_client.h"

namespace mapengine {

namespace {
constexpr const char* kFileName = "VerDatset.dat";
}

CVerDatset::CVerDatset(const CVString& folder, CCommonHttpClient* client) : m_strFolder(folder), m_pClient(client) {
    const CVString path = m_strFolder + kFileName;
    cJSON* root = nullptr;
    const OfflineReadResult read = ReadOfflineJson(path, &root);
    if (read == kOfflineReadMissing) return;
    // cJSON_Delete accepts null, so one branch serves both a file that does not parse and valid
    // JSON that is not an array.
    if (read != kOfflineReadOk || !cJSON_IsArray(root)) {
        cJSON_Delete(root);
        KeepDamagedFile(path);
        m_nLoadResult = kOfflineReadDamaged;
        return;
    }
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, root) {
        CVerDatsetRecord record;
        if (!JsonText(item, "f", record.f) || !JsonText(item, "d", record.d)) continue;
        m_local.Add(record);
    }
    cJSON_Delete(root);
}

int CVerDatset::KindOf(const CVString& name) {
    if (name.Compare("OfflineSearch.dat") == 0) return 4;
    if (name.Compare("OfflineHotcity.dat") == 0) return 3;
    if (name.Compare("CMRequire.dat") == 0) return 1;
    if (name.Compare("MPZoomCtl.dat") == 0) return 2;
    return 0;
}

int CVerDatset::ParseServerList(const char* text, int length) {
    cJSON* root = ParseOfflineJson(text, length);
    if (root == nullptr) return 0;
    const cJSON* item = nullptr;
    // Anything but an array holds no element, as an empty list would.
    if (cJSON_IsArray(root)) {
        cJSON_ArrayForEach(item, root) {
            CVerDatsetRecord record;
            if (!JsonText(item, "f", record.f)) continue;
            // "a" wins when an element has both keys; an element with neither is skipped.
            if (!JsonText(item, "a", record.d) && !JsonText(item, "d", record.d)) continue;
            m_server.Add(record);
            for (int i = 0; i < m_local.GetSize(); ++i) {
                const CVerDatsetRecord& local = m_local[i];
                if (local.f.Compare(record.f.GetData()) != 0) continue;
                // Versions are compared as text for difference only, with no idea of newer: local
                // "12" against announced "9" still queues the file. A name missing from the local
                // list queues nothing.
                if (local.d.Compare(record.d.GetData()) == 0) continue;
                const int kind = KindOf(record.f);
                if (kind != 0 && m_pClient != nullptr) m_pClient->AddDataSetTask(record.f, kind);
            }
        }
    }
    cJSON_Delete(root);
    return 1;
}

int CVerDatset::MarkUpdated(const CVString& name) {
    int local = -1;
    int server = -1;
    for (int i = 0; i < m_local.GetSize() && local < 0; ++i)
        if (m_local[i].f.Compare(name.GetData()) == 0) local = i;
    for (int i = 0; i < m_server.GetSize() && server < 0; ++i)
        if (m_server[i].f.Compare(name.GetData()) == 0) server = i;
    if (local < 0 || server < 0) return 0;
    // Kept so that a failed save can be undone, which leaves memory agreeing with the version that
    // was held before.
    const CVerDatsetRecord before = m_local[local];
    m_local[local].d = m_server[server].d;
    if (Save() == 1) return 1;
    m_local[local] = before;
    return 0;
}

// The array is built by hand, with a comma after each element but the last. An empty list gives
// "[", a line break and "]", which is still an array.
int CVerDatset::Save() {
    CVString text("[\r\n");
    for (int i = 0; i < m_local.GetSize(); ++i) {
        text += "{";
        AppendQuoted(text, "f", m_local[i].f);
        text += ",";
        AppendQuoted(text, "d", m_local[i].d);
        text += i + 1 < m_local.GetSize() ? "},\r\n" : "}\r\n";
    }
    text += "]";
    return WriteOfflineText(m_strFolder + kFileName, text);
}

}  // namespace mapengine
