/*
 * Reads bar codes from camera frames and reports them to a delegate on the main thread. The video
 * output hands each frame to captureOutput, which measures the frame rate, scans the brightness
 * plane and posts rates, sizes and results to the main thread. The bits of state_ are the gate: a
 * frame is scanned only while the reader is enabled and no result is pending, and the pending bit
 * goes once the delegate has had the result. run_ changes at each switch-off, so late results can
 * be recognised. The scanner's lock guards the crop, frame size and delegate.
 */
#include "barcode/qr_capture_reader.h"

#include <zbar.h>

#include "barcode/qr_image.h"
#include "barcode/qr_image_scanner.h"
#include "barcode/qr_symbol.h"
#include "platform/foundation/run_loop.h"

using namespace zbar;

namespace {

std::shared_ptr<QRCVImage> newResult() {
    auto r = std::make_shared<QRCVImage>();
    r->setFormat(QRImage::fourcc("CV2P"));
    return r;
}

}  // namespace

std::shared_ptr<QRCaptureReader> QRCaptureReader::create() {
    auto scanner = std::make_shared<QRImageScanner>();
    // In ZBar, symbology 0 applies a setting to all symbologies, and a density of 3 scans every
    // third line in that direction.
    scanner->setSymbology(0, ZBAR_CFG_X_DENSITY, 3);
    scanner->setSymbology(0, ZBAR_CFG_Y_DENSITY, 3);
    return create(std::move(scanner));
}

std::shared_ptr<QRCaptureReader> QRCaptureReader::create(std::shared_ptr<QRImageScanner> scanner) {
    std::shared_ptr<QRCaptureReader> reader(new QRCaptureReader(std::move(scanner)));
    // The reader owns the output, so a strong reference in the callback would form a cycle and
    // keep both alive. The constructor could not set this callback, as no shared_ptr to the reader
    // exists there yet.
    std::weak_ptr<QRCaptureReader> weak = reader;
    reader->output_->setSampleBufferDelegate(
        [weak](const platform::SampleBuffer& frame) {
            if (auto r = weak.lock()) r->captureOutput(frame);
        },
        kQueueLabel);
    return reader;
}

QRCaptureReader::QRCaptureReader(std::shared_ptr<QRImageScanner> scanner)
    : output_(std::make_shared<platform::CaptureVideoDataOutput>()), scanner_(std::move(scanner)) {
    tFrame_ = tFps_ = platform::now();
    image_ = std::make_shared<QRImage>();
    image_->setFormat(QRImage::fourcc("Y800"));
    result_ = newResult();
    output_->setAlwaysDiscardsLateVideoFrames(true);
}

QRCaptureReader::~QRCaptureReader() {
    // Waits for a frame being handed over, so none runs on a dying reader.
    output_->setSampleBufferDelegate({}, {});
}

std::shared_ptr<QRCaptureDelegate> QRCaptureReader::captureDelegate() const {
    std::lock_guard lock(scanner_->lock());
    return delegate_.lock();
}

void QRCaptureReader::setCaptureDelegate(std::weak_ptr<QRCaptureDelegate> delegate) {
    // Declared before the lock guard and so released after it: if this is the last reference, the
    // delegate is destroyed with the lock already free.
    auto d = delegate.lock();
    std::lock_guard lock(scanner_->lock());
    delegate_ = std::move(delegate);
    // Kept as a flag so that captureOutput can decide about tracking without touching the
    // delegate.
    delegateTracks_ = d && d->respondsToDidTrackSymbols();
}

void QRCaptureReader::setScanCrop(const platform::Rect& crop) {
    if (crop == scanCrop_) return;
    std::lock_guard lock(scanner_->lock());
    scanCrop_ = crop;
    cropUpdate();
}

// Turns the crop from fractions of the frame into pixels: {0, 0.25, 1, 0.5} on a 640 by 480 frame
// becomes {0, 120, 640, 240}. The caller holds the scanner's lock, and must call this after a
// change of either the crop or the frame size.
void QRCaptureReader::cropUpdate() {
    const double w = width_, h = height_;
    image_->setCrop(
        {scanCrop_.origin.x * w, scanCrop_.origin.y * h, scanCrop_.size.width * w, scanCrop_.size.height * h});
}

