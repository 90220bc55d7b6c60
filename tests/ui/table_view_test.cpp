/*
 * Checks a table view from its data source and delegate outwards: when it asks for cells, how it
 * reuses them, where rows and footers lie, and which callbacks a tap or drag sets off. Reloading
 * or scrolling only prepares work, and cells and footers are built when the driver settles the
 * window, so most checks come after a settle. The data sources count or log what they are asked,
 * and the tests compare those records with positions worked out from the row heights. The last
 * test watches the heap over many reloads.
 */
#include <gtest/gtest.h>

#include "platform/ui/table_view.h"
#include "tests/support/allocation_meter.h"
#include "ui_fixture.h"

namespace platform {
namespace {

using TableViewTest = UITest;

// Data source and delegate in one, with a single journal for selection and scrolling, so tests can
// check the order between different callbacks. Scrolling also writes to it, so a test that looks
// at one action clears it first.
class Rows : public TableViewDataSource, public TableViewDelegate {
public:
    int count = 100;
    // The gap between the two is the number of reused cells: every request counts as asked, but
    // only those that found the queue empty count as made.
    int cellsAsked = 0, cellsMade = 0;
    std::vector<std::string> journal;
    std::optional<IndexPath> refuse;

    int numberOfRowsInSection(TableView&, int) override { return count; }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& t, IndexPath ip) override {
        ++cellsAsked;
        // The identifier must match the one given to the constructor below, or no cell would ever
        // come back from the queue.
        auto cell = t.dequeueReusableCellWithIdentifier("row");
        if (!cell) {
            cell = std::make_shared<TableViewCell>(TableViewCell::Style::Subtitle, "row");
            ++cellsMade;
        }
        // Both texts are set on every request, because a reused cell still carries those of the
        // row it showed before.
        cell->textLabel()->setText("shop " + std::to_string(ip.row));
        cell->detailTextLabel()->setText("address " + std::to_string(ip.row));
        return cell;
    }
    std::optional<double> heightForRowAtIndexPath(TableView&, IndexPath ip) override {
        // Only the first row has a height of its own. An empty answer leaves the table's default,
        // 44 in these tests, so row k > 0 starts at 100 + 44 * (k - 1).
        return ip.row == 0 ? std::optional<double>(100) : std::nullopt;
    }
    std::optional<IndexPath> willSelectRowAtIndexPath(TableView&, IndexPath ip) override {
        journal.push_back("will select " + std::to_string(ip.row));
        // An empty answer stops the selection, so neither "did select" nor a deselection of the
        // current row follows.
        if (refuse && *refuse == ip) return std::nullopt;
        return ip;
    }
    void didSelectRowAtIndexPath(TableView&, IndexPath ip) override {
        journal.push_back("did select " + std::to_string(ip.row));
    }
    void didDeselectRowAtIndexPath(TableView&, IndexPath ip) override {
        journal.push_back("did deselect " + std::to_string(ip.row));
    }
    void scrollViewDidScroll(ScrollView& s) override {
        // The cast drops the fraction, so the journal holds whole points.
        journal.push_back("scroll " + std::to_string(static_cast<int>(s.contentOffset().y)));
    }
    void scrollViewWillBeginDragging(ScrollView&) override { journal.push_back("begin drag"); }
    void scrollViewDidEndDragging(ScrollView& s, bool decelerate) override {
        journal.push_back(std::string("end drag") + (decelerate ? " decelerate" : ""));
        // What a pull-to-refresh header does when let go far enough.
        if (s.contentOffset().y <= -65) s.setContentInset({60, 0, 0, 0});
    }
    void scrollViewWillBeginDecelerating(ScrollView&) override { journal.push_back("begin decelerate"); }
    void scrollViewDidEndDecelerating(ScrollView&) override { journal.push_back("end decelerate"); }
};

// Holds the table together with its data source, so a test that unpacks both keeps both alive to
// its end.
struct TableSetup {
    std::shared_ptr<TableView> table;
    std::shared_ptr<Rows> rows;
};

// Puts a 460-point-high table into the window without settling, so the caller can still look at it
// before its first layout pass.
TableSetup makeTable(const std::shared_ptr<Window>& window) {
    TableSetup s;
    s.table = std::make_shared<TableView>(Rect{0, 20, 320, 460});
    s.rows = std::make_shared<Rows>();
    s.table->setDataSource(s.rows);
    s.table->setDelegate(s.rows);
    window->addSubview(s.table);
    return s;
}

TEST_F(TableViewTest, CellsAreBuiltForVisibleRowsInTheLayoutPassOnly) {
    auto [table, rows] = makeTable(window_);
    table->reloadData();
    EXPECT_EQ(rows->cellsAsked, 0) << "nothing is asked before the layout pass";
    driver_.settle();
    // Row k > 0 starts at 56 + 44k: rows 0..9 reach into the 460 points.
    EXPECT_EQ(rows->cellsAsked, 10);
    // One row of 100 and 99 of 44 make 4456: the full height is known although only ten cells
    // exist.
    EXPECT_EQ(table->contentSize().height, 100 + 99 * 44);
    ASSERT_EQ(table->indexPathsForVisibleRows().size(), 10u);
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 1})->frame(), Rect(0, 100, 320, 44));
    // Row 10 starts at 56 + 440 = 496, below the 460 points in view, so it has no cell.
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 10}), nullptr);

    // Scrolling reuses the cells that left.
    table->setContentOffset({0, 44 * 20});
    driver_.settle();
    // Rows 18..29 show: ten reused cells, two new ones.
    EXPECT_EQ(rows->cellsMade, 12);
    // The view now covers 880 to 1340. Row 17 ends at 848 and row 18 at 892, so 18 is the first in
    // sight; row 29 starts at 1332 and is the last.
    EXPECT_EQ(table->indexPathsForVisibleRows().front(), (IndexPath{0, 18}));
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 18})->textLabel()->text(), "shop 18");
    // Further down, the twelve that left serve the next twelve rows.
    table->setContentOffset({0, 44 * 40});
    driver_.settle();
    // Offset 1760 shows rows 38 to 49, twelve again and none shared with 18 to 29, so every cell
    // needed is one that just left.
    EXPECT_EQ(rows->cellsMade, 12);

    // reloadData asks again, in the next pass.
    rows->count = 2;
    int asked = rows->cellsAsked;
    table->reloadData();
    // `reloadData` by itself asks for nothing; the count may change only in the pass that follows.
    EXPECT_EQ(rows->cellsAsked, asked);
    table->setContentOffset({0, 0});
    driver_.settle();
    EXPECT_EQ(table->visibleCells().size(), 2u);
    // Two rows are left, 100 + 44 = 144.
    EXPECT_EQ(table->contentSize().height, 144);
}

