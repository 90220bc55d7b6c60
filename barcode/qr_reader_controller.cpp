/*
 * Turns a picked picture into barcode symbols and settles what the picker does next. The finish
 * callback hands the picture to scanImage, which works out crop, size and density, runs the
 * scanner on a grey copy and filters what it found. The outcome goes to the reader delegate, or
 * the screen dismisses itself where the delegate does not answer. The scanner holds only the
 * symbols of its last scan, so they are read before another scan starts.
 */
#include "barcode/qr_reader_controller.h"

#include <zbar.h>

#include <any>
#include <climits>

#include "barcode/qr_image.h"
#include "barcode/qr_image_scanner.h"
#include "barcode/qr_symbol.h"
#include "platform/foundation/main_thread_check.h"

using platform::Rect;

std::shared_ptr<QRReaderController> QRReaderController::create(std::shared_ptr<QRImageScanner> scanner) {
    if (!scanner) {
        scanner = std::make_shared<QRImageScanner>();
        scanner->setSymbology(0, zbar::ZBAR_CFG_X_DENSITY, 2);
        scanner->setSymbology(0, zbar::ZBAR_CFG_Y_DENSITY, 2);
    }
    auto reader = std::make_shared<QRReaderController>(std::move(scanner));
    // This pointer shares ownership with reader and points at its delegate base. It needs the
    // finished shared_ptr, so the step cannot move into the constructor.
    reader->setPickerDelegate(std::shared_ptr<platform::ImagePickerControllerDelegate>(reader, reader.get()));
    return reader;
}

QRReaderController::QRReaderController(std::shared_ptr<QRImageScanner> scanner) : scanner_(std::move(scanner)) {
    CORVANE_ASSERT_MAIN_THREAD();
    if (isSourceTypeAvailable(SourceType::Camera)) setSourceType(SourceType::Camera);
}

void QRReaderController::setShowsQRControls(bool shows) {
    if (shows && !hasOverlay()) {
        throw std::invalid_argument("QRReaderController cannot set showsQRControls=YES for OS<3.1");
    }
    showsQRControls_ = shows;
}

void QRReaderController::setCameraMode(int mode) {
    if (mode == 1) {
        throw std::invalid_argument("QRReaderController cannot set cameraMode=Sampling when USE_PRIVATE_APIS=0");
    }
    cameraMode_ = mode;
}

QRReaderController::ScanGeometry QRReaderController::scanGeometry(double w, double h, const Rect& c, double maxDim,
                                                                  double scale) {
    ScanGeometry g;
    if (w >= h) {
        g.crop = {w * c.origin.x, h * c.origin.y, w * c.size.width, h * c.size.height};
    } else {
        // The crop is stated for a landscape picture, so an upright one swaps the axes. With crop
        // {0.25, 0, 0.5, 1} a 480x640 picture gives {0, 160, 480, 320}.
        g.crop = {w * c.origin.y, h * c.origin.x, w * c.size.height, h * c.size.width};
    }
    const double cw = g.crop.size.width, ch = g.crop.size.height;
    // The longer side is cut to maxDim and the other keeps the ratio; a smaller crop is not
    // enlarged. With maxDim 640, 3264x2448 becomes 640x480.
    if (cw >= ch && cw > maxDim) {
        g.size = {maxDim, ch * maxDim / cw};
    } else if (ch > maxDim) {
        g.size = {cw * maxDim / ch, maxDim};
    } else {
        g.size = {cw, ch};
    }
    if (scale != 0) g.size = {g.size.width * scale, g.size.height * scale};
    return g;
}

int QRReaderController::scanImageWithScaling(const platform::Image& image, double scale) {
    const auto g = scanGeometry(image.pixelWidth(), image.pixelHeight(), scanCrop_, maxScanDimension_, scale);
    // Density follows the scan size and overwrites the scanner's earlier setting. A side of up to
    // 720 gets 1, a side of 1200 gets (1200 / 240 + 1) / 2 = 3.
    if (!(sourceType() == SourceType::Camera && cameraMode_ != 0)) {
        scanner_->setSymbology(0, zbar::ZBAR_CFG_X_DENSITY, densityFor(g.size.width));
        scanner_->setSymbology(0, zbar::ZBAR_CFG_Y_DENSITY, densityFor(g.size.height));
    }
    auto grey = QRImage::fromPicture(image, g.crop, g.size);
    if (!grey) return -1;
    return scanner_->scanImage(*grey);
}

