#pragma once
// Controls: state flags and target-action per event. Touch tracking follows
// the phone: down sends TouchDown and highlights; lifting the finger inside
// the bounds sends TouchUpInside, outside TouchUpOutside; a cancelled touch
// sends TouchCancel. A disabled control takes no touches at all.

#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/view.h"

namespace platform {

enum ControlEvent : unsigned {
    ControlEventTouchDown = 1 << 0,
    ControlEventTouchDownRepeat = 1 << 1,
    ControlEventTouchDragInside = 1 << 2,
    ControlEventTouchDragOutside = 1 << 3,
    ControlEventTouchDragEnter = 1 << 4,
    ControlEventTouchDragExit = 1 << 5,
    ControlEventTouchUpInside = 1 << 6,
    ControlEventTouchUpOutside = 1 << 7,
    ControlEventTouchCancel = 1 << 8,
    ControlEventValueChanged = 1 << 12,
    ControlEventEditingDidBegin = 1 << 16,
    ControlEventEditingChanged = 1 << 17,
    ControlEventEditingDidEnd = 1 << 18,
    ControlEventEditingDidEndOnExit = 1 << 19,
    ControlEventAllTouchEvents = 0x00000FFF,
    ControlEventAllEditingEvents = 0x000F0000,
    ControlEventAllEvents = 0xFFFFFFFF,
};

enum ControlState : unsigned {
    ControlStateNormal = 0,
    ControlStateHighlighted = 1 << 0,
    ControlStateDisabled = 1 << 1,
    ControlStateSelected = 1 << 2,
};

class Control : public View {
public:
    using View::View;
    using Action = std::function<void(Control& sender)>;
    std::string className() const override { return "Control"; }

    // An action without a target (a lambda that owns what it needs).
    void addAction(Action action, unsigned events);
    // The target is not retained: once it is gone its actions are skipped.
    template <class T>
    void addTarget(const std::shared_ptr<T>& target, void (T::*method)(Control&), unsigned events) {
        std::weak_ptr<T> weak = target;
        add(
            weak,
            [weak, method](Control& c) {
                if (auto t = weak.lock()) ((*t).*method)(c);
            },
            events);
    }
    template <class T>
    void addTarget(const std::shared_ptr<T>& target, void (T::*method)(), unsigned events) {
        std::weak_ptr<T> weak = target;
        add(
            weak,
            [weak, method](Control&) {
                if (auto t = weak.lock()) ((*t).*method)();
            },
            events);
    }
    // Removes the target's actions for these events (all targets when nullptr).
    void removeTarget(const std::shared_ptr<void>& target, unsigned events);
    bool hasActions(unsigned events) const;
    void sendActionsForControlEvents(unsigned events);

    bool isEnabled() const { return enabled_; }
    virtual void setEnabled(bool e);
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool s);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool h);
    unsigned state() const;
    bool isTracking() const { return tracking_; }

    bool acceptsTouches() const override;
    void touchesBegan(const std::vector<Touch>& t) override;
    void touchesMoved(const std::vector<Touch>& t) override;
    void touchesEnded(const std::vector<Touch>& t) override;
    void touchesCancelled(const std::vector<Touch>& t) override;

protected:
    virtual void stateChanged() {
        setNeedsLayout();
        setNeedsDisplay();
    }

private:
    struct Entry {
        std::weak_ptr<void> target;
        bool hasTarget;
        Action action;
        unsigned events;
    };
    void add(std::weak_ptr<void> target, Action a, unsigned events) {
        entries_.push_back({std::move(target), true, std::move(a), events});
    }
    std::vector<Entry> entries_;
    bool enabled_ = true, selected_ = false, highlighted_ = false, tracking_ = false, inside_ = false;
};

}  // namespace platform