TEST_F(TableViewTest, SelectingRowsByTouch) {
    auto [table, rows] = makeTable(window_);
    driver_.settle();
    EXPECT_TRUE(driver_.selectRow({0, 2}));
    EXPECT_TRUE(driver_.selectRow({0, 3}));
    // The new row is asked about first, and the old one is let go only once that is granted, just
    // before the new row is reported.
    EXPECT_EQ(rows->journal, (std::vector<std::string>{"will select 2", "did select 2", "will select 3",
                                                       "did deselect 2", "did select 3"}));
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 3}));
    EXPECT_TRUE(table->cellForRowAtIndexPath({0, 3})->isSelected());

    rows->journal.clear();
    rows->refuse = IndexPath{0, 4};
    driver_.selectRow({0, 4});
    // Row 3 stays selected after the refusal, which is why it is deselected by hand next.
    EXPECT_EQ(rows->journal, (std::vector<std::string>{"will select 4"}));
    table->deselectRowAtIndexPath({0, 3}, true);
    EXPECT_FALSE(table->indexPathForSelectedRow());

    // A row far down is scrolled to first.
    rows->journal.clear();
    rows->refuse.reset();
    EXPECT_TRUE(driver_.selectRow({0, 60}));
    // Only the last entry is compared, because bringing row 60 into view writes scroll entries
    // first.
    EXPECT_EQ(rows->journal.back(), "did select 60");
    driver_.setFailureHandler([](const std::string&) {});
    // With 100 rows the last one is 99, so this index is one past the end.
    EXPECT_FALSE(driver_.selectRow({0, 100}));
}

