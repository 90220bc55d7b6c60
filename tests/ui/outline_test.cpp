#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/notification_center.h"
#include "platform/foundation/thread.h"
#include "platform/ui/font.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/screen.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/ui_passes.h"
#include "ui_fixture.h"

namespace platform {
namespace {

using OutlineTest = UITest;

class LoginScreen : public ViewController, public TableViewDataSource {
public:
    std::shared_ptr<TextField> name;
    std::shared_ptr<ActivityIndicatorView> spinner;
    int logins = 0;
    std::string className() const override { return "LoginScreen"; }
    void viewDidLoad() override {
        setTitle("登录");
        auto v = view();
        auto hint = std::make_shared<Label>(Rect{10, 50, 300, 20});
        hint->setText("请输入账号");
        v->addSubview(hint);
        auto hidden = std::make_shared<Label>(Rect{10, 70, 300, 20});
        hidden->setText("not shown");
        hidden->setHidden(true);
        v->addSubview(hidden);
        name = std::make_shared<TextField>(Rect{10, 80, 300, 31});
        name->setPlaceholder("邮箱");
        v->addSubview(name);
        auto go = Button::create(Button::Type::Custom, {10, 120, 300, 40});
        go->setTitle("登录");
        std::weak_ptr<LoginScreen> weak = std::static_pointer_cast<LoginScreen>(shared_from_this());
        go->addAction(
            [weak](Control&) {
                if (auto s = weak.lock()) ++s->logins;
            },
            ControlEventTouchUpInside);
        v->addSubview(go);
        auto table = std::make_shared<TableView>(Rect{0, 170, 320, 100});
        table->setDataSource(std::static_pointer_cast<LoginScreen>(shared_from_this()));
        v->addSubview(table);
        spinner = std::make_shared<ActivityIndicatorView>(ActivityIndicatorView::Style::WhiteLarge);
        v->addSubview(spinner);
    }
    int numberOfRowsInSection(TableView&, int) override { return 2; }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView&, IndexPath ip) override {
        auto c = std::make_shared<TableViewCell>();
        c->textLabel()->setText(ip.row == 0 ? "附近" : "热门");
        c->setAccessoryType(TableViewCell::AccessoryType::DisclosureIndicator);
        return c;
    }
};

TEST_F(OutlineTest, ScreenOutlineListsWhatIsVisibleAndNumbersActions) {
    auto screen = std::make_shared<LoginScreen>();
    auto nav = std::make_shared<NavigationController>(screen);
    window_->setRootViewController(nav);
    screen->spinner->startAnimating();
    EXPECT_EQ(driver_.describe(),
              "screen \"登录\"\n"
              "nav: \"登录\"\n"
              "\"请输入账号\"\n"
              "@1 field \"\" placeholder=\"邮箱\"\n"
              "@2 button \"登录\"\n"
              "@3 table\n"
              "  @4 row 0.0 >\n"
              "    \"附近\"\n"
              "  @5 row 0.1 >\n"
              "    \"热门\"\n"
              "busy\n");

    // The terminal's commands act on the same numbers.
    std::string after = driver_.runCommand("tap @1");
    EXPECT_NE(after.find("@1 field \"|\""), std::string::npos) << after;
    after = driver_.runCommand("type me@x.cn");
    EXPECT_NE(after.find("@1 field \"me@x.cn|\""), std::string::npos) << after;
    driver_.runCommand("tap @2");  // "登录" alone would also match the title
    EXPECT_EQ(screen->logins, 1);
    driver_.setFailureHandler([](const std::string&) {});
    EXPECT_NE(driver_.runCommand("fly away").find("unknown action"), std::string::npos);
    EXPECT_NE(driver_.runCommand("tap @99").find("no element @99"), std::string::npos);

    // "wait" moves the clock by a number of seconds, an hour at most; other
    // texts (and a longer wait, which would keep the prompt away) are refused
    // and leave the clock where it is.
    auto before = clock_.now();
    EXPECT_EQ(driver_.runCommand("wait 2.5").find("it needs"), std::string::npos);
    EXPECT_EQ(clock_.now() - before, fromSeconds(2.5));
    before = clock_.now();
    EXPECT_EQ(driver_.runCommand("wait 3600").find("it needs"), std::string::npos);
    EXPECT_EQ(clock_.now() - before, fromSeconds(3600));
    for (const char* bad : {"wait nan", "wait inf", "wait 1e300", "wait -1", "wait soon", "wait 2s", "wait 1e9",
                            "wait 99999999", "wait 3600.5"}) {
        before = clock_.now();
        EXPECT_NE(driver_.runCommand(bad).find("wait: it needs a number of seconds"), std::string::npos) << bad;
        EXPECT_EQ(clock_.now(), before) << bad;
    }
}

// What a person types is read strictly: a malformed or missing argument is
// refused with the reason and the action's form, and nothing happens.
TEST_F(OutlineTest, ActionsAreReadStrictly) {
    auto screen = std::make_shared<LoginScreen>();
    window_->setRootViewController(std::make_shared<NavigationController>(screen));
    driver_.setFailureHandler([](const std::string&) {});
    const std::string before = driver_.describe();
    struct Case {
        const char* line;
        const char* says;
    };
    const Case cases[] = {
        {"tap @1.5", "tap: \"@1.5\" is not an element number"},
        {"tap @-1", "is not an element number"},
        {"tap @", "is not an element number"},
        {"tap", "tap: it needs what to act on (write: tap @N | tap TEXT)"},
        {"tap \"登录", "a quoted text is not closed"},
        {"tap \"a\" \"b\"", "more than one quoted text"},
        {"delete abc", "delete: \"abc\" is not a number of characters"},
        {"delete 0", "is not a number of characters"},
        {"delete 2x", "is not a number of characters"},
        {"select 0", "select: it needs a section and a row"},
        {"select 0 1.5", "it needs a section and a row"},
        {"select a b", "it needs a section and a row"},
        {"drag @999 0 10", "no element @999 in the last outline (it numbers @1 to @5)"},
        {"drag @2 0 10", "@2 is a Button, which does not scroll"},
        {"drag @3", "drag: it needs an element and two distances"},
        {"drag @3 0 down", "it needs an element and two distances"},
        {"back now", "back: it takes nothing after it"},
        {"pull please", "it takes nothing after it"},
        {"return 1", "it takes nothing after it"},
        {"type", "type: it needs the text to type"},
        {"answer", "answer: it needs what to act on"},
        {"wait", "wait: it needs a number of seconds"},
        {"wait 1e9", "wait: it needs a number of seconds from 0 to 3600, not \"1e9\""},
        {"quit now", "quit: it takes nothing after it (write: quit)"},
        {"fly away", "unknown action \"fly\" (help lists them)"},
    };
    for (const auto& c : cases) {
        const std::string answer = driver_.runCommand(c.line);
        EXPECT_NE(answer.find(c.says), std::string::npos) << c.line << "\n" << answer;
        EXPECT_FALSE(driver_.lastFailure().empty()) << c.line;
    }
    EXPECT_EQ(screen->logins, 0);
    EXPECT_EQ(driver_.describe(), before) << "nothing was tapped, typed or scrolled";

    const std::string help = driver_.runCommand("help");
    EXPECT_TRUE(driver_.lastFailure().empty());
    for (const char* action :
         {"tap @N", "long", "type TEXT", "return", "delete [N]", "select SECTION ROW", "drag @N DX DY", "pull",
          "answer TITLE", "back", "wait SECONDS", "(3600 seconds at most)", "show", "quit"})
        EXPECT_NE(help.find(action), std::string::npos) << action << "\n" << help;
}

// Text from a server may hold control characters and terminal escapes: the
// outline shows them escaped, and the driver reads the escapes back.
TEST_F(OutlineTest, ControlCharactersAndTerminalEscapesAreEscaped) {
    auto v = std::make_shared<View>(Rect{0, 0, 320, 480});
    auto label = std::make_shared<Label>(Rect{10, 10, 300, 20});
    label->setText(
        "\x1b[31mred\x07 \"q\" back\\slash\ttab\r\n\xc2\x9b"
        "2J \xff end");
    v->addSubview(label);
    auto button = Button::create(Button::Type::Custom, {10, 40, 300, 40});
    button->setTitle("\x1b]0;title\x07go");
    int taps = 0;
    button->addAction([&](Control&) { ++taps; }, ControlEventTouchUpInside);
    v->addSubview(button);
    window_->addSubview(v);

    const std::string outline = driver_.describe();
    EXPECT_NE(outline.find("\"\\x1b[31mred\\x07 \\\"q\\\" back\\\\slash\\ttab\\r\\n\\u009b2J \xef\xbf\xbd end\""),
              std::string::npos)
        << outline;
    for (char c : outline) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << outline;
    EXPECT_EQ(outline.find('\x1b'), std::string::npos);

    driver_.runCommand("tap \"\\x1b]0;title\\x07go\"");
    EXPECT_TRUE(driver_.lastFailure().empty()) << driver_.lastFailure();
    EXPECT_EQ(taps, 1);
}

TEST_F(OutlineTest, BusyIndicatorAppearsDuringASynchronousWait) {
    // The request layer waits in a private mode that serves only its own request.
    const std::string waitMode = "SynchronousWaitMode";
    UIPasses::addUIMode(waitMode);
    auto busy = std::make_shared<View>(Rect{100, 180, 120, 120});
    busy->setAlpha(0);
    window_->addSubview(busy);
    driver_.settle();
    int displaysBefore = busy->displayCount();

    std::atomic<bool> shown{false};
    bool unrelatedRan = false;
    RunLoop::main().perform([&] { unrelatedRan = true; });  // common modes only: must wait
    auto shower = startThread("busy", [&] {
        performUIUpdate([&] {
            busy->setAlpha(1);
            busy->setNeedsDisplay();
            shown = true;
        });
    });
    bool ok = RunLoop::main().runUntil([&] { return shown.load() && busy->displayCount() > displaysBefore; },
                                       std::chrono::seconds(5), waitMode);
    shower.join();
    EXPECT_TRUE(ok) << "the indicator was shown and drawn while the main thread waited";
    EXPECT_EQ(busy->alpha(), 1);
    EXPECT_FALSE(unrelatedRan) << "the wait served nothing else";
    driver_.settle();
    EXPECT_TRUE(unrelatedRan);
}

TEST_F(OutlineTest, RecordersForUrlsAndNotifications) {
    NotificationRecorder notes;
    auto& app = Application::shared();
    EXPECT_TRUE(app.openURL("tel:057188888888"));
    EXPECT_FALSE(app.openURL("javascript:alert(1)"));
    EXPECT_FALSE(app.canOpenURL("no scheme"));
    EXPECT_EQ(app.openedURLs(), (std::vector<std::string>{"tel:057188888888", "javascript:alert(1)"}));

    setDeviceOrientation(DeviceOrientation::LandscapeLeft);
    setDeviceOrientation(DeviceOrientation::LandscapeLeft);  // unchanged: no second post
    EXPECT_EQ(notes.count(kDeviceOrientationDidChangeNotification), 1u);
    setDeviceOrientation(DeviceOrientation::Portrait);
    EXPECT_EQ(Screen::applicationFrame(), Rect(0, 20, 320, 460));
    app.setStatusBarHidden(true);
    EXPECT_EQ(Screen::applicationFrame(), Rect(0, 0, 320, 480));
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// A list of shops as the home screen shows it: a search bar with its voice
// button as the list's header, rows of 70 points, each a name.
class ShopList : public TableViewDataSource {
public:
    int numberOfRowsInSection(TableView&, int) override { return 8; }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView&, IndexPath ip) override {
        auto c = std::make_shared<TableViewCell>();
        c->textLabel()->setText("shop " + std::to_string(ip.row));
        return c;
    }
};

// What the picture hides, the outline leaves out: wholly under a dialog or a
// bar drawn over it, or scrolled out of its list; what partly shows stays.
TEST_F(OutlineTest, WhatIsDrawnOverOrScrolledOutIsLeftOut) {
    window_->setBackgroundColor(Color::white());
    auto shops = std::make_shared<ShopList>();
    auto list = std::make_shared<TableView>(Rect{0, 20, 320, 460});
    list->setRowHeight(70);
    list->setDataSource(shops);
    auto bar = std::make_shared<View>(Rect{0, 0, 320, 46});
    auto voice = Button::create(Button::Type::Custom, {280, 9, 30, 30});
    voice->setAccessibilityLabel("语音");
    // A picture inside the button: the button has subviews though it shows nothing.
    voice->addSubview(std::make_shared<ImageView>(Rect{2, 4, 14, 20}));
    bar->addSubview(voice);
    list->setTableHeaderView(bar);
    window_->addSubview(list);
    // The tab bar over the list's foot: row 5 (370 to 440) shows above it,
    // row 6 (440 to 480, where the list ends) does not.
    auto tabs = std::make_shared<View>(Rect{0, 427, 320, 53});
    tabs->setBackgroundColor(Color::rgba(0.15, 0.15, 0.15));
    window_->addSubview(tabs);
    driver_.settle();
    list->setContentOffset({0, 46});  // the search bar scrolled out above the list
    driver_.settle();

    std::string outline = driver_.describe();
    EXPECT_EQ(outline.find("语音"), std::string::npos) << "scrolled out:\n" << outline;
    EXPECT_NE(outline.find("row 0.5\n    \"shop 5\""), std::string::npos) << "partly under the bar:\n" << outline;
    EXPECT_EQ(outline.find("row 0.6"), std::string::npos) << "wholly under the bar:\n" << outline;
    EXPECT_EQ(outline.find("shop 6"), std::string::npos) << outline;

    // A dialog drawn over the list: a box opaque but for its rounded corners.
    std::vector<std::uint8_t> pixels(40 * 40 * 4, 255);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            if (std::min(x, 39 - x) + std::min(y, 39 - y) < 3) pixels[(y * 40 + x) * 4 + 3] = 0;
    // Wider than the screen, so only its top and bottom edges matter: its
    // picture is opaque from 87 to 231.
    auto box = std::make_shared<ImageView>(Rect{-20, 79, 360, 160});
    box->setImage(Image::fromPixels(40, 40, pixels));
    box->addSubview(Button::create(Button::Type::Custom, {40, 100, 100, 40}));
    window_->addSubview(box);
    // A dimmed, see-through layer over everything hides nothing.
    auto dim = std::make_shared<View>(Rect{0, 0, 320, 480});
    dim->setBackgroundColor(Color::rgba(0, 0, 0, 0.4));
    dim->setUserInteractionEnabled(false);
    window_->addSubview(dim);
    driver_.settle();
    outline = driver_.describe();
    // Row 0 (20 to 90) sticks out above the box, rows 1 and 2 (90 to 230)
    // lie wholly under it, row 3 (230 to 300) shows below it; what the box
    // holds is its own and shows.
    EXPECT_NE(outline.find("row 0.0\n    \"shop 0\""), std::string::npos) << outline;
    EXPECT_EQ(outline.find("row 0.1"), std::string::npos) << outline;
    EXPECT_EQ(outline.find("shop 2"), std::string::npos) << outline;
    EXPECT_NE(outline.find("row 0.3\n    \"shop 3\""), std::string::npos) << outline;
    EXPECT_NE(outline.find("\nimage 40x40\n  button"), std::string::npos) << outline;
    EXPECT_EQ(hidingView(*list->cellForRowAtIndexPath({0, 1})), box);
    EXPECT_EQ(hidingView(*list->cellForRowAtIndexPath({0, 0})), nullptr);
}

// Rows of 70 points, each with a button of 34 at 13 points from its top.
class ButtonRows : public TableViewDataSource {
public:
    std::vector<std::string> tapped;
    int numberOfRowsInSection(TableView&, int) override { return 10; }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView&, IndexPath ip) override {
        auto c = std::make_shared<TableViewCell>();
        auto b = Button::create(Button::Type::Custom, {10, 13, 34, 34});
        const std::string title = "b" + std::to_string(ip.row);
        b->setTitle(title);
        b->addAction([this, title](Control&) { tapped.push_back(title); }, ControlEventTouchUpInside);
        c->contentView()->addSubview(b);
        return c;
    }
};

