/*
 * Runs the main container, which holds two navigation stacks and a tab bar laid over them. A tap
 * sets the tab bar's selectedIndex and calls back to the container, which swaps the stack views
 * and then records the shown tab as preIndex. Tab 2 has no stack of its own: it pushes a screen
 * onto the stack already showing, once the user is logged in. When a login comes first, viewname_
 * keeps the wanted destination and loginSuccess continues there.
 */
#include "Classes/shell/corvane_view_controller.h"

#include "Classes/shell/base_view_controller.h"
#include "Classes/shell/json_util.h"
#include "Classes/shell/screen_registry.h"
#include "platform/ui/image.h"

namespace {

bool isRootOf(const std::shared_ptr<platform::NavigationController>& nav, const platform::ViewController& vc) {
    return nav && !nav->viewControllers().empty() && nav->viewControllers().front().get() == &vc;
}

// The flag is cleared before the stack receives the root, because the root reads it when its view
// loads. A root of another class is used as it is.
std::shared_ptr<platform::NavigationController> makeStack(const std::string& rootLayout) {
    auto root = ScreenRegistry::make(rootLayout);
    // A tab's first screen has nowhere to go back to.
    if (auto screen = std::dynamic_pointer_cast<BaseUIViewController>(root)) screen->setShowLeftItem(false);
    auto bar = std::make_shared<MyUINavigationBar>();
    return std::make_shared<platform::NavigationController>(root, bar);
}

}  // namespace

// --- tab bar

TabViewController::TabViewController() : platform::ViewController("TabViewController") {}

void TabViewController::loadView() {
    auto v = std::make_shared<platform::View>(platform::Rect{0, 0, 320, kHeight});
    v->setBackgroundColor(platform::Color::rgba(0.15, 0.15, 0.15));
    // The tag is also the tab number used by selectedIndex, preIndex and stackFor, so renumbering
    // a button means changing those branches too. The widths 107, 106 and 107 fill the 320 points.
    auto make = [&](int tag, double x, double w, const char* title, const char* image) {
        auto b = platform::Button::create(platform::Button::Type::Custom, {x, 0, w, kHeight});
        b->setTag(tag);
        b->setTitle(title);
        b->setAccessibilityLabel(title);
        b->setImage(platform::Image::named(image));
        v->addSubview(b);
        return b;
    };
    btnNear_ = make(1, 0, 107, "附近", "tab_1_h.png");
    btnShare_ = make(2, 107, 106, "分享", "tab_2.png");
    btnMore_ = make(3, 213, 107, "更多", "tab_3.png");
    // The highlighted image marks the chosen tab; the selected state says the
    // same to the outline (no image is set for that state, so none changes).
    btnNear_->setSelected(true);
    setView(v);
}

void TabViewController::viewDidLoad() {
    platform::ViewController::viewDidLoad();
    auto self = std::static_pointer_cast<TabViewController>(shared_from_this());
    for (auto& b : {btnNear_, btnShare_, btnMore_})
        b->addTarget(self,
                     static_cast<void (TabViewController::*)(platform::Control&)>(&TabViewController::tabSelected),
                     platform::ControlEventTouchUpInside);
    // Zero matches no tab, so the first callback puts up the near stack and finds no old one to
    // remove.
    preIndex_ = 0;
    selectedIndex_ = 1;
    if (auto d = delegate_.lock()) d->tabViewDidCallBack();
}

void TabViewController::tabSelected(platform::Control& sender) { tabSelectedTag(sender.tag()); }

void TabViewController::tabSelectedTag(int tag) {
    // Compared with the tab whose stack is showing, not the last one chosen. Tab 2 is never stored
    // as preIndex, so it can be tapped again and again.
    if (tag == preIndex_) return;
    if (tag == 2) {
        auto container = std::dynamic_pointer_cast<CorvaneViewController>(delegate_.lock());
        if (container && !container->checkLogin()) {
            // The name lets loginSuccess repeat this tap. Returning here leaves selectedIndex
            // alone, so the login screen goes onto the stack in use.
            container->setViewname("shareview");
            container->showLoginView();
            return;
        }
    } else if (tag == 3) {
        btnNear_->setImage(platform::Image::named("tab_1.png"));
        btnMore_->setImage(platform::Image::named("tab_3_h.png"));
    } else if (tag == 1) {
        btnNear_->setImage(platform::Image::named("tab_1_h.png"));
        btnMore_->setImage(platform::Image::named("tab_3.png"));
    }
    // Tab 2 leaves the marks where they are, as the stack underneath stays the same.
    if (tag == 1 || tag == 3) {
        btnNear_->setSelected(tag == 1);
        btnMore_->setSelected(tag == 3);
    }
    // Set before the callback, which reads it to decide what to show.
    selectedIndex_ = tag;
    if (auto d = delegate_.lock()) d->tabViewDidCallBack();
}

