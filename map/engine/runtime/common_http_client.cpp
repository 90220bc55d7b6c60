/*
 * Works through a queue of background GETs one at a time and turns their replies into calls on the
 * sink. A task enters through AddTask, the common-task timer makes ProcessNextTask send it, and
 * the network message leads MsgProc to OnTaskResponse, after which the queue head is removed. The
 * request counter ties a reply to the task copy in m_current, and the bytes are read from the
 * single receive buffer. Version replies are checked as UTF-8 JSON and repacked as GBK; file
 * replies are passed on as raw bytes.
 */
#include "map/engine/runtime/common_http_client.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "map/engine/runtime/msg_queue.h"

namespace mapengine {

namespace {

// Strict UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool isUtf8(const unsigned char* p, int n) {
    for (int i = 0; i < n;) {
        const unsigned char c = p[i];
        int extra = 0;
        unsigned cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // Each continuation byte adds six bits: E4 B8 AD starts with 4, becomes 0x138, then
        // 0x4E2D. A sequence cut off by the end of the input is rejected here.
        for (int k = 1; k <= extra; ++k) {
            if (i + k >= n || (p[i + k] & 0xC0) != 0x80) return false;
            cp = cp << 6 | (p[i + k] & 0x3F);
        }
        // The lead byte alone does not rule out bad values: E0 80 80 decodes to 0 (overlong), ED
        // A0 80 to the surrogate 0xD800 and F4 90 80 80 to 0x110000.
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += extra + 1;
    }
    return true;
}

// A JSON string member as GBK, cut at whole characters; another type gives "".
void copyVersion(const cJSON* item, const char* key, char* out, int capacity) {
    out[0] = 0;
    const cJSON* member = cJSON_GetObjectItemCaseSensitive(item, key);
    if (!cJSON_IsString(member) || member->valuestring == nullptr) return;
    const std::string utf8 = member->valuestring;
    // UTF-8 never yields more 16-bit units than it has bytes, so this size is enough and the extra
    // zero ends the loop below.
    std::vector<unsigned short> units(utf8.size() + 1, 0);
    MultiByteToWide(kCodePageUtf8, utf8.c_str(), static_cast<int>(utf8.size()), units.data());
    int written = 0;
    char pair[2];
    for (const unsigned short* u = units.data(); *u != 0; ++u) {
        const int n = WideToMultiByte(kCodePageGbk, u, 1, pair);
        // One byte stays reserved for the terminator. With a capacity of 64 and 62 bytes written,
        // a two-byte character no longer fits and the text ends there instead of holding half a
        // character.
        if (n <= 0 || written + n > capacity - 1) break;
        std::memcpy(out + written, pair, static_cast<std::size_t>(n));
        written += n;
    }
    out[written] = 0;
}

}  // namespace

CCommonHttpClient::CCommonHttpClient() {
    // The base class is given this object's own buffer and byte count; OnTaskResponse reads the
    // reply from the same two members.
    std::memset(m_buffer, 0, sizeof m_buffer);
    SetRecvBuffer(m_buffer, &m_nReceived, kBufferSize);
}

CCommonHttpClient::~CCommonHttpClient() = default;

int CCommonHttpClient::MsgProc(unsigned msg, int wParam, int lParam) {
    switch (msg) {
        case EMSG_NET_REDIRECT: Resend(1); break;
        case EMSG_NET_DATA:
        case EMSG_NET_DONE: {
            int result = -1;
            int type = 0;
            OnTaskResponse(lParam, &result, &type);
            // Locked only now because OnTaskResponse takes the same lock itself and calls the sink
            // after releasing it, so a sink may queue new tasks from its callback.
            CVMutexLock lock(m_taskLock);
            // The task stayed at the head during its download. It leaves whatever the result was,
            // and nothing here queues it again.
            if (m_tasks.GetSize() > 0) m_tasks.RemoveAt(0);
            break;
        }
        case EMSG_TIMER:
            if (wParam == TIMER_ID_COMMON_TASK) ProcessNextTask();
            break;
        default: break;
    }
    return 0;
}

int CCommonHttpClient::ProcessNextTask() {
    CVMutexLock lock(m_taskLock);
    if (m_tasks.GetSize() == 0 || IsBusy() || IsAnyClientBusy()) return 0;
    // The last queued task of a smaller type than the head's goes first.
    int pick = 0;
    // Every task is compared with the head, not with the best one so far. Types 3, 2, 3, 2 give
    // pick 3, and the queue becomes 2, 3, 2, 3.
    for (int i = 1; i < m_tasks.GetSize(); ++i)
        if (m_tasks[i].type < m_tasks[0].type) pick = i;
    if (pick != 0) {
        // RemoveAt destroys the slot, so the task must be copied out first.
        const tag_CommonTask moved = m_tasks[pick];
        m_tasks.RemoveAt(pick);
        m_tasks.InsertAt(0, moved);
    }
    m_current = m_tasks[0];
    // The new id makes OnTaskResponse ignore a late reply to an earlier request.
    int id = ++m_nRequestCounter;
    return RequestGet(m_current.url, id, 1);
}

