/*
 * Loads a screen's view on first use, keeps the parent and child links between controllers, and
 * presents or dismisses one controller over another. Appearance runs in two halves:
 * beginAppearance sets an in-between state and calls the will- callback, endAppearance settles
 * that state and calls the did- callback. Presenting and dismissing change the view tree between
 * the halves. A presenter owns what it presents, while the links back to presenter and parent are
 * weak, so they form no ownership cycle.
 */
#include "platform/ui/view_controller.h"

#include <algorithm>

#include "platform/ui/alert_view.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/screen.h"
#include "platform/ui/window.h"

namespace platform {

namespace {
// Windows a presented controller's view went into, keyed by the presenter.
std::shared_ptr<Window> windowFor(const std::shared_ptr<ViewController>& host) {
    // Checked first because view() would load the view just to look up its window.
    if (host->isViewLoaded())
        if (auto w = host->view()->window()) return w;
    return Application::shared().keyWindow();
}
}  // namespace

ViewController::ViewController(std::string nibName) : nibName_(std::move(nibName)) {}

ViewController::~ViewController() {
    // The view can outlive this controller or belong to another one by now, so its raw back
    // pointer is cleared only while it still points here.
    if (view_ && view_->viewController() == this) view_->setViewController(nullptr);
}

std::shared_ptr<View> ViewController::view() {
    // loading_ keeps a loadView override that calls view() from recursing; that inner call gets
    // whatever view_ holds, null until setView has run.
    if (!view_ && !loading_) {
        assertMainThread("ViewController::view");
        loading_ = true;
        auto self = shared_from_this();
        loadView();
        if (!view_) view_ = std::make_shared<View>(Screen::applicationFrame());
        view_->setViewController(this);
        loading_ = false;
        viewDidLoad();
    }
    return view_;
}

void ViewController::setView(std::shared_ptr<View> v) {
    // The old view loses its link to this controller but is not taken out of its superview.
    if (view_ && view_->viewController() == this) view_->setViewController(nullptr);
    view_ = std::move(v);
    if (view_) view_->setViewController(this);
}

void ViewController::loadView() {
    auto v = std::make_shared<View>(Screen::applicationFrame());
    v->setBackgroundColor(Color::white());
    setView(v);
}

void ViewController::didReceiveMemoryWarning() {
    // After the release, the next view() runs loadView and viewDidLoad again.
    if (view_ && !view_->window()) {
        setView(nullptr);
        viewDidUnload();
    }
}

InterfaceOrientation ViewController::interfaceOrientation() const {
    return Application::shared().statusBarOrientation();
}

void ViewController::setTitle(const std::string& title) {
    title_ = title;
    navigationItem()->setTitle(title);
}

std::shared_ptr<NavigationItem> ViewController::navigationItem() {
    if (!navigationItem_) navigationItem_ = std::make_shared<NavigationItem>(title_);
    return navigationItem_;
}

std::shared_ptr<NavigationController> ViewController::navigationController() const {
    // Starts at the parent, so a navigation controller does not find itself.
    for (auto p = parent_.lock(); p; p = p->parent_.lock())
        if (auto nav = std::dynamic_pointer_cast<NavigationController>(p)) return nav;
    return nullptr;
}

void ViewController::addChildViewController(const std::shared_ptr<ViewController>& child) {
    if (!child || child.get() == this) return;
    // Leaving the former parent first avoids a second entry in a children_ list; adding a child to
    // the same parent again moves it to the end.
    child->removeFromParentViewController();
    children_.push_back(child);
    child->parent_ = weak_from_this();
}

void ViewController::removeFromParentViewController() {
    auto p = parent_.lock();
    if (!p) return;
    // The parent's children_ may hold the last reference; without self, the erase could destroy
    // this object before parent_ is reset.
    auto self = shared_from_this();
    auto& c = p->children_;
    c.erase(std::remove(c.begin(), c.end(), self), c.end());
    parent_.reset();
}

void ViewController::beginAppearance(bool appearing, bool animated) {
    auto self = shared_from_this();
    if (appearing) {
        if (appearance_ == Appearance::Appeared || appearance_ == Appearance::Appearing) return;
        // Set before the callback, so a nested call in the same direction returns at the check
        // above.
        appearance_ = Appearance::Appearing;
        animated_ = animated;
        view();
        viewWillAppear(animated);
    } else {
        if (appearance_ == Appearance::Disappeared || appearance_ == Appearance::Disappearing) return;
        appearance_ = Appearance::Disappearing;
        animated_ = animated;
        viewWillDisappear(animated);
    }
    forwardAppearance(appearing, true, animated);
}

// The state left by beginAppearance picks the callback, so a call with no change under way does
// nothing.
void ViewController::endAppearance() {
    auto self = shared_from_this();
    if (appearance_ == Appearance::Appearing) {
        appearance_ = Appearance::Appeared;
        viewDidAppear(animated_);
        forwardAppearance(true, false, animated_);
    } else if (appearance_ == Appearance::Disappearing) {
        appearance_ = Appearance::Disappeared;
        viewDidDisappear(animated_);
        forwardAppearance(false, false, animated_);
    }
}

void ViewController::presentViewController(const std::shared_ptr<ViewController>& vc, bool animated,
                                           std::function<void()> completion) {
    // A refused request returns without running completion.
    if (!vc || presented_ || vc->presenting_.lock()) return;
    auto self = shared_from_this();
    // The outermost container presents, as on the phone.
    std::shared_ptr<ViewController> host = self;
    while (auto p = host->parentViewController()) host = p;
    if (host != self && host->presented_) return;
    auto window = windowFor(host);
    host->presented_ = vc;
    vc->presenting_ = host;
    auto v = vc->view();
    if (window) v->setFrame(window->convertRectFromView(Screen::applicationFrame(), nullptr));
    host->beginAppearance(false, animated);
    vc->beginAppearance(true, animated);
    if (window) {
        // Alerts and sheets stay above every screen, a presented one included.
        std::shared_ptr<View> lowestPanel;
        for (const auto& sub : window->subviews()) {
            if (std::dynamic_pointer_cast<ModalPanel>(sub)) {
                lowestPanel = sub;
                break;
            }
        }
        if (lowestPanel)
            window->insertSubviewBelow(v, lowestPanel);
        else
            window->addSubview(v);
    }
    host->coveredFrom_.reset();
    if (host->isViewLoaded()) {
        // Recorded before the removal, which would lose it; dismissal puts the view back there.
        host->coveredFrom_ = host->view()->superview();
        host->view()->removeFromSuperview();
    }
    host->endAppearance();
    vc->endAppearance();
    if (completion) completion();
}

void ViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion) {
    auto self = shared_from_this();
    // With nothing presented here, the request goes to the presenter, else to the parent. If there
    // is neither, it ends without running completion.
    if (!presented_) {
        if (auto p = presenting_.lock())
            p->dismissViewControllerAnimated(animated, std::move(completion));
        else if (auto parent = parentViewController())
            parent->dismissViewControllerAnimated(animated, std::move(completion));
        return;
    }
    // What this controller presented may itself be presenting: take those down first.
    if (presented_->presented_) presented_->dismissViewControllerAnimated(false);
    auto vc = presented_;
    std::shared_ptr<Window> window = vc->isViewLoaded() ? vc->view()->window() : nullptr;
    if (!window) window = Application::shared().keyWindow();
    vc->beginAppearance(false, animated);
    // Also reloads the presenter's view if a memory warning released it while it was covered.
    beginAppearance(true, animated);
    // The presenter's view goes back where it was, if it was anywhere.
    if (auto place = coveredFrom_.lock()) {
        // The presented view was put directly into the window, so it can serve as the sibling only
        // when the window is also the place to return to.
        if (place.get() == window.get() || !window)
            place->insertSubviewBelow(view(), vc->view());
        else
            place->addSubview(view());
    }
    coveredFrom_.reset();
    vc->view()->removeFromSuperview();
    // Both links are cleared before the did- callbacks and completion, so those can present again.
    presented_.reset();
    vc->presenting_.reset();
    vc->endAppearance();
    endAppearance();
    if (completion) completion();
}

Responder* ViewController::nextResponder() const {
    // Uses view_ rather than view(), so walking the responder chain does not load a view.
    if (view_) return view_->superview().get();
    return nullptr;
}

}  // namespace platform
