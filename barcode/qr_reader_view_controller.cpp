/*
 * Runs a full-view camera barcode reader behind an image-picker style interface. Settings are
 * stored in the controller and also passed to the reader view when there is one, so they may be
 * set before the view loads; viewDidLoad creates the reader view and applies the stored values.
 * viewWillAppear lays out and starts the reader and begins listening for device rotation, and
 * viewWillDisappear undoes this. Results arrive through the reader view's delegate call and go on
 * to the controller's own delegate as a picker result. Bar, overlay and help are subviews of the
 * controller's view, so the order in which they are added decides what covers what.
 */
#include "barcode/qr_reader_view_controller.h"

#include <zbar.h>

#include "barcode/qr_image_scanner.h"
#include "barcode/qr_symbol.h"
#include "platform/foundation/device.h"
#include "platform/foundation/log.h"
#include "platform/foundation/main_thread_check.h"
#include "platform/media/capture.h"
#include "platform/ui/animation.h"
#include "platform/ui/application.h"
#include "platform/ui/button.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/toolbar.h"

using platform::InterfaceOrientation;
using platform::Rect;

namespace {

// Flash codes are carried out with the torch. Any code other than 0 and 1, negative ones included,
// turns it off.
int torchModeForFlash(int flash) {
    if (flash == 0) return platform::kCaptureTorchModeAuto;
    if (flash == 1) return platform::kCaptureTorchModeOn;
    return platform::kCaptureTorchModeOff;
}

// Returns null for an unknown quality, which initVideoQuality takes as leaving the session's
// preset alone.
const char* presetForQuality(int quality) {
    switch (quality) {
        case 0: return platform::kCaptureSessionPresetHigh;
        case 1: return platform::kCaptureSessionPresetMedium;
        case 2: return platform::kCaptureSessionPresetLow;
        case 3: return platform::kCaptureSessionPreset640x480;
        default: return nullptr;
    }
}

}  // namespace

// The controller must be owned by a shared_ptr, because self() relies on shared_from_this.
std::shared_ptr<QRReaderViewControllerImpl> QRReaderViewControllerImpl::create() {
    return std::make_shared<QRReaderViewControllerImpl>();
}

// Takes the starting camera code from the default device. The code -1, for a camera that is
// neither back nor front, makes captureDeviceFor return null, so viewDidLoad then keeps the device
// the reader view already has.
QRReaderViewControllerImpl::QRReaderViewControllerImpl() {
    CORVANE_ASSERT_MAIN_THREAD();
    auto device = platform::CaptureDevice::defaultVideoDevice();
    if (device) {
        switch (device->position()) {
            case platform::CaptureDevicePosition::Back: cameraDevice_ = 0; break;
            case platform::CaptureDevicePosition::Front: cameraDevice_ = 1; break;
            default: cameraDevice_ = -1; break;
        }
    }
    scanner_ = std::make_shared<QRImageScanner>();
    // In ZBar, symbology 0 addresses all symbologies at once. A density of 3 scans every third
    // column and row, trading some detail for speed.
    scanner_->setSymbology(0, zbar::ZBAR_CFG_X_DENSITY, 3);
    scanner_->setSymbology(0, zbar::ZBAR_CFG_Y_DENSITY, 3);
}

QRReaderViewControllerImpl::~QRReaderViewControllerImpl() {
    CORVANE_ASSERT_MAIN_THREAD();
    if (readerView_) readerView_->setReaderDelegate({});
}

// Throws std::bad_weak_ptr while no shared_ptr owns the controller, so it can't be used in the
// constructor or destructor.
std::shared_ptr<QRReaderViewControllerImpl> QRReaderViewControllerImpl::self() {
    return std::static_pointer_cast<QRReaderViewControllerImpl>(shared_from_this());
}

// Always throws. The setters that call it store nothing, since each has just one value it accepts.
void QRReaderViewControllerImpl::refuse(int value, const char* property) {
    throw QRInternalInconsistency(
        platform::formatText("attempt to set unsupported value (%d) for %s property", value, property));
}

