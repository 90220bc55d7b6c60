// The still-image reader: scan sizes and densities, the second pass at half
// size, the choice of results, and what a picked picture leads to.
#include <gtest/gtest.h>
#include <zbar.h>

#include "barcode/qr_image_scanner.h"
#include "barcode/qr_reader_controller.h"
#include "barcode/qr_symbol.h"
#include "tests/barcode/barcode_fixtures.h"
#include "tests/barcode/barcode_test_base.h"

using platform::Rect;
using platform::Size;

namespace {

// Checks how a still picture is turned into results: the crop and scan size, the densities, the
// repeated scan of large pictures, the choice among symbols and the outcome shown to the user.
// Geometry and choice are tested as plain functions, and the scanning pass through a scanner that
// records its settings. For the outcome, the fixture presents a reader over a root controller, and
// picking a picture leads either to a result for the delegate or to the failure path. That path
// depends on the source type, the help switch and whether the delegate takes failures.
struct StillSymbol : QRSymbol {
    StillSymbol(int type, int quality) : type_(type), quality_(quality) {}
    int type() const override { return type_; }
    int quality() const override { return quality_; }
    int type_, quality_;
};

// Records before forwarding. Each scan sets two densities, so the length of the list tells how
// many scans took place.
struct StillScanner : QRImageScanner {
    std::vector<std::vector<int>> settings;
    void setSymbology(int symbology, int config, int value) override {
        settings.push_back({symbology, config, value});
        QRImageScanner::setSymbology(symbology, config, value);
    }
};

struct StillDelegate : QRReaderControllerDelegate {
    // Plays a delegate with or without the optional failure method, which the reader asks about
    // through respondsToDidFailToRead.
    bool takesFailures = true;
    std::vector<std::vector<std::string>> results;
    std::vector<bool> failures;
    void imagePickerControllerDidFinishPickingMediaWithInfo(QRReaderController&, const QRReaderResult& r) override {
        std::vector<std::string> t;
        for (const auto& s : r.symbols) t.push_back(s->data());
        results.push_back(t);
    }
    bool respondsToDidFailToRead() const override { return takesFailures; }
    void readerControllerDidFailToRead(QRReaderController&, bool retry) override { failures.push_back(retry); }
};

std::shared_ptr<platform::Image> white(int w, int h) {
    // Four bytes of 255 per pixel give opaque white. The cast comes first so that the whole
    // product is computed in size_t.
    return platform::Image::fromPixels(w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, 255));
}

class StillReaderTest : public barcodetest::ReaderTest {
protected:
    // The members below are initialised before this body runs, so the reader and its delegate
    // already exist here.
    StillReaderTest() {
        reader_->setDelegate(delegate_);
        window_->setRootViewController(root_);
        // Presenting the reader over the root makes a later dismissal visible as a change of the
        // root's presented controller.
        root_->presentViewController(reader_, false);
    }
    void pick(const std::shared_ptr<platform::Image>& picture) { reader_->pick({"IMG_0001.JPG", picture}); }

    std::shared_ptr<platform::ViewController> root_ = std::make_shared<platform::ViewController>();
    std::shared_ptr<QRReaderController> reader_ = QRReaderController::create();
    std::shared_ptr<StillDelegate> delegate_ = std::make_shared<StillDelegate>();
};

TEST_F(StillReaderTest, SamplingAndOwnControlsAreRefused) {
    EXPECT_EQ(reader_->cameraMode(), 0);
    // Written out instead of using EXPECT_THROW, because the message is checked too. A refused
    // mode must leave the old one in place.
    try {
        reader_->setCameraMode(1);
        ADD_FAILURE() << "no refusal";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "QRReaderController cannot set cameraMode=Sampling when USE_PRIVATE_APIS=0");
    }
    EXPECT_EQ(reader_->cameraMode(), 0);
    reader_->setCameraMode(2);
    EXPECT_EQ(reader_->cameraMode(), 2);
    EXPECT_THROW(reader_->setShowsQRControls(true), std::invalid_argument);
    EXPECT_FALSE(reader_->showsQRControls());
    EXPECT_TRUE(reader_->showsHelpOnFail());
    EXPECT_EQ(reader_->maxScanDimension(), 640);
    EXPECT_EQ(QRCameraSimulator::create(root_), nullptr);
}

TEST_F(StillReaderTest, ScanSizeAndDensitiesFollowThePicture) {
    // A scale of 0 just fits the longer side to maxDim: 1000x800 becomes 640x512. The portrait row
    // swaps the crop's axes, so x 0.1 * 1000 = 100 becomes the top and y 0.2 * 800 = 160 the left.
    // Its longer cropped side, 500, is under 640 and is not enlarged. With a scale of 0.5 the
    // fitted 640x480 shrinks again to 320x240.
    const struct {
        double w, h;
        Rect crop;
        double maxDim, scale;
        Rect pixels;
        Size size;
        int dx, dy;
    } cases[] = {
        {1000, 800, {0, 0, 1, 1}, 640, 0, {0, 0, 1000, 800}, {640, 512}, 1, 1},
        {3000, 2000, {0, 0, 1, 1}, 3000, 0, {0, 0, 3000, 2000}, {3000, 2000}, 6, 4},
        {800, 1000, {0.1, 0.2, 0.5, 0.4}, 640, 0, {160, 100, 320, 500}, {320, 500}, 1, 1},
        {1600, 1200, {0, 0, 1, 1}, 640, 0.5, {0, 0, 1600, 1200}, {320, 240}, 1, 1},
        {600, 2000, {0, 0, 1, 1}, 1000, 0, {0, 0, 600, 2000}, {300, 1000}, 1, 2},
    };
    for (const auto& c : cases) {
        const auto g = QRReaderController::scanGeometry(c.w, c.h, c.crop, c.maxDim, c.scale);
        EXPECT_EQ(g.crop, c.pixels) << c.w << "x" << c.h;
        EXPECT_EQ(g.size, c.size) << c.w << "x" << c.h;
        // Density follows each scanned side by itself: 300x1000 gets 1 across and 2 down.
        EXPECT_EQ(QRReaderController::densityFor(g.size.width), c.dx) << c.w << "x" << c.h;
        EXPECT_EQ(QRReaderController::densityFor(g.size.height), c.dy) << c.w << "x" << c.h;
    }
}

