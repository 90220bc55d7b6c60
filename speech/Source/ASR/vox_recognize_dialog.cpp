#include "speech/Source/ASR/vox_recognize_dialog.h"

#include <cstdlib>

#include "platform/foundation/files.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/thread.h"
#include "platform/ui/font.h"
#include "speech/Source/other/common_utility.h"

namespace {

std::shared_ptr<platform::Label> makeLabel(platform::View& parent, double size) {
    auto label = std::make_shared<platform::Label>(platform::Rect{});
    label->setFont(platform::Font::systemFont(size));
    label->setTextColor(platform::Color::white(1));
    label->setBackgroundColor(std::nullopt);
    parent.addSubview(label);
    return label;
}

}  // namespace

std::shared_ptr<platform::Button> ASRBaseView::addButton(const platform::Rect& frame, const std::string& title,
                                                         std::function<void()> action) {
    auto button = platform::Button::create(platform::Button::Type::Custom, frame);
    button->setTitle(title);
    button->setTitleColor(platform::Color::white(0.5), platform::ControlStateDisabled);
    if (action) button->addAction([action](platform::Control&) { action(); }, platform::ControlEventTouchUpInside);
    addSubview(button);
    return button;
}

// ---- widgets ----------------------------------------------------------------

VolumeControl::VolumeControl(const platform::Rect& frame) : platform::View(frame) {
    setBackgroundColor(std::nullopt);
    auto microphone = std::make_shared<platform::View>(platform::Rect{0, 5, 51 / 2.0, 77 / 2.0});
    addSubview(microphone);
    for (int i = 0; i < 6; ++i) {
        auto level = std::make_shared<platform::View>(
            platform::Rect{frame.size.width / 2, frame.size.height / 8, 94 / 2.0, 76 / 2.0});
        level->setTag(i);
        addSubview(level);
        levels_.push_back(level);
    }
    refresh();
}

void VolumeControl::setVolume(int input) {
    // Level 2 is never chosen, and everything from 60 up shows the top level.
    volume_ = input >= 60 ? 5 : input >= 40 ? 4 : input >= 20 ? 3 : input >= 6 ? 1 : 0;
    refresh();
}

void VolumeControl::refresh() {
    for (size_t i = 0; i < levels_.size(); ++i) levels_[i]->setHidden((int)i != volume_);
}

PaintCurveControl::~PaintCurveControl() {
    if (timer_) timer_->invalidate();
}

void PaintCurveControl::start() {
    platform::performOnMainThread(
        [this] {
            refresh_ = true;
            setHidden(false);
            if (timer_) timer_->invalidate();
            std::weak_ptr<platform::View> weak = shared_from_this();
            timer_ = platform::Timer::scheduled(platform::fromSeconds(0.1), true, [weak](platform::Timer&) {
                if (auto self = weak.lock()) static_cast<PaintCurveControl&>(*self).drawCurve();
            });
        },
        true);
}

void PaintCurveControl::stop() {
    std::weak_ptr<platform::View> weak = shared_from_this();
    platform::performOnMainThread(
        [weak] {
            auto self = weak.lock();
            if (!self) return;
            auto& curve = static_cast<PaintCurveControl&>(*self);
            curve.setHidden(true);
            curve.refresh_ = false;
            if (curve.timer_) curve.timer_->invalidate();
            curve.timer_.reset();
            curve.drawCurve();
        },
        false);
}

void PaintCurveControl::drawCurve() {
    if (!refresh_ || xPosition_ > bounds().size.width) {
        xPosition_ = 0;
        segments_ = 0;
    }
    double y = (int)(bounds().size.height * std::rand() / 2147483648.0);
    prePoint_ = {(double)xPosition_, y};
    ++segments_;
    xPosition_ += 5;
    setNeedsDisplay();
}

FinishListControl::FinishListControl(const platform::Rect& frame) : ASRBaseView(frame) {
    setBackgroundColor(std::nullopt);
}