platform::Rect QRCaptureReader::scanImageCrop() const {
    std::lock_guard lock(scanner_->lock());
    return image_->crop();
}

bool QRCaptureReader::enableReader() const { return (state_.fetch_or(0) & kEnabled) != 0; }

void QRCaptureReader::setEnableReader(bool enable) {
    if (enable) {
        if (state_.fetch_or(kEnabled) & kEnabled) return;
        // A frame from the run before may have set this bit late; left set, it would make
        // captureOutput drop the new run's frames.
        state_.fetch_and(~kResultPending);
        std::lock_guard lock(scanner_->lock());
        scanner_->setEnableCache(enableCache_);
    } else {
        // The run ends before the bits go, so a frame that already read the
        // old state sees that its result belongs to a finished run.
        run_.fetch_add(1);
        state_.fetch_and(0);
    }
}

// Asks for the next scanned frame to be delivered even if nothing was read in it. Switching the
// reader off drops the request.
void QRCaptureReader::captureFrame() { state_.fetch_or(kCaptureNext, std::memory_order_relaxed); }

void QRCaptureReader::flushCache() {
    std::lock_guard lock(scanner_->lock());
    scanner_->setEnableCache(enableCache_);
}

// observers_ has no lock and notify goes through it on the main thread, so observers must be added
// and removed there too.
int QRCaptureReader::addObserver(const std::string& keyPath, std::function<void()> callback) {
    const int token = nextObserver_++;
    observers_[token] = {keyPath, std::move(callback)};
    return token;
}

bool QRCaptureReader::removeObserver(int token) { return observers_.erase(token) > 0; }

void QRCaptureReader::notify(const std::string& keyPath) {
    // The callbacks are copied first, so one may add or remove observers without upsetting the
    // loop. An observer removed during the round is still called in it.
    std::vector<std::function<void()>> calls;
    for (const auto& [token, entry] : observers_) {
        if (entry.first == keyPath) calls.push_back(entry.second);
    }
    for (const auto& call : calls) call();
}