void CCommonHttpClient::OnTaskResponse(int requestId, int* result, int* taskType) {
    if (result != nullptr) *result = -1;
    tag_CommonTask current;
    {
        CVMutexLock lock(m_taskLock);
        // An outdated id or an empty reply leaves *result at -1 and *taskType untouched, and the
        // sink is not called.
        if (requestId != m_nRequestCounter || m_nReceived == 0) return;
        current = m_current;
    }
    if (taskType != nullptr) *taskType = current.type;
    const int length = m_nReceived < kBufferSize ? m_nReceived : kBufferSize;
    if (current.type == tag_CommonTask::kDataSetFile) {
        if (m_pSink == nullptr) return;
        // The param given to AddDataSetTask selects the receiver; a value other than 0, 3 or 4
        // drops the bytes and keeps the result at -1.
        switch (current.param) {
            case 4: m_pSink->OnOfflineCommand(20, m_buffer, length, 0); break;
            case 3: m_pSink->OnOfflineCommand(19, m_buffer, length, 0); break;
            case 0: m_pSink->OnDataSetVersions(m_buffer, length); break;
            default: return;
        }
        if (result != nullptr) *result = 0;
        return;
    }
    if (current.type != tag_CommonTask::kVersionCheck) return;
    int code = 0;
    tag_CommonVersionInfo info{};
    if (!isUtf8(m_buffer, length)) {
        code = 102;
    } else {
        cJSON* root = cJSON_ParseWithLength(reinterpret_cast<const char*>(m_buffer), static_cast<std::size_t>(length));
        // cJSON getters and type tests accept null, so a failed parse or an absent level runs
        // through this chain and ends as code 3.
        const cJSON* res = cJSON_GetObjectItemCaseSensitive(root, "result");
        const cJSON* error = cJSON_GetObjectItemCaseSensitive(res, "error");
        const cJSON* content = cJSON_GetObjectItemCaseSensitive(root, "content");
        const cJSON* versions = cJSON_GetObjectItemCaseSensitive(content, "version");
        const cJSON* first = cJSON_IsArray(versions) ? cJSON_GetArrayItem(versions, 0) : nullptr;
        if (!cJSON_IsObject(res) || !cJSON_IsNumber(error) || error->valuedouble != 0 || !cJSON_IsObject(first) ||
            !cJSON_HasObjectItem(first, "pic_version") || !cJSON_HasObjectItem(first, "task_version") ||
            !cJSON_HasObjectItem(first, "city_version")) {
            code = 3;
        } else {
            copyVersion(first, "pic_version", info.picVersion, sizeof info.picVersion);
            copyVersion(first, "task_version", info.taskVersion, sizeof info.taskVersion);
            copyVersion(first, "city_version", info.cityVersion, sizeof info.cityVersion);
        }
        // The strings belong to the tree, so it is deleted only after copyVersion has put them
        // into info.
        cJSON_Delete(root);
    }
    if (result != nullptr) *result = code;
    // info lives on this stack frame, so a sink that wants to keep the versions must copy them
    // during the call.
    if (m_pSink != nullptr)
        m_pSink->OnOfflineCommand(16, code == 0 ? &info : nullptr, code == 0 ? static_cast<int>(sizeof info) : 0, code);
}

int CCommonHttpClient::AddClient(CHttpClient* client) {
    if (client == nullptr) return 0;
    // Only the pointer is kept and it is not owned: a client must outlive its place on the list,
    // as IsAnyClientBusy calls through it.
    return m_clients.Add(client) >= 0 ? 1 : 0;
}

bool CCommonHttpClient::IsAnyClientBusy() {
    for (int i = 0; i < m_clients.GetSize(); ++i)
        if (m_clients[i]->IsBusy()) return true;
    return false;
}

int CCommonHttpClient::AddDataSetTask(const CVString& fileName, int kind) {
    if (m_strUpdateBase.IsEmpty() || fileName.IsEmpty()) return 0;
    AddTask(tag_CommonTask::kDataSetFile, m_strUpdateBase + fileName, kind);
    return 0;
}

void CCommonHttpClient::AddTask(int type, const CVString& url, int param) {
    tag_CommonTask task;
    task.type = type;
    task.url = url;
    task.param = param;
    CVMutexLock lock(m_taskLock);
    m_tasks.Add(task);
}

}  // namespace mapengine
