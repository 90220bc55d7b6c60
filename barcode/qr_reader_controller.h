#pragma once
// The still-image reader: an image picker that scans each picked (or taken)
// picture and reports the best symbols to its delegate in the picker's
// style. QR codes win over every other symbol; other symbols must reach
// quality 10. A large picture that yields nothing is scanned once more at
// half size. When nothing is found the delegate hears whether the user can
// try again, and the help page ("FAIL") may be shown.
//
// The platform's picker has no camera overlay, so the reader's own camera
// toolbar, box and sequence mode (which live in that overlay) are never
// built here: the reader behaves as on a picker without overlay support.
// Main thread only.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "barcode/qr_help_controller.h"
#include "barcode/qr_reader.h"
#include "platform/ui/image_picker.h"

class QRReaderController;
class QRReaderView;

class QRReaderControllerDelegate {
public:
    virtual ~QRReaderControllerDelegate() = default;
    // Each optional: without the first the reader dismisses itself on a
    // result; without the last it dismisses itself when no retry is possible.
    virtual bool respondsToDidFinishPicking() const { return true; }
    virtual void imagePickerControllerDidFinishPickingMediaWithInfo(QRReaderController&, const QRReaderResult&) {}
    virtual bool respondsToDidCancel() const { return false; }
    virtual void imagePickerControllerDidCancel(QRReaderController&) {}
    virtual bool respondsToDidFailToRead() const { return false; }
    virtual void readerControllerDidFailToRead(QRReaderController&, bool /*retry*/) {}
};

class QRReaderController : public platform::ImagePickerController,
                           public platform::ImagePickerControllerDelegate,
                           public QRHelpDelegate {
public:
    // Without a scanner, a new one scanning every second row and column.
    static std::shared_ptr<QRReaderController> create(std::shared_ptr<QRImageScanner> scanner = nullptr);
    explicit QRReaderController(std::shared_ptr<QRImageScanner> scanner);
    std::string className() const override { return "QRReaderController"; }

    std::shared_ptr<QRReaderControllerDelegate> readerDelegate() const { return readerDelegate_.lock(); }
    void setDelegate(std::weak_ptr<QRReaderControllerDelegate> d) { readerDelegate_ = std::move(d); }
    const std::shared_ptr<QRImageScanner>& scanner() const { return scanner_; }
    bool showsQRControls() const { return showsQRControls_; }
    // YES without overlay support throws std::invalid_argument.
    void setShowsQRControls(bool shows);
    bool tracksSymbols() const { return tracksSymbols_; }
    void setTracksSymbols(bool t) { tracksSymbols_ = t; }
    bool enableCache() const { return enableCache_; }
    void setEnableCache(bool e) { enableCache_ = e; }
    bool takesPicture() const { return takesPicture_; }
    void setTakesPicture(bool t) { takesPicture_ = t; }
    bool showsHelpOnFail() const { return showsHelpOnFail_; }
    void setShowsHelpOnFail(bool s) { showsHelpOnFail_ = s; }
    int maxScanDimension() const { return maxScanDimension_; }
    void setMaxScanDimension(int m) { maxScanDimension_ = m; }
    const platform::Rect& scanCrop() const { return scanCrop_; }
    void setScanCrop(const platform::Rect& c) { scanCrop_ = c; }
    int cameraMode() const { return cameraMode_; }
    // 1 (sampling) throws std::invalid_argument and stores nothing.
    void setCameraMode(int mode);
    bool hasOverlay() const { return false; }

    // The symbols chosen from a picture, empty when none reached quality 10.
    std::vector<std::shared_ptr<QRSymbol>> scanImage(const platform::Image& image);
    // One scan of the crop at the natural scan size (times `scale` unless 0);
    // the number of symbols found.
    int scanImageWithScaling(const platform::Image& image, double scale);
    // The crop in pixels and the size a picture of w x h is scanned at.
    struct ScanGeometry {
        platform::Rect crop;
        platform::Size size;
    };
    static ScanGeometry scanGeometry(double w, double h, const platform::Rect& scanCrop, double maxScanDimension,
                                     double scale);
    // The scan density for a side of the scan size.
    static int densityFor(double side) { return side <= 720 ? 1 : static_cast<int>((side / 240 + 1) / 2); }
    // QR codes first, then quality of at least 10, as scanImage chooses.
    static std::vector<std::shared_ptr<QRSymbol>> chooseResults(const std::vector<std::shared_ptr<QRSymbol>>& symbols);
    // The symbol of the highest quality in the last results (the earlier on a tie).
    std::shared_ptr<QRSymbol> extractBestResult(bool filter);

    void info() { showHelpWithReason("INFO"); }
    void showHelpWithReason(const std::string& reason);
    const std::shared_ptr<QRHelpController>& helpController() const { return help_; }

    void didFinishPickingMediaWithInfo(platform::ImagePickerController&, const platform::ImagePickerInfo&) override;
    void imagePickerControllerDidCancel(platform::ImagePickerController&) override;
    void helpControllerDidFinish(QRHelpController& help) override;

private:
    std::shared_ptr<QRImageScanner> scanner_;
    std::weak_ptr<QRReaderControllerDelegate> readerDelegate_;
    std::shared_ptr<QRHelpController> help_;
    bool showsQRControls_ = false;
    bool showsHelpOnFail_ = true;
    bool takesPicture_ = false;
    bool enableCache_ = true;
    bool tracksSymbols_ = true;
    int cameraMode_ = 0;
    platform::Rect scanCrop_{0, 0, 1, 1};
    int maxScanDimension_ = 640;
};

// Feeds pictures from the photo library into a reader view in place of the
// camera; there is none in this system.
class QRCameraSimulator {
public:
    static std::shared_ptr<QRCameraSimulator> create(const std::shared_ptr<platform::ViewController>&) {
        return nullptr;
    }
};
