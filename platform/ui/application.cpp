/*
 * Keeps the state of the single Application object and derives the screen's frames from it and the
 * device. Launching and moving to or from the background call the delegate in a fixed order, with
 * notifications for other listeners. The window list shares ownership of its windows, while the
 * key window is held weakly.
 */
#include "platform/ui/application.h"

#include <algorithm>
#include <cctype>

#include "platform/foundation/device.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/screen.h"
#include "platform/ui/ui_passes.h"
#include "platform/ui/window.h"

namespace platform {

namespace {
const std::set<std::string> kDefaultSchemes = {"http", "https", "tel", "sms", "mailto"};

// Gives the scheme in lower case, or empty when there is none: "TEL:5" gives "tel", while ":5" and
// "my app:5" give empty, the last for its space. Entries of schemes_ must be lower case to match.
std::string schemeOf(const std::string& url) {
    auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return {};
    std::string s = url.substr(0, colon);
    for (char& c : s) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return {};
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}
}  // namespace

Rect Screen::bounds() { return {0, 0, Device::screenWidth(), Device::screenHeight()}; }

double Screen::scale() { return Device::screenScale(); }

Rect Screen::applicationFrame() {
    Rect b = bounds();
    if (Application::shared().isStatusBarHidden()) return b;
    return {0, kStatusBarHeight, b.size.width, b.size.height - kStatusBarHeight};
}

void setDeviceOrientation(DeviceOrientation o) {
    if (Device::orientation() == o) return;
    // Stored before the post, so an observer that asks the device reads the new orientation.
    Device::setOrientation(o);
    NotificationCenter::defaultCenter().post(kDeviceOrientationDidChangeNotification);
}

Application::Application() : schemes_(kDefaultSchemes) {}

Application& Application::shared() {
    // Created on first use and never deleted, so the reference stays valid until the process ends.
    static Application* app = [] {
        UIPasses::install();
        return new Application();
    }();
    return *app;
}

void Application::resetForTesting() {
    Application& a = shared();
    a.delegate_.reset();
    a.windows_.clear();
    a.key_.reset();
    a.opened_.clear();
    a.schemes_ = kDefaultSchemes;
    NetworkActivityIndicator::setVisible(false);
    a.statusBarHidden_ = false;
    a.orientation_ = InterfaceOrientation::Portrait;
    a.badge_ = 0;
    a.idleTimerDisabled_ = false;
}

bool Application::launch() {
    // This copy keeps the delegate alive if a callback replaces it. didBecomeActive follows even
    // when launching answered false; that answer is only handed back to the caller.
    auto d = delegate_;
    if (!d) return true;
    bool ok = d->didFinishLaunching(*this);
    d->didBecomeActive(*this);
    return ok;
}

void Application::enterBackground() {
    if (auto d = delegate_) {
        d->willResignActive(*this);
        d->didEnterBackground(*this);
    }
    NotificationCenter::defaultCenter().post(kApplicationDidEnterBackgroundNotification);
}

void Application::enterForeground() {
    NotificationCenter::defaultCenter().post(kApplicationWillEnterForegroundNotification);
    if (auto d = delegate_) {
        d->willEnterForeground(*this);
        d->didBecomeActive(*this);
    }
}

void Application::registerWindow(const std::shared_ptr<Window>& w) {
    if (std::find(windows_.begin(), windows_.end(), w) == windows_.end()) windows_.push_back(w);
}

void Application::setKeyWindow(const std::shared_ptr<Window>& w) {
    registerWindow(w);
    key_ = w;
}

void Application::removeWindow(const Window* w) {
    // w is only compared by address, not dereferenced.
    windows_.erase(std::remove_if(windows_.begin(), windows_.end(), [w](auto& x) { return x.get() == w; }),
                   windows_.end());
}

bool Application::canOpenURL(const std::string& url) const {
    auto s = schemeOf(url);
    return !s.empty() && schemes_.count(s) > 0;
}

bool Application::openURL(const std::string& url) {
    // Recorded before the check, so URLs whose scheme is refused are listed too.
    opened_.push_back(url);
    return canOpenURL(url);
}

Rect Application::statusBarFrame() const {
    if (statusBarHidden_) return {};
    return {0, 0, Screen::bounds().size.width, Screen::kStatusBarHeight};
}

}  // namespace platform
