/*
 * Tells taps from presses by counting fingers and by two delayed callbacks. touchesBegan adds to
 * fingersDown_ and touchesEnded subtracts from it; the sequence lasts until no finger is left,
 * when the flags are reset. multipleTouches_ splits the work of touchesEnded: without it a release
 * is judged by its tap count, with it only as a possible two-finger tap. Reports carry
 * tapLocation_ as it stands when they are made, so a new place must be stored before the report.
 */
#include "map/sdk/tap_detecting_view.h"

#include "platform/foundation/main_thread_check.h"

namespace mapsdk {

namespace {

// Scheduling and cancelling must use the same key, or a second touch would not stop the pending
// single tap.
constexpr const char* kSingleTapKey = "handleSingleTap";

platform::Point Midpoint(platform::Point a, platform::Point b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }

}  // namespace

TapDetectingView::TapDetectingView(const platform::Rect& frame) : platform::View(frame) {
    CORVANE_ASSERT_MAIN_THREAD();
}

TapDetectingView::~TapDetectingView() {
    CORVANE_ASSERT_MAIN_THREAD();
    destroyLongPressTimer();
    platform::RunLoop::main().cancelPerforms(this);
}

void TapDetectingView::touchesBegan(const std::vector<platform::Touch>& touches) {
    // A second touch within the delay takes the place of the pending single tap.
    platform::RunLoop::main().cancelPerforms(this, kSingleTapKey);
    fingersDown_ += static_cast<int>(touches.size());
    if (fingersDown_ > 1) multipleTouches_ = true;
    // A third finger rules out a two-finger tap until the whole sequence has ended.
    if (fingersDown_ > 2) twoFingerTapIsPossible_ = false;
    if (fingersDown_ == 1 && !touches.empty()) {
        tapLocation_ = touches.front().locationInView(this);
        initLongPressTimer();
        handleBeginTouchPoint();
    }
}

void TapDetectingView::touchesMoved(const std::vector<platform::Touch>& touches) {
    if (fingersDown_ != 1 || touches.size() != 1) return;
    tapLocation_ = touches.front().locationInView(this);
    handleMoveTouchPoint();
}

void TapDetectingView::touchesEnded(const std::vector<platform::Touch>& touches) {
    const bool longPressFired = fireLongPressTimer_;
    destroyLongPressTimer();
    // Reported for each release, at the location stored last, before this release's own position
    // is read.
    handleEndTouchPoint();
    const int ended = static_cast<int>(touches.size());
    // The count may be lower than the fingers now lifting, for example 0 after a cancel. With 0
    // counted and 1 ended this gives 1, so the sequence ends and fingersDown_ stays at 0, not -1.
    const int inView = fingersDown_ > ended ? fingersDown_ : ended;
    const bool allEnded = ended == inView;
    fingersDown_ = inView - ended;

    if (!multipleTouches_ && !touches.empty()) {
        const platform::Touch& touch = touches.front();
        tapLocation_ = touch.locationInView(this);
        if (touch.tapCount == 1) {
            std::weak_ptr<View> weak = weak_from_this();
            platform::RunLoop::main().performAfterDelay(this, kSingleTapKey, platform::fromSeconds(kSingleTapDelay),
                                                        [weak] {
                                                            if (auto self = weak.lock())
                                                                static_cast<TapDetectingView&>(*self).handleSingleTap();
                                                        });
        } else if (touch.tapCount == 2) {
            handleDoubleTap();
        } else if (!longPressFired) {
            // Reached for tap counts such as 0 or 3; a touch already reported as a long press gets
            // no second report.
            handleNormalPress();
        }
    } else if (multipleTouches_ && twoFingerTapIsPossible_) {
        if (ended == 2 && allEnded) {
            if (touches[0].tapCount == 1 && touches[1].tapCount == 1) {
                // Both fingers lifted in one call, so both positions are at hand.
                tapLocation_ = Midpoint(touches[0].locationInView(this), touches[1].locationInView(this));
                handleTwoFingerTap();
            }
        } else if (ended == 1 && !allEnded) {
            // The first of the fingers lifts alone: its position is kept for the midpoint, unless
            // its tap count already rules the gesture out.
            if (touches[0].tapCount != 1)
                twoFingerTapIsPossible_ = false;
            else
                tapLocation_ = touches[0].locationInView(this);
        } else if (ended == 1 && allEnded) {
            if (touches[0].tapCount == 1) {
                // With the first finger lifted at (10, 20) and this one at (30, 40), the tap is
                // reported at (20, 30).
                tapLocation_ = Midpoint(tapLocation_, touches[0].locationInView(this));
                handleTwoFingerTap();
            }
        }
    }
    // Must come after the branches above, which still read these flags.
    if (allEnded) {
        twoFingerTapIsPossible_ = true;
        multipleTouches_ = false;
        fingersDown_ = 0;
    }
}

void TapDetectingView::touchesCancelled(const std::vector<platform::Touch>&) {
    twoFingerTapIsPossible_ = true;
    multipleTouches_ = false;
    fingersDown_ = 0;
}

void TapDetectingView::initLongPressTimer() {
    destroyLongPressTimer();
    // Cleared only here, so a long press counts until the next one-finger touch begins.
    fireLongPressTimer_ = false;
    std::weak_ptr<View> weak = weak_from_this();
    longPressTimer_ =
        platform::Timer::scheduled(platform::fromSeconds(kLongPressDelay), false, [weak](platform::Timer&) {
            if (auto self = weak.lock()) static_cast<TapDetectingView&>(*self).handleLongPress();
        });
}

void TapDetectingView::destroyLongPressTimer() {
    if (!longPressTimer_) return;
    longPressTimer_->invalidate();
    longPressTimer_.reset();
}

// Locking keeps the delegate alive during the call; if it is gone, the event is dropped silently.
#define MAPSDK_REPORT(method)                                          \
    do {                                                               \
        if (auto d = delegate_.lock()) d->method(*this, tapLocation_); \
    } while (0)

void TapDetectingView::handleSingleTap() { MAPSDK_REPORT(gotSingleTapAtPoint); }
void TapDetectingView::handleDoubleTap() { MAPSDK_REPORT(gotDoubleTapAtPoint); }
void TapDetectingView::handleTwoFingerTap() { MAPSDK_REPORT(gotTwoFingerTapAtPoint); }
void TapDetectingView::handleNormalPress() { MAPSDK_REPORT(gotNormalPress); }
void TapDetectingView::handleBeginTouchPoint() { MAPSDK_REPORT(beginTouchPoint); }
void TapDetectingView::handleMoveTouchPoint() { MAPSDK_REPORT(moveTouchPoint); }
void TapDetectingView::handleEndTouchPoint() { MAPSDK_REPORT(endTouchPoint); }

void TapDetectingView::handleLongPress() {
    // Set even when no delegate is there to hear the report.
    fireLongPressTimer_ = true;
    MAPSDK_REPORT(gotLongPress);
}

#undef MAPSDK_REPORT

}  // namespace mapsdk
