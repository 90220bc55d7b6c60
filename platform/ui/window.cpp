/*
 * Turns begin, move, hold and end calls into view touches, recogniser firings or scroll view
 * drags, and looks after the window's root controller and first responder. beginTouch picks the
 * target by hit testing and resets the per-touch state; the calls that follow do nothing unless a
 * touch is active. A touch can change hands on the way: a drag or a long press may cancel it for
 * the view, and cancelled_ then keeps further phases from that view. endTouch settles the outcome
 * in a fixed order: drag, long press, tap, plain end.
 */
#include "platform/ui/window.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/application.h"
#include "platform/ui/control.h"
#include "platform/ui/gesture_recognizer.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/screen.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/view_controller.h"

namespace platform {

namespace {
// In points. Only a longer distance starts a drag, so a finger that moved exactly 10 still taps.
constexpr double kTapSlop = 10;
constexpr double kTapSeriesSeconds = 0.35;

double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }
}  // namespace

Window::Window() : View(Screen::bounds()) {}
Window::Window(const Rect& frame) : View(frame) {}
Window::~Window() = default;

void Window::makeKeyAndVisible() {
    setHidden(false);
    makeKeyWindow();
}

void Window::makeKeyWindow() {
    // shared_from_this needs a window already owned by a shared_ptr, so this cannot run from a
    // constructor.
    Application::shared().setKeyWindow(std::static_pointer_cast<Window>(shared_from_this()));
}

bool Window::isKeyWindow() const { return Application::shared().keyWindow().get() == this; }

void Window::setRootViewController(const std::shared_ptr<ViewController>& vc) {
    if (root_ == vc) return;
    // Asks isViewLoaded first, so a controller whose view was never loaded is not asked for it
    // just to remove it.
    if (root_ && root_->isViewLoaded()) root_->view()->removeFromSuperview();
    root_ = vc;
    if (!vc) return;
    auto v = vc->view();
    v->setFrame(convertRectFromView(Screen::applicationFrame(), nullptr));
    // The view is added between the two appearance calls, so the controller is told before and
    // after it enters the window.
    vc->beginAppearance(true, false);
    addSubview(v);
    vc->endAppearance();
}

std::shared_ptr<View> Window::hitTest(Point p) {
    // A null hit still leaves beginTouch with an active touch; it has no view, so send drops its
    // phases.
    if (isKeyWindow() && Keyboard::shared().isVisible() && p.y >= Keyboard::shownFrame().minY()) return nullptr;
    return View::hitTest(p);
}

// A null v leaves the window without a first responder, provided the current one agrees to go.
bool Window::makeFirstResponder(const std::shared_ptr<View>& v) {
    auto current = firstResponder();
    if (current == v) return true;
    if (current) {
        // A responder that refuses to go keeps the place.
        if (!current->canResignFirstResponder() || !current->resignFirstResponder()) return false;
        // resignFirstResponder may itself have emptied the place or given it to another view, so
        // it is cleared only if the old view still holds it.
        if (firstResponder() == current) clearFirstResponder();
    }
    firstResponder_ = v;
    return true;
}

// Lists the enabled recognisers in the order they are offered a touch: innermost view first, and
// within a view the last in its list first. A view with A and B inside a parent with C gives B, A,
// C.
std::vector<std::shared_ptr<GestureRecognizer>> Window::recognizerChain() const {
    std::vector<std::shared_ptr<GestureRecognizer>> chain;
    auto hit = touched_.lock();
    // Controls keep their own touches: recognisers of their ancestors are not offered.
    bool control = dynamic_cast<Control*>(hit.get()) != nullptr;
    for (auto v = hit; v; v = v->superview()) {
        for (auto it = v->gestureRecognizers().rbegin(); it != v->gestureRecognizers().rend(); ++it)
            if ((*it)->isEnabled()) chain.push_back(*it);
        if (control) break;
    }
    return chain;
}

void Window::send(TouchPhase phase, Point p) {
    // The strong reference keeps the view alive through its handler, even if the handler takes it
    // out of the tree.
    auto v = touched_.lock();
    if (!v) return;
    Touch t;
    t.phase = phase;
    t.windowLocation = p;
    t.previousWindowLocation = last_;
    t.tapCount = std::max(1, tapCount_);
    t.view = v;
    t.window = std::static_pointer_cast<Window>(shared_from_this());
    std::vector<Touch> ts{t};
    switch (phase) {
        case TouchPhase::Began: v->touchesBegan(ts); break;
        case TouchPhase::Moved:
        case TouchPhase::Stationary: v->touchesMoved(ts); break;
        case TouchPhase::Ended: v->touchesEnded(ts); break;
        case TouchPhase::Cancelled: v->touchesCancelled(ts); break;
    }
    last_ = p;
}

