// The camera stand-in: pictures read from files, frames made from them, and
// a capture session delivering them; end to end into the capture reader.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "barcode/qr_capture_reader.h"
#include "barcode/qr_image.h"
#include "barcode/qr_symbol.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/thread.h"
#include "platform/media/capture.h"
#include "tests/barcode/barcode_fixtures.h"
#include "tests/support/allocation_meter.h"
#include "tests/support/gate.h"
#include "tests/support/temp_home.h"

using platform::CameraFrameSource;
using platform::CaptureSession;
using platform::PixelBuffer;

namespace {

// The temporary stream is destroyed at the end of the statement, so the bytes are flushed and the
// file closed before a test reads it back. Binary mode keeps picture bytes unchanged.
void write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The image file list, the video devices and the main run loop are shared by the whole process, so
// each test must leave them reset for the next one.
class CameraTest : public ::testing::Test {
protected:
    CameraTest() { platform::RunLoop::main().reset(); }
    // This body runs before home_ is destroyed, so the camera source no longer lists files in the
    // temporary directory when that goes away.
    ~CameraTest() override {
        CameraFrameSource::setImageFiles({});
        platform::CaptureDevice::resetVideoDevices();
        platform::RunLoop::main().reset();
    }
    std::string path(const std::string& name) const { return home_.path() + "/" + name; }
    testsupport::TempHome home_;
};

// Each format gets one good picture, then a table of damaged files must each give null together
// with an error text.
TEST_F(CameraTest, PicturesAreReadFromPNGJPEGAndPGMAndAnythingElseIsRefused) {
    std::string error;
    EXPECT_TRUE(platform::readCameraPicture(barcodetest::fixturePath("qr_link.png"), &error)) << error;

    auto code = barcodetest::fixture("qr_link.png");
    auto jpeg = platform::imageJPEGRepresentation(*code, 0.9);
    ASSERT_TRUE(jpeg);
    write(path("code.jpg"), std::string(jpeg->begin(), jpeg->end()));
    EXPECT_TRUE(platform::readCameraPicture(path("code.jpg"), &error)) << error;

    // The pixel bytes include zeros, so their length is passed explicitly; a plain literal would
    // end at the first one. Levels are scaled from the declared maximum to 255, so 5 of 15 gives 5
    // * 255 / 15 = 85. Pixels are four bytes each, which puts the second pixel's red at index 4
    // and the third's at 8.
    write(path("grey.pgm"), std::string("P5\n# two levels\n3 2\n15\n") + std::string("\x00\x0f\x05\x0f\x00\x0f", 6));
    auto grey = platform::readCameraPicture(path("grey.pgm"), &error);
    ASSERT_TRUE(grey) << error;
    EXPECT_EQ(grey->pixelWidth(), 3);
    EXPECT_EQ(grey->pixels()[4], 255);  // level 15 of 15
    EXPECT_EQ(grey->pixels()[8], 85);   // level 5 of 15

    // Each entry breaks one thing. "short pixels" declares 16 bytes and holds 10, "no depth" has a
    // maximum of 0 and so no scale for its levels, "deep" needs two bytes a sample, "huge"
    // declares ten thousand million pixels and brings none, and "cut header" stops after the
    // width.
    const std::pair<const char*, std::string> refused[] = {
        {"text", "hello"},
        {"short pixels", std::string("P5 4 4 255\n") + std::string(10, '\x80')},
        {"no depth", "P5 4 4 0\n" + std::string(16, '\x80')},
        {"deep", "P5 1 1 65535\n\x01\x02"},
        {"huge", "P5 100000 100000 255\n"},
        {"cut header", "P5 4"},
    };
    for (const auto& [what, bytes] : refused) {
        write(path("bad"), bytes);
        // Cleared for each entry, so that a message left by the one before cannot satisfy the
        // check that this refusal was explained.
        error.clear();
        EXPECT_EQ(platform::readCameraPicture(path("bad"), &error), nullptr) << what;
        EXPECT_FALSE(error.empty()) << what;
    }
    EXPECT_EQ(platform::readCameraPicture(path("missing.png"), &error), nullptr);
}

// A picture declaring sides beyond a camera frame's is refused by its header,
// before decoding takes memory for them (9000 x 9000 would be 324 MB).
TEST_F(CameraTest, PicturesTooLargeForAFrameAreRefusedBeforeDecoding) {
    auto jpeg = platform::imageJPEGRepresentation(*barcodetest::fixture("qr_link.png"), 0.9);
    ASSERT_TRUE(jpeg);
    std::string bytes(jpeg->begin(), jpeg->end());
    // FF C0 marks the baseline frame header of a JPEG. After the marker come a two-byte length and
    // one byte of precision, which puts the height at offset 5 and the width at offset 7.
    const size_t frame = bytes.find("\xFF\xC0");
    ASSERT_NE(frame, std::string::npos);
    for (size_t at : {frame + 5, frame + 7}) {  // height, then width: 9000 each
        // JPEG stores these sides high byte first: 9000 is 0x2328, so 0x23 is written and then
        // 0x28.
        bytes[at] = static_cast<char>(9000 >> 8);
        bytes[at + 1] = static_cast<char>(9000 & 0xff);
    }
    write(path("huge.jpg"), bytes);
    std::string error;
    {
        // The meter lives only in this block, so the peak covers the read and not the preparation
        // of the file. The 16 MiB bound is far below the 324 MB that decoding would need, yet
        // leaves room for reading the file itself. Where no measuring is available, only the
        // refusal is checked.
        testsupport::AllocationMeter meter;
        EXPECT_EQ(platform::readCameraPicture(path("huge.jpg"), &error), nullptr);
        if (testsupport::AllocationMeter::available()) {
            EXPECT_LT(meter.peakBytes(), 16u << 20);
        }
    }
    EXPECT_EQ(error, "picture too large for a camera frame");

    // A PNG header declaring 8193 x 1; and one at the limit goes on to be decoded (and is refused as cut short).
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x20\x01\0\0\0\x01\x08\x00\0\0\0", 29);
    // The 29 bytes are the eight-byte signature, the chunk length, the IHDR tag and its 13 bytes
    // of data, with no checksum or pixels after them. The size error therefore has to come from
    // the declared sides alone.
    write(path("wide.png"), png);
    EXPECT_EQ(platform::readCameraPicture(path("wide.png"), &error), nullptr);
    EXPECT_EQ(error, "picture too large for a camera frame");
    // Bytes 16 to 19 hold the width, high byte first. Changing 0x2001 to 0x2000 makes it 8192, the
    // largest side accepted, so the error must now change from the size to the missing data.
    png[18] = '\x20';
    png[19] = '\x00';
    write(path("wide.png"), png);
    EXPECT_EQ(platform::readCameraPicture(path("wide.png"), &error), nullptr);
    EXPECT_EQ(error, "a PNG picture that is cut short or damaged");
}

// Checks the memory layout that code reading the frames relies on: a luma plane, then a plane of
// interleaved Cb and Cr at half the resolution, with addresses given out only while the buffer is
// locked.
TEST_F(CameraTest, FramesAreVideoRangeWithPaddedRows) {
    std::vector<uint8_t> rgba = {255, 255, 255, 255, 0, 0, 0, 255, 255, 0, 0, 255};  // white, black, red; 3 x 1
    auto frame = PixelBuffer::makeNV12(*platform::Image::fromPixels(3, 1, rgba));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->pixelFormat(), platform::kPixelFormat420v);
    EXPECT_EQ(frame->planeCount(), 2u);
    // Three pixels take three luma bytes, but the row is padded to 16, so readers must step by
    // bytesPerRowOfPlane and not by the width.
    EXPECT_EQ(frame->bytesPerRowOfPlane(0), 16u);
    EXPECT_EQ(frame->heightOfPlane(1), 1u);
    EXPECT_EQ(frame->baseAddressOfPlane(0), nullptr);  // not locked
    ASSERT_TRUE(frame->lockBaseAddress());
    const uint8_t* y = frame->baseAddressOfPlane(0);
    // Video range puts white at 235 and black at 16 instead of 255 and 0.
    EXPECT_EQ(y[0], 235);
    EXPECT_EQ(y[1], 16);
    EXPECT_EQ(y[2], 82);
    const uint8_t* c = frame->baseAddressOfPlane(1);
    // Each pair of pixels shares two chroma bytes, so the third pixel, which has no partner, owns
    // bytes 2 and 3: Cb, then Cr.
    EXPECT_EQ(c[2], 90);  // red alone in the second pair
    EXPECT_EQ(c[3], 240);
    frame->unlockBaseAddress();
    EXPECT_EQ(frame->lockCount(), 0);
}

