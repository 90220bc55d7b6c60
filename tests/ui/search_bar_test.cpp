#include "platform/ui/search_bar.h"

#include <gtest/gtest.h>

#include "platform/ui/view_controller.h"
#include "ui_fixture.h"

namespace platform {
namespace {

using SearchBarTest = UITest;

class ShopList : public ViewController,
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
        auto self = std::static_pointer_cast<ShopList>(shared_from_this());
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
        results.clear();
        for (auto& shop : shops)
            if (shop.find(s) != std::string::npos) results.push_back(shop);
        return true;
    }
    int numberOfRowsInSection(TableView&, int) override { return static_cast<int>(results.size()); }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView&, IndexPath ip) override {
        auto c = std::make_shared<TableViewCell>();
        c->textLabel()->setText(results[static_cast<size_t>(ip.row)]);
        return c;
    }
};

TEST_F(SearchBarTest, LiveFilterSearchAndCancel) {
    auto screen = std::make_shared<ShopList>();
    window_->setRootViewController(screen);
    ASSERT_EQ(screen->bar->subviews().size(), 2u);
    EXPECT_EQ(screen->bar->subviews()[1], screen->bar->textField()) << "the text field is the second subview";

    EXPECT_TRUE(driver_.typeInto(ViewQuery::byPlaceholder("搜索"), "西湖"));
    EXPECT_TRUE(screen->search->isActive());
    EXPECT_EQ(screen->results, (std::vector<std::string>{"西湖醋鱼", "西湖藕粉"}));
    auto results = screen->search->searchResultsTableView();
    EXPECT_EQ(results->superview(), screen->view());
    EXPECT_EQ(results->frame().origin.y, 46) << "the results sit below the bar";
    EXPECT_EQ(results->visibleCells().size(), 2u);
    std::string outline = driver_.describe();
    EXPECT_NE(outline.find("\"西湖藕粉\""), std::string::npos) << outline;

    driver_.pressReturn();
    EXPECT_EQ(screen->journal, (std::vector<std::string>{"begin", "search 西湖"}));

    EXPECT_TRUE(driver_.tap(ViewQuery::byTitle("取消")));
    EXPECT_EQ(screen->journal.back(), "cancel");
    EXPECT_FALSE(screen->search->isActive());
    EXPECT_EQ(results->superview(), nullptr);
    EXPECT_FALSE(screen->bar->isFirstResponder());
    EXPECT_EQ(screen->bar->cancelButton()->superview(), nullptr);
}

}  // namespace
}  // namespace platform
