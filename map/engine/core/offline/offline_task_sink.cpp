#include "map/engine/core/offline/offline_task_sink.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "map/engine/core/storage/offline_ver_datset.h"
#include "map/engine/search/offline_records.h"
#include "map/engine/search/other_records.h"

namespace mapengine {

namespace {

// The reply's fixed text fields are meant to end with a zero byte; one that
// fills its field is cut at its end instead of read past it.
CVString fieldText(const char* field, size_t capacity) {
    return CVString(std::string(field, strnlen(field, capacity)).c_str());
}

}  // namespace

void COfflineTaskSink::OnOfflineCommand(int command, const void* data, int length, int result) {
    if (m_pStore == nullptr || data == nullptr || length < 0) return;
    if (command == 16) {
        if (result != 0 || length < static_cast<int>(sizeof(tag_CommonVersionInfo))) return;
        const auto* info = static_cast<const tag_CommonVersionInfo*>(data);
        COLVersionRecord versions;
        versions.picVersion = fieldText(info->picVersion, sizeof info->picVersion);
        versions.taskVersion = fieldText(info->taskVersion, sizeof info->taskVersion);
        versions.cityVersion = fieldText(info->cityVersion, sizeof info->cityVersion);
        m_pStore->Command(16, &versions, nullptr);
    } else if (command == 19 || command == 20) {
        m_pStore->Command(command, const_cast<void*>(data), reinterpret_cast<void*>(static_cast<intptr_t>(length)));
    }
}

void COfflineTaskSink::OnDataSetVersions(const unsigned char* data, int length) {
    if (m_pDatset == nullptr || data == nullptr || length <= 0) return;
    m_pDatset->ParseServerList(reinterpret_cast<const char*>(data), length);
}

}  // namespace mapengine
