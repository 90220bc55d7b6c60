#pragma once
// The more menu: QR scanner, feedback (after login), the store's review page,
// the version check, the about page, recommended apps, invitations (after
// login), and login or logout.
// The root of the more tab. Main thread only; the version check runs in the
// background of the main loop.

#include <memory>
#include <optional>
#include <string>

#include "Classes/shell/base_view_controller.h"
#include "barcode/qr_reader.h"
#include "net/http_request.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/basic_animation.h"
#include "platform/ui/image_view.h"
#include "platform/ui/table_view.h"

// The scanner's sweeping line: a picture whose layer plays its animation.
class MoreScanLineView : public platform::ImageView {
public:
    using ImageView::ImageView;
    platform::BasicAnimations& animations() { return animations_; }

private:
    platform::BasicAnimations animations_;
};

class MoreViewController : public BaseUIViewController,
                           public platform::TableViewDataSource,
                           public platform::TableViewDelegate,
                           public platform::AlertViewDelegate,
                           public QRReaderDelegate,
                           public NetHTTPRequestDelegate {
public:
    static constexpr int kLogoutAlertTag = 101;
    static constexpr int kUpdateAlertTag = 102;
    static constexpr int kScanAlertTag = 103;
    static constexpr int kChangeUserAlertTag = 160432131;

    MoreViewController();
    ~MoreViewController() override;
    std::string className() const override { return "MoreViewController"; }
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidLayoutSubviews() override;
    void viewDidUnload() override;

    int numberOfSectionsInTableView(platform::TableView&) override { return 4; }
    int numberOfRowsInSection(platform::TableView&, int section) override;
    std::shared_ptr<platform::TableViewCell> cellForRowAtIndexPath(platform::TableView& table,
                                                                   platform::IndexPath ip) override;
    std::optional<double> heightForRowAtIndexPath(platform::TableView&, platform::IndexPath) override { return 47; }
    std::optional<double> heightForHeaderInSection(platform::TableView&, int) override { return 12; }
    std::shared_ptr<platform::View> viewForHeaderInSection(platform::TableView&, int) override;
    void didSelectRowAtIndexPath(platform::TableView& table, platform::IndexPath ip) override;

    void alertViewClickedButtonAtIndex(platform::AlertView& alert, int index) override;
    void imagePickerControllerDidFinishPickingMediaWithInfo(QRReaderViewController& reader,
                                                            const QRReaderResult& info) override;
    void requestFinished(const NetHTTPRequestPtr& request) override;
    void requestFailed(const NetHTTPRequestPtr& request) override;

    void scanButtonTapped();
    void setOverlayPickerView(QRReaderViewController& reader);
    void checkVersion();

    // True when the store's version is newer than the local one, compared
    // part by part as dot-separated numbers (a missing part counts 0).
    static bool isNewerVersion(const std::string& local, const std::string& store);
    // The store's addresses, from the settings STORE_HOST and STORE_APP_ID.
    static std::string lookupURL();
    static std::string reviewURL();
    static std::string productURL();
    // Only web addresses are offered for opening after a scan.
    static bool isWebAddress(const std::string& text);

    std::shared_ptr<platform::TableView> moreTableView() const { return moreTableView_; }

private:
    void logout();
    void versionCheckFinished(const std::optional<std::string>& storeVersion);

    std::shared_ptr<platform::TableView> moreTableView_;
    NetHTTPRequestPtr versionRequest_;
    std::string scannedText_;
};