// The number the outline gives the button titled `title`: "" for none, "?"
// when the outline does not list it.
std::string buttonNumber(const std::string& outline, const std::string& title) {
    const std::size_t at = outline.find("button \"" + title + "\"\n");
    if (at == std::string::npos) return "?";
    const std::size_t line = outline.rfind('\n', at) + 1;
    std::string before = outline.substr(line, at - line);
    before.erase(0, before.find_first_not_of(' '));
    return before.empty() ? before : before.substr(0, before.size() - 1);
}

// A finger reaches an element at its middle: one whose middle the list's
// edge or the screen's edge cuts off is listed without a number, and a number
// given before the list moved takes no tap once the middle no longer shows.
TEST_F(OutlineTest, OnlyAnElementWhoseMiddleShowsCarriesANumber) {
    auto rows = std::make_shared<ButtonRows>();
    auto list = std::make_shared<TableView>(Rect{0, 0, 320, 480});
    list->setRowHeight(70);
    list->setDataSource(rows);
    window_->addSubview(list);
    driver_.settle();
    const std::string b0 = buttonNumber(driver_.describe(), "b0");
    ASSERT_EQ(b0.rfind('@', 0), 0u) << b0;

    // Row 0 (-40 to 30) shows its button's foot (-27 to 7), row 7 (450 to
    // 520) the top of its button (463 to 497) above the screen's edge; rows 1
    // to 6 show theirs whole.
    list->setContentOffset({0, 40});
    std::string failure;
    driver_.setFailureHandler([&](const std::string& m) { failure = m; });
    driver_.runCommand("tap " + b0);
    EXPECT_NE(failure.find("cannot reach " + b0), std::string::npos) << failure;
    EXPECT_TRUE(rows->tapped.empty());

    const std::string outline = driver_.describe();
    EXPECT_EQ(buttonNumber(outline, "b0"), "") << outline;
    EXPECT_EQ(buttonNumber(outline, "b7"), "") << outline;
    for (const char* whole : {"b1", "b6"}) EXPECT_EQ(buttonNumber(outline, whole).rfind('@', 0), 0u) << outline;
    // Its text still names it for a tap on what shows.
    driver_.runCommand("tap b7");
    EXPECT_EQ(rows->tapped, (std::vector<std::string>{"b7"}));
}

