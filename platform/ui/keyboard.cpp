/*
 * Models the keyboard as a visible flag and announces each change with four notifications. Showing
 * and hiding set the flag before posting, so an observer that asks for the frame during any of
 * them, even a "will" one, already gets the final frame. Calls that would not change the flag post
 * nothing.
 */
#include "platform/ui/keyboard.h"

#include "platform/foundation/notification_center.h"

namespace platform {

Value valueFromRect(const Rect& r) {
    return Value::dictionary({{"x", Value(r.origin.x)},
                              {"y", Value(r.origin.y)},
                              {"width", Value(r.size.width)},
                              {"height", Value(r.size.height)}});
}

Rect rectFromValue(const Value& v) {
    if (v.size() == 0) return {};
    return {v["x"].doubleValue(), v["y"].doubleValue(), v["width"].doubleValue(), v["height"].doubleValue()};
}

Keyboard& Keyboard::shared() {
    static Keyboard k;
    return k;
}

void Keyboard::show() {
    if (visible_) return;
    visible_ = true;
    post(true);
}

void Keyboard::hide() {
    // A hide during a switch is dropped, not deferred, so ending the switch does not hide the
    // keyboard by itself.
    if (!visible_ || switching_ > 0) return;
    visible_ = false;
    post(false);
}

void Keyboard::post(bool showing) {
    // Showing moves the top edge from 480 to 264 and hiding reverses it; the size stays the same.
    Rect begin = showing ? hiddenFrame() : shownFrame();
    Rect end = showing ? shownFrame() : hiddenFrame();
    auto info = [&] {
        return Value::dictionary({{kKeyboardFrameBeginUserInfoKey, valueFromRect(begin)},
                                  {kKeyboardFrameEndUserInfoKey, valueFromRect(end)},
                                  {kKeyboardAnimationDurationUserInfoKey, Value(kAnimationDuration)},
                                  {kKeyboardAnimationCurveUserInfoKey, Value(7)}});
    };
    auto& nc = NotificationCenter::defaultCenter();
    nc.post(kKeyboardWillChangeFrameNotification, nullptr, info());
    nc.post(showing ? kKeyboardWillShowNotification : kKeyboardWillHideNotification, nullptr, info());
    nc.post(kKeyboardDidChangeFrameNotification, nullptr, info());
    nc.post(showing ? kKeyboardDidShowNotification : kKeyboardDidHideNotification, nullptr, info());
}

}  // namespace platform
