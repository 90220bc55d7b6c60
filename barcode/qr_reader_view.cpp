/*
 * Shows the camera picture, marks the symbol being read and tells the capture reader which part of
 * each frame to scan. Layout is the centre: frame size, zoom, scan crop and orientation are stored
 * by their setters, and layoutSubviews turns them into layer geometry and effectiveCrop_. The
 * layers nest as preview, overlay and tracking box, with the overlay measured in image pixels. The
 * capture-backed class adds the session and the capture reader, whose callbacks bring back frame
 * sizes, tracked symbols and results. An object has to be owned by a shared_ptr before init runs.
 */
#include "barcode/qr_reader_view.h"

#include <zbar.h>

#include <cmath>

#include "barcode/qr_image.h"
#include "barcode/qr_image_scanner.h"
#include "barcode/qr_symbol.h"
#include "platform/foundation/device.h"
#include "platform/foundation/log.h"
#include "platform/foundation/main_thread_check.h"
#include "platform/media/capture.h"
#include "platform/ui/font.h"

using namespace zbar;
using platform::Color;
using platform::InterfaceOrientation;
using platform::LayerTransaction;
using platform::Rect;
using platform::Size;

namespace {

constexpr double kPi = 3.14159265358979323846;

bool isPortrait(InterfaceOrientation o) {
    return o == InterfaceOrientation::Portrait || o == InterfaceOrientation::PortraitUpsideDown;
}

// The turn, in radians, that layoutSubviews adds to the preview transform. Portrait's full turn
// leaves the picture as the default 0 does.
double previewAngle(InterfaceOrientation o) {
    switch (o) {
        case InterfaceOrientation::Portrait: return 2 * kPi;
        case InterfaceOrientation::PortraitUpsideDown: return kPi;
        case InterfaceOrientation::LandscapeRight: return 3 * kPi / 2;
        case InterfaceOrientation::LandscapeLeft: return kPi / 2;
        default: return 0;
    }
}

std::shared_ptr<QRImageScanner> denseScanner() {
    auto scanner = std::make_shared<QRImageScanner>();
    scanner->setSymbology(0, ZBAR_CFG_X_DENSITY, 3);
    scanner->setSymbology(0, ZBAR_CFG_Y_DENSITY, 3);
    return scanner;
}

}  // namespace

std::shared_ptr<QRReaderView> QRReaderView::create(std::shared_ptr<QRImageScanner> scanner) {
    auto view = std::make_shared<QRReaderViewImpl>();
    // Setup is separate from construction because init uses weak_from_this and shared_from_this,
    // which work only once make_shared has returned. A scanner passed in keeps its own densities;
    // only the fallback gets 3.
    view->init(scanner ? scanner : denseScanner());
    return view;
}

QRReaderView::QRReaderView() : platform::View(Rect{0, 0, 320, 426}) {
    CORVANE_ASSERT_MAIN_THREAD();
    setBackgroundColor(Color::black());
    setContentMode(platform::ContentMode::ScaleAspectFill);
    setClipsToBounds(true);
    setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
}

QRReaderView::~QRReaderView() {
    CORVANE_ASSERT_MAIN_THREAD();
    if (preview_) preview_->removeFromSuperlayer();
}

// Sets the starting state shared by reader views. The scanner is not used here;
// QRReaderViewImpl::init passes it to the capture reader. maxZoom_ has to be set before
// initSubviews, whose setZoom is capped by it.
void QRReaderView::initWithImageScanner(const std::shared_ptr<QRImageScanner>&) {
    tracksSymbols_ = true;
    orientation_ = InterfaceOrientation::Portrait;
    torchMode_ = 2;
    scanCrop_ = effectiveCrop_ = {0, 0, 1, 1};
    imageScale_ = 1;
    previewTransform_ = {};
    maxZoom_ = 2;
    pinch_ = std::make_shared<platform::PinchGestureRecognizer>();
    // The view holds the recogniser, so a strong pointer in the handler would form a cycle and
    // neither would be freed.
    std::weak_ptr<platform::View> weak = weak_from_this();
    pinch_->addTarget([weak](platform::GestureRecognizer& g) {
        if (auto v = std::static_pointer_cast<QRReaderView>(weak.lock())) v->handlePinch(g);
    });
    addGestureRecognizer(pinch_);
}

