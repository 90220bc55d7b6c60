#include "platform/ui/gesture_recognizer.h"

#include "platform/ui/view.h"

namespace platform {

Point GestureRecognizer::locationInView(const View* v) const {
    if (!v) return location_;
    return v->convertPointFromView(location_, nullptr);
}

void GestureRecognizer::fire(State s, Point windowLocation) {
    state_ = s;
    location_ = windowLocation;
    auto self = shared_from_this();  // an action may remove the recogniser from its view
    auto actions = actions_;
    for (auto& e : actions) {
        if (e.hasTarget && e.target.expired()) continue;
        e.action(*this);
    }
}

}  // namespace platform