TEST_F(StillReaderTest, OnlyLargePicturesAreScannedAgainAtHalfSize) {
    auto scanner = std::make_shared<StillScanner>();
    auto reader = QRReaderController::create(scanner);
    EXPECT_TRUE(reader->scanImage(*white(480, 360)).empty());
    EXPECT_EQ(scanner->settings.size(), 2u);  // one scan: both densities once
    // Cleared so that the next count covers the large picture alone: two scans with two densities
    // each make four.
    scanner->settings.clear();
    EXPECT_TRUE(reader->scanImage(*white(1600, 1200)).empty());
    EXPECT_EQ(scanner->settings.size(), 4u);

    // The code at half size is still found.
    auto big = barcodetest::onCanvas(*barcodetest::fixture("qr_large.png"), 1600, 1200);
    auto found = reader->scanImage(*big);
    // One symbol comes back although a picture of this size can be scanned twice.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->data(), "http://shop.example/large");
    ASSERT_TRUE(reader->extractBestResult(true));
    EXPECT_EQ(reader->extractBestResult(true)->data(), "http://shop.example/large");
}

// QR codes are kept whatever their quality, in their order, and push out everything else. Without
// one, the single best symbol is returned if it is good enough: 9 gives nothing, while 12 and 15
// give 15 in either order.
TEST_F(StillReaderTest, QRCodesWinAndOtherSymbolsNeedQualityTen) {
    auto q9 = std::make_shared<StillSymbol>(zbar::ZBAR_EAN13, 9);
    auto q12 = std::make_shared<StillSymbol>(zbar::ZBAR_EAN13, 12);
    auto q15 = std::make_shared<StillSymbol>(zbar::ZBAR_CODE128, 15);
    auto qr1 = std::make_shared<StillSymbol>(zbar::ZBAR_QRCODE, 1);
    auto qr2 = std::make_shared<StillSymbol>(zbar::ZBAR_QRCODE, 0);
    using List = std::vector<std::shared_ptr<QRSymbol>>;
    EXPECT_TRUE(QRReaderController::chooseResults({q9}).empty());
    EXPECT_EQ(QRReaderController::chooseResults({q12, q15}), (List{q15}));
    EXPECT_EQ(QRReaderController::chooseResults({q15, q12}), (List{q15}));
    EXPECT_EQ(QRReaderController::chooseResults({q12, qr1, q15, qr2}), (List{qr1, qr2}));
}

TEST_F(StillReaderTest, PickedPictureWithACodeIsReported) {
    pick(barcodetest::onCanvas(*barcodetest::fixture("qr_link.png"), 480, 360));
    ASSERT_EQ(delegate_->results.size(), 1u);
    EXPECT_EQ(delegate_->results[0], std::vector<std::string>{barcodetest::kLinkText});
}

TEST_F(StillReaderTest, LibraryPictureWithoutACodeOffersARetryAndTheHelp) {
    pick(white(300, 200));
    // One failure is reported, and true says that the user may pick again.
    EXPECT_EQ(delegate_->failures, std::vector<bool>{true});
    ASSERT_TRUE(reader_->helpController());
    EXPECT_EQ(reader_->helpController()->reason(), "FAIL");
    // The help is presented over the reader itself, so dismissing it leads back to the picker.
    EXPECT_EQ(reader_->presentedViewController(), reader_->helpController());
    reader_->helpController()->dismiss();
    EXPECT_EQ(reader_->helpController(), nullptr);
    EXPECT_EQ(reader_->presentedViewController(), nullptr);

    reader_->setShowsHelpOnFail(false);
    // With neither help nor a failure method to turn to, the reader has to decide by itself
    // whether to stay.
    delegate_->takesFailures = false;
    pick(white(300, 200));
    EXPECT_EQ(reader_->helpController(), nullptr);
    EXPECT_EQ(root_->presentedViewController(), reader_);  // a retry is possible: it stays
}

// A camera picture offers no retry, so the reader leaves when the delegate takes no failures. The
// help is not shown either, although its switch is still on.
TEST_F(StillReaderTest, CameraPictureWithoutACodeAndNoFailureHandlerDismissesTheReader) {
    reader_->setSourceType(platform::ImagePickerController::SourceType::Camera);
    delegate_->takesFailures = false;
    pick(white(300, 200));
    EXPECT_EQ(reader_->helpController(), nullptr);
    EXPECT_EQ(root_->presentedViewController(), nullptr);
}

}  // namespace