std::shared_ptr<platform::RenderLayer> QRReaderView::makePreviewLayer() {
    return std::make_shared<platform::RenderLayer>();
}

void QRReaderView::initSubviews() {
    // In the capture-backed view this layer is built on session_, so the session must exist by
    // now.
    preview_ = makePreviewLayer();
    rootLayer_->addSublayer(preview_);
    overlay_ = std::make_shared<platform::RenderLayer>();
    overlay_->setBackgroundColor(Color::clear());
    preview_->addSublayer(overlay_);
    tracking_ = std::make_shared<platform::RenderLayer>();
    tracking_->setOpacity(0);
    tracking_->setBorderWidth(1);
    tracking_->setBackgroundColor(Color::clear());
    // As a child of the overlay the tracking box is placed in image pixels and follows the
    // overlay's turn and scale. It starts invisible, and trackSymbol fades it in.
    overlay_->addSublayer(tracking_);
    trackingColor_ = Color::green();
    tracking_->setBorderColor(trackingColor_);

    fpsView_ = std::make_shared<platform::View>();
    fpsView_->setBackgroundColor(Color::white(0, 0.333));
    fpsView_->layer().cornerRadius = 12;
    fpsView_->setHidden(true);
    addSubview(fpsView_);
    fpsLabel_ = std::make_shared<platform::Label>(Rect{0, 0, 80, 32});
    fpsLabel_->setBackgroundColor(Color::clear());
    fpsLabel_->setTextColor(Color::rgba(0.333, 0.666, 1, 1));
    fpsLabel_->setFont(platform::Font::systemFont(18));
    fpsLabel_->setTextAlignment(platform::TextAlignment::Right);
    fpsView_->addSubview(fpsLabel_);

    // Also requests the first layout when it changes the zoom, and that layout gives the layers
    // their real geometry.
    setZoom(1.25);
}

void QRReaderView::setScanCrop(const Rect& crop) {
    if (crop == scanCrop_) return;
    scanCrop_ = crop;
    // effectiveCrop_, and with it the region being scanned, changes only when the layout runs.
    setNeedsLayout();
}

void QRReaderView::setPreviewTransform(const platform::AffineTransform& t) {
    previewTransform_ = t;
    setNeedsLayout();
}

void QRReaderView::setZoom(double zoom) {
    // Clamping comes before the comparison, so a request beyond a limit that is already reached
    // costs no layout. With maxZoom_ 2, asking for 3 while at 2 returns here.
    if (zoom < 1) zoom = 1;
    zoom = std::min(zoom, maxZoom_);
    if (zoom == zoom_) return;
    zoom_ = zoom;
    setNeedsLayout();
}

void QRReaderView::setZoom(double zoom, bool animated) {
    LayerTransaction::begin();
    if (animated) {
        LayerTransaction::setAnimationDuration(0.1);
        LayerTransaction::setTimingFunction("linear");
    } else {
        LayerTransaction::setDisableActions(true);
    }
    setZoom(zoom);
    // Forces the layout now, before the transaction is committed, instead of leaving it to a later
    // pass.
    layoutIfNeeded();
    LayerTransaction::commit();
}

void QRReaderView::setTrackingColor(std::optional<Color> color) {
    // No colour means keep the present one.
    if (!color) return;
    trackingColor_ = *color;
    if (tracking_) tracking_->setBorderColor(trackingColor_);
}

void QRReaderView::setTracksSymbols(bool tracks) {
    if (tracks == tracksSymbols_) return;
    tracksSymbols_ = tracks;
    // Puts the box back on the crop and hides it, so none stays on screen once tracking is
    // switched off.
    resetTracking();
}

void QRReaderView::setShowsFPS(bool shows) {
    if (shows == showsFPS_) return;
    showsFPS_ = shows;
    if (fpsView_) fpsView_->setHidden(!shows);
}

void QRReaderView::willRotateToInterfaceOrientation(InterfaceOrientation o, double duration) {
    if (o == orientation_) return;
    orientation_ = o;
    // Used by the next layout, which then sets it back to 0, so later layouts are not animated by
    // this rotation.
    animationDuration_ = duration;
}

