/*
 * Plays still pictures as if a camera were filming them. CameraFrameSource reads the configured
 * files once and turns them into NV12 PixelBuffers; a CaptureSession with an input then loops over
 * them on its frame thread at 15 frames a second, scales them to the preset's limit and hands each
 * to its outputs, which call their delegates. The session and that thread meet only in a shared
 * frame state, whose mutex is released before a delegate runs, so delegates may change outputs,
 * stop the session or drop it. Frames flow only once startRunning() has been called, an input
 * added and a picture configured.
 */
#include "platform/media/capture.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/foundation/clock.h"
#include "platform/foundation/files.h"
#include "platform/foundation/log.h"
#include "platform/foundation/no_destructor.h"
#include "platform/foundation/setting.h"
#include "platform/foundation/text.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/image.h"

namespace platform {

namespace {

// With both sides held to 8192, a picture has at most 67,108,864 pixels, so the RGBA size of four
// bytes a pixel stays near 268 million.
constexpr size_t kMaxPictureSide = 8192;  // a camera frame is far smaller; refuse absurd headers
constexpr double kFramesPerSecond = 15;

uint8_t clampByte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Rounds up to the next multiple: 641 with an alignment of 64 gives 704, while 640 stays 640. An
// alignment of 0 or 1 means no padding, and returning early keeps 0 from reaching the division.
size_t alignUp(size_t n, size_t alignment) {
    if (alignment <= 1) return n;
    return (n + alignment - 1) / alignment * alignment;
}

// Binary PGM: "P5", white space and comments, width, height, maximum value,
// one white space character, then one byte per pixel.
std::shared_ptr<Image> readPGM(const std::string& bytes, std::string* error) {
    // The caller has already matched the two bytes "P5", so the header numbers start right behind
    // them.
    size_t pos = 2;
    auto number = [&](size_t& out) {
        for (;;) {
            while (pos < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[pos]))) ++pos;
            if (pos < bytes.size() && bytes[pos] == '#') {
                while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
                // White space and comments may alternate, so after a comment the skipping starts
                // again; the newline that ended it goes with the next white space.
                continue;
            }
            break;
        }
        size_t start = pos;
        out = 0;
        // Six digits at most keep the value below one million, so it cannot overflow; the range
        // check further down then refuses what is too large.
        while (pos < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[pos])) && pos - start < 6) {
            out = out * 10 + static_cast<size_t>(bytes[pos] - '0');
            ++pos;
        }
        // False when no digit was found, which also covers reaching the end of the bytes.
        return pos > start;
    };
    size_t w = 0, h = 0, maxValue = 0;
    if (!number(w) || !number(h) || !number(maxValue) || pos >= bytes.size() ||
        !std::isspace(static_cast<unsigned char>(bytes[pos]))) {
        if (error) *error = "malformed PGM header";
        return nullptr;
    }
    // Exactly one byte is skipped, since the first pixel may itself have the value of a white
    // space character.
    ++pos;
    if (w == 0 || h == 0 || w > kMaxPictureSide || h > kMaxPictureSide || maxValue == 0 || maxValue > 255) {
        if (error) *error = "unsupported PGM size or depth";
        return nullptr;
    }
    // The header check left pos within the bytes, so the subtraction cannot wrap below zero.
    // Surplus bytes after the pixels are ignored.
    if (bytes.size() - pos < w * h) {
        if (error) *error = "PGM pixels cut short";
        return nullptr;
    }
    std::vector<uint8_t> rgba(w * h * 4);
    for (size_t i = 0; i < w * h; ++i) {
        // Stretches the file's own range to 0..255: a grey of 100 with a maximum of 200 becomes
        // 100 * 255 / 200 = 127.
        auto g = static_cast<uint8_t>(static_cast<unsigned char>(bytes[pos + i]) * 255 / maxValue);
        rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = g;
        rgba[i * 4 + 3] = 255;
    }
    return Image::fromPixels(static_cast<int>(w), static_cast<int>(h), std::move(rgba));
}

