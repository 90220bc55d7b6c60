/*
 * Lays out a scrolling list of sections and rows, keeping cells just for the rows that meet the
 * bounds. Setters mark the rows or the geometry as stale, and layoutSubviews does the work in a
 * fixed order: drop old cells, measure, recycle the cells that left, then build the missing ones.
 * The geometry queries measure on demand, so they can call the data source and delegate before any
 * layout pass. Leaving cells pass through a queue from which the data source may take them back
 * while it builds new rows. Selection is stored by index path rather than in cells, so it survives
 * scrolling but not a reload.
 */
#include "platform/ui/table_view.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/log.h"

namespace platform {

// The two default heights are read differently later: a plain section uses them only when it has a
// title, a grouped one uses them as spacing even without one.
TableView::TableView(const Rect& frame, Style style)
    : ScrollView(frame),
      style_(style),
      headerHeight_(style == Style::Plain ? 22 : 10),
      footerHeight_(style == Style::Plain ? 22 : 10) {
    setAlwaysBounceVertical(true);
    setBackgroundColor(style == Style::Plain ? Color::white() : Color::rgba(0.77, 0.8, 0.83));
}

TableView::~TableView() = default;

void TableView::setDataSource(std::weak_ptr<TableViewDataSource> d) {
    dataSource_ = std::move(d);
    reloadData();
}

// The table delegate has no field of its own: it is the scroll view's delegate cast back. The cast
// must be dynamic because TableViewDelegate derives virtually from ScrollViewDelegate. A delegate
// that handles scrolling alone gives nullptr, so callers check the result.
std::shared_ptr<TableViewDelegate> TableView::delegate() const {
    return std::dynamic_pointer_cast<TableViewDelegate>(ScrollView::delegate());
}

// Reloads because heights, header views and footer views come from the delegate, so those of the
// previous one no longer apply. An expired pointer clears the delegate.
void TableView::setDelegate(const std::weak_ptr<TableViewDelegate>& d) {
    ScrollView::setDelegate(std::weak_ptr<ScrollViewDelegate>(d.lock()));
    reloadData();
}

void TableView::setTableHeaderView(std::shared_ptr<View> v) { replaceEndView(tableHeader_, std::move(v)); }

void TableView::setTableFooterView(std::shared_ptr<View> v) { replaceEndView(tableFooter_, std::move(v)); }

// Invalidates the geometry without asking for a reload: the next pass counts and measures the rows
// again, but visible cells and the selection are kept and the cells just move. Passing nullptr
// removes the view and its height.
void TableView::replaceEndView(std::shared_ptr<View>& slot, std::shared_ptr<View> v) {
    if (slot) slot->removeFromSuperview();
    slot = std::move(v);
    if (slot) addSubview(slot);
    geometryValid_ = false;
    setNeedsLayout();
}

void TableView::setBackgroundView(std::shared_ptr<View> v) {
    if (backgroundView_) backgroundView_->removeFromSuperview();
    backgroundView_ = std::move(v);
    // Index 0 puts the view behind the cells and section views. It adds no height, so the geometry
    // stays valid.
    if (backgroundView_) insertSubview(backgroundView_, 0);
    setNeedsLayout();
}

void TableView::setEditing(bool e, bool animated) {
    editing_ = e;
    // Reaches just the rows that have cells now; the others get the state from editing_ when
    // layoutSubviews builds them.
    for (auto& [ip, cell] : visible_) cell->setEditing(e, animated);
}

// Several calls before the next pass cost one reload. Until that pass the old cells stay in
// visible_, while a geometry query already answers with the new counts.
void TableView::reloadData() {
    needsReload_ = true;
    geometryValid_ = false;
    setNeedsLayout();
}

// Walks the sections from top to bottom with a running y, storing the top and height of each part.
// For example, a 50 point table header and a plain titled section with two 44 point rows give a
// header at 50, rows at 72 and 116 and a footer at 160.
void TableView::computeGeometry() {
    auto ds = dataSource();
    auto dl = delegate();
    sections_.clear();
    // Without a data source there are no sections, yet the table header and footer still count
    // towards the content height. Negative counts are taken as zero.
    int n = ds ? std::max(0, ds->numberOfSectionsInTableView(*this)) : 0;
    double y = tableHeader_ ? tableHeader_->frame().size.height : 0;
    for (int s = 0; s < n; ++s) {
        SectionGeometry g;
        g.headerTitle = ds->titleForHeaderInSection(*this, s);
        g.footerTitle = ds->titleForFooterInSection(*this, s);
        std::optional<double> hh = dl ? dl->heightForHeaderInSection(*this, s) : std::nullopt;
        // A height from the delegate wins, even zero, which hides the header. Otherwise a grouped
        // header with a title gets 35 points on top of the spacing, 45 by default, and one without
        // a title keeps the bare 10.
        if (hh)
            g.headerHeight = std::max(0.0, *hh);
        else if (style_ == Style::Grouped)
            g.headerHeight = g.headerTitle ? headerHeight_ + 35 : headerHeight_;
        else
            g.headerHeight = g.headerTitle ? headerHeight_ : 0;
        g.headerTop = y;
        y += g.headerHeight;
        int rows = std::max(0, ds->numberOfRowsInSection(*this, s));
        for (int r = 0; r < rows; ++r) {
            std::optional<double> rh = dl ? dl->heightForRowAtIndexPath(*this, {s, r}) : std::nullopt;
            double h = std::max(0.0, rh.value_or(rowHeight_));
            g.rowTops.push_back(y);
            g.rowHeights.push_back(h);
            y += h;
        }
        std::optional<double> fh = dl ? dl->heightForFooterInSection(*this, s) : std::nullopt;
        if (fh)
            g.footerHeight = std::max(0.0, *fh);
        else if (style_ == Style::Grouped)
            g.footerHeight = footerHeight_;
        else
            g.footerHeight = g.footerTitle ? footerHeight_ : 0;
        g.footerTop = y;
        y += g.footerHeight;
        sections_.push_back(std::move(g));
    }
    if (tableFooter_) y += tableFooter_->frame().size.height;
    // Set before the content size changes, so a geometry query made from inside that call does not
    // start the measuring again.
    geometryValid_ = true;
    setContentSize({bounds().size.width, y});
}

void TableView::ensureGeometry() {
    if (!geometryValid_) computeGeometry();
}

int TableView::numberOfSections() {
    ensureGeometry();
    return static_cast<int>(sections_.size());
}

int TableView::numberOfRowsInSection(int section) {
    ensureGeometry();
    if (section < 0 || section >= static_cast<int>(sections_.size())) return 0;
    return static_cast<int>(sections_[static_cast<size_t>(section)].rowTops.size());
}

// An unknown section or row gives an empty rectangle instead of failing. The width is read from
// the bounds at each call, so a resized table needs no new measuring for it.
Rect TableView::rectForRowAtIndexPath(IndexPath ip) {
    ensureGeometry();
    if (ip.section < 0 || ip.section >= static_cast<int>(sections_.size())) return {};
    auto& g = sections_[static_cast<size_t>(ip.section)];
    if (ip.row < 0 || ip.row >= static_cast<int>(g.rowTops.size())) return {};
    return {0, g.rowTops[static_cast<size_t>(ip.row)], bounds().size.width, g.rowHeights[static_cast<size_t>(ip.row)]};
}

Rect TableView::rectForHeaderInSection(int section) {
    ensureGeometry();
    if (section < 0 || section >= static_cast<int>(sections_.size())) return {};
    auto& g = sections_[static_cast<size_t>(section)];
    return {0, g.headerTop, bounds().size.width, g.headerHeight};
}

Rect TableView::rectForSection(int section) {
    ensureGeometry();
    if (section < 0 || section >= static_cast<int>(sections_.size())) return {};
    auto& g = sections_[static_cast<size_t>(section)];
    double h = g.headerHeight + g.footerHeight;
    for (double rh : g.rowHeights) h += rh;
    return {0, g.headerTop, bounds().size.width, h};
}

// Only y counts; x is ignored. A point on a header, a footer or below the last row belongs to no
// row and gives nullopt.
std::optional<IndexPath> TableView::indexPathForRowAtPoint(Point p) {
    ensureGeometry();
    for (size_t s = 0; s < sections_.size(); ++s) {
        auto& g = sections_[s];
        if (g.rowTops.empty() || p.y < g.rowTops.front()) continue;
        // The first row ending below p; a row of no height holds no point.
        size_t r = firstRowEndingBelow(g, p.y);
        for (; r < g.rowTops.size() && g.rowTops[r] <= p.y; ++r)
            if (p.y < g.rowTops[r] + g.rowHeights[r]) return IndexPath{int(s), int(r)};
    }
    return std::nullopt;
}

// A bottom equal to y does not count as below it. With rows of 44 points starting at 22, the
// bottoms are 66, 110 and 154, so y = 66 gives row 1, and y = 154 gives 3, the row count.
size_t TableView::firstRowEndingBelow(const SectionGeometry& g, double y) {
    // Rows follow each other, so their bottoms never decrease: a binary search.
    size_t lo = 0, hi = g.rowTops.size();
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (g.rowTops[mid] + g.rowHeights[mid] > y)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// Compares pointers among the visible rows, so a cell that waits in the reuse queue has no index
// path and its touches lead nowhere.
std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell* cell) const {
    for (auto& [ip, c] : visible_)
        if (c.get() == cell) return ip;
    return std::nullopt;
}

std::shared_ptr<TableViewCell> TableView::cellForRowAtIndexPath(IndexPath ip) const {
    auto it = visible_.find(ip);
    return it == visible_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<TableViewCell>> TableView::visibleCells() const {
    std::vector<std::shared_ptr<TableViewCell>> out;
    for (auto& [ip, c] : visible_) out.push_back(c);
    return out;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() const {
    std::vector<IndexPath> out;
    for (auto& [ip, c] : visible_) out.push_back(ip);
    return out;
}

std::shared_ptr<View> TableView::headerViewForSection(int section) const {
    auto it = headers_.find(section);
    return it == headers_.end() ? nullptr : it->second;
}

std::shared_ptr<View> TableView::footerViewForSection(int section) const {
    auto it = footers_.find(section);
    return it == footers_.end() ? nullptr : it->second;
}

Rect TableView::rectForFooterInSection(int section) {
    ensureGeometry();
    if (section < 0 || section >= static_cast<int>(sections_.size())) return {};
    auto& g = sections_[static_cast<size_t>(section)];
    return {0, g.footerTop, bounds().size.width, g.footerHeight};
}

// Takes the cell queued last under this identifier, or returns nullptr, and then the data source
// has to make one. queued_ counts the cells of all identifiers together and must change with each
// push and pop, since enqueue limits the queue by it.
std::shared_ptr<TableViewCell> TableView::dequeueReusableCellWithIdentifier(const std::string& identifier) {
    auto it = reuse_.find(identifier);
    if (it == reuse_.end() || it->second.empty()) return nullptr;
    auto cell = it->second.back();
    it->second.pop_back();
    --queued_;
    if (it->second.empty()) reuse_.erase(it);
    cell->prepareForReuse();
    return cell;
}

// Takes the cell off the screen and clears its selected and highlighted state, so the next row
// does not inherit them. A cell without an identifier, or one arriving when the queue is full, is
// let go here.
void TableView::enqueue(const std::shared_ptr<TableViewCell>& cell) {
    cell->removeFromSuperview();
    cell->setSelected(false);
    cell->setHighlighted(false);
    if (cell->reuseIdentifier().empty() || queued_ >= mostVisible_) return;
    reuse_[cell->reuseIdentifier()].push_back(cell);
    ++queued_;
}

void TableView::layoutSubviews() {
    // Each new cell is handed this pointer to report its taps. shared_from_this requires the table
    // to be owned by a shared_ptr, so one built on the stack cannot be laid out.
    auto self = std::static_pointer_cast<TableView>(shared_from_this());
    if (needsReload_) {
        needsReload_ = false;
        // The copy keeps the cells alive while visible_ is already empty, so a lookup made during
        // enqueue no longer finds the old rows.
        auto old = visible_;
        visible_.clear();
        for (auto& [ip, cell] : old) enqueue(cell);
        for (auto& [s, v] : headers_) v->removeFromSuperview();
        for (auto& [s, v] : footers_) v->removeFromSuperview();
        headers_.clear();
        footers_.clear();
        // Index paths may name other rows after a reload, so the selection is dropped without
        // telling the delegate.
        selected_.clear();
        geometryValid_ = false;
    }
    ensureGeometry();
    const double width = bounds().size.width;
    // Catches a width change that came without a reload; the row heights measured earlier are
    // kept.
    if (contentSize().width != width) setContentSize({width, contentSize().height});
    // The origin of the bounds moves with scrolling, so taking the whole bounds as the frame keeps
    // the background still behind the moving rows.
    if (backgroundView_) backgroundView_->setFrame(bounds());
    if (tableHeader_) tableHeader_->setFrame({0, 0, width, tableHeader_->frame().size.height});
    if (tableFooter_)
        tableFooter_->setFrame(
            {0, contentSize().height - tableFooter_->frame().size.height, width, tableFooter_->frame().size.height});

    // The rows whose rectangles meet the bounds, in row order; each section is
    // searched by its row offsets, so a pass costs the same for any row count.
    const Rect visibleRect = bounds();
    std::vector<IndexPath> wanted;
    // The strip spans the table's width from x = 0, so bounds scrolled sideways by a full width or
    // more want no rows.
    if (Rect{0, visibleRect.origin.y, width, visibleRect.size.height}.intersects(visibleRect)) {
        const double top = visibleRect.minY(), bottom = visibleRect.maxY();
        for (size_t s = 0; s < sections_.size(); ++s) {
            auto& g = sections_[s];
            // A section whose first row starts at or past the bottom edge has nothing to show. In
            // the others the walk starts at the first row ending below the top edge: with 44 point
            // rows from 22 and bounds from 100 to 200, rows 1 to 4 are wanted, as row 4 starts at
            // 198 and row 5 at 242.
            if (g.rowTops.empty() || g.rowTops.front() >= bottom) continue;
            for (size_t r = firstRowEndingBelow(g, top); r < g.rowTops.size() && g.rowTops[r] < bottom; ++r)
                if (g.rowHeights[r] > 0) wanted.push_back({int(s), int(r)});
        }
    }
    // Runs before new cells are built, so that the data source can reuse the ones leaving in this
    // same pass. The binary search relies on wanted being sorted by section, then row, which is
    // the order of IndexPath.
    for (auto it = visible_.begin(); it != visible_.end();) {
        if (std::binary_search(wanted.begin(), wanted.end(), it->first)) {
            ++it;
            continue;
        }
        auto cell = it->second;
        it = visible_.erase(it);
        enqueue(cell);
    }
    auto ds = dataSource();
    auto dl = delegate();
    for (const IndexPath& ip : wanted) {
        Rect rr = rectForRowAtIndexPath(ip);
        auto found = visible_.find(ip);
        // A row that stays visible is only moved; the data source is not asked again, so changed
        // content shows after a reload.
        if (found != visible_.end()) {
            found->second->setFrame(rr);
            continue;
        }
        std::shared_ptr<TableViewCell> cell = ds ? ds->cellForRowAtIndexPath(*this, ip) : nullptr;
        if (!cell) {
            // The phone stops the program here; an empty row keeps the screen usable.
            logError("table view: the data source gave no cell for row " + std::to_string(ip.row) + " of section " +
                     std::to_string(ip.section));
            cell = std::make_shared<TableViewCell>();
        }
        cell->setTableView(self);
        cell->setFrame(rr);
        cell->setEditing(editing_);
        addSubview(cell);
        // Recorded before willDisplayCell, so the delegate can already find the cell by its index
        // path. The count of visible rows then raises the limit of the reuse queue.
        visible_[ip] = cell;
        mostVisible_ = std::max(mostVisible_, visible_.size());
        // enqueue cleared the flag when the row scrolled away; this restores it for a selected row
        // that comes back.
        cell->setSelected(std::find(selected_.begin(), selected_.end(), ip) != selected_.end());
        if (dl) dl->willDisplayCell(*this, *cell, ip);
    }

    // Placed after the rows, so headers and footers end up in front of the cells. Their rectangles
    // come straight from the geometry, so they scroll along with their section.
    for (size_t s = 0; s < sections_.size(); ++s) {
        auto& g = sections_[s];
        int section = static_cast<int>(s);
        placeSectionView(headers_, section, {0, g.headerTop, width, g.headerHeight}, true, g.headerTitle);
        placeSectionView(footers_, section, {0, g.footerTop, width, g.footerHeight}, false, g.footerTitle);
    }
}

void TableView::placeSectionView(std::map<int, std::shared_ptr<View>>& views, int section, const Rect& rect,
                                 bool header, const std::optional<std::string>& title) {
    auto it = views.find(section);
    // A view with no height or outside the bounds is dropped, not queued; when the section
    // returns, the delegate is asked for a new one.
    if (rect.size.height <= 0 || !rect.intersects(bounds())) {
        if (it != views.end()) {
            it->second->removeFromSuperview();
            views.erase(it);
        }
        return;
    }
    std::shared_ptr<View> v = it != views.end() ? it->second : nullptr;
    if (!v) {
        auto dl = delegate();
        // The delegate's view comes first, then a label made from the title. With neither, nothing
        // is stored, and the delegate is asked again on each pass while the rectangle is in sight.
        v = dl ? (header ? dl->viewForHeaderInSection(*this, section) : dl->viewForFooterInSection(*this, section))
               : nullptr;
        if (!v && title) {
            auto l = std::make_shared<Label>();
            l->setText(*title);
            if (style_ == Style::Plain) {
                l->setFont(Font::boldSystemFont(18));
                l->setBackgroundColor(Color::lightGray());
            } else if (header) {
                l->setFont(Font::boldSystemFont(17));
            } else {
                // Grouped footers are the small grey notes under a group.
                l->setFont(Font::systemFont(15));
                l->setTextColor(Color::gray());
                l->setTextAlignment(TextAlignment::Center);
                l->setNumberOfLines(0);
            }
            v = l;
        }
        if (!v) return;
        views[section] = v;
    }
    v->setFrame(rect);
    if (v->superview().get() != this)
        addSubview(v);
    else
        bringSubviewToFront(v);
}

std::optional<IndexPath> TableView::indexPathForSelectedRow() const {
    if (selected_.empty()) return std::nullopt;
    // selected_ is in order of selection, so with several rows this is the one selected longest
    // ago, not the topmost.
    return selected_.front();
}

// Updates the list even when the row has no cell, and adds no duplicates. layoutSubviews gives the
// state to the cell once it exists.
void TableView::setCellSelected(IndexPath ip, bool selected) {
    if (selected) {
        if (std::find(selected_.begin(), selected_.end(), ip) == selected_.end()) selected_.push_back(ip);
    } else {
        selected_.erase(std::remove(selected_.begin(), selected_.end(), ip), selected_.end());
    }
    if (auto c = cellForRowAtIndexPath(ip)) c->setSelected(selected);
}

void TableView::selectRowAtIndexPath(std::optional<IndexPath> ip, bool animated, ScrollPosition position) {
    if (!multipleSelection_)
        for (auto old : std::vector<IndexPath>(selected_)) setCellSelected(old, false);
    if (!ip) return;
    setCellSelected(*ip, true);
    // None means no scrolling here, whereas scrollToRowAtIndexPath takes it as a request to bring
    // the row into view.
    if (position != ScrollPosition::None) scrollToRowAtIndexPath(*ip, position, animated);
}

void TableView::deselectRowAtIndexPath(IndexPath ip, bool) { setCellSelected(ip, false); }

void TableView::scrollToRowAtIndexPath(IndexPath ip, ScrollPosition position, bool animated) {
    Rect r = rectForRowAtIndexPath(ip);
    // An unknown row yields an empty rectangle at y = 0, which is taken as nothing to scroll to.
    if (r.isEmpty() && r.origin.y == 0) return;
    const double h = bounds().size.height;
    Point o = contentOffset();
    switch (position) {
        case ScrollPosition::Top: o.y = r.minY(); break;
        // For a row at 440 of 44 points in a table 480 high, Middle gives 462 - 240 = 222 and
        // Bottom 484 - 480 = 4, before clampOffset.
        case ScrollPosition::Middle: o.y = r.midY() - h / 2; break;
        case ScrollPosition::Bottom: o.y = r.maxY() - h; break;
        case ScrollPosition::None: scrollRectToVisible(r, animated); return;
    }
    setContentOffset(clampOffset(o), animated);
}

void TableView::userSelectedRow(IndexPath ip) {
    if (!allowsSelection_ || editing_) return;
    // Holds the table until the method ends, as a delegate callback may release the last other
    // reference to it.
    auto self = shared_from_this();
    auto dl = delegate();
    std::optional<IndexPath> target = dl ? dl->willSelectRowAtIndexPath(*this, ip) : std::optional<IndexPath>(ip);
    if (!target) return;
    if (!multipleSelection_) {
        for (auto old : std::vector<IndexPath>(selected_)) {
            // Tapping the selected row again deselects nothing, yet didSelectRowAtIndexPath is
            // called once more.
            if (old == *target) continue;
            std::optional<IndexPath> d =
                dl ? dl->willDeselectRowAtIndexPath(*this, old) : std::optional<IndexPath>(old);
            // A refusal keeps the old row selected beside the new one, even in single selection.
            if (!d) continue;
            setCellSelected(*d, false);
            if (dl) dl->didDeselectRowAtIndexPath(*this, *d);
        }
    } else if (std::find(selected_.begin(), selected_.end(), *target) != selected_.end()) {
        // In multiple selection a second tap switches the row off, without asking
        // willDeselectRowAtIndexPath.
        setCellSelected(*target, false);
        if (dl) dl->didDeselectRowAtIndexPath(*this, *target);
        return;
    }
    setCellSelected(*target, true);
    // The delegate is looked up again, so one set during the callbacks above receives this call.
    if (auto d = delegate()) d->didSelectRowAtIndexPath(*this, *target);
}

void TableView::userTappedAccessory(IndexPath ip) {
    if (auto d = delegate()) d->accessoryButtonTappedForRowWithIndexPath(*this, ip);
}

}  // namespace platform