void QRReaderView::setImageSize(Size size) {
    imageSize_ = size;
    // Provisional bounds in image pixels; the requested layout replaces them with bounds scaled to
    // the view, unless the view has no area yet.
    if (preview_) preview_->setBounds({0, 0, size.width, size.height});
    setNeedsLayout();
}

// The base versions of start and stop keep only the flag and the display; QRReaderViewImpl adds
// the session and the capture reader. Repeated calls do nothing.
void QRReaderView::start() {
    if (started_) return;
    started_ = true;
    resetTracking();
    if (fpsLabel_) fpsLabel_->setText("--- fps ");
}

void QRReaderView::stop() {
    if (!started_) return;
    started_ = false;
}

void QRReaderView::flushCache() {
    if (captureReader_) captureReader_->flushCache();
}

void QRReaderView::handlePinch(platform::GestureRecognizer& g) {
    auto& pinch = static_cast<platform::PinchGestureRecognizer&>(g);
    // The zoom at the start of the gesture is the base for its whole length, because scale()
    // counts from there. From 1.25, a scale of 1.2 asks for 1.5, however many events led to it.
    if (g.state() == platform::GestureRecognizer::State::Began) zoom0_ = zoom_;
    const double requested = zoom0_ * pinch.scale();
    setZoom(requested, true);
    if ((requested < 1.5) != (zoom_ < 1.5) && captureReader_) {
        const int density = requested < 1.5 ? 3 : 2;
        auto scanner = captureReader_->scanner();
        std::lock_guard lock(scanner->lock());
        scanner->setSymbology(0, ZBAR_CFG_X_DENSITY, density);
        scanner->setSymbology(0, ZBAR_CFG_Y_DENSITY, density);
    }
}

void QRReaderView::layoutSubviews() {
    const double W = bounds().size.width, H = bounds().size.height;
    // A view without area would make the divisions below divide by zero, and before initSubviews
    // there are no layers to place.
    if (W == 0 || H == 0 || !preview_) return;
    LayerTransaction::begin();
    if (animationDuration_ != 0) {
        LayerTransaction::setAnimationDuration(animationDuration_);
        LayerTransaction::setTimingFunction("easeInEaseOut");
    } else {
        LayerTransaction::setDisableActions(true);
    }
    // The panel reaches 12 points past the right and bottom edges, where the view clips it. With a
    // corner radius of 12 only its top left corner looks round, and the 80x32 label fills the
    // visible part.
    fpsView_->setFrame({W - 80, H - 32, 92, 44});

    // Camera frames are landscape: A is the view's extent along the image's
    // width, B along its height.
    const bool portrait = isPortrait(orientation_);
    const double A = portrait ? H : W, B = portrait ? W : H;
    const double iw = imageSize_.width, ih = imageSize_.height;
    // sx and sy are image pixels per view point. Taking the smaller fills the view and lets the
    // other axis overflow. A 320x426 portrait view with 640x480 frames has 640 / 426 = 1.502 and
    // 480 / 320 = 1.5, so 1.5, and at zoom 1.25 imageScale_ is 1.2.
    const double sx = iw / A, sy = ih / B;
    imageScale_ = std::min(sx, sy);
    // Until the frame size is known both ratios are 0; 1 keeps the division for F below valid.
    if (imageScale_ == 0) imageScale_ = 1;
    imageScale_ /= zoom_;

    // Shrinks the scan crop towards the image centre by the zoom. At 1.25, z is 0.8 and u is 0.1,
    // so the full crop {0, 0, 1, 1} becomes {0.1, 0.1, 0.8, 0.8}.
    const double z = 1 / zoom_, u = (1 - z) / 2;
    const Rect zoomed{u + z * scanCrop_.origin.x, u + z * scanCrop_.origin.y, z * scanCrop_.size.width,
                      z * scanCrop_.size.height};
    // The fraction of the image that the view shows on each axis. The axis that fits exactly shows
    // 1 / zoom and the overflowing one less: in the 640x480 example fh is 0.8 and fw is 426 * 1.2
    // / 640 = 0.799. With no frame size both stay 1.
    double fw = 1, fh = 1;
    if (sx < sy && ih != 0) {
        fw = z;
        fh = B * imageScale_ / ih;
    } else if (iw != 0) {
        fw = A * imageScale_ / iw;
        fh = z;
    }
    const Rect visible{(1 - fw) / 2, (1 - fh) / 2, fw, fh};
    const Rect both = zoomed.intersection(visible);
    // Only what the user can see is scanned. A crop lying wholly outside the visible part would
    // leave nothing, so the zoomed crop is used as it is.
    effectiveCrop_ = both.isEmpty() ? zoomed : both;

    const double F = 1 / imageScale_;
    const bool known = iw != 0 && ih != 0;
    // Width and height are swapped because the layer is laid out upright while frames are
    // landscape. At imageScale_ 1.2 a 640x480 frame gives 400 x 533.3 points, centred on the view
    // and clipped by it.
    preview_->setBounds(known ? Rect{0, 0, F * ih, F * iw} : Rect{0, 0, B, A});
    preview_->setPosition({W / 2, H / 2});
    preview_->setTransform(previewTransform_.rotated(previewAngle(orientation_)));

    // With bounds equal to the frame size, symbol coordinates can be used in this layer unchanged.
    // The transform below turns them a quarter and scales them by F to match the preview.
    overlay_->setBounds(known ? Rect{0, 0, iw, ih} : Rect{0, 0, A, B});
    const Rect pb = preview_->bounds();
    overlay_->setPosition({pb.midX(), pb.midY()});
    overlay_->setTransform(platform::AffineTransform::rotation(kPi / 2).scaled(F, F));
    // The overlay is scaled by F = 1 / imageScale_, so this width comes out as one point on screen
    // at every zoom.
    tracking_->setBorderWidth(imageScale_);

    // Has to follow the new overlay bounds and effectiveCrop_, since the box is computed from
    // both.
    resetTracking();
    updateCrop();
    LayerTransaction::commit();
    animationDuration_ = 0;
}

