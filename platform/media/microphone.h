#pragma once
// The microphone stand-in: an audio input queue that records 16-bit linear
// PCM, mono, at the rate asked for, and hands each filled buffer to its
// callback on the run loop it was created on, as the phone's audio queue
// service does.
//
// What the microphone hears comes from files: WAV (16-bit PCM, any rate, mono
// or stereo; mixed to mono and resampled) or raw 16-bit little-endian mono at
// the queue's rate, named by MicrophoneSource, by default from
// $CORVANE_MICROPHONE (paths separated by ':'). The files are heard once, in
// turn, then silence follows, as a quiet room would. A running queue fills
// one buffer per buffer duration on the clock seam (a manual clock in tests
// moves it); tests may instead feed samples themselves with feed(), which
// delivers every buffer it fills at once, on the calling thread.
//
// Created, started, stopped and fed on one thread (the main thread in the
// application); the level meter may be read from any thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/run_loop.h"

namespace platform {

// Reads a WAV or raw file as 16-bit mono samples at `rate`; nothing with a
// reason for a file it cannot use (at most 64 MiB are read, and at most 64 MiB
// of samples come out of the resampling).
std::optional<std::vector<int16_t>> readMicrophoneFile(const std::string& path, double rate,
                                                       std::string* error = nullptr);

class MicrophoneSource {
public:
    static void setAudioFiles(std::vector<std::string> paths);
    // The files of $CORVANE_MICROPHONE (':'-separated), the default.
    static void useEnvironment();
    // Why a file $CORVANE_MICROPHONE names cannot be heard, or nothing: a run
    // that went on would record silence without a word. A setting that names
    // no file at all (":") is refused as well; an empty one is no setting.
    static std::string environmentProblem();
    static std::vector<std::string> audioFiles();
    // Faults for tests: the next queues cannot be created / started.
    static void setRefuses(bool refuses);
    static bool refuses();
    // Faults for tests: running queues fill no buffers on their own (feed
    // still delivers).
    static void setStalls(bool stalls);
    static bool stalls();
};

class AudioInputQueue : public std::enable_shared_from_this<AudioInputQueue> {
public:
    using Callback = std::function<void(const uint8_t* bytes, size_t size)>;

    // nullptr when the microphone refuses (MicrophoneSource::setRefuses) or
    // the format is not one it records (16-bit, 1 channel, 8000..48000 Hz).
    static std::shared_ptr<AudioInputQueue> create(double sampleRate, unsigned bitsPerChannel, unsigned channels,
                                                   Callback callback);
    ~AudioInputQueue();

    // Buffers of this many bytes (whole samples).
    void setBufferByteSize(size_t bytes) { bufferBytes_ = bytes - bytes % 2; }
    size_t bufferByteSize() const { return bufferBytes_; }
    // Starts hearing the source files on this thread's run loop.
    bool start();
    void stop();
    bool isRunning() const { return running_.load(); }

    // Peak level of the last delivered buffer, 0.0 to 1.0 (0 when stopped).
    float peakPower() const { return running_.load() ? peak_.load() : 0.0f; }

    // Tests: hears these samples now; every buffer they fill is delivered
    // before this returns. Works whether or not the queue runs on its timer.
    void feed(const int16_t* samples, size_t count);

private:
    AudioInputQueue(double sampleRate, Callback callback);
    void tick();
    void deliver();

    double rate_;
    Callback callback_;
    size_t bufferBytes_ = 4800;
    std::vector<uint8_t> pending_;
    std::vector<int16_t> heard_;  // the files' samples still to come
    size_t heardAt_ = 0;
    std::shared_ptr<Timer> timer_;
    std::atomic<bool> running_{false};
    std::atomic<float> peak_{0.0f};
};

}  // namespace platform
