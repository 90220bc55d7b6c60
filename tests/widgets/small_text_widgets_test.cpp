// The small shared views: placeholder text views, the adapting label, the chat
// bubble and the friend row.

#include "Classes/shell/widgets/small_text_widgets.h"

#include "platform/ui/table_view.h"
#include "tests/widgets/widget_fixture.h"

namespace widgettest {
namespace {

using namespace platform;

using SmallWidgetsTest = WidgetTest;

// Gives -1 when there is no placeholder label, so a missing label is not mistaken for a hidden
// one, whose alpha is 0.
double placeholderAlpha(const std::shared_ptr<PlaceholderTextView>& v) {
    auto label = v->viewWithTag(PlaceholderTextView::kPlaceholderTag);
    return label ? label->alpha() : -1;
}

TEST_F(SmallWidgetsTest, ThePlaceholderComesBackWhenTheTextIsDeleted) {
    auto view = std::make_shared<PlaceholderTextView>(Rect{10, 80, 300, 100});
    window_->addSubview(view);
    driver_.settle();
    EXPECT_EQ(view->placeHolderLabel(), nullptr) << "nothing shows until the owner sets a placeholder";
    view->setPlaceholder("说点什么吧");
    driver_.settle();
    EXPECT_EQ(placeholderAlpha(view), 1);
    EXPECT_EQ(view->placeHolderLabel()->textColor(), Color::lightGray());
    std::string shown = outline();
    EXPECT_NE(shown.find("\"说点什么吧\""), std::string::npos) << shown;

    // The tap gives the view the keyboard; typed text goes to whichever view has it.
    ASSERT_TRUE(driver_.tap(std::static_pointer_cast<View>(view)));
    driver_.type("好");
    EXPECT_EQ(placeholderAlpha(view), 0);
    driver_.deleteBackward();
    EXPECT_EQ(placeholderAlpha(view), 1);
    // Text set in code: the placeholder stays, drawing included, until the next change.
    view->setText("from code");
    driver_.settle();
    EXPECT_EQ(placeholderAlpha(view), 1);
    // Setting text in code does not trigger the check, but a typed change does, and it then finds
    // the view not empty.
    driver_.type("!");
    EXPECT_EQ(placeholderAlpha(view), 0);
}

// The change notice is not filtered by its sender. Text set in code leaves the placeholder
// showing, and typing a letter into the unrelated view is enough to make this one look at its own
// text and hide it.
TEST_F(SmallWidgetsTest, AnyTextViewsChangeMakesEveryPlaceholderViewCheckItself) {
    auto view = std::make_shared<PlaceholderTextView>(Rect{10, 80, 300, 100});
    auto other = std::make_shared<TextView>(Rect{10, 200, 300, 100});
    window_->addSubview(view);
    window_->addSubview(other);
    view->setPlaceholder("说点什么吧");
    driver_.settle();
    view->setText("filled in code");
    EXPECT_EQ(placeholderAlpha(view), 1);
    ASSERT_TRUE(driver_.tap(std::static_pointer_cast<View>(other)));
    driver_.type("x");
    EXPECT_EQ(placeholderAlpha(view), 0);
}

// Unlike its plain counterpart above, this view checks the placeholder inside setText(), so no
// typing is needed in either direction. It also brings its own prompt.
TEST_F(SmallWidgetsTest, SetTextHidesItsPromptAtOnce) {
    auto view = std::make_shared<SetText>(Rect{10, 80, 300, 100});
    window_->addSubview(view);
    driver_.settle();
    EXPECT_EQ(view->placeholder(), "用的不爽，提点意见！");
    EXPECT_EQ(placeholderAlpha(view), 1);
    view->setText("很好用");
    EXPECT_EQ(placeholderAlpha(view), 0);
    view->setText("");
    EXPECT_EQ(placeholderAlpha(view), 1);
}

TEST_F(SmallWidgetsTest, AnAdaptingLabelTakesTheHeightOfItsText) {
    auto label = std::make_shared<AdaptiveLabel>(Rect{10, 10, 100, 30});
    label->setFont(Font::systemFont(10));  // 5 points a letter, 12 a line
    label->setText("");
    EXPECT_EQ(label->frame(), (Rect{10, 10, 100, 30})) << "the empty text keeps the size";
    // Four words with their spaces take 19 letters and fit the 20 of a line; the other two words
    // wrap. Two lines of 12 give the height 24, and the width stays 100.
    label->setText("aaaa aaaa aaaa aaaa aaaa aaaa");  // 20 letters a line: two lines
    EXPECT_EQ(label->frame(), (Rect{10, 10, 100, 24}));
    EXPECT_EQ(label->getHeight(), 24);
    // The mode alone changes nothing until adaptiveControl() measures again. Now the height of 24
    // is used as the wrapping width: 24 / 5 leaves room for four letters, so each of the six words
    // takes a line, and 6 x 12 = 72 becomes the width.
    label->setFixedMode(1);
    label->adaptiveControl();
    EXPECT_EQ(label->getHeight(), 24);
    EXPECT_EQ(label->getWidth(), 12 * 6) << "measured within the height: six lines";
}

TEST_F(SmallWidgetsTest, AChatBubbleWrapsItsLabel) {
    auto bubble = std::make_shared<ChatPopView>(Rect{10, 10, 300, 60}, 1);
    window_->addSubview(bubble);
    EXPECT_EQ(bubble->contentLabel()->frame(), (Rect{5, 20, 285, 60}));
    EXPECT_EQ(bubble->popBackground()->image()->capInsets().left, 21);
    bubble->setText("味道不错");
    EXPECT_EQ(bubble->contentLabel()->font(), Font::systemFont(14));
    // Set by hand so that the bubble's size does not depend on text measuring. Layout then makes
    // the bubble 200 + 30 wide and 40 + 15 high; the background takes the new height but keeps its
    // width of 300.
    bubble->contentLabel()->setFrame({5, 20, 200, 40});
    driver_.settle();
    EXPECT_EQ(bubble->frame(), (Rect{10, 10, 230, 55}));
    EXPECT_EQ(bubble->popBackground()->frame(), (Rect{0, 10, 300, 55}));
    std::string shown = outline();
    EXPECT_NE(shown.find("\"味道不错\""), std::string::npos) << shown;
    // The second argument picks the kind of bubble; with 2 the label starts 5 points higher than
    // with 1.
    auto mine = std::make_shared<ChatPopView>(Rect{0, 0, 300, 60}, 2);
    EXPECT_EQ(mine->contentLabel()->frame(), (Rect{5, 15, 285, 60}));
}

class Friends : public TableViewDataSource {
public:
    int numberOfRowsInSection(TableView&, int) override { return 2; }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& t, IndexPath ip) override {
        auto cell = std::dynamic_pointer_cast<TogetherCell>(t.dequeueReusableCellWithIdentifier("TogetherCell"));
        // The cast gives null both when no cell is waiting for reuse and when the waiting one is
        // of another type; a new row is made in either case.
        if (!cell) cell = TogetherCell::cell();
        cell->textLabel()->setText(ip.row == 0 ? "小王" : "小李");
        cell->checkButton()->setTag(ip.row);
        cell->checkButton()->setTitle(ticked[ip.row] ? "✓" : "○");
        // The row is copied into the action, because the index path is gone by the time of a tap.
        // The action flips only the stored tick; the title is read from it when the cell is next
        // built.
        cell->checkButton()->addAction([this, row = ip.row](Control&) { ticked[row] = !ticked[row]; },
                                       ControlEventTouchUpInside);
        return cell;
    }
    // One entry per row, so its size must keep up with the row count returned above.
    bool ticked[2] = {false, false};
};

TEST_F(SmallWidgetsTest, AFriendRowHasACheckButtonAPersonCanTap) {
    auto cell = TogetherCell::cell();
    EXPECT_EQ(cell->reuseIdentifier(), "TogetherCell");
    EXPECT_EQ(cell->accessoryView(), cell->checkButton());
    EXPECT_EQ(cell->checkButton()->frame().size, (Size{40, 40}));

    auto table = std::make_shared<TableView>(Rect{0, 0, 320, 480});
    auto friends = std::make_shared<Friends>();
    table->setDataSource(friends);
    window_->addSubview(table);
    std::string shown = outline();
    EXPECT_NE(shown.find("\"小王\""), std::string::npos) << shown;
    // Neither row is ticked yet, so both buttons carry this title and the index picks the second.
    // Checking both ticks afterwards shows that the tap reached its own row alone.
    ASSERT_TRUE(driver_.tap(driver_.findAll(ViewQuery::byTitle("○")).at(1)));
    EXPECT_TRUE(friends->ticked[1]);
    EXPECT_FALSE(friends->ticked[0]);
}

}  // namespace
}  // namespace widgettest
