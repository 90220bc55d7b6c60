#pragma once
// Screens by layout name. The container and the login routing create screens
// through here ("LoginViewController", "SelectStoreViewController", ...), so
// a screen becomes reachable by registering its factory. A layout without a
// registered screen gets a plain placeholder screen that shows its name.

#include <functional>
#include <memory>
#include <string>

#include "Classes/shell/base_view_controller.h"

class ScreenRegistry {
public:
    using Factory = std::function<std::shared_ptr<platform::ViewController>()>;
    static void registerScreen(const std::string& layoutName, Factory factory);
    static void unregisterScreen(const std::string& layoutName);
    static bool isRegistered(const std::string& layoutName);
    // The registered screen, or a placeholder named after the layout.
    static std::shared_ptr<platform::ViewController> make(const std::string& layoutName);
};

// Stands in for a screen that is not built yet: its class name is the layout
// name, which is also its title unless one was set.
class PlaceholderViewController : public BaseUIViewController {
public:
    explicit PlaceholderViewController(std::string layoutName);
    std::string className() const override { return layoutName_; }
    void viewDidLoad() override;

private:
    std::string layoutName_;
};

// A screen that continues its own action after a login it asked for
// (the "callback" destination of the login routing).
class LoginCallBackHandler {
public:
    virtual ~LoginCallBackHandler() = default;
    virtual void loginCallBack() = 0;
};
