#pragma once
// A navigation controller keeps a stack of screens under a navigation bar.
//
// Pushing puts the screen on the stack first and only then loads its view
// (so its viewDidLoad already sees itself on the stack), then: delegate
// willShow, old top viewWillDisappear, new top viewWillAppear, the views swap,
// old viewDidDisappear, new viewDidAppear, delegate didShow. Popping runs the
// same sequence the other way. The appearance callbacks only run while the
// navigation controller itself is shown; the delegate is told in any case.
// When the navigation controller itself appears (in a window, a container or
// after a modal screen goes), the delegate hears willShow and didShow for the
// top screen around its appearance callbacks.

#include <memory>
#include <vector>

#include "platform/ui/navigation_bar.h"
#include "platform/ui/view_controller.h"

namespace platform {

class NavigationController;

class NavigationControllerDelegate {
public:
    virtual ~NavigationControllerDelegate() = default;
    virtual void willShowViewController(NavigationController&, ViewController&, bool /*animated*/) {}
    virtual void didShowViewController(NavigationController&, ViewController&, bool /*animated*/) {}
};

class NavigationController : public ViewController {
public:
    // The stack starts with `root` (call setViewControllers later when empty).
    explicit NavigationController(std::shared_ptr<ViewController> root = nullptr,
                                  std::shared_ptr<NavigationBar> bar = nullptr);
    std::string className() const override { return "NavigationController"; }

    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return stack_; }
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> vcs, bool animated = false);
    std::shared_ptr<ViewController> topViewController() const;
    // The top screen, or what it presents.
    std::shared_ptr<ViewController> visibleViewController() const;

    void pushViewController(const std::shared_ptr<ViewController>& vc, bool animated);
    // nullptr at the root.
    std::shared_ptr<ViewController> popViewControllerAnimated(bool animated);
    std::vector<std::shared_ptr<ViewController>> popToRootViewControllerAnimated(bool animated);
    // Empty when `vc` is not on the stack.
    std::vector<std::shared_ptr<ViewController>> popToViewController(const std::shared_ptr<ViewController>& vc,
                                                                     bool animated);

    std::shared_ptr<NavigationBar> navigationBar();
    bool isNavigationBarHidden() const { return barHidden_; }
    void setNavigationBarHidden(bool hidden, bool animated = false);

    std::shared_ptr<NavigationControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<NavigationControllerDelegate> d) { delegate_ = std::move(d); }

    void loadView() override;
    // The part of the view below the bar where the top screen goes.
    Rect contentFrame();

protected:
    void forwardAppearance(bool appearing, bool begin, bool animated) override;

private:
    void transition(const std::shared_ptr<ViewController>& from, const std::shared_ptr<ViewController>& to,
                    bool animated);
    void updateBar();

    std::vector<std::shared_ptr<ViewController>> stack_;
    std::shared_ptr<NavigationBar> bar_;
    bool barHidden_ = false;
    std::weak_ptr<NavigationControllerDelegate> delegate_;
    std::shared_ptr<ViewController> shown_;
    bool pendingRoot_ = false;
};

}  // namespace platform
