#pragma once
// The camera barcode reader screen: a full-screen controller that owns a live
// reader view (QRReaderView), optionally shows its own control bar (Cancel
// and an info button that opens the help), forwards its configuration to the
// reader view, and hands every decoded result to its delegate in the image
// picker's style. Results keep coming, one call each, from viewWillAppear to
// viewWillDisappear.
//
// The application knows it as QRReaderViewController (barcode/qr_reader.h)
// and gets it from the barcode services; this is the camera-backed one.
//
// The image picker's properties that a live reader cannot honour have fixed
// values; setting another value throws QRInternalInconsistency and stores
// nothing. Main thread only.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "barcode/qr_help_controller.h"
#include "barcode/qr_reader.h"
#include "barcode/qr_reader_view.h"
#include "platform/foundation/notification_center.h"

namespace platform {
class CaptureDevice;
}

// What a refused setting raises: "attempt to set unsupported value (%d) for %@ property".
class QRInternalInconsistency : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

class QRReaderViewControllerImpl : public QRReaderViewController, public QRReaderViewDelegate, public QRHelpDelegate {
public:
    // The camera reader with its defaults (portrait only, controls shown,
    // full crop, flash auto, 640x480, densities 3).
    static std::shared_ptr<QRReaderViewControllerImpl> create();
    QRReaderViewControllerImpl();
    ~QRReaderViewControllerImpl() override;

    // --- what the application uses
    void setReaderDelegate(std::weak_ptr<QRReaderDelegate> delegate) override { readerDelegate_ = std::move(delegate); }
    std::shared_ptr<QRReaderDelegate> readerDelegate() const { return readerDelegate_.lock(); }
    void setScanCrop(const platform::Rect& crop) override;
    platform::Rect scanCrop() const { return scanCrop_; }
    void setSupportedOrientationsMask(unsigned mask) override { orientationsMask_ = mask; }
    unsigned supportedOrientationsMask() const { return orientationsMask_; }
    void setShowsQRControls(bool shows) override { showsQRControls_ = shows; }
    bool showsQRControls() const { return showsQRControls_; }
    std::shared_ptr<QRImageScanner> scanner() override { return scanner_; }
    void dismissModalViewControllerAnimated(bool animated) override;

    // --- forwarded to the reader view
    std::shared_ptr<QRReaderViewImpl> readerView();  // loads the view
    const std::shared_ptr<platform::View>& cameraOverlayView() const { return overlay_; }
    void setCameraOverlayView(std::shared_ptr<platform::View> overlay);
    const platform::AffineTransform& cameraViewTransform() const { return transform_; }
    void setCameraViewTransform(const platform::AffineTransform& t);
    bool tracksSymbols() const { return tracksSymbols_; }
    void setTracksSymbols(bool t);
    bool enableCache() const { return enableCache_; }
    void setEnableCache(bool e);
    int cameraFlashMode() const { return flashMode_; }
    void setCameraFlashMode(int mode);
    int cameraDevice() const { return cameraDevice_; }
    void setCameraDevice(int device);
    int videoQuality() const { return videoQuality_; }
    void setVideoQuality(int quality);
    bool wantsFullScreenLayout() const { return fullScreen_; }
    void setWantsFullScreenLayout(bool f) { fullScreen_ = f; }

    // --- image picker compatibility
    int sourceType() const { return 1; }
    void setSourceType(int v);
    int cameraCaptureMode() const { return 1; }
    void setCameraCaptureMode(int v);
    bool allowsEditing() const { return false; }
    void setAllowsEditing(bool v);
    bool allowsImageEditing() const { return false; }
    void setAllowsImageEditing(bool v);
    bool showsCameraControls() const { return false; }
    void setShowsCameraControls(bool v);
    int cameraMode() const { return 1; }
    void setCameraMode(int v);
    bool takesPicture() const { return false; }
    void setTakesPicture(bool v);
    bool showsHelpOnFail() const { return false; }
    void setShowsHelpOnFail(bool) {}
    int maxScanDimension() const { return 640; }
    void setMaxScanDimension(int) {}
    static bool isSourceTypeAvailable(int type);
    static bool isCameraDeviceAvailable(int device);
    static bool isFlashAvailableForCameraDevice(int device);
    static std::vector<int> availableCaptureModesForCameraDevice(int device);
    // The camera of an image-picker camera code (0 back, 1 front), if any.
    static std::shared_ptr<platform::CaptureDevice> captureDeviceFor(int cameraCode);

    // --- actions
    void cancel();
    void takePicture();
    void info() { showHelpWithReason("INFO"); }
    void showHelpWithReason(const std::string& reason);
    const std::shared_ptr<QRHelpController>& helpController() const { return help_; }
    const std::shared_ptr<platform::View>& controls() const { return controls_; }

    // --- rotation, as the platform announces it
    bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) override;
    void willRotateToInterfaceOrientation(platform::InterfaceOrientation o, double duration);
    void willAnimateRotationToInterfaceOrientation(platform::InterfaceOrientation o, double duration);
    void didRotateFromInterfaceOrientation(platform::InterfaceOrientation from);
    // While the reader shows, the device's orientation notifications turn the
    // interface as the phone does for the top screen: to an orientation this
    // reader allows, with the status bar's rotation duration, through the
    // three calls above (the stand-in's view controllers do not rotate).
    void deviceOrientationDidChange();

    // --- view life
    void loadView() override;
    void viewDidLoad() override;
    void viewDidUnload() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidLayoutSubviews() override { layoutReaderView(); }

    // --- delegates
    void readerViewDidReadSymbols(QRReaderView&, const std::shared_ptr<QRSymbolSet>& symbols,
                                  const std::shared_ptr<platform::Image>& image) override;
    void helpControllerDidFinish(QRHelpController& help) override;

private:
    std::shared_ptr<QRReaderViewControllerImpl> self();
    void initControls();
    // The views' masks are only recorded here, so the reader view follows the
    // screen's size itself, keeping room for the controls when it left it.
    void layoutReaderView();
    void initVideoQuality();
    void cleanup();
    void restoreStatusBar();
    static void refuse(int value, const char* property);

    std::shared_ptr<QRImageScanner> scanner_;
    std::weak_ptr<QRReaderDelegate> readerDelegate_;
    std::shared_ptr<QRReaderViewImpl> readerView_;
    std::shared_ptr<platform::View> overlay_;
    platform::AffineTransform transform_;
    platform::Rect scanCrop_{0, 0, 1, 1};
    unsigned orientationsMask_ = 2;
    int cameraDevice_ = 0;
    int flashMode_ = 0;
    int videoQuality_ = 3;
    bool showsQRControls_ = true;
    bool tracksSymbols_ = true;
    bool enableCache_ = true;
    bool fullScreen_ = true;
    std::shared_ptr<QRHelpController> help_;
    std::shared_ptr<platform::View> controls_;
    bool didHideStatusBar_ = false;
    bool rotating_ = false;
    bool roomForControls_ = false;
    platform::ObserverToken orientationObserver_{};
};
