#pragma once
// The voice-input dialog: its controller (VoxRecognizeControlImp), which
// owns the recognizer and shows one state view at a time as the recognizer's
// state changes, the state views, the widgets inside them (volume meter,
// waiting curve, option list) and the tips panel under them.
//
// The recognizer reports from its workers; the controller moves every view
// change to the main thread (without waiting) and passes result batches on
// at once, on the reporting thread. The end of a session reaches the
// controller's delegate on the main thread, after the dialog has hidden
// itself. Everything else is called on the main thread.

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/run_loop.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/progress_view.h"
#include "platform/ui/view.h"
#include "speech/Source/ASR/Engine/vox_recognizer.h"
#include "speech/Source/Common/Advertise/advertise.h"

inline constexpr double kVoxDialogWidth = 282;
inline constexpr double kVoxDialogHeight = 210;
inline constexpr const char* kVoxStateViewShowNotification = "viewMicBlogShow";

class VoxRecognizeControlBaseState;

class VoxASRStateDelegate {
public:
    virtual ~VoxASRStateDelegate() = default;
    virtual void onFinish(VoxRecognizeControlBaseState&) {}
};

// The dialog's artwork, shipped in the bundle's "voice" folder at both
// densities: the screen's density picks the file. Nothing for an unknown name.
std::shared_ptr<const platform::Image> voxImage(const std::string& name);

// Views of the dialog: buttons with an action of their own.
class ASRBaseView : public platform::View {
public:
    using platform::View::View;
    std::string className() const override { return "ASRBaseView"; }
    // A custom button with the three images (by name, "" for none) as its
    // normal, pressed and disabled backgrounds, a grey title while disabled.
    std::shared_ptr<platform::Button> addButton(const platform::Rect& frame, const std::string& title,
                                                const std::string& normalImage, const std::string& pressedImage,
                                                const std::string& disabledImage, std::function<void()> action);
};

// ---- widgets ----------------------------------------------------------------

class VolumeControl : public platform::View {
public:
    explicit VolumeControl(const platform::Rect& frame);
    std::string className() const override { return "VolumeControl"; }
    // Input 0 to 100; shows level 0, 1, 3, 4 or 5.
    void setVolume(int input);
    int level() const { return volume_; }
    void refresh();
    const std::vector<std::shared_ptr<platform::ImageView>>& levelViews() const { return levels_; }

protected:
    void prepareSubviews() override;

private:
    int volume_ = 0;
    std::shared_ptr<platform::ImageView> microphone_;
    std::vector<std::shared_ptr<platform::ImageView>> levels_;
};

// The waiting curve: every 0.1 s one random segment of 5 points is stroked
// into the saved picture, the pen at its end; past the right edge, or after
// a stop, the picture starts again empty at the left edge.
class PaintCurveControl : public platform::View {
public:
    explicit PaintCurveControl(const platform::Rect& frame);
    ~PaintCurveControl() override;
    std::string className() const override { return "PaintCurveControl"; }
    void start();
    void stop();
    // One redraw: the next segment, or a cleared view and a segment at the left edge.
    void drawCurve();
    void drawRect(const platform::Rect& rect) override;
    bool isAnimating() const { return refresh_; }
    unsigned xPosition() const { return xPosition_; }
    unsigned segments() const { return segments_; }
    // Everything drawn so far (at the screen's density), or nothing.
    std::shared_ptr<const platform::Image> picture() const { return picture_; }
    platform::ImageView& penView() { return *penView_; }
    // Where the heights come from: 0 to 2^31 - 1 (the C library's rand() by default).
    void setRandomSource(std::function<uint32_t()> source) { random_ = std::move(source); }

protected:
    void prepareSubviews() override;

private:
    void stroke(std::vector<uint8_t>& rgba, int width, int height, double scale, platform::Point from,
                platform::Point to) const;

    unsigned xPosition_ = 0;
    unsigned segments_ = 0;  // segments on show since the last clear
    bool refresh_ = false;
    platform::Point prePoint_;
    std::shared_ptr<platform::Timer> timer_;
    std::shared_ptr<platform::ImageView> penView_;
    std::shared_ptr<const platform::Image> picture_;
    std::function<uint32_t()> random_;
};

class FinishListControl;
class FinishListControlDelegate {
public:
    virtual ~FinishListControlDelegate() = default;
    virtual void onResay(FinishListControl&) {}
    virtual void onResumeRecord(FinishListControl&) {}
    virtual void onGet(FinishListControl&) {}
};

class FinishListControl : public ASRBaseView {
public:
    FinishListControl(const platform::Rect& frame, std::shared_ptr<const platform::Image> background);
    std::string className() const override { return "FinishListControl"; }
    void setDelegate(std::weak_ptr<FinishListControlDelegate> d) { delegate_ = std::move(d); }
    void build();
    // The background over the rectangle, then a separator under each of the first two rows.
    void drawRect(const platform::Rect& rect) override;

private:
    std::shared_ptr<const platform::Image> backgroundImage_, listXianImage_;
    std::weak_ptr<FinishListControlDelegate> delegate_;
};

