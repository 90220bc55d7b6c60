/*
 * Turns the configured audio files into mono samples at a queue's rate and hands them to a
 * callback in fixed-size buffers. start() decodes the files into heard_; a repeating timer then
 * drives tick(), which passes the next stretch through feed() into pending_, and deliver() sends
 * each full buffer off. g_mutex guards the shared file list, while the queue's own buffers have no
 * lock and rely on a single thread.
 */
#include "platform/media/microphone.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/foundation/byte_coding.h"
#include "platform/foundation/files.h"
#include "platform/foundation/log.h"
#include "platform/foundation/no_destructor.h"
#include "platform/foundation/setting.h"
#include "platform/foundation/text.h"

namespace platform {

namespace {

constexpr uint64_t kMaxFileBytes = 64ull << 20;
// What a queue holds after mixing and resampling, whatever the file's size:
// a short file at a low rate heard at a high one grows by the ratio.
constexpr size_t kMaxSamples = (size_t)(kMaxFileBytes / 2);

std::mutex g_mutex;
NoDestructor<std::vector<std::string>> g_files;  // guarded by g_mutex; the recorder thread reads it
std::atomic<bool> g_refuses{false};
std::atomic<bool> g_stalls{false};

// Without the uint8_t casts a signed char of 0xff would widen to -1 and set the high bits too.
uint16_t le16(const std::string& b, size_t at) { return (uint16_t)((uint8_t)b[at] | (uint8_t)b[at + 1] << 8); }

// The number of samples `count` samples at `from` Hz become at `to` Hz.
double resampledCount(size_t count, double from, double to) {
    return from == to ? (double)count : (double)count * to / from;
}

// Linear interpolation: three samples at 8000 Hz become six at 16000. Output 3 falls at position
// 1.5, halfway between inputs 1 and 2; output 5 at 2.5, where b is held at the last index instead
// of reading past the end.
std::vector<int16_t> resample(const std::vector<int16_t>& in, double from, double to) {
    if (in.empty() || from == to) return in;
    size_t n = (size_t)resampledCount(in.size(), from, to);
    std::vector<int16_t> out(n);
    for (size_t i = 0; i < n; ++i) {
        double pos = (double)i * from / to;
        size_t a = (size_t)pos;
        size_t b = std::min(a + 1, in.size() - 1);
        double f = pos - (double)a;
        out[i] = (int16_t)std::lround(in[a] * (1 - f) + in[b] * f);
    }
    return out;
}

}  // namespace

std::optional<std::vector<int16_t>> readMicrophoneFile(const std::string& path, double rate, std::string* error) {
    auto fail = [error](std::string why) -> std::optional<std::vector<int16_t>> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    std::error_code ec;
    auto bytes = readFile(path, &ec, kMaxFileBytes);
    if (!bytes) return fail(readFileProblem(path, ec, kMaxFileBytes));
    const std::string& b = *bytes;
    // A file under 12 bytes counts as raw too, and an empty one gives no samples without being an
    // error.
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) {
        // Raw samples at the queue's own rate. Sound never reads as text:
        // quiet samples carry zero and 0xff bytes, loud ones bytes of every value.
        if (!b.empty() && std::all_of(b.begin(), b.end(), [](char c) {
                return (c >= 0x20 && c < 0x7f) || c == '\n' || c == '\r' || c == '\t';
            }))
            return fail("it is text, not WAV or raw audio");
        if (b.size() % 2) return fail("raw audio must hold whole 16-bit samples");
        std::vector<int16_t> samples(b.size() / 2);
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = (int16_t)le16(b, 2 * i);
        return samples;
    }
    unsigned channels = 0, bits = 0, format = 0;
    double fileRate = 0;
    size_t at = 12;
    while (at + 8 <= b.size()) {
        uint32_t len = getLittleEndian32(b, at + 4);
        std::string id = b.substr(at, 4);
        size_t body = at + 8;
        // The loop condition keeps body within the file, so the subtraction cannot wrap.
        if (len > b.size() - body) return fail("a WAV chunk runs past the end of the file");
        if (id == "fmt ") {
            if (len < 16) return fail("the WAV format chunk is too short");
            format = le16(b, body);
            channels = le16(b, body + 2);
            fileRate = getLittleEndian32(b, body + 4);
            bits = le16(b, body + 14);
        } else if (id == "data") {
            // With no fmt chunk ahead of the data, format is still 0 and the file is refused here.
            if (format != 1 || bits != 16 || channels < 1 || channels > 2 || fileRate < 1000 || fileRate > 192000)
                return fail("only 16-bit PCM WAV with one or two channels can be heard");
            size_t frames = len / (2 * channels);
            // A 1000 Hz file heard at 48000 grows 48 times: 700,000 frames would become 33,600,000
            // samples, over the limit of 33,554,432.
            if (!(rate > 0) || resampledCount(frames, fileRate, rate) > (double)kMaxSamples)
                return fail("it would become more than 64 MiB of audio at " + std::to_string((long)rate) + " Hz");
            std::vector<int16_t> mono(frames);
            for (size_t i = 0; i < frames; ++i) {
                int sum = 0;
                for (unsigned c = 0; c < channels; ++c) sum += (int16_t)le16(b, body + 2 * (i * channels + c));
                // The mean is truncated toward zero: 100 and -103 give -1.
                mono[i] = (int16_t)(sum / (int)channels);
            }
            // A slow file heard at a fast rate grows up to 48 times: the samples
            // the queue would hold stay within twice the file limit.
            if (static_cast<double>(frames) * rate / fileRate > static_cast<double>(kMaxFileBytes))
                return fail("it is longer than the microphone holds at this rate");
            return resample(mono, fileRate, rate);
        }
        // Chunks start at even offsets: after one of 5 bytes a padding byte is skipped.
        at = body + len + (len & 1);
    }
    return fail("the WAV file has no data chunk");
}

