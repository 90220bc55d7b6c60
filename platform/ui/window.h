#pragma once
// A window: the root of a view tree placed on the screen. The application's
// key window receives the driver's touches and holds the first responder.
//
// Touches arrive in window coordinates through beginTouch / moveTouch /
// holdTouch / endTouch. The touched view is found by real hit testing;
// gesture recognisers on it and its ancestors are offered the touch first;
// a finger that moves more than 10 points inside a scrolling scroll view turns
// into a drag of that scroll view (the touched view is cancelled). A touch
// that begins within 0.35 s and 10 points of the last tap counts as the next
// tap of a series (Touch::tapCount), which double-tap recognisers need.

#include <memory>
#include <vector>

#include "platform/foundation/clock.h"
#include "platform/ui/view.h"

namespace platform {

class ScrollView;
class ViewController;

class Window : public View {
public:
    Window();
    explicit Window(const Rect& frame);
    ~Window() override;
    std::string className() const override { return "Window"; }

    void makeKeyAndVisible();
    void makeKeyWindow();
    bool isKeyWindow() const;
    double windowLevel() const { return level_; }
    void setWindowLevel(double l) { level_ = l; }

    std::shared_ptr<ViewController> rootViewController() const { return root_; }
    // Puts the controller's view into the window, sized to the application frame.
    void setRootViewController(const std::shared_ptr<ViewController>& vc);

    // While the keyboard is up, the key window's lower part belongs to it:
    // touches there reach no view.
    std::shared_ptr<View> hitTest(Point point) override;

    // --- first responder
    std::shared_ptr<View> firstResponder() const { return firstResponder_.lock(); }
    // The old first responder resigns first; false when it refuses.
    bool makeFirstResponder(const std::shared_ptr<View>& v);
    void clearFirstResponder() { firstResponder_.reset(); }

    // --- touches (window coordinates)
    void beginTouch(Point p);
    void moveTouch(Point p);
    // The finger stays down for `seconds` more; long presses fire when due.
    void holdTouch(double seconds);
    // `velocity` (points per second) only matters when the touch became a drag.
    void endTouch(Point p, Point velocity = {0, 0});
    void cancelTouch();
    bool touchActive() const { return active_; }
    // The view the current (or last) touch went to.
    std::shared_ptr<View> touchedView() const { return touched_.lock(); }

private:
    std::vector<std::shared_ptr<GestureRecognizer>> recognizerChain() const;
    void send(TouchPhase phase, Point p);

    double level_ = 0;
    std::shared_ptr<ViewController> root_;
    std::weak_ptr<View> firstResponder_;

    bool active_ = false;
    std::weak_ptr<View> touched_;
    std::weak_ptr<ScrollView> dragging_;
    Point start_, last_;
    double held_ = 0;
    bool longPressFired_ = false;
    std::weak_ptr<GestureRecognizer> longPress_;
    bool cancelled_ = false;
    // Taps that follow each other closely count up (double taps).
    int tapCount_ = 0;
    Point lastTapPoint_;
    std::optional<TimePoint> lastTapEnd_;
};

}  // namespace platform
