/*
 * Copies microphone audio into blocks, queues blocks between threads and runs the microphone
 * together with a timer that reports its level. The recorder passes raw bytes straight to its
 * delegate; copying them into PCMData and pushing them to an ASRQueue is left to the receiver. The
 * recording_ flag ties start, stop and the level timer together.
 */
#include "speech/Source/ASR/Engine/asr_recorder.h"

#include <algorithm>
#include <new>

#include "speech/Source/other/common_utility.h"

std::shared_ptr<PCMData> PCMData::make(const uint8_t* bytes, size_t size) {
    auto block = std::shared_ptr<PCMData>(new (std::nothrow) PCMData);
    if (!block) return nullptr;
    try {
        block->buffer_.assign(bytes, bytes + size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return block;
}

void ASRQueue::push(std::shared_ptr<PCMData> block) {
    // Null is dropped here, so a null from pop can only mean an empty queue.
    if (!block) return;
    platform::MutexLock lock(lock_);
    stack_.push_back(std::move(block));
}

std::shared_ptr<PCMData> ASRQueue::pop() {
    platform::MutexLock lock(lock_);
    if (stack_.empty()) return nullptr;
    auto block = std::move(stack_.front());
    stack_.pop_front();
    return block;
}

bool ASRQueue::isEmpty() const {
    platform::MutexLock lock(lock_);
    return stack_.empty();
}

size_t ASRQueue::getCount() const {
    platform::MutexLock lock(lock_);
    return stack_.size();
}

void ASRQueue::clear() {
    platform::MutexLock lock(lock_);
    stack_.clear();
}

ASRRecorder::~ASRRecorder() { stop(); }

// At 8000 Hz this gives 8000 * 2 * 0.15 = 2400 bytes; the cap of 327680 bounds very high rates.
size_t ASRRecorder::bufferByteSize() const {
    // Two bytes per packet whatever the channel count, as the stream format says.
    double bytes = sampleRate_ * 2 * 0.15;
    return (size_t)std::min(bytes, 327680.0);
}

bool ASRRecorder::start() {
    LogManager::showLog("record start");
    currentPacket_ = 0;
    // The recorder owns the queue and the timer, so a strong pointer in their callbacks would form
    // a cycle and keep the destructor from running.
    std::weak_ptr<ASRRecorder> weak = weak_from_this();
    auto queue = platform::AudioInputQueue::create(sampleRate_, bits_, channels_, [weak](const uint8_t* b, size_t n) {
        auto self = weak.lock();
        if (!self) return;
        LogManager::showLog(voxFormat("recordState.recording=%d", self->recording_.load() ? 1 : 0));
        if (auto d = self->delegate_.lock()) d->onReturnBuffer(b, n);
        // Two bytes make one packet, so a 4800-byte block adds 2400.
        self->currentPacket_ += n / 2;
    });
    if (!queue) {
        LogManager::showLog("Could not establish new queue,OSStatus:-1");
        return false;
    }
    queue->setBufferByteSize(bufferByteSize());
    if (!queue->start()) {
        LogManager::showLog("Could not start Audio Queue With -1");
        queue->stop();
        return false;
    }
    queue_ = queue;
    currentPacket_ = 0;
    // Set before the timer exists, because powerHander cancels the timer when it finds the flag
    // false.
    recording_.store(true);
    timer_ = platform::Timer::scheduled(platform::fromSeconds(0.2), true, [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->powerHander();
    });
    return true;
}

void ASRRecorder::powerHander() {
    if (recording_.load() && queue_) {
        if (auto d = delegate_.lock()) d->onVoxGetPower(queue_->peakPower());
        return;
    }
    if (timer_) timer_->invalidate();
    timer_.reset();
}

void ASRRecorder::stop() {
    // Makes repeated calls harmless, including the destructor's call after an explicit stop.
    if (!recording_.load()) return;
    if (timer_) timer_->invalidate();
    timer_.reset();
    recording_.store(false);
    if (queue_) queue_->stop();
    queue_.reset();
}

float ASRRecorder::getPower() const {
    if (!recording_.load()) return 0.0f;
    auto q = queue_;
    return q ? q->peakPower() : 0.0f;
}
