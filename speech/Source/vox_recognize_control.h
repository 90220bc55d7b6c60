#pragma once
// The voice-input dialog as the screens use it: a 282 x 210 view, hidden
// until started, that hands its result to a delegate. The voice-input layer
// supplies the dialog through a VoiceInputServices provider.

#include <memory>
#include <string>

#include "platform/foundation/no_destructor.h"
#include "platform/foundation/value.h"
#include "platform/ui/view.h"

class VoxRecognizeControl;

// End code of a normal end of recognition.
inline constexpr int kVoxRecognizeEndNormal = 0;

class VoxRecognizeControlDelegate {
public:
    virtual ~VoxRecognizeControlDelegate() = default;
    // `result`: an array of dictionaries with "NAME" and "SCORE". May arrive
    // on a thread other than the main thread.
    virtual void onResult(VoxRecognizeControl&, const platform::Value& /*result*/) {}
    virtual void onRecognizeEnd(VoxRecognizeControl&, int /*endCode*/) {}
};

class VoxRecognizeControl : public platform::View {
public:
    static constexpr double kWidth = 282;
    static constexpr double kHeight = 210;
    std::string className() const override { return "VoxRecognizeControl"; }
    virtual void setEngine(const std::string& engine, const std::string& engineParam, const std::string& grammarId) = 0;
    virtual void setSampleRate(int hertz) = 0;
    virtual void setDelegate(std::weak_ptr<VoxRecognizeControlDelegate> delegate) = 0;
    // Refused (false) while the dialog is already showing a state.
    virtual bool start() = 0;
    virtual long getUpflow() const = 0;
    virtual long getDownflow() const = 0;
};

class VoiceInputServices {
public:
    virtual ~VoiceInputServices() = default;
    // initWithOrigin:initParam: — `initParam` is "name=value" items separated by commas.
    virtual std::shared_ptr<VoxRecognizeControl> makeControl(platform::Point origin, const std::string& initParam) = 0;

    static std::shared_ptr<VoiceInputServices> current() { return slot(); }
    static void install(std::shared_ptr<VoiceInputServices> services) { slot() = std::move(services); }

private:
    static std::shared_ptr<VoiceInputServices>& slot() {
        static platform::NoDestructor<std::shared_ptr<VoiceInputServices>> s;
        return *s;
    }
};