// Accepts 1 silently; setSourceType(2), for example, throws with "attempt to set unsupported value
// (2) for sourceType property".
void QRReaderViewControllerImpl::setSourceType(int v) {
    if (v != 1) refuse(v, "sourceType");
}
void QRReaderViewControllerImpl::setCameraCaptureMode(int v) {
    if (v != 1) refuse(v, "cameraCaptureMode");
}
// Setting false is accepted and changes nothing; true is refused and appears in the message as 1.
void QRReaderViewControllerImpl::setAllowsEditing(bool v) {
    if (v) refuse(1, "allowsEditing");
}
void QRReaderViewControllerImpl::setAllowsImageEditing(bool v) {
    if (v) refuse(1, "allowsImageEditing");
}
void QRReaderViewControllerImpl::setShowsCameraControls(bool v) {
    if (v) refuse(1, "showsCameraControls");
}
void QRReaderViewControllerImpl::setCameraMode(int v) {
    if (v != 1) refuse(v, "cameraMode");
}
void QRReaderViewControllerImpl::setTakesPicture(bool v) {
    if (v) refuse(1, "takesPicture");
}

// Looks through the current video devices on each call and returns the first at the wanted
// position. Null means either an unknown code or no such camera, and callers treat both alike.
std::shared_ptr<platform::CaptureDevice> QRReaderViewControllerImpl::captureDeviceFor(int cameraCode) {
    platform::CaptureDevicePosition position;
    if (cameraCode == 0) {
        position = platform::CaptureDevicePosition::Back;
    } else if (cameraCode == 1) {
        position = platform::CaptureDevicePosition::Front;
    } else {
        return nullptr;
    }
    for (const auto& d : platform::CaptureDevice::videoDevices()) {
        if (d->position() == position) return d;
    }
    return nullptr;
}

bool QRReaderViewControllerImpl::isSourceTypeAvailable(int type) {
    return type == 1 && platform::CaptureDevice::defaultVideoDevice() != nullptr;
}

bool QRReaderViewControllerImpl::isCameraDeviceAvailable(int device) { return captureDeviceFor(device) != nullptr; }

bool QRReaderViewControllerImpl::isFlashAvailableForCameraDevice(int device) {
    auto d = captureDeviceFor(device);
    // Asks about the torch's on mode, because the flash setting ends up as a torch mode.
    return d && d->isTorchModeSupported(platform::kCaptureTorchModeOn);
}

std::vector<int> QRReaderViewControllerImpl::availableCaptureModesForCameraDevice(int device) {
    // Mode 1 is the one value setCameraCaptureMode accepts; a missing camera gives an empty list.
    return isCameraDeviceAvailable(device) ? std::vector<int>{1} : std::vector<int>{};
}

// --- forwarding setters

void QRReaderViewControllerImpl::setScanCrop(const Rect& crop) {
    // The value is kept even when it is forwarded: cleanup drops the reader view, and the next
    // viewDidLoad has to set up a new one from the stored values.
    scanCrop_ = crop;
    if (readerView_) readerView_->setScanCrop(crop);
}

void QRReaderViewControllerImpl::setCameraViewTransform(const platform::AffineTransform& t) {
    transform_ = t;
    if (readerView_) readerView_->setPreviewTransform(t);
}

void QRReaderViewControllerImpl::setTracksSymbols(bool t) {
    tracksSymbols_ = t;
    if (readerView_) readerView_->setTracksSymbols(t);
}

void QRReaderViewControllerImpl::setEnableCache(bool e) {
    enableCache_ = e;
    if (readerView_) readerView_->setEnableCache(e);
}

void QRReaderViewControllerImpl::setCameraFlashMode(int mode) {
    // Stores the flash code, not the torch mode, as viewDidLoad does the translation again.
    flashMode_ = mode;
    if (readerView_) readerView_->setTorchMode(torchModeForFlash(mode));
}

void QRReaderViewControllerImpl::setCameraDevice(int device) {
    cameraDevice_ = device;
    if (!readerView_) return;
    auto d = captureDeviceFor(device);
    // A code with no matching camera is still stored, but the view stays on its current device.
    // The comparison avoids setting the same device again.
    if (d && d != readerView_->device()) readerView_->setDevice(d);
}

void QRReaderViewControllerImpl::setVideoQuality(int quality) {
    videoQuality_ = quality;
    if (readerView_) initVideoQuality();
}

void QRReaderViewControllerImpl::initVideoQuality() {
    const char* preset = presetForQuality(videoQuality_);
    auto session = readerView_ ? readerView_->session() : nullptr;
    // The session is asked first, so a preset it can't take leaves its current one in place.
    if (preset && session && session->canSetSessionPreset(preset)) session->setSessionPreset(preset);
}

