/*
 * Keeps a stack of view controllers and shows the last one beneath a navigation bar. Push, pop and
 * replacement edit the stack first, then pass the old and new top to one shared transition that
 * swaps views, updates the bar and informs the delegate. Before the view is loaded only the stack
 * changes, and loading shows whatever is on top by then. The controller whose view is in place is
 * remembered separately from the stack, and appearance events from outside go to it.
 */
#include "platform/ui/navigation_controller.h"

#include <algorithm>

#include "platform/ui/screen.h"

namespace platform {

NavigationController::NavigationController(std::shared_ptr<ViewController> root, std::shared_ptr<NavigationBar> bar)
    : bar_(std::move(bar)) {
    // The parent link needs shared_from_this, so the root is adopted on first use.
    if (root) {
        stack_.push_back(std::move(root));
        pendingRoot_ = true;
    }
}

std::shared_ptr<NavigationBar> NavigationController::navigationBar() {
    if (!bar_) bar_ = std::make_shared<NavigationBar>();
    return bar_;
}

Rect NavigationController::contentFrame() {
    Rect b = view()->bounds();
    double top = barHidden_ ? 0 : NavigationBar::kHeight;
    // A view 320 by 460 leaves {0, 44, 320, 416} under the bar, or the whole view when the bar is
    // hidden.
    return {0, top, b.size.width, b.size.height - top};
}

void NavigationController::loadView() {
    auto v = std::make_shared<View>(Screen::applicationFrame());
    // Must come before contentFrame is called below, since that reads the bounds of view().
    setView(v);
    auto bar = navigationBar();
    bar->setFrame({0, 0, v->bounds().size.width, NavigationBar::kHeight});
    bar->setAutoresizingMask(AutoresizingFlexibleWidth);
    bar->setHidden(barHidden_);
    // The controller owns the bar and the bar holds this action, so a strong pointer would form a
    // cycle.
    std::weak_ptr<ViewController> weak = weak_from_this();
    bar->setBackAction([weak] {
        if (auto self = std::static_pointer_cast<NavigationController>(weak.lock()))
            self->popViewControllerAnimated(true);
    });
    v->addSubview(bar);
    if (pendingRoot_) {
        pendingRoot_ = false;
        stack_.front()->setParent(shared_from_this());
    }
    if (auto top = topViewController()) {
        auto tv = top->view();
        tv->setFrame(contentFrame());
        v->insertSubviewBelow(tv, bar);
        // No appearance events are sent while loading; they come through forwardAppearance.
        shown_ = top;
    }
    updateBar();
}

std::shared_ptr<ViewController> NavigationController::topViewController() const {
    return stack_.empty() ? nullptr : stack_.back();
}

std::shared_ptr<ViewController> NavigationController::visibleViewController() const {
    auto top = topViewController();
    // A controller presented by this one wins over one presented by the top screen.
    if (auto p = presentedViewController()) return p;
    if (top && top->presentedViewController()) return top->presentedViewController();
    return top;
}

void NavigationController::updateBar() {
    if (!bar_) return;
    std::shared_ptr<NavigationItem> top = stack_.empty() ? nullptr : stack_.back()->navigationItem();
    std::shared_ptr<NavigationItem> back = stack_.size() < 2 ? nullptr : stack_[stack_.size() - 2]->navigationItem();
    bar_->setItems(top, back);
}

void NavigationController::forwardAppearance(bool appearing, bool begin, bool animated) {
    // Prefers the screen whose view is in place, because the stack is edited before the views are
    // swapped.
    auto top = shown_ ? shown_ : topViewController();
    if (!top) return;
    // Coming on screen shows the top screen as much as a push does, so the
    // delegate hears of it too (a root screen has no push to announce it).
    auto d = appearing ? delegate() : nullptr;
    // The delegate's calls enclose the screen's own: "will" before its appearance begins, "did"
    // after it ends. Going off screen reaches the screen but not the delegate.
    if (begin) {
        if (d) d->willShowViewController(*this, *top, animated);
        top->beginAppearance(appearing, animated);
    } else {
        top->endAppearance();
        if (d) d->didShowViewController(*this, *top, animated);
    }
}

void NavigationController::transition(const std::shared_ptr<ViewController>& from,
                                      const std::shared_ptr<ViewController>& to, bool animated) {
    // Holds this controller alive to the end, as the delegate or a screen's callback may let go of
    // it midway.
    auto self = std::static_pointer_cast<NavigationController>(shared_from_this());
    bool loaded = isViewLoaded();
    if (!loaded && !isViewLoaded()) {
        // Nothing shown yet: the swap happens when the view loads.
        if (auto d = delegate()) {
            if (to) d->willShowViewController(*this, *to, animated);
            if (to) d->didShowViewController(*this, *to, animated);
        }
        return;
    }
    if (to) to->view();  // loads it: the screen is already on the stack
    if (auto d = delegate(); d && to) d->willShowViewController(*this, *to, animated);
    bool shown = appearance() == Appearance::Appeared || appearance() == Appearance::Appearing;
    // The swap sends appearance events itself only when this controller has fully appeared. Both
    // screens begin before the views change and both end after the bar is updated.
    bool inWindow = shown && appearance() == Appearance::Appeared;
    if (inWindow && from && from != to) from->beginAppearance(false, animated);
    if (inWindow && to && from != to) to->beginAppearance(true, animated);
    // Testing isViewLoaded first avoids loading a view just to remove it, and a view already moved
    // to another parent is left there.
    if (from && from != to && from->isViewLoaded() && from->view()->superview() == view())
        from->view()->removeFromSuperview();
    if (to) {
        auto tv = to->view();
        tv->setFrame(contentFrame());
        // The view is already in place when the top stays the same, as when setViewControllers
        // changes only the screens below it; then just its frame is refreshed.
        if (tv->superview() != view()) view()->insertSubviewBelow(tv, navigationBar());
    }
    shown_ = to;
    updateBar();
    if (inWindow && from && from != to) from->endAppearance();
    if (inWindow && to && from != to) to->endAppearance();
    if (auto d = delegate(); d && to) d->didShowViewController(*this, *to, animated);
}

void NavigationController::pushViewController(const std::shared_ptr<ViewController>& vc, bool animated) {
    // Pushing a null controller, or one already on the stack, does nothing.
    if (!vc || std::find(stack_.begin(), stack_.end(), vc) != stack_.end()) return;
    assertMainThread("pushViewController");
    auto self = shared_from_this();
    // A push may come before the view loads, so the root given to the constructor is adopted here
    // if loadView has not done it.
    if (pendingRoot_) {
        pendingRoot_ = false;
        stack_.front()->setParent(self);
    }
    auto from = topViewController();
    // Leaves any former parent before joining this stack.
    vc->removeFromParentViewController();
    stack_.push_back(vc);
    vc->setParent(self);
    transition(from, vc, animated);
}

std::shared_ptr<ViewController> NavigationController::popViewControllerAnimated(bool animated) {
    // The root cannot be popped: with a single screen the call returns null.
    if (stack_.size() < 2) return nullptr;
    auto self = shared_from_this();
    auto popped = stack_.back();
    stack_.pop_back();
    transition(popped, stack_.back(), animated);
    // The parent link is cleared after the transition, so the screen still has it during its
    // disappearance callbacks.
    popped->setParent(nullptr);
    return popped;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToViewController(
    const std::shared_ptr<ViewController>& vc, bool animated) {
    auto it = std::find(stack_.begin(), stack_.end(), vc);
    if (it == stack_.end()) return {};
    auto self = shared_from_this();
    // Popping to B in A, B, C, D returns C and D in stack order and runs one transition from D to
    // B, so C gets no appearance events from it. The copy is made before the erase, which would
    // otherwise release them.
    std::vector<std::shared_ptr<ViewController>> popped(it + 1, stack_.end());
    if (popped.empty()) return {};
    auto from = stack_.back();
    stack_.erase(it + 1, stack_.end());
    transition(from, vc, animated);
    for (auto& p : popped) p->setParent(nullptr);
    return popped;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToRootViewControllerAnimated(bool animated) {
    if (stack_.empty()) return {};
    return popToViewController(stack_.front(), animated);
}

void NavigationController::setViewControllers(std::vector<std::shared_ptr<ViewController>> vcs, bool animated) {
    auto self = shared_from_this();
    // Every controller in the new list gets its parent below, so no root is left waiting for
    // adoption.
    pendingRoot_ = false;
    auto from = topViewController();
    for (auto& old : stack_)
        if (std::find(vcs.begin(), vcs.end(), old) == vcs.end()) old->setParent(nullptr);
    stack_ = std::move(vcs);
    for (auto& v : stack_) v->setParent(self);
    // An empty list passes a null top: the old view is removed and the bar is given no items,
    // without a delegate call.
    transition(from, topViewController(), animated);
}

void NavigationController::setNavigationBarHidden(bool hidden, bool) {
    // Before loading, only the flag is stored and loadView applies it. Afterwards the change is
    // immediate, as the animation argument is unused, and the shown view gains or loses the bar's
    // 44 points.
    barHidden_ = hidden;
    if (!isViewLoaded()) return;
    navigationBar()->setHidden(hidden);
    if (shown_ && shown_->isViewLoaded()) shown_->view()->setFrame(contentFrame());
}

}  // namespace platform