// The width and height a PNG or JPEG declares in its header, found without
// decoding anything; nothing when the header does not tell.
std::optional<std::pair<size_t, size_t>> declaredSize(std::string_view b) {
    auto byte = [&](size_t at) { return static_cast<size_t>(static_cast<unsigned char>(b[at])); };
    auto be16 = [&](size_t at) { return byte(at) << 8 | byte(at + 1); };
    // The IHDR chunk comes first in a PNG, with the width at byte 16 and the height at byte 20,
    // four bytes each and big-endian; 24 bytes are therefore enough. A width of 640 is stored as
    // 00 00 02 80.
    if (b.size() >= 24 && b.substr(0, 8) == "\x89PNG\r\n\x1a\n" && b.substr(12, 4) == "IHDR")
        return std::pair{be16(16) << 16 | be16(18), be16(20) << 16 | be16(22)};
    // Anything that is neither a PNG nor starts with the JPEG start marker FF D8 has no size to
    // tell, and the caller goes on to the decoder.
    if (b.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return std::nullopt;
    // JPEG markers up to the frame header, which holds the height, then the width.
    for (size_t at = 2; at + 4 <= b.size();) {
        if (byte(at) != 0xFF) return std::nullopt;
        const size_t marker = byte(at + 1);
        if (marker == 0xFF) {  // a fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // markers without a length
            at += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // the end, or data before any frame header
        // The length counts its own two bytes but not the marker's two, hence the step of 2 +
        // length to the next marker. A value below 2 cannot be right and ends the search.
        const size_t length = be16(at + 2);
        if (length < 2) return std::nullopt;
        // C0 to CF are frame headers except C4, C8 and CC, whose segments hold no picture size.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            // Length (2), sample precision (1), height (2) and width (2) make the seven bytes
            // needed; the last of them lies at offset 8 from the marker.
            if (length < 7 || at + 9 > b.size()) return std::nullopt;
            return std::pair{be16(at + 7), be16(at + 5)};
        }
        at += 2 + length;
    }
    return std::nullopt;
}

// The picture list and the frames made from it, guarded by one mutex. "configured" says that the
// paths have been chosen, even if there are none; "loaded" says that the frames match those paths,
// even if no picture could be used.
struct FrameSourceState {
    std::mutex mutex;
    bool configured = false;
    std::vector<std::string> paths;
    bool loaded = false;
    std::vector<std::shared_ptr<PixelBuffer>> frames;
};

// Never destroyed, like the device list: the frame thread reads both.
FrameSourceState& frameSource() {
    static NoDestructor<FrameSourceState> s;
    return *s;
}

// "set" tells a list that was deliberately left empty, meaning no camera, from one not made yet,
// which videoDevices() fills with the default device.
struct DeviceList {
    std::mutex mutex;
    bool set = false;
    std::vector<std::shared_ptr<CaptureDevice>> devices;
};

DeviceList& deviceList() {
    static NoDestructor<DeviceList> d;
    return *d;
}

}  // namespace

// --- pixel buffers

PixelBuffer::PixelBuffer(uint32_t format, size_t width, size_t height, std::vector<Plane> planes)
    : format_(format), width_(width), height_(height), planes_(std::move(planes)) {}

