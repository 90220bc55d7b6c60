#pragma once
// The recorder: the microphone as 16-bit linear PCM in blocks of 0.15
// seconds, each handed to the delegate on the main thread, with the input
// level for the dialog's volume meter. PCMData is one recorded block, and
// ASRQueue the first-in first-out queue that carries blocks from the main
// thread to the recognizer's submission thread (every call takes its lock).

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/foundation/run_loop.h"
#include "platform/foundation/thread_annotations.h"
#include "platform/media/microphone.h"

class ASRRecorderDelegate {
public:
    virtual ~ASRRecorderDelegate() = default;
    // The bytes are valid during the call only.
    virtual void onReturnBuffer(const uint8_t* /*bytes*/, size_t /*size*/) {}
    virtual void onVoxGetPower(float /*peak*/) {}
};

class PCMData {
public:
    // A copy of the bytes; nothing when the copy cannot be made.
    static std::shared_ptr<PCMData> make(const uint8_t* bytes, size_t size);
    const uint8_t* buffer() const { return buffer_.data(); }
    size_t size() const { return buffer_.size(); }

private:
    std::vector<uint8_t> buffer_;
};

class ASRQueue {
public:
    // Nothing is refused.
    void push(std::shared_ptr<PCMData> block);
    // The oldest block, or nothing when empty.
    std::shared_ptr<PCMData> pop();
    bool isEmpty() const;
    size_t getCount() const;
    void clear();

private:
    mutable platform::Mutex lock_;
    std::deque<std::shared_ptr<PCMData>> stack_ GUARDED_BY(lock_);
};

class ASRRecorder : public std::enable_shared_from_this<ASRRecorder> {
public:
    ASRRecorder() = default;
    ~ASRRecorder();  // a running recording is stopped first

    void setSampleRate(double rate) { sampleRate_ = rate; }
    void setAudioFormat(double rate, unsigned bits, unsigned channels) {
        sampleRate_ = rate;
        bits_ = bits;
        channels_ = channels;
    }
    // Main thread. NO when the microphone cannot be started.
    bool start();
    void stop();
    // The current peak level 0.0 to 1.0; 0 when not recording. Main thread.
    float getPower() const;
    bool isRecording() const { return recording_.load(); }
    // Bytes of each block: 0.15 seconds of audio (4800 at 16 kHz).
    size_t bufferByteSize() const;
    void setRecorderDelegate(std::weak_ptr<ASRRecorderDelegate> d) { delegate_ = std::move(d); }
    // The microphone while recording (tests feed it), or nothing.
    std::shared_ptr<platform::AudioInputQueue> queue() const { return queue_; }

private:
    void powerHander();

    double sampleRate_ = 16000;
    unsigned bits_ = 16, channels_ = 1;
    std::shared_ptr<platform::AudioInputQueue> queue_;
    std::shared_ptr<platform::Timer> timer_;
    std::atomic<bool> recording_{false};
    uint64_t currentPacket_ = 0;
    std::weak_ptr<ASRRecorderDelegate> delegate_;
};
