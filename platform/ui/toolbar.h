#pragma once
// A toolbar lays its bar button items out left to right: items with a custom
// view show that view, others get a button; flexible spaces share what room
// is left, fixed spaces take their width.

#include <memory>
#include <vector>

#include "platform/ui/navigation_item.h"
#include "platform/ui/view.h"

namespace platform {

class Toolbar : public View {
public:
    static constexpr double kHeight = 44;
    Toolbar();
    explicit Toolbar(const Rect& frame);
    std::string className() const override { return "Toolbar"; }

    const std::vector<std::shared_ptr<BarButtonItem>>& items() const { return items_; }
    void setItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool animated = false);
    // The view placed for an item (nullptr for spaces and unknown items).
    std::shared_ptr<View> viewForItem(const BarButtonItem* item) const;
    std::optional<Color> tintColor() const { return tint_; }
    void setTintColor(std::optional<Color> c) {
        tint_ = c;
        setNeedsDisplay();
    }

    void layoutSubviews() override;
    void drawRect(const Rect& rect) override;

private:
    std::vector<std::shared_ptr<BarButtonItem>> items_;
    std::vector<std::shared_ptr<View>> views_;  // parallel to items_, nullptr for spaces
    std::optional<Color> tint_;
    bool dirty_ = true;
};

// The button a bar shows for an item without a custom view (shared by the
// navigation bar and the toolbar).
std::shared_ptr<View> makeBarItemView(const std::shared_ptr<BarButtonItem>& item);

}  // namespace platform
