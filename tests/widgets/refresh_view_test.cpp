// The pull-to-refresh header and the load-more footer on a list, driven as a
// person drags it.

#include "Classes/shell/widgets/refresh_view.h"

#include "platform/foundation/date.h"
#include "platform/ui/table_view.h"
#include "tests/widgets/widget_fixture.h"

namespace widgettest {
namespace {

using namespace platform;

// What a list screen does: a table of `rows` 44-point rows, forwarding the
// scroll events to both views and starting their loading when told.
class ListScreen : public TableViewDataSource,
                   public TableViewDelegate,
                   public RefreshViewDelegate,
                   public LoadMoreViewDelegate,
                   public std::enable_shared_from_this<ListScreen> {
public:
    // Five rows make 220 points, less than the 416 of the table; tests that need a list longer
    // than the table set 25 and reload.
    int rows = 5;
    int refreshes = 0, loads = 0;
    std::shared_ptr<TableView> table = std::make_shared<TableView>(Rect{0, 64, 320, 416});
    std::shared_ptr<RefreshView> header = RefreshView::fromLayout();
    std::shared_ptr<LoadMoreView> footer = LoadMoreView::fromLayout();

    // Kept out of the constructor because shared_from_this() works only once a shared_ptr owns the
    // object.
    void setUp(Window& window) {
        table->setDataSource(shared_from_this());
        table->setDelegate(std::static_pointer_cast<TableViewDelegate>(shared_from_this()));
        window.addSubview(table);
        header->setupWithOwner(table, std::static_pointer_cast<RefreshViewDelegate>(shared_from_this()));
        // Puts the header into the same resting state that a finished refresh leaves, before the
        // first pull.
        header->stopLoading();
        footer->setOwner(table);
        footer->setDelegate(std::static_pointer_cast<LoadMoreViewDelegate>(shared_from_this()));
        table->addSubview(footer);
    }
    int numberOfRowsInSection(TableView&, int) override { return rows; }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView&, IndexPath ip) override {
        auto cell = std::make_shared<TableViewCell>();
        cell->textLabel()->setText("shop " + std::to_string(ip.row));
        // Runs for each cell built, so the footer is placed again whenever a reload changes the
        // length of the list. Without it the footer would stay where the old content ended.
        footer->setupWithOwner();
        return cell;
    }
    // Both views get each of the three scroll events and judge for themselves whether the pull is
    // theirs: the header at the top, the footer at the end.
    void scrollViewWillBeginDragging(ScrollView& s) override {
        header->scrollViewWillBeginDragging(s);
        footer->scrollViewWillBeginDragging(s);
    }
    void scrollViewDidScroll(ScrollView& s) override {
        header->scrollViewDidScroll(s);
        footer->scrollViewDidScroll(s);
    }
    void scrollViewDidEndDragging(ScrollView& s, bool decelerate) override {
        header->scrollViewDidEndDragging(s, decelerate);
        footer->scrollViewDidEndDragging(s, decelerate);
    }
    void refreshViewDidCallBack() override {
        ++refreshes;
        // The header only reports the pull; it is the screen that switches it to loading. Nothing
        // here stops it again, so a test decides when the load ends.
        header->startLoading();
    }
    void moreViewDidCallBack() override {
        ++loads;
        footer->startLoading();
    }
};

class RefreshViewTest : public WidgetTest {
protected:
    std::shared_ptr<ListScreen> screen = std::make_shared<ListScreen>();
    void SetUp() override {
        // The window comes from the base fixture's constructor, so it exists by now. Settling lays
        // out the first cells, which also places the footer.
        screen->setUp(*window_);
        driver_.settle();
    }
};

// The threshold is inclusive: 59 points spring back, 60 refresh. While loading, a top inset of 60
// lets the table rest at offset -60 with the header in view, and further pulls are not reported.
TEST_F(RefreshViewTest, ReleasingAtSixtyPointsRefreshesAtFiftyNineItDoesNot) {
    driver_.drag(screen->table, {0, 59});
    EXPECT_EQ(screen->refreshes, 0);
    EXPECT_FALSE(screen->header->isDragging());
    driver_.drag(screen->table, {0, 60});
    EXPECT_EQ(screen->refreshes, 1);
    EXPECT_TRUE(screen->header->isLoading());
    EXPECT_EQ(screen->table->contentInset().top, 60);
    EXPECT_EQ(screen->table->contentOffset().y, -60);
    // What a person sees: the header with its spinner over the list.
    std::string shown = outline();
    EXPECT_NE(shown.find("\"加载中...\""), std::string::npos) << shown;
    EXPECT_NE(shown.find("busy"), std::string::npos) << shown;
    // While loading, a second pull tells nobody.
    driver_.drag(screen->table, {0, 100});
    EXPECT_EQ(screen->refreshes, 1);
}

// The finger stays down for the whole test, so the text and arrow must follow the current
// distance: 80 is past the threshold, back at 50 is not. Releasing there refreshes nothing,
// although the pull had once gone far enough.
TEST_F(RefreshViewTest, StatusFollowsThePullBothWays) {
    driver_.drag(screen->table, {0, 80}, /*release=*/false);
    EXPECT_EQ(screen->header->refreshStatusLabel()->text(), "松开即刷新...");
    // The arrow is turned by 3.14, not by exact pi. The sine of 3.14 is about 0.0016, far outside
    // the tolerance from the near-zero sine of pi, so a change of the constant fails here.
    EXPECT_NEAR(screen->header->refreshArrowImageView()->transform().b, std::sin(3.14), 1e-12);
    screen->table->dragTo({0, 50});
    EXPECT_EQ(screen->header->refreshStatusLabel()->text(), "下拉可以刷新...");
    EXPECT_TRUE(screen->header->refreshArrowImageView()->transform().isIdentity());
    driver_.releaseDrag();
    EXPECT_EQ(screen->refreshes, 0);
}

TEST_F(RefreshViewTest, StoppingScrollsToTheTopAndStampsTheTime) {
    EXPECT_TRUE(driver_.pull());
    ASSERT_EQ(screen->refreshes, 1);
    // Scrolling down during the refresh drops the top inset.
    screen->table->setContentOffset({0, 10});
    EXPECT_EQ(screen->table->contentInset().top, 0);
    // During a refresh the top inset follows the part of the header still pulled into view: 60 at
    // offset -60, 30 at -30 and 0 once the list is scrolled down.
    screen->table->setContentOffset({0, -30});
    EXPECT_EQ(screen->table->contentInset().top, 30);
    // Moves the clock between pull and stop, so the stamp can match only if it is taken when
    // loading stops.
    clock_.advance(std::chrono::seconds(90));
    screen->header->stopLoading();
    EXPECT_FALSE(screen->header->isLoading());
    EXPECT_EQ(screen->table->contentOffset(), (Point{0, 0}));
    EXPECT_EQ(screen->table->contentInset(), EdgeInsets{});
    auto stamp = screen->header->refreshLastUpdatedTimeLabel();
    EXPECT_FALSE(stamp->isHidden());
    EXPECT_EQ(stamp->text(), "最后更新: " + formatDate(Date::now(), "MM'-'dd HH':'mm':'ss"));
    EXPECT_EQ(screen->header->refreshStatusLabel()->text(), "下拉可以刷新...");
    EXPECT_FALSE(screen->header->refreshIndicator()->isAnimating());
    EXPECT_EQ(screen->table->subviews().front(), screen->header);  // the lowest subview
}

// The footer sits at the end of the content, but never above the bottom edge of the table: 220
// points of rows put it at 416, and 1100 points put it at 1100.
TEST_F(RefreshViewTest, FooterFollowsTheEndOfTheList) {
    // 5 rows of 44: content 220 in a 416-point table.
    EXPECT_EQ(screen->footer->frame(), (Rect{0, 416, 320, 33}));
    screen->rows = 25;  // 1100 points
    screen->table->reloadData();
    driver_.settle();
    EXPECT_EQ(screen->footer->frame(), (Rect{0, 1100, 320, 33}));
}

TEST_F(RefreshViewTest, AShortListLoadsMoreOnAnyPullUpPastTheThreshold) {
    // E = 220 - 416 = -196: any positive offset is past E + 33.
    // Finger moves below the tap slop go straight to the table.
    auto dragBy = [&](double dy) {
        screen->table->beginDragging();
        screen->table->dragTo({0, dy});
        screen->table->endDragging();
        driver_.settle();
    };
    // Offset 0 is already past E + 33 = -163, so the distance alone would load here. The footer
    // also wants an offset above 0, which keeps a mere touch on a short list from loading; one
    // point upwards is then enough.
    dragBy(0);
    EXPECT_EQ(screen->loads, 0) << "a release at offset 0 loads nothing";
    dragBy(-1);
    EXPECT_EQ(screen->loads, 1);
    EXPECT_TRUE(screen->footer->isLoading());
    EXPECT_EQ(screen->footer->moreStatusLabel()->text(), "加载中...");
    driver_.drag(screen->table, {0, -50});
    EXPECT_EQ(screen->loads, 1) << "no second load while loading";
    screen->footer->stopLoading();
    EXPECT_EQ(screen->footer->moreStatusLabel()->text(), "上拉可以加载更多...");
}

TEST_F(RefreshViewTest, ALongListLoadsMoreOnlyPastThirtyThreePointsBeyondItsEnd) {
    screen->rows = 25;
    screen->table->reloadData();
    driver_.settle();
    // The offset at which the last row touches the bottom of the table, 684. Loading starts past
    // 684 + 33 = 717.
    const double e = 1100 - 416;
    screen->table->setContentOffset({0, e});
    driver_.settle();
    // Lands exactly on 717 and the text does not change, so this threshold is exclusive, unlike
    // the header's. The drag to -40 reaches 724 and passes it.
    driver_.drag(screen->table, {0, -33}, /*release=*/false);
    EXPECT_EQ(screen->footer->moreStatusLabel()->text(), "上拉可以加载更多...");
    std::string shown = outline();
    EXPECT_NE(shown.find("\"上拉可以加载更多...\""), std::string::npos) << shown;
    screen->table->dragTo({0, -40});
    EXPECT_EQ(screen->footer->moreStatusLabel()->text(), "松开加载更多...");
    driver_.releaseDrag();
    EXPECT_EQ(screen->loads, 1);
    // Loading holds the footer in view with a bottom inset.
    screen->table->setContentOffset({0, e + 10});
    EXPECT_EQ(screen->table->contentInset().bottom, 33);
    // Coming to rest near the end: the event screens do not forward loads too.
    screen->footer->stopLoading();
    // Two points short of the end still counts as near it. The load before has to be stopped
    // first, since a footer that is loading starts no second one.
    screen->table->setContentOffset({0, e - 2});
    screen->footer->scrollViewDidEndDecelerating(*screen->table);
    EXPECT_EQ(screen->loads, 2);
}

// The same two gestures given as typed commands. Between them the footer is stopped and the list
// put back to the top, so that the pull starts from offset 0. The command returns the screen as
// text, which is where the spinner's label is looked for.
TEST_F(RefreshViewTest, APersonPullsAndLoadsMoreFromTheTerminal) {
    screen->rows = 25;
    screen->table->reloadData();
    driver_.settle();
    driver_.runCommand("more");
    EXPECT_EQ(screen->loads, 1);
    EXPECT_TRUE(screen->footer->isLoading());
    screen->footer->stopLoading();
    screen->table->setContentOffset({0, 0});
    std::string after = driver_.runCommand("pull");
    EXPECT_NE(after.find("\"加载中...\""), std::string::npos) << after;
    EXPECT_EQ(screen->refreshes, 1);
}

TEST_F(RefreshViewTest, OwnerAndDelegateAreNotKeptAlive) {
    std::weak_ptr<TableView> table = screen->table;
    std::weak_ptr<ListScreen> weakScreen = screen;
    auto header = screen->header;
    // The window holds the table too, so it must let go before the screen is dropped. After that
    // only a strong pointer inside the header or footer could keep the table or the screen alive.
    // The header itself is held by the local copy.
    screen->table->removeFromSuperview();
    screen.reset();
    EXPECT_TRUE(weakScreen.expired());
    EXPECT_TRUE(table.expired());
    EXPECT_FALSE(header->owner());
    header->startLoading();  // with the owner gone: nothing to move, no crash
    header->stopLoading();
}

// A screen that leaves the forwarding to PullViews, as the list screens do.
class PulledScreen : public TableViewDataSource,
                     public TableViewDelegate,
                     public PullViews,
                     public RefreshViewDelegate,
                     public LoadMoreViewDelegate,
                     public std::enable_shared_from_this<PulledScreen> {
public:
    int refreshes = 0;
    std::shared_ptr<TableView> table = std::make_shared<TableView>(Rect{0, 64, 320, 416});

    // One object serves as delegate for both views. It must already be owned by a shared_ptr, and
    // being a separate call lets the test scroll before the views exist.
    void attach() { attachPullViews(table, shared_from_this(), shared_from_this()); }
    void detach() { detachPullViews(); }
    int numberOfRowsInSection(TableView&, int) override { return 5; }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView&, IndexPath) override {
        return std::make_shared<TableViewCell>();
    }
    void refreshViewDidCallBack() override {
        ++refreshes;
        // refreshView_ comes from PullViews and is set only between attach and detach; the
        // callback can come only from that view, so it is there when used.
        refreshView_->startLoading();
    }
};

