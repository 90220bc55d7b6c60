#pragma once
// The application object: its delegate, its windows, and the status bar,
// network-activity and URL-opening state. openURL never starts a program or
// a shell: it records the URL and answers whether the scheme is openable.

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/device.h"
#include "platform/foundation/network_activity_indicator.h"
#include "platform/ui/geometry.h"

namespace platform {

class Window;
class AlertView;
class ActionSheet;

enum class InterfaceOrientation {
    Unknown = 0,
    Portrait = 1,
    PortraitUpsideDown = 2,
    LandscapeRight = 3,
    LandscapeLeft = 4
};

class Application;

inline constexpr const char* kDeviceOrientationDidChangeNotification = "UIDeviceOrientationDidChangeNotification";
inline constexpr const char* kApplicationDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* kApplicationWillEnterForegroundNotification =
    "UIApplicationWillEnterForegroundNotification";
// Turns the device and posts the orientation notification when it changed.
void setDeviceOrientation(DeviceOrientation o);

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual bool didFinishLaunching(Application&) { return true; }
    virtual void didBecomeActive(Application&) {}
    virtual void willResignActive(Application&) {}
    virtual void didEnterBackground(Application&) {}
    virtual void willEnterForeground(Application&) {}
    virtual void willTerminate(Application&) {}
    virtual bool handleOpenURL(Application&, const std::string&) { return false; }
};

class Application {
public:
    static Application& shared();
    // Forgets windows, delegate, recorders and settings (between tests).
    static void resetForTesting();

    std::shared_ptr<ApplicationDelegate> delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<ApplicationDelegate> d) { delegate_ = std::move(d); }
    // Runs the delegate's launch and activation callbacks.
    bool launch();
    // The user leaves the application and comes back: the delegate's callbacks,
    // then the notification (leaving), or the notification first (coming back).
    void enterBackground();
    void enterForeground();

    const std::vector<std::shared_ptr<Window>>& windows() const { return windows_; }
    std::shared_ptr<Window> keyWindow() const { return key_.lock(); }
    void registerWindow(const std::shared_ptr<Window>& w);
    void setKeyWindow(const std::shared_ptr<Window>& w);
    void removeWindow(const Window* w);

    // --- URLs
    bool canOpenURL(const std::string& url) const;
    bool openURL(const std::string& url);
    const std::vector<std::string>& openedURLs() const { return opened_; }
    void setOpenableSchemes(std::set<std::string> schemes) { schemes_ = std::move(schemes); }

    // --- status bar and indicators
    // Thread-safe: the request layer shows it from its own threads.
    bool isNetworkActivityIndicatorVisible() const { return NetworkActivityIndicator::isVisible(); }
    void setNetworkActivityIndicatorVisible(bool v) { NetworkActivityIndicator::setVisible(v); }
    bool isStatusBarHidden() const { return statusBarHidden_; }
    void setStatusBarHidden(bool h) { statusBarHidden_ = h; }
    InterfaceOrientation statusBarOrientation() const { return orientation_; }
    void setStatusBarOrientation(InterfaceOrientation o) { orientation_ = o; }
    double statusBarOrientationAnimationDuration() const { return 0.3; }
    Rect statusBarFrame() const;
    int applicationIconBadgeNumber() const { return badge_; }
    void setApplicationIconBadgeNumber(int n) { badge_ = n; }
    bool isIdleTimerDisabled() const { return idleTimerDisabled_; }
    void setIdleTimerDisabled(bool d) { idleTimerDisabled_ = d; }

private:
    Application();
    std::shared_ptr<ApplicationDelegate> delegate_;
    std::vector<std::shared_ptr<Window>> windows_;
    std::weak_ptr<Window> key_;
    std::vector<std::string> opened_;
    std::set<std::string> schemes_;
    bool statusBarHidden_ = false;
    InterfaceOrientation orientation_ = InterfaceOrientation::Portrait;
    int badge_ = 0;
    bool idleTimerDisabled_ = false;
};

}  // namespace platform