// Drives one session by hand through its whole life and compares the notifications it posts, in
// order. Frames are pushed with deliverFrame, so the delegate has already run when the call
// returns and the plain counter needs no lock.
TEST_F(CameraTest, SessionAnnouncesItsStateAndHandsFramesToItsOutputs) {
    CameraFrameSource::setImageFiles({});
    CaptureSession session;
    std::vector<std::string> heard;
    auto& centre = platform::NotificationCenter::defaultCenter();
    // The empty name stands for every notification of this session, so one that is unexpected or
    // repeated also shows up in the list and fails the comparison.
    auto token = centre.addObserver("", &session, [&](const platform::Notification& n) { heard.push_back(n.name); });
    auto output = std::make_shared<platform::CaptureVideoDataOutput>();
    int frames = 0;
    output->setSampleBufferDelegate([&](const platform::SampleBuffer&) { ++frames; }, "test");
    session.addOutput(output);
    session.addInput(platform::CaptureDeviceInput::make(platform::CaptureDevice::defaultVideoDevice(), nullptr));
    EXPECT_TRUE(session.canSetSessionPreset(platform::kCaptureSessionPreset640x480));
    // A refused preset must leave the current one in place, which here is still High.
    session.setRefusedPresets({platform::kCaptureSessionPreset640x480});
    session.setSessionPreset(platform::kCaptureSessionPreset640x480);
    EXPECT_EQ(session.sessionPreset(), platform::kCaptureSessionPresetHigh);

    session.startRunning();
    // The second start finds the session already running and must post nothing: the expected list
    // holds a single start notification.
    session.startRunning();
    session.deliverFrame(barcodetest::blankFrame());
    EXPECT_EQ(frames, 1);
    session.interrupt();
    session.endInterruption();
    session.reportRuntimeError("camera gone", "unplugged");
    session.stopRunning();
    centre.removeObserver(token);
    EXPECT_EQ(heard, (std::vector<std::string>{platform::kCaptureSessionDidStartRunningNotification,
                                               platform::kCaptureSessionWasInterruptedNotification,
                                               platform::kCaptureSessionInterruptionEndedNotification,
                                               platform::kCaptureSessionRuntimeErrorNotification,
                                               platform::kCaptureSessionDidStopRunningNotification}));
    // No files: no frame thread.
    EXPECT_TRUE(platform::runningBackgroundThreads().empty());
}