void QRReaderView::resetTracking() {
    if (!tracking_) return;
    // A running tracking animation would go on showing the box over the values set below.
    tracking_->removeAllAnimations();
    LayerTransaction::begin();
    LayerTransaction::setDisableActions(true);
    const Rect ob = overlay_->bounds();
    // The crop is a fraction of the image and the overlay is in pixels: {0.1, 0.1, 0.8, 0.8} on
    // 640x480 gives {64, 48, 512, 384}. The next tracking animation starts from this frame.
    tracking_->setFrame({effectiveCrop_.origin.x * ob.size.width, effectiveCrop_.origin.y * ob.size.height,
                         effectiveCrop_.size.width * ob.size.width, effectiveCrop_.size.height * ob.size.height});
    tracking_->setOpacity(0);
    LayerTransaction::commit();
}

std::shared_ptr<QRSymbol> QRReaderView::trackingCandidate(const std::vector<std::shared_ptr<QRSymbol>>& symbols) {
    std::shared_ptr<QRSymbol> candidate;
    for (const auto& s : symbols) {
        // The order of the symbols matters. A QR code replaces whatever came before it, while
        // another symbol needs a strictly higher quality than the one held, even when that one is
        // a QR code.
        if (!candidate || s->type() == ZBAR_QRCODE || s->quality() > candidate->quality()) candidate = s;
    }
    return candidate;
}

void QRReaderView::didTrackSymbols(const std::shared_ptr<QRSymbolSet>& symbols) {
    if (!tracksSymbols_ || !symbols || symbols->count() == 0) return;
    if (auto candidate = trackingCandidate(symbols->symbols())) trackSymbol(*candidate);
}

