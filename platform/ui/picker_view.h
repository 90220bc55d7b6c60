#pragma once
// The picker: columns ("components") of rows that the data source counts and
// the delegate titles. Each row is a button in its column, so a touch (or the
// driver's tap on the row's title) selects it and tells the delegate; a
// selection made by code tells it nothing. The selected row of a column is
// marked selected. Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/button.h"
#include "platform/ui/view.h"

namespace platform {

class PickerView;

class PickerViewDataSource {
public:
    virtual ~PickerViewDataSource() = default;
    virtual int numberOfComponentsInPickerView(PickerView&) { return 1; }
    virtual int numberOfRowsInComponent(PickerView&, int /*component*/) { return 0; }
};

class PickerViewDelegate {
public:
    virtual ~PickerViewDelegate() = default;
    virtual std::optional<std::string> titleForRow(PickerView&, int /*row*/, int /*component*/) { return std::nullopt; }
    virtual void didSelectRow(PickerView&, int /*row*/, int /*component*/) {}
};

class PickerView : public View {
public:
    static constexpr double kRowHeight = 32;

    explicit PickerView(const Rect& frame = {0, 0, 320, 216});
    std::string className() const override { return "PickerView"; }

    void setDataSource(std::weak_ptr<PickerViewDataSource> d) { dataSource_ = std::move(d); }
    void setDelegate(std::weak_ptr<PickerViewDelegate> d) { delegate_ = std::move(d); }

    int numberOfComponents() const { return static_cast<int>(columns_.size()); }
    int numberOfRowsInComponent(int component) const;
    // Asks the data source and delegate again; a selection past the new end is dropped.
    void reloadComponent(int component);
    void reloadAllComponents();
    // -1 for no selection; a row outside the column selects nothing.
    int selectedRowInComponent(int component) const;
    void selectRow(int row, int component, bool animated = false);

    void layoutSubviews() override;

private:
    struct Column {
        std::vector<std::shared_ptr<Button>> rows;
        int selected = -1;
    };
    void rowTapped(int component, int row);
    void markSelection(int component);

    std::weak_ptr<PickerViewDataSource> dataSource_;
    std::weak_ptr<PickerViewDelegate> delegate_;
    std::vector<Column> columns_;
};

}  // namespace platform
