#pragma once
// The live camera reader as a view: the camera preview filling the view, the
// scan crop given in terms of the visible preview and mapped into image
// coordinates (zoom, aspect-fill scaling and interface orientation taken into
// account), pinch to zoom, the torch, an animated tracking rectangle around
// the most promising symbol in view, an optional frame-rate label, and each
// result handed to the delegate with the frame as a picture oriented for
// display.
//
// QRReaderView::create gives the capture-backed QRReaderViewImpl, which owns
// the capture session, the camera and its input, and the capture reader that
// scans the frames. Main thread only; the capture reader brings sizes, frame
// rates, tracking candidates and results to the main thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "barcode/qr_capture_reader.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/application.h"
#include "platform/ui/color.h"
#include "platform/ui/gesture_recognizer.h"
#include "platform/ui/label.h"
#include "platform/ui/render_layer.h"
#include "platform/ui/view.h"

class QRImageScanner;
class QRReaderView;
class QRSymbol;
class QRSymbolSet;

namespace platform {
class CaptureDevice;
class CaptureDeviceInput;
class CaptureSession;
class Image;
}  // namespace platform

class QRReaderViewDelegate {
public:
    virtual ~QRReaderViewDelegate() = default;
    virtual void readerViewDidReadSymbols(QRReaderView&, const std::shared_ptr<QRSymbolSet>&,
                                          const std::shared_ptr<platform::Image>&) {}
};

class QRReaderView : public platform::View {
public:
    // The capture-backed reader view; without a scanner, a new one scanning
    // every third row and column.
    static std::shared_ptr<QRReaderView> create(std::shared_ptr<QRImageScanner> scanner = nullptr);
    ~QRReaderView() override;
    std::string className() const override { return "QRReaderView"; }

    std::shared_ptr<QRReaderViewDelegate> readerDelegate() const { return delegate_.lock(); }
    void setReaderDelegate(std::weak_ptr<QRReaderViewDelegate> d) { delegate_ = std::move(d); }
    const std::shared_ptr<QRCaptureReader>& captureReader() const { return captureReader_; }

    const platform::Rect& scanCrop() const { return scanCrop_; }
    void setScanCrop(const platform::Rect& crop);
    const platform::Rect& effectiveCrop() const { return effectiveCrop_; }
    const platform::AffineTransform& previewTransform() const { return previewTransform_; }
    void setPreviewTransform(const platform::AffineTransform& t);
    double zoom() const { return zoom_; }
    void setZoom(double zoom);
    void setZoom(double zoom, bool animated);
    double maxZoom() const { return maxZoom_; }
    void setMaxZoom(double m) { maxZoom_ = m; }
    const platform::Color& trackingColor() const { return trackingColor_; }
    void setTrackingColor(std::optional<platform::Color> color);
    bool tracksSymbols() const { return tracksSymbols_; }
    void setTracksSymbols(bool tracks);
    bool showsFPS() const { return showsFPS_; }
    virtual void setShowsFPS(bool shows);
    int torchMode() const { return torchMode_; }
    virtual void setTorchMode(int mode) { torchMode_ = mode; }
    bool allowsPinchZoom() const { return pinch_->isEnabled(); }
    void setAllowsPinchZoom(bool a) { pinch_->setEnabled(a); }
    platform::InterfaceOrientation interfaceOrientation() const { return orientation_; }
    void willRotateToInterfaceOrientation(platform::InterfaceOrientation o, double duration);
    double animationDuration() const { return animationDuration_; }
    double imageScale() const { return imageScale_; }
    platform::Size imageSize() const { return imageSize_; }
    void setImageSize(platform::Size size);
    bool isStarted() const { return started_; }
    bool isRunning() const { return running_; }

    virtual void start();
    virtual void stop();
    void flushCache();