// The picture is shrunk to fit the preset and keeps its proportions: for 640 x 480, 1280 x 720 is
// halved to 640 x 360, not stretched to 480 rows. The presets are changed while the session runs.
TEST_F(CameraTest, ThePresetBoundsTheFramesTheSessionDelivers) {
    // A 1280 x 720 picture: grey rows growing brighter downwards.
    std::string pgm = "P5\n1280 720\n255\n";
    // Row 0 gets level 0, row 360 gets 360 * 255 / 719 = 127 and row 719 gets 255, so the first
    // and last rows show whether the whole height survived the shrinking.
    for (int r = 0; r < 720; ++r) pgm += std::string(1280, static_cast<char>(r * 255 / 719));
    write(path("wide.pgm"), pgm);
    CameraFrameSource::setImageFiles({path("wide.pgm")});

    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::shared_ptr<PixelBuffer>> seen;  // guarded by mutex
    auto output = std::make_shared<platform::CaptureVideoDataOutput>();
    output->setSampleBufferDelegate(
        [&](const platform::SampleBuffer& frame) {
            {
                std::lock_guard lock(mutex);
                seen.push_back(frame.imageBuffer);
            }
            arrived.notify_all();
        },
        "test");
    // Waits for a frame that arrives after the call: the count is taken under the lock, and frames
    // already seen do not satisfy the wait. The wait releases the mutex while it sleeps, so the
    // delegate can add to the list. After a timeout it returns the last frame seen, or null if
    // there was none.
    auto nextFrame = [&] {
        std::unique_lock lock(mutex);
        size_t before = seen.size();
        EXPECT_TRUE(arrived.wait_for(lock, std::chrono::seconds(20), [&] { return seen.size() > before; }));
        return seen.empty() ? nullptr : seen.back();
    };
    // Declared after the mutex, the condition variable and the list that the delegate captures by
    // reference, so an early return from a failed ASSERT destroys the session while they still
    // exist.
    CaptureSession session;
    session.addOutput(output);
    session.addInput(platform::CaptureDeviceInput::make(platform::CaptureDevice::defaultVideoDevice(), nullptr));
    struct Case {
        const char* preset;
        size_t width, height;
    } cases[] = {
        {platform::kCaptureSessionPreset640x480, 640, 360},
        {platform::kCaptureSessionPresetLow, 192, 108},
        {platform::kCaptureSessionPresetHigh, 1280, 720},
    };
    session.setSessionPreset(cases[0].preset);
    session.startRunning();
    for (const auto& c : cases) {
        session.setSessionPreset(c.preset);
        nextFrame();  // one may have been made before the change
        auto frame = nextFrame();
        ASSERT_TRUE(frame) << c.preset;
        EXPECT_EQ(frame->width(), c.width) << c.preset;
        EXPECT_EQ(frame->height(), c.height) << c.preset;
        // The whole picture, shrunk: dark at the top, bright at the bottom.
        ASSERT_TRUE(frame->lockBaseAddress());
        EXPECT_LT(frame->baseAddressOfPlane(0)[0], 40);
        // The last row starts at (height - 1) times the padded row length. In video range its
        // white is near 235 and the black of the top row near 16, so the bounds of 220 and 40
        // leave some room for rounding and scaling.
        EXPECT_GT(frame->baseAddressOfPlane(0)[(c.height - 1) * frame->bytesPerRowOfPlane(0)], 220);
        frame->unlockBaseAddress();
    }
    session.stopRunning();
}

