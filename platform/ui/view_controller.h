#pragma once
// View controllers. The view is made on first access: loadView (a plain view
// of the application frame unless overridden), then viewDidLoad. Appearance
// callbacks come in will/did pairs from whoever shows the controller (window,
// navigation controller, modal presentation, a container); they run at once
// even when animated, so their order is the same in tests and at the terminal.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/application.h"
#include "platform/ui/navigation_item.h"
#include "platform/ui/responder.h"
#include "platform/ui/view.h"

namespace platform {

class NavigationController;

class ViewController : public Responder, public std::enable_shared_from_this<ViewController> {
public:
    // `nibName`: the layout resource the screen is built from (kept, not read).
    explicit ViewController(std::string nibName = {});
    ~ViewController() override;
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    virtual std::string className() const { return "ViewController"; }
    const std::string& nibName() const { return nibName_; }

    std::shared_ptr<View> view();
    bool isViewLoaded() const { return view_ != nullptr; }
    void setView(std::shared_ptr<View> v);
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewDidUnload() {}
    virtual void viewWillAppear(bool /*animated*/) {}
    virtual void viewDidAppear(bool /*animated*/) {}
    virtual void viewWillDisappear(bool /*animated*/) {}
    virtual void viewDidDisappear(bool /*animated*/) {}
    virtual void viewWillLayoutSubviews() {}
    virtual void viewDidLayoutSubviews() {}
    // Releases the view when it is not in a window, then viewDidUnload.
    virtual void didReceiveMemoryWarning();
    virtual bool shouldAutorotateToInterfaceOrientation(InterfaceOrientation o) {
        return o == InterfaceOrientation::Portrait;
    }
    InterfaceOrientation interfaceOrientation() const;

    const std::string& title() const { return title_; }
    // Also the navigation item's title.
    virtual void setTitle(const std::string& title);
    std::shared_ptr<NavigationItem> navigationItem();
    bool hidesBottomBarWhenPushed() const { return hidesBottomBar_; }
    void setHidesBottomBarWhenPushed(bool h) { hidesBottomBar_ = h; }

    // --- relations
    std::shared_ptr<ViewController> parentViewController() const { return parent_.lock(); }
    std::shared_ptr<NavigationController> navigationController() const;
    const std::vector<std::shared_ptr<ViewController>>& childViewControllers() const { return children_; }
    void addChildViewController(const std::shared_ptr<ViewController>& child);
    void removeFromParentViewController();
    void setParent(const std::shared_ptr<ViewController>& p) { parent_ = p; }

    // --- modal presentation: the presented screen covers the window's
    // application frame; the presenter disappears underneath.
    void presentViewController(const std::shared_ptr<ViewController>& vc, bool animated,
                               std::function<void()> completion = {});
    void presentModalViewController(const std::shared_ptr<ViewController>& vc, bool animated) {
        presentViewController(vc, animated);
    }
    // Dismisses what this controller presented, or this controller itself
    // when it was presented.
    void dismissViewControllerAnimated(bool animated, std::function<void()> completion = {});
    void dismissModalViewControllerAnimated(bool animated) { dismissViewControllerAnimated(animated); }
    std::shared_ptr<ViewController> presentedViewController() const { return presented_; }
    std::shared_ptr<ViewController> presentingViewController() const { return presenting_.lock(); }

    // --- appearance, driven by containers
    enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };
    Appearance appearance() const { return appearance_; }
    // will-appear or will-disappear (nothing when already in that state).
    void beginAppearance(bool appearing, bool animated);
    // The matching did- callback.
    void endAppearance();

    Responder* nextResponder() const override;

protected:
    // Containers forward appearance to the child they show.
    virtual void forwardAppearance(bool /*appearing*/, bool /*begin*/, bool /*animated*/) {}

private:
    std::string nibName_;
    std::shared_ptr<View> view_;
    std::string title_;
    std::shared_ptr<NavigationItem> navigationItem_;
    bool hidesBottomBar_ = false;
    std::weak_ptr<ViewController> parent_;
    std::vector<std::shared_ptr<ViewController>> children_;
    std::shared_ptr<ViewController> presented_;
    std::weak_ptr<ViewController> presenting_;
    // Where this (presenting) controller's view was before it was covered.
    std::weak_ptr<View> coveredFrom_;
    Appearance appearance_ = Appearance::Disappeared;
    bool animated_ = false;
    bool loading_ = false;
};

}  // namespace platform
