/*
 * Types into a search bar through the test driver and follows the text to the delegate, the live
 * filter and the results table. One screen object plays every role: typing makes it refill its
 * list of matches, and the results table then reads its rows from that same list. The second test
 * moves the bar into a table's header and checks the stacking order twice, in the subview list and
 * in a rendered pixel. Layout and results are read after the driver has acted or settled.
 */
#include "platform/ui/search_bar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "platform/ui/label.h"
#include "platform/ui/snapshot.h"
#include "platform/ui/table_view.h"
#include "platform/ui/view_controller.h"
#include "ui_fixture.h"

namespace platform {
namespace {

using SearchBarTest = UITest;

// The filter writes `results` and the table callbacks read it, so row count and cell text come
// from the same list. `journal` keeps only the begin, search and cancel callbacks; a change of
// text leaves no entry in it.
class SearchedShops : public ViewController,
                      public SearchBarDelegate,
                      public SearchDisplayDelegate,
                      public TableViewDataSource {
public:
    std::vector<std::string> shops{"西湖醋鱼", "龙井茶", "西湖藕粉"};
    std::vector<std::string> results;
    std::vector<std::string> journal;
    std::shared_ptr<SearchBar> bar;
    std::shared_ptr<SearchDisplayController> search;

    void viewDidLoad() override {
        // `shared_from_this` needs a `shared_ptr` that already owns the object, so this can't move
        // into the constructor, and the tests must create the screen with `make_shared`.
        auto self = std::static_pointer_cast<SearchedShops>(shared_from_this());
        bar = std::make_shared<SearchBar>(Rect{0, 0, 320, 46});
        bar->setPlaceholder("搜索");
        bar->setDelegate(self);
        view()->addSubview(bar);
        search = SearchDisplayController::create(bar, self);
        search->setDelegate(self);
        search->setSearchResultsDataSource(self);
    }
    void searchBarTextDidBeginEditing(SearchBar&) override { journal.push_back("begin"); }
    void searchBarSearchButtonClicked(SearchBar& b) override { journal.push_back("search " + b.text()); }
    void searchBarCancelButtonClicked(SearchBar&) override { journal.push_back("cancel"); }
    bool shouldReloadTableForSearchString(SearchDisplayController&, const std::string& s) override {
        // Each call filters afresh from `shops`; without the clear, matches for "西" would still be
        // there when "西湖" is looked up.
        results.clear();
        // `find` compares bytes and the matches keep the order of `shops`. An empty search string
        // is found at position 0 of every name, so it would list all the shops.
        for (auto& shop : shops)
            if (shop.find(s) != std::string::npos) results.push_back(shop);
        return true;
    }
    int numberOfRowsInSection(TableView&, int) override { return static_cast<int>(results.size()); }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView&, IndexPath ip) override {
        auto c = std::make_shared<TableViewCell>();
        // The row indexes `results` with no range check, so it must stay below the count that
        // `numberOfRowsInSection` gives from the same vector.
        c->textLabel()->setText(results[static_cast<size_t>(ip.row)]);
        return c;
    }
};

TEST_F(SearchBarTest, LiveFilterSearchAndCancel) {
    auto screen = std::make_shared<SearchedShops>();
    window_->setRootViewController(screen);
    // `bar` is made in `viewDidLoad`, so the view has to be loaded by now. The assertion also
    // guards the `[1]` on the next line.
    ASSERT_EQ(screen->bar->subviews().size(), 2u);
    EXPECT_EQ(screen->bar->subviews()[1], screen->bar->textField()) << "the text field is the second subview";

    EXPECT_TRUE(driver_.typeInto(ViewQuery::byPlaceholder("搜索"), "西湖"));
    EXPECT_TRUE(screen->search->isActive());
    EXPECT_EQ(screen->results, (std::vector<std::string>{"西湖醋鱼", "西湖藕粉"}));
    auto results = screen->search->searchResultsTableView();
    EXPECT_EQ(results->superview(), screen->view());
    // The bar starts at y 0 and is 46 high, so the results begin at 46.
    EXPECT_EQ(results->frame().origin.y, 46) << "the results sit below the bar";
    EXPECT_EQ(results->visibleCells().size(), 2u);
    std::string outline = driver_.describe();
    EXPECT_NE(outline.find("\"西湖藕粉\""), std::string::npos) << outline;

    driver_.pressReturn();
    // "begin" appears once although two characters were typed.
    EXPECT_EQ(screen->journal, (std::vector<std::string>{"begin", "search 西湖"}));

    EXPECT_TRUE(driver_.tap(ViewQuery::byTitle("取消")));
    EXPECT_EQ(screen->journal.back(), "cancel");
    EXPECT_FALSE(screen->search->isActive());
    EXPECT_EQ(results->superview(), nullptr);
    EXPECT_FALSE(screen->bar->isFirstResponder());
    EXPECT_EQ(screen->bar->cancelButton()->superview(), nullptr);
}

// A panel the screen shows over its list (a voice dialog) while text lands
// in the list's search field stays over the live filter's results, in the
// tree and in the picture.
TEST_F(SearchBarTest, APanelOverTheListStaysOverItsResults) {
    auto screen = std::make_shared<SearchedShops>();
    window_->setRootViewController(screen);
    window_->setBackgroundColor(Color::white());
    auto host = screen->view();
    auto list = std::make_shared<TableView>(host->bounds());
    // The bar leaves the screen's view to become the list's header, so the results now have a list
    // to be placed against.
    screen->bar->removeFromSuperview();
    list->setTableHeaderView(screen->bar);
    host->addSubview(list);
    auto panel = std::make_shared<View>(Rect{20, 100, 280, 200});
    panel->setBackgroundColor(Color::rgba(0.2, 0.2, 0.25));
    auto title = std::make_shared<Label>(Rect{10, 10, 260, 30});
    title->setText("正在获取结果");
    title->setTextColor(Color::white());
    title->setBackgroundColor(Color::clear());
    panel->addSubview(title);
    host->addSubview(panel);
    driver_.settle();

    // The text is set before the field has focus, so the results must also appear for text that
    // was already there when editing starts.
    screen->bar->setText("西湖");
    ASSERT_TRUE(screen->bar->becomeFirstResponder());
    driver_.settle();
    auto results = screen->search->searchResultsTableView();
    ASSERT_EQ(results->superview(), host);
    const auto& subs = host->subviews();
    // A view that is not among the subviews gets the index `subs.size()`, which is greater than
    // the panel's, so missing results fail the checks below.
    const auto index = [&](const std::shared_ptr<View>& v) {
        return std::find(subs.begin(), subs.end(), v) - subs.begin();
    };
    EXPECT_EQ(index(results), index(list) + 1) << "just over the list";
    EXPECT_LT(index(results), index(panel)) << "under the panel";
    auto picture = renderSnapshot(window_, 1);
    ASSERT_TRUE(picture);
    // The point is 2 in from the panel's left edge and 110 below the bottom of its title, so only
    // the panel's own background is sampled.
    const Point corner = panel->convertPointToView({2, 150}, nullptr);
    // Pixels lie row by row, four bytes each, and at scale 1 a point is one pixel, hence (y *
    // width + x) * 4.
    const std::uint8_t* p = &picture->pixels()[(static_cast<std::size_t>(corner.y) * picture->pixelWidth() +
                                                static_cast<std::size_t>(corner.x)) *
                                               4];
    // The panel's red is 0.2, and 0.2 * 255 = 51; the white window behind would give 255.
    EXPECT_EQ(p[0], 51) << "the panel's colour shows";
    EXPECT_TRUE(undrawnElements(window_, 1).empty()) << driver_.describe();
    // Typing on keeps it there.
    screen->bar->setText("西湖醋");
    driver_.settle();
    EXPECT_EQ(index(results), index(list) + 1);
}

}  // namespace
}  // namespace platform