void FinishListControl::build() {
    const double w = bounds().size.width, h = bounds().size.height;
    std::weak_ptr<platform::View> weak = shared_from_this();
    auto call = [weak](void (FinishListControlDelegate::*m)(FinishListControl&)) {
        return [weak, m] {
            auto self = weak.lock();
            if (!self) return;
            auto& list = static_cast<FinishListControl&>(*self);
            if (auto d = list.delegate_.lock()) ((*d).*m)(list);
        };
    };
    addButton({0, 0, w, h / 3}, "重新说话", call(&FinishListControlDelegate::onResay));
    addButton({0, h / 3, w, h / 3}, "录音回放", call(&FinishListControlDelegate::onResumeRecord));
    addButton({0, 2 * h / 3, w, h / 3}, "重新获取结果", call(&FinishListControlDelegate::onGet));
}

// ---- state views --------------------------------------------------------------

VoxRecognizeControlBaseState::VoxRecognizeControlBaseState(const platform::Rect& frame,
                                                           std::shared_ptr<VoxRecognizer> recognizer)
    : ASRBaseView(frame), voxRecognizer_(std::move(recognizer)) {
    setBackgroundColor(std::nullopt);
    setHidden(true);
    title_ = makeLabel(*this, 18);
    message1_ = makeLabel(*this, 13);
    message2_ = makeLabel(*this, 13);
}

void VoxRecognizeControlBaseState::setTexts(const std::string& title, const std::string& m1, const std::string& m2) {
    const double w = bounds().size.width, h = bounds().size.height;
    title_->setText(title);
    platform::Size ts = platform::sizeWithFont(title, title_->font());
    title_->setFrame({(w - ts.width) / 2, h / 20, ts.width, ts.height});
    message1_->setText(m1);
    platform::Size s1 = platform::sizeWithFont(m1, message1_->font());
    message1_->setFrame({w / 8 + 50, 2 * h / 7, s1.width, s1.height});
    message2_->setText(m2);
    platform::Size s2 = platform::sizeWithFont(m2, message2_->font());
    message2_->setFrame({w / 8 + 50, 2 * h / 7 + s2.height, s2.width, s2.height});
}

void VoxRecognizeControlBaseState::show() {
    platform::NotificationCenter::defaultCenter().post(kVoxStateViewShowNotification, this);
    setHidden(false);
}

void VoxRecognizeControlBaseState::hide() { setHidden(true); }

platform::Rect VoxRecognizeControlBaseState::wideButton() const {
    double w = W() - 3 * W() / 70 - 1;
    return {1.5 * W() / 70, 5 * H() / 7 + 3, w, w * 83 / 540};
}
platform::Rect VoxRecognizeControlBaseState::leftButton() const {
    double w = W() / 2 - 1.5 * W() / 70;
    return {1.5 * W() / 70, 5 * H() / 7 + 3, w, w * 83 / 271};
}
platform::Rect VoxRecognizeControlBaseState::rightButton() const {
    double w = W() / 2 - 1.5 * W() / 70 - 1;
    return {W() / 2, 5 * H() / 7 + 3, w, w * 83 / 271};
}

void VoxRecognizeControlBaseState::finishToDelegate() {
    hide();
    if (auto d = delegate_.lock()) d->onFinish(*this);
}

void VoxRecognizeControlRecordingState::build() {
    setTexts("请说出内容");
    meter_ = std::make_shared<VolumeControl>(platform::Rect{5 * W() / 14, 2 * H() / 7, W() / 4, 2 * H() / 7});
    addSubview(meter_);
    addButton(leftButton(), "说完了", onSelf([](auto& s) { s.recognizer().stop(); }));
    addButton(rightButton(), "取消", onSelf([](auto& s) { s.recognizer().cancel(); }));
}

void VoxRecognizeControlRecordingState::show() {
    VoxRecognizeControlBaseState::show();
    if (timer_) timer_->invalidate();
    std::weak_ptr<platform::View> weak = shared_from_this();
    timer_ = platform::Timer::scheduled(platform::fromSeconds(0.5), true, [weak](platform::Timer&) {
        auto self = weak.lock();
        if (!self) return;
        auto& view = static_cast<VoxRecognizeControlRecordingState&>(*self);
        view.meter_->setVolume((int)(view.voxRecognizer_->getPower() * 100));
    });
}

void VoxRecognizeControlRecordingState::hide() {
    if (timer_) timer_->invalidate();
    timer_.reset();
    meter_->setVolume(0);
    VoxRecognizeControlBaseState::hide();
}