// The last owner of a frame's receiver may let go of it inside the delivery
// (on the frame thread); its clean-up must not wait for its own delivery.
TEST_F(CameraTest, DelegateReplacedFromInsideItsDeliveryDoesNotWaitForItself) {
    auto output = std::make_shared<platform::CaptureVideoDataOutput>();
    int calls = 0;
    output->setSampleBufferDelegate(
        [&](const platform::SampleBuffer&) {
            ++calls;
            output->setSampleBufferDelegate({}, {});
        },
        "test");
    // The delivery runs on a thread of its own, as a camera's would, and the join makes its change
    // to calls visible here. The first delivery reports that a delegate took the frame; the second
    // finds none and reports false.
    std::thread([&] { EXPECT_TRUE(output->deliver(barcodetest::blankFrame(8, 8))); }).join();
    EXPECT_FALSE(output->deliver(barcodetest::blankFrame(8, 8)));
    EXPECT_EQ(calls, 1);
}

// A delegate that drops the last hold on its session from inside a delivery
// destroys the session on its own frame thread: the thread ends on its own
// afterwards, never touching the freed session.
TEST_F(CameraTest, ASessionDestroyedOnItsFrameThreadLeavesThatThreadNothingFreed) {
    CameraFrameSource::setImageFiles({barcodetest::fixturePath("qr_link.png")});
    std::mutex mutex;
    std::condition_variable changed;
    auto session = std::make_shared<CaptureSession>();
    // The second hold belongs to the delegate. The test drops its own after the start, which
    // leaves this one to keep the session alive.
    std::shared_ptr<CaptureSession> held = session;
    bool destroyed = false;
    auto output = std::make_shared<platform::CaptureVideoDataOutput>();
    output->setSampleBufferDelegate(
        [&](const platform::SampleBuffer&) {
            std::shared_ptr<CaptureSession> last;
            {
                // Only the first delivery gets the hold, as the move leaves held null for later
                // ones. The mutex is released before the hold is dropped, so the session's
                // destructor does not run under it.
                std::lock_guard lock(mutex);
                last = std::move(held);
            }
            if (!last) return;
            last.reset();  // the session's destructor runs here, on the frame thread
            std::lock_guard lock(mutex);
            destroyed = true;
            changed.notify_all();
        },
        "frames");
    session->addOutput(output);
    session->addInput(platform::CaptureDeviceInput::make(platform::CaptureDevice::defaultVideoDevice(), nullptr));
    session->startRunning();
    session.reset();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return destroyed; }));
    }
    // The delegate refers to locals of this test, so the frame thread must have ended before they
    // go out of scope.
    EXPECT_TRUE(platform::waitForBackgroundThreads(std::chrono::seconds(30)));
}