// Passing null just removes the present overlay. Before the view is loaded the overlay is only
// kept, and viewDidLoad adds it; isViewLoaded is tested first because view() would itself trigger
// loading. An overlay added later lies above the control bar until initControls next brings the
// bar forward.
void QRReaderViewControllerImpl::setCameraOverlayView(std::shared_ptr<platform::View> overlay) {
    if (overlay_) overlay_->removeFromSuperview();
    overlay_ = std::move(overlay);
    if (isViewLoaded() && overlay_) view()->addSubview(overlay_);
}

std::shared_ptr<QRReaderViewImpl> QRReaderViewControllerImpl::readerView() {
    // Called for its effect: loading the view runs viewDidLoad, which creates readerView_. The
    // result can still be null after cleanup, so callers check it.
    view();
    return readerView_;
}

// --- view life

void QRReaderViewControllerImpl::loadView() { setView(std::make_shared<platform::View>(Rect{0, 0, 320, 480})); }

void QRReaderViewControllerImpl::viewDidLoad() {
    auto v = view();
    v->setBackgroundColor(platform::Color::black());
    v->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);

    // The static cast holds because QRReaderView::create returns the capture-backed
    // QRReaderViewImpl.
    readerView_ = std::static_pointer_cast<QRReaderViewImpl>(QRReaderView::create(scanner_));
    // Decided here once per load and used by every later layoutReaderView. A presented reader
    // keeps the strip free even when the bar itself is not shown.
    roomForControls_ = showsQRControls_ || presentingViewController();
    if (roomForControls_) {
        readerView_->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight |
                                         platform::AutoresizingFlexibleBottomMargin);
    } else {
        readerView_->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
    }
    layoutReaderView();
    auto device = captureDeviceFor(cameraDevice_);
    if (device && device != readerView_->device()) readerView_->setDevice(device);
    readerView_->setTorchMode(torchModeForFlash(flashMode_));
    initVideoQuality();
    // This pointer shares ownership with self() but points at the delegate base. The view stores
    // it as a weak_ptr, so controller and view don't keep each other alive.
    readerView_->setReaderDelegate(std::shared_ptr<QRReaderViewDelegate>(self(), this));
    readerView_->setScanCrop(scanCrop_);
    readerView_->setPreviewTransform(transform_);
    readerView_->setTracksSymbols(tracksSymbols_);
    readerView_->setEnableCache(enableCache_);
    v->addSubview(readerView_);
    // Added after the reader view so that it lies over the preview; initControls comes last and
    // puts the bar above both.
    if (overlay_) {
        overlay_->removeFromSuperview();
        overlay_->setFrame(readerView_->frame());
        v->addSubview(overlay_);
    }
    initControls();
}

// With a 320 by 480 view and room for controls, the reader gets 320 by 426, leaving 54 at the
// bottom for the bar. The overlay follows the same frame, but only while it is a child of this
// view.
void QRReaderViewControllerImpl::layoutReaderView() {
    if (!readerView_) return;
    Rect r = view()->bounds();
    if (roomForControls_) r.size.height -= 54;
    if (readerView_->frame() != r) readerView_->setFrame(r);
    if (overlay_ && overlay_->superview() == view()) overlay_->setFrame(r);
}

// May be called repeatedly: it removes the bar when controls are off, brings an existing one to
// the front, and builds one only when there is none.
void QRReaderViewControllerImpl::initControls() {
    if (!showsQRControls_) {
        if (controls_) controls_->removeFromSuperview();
        controls_.reset();
        return;
    }
    auto v = view();
    if (controls_) {
        v->bringSubviewToFront(controls_);
        return;
    }
    const Rect b = v->bounds();
    // In a view 480 high the bar starts at 426, exactly where layoutReaderView ends the reader.
    controls_ = std::make_shared<platform::View>(Rect{b.origin.x, b.size.height - 54, b.size.width, 54});
    controls_->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleTopMargin |
                                   platform::AutoresizingFlexibleHeight);
    controls_->setBackgroundColor(platform::Color::black());
    auto toolbar = std::make_shared<platform::Toolbar>(Rect{b.origin.x, 0, b.size.width, 54});
    toolbar->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
    // The controller owns the bar and so this handler; a strong capture would form a cycle and
    // keep the controller alive.
    std::weak_ptr<QRReaderViewControllerImpl> weak = self();
    auto cancelItem =
        platform::BarButtonItem::withSystemItem(platform::BarButtonItem::SystemItem::Cancel, [weak](auto&) {
            if (auto c = weak.lock()) c->cancel();
        });
    auto space = platform::BarButtonItem::withSystemItem(platform::BarButtonItem::SystemItem::FlexibleSpace);
    auto infoButton = platform::Button::create(platform::Button::Type::InfoLight);
    infoButton->addTarget(self(), &QRReaderViewControllerImpl::info, platform::ControlEventTouchUpInside);
    toolbar->setItems({cancelItem, space, platform::BarButtonItem::withCustomView(infoButton)});
    controls_->addSubview(toolbar);
    v->addSubview(controls_);
}

