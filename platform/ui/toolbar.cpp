/*
 * Turns bar button items into views and sets them in one row, left to right. setItems only stores
 * the items and marks them dirty; the next layoutSubviews rebuilds the views, adds up the widths
 * taken, then places each view, giving the flexible spaces what is left.
 */
#include "platform/ui/toolbar.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/button.h"

namespace platform {

std::shared_ptr<View> makeBarItemView(const std::shared_ptr<BarButtonItem>& item) {
    if (!item) return nullptr;
    if (auto v = item->customView()) return v;
    auto sys = item->systemItem();
    if (sys == BarButtonItem::SystemItem::FlexibleSpace || sys == BarButtonItem::SystemItem::FixedSpace) return nullptr;
    auto b = Button::create(Button::Type::Custom);
    b->setTitle(item->displayTitle());
    if (item->image()) b->setImage(item->image());
    b->titleLabel()->setFont(Font::boldSystemFont(12));
    b->setEnabled(item->isEnabled());
    // The button does not keep its item alive; a tap after the item is gone does nothing.
    std::weak_ptr<BarButtonItem> weak = item;
    b->addAction(
        [weak](Control&) {
            if (auto i = weak.lock()) i->trigger();
        },
        ControlEventTouchUpInside);
    Size s = b->sizeThatFits({});
    // The item's width is a minimum: a fitted width of 45 gives 65, or 80 if the item asks for 80.
    // The layout sets the origin later.
    b->setFrame({0, 0, std::max(item->width(), s.width + 20), 30});
    return b;
}

Toolbar::Toolbar() : View(Rect{0, 0, 320, kHeight}) {}
Toolbar::Toolbar(const Rect& frame) : View(frame) {}

void Toolbar::setItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool) {
    items_ = std::move(items);
    dirty_ = true;
    setNeedsLayout();
}

std::shared_ptr<View> Toolbar::viewForItem(const BarButtonItem* item) const {
    // Until the next layout views_ may be shorter than items_, hence both bounds.
    for (size_t i = 0; i < items_.size() && i < views_.size(); ++i)
        if (items_[i].get() == item) return views_[i];
    return nullptr;
}

void Toolbar::layoutSubviews() {
    if (dirty_) {
        dirty_ = false;
        // A custom view may have moved to another superview since; it is left there.
        for (auto& v : views_)
            if (v && v->superview().get() == this) v->removeFromSuperview();
        views_.clear();
        for (auto& item : items_) {
            auto v = makeBarItemView(item);
            if (v) addSubview(v);
            // Null is stored too, so that both lists keep the same indexes.
            views_.push_back(v);
        }
    }
    const Size b = bounds().size;
    const double gap = 10;
    double used = 0;
    int flexible = 0;
    for (size_t i = 0; i < items_.size(); ++i) {
        auto sys = items_[i]->systemItem();
        if (sys == BarButtonItem::SystemItem::FlexibleSpace)
            ++flexible;
        else if (sys == BarButtonItem::SystemItem::FixedSpace)
            used += items_[i]->width();
        else if (views_[i])
            used += views_[i]->frame().size.width;
    }
    double gaps = gap * static_cast<double>(items_.size() + 1);
    // There is a gap before each item and one at the end. In 320 points, two 60-point buttons
    // around one flexible space use 120 plus 40 of gaps, so the space gets 160 and the last button
    // spans 250 to 310. Without room left it gets 0, and the row may run past the right edge.
    double flex = flexible > 0 ? std::max(0.0, (b.width - used - gaps) / flexible) : 0;
    double x = gap;
    for (size_t i = 0; i < items_.size(); ++i) {
        auto sys = items_[i]->systemItem();
        if (sys == BarButtonItem::SystemItem::FlexibleSpace) {
            x += flex + gap;
            continue;
        }
        if (sys == BarButtonItem::SystemItem::FixedSpace) {
            x += items_[i]->width() + gap;
            continue;
        }
        if (auto& v = views_[i]) {
            Size s = v->frame().size;
            // Rounded down to a whole point: a 31-point view in a 44-point bar sits at 6, not 6.5.
            v->setFrame({x, std::floor((b.height - s.height) / 2), s.width, s.height});
            x += s.width + gap;
        }
    }
}

void Toolbar::drawRect(const Rect&) {
    auto* ctx = currentGraphicsContext();
    if (!ctx) return;
    ctx->setFillColor(tint_.value_or(Color::rgba(0.43, 0.53, 0.66)));
    ctx->fillRect(bounds());
}

}  // namespace platform
