/*
 * Drives text fields and text views through the scripted driver and checks what an edit leaves
 * behind: text, caret, delegate calls, control actions, keyboard notifications and content size.
 * The fixture gathers keyboard notifications in one list for the whole test, and a journalling
 * delegate writes down the calls a field makes to it. Tests empty these records between steps, so
 * a later comparison sees only what the latest step caused. Where a tap or key is meant to fail,
 * the driver's failure handler is replaced first.
 */
#include <gtest/gtest.h>

#include "platform/foundation/notification_center.h"
#include "platform/ui/button.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/text_view.h"
#include "platform/ui/ui_passes.h"
#include "tests/support/allocation_meter.h"
#include "ui_fixture.h"

namespace platform {
namespace {

class TextInputTest : public UITest {
protected:
    TextInputTest() {
        // The three observers append to one vector, so the order across different names is kept.
        // The keyboard test depends on that: it expects the frame change ahead of the show or
        // hide.
        for (const char* name :
             {kKeyboardWillShowNotification, kKeyboardWillHideNotification, kKeyboardWillChangeFrameNotification}) {
            tokens_.push_back(NotificationCenter::defaultCenter().addObserver(
                name, nullptr, [this](const Notification& n) { notes_.push_back(n); }));
        }
    }
    // The observers hold `this`. Left registered, a keyboard notification posted after the test
    // would write into a destroyed `notes_`.
    ~TextInputTest() override {
        for (auto t : tokens_) NotificationCenter::defaultCenter().removeObserver(t);
    }
    std::vector<std::string> noteNames() const {
        std::vector<std::string> out;
        for (auto& n : notes_) out.push_back(n.name);
        return out;
    }
    std::vector<ObserverToken> tokens_;
    std::vector<Notification> notes_;
};

class FieldJournal : public TextFieldDelegate {
public:
    std::vector<std::string> lines;
    // Compared with the start of the changed range, in UTF-16 units. With 2, an insertion at
    // location 1 passes and one at location 2 is refused; a deletion has an empty replacement and
    // passes at any location.
    size_t maxUnits = 100;
    bool allowReturn = true;
    bool textFieldShouldBeginEditing(TextField&) override {
        lines.push_back("should begin");
        return true;
    }
    void textFieldDidBeginEditing(TextField&) override { lines.push_back("did begin"); }
    void textFieldDidEndEditing(TextField&) override { lines.push_back("did end"); }
    bool textFieldShouldChangeCharacters(TextField& f, TextRange r, const std::string& s) override {
        lines.push_back("change " + std::to_string(r.location) + "," + std::to_string(r.length) + " \"" + s + "\"");
        (void)f;
        // A length cap in UTF-16 units, as screens write them.
        return s.empty() || r.location < maxUnits;
    }
    // The line is recorded before the field resigns, because resigning calls
    // textFieldDidEndEditing from inside this method. That gives "return" and then "did end" in
    // the journal.
    bool textFieldShouldReturn(TextField& f) override {
        lines.push_back("return");
        if (allowReturn) f.resignFirstResponder();
        return allowReturn;
    }
};

TEST_F(TextInputTest, TypingGoesThroughTheDelegateCharacterByCharacter) {
    auto field = std::make_shared<TextField>(Rect{10, 100, 200, 31});
    field->setPlaceholder("用户名");
    auto journal = std::make_shared<FieldJournal>();
    field->setDelegate(journal);
    window_->addSubview(field);
    int changed = 0;
    field->addAction([&](Control&) { ++changed; }, ControlEventEditingChanged);

    EXPECT_TRUE(driver_.typeInto(ViewQuery::byPlaceholder("用户名"), "a杭😀"));
    EXPECT_EQ(field->text(), "a杭😀");
    // "a" and "杭" take one unit each and the emoji two, so the caret stands at 1 + 1 + 2 = 4,
    // although only three edits were made.
    EXPECT_EQ(field->selectedRange(), (TextRange{4, 0})) << "the emoji is two UTF-16 units";
    EXPECT_EQ(changed, 3);
    EXPECT_EQ(journal->lines, (std::vector<std::string>{"should begin", "did begin", "change 0,0 \"a\"",
                                                        "change 1,0 \"杭\"", "change 2,0 \"😀\""}));
    EXPECT_NE(driver_.describe().find("field \"a杭😀|\" placeholder=\"用户名\""), std::string::npos)
        << driver_.describe();

    // Backspace removes the whole emoji.
    journal->lines.clear();
    // The caret is at 4, and the delegate is asked about range 2,2: both halves of the surrogate
    // pair go in one edit, which also counts as one more change.
    driver_.deleteBackward();
    EXPECT_EQ(field->text(), "a杭");
    EXPECT_EQ(journal->lines, (std::vector<std::string>{"change 2,2 \"\""}));

    // A refused change leaves the text as it was.
    journal->maxUnits = 2;
    // Both keys are asked about at location 2, which is not below the cap of 2. The count
    // therefore stays at 4: three typed characters and one backspace.
    driver_.type("xy");
    EXPECT_EQ(field->text(), "a杭");
    EXPECT_EQ(changed, 4);

    journal->lines.clear();
    driver_.pressReturn();
    EXPECT_EQ(journal->lines, (std::vector<std::string>{"return", "did end"}));
    EXPECT_FALSE(field->isEditing());
}

// Each key is an edit of its own (the delegate and the actions see every
// one), yet typing a long text neither copies nor draws the whole text again
// for every key: the work grows with the text's length, not its square.
TEST_F(TextInputTest, TypingALongTextCostsWhatItsLengthCosts) {
    // Without the hooks there are no byte counts to compare, so the test is skipped rather than
    // passed on meaningless numbers.
    if (!testsupport::AllocationMeter::available()) GTEST_SKIP() << "no allocation hooks in this build";
    auto field = std::make_shared<TextField>(Rect{10, 100, 200, 31});
    window_->addSubview(field);
    int changed = 0;
    field->addAction([&](Control&) { ++changed; }, ControlEventEditingChanged);
    ASSERT_TRUE(driver_.tap(field));
    // Returns the bytes allocated while typing the given number of characters. "杭" is three bytes
    // in UTF-8 but one UTF-16 unit, so the text mixes byte widths while the caret must still end
    // at exactly `characters`. The field is emptied before the meter starts, which keeps the
    // clearing out of the measurement.
    auto typing = [&](size_t characters) {
        std::string text;
        for (size_t i = 0; i < characters; ++i) text += i % 3 ? "x" : "杭";
        field->setText("");
        const long passes = UIPasses::passCount();
        testsupport::AllocationMeter meter;
        EXPECT_TRUE(driver_.type(text));
        // Read before the checks below, whose own allocations would otherwise be counted.
        const size_t copied = meter.allocatedBytes();
        EXPECT_LE(UIPasses::passCount() - passes, 2) << "drawn once the text is in, not for every key";
        EXPECT_EQ(field->text(), text);
        EXPECT_EQ(field->selectedRange(), (TextRange{characters, 0}));
        return copied;
    };
    // Doubling the length doubles a linear cost but makes a quadratic one about four times as
    // large; the limit of three lies between them. The shorter run is initialised first, so
    // `changed` totals 4,000 + 8,000, and setting the text to empty adds nothing to it.
    const size_t once = typing(4000), twice = typing(8000);
    EXPECT_EQ(changed, 12000) << "every key is an edit";
    EXPECT_LT(twice, 3 * once) << once << " bytes copied for 4,000 characters, " << twice << " for 8,000";
}

TEST_F(TextInputTest, KeyboardComesAndGoesWithEditing) {
    auto a = std::make_shared<TextField>(Rect{10, 100, 200, 31});
    auto b = std::make_shared<TextField>(Rect{10, 150, 200, 31});
    window_->addSubview(a);
    window_->addSubview(b);
    EXPECT_TRUE(driver_.tap(a));
    EXPECT_TRUE(Keyboard::shared().isVisible());
    EXPECT_EQ(noteNames(),
              (std::vector<std::string>{kKeyboardWillChangeFrameNotification, kKeyboardWillShowNotification}));
    // Index 1 is the show notification, after the frame change. The reference points into
    // `notes_`, so it must not be used once the vector is cleared below.
    const Value& info = notes_[1].userInfo;
    // The end frame touches the bottom of the screen: 264 + 216 = 480. When hiding, the same
    // rectangle starts at 480, just below it.
    EXPECT_EQ(rectFromValue(info[kKeyboardFrameEndUserInfoKey]), Rect(0, 264, 320, 216));
    EXPECT_DOUBLE_EQ(info[kKeyboardAnimationDurationUserInfoKey].doubleValue(), 0.25);

    // Moving to the next field keeps the keyboard up.
    notes_.clear();
    EXPECT_TRUE(driver_.tap(b));
    EXPECT_TRUE(b->isFirstResponder());
    EXPECT_FALSE(a->isEditing());
    EXPECT_TRUE(notes_.empty());

    b->resignFirstResponder();
    EXPECT_EQ(noteNames(),
              (std::vector<std::string>{kKeyboardWillChangeFrameNotification, kKeyboardWillHideNotification}));
    EXPECT_EQ(rectFromValue(notes_[1].userInfo[kKeyboardFrameEndUserInfoKey]), Rect(0, 480, 320, 216));
    EXPECT_FALSE(Keyboard::shared().isVisible());
    EXPECT_EQ(window_->firstResponder(), nullptr);

    // While the keyboard is up it takes the touches on the lower part of the screen.
    auto low = Button::create(Button::Type::Custom, {0, 300, 320, 40});
    low->setTitle("发送");
    window_->addSubview(low);
    int sends = 0;
    low->addAction([&](Control&) { ++sends; }, ControlEventTouchUpInside);
    // Brings the keyboard back over y 264 to 480, which covers the whole button at 300 to 340.
    driver_.tap(a);
    std::string outline = driver_.describe();
    EXPECT_NE(outline.find("\nbutton \"发送\"\n"), std::string::npos) << "no number under the keyboard: " << outline;
    EXPECT_NE(outline.find("keyboard\n"), std::string::npos);
    driver_.setFailureHandler([](const std::string&) {});
    EXPECT_FALSE(driver_.tap(low));
    EXPECT_EQ(sends, 0);
    a->resignFirstResponder();
    // The same tap now succeeds, which shows that the keyboard alone was blocking the button.
    EXPECT_TRUE(driver_.tap(low));
    EXPECT_EQ(sends, 1);

    // Typing with nothing being edited is a clear failure, not a crash.
    std::string failure;
    driver_.setFailureHandler([&](const std::string& m) { failure = m; });
    EXPECT_FALSE(driver_.type("x"));
    EXPECT_NE(failure.find("nothing is being edited"), std::string::npos);
}

TEST_F(TextInputTest, TextViewContentSizeFollowsTheText) {
    auto tv = std::make_shared<TextView>(Rect{0, 0, 116, 50});  // 100 points of text width
    tv->setFont(Font::systemFont(10));                          // 12 per line
    window_->addSubview(tv);
    // Heights in this test are 12 for each line plus a fixed 16, so one line gives 28, two give 40
    // and three give 52.
    EXPECT_EQ(tv->contentSize(), (Size{116, 12 + 16})) << "an empty text view has one line";
    // As many letters as the metric fits into 100 points, then one more.
    const auto fitting = static_cast<std::size_t>(100 / characterAdvance('a', Font::systemFont(10)) + 1e-9);
    tv->setText(std::string(fitting, 'a'));
    EXPECT_EQ(tv->contentSize().height, 12 + 16);
    tv->setText(std::string(fitting + 1, 'a'));
    EXPECT_EQ(tv->contentSize().height, 24 + 16);

    struct Watcher : TextViewDelegate {
        std::vector<std::string> changes;
        bool textViewShouldChangeTextInRange(TextView&, TextRange, const std::string& s) override {
            changes.push_back(s);
            return true;
        }
    };
    auto watcher = std::make_shared<Watcher>();
    tv->setDelegate(watcher);
    int posted = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(kTextViewTextDidChangeNotification, tv.get(),
                                                                 [&](const Notification&) { ++posted; });
    EXPECT_TRUE(driver_.tap(tv));
    driver_.type("b\n");
    EXPECT_EQ(watcher->changes, (std::vector<std::string>{"b", "\n"}));
    EXPECT_EQ(posted, 2);
    EXPECT_EQ(tv->contentSize().height, 3 * 12 + 16) << "the return key started a new line";
    // The observer writes to the local `posted` by reference, so it has to be gone before the test
    // returns.
    NotificationCenter::defaultCenter().removeObserver(token);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST_F(TextInputTest, OneScreenServesATableAndATextView) {
    // Both the table and the text view report scrolling through scrollViewDidScroll, and this
    // single override has to answer for either delegate base.
    struct Feedback : TableViewDataSource, TableViewDelegate, TextViewDelegate {
        int scrolls = 0;
        void scrollViewDidScroll(ScrollView&) override { ++scrolls; }
    };
    auto screen = std::make_shared<Feedback>();
    auto table = std::make_shared<TableView>(Rect{0, 0, 320, 300});
    auto text = std::make_shared<TextView>(Rect{0, 300, 320, 60});
    table->setDelegate(screen);
    text->setDelegate(screen);
    // The delegates are set before the offsets move, so both moves are counted: one call from the
    // table and one from the text view make 2.
    table->setContentOffset({0, 5});
    text->setContentOffset({0, 5});
    EXPECT_EQ(screen->scrolls, 2);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST_F(TextInputTest, RemovingTheEditedFieldEndsEditing) {
    auto panel = std::make_shared<View>(Rect{0, 0, 320, 200});
    auto field = std::make_shared<TextField>(Rect{10, 10, 200, 31});
    auto journal = std::make_shared<FieldJournal>();
    field->setDelegate(journal);
    panel->addSubview(field);
    window_->addSubview(panel);
    ASSERT_TRUE(driver_.tap(field));
    // The panel is removed, not the field itself, so editing has to end for a field anywhere
    // inside the removed subtree. The test's own pointers keep the field and journal alive for the
    // checks that follow.
    panel->removeFromSuperview();
    EXPECT_FALSE(field->isEditing());
    EXPECT_EQ(journal->lines.back(), "did end");
    EXPECT_EQ(window_->firstResponder(), nullptr);
    EXPECT_FALSE(Keyboard::shared().isVisible());
}

}  // namespace
}  // namespace platform
