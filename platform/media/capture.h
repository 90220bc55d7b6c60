#pragma once
// The camera stand-in: video capture devices, a capture session that feeds
// video frames to its data outputs, and the frames themselves.
//
// Frames are bi-planar 4:2:0 video-range pixel buffers ("420v": a luminance
// plane, then a plane of interleaved Cb, Cr pairs at half resolution), as the
// phone's camera delivers them. They come from image files (PNG, JPEG or
// binary PGM) converted once when first needed: CameraFrameSource names the
// files, by default from $CORVANE_CAMERA (paths separated by ':'). Without
// files the camera exists and delivers nothing.
//
// A running session with a camera input delivers the files' frames in turn,
// over and over, 15 a second on the clock seam, on one thread of its own
// named after its output's queue label. A frame whose time passed while the
// last one was handed over is skipped. A frame for an output still busy with
// another delivery waits for it, or is dropped when the output discards late
// frames; a stop of the session ends that wait. Tests deliver frames
// themselves with deliverFrame (on their own thread, serialised with the
// session's), well-formed or faulty.
//
// Threads: configuration calls (inputs, outputs, presets, start and stop,
// devices) come from one thread at a time: the main thread, or a frame
// delegate from inside its delivery, on the frame thread. Such a delegate may
// stop the session, start it again (under another queue label too) and then
// drop the last reference to it; a stop from inside a delivery ends the
// frame thread once that delivery returns. The session's notifications are
// posted on the thread that causes them, with the session as their object.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/restartable_thread.h"
#include "platform/ui/render_layer.h"

namespace platform {

class Image;

// Four-character codes as the platform writes them: the first character in
// the highest byte.
inline constexpr uint32_t kPixelFormat420v = 0x34323076;    // '420v'
inline constexpr uint32_t kPixelFormat32BGRA = 0x42475241;  // 'BGRA'

class PixelBuffer {
public:
    struct Plane {
        size_t width = 0, height = 0, bytesPerRow = 0;
        std::vector<uint8_t> bytes;  // bytesPerRow * height
    };
    PixelBuffer(uint32_t format, size_t width, size_t height, std::vector<Plane> planes);

    // A "420v" frame of the picture: BT.601 video range, each chrominance pair
    // the mean of its 2 x 2 pixels; rows padded to `rowAlignment` bytes.
    static std::shared_ptr<PixelBuffer> makeNV12(const Image& picture, size_t rowAlignment = 16);
    // A "420v" frame from its two planes as they are (tests).
    static std::shared_ptr<PixelBuffer> makeNV12(size_t width, size_t height, std::vector<uint8_t> luma,
                                                 size_t lumaBytesPerRow, std::vector<uint8_t> chroma,
                                                 size_t chromaBytesPerRow);

    // A "420v" frame shrunk (nearest pixel, keeping its aspect) to fit within
    // maxWidth x maxHeight; the frame itself when it fits or is of another format.
    static std::shared_ptr<PixelBuffer> scaledToFit(const std::shared_ptr<PixelBuffer>& frame, size_t maxWidth,
                                                    size_t maxHeight);

    uint32_t pixelFormat() const { return format_; }
    size_t width() const { return width_; }
    size_t height() const { return height_; }
    size_t planeCount() const { return planes_.size(); }
    size_t bytesPerRowOfPlane(size_t i) const { return i < planes_.size() ? planes_[i].bytesPerRow : 0; }
    size_t heightOfPlane(size_t i) const { return i < planes_.size() ? planes_[i].height : 0; }

    // Read-only lock of the pixels; the base addresses hold between a
    // successful lock and its unlock. Locks nest.
    bool lockBaseAddress();
    void unlockBaseAddress();
    // nullptr while unlocked and for planes that do not exist.
    const uint8_t* baseAddressOfPlane(size_t i) const;
    int lockCount() const { return locks_.load(); }

    // Faults for tests: every lock fails.
    void setLockFails(bool fails) { lockFails_ = fails; }

private:
    uint32_t format_;
    size_t width_, height_;
    std::vector<Plane> planes_;
    std::atomic<int> locks_{0};
    std::atomic<bool> lockFails_{false};
};

// What a video output receives per frame.
struct SampleBuffer {
    long numSamples = 1;
    bool valid = true;
    bool dataReady = true;
    std::shared_ptr<PixelBuffer> imageBuffer;
};

// Decodes a PNG, JPEG or binary PGM ("P5", at most 255 levels) file; nullptr
// with a reason for anything else.
std::shared_ptr<Image> readCameraPicture(const std::string& path, std::string* error = nullptr);

// The pictures the camera sees. Thread-safe.
class CameraFrameSource {
public:
    // Replaces the files; frames are made from them on first use. A file that
    // cannot be read is logged and left out.
    static void setImageFiles(std::vector<std::string> paths);
    // The files of $CORVANE_CAMERA (':'-separated), the default.
    static void useEnvironment();
    static std::vector<std::string> imageFiles();
    static std::vector<std::shared_ptr<PixelBuffer>> frames();
};

enum class CaptureDevicePosition { Unspecified = 0, Back = 1, Front = 2 };
enum CaptureTorchMode { kCaptureTorchModeOff = 0, kCaptureTorchModeOn = 1, kCaptureTorchModeAuto = 2 };
enum CaptureFocusMode {
    kCaptureFocusModeLocked = 0,
    kCaptureFocusModeAutoFocus = 1,
    kCaptureFocusModeContinuousAutoFocus = 2
};

class CaptureDevice {
public:
    CaptureDevice(std::string uniqueID, CaptureDevicePosition position, bool hasTorch = true,
                  bool continuousFocus = true);

