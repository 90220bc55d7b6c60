/*
 * Turns touches into control events and runs the registered actions whose event mask overlaps
 * them. touchesBegan starts tracking, and the later touch methods do nothing unless it is on; an
 * end or a cancel turns it off. Highlighting follows the finger, and a real change of a state flag
 * calls stateChanged, through which subclasses refresh their looks.
 */
#include "platform/ui/control.h"

#include <algorithm>

namespace platform {

void Control::addAction(Action action, unsigned events) { entries_.push_back({{}, false, std::move(action), events}); }

void Control::removeTarget(const std::shared_ptr<void>& target, unsigned events) {
    for (auto& e : entries_) {
        // Compares ownership, which works even when the stored target has expired. A null target
        // matches all entries, while those from addAction, having no target, match nothing else.
        bool match = !target || (e.hasTarget && !e.target.owner_before(target) && !target.owner_before(e.target));
        if (match) e.events &= ~events;
    }
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.events == 0; }),
                   entries_.end());
}

bool Control::hasActions(unsigned events) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const Entry& e) { return (e.events & events) && !(e.hasTarget && e.target.expired()); });
}

void Control::sendActionsForControlEvents(unsigned events) {
    auto self = shared_from_this();  // an action may remove this control from the screen
    // Loops over a copy because an action may add or remove entries, which would invalidate the
    // iteration. An entry removed by an earlier action still runs in this round.
    auto entries = entries_;
    for (auto& e : entries) {
        if (!(e.events & events)) continue;
        if (e.hasTarget && e.target.expired()) continue;
        e.action(*this);
    }
}

void Control::setEnabled(bool e) {
    if (enabled_ == e) return;
    enabled_ = e;
    stateChanged();
}

void Control::setSelected(bool s) {
    if (selected_ == s) return;
    selected_ = s;
    stateChanged();
}

void Control::setHighlighted(bool h) {
    if (highlighted_ == h) return;
    highlighted_ = h;
    stateChanged();
}

unsigned Control::state() const {
    unsigned s = ControlStateNormal;
    if (highlighted_) s |= ControlStateHighlighted;
    if (!enabled_) s |= ControlStateDisabled;
    if (selected_) s |= ControlStateSelected;
    return s;
}

bool Control::acceptsTouches() const { return enabled_ && View::acceptsTouches(); }

void Control::touchesBegan(const std::vector<Touch>& t) {
    tracking_ = true;
    inside_ = true;
    setHighlighted(true);
    sendActionsForControlEvents(ControlEventTouchDown |
                                (t.front().tapCount > 1 ? unsigned(ControlEventTouchDownRepeat) : 0u));
}

void Control::touchesMoved(const std::vector<Touch>& t) {
    if (!tracking_) return;
    bool inside = pointInside(t.front().locationInView(this));
    unsigned ev = inside ? ControlEventTouchDragInside : ControlEventTouchDragOutside;
    // Crossing the edge adds to the drag event: moving out sends drag outside and drag exit
    // together, in one call.
    if (inside != inside_) ev |= inside ? ControlEventTouchDragEnter : ControlEventTouchDragExit;
    inside_ = inside;
    setHighlighted(inside);
    sendActionsForControlEvents(ev);
}

void Control::touchesEnded(const std::vector<Touch>& t) {
    if (!tracking_) return;
    // Tracking and highlight are cleared before the actions run, so an action sees the control
    // already released.
    tracking_ = false;
    setHighlighted(false);
    bool inside = pointInside(t.front().locationInView(this));
    sendActionsForControlEvents(inside ? ControlEventTouchUpInside : ControlEventTouchUpOutside);
}

void Control::touchesCancelled(const std::vector<Touch>&) {
    if (!tracking_) return;
    tracking_ = false;
    setHighlighted(false);
    sendActionsForControlEvents(ControlEventTouchCancel);
}

}  // namespace platform