std::vector<std::shared_ptr<QRSymbol>> QRReaderController::chooseResults(
    const std::vector<std::shared_ptr<QRSymbol>>& symbols) {
    std::vector<std::shared_ptr<QRSymbol>> chosen;
    int threshold = 10;
    for (const auto& s : symbols) {
        // A QR code counts as INT_MAX, so the first one clears weaker symbols and later QR codes
        // join it. Without one, qualities 12, 30, 30, 8 leave the two 30s.
        const int q = s->type() == zbar::ZBAR_QRCODE ? INT_MAX : s->quality();
        if (q < threshold) continue;
        if (q > threshold) {
            chosen.clear();
            threshold = q;
        }
        chosen.push_back(s);
    }
    return chosen;
}

std::vector<std::shared_ptr<QRSymbol>> QRReaderController::scanImage(const platform::Image& image) {
    int n = scanImageWithScaling(image, 0);
    // An error (-1) earns the second try just as an empty scan does. The test is on the picture,
    // not the crop: 3264x2448 is scanned at 640x480, then at 320x240.
    if (n <= 0 && image.pixelWidth() >= 640 && image.pixelHeight() >= 640) n = scanImageWithScaling(image, 0.5);
    if (n <= 0) return {};
    auto results = scanner_->results();
    return results ? chooseResults(results->symbols()) : std::vector<std::shared_ptr<QRSymbol>>{};
}

std::shared_ptr<QRSymbol> QRReaderController::extractBestResult(bool filter) {
    auto results = scanner_->results();
    if (!results) return nullptr;
    // The filter must be set before symbols() is read below. Unlike chooseResults, this applies no
    // minimum quality and no preference for QR codes.
    results->setFilterSymbols(filter);
    std::shared_ptr<QRSymbol> best;
    for (const auto& s : results->symbols()) {
        if (!best || s->quality() > best->quality()) best = s;
    }
    return best;
}

void QRReaderController::didFinishPickingMediaWithInfo(platform::ImagePickerController&,
                                                       const platform::ImagePickerInfo& info) {
    // Keeps the reader alive to the end of the call, even if the delegate drops the last other
    // reference to it.
    auto self = std::static_pointer_cast<QRReaderController>(shared_from_this());
    std::shared_ptr<platform::Image> picture;
    auto it = info.find(platform::kImagePickerControllerOriginalImage);
    if (it != info.end()) {
        // The pointer form of any_cast gives null for a different type instead of throwing. The
        // picture then stays null and the call ends as a failed read.
        if (auto p = std::any_cast<std::shared_ptr<platform::Image>>(&it->second)) picture = *p;
    }
    std::vector<std::shared_ptr<QRSymbol>> symbols;
    if (picture) symbols = scanImage(*picture);
    auto d = readerDelegate();
    if (!symbols.empty()) {
        QRReaderResult result{picture, std::move(symbols)};
        if (d && d->respondsToDidFinishPicking()) {
            d->imagePickerControllerDidFinishPickingMediaWithInfo(*this, result);
        } else {
            dismissModalViewControllerAnimated(true);
        }
        return;
    }
    // A retry is possible when the user picks from the library, or takes
    // pictures with the reader's own controls (never here: no overlay).
    const bool retry = sourceType() != SourceType::Camera || (hasOverlay() && showsQRControls_);
    if (retry && showsHelpOnFail_) showHelpWithReason("FAIL");
    if (d && d->respondsToDidFailToRead()) {
        d->readerControllerDidFailToRead(*this, retry);
    } else if (!retry) {
        dismissModalViewControllerAnimated(true);
    }
}

void QRReaderController::imagePickerControllerDidCancel(platform::ImagePickerController&) {
    auto d = readerDelegate();
    if (d && d->respondsToDidCancel()) {
        d->imagePickerControllerDidCancel(*this);
    } else {
        dismissModalViewControllerAnimated(true);
    }
}

void QRReaderController::showHelpWithReason(const std::string& reason) {
    if (help_) {
        // A page still on screen is taken down before its replacement is presented.
        if (presentedViewController() == help_) help_->dismissModalViewControllerAnimated(false);
        help_.reset();
    }
    help_ = std::make_shared<QRHelpController>(reason);
    help_->setDelegate(std::shared_ptr<QRHelpDelegate>(std::static_pointer_cast<QRReaderController>(shared_from_this()),
                                                       static_cast<QRHelpDelegate*>(this)));
    // Without a camera overlay to fade it in over, the help is presented.
    presentViewController(help_, true);
}

void QRReaderController::helpControllerDidFinish(QRHelpController& help) {
    help.dismissModalViewControllerAnimated(true);
    // showHelpWithReason may have replaced this page already, and then the newer one must stay.
    // The reset comes last because it can free the page that help refers to.
    if (help_.get() == &help) help_.reset();
}
