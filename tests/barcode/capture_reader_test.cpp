// The per-frame pipeline: which frames are scanned, what reaches the main
// thread and when, over frames made from qrencode's QR codes.
#include <gtest/gtest.h>
#include <zbar.h>

#include <thread>
#include <vector>

#include "barcode/qr_capture_reader.h"
#include "barcode/qr_image.h"
#include "barcode/qr_image_scanner.h"
#include "barcode/qr_symbol.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/run_loop.h"
#include "tests/barcode/barcode_fixtures.h"

using barcodetest::blankFrame;
using barcodetest::cameraFrame;
using platform::fromSeconds;

namespace {

struct Recorder : QRCaptureDelegate {
    bool tracks = false;
    std::vector<std::shared_ptr<QRImage>> results;
    std::vector<int> tracked;
    void captureReaderDidReadNewSymbolsFromImage(QRCaptureReader&, const std::shared_ptr<QRImage>& image) override {
        results.push_back(image);
    }
    bool respondsToDidTrackSymbols() const override { return tracks; }
    void captureReaderDidTrackSymbols(QRCaptureReader&, const std::shared_ptr<QRSymbolSet>& s) override {
        tracked.push_back(s->count());
    }
    std::vector<std::string> texts(size_t i) const {
        std::vector<std::string> out;
        for (const auto& s : results.at(i)->symbols()->symbols()) out.push_back(s->data());
        return out;
    }
};

class CaptureReaderTest : public ::testing::Test {
protected:
    CaptureReaderTest() : scope_(clock_) {
        platform::RunLoop::main().reset();
        reader_ = QRCaptureReader::create();
        reader_->setCaptureDelegate(recorder_);
        reader_->setEnableReader(true);
    }
    ~CaptureReaderTest() override { platform::RunLoop::main().reset(); }
    void drain() {
        while (platform::RunLoop::main().runOnce()) {}
    }
    // One frame through the pipeline on a frame thread of its own (posts from
    // the main thread would run at once), then whatever it posted.
    void offer(const platform::SampleBuffer& f) {
        std::thread([&] { reader_->captureOutput(f); }).join();
    }
    void frame(const platform::SampleBuffer& f) {
        offer(f);
        drain();
    }

    platform::ManualClock clock_;
    platform::ScopedClock scope_;
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
    std::shared_ptr<QRCaptureReader> reader_;
    platform::SampleBuffer code_ = cameraFrame("qr_link.png");
    platform::SampleBuffer other_ = cameraFrame("qr_other.png");
};

TEST_F(CaptureReaderTest, CodeIsReadOnceAndTheResultCarriesTheFrame) {
    frame(code_);
    ASSERT_EQ(recorder_->results.size(), 1u);
    EXPECT_EQ(recorder_->texts(0), std::vector<std::string>{barcodetest::kLinkText});
    auto result = std::dynamic_pointer_cast<QRCVImage>(recorder_->results[0]);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->size(), (platform::Size{640, 480}));
    auto picture = result->UIImage();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->pixelWidth(), 640);
    EXPECT_GT(picture->pixels()[0], 250);  // the white canvas
    EXPECT_EQ(reader_->state(), QRCaptureReader::kEnabled);
    EXPECT_EQ(code_.imageBuffer->lockCount(), 0);

    // The cache holds the same code back in the frames that follow...
    for (int i = 0; i < 5; ++i) frame(code_);
    EXPECT_EQ(recorder_->results.size(), 1u);
    // ...a new code is read...
    for (int i = 0; i < 5 && recorder_->results.size() < 2; ++i) frame(other_);
    ASSERT_EQ(recorder_->results.size(), 2u);
    EXPECT_EQ(recorder_->texts(1), std::vector<std::string>{barcodetest::kOtherText});
    // ...and a flush lets the first one through again.
    reader_->flushCache();
    for (int i = 0; i < 5 && recorder_->results.size() < 3; ++i) frame(code_);
    ASSERT_EQ(recorder_->results.size(), 3u);
    EXPECT_EQ(recorder_->texts(2), std::vector<std::string>{barcodetest::kLinkText});
}

