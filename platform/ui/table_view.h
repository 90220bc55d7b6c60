#pragma once
// A table view asks its data source for what it shows, and only in the
// layout pass: reloadData marks the table, and the next layout pass reads the
// counts and heights of every row, then builds cells for the rows that
// intersect the bounds. Scrolling marks the table again, so newly visible
// rows get cells in the next pass and rows that left go to the reuse queue.
//
// Selecting by touch: willSelectRow (may refuse or redirect), the previous
// selection is deselected (willDeselect/didDeselect), then the row is
// selected and didSelectRow is called. selectRow/deselectRow called by code
// tell the delegate nothing.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/scroll_view.h"
#include "platform/ui/table_view_cell.h"

namespace platform {

struct IndexPath {
    int section = 0;
    int row = 0;
    auto operator<=>(const IndexPath&) const = default;
};

class TableView;

enum class TableViewCellEditingStyle { None, Delete, Insert };

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual int numberOfSectionsInTableView(TableView&) { return 1; }
    virtual int numberOfRowsInSection(TableView&, int /*section*/) { return 0; }
    virtual std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView&, IndexPath) { return nullptr; }
    virtual std::optional<std::string> titleForHeaderInSection(TableView&, int) { return std::nullopt; }
    virtual std::optional<std::string> titleForFooterInSection(TableView&, int) { return std::nullopt; }
    virtual bool canEditRowAtIndexPath(TableView&, IndexPath) { return false; }
    virtual void commitEditingStyle(TableView&, TableViewCellEditingStyle, IndexPath) {}
};

// Virtual, so one screen can serve a table and a text view with one set of scroll callbacks.
class TableViewDelegate : public virtual ScrollViewDelegate {
public:
    // nullopt: the table's rowHeight (and section heights).
    virtual std::optional<double> heightForRowAtIndexPath(TableView&, IndexPath) { return std::nullopt; }
    virtual std::optional<double> heightForHeaderInSection(TableView&, int) { return std::nullopt; }
    virtual std::optional<double> heightForFooterInSection(TableView&, int) { return std::nullopt; }
    virtual std::shared_ptr<View> viewForHeaderInSection(TableView&, int) { return nullptr; }
    virtual std::shared_ptr<View> viewForFooterInSection(TableView&, int) { return nullptr; }
    virtual void willDisplayCell(TableView&, TableViewCell&, IndexPath) {}
    // Returns the row to select, or nullopt to refuse.
    virtual std::optional<IndexPath> willSelectRowAtIndexPath(TableView&, IndexPath ip) { return ip; }
    virtual void didSelectRowAtIndexPath(TableView&, IndexPath) {}
    virtual std::optional<IndexPath> willDeselectRowAtIndexPath(TableView&, IndexPath ip) { return ip; }
    virtual void didDeselectRowAtIndexPath(TableView&, IndexPath) {}
    virtual void accessoryButtonTappedForRowWithIndexPath(TableView&, IndexPath) {}
    virtual TableViewCellEditingStyle editingStyleForRowAtIndexPath(TableView&, IndexPath) {
        return TableViewCellEditingStyle::Delete;
    }
};

class TableView : public ScrollView {
public:
    enum class Style { Plain, Grouped };
    enum class ScrollPosition { None, Top, Middle, Bottom };
    enum class SeparatorStyle { None, SingleLine, SingleLineEtched };

    explicit TableView(const Rect& frame = {}, Style style = Style::Plain);
    ~TableView() override;
    std::string className() const override { return "TableView"; }

    Style style() const { return style_; }
    std::shared_ptr<TableViewDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(std::weak_ptr<TableViewDataSource> d);
    std::shared_ptr<TableViewDelegate> delegate() const;
    // Also the scroll view's delegate.
    void setDelegate(const std::weak_ptr<TableViewDelegate>& d);

    double rowHeight() const { return rowHeight_; }
    void setRowHeight(double h) {
        rowHeight_ = h;
        reloadData();
    }
    double sectionHeaderHeight() const { return headerHeight_; }
    void setSectionHeaderHeight(double h) {
        headerHeight_ = h;
        reloadData();
    }
    double sectionFooterHeight() const { return footerHeight_; }
    void setSectionFooterHeight(double h) {
        footerHeight_ = h;
        reloadData();
    }
    std::shared_ptr<View> tableHeaderView() const { return tableHeader_; }
    void setTableHeaderView(std::shared_ptr<View> v);
    std::shared_ptr<View> tableFooterView() const { return tableFooter_; }
    void setTableFooterView(std::shared_ptr<View> v);
    SeparatorStyle separatorStyle() const { return separatorStyle_; }
    void setSeparatorStyle(SeparatorStyle s) { separatorStyle_ = s; }
    std::optional<Color> separatorColor() const { return separatorColor_; }
    void setSeparatorColor(std::optional<Color> c) { separatorColor_ = c; }
    bool allowsSelection() const { return allowsSelection_; }
    void setAllowsSelection(bool a) { allowsSelection_ = a; }
    bool allowsMultipleSelection() const { return multipleSelection_; }
    void setAllowsMultipleSelection(bool a) { multipleSelection_ = a; }
    bool isEditing() const { return editing_; }
    void setEditing(bool e, bool animated = false);
    std::shared_ptr<View> backgroundView() const { return backgroundView_; }
    void setBackgroundView(std::shared_ptr<View> v);