// A text shows where its letters are drawn: one laid in a frame taller than
// its line, whose letters lie under a bar while its frame peeks out below,
// shows nothing, and is left out as what the bar hides.
TEST_F(OutlineTest, ATextWhoseLettersAreDrawnOverIsLeftOutWhateverItsFrame) {
    window_->setBackgroundColor(Color::white());
    auto time = std::make_shared<Label>(Rect{200, 40, 100, 110});  // its line about 95
    time->setText("1天前");
    time->setFont(Font::systemFont(12));
    time->setTextAlignment(TextAlignment::Right);
    auto below = std::make_shared<Label>(Rect{15, 100, 150, 30});  // its line about 115
    below->setText("西湖边的猫");
    window_->addSubview(time);
    window_->addSubview(below);
    auto bar = std::make_shared<View>(Rect{0, 0, 320, 110});
    bar->setBackgroundColor(Color::rgba(0.2, 0.2, 0.2));
    window_->addSubview(bar);
    driver_.settle();

    const std::string outline = driver_.describe();
    EXPECT_EQ(outline.find("1天前"), std::string::npos) << outline;
    EXPECT_EQ(hidingView(*time), bar);
    EXPECT_NE(outline.find("\"西湖边的猫\""), std::string::npos) << "its letters peek out:\n" << outline;
    EXPECT_EQ(hidingView(*below), nullptr);
}