TEST_F(CaptureReaderTest, FramesArrivingWhileAResultIsPendingOrTheReaderIsOffAreNotTaken) {
    offer(code_);
    EXPECT_EQ(reader_->state(), QRCaptureReader::kEnabled | QRCaptureReader::kResultPending);
    EXPECT_EQ(reader_->frameCount(), 1);
    offer(other_);
    EXPECT_EQ(reader_->frameCount(), 1);
    drain();
    EXPECT_EQ(recorder_->results.size(), 1u);
    EXPECT_EQ(reader_->state(), QRCaptureReader::kEnabled);

    reader_->setEnableReader(false);
    const double interval = reader_->frameInterval();
    clock_.advance(fromSeconds(0.5));
    frame(other_);
    EXPECT_EQ(reader_->frameCount(), 1);
    EXPECT_EQ(reader_->frameInterval(), interval);
    EXPECT_EQ(recorder_->results.size(), 1u);
}

TEST_F(CaptureReaderTest, NothingIsDeliveredAfterStop) {
    offer(code_);
    reader_->setEnableReader(false);
    EXPECT_EQ(reader_->state(), 0u);
    drain();
    EXPECT_TRUE(recorder_->results.empty());

    // Stopped and started again while a result was on its way: the old run's
    // result is dropped and does not unblock the new run's pending result.
    reader_->setEnableReader(true);
    offer(code_);
    reader_->setEnableReader(false);
    reader_->setEnableReader(true);
    offer(other_);
    EXPECT_EQ(reader_->state(), QRCaptureReader::kEnabled | QRCaptureReader::kResultPending);
    drain();
    ASSERT_EQ(recorder_->results.size(), 1u);
    EXPECT_EQ(recorder_->texts(0), std::vector<std::string>{barcodetest::kOtherText});
    EXPECT_EQ(reader_->state(), QRCaptureReader::kEnabled);
}

TEST_F(CaptureReaderTest, SwitchingRulesOfTheStateWord) {
    frame(code_);
    ASSERT_EQ(recorder_->results.size(), 1u);
    // Already on: the cache is not cleared, so the code stays held back.
    reader_->setEnableReader(true);
    for (int i = 0; i < 5; ++i) frame(code_);
    EXPECT_EQ(recorder_->results.size(), 1u);
    // Off and on: a fresh cache, the code is read again.
    reader_->setEnableReader(false);
    reader_->setEnableReader(true);
    for (int i = 0; i < 5 && recorder_->results.size() < 2; ++i) frame(code_);
    EXPECT_EQ(recorder_->results.size(), 2u);

    // A capture request makes the next scanned frame a result without symbols,
    // and is used up by it; switching off drops a request.
    reader_->captureFrame();
    EXPECT_EQ(reader_->state() & QRCaptureReader::kCaptureNext, QRCaptureReader::kCaptureNext);
    frame(blankFrame());
    ASSERT_EQ(recorder_->results.size(), 3u);
    EXPECT_EQ(recorder_->results[2]->symbols()->count(), 0);
    EXPECT_EQ(reader_->state(), QRCaptureReader::kEnabled);
    frame(blankFrame());
    EXPECT_EQ(recorder_->results.size(), 3u);
    reader_->captureFrame();
    reader_->setEnableReader(false);
    reader_->setEnableReader(true);
    frame(blankFrame());
    EXPECT_EQ(recorder_->results.size(), 3u);
}

TEST_F(CaptureReaderTest, FaultyFramesAreSkippedButCounted) {
    auto wrongFormat = std::make_shared<platform::PixelBuffer>(platform::kPixelFormat32BGRA, 4, 4,
                                                               std::vector<platform::PixelBuffer::Plane>{});
    auto noRows = platform::PixelBuffer::makeNV12(0, 0, {}, 0, {}, 0);
    auto unlockable = cameraFrame("qr_link.png").imageBuffer;
    unlockable->setLockFails(true);
    struct Case {
        const char* what;
        platform::SampleBuffer frame;
    };
    auto with = [&](auto change) {
        platform::SampleBuffer f = cameraFrame("qr_link.png");
        change(f);
        return f;
    };
    const Case cases[] = {
        {"no samples", with([](auto& f) { f.numSamples = 0; })},
        {"two samples", with([](auto& f) { f.numSamples = 2; })},
        {"invalid", with([](auto& f) { f.valid = false; })},
        {"not ready", with([](auto& f) { f.dataReady = false; })},
        {"no image buffer", with([](auto& f) { f.imageBuffer = nullptr; })},
        {"another pixel format", with([&](auto& f) { f.imageBuffer = wrongFormat; })},
        {"no rows", with([&](auto& f) { f.imageBuffer = noRows; })},
        {"lock fails", with([&](auto& f) { f.imageBuffer = unlockable; })},
    };
    int counted = 0;
    for (const auto& c : cases) {
        frame(c.frame);
        EXPECT_EQ(reader_->frameCount(), ++counted) << c.what;
        EXPECT_TRUE(recorder_->results.empty()) << c.what;
        EXPECT_EQ(reader_->state(), QRCaptureReader::kEnabled) << c.what;
    }
    frame(code_);
    EXPECT_EQ(recorder_->results.size(), 1u);
}

