#pragma once
// The navigation bar shows the top navigation item: its left item, or a back
// button titled after the item below it (its back item's title, else its
// title, else "Back"); its title view or title; its right item. Items with a
// custom view show that view; other items get a button made for them.

#include <functional>
#include <memory>

#include "platform/ui/button.h"
#include "platform/ui/label.h"
#include "platform/ui/navigation_item.h"
#include "platform/ui/view.h"

namespace platform {

class NavigationBar : public View {
public:
    enum class Style { Default, Black, BlackTranslucent };
    static constexpr double kHeight = 44;

    NavigationBar();
    explicit NavigationBar(const Rect& frame);
    std::string className() const override { return "NavigationBar"; }

    // The item shown and the one below it (nullptr at the root).
    void setItems(std::shared_ptr<NavigationItem> top, std::shared_ptr<NavigationItem> back);
    std::shared_ptr<NavigationItem> topItem() const { return top_; }
    std::shared_ptr<NavigationItem> backItem() const { return back_; }
    // Tapping the back button calls this.
    void setBackAction(std::function<void()> a) { onBack_ = std::move(a); }

    Style barStyle() const { return style_; }
    void setBarStyle(Style s) {
        style_ = s;
        setNeedsDisplay();
    }
    std::optional<Color> tintColor() const { return tint_; }
    void setTintColor(std::optional<Color> c) {
        tint_ = c;
        setNeedsDisplay();
    }

    // The views placed for the top item (nullptr where there is none).
    std::shared_ptr<View> leftView() const { return left_; }
    std::shared_ptr<View> titleView() const { return title_; }
    std::shared_ptr<View> rightView() const { return right_; }
    // Whether the left view is the back button made by the bar.
    bool showsBackButton() const { return leftIsBack_; }

    void layoutSubviews() override;
    void drawRect(const Rect& rect) override;

private:
    void itemsChanged();
    std::shared_ptr<View> viewForItem(const std::shared_ptr<BarButtonItem>& item);

    std::shared_ptr<NavigationItem> top_, back_;
    std::function<void()> onBack_;
    Style style_ = Style::Default;
    std::optional<Color> tint_;
    std::shared_ptr<View> left_, title_, right_;
    bool leftIsBack_ = false;
    bool dirty_ = true;
};

}  // namespace platform
