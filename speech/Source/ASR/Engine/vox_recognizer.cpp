#include "speech/Source/ASR/Engine/vox_recognizer.h"

#include "platform/foundation/clock.h"
#include "platform/foundation/thread.h"
#include "speech/Source/other/common_utility.h"

namespace {
std::atomic<VoxRecognizerImp::InitMarkHook> gInitMarkHook{nullptr};
}  // namespace

void VoxRecognizerImp::setInitMarkHook(InitMarkHook hook) { gInitMarkHook.store(hook); }

std::shared_ptr<VoxRecognizerImp> VoxRecognizerImp::create(const std::string& initParam) {
    auto self = voxMainThreadOwned(new VoxRecognizerImp(initParam));
    self->recorder_->setRecorderDelegate(std::static_pointer_cast<ASRRecorderDelegate>(self));
    self->clientEngine_->setDelegate(std::static_pointer_cast<ASRClientEngineDelegate>(self));
    return self;
}

VoxRecognizerImp::VoxRecognizerImp(std::string initParam)
    : recorder_(std::make_shared<ASRRecorder>()),
      clientEngine_(std::make_unique<ASRClientEngine>()),
      logManager_(std::make_unique<ASRLogManager>()),
      appID_(std::move(initParam)) {}

VoxRecognizerImp::~VoxRecognizerImp() {
    closing_.store(true);
    wake_.notify_all();
    if (recordMonitorTimer_) recordMonitorTimer_->invalidate();
    if (reachabilityObserver_) platform::NotificationCenter::defaultCenter().removeObserver(reachabilityObserver_);
    recorder_->stop();
    workers_.joinAll();
    // The engine joins its own workers and closes the library.
    clientEngine_.reset();
}

void VoxRecognizerImp::setEngine(const std::string& engine, const std::string& engineParam,
                                 const std::string& grammarID) {
    {
        std::lock_guard<std::mutex> lock(settingsMutex_);
        engineType_ = engine;
    }
    clientEngine_->setEngine(engine, engineParam, grammarID);
}

std::string VoxRecognizerImp::engineType() const {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    return engineType_;
}

void VoxRecognizerImp::setSampleRate(int rate) {
    sampleRate_ = rate == 8000 ? 8000 : 16000;
    recorder_->setSampleRate(sampleRate_);
    clientEngine_->setSampleRate(sampleRate_);
}

void VoxRecognizerImp::setVRState(int state) {
    vrCurrentState_.store(state);
    reportVRState(state);
}

void VoxRecognizerImp::reportVRState(int state) {
    wake_.notify_all();
    switch (state) {
        case VREndState:
            LogManager::showLog("[vrState]:VREndState");
            tell([&](VoxRecognizerDelegate& d) { d.onVoxRecognizerASREndState(endCode_.load()); });
            break;
        case VRCancelState:
            LogManager::showLog("[vrState]:VRCancelState");
            tell([&](VoxRecognizerDelegate& d) { d.onVoxRecognizerState(VRCancelState); });
            break;
        case VRInitState: LogManager::showLog("[vrState]:VRInitState"); break;
        default:
            LogManager::showLog(voxFormat("状态回调:%d", state));
            tell([&](VoxRecognizerDelegate& d) { d.onVoxRecognizerState(state); });
    }
}

bool VoxRecognizerImp::start() {
    int state = vrCurrentState_.load();
    if (clientEngine_->isSession() || state == VRInitState || state == VRPlayState || state == VRPauseState)
        return false;
    // A new session: a submission worker of an earlier one, not yet woken to
    // its end, leaves before this one's state can look like its own.
    submitRound_.fetch_add(1);
    // Network check, with a fresh monitor that follows changes from now on.
    if (reachabilityObserver_) platform::NotificationCenter::defaultCenter().removeObserver(reachabilityObserver_);
    reachability_ = voxReachability::reachabilityForInternetConnection();
    std::weak_ptr<VoxRecognizerImp> weak = weak_from_this();
    reachabilityObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        kVoxReachabilityChangedNotification, reachability_.get(), [weak](const platform::Notification&) {
            auto self = weak.lock();
            if (self && self->reachability_)
                self->remoteHostStatus_.store(self->reachability_->currentReachabilityStatus());
        });
    reachability_->startNotifier();
    remoteHostStatus_.store(reachability_->currentReachabilityStatus());
    const int status = remoteHostStatus_.load();
    if (status == VoxReachableViaWWAN) LogManager::showLog("cell");
    if (status == VoxReachableViaWiFi) LogManager::showLog("wifi");
    if (!VoxNetwork::isConnectedToNetwork() || status == VoxNotReachable) {
        errorHander(ASREndNoNetwork);
        return true;
    }
    endCode_.store(0);
    {
        platform::MutexLock lock(recordedMutex_);
        recorderDataArray_.clear();
    }
    clearQueue();
    if (engineType() == "keywordupload") {
        tell([](VoxRecognizerDelegate& d) { d.onVoxRecognizerState(VRUploadingState); });
    } else {
        clearQueue();
        if (!recorder_->start()) {
            errorHander(ASREndRecorderFailed);
            return true;
        }
        startRecordTimeMonitor();
        setVRState(VRRecordingState);
    }
    if (clientEngine_->isInit()) {
        startASR();
    } else {
        // Through this: joined before it goes. Held through voxMainThreadOwned, the
        // recognizer is destroyed on the main thread only, and its destructor joins
        // the workers before any member goes. Without its worker the library
        // cannot open: the recording ends as one that cannot start.
        if (!workers_.start("vox-init", [this] { initClientEngineThread(); })) errorHander(ASREndRecorderFailed);
    }
    return true;
}

