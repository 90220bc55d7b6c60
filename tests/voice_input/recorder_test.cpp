// The recorder over the microphone stand-in, its files, and the block queue
// shared between the main thread and a submission thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/clock.h"
#include "platform/foundation/run_loop.h"
#include "platform/media/microphone.h"
#include "speech/Source/ASR/Engine/asr_recorder.h"
#include "tests/support/temp_home.h"

namespace {

// Feeds known samples to the recorder and compares the blocks its delegate receives with counts
// worked out by hand. Samples are either pushed straight into the recorder's queue or read from
// files by the microphone source while a manual clock drives the main loop. The delegate keeps
// block sizes and decoded samples, so a test can see where one file ends and the next begins. The
// last test runs the block queue alone between two threads.
struct Blocks : ASRRecorderDelegate {
    std::vector<size_t> sizes;
    std::vector<int16_t> heard;
    void onReturnBuffer(const uint8_t* bytes, size_t size) override {
        // Low byte first: F9 FF becomes 0xFFF9, which the cast turns into -7. The bound i + 1 <
        // size keeps an odd last byte from causing a read past the end.
        for (size_t i = 0; i + 1 < size; i += 2) heard.push_back((int16_t)(bytes[i] | bytes[i + 1] << 8));
        sizes.push_back(size);
    }
};

std::string le16(int v) { return std::string{(char)(v & 0xff), (char)((v >> 8) & 0xff)}; }
std::string le32(uint32_t v) { return le16((int)(v & 0xffff)) + le16((int)(v >> 16)); }

// Byte rate and block align assume 2 bytes a sample whatever bits says, so passing 8 changes
// nothing but the declared bit depth.
std::string wav(uint32_t rate, int channels, int bits, const std::vector<int16_t>& samples) {
    std::string data;
    for (int16_t s : samples) data += le16(s);
    std::string fmt =
        le16(1) + le16(channels) + le32(rate) + le32(rate * channels * 2) + le16(channels * 2) + le16(bits);
    // The LIST chunk has an odd length of 3 plus a pad byte, so a reader must skip an unknown
    // chunk and its padding to reach the samples.
    return "RIFF" + le32((uint32_t)(4 + 8 + fmt.size() + 8 + data.size())) + "WAVE" + "fmt " +
           le32((uint32_t)fmt.size()) + fmt + "LIST" + le32(3) + "abc" + std::string(1, '\0') + "data" +
           le32((uint32_t)data.size()) + data;
}

class RecorderTest : public testsupport::TempHomeTest {
protected:
    std::string write(const std::string& name, const std::string& bytes) {
        std::string path = home_.file(name);
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return path;
    }
    // The file list is set through a static call and would otherwise carry over into the next
    // test.
    void TearDown() override { platform::MicrophoneSource::setAudioFiles({}); }
};

TEST_F(RecorderTest, BlocksAreAFifteenthOfASecondTimesTheRate) {
    // A block is 0.15 s of 16-bit mono: 16000 * 0.15 = 2400 samples, or 4800 bytes.
    for (auto [rate, bytes] : {std::pair<double, size_t>{16000, 4800}, {8000, 2400}}) {
        auto blocks = std::make_shared<Blocks>();
        auto recorder = std::make_shared<ASRRecorder>();
        recorder->setRecorderDelegate(blocks);
        recorder->setSampleRate(rate);
        EXPECT_EQ(recorder->getPower(), 0.0f);
        ASSERT_TRUE(recorder->start());
        // Here bytes serves as a sample count: 4800 samples take 9600 bytes. 16384 is half of full
        // scale, hence the power near 0.5.
        std::vector<int16_t> loud(bytes, 16384);  // two blocks' worth
        recorder->queue()->feed(loud.data(), loud.size());
        EXPECT_EQ(blocks->sizes, (std::vector<size_t>{bytes, bytes}));
        EXPECT_NEAR(recorder->getPower(), 0.5, 0.01);
        recorder->stop();
        recorder->stop();  // not recording: nothing happens
        EXPECT_EQ(recorder->getPower(), 0.0f);
    }
}

TEST_F(RecorderTest, TheMicrophoneHearsItsFilesThenSilenceOnTheClock) {
    platform::ManualClock clock;
    platform::ScopedClock scoped(clock);
    platform::RunLoop::main().reset();
    // A stereo WAV at 8 kHz, mixed to mono and resampled to 16 kHz; then a raw file.
    std::vector<int16_t> stereo;
    // 1200 stereo pairs at 8 kHz last 0.15 s; averaged to 2000 and doubled in rate, they fill
    // exactly one block of 2400 samples.
    for (int i = 0; i < 1200; ++i) {
        stereo.push_back(1000);
        stereo.push_back(3000);
    }
    std::string a = write("a.wav", wav(8000, 2, 16, stereo));
    std::string b = write("b.raw", le16(-7) + le16(-7));
    std::string bad = write("c.wav", wav(8000, 1, 8, {1, 2}));
    platform::MicrophoneSource::setAudioFiles({a, bad, b});
    auto blocks = std::make_shared<Blocks>();
    auto recorder = std::make_shared<ASRRecorder>();
    recorder->setRecorderDelegate(blocks);
    ASSERT_TRUE(recorder->start());
    // Blocks fall due at 0.15, 0.30 and 0.45 s; a fourth would need 0.60 s.
    platform::RunLoop::main().runFor(platform::fromSeconds(0.46));
    ASSERT_EQ(blocks->sizes.size(), 3u);
    // 2400 mixed samples, then the raw file, then silence.
    ASSERT_EQ(blocks->heard.size(), 3 * 2400u);
    EXPECT_EQ(blocks->heard[0], 2000);
    EXPECT_EQ(blocks->heard[2399], 2000);
    // The refused c.wav leaves no gap, though it stands between the two good files in the list.
    EXPECT_EQ(blocks->heard[2400], -7);
    EXPECT_EQ(blocks->heard[2401], -7);
    EXPECT_EQ(blocks->heard[2402], 0);
    recorder->stop();
    platform::RunLoop::main().runFor(platform::fromSeconds(1));
    EXPECT_EQ(blocks->sizes.size(), 3u);

    std::string why;
    EXPECT_FALSE(platform::readMicrophoneFile(bad, 16000, &why));
    EXPECT_NE(why.find("16-bit"), std::string::npos);
    EXPECT_FALSE(platform::readMicrophoneFile(write("odd.raw", "abc"), 16000, &why));
    std::string truncated = wav(16000, 1, 16, {1, 2, 3});
    // The data chunk still announces 6 bytes, but 4 are left.
    EXPECT_FALSE(platform::readMicrophoneFile(write("t.wav", truncated.substr(0, truncated.size() - 2)), 16000, &why));
    EXPECT_FALSE(platform::readMicrophoneFile(home_.file("none.wav"), 16000, &why));
    platform::RunLoop::main().reset();
}

TEST_F(RecorderTest, ResampledAudioIsBoundedNotOnlyTheFile) {
    // 1.4 MB at 1 kHz: at its own rate it fits; heard at 48 kHz it would
    // become 67 MB of samples, and is refused before any of it is made.
    std::string path = write("slow.wav", wav(1000, 1, 16, std::vector<int16_t>(700000, 5)));
    auto own = platform::readMicrophoneFile(path, 1000);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->size(), 700000u);
    std::string why;
    // 33.6 million samples of 2 bytes make 67,200,000 bytes, just over the 67,108,864 of 64 MiB.
    EXPECT_FALSE(platform::readMicrophoneFile(path, 48000, &why));
    EXPECT_NE(why.find("64 MiB"), std::string::npos) << why;
    EXPECT_TRUE(platform::readMicrophoneFile(path, 8000));  // 5.6 M samples fit
}

