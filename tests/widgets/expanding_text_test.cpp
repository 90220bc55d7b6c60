// The expanding text view and the input toolbar, typed into as a person would.
//
// The inner text view measures by the one text metric: system 15 is 18 points
// a line and the content adds 16, so one line is 34 high and four lines 88;
// the field's minimum is 34 (38 with its frame) and its maximum 88 - 3 = 85.

#include "Classes/shell/widgets/expanding_text_view.h"
#include "Classes/shell/widgets/input_toolbar.h"
#include "tests/widgets/widget_fixture.h"

namespace widgettest {
namespace {

using namespace platform;

// Drives the growing text field and the toolbar around it through typed keys, taps and text set in
// code, and checks frames, scrolling and the calls their delegates get. A change of text makes the
// field measure its content, tell its delegate the coming height, resize and tell it again when
// the animation ends; the toolbar follows with its own height and passes the difference on.
// Recorder writes the field's calls into one list, so tests can check their order as well as their
// number. The clock moves when a test advances the driver, which is what separates the call before
// a resize from the one after it.
class Recorder : public ExpandingTextViewDelegate {
public:
    std::optional<bool> answerReturn;
    std::vector<std::string> events;
    std::shared_ptr<ExpandingTextView> field;
    std::optional<bool> expandingTextViewShouldReturn(ExpandingTextView&) override {
        events.push_back("return?");
        return answerReturn;
    }
    void expandingTextViewWillChangeHeight(ExpandingTextView& v, double h) override {
        // Logs the frame as it stands during the call; "will 56 from 38" therefore proves that the
        // call comes before the resize. Heights are cut to whole points.
        events.push_back("will " + std::to_string(int(h)) + " from " + std::to_string(int(v.frame().size.height)));
    }
    void expandingTextViewDidChangeHeight(ExpandingTextView&, double h) override {
        events.push_back("did " + std::to_string(int(h)));
    }
    void expandingTextViewDidChange(ExpandingTextView&) override { events.push_back("change"); }
};

class ExpandingTextTest : public WidgetTest {
protected:
    std::shared_ptr<ExpandingTextView> makeField() {
        // The 26-point height given here does not last: the field sizes itself to one line and
        // ends up 38 high.
        auto field = std::make_shared<ExpandingTextView>(Rect{7, 7, 310, 26});
        window_->addSubview(field);
        field->setDelegate(recorder);
        return field;
    }
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(ExpandingTextTest, ANewFieldIsOneLineHighWithOneToFourLines) {
    auto field = makeField();
    EXPECT_EQ(field->minimumNumberOfLines(), 1);
    EXPECT_EQ(field->maximumNumberOfLines(), 4);
    EXPECT_EQ(field->minimumHeight(), 34);
    EXPECT_EQ(field->maximumHeight(), 85);
    EXPECT_EQ(field->frame(), (Rect{7, 7, 310, 38}));
    EXPECT_FALSE(field->internalTextView()->isScrollEnabled());
    EXPECT_EQ(field->textViewBackgroundImage()->image()->size(), (Size{4, 4}));
    // A larger minimum count still gives a one-line minimum.
    field->setMinimumNumberOfLines(3);
    EXPECT_EQ(field->minimumHeight(), 34);
    EXPECT_EQ(field->minimumNumberOfLines(), 3);
    // Another font measures both limits again: 24 points a line.
    field->setFont(Font::systemFont(20));
    EXPECT_EQ(field->minimumHeight(), 40);
    // 4 lines of 24 plus 16 is 112, less 3 gives 109. The one-line minimum is 24 + 16 = 40.
    EXPECT_EQ(field->maximumHeight(), 4 * 24 + 16 - 3);
}

TEST_F(ExpandingTextTest, GrowsLineByLineUpToTheMaximumThenScrollsAndShrinksBack) {
    auto field = makeField();
    field->setAnimateHeightChange(false);
    struct Step {
        const char* text;
        double height;
        bool scrolls;
    };
    // Heights are content plus 4 points of frame: two lines give 2 * 18 + 16 + 4 = 56, three give
    // 74. Four lines need 88, over the maximum of 85, so the field stops at 85 + 4 = 89 and
    // scrolls already at the fourth line. The steps build on each other: the one with six lines
    // starts while scrolling is on, which is why the flash count below stays at one.
    const Step steps[] = {
        {"one", 38, false},       {"one\ntwo", 56, false},        {"one\ntwo\nthree", 74, false},
        {"1\n2\n3\n4", 89, true}, {"1\n2\n3\n4\n5\n6", 89, true}, {"1\n2", 56, false},
        {"", 38, false},
    };
    for (const auto& s : steps) {
        field->setText(s.text);
        EXPECT_EQ(field->frame().size.height, s.height) << s.text;
        EXPECT_EQ(field->internalTextView()->isScrollEnabled(), s.scrolls) << s.text;
    }
    // The indicators flashed once, when scrolling came on.
    EXPECT_EQ(field->internalTextView()->indicatorFlashes(), 1);
}

TEST_F(ExpandingTextTest, TextSetInCodeResizesAtOnceWillBeforeTheFrameDidAfterTheAnimation) {
    auto field = makeField();
    driver_.advance(0.5);  // the creation's own sizing animation ends
    // Drops the calls from the field's creation, so that the first event below belongs to setText.
    recorder->events.clear();
    field->setText("a\nb");
    ASSERT_GE(recorder->events.size(), 2u);
    EXPECT_EQ(recorder->events[0], "will 56 from 38");
    EXPECT_EQ(recorder->events.back(), "change");
    EXPECT_EQ(field->frame().size.height, 56);
    // The frame already has its final height while the animation runs, but the "did" call waits
    // until the clock has moved past its end.
    EXPECT_EQ(std::count(recorder->events.begin(), recorder->events.end(), "did 56"), 0);
    driver_.advance(0.5);
    EXPECT_EQ(std::count(recorder->events.begin(), recorder->events.end(), "did 56"), 1);
}

TEST_F(ExpandingTextTest, PastingTenLinesGoesStraightToTheMaximum) {
    auto field = makeField();
    // The tap starts editing, which the text view needs before it takes input.
    ASSERT_TRUE(driver_.tap(std::static_pointer_cast<View>(field->internalTextView())));
    ASSERT_TRUE(field->internalTextView()->insertText("1\n2\n3\n4\n5\n6\n7\n8\n9\n10"));
    // Ten lines would need 196 points, so the height is cut to the maximum in one step, without
    // stopping at the heights between.
    EXPECT_EQ(field->frame().size.height, 89);
    EXPECT_TRUE(field->internalTextView()->isScrollEnabled());
    EXPECT_EQ(field->internalTextView()->indicatorFlashes(), 1);
}

TEST_F(ExpandingTextTest, DeleteAndReturnKeys) {
    auto field = makeField();
    ASSERT_TRUE(driver_.tap(std::static_pointer_cast<View>(field->internalTextView())));
    recorder->events.clear();
    // Delete in an empty field: nothing changes, nothing is sent.
    driver_.deleteBackward();
    EXPECT_TRUE(recorder->events.empty());
    // Without an answer to return, a newline goes in.
    driver_.type("ab");
    driver_.pressReturn();
    // answerReturn is still empty here. No answer counts as leave to insert the newline, unlike an
    // explicit yes.
    EXPECT_EQ(field->text(), "ab\n");
    EXPECT_TRUE(field->internalTextView()->isEditing());
    // Answering yes closes the keyboard and types nothing.
    recorder->answerReturn = true;
    driver_.pressReturn();
    // The single newline is the one from the earlier press; the second press added none.
    EXPECT_EQ(field->text(), "ab\n");
    EXPECT_FALSE(field->internalTextView()->isEditing());
    std::string shown = outline();
    EXPECT_NE(shown.find("text \"ab\\n\""), std::string::npos) << shown;
}

// Keeps what the toolbar reports: each text sent, the number of presses on the voice area, and
// each height change. A growing bar reports a negative change, so one more 18-point line arrives
// as -18.
class ToolbarOwner : public InputToolbarDelegate {
public:
    std::vector<std::string> sent;
    std::vector<double> deltas;
    int talks = 0;
    void inputButtonPressed(const std::string& text) override { sent.push_back(text); }
    void gotoTalk() override { ++talks; }
    void ViewWillChangeHeight(double d) override { deltas.push_back(d); }
};

class InputToolbarTest : public WidgetTest {
protected:
    void SetUp() override {
        // The bar and its owner are members, built before SetUp runs. The detail setting is
        // applied before the bar enters the window, and settle lets the pending work finish before
        // the placeholder and animation are set.
        bar->setIsDetail(1);
        bar->setDelegate(owner);
        window_->addSubview(bar);
        driver_.settle();
        bar->textView()->setPlaceholder("我要回复");
        bar->textView()->setAnimateHeightChange(false);
    }
    std::shared_ptr<InputToolbar> bar = std::make_shared<InputToolbar>(Rect{0, 200, 320, 44});  // above the keyboard
    std::shared_ptr<ToolbarOwner> owner = std::make_shared<ToolbarOwner>();
    // The inner text view is what takes taps and keys; tests tap it to start editing.
    std::shared_ptr<View> field() { return bar->textView()->internalTextView(); }
};

TEST_F(InputToolbarTest, IdleLayoutShowsTheVoiceAreaAndHidesSend) {
    EXPECT_EQ(bar->textView()->frame(), (Rect{7, 7, 310, 38}));
    // The voice area covers x 275 to 305 and the send button 255 to 308. They overlap, so one of
    // them has to be hidden at a time.
    EXPECT_EQ(bar->tView()->frame(), (Rect{275, 0, 30, 46}));
    EXPECT_EQ(bar->talkImage()->frame(), (Rect{9, 12, 13, 20}));
    EXPECT_EQ(bar->sendButton()->frame(), (Rect{255, 6, 53, 33}));
    EXPECT_TRUE(bar->sendButton()->isHidden());
    EXPECT_EQ(bar->sendButton()->currentTitle(), "发布");
    std::string shown = outline();
    EXPECT_NE(shown.find("\"我要回复\""), std::string::npos) << shown;
    EXPECT_NE(shown.find("tappable \"语音\""), std::string::npos) << shown;
    EXPECT_EQ(shown.find("\"发布\""), std::string::npos) << shown;
    ASSERT_TRUE(driver_.tap(ViewQuery::byText("语音")));
    EXPECT_EQ(owner->talks, 1);
    bar->reSetTextView();
    EXPECT_EQ(bar->textView()->frame(), (Rect{7, 4.75, 306, 39}));
}

TEST_F(InputToolbarTest, EditingSwapsVoiceForSendAndTypingGrowsTheBarUpwards) {
    ASSERT_TRUE(driver_.tap(field()));
    EXPECT_EQ(bar->textView()->placeholder(), "");
    // Narrowed from 310 to 240 so that the field ends at x 247, clear of the send button at 255.
    EXPECT_EQ(bar->textView()->frame(), (Rect{7, 7, 240, 39}));
    EXPECT_TRUE(bar->tView()->isHidden());
    EXPECT_FALSE(bar->sendButton()->isHidden());
    std::string shown = outline();
    EXPECT_NE(shown.find("button \"发布\""), std::string::npos) << shown;

    // 240 wide: 208 points of text, 13 letters of 7.5 a line ... and newlines make lines.
    driver_.type("a");
    // Read after the first letter, when the editing layout is in place, so later growth is
    // measured from that state.
    double barBottom = bar->frame().maxY();
    driver_.pressReturn();
    driver_.type("b");
    EXPECT_EQ(bar->textView()->frame().size.height, 56);
    // The bar is 7 points higher than its field, 56 + 7 = 63, and at the maximum below 89 + 7 =
    // 96.
    EXPECT_EQ(bar->frame().size.height, 63);
    EXPECT_EQ(bar->frame().maxY(), barBottom) << "the bar grows upwards";
    // The button stays centred: 15 points above it, 33 of button and 15 below make 63.
    EXPECT_EQ(bar->sendButton()->frame(), (Rect{255, 15, 53, 33}));
    EXPECT_EQ(owner->deltas.back(), -18);
    for (const char* line : {"c", "d", "e", "f"}) {
        driver_.pressReturn();
        driver_.type(line);
    }
    EXPECT_EQ(bar->textView()->frame().size.height, 89) << "from the fourth line on the field scrolls";
    EXPECT_EQ(bar->frame().size.height, 96);
    EXPECT_EQ(bar->frame().maxY(), barBottom);
}

TEST_F(InputToolbarTest, SendTellsTheTextEvenEmptyAndEndingWithTextKeepsSend) {
    ASSERT_TRUE(driver_.tap(field()));
    ASSERT_TRUE(driver_.tap(ViewQuery::byTitle("发布")));
    // An empty field is sent too; the bar does not filter, so a delegate that wants text has to
    // check for it.
    EXPECT_EQ(owner->sent, (std::vector<std::string>{""}));
    EXPECT_FALSE(bar->textView()->internalTextView()->isEditing());
    EXPECT_TRUE(bar->sendButton()->isHidden()) << "an empty field goes back to idle";

    ASSERT_TRUE(driver_.tap(field()));
    driver_.type("好吃");
    ASSERT_TRUE(driver_.tap(ViewQuery::byTitle("发布")));
    EXPECT_EQ(owner->sent.back(), "好吃");
    // Sending does not clear the field. The text stays until the owner changes it, and it is what
    // decides between the editing and the idle layout.
    EXPECT_FALSE(bar->sendButton()->isHidden()) << "with text left the editing layout stays";
    EXPECT_TRUE(bar->tView()->isHidden());
}

TEST_F(InputToolbarTest, ADelegateWithNothingStillGetsAWorkingBar) {
    // The base class can be used as it is, so its calls have default bodies and an owner overrides
    // just those it needs.
    auto silent = std::make_shared<InputToolbarDelegate>();
    bar->setDelegate(silent);
    ASSERT_TRUE(driver_.tap(field()));
    driver_.type("x");
    driver_.pressReturn();
    driver_.type("y");
    ASSERT_TRUE(driver_.tap(ViewQuery::byTitle("发布")));
    EXPECT_EQ(bar->textView()->text(), "x\ny");
}

}  // namespace
}  // namespace widgettest
