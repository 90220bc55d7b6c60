#pragma once
// The main container: the near and more navigation stacks, the three-button
// tab bar (near, share, more), the login routing and the message bar.

#include <memory>
#include <string>

#include "Classes/shell/message_bar.h"
#include "platform/ui/button.h"
#include "platform/ui/label.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/view_controller.h"

class TabViewDelegate {
public:
    virtual ~TabViewDelegate() = default;
    virtual void tabViewDidCallBack() = 0;
};

class TabViewController : public platform::ViewController {
public:
    static constexpr double kHeight = 53;
    TabViewController();
    std::string className() const override { return "TabViewController"; }
    void loadView() override;
    void viewDidLoad() override;
    // The buttons' action (tags 1 near, 2 share, 3 more).
    void tabSelected(platform::Control& sender);
    void tabSelectedTag(int tag);

    std::shared_ptr<platform::Button> btnNear() const { return btnNear_; }
    std::shared_ptr<platform::Button> btnShare() const { return btnShare_; }
    std::shared_ptr<platform::Button> btnMore() const { return btnMore_; }
    int selectedIndex() const { return selectedIndex_; }
    int preIndex() const { return preIndex_; }
    void setPreIndex(int i) { preIndex_ = i; }
    void setDelegate(std::weak_ptr<TabViewDelegate> d) { delegate_ = std::move(d); }

private:
    std::shared_ptr<platform::Button> btnNear_, btnShare_, btnMore_;
    int selectedIndex_ = 0;
    int preIndex_ = 0;
    std::weak_ptr<TabViewDelegate> delegate_;
};

class CorvaneViewController : public platform::ViewController,
                              public MessageBar,
                              public TabViewDelegate,
                              public platform::NavigationControllerDelegate {
public:
    static constexpr int kMessageBarTag = 888;
    CorvaneViewController();
    std::string className() const override { return "CorvaneViewController"; }
    void viewDidLoad() override;

    void tabViewDidCallBack() override;
    void willShowViewController(platform::NavigationController& nav, platform::ViewController& vc,
                                bool animated) override;

    // The stack that is showing, or nothing.
    std::shared_ptr<platform::NavigationController> getCurrNaviController() const;
    // Logged in: non-empty session id and user id.
    bool checkLogin() const;
    void showLoginView();
    // Logged in: true. Otherwise false, and the login screen comes up with
    // `viewname` recorded as where to go on after it.
    bool checkLoginOrAsk(const std::string& viewname);
    void setViewname(const std::string& name) { viewname_ = name; }
    const std::string& viewname() const { return viewname_; }
    // Removes the login screens and continues to the recorded destination.
    void loginSuccess();
    void showMessage(const std::string& text) override;
    void hideMessage() override;
    void hideMessage(const std::shared_ptr<platform::View>& view);

    std::shared_ptr<platform::NavigationController> nearNaviController() const { return nearNaviController_; }
    std::shared_ptr<platform::NavigationController> moreNaviController() const { return moreNaviController_; }
    std::shared_ptr<TabViewController> tabViewController() const { return tabViewController_; }

protected:
    void forwardAppearance(bool appearing, bool begin, bool animated) override;

private:
    void showStack(const std::shared_ptr<platform::NavigationController>& nav);
    std::shared_ptr<platform::NavigationController> stackFor(int index) const;

    std::shared_ptr<platform::NavigationController> nearNaviController_;
    std::shared_ptr<platform::NavigationController> moreNaviController_;
    std::shared_ptr<TabViewController> tabViewController_;
    std::string viewname_;
};