// ---- state views --------------------------------------------------------------

class VoxRecognizeControlBaseState : public ASRBaseView {
public:
    VoxRecognizeControlBaseState(const platform::Rect& frame, std::shared_ptr<VoxRecognizer> recognizer);
    std::string className() const override { return "VoxRecognizeControlBaseState"; }
    // Makes the views and buttons; called once right after creation.
    virtual void build() {}
    virtual void show();
    virtual void hide();
    void setDelegate(std::weak_ptr<VoxASRStateDelegate> d) { delegate_ = std::move(d); }
    void setTexts(const std::string& title, const std::string& message1 = "", const std::string& message2 = "");
    std::string title() const { return title_->text(); }
    std::string message1() const { return message1_->text(); }
    std::string message2() const { return message2_->text(); }
    VoxRecognizer& recognizer() { return *voxRecognizer_; }
    // Hides the view and tells the delegate the user closed it.
    void finishToDelegate();

protected:
    void prepareSubviews() override;
    double W() const { return bounds().size.width; }
    double H() const { return bounds().size.height; }
    platform::Rect wideButton() const;
    platform::Rect leftButton() const;
    platform::Rect rightButton() const;
    template <typename F>
    std::function<void()> onSelf(F f) {
        std::weak_ptr<platform::View> weak = shared_from_this();
        return [weak, f] {
            if (auto self = weak.lock()) f(static_cast<VoxRecognizeControlBaseState&>(*self));
        };
    }
    std::shared_ptr<VoxRecognizer> voxRecognizer_;
    std::weak_ptr<VoxASRStateDelegate> delegate_;
    std::shared_ptr<platform::Label> title_, message1_, message2_;
};

class VoxRecognizeControlRecordingState : public VoxRecognizeControlBaseState {
public:
    using VoxRecognizeControlBaseState::VoxRecognizeControlBaseState;
    std::string className() const override { return "VoxRecognizeControlRecordingState"; }
    void build() override;
    void show() override;
    void hide() override;
    VolumeControl& meter() { return *meter_; }

private:
    std::shared_ptr<VolumeControl> meter_;
    std::shared_ptr<platform::Timer> timer_;
};

class VoxRecognizeControlWaittingResultState : public VoxRecognizeControlBaseState {
public:
    using VoxRecognizeControlBaseState::VoxRecognizeControlBaseState;
    std::string className() const override { return "VoxRecognizeControlWaittingResultState"; }
    void build() override;
    void show() override;
    void hide() override;
    void setAdvertiseData(std::shared_ptr<VoxAdvertiseData> d) { data_ = std::move(d); }
    PaintCurveControl* curve() { return curve_.get(); }
    GifAdversiteControl& gif() { return *gif_; }

private:
    std::shared_ptr<VoxAdvertiseData> data_;
    std::shared_ptr<PaintCurveControl> curve_;
    std::shared_ptr<GifAdversiteControl> gif_;
};

class VoxRecognizeControlCancelState : public VoxRecognizeControlBaseState {
public:
    using VoxRecognizeControlBaseState::VoxRecognizeControlBaseState;
    std::string className() const override { return "VoxRecognizeControlCancelState"; }
    void build() override;
    platform::ActivityIndicatorView& spinner() { return *spinner_; }

private:
    std::shared_ptr<platform::ActivityIndicatorView> spinner_;
};

class VoxRecognizeControlUploadingState : public VoxRecognizeControlBaseState {
public:
    using VoxRecognizeControlBaseState::VoxRecognizeControlBaseState;
    std::string className() const override { return "VoxRecognizeControlUploadingState"; }
    void build() override;
    platform::ActivityIndicatorView& spinner() { return *spinner_; }

private:
    std::shared_ptr<platform::ActivityIndicatorView> spinner_;
};

class VoxRecognizeControlFinishState : public VoxRecognizeControlBaseState {
public:
    using VoxRecognizeControlBaseState::VoxRecognizeControlBaseState;
    std::string className() const override { return "VoxRecognizeControlFinishState"; }
    void build() override;
    void setInfo(int code);
};

class VoxRecognizeControlFinishMoreState : public VoxRecognizeControlBaseState, public FinishListControlDelegate {
public:
    using VoxRecognizeControlBaseState::VoxRecognizeControlBaseState;
    std::string className() const override { return "VoxRecognizeControlFinishMoreState"; }
    void build() override;
    void setInfo(int code);
    void onResay(FinishListControl&) override;
    void onResumeRecord(FinishListControl&) override;
    void onGet(FinishListControl&) override;

private:
    std::shared_ptr<FinishListControl> list_;
};