TEST_F(TableViewTest, DraggingRunsTheScrollDelegateSequence) {
    auto [table, rows] = makeTable(window_);
    driver_.settle();
    // Pull down past the top, let go: the delegate widens the inset, the table settles on it.
    EXPECT_TRUE(driver_.drag(table, {0, 80}));
    // The finger covers its 80 points in two steps of 40, and pulling down makes the offset
    // negative. Letting go at -80 widens the top inset to 60, so the table runs back to -60 and
    // not to 0.
    EXPECT_EQ(rows->journal, (std::vector<std::string>{"begin drag", "scroll -40", "scroll -80", "end drag decelerate",
                                                       "begin decelerate", "scroll -60", "end decelerate"}));
    EXPECT_FALSE(table->isDragging());
    EXPECT_FALSE(table->isDecelerating());

    // An upward drag within range stops where the finger stops.
    table->setContentInset({});
    rows->journal.clear();
    EXPECT_TRUE(driver_.drag(table, {0, -200}));
    EXPECT_EQ(rows->journal.back(), "end drag");
    // The table still rests at -60 after the inset is cleared, and 200 points upwards bring it to
    // 140. That lies within the range, so there is no deceleration.
    EXPECT_EQ(table->contentOffset().y, 140);

    // Programmatic changes report too; a fling settles inside the range.
    rows->journal.clear();
    table->setContentOffset({0, 10});
    // Setting the offset reports one scroll and none of the drag callbacks.
    EXPECT_EQ(rows->journal, (std::vector<std::string>{"scroll 10"}));
    driver_.drag(table, {0, -100}, true, {0, 100000});
    // The huge speed would carry the table far past its end, so stopping exactly at the limit
    // shows that the fling is held to the range.
    EXPECT_EQ(table->contentOffset().y, table->scrollableRange().maxY());

    // The terminal's "pull" is the same pull down past the top and let go.
    table->setContentOffset({0, 0});
    // Setting the offset back to 0 has just written a scroll entry, which must not come before
    // "begin drag".
    rows->journal.clear();
    EXPECT_NE(driver_.runCommand("pull").find("table"), std::string::npos);
    // Taking the first four entries needs at least four; on a shorter journal `begin() + 4` would
    // point past the end.
    ASSERT_GE(rows->journal.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(rows->journal.begin(), rows->journal.begin() + 4),
              (std::vector<std::string>{"begin drag", "scroll -40", "scroll -80", "end drag decelerate"}));
}

TEST_F(TableViewTest, MissingCellBecomesAnEmptyRow) {
    // Promises one row but does not override the cell callback, so the table gets the base class's
    // answer and must still show something for that row.
    struct Broken : TableViewDataSource {
        int numberOfRowsInSection(TableView&, int) override { return 1; }
    };
    auto broken = std::make_shared<Broken>();
    auto table = std::make_shared<TableView>(Rect{0, 0, 320, 200});
    table->setDataSource(broken);
    window_->addSubview(table);
    driver_.settle();
    EXPECT_EQ(table->visibleCells().size(), 1u);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// Two short sections: one footer a view of the delegate's, one a title.
class Sections : public TableViewDataSource, public TableViewDelegate {
public:
    // Kept as a member so the test can check that the table uses this very view and not a copy of
    // it.
    std::shared_ptr<View> customFooter = std::make_shared<View>();
    int footersAsked = 0;
    int numberOfSectionsInTableView(TableView&) override { return 2; }
    int numberOfRowsInSection(TableView&, int) override { return 2; }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView&, IndexPath) override {
        return std::make_shared<TableViewCell>();
    }
    // Only section 1 has a title, and it names no height, so its footer gets the default of 22.
    // Section 0 is the other way round: no title, but a view and a height of 30.
    std::optional<std::string> titleForFooterInSection(TableView&, int s) override {
        return s == 1 ? std::optional<std::string>("2 shops") : std::nullopt;
    }
    std::optional<double> heightForFooterInSection(TableView&, int s) override {
        return s == 0 ? std::optional<double>(30) : std::nullopt;
    }
    std::shared_ptr<View> viewForFooterInSection(TableView&, int s) override {
        // Counts every request, including those for section 1 that are answered with null.
        ++footersAsked;
        return s == 0 ? customFooter : nullptr;
    }
};

