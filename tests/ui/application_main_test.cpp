#include "platform/ui/application_main.h"

#include <gtest/gtest.h>

#include <sstream>
#include <system_error>

#include "platform/foundation/run_loop.h"
#include "platform/foundation/thread.h"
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

// The end of the commands at the prompt (Ctrl-D) ends the prompt's line;
// "quit" is followed by the newline the person typed.
TEST_F(ApplicationMainTest, TheEndOfTheCommandsEndsThePromptsLine) {
    struct Case {
        const char* commands;
        const char* ending;
    };
    for (const Case& c : {Case{"tap @1\n", "\n> \n"}, Case{"", "\n> \n"}, Case{"tap @1\nquit\n", "\n> "}}) {
        auto launcher = std::make_shared<Launcher>();
        std::istringstream commands(c.commands);
        std::ostringstream out;
        EXPECT_EQ(applicationMain(launcher, &commands, &out), 0);
        const std::string text = out.str();
        const std::string ending = c.ending;
        EXPECT_TRUE(text.size() >= ending.size() &&
                    text.compare(text.size() - ending.size(), ending.size(), ending) == 0)
            << "after \"" << c.commands << "\": " << text;
    }
}

// Launches on a first screen that hands over to the next by itself, from the main loop.
class HandingOver : public Launcher {
public:
    bool handedOver = false;
    int nextTaps = 0;
    bool didFinishLaunching(Application& app) override {
        Launcher::didFinishLaunching(app);
        RunLoop::main().perform([this] {
            auto next = Button::create(Button::Type::Custom, {10, 200, 100, 40});
            next->setTitle("继续");
            next->addAction([this](Control&) { ++nextTaps; }, ControlEventTouchUpInside);
            window->addSubview(next);
            handedOver = true;
        });
        return true;
    }
};

TEST_F(ApplicationMainTest, ScriptsWaitForTheHandOverEchoAndStopAtTheFirstFailure) {
    auto launcher = std::make_shared<HandingOver>();
    // The byte-order mark some editors put first is no part of the first line.
    std::istringstream commands("\xEF\xBB\xBF# a comment\n\ntap \"继续\"\ntap 没有\ntap 开始\n");
    std::ostringstream out;
    TerminalSession session;
    session.commands = &commands;
    session.out = &out;
    session.script = true;
    session.ready = [&launcher] { return launcher->handedOver; };
    EXPECT_EQ(applicationMain(launcher, session), 1) << "a failed command fails the script";
    EXPECT_EQ(launcher->nextTaps, 1);
    EXPECT_EQ(launcher->taps, 0) << "nothing runs after the failure";
    EXPECT_TRUE(launcher->terminated);
    std::string text = out.str();
    // The first screen as launch left it, then the one commands start from.
    EXPECT_EQ(text.find("@1 button \"开始\"\n@1 button \"开始\"\n@2 button \"继续\"\n> tap \"继续\"\n"), 0u) << text;
    EXPECT_NE(text.find("> tap 没有\n! line 4: no visible view with text \"没有\""), std::string::npos) << text;
    EXPECT_EQ(text.find("a comment"), std::string::npos) << text;
}

// Without the thread that reads the commands no command could ever come: the
// session says so in one line and ends as a normal end does, with its status.
TEST_F(ApplicationMainTest, ARefusedCommandReaderEndsTheSessionWithItsStatus) {
    for (bool script : {false, true}) {
        auto launcher = std::make_shared<Launcher>();
        std::istringstream commands("tap @1\nquit\n");
        std::ostringstream out, errors;
        TerminalSession session;
        session.commands = &commands;
        session.out = &out;
        session.errors = &errors;
        session.script = script;
        refuseNextThreadStarts(1);
        EXPECT_EQ(applicationMain(launcher, session), kNoCommandReader);
        refuseNextThreadStarts(0);
        EXPECT_EQ(errors.str(), "corvane: cannot run without a thread to read the commands: " +
                                    std::make_error_code(std::errc::resource_unavailable_try_again).message() + "\n");
        EXPECT_EQ(launcher->taps, 0);
        EXPECT_TRUE(launcher->terminated) << "it ends as a normal end does";
    }
}

}  // namespace
}  // namespace platform