void MicrophoneSource::setAudioFiles(std::vector<std::string> paths) {
    std::lock_guard<std::mutex> lock(g_mutex);
    *g_files = std::move(paths);
}

void MicrophoneSource::useEnvironment() {
    std::vector<std::string> paths;
    if (const auto env = setting("CORVANE_MICROPHONE")) paths = platform::splitPathList(*env);
    setAudioFiles(std::move(paths));
}

// Stops at the first file that fails, so one problem is reported at a time.
std::string MicrophoneSource::environmentProblem() {
    const std::optional<std::string> env = setting("CORVANE_MICROPHONE");
    if (!env) return {};
    if (platform::splitPathList(*env).empty())
        return "CORVANE_MICROPHONE " + quotedText(*env) + " names no audio file (paths separated by ':')";
    for (const auto& path : platform::splitPathList(*env)) {
        std::string why;
        // The recognizer's rate; a file heard at another is read the same way.
        if (!readMicrophoneFile(path, 16000, &why))
            return "CORVANE_MICROPHONE: the microphone cannot hear " + escapedControls(path) + ": " + why;
    }
    return {};
}

std::vector<std::string> MicrophoneSource::audioFiles() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return *g_files;
}

void MicrophoneSource::setRefuses(bool refuses) { g_refuses.store(refuses); }
bool MicrophoneSource::refuses() { return g_refuses.load(); }
void MicrophoneSource::setStalls(bool stalls) { g_stalls.store(stalls); }
bool MicrophoneSource::stalls() { return g_stalls.load(); }

// The shared_ptr made here is what lets start() take a weak reference to the queue.
std::shared_ptr<AudioInputQueue> AudioInputQueue::create(double sampleRate, unsigned bitsPerChannel, unsigned channels,
                                                         Callback callback) {
    if (MicrophoneSource::refuses() || bitsPerChannel != 16 || channels != 1 || sampleRate < 8000 || sampleRate > 48000)
        return nullptr;
    return std::shared_ptr<AudioInputQueue>(new AudioInputQueue(sampleRate, std::move(callback)));
}