TEST_F(TableViewTest, SectionFootersAreAskedForAndPlacedBelowTheirRows) {
    auto table = std::make_shared<TableView>(Rect{0, 0, 320, 400});
    auto sections = std::make_shared<Sections>();
    table->setDataSource(sections);
    table->setDelegate(sections);
    window_->addSubview(table);
    driver_.settle();
    // Section 0: rows 0..88, footer 88..118; section 1: rows 118..206, titled footer of 22.
    EXPECT_EQ(table->rectForFooterInSection(0), (Rect{0, 88, 320, 30}));
    // Section 1 starts below the first footer, at 118, and its two rows take 88, so its footer
    // lies at 206. The content ends at 206 + 22 = 228.
    EXPECT_EQ(table->rectForFooterInSection(1), (Rect{0, 206, 320, 22}));
    EXPECT_EQ(table->contentSize().height, 228);
    ASSERT_EQ(table->footerViewForSection(0), sections->customFooter);
    EXPECT_EQ(sections->customFooter->frame(), (Rect{0, 88, 320, 30}));
    // The cast gives null for anything but a label, so the assertion also checks what kind of view
    // the table makes for a title.
    auto titled = std::dynamic_pointer_cast<Label>(table->footerViewForSection(1));
    ASSERT_TRUE(titled);
    EXPECT_EQ(titled->text(), "2 shops");
    EXPECT_NE(driver_.describe().find("\"2 shops\""), std::string::npos);
    // Scrolled out of sight, a footer leaves the table; back in sight it is asked for again.
    int asked = sections->footersAsked;
    // The content is 228 high in a table of 400, so it is enlarged to give room to scroll. At
    // offset 150 the first footer, which ends at 118, is out of sight.
    table->setContentSize({320, 2000});
    table->setContentOffset({0, 150});
    driver_.settle();
    EXPECT_EQ(table->footerViewForSection(0), nullptr);
    EXPECT_EQ(sections->customFooter->superview(), nullptr);
    table->setContentOffset({0, 0});
    driver_.settle();
    EXPECT_EQ(table->footerViewForSection(0), sections->customFooter);
    EXPECT_GT(sections->footersAsked, asked);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// Three sections of rows of 0, 10, 25 and 40 points (section 1 has none), with headers.
class Uneven : public TableViewDataSource, public TableViewDelegate {
public:
    int numberOfSectionsInTableView(TableView&) override { return 3; }
    // Section 1 has only a header, so the search for visible rows has to step across a section
    // without any.
    int numberOfRowsInSection(TableView&, int s) override { return s == 1 ? 0 : 60; }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView&, IndexPath) override {
        return std::make_shared<TableViewCell>();
    }
    std::optional<std::string> titleForHeaderInSection(TableView&, int s) override { return "s" + std::to_string(s); }
    std::optional<double> heightForRowAtIndexPath(TableView&, IndexPath ip) override {
        static constexpr double kHeights[] = {0, 10, 25, 40, 0, 0, 10};
        // The list repeats every seven rows and starts at the section's number, so section 0 opens
        // with heights 0, 10, 25 and section 2 with 25, 40, 0. Two zeros in a row give neighbours
        // that share one edge, the hardest case for finding the first and last visible row.
        return kHeights[(ip.row + ip.section) % 7];
    }
};

