/*
 * Joins a text field and a cancel button into one bar, and shows a results table while the user
 * searches. Events from the field and button go through SearchBar::tell to the bar's delegate and
 * then its observer, the place create() gives to the search display controller. The controller
 * turns them into setActive and showResults calls. Both listeners are held weakly, so something
 * else must keep them alive.
 */
#include "platform/ui/search_bar.h"

#include <algorithm>

#include "platform/ui/view_controller.h"

namespace platform {

// Turns the text field's delegate calls into the bar's.
class SearchBar::FieldBridge : public TextFieldDelegate {
public:
    explicit FieldBridge(SearchBar* bar) : bar_(bar) {}
    // Yes-or-no questions go to the delegate alone, never to the observer, and count as yes when
    // there is no delegate.
    bool textFieldShouldBeginEditing(TextField&) override {
        auto d = bar_->delegate();
        return !d || d->searchBarShouldBeginEditing(*bar_);
    }
    void textFieldDidBeginEditing(TextField&) override {
        bar_->tell([&](SearchBarDelegate& d) { d.searchBarTextDidBeginEditing(*bar_); });
    }
    bool textFieldShouldEndEditing(TextField&) override {
        auto d = bar_->delegate();
        return !d || d->searchBarShouldEndEditing(*bar_);
    }
    void textFieldDidEndEditing(TextField&) override {
        bar_->tell([&](SearchBarDelegate& d) { d.searchBarTextDidEndEditing(*bar_); });
    }
    bool textFieldShouldChangeCharacters(TextField&, TextRange r, const std::string& s) override {
        auto d = bar_->delegate();
        return !d || d->searchBarShouldChangeTextInRange(*bar_, r, s);
    }
    bool textFieldShouldReturn(TextField&) override {
        bar_->tell([&](SearchBarDelegate& d) { d.searchBarSearchButtonClicked(*bar_); });
        // The answer is false whatever the listeners did. Nothing here ends editing, so a listener
        // that wants that must resign the bar itself.
        return false;
    }

private:
    SearchBar* bar_;  // the bar owns the bridge
};

template <class F>
void SearchBar::tell(F f) {
    // Keeps the bar alive if a listener drops the last reference to it. It throws when no shared
    // pointer owns the bar, so tell must not run during construction. The observer is looked up
    // only after the delegate returns, and an object set as both hears each event twice.
    auto keep = shared_from_this();
    if (auto d = delegate()) f(*d);
    if (auto o = observer_.lock()) f(*o);
}

SearchBar::SearchBar() : View(Rect{0, 0, 320, 44}) { build(); }
SearchBar::SearchBar(const Rect& frame) : View(frame) { build(); }

void SearchBar::build() {
    background_ = std::make_shared<View>(bounds());
    background_->setBackgroundColor(Color::rgba(0.73, 0.77, 0.8));
    // Margins of 8 points on both sides account for the 16, and 7 centres a field 30 high in the
    // default bar height of 44.
    field_ = std::make_shared<TextField>(Rect{8, 7, bounds().size.width - 16, 30});
    field_->setBorderStyle(TextField::BorderStyle::RoundedRect);
    field_->setReturnKeyType(ReturnKeyType::Search);
    field_->setFont(Font::systemFont(14));
    bridge_ = std::make_shared<FieldBridge>(this);
    field_->setDelegate(bridge_);
    cancel_ = Button::create(Button::Type::Custom, {0, 0, 60, 30});
    cancel_->setTitle("取消");  // the device language: Chinese
    // The actions capture a plain this: no shared pointer exists yet during construction, and one
    // stored in a child would form a cycle that keeps the bar alive.
    cancel_->addAction([this](Control&) { tell([&](SearchBarDelegate& d) { d.searchBarCancelButtonClicked(*this); }); },
                       ControlEventTouchUpInside);
    field_->addAction(
        [this](Control& c) {
            // A copy, so that the observer gets the same text as the delegate even if the delegate
            // edits the field in between.
            std::string t = static_cast<TextField&>(c).text();
            tell([&](SearchBarDelegate& d) { d.searchBarTextDidChange(*this, t); });
        },
        ControlEventEditingChanged);
}

const std::string& SearchBar::text() const { return field_->text(); }

void SearchBar::setText(const std::string& t) {
    // Setting the same text again is silent, which also stops a listener that writes the text back
    // from looping.
    if (t == field_->text()) return;
    field_->setText(t);
    // The phone tells the delegate about programmatic changes too.
    std::string copy = field_->text();
    // Without a shared owner tell would throw, so text set that early changes the field but
    // notifies nobody.
    if (weak_from_this().expired()) return;
    tell([&](SearchBarDelegate& d) { d.searchBarTextDidChange(*this, copy); });
}

const std::string& SearchBar::placeholder() const { return field_->placeholder(); }
void SearchBar::setPlaceholder(const std::string& p) { field_->setPlaceholder(p); }

// Only records the wish; the button is added or removed in the next layoutSubviews.
void SearchBar::setShowsCancelButton(bool show, bool) {
    showsCancel_ = show;
    setNeedsLayout();
}

// Explicit indexes keep the background at 0 and the field at 1; the cancel button is added later
// and so comes after them.
void SearchBar::prepareSubviews() {
    insertSubview(background_, 0);
    insertSubview(field_, 1);
}

void SearchBar::layoutSubviews() {
    const Size b = bounds().size;
    background_->setFrame({0, 0, b.width, b.height});
    // The 68 is the button's 60 plus a gap of 8. In a bar 320 wide the field shrinks from 304 to
    // 236 and ends at 244; the button runs from 252 to 312.
    double fieldWidth = b.width - 16 - (showsCancel_ ? 68 : 0);
    field_->setFrame({8, std::floor((b.height - 30) / 2), fieldWidth, 30});
    if (showsCancel_) {
        // Layout runs repeatedly, so the button is added only when it is not already here.
        if (cancel_->superview().get() != this) addSubview(cancel_);
        cancel_->setFrame({b.width - 68, std::floor((b.height - 30) / 2), 60, 30});
    } else if (cancel_->superview().get() == this) {
        cancel_->removeFromSuperview();
    }
}

// --- SearchDisplayController --------------------------------------------------

SearchDisplayController::SearchDisplayController(const std::shared_ptr<SearchBar>& bar,
                                                 const std::shared_ptr<ViewController>& contents)
    : bar_(bar), contents_(contents), results_(std::make_shared<TableView>()) {}

// The bar keeps only a weak reference to the controller, so the caller must hold the returned
// pointer or the bar's events stop reaching it. A null bar is accepted and simply leaves nothing
// to listen to.
std::shared_ptr<SearchDisplayController> SearchDisplayController::create(
    const std::shared_ptr<SearchBar>& bar, const std::shared_ptr<ViewController>& contents) {
    auto c = std::make_shared<SearchDisplayController>(bar, contents);
    if (bar) bar->setObserver(c);
    return c;
}

void SearchDisplayController::setActive(bool active, bool) {
    if (active == active_) return;
    auto self = shared_from_this();
    auto d = delegate();
    auto bar = searchBar();
    if (active) {
        if (d) d->searchDisplayControllerWillBeginSearch(*this);
        active_ = true;
        if (bar) bar->setShowsCancelButton(true);
        // Ending a search does not clear the text, so a new one may start with text present and
        // must show the table without waiting for a change.
        if (bar && !bar->text().empty()) showResults(true);
        if (auto d2 = delegate()) d2->searchDisplayControllerDidBeginSearch(*this);
    } else {
        if (d) d->searchDisplayControllerWillEndSearch(*this);
        // Cleared before the bar resigns, so text changes reported while editing ends are ignored
        // and cannot bring the table back.
        active_ = false;
        showResults(false);
        if (bar) {
            bar->resignFirstResponder();
            bar->setShowsCancelButton(false);
        }
        if (auto d2 = delegate()) d2->searchDisplayControllerDidEndSearch(*this);
    }
}

void SearchDisplayController::showResults(bool show) {
    if (!show) {
        results_->removeFromSuperview();
        return;
    }
    auto bar = searchBar();
    auto contents = searchContentsController();
    // Both are held weakly; if either is gone the table stays as it was.
    if (!bar || !contents) return;
    auto host = contents->view();
    // Just below the bar, over the rest of the screen.
    Rect barRect = bar->convertRectToView(bar->bounds(), host.get());
    Rect b = host->bounds();
    // A bar whose lower edge is at 64 in a 320 x 480 host gives a table at y 64, 416 high. The
    // height stops at zero when the bar lies below the host's end.
    results_->setFrame({0, barRect.maxY(), b.size.width, std::max(0.0, b.size.height - barRect.maxY())});
    // Over the list the bar heads (the view of the screen that holds the
    // bar), and under what the screen put above that list: a dialog or a
    // panel shown over the list stays over its results.
    std::shared_ptr<View> holder = bar;
    while (holder && holder->superview() != host) holder = holder->superview();
    // The climb ends at the host's direct child that contains the bar, or at null if the bar is
    // not under the host. If that child is the results table itself, it cannot be placed above
    // itself, so it goes on top like the null case.
    if (holder == results_) holder.reset();
    const auto& subs = host->subviews();
    const auto at = [&](const std::shared_ptr<View>& v) { return std::find(subs.begin(), subs.end(), v); };
    // With subviews list, results, dialog and the bar in the list, results is at 1 = 0 + 1 and
    // stays. This runs on every text change, so the check avoids taking the table out and back in
    // for each one.
    if (results_->superview() == host && (holder ? at(results_) == at(holder) + 1 : at(results_) + 1 == subs.end()))
        return;  // already in place
    if (results_->superview() == host) results_->removeFromSuperview();
    if (holder)
        host->insertSubviewAbove(results_, holder);
    else
        host->addSubview(results_);
}

void SearchDisplayController::searchBarTextDidBeginEditing(SearchBar&) { setActive(true); }

void SearchDisplayController::searchBarTextDidChange(SearchBar&, const std::string& text) {
    if (!active_) return;
    auto self = shared_from_this();
    bool reload = true;
    // The delegate is asked before the table is shown or reloaded, so it can prepare its data for
    // the new text first. If it answers false, the rows stay until someone else reloads them.
    if (auto d = delegate()) reload = d->shouldReloadTableForSearchString(*this, text);
    showResults(!text.empty());
    if (reload) results_->reloadData();
}

void SearchDisplayController::searchBarCancelButtonClicked(SearchBar&) { setActive(false); }

}  // namespace platform