    // The cameras of the device: one back camera unless a test set others.
    static std::vector<std::shared_ptr<CaptureDevice>> videoDevices();
    static std::shared_ptr<CaptureDevice> defaultVideoDevice();  // the first, or nullptr
    static void setVideoDevices(std::vector<std::shared_ptr<CaptureDevice>> devices);
    static void resetVideoDevices();

    const std::string& uniqueID() const { return id_; }
    CaptureDevicePosition position() const { return position_; }

    bool lockForConfiguration();
    void unlockForConfiguration();
    bool isLockedForConfiguration() const { return locked_; }
    bool isTorchModeSupported(int mode) const;
    int torchMode() const { return torch_; }
    // Only while locked for configuration; otherwise nothing changes.
    void setTorchMode(int mode);
    bool isFocusModeSupported(int mode) const;
    int focusMode() const { return focus_; }
    void setFocusMode(int mode);

    // Faults for tests.
    void setRefusesLock(bool r) { refusesLock_ = r; }
    void setRefusesInput(bool r) { refusesInput_ = r; }
    bool refusesInput() const { return refusesInput_; }

private:
    std::string id_;
    CaptureDevicePosition position_;
    bool hasTorch_, continuousFocus_;
    bool locked_ = false;
    int torch_ = kCaptureTorchModeOff;
    int focus_ = kCaptureFocusModeLocked;
    bool refusesLock_ = false, refusesInput_ = false;
};

class CaptureDeviceInput {
public:
    // nullptr with a reason when the device refuses.
    static std::shared_ptr<CaptureDeviceInput> make(std::shared_ptr<CaptureDevice> device, std::string* error);
    const std::shared_ptr<CaptureDevice>& device() const { return device_; }

private:
    explicit CaptureDeviceInput(std::shared_ptr<CaptureDevice> d) : device_(std::move(d)) {}
    std::shared_ptr<CaptureDevice> device_;
};

class CaptureVideoDataOutput {
public:
    using SampleBufferDelegate = std::function<void(const SampleBuffer&)>;

    // `queueLabel` names the thread frames arrive on. An empty delegate stops
    // deliveries; when this returns, no delivery to the old delegate is running
    // (unless it is called from inside that delivery).
    void setSampleBufferDelegate(SampleBufferDelegate delegate, std::string queueLabel);
    std::string queueLabel() const;
    bool alwaysDiscardsLateVideoFrames() const { return discardsLate_; }
    void setAlwaysDiscardsLateVideoFrames(bool d) { discardsLate_ = d; }

