#pragma once
// The camera barcode reader as the more menu uses it. The reader supplies its
// screens through a BarcodeServices provider; without one no reader exists.

#include <memory>
#include <string>
#include <vector>

#include "barcode/qr_image_scanner.h"
#include "barcode/qr_symbol.h"
#include "platform/foundation/value.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image.h"
#include "platform/ui/view_controller.h"

// Symbol types and configuration items of setSymbology (the barcode
// library's ZBAR_I25 and ZBAR_CFG_ENABLE).
inline constexpr int QR_I25 = 25;
inline constexpr int QR_CFG_ENABLE = 0;

// The key the symbols of a result go under.
inline constexpr const char* QRReaderControllerResults = "QRReaderControllerResults";

class QRReaderViewController;

// What a reader hands its delegate with each result: the camera image and the
// symbols read.
struct QRReaderResult {
    std::shared_ptr<const platform::Image> originalImage;  // UIImagePickerControllerOriginalImage
    std::vector<std::shared_ptr<QRSymbol>> symbols;        // QRReaderControllerResults
};

class QRReaderDelegate {
public:
    virtual ~QRReaderDelegate() = default;
    virtual void imagePickerControllerDidFinishPickingMediaWithInfo(QRReaderViewController&, const QRReaderResult&) {}
    // Optional: a reader whose delegate does not take cancellation dismisses itself.
    virtual bool respondsToImagePickerControllerDidCancel() const { return false; }
    virtual void imagePickerControllerDidCancel(QRReaderViewController&) {}
};

class QRReaderViewController : public platform::ViewController {
public:
    using platform::ViewController::ViewController;
    std::string className() const override { return "QRReaderViewController"; }
    virtual void setReaderDelegate(std::weak_ptr<QRReaderDelegate> delegate) = 0;
    // Normalised rectangle (0..1 on both axes) of the camera image to scan.
    virtual void setScanCrop(const platform::Rect& crop) = 0;
    // Bit n for interface orientation n; 30 = all four.
    virtual void setSupportedOrientationsMask(unsigned mask) = 0;
    virtual void setShowsQRControls(bool shows) = 0;
    virtual std::shared_ptr<QRImageScanner> scanner() = 0;
    // Shows the status bar again when the reader hid it, then lets the reader
    // go as a presented screen (the camera reader also leaves a navigation
    // stack it was pushed on).
    virtual void dismissModalViewControllerAnimated(bool animated) {
        platform::ViewController::dismissModalViewControllerAnimated(animated);
    }
};

class BarcodeServices {
public:
    virtual ~BarcodeServices() = default;
    virtual std::shared_ptr<QRReaderViewController> makeReader() = 0;

    static std::shared_ptr<BarcodeServices> current() { return slot(); }
    static void install(std::shared_ptr<BarcodeServices> services) { slot() = std::move(services); }

private:
    static std::shared_ptr<BarcodeServices>& slot() {
        // Never destroyed (no exit-time destructor): see platform/foundation/no_destructor.h.
        static std::shared_ptr<BarcodeServices>& s = *new std::shared_ptr<BarcodeServices>();
        return s;
    }
};