void VoxRecognizeControlWaittingResultState::build() {
    setTexts("正在获取结果");
    addButton(leftButton(), "说完了", nullptr)->setEnabled(false);
    addButton(rightButton(), "取消", onSelf([](auto& s) { s.recognizer().cancel(); }));
    gif_ = std::make_shared<GifAdversiteControl>(platform::Rect{W() / 4, 1.2 * H() / 6, W() / 2, 1.6 * H() / 5});
    gif_->setHidden(true);
    addSubview(gif_);
}

void VoxRecognizeControlWaittingResultState::show() {
    LogManager::showLog("VoxRecognizeControlWaittingResultState...show...");
    VoxRecognizeControlBaseState::show();
    if (!curve_) {
        curve_ = std::make_shared<PaintCurveControl>(platform::Rect{W() / 4, H() / 3, W() / 2, H() / 5});
        addSubview(curve_);
    }
    if (data_ && data_->version != "0.0" && platform::fileExists(data_->animationImage.imageName)) {
        gif_->setAnimationImage(data_->animationImage);
        gif_->setHidden(false);
    } else {
        curve_->start();
    }
}

void VoxRecognizeControlWaittingResultState::hide() {
    LogManager::showLog("VoxRecognizeControlWaittingResultState...hide...");
    if (curve_) curve_->stop();
    gif_->setHidden(true);
    VoxRecognizeControlBaseState::hide();
}

void VoxRecognizeControlCancelState::build() {
    setTexts("正在取消");
    auto spinner = std::make_shared<platform::View>(platform::Rect{W() / 2 - 15, H() / 3 - 10, 30, 30});
    addSubview(spinner);
}

void VoxRecognizeControlUploadingState::build() {
    setTexts("上传中...");
    addSubview(std::make_shared<platform::View>(platform::Rect{W() / 2 - 15, H() / 3 - 10, 30, 30}));
    addButton(wideButton(), "取消", onSelf([](auto& s) { s.recognizer().cancel(); }));
}

void VoxRecognizeControlFinishState::build() {
    addSubview(std::make_shared<platform::View>(platform::Rect{W() / 8, 2 * H() / 7, 45, 60}));
    addButton(leftButton(), "重新说话", onSelf([](auto& s) {
                  s.hide();
                  s.recognizer().reSpeak();
              }));
    addButton(rightButton(), "取消", onSelf([](auto& s) { s.finishToDelegate(); }));
}

void VoxRecognizeControlFinishState::setInfo(int code) {
    setTexts("出错", voxFormat("错误码:%d", code), "错误原因:" + vox_error_description(code));
}

void VoxRecognizeControlFinishMoreState::build() {
    addSubview(std::make_shared<platform::View>(platform::Rect{W() / 8, 2 * H() / 7, 45, 60}));
    platform::Rect left = leftButton();
    list_ = std::make_shared<FinishListControl>(platform::Rect{6, 36, W() - 14, H() - left.size.height - 50});
    list_->build();
    list_->setHidden(true);
    addButton(left, "更多", onSelf([](auto& s) {
                  auto& more = static_cast<VoxRecognizeControlFinishMoreState&>(s);
                  more.list_->setHidden(!more.list_->isHidden());
              }));
    addButton(rightButton(), "取消", onSelf([](auto& s) { s.finishToDelegate(); }));
    addSubview(list_);
    list_->setDelegate(std::static_pointer_cast<VoxRecognizeControlFinishMoreState>(shared_from_this()));
}

void VoxRecognizeControlFinishMoreState::setInfo(int code) {
    setTexts("出错", voxFormat("错误码:%d", code), "错误原因:" + vox_error_description(code));
}

void VoxRecognizeControlFinishMoreState::onResay(FinishListControl&) {
    list_->setHidden(true);
    voxRecognizer_->reSpeak();
}
void VoxRecognizeControlFinishMoreState::onResumeRecord(FinishListControl&) {
    list_->setHidden(true);
    voxRecognizer_->playPrevRecord();
}
void VoxRecognizeControlFinishMoreState::onGet(FinishListControl&) {
    list_->setHidden(true);
    voxRecognizer_->reGetData();
}

void VoxRecognizeControlAudioPlayState::build() {
    setTexts("录音回放");
    addButton(wideButton(), "取消", onSelf([](auto& s) { s.recognizer().cancel(); }));
    addButton({230, 65, 40, 40}, paused_ ? "继续" : "暂停", onSelf([](auto& s) {
                  auto& v = static_cast<VoxRecognizeControlAudioPlayState&>(s);
                  if (v.paused_)
                      v.recognizer().resumePrevRecord();
                  else
                      v.recognizer().pausePrevRecord();
              }));
    addSubview(std::make_shared<platform::View>(platform::Rect{40, 80, 180, 20}));
}