// Stops the capture and clears the delegate before letting go of the view, so that another holder
// of the view gets no further results delivered here. The overlay stays in overlay_, ready for the
// next viewDidLoad.
void QRReaderViewControllerImpl::cleanup() {
    if (readerView_) {
        readerView_->stop();
        readerView_->setReaderDelegate({});
        readerView_->removeFromSuperview();
    }
    readerView_.reset();
    if (controls_) controls_->removeFromSuperview();
    controls_.reset();
}

void QRReaderViewControllerImpl::viewDidUnload() {
    if (overlay_) overlay_->removeFromSuperview();
    cleanup();
}

void QRReaderViewControllerImpl::viewWillAppear(bool) {
    // Brings the bar into line with showsQRControls_ as it stands now, which may differ from when
    // the view was loaded.
    initControls();
    if (!readerView_) return;
    layoutReaderView();
    // The view may have been off screen while the interface turned, so its orientation is set,
    // without animation, before frames start.
    readerView_->willRotateToInterfaceOrientation(interfaceOrientation(), 0);
    readerView_->start();
    // The check keeps a second appearance without a disappearance between from registering twice.
    if (!orientationObserver_) {
        orientationObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
            self(), platform::kDeviceOrientationDidChangeNotification, nullptr,
            [](QRReaderViewControllerImpl& reader, const platform::Notification&) {
                reader.deviceOrientationDidChange();
            });
    }
    auto& app = platform::Application::shared();
    // The flag records that this controller hid the status bar; a bar that was already hidden is
    // not shown again by restoreStatusBar.
    if (fullScreen_ && !app.isStatusBarHidden() && !didHideStatusBar_) {
        app.setStatusBarHidden(true);
        didHideStatusBar_ = true;
    }
}

// Clearing the flag makes a second call harmless, which matters because dismissing and
// viewWillDisappear both come here.
void QRReaderViewControllerImpl::restoreStatusBar() {
    if (!didHideStatusBar_) return;
    platform::Application::shared().setStatusBarHidden(false);
    didHideStatusBar_ = false;
}

void QRReaderViewControllerImpl::viewWillDisappear(bool) {
    if (orientationObserver_) platform::NotificationCenter::defaultCenter().removeObserver(orientationObserver_);
    // Emptied so that the next viewWillAppear registers again.
    orientationObserver_ = {};
    if (readerView_) readerView_->stop();
    restoreStatusBar();
}

void QRReaderViewControllerImpl::dismissModalViewControllerAnimated(bool animated) {
    restoreStatusBar();
    // A reader pushed on a navigation stack, rather than presented, leaves
    // that stack: otherwise it would stay on screen and go on reading.
    auto nav = navigationController();
    // Popping takes off whichever controller is on top, so this one must be the top one; otherwise
    // the base class handles the dismissal.
    if (!presentingViewController() && nav && nav->topViewController().get() == this) {
        nav->popViewControllerAnimated(animated);
        return;
    }
    platform::ViewController::dismissModalViewControllerAnimated(animated);
}

// --- actions

void QRReaderViewControllerImpl::cancel() {
    // A delegate that handles cancelling is left to dismiss the reader itself; one that doesn't
    // gets the default dismissal. With no delegate nothing happens.
    auto d = readerDelegate();
    if (!d) return;
    if (d->respondsToImagePickerControllerDidCancel()) {
        d->imagePickerControllerDidCancel(*this);
    } else {
        dismissModalViewControllerAnimated(true);
    }
}

void QRReaderViewControllerImpl::takePicture() {
    if (auto r = readerView()) r->captureReader()->captureFrame();
}

void QRReaderViewControllerImpl::showHelpWithReason(const std::string& reason) {
    // help_ stays set until the fade-out has ended, so a request made during the fade is ignored
    // as well.
    if (help_) return;
    help_ = std::make_shared<QRHelpController>(reason);
    help_->setDelegate(std::shared_ptr<QRHelpDelegate>(self(), this));
    auto helpView = help_->view();
    helpView->setAlpha(0);
    helpView->setFrame(view()->bounds());
    // The help view is added as a plain subview, not presented, so its appearance callbacks are
    // called by hand here and in helperControllerDidFinish.
    help_->viewWillAppear(true);
    view()->addSubview(helpView);
    platform::Animation::beginAnimations("QRHelp");
    helpView->setAlpha(1);
    platform::Animation::commitAnimations();
}

