#pragma once
// The map's touch canvas. It sorts the touches that reach it into single
// taps (reported 0.35 s after the finger lifts unless another touch begins),
// double taps, two-finger taps, long presses (1.0 s into a one-finger touch,
// while it is still down) and normal presses (a release with any other tap
// count), and reports each with the touch's begin, move and end to its
// delegate, held weakly. Dragging and pinching belong to the scroll view
// around it, which cancels a pending long press through notifyDrag.
//
// A touch vector handed to touchesEnded holds the fingers that lifted; the
// view counts the fingers still down itself. Main thread only.

#include <memory>

#include "platform/foundation/run_loop.h"
#include "platform/ui/view.h"

namespace mapsdk {

class TapDetectingView;

class TapDetectingViewDelegate {
public:
    virtual ~TapDetectingViewDelegate() = default;
    virtual void gotSingleTapAtPoint(TapDetectingView&, platform::Point) {}
    virtual void gotDoubleTapAtPoint(TapDetectingView&, platform::Point) {}
    virtual void gotTwoFingerTapAtPoint(TapDetectingView&, platform::Point) {}
    virtual void gotNormalPress(TapDetectingView&, platform::Point) {}
    virtual void gotLongPress(TapDetectingView&, platform::Point) {}
    virtual void beginTouchPoint(TapDetectingView&, platform::Point) {}
    virtual void moveTouchPoint(TapDetectingView&, platform::Point) {}
    virtual void endTouchPoint(TapDetectingView&, platform::Point) {}
};

class TapDetectingView : public platform::View {
public:
    static constexpr double kSingleTapDelay = 0.35;
    static constexpr double kLongPressDelay = 1.0;

    explicit TapDetectingView(const platform::Rect& frame = {});
    ~TapDetectingView() override;
    std::string className() const override { return "TapDetectingView"; }

    std::weak_ptr<TapDetectingViewDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<TapDetectingViewDelegate> delegate) { delegate_ = std::move(delegate); }

    void touchesBegan(const std::vector<platform::Touch>& touches) override;
    void touchesMoved(const std::vector<platform::Touch>& touches) override;
    void touchesEnded(const std::vector<platform::Touch>& touches) override;
    void touchesCancelled(const std::vector<platform::Touch>& touches) override;

    // The scroll view took over: a pending long press is dropped.
    void notifyDrag() { destroyLongPressTimer(); }
    void notifyZoom() { destroyLongPressTimer(); }

    void handleSingleTap();
    void handleDoubleTap();
    void handleTwoFingerTap();
    void handleNormalPress();
    void handleLongPress();
    void handleBeginTouchPoint();
    void handleMoveTouchPoint();
    void handleEndTouchPoint();

    platform::Point tapLocation() const { return tapLocation_; }
    bool hasLongPressTimer() const { return longPressTimer_ != nullptr; }

private:
    void initLongPressTimer();
    void destroyLongPressTimer();

    std::weak_ptr<TapDetectingViewDelegate> delegate_;
    std::shared_ptr<platform::Timer> longPressTimer_;
    bool fireLongPressTimer_ = false;
    platform::Point tapLocation_;
    bool multipleTouches_ = false;
    bool twoFingerTapIsPossible_ = true;
    // Fingers down in the current sequence.
    int fingersDown_ = 0;
};

}  // namespace mapsdk