// The README's legend of the outline: the block that starts with the home
// screen's line.
std::string readmeLegend() {
    std::ifstream in(CORVANE_README);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t start = text.find("\nscreen \"");
    if (start == std::string::npos) return {};
    return text.substr(start + 1, text.find("\n```", start) - start);
}

// Every kind of element and every attribute (name=) an outline writes is one
// the README's legend shows: a kind among its example lines, an attribute
// anywhere in it.
TEST_F(OutlineTest, TheReadmeLegendExplainsWhatTheOutlineWrites) {
    auto pager = std::make_shared<ScrollView>(Rect{0, 0, 320, 200});
    pager->setContentSize({640, 200});
    auto send = Button::create(Button::Type::Custom, {10, 10, 120, 40});
    send->setTitle("提交");
    send->setBackgroundImage(Image::fromPixels(120, 40, std::vector<std::uint8_t>(120 * 40 * 4, 255)));
    pager->addSubview(send);
    auto voice = Button::create(Button::Type::Custom, {140, 10, 24, 24});
    voice->setAccessibilityLabel("语音");
    voice->setImage(Image::fromPixels(24, 24, std::vector<std::uint8_t>(24 * 24 * 4, 255)));
    pager->addSubview(voice);
    window_->addSubview(pager);
    driver_.settle();

    const std::string legend = readmeLegend();
    ASSERT_FALSE(legend.empty()) << CORVANE_README;
    std::set<std::string> kinds;
    std::istringstream legendLines(legend);
    for (std::string line; std::getline(legendLines, line);) {
        std::istringstream words(line);
        std::string word;
        if (words >> word && word[0] == '@') words >> word;
        kinds.insert(word);
    }
    const std::string outline = driver_.describe();
    ASSERT_NE(outline.find("scroll"), std::string::npos) << outline;
    std::istringstream outlineLines(outline);
    for (std::string line; std::getline(outlineLines, line);) {
        std::istringstream words(line);
        std::string word;
        if (words >> word && word[0] == '@') words >> word;
        if (std::isalpha(static_cast<unsigned char>(word[0])))
            EXPECT_TRUE(kinds.count(word)) << "the legend shows no " << word << ": " << line;
        while (words >> word)
            if (const std::size_t eq = word.find('='); eq != std::string::npos && word[0] != '"')
                EXPECT_NE(legend.find(word.substr(0, eq + 1)), std::string::npos)
                    << "the legend explains no " << word.substr(0, eq + 1) << ": " << line;
    }
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// An error quotes at most a line's worth of what was typed, cut between
// characters, and says how much more there was.
TEST_F(OutlineTest, ErrorsQuoteABoundedPartOfWhatWasTyped) {
    window_->addSubview(std::make_shared<View>(Rect{0, 0, 320, 480}));
    driver_.setFailureHandler([](const std::string&) {});
    const std::string sixty(60, 'a');
    struct Case {
        std::string line;
        std::string says;  // the error's first line
    };
    const Case cases[] = {
        {"tap " + std::string(200000, 'x'),
         "no visible view with text \"" + std::string(60, 'x') + "\"\u2026 (and 199,940 more characters)"},
        // Three bytes a character: the cut falls after a whole one.
        {"tap " + std::string(59, 'a') + "登录登录",
         "no visible view with text \"" + std::string(59, 'a') + "登\"\u2026 (and 3 more characters)"},
        {"tap " + sixty, "no visible view with text \"" + sixty + "\""},
        {"tap \"\"", "no visible view with text \"\""},
        // Escapes count toward the line: each tab writes two bytes quoted.
        {"tap \"" +
             [] {
                 std::string t;
                 for (int i = 0; i < 100; ++i) t += "\\t";
                 return t;
             }() +
             "\"",
         "no visible view with text \"" +
             [] {
                 std::string t;
                 for (int i = 0; i < 60; ++i) t += "\\t";
                 return t;
             }() +
             "\"\u2026 (and 40 more characters)"},
        {"delete " + std::string(1000, '9'),
         "delete: \"" + std::string(60, '9') + "\"\u2026 (and 940 more characters) is not a number of characters"},
        {"tap @" + std::string(100, 'z'),
         "tap: \"@" + std::string(59, 'z') + "\"\u2026 (and 41 more characters) is not"},
        {std::string(5000, 'v'), "unknown action \"" + std::string(60, 'v') + "\"\u2026 (and 4,940 more characters)"},
        {"answer " + std::string(70, 'q'),
         "no alert or sheet is shown to answer \"" + std::string(60, 'q') + "\"\u2026 (and 10 more characters)"},
    };
    for (const auto& c : cases) {
        const std::string answer = driver_.runCommand(c.line);
        const std::string first = answer.substr(0, answer.find('\n'));
        EXPECT_EQ(first.rfind(c.says, 0), 0u) << first;
        EXPECT_LE(first.size(), 240u) << first;
    }
}

}  // namespace
}  // namespace platform