// Converts RGBA to a full-size luma plane and a half-size plane of interleaved chroma pairs. Odd
// sides round up, so a 5x3 picture gets 3x2 chroma pairs and its last column and row keep their
// colour. Returns null for a picture without pixels.
std::shared_ptr<PixelBuffer> PixelBuffer::makeNV12(const Image& picture, size_t rowAlignment) {
    const size_t w = static_cast<size_t>(picture.pixelWidth()), h = static_cast<size_t>(picture.pixelHeight());
    if (w == 0 || h == 0) return nullptr;
    const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    Plane luma{w, h, alignUp(w, rowAlignment), {}};
    Plane chroma{cw, ch, alignUp(cw * 2, rowAlignment), {}};
    // Row padding keeps these fill values, 16 and 128, which are black in video range.
    luma.bytes.assign(luma.bytesPerRow * h, 16);
    chroma.bytes.assign(chroma.bytesPerRow * ch, 128);
    const auto& px = picture.pixels();
    auto rgb = [&](size_t x, size_t y, int& r, int& g, int& b) {
        const uint8_t* p = &px[(y * w + x) * 4];
        // Transparent parts look white, as a printed code on paper does.
        const int a = p[3];
        // Blends over white by the alpha: a black pixel with alpha 0 becomes 255, with alpha 128
        // it becomes 127, and with alpha 255 it stays 0.
        r = (p[0] * a + 255 * (255 - a)) / 255;
        g = (p[1] * a + 255 * (255 - a)) / 255;
        b = (p[2] * a + 255 * (255 - a)) / 255;
    };
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            int r, g, b;
            rgb(x, y, r, g, b);
            // Integer BT.601 weights in 256ths, with 128 added for rounding. White gives (220 *
            // 255 + 128) >> 8 = 219, plus 16 is 235; black gives 16, so luma stays in the video
            // range 16..235.
            luma.bytes[y * luma.bytesPerRow + x] = clampByte(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
        }
    }
    for (size_t cy = 0; cy < ch; ++cy) {
        for (size_t cx = 0; cx < cw; ++cx) {
            int sr = 0, sg = 0, sb = 0, n = 0;
            // The block is cut at the right and bottom edges of odd-sized pictures. It still holds
            // at least one pixel, because cy * 2 < h and cx * 2 < w, so n is never zero in the
            // averages.
            for (size_t y = cy * 2; y < std::min(h, cy * 2 + 2); ++y) {
                for (size_t x = cx * 2; x < std::min(w, cx * 2 + 2); ++x) {
                    int r, g, b;
                    rgb(x, y, r, g, b);
                    sr += r, sg += g, sb += b, ++n;
                }
            }
            const int r = sr / n, g = sg / n, b = sb / n;
            // Cb comes first and Cr second, the order NV12 requires. Greys land on 128 in both, as
            // the weights of each formula add up to zero.
            chroma.bytes[cy * chroma.bytesPerRow + cx * 2] = clampByte(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
            chroma.bytes[cy * chroma.bytesPerRow + cx * 2 + 1] =
                clampByte(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
        }
    }
    std::vector<Plane> planes;
    planes.push_back(std::move(luma));
    planes.push_back(std::move(chroma));
    return std::make_shared<PixelBuffer>(kPixelFormat420v, w, h, std::move(planes));
}

// Wraps planes that are already in NV12 layout, taking the vectors over without a copy. The
// strides must cover a row: the width for luma, and two bytes for each chroma pair. Buffers
// shorter than stride times rows give null.
std::shared_ptr<PixelBuffer> PixelBuffer::makeNV12(size_t width, size_t height, std::vector<uint8_t> luma,
                                                   size_t lumaBytesPerRow, std::vector<uint8_t> chroma,
                                                   size_t chromaBytesPerRow) {
    const size_t ch = (height + 1) / 2;
    if (luma.size() < lumaBytesPerRow * height || chroma.size() < chromaBytesPerRow * ch) return nullptr;
    std::vector<Plane> planes;
    planes.push_back(Plane{width, height, lumaBytesPerRow, std::move(luma)});
    planes.push_back(Plane{(width + 1) / 2, ch, chromaBytesPerRow, std::move(chroma)});
    return std::make_shared<PixelBuffer>(kPixelFormat420v, width, height, std::move(planes));
}

// Shrinks by nearest neighbour, keeping the proportions and never enlarging. A frame that already
// fits, is null or has another layout comes back as the same object, so callers must not take the
// result for a private copy.
std::shared_ptr<PixelBuffer> PixelBuffer::scaledToFit(const std::shared_ptr<PixelBuffer>& frame, size_t maxWidth,
                                                      size_t maxHeight) {
    if (!frame || frame->format_ != kPixelFormat420v || frame->planes_.size() != 2) return frame;
    const size_t w0 = frame->width_, h0 = frame->height_;
    if (w0 == 0 || h0 == 0 || (w0 <= maxWidth && h0 <= maxHeight)) return frame;
    // The tighter side decides: 1280x720 into 640x480 gives min(0.5, 0.667) = 0.5, so 640x360.
    const double s = std::min(static_cast<double>(maxWidth) / w0, static_cast<double>(maxHeight) / h0);
    // Rounded down to even sides, and at least 2, so that the half-size chroma plane fits exactly
    // and a row of pairs takes w bytes, the same as a luma row.
    const size_t w = std::max<size_t>(2, static_cast<size_t>(w0 * s)) & ~size_t{1};
    const size_t h = std::max<size_t>(2, static_cast<size_t>(h0 * s)) & ~size_t{1};
    const Plane& y0 = frame->planes_[0];
    const Plane& c0 = frame->planes_[1];
    std::vector<uint8_t> luma(w * h), chroma(w * (h / 2));
    for (size_t r = 0; r < h; ++r) {
        const size_t sr = r * h0 / h;
        for (size_t c = 0; c < w; ++c) luma[r * w + c] = y0.bytes[sr * y0.bytesPerRow + c * w0 / w];
    }
    for (size_t r = 0; r < h / 2; ++r) {
        // Takes the chroma row belonging to the luma row sampled above: going from 720 to 360
        // rows, target row 50 stands for luma row 100, which comes from 200, hence chroma row 100.
        // The clamp keeps the index inside the plane.
        const size_t sr = std::min(c0.height - 1, (2 * r) * h0 / h / 2);
        for (size_t c = 0; c < w / 2; ++c) {
            const size_t sc = std::min(c0.width - 1, (2 * c) * w0 / w / 2);
            chroma[r * w + 2 * c] = c0.bytes[sr * c0.bytesPerRow + 2 * sc];
            chroma[r * w + 2 * c + 1] = c0.bytes[sr * c0.bytesPerRow + 2 * sc + 1];
        }
    }
    return makeNV12(w, h, std::move(luma), w, std::move(chroma), w);
}

// Locks are counted, so each successful call needs its own unlock, and the planes stay readable
// until the last one.
bool PixelBuffer::lockBaseAddress() {
    if (lockFails_) return false;
    ++locks_;
    return true;
}

// Takes one lock off but never goes below zero, so a surplus unlock cannot cancel a later lock. A
// failed exchange reloads n, and the loop tests it again.
void PixelBuffer::unlockBaseAddress() {
    int n = locks_.load();
    while (n > 0 && !locks_.compare_exchange_weak(n, n - 1)) {}
}

// Gives an address only while the buffer is locked; otherwise, and for a plane that does not exist
// or is empty, it gives null.
const uint8_t* PixelBuffer::baseAddressOfPlane(size_t i) const {
    if (locks_.load() <= 0 || i >= planes_.size() || planes_[i].bytes.empty()) return nullptr;
    return planes_[i].bytes.data();
}

// --- pictures and the frame source

std::shared_ptr<Image> readCameraPicture(const std::string& path, std::string* error) {
    // A frame-sized picture is far smaller; a larger file is not read at all.
    constexpr uint64_t kMaxPictureFileBytes = 64ull << 20;
    std::error_code ec;
    auto bytes = readFile(path, &ec, kMaxPictureFileBytes);
    if (!bytes) {
        if (error) *error = readFileProblem(path, ec, kMaxPictureFileBytes);
        return nullptr;
    }
    // The PGM reader makes its own size check before it allocates, so it does not need the one
    // below.
    if (bytes->size() >= 2 && (*bytes)[0] == 'P' && (*bytes)[1] == '5') return readPGM(*bytes, error);
    // Sides are checked before decoding, which would take memory for the declared size.
    if (auto size = declaredSize(*bytes); size && (size->first > kMaxPictureSide || size->second > kMaxPictureSide)) {
        if (error) *error = "picture too large for a camera frame";
        return nullptr;
    }
    auto image = Image::fromData(std::vector<uint8_t>(bytes->begin(), bytes->end()));
    if (!image && error) {
        // A file that starts as a picture but does not decode was cut short
        // or damaged: saying it is no picture would send the user looking
        // for the wrong fault.
        const bool png = bytes->compare(0, 8, "\x89PNG\r\n\x1a\n") == 0;
        const bool jpeg = bytes->compare(0, 3, "\xff\xd8\xff") == 0;
        *error = png    ? "a PNG picture that is cut short or damaged"
                 : jpeg ? "a JPEG picture that is cut short or damaged"
                        : "not a PNG, JPEG or binary PGM picture";
    }
    // Checked again on the decoded picture, because declaredSize() may have found nothing in the
    // header.
    if (image && (static_cast<size_t>(image->pixelWidth()) > kMaxPictureSide ||
                  static_cast<size_t>(image->pixelHeight()) > kMaxPictureSide)) {
        if (error) *error = "picture too large for a camera frame";
        return nullptr;
    }
    return image;
}

// Only records the list; the files are read by the next frames() call. A frame thread already
// running keeps the frames it fetched at its start, so new files show after the next start.
void CameraFrameSource::setImageFiles(std::vector<std::string> paths) {
    auto& s = frameSource();
    std::lock_guard lock(s.mutex);
    s.configured = true;
    s.paths = std::move(paths);
    s.loaded = false;
    s.frames.clear();
}

// Without the setting this configures an empty list, which still counts as configured, so
// imageFiles() does not look at the environment again.
void CameraFrameSource::useEnvironment() {
    std::vector<std::string> paths;
    if (const auto env = setting("CORVANE_CAMERA")) paths = platform::splitPathList(*env);
    setImageFiles(std::move(paths));
}

std::vector<std::string> CameraFrameSource::imageFiles() {
    {
        auto& s = frameSource();
        std::lock_guard lock(s.mutex);
        if (s.configured) return s.paths;
    }
    // Called after the lock above is released, since setImageFiles() takes the same mutex. That
    // sets "configured", so the repeated call returns the list.
    useEnvironment();
    return imageFiles();
}

std::vector<std::shared_ptr<PixelBuffer>> CameraFrameSource::frames() {
    // Must come before the lock, as it takes the same mutex itself and may first have to configure
    // the list from the environment.
    auto paths = imageFiles();
    auto& s = frameSource();
    std::lock_guard lock(s.mutex);
    if (!s.loaded) {
        // Set whatever the outcome, so unreadable files are tried, and warned about, once per list
        // rather than at each start.
        s.loaded = true;
        for (const auto& p : s.paths) {
            std::string error;
            auto picture = readCameraPicture(p, &error);
            auto frame = picture ? PixelBuffer::makeNV12(*picture) : nullptr;
            if (frame) {
                s.frames.push_back(std::move(frame));
            } else {
                logWarning("camera: leaving out " + p + ": " + (error.empty() ? "empty picture" : error));
            }
        }
    }
    return s.frames;
}

// --- devices

CaptureDevice::CaptureDevice(std::string uniqueID, CaptureDevicePosition position, bool hasTorch, bool continuousFocus)
    : id_(std::move(uniqueID)), position_(position), hasTorch_(hasTorch), continuousFocus_(continuousFocus) {}

// Makes the single back camera on first use and then returns the same device objects, so torch and
// focus settings made through one caller are seen by the others.
std::vector<std::shared_ptr<CaptureDevice>> CaptureDevice::videoDevices() {
    auto& d = deviceList();
    std::lock_guard lock(d.mutex);
    if (!d.set) {
        d.set = true;
        d.devices = {std::make_shared<CaptureDevice>("camera.back", CaptureDevicePosition::Back)};
    }
    return d.devices;
}

std::shared_ptr<CaptureDevice> CaptureDevice::defaultVideoDevice() {
    auto all = videoDevices();
    return all.empty() ? nullptr : all.front();
}

void CaptureDevice::setVideoDevices(std::vector<std::shared_ptr<CaptureDevice>> devices) {
    auto& d = deviceList();
    std::lock_guard lock(d.mutex);
    d.set = true;
    d.devices = std::move(devices);
}

// The next videoDevices() call builds a new default device; holders of the old one keep an object
// that is no longer in the list.
void CaptureDevice::resetVideoDevices() {
    auto& d = deviceList();
    std::lock_guard lock(d.mutex);
    d.set = false;
    d.devices.clear();
}

// A plain flag, not a count: a single unlock ends the configuration however often it was locked.
bool CaptureDevice::lockForConfiguration() {
    if (refusesLock_) return false;
    locked_ = true;
    return true;
}

void CaptureDevice::unlockForConfiguration() { locked_ = false; }

bool CaptureDevice::isTorchModeSupported(int mode) const {
    return mode == kCaptureTorchModeOff ||
           (hasTorch_ && (mode == kCaptureTorchModeOn || mode == kCaptureTorchModeAuto));
}

// Without the configuration lock, or with a mode the device lacks, the call changes nothing and
// reports nothing; setFocusMode() behaves the same way.
void CaptureDevice::setTorchMode(int mode) {
    if (locked_ && isTorchModeSupported(mode)) torch_ = mode;
}

bool CaptureDevice::isFocusModeSupported(int mode) const {
    return mode == kCaptureFocusModeLocked || mode == kCaptureFocusModeAutoFocus ||
           (continuousFocus_ && mode == kCaptureFocusModeContinuousAutoFocus);
}

void CaptureDevice::setFocusMode(int mode) {
    if (locked_ && isFocusModeSupported(mode)) focus_ = mode;
}

std::shared_ptr<CaptureDeviceInput> CaptureDeviceInput::make(std::shared_ptr<CaptureDevice> device,
                                                             std::string* error) {
    if (!device || device->refusesInput()) {
        if (error) *error = device ? "the device cannot be opened" : "no device";
        return nullptr;
    }
    return std::shared_ptr<CaptureDeviceInput>(new CaptureDeviceInput(std::move(device)));
}

// --- outputs

void CaptureVideoDataOutput::setSampleBufferDelegate(SampleBufferDelegate delegate, std::string queueLabel) {
    std::unique_lock lock(mutex_);
    delegate_ = std::move(delegate);
    label_ = std::move(queueLabel);
    // Wait out a delivery that is running, so the old delegate is not called
    // after this returns; from inside the delivery there is nothing to wait for.
    if (!busy_ || delivering_ == std::this_thread::get_id()) return;
    // Waits for the count to move rather than for busy_ to clear: another delivery, already using
    // the new delegate, could set busy_ again before this thread wakes. Only one delivery runs at
    // a time, so a single step means the old one has ended.
    const unsigned long running = deliveries_;
    idle_.wait(lock, [&] { return deliveries_ != running; });
}

std::string CaptureVideoDataOutput::queueLabel() const {
    std::lock_guard lock(mutex_);
    return label_;
}

// Hands one frame to the delegate on the calling thread, one delivery at a time. False means the
// delegate was not called: the frame was late and discarded, the wait was cancelled, or no
// delegate is set.
bool CaptureVideoDataOutput::deliver(const SampleBuffer& frame, bool late, std::stop_token cancel) {
    SampleBufferDelegate delegate;
    {
        std::unique_lock lock(mutex_);
        if (busy_ && late && discardsLate_) return false;
        // The frame thread waits here where its stop reaches it: the delivery
        // it waits for may be the one that stops it (a delegate on another
        // thread, or on the session's previous frame thread).
        if (!idle_.wait(lock, cancel, [&] { return !busy_; })) return false;
        if (!delegate_) return false;
        // The copy lets the delegate run without the mutex held, so it can replace itself through
        // setSampleBufferDelegate() while it is being called.
        delegate = delegate_;
        busy_ = true;
        delivering_ = std::this_thread::get_id();
    }
    // Done in a destructor so that busy_ is cleared even if the delegate throws; otherwise later
    // deliveries would wait for ever. The count rises under the same lock, which is what
    // setSampleBufferDelegate() waits for.
    struct EndDelivery {
        CaptureVideoDataOutput& output;
        ~EndDelivery() {
            {
                std::lock_guard lock(output.mutex_);
                output.busy_ = false;
                output.delivering_ = std::thread::id();
                ++output.deliveries_;
            }
            output.idle_.notify_all();
        }
    } end{*this};
    delegate(frame);
    return true;
}

// --- the session

CaptureSession::CaptureSession() = default;

// The frame thread goes first; on that thread itself (a delegate dropped the
// last reference) it is let end once the delivery returns.
CaptureSession::~CaptureSession() { frameThread_.reset(); }

void CaptureSession::beginConfiguration() { ++configurationDepth_; }

void CaptureSession::commitConfiguration() {
    if (configurationDepth_ > 0) --configurationDepth_;
}

bool CaptureSession::canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const {
    return input && std::find(inputs_.begin(), inputs_.end(), input) == inputs_.end();
}

void CaptureSession::addInput(const std::shared_ptr<CaptureDeviceInput>& input) {
    if (!canAddInput(input)) return;
    inputs_.push_back(input);
    // An input added to a running session starts the frames at once. If the thread is refused, the
    // session turns itself off before posting, so observers of the error find it stopped.
    if (running_ && !startFrames()) {
        running_ = false;
        reportRefusedFrameThread();
        NotificationCenter::defaultCenter().post(kCaptureSessionDidStopRunningNotification, this);
    }
}

void CaptureSession::removeInput(const std::shared_ptr<CaptureDeviceInput>& input) {
    inputs_.erase(std::remove(inputs_.begin(), inputs_.end(), input), inputs_.end());
    // Losing the last input ends the frames but leaves the session running, so adding an input
    // later resumes them without another startRunning().
    if (inputs_.empty()) stopFrames();
}

std::vector<std::shared_ptr<CaptureDeviceInput>> CaptureSession::inputs() const { return inputs_; }

// Adding the same output twice has no effect, so it gets each frame once. The frame thread copies
// the list for each frame, so a change reaches it with a following frame.
void CaptureSession::addOutput(const std::shared_ptr<CaptureVideoDataOutput>& output) {
    if (!output) return;
    std::lock_guard lock(frames_->mutex);
    if (std::find(frames_->outputs.begin(), frames_->outputs.end(), output) == frames_->outputs.end())
        frames_->outputs.push_back(output);
}

void CaptureSession::removeOutput(const std::shared_ptr<CaptureVideoDataOutput>& output) {
    std::lock_guard lock(frames_->mutex);
    frames_->outputs.erase(std::remove(frames_->outputs.begin(), frames_->outputs.end(), output),
                           frames_->outputs.end());
}

bool CaptureSession::canSetSessionPreset(const std::string& preset) const {
    static const char* const kKnown[] = {kCaptureSessionPresetHigh, kCaptureSessionPresetMedium,
                                         kCaptureSessionPresetLow, kCaptureSessionPreset640x480};
    // Refused presets are looked up first, so a known preset can still be turned down.
    if (std::find(refused_.begin(), refused_.end(), preset) != refused_.end()) return false;
    return std::any_of(std::begin(kKnown), std::end(kKnown), [&](const char* k) { return preset == k; });
}

void CaptureSession::setSessionPreset(const std::string& preset) {
    if (!canSetSessionPreset(preset)) return;
    preset_ = preset;
    // The high preset leaves both limits at 0, which means full size. The others are upper bounds
    // rather than exact sizes, since scaling keeps the proportions.
    size_t w = 0, h = 0;
    if (preset == kCaptureSessionPreset640x480) w = 640, h = 480;
    if (preset == kCaptureSessionPresetMedium) w = 480, h = 360;
    if (preset == kCaptureSessionPresetLow) w = 192, h = 144;
    std::lock_guard lock(frames_->mutex);
    frames_->widthLimit = w;
    frames_->heightLimit = h;
}

std::string CaptureSession::sessionPreset() const { return preset_; }

void CaptureSession::startRunning() {
    // Running before the first frame, which a delegate may answer with a stop.
    if (running_.exchange(true)) return;
    // On failure only the runtime error is posted, with no stop notification, because the start
    // was never announced. On success the first frame may reach a delegate before the start
    // notification goes out.
    if (!startFrames()) {
        running_ = false;
        reportRefusedFrameThread();
        return;
    }
    NotificationCenter::defaultCenter().post(kCaptureSessionDidStartRunningNotification, this);
}

void CaptureSession::stopRunning() {
    // The exchange lets just one of several callers do the stopping, so the notification is posted
    // once per run.
    if (!running_.exchange(false)) return;
    stopFrames();
    NotificationCenter::defaultCenter().post(kCaptureSessionDidStopRunningNotification, this);
}

// Pushes a frame through the outputs on the caller's thread, at its own size whatever the preset.
// The list is copied so that a delegate may add or remove outputs without meeting a held mutex.
void CaptureSession::deliverFrame(const SampleBuffer& frame) {
    std::vector<std::shared_ptr<CaptureVideoDataOutput>> outputs;
    {
        std::lock_guard lock(frames_->mutex);
        outputs = frames_->outputs;
    }
    for (const auto& o : outputs) o->deliver(frame);
}

void CaptureSession::reportRuntimeError(const std::string& description, const std::string& failureReason) {
    Value error = Value::dictionary({{"description", description}, {"failureReason", failureReason}});
    NotificationCenter::defaultCenter().post(kCaptureSessionRuntimeErrorNotification, this,
                                             Value::dictionary({{kCaptureSessionErrorKey, error}}));
}

void CaptureSession::interrupt() {
    NotificationCenter::defaultCenter().post(kCaptureSessionWasInterruptedNotification, this);
}

void CaptureSession::endInterruption() {
    NotificationCenter::defaultCenter().post(kCaptureSessionInterruptionEndedNotification, this);
}

void CaptureSession::reportRefusedFrameThread() {
    logError("camera: the system refused a thread for the frames");
    reportRuntimeError("The camera could not start.", "The system refused a thread for the frames.");
}

// Returns false only when the system refuses the thread. Having no input or no picture counts as
// success: the session runs but delivers nothing.
bool CaptureSession::startFrames() {
    if (inputs_.empty()) return true;
    if (CameraFrameSource::imageFiles().empty()) return true;
    std::string label;
    {
        // The frame state's mutex is held while queueLabel() takes the output's own; code that
        // needs both must keep this order.
        std::lock_guard lock(frames_->mutex);
        for (const auto& o : frames_->outputs) {
            // The first output with a label names the thread. A label changed later takes effect
            // at the next startFrames(), which then replaces the thread.
            if (label.empty()) label = o->queueLabel();
        }
    }
    if (label.empty()) label = "camera";
    if (!frameThread_ || label != frameThreadLabel_) {
        // The one it replaces ends first (or, replaced from its own
        // delivery, ends once that delivery returns).
        frameThread_ = std::make_unique<RestartableThread>(
            label, [frames = frames_](RestartableThread::Run& run) { runFrames(*frames, run); });
        frameThreadLabel_ = label;
    }
    return frameThread_->start();
}

void CaptureSession::stopFrames() {
    if (frameThread_) frameThread_->stop();
}

// Touches only the shared state, never the session: a delegate may destroy
// the session on this thread, whose lifecycle then lets the thread end.
void CaptureSession::runFrames(FrameState& state, RestartableThread::Run& run) {
    if (run.stopping()) return;
    run.takeWake();  // the start's own; the frames come by the clock
    auto frames = CameraFrameSource::frames();
    // Without a usable picture the run simply ends, and the session still counts as running.
    if (frames.empty()) return;
    // Ends a wait for an output still busy with another delivery (deliver).
    std::stop_source stop;
    run.setInterrupt([stop]() mutable { stop.request_stop(); });
    // The frames at the preset's size, made once per size.
    std::vector<std::shared_ptr<PixelBuffer>> sized(frames.size());
    size_t sizedWidth = 0, sizedHeight = 0;
    size_t next = 0;
    // The first frame is due at once; the later ones are timed from it.
    TimePoint due = now();
    for (;;) {
        while (!run.stopping() && now() < due) run.waitUntil(due);
        if (run.stopping()) return;
        std::vector<std::shared_ptr<CaptureVideoDataOutput>> outputs;
        size_t maxWidth = 0, maxHeight = 0;
        {
            std::lock_guard lock(state.mutex);
            outputs = state.outputs;
            maxWidth = state.widthLimit;
            maxHeight = state.heightLimit;
        }
        // A preset changed during the run drops the scaled copies; each picture is then scaled
        // again when its turn comes.
        if (maxWidth != sizedWidth || maxHeight != sizedHeight) {
            sized.assign(frames.size(), nullptr);
            sizedWidth = maxWidth;
            sizedHeight = maxHeight;
        }
        if (!sized[next])
            sized[next] = maxWidth ? PixelBuffer::scaledToFit(frames[next], maxWidth, maxHeight) : frames[next];
        SampleBuffer sample;
        sample.imageBuffer = sized[next];
        next = (next + 1) % frames.size();
        // Outputs are served one after another and share the same buffer, so a slow delegate holds
        // up those behind it. Marked late, the frame is dropped by a busy output that discards
        // late frames, while another output waits until it is free or the run is stopped.
        for (const auto& o : outputs) o->deliver(sample, /*late=*/true, stop.get_token());
        // Counted from the due time, not from now, so small delays do not add up. With slots of
        // about 67 ms, a delivery lasting 150 ms passes those at 67 and 133, and the next frame
        // goes out at 200. Only time slots are lost; the picture order goes on without a gap.
        due = addSaturating(due, fromSeconds(1 / kFramesPerSecond));
        // A frame whose time passed while the last one was handed over is dropped.
        const TimePoint t = now();
        while (due < t) due = addSaturating(due, fromSeconds(1 / kFramesPerSecond));
    }
}

}  // namespace platform
