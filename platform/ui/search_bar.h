#pragma once
// The search bar and the search display controller.
//
// A search bar's subviews are, in order: its background view, its text field
// and (while shown) its cancel button, so screens can reach them by index as
// they do on the phone. Editing the field is editing the bar: the delegate
// hears begin/end, every text change, the search key (return) and the cancel
// button.
//
// A search display controller watches one bar: beginning to edit makes it
// active; each change of the text asks its delegate whether to reload the
// results table, which covers the contents screen below the bar while there
// is search text; the cancel button ends the search.

#include <memory>
#include <string>

#include "platform/ui/button.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/view.h"

namespace platform {

class SearchBar;
class ViewController;

class SearchBarDelegate {
public:
    virtual ~SearchBarDelegate() = default;
    virtual bool searchBarShouldBeginEditing(SearchBar&) { return true; }
    virtual void searchBarTextDidBeginEditing(SearchBar&) {}
    virtual bool searchBarShouldEndEditing(SearchBar&) { return true; }
    virtual void searchBarTextDidEndEditing(SearchBar&) {}
    virtual void searchBarTextDidChange(SearchBar&, const std::string&) {}
    virtual bool searchBarShouldChangeTextInRange(SearchBar&, TextRange, const std::string&) { return true; }
    virtual void searchBarSearchButtonClicked(SearchBar&) {}
    virtual void searchBarCancelButtonClicked(SearchBar&) {}
};

class SearchBar : public View {
public:
    SearchBar();
    explicit SearchBar(const Rect& frame);
    std::string className() const override { return "SearchBar"; }

    std::shared_ptr<SearchBarDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<SearchBarDelegate> d) { delegate_ = std::move(d); }
    // A second listener for the search display controller, told after the delegate.
    void setObserver(std::weak_ptr<SearchBarDelegate> o) { observer_ = std::move(o); }

    const std::string& text() const;
    void setText(const std::string& t);
    const std::string& placeholder() const;
    void setPlaceholder(const std::string& p);
    const std::string& prompt() const { return prompt_; }
    void setPrompt(std::string p) { prompt_ = std::move(p); }
    int barStyle() const { return barStyle_; }
    void setBarStyle(int s) { barStyle_ = s; }
    std::optional<Color> tintColor() const { return tint_; }
    void setTintColor(std::optional<Color> c) { tint_ = c; }
    bool showsCancelButton() const { return showsCancel_; }
    void setShowsCancelButton(bool show, bool animated = false);
    void setKeyboardType(KeyboardType k) { field_->setKeyboardType(k); }
    void setAutocorrectionType(AutocorrectionType a) { field_->setAutocorrectionType(a); }
    void setAutocapitalizationType(AutocapitalizationType a) { field_->setAutocapitalizationType(a); }

    std::shared_ptr<View> backgroundView() const { return background_; }
    std::shared_ptr<TextField> textField() const { return field_; }
    std::shared_ptr<Button> cancelButton() const { return cancel_; }

    bool canBecomeFirstResponder() const override { return true; }
    bool becomeFirstResponder() override { return field_->becomeFirstResponder(); }
    bool resignFirstResponder() override { return field_->resignFirstResponder(); }
    bool isFirstResponder() const override { return field_->isFirstResponder(); }

    void layoutSubviews() override;

protected:
    void prepareSubviews() override;

private:
    class FieldBridge;
    void build();
    template <class F>
    void tell(F f);

    std::weak_ptr<SearchBarDelegate> delegate_, observer_;
    std::shared_ptr<View> background_;
    std::shared_ptr<TextField> field_;
    std::shared_ptr<Button> cancel_;
    std::shared_ptr<FieldBridge> bridge_;
    std::string prompt_;
    int barStyle_ = 0;
    std::optional<Color> tint_;
    bool showsCancel_ = false;
};

class SearchDisplayController;

class SearchDisplayDelegate {
public:
    virtual ~SearchDisplayDelegate() = default;
    virtual void searchDisplayControllerWillBeginSearch(SearchDisplayController&) {}
    virtual void searchDisplayControllerDidBeginSearch(SearchDisplayController&) {}
    virtual void searchDisplayControllerWillEndSearch(SearchDisplayController&) {}
    virtual void searchDisplayControllerDidEndSearch(SearchDisplayController&) {}
    virtual bool shouldReloadTableForSearchString(SearchDisplayController&, const std::string&) { return true; }
    virtual bool shouldReloadTableForSearchScope(SearchDisplayController&, int) { return true; }
};

class SearchDisplayController : public SearchBarDelegate, public std::enable_shared_from_this<SearchDisplayController> {
public:
    // Made through create(): it listens to the bar, which needs a shared pointer.
    static std::shared_ptr<SearchDisplayController> create(const std::shared_ptr<SearchBar>& bar,
                                                           const std::shared_ptr<ViewController>& contents);

    std::shared_ptr<SearchBar> searchBar() const { return bar_.lock(); }
    std::shared_ptr<ViewController> searchContentsController() const { return contents_.lock(); }
    std::shared_ptr<TableView> searchResultsTableView() const { return results_; }
    void setSearchResultsDataSource(std::weak_ptr<TableViewDataSource> d) { results_->setDataSource(std::move(d)); }
    void setSearchResultsDelegate(const std::weak_ptr<TableViewDelegate>& d) { results_->setDelegate(d); }
    std::shared_ptr<SearchDisplayDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<SearchDisplayDelegate> d) { delegate_ = std::move(d); }

    bool isActive() const { return active_; }
    void setActive(bool active, bool animated = false);

    // Bar events.
    void searchBarTextDidBeginEditing(SearchBar&) override;
    void searchBarTextDidChange(SearchBar&, const std::string& text) override;
    void searchBarCancelButtonClicked(SearchBar&) override;

    explicit SearchDisplayController(const std::shared_ptr<SearchBar>& bar,
                                     const std::shared_ptr<ViewController>& contents);

private:
    void showResults(bool show);

    std::weak_ptr<SearchBar> bar_;
    std::weak_ptr<ViewController> contents_;
    std::weak_ptr<SearchDisplayDelegate> delegate_;
    std::shared_ptr<TableView> results_;
    bool active_ = false;
};

}  // namespace platform
