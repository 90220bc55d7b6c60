// The reader view: crop and layout numbers, zoom, tracking, the frame-rate
// box, the session's life, and results oriented for display.
#include <gtest/gtest.h>
#include <zbar.h>

#include "barcode/qr_image_scanner.h"
#include "barcode/qr_reader_view.h"
#include "barcode/qr_symbol.h"
#include "platform/foundation/log.h"
#include "platform/foundation/thread.h"
#include "platform/ui/ui_driver.h"
#include "tests/barcode/barcode_fixtures.h"
#include "tests/barcode/barcode_test_base.h"

using platform::InterfaceOrientation;
using platform::Rect;

namespace {

// Exercises a camera reader view through its geometry, pinch zoom, tracking rectangle, frame-rate
// label, session state and delegate reports. A symbol with fixed type, quality and bounds feeds
// the tracking code, while a recording scanner and a recording delegate note what the view sends
// out. Frames are handed to the view's session with deliver, and the delegate then receives
// symbols and a picture. Geometry takes effect in layoutIfNeeded, so the tests set the frame and
// image size first and read crops and layers afterwards. The fade and the measured rate depend on
// the fixture's clock, which the tests advance by hand.
struct StandInSymbol : QRSymbol {
    StandInSymbol(int type, int quality, Rect bounds = {}) : type_(type), quality_(quality), bounds_(bounds) {}
    int type() const override { return type_; }
    int quality() const override { return quality_; }
    Rect bounds() const override { return bounds_; }
    int type_, quality_;
    Rect bounds_;
};

// Notes each setting and then passes it on to the real scanner, so a test can inspect the calls
// without changing how scanning is configured.
struct RecordingScanner : QRImageScanner {
    std::vector<std::vector<int>> settings;
    void setSymbology(int symbology, int config, int value) override {
        settings.push_back({symbology, config, value});
        QRImageScanner::setSymbology(symbology, config, value);
    }
};

struct ResultRecorder : QRReaderViewDelegate {
    // One inner list per delegate call, so the outer size counts reports, and a report without
    // symbols still adds an empty entry.
    std::vector<std::vector<std::string>> texts;
    std::vector<platform::ImageOrientation> orientations;
    void readerViewDidReadSymbols(QRReaderView&, const std::shared_ptr<QRSymbolSet>& symbols,
                                  const std::shared_ptr<platform::Image>& image) override {
        std::vector<std::string> t;
        for (const auto& s : symbols->symbols()) t.push_back(s->data());
        texts.push_back(t);
        // UpMirrored marks a report that came without an image. No test expects that value, so a
        // missing picture fails the orientation check instead of passing by chance.
        orientations.push_back(image ? image->orientation() : platform::ImageOrientation::UpMirrored);
    }
};

class ReaderViewTest : public barcodetest::ReaderTest {
protected:
    // The base fixture is constructed before this member, so the view is created after whatever
    // the base sets up. The cast gives access to the layers, session and reader that the tests
    // inspect.
    std::shared_ptr<QRReaderViewImpl> view_ = std::static_pointer_cast<QRReaderViewImpl>(QRReaderView::create());
};

// Compares side by side with a tolerance, because crops and layer sizes come from divisions that
// are not exact in floating point. Each failure prints the whole rectangle, not just the side that
// differs.
void expectRect(const Rect& got, const Rect& want, double tolerance = 1e-4) {
    EXPECT_NEAR(got.origin.x, want.origin.x, tolerance) << platform::toString(got);
    EXPECT_NEAR(got.origin.y, want.origin.y, tolerance) << platform::toString(got);
    EXPECT_NEAR(got.size.width, want.size.width, tolerance) << platform::toString(got);
    EXPECT_NEAR(got.size.height, want.size.height, tolerance) << platform::toString(got);
}

TEST_F(ReaderViewTest, BuiltWithItsDefaults) {
    EXPECT_EQ(view_->frame(), (Rect{0, 0, 320, 426}));
    EXPECT_EQ(view_->zoom(), 1.25);
    EXPECT_EQ(view_->maxZoom(), 2);
    EXPECT_EQ(view_->torchMode(), 2);
    EXPECT_TRUE(view_->tracksSymbols());
    EXPECT_TRUE(view_->fpsView()->isHidden());
    EXPECT_EQ(view_->session()->sessionPreset(), platform::kCaptureSessionPreset640x480);
    EXPECT_EQ(view_->device(), platform::CaptureDevice::defaultVideoDevice());
    EXPECT_EQ(view_->trackingLayer()->borderColor(), platform::Color::green());
}

// The upper limit has the last word. With a maximum of 0.8, a request of 0.2 is first raised to 1
// and then cut to 0.8, so a maximum below 1 also overrides the lower bound.
TEST_F(ReaderViewTest, ZoomIsClampedBetweenOneAndTheMaximum) {
    const struct {
        double maxZoom, zoom, expected;
    } cases[] = {{2, 0.5, 1}, {2, 3, 2}, {2, 1.7, 1.7}, {0.8, 1.5, 0.8}, {0.8, 0.2, 0.8}};
    for (const auto& c : cases) {
        // The maximum is set before the zoom, because each request is judged against the limit in
        // force when it is made.
        view_->setMaxZoom(c.maxZoom);
        view_->setZoom(c.zoom);
        EXPECT_EQ(view_->zoom(), c.expected) << c.maxZoom << " " << c.zoom;
    }
}

TEST_F(ReaderViewTest, CropFollowsZoomFrameSizeAndOrientation) {
    view_->layoutIfNeeded();
    // With no image size known yet, the crop comes from the zoom alone: 1 / 1.25 = 0.8 of each
    // side, leaving (1 - 0.8) / 2 = 0.1 as margin.
    expectRect(view_->effectiveCrop(), {0.1, 0.1, 0.8, 0.8});

    view_->setImageSize({640, 480});
    view_->layoutIfNeeded();
    // In portrait the image lies on its side, so its 480 goes with the view's width and its 640
    // with the height: min(480/320, 640/426) = 1.5, divided by the zoom of 1.25 gives 1.2 image
    // pixels per point.
    EXPECT_NEAR(view_->imageScale(), 1.2, 1e-9);
    // The image's sides in view points, turned upright: 480 / 1.2 = 400 and 640 / 1.2 = 533.33.
    expectRect(view_->previewLayer()->bounds(), {0, 0, 400, 533.3333});
    // Crop x runs along the image's long side, which is the view's height: 426 * 1.2 / 640 =
    // 0.79875, with (1 - 0.79875) / 2 = 0.100625 as margin. Crop y uses the view's width: 320 *
    // 1.2 / 480 = 0.8.
    expectRect(view_->effectiveCrop(), {0.100625, 0.1, 0.79875, 0.8});
    expectRect(view_->captureReader()->scanCrop(), view_->effectiveCrop());
    expectRect(view_->overlayLayer()->bounds(), {0, 0, 640, 480});
    // The layer is measured in image pixels, so a border as wide as the scale appears one point
    // wide on screen.
    EXPECT_EQ(view_->trackingLayer()->borderWidth(), view_->imageScale());
    // The tracking rectangle rests on the crop, in image pixels, hidden.
    expectRect(view_->trackingLayer()->frame(), {64.4, 48, 511.2, 384}, 1e-3);
    EXPECT_EQ(view_->trackingLayer()->opacity(), 0);

    // A rotation announced with a duration animates the next layout only.
    view_->willRotateToInterfaceOrientation(InterfaceOrientation::LandscapeRight, 0.3);
    // The new frame is set after the announcement and before the layout, so this one layout both
    // turns the geometry and uses up the duration.
    view_->setFrame({0, 0, 480, 320});
    // Drops the transactions of earlier layouts, so that the front of the log belongs to the
    // rotation.
    platform::LayerTransaction::clearLog();
    view_->layoutIfNeeded();
    EXPECT_EQ(view_->animationDuration(), 0);
    ASSERT_FALSE(platform::LayerTransaction::log().empty());
    EXPECT_EQ(platform::LayerTransaction::log().front().duration, 0.3);
    EXPECT_NEAR(view_->imageScale(), 640.0 / 480 / 1.25, 1e-9);  // min(640/480, 480/320) / 1.25
    // Announcing the orientation the view already has arms no animation, so the duration stays 0.
    view_->willRotateToInterfaceOrientation(InterfaceOrientation::LandscapeRight, 0.5);
    EXPECT_EQ(view_->animationDuration(), 0);

    // A view without width changes nothing.
    const Rect before = view_->effectiveCrop();
    // The new scan crop would show up in the next layout if there were one. With a width of 0
    // there is no scale to compute, and the effective crop stays as it was.
    view_->setScanCrop({0, 0, 0.5, 0.5});
    view_->setFrame({0, 0, 0, 320});
    view_->layoutIfNeeded();
    EXPECT_EQ(view_->effectiveCrop(), before);
}

TEST_F(ReaderViewTest, PinchZoomsAndSwitchesDensitiesOnlyAcrossOnePointFive) {
    // The view gets its own recording scanner here, so this test builds a separate view and adds
    // it to the window for the UI driver to pinch.
    auto scanner = std::make_shared<RecordingScanner>();
    auto view = QRReaderView::create(scanner);
    window_->addSubview(view);
    platform::UIDriver driver;
    // Turns anything the driver reports as failed into a test failure, with its message.
    driver.setFailureHandler([](const std::string& m) { ADD_FAILURE() << m; });
    // With the default maximum of 2 the clamped zoom is never on the other
    // side of 1.5 from the requested one.
    ASSERT_TRUE(driver.pinch(view, 1.6));
    // The pinch multiplies the current zoom: 1.25 * 1.6 = 2, which is exactly the maximum. The
    // next one asks for 2 * 0.1 = 0.2 and is raised to 1.
    EXPECT_EQ(view->zoom(), 2);
    ASSERT_TRUE(driver.pinch(view, 0.1));
    EXPECT_EQ(view->zoom(), 1);
    EXPECT_TRUE(scanner->settings.empty());
    // Lowering the maximum to 1.2 lets the requested zoom of 1 * 2.0 = 2 and the granted 1.2 fall
    // on opposite sides of 1.5, which is what triggers the density calls.
    view->setMaxZoom(1.2);
    ASSERT_TRUE(driver.pinch(view, 2.0));  // requests 2, gets 1.2
    EXPECT_EQ(view->zoom(), 1.2);
    ASSERT_FALSE(scanner->settings.empty());
    for (const auto& s : scanner->settings) EXPECT_EQ(s[2], 2);  // densities 2, at each step of the pinch
    // Symbology 0 addresses every symbology in the barcode library. The horizontal density is sent
    // first, then the vertical one.
    EXPECT_EQ(scanner->settings[0], (std::vector<int>{0, zbar::ZBAR_CFG_X_DENSITY, 2}));
    EXPECT_EQ(scanner->settings[1], (std::vector<int>{0, zbar::ZBAR_CFG_Y_DENSITY, 2}));
    view->setAllowsPinchZoom(false);
    EXPECT_FALSE(view->allowsPinchZoom());
}

// The choice depends on order. A QR code replaces an earlier non-QR symbol even at lower quality,
// while otherwise a later symbol must have strictly higher quality, so the first of two equals is
// kept.
TEST_F(ReaderViewTest, TrackingPrefersQRCodesThenQuality) {
    auto ean5 = std::make_shared<StandInSymbol>(zbar::ZBAR_EAN13, 5);
    auto qr1 = std::make_shared<StandInSymbol>(zbar::ZBAR_QRCODE, 1);
    auto ean5b = std::make_shared<StandInSymbol>(zbar::ZBAR_EAN13, 5);
    EXPECT_EQ(QRReaderView::trackingCandidate({ean5, qr1}), qr1);
    EXPECT_EQ(QRReaderView::trackingCandidate({qr1, ean5}), ean5);  // a later symbol wins on quality alone
    EXPECT_EQ(QRReaderView::trackingCandidate({ean5, ean5b}), ean5);
    EXPECT_EQ(QRReaderView::trackingCandidate({}), nullptr);
}

TEST_F(ReaderViewTest, TrackingRectangleMovesTowardsLargeSymbolsAndFadesOut) {
    view_->setImageSize({640, 480});
    view_->layoutIfNeeded();
    // A symbol of 30 by 30 is too small to start the animation, while 30 by 40 below is large
    // enough.
    view_->trackSymbol(StandInSymbol(zbar::ZBAR_QRCODE, 1, {100, 100, 30, 30}));
    EXPECT_EQ(view_->trackingLayer()->animationForKey("tracking"), nullptr);

    // Taken before the animation starts, because the new rectangle is blended with the one shown
    // at that moment.
    const auto before = view_->trackingLayer()->presentation();
    view_->trackSymbol(StandInSymbol(zbar::ZBAR_QRCODE, 1, {100, 100, 30, 40}));
    ASSERT_NE(view_->trackingLayer()->animationForKey("tracking"), nullptr);
    // Three parts target (the rectangle grown by 24), one part current.
    clock_.advance(platform::fromSeconds(0.3));
    auto shown = view_->trackingLayer()->presentation();
    // The symbol's centre is 100 + 30/2 = 115. From a rectangle resting on the crop, centred at
    // 320, this gives (345 + 320) / 4 = 166.25.
    EXPECT_NEAR(shown.position.x, (3 * 115 + before.position.x) / 4, 1e-9);
    EXPECT_NEAR(shown.position.y, (3 * 120 + before.position.y) / 4, 1e-9);
    // Growing by 24 on both sides makes the width 30 + 48 = 78 and the height 40 + 48 = 88.
    EXPECT_NEAR(shown.bounds.size.width, (3 * 78 + before.bounds.size.width) / 4, 1e-9);
    EXPECT_NEAR(shown.bounds.size.height, (3 * 88 + before.bounds.size.height) / 4, 1e-9);
    EXPECT_EQ(shown.opacity, 1);
    // This reaches 0.75 s, halfway through the fade. At 1 s the animation is gone and the layer
    // shows its own opacity of 0 again.
    clock_.advance(platform::fromSeconds(0.45));
    EXPECT_NEAR(view_->trackingLayer()->presentation().opacity, 0.5, 1e-9);
    clock_.advance(platform::fromSeconds(0.25));
    EXPECT_EQ(view_->trackingLayer()->animationForKey("tracking"), nullptr);
    EXPECT_EQ(view_->trackingLayer()->presentation().opacity, 0);

    // Not tracking: a change of the switch puts the rectangle back.
    view_->trackSymbol(StandInSymbol(zbar::ZBAR_QRCODE, 1, {100, 100, 60, 60}));
    view_->setTracksSymbols(false);
    EXPECT_EQ(view_->trackingLayer()->animationForKey("tracking"), nullptr);
}

TEST_F(ReaderViewTest, FrameRateBoxShowsTheMeasuredRate) {
    // Passes the value already in force as well, so that repeating it is shown to leave the box
    // hidden.
    view_->setShowsFPS(false);
    EXPECT_TRUE(view_->fpsView()->isHidden());
    view_->setShowsFPS(true);
    EXPECT_FALSE(view_->fpsView()->isHidden());
    view_->start();
    EXPECT_EQ(view_->fpsLabel()->text(), "--- fps ");
    auto frame = barcodetest::blankFrame();
    deliver(*view_->session(), frame);
    // Eleven gaps of 0.1 s follow the first frame, enough for the placeholder text to give way to
    // 1 / 0.1 = 10 frames a second.
    for (int i = 0; i < 11; ++i) {
        clock_.advance(platform::fromSeconds(0.1));
        deliver(*view_->session(), frame);
    }
    EXPECT_EQ(view_->fpsLabel()->text(), "10.00fps ");
    view_->setShowsFPS(false);
    EXPECT_TRUE(view_->fpsView()->isHidden());
    // These frames come half a second apart. If the hidden box were still measuring, the label
    // would move away from 10.00.
    clock_.advance(platform::fromSeconds(0.5));
    deliver(*view_->session(), frame);
    clock_.advance(platform::fromSeconds(0.5));
    deliver(*view_->session(), frame);
    EXPECT_EQ(view_->fpsLabel()->text(), "10.00fps ");
    // The image size was never set in this test: the view took it from the delivered frames.
    EXPECT_EQ(view_->imageSize(), (platform::Size{640, 480}));
    view_->stop();
}

TEST_F(ReaderViewTest, SessionLifeLocksTheCameraAndErrorsStopTheView) {
    auto device = view_->device();
    view_->stop();  // not started: nothing
    EXPECT_FALSE(view_->session()->isRunning());
    // Set before the start, the torch mode is kept by the view and reaches the device once the
    // camera is locked.
    view_->setTorchMode(platform::kCaptureTorchModeOn);
    view_->start();
    // A second start while running must leave the session and the lock as they are.
    view_->start();
    EXPECT_TRUE(view_->session()->isRunning());
    EXPECT_TRUE(view_->isRunning());
    EXPECT_TRUE(view_->captureReader()->enableReader());
    EXPECT_TRUE(device->isLockedForConfiguration());
    EXPECT_EQ(device->focusMode(), platform::kCaptureFocusModeContinuousAutoFocus);
    EXPECT_EQ(device->torchMode(), platform::kCaptureTorchModeOn);
    // While the view runs, a new mode goes through to the device at once.
    view_->setTorchMode(platform::kCaptureTorchModeOff);
    EXPECT_EQ(device->torchMode(), platform::kCaptureTorchModeOff);

    // An interruption releases the device lock and clears isRunning. When it ends, the view
    // resumes without another start.
    view_->session()->interrupt();
    EXPECT_FALSE(view_->isRunning());
    EXPECT_FALSE(device->isLockedForConfiguration());
    view_->session()->endInterruption();
    EXPECT_TRUE(view_->isRunning());

    platform::LogCapture log;
    view_->session()->reportRuntimeError("The camera stopped", "It was unplugged");
    // The error also clears the started state. If it stayed set, the start below would be taken
    // for a repeat.
    EXPECT_FALSE(view_->isStarted());
    EXPECT_FALSE(view_->isRunning());
    EXPECT_TRUE(log.contains("QRReaderView: ERROR during capture: The camera stopped: It was unplugged"));
    view_->start();
    EXPECT_TRUE(view_->isStarted());
    view_->stop();
    EXPECT_FALSE(view_->session()->isRunning());
    EXPECT_FALSE(view_->captureReader()->enableReader());
}

// Started state and reader must both fall back after a failed start, otherwise the next start
// would find the view already started and do nothing.
TEST_F(ReaderViewTest, ACameraThatCouldNotStartIsTriedAgainByTheNextStart) {
    platform::CameraFrameSource::setImageFiles({barcodetest::fixturePath("qr_link.png")});
    platform::LogCapture log;
    platform::refuseNextThreadStarts(1);
    view_->start();
    // Clears any refusal left unused, so the second start meets a working thread.
    platform::refuseNextThreadStarts(0);
    EXPECT_FALSE(view_->session()->isRunning());
    EXPECT_FALSE(view_->isStarted());
    EXPECT_FALSE(view_->isRunning());
    EXPECT_FALSE(view_->captureReader()->enableReader());
    EXPECT_TRUE(log.contains("QRReaderView: ERROR during capture: The camera could not start."));

    view_->start();
    EXPECT_TRUE(view_->isStarted());
    EXPECT_TRUE(view_->session()->isRunning());
    EXPECT_TRUE(view_->isRunning());
    EXPECT_TRUE(view_->captureReader()->enableReader());
    view_->stop();
    EXPECT_FALSE(view_->session()->isRunning());
}

TEST_F(ReaderViewTest, NoCameraMeansNoInputAndNoFrames) {
    // The device list is emptied before the view is created, because the view picks its device and
    // session input during creation.
    platform::CaptureDevice::setVideoDevices({});
    auto view = std::static_pointer_cast<QRReaderViewImpl>(QRReaderView::create());
    EXPECT_EQ(view->device(), nullptr);
    EXPECT_TRUE(view->session()->inputs().empty());
    view->start();
    // Running follows the session, not the presence of a camera, so it is true even without an
    // input.
    EXPECT_TRUE(view->isRunning());
    view->stop();
}

TEST_F(ReaderViewTest, ResultsComeWithTheFrameTurnedForDisplay) {
    auto recorder = std::make_shared<ResultRecorder>();
    view_->setReaderDelegate(recorder);
    view_->start();
    deliver(*view_->session(), barcodetest::cameraFrame("qr_link.png"));
    ASSERT_EQ(recorder->texts.size(), 1u);
    EXPECT_EQ(recorder->texts[0], std::vector<std::string>{barcodetest::kLinkText});
    EXPECT_EQ(recorder->orientations[0], platform::ImageOrientation::Right);  // device upright

    // Lying flat, the interface orientation decides.
    const struct {
        platform::DeviceOrientation device;
        InterfaceOrientation interface;
        platform::ImageOrientation expected;
    } cases[] = {
        {platform::DeviceOrientation::PortraitUpsideDown, InterfaceOrientation::Portrait,
         platform::ImageOrientation::Left},
        {platform::DeviceOrientation::LandscapeLeft, InterfaceOrientation::Portrait, platform::ImageOrientation::Up},
        {platform::DeviceOrientation::LandscapeRight, InterfaceOrientation::Portrait, platform::ImageOrientation::Down},
        {platform::DeviceOrientation::FaceUp, InterfaceOrientation::LandscapeLeft, platform::ImageOrientation::Up},
        {platform::DeviceOrientation::FaceUp, InterfaceOrientation::LandscapeRight, platform::ImageOrientation::Down},
        {platform::DeviceOrientation::FaceDown, InterfaceOrientation::PortraitUpsideDown,
         platform::ImageOrientation::Left},
    };
    // Neighbouring rows expect different orientations, and the first differs from the Right above,
    // so a frame that was not reported would leave the previous value and fail.
    for (const auto& c : cases) {
        platform::Device::setOrientation(c.device);
        view_->willRotateToInterfaceOrientation(c.interface, 0);
        // Asks for the next frame to be reported whatever it holds. Without this a blank frame has
        // no symbols and would give the delegate nothing.
        view_->captureReader()->captureFrame();
        deliver(*view_->session(), barcodetest::blankFrame());
        EXPECT_EQ(recorder->orientations.back(), c.expected) << int(c.device) << " " << int(c.interface);
    }
    view_->stop();
    // Stopped: nothing more arrives.
    const size_t seen = recorder->texts.size();
    deliver(*view_->session(), barcodetest::cameraFrame("qr_other.png"));
    EXPECT_EQ(recorder->texts.size(), seen);
}

}  // namespace
