/*
 * Drives navigation stacks, a custom container, modal screens, alerts, action sheets and view
 * loading through the fixture's window_ and driver_, checking what is on screen and in which order
 * callbacks ran. PushedScreen and NavDelegate append to one Journal, so their entries interleave
 * in call order and a single expected vector pins the whole sequence. Tests clear the journal just
 * before the step they examine. What the user would see is checked as text from
 * driver_.describe(), where tappable items carry @ numbers that tapNumber and the terminal's tap
 * command accept.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "platform/ui/navigation_controller.h"
#include "platform/ui/outline.h"
#include "ui_fixture.h"

namespace platform {
namespace {

using NavigationTest = UITest;

// Screens and delegates hold this by raw pointer and do not own it, so it has to outlive the
// callbacks that write to it.
struct Journal {
    std::vector<std::string> lines;
};

class PushedScreen : public ViewController {
public:
    PushedScreen(Journal* j, std::string name) : j_(j), name_(std::move(name)) {}
    std::string className() const override { return "Screen"; }
    void viewDidLoad() override {
        // A screen presented modally has no navigation controller and logs plain "login load". On
        // a stack the size already counts the new screen: pushing "detail" over "home" logs "on
        // stack of 2".
        auto nav = navigationController();
        j_->lines.push_back(name_ + " load" +
                            (nav ? " on stack of " + std::to_string(nav->viewControllers().size()) : ""));
        // The title exists only once the view has loaded. NavDelegate logs vc.title(), so an entry
        // such as "delegate will show detail" also proves that loading came before the
        // announcement.
        setTitle(name_);
    }
    void viewWillAppear(bool) override { j_->lines.push_back(name_ + " will appear"); }
    void viewDidAppear(bool) override { j_->lines.push_back(name_ + " did appear"); }
    void viewWillDisappear(bool) override { j_->lines.push_back(name_ + " will disappear"); }
    void viewDidDisappear(bool) override { j_->lines.push_back(name_ + " did disappear"); }

private:
    Journal* j_;
    std::string name_;
};

class NavDelegate : public NavigationControllerDelegate {
public:
    explicit NavDelegate(Journal* j) : j_(j) {}
    void willShowViewController(NavigationController&, ViewController& vc, bool) override {
        j_->lines.push_back("delegate will show " + vc.title());
    }
    void didShowViewController(NavigationController&, ViewController& vc, bool) override {
        j_->lines.push_back("delegate did show " + vc.title());
    }

private:
    Journal* j_;
};

TEST_F(NavigationTest, PushAndPopRunCallbacksInOrder) {
    Journal j;
    auto root = std::make_shared<PushedScreen>(&j, "home");
    auto nav = std::make_shared<NavigationController>(root);
    auto delegate = std::make_shared<NavDelegate>(&j);
    nav->setDelegate(delegate);
    window_->setRootViewController(nav);
    // The root screen is announced to the delegate as it first comes on screen.
    EXPECT_EQ(j.lines, (std::vector<std::string>{"home load on stack of 1", "delegate will show home",
                                                 "home will appear", "home did appear", "delegate did show home"}));

    j.lines.clear();
    auto detail = std::make_shared<PushedScreen>(&j, "detail");
    // Although the push is animated, the "did" entries are expected as soon as the call returns,
    // with no settle() in between. The two screens' callbacks interleave: both "will" entries come
    // before either "did", the leaving screen first each time.
    nav->pushViewController(detail, true);
    EXPECT_EQ(j.lines, (std::vector<std::string>{"detail load on stack of 2", "delegate will show detail",
                                                 "home will disappear", "detail will appear", "home did disappear",
                                                 "detail did appear", "delegate did show detail"}));
    EXPECT_EQ(detail->navigationController(), nav);
    EXPECT_EQ(detail->view()->superview(), nav->view());
    // A covered screen stays on the stack, but its view is taken out of the hierarchy.
    EXPECT_FALSE(root->view()->superview());

    // The back button is made from the screen below and pops, animated.
    j.lines.clear();
    // The back button is numbered @1 and bears the title of the screen below; the current screen's
    // own title follows without a number.
    EXPECT_NE(driver_.describe().find("nav: @1 <\"home\"> \"detail\""), std::string::npos) << driver_.describe();
    EXPECT_TRUE(driver_.back());
    EXPECT_EQ(j.lines, (std::vector<std::string>{"delegate will show home", "detail will disappear", "home will appear",
                                                 "detail did disappear", "home did appear", "delegate did show home"}));
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    EXPECT_EQ(detail->navigationController(), nullptr);
    EXPECT_EQ(nav->popViewControllerAnimated(true), nullptr) << "the root stays";
}

TEST_F(NavigationTest, PopToRootAndToAScreen) {
    Journal j;
    auto a = std::make_shared<PushedScreen>(&j, "a");
    auto b = std::make_shared<PushedScreen>(&j, "b");
    auto c = std::make_shared<PushedScreen>(&j, "c");
    auto nav = std::make_shared<NavigationController>(a);
    window_->setRootViewController(nav);
    nav->pushViewController(b, false);
    nav->pushViewController(c, false);
    j.lines.clear();
    // Pops what lies above the target and returns it. From a, b, c, popping to b returns just c,
    // and b stays on top.
    auto popped = nav->popToViewController(b, false);
    ASSERT_EQ(popped.size(), 1u);
    EXPECT_EQ(popped[0], c);
    EXPECT_EQ(j.lines,
              (std::vector<std::string>{"c will disappear", "b will appear", "c did disappear", "b did appear"}));
    nav->pushViewController(c, false);
    // The stack is a, b, c again, so b and c come off and two screens are returned.
    EXPECT_EQ(nav->popToRootViewControllerAnimated(false).size(), 2u);
    EXPECT_EQ(nav->topViewController(), a);
    // A screen that is not on the stack pops nothing, which the empty result reports.
    EXPECT_TRUE(nav->popToViewController(std::make_shared<PushedScreen>(&j, "stranger"), false).empty());
}

TEST_F(NavigationTest, HiddenBackButtonAndCustomItems) {
    Journal j;
    auto a = std::make_shared<PushedScreen>(&j, "a");
    auto b = std::make_shared<PushedScreen>(&j, "b");
    auto nav = std::make_shared<NavigationController>(a);
    window_->setRootViewController(nav);
    nav->pushViewController(b, false);
    // With the back button gone it takes no number, so the custom button on the right becomes @1
    // in the outline below.
    b->navigationItem()->setHidesBackButton(true);
    int rightTaps = 0;
    auto right = Button::create(Button::Type::Custom, {0, 0, 56, 31});
    right->setTitle("发布");
    right->addAction([&](Control&) { ++rightTaps; }, ControlEventTouchUpInside);
    b->navigationItem()->setRightBarButtonItem(BarButtonItem::withCustomView(right));
    std::string outline = driver_.describe();
    EXPECT_NE(outline.find("nav: \"b\" @1 [\"发布\"]"), std::string::npos) << outline;
    EXPECT_TRUE(driver_.tapNumber(1));
    EXPECT_EQ(rightTaps, 1);
    // The failing back() below is expected, so its message is swallowed by an empty handler.
    driver_.setFailureHandler([](const std::string&) {});
    EXPECT_FALSE(driver_.back());
}

// A container in the manner of a tab screen: two stacks, one shown at a time,
// and a bar beside them that is a child screen too.
class TwoStacks : public ViewController {
public:
    std::shared_ptr<NavigationController> first, second, shown;
    std::shared_ptr<ViewController> bar = std::make_shared<ViewController>();
    void viewDidLoad() override {
        // first and second must be set before the view loads, since this adds both as children and
        // show(first) dereferences the pointer.
        for (auto& c : std::vector<std::shared_ptr<ViewController>>{first, second, bar}) addChildViewController(c);
        bar->view()->setFrame({0, 400, 320, 60});
        view()->addSubview(bar->view());
        show(first);
    }
    // Swaps the visible stack in the order a push uses: both begin calls, then the view exchange,
    // then both end calls, old stack before new. The entries the test expects depend on that
    // order. shown is reassigned last because the steps before it still need the old stack.
    void show(const std::shared_ptr<NavigationController>& nav) {
        // During viewDidLoad the container has not appeared yet, so show(first) only places the
        // view. The stack gets its appearance calls later, through forwardAppearance; sending them
        // here as well would announce it twice.
        bool inWindow = appearance() == Appearance::Appeared;
        if (shown && inWindow) shown->beginAppearance(false, false);
        if (inWindow) nav->beginAppearance(true, false);
        if (shown) shown->view()->removeFromSuperview();
        nav->view()->setFrame(view()->bounds());
        // Index 0 puts the stack behind the bar, which therefore stays on top after a swap.
        view()->insertSubview(nav->view(), 0);
        if (shown && inWindow) shown->endAppearance();
        if (inWindow) nav->endAppearance();
        shown = nav;
    }

protected:
    // Passes the container's own appearance on to the visible stack alone; the other one hears
    // nothing until show() brings it in. The end call takes no direction, so appearing and
    // animated matter only when begin is true.
    void forwardAppearance(bool appearing, bool begin, bool animated) override {
        if (!shown) return;
        if (begin)
            shown->beginAppearance(appearing, animated);
        else
            shown->endAppearance();
    }
};

TEST_F(NavigationTest, TheOutlineNamesTheScreenInsideAContainer) {
    Journal j;
    auto container = std::make_shared<TwoStacks>();
    container->first = std::make_shared<NavigationController>(std::make_shared<PushedScreen>(&j, "near"));
    container->second = std::make_shared<NavigationController>(std::make_shared<PushedScreen>(&j, "more"));
    auto delegate = std::make_shared<NavDelegate>(&j);
    container->second->setDelegate(delegate);
    window_->setRootViewController(container);
    // The lookup goes through both the container and the stack inside it, down to the stack's top
    // screen.
    EXPECT_EQ(visibleViewController(window_), container->first->topViewController());
    EXPECT_EQ(driver_.describe().find("screen \"near\"\n"), 0u) << driver_.describe();

    // The other stack comes on screen: its root is announced as a push would be.
    j.lines.clear();
    // "more" loads only now, after "near will disappear", because a hidden stack does not load its
    // root in advance.
    container->show(container->second);
    EXPECT_EQ(j.lines, (std::vector<std::string>{"near will disappear", "more load on stack of 1",
                                                 "delegate will show more", "more will appear", "near did disappear",
                                                 "more did appear", "delegate did show more"}));
    EXPECT_EQ(driver_.describe().find("screen \"more\"\n"), 0u) << driver_.describe();
    EXPECT_EQ(driver_.describe().find("screen \"more\"\nnav: \"more\"\n"), 0u) << "a stack's root has no back button";
    auto detail = std::make_shared<PushedScreen>(&j, "detail");
    container->second->pushViewController(detail, false);
    EXPECT_EQ(driver_.describe().find("screen \"detail\"\nnav: @1 <\"more\"> \"detail\"\n"), 0u) << driver_.describe();

    // A bar button the screen hides is not shown, and back has nothing to tap.
    auto hiddenLeft = Button::create(Button::Type::Custom, {0, 0, 50, 30});
    hiddenLeft->setTitle("返回");
    // Even hidden, the custom item takes the place of the back button, so the outline drops
    // <"more"> as well and back() fails.
    hiddenLeft->setHidden(true);
    detail->navigationItem()->setLeftBarButtonItem(BarButtonItem::withCustomView(hiddenLeft));
    EXPECT_EQ(driver_.describe().find("screen \"detail\"\nnav: \"detail\"\n"), 0u) << driver_.describe();
    driver_.setFailureHandler([](const std::string&) {});
    EXPECT_FALSE(driver_.back());
}

TEST_F(NavigationTest, ModalPresentationCoversAndReturns) {
    Journal j;
    auto a = std::make_shared<PushedScreen>(&j, "a");
    auto nav = std::make_shared<NavigationController>(a);
    window_->setRootViewController(nav);
    j.lines.clear();
    auto login = std::make_shared<PushedScreen>(&j, "login");
    a->presentModalViewController(login, true);
    EXPECT_EQ(j.lines, (std::vector<std::string>{"login load", "a will disappear", "login will appear",
                                                 "a did disappear", "login did appear"}));
    // The presentation was asked of a, yet the enclosing navigation controller reports it.
    EXPECT_EQ(nav->presentedViewController(), login);
    EXPECT_EQ(visibleViewController(window_), login);
    EXPECT_EQ(login->view()->window(), window_);
    j.lines.clear();
    // The presented screen dismisses itself; the covered screen gets its appearance callbacks
    // again, but no second load.
    login->dismissModalViewControllerAnimated(true);
    EXPECT_EQ(j.lines, (std::vector<std::string>{"login will disappear", "a will appear", "login did disappear",
                                                 "a did appear"}));
    EXPECT_EQ(visibleViewController(window_), a);
    EXPECT_EQ(login->view()->window(), nullptr);
}

TEST_F(NavigationTest, AnAlertShownBeforeAPresentationStaysOnTop) {
    Journal j;
    auto a = std::make_shared<PushedScreen>(&j, "a");
    window_->setRootViewController(std::make_shared<NavigationController>(a));
    auto alert = std::make_shared<AlertView>("", "sent", std::weak_ptr<AlertViewDelegate>(), "OK");
    alert->show();
    a->presentModalViewController(std::make_shared<PushedScreen>(&j, "composer"), false);
    // Later subviews lie on top, so the last one must still be the alert although the composer
    // came after it.
    const auto& subs = window_->subviews();
    ASSERT_FALSE(subs.empty());
    EXPECT_EQ(subs.back(), alert) << "the alert can still be answered";
    EXPECT_TRUE(driver_.answer("OK"));
}

// Records alert and sheet answers in one list. Alerts log the button index, sheets the title
// looked up from the index, which also checks that the two agree.
class AlertJournal : public AlertViewDelegate, public ActionSheetDelegate {
public:
    std::vector<std::string> lines;
    void alertViewClickedButtonAtIndex(AlertView&, int i) override { lines.push_back("clicked " + std::to_string(i)); }
    void alertViewWillDismissWithButtonIndex(AlertView&, int i) override {
        lines.push_back("will dismiss " + std::to_string(i));
    }
    void alertViewDidDismissWithButtonIndex(AlertView&, int i) override {
        lines.push_back("did dismiss " + std::to_string(i));
    }
    void actionSheetClickedButtonAtIndex(ActionSheet& s, int i) override {
        lines.push_back("sheet " + s.buttonTitleAtIndex(i));
    }
};

TEST_F(NavigationTest, AlertsAreRecordedBlockTouchesAndAnswer) {
    auto journal = std::make_shared<AlertJournal>();
    auto below = Button::create(Button::Type::Custom, {0, 0, 320, 480});
    int belowTaps = 0;
    below->addAction([&](Control&) { ++belowTaps; }, ControlEventTouchUpInside);
    window_->addSubview(below);

    // The cancel title takes index 0 and the other titles follow from 1, so answering "确定" is
    // logged as index 1 in all three callbacks.
    auto alert = std::make_shared<AlertView>("", "网络不给力", journal, "取消", std::vector<std::string>{"确定"});
    alert->setTag(7);
    alert->show();
    EXPECT_EQ(alert->cancelButtonIndex(), 0);
    EXPECT_EQ(alert->firstOtherButtonIndex(), 1);
    ASSERT_EQ(shownPanels().size(), 1u);
    std::string outline = driver_.describe();
    EXPECT_NE(outline.find("alert \"网络不给力\" @1 \"取消\" @2 \"确定\""), std::string::npos) << outline;
    // The point lies inside the button below, which fills 320 x 480, so a tap that got through
    // would be counted.
    driver_.tapAt({5, 5});
    EXPECT_EQ(belowTaps, 0) << "the alert covers the screen";

    EXPECT_TRUE(driver_.answer("确定"));
    EXPECT_EQ(journal->lines, (std::vector<std::string>{"clicked 1", "will dismiss 1", "did dismiss 1"}));
    EXPECT_TRUE(shownPanels().empty());
    ASSERT_EQ(panelLog().size(), 1u);
    EXPECT_EQ(panelLog()[0].message, "网络不给力");
    EXPECT_EQ(panelLog()[0].answeredIndex, 1);

    // A sheet orders its buttons differently from an alert: destructive first, then the others,
    // cancel last. With two others, cancel gets index 3 and "相册" index 2.
    auto sheet = std::make_shared<ActionSheet>("", journal, "取消", "删除", std::vector<std::string>{"拍照", "相册"});
    sheet->showInView(window_);
    EXPECT_EQ(sheet->buttonTitles(), (std::vector<std::string>{"删除", "拍照", "相册", "取消"}));
    EXPECT_EQ(sheet->destructiveButtonIndex(), 0);
    EXPECT_EQ(sheet->cancelButtonIndex(), 3);
    EXPECT_EQ(sheet->firstOtherButtonIndex(), 1);
    EXPECT_TRUE(driver_.answer("相册"));
    EXPECT_EQ(journal->lines.back(), "sheet 相册");
    EXPECT_EQ(panelLog().back().answeredIndex, 2);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST_F(NavigationTest, ViewLoadsOnFirstAccessAndUnloadsOffScreen) {
    // Counts the loading and layout callbacks, so the test can tell a repeated call from a missing
    // one.
    struct Lazy : ViewController {
        int loads = 0, unloads = 0, willLayout = 0, didLayout = 0;
        void viewDidLoad() override { ++loads; }
        void viewDidUnload() override { ++unloads; }
        void viewWillLayoutSubviews() override { ++willLayout; }
        void viewDidLayoutSubviews() override { ++didLayout; }
    };
    auto vc = std::make_shared<Lazy>();
    EXPECT_FALSE(vc->isViewLoaded());
    auto v = vc->view();
    EXPECT_EQ(vc->view(), v);
    EXPECT_EQ(vc->loads, 1);
    // The 480-point screen less 20 points at the top leaves a height of 460.
    EXPECT_EQ(v->frame(), Rect(0, 20, 320, 460)) << "the application frame";
    EXPECT_EQ(v->nextResponder(), vc.get());

    window_->addSubview(v);
    // Layout happens when the run loop settles, and a single pass calls each layout callback once.
    driver_.settle();
    EXPECT_EQ(vc->willLayout, 1);
    EXPECT_EQ(vc->didLayout, 1);
    vc->didReceiveMemoryWarning();
    EXPECT_TRUE(vc->isViewLoaded()) << "a view on screen stays";
    // A memory warning unloads the view only when it is off screen. The same warning that left it
    // alone above now drops it, and the next view() call loads it afresh, bringing loads to 2.
    v->removeFromSuperview();
    vc->didReceiveMemoryWarning();
    EXPECT_FALSE(vc->isViewLoaded());
    EXPECT_EQ(vc->unloads, 1);
    vc->view();
    EXPECT_EQ(vc->loads, 2);
}

TEST_F(NavigationTest, TerminalSessionUsesTheSameActions) {
    auto b = Button::create(Button::Type::Custom, {10, 100, 100, 40});
    b->setTitle("确定");
    int taps = 0;
    b->addAction([&](Control&) { ++taps; }, ControlEventTouchUpInside);
    window_->addSubview(b);
    // The second command names text that is not on screen: it must print an error and let the
    // session go on. The tap after quit must not run, so taps ends at 1 rather than 2.
    std::istringstream in("tap @1\ntap 取消\nquit\ntap @1\n");
    std::ostringstream out;
    driver_.runTerminal(in, out);
    EXPECT_EQ(taps, 1) << "nothing runs after quit";
    std::string text = out.str();
    // The session opens by printing the outline, then the "> " prompt, before it handles the first
    // command.
    EXPECT_EQ(text.find("@1 button \"确定\"\n> "), 0u) << text;
    EXPECT_NE(text.find("no visible view with text \"取消\""), std::string::npos) << text;
}

}  // namespace
}  // namespace platform
