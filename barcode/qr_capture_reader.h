#pragma once
// The per-frame pipeline between the camera and the barcode scanner.
//
// Its video output, added to a capture session, hands every frame over on the
// session's frame thread (its queue, labelled "QRCaptureReader"). A frame is
// scanned only while the reader is enabled and no result is pending: the
// luminance plane is scanned in place (no copy) inside the crop, holding the
// scanner's lock. Results, tracking candidates, the frame size and the
// measured frame rate cross to the main thread as posts that do not wait; at
// most one result is in flight, and frames are skipped until the main thread
// has delivered it. A result still on its way when the reader is switched
// off is dropped: nothing reaches the delegate after a stop.
//
// Threads: configuration, the delegate and the observers belong to the main
// thread; the pipeline runs on the frame thread. The state word is changed
// only by atomic operations. The scanner's lock guards the scan image, its
// crop and geometry (width_, height_), the cache switch and the delegate.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "platform/foundation/clock.h"
#include "platform/media/capture.h"
#include "platform/ui/geometry.h"

class QRCaptureReader;
class QRImage;
class QRCVImage;
class QRImageScanner;
class QRSymbolSet;

class QRCaptureDelegate {
public:
    virtual ~QRCaptureDelegate() = default;
    virtual void captureReaderDidReadNewSymbolsFromImage(QRCaptureReader&, const std::shared_ptr<QRImage>&) {}
    // Optional: sent only when respondsToDidTrackSymbols() says so.
    virtual bool respondsToDidTrackSymbols() const { return false; }
    virtual void captureReaderDidTrackSymbols(QRCaptureReader&, const std::shared_ptr<QRSymbolSet>&) {}
};

class QRCaptureReader : public std::enable_shared_from_this<QRCaptureReader> {
public:
    // State bits.
    static constexpr unsigned kEnabled = 1, kResultPending = 2, kCaptureNext = 4;
    static constexpr const char* kQueueLabel = "QRCaptureReader";

    // A new scanner with densities 3 for every symbology.
    static std::shared_ptr<QRCaptureReader> create();
    static std::shared_ptr<QRCaptureReader> create(std::shared_ptr<QRImageScanner> scanner);
    ~QRCaptureReader();
    QRCaptureReader(const QRCaptureReader&) = delete;
    QRCaptureReader& operator=(const QRCaptureReader&) = delete;

    const std::shared_ptr<platform::CaptureVideoDataOutput>& captureOutput() const { return output_; }
    const std::shared_ptr<QRImageScanner>& scanner() const { return scanner_; }
    std::shared_ptr<QRCaptureDelegate> captureDelegate() const;
    void setCaptureDelegate(std::weak_ptr<QRCaptureDelegate> delegate);

    platform::Rect scanCrop() const { return scanCrop_; }
    void setScanCrop(const platform::Rect& crop);
    bool enableCache() const { return enableCache_; }
    void setEnableCache(bool enable) { enableCache_ = enable; }

    bool enableReader() const;
    void setEnableReader(bool enable);
    void willStartRunning() { setEnableReader(true); }
    void willStopRunning() { setEnableReader(false); }
    // The next scanned frame becomes a result even without a new symbol.
    void captureFrame();
    // Empties the scanner's inter-frame cache.
    void flushCache();

    // Main-thread values, announced by the pipeline.
    platform::Size size() const { return size_; }
    double framesPerSecond() const { return fps_; }
    // In place of key-value observing: called on the main thread after "size"
    // or "framesPerSecond" changed. removeObserver answers whether the token
    // was registered.
    int addObserver(const std::string& keyPath, std::function<void()> callback);
    bool removeObserver(int token);

    // The video output's per-frame call (the frame thread).
    void captureOutput(const platform::SampleBuffer& frame);

    // For tests: the state word, the frames taken in, the running frame interval.
    unsigned state() const { return state_.load(); }
    int frameCount() const { return framecnt_.load(); }
    double frameInterval() const { return dtFrame_.load(); }
    platform::Rect scanImageCrop() const;

private:
    explicit QRCaptureReader(std::shared_ptr<QRImageScanner> scanner);
    void cropUpdate();  // requires the scanner's lock
    void updateFPS(double fps);
    void updateSize(platform::Size size);
    void didReadNewSymbolsFromImage(const std::shared_ptr<QRCVImage>& image, uint64_t run);
    void didTrackSymbols(const std::shared_ptr<QRSymbolSet>& symbols);
    void notify(const std::string& keyPath);

    std::shared_ptr<platform::CaptureVideoDataOutput> output_;
    std::weak_ptr<QRCaptureDelegate> delegate_;  // guarded by the scanner's lock
    // Whether the delegate takes tracking candidates, noted when it is set so
    // the frame thread never holds the delegate itself.
    std::atomic<bool> delegateTracks_{false};
    std::shared_ptr<QRImageScanner> scanner_;
    platform::Rect scanCrop_{0, 0, 1, 1};  // written on the main thread under the scanner's lock
    platform::Size size_;                  // main thread
    double fps_ = 0;                       // main thread
    bool enableCache_ = true;              // main thread
    std::shared_ptr<QRImage> image_;       // the frame thread, under the scanner's lock
    std::shared_ptr<QRCVImage> result_;    // the frame thread
    mutable std::atomic<unsigned> state_{0};
    // Bumped by every switch-off; a result posted in an earlier run is dropped.
    std::atomic<uint64_t> run_{0};
    std::atomic<int> framecnt_{0};
    unsigned width_ = 0, height_ = 0;    // guarded by the scanner's lock
    platform::TimePoint tFrame_, tFps_;  // the frame thread
    std::atomic<double> dtFrame_{0};
    std::map<int, std::pair<std::string, std::function<void()>>> observers_;  // main thread
    int nextObserver_ = 1;
};