void VoxRecognizeControlAudioPlayState::hide() {
    progress_ = 0;
    VoxRecognizeControlBaseState::hide();
}

void VoxRecognizeControlAudioPlayState::setProgress(float percent) { progress_ = percent / 100.0; }

// ---- controller ---------------------------------------------------------------

std::shared_ptr<VoxRecognizeControlImp> VoxRecognizeControlImp::create(const platform::Rect& frame,
                                                                       const std::string& initParam) {
    auto self = voxMainThreadOwned(new VoxRecognizeControlImp(frame, initParam));
    self->voxRecognizer_->setDelegate(std::static_pointer_cast<VoxRecognizerDelegate>(self));
    // The waiting and cancelling views exist from the start.
    self->makeState(self->waitingState_);
    self->makeState(self->cancelState_);
    return self;
}

VoxRecognizeControlImp::VoxRecognizeControlImp(const platform::Rect& frame, std::string initParam)
    : ASRBaseView(frame), voxRecognizer_(std::make_shared<VoxRecognizer>(initParam)), initParam_(std::move(initParam)) {
    setBackgroundColor(std::nullopt);
    AdvertiseManager::instance()->setParam(initParam_);
    AdvertiseManager::unInit();
    const double w = frame.size.width, h = frame.size.height;
    advertiseControl_ = std::make_shared<AdvertiseControl>(platform::Rect{w / 32, 10 * h / 16 + 5, 15 * w / 16, h / 9});
    regulateAdversiteControl_ =
        std::make_shared<RegulateAdversiteControl>(platform::Rect{w / 16, 9 * h / 16 - 5, 7 * w / 8, h / 11});
    addSubview(advertiseControl_);
    addSubview(regulateAdversiteControl_);
    setHidden(true);
}

VoxRecognizeControlImp::~VoxRecognizeControlImp() { advertiseControl_->stop(); }

template <class T, typename... A>
std::shared_ptr<T> VoxRecognizeControlImp::makeState(std::shared_ptr<T>& slot, A&&... args) {
    if (!slot) {
        slot = std::make_shared<T>(bounds(), voxRecognizer_, std::forward<A>(args)...);
        slot->build();
        slot->setDelegate(std::static_pointer_cast<VoxASRStateDelegate>(
            std::static_pointer_cast<VoxRecognizeControlImp>(shared_from_this())));
        addSubview(slot);
    }
    return slot;
}

void VoxRecognizeControlImp::onMain(std::function<void(VoxRecognizeControlImp&)> fn) {
    std::weak_ptr<platform::View> weak = shared_from_this();
    platform::performOnMainThread(
        [weak, fn] {
            if (auto self = weak.lock()) fn(static_cast<VoxRecognizeControlImp&>(*self));
        },
        false);
}

void VoxRecognizeControlImp::setEngine(const std::string& engine, const std::string& engineParam,
                                       const std::string& grammarID) {
    voxRecognizer_->setEngine(engine, engineParam, grammarID);
    engineType_ = engine;
}

bool VoxRecognizeControlImp::start() {
    if (curState_) {
        LogManager::showLog("正在会话中，不能重复调用。");
        return false;
    }
    advertiseData_ = AdvertiseManager::instance()->getAdvertiseData();
    regulateAdversiteControl_->setLinksArray(advertiseData_->adLinksArray);
    if (!voxRecognizer_->start()) {
        setHidden(true);
        if (auto d = delegate_.lock())
            if (auto* host = d->hostView()) host->setHidden(true);
        return false;
    }
    setAdvertise(engineType_);
    if (isShowUI_) selfShow();
    regulateAdversiteControl_->refresh();
    return true;
}

