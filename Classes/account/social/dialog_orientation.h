#pragma once
// What the sign-in dialogs share about turning with the status bar: the
// orientation codes (1 portrait, 2 upside down, 3 and 4 landscape), the turn
// each is drawn with, and watching the device's orientation and the keyboard
// for a dialog while it shows. Main thread only.
#include <memory>

#include "platform/foundation/notification_center.h"
#include "platform/ui/animation.h"
#include "platform/ui/application.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/view.h"

namespace dialog_orientation {

// The status bar's orientation code now.
int current();
bool isLandscape(int orientation);
// Whether a dialog laid out for `previous` turns to `orientation`: only to
// another of the four codes.
bool shouldRotate(int orientation, int previous);
// The turn a dialog is drawn with in `orientation`; `landscapeLeft` is the
// angle of code 4 (the dialogs name the same quarter turn two ways).
platform::AffineTransform transformFor(int orientation, double landscapeLeft);

// Lays `view` out for `orientation` over the status bar's rotation time,
// unless the view is gone by then.
template <class V>
void animateTo(V& view, int orientation, void (V::*layout)(int)) {
    std::weak_ptr<platform::View> weak = view.weak_from_this();
    platform::Animation::animate(platform::Application::shared().statusBarOrientationAnimationDuration(),
                                 [weak, orientation, layout] {
                                     if (auto v = std::static_pointer_cast<V>(weak.lock())) ((*v).*layout)(orientation);
                                 });
}

// Calls `orientationChanged` on each device orientation change, and the
// keyboard handlers (when given) before the keyboard shows and hides, for as
// long as `view` lives or until stopObserving.
template <class V>
void observe(V& view, void (V::*orientationChanged)(), void (V::*keyboardWillShow)() = nullptr,
             void (V::*keyboardWillHide)() = nullptr) {
    auto& center = platform::NotificationCenter::defaultCenter();
    std::weak_ptr<platform::View> weak = view.weak_from_this();
    auto forward = [weak](void (V::*handler)()) {
        return [weak, handler](const platform::Notification&) {
            if (auto v = std::static_pointer_cast<V>(weak.lock())) ((*v).*handler)();
        };
    };
    center.addObserver(weak, platform::kDeviceOrientationDidChangeNotification, nullptr, forward(orientationChanged));
    if (keyboardWillShow != nullptr)
        center.addObserver(weak, platform::kKeyboardWillShowNotification, nullptr, forward(keyboardWillShow));
    if (keyboardWillHide != nullptr)
        center.addObserver(weak, platform::kKeyboardWillHideNotification, nullptr, forward(keyboardWillHide));
}

void stopObserving(const platform::View* view);

}  // namespace dialog_orientation
