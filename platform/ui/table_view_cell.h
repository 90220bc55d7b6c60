#pragma once
// Table rows. A cell's subviews go into its content view, which leaves room
// for the accessory on the right. Default and subtitle styles (and the two
// value styles) make their labels on first access.

#include <memory>
#include <string>

#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/view.h"

namespace platform {

class TableView;

class TableViewCell : public View {
public:
    enum class Style { Default, Value1, Value2, Subtitle };
    enum class AccessoryType { None, DisclosureIndicator, DetailDisclosureButton, Checkmark };
    enum class SelectionStyle { None, Blue, Gray };

    explicit TableViewCell(Style style = Style::Default, std::string reuseIdentifier = {});
    std::string className() const override { return "TableViewCell"; }

    Style style() const { return style_; }
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }

    std::shared_ptr<View> contentView();
    std::shared_ptr<Label> textLabel();
    // nullptr for the default style, which has no detail label.
    std::shared_ptr<Label> detailTextLabel();
    std::shared_ptr<ImageView> imageView();
    // Without creating them (for outlines).
    std::shared_ptr<Label> existingTextLabel() const { return textLabel_; }
    std::shared_ptr<Label> existingDetailTextLabel() const { return detailLabel_; }
    std::shared_ptr<ImageView> existingImageView() const { return imageView_; }

    AccessoryType accessoryType() const { return accessory_; }
    void setAccessoryType(AccessoryType a) {
        accessory_ = a;
        setNeedsLayout();
    }
    // A cell may put its accessory up while it prepares its subviews.
    std::shared_ptr<View> accessoryView() const {
        ensurePrepared();
        return accessoryView_;
    }
    void setAccessoryView(std::shared_ptr<View> v);
    SelectionStyle selectionStyle() const { return selectionStyle_; }
    void setSelectionStyle(SelectionStyle s) { selectionStyle_ = s; }
    std::shared_ptr<View> backgroundView() const { return backgroundView_; }
    void setBackgroundView(std::shared_ptr<View> v);
    std::shared_ptr<View> selectedBackgroundView() const { return selectedBackgroundView_; }
    void setSelectedBackgroundView(std::shared_ptr<View> v);

    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected, bool animated = false);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted, bool animated = false);
    bool isEditing() const { return editing_; }
    virtual void setEditing(bool editing, bool animated = false) {
        editing_ = editing;
        (void)animated;
    }
    virtual void prepareForReuse() {}

    // The table showing the cell (set by the table).
    std::shared_ptr<TableView> tableView() const;
    void setTableView(const std::shared_ptr<TableView>& t) { table_ = t; }

    void layoutSubviews() override;
    void touchesBegan(const std::vector<Touch>& t) override;
    void touchesEnded(const std::vector<Touch>& t) override;
    void touchesCancelled(const std::vector<Touch>& t) override;

protected:
    void prepareSubviews() override { ensureContentView(); }

private:
    // The labels are lit while the cell is selected or highlighted, unless
    // its selection style is none.
    void updateLabelHighlight();
    void ensureContentView();

    Style style_;
    std::string reuseIdentifier_;
    std::shared_ptr<View> contentView_;
    std::shared_ptr<Label> textLabel_, detailLabel_;
    std::shared_ptr<ImageView> imageView_;
    AccessoryType accessory_ = AccessoryType::None;
    std::shared_ptr<View> accessoryView_, backgroundView_, selectedBackgroundView_;
    SelectionStyle selectionStyle_ = SelectionStyle::Blue;
    bool selected_ = false, highlighted_ = false, editing_ = false;
    std::weak_ptr<TableView> table_;
};

}  // namespace platform