    // Marks the table; the data source is asked in the next layout pass.
    void reloadData();
    // These change the data and reload (no row animations here).
    void reloadRowsAtIndexPaths(const std::vector<IndexPath>&) { reloadData(); }
    void insertRowsAtIndexPaths(const std::vector<IndexPath>&) { reloadData(); }
    void deleteRowsAtIndexPaths(const std::vector<IndexPath>&) { reloadData(); }
    void reloadSections(const std::vector<int>&) { reloadData(); }
    void beginUpdates() {}
    void endUpdates() { reloadData(); }

    int numberOfSections();
    int numberOfRowsInSection(int section);
    Rect rectForRowAtIndexPath(IndexPath ip);
    Rect rectForSection(int section);
    Rect rectForHeaderInSection(int section);
    std::optional<IndexPath> indexPathForRowAtPoint(Point p);
    std::optional<IndexPath> indexPathForCell(const TableViewCell* cell) const;
    // The cell of a visible row, else nullptr.
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(IndexPath ip) const;
    // In row order.
    std::vector<std::shared_ptr<TableViewCell>> visibleCells() const;
    std::vector<IndexPath> indexPathsForVisibleRows() const;
    Rect rectForFooterInSection(int section);
    // The header or footer view of a section while it shows, else nullptr.
    std::shared_ptr<View> headerViewForSection(int section) const;
    std::shared_ptr<View> footerViewForSection(int section) const;

    std::shared_ptr<TableViewCell> dequeueReusableCellWithIdentifier(const std::string& identifier);

    std::optional<IndexPath> indexPathForSelectedRow() const;
    std::vector<IndexPath> indexPathsForSelectedRows() const { return {selected_.begin(), selected_.end()}; }
    void selectRowAtIndexPath(std::optional<IndexPath> ip, bool animated, ScrollPosition position);
    void deselectRowAtIndexPath(IndexPath ip, bool animated);
    void scrollToRowAtIndexPath(IndexPath ip, ScrollPosition position, bool animated);

    // A touch ended on this row (cells call it; the driver through touches).
    void userSelectedRow(IndexPath ip);
    // The accessory button of a row was tapped.
    void userTappedAccessory(IndexPath ip);

    void layoutSubviews() override;

private:
    // The header or footer in `slot` replaced by `v`; the row geometry is redone.
    void replaceEndView(std::shared_ptr<View>& slot, std::shared_ptr<View> v);
    struct SectionGeometry {
        double headerTop = 0, headerHeight = 0, footerTop = 0, footerHeight = 0;
        std::vector<double> rowTops, rowHeights;
        std::optional<std::string> headerTitle, footerTitle;
    };
    void computeGeometry();
    // The first row of `g` whose bottom lies below `y` (the row count if none).
    static size_t firstRowEndingBelow(const SectionGeometry& g, double y);
    // Shows, moves or drops the header or footer view of a section for the layout pass.
    void placeSectionView(std::map<int, std::shared_ptr<View>>& views, int section, const Rect& rect, bool header,
                          const std::optional<std::string>& title);
    void ensureGeometry();
    void enqueue(const std::shared_ptr<TableViewCell>& cell);
    void setCellSelected(IndexPath ip, bool selected);

    Style style_;
    std::weak_ptr<TableViewDataSource> dataSource_;
    double rowHeight_ = 44, headerHeight_, footerHeight_;
    std::shared_ptr<View> tableHeader_, tableFooter_, backgroundView_;
    SeparatorStyle separatorStyle_ = SeparatorStyle::SingleLine;
    std::optional<Color> separatorColor_;
    bool allowsSelection_ = true, multipleSelection_ = false, editing_ = false;

    bool needsReload_ = true;
    bool geometryValid_ = false;
    std::vector<SectionGeometry> sections_;
    std::map<IndexPath, std::shared_ptr<TableViewCell>> visible_;
    std::map<int, std::shared_ptr<View>> headers_, footers_;
    // Cells that left, by identifier. A pass never takes more of them than it
    // shows rows, so the queue keeps at most as many cells as the table ever
    // showed at once: a data source that makes every cell anew (and never
    // takes one back) would otherwise add a screenful at each reload.
    std::map<std::string, std::vector<std::shared_ptr<TableViewCell>>> reuse_;
    std::size_t queued_ = 0;
    std::size_t mostVisible_ = 0;
    std::vector<IndexPath> selected_;
};

}  // namespace platform