void VoxRecognizerImp::initClientEngineThread() {
    // Only a recording that is still going on becomes "initialising": a stop
    // or cancel that came right after start() stands, and so does one that
    // comes right after the mark, which the report must not write over.
    int recording = VRRecordingState;
    if (vrCurrentState_.compare_exchange_strong(recording, VRInitState)) {
        if (InitMarkHook hook = gInitMarkHook.load()) hook(*this);
        reportVRState(VRInitState);
    }
    int ret = clientEngine_->initialize(appID_);
    if (ret != 0) {
        LogManager::showLog("初始化出错");
        // Errors end on the main thread, where the recorder lives.
        std::weak_ptr<VoxRecognizerImp> weak = weak_from_this();
        platform::performOnMainThread(
            [weak, ret] {
                if (auto self = weak.lock()) self->errorHander(ret);
            },
            false);
        return;
    }
    int state = vrCurrentState_.load();
    if (state == VRCancelState) {
        setVRState(VREndState);
    } else if (state == VRRecordStopState || state == VRInitState) {
        // Not waited for: the main thread may be tearing the recognizer down.
        std::weak_ptr<VoxRecognizerImp> weak = weak_from_this();
        platform::performOnMainThread(
            [weak] {
                if (auto self = weak.lock()) self->startASR();
            },
            false);
    }
}

void VoxRecognizerImp::startASR() {
    // A cancel that came while the begin was on its way ends the session here.
    if (vrCurrentState_.load() == VRCancelState) {
        setVRState(VREndState);
        return;
    }
    int ret = clientEngine_->start();
    if (engineType() == "keywordupload") {
        if (ret != 0)
            errorHander(ret);
        else
            setVRState(VRUploadingState);
        return;
    }
    if (ret != 0) {
        errorHander(ret);
        return;
    }
    if (vrCurrentState_.load() != VRRecordStopState) setVRState(VRRecordingState);
    // Through this: joined before it goes (as vox-init above). Without its
    // worker no audio reaches the session, which ends as vox-init's does.
    const unsigned round = submitRound_.load();
    if (!workers_.start("vox-submit", [this, round] { submitDataThread(round); })) errorHander(ASREndRecorderFailed);
}

void VoxRecognizerImp::onReturnBuffer(const uint8_t* bytes, size_t size) {
    int state = vrCurrentState_.load();
    if (state != VRRecordingState && state != VRInitState) return;
    auto block = PCMData::make(bytes, size);
    if (!block) return;
    dataQueue_.push(block);
    {
        platform::MutexLock lock(recordedMutex_);
        recorderDataArray_.push_back(block);
    }
    std::lock_guard<std::mutex> lock(wakeMutex_);
    wake_.notify_all();
}

void VoxRecognizerImp::submitDataThread(unsigned round) {
    int pass = 0;
    while (!closing_.load()) {
        // The state first: a later session's state comes after its round.
        int state = vrCurrentState_.load();
        if (round != submitRound_.load()) break;
        if (state != VRRecordingState && state != VRRecordStopState) break;
        LogManager::showLog(voxFormat("submitDataThread %d", pass++));
        auto block = dataQueue_.pop();
        if (!block) {
            if (state == VRRecordStopState) {
                clientEngine_->stop();
                break;
            }
            std::unique_lock<std::mutex> lock(wakeMutex_);
            platform::waitFor(wake_, lock, platform::fromSeconds(0.5), [this, round] {
                return closing_.load() || !dataQueue_.isEmpty() || vrCurrentState_.load() != VRRecordingState ||
                       submitRound_.load() != round;
            });
            continue;
        }
        if (!clientEngine_->putAudioData(block->buffer(), block->size())) break;
    }
    LogManager::showLog("submitDataThread end");
}

void VoxRecognizerImp::startRecordTimeMonitor() {
    if (recordMonitorTimer_) {
        LogManager::showLog("录音监视上次未关闭");
        return;
    }
    double seconds = engineType() == "sms" ? 40 : 10;
    std::weak_ptr<VoxRecognizerImp> weak = weak_from_this();
    recordMonitorTimer_ = platform::Timer::create(platform::fromSeconds(seconds), false, [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->recordTimeMonitorEnd();
    });
    platform::RunLoop::main().addTimer(recordMonitorTimer_);
}

void VoxRecognizerImp::recordTimeMonitorEnd() {
    if (!recordMonitorTimer_) return;
    LogManager::showLog("录音超时");
    recordMonitorTimer_->invalidate();
    recordMonitorTimer_.reset();
    if (vrCurrentState_.load() == VRRecordingState) {
        endCode_.store(0);
        setVRState(VRRecordStopState);
        stopRecord();
    }
}

