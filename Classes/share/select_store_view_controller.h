#pragma once
// "选择Corvane", the first screen of the share flow: the user picks the shop
// the share is about, among pins on a map of the area around them (when the
// device is located in the chosen city) or in a list found by searching a
// shop address; the last row of the list opens the shop creation form.
// Picking a shop opens the share composer for it. Every movement of the map
// asks for the shops inside the visible area. Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Classes/shell/app_delegate.h"
#include "Classes/shell/base_view_controller.h"
#include "Classes/shell/map_view_lease.h"
#include "Classes/shell/widgets/list_pager.h"
#include "Classes/shell/widgets/refresh_view.h"
#include "map/sdk/map_services.h"
#include "net/form_data_request.h"
#include "platform/foundation/value.h"
#include "platform/ui/search_bar.h"
#include "platform/ui/table_view.h"
#include "speech/Source/vox_recognize_control.h"

// A shop's pin.
class CustomAnnotation : public DIZAnnotation {
public:
    CustomAnnotation(DIZCoordinate coordinate, std::string title, std::string storeid)
        : coordinate_(coordinate), title_(std::move(title)), storeid_(std::move(storeid)) {}
    DIZCoordinate coordinate() const override { return coordinate_; }
    std::optional<std::string> title() const override { return title_; }
    std::optional<std::string> subtitle() const override { return subtitle_; }
    const std::string& storeid() const { return storeid_; }

private:
    DIZCoordinate coordinate_;
    std::string title_;
    std::optional<std::string> subtitle_;
    std::string storeid_;
};

// The bounds of a visible region, in degrees, as the map-area query sends
// them (a region across the 180th meridian reaches past +-180).
struct RegionBounds {
    double left = 0, right = 0, bottom = 0, top = 0;
    static RegionBounds of(const DIZCoordinateRegion& region);
    bool contains(const DIZCoordinate& c) const;
};

class SelectStoreViewController : public BaseUIViewController,
                                  public DIZMapViewDelegate,
                                  public RefreshViewDelegate,
                                  public LoadMoreViewDelegate,
                                  public platform::SearchBarDelegate,
                                  public platform::SearchDisplayDelegate,
                                  public platform::TableViewDataSource,
                                  public platform::TableViewDelegate,
                                  public PullViews,
                                  public PagedList,
                                  public VoxRecognizeControlDelegate,
                                  public NetHTTPRequestDelegate {
public:
    static constexpr int kPageSize = 10;
    static constexpr int kCreateButtonTag = 98;
    static constexpr int kSeparatorTag = 99;
    enum SearchFlag { kMapArea = 1, kAddressSearch = 2 };

    SelectStoreViewController();
    ~SelectStoreViewController() override;
    std::string className() const override { return "SelectStoreViewController"; }

    const std::string& openFlg() const { return openFlg_; }
    void setOpenFlg(const std::string& flag) { openFlg_ = flag; }

    void viewDidLoad() override;
    void initMapView();
    void getShop();
    void storeSelectedId(const std::string& storeId, const std::string& name);
    void createStore();
    void displayAnnotation();

    void requestFinished(const NetHTTPRequestPtr& request) override;
    void requestFailed(const NetHTTPRequestPtr& request) override;
    void refreshViewDidCallBack() override;
    void moreViewDidCallBack() override;

    void mapViewRegionDidChangeAnimated(DIZMapView& map, bool animated) override;
    std::shared_ptr<DIZAnnotationView> mapViewViewForAnnotation(DIZMapView& map,
                                                                const std::shared_ptr<DIZAnnotation>& a) override;
    void mapViewAnnotationViewForBubble(DIZMapView& map, DIZAnnotationView& view) override;

    int numberOfRowsInSection(platform::TableView& table, int section) override;
    std::shared_ptr<platform::TableViewCell> cellForRowAtIndexPath(platform::TableView& table,
                                                                   platform::IndexPath ip) override;
    std::optional<double> heightForRowAtIndexPath(platform::TableView& table, platform::IndexPath ip) override;
    void didSelectRowAtIndexPath(platform::TableView& table, platform::IndexPath ip) override;
    void scrollViewWillBeginDragging(platform::ScrollView& scrollView) override;

    void searchBarTextDidBeginEditing(platform::SearchBar& bar) override;
    void searchBarSearchButtonClicked(platform::SearchBar& bar) override;
    void searchBarCancelButtonClicked(platform::SearchBar& bar) override;
    bool shouldReloadTableForSearchString(platform::SearchDisplayController&, const std::string& text) override;
    bool shouldReloadTableForSearchScope(platform::SearchDisplayController&, int) override;

    void onButtonRecognize();
    void onResult(VoxRecognizeControl& control, const platform::Value& result) override;
    void onRecognizeEnd(VoxRecognizeControl& control, int endCode) override;
    void onUpdateTextView(const std::string& recognised);

    int searchFlg() const { return searchFlg_; }
    const std::string& keyWord() const { return keyWord_; }
    const platform::Value& listData() const { return listData_; }
    const platform::Value& searchResults() const { return searchResults_; }
    const std::vector<std::shared_ptr<CustomAnnotation>>& annotations() const { return annotations_; }
    std::shared_ptr<DIZMapView> mapView() const { return mapView_.lock(); }
    std::shared_ptr<platform::TableView> storeTableView() const { return storeTableView_; }
    std::shared_ptr<platform::SearchBar> searhBar() const { return searhBar_; }

private:
    std::shared_ptr<SelectStoreViewController> self();
    std::shared_ptr<CorvaneAppDelegate> app() const { return appDelegate_.lock(); }
    void search(platform::SearchBar& bar);
    void enableBarButtons();
    void stopLoadingViews();

    int searchFlg_ = kAddressSearch;
    std::string keyWord_;
    std::string openFlg_;
    platform::Value listData_ = platform::Value::array();
    platform::Value searchResults_ = platform::Value::array();
    std::vector<std::shared_ptr<CustomAnnotation>> annotations_;
    bool annotationsMade_ = false;
    std::weak_ptr<DIZMapView> mapView_;
    // Held while the map is over the list; given back when the picker goes.
    MapViewLease mapLease_;
    std::weak_ptr<CorvaneAppDelegate> appDelegate_;
    // Both modes page through the screen's one pager (isLoading: a request of
    // either mode is on its way), so a request of one mode supersedes one of
    // the other. `requestFlg_` is the mode the request in flight is for.
    int requestFlg_ = kAddressSearch;

    std::shared_ptr<platform::TableView> storeTableView_;
    std::shared_ptr<platform::SearchBar> searhBar_;
    std::shared_ptr<platform::SearchDisplayController> searchDisplay_;
    std::shared_ptr<platform::Button> recognizeButton_;
    std::shared_ptr<VoxRecognizeControl> voxRecognize_;
};
