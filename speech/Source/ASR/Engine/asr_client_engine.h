#pragma once
// The voice-input layer's one user of the speech library: it builds the
// library's configuration from the dialog's init string, opens the library
// once, begins a session with parameters chosen by engine name, writes the
// recorded blocks, polls for results while recording and after the last
// block, turns result texts into result arrays and closes the session.
//
// Threads: `start` on the main thread, `initialize` on the recognizer's
// initialisation thread, writes on its submission threads; polling after the
// last block, closing and keyword upload run on workers of the engine's own,
// joined when it is destroyed (a closing whose worker the system refuses runs
// on the caller's thread). Delegate calls come on those threads. The
// session id and the closing are guarded by one lock; flags are atomics.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "platform/foundation/thread_annotations.h"
#include "platform/foundation/value.h"
#include "speech/Source/other/worker_set.h"

class ASRClientEngine;

class ASRClientEngineDelegate {
public:
    virtual ~ASRClientEngineDelegate() = default;
    virtual void onStop(ASRClientEngine&) {}
    // The session's results are over, with an end code.
    virtual void onCancel(ASRClientEngine&, int /*endCode*/) {}
    virtual void onASRComplete(ASRClientEngine&) {}
    virtual void onResult(ASRClientEngine&, const platform::Value& /*results*/) {}
    virtual void onUploadFail(ASRClientEngine&, int /*code*/) {}
    virtual void onUploadSuccess(ASRClientEngine&) {}
};

class ASRClientEngine {
public:
    ASRClientEngine();
    ~ASRClientEngine();  // cancels polling, joins the workers, closes the library
    ASRClientEngine(const ASRClientEngine&) = delete;
    ASRClientEngine& operator=(const ASRClientEngine&) = delete;

    void setDelegate(std::weak_ptr<ASRClientEngineDelegate> d) { delegate_ = std::move(d); }
    void setEngine(const std::string& engine, const std::string& engineParam, const std::string& grammarID);
    void setSampleRate(int rate) { sampleRate_ = rate; }

    // 0, 109 without an "appid=" item, or the library's code.
    int initialize(const std::string& initParam);
    // Begins a session: 0 or the library's code; 106 (upload failed, the
    // session ended) when a keyword upload cannot get its worker.
    int start();
    bool putAudioData(const void* bytes, size_t length) { return putData(bytes, length, 2); }
    bool putData(const void* bytes, size_t length, int audioStatus);
    bool endPutData();
    // The last block, then polling for the remaining results. Without a
    // worker for the polling the session ends with the library's code for a
    // thread it could not have (onCancel, then the closing's onASRComplete).
    void stop();
    void cancel();
    // Closes the session on a worker, or on the calling thread when the
    // system refuses the worker.
    void complete();
    bool sessionEnd();
    long getUpflow() { return flow("upflow"); }
    long getDownflow() { return flow("downflow"); }
    void unInitialze();
    bool isInit() const { return isInit_.load(); }
    bool isSession() const { return isSession_.load(); }

    // The library's configuration from an init string; empty without "appid=".
    static std::string buildConfigString(const std::string& initParam);
    // The session parameters (and grammar list) for the current engine.
    std::string sessionParams(std::string* grammarList);

    // Result parsing: turns one result text into result arrays for the delegate.
    void handerData(const char* text);
    void getKeywordResultFromString(const char* text);
    void getTextResultFromString(const char* text);
    void getTextJsonResultFromString(const char* text);
    bool isBackResult() const { return isBackResult_.load(); }

private:
    std::string engineParamMapping(const std::string& params);
    int sessionBegin(const std::string& grammarList, const std::string& params);
    std::string poll(const std::string& sid, int* status, int* err);
    void getDataOnRecording();
    void getDataOnASRThread();
    void completeThread();
    void uploadKeywordThread(std::string keywords);
    void errorGetResult(int code);
    void sendResult(const platform::Value& items);
    std::string sessionId() const;
    long flow(const char* name);
    template <typename F>
    void tell(F&& f) {
        if (auto d = delegate_.lock()) f(*d);
    }

    mutable platform::Mutex idMutex_;
    std::string sessionId_ GUARDED_BY(idMutex_);
    // Held for the whole closing of a session (the object lock of the design).
    std::mutex closeMutex_;
    // Writes, polls and uploads of a session may overlap one another but not
    // its end: the library frees the session's state there. Taken after closeMutex_.
    std::shared_mutex sessionCalls_;

    std::mutex settingsMutex_;
    std::string engineType_, engineParam_, grammarID_;  // guarded by settingsMutex_
    std::atomic<int> sampleRate_{16000};
    std::atomic<int> vspError_{0};
    std::atomic<bool> isGetDataThreadRun_{false};
    std::atomic<bool> isBackResult_{false};
    std::atomic<bool> isInit_{false};
    std::atomic<bool> isSession_{false};
    std::atomic<bool> isParse_{true};
    std::weak_ptr<ASRClientEngineDelegate> delegate_;

    // Wakes the polling thread from its pause when polling is stopped.
    std::mutex pauseMutex_;
    std::condition_variable pauseWake_;

    VoxWorkerSet workers_;
};
