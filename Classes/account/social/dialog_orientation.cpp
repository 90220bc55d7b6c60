/*
 * Maps orientation codes to the decisions and rotations the dialogs need, keeping no state of its
 * own: callers remember the code they last laid out for and pass it in.
 */
#include "Classes/account/social/dialog_orientation.h"

#include <cmath>

namespace dialog_orientation {

int current() { return static_cast<int>(platform::Application::shared().statusBarOrientation()); }

bool isLandscape(int orientation) { return orientation == 3 || orientation == 4; }

bool shouldRotate(int orientation, int previous) {
    if (orientation == previous) return false;
    return orientation >= 1 && orientation <= 4;
}

// Code 1 and unknown codes are drawn unturned. Only code 4 uses the caller's angle.
platform::AffineTransform transformFor(int orientation, double landscapeLeft) {
    switch (orientation) {
        case 2: return platform::AffineTransform::rotation(-M_PI);
        case 3: return platform::AffineTransform::rotation(M_PI / 2);
        case 4: return platform::AffineTransform::rotation(landscapeLeft);
        default: return platform::AffineTransform::identity();
    }
}

void stopObserving(const platform::View* view) { platform::NotificationCenter::defaultCenter().removeObserver(view); }

}  // namespace dialog_orientation