TEST(ASRQueueTest, BlocksPassBetweenThreadsInOrder) {
    ASRQueue queue;
    EXPECT_EQ(queue.pop(), nullptr);
    queue.push(nullptr);  // refused
    EXPECT_TRUE(queue.isEmpty());
    const int kBlocks = 2000;
    std::atomic<bool> ordered{true};
    std::thread consumer([&] {
        int expected = 0;
        // The count ends the loop, so a lost block would show as a test that hangs in join(), not
        // as a failed check.
        while (expected < kBlocks) {
            auto block = queue.pop();
            if (!block) {
                std::this_thread::yield();
                continue;
            }
            int v = block->buffer()[0] | block->buffer()[1] << 8;
            if (v != expected) ordered = false;
            ++expected;
        }
    });
    for (int i = 0; i < kBlocks; ++i) {
        uint8_t bytes[2] = {(uint8_t)(i & 0xff), (uint8_t)(i >> 8)};
        queue.push(PCMData::make(bytes, 2));
        if (i % 100 == 0) (void)queue.getCount();
    }
    consumer.join();
    EXPECT_TRUE(ordered);
    EXPECT_TRUE(queue.isEmpty());
    queue.push(PCMData::make((const uint8_t*)"ab", 2));
    queue.clear();
    EXPECT_EQ(queue.getCount(), 0u);
}

}  // namespace
