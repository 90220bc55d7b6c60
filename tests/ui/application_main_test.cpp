#include "platform/ui/application_main.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/ui/button.h"
#include "ui_fixture.h"

namespace platform {
namespace {

using ApplicationMainTest = UITest;

class Launcher : public ApplicationDelegate {
public:
    std::shared_ptr<Window> window;
    int taps = 0;
    bool terminated = false;
    bool didFinishLaunching(Application&) override {
        window = std::make_shared<Window>();
        auto b = Button::create(Button::Type::Custom, {10, 100, 100, 40});
        b->setTitle("开始");
        b->addAction([this](Control&) { ++taps; }, ControlEventTouchUpInside);
        window->addSubview(b);
        window->makeKeyAndVisible();
        return true;
    }
    void willTerminate(Application&) override { terminated = true; }
};

TEST_F(ApplicationMainTest, TerminalCommandsDriveTheRunningApplication) {
    auto launcher = std::make_shared<Launcher>();
    std::istringstream commands("tap @1\ntap 开始\nquit\n");
    std::ostringstream out;
    EXPECT_EQ(applicationMain(launcher, &commands, &out), 0);
    EXPECT_EQ(launcher->taps, 2);
    EXPECT_TRUE(launcher->terminated);
    EXPECT_EQ(out.str().find("@1 button \"开始\"\n> "), 0u) << out.str();
}

}  // namespace
}  // namespace platform
