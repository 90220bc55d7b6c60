#pragma once
// Responders receive touches and may become the first responder of their
// window. Views and view controllers are responders; a view's next responder
// is its view controller when it is a controller's root view, else its superview.

#include <memory>
#include <vector>

#include "platform/ui/geometry.h"

namespace platform {

class View;
class Window;

enum class TouchPhase { Began, Moved, Stationary, Ended, Cancelled };

// One finger. Locations are kept in window coordinates.
struct Touch {
    TouchPhase phase = TouchPhase::Began;
    Point windowLocation;
    Point previousWindowLocation;
    int tapCount = 1;
    std::weak_ptr<View> view;
    std::weak_ptr<Window> window;

    Point locationInView(const View* v) const;
    Point previousLocationInView(const View* v) const;
};

class Responder {
public:
    virtual ~Responder() = default;

    virtual Responder* nextResponder() const { return nullptr; }

    // The defaults pass the touch on to the next responder.
    virtual void touchesBegan(const std::vector<Touch>& touches);
    virtual void touchesMoved(const std::vector<Touch>& touches);
    virtual void touchesEnded(const std::vector<Touch>& touches);
    virtual void touchesCancelled(const std::vector<Touch>& touches);

    virtual bool canBecomeFirstResponder() const { return false; }
    virtual bool canResignFirstResponder() const { return true; }
    virtual bool becomeFirstResponder() { return false; }
    virtual bool resignFirstResponder() { return true; }
    virtual bool isFirstResponder() const { return false; }
};

}  // namespace platform