void VoxRecognizeControlImp::setAdvertise(const std::string& engine) {
    advertiseControl_->clearAdvertiseItem();
    if (advertiseData_ && !advertiseData_->lsTextsArray.empty()) {
        for (const auto& t : advertiseData_->lsTextsArray) advertiseControl_->addAdvertiseItem(t);
        return;
    }
    std::vector<std::string> texts;
    if (engine == "sms") {
        texts = {"请保持语气平稳、语速适中", "请距离麦克风10厘米左右", "请在相对安静的环境下使用",
                 "您可以一次说几句话哦"};
    } else if (engine.empty() || engine == "keywordupload") {
        texts = {"Vox语音，沟通无限"};
    } else {
        texts = {"请保持语气平稳、语速适中", "请距离麦克风10厘米左右", "请在相对安静的环境下使用"};
    }
    for (const auto& t : texts) advertiseControl_->addAdvertiseItem(t);
    advertiseControl_->setEveryAdvertiseShowTime(3);
}

void VoxRecognizeControlImp::selfShow() {
    setHidden(false);
    if (auto d = delegate_.lock())
        if (auto* host = d->hostView()) host->setHidden(false);
    advertiseControl_->start();
}

void VoxRecognizeControlImp::setShowUI(bool show) {
    isShowUI_ = show;
    finish();
}

void VoxRecognizeControlImp::setState(const std::shared_ptr<VoxRecognizeControlBaseState>& view) {
    if (view == curState_) return;
    if (curState_) curState_->hide();
    curState_ = view;
    if (isShowUI_ && view) {
        view->show();
        bringSubviewToFront(view);
    }
}

void VoxRecognizeControlImp::onVoxRecognizerState(int state) {
    LogManager::showLog(voxFormat("onVoxRecognizerState %d", state));
    onMain([state](VoxRecognizeControlImp& self) { self.showState(state); });
}

void VoxRecognizeControlImp::showState(int state) {
    switch (state) {
        case VRCancelState: setState(makeState(cancelState_)); break;
        case VRRecordingState: setState(makeState(recordingState_)); break;
        case VRRecordStopState:
            makeState(waitingState_)->setAdvertiseData(advertiseData_);
            setState(waitingState_);
            break;
        case VRUploadingState: setState(makeState(uploadState_)); break;
        case VRPlayState: setState(makeState(audioPlayState_, false)); break;
        case VRPauseState: setState(makeState(audioPauseState_, true)); break;
        case VRFinishState:
            setState(makeState(finishMoreState_));
            finishMoreState_->setInfo(error_);
            break;
        default: break;
    }
}

void VoxRecognizeControlImp::onVoxRecognizerASREndState(int endCode) {
    LogManager::showLog(voxFormat("onVoxRecognizerASREndState endcode =%d", endCode));
    onMain([endCode](VoxRecognizeControlImp& self) { self.showEnd(endCode); });
}

void VoxRecognizeControlImp::showEnd(int code) {
    error_ = code;
    if (code == ASREndNormal || code == ASREndUploaded || code == ASREndUploadCancelled || !isShowUI_) {
        finish();
        return;
    }
    makeState(finishState_)->setInfo(code);
    setState(finishState_);
}

void VoxRecognizeControlImp::onVoxRecognizerResult(const platform::Value& results) {
    LogManager::showLog("onVoxRecognizerResult ");
    if (auto d = delegate_.lock()) d->onResult(results);
}

void VoxRecognizeControlImp::onVoxRecognizerProgress(float progress) {
    onMain([progress](VoxRecognizeControlImp& self) {
        if (self.curState_ && (self.curState_ == self.audioPlayState_ || self.curState_ == self.audioPauseState_)) {
            LogManager::showLog(voxFormat("onVoxRecognizerProgress = %f", progress));
            static_cast<VoxRecognizeControlAudioPlayState&>(*self.curState_).setProgress(progress);
        }
    });
}

void VoxRecognizeControlImp::onFinish(VoxRecognizeControlBaseState&) {
    LogManager::showLog("onFinish");
    finish();
}

void VoxRecognizeControlImp::finish() {
    LogManager::showLog("\n finish");
    onMain([](VoxRecognizeControlImp& self) { self.selfHiddden(); });
}

void VoxRecognizeControlImp::selfHiddden() {
    LogManager::showLog("\n selfHiddden");
    setHidden(true);
    auto d = delegate_.lock();
    if (d)
        if (auto* host = d->hostView()) host->setHidden(true);
    if (curState_) curState_->hide();
    curState_.reset();
    advertiseControl_->stop();
    if (d) d->onRecognizeEnd(error_);
}

void VoxRecognizeControlImp::touchesBegan(const std::vector<platform::Touch>& touches) {
    regulateAdversiteControl_->touchesBegan(touches);
}
