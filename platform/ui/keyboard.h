#pragma once
// The on-screen keyboard model. It appears when an editable text input
// becomes first responder and goes when editing ends without another input
// taking over. Each change posts, through the default notification centre,
// will-change-frame, will-show (will-hide), did-change-frame, did-show
// (did-hide), with the begin and end frames, the duration 0.25 and the curve
// in the user info. Frames are dictionaries {x, y, width, height}.

#include <string>

#include "platform/foundation/value.h"
#include "platform/ui/geometry.h"

namespace platform {

inline constexpr const char* kKeyboardWillShowNotification = "UIKeyboardWillShowNotification";
inline constexpr const char* kKeyboardDidShowNotification = "UIKeyboardDidShowNotification";
inline constexpr const char* kKeyboardWillHideNotification = "UIKeyboardWillHideNotification";
inline constexpr const char* kKeyboardDidHideNotification = "UIKeyboardDidHideNotification";
inline constexpr const char* kKeyboardWillChangeFrameNotification = "UIKeyboardWillChangeFrameNotification";
inline constexpr const char* kKeyboardDidChangeFrameNotification = "UIKeyboardDidChangeFrameNotification";
inline constexpr const char* kKeyboardFrameBeginUserInfoKey = "UIKeyboardFrameBeginUserInfoKey";
inline constexpr const char* kKeyboardFrameEndUserInfoKey = "UIKeyboardFrameEndUserInfoKey";
inline constexpr const char* kKeyboardAnimationDurationUserInfoKey = "UIKeyboardAnimationDurationUserInfoKey";
inline constexpr const char* kKeyboardAnimationCurveUserInfoKey = "UIKeyboardAnimationCurveUserInfoKey";

Value valueFromRect(const Rect& r);
// A zero rectangle for anything that is not such a dictionary.
Rect rectFromValue(const Value& v);

class Keyboard {
public:
    static Keyboard& shared();
    static constexpr double kAnimationDuration = 0.25;
    static Rect shownFrame() { return {0, 264, 320, 216}; }
    static Rect hiddenFrame() { return {0, 480, 320, 216}; }

    bool isVisible() const { return visible_; }
    Rect frame() const { return visible_ ? shownFrame() : hiddenFrame(); }

    void show();
    void hide();
    // Text inputs call these around handing the first responder on, so that
    // moving from one field to the next does not hide and show the keyboard.
    void beginSwitch() { ++switching_; }
    void endSwitch() { --switching_; }
    bool isSwitching() const { return switching_ > 0; }
    void resetForTesting() {
        visible_ = false;
        switching_ = 0;
    }

private:
    void post(bool showing);
    bool visible_ = false;
    int switching_ = 0;
};

}  // namespace platform