// --- container

CorvaneViewController::CorvaneViewController() : platform::ViewController("CorvaneViewController") {}

void CorvaneViewController::viewDidLoad() {
    platform::ViewController::viewDidLoad();
    auto self = std::static_pointer_cast<CorvaneViewController>(shared_from_this());
    nearNaviController_ = makeStack("NearViewController");
    moreNaviController_ = makeStack("MoreViewController");
    tabViewController_ = std::make_shared<TabViewController>();
    addChildViewController(nearNaviController_);
    addChildViewController(moreNaviController_);
    addChildViewController(tabViewController_);
    nearNaviController_->setDelegate(std::weak_ptr<platform::NavigationControllerDelegate>(self));
    moreNaviController_->setDelegate(std::weak_ptr<platform::NavigationControllerDelegate>(self));
    // Must be in place before the tab bar's view is loaded below: its viewDidLoad calls back
    // through this delegate, and without it the near stack would not be put up. The stacks have to
    // exist by then as well.
    tabViewController_->setDelegate(std::weak_ptr<TabViewDelegate>(self));

    auto tabView = tabViewController_->view();  // loading it shows the near stack
    double h = view()->bounds().size.height;
    tabView->setFrame({0, h - TabViewController::kHeight, 320, TabViewController::kHeight});
    view()->addSubview(tabView);
    // The home screen shows it again as its stack appears (willShowViewController).
    tabView->setHidden(true);
}

// Null for tab 2 and for the initial 0, so callers that pass a raw preIndex check the result.
std::shared_ptr<platform::NavigationController> CorvaneViewController::stackFor(int index) const {
    if (index == 3) return moreNaviController_;
    if (index == 1) return nearNaviController_;
    return nullptr;
}

void CorvaneViewController::showStack(const std::shared_ptr<platform::NavigationController>& nav) {
    auto v = view();
    auto nv = nav->view();
    nv->setFrame({0, 0, v->bounds().size.width, v->bounds().size.height});
    // Appearance calls go to the stack only while the container itself is on screen.
    bool inWindow = appearance() == Appearance::Appeared;
    if (inWindow) nav->beginAppearance(true, false);
    // Goes just below the tab bar so the stack can't cover it. During the container's own loading
    // the tab bar isn't a subview yet, so the stack goes to the bottom and the bar is added above
    // it afterwards.
    if (tabViewController_ && tabViewController_->isViewLoaded() && tabViewController_->view()->superview() == v)
        v->insertSubviewBelow(nv, tabViewController_->view());
    else
        v->insertSubview(nv, 0);
    if (inWindow) nav->endAppearance();
}

void CorvaneViewController::tabViewDidCallBack() {
    int selected = tabViewController_->selectedIndex();
    int pre = tabViewController_->preIndex();
    if (selected == 3 || selected == 1) {
        auto nav = stackFor(selected);
        showStack(nav);
    } else if (selected == 2) {
        // With tab 2 selected this is the stack of preIndex, so the store screen opens over
        // whichever tab was showing.
        if (auto nav = getCurrNaviController())
            nav->pushViewController(ScreenRegistry::make("SelectStoreViewController"), true);
    }
    if (selected != 2) {
        // The old stack is removed after the new one is in. The test for a different tab keeps the
        // stack just shown from being taken out again.
        if ((pre == 1 || pre == 3) && pre != selected) {
            auto old = stackFor(pre);
            bool inWindow = appearance() == Appearance::Appeared;
            if (inWindow) old->beginAppearance(false, false);
            old->view()->removeFromSuperview();
            if (inWindow) old->endAppearance();
        }
        tabViewController_->setPreIndex(selected);
    }
    if (auto bar = view()->viewWithTag(kMessageBarTag); bar && (selected == 1 || selected == 3))
        bar->setHidden(selected == 3);
}

void CorvaneViewController::forwardAppearance(bool appearing, bool begin, bool animated) {
    // preIndex names the stack on display even while tab 2 is selected. A stack that isn't loaded
    // or has no superview gets no calls.
    auto nav = stackFor(tabViewController_ ? tabViewController_->preIndex() : 0);
    if (!nav || !nav->isViewLoaded() || !nav->view()->superview()) return;
    if (begin)
        nav->beginAppearance(appearing, animated);
    else
        nav->endAppearance();
}

