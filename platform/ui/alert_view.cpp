/*
 * Shows modal alerts and action sheets over a window, and keeps a list of the panels on show and a
 * log of how each was answered. ModalPanel holds the common flow: present() adds the panel,
 * layoutSubviews() builds the box and buttons, and a button's action goes through
 * clickButtonAtIndex() to dismissal. AlertView and ActionSheet supply the button order, the box
 * layout and the delegate calls. The titles are the master list: adding one marks the buttons
 * dirty, and the next layout rebuilds them.
 */
#include "platform/ui/alert_view.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/ui/application.h"
#include "platform/ui/text_field.h"
#include "platform/ui/window.h"

namespace platform {

namespace {
// Strong references, so a panel stays alive while shown even if its creator lets go of it.
std::vector<std::shared_ptr<ModalPanel>> gShown;
std::vector<PanelRecord> gLog;
// Position in gLog of each panel still awaiting an answer. Entries go at dismissal, so a later
// panel at the same address cannot touch an old record.
std::map<const ModalPanel*, size_t> gLogIndex;

constexpr double kButtonHeight = 44;
}  // namespace

// Returns a copy, so a caller may dismiss panels while looping over it.
std::vector<std::shared_ptr<ModalPanel>> shownPanels() { return gShown; }
const std::vector<PanelRecord>& panelLog() { return gLog; }
void clearPanelLog() {
    gLog.clear();
    // Must be cleared along with the log, or dismissing a panel still on show would write past the
    // emptied vector.
    gLogIndex.clear();
}

std::string ModalPanel::buttonTitleAtIndex(int i) const {
    if (i < 0 || i >= numberOfButtons()) return {};
    return titles_[static_cast<size_t>(i)];
}

// With duplicate titles the first one wins; -1 means none matches.
int ModalPanel::indexOfButtonTitled(const std::string& title) const {
    for (size_t i = 0; i < titles_.size(); ++i)
        if (titles_[i] == title) return static_cast<int>(i);
    return -1;
}

std::shared_ptr<Button> ModalPanel::buttonAtIndex(int i) {
    // Buttons exist only after a layout, so a pending one is run before the lookup.
    layoutIfNeeded();
    if (i < 0 || static_cast<size_t>(i) >= buttons_.size()) return nullptr;
    return buttons_[static_cast<size_t>(i)];
}

void ModalPanel::rebuildButtons() {
    for (auto& b : buttons_) b->removeFromSuperview();
    buttons_.clear();
    // The panel owns its buttons, so a strong capture in their actions would keep the panel alive
    // for good.
    std::weak_ptr<View> weak = weak_from_this();
    for (size_t i = 0; i < titles_.size(); ++i) {
        auto b = Button::create(Button::Type::Custom);
        b->setTitle(titles_[i]);
        // The action keeps the position it had when built. That is why a title inserted in the
        // middle requires a full rebuild.
        int index = static_cast<int>(i);
        b->addAction(
            [weak, index](Control&) {
                if (auto self = std::static_pointer_cast<ModalPanel>(weak.lock())) self->clickButtonAtIndex(index);
            },
            ControlEventTouchUpInside);
        box_->addSubview(b);
        buttons_.push_back(b);
    }
    buttonsDirty_ = false;
}

void ModalPanel::layoutSubviews() {
    if (auto w = superview()) setFrame(w->bounds());
    // The box and labels are made at the first layout and reused afterwards.
    if (!box_) {
        box_ = std::make_shared<View>();
        box_->setBackgroundColor(Color::rgba(0.1, 0.15, 0.3, 0.9));
        box_->layer().cornerRadius = kind() == Kind::Alert ? 7 : 0;
        addSubview(box_);
        titleLabel_ = std::make_shared<Label>();
        titleLabel_->setFont(Font::boldSystemFont(18));
        titleLabel_->setTextColor(Color::white());
        titleLabel_->setTextAlignment(TextAlignment::Center);
        titleLabel_->setNumberOfLines(0);
        box_->addSubview(titleLabel_);
        messageLabel_ = std::make_shared<Label>();
        messageLabel_->setFont(Font::systemFont(16));
        messageLabel_->setTextColor(Color::white());
        messageLabel_->setTextAlignment(TextAlignment::Center);
        messageLabel_->setNumberOfLines(0);
        box_->addSubview(messageLabel_);
    }
    // Buttons and label texts have to be current before layoutBox(), which places the buttons by
    // index and measures the text.
    if (buttonsDirty_) rebuildButtons();
    titleLabel_->setText(title_);
    messageLabel_->setText(message_);
    layoutBox(bounds());
}

// The delegate hears of the click first, then of the dismissal. If it dismisses the panel itself
// in the click callback, the call below returns at its visible_ test.
void ModalPanel::clickButtonAtIndex(int index) {
    if (!visible_ || index < 0 || index >= numberOfButtons()) return;
    // Holds the panel through the callbacks, during which its other references may go.
    auto self = shared_from_this();
    notifyClicked(index);
    dismissWithClickedButtonIndex(index, true);
}

// The second argument is ignored. Calling this on a hidden panel does nothing.
void ModalPanel::dismissWithClickedButtonIndex(int index, bool) {
    if (!visible_) return;
    // The entry in gShown may be the last reference, and it is erased below while members are
    // still needed.
    auto self = std::static_pointer_cast<ModalPanel>(shared_from_this());
    notifyWillDismiss(index);
    visible_ = false;
    endEditing(true);
    removeFromSuperview();
    gShown.erase(std::remove(gShown.begin(), gShown.end(), self), gShown.end());
    auto it = gLogIndex.find(this);
    // There is no entry if clearPanelLog() ran while the panel was up; the answer then goes
    // unrecorded.
    if (it != gLogIndex.end()) {
        gLog[it->second].answeredIndex = index;
        gLogIndex.erase(it);
    }
    // Sent last, when the panel has left the window, the shown list and the index, so the delegate
    // can present it again from here.
    notifyDidDismiss(index);
}

// Returns whether a window was found. Without one the panel still counts as shown: it is listed,
// logged and can be clicked, but is in no view tree. Presenting a visible panel again changes
// nothing and returns true.
bool ModalPanel::present(const std::shared_ptr<View>& inView) {
    if (visible_) return true;
    // A null view, or one that is in no window, falls back to the key window.
    std::shared_ptr<Window> w = inView ? inView->window() : nullptr;
    if (!w) w = Application::shared().keyWindow();
    auto self = std::static_pointer_cast<ModalPanel>(shared_from_this());
    notifyWillPresent();
    visible_ = true;
    gShown.push_back(self);
    // Taken before the push, so it is the new record's position: with three records already there,
    // 3.
    gLogIndex[this] = gLog.size();
    // The -1 stands until dismissWithClickedButtonIndex() fills in the answer.
    gLog.push_back({kind(), title_, message_, titles_, -1});
    if (w) {
        setFrame(w->bounds());
        w->addSubview(self);
        // Lays out at once so that the buttons exist when didPresent is sent.
        layoutIfNeeded();
    }
    notifyDidPresent();
    return w != nullptr;
}

// --- AlertView --------------------------------------------------------------

AlertView::AlertView(std::string title, std::string message, std::weak_ptr<AlertViewDelegate> delegate,
                     std::optional<std::string> cancelButtonTitle, std::vector<std::string> others)
    : delegate_(std::move(delegate)) {
    title_ = std::move(title);
    message_ = std::move(message);
    // Cancel goes first here: "No" with the other title "Yes" gives indices 0 and 1. Without a
    // cancel title the others start at 0.
    if (cancelButtonTitle) {
        titles_.push_back(*cancelButtonTitle);
        cancel_ = 0;
    }
    for (auto& o : others) titles_.push_back(o);
    setBackgroundColor(Color::black().withAlpha(0.4));
}

int AlertView::addButtonWithTitle(const std::string& title) {
    titles_.push_back(title);
    buttonsDirty_ = true;
    setNeedsLayout();
    return numberOfButtons() - 1;
}

// Discards the old fields and whatever was typed in them, even when the style is unchanged.
void AlertView::setAlertViewStyle(Style s) {
    style_ = s;
    for (auto& f : fields_) f->removeFromSuperview();
    fields_.clear();
    // None for the default style, two for login and password, one for the rest. With two, only the
    // second hides its text.
    int n = s == Style::Default ? 0 : s == Style::LoginAndPasswordInput ? 2 : 1;
    for (int i = 0; i < n; ++i) {
        auto f = std::make_shared<TextField>(Rect{0, 0, 260, 31});
        f->setBorderStyle(TextField::BorderStyle::RoundedRect);
        f->setSecureTextEntry(s == Style::SecureTextInput || (s == Style::LoginAndPasswordInput && i == 1));
        if (s == Style::LoginAndPasswordInput) f->setPlaceholder(i == 0 ? "Login" : "Password");
        fields_.push_back(f);
    }
    // The new fields join the box in layoutBox(), since the box may not exist yet.
    setNeedsLayout();
}

std::shared_ptr<TextField> AlertView::textFieldAtIndex(int i) const {
    if (i < 0 || static_cast<size_t>(i) >= fields_.size()) return nullptr;
    return fields_[static_cast<size_t>(i)];
}

void AlertView::show() {
    // Has to come before the focus change: its layout is what puts the fields into the box.
    present(nullptr);
    // A text input alert starts editing its first field, as on the phone.
    if (!fields_.empty()) fields_.front()->becomeFirstResponder();
}

// y runs down the box as items are placed, and its final value becomes the box height.
void AlertView::layoutBox(const Rect& bounds) {
    // The inner width is 260, leaving a margin of 12 on each side.
    const double width = 284, inner = width - 24;
    double y = 16;
    auto place = [&](const std::shared_ptr<Label>& l) {
        // An empty label gets no height and leaves y alone, so it adds no gap.
        if (l->text().empty()) {
            l->setFrame({12, y, inner, 0});
            return;
        }
        Size s = sizeWithFont(l->text(), l->font(), {inner, 0});
        l->setFrame({12, y, inner, s.height});
        y += s.height + 8;
    };
    place(titleLabel_);
    place(messageLabel_);
    for (auto& f : fields_) {
        // Covers fields created before the box, and those replaced by a later style change.
        if (f->superview() != box_) box_->addSubview(f);
        f->setFrame({12, y, inner, 31});
        y += 31 + 8;
    }
    // Exactly two buttons share a row: each is (260 - 8) / 2 = 126 wide, at x 12 and 146. Any
    // other number is stacked at full width.
    if (buttons_.size() == 2) {
        double w = (inner - 8) / 2;
        buttons_[0]->setFrame({12, y, w, kButtonHeight});
        buttons_[1]->setFrame({12 + w + 8, y, w, kButtonHeight});
        y += kButtonHeight + 8;
    } else {
        for (auto& b : buttons_) {
            b->setFrame({12, y, inner, kButtonHeight});
            y += kButtonHeight + 8;
        }
    }
    y += 8;
    // Centred, with floor() keeping the origin whole. With no text, no fields and two buttons, y
    // is 16 + 52 + 8 = 76, so in 320 by 480 the box sits at 18, 202.
    box_->setFrame({std::floor((bounds.size.width - width) / 2), std::floor((bounds.size.height - y) / 2), width, y});
}

// Without a delegate the notify methods do nothing, and the panel is still dismissed as usual.
void AlertView::notifyClicked(int i) {
    if (auto d = delegate()) d->alertViewClickedButtonAtIndex(*this, i);
}
void AlertView::notifyWillPresent() {
    if (auto d = delegate()) d->willPresentAlertView(*this);
}
void AlertView::notifyDidPresent() {
    if (auto d = delegate()) d->didPresentAlertView(*this);
}
void AlertView::notifyWillDismiss(int i) {
    if (auto d = delegate()) d->alertViewWillDismissWithButtonIndex(*this, i);
}
void AlertView::notifyDidDismiss(int i) {
    if (auto d = delegate()) d->alertViewDidDismissWithButtonIndex(*this, i);
}

// --- ActionSheet ------------------------------------------------------------

ActionSheet::ActionSheet(std::string title, std::weak_ptr<ActionSheetDelegate> delegate,
                         std::optional<std::string> cancelButtonTitle,
                         std::optional<std::string> destructiveButtonTitle, std::vector<std::string> others)
    : delegate_(std::move(delegate)) {
    title_ = std::move(title);
    // Destructive goes first and cancel last: "Delete", "Copy" and "Cancel" get indices 0, 1 and
    // 2.
    if (destructiveButtonTitle) {
        titles_.push_back(*destructiveButtonTitle);
        destructive_ = 0;
    }
    for (auto& o : others) titles_.push_back(o);
    if (cancelButtonTitle) {
        titles_.push_back(*cancelButtonTitle);
        cancel_ = numberOfButtons() - 1;
    }
    setBackgroundColor(Color::black().withAlpha(0.4));
}

int ActionSheet::addButtonWithTitle(const std::string& title) {
    int index;
    if (cancel_ >= 0) {
        // Inserting at the cancel position keeps cancel last. With cancel_ at 2 the new button
        // gets 2, which is returned, and cancel_ moves to 3.
        titles_.insert(titles_.begin() + cancel_, title);
        index = cancel_++;
    } else {
        titles_.push_back(title);
        index = numberOfButtons() - 1;
    }
    buttonsDirty_ = true;
    setNeedsLayout();
    return index;
}

// Gives -1 when there is no ordinary button. With only destructive and cancel, `first` is 1, which
// equals cancel_.
int ActionSheet::firstOtherButtonIndex() const {
    int first = destructive_ == 0 ? 1 : 0;
    if (first >= numberOfButtons() || first == cancel_) return -1;
    return first;
}

void ActionSheet::showInView(const std::shared_ptr<View>& view) { present(view); }

void ActionSheet::layoutBox(const Rect& bounds) {
    const double width = bounds.size.width, inner = width - 40;
    double y = 12;
    if (!title_.empty()) {
        Size s = sizeWithFont(title_, titleLabel_->font(), {inner, 0});
        titleLabel_->setFrame({20, y, inner, s.height});
        y += s.height + 8;
    } else {
        titleLabel_->setFrame({20, y, inner, 0});
    }
    // The constructor takes no message, but layoutSubviews() makes the label for both kinds, so it
    // is given no height.
    messageLabel_->setFrame({20, y, inner, 0});
    for (size_t i = 0; i < buttons_.size(); ++i) {
        // An extra gap sets the cancel button apart from the rest.
        if (static_cast<int>(i) == cancel_) y += 8;
        buttons_[i]->setFrame({20, y, inner, kButtonHeight});
        y += kButtonHeight + 8;
    }
    y += 4;
    // Spans the full width and rests on the bottom edge. With no title, one button and cancel, y
    // is 12 + 52 + 8 + 52 + 4 = 128, so in a height of 480 the box starts at 352.
    box_->setFrame({0, bounds.size.height - y, width, y});
}

void ActionSheet::notifyClicked(int i) {
    if (auto d = delegate()) d->actionSheetClickedButtonAtIndex(*this, i);
}
void ActionSheet::notifyWillPresent() {
    if (auto d = delegate()) d->willPresentActionSheet(*this);
}
void ActionSheet::notifyDidPresent() {
    if (auto d = delegate()) d->didPresentActionSheet(*this);
}
void ActionSheet::notifyWillDismiss(int i) {
    if (auto d = delegate()) d->actionSheetWillDismissWithButtonIndex(*this, i);
}
void ActionSheet::notifyDidDismiss(int i) {
    if (auto d = delegate()) d->actionSheetDidDismissWithButtonIndex(*this, i);
}

}  // namespace platform