// The replay views (a recording is never replayed: no player exists).
class VoxRecognizeControlAudioPlayState : public VoxRecognizeControlBaseState {
public:
    VoxRecognizeControlAudioPlayState(const platform::Rect& frame, std::shared_ptr<VoxRecognizer> r, bool paused)
        : VoxRecognizeControlBaseState(frame, std::move(r)), paused_(paused) {}
    std::string className() const override {
        return paused_ ? "VoxRecognizeControlAudioPauseState" : "VoxRecognizeControlAudioPlayState";
    }
    void build() override;
    void hide() override;
    // A percentage; the bar shows it as a fraction.
    void setProgress(float percent);
    double progress() const { return bar_->progress(); }

private:
    bool paused_;
    std::shared_ptr<platform::ProgressView> bar_;
};

// ---- controller ---------------------------------------------------------------

class VoxRecognizeControlImpDelegate {
public:
    virtual ~VoxRecognizeControlImpDelegate() = default;
    virtual void onResult(const platform::Value& /*results*/) {}
    virtual void onRecognizeEnd(int /*endCode*/) {}
    // The control the dialog shows itself in (hidden and shown with it).
    virtual platform::View* hostView() { return nullptr; }
};

class VoxRecognizeControlImp : public ASRBaseView, public VoxRecognizerDelegate, public VoxASRStateDelegate {
public:
    static std::shared_ptr<VoxRecognizeControlImp> create(const platform::Rect& frame, const std::string& initParam);
    ~VoxRecognizeControlImp() override;
    std::string className() const override { return "VoxRecognizeControlImp"; }

    void setDelegate(std::weak_ptr<VoxRecognizeControlImpDelegate> d) { delegate_ = std::move(d); }
    void setEngine(const std::string& engine, const std::string& engineParam, const std::string& grammarID);
    void setSampleRate(int rate) { voxRecognizer_->setSampleRate(rate); }
    bool start();
    void cancel() { voxRecognizer_->cancel(); }
    long getUpflow() { return voxRecognizer_->getUpflow(); }
    long getDownflow() { return voxRecognizer_->getDownflow(); }
    void rePlay() { voxRecognizer_->playPrevRecord(); }
    void setShowUI(bool show);
    void finish();
    // The dialog background over the rectangle.
    void drawRect(const platform::Rect& rect) override;

    VoxRecognizer& recognizer() { return *voxRecognizer_; }
    VoxRecognizeControlBaseState* currentState() { return curState_.get(); }
    AdvertiseControl& advertiseControl() { return *advertiseControl_; }
    RegulateAdversiteControl& regulateControl() { return *regulateAdversiteControl_; }

    void onVoxRecognizerState(int state) override;
    void onVoxRecognizerASREndState(int endCode) override;
    void onVoxRecognizerResult(const platform::Value& results) override;
    void onVoxRecognizerProgress(float progress) override;
    void onFinish(VoxRecognizeControlBaseState&) override;
    void touchesBegan(const std::vector<platform::Touch>& touches) override;

protected:
    void prepareSubviews() override;

private:
    VoxRecognizeControlImp(const platform::Rect& frame, std::string initParam);
    void setState(const std::shared_ptr<VoxRecognizeControlBaseState>& view);
    void showState(int state);
    void showEnd(int code);
    void setAdvertise(const std::string& engine);
    void selfShow();
    void selfHiddden();
    template <class T, typename... A>
    std::shared_ptr<T> makeState(std::shared_ptr<T>& slot, A&&... args);
    // Runs fn on the main thread, later when called elsewhere, while the dialog lives.
    void onMain(std::function<void(VoxRecognizeControlImp&)> fn);

    std::shared_ptr<const platform::Image> backgroundImage_;
    std::shared_ptr<VoxRecognizer> voxRecognizer_;
    std::shared_ptr<VoxRecognizeControlBaseState> curState_;
    std::shared_ptr<VoxRecognizeControlRecordingState> recordingState_;
    std::shared_ptr<VoxRecognizeControlWaittingResultState> waitingState_;
    std::shared_ptr<VoxRecognizeControlFinishMoreState> finishMoreState_;
    std::shared_ptr<VoxRecognizeControlCancelState> cancelState_;
    std::shared_ptr<VoxRecognizeControlUploadingState> uploadState_;
    std::shared_ptr<VoxRecognizeControlFinishState> finishState_;
    std::shared_ptr<VoxRecognizeControlAudioPlayState> audioPlayState_, audioPauseState_;
    std::shared_ptr<AdvertiseControl> advertiseControl_;
    std::shared_ptr<RegulateAdversiteControl> regulateAdversiteControl_;
    std::shared_ptr<VoxAdvertiseData> advertiseData_;
    std::string engineType_;
    int error_ = 0;
    const std::string initParam_;
    bool isShowUI_ = true;
    std::weak_ptr<VoxRecognizeControlImpDelegate> delegate_;
};