// Both tables share one delegate, so scroll events of either reach the same screen, and PullViews
// has to tell them apart by the table it was attached to.
TEST_F(RefreshViewTest, PullViewsHearOnlyTheirOwnListAndNothingWhenGone) {
    auto pulled = std::make_shared<PulledScreen>();
    // Half the screen width each, so the two lists lie side by side and a drag on one cannot land
    // on the other.
    pulled->table->setFrame({0, 64, 160, 416});
    auto other = std::make_shared<TableView>(Rect{160, 64, 160, 416});
    for (const auto& t : {pulled->table, other}) {
        t->setDataSource(pulled);
        t->setDelegate(std::static_pointer_cast<TableViewDelegate>(pulled));
        window_->addSubview(t);
    }
    driver_.drag(pulled->table, {0, 80});  // before the views are made: nothing, no crash
    pulled->attach();
    driver_.settle();
    EXPECT_TRUE(pulled->moreView()->isHidden());
    EXPECT_EQ(pulled->moreView()->superview(), pulled->table);

    driver_.drag(other, {0, 80});
    EXPECT_EQ(pulled->refreshes, 0) << "a pull on another list";
    driver_.drag(pulled->table, {0, 60});
    EXPECT_EQ(pulled->refreshes, 1);
    pulled->stopPullViews();
    EXPECT_FALSE(pulled->refreshView()->isLoading());

    // The table keeps its delegate after this, so scroll events still arrive and have to be
    // ignored now that the views are gone.
    pulled->detach();
    driver_.drag(pulled->table, {0, 80});
    EXPECT_EQ(pulled->refreshes, 1);
    EXPECT_EQ(pulled->refreshView(), nullptr);
}

}  // namespace
}  // namespace widgettest