void QRReaderView::trackSymbol(const QRSymbol& symbol) {
    Rect r = symbol.bounds();
    // Symbols of at most 32 pixels on both sides move no box; one longer side is enough to pass.
    if (r.size.width <= 32 && r.size.height <= 32) return;
    // Adds a margin of 24 pixels on each side, so 100x60 becomes 148x108.
    r = {r.origin.x - 24, r.origin.y - 24, r.size.width + 48, r.size.height + 48};
    // Starts from what is on screen, not from the layer's set values, so a box still moving goes
    // on without a jump.
    const platform::LayerValues now = tracking_->presentation();
    const platform::Point p = now.position;
    const Rect b = now.bounds;
    // Goes three quarters of the way to the symbol, which damps jitter between frames. From x =
    // 100 towards 200 the box ends at (3 * 200 + 100) / 4 = 175. The size follows the same rule.
    const platform::Point target{(3 * r.midX() + p.x) / 4, (3 * r.midY() + p.y) / 4};
    const Size size{(3 * r.size.width + b.size.width) / 4, (3 * r.size.height + b.size.height) / 4};

    platform::LayerAnimationGroup group;
    platform::LayerAnimation bounds;
    bounds.keyPath = "bounds";
    bounds.fromRect = b;
    bounds.toRect = {b.origin, size};
    bounds.duration = 0.2;
    // The move takes 0.2 s but the group lasts 1 s; filling forwards holds the end value for the
    // rest of the group.
    bounds.fillsForwards = true;
    bounds.removedOnCompletion = false;
    platform::LayerAnimation position;
    position.keyPath = "position";
    position.fromPoint = p;
    position.toPoint = target;
    position.duration = 0.2;
    position.fillsForwards = true;
    position.removedOnCompletion = false;
    platform::LayerAnimation fadeIn;
    fadeIn.keyPath = "opacity";
    fadeIn.fromValue = now.opacity;
    fadeIn.toValue = 1;
    fadeIn.duration = 0.2;
    fadeIn.fillsForwards = true;
    fadeIn.removedOnCompletion = false;
    platform::LayerAnimation fadeOut;
    fadeOut.keyPath = "opacity";
    fadeOut.fromValue = 1;
    fadeOut.toValue = 0;
    // The box is fully visible from 0.2 s, starts to fade at 0.5 s and is gone at 1.0 s, when the
    // group ends.
    fadeOut.beginTime = 0.5;
    fadeOut.duration = 0.5;
    group.animations = {bounds, position, fadeIn, fadeOut};
    group.duration = 1.0;
    group.fillsForwards = true;
    // The layer's own values are not changed here, so once the group is removed the box is back at
    // its resetTracking frame with opacity 0.
    group.removedOnCompletion = true;
    tracking_->addAnimation(std::move(group), "tracking");
}

// --- the capture-backed view

void QRReaderViewImpl::init(const std::shared_ptr<QRImageScanner>& scanner) {
    // The order counts: the session must exist before the observers that are tied to it and before
    // the preview layer, and the capture reader before a layout can call updateCrop. initSubviews
    // therefore comes last.
    initWithImageScanner(scanner);
    session_ = std::make_shared<platform::CaptureSession>();
    auto& centre = platform::NotificationCenter::defaultCenter();
    std::weak_ptr<platform::View> weak = weak_from_this();
    // The callbacks hold the view weakly, so registering them does not keep it alive, and one that
    // arrives after its end does nothing.
    auto self = [weak] { return std::static_pointer_cast<QRReaderViewImpl>(weak.lock()); };
    auto on = [&](const char* name, std::function<void(QRReaderViewImpl&, const platform::Notification&)> fn) {
        centre.addObserver(std::weak_ptr<const void>(weak.lock()), name, session_.get(),
                           [self, fn](const platform::Notification& n) {
                               if (auto v = self()) fn(*v, n);
                           });
    };
    on(platform::kCaptureSessionRuntimeErrorNotification,
       [](QRReaderViewImpl& v, const platform::Notification& n) { v.onVideoError(n); });
    on(platform::kCaptureSessionDidStartRunningNotification,
       [](QRReaderViewImpl& v, const platform::Notification&) { v.onVideoStart(); });
    on(platform::kCaptureSessionDidStopRunningNotification,
       [](QRReaderViewImpl& v, const platform::Notification&) { v.onVideoStop(); });
    // An interruption is handled like a stop and its end like a start, but started_ stays set,
    // because the caller has not asked to stop.
    on(platform::kCaptureSessionWasInterruptedNotification,
       [](QRReaderViewImpl& v, const platform::Notification&) { v.onVideoStop(); });
    on(platform::kCaptureSessionInterruptionEndedNotification,
       [](QRReaderViewImpl& v, const platform::Notification&) { v.onVideoStart(); });

    setDevice(platform::CaptureDevice::defaultVideoDevice());
    captureReader_ = QRCaptureReader::create(scanner);
    // Shares ownership with the view but points at its QRCaptureDelegate base, so no second owner
    // is created.
    captureReader_->setCaptureDelegate(std::shared_ptr<QRCaptureDelegate>(
        std::static_pointer_cast<QRReaderViewImpl>(shared_from_this()), static_cast<QRCaptureDelegate*>(this)));
    session_->addOutput(captureReader_->captureOutput());
    if (session_->canSetSessionPreset(platform::kCaptureSessionPreset640x480)) {
        session_->setSessionPreset(platform::kCaptureSessionPreset640x480);
    }
    // Frame sizes arrive here, and setImageSize requests the layout that recomputes the crop for
    // them.
    sizeObserver_ = captureReader_->addObserver("size", [self] {
        if (auto v = self()) v->setImageSize(v->captureReader_->size());
    });
    initSubviews();
}