TEST_F(CaptureReaderTest, FrameRateFollowsTheClock) {
    int reports = 0;
    reader_->addObserver("framesPerSecond", [&] { ++reports; });
    frame(blankFrame());  // no interval yet
    EXPECT_EQ(reader_->frameInterval(), 0);
    clock_.advance(fromSeconds(0.2));
    frame(blankFrame());  // the first interval is taken as it is
    EXPECT_NEAR(reader_->frameInterval(), 0.2, 1e-9);
    // Frames 0.1 s apart: the mean halves its distance to 0.1 each frame.
    double distance = 0.1;
    for (int i = 0; i < 6; ++i) {
        clock_.advance(fromSeconds(0.1));
        frame(blankFrame());
        distance /= 2;
        EXPECT_NEAR(reader_->frameInterval() - 0.1, distance, 1e-9);
    }
    // Reported once a second at most, on the main thread.
    EXPECT_EQ(reports, 0);
    for (int i = 0; i < 2; ++i) {
        clock_.advance(fromSeconds(0.1));
        frame(blankFrame());
    }
    EXPECT_EQ(reports, 1);
    EXPECT_NEAR(reader_->framesPerSecond(), 1 / reader_->frameInterval(), 1e-6);
    clock_.advance(fromSeconds(0.1));
    frame(blankFrame());
    EXPECT_EQ(reports, 1);

    // After a pause of more than 2 s the mean restarts at half the gap, and
    // the next report waits a full second from there.
    clock_.advance(fromSeconds(3));
    frame(blankFrame());
    EXPECT_NEAR(reader_->frameInterval(), 1.5, 1e-9);
    EXPECT_EQ(reports, 1);
    clock_.advance(fromSeconds(0.9));
    frame(blankFrame());
    EXPECT_EQ(reports, 1);
    clock_.advance(fromSeconds(0.1));
    frame(blankFrame());
    EXPECT_EQ(reports, 2);
}

TEST_F(CaptureReaderTest, SizeIsAnnouncedOnChangeAndTheCropFollowsTheFrame) {
    std::vector<platform::Size> sizes;
    reader_->addObserver("size", [&] { sizes.push_back(reader_->size()); });
    reader_->setScanCrop({0.25, 0.25, 0.5, 0.5});
    frame(blankFrame());
    frame(blankFrame());
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0], (platform::Size{640, 480}));
    EXPECT_EQ(reader_->scanImageCrop(), (platform::Rect{160, 120, 320, 240}));
    frame(blankFrame(320, 240));
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[1], (platform::Size{320, 240}));
    EXPECT_EQ(reader_->scanImageCrop(), (platform::Rect{80, 60, 160, 120}));
}

TEST_F(CaptureReaderTest, OnlyTheCropIsScanned) {
    reader_->setScanCrop({0, 0, 0.2, 0.2});  // a corner of white
    for (int i = 0; i < 3; ++i) frame(code_);
    EXPECT_TRUE(recorder_->results.empty());
    reader_->setScanCrop({0.25, 0.25, 0.5, 0.5});
    frame(code_);
    EXPECT_EQ(recorder_->results.size(), 1u);
}

TEST_F(CaptureReaderTest, TrackingCandidatesIncludeSymbolsTheCacheHoldsBack) {
    recorder_->tracks = true;
    reader_->setCaptureDelegate(recorder_);  // asked once, when set
    for (int i = 0; i < 3; ++i) frame(code_);
    EXPECT_EQ(recorder_->results.size(), 1u);
    EXPECT_EQ(recorder_->tracked, (std::vector<int>{1, 1, 1}));
    frame(blankFrame());
    EXPECT_EQ(recorder_->tracked.size(), 3u);
}

}  // namespace
