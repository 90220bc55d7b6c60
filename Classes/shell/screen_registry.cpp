/*
 * Keeps one process-wide table of screen factories, locked for each access, and builds screens
 * from it. A name that yields no screen ends in a placeholder, so make() does not return null.
 */
#include "Classes/shell/screen_registry.h"

#include <map>
#include <mutex>

#include "platform/ui/label.h"
#include "platform/foundation/no_destructor.h"

namespace {
std::mutex gMutex;
// Never destroyed: screens may be made while the process exits.
std::map<std::string, ScreenRegistry::Factory>& factories() {
    // The reference outlives this call, so callers hold gMutex for as long as they use it.
    static platform::NoDestructor<std::map<std::string, ScreenRegistry::Factory>> m;
    return *m;
}
}  // namespace

void ScreenRegistry::registerScreen(const std::string& layoutName, Factory factory) {
    std::lock_guard lock(gMutex);
    // Registering a name again replaces its earlier factory.
    factories()[layoutName] = std::move(factory);
}

void ScreenRegistry::unregisterScreen(const std::string& layoutName) {
    std::lock_guard lock(gMutex);
    factories().erase(layoutName);
}

bool ScreenRegistry::isRegistered(const std::string& layoutName) {
    std::lock_guard lock(gMutex);
    return factories().count(layoutName) != 0;
}

std::shared_ptr<platform::ViewController> ScreenRegistry::make(const std::string& layoutName) {
    Factory f;
    {
        std::lock_guard lock(gMutex);
        auto it = factories().find(layoutName);
        // Copied so that it runs after the lock is released: a factory that calls the registry
        // itself would otherwise deadlock on the non-recursive mutex.
        if (it != factories().end()) f = it->second;
    }
    if (f) {
        // A factory may return null; the placeholder then takes over.
        if (auto vc = f()) return vc;
    }
    return std::make_shared<PlaceholderViewController>(layoutName);
}

// The base is initialised first, from a copy, so moving the name afterwards is fine.
PlaceholderViewController::PlaceholderViewController(std::string layoutName)
    : BaseUIViewController(layoutName), layoutName_(std::move(layoutName)) {}

void PlaceholderViewController::viewDidLoad() {
    BaseUIViewController::viewDidLoad();
    view()->setBackgroundColor(platform::Color::white());
    if (title().empty()) platform::ViewController::setTitle(layoutName_);  // whole, for the outline
    auto label = std::make_shared<platform::Label>(platform::Rect{10, 150, 300, 30});
    label->setTextAlignment(platform::TextAlignment::Center);
    label->setText("(placeholder)");
    view()->addSubview(label);
}