// A delegate may stop the session from inside a delivery, on the frame
// thread, which cannot wait for itself: a later start, from the main thread
// or from the same delivery, must deliver again all the same.
TEST_F(CameraTest, AStopFromTheDelegateThenAStartDeliversAgain) {
    CameraFrameSource::setImageFiles({barcodetest::fixturePath("qr_link.png")});
    std::mutex mutex;
    std::condition_variable changed;
    int frames = 0;            // guarded by mutex
    int stopAt = 1;            // guarded by mutex: the frame whose delivery stops the session
    bool startInside = false;  // guarded by mutex: that delivery starts it again too
    int stops = 0;             // guarded by mutex
    CaptureSession session;
    auto output = std::make_shared<platform::CaptureVideoDataOutput>();
    output->setSampleBufferDelegate(
        [&](const platform::SampleBuffer&) {
            bool stop = false, start = false;
            {
                // The decision is made under the mutex, but the session is stopped and started
                // without it. Comparing for equality makes one chosen frame trigger the stop, not
                // every frame from there on.
                std::lock_guard lock(mutex);
                stop = ++frames == stopAt;
                start = startInside;
            }
            if (stop) {
                session.stopRunning();
                if (start) session.startRunning();
            }
            {
                std::lock_guard lock(mutex);
                // Counted only after the stop, and the start if there was one, has returned, so a
                // waiter that sees the new count can rely on the state of the session.
                stops += stop ? 1 : 0;
            }
            changed.notify_all();
        },
        "frames");
    session.addOutput(output);
    session.addInput(platform::CaptureDeviceInput::make(platform::CaptureDevice::defaultVideoDevice(), nullptr));
    auto waitFor = [&](auto done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, testsupport::kHangBound, done);
    };

    session.startRunning();
    ASSERT_TRUE(waitFor([&] { return stops == 1; }));
    EXPECT_FALSE(session.isRunning());
    {
        std::lock_guard lock(mutex);
        // With one frame counted so far, stopAt becomes 3: frame 2 shows that the restarted
        // session delivers, and frame 3 stops and starts it from inside. Both values are set
        // before the start, so the first new delivery already sees them.
        stopAt = frames + 2;
        startInside = true;
    }
    session.startRunning();  // may come before the stopped thread has ended
    ASSERT_TRUE(waitFor([&] { return stops == 2; })) << "no frame after a start that followed a delegate's stop";
    EXPECT_TRUE(session.isRunning());
    int seen = 0;
    {
        std::lock_guard lock(mutex);
        // Taken after the inner restart has been counted, so any higher number means a frame
        // delivered since that restart.
        seen = frames;
    }
    EXPECT_TRUE(waitFor([&] { return frames > seen; })) << "no frame after a stop and a start from one delivery";
    session.stopRunning();
}

