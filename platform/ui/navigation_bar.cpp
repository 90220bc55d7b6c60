/*
 * Shows the top navigation item as up to three subviews over a filled background. A change of
 * items, or within the top item, only marks the bar dirty and requests layout; the next layout
 * pass rebuilds the subviews and positions them, while later passes only reposition. Tapping the
 * back button calls the owner's action, and the bar leaves its own items alone until setItems is
 * called.
 */
#include "platform/ui/navigation_bar.h"

#include "platform/ui/toolbar.h"

#include <algorithm>
#include <cmath>

namespace platform {

NavigationBar::NavigationBar() : View(Rect{0, 0, 320, kHeight}) {}
NavigationBar::NavigationBar(const Rect& frame) : View(frame) {}

void NavigationBar::setItems(std::shared_ptr<NavigationItem> top, std::shared_ptr<NavigationItem> back) {
    // An item no longer on top must stop triggering this bar. If the same item is passed again,
    // its handler is simply replaced below.
    if (top_ && top_ != top) top_->setChangeHandler({});
    top_ = std::move(top);
    back_ = std::move(back);
    if (top_) {
        // The bar owns the item and the item holds the handler, so a strong pointer here would
        // keep both alive for ever.
        std::weak_ptr<View> weak = weak_from_this();
        top_->setChangeHandler([weak] {
            if (auto self = std::static_pointer_cast<NavigationBar>(weak.lock())) self->itemsChanged();
        });
    }
    itemsChanged();
}

void NavigationBar::itemsChanged() {
    dirty_ = true;
    setNeedsLayout();
    setNeedsDisplay();
}

std::shared_ptr<View> NavigationBar::viewForItem(const std::shared_ptr<BarButtonItem>& item) {
    return makeBarItemView(item);
}

void NavigationBar::layoutSubviews() {
    if (dirty_) {
        dirty_ = false;
        // A title or custom view may have moved to another parent since the last pass, so only
        // views still in this bar are removed.
        for (auto& v : {left_, title_, right_})
            if (v && v->superview().get() == this) v->removeFromSuperview();
        left_ = title_ = right_ = nullptr;
        leftIsBack_ = false;
        if (top_) {
            if (top_->leftBarButtonItem()) {
                left_ = viewForItem(top_->leftBarButtonItem());
            } else if (back_ && !top_->hidesBackButton()) {
                std::string t = back_->backBarButtonItem() ? back_->backBarButtonItem()->title() : back_->title();
                if (t.empty()) t = "Back";
                auto b = Button::create(Button::Type::Custom);
                b->setTitle(t);
                b->titleLabel()->setFont(Font::boldSystemFont(12));
                std::weak_ptr<View> weak = weak_from_this();
                b->addAction(
                    [weak](Control&) {
                        auto self = std::static_pointer_cast<NavigationBar>(weak.lock());
                        if (self && self->onBack_) {
                            // Runs a copy, because the action may replace onBack_ while it is
                            // being called.
                            auto back = self->onBack_;
                            back();
                        }
                    },
                    ControlEventTouchUpInside);
                Size s = b->sizeThatFits({});
                b->setFrame({0, 0, s.width + 20, 30});
                left_ = b;
                leftIsBack_ = true;
            }
            if (auto tv = top_->titleView()) {
                title_ = tv;
            } else if (!top_->title().empty()) {
                auto l = std::make_shared<Label>();
                l->setText(top_->title());
                l->setFont(Font::boldSystemFont(20));
                l->setTextColor(Color::white());
                l->setTextAlignment(TextAlignment::Center);
                l->sizeToFit();
                title_ = l;
            }
            right_ = viewForItem(top_->rightBarButtonItem());
        }
        for (auto& v : {left_, title_, right_})
            if (v) addSubview(v);
    }
    const Size b = bounds().size;
    auto place = [&](const std::shared_ptr<View>& v, double x) {
        Size s = v->frame().size;
        v->setFrame({x, std::floor((b.height - s.height) / 2), s.width, s.height});
    };
    // Each side keeps 5 points of margin, and an item present on that side moves the title's limit
    // to 5 points past the item.
    double leftEdge = 5, rightEdge = b.width - 5;
    if (left_) {
        place(left_, 5);
        leftEdge = left_->frame().maxX() + 5;
    }
    if (right_) {
        place(right_, b.width - 5 - right_->frame().size.width);
        rightEdge = right_->frame().minX() - 5;
    }
    if (title_) {
        Size s = title_->frame().size;
        // Centred in the bar when it fits between the items, else in the room left.
        double w = std::min(s.width, std::max(0.0, rightEdge - leftEdge));
        // In a bar 320 wide with a left item 100 wide and none on the right, the limits are 110
        // and 315. A title 150 wide would be centred at 85, so it moves to 110; one 250 wide is
        // cut to 205 and fills the room.
        double x = std::floor((b.width - w) / 2);
        if (x < leftEdge) x = leftEdge;
        if (x + w > rightEdge) x = rightEdge - w;
        title_->setFrame({x, std::floor((b.height - s.height) / 2), w, s.height});
    }
}

void NavigationBar::drawRect(const Rect&) {
    auto* ctx = currentGraphicsContext();
    if (!ctx) return;
    ctx->setFillColor(tint_.value_or(style_ == Style::Default ? Color::rgba(0.43, 0.53, 0.66) : Color::black()));
    ctx->fillRect(bounds());
}

}  // namespace platform
