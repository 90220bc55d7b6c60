/*
 * Shows one table row and turns touches on it into selections or accessory taps. Labels and the
 * image view are created when first asked for, and layoutSubviews divides the width between
 * accessory, image and text according to the style. Changes of state or content just request a
 * layout, which also puts in or takes out the selected background. The cell stores no index path:
 * when a touch ends it asks its table which row it currently shows.
 */
#include "platform/ui/table_view_cell.h"

#include <cmath>

#include "platform/ui/table_view.h"

namespace platform {

namespace {
// Layout and the tap test in touchesEnded share these values, so the strip kept free and the strip
// that reacts match: in a 320 point cell both start at x = 290.
constexpr double kAccessoryWidth = 20;
constexpr double kMargin = 10;
}  // namespace

TableViewCell::TableViewCell(Style style, std::string reuseIdentifier)
    : View(Rect{0, 0, 320, 44}), style_(style), reuseIdentifier_(std::move(reuseIdentifier)) {
    setBackgroundColor(Color::white());
}

// Called from the accessors and from layout, so the labels have a parent whichever comes first.
// The size given here is provisional, as layoutSubviews sets the frame.
void TableViewCell::ensureContentView() {
    if (contentView_) return;
    contentView_ = std::make_shared<View>(bounds());
    addSubview(contentView_);
}

std::shared_ptr<View> TableViewCell::contentView() {
    ensureContentView();
    return contentView_;
}

// Asking for the label creates it, so a mere read adds a subview and requests a layout.
std::shared_ptr<Label> TableViewCell::textLabel() {
    if (!textLabel_) {
        textLabel_ = std::make_shared<Label>();
        textLabel_->setFont(Font::boldSystemFont(style_ == Style::Default ? 20 : 18));
        contentView()->addSubview(textLabel_);
        setNeedsLayout();
    }
    return textLabel_;
}

std::shared_ptr<Label> TableViewCell::detailTextLabel() {
    // The default style has no detail label, so callers must be ready for nullptr.
    if (style_ == Style::Default) return nullptr;
    if (!detailLabel_) {
        detailLabel_ = std::make_shared<Label>();
        detailLabel_->setFont(Font::systemFont(style_ == Style::Subtitle ? 14 : 17));
        detailLabel_->setTextColor(style_ == Style::Value1 ? Color::rgba(0.22, 0.33, 0.53) : Color::gray());
        if (style_ == Style::Value1) detailLabel_->setTextAlignment(TextAlignment::Right);
        contentView()->addSubview(detailLabel_);
        setNeedsLayout();
    }
    return detailLabel_;
}

std::shared_ptr<ImageView> TableViewCell::imageView() {
    if (!imageView_) {
        imageView_ = std::make_shared<ImageView>();
        contentView()->addSubview(imageView_);
        setNeedsLayout();
    }
    return imageView_;
}

void TableViewCell::setAccessoryView(std::shared_ptr<View> v) {
    if (accessoryView_) accessoryView_->removeFromSuperview();
    accessoryView_ = std::move(v);
    if (accessoryView_) addSubview(accessoryView_);
    setNeedsLayout();
}

void TableViewCell::setBackgroundView(std::shared_ptr<View> v) {
    if (backgroundView_) backgroundView_->removeFromSuperview();
    backgroundView_ = std::move(v);
    if (backgroundView_) insertSubview(backgroundView_, 0);
    setNeedsLayout();
}

// The new view is not added here; layoutSubviews inserts it when the row is lit.
void TableViewCell::setSelectedBackgroundView(std::shared_ptr<View> v) {
    if (selectedBackgroundView_) selectedBackgroundView_->removeFromSuperview();
    selectedBackgroundView_ = std::move(v);
    setNeedsLayout();
}

void TableViewCell::setSelected(bool selected, bool) {
    selected_ = selected;
    updateLabelHighlight();
}

void TableViewCell::setHighlighted(bool highlighted, bool) {
    highlighted_ = highlighted;
    updateLabelHighlight();
}

void TableViewCell::updateLabelHighlight() {
    // With SelectionStyle::None the flags are still stored, but neither the labels nor the
    // selected background show them.
    bool lit = selectionStyle_ != SelectionStyle::None && (selected_ || highlighted_);
    if (textLabel_) textLabel_->setHighlighted(lit);
    if (detailLabel_) detailLabel_->setHighlighted(lit);
    setNeedsLayout();
}

std::shared_ptr<TableView> TableViewCell::tableView() const { return table_.lock(); }

void TableViewCell::layoutSubviews() {
    ensureContentView();
    const Size b = bounds().size;
    double accessory = 0;
    // An accessory view takes precedence over the accessory type. One 94 points wide in a 320
    // point cell sits at x = 216 and leaves the content 216 points.
    if (accessoryView_) {
        Size s = accessoryView_->frame().size;
        accessoryView_->setFrame(
            {b.width - kMargin - s.width, std::floor((b.height - s.height) / 2), s.width, s.height});
        accessory = s.width + kMargin;
    } else if (accessory_ != AccessoryType::None) {
        accessory = kAccessoryWidth + kMargin;
    }
    contentView_->setFrame({0, 0, b.width - accessory, b.height});
    if (backgroundView_) backgroundView_->setFrame(bounds());
    if (selectedBackgroundView_) {
        bool show = selectionStyle_ != SelectionStyle::None && (selected_ || highlighted_);
        if (show && selectedBackgroundView_->superview().get() != this) {
            // Index 1 places it just above the background view, index 0 at the very back when
            // there is none; either way it stays behind the content.
            insertSubview(selectedBackgroundView_, backgroundView_ ? 1 : 0);
            selectedBackgroundView_->setFrame(bounds());
        } else if (!show && selectedBackgroundView_->superview().get() == this) {
            selectedBackgroundView_->removeFromSuperview();
        }
    }

    const Size c = contentView_->bounds().size;
    double x = kMargin;
    // An image view without an image takes no room. A 44 point wide image moves the text to x =
    // 54, and with a content width of 290 leaves it 290 - 54 - 10 = 226 points.
    if (imageView_ && imageView_->image()) {
        Size s = imageView_->image()->size();
        imageView_->setFrame({0, std::floor((c.height - s.height) / 2), s.width, s.height});
        x = s.width + kMargin;
    }
    double w = std::max(0.0, c.width - x - kMargin);
    if (textLabel_ || detailLabel_) {
        Label* t = textLabel_.get();
        Label* d = detailLabel_.get();
        switch (style_) {
            case Style::Default:
                if (t) t->setFrame({x, 0, w, c.height});
                break;
            case Style::Subtitle: {
                // The two lines are centred as one block, and a missing label counts as zero
                // height. With line heights 22 and 17 in 44 points, top is floor(2.5) = 2, so the
                // detail starts at 24.
                double th = t ? t->font().lineHeight() : 0, dh = d ? d->font().lineHeight() : 0;
                double top = std::floor((c.height - th - dh) / 2);
                if (t) t->setFrame({x, top, w, th});
                if (d) d->setFrame({x, top + th, w, dh});
                break;
            }
            case Style::Value1:
            case Style::Value2: {
                // The second half takes what rounding leaves: a width of 271 splits into 135 and
                // 136. The text label keeps to its half even without a detail label.
                double half = std::floor(w / 2);
                if (t) t->setFrame({x, 0, half, c.height});
                if (d) d->setFrame({x + half, 0, w - half, c.height});
                break;
            }
        }
    }
}

void TableViewCell::touchesBegan(const std::vector<Touch>&) {
    if (auto t = tableView(); t && t->allowsSelection()) setHighlighted(true);
}

void TableViewCell::touchesEnded(const std::vector<Touch>& touches) {
    // Clears the highlight before any early return, so a finger lifted outside the cell does not
    // leave the row lit. The next test reads touches.front(), so the list must not be empty.
    setHighlighted(false);
    auto t = tableView();
    if (!t || !pointInside(touches.front().locationInView(this))) return;
    if (auto ip = t->indexPathForCell(this)) {
        // Keeps the cell alive while the table calls its delegate, which may cause the row to be
        // dropped.
        auto self = shared_from_this();
        // The detail disclosure button is its own target.
        if (accessory_ == AccessoryType::DetailDisclosureButton && !accessoryView_ &&
            touches.front().locationInView(this).x >= bounds().size.width - kAccessoryWidth - kMargin) {
            t->userTappedAccessory(*ip);
            return;
        }
        t->userSelectedRow(*ip);
    }
}

// A cancelled touch removes the highlight and reports nothing to the table.
void TableViewCell::touchesCancelled(const std::vector<Touch>&) { setHighlighted(false); }

}  // namespace platform