QRReaderViewImpl::~QRReaderViewImpl() {
    CORVANE_ASSERT_MAIN_THREAD();
    // Observers were registered under the address of the View base, so removal casts to that same
    // base; a plain this need not be the same address.
    platform::NotificationCenter::defaultCenter().removeObserver(
        static_cast<const void*>(static_cast<const platform::View*>(this)));
    if (captureReader_) {
        // An id of 0 means that no frame rate observer is registered.
        if (fpsObserver_) captureReader_->removeObserver(fpsObserver_);
        captureReader_->removeObserver(sizeObserver_);
        // The delegate is cleared and the reader disabled before the session stops, so the capture
        // reader is cut off from the view first.
        captureReader_->setCaptureDelegate({});
        captureReader_->setEnableReader(false);
    }
    if (session_) session_->stopRunning();
}

std::shared_ptr<platform::RenderLayer> QRReaderViewImpl::makePreviewLayer() {
    auto layer = std::make_shared<platform::CaptureVideoPreviewLayer>(session_);
    layer->setBounds({0, 0, bounds().size.width, bounds().size.height});
    layer->setPosition({bounds().midX(), bounds().midY()});
    // Aspect fill agrees with the smaller ratio chosen in layoutSubviews, which keeps the overlay
    // in line with the video.
    layer->setVideoGravity(platform::kLayerVideoGravityResizeAspectFill);
    return layer;
}

void QRReaderViewImpl::updateCrop() { captureReader_->setScanCrop(effectiveCrop_); }

std::shared_ptr<QRImageScanner> QRReaderViewImpl::scanner() const { return captureReader_->scanner(); }

void QRReaderViewImpl::setDevice(std::shared_ptr<platform::CaptureDevice> device) {
    std::shared_ptr<platform::CaptureDeviceInput> input;
    // With no device, or when no input can be made, input stays null and the session is left
    // without one.
    if (device) input = platform::CaptureDeviceInput::make(device, nullptr);
    // Old input out and new input in form one configuration change, so the session does not run
    // between the two steps with neither.
    session_->beginConfiguration();
    if (input_) session_->removeInput(input_);
    if (input) session_->addInput(input);
    session_->commitConfiguration();
    device_ = std::move(device);
    input_ = std::move(input);
}

void QRReaderViewImpl::setTorchMode(int mode) {
    QRReaderView::setTorchMode(mode);
    // The device is touched only while running_ is set, the span in which onVideoStart has asked
    // for its configuration lock. A mode set earlier is applied there from torchMode_.
    if (running_ && device_ && device_->isTorchModeSupported(mode)) device_->setTorchMode(mode);
}

void QRReaderViewImpl::setShowsFPS(bool shows) {
    // Tested before the base call, which updates showsFPS_. Without it a repeated YES would
    // register a second observer and lose the id of the first.
    if (shows == showsFPS_) return;
    QRReaderView::setShowsFPS(shows);
    if (shows) {
        std::weak_ptr<platform::View> weak = weak_from_this();
        fpsObserver_ = captureReader_->addObserver("framesPerSecond", [weak] {
            auto v = std::static_pointer_cast<QRReaderViewImpl>(weak.lock());
            if (v && v->fpsLabel_) {
                v->fpsLabel_->setText(platform::formatText("%.2ffps ", v->captureReader_->framesPerSecond()));
            }
        });
    } else {
        captureReader_->removeObserver(fpsObserver_);  // not registered: nothing to undo
        fpsObserver_ = 0;
    }
}

