#pragma once
// The voice-input dialog as a host screen embeds it: a 282 x 210 view,
// hidden until `start`, that records the user, waits for the speech service
// and hands the recognised text to its delegate. Results reach the delegate
// on one of the layer's worker threads; the end of a session on the main
// thread, after the dialog has hidden itself. Every call on the main thread.
// SpeechVoiceInputServices makes these dialogs for the application.

#include <memory>
#include <string>

#include "speech/Source/ASR/vox_recognize_dialog.h"
#include "speech/Source/vox_recognize_control.h"

class VoxRecognizeControlDialog final : public VoxRecognizeControl, public VoxRecognizeControlImpDelegate {
public:
    // initWithOrigin:initParam:
    static std::shared_ptr<VoxRecognizeControlDialog> create(platform::Point origin, const std::string& initParam);
    ~VoxRecognizeControlDialog() override;
    std::string className() const override { return "VoxRecognizeControl"; }

    void setEngine(const std::string& engine, const std::string& engineParam, const std::string& grammarId) override;
    void setSampleRate(int hertz) override;
    void setDelegate(std::weak_ptr<VoxRecognizeControlDelegate> delegate) override { delegate_ = std::move(delegate); }
    bool start() override;
    void cancel();
    long getUpflow() const override { return imp_->getUpflow(); }
    long getDownflow() const override { return imp_->getDownflow(); }
    static std::string getErrorDescription(int code);
    static void setShowLog(bool on);
    static std::string getVersion() { return "1.0.1017.1034"; }

    VoxRecognizeControlImp& controller() { return *imp_; }

    // From the controller.
    void onResult(const platform::Value& results) override;
    void onRecognizeEnd(int endCode) override;
    platform::View* hostView() override { return this; }

private:
    explicit VoxRecognizeControlDialog(platform::Point origin);

    std::shared_ptr<VoxRecognizeControlImp> imp_;
    std::weak_ptr<VoxRecognizeControlDelegate> delegate_;
};

class SpeechVoiceInputServices : public VoiceInputServices {
public:
    std::shared_ptr<VoxRecognizeControl> makeControl(platform::Point origin, const std::string& initParam) override {
        return VoxRecognizeControlDialog::create(origin, initParam);
    }
};