TEST_F(TableViewTest, VisibleRowsAndHitRowsAreThoseWhoseRectanglesMeetTheBounds) {
    auto table = std::make_shared<TableView>(Rect{0, 0, 320, 97});
    auto uneven = std::make_shared<Uneven>();
    table->setDataSource(uneven);
    table->setDelegate(uneven);
    window_->addSubview(table);
    driver_.settle();
    // Read after the settle, when the table has laid itself out; it sets how far the loop below
    // scrolls. The step of 2.5 is exact in binary, so adding it up does not drift off the row
    // edges.
    const double height = table->contentSize().height;
    // Offsets on row edges, inside rows and past both ends.
    for (double y = -120; y < height + 20; y += 2.5) {
        SCOPED_TRACE(y);
        table->setContentOffset({0, y});
        driver_.settle();
        // The expected rows come from going through every row and testing its rectangle, so the
        // table's answer is compared with a plain full scan.
        std::vector<IndexPath> expected;
        std::optional<IndexPath> hit;
        // The probe is in content coordinates, 33 points below the top of the 97 in view. At the
        // first offset, -120, it is at -87, above all rows.
        const Point probe{5, y + 33};
        for (int s = 0; s < table->numberOfSections(); ++s)
            for (int r = 0; r < table->numberOfRowsInSection(s); ++r) {
                Rect rr = table->rectForRowAtIndexPath({s, r});
                // A scroll view's bounds start at its content offset, so rows and bounds can be
                // compared directly.
                if (rr.intersects(table->bounds())) expected.push_back({s, r});
                // The first row that contains the point is kept. Outside all rows, as on a header,
                // `hit` stays empty and the table must give an empty answer too.
                if (!hit && rr.contains(probe)) hit = IndexPath{s, r};
            }
        ASSERT_EQ(table->indexPathsForVisibleRows(), expected);
        ASSERT_EQ(table->indexPathForRowAtPoint(probe), hit);
    }
}

// A menu that builds its few cells anew at each reload and never takes one
// back (as the more tab does each time it shows): the cells that left stay no
// longer than a reuse could want them, so what is alive after 2,000 reloads
// is what was alive after 200.
TEST_F(TableViewTest, CellsNeverTakenBackDoNotPileUpInTheReuseQueue) {
    if (!testsupport::AllocationMeter::available()) GTEST_SKIP() << "the heap meter needs a sanitizer build";
    // Makes a cell with an identifier on every request and never dequeues one, so each reload
    // sends eight cells towards the reuse queue and takes none out.
    struct FreshCells : TableViewDataSource {
        int numberOfRowsInSection(TableView&, int) override { return 8; }
        std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView&, IndexPath ip) override {
            auto cell = std::make_shared<TableViewCell>(TableViewCell::Style::Default, "menu");
            cell->textLabel()->setText("entry " + std::to_string(ip.row));
            return cell;
        }
    };
    auto table = std::make_shared<TableView>(Rect{0, 20, 320, 460});
    auto rows = std::make_shared<FreshCells>();
    table->setDataSource(rows);
    window_->addSubview(table);
    driver_.settle();
    ASSERT_EQ(table->visibleCells().size(), 8u);

    testsupport::AllocationMeter meter;
    // The settle belongs inside the loop: reloading only marks the table, so without it many
    // reloads would end in a single layout pass and hardly any cells would be made.
    auto reload = [&](int times) {
        for (int i = 0; i < times; ++i) {
            table->reloadData();
            driver_.settle();
        }
    };
    reload(200);
    // The first 200 reloads let the queue and other caches reach their lasting size, so the second
    // reading shows only further growth.
    const long long after200 = meter.heldBytes();
    reload(1800);
    const long long after2000 = meter.heldBytes();
    // The 1,800 reloads in between make 14,400 cells. The 16 KiB allowed comes to little more than
    // one byte for each, so keeping even a small part of them would break the limit.
    EXPECT_LE(after2000, after200 + 16 * 1024) << "after 200 reloads: " << after200 << " bytes";
    EXPECT_EQ(table->visibleCells().size(), 8u);
    // A data source that does take cells back still gets the ones that left.
    EXPECT_TRUE(table->dequeueReusableCellWithIdentifier("menu"));
}

}  // namespace
}  // namespace platform