void QRCaptureReader::captureOutput(const platform::SampleBuffer& frame) {
    // One snapshot serves the whole frame. A captureFrame call that arrives during the scan is not
    // in it, so its bit is not cleared below and counts for the next frame.
    const unsigned state = state_.fetch_or(0);
    if ((state & (kEnabled | kResultPending)) != kEnabled) return;
    const uint64_t run = run_.load();
    std::weak_ptr<QRCaptureReader> weak = weak_from_this();

    image_->setSequence(static_cast<unsigned>(framecnt_.fetch_add(1)));

    // Frame rate: a running mean of the interval, restarted after a pause.
    const platform::TimePoint now = platform::now();
    const double dt = platform::toSeconds(now - tFrame_);
    tFrame_ = now;
    double dtFrame = dtFrame_.load();
    if (dt > 2) {
        tFps_ = now;
        dtFrame = 0;
    } else if (dtFrame == 0) {
        // The first interval seeds the mean, which would otherwise start at half its value: (0.04
        // + 0.04) / 2 stays 0.04 s, or 25 frames per second.
        dtFrame = dt;
    }
    dtFrame = (dt + dtFrame) / 2;
    dtFrame_.store(dtFrame);
    if (platform::toSeconds(now - tFps_) >= 1) {
        const double fps = 1 / dtFrame;
        platform::performOnMainThread(
            [weak, fps] {
                if (auto r = weak.lock()) r->updateFPS(fps);
            },
            false);
        tFps_ = now;
    }

    const auto& buffer = frame.imageBuffer;
    // Only plane 0 is read. In 420v it holds one brightness byte per pixel, which matches the Y800
    // format of image_.
    if (frame.numSamples != 1 || !frame.valid || !frame.dataReady || !buffer ||
        buffer->pixelFormat() != platform::kPixelFormat420v || buffer->planeCount() < 1) {
        return;
    }
    // Bytes per row stand in for the width, so rows with padding stay aligned: 1280 bytes by 720
    // rows makes 921600 bytes of data.
    const size_t bpr = buffer->bytesPerRowOfPlane(0), h = buffer->heightOfPlane(0);
    if (bpr == 0 || h == 0 || !buffer->lockBaseAddress()) return;
    const uint8_t* base = buffer->baseAddressOfPlane(0);
    if (base) {
        image_->setData(base, static_cast<unsigned long>(bpr * h));
        int n = 0;
        std::shared_ptr<QRSymbolSet> results;
        bool tracks = false;
        {
            std::lock_guard lock(scanner_->lock());
            // The size and the crop in pixels must both be renewed before the scan, which works
            // from image_.
            if (bpr != width_ || h != height_) {
                width_ = static_cast<unsigned>(bpr), height_ = static_cast<unsigned>(h);
                const platform::Size size{static_cast<double>(bpr), static_cast<double>(h)};
                platform::performOnMainThread(
                    [weak, size] {
                        if (auto r = weak.lock()) r->updateSize(size);
                    },
                    false);
                image_->setSize(size);
                cropUpdate();
            }
            n = scanner_->scanImage(*image_);
            results = scanner_->results();
            tracks = delegateTracks_.load();
        }
        if (n >= 0 && results) {
            results->setFilterSymbols(false);
            const int count = results->count();
            if (n > 0 || (state & kCaptureNext)) {
                result_->setSize({static_cast<double>(bpr), static_cast<double>(h)});
                result_->setPixelBuffer(buffer);
                result_->setSymbols(results);
                // Set before the result is posted. The other way round, the main thread could
                // clear the bit first, and it would then stay set and block later frames.
                state_.fetch_or(kResultPending);
                if (state & kCaptureNext) state_.fetch_and(~kCaptureNext);
                if (run_.load() != run) {
                    // Switched off (and perhaps on again) since this frame
                    // began: the result belongs to no one.
                    state_.fetch_and(~kResultPending);
                } else {
                    auto posted = result_;
                    // The run number travels with the result, because the reader may be switched
                    // off while the block waits its turn.
                    platform::performOnMainThread(
                        [weak, posted, run] {
                            if (auto r = weak.lock()) r->didReadNewSymbolsFromImage(posted, run);
                        },
                        false);
                }
                // The posted image is now in the main thread's hands, so the next result is filled
                // into a fresh one.
                result_ = newResult();
            }
            if (tracks && count > 0) {
                platform::performOnMainThread(
                    [weak, results] {
                        if (auto r = weak.lock()) r->didTrackSymbols(results);
                    },
                    false);
            }
        }
    }
    // Emptied before the unlock, so that image_ is not left with an address into pixels that are
    // no longer locked.
    image_->setData(nullptr, 0);
    buffer->unlockBaseAddress();
}

void QRCaptureReader::updateFPS(double fps) {
    fps_ = fps;
    notify("framesPerSecond");
}

void QRCaptureReader::updateSize(platform::Size size) {
    size_ = size;
    notify("size");
}

void QRCaptureReader::didReadNewSymbolsFromImage(const std::shared_ptr<QRCVImage>& image, uint64_t run) {
    // A result of a run that has ended is neither delivered nor allowed to
    // clear the pending bit of the run that followed.
    if (run != run_.load()) return;
    // The pending bit is still set during this call, which holds back further frames. The delegate
    // may switch the reader off and on from here, so the run is compared again afterwards.
    if (auto d = captureDelegate()) d->captureReaderDidReadNewSymbolsFromImage(*this, image);
    if (run == run_.load()) state_.fetch_and(~kResultPending);
}

void QRCaptureReader::didTrackSymbols(const std::shared_ptr<QRSymbolSet>& symbols) {
    if (auto d = captureDelegate()) d->captureReaderDidTrackSymbols(*this, symbols);
}