    const std::shared_ptr<platform::RenderLayer>& previewLayer() const { return preview_; }
    const std::shared_ptr<platform::RenderLayer>& overlayLayer() const { return overlay_; }
    const std::shared_ptr<platform::RenderLayer>& trackingLayer() const { return tracking_; }
    const std::shared_ptr<platform::View>& fpsView() const { return fpsView_; }
    const std::shared_ptr<platform::Label>& fpsLabel() const { return fpsLabel_; }
    const std::shared_ptr<platform::PinchGestureRecognizer>& pinch() const { return pinch_; }

    void layoutSubviews() override;
    // The candidate among a frame's symbols: QR codes win, then greater quality.
    static std::shared_ptr<QRSymbol> trackingCandidate(const std::vector<std::shared_ptr<QRSymbol>>& symbols);
    void didTrackSymbols(const std::shared_ptr<QRSymbolSet>& symbols);
    // Moves the tracking rectangle towards the symbol (small ones are ignored).
    void trackSymbol(const QRSymbol& symbol);
    void resetTracking();

protected:
    QRReaderView();
    // The base part of the private initialisation, then the layers and subviews.
    void initWithImageScanner(const std::shared_ptr<QRImageScanner>& scanner);
    virtual std::shared_ptr<platform::RenderLayer> makePreviewLayer();
    virtual void updateCrop() {}
    void handlePinch(platform::GestureRecognizer& g);
    void initSubviews();

    std::weak_ptr<QRReaderViewDelegate> delegate_;
    std::shared_ptr<QRCaptureReader> captureReader_;
    platform::Rect scanCrop_{0, 0, 1, 1};
    platform::Rect effectiveCrop_{0, 0, 1, 1};
    platform::AffineTransform previewTransform_;
    double zoom_ = 1, zoom0_ = 1, maxZoom_ = 2;
    platform::Color trackingColor_ = platform::Color::green();
    bool tracksSymbols_ = true;
    bool showsFPS_ = false;
    int torchMode_ = 2;
    platform::InterfaceOrientation orientation_ = platform::InterfaceOrientation::Portrait;
    double animationDuration_ = 0;
    std::shared_ptr<platform::RenderLayer> rootLayer_ = std::make_shared<platform::RenderLayer>();
    std::shared_ptr<platform::RenderLayer> preview_, overlay_, tracking_;
    std::shared_ptr<platform::View> fpsView_;
    std::shared_ptr<platform::Label> fpsLabel_;
    std::shared_ptr<platform::PinchGestureRecognizer> pinch_;
    double imageScale_ = 1;
    platform::Size imageSize_;
    bool started_ = false;
    bool running_ = false;
};

class QRReaderViewImpl : public QRReaderView, public QRCaptureDelegate {
public:
    QRReaderViewImpl() = default;
    ~QRReaderViewImpl() override;
    std::string className() const override { return "QRReaderView"; }

    const std::shared_ptr<platform::CaptureSession>& session() const { return session_; }
    const std::shared_ptr<platform::CaptureDevice>& device() const { return device_; }
    void setDevice(std::shared_ptr<platform::CaptureDevice> device);
    std::shared_ptr<QRImageScanner> scanner() const;
    bool enableCache() const { return captureReader_->enableCache(); }
    void setEnableCache(bool e) { captureReader_->setEnableCache(e); }

    void setTorchMode(int mode) override;
    void setShowsFPS(bool shows) override;
    void start() override;
    void stop() override;

    void captureReaderDidReadNewSymbolsFromImage(QRCaptureReader&, const std::shared_ptr<QRImage>&) override;
    bool respondsToDidTrackSymbols() const override { return true; }
    void captureReaderDidTrackSymbols(QRCaptureReader&, const std::shared_ptr<QRSymbolSet>&) override;

    void onVideoStart();
    void onVideoStop();
    void onVideoError(const platform::Notification& n);

    void init(const std::shared_ptr<QRImageScanner>& scanner);

protected:
    std::shared_ptr<platform::RenderLayer> makePreviewLayer() override;
    void updateCrop() override;

private:
    std::shared_ptr<platform::CaptureSession> session_;
    std::shared_ptr<platform::CaptureDevice> device_;
    std::shared_ptr<platform::CaptureDeviceInput> input_;
    int sizeObserver_ = 0, fpsObserver_ = 0;
};
