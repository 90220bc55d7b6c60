// What a person at the terminal meets: every text the outline prints for an
// element is one that `tap` takes, `back` only goes back, nothing of the
// application can be touched from the phone's home screen, quoted text is
// typed with its escapes, and lists read top to bottom.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "platform/ui/gesture_recognizer.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/table_view.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/text_view.h"
#include "platform/ui/web_view.h"
#include "ui_fixture.h"

namespace platform {
namespace {

using TerminalActionsTest = UITest;

// A tab's first screen: no title of its own, the city in a title view, a menu
// button on the left (a picture with a text on it), and elements named only by
// their accessibility label or by the texts on them.
class HomeScreen : public ViewController {
public:
    std::map<std::string, int> taps;
    std::shared_ptr<TextField> field;
    std::string className() const override { return "HomeScreen"; }

    std::function<void(Control&)> count(const std::string& name) {
        return [this, name](Control&) { ++taps[name]; };
    }
    void viewDidLoad() override {
        auto city = Button::create(Button::Type::Custom, {0, 0, 60, 30});
        city->setTitle("杭州");
        city->addAction(count("杭州"), ControlEventTouchUpInside);
        navigationItem()->setTitleView(city);
        auto menu = Button::create(Button::Type::Custom, {0, 0, 40, 30});
        auto menuText = std::make_shared<Label>(Rect{0, 0, 40, 30});
        menuText->setText("设置");
        menu->addSubview(menuText);
        menu->addAction(count("设置"), ControlEventTouchUpInside);
        navigationItem()->setLeftBarButtonItem(BarButtonItem::withCustomView(menu));

        auto v = view();
        auto voice = Button::create(Button::Type::Custom, {10, 80, 40, 40});
        voice->setAccessibilityLabel("语音");
        voice->addAction(count("语音"), ControlEventTouchUpInside);
        v->addSubview(voice);
        auto address = std::make_shared<Control>(Rect{60, 80, 200, 40});
        address->setAccessibilityLabel("完整地址");
        address->addAction(count("完整地址"), ControlEventTouchUpInside);
        v->addSubview(address);
        // A tappable picture pager named by the page counter on it.
        auto pager = std::make_shared<View>(Rect{10, 130, 300, 100});
        auto counter = std::make_shared<Label>(Rect{250, 70, 50, 20});
        counter->setText("1/3");
        pager->addSubview(counter);
        auto tap = std::make_shared<TapGestureRecognizer>();
        tap->addTarget([this](GestureRecognizer&) { ++taps["1/3"]; });
        pager->addGestureRecognizer(tap);
        v->addSubview(pager);
        field = std::make_shared<TextField>(Rect{10, 240, 300, 31});
        field->setPlaceholder("输入地址");
        v->addSubview(field);
    }
};

TEST_F(TerminalActionsTest, EveryTextTheOutlinePrintsForAnElementIsOneTapTakes) {
    auto home = std::make_shared<HomeScreen>();
    window_->setRootViewController(std::make_shared<NavigationController>(home));
    const std::string outline = driver_.describe();
    // Named by what shows, not by the class.
    for (const char* shown : {"screen \"杭州\"", "[\"设置\"]", "(title view @2 \"杭州\")", "button \"语音\"",
                              "control \"完整地址\"", "tappable\n", "\"1/3\""})
        EXPECT_NE(outline.find(shown), std::string::npos) << shown << "\n" << outline;
    EXPECT_EQ(outline.find("HomeScreen"), std::string::npos) << outline;
    EXPECT_EQ(outline.find("control Control"), std::string::npos) << outline;

    for (const char* text : {"设置", "杭州", "语音", "完整地址", "1/3"}) {
        driver_.runCommand(std::string("tap ") + text);
        EXPECT_TRUE(driver_.lastFailure().empty()) << text << ": " << driver_.lastFailure();
        EXPECT_EQ(home->taps[text], 1) << text;
    }
    // An empty field is named by the placeholder it shows; once it holds a text, by that text.
    driver_.runCommand("tap 输入地址");
    EXPECT_TRUE(driver_.lastFailure().empty()) << driver_.lastFailure();
    EXPECT_TRUE(home->field->isEditing());
    driver_.runCommand("type 西湖");
    home->field->resignFirstResponder();
    // This tap is meant to miss: its failure is read below, not reported.
    driver_.setFailureHandler([](const std::string&) {});
    driver_.runCommand("tap 输入地址");
    EXPECT_FALSE(driver_.lastFailure().empty());
    EXPECT_FALSE(home->field->isEditing());
    driver_.runCommand("tap 西湖");
    EXPECT_TRUE(home->field->isEditing()) << driver_.lastFailure();
}

TEST_F(TerminalActionsTest, BackGoesOnlyBackAndTheBackgroundTakesNoTouch) {
    auto home = std::make_shared<HomeScreen>();
    auto nav = std::make_shared<NavigationController>(home);
    window_->setRootViewController(nav);
    driver_.setFailureHandler([](const std::string&) {});
    driver_.describe();

    // The first screen's left button is a menu, not a way back.
    std::string answer = driver_.runCommand("back");
    EXPECT_NE(answer.find("back: this is the first screen of its tab"), std::string::npos) << answer;
    EXPECT_EQ(home->taps["设置"], 0);
    auto next = std::make_shared<ViewController>();
    next->setTitle("详情");
    nav->pushViewController(next, false);
    answer = driver_.runCommand("back");
    EXPECT_TRUE(driver_.lastFailure().empty()) << answer;
    EXPECT_EQ(nav->viewControllers().size(), 1u);

    // From the phone's home screen only coming back (or waiting, looking) works.
    answer = driver_.runCommand("background");
    EXPECT_NE(answer.find("in the background"), std::string::npos) << answer;
    for (const char* line : {"tap 语音", "tap @3", "back", "type abc", "background"}) {
        answer = driver_.runCommand(line);
        EXPECT_NE(answer.find("in the background"), std::string::npos) << line << "\n" << answer;
        EXPECT_FALSE(driver_.lastFailure().empty()) << line;
    }
    EXPECT_EQ(home->taps["语音"], 0);
    driver_.runCommand("wait 1");
    EXPECT_TRUE(driver_.lastFailure().empty()) << driver_.lastFailure();
    driver_.runCommand("foreground");
    EXPECT_TRUE(driver_.lastFailure().empty()) << driver_.lastFailure();
    driver_.runCommand("foreground");
    EXPECT_NE(driver_.lastFailure().find("not in the background"), std::string::npos);
    driver_.runCommand("tap 语音");
    EXPECT_EQ(home->taps["语音"], 1);
}

// `wait while` lets a state run out (a dialog's "getting the result").
TEST_F(TerminalActionsTest, WaitWhileWaitsForATextToGo) {
    auto screen = std::make_shared<ViewController>();
    window_->setRootViewController(screen);
    auto busy = std::make_shared<Label>(Rect{10, 100, 200, 30});
    busy->setText("正在获取结果");
    screen->view()->addSubview(busy);
    RunLoop::main().performAfterDelay(busy.get(), "done", Duration::zero(), [&] { busy->removeFromSuperview(); });
    driver_.setFailureHandler([](const std::string&) {});
    driver_.describe();

    driver_.runCommand("wait while 正在获取结果");
    EXPECT_TRUE(driver_.lastFailure().empty()) << driver_.lastFailure();
    EXPECT_EQ(busy->superview(), nullptr);
    driver_.runCommand("wait while");
    EXPECT_NE(driver_.lastFailure().find("it needs the text to wait for"), std::string::npos) << driver_.lastFailure();
}

// `wait while busy` lets a load run out: a spinning indicator (the outline's
// "busy"), not a text; "busy" in quotes is still a text. The clock moves on
// from a second thread, as it does for a person at the terminal.
TEST_F(TerminalActionsTest, WaitWhileBusyWaitsForTheSpinnerToStop) {
    auto screen = std::make_shared<ViewController>();
    window_->setRootViewController(screen);
    auto spinner = std::make_shared<ActivityIndicatorView>(ActivityIndicatorView::Style::Gray);
    spinner->setFrame({100, 100, 20, 20});
    screen->view()->addSubview(spinner);
    spinner->startAnimating();
    RunLoop::main().performAfterDelay(spinner.get(), "loaded", fromSeconds(2), [&] { spinner->stopAnimating(); });
    driver_.setFailureHandler([](const std::string&) {});
    ASSERT_NE(driver_.describe().find("busy"), std::string::npos);

    std::atomic<bool> done{false};
    std::thread ticker([&] {
        while (!done) {
            clock_.advance(fromSeconds(0.1));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    driver_.runCommand("wait while \"busy\"");  // no element reads "busy"
    const bool spinningAfterTheText = spinner->isAnimating();
    const std::string afterTheText = driver_.lastFailure();
    driver_.runCommand("wait while busy");
    const bool spinningAfterBusy = spinner->isAnimating();
    const std::string afterBusy = driver_.lastFailure();
    spinner->startAnimating();  // a load that never ends fails after 30 seconds
    driver_.runCommand("wait while busy");
    done = true;
    ticker.join();

    EXPECT_TRUE(afterTheText.empty()) << afterTheText;
    EXPECT_TRUE(spinningAfterTheText);
    EXPECT_TRUE(afterBusy.empty()) << afterBusy;
    EXPECT_FALSE(spinningAfterBusy);
    EXPECT_NE(driver_.lastFailure().find("a busy indicator still showing after 30 seconds"), std::string::npos)
        << driver_.lastFailure();
}

// A page still loading (the outline's `web "..." loading`) is a load under
// way too: `wait while busy` waits until it has come.
TEST_F(TerminalActionsTest, WaitWhileBusyWaitsForAPageStillLoading) {
    auto screen = std::make_shared<ViewController>();
    window_->setRootViewController(screen);
    std::function<void(WebFetchStep)> deliver;
    WebView::setPageFetcher([&](const std::string&, std::function<void(WebFetchStep)> done) {
        deliver = std::move(done);
        return std::make_shared<int>(0);
    });
    auto web = std::make_shared<WebView>(Rect{0, 0, 320, 400});
    screen->view()->addSubview(web);
    web->loadRequest("http://127.0.0.1/m/");
    driver_.setFailureHandler([](const std::string&) {});
    ASSERT_NE(driver_.describe().find(" loading"), std::string::npos);
    ASSERT_TRUE(deliver);
    RunLoop::main().performAfterDelay(screen.get(), "page", fromSeconds(2), [&] {
        WebFetchStep page;
        page.html = "<html><title>手机版</title></html>";
        deliver(page);
    });

    std::atomic<bool> done{false};
    std::thread ticker([&] {
        while (!done) {
            clock_.advance(fromSeconds(0.1));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const std::string after = driver_.runCommand("wait while busy");
    done = true;
    ticker.join();
    WebView::setPageFetcher(nullptr);

    EXPECT_TRUE(driver_.lastFailure().empty()) << driver_.lastFailure();
    EXPECT_FALSE(web->isLoading());
    EXPECT_NE(after.find("web \"http://127.0.0.1/m/\" title=\"手机版\"\n"), std::string::npos) << after;
}

TEST_F(TerminalActionsTest, QuotedTextIsTypedWithTheOutlinesEscapes) {
    auto home = std::make_shared<HomeScreen>();
    window_->setRootViewController(std::make_shared<NavigationController>(home));
    ASSERT_TRUE(driver_.tap(home->field));
    struct Case {
        const char* line;
        const char* typed;
    };
    const Case cases[] = {
        {"type abc", "abc"},
        {"type \"abc\"", "abc"},
        {"type \"say \\\"hi\\\" \\\\ \\u4f60\"", "say \"hi\" \\ 你"},
        {"type a \"b\" c", "a \"b\" c"},  // unquoted: as typed
    };
    for (const auto& c : cases) {
        home->field->setText("");
        driver_.runCommand(c.line);
        EXPECT_TRUE(driver_.lastFailure().empty()) << c.line << ": " << driver_.lastFailure();
        EXPECT_EQ(home->field->text(), c.typed) << c.line;
    }
    driver_.setFailureHandler([](const std::string&) {});
    driver_.runCommand("type \"abc");
    EXPECT_NE(driver_.lastFailure().find("a quoted text is not closed"), std::string::npos);
}

class LongList : public TableViewDataSource {
public:
    int rows = 10;
    int numberOfRowsInSection(TableView&, int) override { return rows; }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& t, IndexPath ip) override {
        auto c = t.dequeueReusableCellWithIdentifier("row");
        if (!c) c = std::make_shared<TableViewCell>(TableViewCell::Style::Default, "row");
        c->textLabel()->setText(ip.row == 5 ? "" : "店" + std::to_string(ip.row));
        return c;
    }
};

// Shops as rows; a tap on one is counted by its text.
class ActionShopList : public TableViewDataSource, public TableViewDelegate {
public:
    explicit ActionShopList(std::vector<std::string> names) : names(std::move(names)) {}
    std::vector<std::string> names;
    std::vector<std::string> chosen;
    int numberOfRowsInSection(TableView&, int) override { return static_cast<int>(names.size()); }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView&, IndexPath ip) override {
        auto c = std::make_shared<TableViewCell>();
        c->textLabel()->setText(names[static_cast<std::size_t>(ip.row)]);
        return c;
    }
    void didSelectRowAtIndexPath(TableView&, IndexPath ip) override {
        chosen.push_back(names[static_cast<std::size_t>(ip.row)]);
    }
};

// A list drawn over another (the home list filtered to the rows that match
// what was typed): the outline lists only its rows, and a tap by text finds
// only what the outline lists, so a row shown once is tapped by its text.
TEST_F(TerminalActionsTest, ARowTheOutlineListsOnceIsTappedByItsText) {
    auto all = std::make_shared<ActionShopList>(std::vector<std::string>{"楼外楼", "外婆家", "弄堂里"});
    auto filtered = std::make_shared<ActionShopList>(std::vector<std::string>{"楼外楼"});
    auto whole = std::make_shared<TableView>(Rect{0, 0, 320, 480});
    auto filter = std::make_shared<TableView>(Rect{0, 0, 320, 480});
    for (auto& [table, source] : {std::pair{whole, all}, std::pair{filter, filtered}}) {
        table->setRowHeight(44);
        table->setBackgroundColor(Color::white());
        table->setDataSource(source);
        table->setDelegate(source);
        window_->addSubview(table);
    }
    const std::string outline = driver_.describe();
    EXPECT_EQ(outline.find("\"楼外楼\""), outline.rfind("\"楼外楼\"")) << "listed once\n" << outline;
    EXPECT_EQ(outline.find("外婆家"), std::string::npos) << outline;

    driver_.runCommand("tap 楼外楼");
    EXPECT_TRUE(driver_.lastFailure().empty()) << driver_.lastFailure();
    EXPECT_EQ(filtered->chosen, (std::vector<std::string>{"楼外楼"}));
    EXPECT_TRUE(all->chosen.empty());
    // What the outline leaves out is not there to a tap or a wait either.
    driver_.setFailureHandler([](const std::string&) {});
    driver_.runCommand("tap 外婆家");
    EXPECT_NE(driver_.lastFailure().find("no visible view with text \"外婆家\""), std::string::npos)
        << driver_.lastFailure();
    EXPECT_TRUE(all->chosen.empty());
}

// Rows print in their order whichever cells the table reused, its header
// first; a row that shows nothing and cannot be chosen is left out.
TEST_F(TerminalActionsTest, ListsReadTopToBottom) {
    auto source = std::make_shared<LongList>();
    auto table = std::make_shared<TableView>(Rect{0, 0, 320, 480});
    table->setRowHeight(44);
    table->setAllowsSelection(false);
    table->setDataSource(source);
    window_->addSubview(table);
    driver_.settle();
    auto header = std::make_shared<Label>(Rect{0, 0, 320, 30});
    header->setText("网友分享13条");
    table->setTableHeaderView(header);
    driver_.settle();
    // Scrolled to the end, then three more rows come (as "more" loads them).
    table->setContentOffset({0, 44 * 10 + 30 - 480});
    driver_.settle();
    source->rows = 13;
    table->reloadData();
    driver_.settle();
    for (int step = 1; step <= 3; ++step) {
        table->setContentOffset({0, 44.0 * (10 + step) + 30 - 480});
        driver_.settle();
    }
    // Back up two rows: the cells of rows 1 and 2 are made last.
    table->setContentOffset({0, 44 * 11 + 30 - 480});
    driver_.settle();
    const std::string outline = driver_.describe();
    size_t at = 0;
    for (int row = 1; row < 11; ++row) {
        if (row == 5) {
            EXPECT_EQ(outline.find("row 0.5\n"), std::string::npos) << outline;
            continue;
        }
        size_t next = outline.find("row 0." + std::to_string(row) + "\n", at);
        ASSERT_NE(next, std::string::npos) << row << "\n" << outline;
        at = next;
    }
    table->setContentOffset({0, 0});
    const std::string top = driver_.describe();
    EXPECT_LT(top.find("网友分享13条"), top.find("row 0.0")) << top;
}

// A drag goes to what scrolls under the finger, or to the list that holds it
// when that one does not move that way; where nothing follows the finger (a
// pager of one photo, a reply field that fits its text) the drag is refused
// with the reason, as a tap on a covered element is, and nothing moves.
TEST_F(TerminalActionsTest, ADragThatNothingFollowsIsRefused) {
    auto list = std::make_shared<ScrollView>(Rect{0, 0, 320, 400});
    list->setContentSize({320, 1200});
    auto pager = std::make_shared<ScrollView>(Rect{0, 0, 320, 200});
    pager->setPagingEnabled(true);
    pager->setContentSize({960, 200});
    list->addSubview(pager);
    auto single = std::make_shared<ScrollView>(Rect{0, 200, 320, 200});
    single->setPagingEnabled(true);
    single->setContentSize({320, 200});
    list->addSubview(single);
    window_->addSubview(list);
    auto reply = std::make_shared<TextView>(Rect{0, 410, 320, 60});
    reply->setText("回复");
    window_->addSubview(reply);
    driver_.settle();
    const std::string outline = driver_.describe();
    for (const char* shown : {"@1 scroll (0, 0)", "  @2 scroll (0, 0)", "  @3 scroll (0, 0)", "@4 text \"回复\""})
        ASSERT_NE(outline.find(shown), std::string::npos) << shown << "\n" << outline;

    driver_.setFailureHandler([](const std::string&) {});
    struct Case {
        const char* line;
        const char* refusal;  // empty: the drag is taken
        Point list, pager;    // the offsets after it
    };
    const Case cases[] = {
        {"drag @2 -200 0", "", {0, 0}, {320, 0}},
        // Up over the pager, which moves only sideways: the list scrolls.
        {"drag @2 0 -100", "", {0, 100}, {320, 0}},
        {"drag @3 -150 0", "cannot drag the ScrollView: nothing there scrolls that way", {0, 100}, {320, 0}},
        {"drag @4 0 -30", "cannot drag the TextView \"回复\": nothing there scrolls that way", {0, 100}, {320, 0}},
        {"drag @4 -30 0", "nothing there scrolls that way", {0, 100}, {320, 0}},
        {"drag @1 0 0", "nothing there scrolls that way", {0, 100}, {320, 0}},
    };
    for (const auto& c : cases) {
        const std::string answer = driver_.runCommand(c.line);
        if (*c.refusal) {
            EXPECT_NE(driver_.lastFailure().find(c.refusal), std::string::npos) << c.line << ": " << answer;
        } else {
            EXPECT_TRUE(driver_.lastFailure().empty()) << c.line << ": " << driver_.lastFailure();
        }
        EXPECT_EQ(list->contentOffset(), c.list) << c.line;
        EXPECT_EQ(pager->contentOffset(), c.pager) << c.line;
        EXPECT_EQ(single->contentOffset(), (Point{0, 0})) << c.line;
        EXPECT_EQ(reply->contentOffset(), (Point{0, 0})) << c.line;
    }
}

}  // namespace
}  // namespace platform
