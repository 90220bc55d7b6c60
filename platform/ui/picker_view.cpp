/*
 * Builds one button per row from what the data source counts and the delegate titles, and keeps
 * the buttons by column along with each column's selected row. A tap goes through the same
 * selection path as code does, then tells the delegate. Source and delegate are held weakly:
 * without a source there are no columns, and without a delegate the titles are empty.
 */
#include "platform/ui/picker_view.h"

#include <algorithm>

#include "platform/foundation/main_thread_check.h"
#include "platform/ui/font.h"

namespace platform {

PickerView::PickerView(const Rect& frame) : View(frame) {
    CORVANE_ASSERT_MAIN_THREAD();
    setBackgroundColor(Color::white());
}

int PickerView::numberOfRowsInComponent(int component) const {
    if (component < 0 || component >= numberOfComponents()) return 0;
    return static_cast<int>(columns_[component].rows.size());
}

void PickerView::reloadAllComponents() {
    auto source = dataSource_.lock();
    int count = source ? std::max(0, source->numberOfComponentsInPickerView(*this)) : 0;
    while (numberOfComponents() > count) {
        // The buttons are also subviews of the picker, so dropping the column alone would leave
        // them on screen.
        for (auto& b : columns_.back().rows) b->removeFromSuperview();
        columns_.pop_back();
    }
    // The columns must exist before the loop: reloadComponent sends an index past the end back to
    // this method.
    columns_.resize(count);
    for (int c = 0; c < count; ++c) reloadComponent(c);
}

void PickerView::reloadComponent(int component) {
    if (component < 0) return;
    if (component >= numberOfComponents()) {
        reloadAllComponents();
        return;
    }
    auto source = dataSource_.lock();
    auto delegate = delegate_.lock();
    Column& column = columns_[component];
    for (auto& b : column.rows) b->removeFromSuperview();
    column.rows.clear();
    int rows = source ? std::max(0, source->numberOfRowsInComponent(*this, component)) : 0;
    for (int r = 0; r < rows; ++r) {
        auto button = Button::create(Button::Type::Custom);
        std::optional<std::string> title = delegate ? delegate->titleForRow(*this, r, component) : std::nullopt;
        button->setTitle(title.value_or(""));
        button->setTitleColor(Color::black());
        button->titleLabel()->setFont(Font::systemFont(18));
        // The picker owns the button and the button owns its action, so a strong capture would
        // keep the picker alive for good. shared_from_this needs a picker already owned by a
        // shared_ptr, so rows cannot be loaded from the constructor.
        std::weak_ptr<PickerView> weak = std::static_pointer_cast<PickerView>(shared_from_this());
        button->addAction(
            [weak, component, r](Control&) {
                if (auto self = weak.lock()) self->rowTapped(component, r);
            },
            ControlEventTouchUpInside);
        addSubview(button);
        column.rows.push_back(button);
    }
    // The selection is kept by index, not by title: with three rows left, row 2 stays selected
    // even if its title changed, while row 4 becomes -1.
    if (column.selected >= rows) column.selected = -1;
    markSelection(component);
    setNeedsLayout();
}

int PickerView::selectedRowInComponent(int component) const {
    if (component < 0 || component >= numberOfComponents()) return -1;
    return columns_[component].selected;
}

void PickerView::selectRow(int row, int component, bool) {
    if (component < 0 || component >= numberOfComponents()) return;
    Column& column = columns_[component];
    column.selected = row >= 0 && row < static_cast<int>(column.rows.size()) ? row : -1;
    markSelection(component);
}

void PickerView::rowTapped(int component, int row) {
    selectRow(row, component);
    // The selection is stored before the delegate is told, so a delegate that asks for the
    // selected row gets the new one.
    if (auto delegate = delegate_.lock()) delegate->didSelectRow(*this, row, component);
}

void PickerView::markSelection(int component) {
    Column& column = columns_[component];
    // A selection of -1 matches no row, which clears the mark from the whole column. Callers check
    // the component index first.
    for (size_t r = 0; r < column.rows.size(); ++r) column.rows[r]->setSelected(static_cast<int>(r) == column.selected);
}

void PickerView::layoutSubviews() {
    View::layoutSubviews();
    const int count = numberOfComponents();
    if (count == 0) return;
    const Size size = bounds().size;
    const double width = size.width / count;
    for (int c = 0; c < count; ++c) {
        const auto& rows = columns_[c].rows;
        // Every row stays inside the picker, however many there are.
        double h = rows.empty() ? kRowHeight : std::min(kRowHeight, size.height / rows.size());
        // At the default height of 216, five rows are 32 high and fill 160 from the top, while ten
        // rows shrink to 21.6 each.
        for (size_t r = 0; r < rows.size(); ++r) rows[r]->setFrame({width * c, h * r, width, h});
    }
}

}  // namespace platform
