#pragma once
// Tap and long-press recognisers. The window feeds them: a finger lifted
// without moving more than 10 points is offered as a tap, a finger held still
// long enough as a long press. The innermost enabled recogniser on the touched
// view or its ancestors wins; when it fires and cancelsTouchesInView is on, the
// view gets touchesCancelled instead of touchesEnded.

#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/geometry.h"

namespace platform {

class View;

class GestureRecognizer : public std::enable_shared_from_this<GestureRecognizer> {
public:
    enum class State { Possible, Began, Changed, Ended, Cancelled, Failed };
    using Action = std::function<void(GestureRecognizer&)>;

    virtual ~GestureRecognizer() = default;

    void addTarget(Action action) { actions_.push_back({{}, false, std::move(action)}); }
    // The target is not retained: its action is skipped once it is gone.
    template <class T>
    void addTarget(const std::shared_ptr<T>& target, void (T::*method)(GestureRecognizer&)) {
        std::weak_ptr<T> weak = target;
        actions_.push_back({weak, true, [weak, method](GestureRecognizer& g) {
                                if (auto t = weak.lock()) ((*t).*method)(g);
                            }});
    }

    State state() const { return state_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool e) { enabled_ = e; }
    bool cancelsTouchesInView() const { return cancelsTouches_; }
    void setCancelsTouchesInView(bool c) { cancelsTouches_ = c; }
    std::shared_ptr<View> view() const { return view_.lock(); }
    // Where the finger is, in `v`'s coordinates (nullptr: window).
    Point locationInView(const View* v) const;

    // Used by View and Window.
    void attach(const std::shared_ptr<View>& v) { view_ = v; }
    void fire(State s, Point windowLocation);

private:
    struct Entry {
        std::weak_ptr<void> target;
        bool hasTarget;
        Action action;
    };
    std::vector<Entry> actions_;
    State state_ = State::Possible;
    bool enabled_ = true;
    bool cancelsTouches_ = true;
    std::weak_ptr<View> view_;
    Point location_;
};

class TapGestureRecognizer : public GestureRecognizer {
public:
    int numberOfTapsRequired() const { return taps_; }
    void setNumberOfTapsRequired(int n) { taps_ = n; }

private:
    int taps_ = 1;
};

class LongPressGestureRecognizer : public GestureRecognizer {
public:
    double minimumPressDuration() const { return minimum_; }
    void setMinimumPressDuration(double s) { minimum_ = s; }
    double allowableMovement() const { return movement_; }
    void setAllowableMovement(double p) { movement_ = p; }

private:
    double minimum_ = 0.5;
    double movement_ = 10;
};

// Two fingers moving apart or together. The window has one finger only, so
// pinches come whole from the driver (UIDriver::pinch): Began, Changed with
// the final scale, Ended.
class PinchGestureRecognizer : public GestureRecognizer {
public:
    double scale() const { return scale_; }
    void setScale(double s) { scale_ = s; }
    double velocity() const { return velocity_; }
    void setVelocity(double v) { velocity_ = v; }

private:
    double scale_ = 1;
    double velocity_ = 0;
};

// A finger dragged across the view. The window does not sort drags out of its
// touches; the driver reports them (Began, Changed..., Ended) with the
// distance moved, which the target reads and may reset as it goes.
class PanGestureRecognizer : public GestureRecognizer {
public:
    int minimumNumberOfTouches() const { return minTouches_; }
    void setMinimumNumberOfTouches(int n) { minTouches_ = n; }
    int maximumNumberOfTouches() const { return maxTouches_; }
    void setMaximumNumberOfTouches(int n) { maxTouches_ = n; }
    // The distance moved since the drag began or the last reset.
    Point translationInView(const View*) const { return translation_; }
    void setTranslation(Point t, const View*) { translation_ = t; }

private:
    int minTouches_ = 1;
    int maxTouches_ = 1 << 30;
    Point translation_;
};

}  // namespace platform