    // Hands one frame to the delegate on the calling thread. A frame that
    // arrives while another is being handed over waits (or, when `late` and
    // late frames are discarded, is dropped); a stop requested through
    // `cancel` ends that wait and drops the frame. Returns whether it was
    // delivered.
    bool deliver(const SampleBuffer& frame, bool late = false, std::stop_token cancel = {});

private:
    // Lock: mutex_ guards every member below; it is never held while the
    // delegate runs.
    mutable std::mutex mutex_;
    std::condition_variable_any idle_;  // a delivery ended
    SampleBufferDelegate delegate_;
    std::string label_;
    bool busy_ = false;             // a delivery runs
    std::thread::id delivering_;    // its thread
    unsigned long deliveries_ = 0;  // deliveries ended so far
    std::atomic<bool> discardsLate_{false};
};

inline constexpr const char* kCaptureSessionRuntimeErrorNotification = "AVCaptureSessionRuntimeErrorNotification";
inline constexpr const char* kCaptureSessionDidStartRunningNotification = "AVCaptureSessionDidStartRunningNotification";
inline constexpr const char* kCaptureSessionDidStopRunningNotification = "AVCaptureSessionDidStopRunningNotification";
inline constexpr const char* kCaptureSessionWasInterruptedNotification = "AVCaptureSessionWasInterruptedNotification";
inline constexpr const char* kCaptureSessionInterruptionEndedNotification =
    "AVCaptureSessionInterruptionEndedNotification";
// The user information of a runtime error holds the error under this key, a
// dictionary with "description" and "failureReason".
inline constexpr const char* kCaptureSessionErrorKey = "AVCaptureSessionErrorKey";

inline constexpr const char* kCaptureSessionPresetHigh = "AVCaptureSessionPresetHigh";
inline constexpr const char* kCaptureSessionPresetMedium = "AVCaptureSessionPresetMedium";
inline constexpr const char* kCaptureSessionPresetLow = "AVCaptureSessionPresetLow";
inline constexpr const char* kCaptureSessionPreset640x480 = "AVCaptureSessionPreset640x480";

class CaptureSession {
public:
    CaptureSession();
    ~CaptureSession();  // stops the frame thread
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    void beginConfiguration();
    void commitConfiguration();
    bool canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const;
    // On a running session the input's frames start at once; when the system
    // refuses their thread the session stops, posting a runtime error and
    // then its stop.
    void addInput(const std::shared_ptr<CaptureDeviceInput>& input);
    void removeInput(const std::shared_ptr<CaptureDeviceInput>& input);
    std::vector<std::shared_ptr<CaptureDeviceInput>> inputs() const;
    void addOutput(const std::shared_ptr<CaptureVideoDataOutput>& output);
    void removeOutput(const std::shared_ptr<CaptureVideoDataOutput>& output);
    bool canSetSessionPreset(const std::string& preset) const;
    // Refused presets are ignored. The preset bounds the frames the session
    // delivers: "640x480" 640 x 480, "Medium" 480 x 360, "Low" 192 x 144
    // ("High": the pictures' own size). Larger pictures are shrunk to fit,
    // keeping their aspect; smaller ones are delivered as they are.
    void setSessionPreset(const std::string& preset);
    std::string sessionPreset() const;

    // Starts the frames (when there is an input and pictures). When the
    // system refuses the frame thread, the session stays stopped and posts a
    // runtime error instead of its start; a later start tries again.
    void startRunning();
    void stopRunning();
    bool isRunning() const { return running_.load(); }

    // Hands a frame to every output now, on the calling thread.
    void deliverFrame(const SampleBuffer& frame);
    // Faults: a runtime error notification, an interruption and its end.
    void reportRuntimeError(const std::string& description, const std::string& failureReason);
    void interrupt();
    void endInterruption();
    // Presets the session refuses (tests).
    void setRefusedPresets(std::vector<std::string> presets) { refused_ = std::move(presets); }

private:
    // What the frame thread reads, shared with it: the thread never touches
    // the session itself, so a session destroyed on that thread (by a
    // delegate dropping the last reference) leaves it nothing freed.
    struct FrameState {
        std::mutex mutex;
        std::vector<std::shared_ptr<CaptureVideoDataOutput>> outputs;  // guarded by mutex
        size_t widthLimit = 0, heightLimit = 0;                        // guarded by mutex; 0: none
    };

    // False when the system refused the frame thread.
    bool startFrames();
    void reportRefusedFrameThread();
    void stopFrames();
    static void runFrames(FrameState& state, RestartableThread::Run& run);

    std::vector<std::shared_ptr<CaptureDeviceInput>> inputs_;
    std::string preset_ = kCaptureSessionPresetHigh;
    std::vector<std::string> refused_;
    std::atomic<bool> running_{false};
    int configurationDepth_ = 0;

    std::shared_ptr<FrameState> frames_ = std::make_shared<FrameState>();
    // The frame thread, named after the output's queue label when it was
    // made: a start under another label makes it anew. A stop from a
    // delegate (on the thread itself) followed by a start, from there or
    // from anywhere else, delivers again once that thread has ended.
    std::string frameThreadLabel_;
    std::unique_ptr<RestartableThread> frameThread_;
};

inline constexpr const char* kLayerVideoGravityResizeAspect = "AVLayerVideoGravityResizeAspect";
inline constexpr const char* kLayerVideoGravityResizeAspectFill = "AVLayerVideoGravityResizeAspectFill";

// The layer showing what a session's camera sees.
class CaptureVideoPreviewLayer : public RenderLayer {
public:
    explicit CaptureVideoPreviewLayer(std::shared_ptr<CaptureSession> session) : session_(std::move(session)) {}
    std::string className() const override { return "CaptureVideoPreviewLayer"; }
    const std::shared_ptr<CaptureSession>& session() const { return session_; }
    const std::string& videoGravity() const { return gravity_; }
    void setVideoGravity(std::string g) { gravity_ = std::move(g); }

private:
    std::shared_ptr<CaptureSession> session_;
    std::string gravity_ = kLayerVideoGravityResizeAspect;
};

}  // namespace platform