void Window::beginTouch(Point p) {
    if (active_) cancelTouch();
    // Keeps the window alive while the handlers called below run, as one of them may drop the last
    // outside reference.
    auto self = shared_from_this();
    active_ = true;
    cancelled_ = false;
    held_ = 0;
    longPressFired_ = false;
    longPress_.reset();
    dragging_.reset();
    // lastTapEnd_ is set only by a tap, so drags and long presses break a series. After a tap
    // ending at 1.00 s, a touch at 1.30 s close by gets tapCount_ 2; one at 1.40 s starts again at
    // 1.
    bool series =
        lastTapEnd_ && now() - *lastTapEnd_ <= fromSeconds(kTapSeriesSeconds) && distance(lastTapPoint_, p) <= kTapSlop;
    tapCount_ = series ? tapCount_ + 1 : 1;
    start_ = last_ = p;
    touched_ = hitTest(p);
    send(TouchPhase::Began, p);
}

void Window::moveTouch(Point p) {
    if (!active_) return;
    auto self = shared_from_this();
    if (auto sv = dragging_.lock()) {
        // The offset is the total since the touch began, not since the last move: from (100, 200)
        // to (100, 150) it is (0, -50).
        sv->dragTo({p.x - start_.x, p.y - start_.y});
        last_ = p;
        return;
    }
    if (distance(start_, p) > kTapSlop && !longPressFired_) {
        // The innermost scroll view that moves along the finger takes the
        // drag: an up or down drag over a sideways pager scrolls the list it
        // sits in. With none that moves that way, the innermost one takes it.
        const bool sideways = std::abs(p.x - start_.x) > std::abs(p.y - start_.y);
        std::shared_ptr<ScrollView> innermost, along;
        // Walks outwards and stops at the first scroll view that can move along the finger,
        // remembering the innermost enabled one as the fallback.
        for (auto v = touched_.lock(); v && !along; v = v->superview()) {
            auto sv = std::dynamic_pointer_cast<ScrollView>(v);
            if (!sv || !sv->isScrollEnabled()) continue;
            if (!innermost) innermost = sv;
            if (sideways ? sv->canScrollHorizontally() : sv->canScrollVertically()) along = sv;
        }
        if (auto sv = along ? along : innermost) {
            // The view loses the touch before the scroll view starts to drag, so the two never
            // handle the same movement.
            if (!cancelled_) send(TouchPhase::Cancelled, p);
            cancelled_ = true;
            dragging_ = sv;
            sv->beginDragging();
            sv->dragTo({p.x - start_.x, p.y - start_.y});
            last_ = p;
            return;
        }
    }
    if (!cancelled_) send(TouchPhase::Moved, p);
}

void Window::holdTouch(double seconds) {
    if (!active_) return;
    // Holds add up over the whole touch: two calls of 0.3 s reach a recogniser that needs 0.5 s on
    // the second.
    held_ += seconds;
    if (longPressFired_ || dragging_.lock()) return;
    for (auto& g : recognizerChain()) {
        auto lp = std::dynamic_pointer_cast<LongPressGestureRecognizer>(g);
        if (!lp || held_ < lp->minimumPressDuration() || distance(start_, last_) > lp->allowableMovement()) continue;
        // At most one long press fires in a touch. The flag also stops moveTouch from turning the
        // touch into a drag later.
        longPressFired_ = true;
        longPress_ = lp;
        lp->fire(GestureRecognizer::State::Began, last_);
        if (lp->cancelsTouchesInView() && !cancelled_) {
            send(TouchPhase::Cancelled, last_);
            cancelled_ = true;
        }
        return;
    }
}

void Window::endTouch(Point p, Point velocity) {
    if (!active_) return;
    auto self = shared_from_this();
    // Cleared before any handler runs, so a handler that begins a new touch does not cancel this
    // one.
    active_ = false;
    if (auto sv = dragging_.lock()) {
        dragging_.reset();
        lastTapEnd_.reset();
        sv->endDragging(velocity);
        return;
    }
    if (auto lp = longPress_.lock()) {
        lastTapEnd_.reset();
        lp->fire(GestureRecognizer::State::Ended, p);
        if (!cancelled_) send(TouchPhase::Ended, p);
        return;
    }
    bool isTap = !cancelled_ && distance(start_, p) <= kTapSlop;
    if (isTap) {
        lastTapEnd_ = now();
        lastTapPoint_ = p;
    } else {
        lastTapEnd_.reset();
    }
    if (isTap) {
        for (auto& g : recognizerChain()) {
            auto tap = std::dynamic_pointer_cast<TapGestureRecognizer>(g);
            // A one-tap recogniser takes every tap of a quick series, a two-tap one every second.
            if (!tap || tap->numberOfTapsRequired() < 1 || tapCount_ % tap->numberOfTapsRequired() != 0) continue;
            // Only the first matching recogniser in chain order fires; the break below keeps outer
            // ones from taking the same tap.
            tap->fire(GestureRecognizer::State::Ended, p);
            if (tap->cancelsTouchesInView()) {
                // The view gets Cancelled in place of Ended, so it does not act on a tap the
                // recogniser has taken.
                send(TouchPhase::Cancelled, p);
                return;
            }
            break;
        }
    }
    if (!cancelled_) send(TouchPhase::Ended, p);
}

void Window::cancelTouch() {
    if (!active_) return;
    active_ = false;
    if (auto sv = dragging_.lock()) {
        dragging_.reset();
        sv->endDragging();
        // No Cancelled is sent here, because the view already got it when the drag began.
        return;
    }
    if (!cancelled_) send(TouchPhase::Cancelled, last_);
}

}  // namespace platform