// Only starts the fade-out. The help view and controller are released in the stop callback, since
// releasing them here would cut the animation short.
void QRReaderViewControllerImpl::helpControllerDidFinish(QRHelpController& help) {
    help.viewWillDisappear(true);
    std::weak_ptr<QRReaderViewControllerImpl> weak = self();
    platform::Animation::beginAnimations("QRHelp");
    platform::Animation::setAnimationDelegate(std::weak_ptr<const void>(self()));
    platform::Animation::setAnimationDidStopSelector([weak](const std::string& name, bool, void*) {
        auto c = weak.lock();
        // The controller may be gone by the time the animation stops, and a second finish may find
        // help_ already released.
        if (!c || name != "QRHelp" || !c->help_) return;
        c->help_->view()->removeFromSuperview();
        c->help_.reset();
    });
    help.view()->setAlpha(0);
    platform::Animation::commitAnimations();
}

// --- rotation

bool QRReaderViewControllerImpl::shouldAutorotateToInterfaceOrientation(InterfaceOrientation o) {
    const int n = static_cast<int>(o);
    // Bit n of the mask allows orientation n: a mask of 2 allows 1 and refuses 2, as 2 & 4 is 0.
    // The range is tested first because shifting a 32-bit value by a negative count or by 32 or
    // more is undefined.
    return n >= 0 && n < 32 && (orientationsMask_ & (1u << n)) != 0;
}

void QRReaderViewControllerImpl::willRotateToInterfaceOrientation(InterfaceOrientation o, double duration) {
    // Tells didRotateFromInterfaceOrientation that the reader view has already been given the new
    // orientation.
    rotating_ = true;
    if (readerView_) readerView_->willRotateToInterfaceOrientation(o, duration);
}

void QRReaderViewControllerImpl::willAnimateRotationToInterfaceOrientation(InterfaceOrientation o, double duration) {
    if (help_) help_->willAnimateRotationToInterfaceOrientation(o, duration);
    if (readerView_) readerView_->setNeedsLayout();
}

void QRReaderViewControllerImpl::didRotateFromInterfaceOrientation(InterfaceOrientation) {
    // Reached without a preceding willRotateToInterfaceOrientation, the view still has the old
    // orientation, so it catches up here without animation.
    if (!rotating_ && readerView_) {
        readerView_->willRotateToInterfaceOrientation(interfaceOrientation(), 0);
        readerView_->setNeedsLayout();
    }
    rotating_ = false;
}

void QRReaderViewControllerImpl::deviceOrientationDidChange() {
    const int n = static_cast<int>(platform::Device::orientation());
    if (n < 1 || n > 4) return;  // face up or down, unknown: the interface stays
    // The device's and the interface's numbering agree for 1 to 4 (the device
    // turned to its left shows the interface turned to its right).
    const auto o = static_cast<InterfaceOrientation>(n);
    auto& app = platform::Application::shared();
    // Read before the status bar is turned, because didRotateFromInterfaceOrientation needs the
    // previous orientation.
    const InterfaceOrientation from = app.statusBarOrientation();
    if (o == from || !shouldAutorotateToInterfaceOrientation(o)) return;
    const double duration = app.statusBarOrientationAnimationDuration();
    // Makes the rotation calls by hand in their usual order. Going from 1 to 3 with bit 3 set in
    // the mask, the reader view is told 3, the status bar turns, layout is requested, and the last
    // call clears rotating_.
    willRotateToInterfaceOrientation(o, duration);
    app.setStatusBarOrientation(o);
    willAnimateRotationToInterfaceOrientation(o, duration);
    didRotateFromInterfaceOrientation(from);
}

// --- results

void QRReaderViewControllerImpl::readerViewDidReadSymbols(QRReaderView&, const std::shared_ptr<QRSymbolSet>& symbols,
                                                          const std::shared_ptr<platform::Image>& image) {
    auto d = readerDelegate();
    if (!d) return;
    QRReaderResult result;
    result.originalImage = image;
    // Without a symbol set the list stays empty, but the delegate is still called with the image.
    // Reading goes on afterwards; stopping or dismissing is up to the delegate.
    if (symbols) result.symbols = symbols->symbols();
    d->imagePickerControllerDidFinishPickingMediaWithInfo(*this, result);
}
