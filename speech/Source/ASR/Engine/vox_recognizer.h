#pragma once
// The recognizer: turns the dialog's start, stop and cancel into one
// recognition session. It starts the recorder, opens the speech library once
// (on a worker), begins a session, feeds the recorded blocks to it from a
// submission worker, limits the recording time (40 s for "sms", 10 s for
// other engines) and reports its state, result batches and the end code.
//
// Commands, the recorder's blocks and the time limit run on the main thread;
// reports come from the main thread and from the workers (the dialog hops to
// the main thread itself). The state and end code are atomics; the recorded
// blocks are guarded by their own lock; the workers are joined when the
// recognizer goes away.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/thread_annotations.h"
#include "platform/foundation/value.h"
#include "speech/Source/ASR/Engine/asr_client_engine.h"
#include "speech/Source/ASR/Engine/asr_log_manager.h"
#include "speech/Source/ASR/Engine/asr_recorder.h"
#include "speech/Source/other/vox_reachability.h"
#include "speech/Source/other/worker_set.h"

enum VRState {
    VRIdleState = 0,
    VREndState = 1,
    VRCancelState = 2,
    VRRecordingState = 3,
    VRRecordStopState = 4,
    VRInitState = 5,
    VRUploadingState = 7,
    VRPlayState = 8,
    VRPauseState = 9,
    VRFinishState = 10,
};

// End codes of the layer besides the speech library's own.
enum ASREndCode {
    ASREndNormal = 0,
    ASREndRecorderFailed = 100,
    ASREndNoNetwork = 101,
    ASREndTimeout = 102,
    ASREndNoResult = 103,
    ASREndPlaybackFailed = 104,
    ASREndUploaded = 105,
    ASREndUploadFailed = 106,
    ASREndUploadCancelled = 107,
    ASREndNoValidText = 108,
    ASREndNoAppID = 109,
};

class VoxRecognizerDelegate {
public:
    virtual ~VoxRecognizerDelegate() = default;
    virtual void onVoxRecognizerState(int /*state*/) {}
    virtual void onVoxRecognizerASREndState(int /*endCode*/) {}
    virtual void onVoxRecognizerResult(const platform::Value& /*results*/) {}
    virtual void onVoxRecognizerProgress(float /*progress*/) {}
    virtual void onVoxGetPower(float /*power*/) {}
};

class VoxRecognizerImp : public ASRRecorderDelegate,
                         public ASRClientEngineDelegate,
                         public std::enable_shared_from_this<VoxRecognizerImp> {
public:
    static std::shared_ptr<VoxRecognizerImp> create(const std::string& initParam);
    ~VoxRecognizerImp() override;

    void setDelegate(std::weak_ptr<VoxRecognizerDelegate> d) { delegate_ = std::move(d); }
    void setEngine(const std::string& engine, const std::string& engineParam, const std::string& grammarID);
    void setSampleRate(int rate);
    bool start();
    void stop();
    void cancel();
    float getPower() const { return recorder_->getPower(); }
    long getUpflow() { return clientEngine_->getUpflow(); }
    long getDownflow() { return clientEngine_->getDownflow(); }
    void reGetData();
    bool reSpeak() { return start(); }
    // Replay of the recording: there is no player, so these do nothing.
    void playPrevRecord() {}
    void pausePrevRecord() {}
    void resumePrevRecord() {}
    void stopPrevRecord() {}

    int state() const { return vrCurrentState_.load(); }
    ASRRecorder& recorder() { return *recorder_; }
    ASRClientEngine& clientEngine() { return *clientEngine_; }

    // For tests: called on the opening worker right after it has marked a
    // recording that was still going on as initialising, before it reports
    // that (the moment a stop or cancel from the main thread may cross the
    // mark). None by default.
    using InitMarkHook = void (*)(VoxRecognizerImp&);
    static void setInitMarkHook(InitMarkHook hook);

    // ASRRecorderDelegate
    void onReturnBuffer(const uint8_t* bytes, size_t size) override;
    // ASRClientEngineDelegate
    void onStop(ASRClientEngine&) override;
    void onCancel(ASRClientEngine&, int endCode) override;
    void onASRComplete(ASRClientEngine&) override;
    void onResult(ASRClientEngine&, const platform::Value& results) override;
    void onUploadFail(ASRClientEngine&, int code) override;
    void onUploadSuccess(ASRClientEngine&) override;

private:
    explicit VoxRecognizerImp(std::string initParam);
    // Stores the state and reports it; reportVRState only reports.
    void setVRState(int state);
    void reportVRState(int state);
    void errorHander(int code);
    void initClientEngineThread();
    void startASR();
    void submitDataThread(unsigned round);
    void reGetDataThread();
    void startRecordTimeMonitor();
    void recordTimeMonitorEnd();
    void stopRecordTimeMonitor();
    void stopRecord();
    void clearQueue();
    std::string engineType() const;
    template <typename F>
    void tell(F&& f) {
        if (auto d = delegate_.lock()) f(*d);
    }

    std::shared_ptr<ASRRecorder> recorder_;
    std::unique_ptr<ASRClientEngine> clientEngine_;
    std::unique_ptr<ASRLogManager> logManager_;
    std::atomic<int> vrCurrentState_{VRIdleState};
    std::atomic<int> endCode_{0};
    mutable std::mutex settingsMutex_;
    std::string engineType_;  // guarded by settingsMutex_
    int sampleRate_ = 16000;
    ASRQueue dataQueue_;
    platform::Mutex recordedMutex_;
    std::vector<std::shared_ptr<PCMData>> recorderDataArray_ GUARDED_BY(recordedMutex_);
    const std::string appID_;
    std::shared_ptr<platform::Timer> recordMonitorTimer_;  // main thread
    std::shared_ptr<voxReachability> reachability_;        // main thread
    platform::ObserverToken reachabilityObserver_{};
    std::atomic<int> remoteHostStatus_{0};
    std::weak_ptr<VoxRecognizerDelegate> delegate_;

    // Wakes the submission worker when a block arrives or the state changes.
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    std::atomic<bool> closing_{false};
    // Counts the sessions; a submission worker serves only the one it was
    // started for.
    std::atomic<unsigned> submitRound_{0};
    VoxWorkerSet workers_;
};

// The recognizer as the dialog owns it: every call goes to the VoxRecognizerImp.
class VoxRecognizer {
public:
    explicit VoxRecognizer(const std::string& initParam) : imp_(VoxRecognizerImp::create(initParam)) {}
    void setDelegate(std::weak_ptr<VoxRecognizerDelegate> d) { imp_->setDelegate(std::move(d)); }
    void setEngine(const std::string& e, const std::string& p, const std::string& g) { imp_->setEngine(e, p, g); }
    void setSampleRate(int rate) { imp_->setSampleRate(rate); }
    bool start() { return imp_->start(); }
    void stop() { imp_->stop(); }
    void cancel() { imp_->cancel(); }
    float getPower() const { return imp_->getPower(); }
    long getUpflow() { return imp_->getUpflow(); }
    long getDownflow() { return imp_->getDownflow(); }
    void reGetData() { imp_->reGetData(); }
    bool reSpeak() { return imp_->reSpeak(); }
    void playPrevRecord() { imp_->playPrevRecord(); }
    void pausePrevRecord() { imp_->pausePrevRecord(); }
    void resumePrevRecord() { imp_->resumePrevRecord(); }
    void stopPrevRecord() { imp_->stopPrevRecord(); }
    int state() const { return imp_->state(); }
    VoxRecognizerImp& imp() { return *imp_; }

private:
    std::shared_ptr<VoxRecognizerImp> imp_;
};