// Serves both stacks. The message bar is visible only on the near stack's first screen, the tab
// bar on the first screen of either stack, so deeper screens have the full height.
void CorvaneViewController::willShowViewController(platform::NavigationController&, platform::ViewController& vc,
                                                   bool) {
    double h = view()->bounds().size.height;
    if (auto bar = view()->viewWithTag(kMessageBarTag)) {
        if (isRootOf(nearNaviController_, vc)) {
            bar->setFrame({0, h - 20, 320, 20});
            bar->setHidden(false);
        } else {
            bar->setHidden(true);
        }
    }
    if (tabViewController_ && tabViewController_->isViewLoaded())
        tabViewController_->view()->setHidden(!isRootOf(nearNaviController_, vc) && !isRootOf(moreNaviController_, vc));
}

std::shared_ptr<platform::NavigationController> CorvaneViewController::getCurrNaviController() const {
    if (!tabViewController_) return nullptr;
    switch (tabViewController_->selectedIndex()) {
        case 3: return moreNaviController_;
        case 1: return nearNaviController_;
        // With tab 2 selected over tab 3, for example, this gives the more stack, so pushes and
        // pops act on what the user sees.
        case 2: return stackFor(tabViewController_->preIndex());
        default: return nullptr;
    }
}

bool CorvaneViewController::checkLogin() const { return LoginState::isLoggedIn(); }

void CorvaneViewController::showLoginView() {
    if (auto nav = getCurrNaviController()) nav->pushViewController(ScreenRegistry::make("LoginViewController"), true);
}

// True means the caller may go on at once. False means the login screen was requested and the name
// stored; the name must be one that loginSuccess handles, or nothing follows the login.
bool CorvaneViewController::checkLoginOrAsk(const std::string& viewname) {
    if (checkLogin()) return true;
    setViewname(viewname);
    showLoginView();
    return false;
}

void CorvaneViewController::loginSuccess() {
    auto nav = getCurrNaviController();
    if (nav) {
        // Two login screens may be stacked: with registration above login, the first pop removes
        // registration and the second removes login. Neither is animated, as a push may follow
        // directly.
        nav->popViewControllerAnimated(false);
        if (auto top = nav->topViewController();
            top && (top->className() == "LoginViewController" || top->className() == "RegisterViewController"))
            nav->popViewControllerAnimated(false);
    }
    std::string name = viewname_;
    // Cleared before continuing, so a destination that asks for a login
    // again records its own name.
    viewname_.clear();
    if (name == "shareview") {
        // Runs the tap again, including its login check, so the logged-in state must be stored
        // before loginSuccess is called.
        tabViewController_->tabSelectedTag(2);
    } else if (name == "createstore" || name == "inviteView" || name == "opinionsView") {
        const char* layout = name == "createstore"  ? "CreateStoreViewController"
                             : name == "inviteView" ? "inviteViewController"
                                                    : "opinionsViewController";
        if (nav) nav->pushViewController(ScreenRegistry::make(layout), true);
    } else if (name == "callback") {
        if (nav) {
            // After the pops the top is the screen that was under the login; it is told only if it
            // implements LoginCallBackHandler.
            if (auto handler = std::dynamic_pointer_cast<LoginCallBackHandler>(nav->topViewController()))
                handler->loginCallBack();
        }
    }
}

void CorvaneViewController::showMessage(const std::string& text) {
    double h = view()->bounds().size.height;
    auto bar = std::dynamic_pointer_cast<platform::Label>(view()->viewWithTag(kMessageBarTag));
    // One label, found by its tag, serves all messages. Reusing it updates place and text but
    // leaves its hidden state, which the tab and navigation callbacks set.
    if (bar) {
        bar->setFrame({0, h - 20, 320, 20});
        bar->setText(text);
        return;
    }
    bar = std::make_shared<platform::Label>(platform::Rect{0, h - 20, 320, 20});
    bar->setTag(kMessageBarTag);
    bar->setBackgroundColor(platform::Color::rgba(64 / 255.0, 58 / 255.0, 58 / 255.0, 0.8));
    bar->setFont(platform::Font::systemFont(12));
    bar->setTextColor(platform::Color::white());
    bar->setTextAlignment(platform::TextAlignment::Center);
    view()->addSubview(bar);
    bar->setText(text);
}

void CorvaneViewController::hideMessage() {
    // Takes the label out instead of hiding it, so the next showMessage builds a new, visible one.
    if (auto bar = view()->viewWithTag(kMessageBarTag)) bar->removeFromSuperview();
}

void CorvaneViewController::hideMessage(const std::shared_ptr<platform::View>& v) {
    // Only labels are removed; a null pointer or another kind of view is ignored.
    if (std::dynamic_pointer_cast<platform::Label>(v)) v->removeFromSuperview();
}
