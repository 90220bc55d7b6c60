#pragma once

// The common-task client: an HTTP client that works through a queue of
// low-priority background downloads (the offline data's version check and
// data-set files). It starts a task only while it and every client on its
// list of other clients are idle, so it never competes with searches. The
// engine handler hands it timer 1004 and the network messages of type 9.
//
// MsgProc runs on the main thread (network messages) and on the timer
// thread (timer 1004). Its answers go to the offline record store and the data-set versions
// object through a sink the owner installs (commands 16, 19, 20 and the
// data-set version list).

#include "map/engine/runtime/containers.h"
#include "map/engine/runtime/http_client.h"

namespace mapengine {

struct tag_CommonTask {
    enum : int { kVersionCheck = 2, kDataSetFile = 3 };
    int type;
    CVString url;
    int param;
};

// The offline data's versions from a version-check reply (GBK texts).
struct tag_CommonVersionInfo {
    char picVersion[64];
    char taskVersion[64];
    char cityVersion[64];
};

class ICommonTaskSink {
public:
    virtual ~ICommonTaskSink() = default;
    // A command for the offline record store: 16 version record (data is a
    // tag_CommonVersionInfo, or null with result 3 or 102), 19 and 20 a
    // downloaded file's bytes.
    virtual void OnOfflineCommand(int /*command*/, const void* /*data*/, int /*length*/, int /*result*/) {}
    // The service's list of data-set versions, for the data-set versions object.
    virtual void OnDataSetVersions(const unsigned char* /*data*/, int /*length*/) {}
};

class CCommonHttpClient : public CHttpClient {
public:
    static constexpr int kClientType = 9;
    static constexpr int kBufferSize = 256000;

    CCommonHttpClient();
    ~CCommonHttpClient() override;

    int MsgProc(unsigned msg, int wParam, int lParam);
    int ProcessNextTask();
    // Hands the reply of request id to the sink; *result and *taskType say
    // what was done (result -1 when nothing was).
    void OnTaskResponse(int requestId, int* result, int* taskType);
    int AddClient(CHttpClient* client);
    bool IsAnyClientBusy();
    int AddDataSetTask(const CVString& fileName, int kind);
    // Appends a task as it is (the version check is queued this way).
    void AddTask(int type, const CVString& url, int param);

    // The update base address (the URL translater's); empty: no file tasks.
    void SetUpdateBaseAddress(const CVString& base) { m_strUpdateBase = base; }
    void SetSink(ICommonTaskSink* sink) { m_pSink = sink; }
    int GetTaskCount() {
        CVMutexLock lock(m_taskLock);
        return m_tasks.GetSize();
    }
    // The type of queued task i.
    int GetTaskType(int i) {
        CVMutexLock lock(m_taskLock);
        return i >= 0 && i < m_tasks.GetSize() ? m_tasks[i].type : -1;
    }
    int GetTaskParam(int i) {
        CVMutexLock lock(m_taskLock);
        return i >= 0 && i < m_tasks.GetSize() ? m_tasks[i].param : -1;
    }
    int GetCurrentRequestId() {
        CVMutexLock lock(m_taskLock);
        return m_nRequestCounter;
    }

private:
    unsigned char m_buffer[kBufferSize];
    int m_nReceived = 0;
    tag_CommonTask m_current{};
    int m_nRequestCounter = 0;
    CVArray<tag_CommonTask> m_tasks;
    CVArray<CHttpClient*> m_clients;
    CVString m_strUpdateBase;
    ICommonTaskSink* m_pSink = nullptr;
    // Guards the queue, the current task and the counter: the timer thread
    // and the main thread both reach them. Taken before the request lock.
    CVMutex m_taskLock;
};

}  // namespace mapengine