// Refusals must leave the state alone and be reported through the return value, since callers have
// no other sign of them.
TEST_F(CameraTest, DevicesRefuseWhatTheyCannotDo) {
    auto front =
        std::make_shared<platform::CaptureDevice>("front", platform::CaptureDevicePosition::Front, false, false);
    platform::CaptureDevice::setVideoDevices({front});
    EXPECT_EQ(platform::CaptureDevice::defaultVideoDevice(), front);
    // No configuration lock is held here and this device has no torch; the mode must stay off.
    front->setTorchMode(platform::kCaptureTorchModeOn);
    EXPECT_EQ(front->torchMode(), platform::kCaptureTorchModeOff);
    ASSERT_TRUE(front->lockForConfiguration());
    EXPECT_FALSE(front->isTorchModeSupported(platform::kCaptureTorchModeOn));
    EXPECT_FALSE(front->isFocusModeSupported(platform::kCaptureFocusModeContinuousAutoFocus));
    front->unlockForConfiguration();
    // Set after the unlock, so the failure below comes from the refusal and not from a lock still
    // held.
    front->setRefusesLock(true);
    EXPECT_FALSE(front->lockForConfiguration());
    front->setRefusesInput(true);
    std::string error;
    EXPECT_EQ(platform::CaptureDeviceInput::make(front, &error), nullptr);
    EXPECT_FALSE(error.empty());
    platform::CaptureDevice::setVideoDevices({});
    EXPECT_EQ(platform::CaptureDevice::defaultVideoDevice(), nullptr);
}

// A QR code made by qrencode, given to the camera as a file, read through
// the session's own frame thread into the capture reader.
TEST_F(CameraTest, CodeInAPictureFileIsReadFromTheRunningCamera) {
    // The unreadable file comes first in the list, so the camera has to pass over it and still
    // deliver the good one. The frame count at the end confirms that only one picture was kept.
    write(path("unreadable.png"), "not a picture");
    CameraFrameSource::setImageFiles({path("unreadable.png"), barcodetest::fixturePath("qr_link.png")});

    struct Recorder : QRCaptureDelegate {
        std::vector<std::string> texts;
        std::string thread;
        // Called on the main thread, which the test checks by name below. The recorder's fields
        // are thus used on one thread only and need no lock.
        void captureReaderDidReadNewSymbolsFromImage(QRCaptureReader&, const std::shared_ptr<QRImage>& i) override {
            for (const auto& s : i->symbols()->symbols()) texts.push_back(s->data());
            thread = platform::currentThreadName();
        }
    };
    auto recorder = std::make_shared<Recorder>();
    auto reader = QRCaptureReader::create();
    reader->setCaptureDelegate(recorder);
    std::string frameThread;
    {
        CaptureSession session;
        session.addOutput(reader->captureOutput());
        session.addInput(platform::CaptureDeviceInput::make(platform::CaptureDevice::defaultVideoDevice(), nullptr));
        reader->setEnableReader(true);
        session.startRunning();
        // Runs the main loop while waiting: the reader's results arrive through it, so a plain
        // sleep here would never see them.
        ASSERT_TRUE(platform::runUntil([&] { return !recorder->texts.empty(); }, platform::fromSeconds(20)));
        // Must be read while the session still runs, as stopping it ends the frame thread. Its
        // name is the reader's own, not that of the test.
        frameThread = platform::runningBackgroundThreads().empty() ? "" : platform::runningBackgroundThreads()[0];
        reader->setEnableReader(false);
        session.stopRunning();
    }
    // A single entry is expected even if more frames of the same picture arrive before the reader
    // is disabled.
    EXPECT_EQ(recorder->texts, std::vector<std::string>{barcodetest::kLinkText});
    EXPECT_EQ(recorder->thread, "main");
    EXPECT_EQ(frameThread, "QRCaptureReader");
    EXPECT_TRUE(platform::runningBackgroundThreads().empty());
    EXPECT_EQ(CameraFrameSource::frames().size(), 1u);
}

}  // namespace
