#pragma once
// What the invitations, phone-book contacts and community friends screens
// share: the search bar with its microphone button, the live filter of the
// search display (its results table shows `searchResults`, the screen's own
// table `listData`), and voice input into the bar. Main thread; a voice
// result may arrive on another thread and is moved to the main thread.

#include <memory>
#include <string>

#include "Classes/shell/base_view_controller.h"
#include "platform/foundation/value.h"
#include "platform/ui/search_bar.h"
#include "platform/ui/table_view.h"
#include "speech/Source/vox_recognize_control.h"

class FriendListViewController : public BaseUIViewController,
                                 public platform::TableViewDataSource,
                                 public platform::TableViewDelegate,
                                 public platform::SearchBarDelegate,
                                 public platform::SearchDisplayDelegate,
                                 public VoxRecognizeControlDelegate {
public:
    // "Search" while the search display is active, "End" after.
    const std::string& checkflg() const { return checkflg_; }
    const platform::Value& listData() const { return listData_; }
    const platform::Value& searchResults() const { return searchResults_; }
    std::shared_ptr<platform::SearchBar> searchBar() const { return searhBar_; }
    std::shared_ptr<platform::SearchDisplayController> searchDisplayController() const { return searchDisplay_; }

    void searchBarTextDidBeginEditing(platform::SearchBar& bar) override;
    void searchBarCancelButtonClicked(platform::SearchBar& bar) override;
    void searchDisplayControllerWillBeginSearch(platform::SearchDisplayController&) override;
    void searchDisplayControllerWillEndSearch(platform::SearchDisplayController&) override;
    bool shouldReloadTableForSearchString(platform::SearchDisplayController&, const std::string& text) override;
    bool shouldReloadTableForSearchScope(platform::SearchDisplayController&, int scope) override;

    void onResult(VoxRecognizeControl&, const platform::Value& result) override;
    void onRecognizeEnd(VoxRecognizeControl& control, int endCode) override;
    void onButtonRecognize();
    void inputClose();
    // The bar's text followed by the recognised text, every "。" removed.
    void onUpdateTextView(const std::string& recognised);
    // `searchResults` becomes the entries of the list whose name contains the text.
    virtual void filterContentForSearchText(const std::string& text);

protected:
    // `nameKey`: the entry key the filter matches.
    FriendListViewController(std::string nibName, std::string nameKey);
    // Load step: the voice-input dialog.
    void setupVoiceInput();
    // Load step: the search bar with its microphone button, then the search display over it.
    void setupSearchBar();
    // Whether `table` is the search display's results table.
    bool isResultsTable(const platform::TableView& table) const;
    // The list the rows of `table` come from.
    const platform::Value& rowsFor(const platform::TableView& table) const;
    // Whether a row's control lies in the search results. While the search
    // display is active its results cover the list, so this is the phone's
    // "searching" test; it also holds before any text is typed, when the
    // list is still in reach and its rows must not be read from the results.
    bool inSearchResults(const platform::View& control) const;
    // The tick of the entry whose row holds `sender` (its tag is the row)
    // turns over, and the button shows it. While searching, the results
    // hold the list's own entries; a list entry with the same `idKey` that
    // is another record still gets the same tick, and `list` reloads.
    void toggleSelection(platform::Control& sender, const std::string& idKey,
                         const std::shared_ptr<platform::TableView>& list);

    platform::Value listData_ = platform::Value::array();
    platform::Value searchResults_ = platform::Value::array();
    std::string checkflg_;
    std::shared_ptr<platform::SearchBar> searhBar_;
    std::shared_ptr<platform::SearchDisplayController> searchDisplay_;
    std::shared_ptr<platform::Button> recognizeButton_;
    std::shared_ptr<VoxRecognizeControl> voxRecognize_;

private:
    std::string nameKey_;
};
