// The reader screen: its refusals, forwarding, layout on a stack or
// presented, status bar, results to the delegate, and the way the more menu
// uses it: pushed, a code read, the link opened, the reader popped and stopped.
#include <gtest/gtest.h>

#include "platform/ui/application.h"
#include <zbar.h>

#include "barcode/qr_reader_view_controller.h"
#include "barcode/qr_symbol.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/window.h"
#include "tests/barcode/barcode_fixtures.h"
#include "tests/barcode/barcode_test_base.h"

using platform::InterfaceOrientation;
using platform::Rect;

namespace {

// Records each result as a list of texts and an image at the same index in two vectors, so
// results[i] and images[i] belong together. Cancel handling can be switched off to reach the
// reader's own fallback.
struct Delegate : QRReaderDelegate {
    std::vector<std::vector<std::string>> results;
    std::vector<std::shared_ptr<const platform::Image>> images;
    bool takesCancel = false;
    int cancels = 0;
    std::function<void(QRReaderViewController&, const QRReaderResult&)> onResult;
    void imagePickerControllerDidFinishPickingMediaWithInfo(QRReaderViewController& r,
                                                            const QRReaderResult& info) override {
        std::vector<std::string> t;
        for (const auto& s : info.symbols) t.push_back(s->data());
        results.push_back(t);
        images.push_back(info.originalImage);
        // The hook runs last, after the result is recorded, so a hook that dismisses the reader
        // cannot disturb what the test checks afterwards.
        if (onResult) onResult(r, info);
    }
    bool respondsToImagePickerControllerDidCancel() const override { return takesCancel; }
    void imagePickerControllerDidCancel(QRReaderViewController&) override { ++cancels; }
};

class ReaderControllerTest : public barcodetest::ReaderTest {
protected:
    // GoogleTest builds a new fixture for each test, so each starts with a reader of its own whose
    // view is not loaded yet.
    std::shared_ptr<QRReaderViewControllerImpl> reader_ = QRReaderViewControllerImpl::create();
};

TEST_F(ReaderControllerTest, ImagePickerPropertiesRefuseWhatALiveReaderCannotDo) {
    // Written out by hand because EXPECT_THROW checks only the type, and here the message counts
    // too. Without the ADD_FAILURE, a setter that threw nothing would pass unnoticed.
    try {
        reader_->setSourceType(0);
        ADD_FAILURE() << "no refusal";
    } catch (const QRInternalInconsistency& e) {
        EXPECT_STREQ(e.what(), "attempt to set unsupported value (0) for sourceType property");
    }
    // The one accepted value in this test must go through without an exception; a throw here would
    // fail the test.
    reader_->setSourceType(1);
    EXPECT_THROW(reader_->setCameraCaptureMode(0), QRInternalInconsistency);
    EXPECT_THROW(reader_->setAllowsEditing(true), QRInternalInconsistency);
    EXPECT_THROW(reader_->setAllowsImageEditing(true), QRInternalInconsistency);
    EXPECT_THROW(reader_->setShowsCameraControls(true), QRInternalInconsistency);
    EXPECT_THROW(reader_->setCameraMode(2), QRInternalInconsistency);
    EXPECT_THROW(reader_->setTakesPicture(true), QRInternalInconsistency);
    // A refused setter leaves the old value in place: the attempt to set 2 did not change the
    // mode.
    EXPECT_EQ(reader_->cameraMode(), 1);
    // Unlike the setters above, these two neither throw nor take effect: the getters go on
    // returning false and 640.
    reader_->setShowsHelpOnFail(true);
    reader_->setMaxScanDimension(100);
    EXPECT_FALSE(reader_->showsHelpOnFail());
    EXPECT_EQ(reader_->maxScanDimension(), 640);

    EXPECT_TRUE(QRReaderViewControllerImpl::isSourceTypeAvailable(1));
    EXPECT_FALSE(QRReaderViewControllerImpl::isSourceTypeAvailable(0));
    EXPECT_EQ(QRReaderViewControllerImpl::availableCaptureModesForCameraDevice(0), std::vector<int>{1});
    EXPECT_TRUE(QRReaderViewControllerImpl::availableCaptureModesForCameraDevice(1).empty());
}

TEST_F(ReaderControllerTest, DefaultsAndForwardingToTheReaderView) {
    // Bit n of the mask stands for the orientation with value n, so 2, which is 1 << 1, allows
    // portrait alone.
    EXPECT_EQ(reader_->supportedOrientationsMask(), 2u);
    EXPECT_EQ(reader_->cameraDevice(), 0);
    EXPECT_EQ(reader_->videoQuality(), 3);
    // Has to be checked before readerView() is called, since that call loads the view.
    EXPECT_FALSE(reader_->isViewLoaded());
    auto view = reader_->readerView();  // loads the view
    ASSERT_TRUE(view);
    EXPECT_TRUE(reader_->isViewLoaded());

    // Flash values are translated, not passed through: 0 becomes torch mode 2 and 1 stays 1, while
    // both -1 and the out-of-range 5 end up as 0.
    const struct { int flash, torch; } torches[] = {{-1, 0}, {0, 2}, {1, 1}, {5, 0}};
    for (const auto& t : torches) {
        reader_->setCameraFlashMode(t.flash);
        EXPECT_EQ(view->torchMode(), t.torch) << t.flash;
    }
    reader_->setVideoQuality(2);
    EXPECT_EQ(view->session()->sessionPreset(), platform::kCaptureSessionPresetLow);
    // An unknown quality is stored and returned as given, but the session keeps the preset chosen
    // by the last known value, here 2.
    reader_->setVideoQuality(7);
    EXPECT_EQ(reader_->videoQuality(), 7);
    EXPECT_EQ(view->session()->sessionPreset(), platform::kCaptureSessionPresetLow);
    reader_->setScanCrop({0.1, 0.2, 0.5, 0.6});
    EXPECT_EQ(view->scanCrop(), (Rect{0.1, 0.2, 0.5, 0.6}));
    reader_->setTracksSymbols(false);
    EXPECT_FALSE(view->tracksSymbols());
    reader_->setEnableCache(false);
    EXPECT_FALSE(view->enableCache());
    reader_->setCameraViewTransform(platform::AffineTransform::scale(2, 2));
    EXPECT_EQ(view->previewTransform(), platform::AffineTransform::scale(2, 2));
    // No front camera: the device stays.
    auto back = view->device();
    reader_->setCameraDevice(1);
    EXPECT_EQ(view->device(), back);

    // An empty mask refuses every orientation; portrait is not kept as a fallback.
    reader_->setSupportedOrientationsMask(0);
    EXPECT_FALSE(reader_->shouldAutorotateToInterfaceOrientation(InterfaceOrientation::Portrait));
    // 30 is 2 + 4 + 8 + 16, bits 1 to 4, which covers all four orientations.
    reader_->setSupportedOrientationsMask(30);
    for (auto o : {InterfaceOrientation::Portrait, InterfaceOrientation::PortraitUpsideDown,
                   InterfaceOrientation::LandscapeLeft, InterfaceOrientation::LandscapeRight}) {
        EXPECT_TRUE(reader_->shouldAutorotateToInterfaceOrientation(o));
    }
}

TEST_F(ReaderControllerTest, TurningTheDeviceTurnsThePreviewToAllowedOrientationsWhileShown) {
    // Portrait and landscape left only.
    reader_->setSupportedOrientationsMask((1u << 1) | (1u << 4));
    auto view = reader_->readerView();
    // The view is put into the window directly, with no controller to announce it, so the
    // appearance calls have to be made by hand here and at the end.
    window_->addSubview(reader_->view());
    reader_->viewWillAppear(false);
    auto& app = platform::Application::shared();
    // Marks the layout as stale and runs it at once, so the checks after a turn see the preview
    // already placed for the new orientation.
    auto turn = [&](platform::DeviceOrientation o) {
        platform::setDeviceOrientation(o);
        view->setNeedsLayout();
        view->layoutIfNeeded();
    };
    const double kPi = 3.14159265358979323846;
    // The rows run in order and each starts from the state the one before left. Lying flat keeps
    // landscape left only because the second row turned there. Device and interface landscape have
    // opposite names: a device turned to landscape right gives the interface landscape left.
    struct Case {
        platform::DeviceOrientation device;
        InterfaceOrientation interface;
        // Portrait is given as a full turn, not 0. The sine of the rounded 2 * kPi is not exactly
        // zero, so the two angles can yield matrices that differ in their last digits.
        double angle;  // of the preview
    } cases[] = {
        {platform::DeviceOrientation::LandscapeLeft, InterfaceOrientation::Portrait, 2 * kPi},  // not allowed
        {platform::DeviceOrientation::LandscapeRight, InterfaceOrientation::LandscapeLeft, kPi / 2},
        {platform::DeviceOrientation::FaceUp, InterfaceOrientation::LandscapeLeft, kPi / 2},  // flat: stays
        {platform::DeviceOrientation::Portrait, InterfaceOrientation::Portrait, 2 * kPi},
    };
    for (const auto& c : cases) {
        turn(c.device);
        EXPECT_EQ(app.statusBarOrientation(), c.interface) << int(c.device);
        EXPECT_EQ(view->interfaceOrientation(), c.interface) << int(c.device);
        // The turn is applied on top of the preview transform, so a zoom set by the caller
        // survives rotation.
        EXPECT_EQ(view->previewLayer()->transform(), view->previewTransform().rotated(c.angle)) << int(c.device);
    }
    // Once the reader is gone, turning the device changes nothing here.
    reader_->viewWillDisappear(false);
    // The same turn moved the interface to landscape left in the second row, so staying in
    // portrait now shows that the reader has stopped following the device.
    turn(platform::DeviceOrientation::LandscapeRight);
    EXPECT_EQ(view->interfaceOrientation(), InterfaceOrientation::Portrait);
}

TEST_F(ReaderControllerTest, PushedWithoutControlsTheReaderHasTheWholeScreenPresentedItIsShorter) {
    auto root = std::make_shared<platform::ViewController>();
    auto nav = std::make_shared<platform::NavigationController>(root);
    window_->setRootViewController(nav);
    reader_->setShowsQRControls(false);
    nav->pushViewController(reader_, false);
    window_->layoutIfNeeded();
    // On a navigation stack with the controls off, the reader view fills its parent down to the
    // bottom edge.
    EXPECT_EQ(reader_->readerView()->frame().size.height, reader_->view()->bounds().size.height);
    EXPECT_EQ(reader_->controls(), nullptr);

    // A separate reader, because the first is already on the navigation stack.
    auto presented = QRReaderViewControllerImpl::create();
    presented->setShowsQRControls(false);
    root->presentViewController(presented, false);
    window_->layoutIfNeeded();
    // When presented, the strip of 54 points stays free at the bottom even though no controls are
    // shown in it.
    EXPECT_EQ(presented->readerView()->frame().size.height, presented->view()->bounds().size.height - 54);

    auto withControls = QRReaderViewControllerImpl::create();
    // The controls are built along with the view, so it has to be loaded before they can be
    // checked.
    withControls->view();
    ASSERT_TRUE(withControls->controls());
    // 426 + 54 = 480: the strip closes off the bottom of a 320 by 480 view.
    EXPECT_EQ(withControls->controls()->frame(), (Rect{0, 426, 320, 54}));
}

TEST_F(ReaderControllerTest, StatusBarComesBackOnlyWhenThisReaderHidIt) {
    auto& app = platform::Application::shared();
    auto root = std::make_shared<platform::ViewController>();
    window_->setRootViewController(root);
    root->presentViewController(reader_, false);
    EXPECT_TRUE(app.isStatusBarHidden());
    EXPECT_TRUE(reader_->readerView()->isStarted());
    reader_->dismissModalViewControllerAnimated(false);
    EXPECT_FALSE(app.isStatusBarHidden());
    EXPECT_FALSE(reader_->readerView()->isStarted());

    // The bar is hidden before the second reader appears, so that reader did not hide it and must
    // leave it hidden on the way out.
    app.setStatusBarHidden(true);
    auto second = QRReaderViewControllerImpl::create();
    root->presentViewController(second, false);
    second->dismissModalViewControllerAnimated(false);
    EXPECT_TRUE(app.isStatusBarHidden());
}

TEST_F(ReaderControllerTest, CancelGoesToADelegateThatTakesItOrDismisses) {
    auto root = std::make_shared<platform::ViewController>();
    window_->setRootViewController(root);
    root->presentViewController(reader_, false);
    reader_->cancel();  // no delegate: ignored
    EXPECT_EQ(root->presentedViewController(), reader_);
    auto delegate = std::make_shared<Delegate>();
    delegate->takesCancel = true;
    reader_->setReaderDelegate(delegate);
    reader_->cancel();
    EXPECT_EQ(delegate->cancels, 1);
    // A delegate that takes the cancel decides what happens next; the reader does not dismiss
    // itself as well.
    EXPECT_EQ(root->presentedViewController(), reader_);
    // With a delegate set that does not take the call, the reader dismisses itself. Having no
    // delegate at all is a different case, in which cancel does nothing.
    delegate->takesCancel = false;
    reader_->cancel();
    EXPECT_EQ(root->presentedViewController(), nullptr);
}

TEST_F(ReaderControllerTest, HelpFadesInOnceAndOutAgain) {
    // The help is added as a subview of the reader's view, so that view is loaded first.
    reader_->view();
    reader_->info();
    auto help = reader_->helpController();
    ASSERT_TRUE(help);
    EXPECT_EQ(help->reason(), "INFO");
    EXPECT_EQ(help->view()->superview(), reader_->view());
    EXPECT_EQ(help->view()->alpha(), 1);
    // A second request while help is showing keeps the controller already there, so only one help
    // view is ever stacked on the reader.
    reader_->showHelpWithReason("FAIL");
    EXPECT_EQ(reader_->helpController(), help);
    help->dismiss();
    // The alpha takes its final value at once, but the view stays in place until the animation's
    // completion runs.
    EXPECT_EQ(help->view()->alpha(), 0);
    // Moves the manual clock past the end of the fade, so the drain can run the completion that
    // removes the view and lets go of the controller. The local pointer keeps the help alive for
    // the last check.
    clock_.advance(platform::fromSeconds(1));
    drain();
    EXPECT_EQ(reader_->helpController(), nullptr);
    EXPECT_EQ(help->view()->superview(), nullptr);
}

// As the more menu uses the reader: pushed with all four orientations, no
// controls, Interleaved 2 of 5 off; the first result opens the link and
// dismisses the reader, which leaves the stack and reads nothing more.
TEST_F(ReaderControllerTest, PushedReaderReadsACodeAndIsPoppedAndStoppedOnTheFirstResult) {
    auto root = std::make_shared<platform::ViewController>();
    auto nav = std::make_shared<platform::NavigationController>(root);
    window_->setRootViewController(nav);
    auto delegate = std::make_shared<Delegate>();
    // The reader is dismissed from inside its own result callback, so it must cope with being
    // popped and stopped while it is still delivering.
    delegate->onResult = [](QRReaderViewController& reader, const QRReaderResult& info) {
        platform::Application::shared().openURL(info.symbols.at(0)->data());
        reader.dismissModalViewControllerAnimated(true);
    };
    // From here the reader is set up through its public base type, as a caller outside the
    // implementation would do it.
    std::shared_ptr<QRReaderViewController> reader = reader_;
    reader->setReaderDelegate(delegate);
    reader->setScanCrop({0, 0, 1, 1});
    reader->setSupportedOrientationsMask(30);
    reader->setShowsQRControls(false);
    // The setting goes straight to the scanner and concerns this one symbology; QR codes are still
    // read, as the delivery below shows.
    reader->scanner()->setSymbology(QR_I25, QR_CFG_ENABLE, 0);
    nav->pushViewController(reader, true);
    drain();
    // Kept in a local so the view and its session can still be examined after the reader has left
    // the stack.
    auto view = reader_->readerView();
    ASSERT_TRUE(view->isStarted());

    // The checks follow without a drain, so deliver has to carry the frame all the way to the
    // delegate on the main thread.
    deliver(*view->session(), barcodetest::cameraFrame("qr_link.png"));
    ASSERT_EQ(delegate->results.size(), 1u);
    EXPECT_EQ(delegate->results[0], std::vector<std::string>{barcodetest::kLinkText});
    ASSERT_TRUE(delegate->images[0]);
    EXPECT_EQ(delegate->images[0]->pixelWidth(), 640);
    EXPECT_EQ(platform::Application::shared().openedURLs(), std::vector<std::string>{barcodetest::kLinkText});
    // For a reader that was pushed, the modal dismissal pops it from the stack, which leaves the
    // root on top.
    EXPECT_EQ(nav->topViewController(), root);
    EXPECT_FALSE(view->isStarted());
    EXPECT_FALSE(view->session()->isRunning());
    // A different code is used on purpose: a repeat of the first could be held back by the cache,
    // whereas this one can only be missing because the reader has stopped.
    deliver(*view->session(), barcodetest::cameraFrame("qr_other.png"));
    EXPECT_EQ(delegate->results.size(), 1u);
}

}  // namespace