AudioInputQueue::AudioInputQueue(double sampleRate, Callback callback)
    : rate_(sampleRate), callback_(std::move(callback)) {}

AudioInputQueue::~AudioInputQueue() { stop(); }

// Starting a running queue changes nothing; starting after stop() reads the files again from the
// beginning. Unreadable files are skipped, so a queue may start with only silence to give.
bool AudioInputQueue::start() {
    if (running_.load()) return true;
    if (MicrophoneSource::refuses() || bufferBytes_ == 0) return false;
    heard_.clear();
    heardAt_ = 0;
    for (const auto& path : MicrophoneSource::audioFiles()) {
        std::string why;
        auto samples = readMicrophoneFile(path, rate_, &why);
        if (!samples) {
            logWarning("microphone: cannot hear " + path + ": " + why);
            continue;
        }
        // heard_ never exceeds kMaxSamples, so the subtraction cannot wrap. A file too long is
        // left out whole, and a shorter one after it may still fit.
        if (samples->size() > kMaxSamples - heard_.size()) {
            logWarning("microphone: cannot hear " + path + ": the files together would hold more than 64 MiB of audio");
            continue;
        }
        heard_.insert(heard_.end(), samples->begin(), samples->end());
    }
    running_.store(true);
    std::weak_ptr<AudioInputQueue> weak = weak_from_this();
    // One buffer's playing time: 4800 bytes are 2400 samples, 0.15 seconds at 16000 Hz. The weak
    // reference keeps the timer, which the queue owns, from keeping the queue alive in turn.
    timer_ = Timer::scheduled(
        fromSeconds((double)bufferBytes_ / 2 / rate_), true,
        [weak](Timer&) {
            if (auto self = weak.lock()) self->tick();
        },
        commonModes());
    return true;
}

void AudioInputQueue::stop() {
    if (timer_) timer_->invalidate();
    timer_.reset();
    running_.store(false);
    pending_.clear();
    peak_.store(0.0f);
}

void AudioInputQueue::tick() {
    // heardAt_ stays put during a stall, so the sound resumes where it left off.
    if (MicrophoneSource::stalls()) return;
    // One buffer's worth of what the room sounds like now.
    size_t want = bufferBytes_ / 2;
    // Zero-filled first: with 1000 samples left and 2400 wanted, 1400 of silence follow.
    std::vector<int16_t> samples(want, 0);
    size_t take = std::min(want, heard_.size() - heardAt_);
    if (take) std::memcpy(samples.data(), heard_.data() + heardAt_, take * 2);
    heardAt_ += take;
    feed(samples.data(), samples.size());
}

// Samples short of a full buffer wait in pending_ for the next call: with 4800-byte buffers and
// nothing pending, 3000 samples deliver one buffer and leave 1200 bytes.
void AudioInputQueue::feed(const int16_t* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        auto s = (uint16_t)samples[i];
        pending_.push_back((uint8_t)(s & 0xff));
        pending_.push_back((uint8_t)(s >> 8));
        if (pending_.size() >= bufferBytes_) deliver();
    }
}

void AudioInputQueue::deliver() {
    int peak = 0;
    for (size_t i = 0; i + 1 < pending_.size(); i += 2) {
        int s = (int16_t)(uint16_t)(pending_[i] | pending_[i + 1] << 8);
        // As an int the magnitude of -32768 fits, giving a peak of exactly 1.0; 16384 gives 0.5.
        peak = std::max(peak, std::abs(s));
    }
    peak_.store((float)peak / 32768.0f);
    std::vector<uint8_t> buffer;
    // pending_ is emptied before the callback runs, so a callback that stops or feeds the queue
    // cannot disturb the bytes it was given. They last only until it returns.
    buffer.swap(pending_);
    if (callback_) callback_(buffer.data(), buffer.size());
}

}  // namespace platform
