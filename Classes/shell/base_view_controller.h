#pragma once
// The screen class most screens derive from: the application's back button,
// an optional right button, titles shortened when too long, and the main
// container's message bar.

#include <atomic>
#include <memory>
#include <string>

#include "Classes/shell/message_bar.h"
#include "platform/ui/button.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/view_controller.h"

class BaseUIViewController : public platform::ViewController {
public:
    explicit BaseUIViewController(std::string nibName = {});
    std::string className() const override { return "BaseUIViewController"; }

    void viewDidLoad() override;
    // Puts the right button with this title into the navigation item.
    void addRgihtItem(const std::string& title);
    virtual void rightItemClick(platform::Control& sender);
    virtual void leftItemClick(platform::Control& sender);
    // A title longer than 16 GB18030 bytes becomes its first 8 characters and "...".
    void setTitle(const std::string& title) override;
    void setBarImage(const std::string& imageName);
    void showMessage(const std::string& text);
    void hideMessage();

    bool showLeftItem() const { return showLeftItem_.load(); }
    void setShowLeftItem(bool s) { showLeftItem_.store(s); }
    // Whether viewDidLoad puts the back button up. The root screen of a tab
    // has nothing to go back to; its container clears showLeftItem, and a
    // screen that is always a root overrides this.
    virtual bool showsBackButton() const { return showLeftItem(); }
    // The message bar of the nearest container that has one, or nothing.
    std::shared_ptr<MessageBar> messageBar() const;

    // The shortening rule of setTitle, on its own.
    static std::string shortenedTitle(const std::string& title);

private:
    std::atomic<bool> showLeftItem_{true};
};

// The navigation bar that draws the application's bar picture.
class MyUINavigationBar : public platform::NavigationBar {
public:
    using platform::NavigationBar::NavigationBar;
    std::string className() const override { return "MyUINavigationBar"; }
    void drawRect(const platform::Rect& rect) override;
};