void QRReaderViewImpl::start() {
    if (started_) return;
    // Sets started_ before the session runs, so that an error raised during startRunning can still
    // clear it.
    QRReaderView::start();
    session_->startRunning();
    // A camera that could not start has brought started_ down (onVideoError).
    if (started_) captureReader_->setEnableReader(true);
}

void QRReaderViewImpl::stop() {
    if (!started_) return;
    QRReaderView::stop();
    // The reader is switched off before the session, the reverse of the order in start.
    captureReader_->setEnableReader(false);
    session_->stopRunning();
}

void QRReaderViewImpl::onVideoStart() {
    // Reached both from a start and from the end of an interruption; the flag keeps the device
    // from being locked twice.
    if (running_) return;
    running_ = true;
    // The lock is kept until onVideoStop or an error, so that setTorchMode can change the torch
    // while the camera runs.
    if (device_ && device_->lockForConfiguration()) {
        if (device_->isFocusModeSupported(platform::kCaptureFocusModeContinuousAutoFocus)) {
            device_->setFocusMode(platform::kCaptureFocusModeContinuousAutoFocus);
        }
        if (device_->isTorchModeSupported(torchMode_)) device_->setTorchMode(torchMode_);
    }
}

void QRReaderViewImpl::onVideoStop() {
    // A stop that follows an interruption or an error finds running_ already false, so the device
    // is not unlocked a second time.
    if (!running_) return;
    if (device_) device_->unlockForConfiguration();
    running_ = false;
}

void QRReaderViewImpl::onVideoError(const platform::Notification& n) {
    if (running_) {
        started_ = running_ = false;
        if (device_) device_->unlockForConfiguration();
    } else if (!session_->isRunning()) {
        // The camera refused to start: nothing runs, so a later start tries again.
        started_ = false;
    }
    const platform::Value& error = n.userInfo[platform::kCaptureSessionErrorKey];
    platform::logFormat(platform::LogLevel::Error, "QRReaderView: ERROR during capture: %s: %s",
                        error["description"].stringValue().c_str(), error["failureReason"].stringValue().c_str());
}

void QRReaderViewImpl::captureReaderDidReadNewSymbolsFromImage(QRCaptureReader&,
                                                               const std::shared_ptr<QRImage>& image) {
    auto delegate = readerDelegate();
    // Without a delegate no picture is built for the result.
    if (!delegate || !image) return;
    platform::ImageOrientation o;
    // The device's orientation decides first. For a value other than these four, the interface
    // orientation last given to the view is used, with Right, the portrait case, as the fallback.
    switch (platform::Device::orientation()) {
        case platform::DeviceOrientation::Portrait: o = platform::ImageOrientation::Right; break;
        case platform::DeviceOrientation::PortraitUpsideDown: o = platform::ImageOrientation::Left; break;
        case platform::DeviceOrientation::LandscapeLeft: o = platform::ImageOrientation::Up; break;
        case platform::DeviceOrientation::LandscapeRight: o = platform::ImageOrientation::Down; break;
        default:
            switch (orientation_) {
                case InterfaceOrientation::LandscapeLeft: o = platform::ImageOrientation::Up; break;
                case InterfaceOrientation::LandscapeRight: o = platform::ImageOrientation::Down; break;
                case InterfaceOrientation::PortraitUpsideDown: o = platform::ImageOrientation::Left; break;
                default: o = platform::ImageOrientation::Right; break;
            }
    }
    auto picture = image->UIImageWithOrientation(o);
    delegate->readerViewDidReadSymbols(*this, image->symbols(), picture);
}

void QRReaderViewImpl::captureReaderDidTrackSymbols(QRCaptureReader&, const std::shared_ptr<QRSymbolSet>& symbols) {
    // The base class does the rest, and ignores the symbols when tracking is off or the set is
    // empty.
    didTrackSymbols(symbols);
}