void VoxRecognizerImp::stopRecordTimeMonitor() {
    if (recordMonitorTimer_) recordMonitorTimer_->invalidate();
    recordMonitorTimer_.reset();
}

void VoxRecognizerImp::stopRecord() {
    // The recorder and its timers belong to the main thread.
    if (!platform::isMainThread()) {
        std::weak_ptr<VoxRecognizerImp> weak = weak_from_this();
        platform::performOnMainThread(
            [weak] {
                if (auto self = weak.lock()) self->stopRecord();
            },
            false);
        return;
    }
    recorder_->stop();
    stopRecordTimeMonitor();
}

void VoxRecognizerImp::clearQueue() {
    dataQueue_.clear();
    wake_.notify_all();
}

void VoxRecognizerImp::stop() {
    int state = vrCurrentState_.load();
    if (state != VRRecordingState && state != VRInitState) return;
    setVRState(VRRecordStopState);
    stopRecord();
}

void VoxRecognizerImp::onStop(ASRClientEngine&) {
    if (vrCurrentState_.load() != VRRecordingState) return;
    setVRState(VRRecordStopState);
    stopRecord();
    clearQueue();
}

void VoxRecognizerImp::onCancel(ASRClientEngine&, int endCode) {
    int state = vrCurrentState_.load();
    if (state == VRCancelState) return;
    endCode_.store(endCode);
    if (state == VRRecordingState) {
        stopRecord();
        clearQueue();
    }
    vrCurrentState_.store(VRCancelState);
    wake_.notify_all();
}

void VoxRecognizerImp::onASRComplete(ASRClientEngine&) { setVRState(VREndState); }

void VoxRecognizerImp::onResult(ASRClientEngine&, const platform::Value& results) {
    if (vrCurrentState_.load() == VRCancelState) {
        LogManager::showLog("onResult VRCancelState");
        return;
    }
    tell([&](VoxRecognizerDelegate& d) { d.onVoxRecognizerResult(results); });
}

void VoxRecognizerImp::onUploadSuccess(ASRClientEngine&) {
    errorHander(vrCurrentState_.load() == VRCancelState ? ASREndUploadCancelled : ASREndUploaded);
}

void VoxRecognizerImp::onUploadFail(ASRClientEngine&, int code) {
    // After a cancel the session still has to end, as a cancelled one (code 0).
    if (vrCurrentState_.load() == VRCancelState) {
        setVRState(VREndState);
        return;
    }
    errorHander(code);
}

void VoxRecognizerImp::cancel() {
    endCode_.store(0);
    switch (vrCurrentState_.load()) {
        case VRCancelState:
        case VRUploadingState: setVRState(VRCancelState); break;
        case VRRecordingState:
        case VRRecordStopState:
            setVRState(VRCancelState);
            stopRecord();
            clearQueue();
            // Without an open session no closing would report the end.
            if (clientEngine_->isSession())
                clientEngine_->cancel();
            else
                setVRState(VREndState);
            break;
        case VRInitState:
            setVRState(VRCancelState);
            stopRecord();
            clearQueue();
            break;
        default: break;
    }
}

void VoxRecognizerImp::errorHander(int code) {
    endCode_.store(code);
    int state = vrCurrentState_.load();
    bool keywordUpload = engineType() == "keywordupload";
    if (!clientEngine_->isInit()) {
        stopRecord();
        clearQueue();
        setVRState(VREndState);
    } else if (state == VRRecordingState || state == VRRecordStopState) {
        if (state == VRRecordingState) stopRecord();
        clearQueue();
        // The closing of the open session reports the end; without one the
        // end is reported here, so that it always comes.
        if (clientEngine_->isSession())
            clientEngine_->cancel();
        else
            setVRState(VREndState);
    } else if (state == VRInitState && !keywordUpload) {
        stopRecord();
        clearQueue();
        setVRState(VREndState);
    } else if ((state == VRInitState && keywordUpload) || state == VRUploadingState) {
        if (code == ASREndTimeout || code == 10114) endCode_.store(ASREndNoNetwork);
        setVRState(VREndState);
    } else {
        setVRState(VREndState);
    }
}

void VoxRecognizerImp::reGetData() {
    submitRound_.fetch_add(1);  // a new session, as in start()
    endCode_.store(0);
    int ret = clientEngine_->start();
    if (ret != 0) {
        errorHander(ret);
        return;
    }
    setVRState(VRRecordStopState);
    // Through this: joined before it goes (as vox-init above); without it the
    // session ends as vox-init's does.
    if (!workers_.start("vox-resubmit", [this] { reGetDataThread(); })) errorHander(ASREndRecorderFailed);
}

void VoxRecognizerImp::reGetDataThread() {
    std::vector<std::shared_ptr<PCMData>> blocks;
    {
        platform::MutexLock lock(recordedMutex_);
        blocks = recorderDataArray_;
    }
    for (const auto& block : blocks) {
        if (closing_.load() || !clientEngine_->putAudioData(block->buffer(), block->size())) break;
    }
    clientEngine_->stop();
}
