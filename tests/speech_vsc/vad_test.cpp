// End-point detector: arena, ring and frame counting, the recognizer's use on
// recorded utterances (fixtures/make_fixtures), chunking invariance, bursts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "speech/vsc/audio/vad.h"
#include "speech/vsc/audio/vad_records.h"

namespace {

std::vector<int16_t> load_pcm(const std::string& name) {
    std::ifstream f(std::string(VSC_FIXTURES) + "/" + name, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<int16_t> pcm(bytes.size() / 2);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = (int16_t)((uint8_t)bytes[2 * i] | (uint16_t)((uint8_t)bytes[2 * i + 1] << 8));
    return pcm;
}

// The recognizer's arena: 1 MiB and 8 bytes.
constexpr size_t kArenaBytes = 1048584;

struct Detector {
    std::vector<unsigned char> block;
    vad_arena arena{};
    vad_detector* vad = nullptr;
    explicit Detector(int rate, size_t bytes = kArenaBytes) : block(bytes) {
        arena.start = block.data();
        arena.size = block.size();
        EXPECT_EQ(vad_create(&vad, &arena, rate), VAD_OK);
    }
    ~Detector() {
        if (vad) vad_destroy(vad);
    }
    // The recognizer's settings.
    void recognizer_settings(int energy_mode = 1) {
        vad_set_param(vad, VAD_PARAM_DETECT, 1);
        vad_set_param(vad, VAD_PARAM_START_TIMEOUT, 10000);
        vad_set_param(vad, VAD_PARAM_SPEECH_TAIL, 2000);
        vad_set_param(vad, VAD_PARAM_ENERGY_MODE, energy_mode);
        vad_set_param(vad, VAD_PARAM_VERIFY, 0);
    }
};

// What a run over some audio observed.
struct VadRun {
    std::vector<std::pair<int64_t, int>> statuses;  // (samples written so far, status)
    int64_t delivered = 0;                          // samples handed back
    std::vector<int16_t> audio;                     // and what they were
    int64_t first_delivered_at = -1;                // samples written when audio first came
    std::vector<std::pair<int, int>> segments;
    int frames = 0;
    bool operator==(const VadRun&) const = default;
};

// Feeds pcm in pieces whose sizes `next_size` chooses, processing after
// each, with the last piece closing the input.
VadRun feed(vad_detector* vad, const std::vector<int16_t>& pcm, const std::function<int()>& next_size,
            int mode = VAD_MODE_AUDIO) {
    VadRun run;
    size_t pos = 0;
    while (pos < pcm.size()) {
        int n = (int)std::min<size_t>((size_t)next_size(), pcm.size() - pos);
        int volume = -1;
        int ret = vad_write(vad, pcm.data() + pos, n, &volume);
        if (ret == VAD_ERR_INPUT_CLOSED) break;  // speech end closed the input
        EXPECT_EQ(ret, VAD_OK);
        pos += (size_t)n;
        if (pos == pcm.size()) {
            EXPECT_EQ(vad_end_input(vad), VAD_OK);
        }
        const void* data = nullptr;
        int bytes = -1, status = -1;
        int processed = vad_process(vad, mode, &data, &bytes, &status);
        EXPECT_TRUE(processed == VAD_OK || (mode != VAD_MODE_AUDIO && processed == VAD_ERR_NO_FEATURES)) << processed;
        if (status != -1) run.statuses.push_back({(int64_t)pos, status});
        if (mode != VAD_MODE_AUDIO) continue;
        if (bytes > 0 && run.first_delivered_at < 0) run.first_delivered_at = (int64_t)pos;
        run.delivered += bytes / 2;
        if (bytes > 0) {
            const auto* samples = static_cast<const int16_t*>(data);
            run.audio.insert(run.audio.end(), samples, samples + bytes / 2);
        }
    }
    for (int i = 0; i < vad_segment_count(vad); ++i) {
        int s = 0, e = 0;
        vad_segment(vad, i, &s, &e);
        run.segments.push_back({s, e});
    }
    run.frames = vad_frame_count(vad);
    return run;
}

VadRun feed_fixed(vad_detector* vad, const std::vector<int16_t>& pcm, int size) {
    return feed(vad, pcm, [size] { return size; });
}

int find_status(const VadRun& run, int status) {
    for (size_t i = 0; i < run.statuses.size(); ++i)
        if (run.statuses[i].second == status) return (int)i;
    return -1;
}

TEST(VadArena, CreationRefusesBadRatesAndSmallArenas) {
    std::vector<unsigned char> block(kArenaBytes);
    vad_arena arena{block.data(), block.size()};
    vad_detector* vad = nullptr;
    EXPECT_EQ(vad_create(&vad, &arena, 44100), VAD_ERR_ARGUMENT);
    EXPECT_EQ(vad_create(&vad, nullptr, 16000), VAD_ERR_NO_ARENA);
    vad_arena empty{nullptr, 4096};
    EXPECT_EQ(vad_create(&vad, &empty, 16000), VAD_ERR_ARGUMENT);
    // The record itself (this build's size) does not fit.
    vad_arena tiny{block.data(), vad_record_size() - 1};
    EXPECT_EQ(vad_create(&vad, &tiny, 16000), VAD_ERR_NO_MEMORY);
    // The record fits but its buffers do not.
    vad_arena record_only{block.data(), vad_record_size() + 64};
    EXPECT_EQ(vad_create(&vad, &record_only, 8000), VAD_ERR_NO_MEMORY);
    ASSERT_EQ(vad_create(&vad, &arena, 8000), VAD_OK);
    EXPECT_EQ(vad_set_param(vad, 7, 1), VAD_ERR_PARAM_ID);
    EXPECT_EQ(vad_destroy(vad), VAD_OK);
    EXPECT_EQ(vad_destroy(nullptr), VAD_ERR_ARGUMENT);
}

TEST(VadArena, IsAStackOnlyItsTopMovesOn) {
    alignas(16) static unsigned char block[4096];
    struct Record {
        vad_arena_state* state;
    };
    vad_arena arena{block, sizeof block};
    void* record = nullptr;
    ASSERT_EQ(vad_arena_init(&record, 256, &arena), VAD_OK);
    auto* state = static_cast<vad_arena_state*>(record);
    void* a = vad_arena_alloc(state, nullptr, 100);
    void* b = vad_arena_alloc(state, nullptr, 100);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % alignof(std::max_align_t), 0u);
    EXPECT_EQ(vad_arena_alloc(state, a, 200), nullptr);  // not the top block
    EXPECT_EQ(vad_arena_alloc(state, b, 300), b);        // the top grows in place
    EXPECT_EQ(vad_arena_free(state, a), VAD_ERR_ARGUMENT);
    EXPECT_EQ(vad_arena_alloc(state, nullptr, 8192), nullptr);  // past the end
    EXPECT_EQ(vad_arena_free(state, b), VAD_OK);
    EXPECT_EQ(vad_arena_free(state, a), VAD_OK);
    // Freed space is handed out again from the same place.
    EXPECT_EQ(vad_arena_alloc(state, nullptr, 100), a);
}

TEST(VadRing, HoldsAtMost32767Samples) {
    Detector d(16000);
    std::vector<int16_t> samples(32768, 100);
    int volume = -1;
    EXPECT_EQ(vad_write(d.vad, samples.data(), 32768, &volume), VAD_ERR_RING_FULL);
    EXPECT_EQ(vad_write(d.vad, samples.data(), 32767, &volume), VAD_OK);
    EXPECT_EQ(vad_write(d.vad, samples.data(), 1, &volume), VAD_ERR_RING_FULL);
    EXPECT_EQ(vad_write(d.vad, nullptr, 1, &volume), VAD_ERR_ARGUMENT);
    EXPECT_EQ(vad_write(d.vad, samples.data(), 1, nullptr), VAD_ERR_ARGUMENT);
    EXPECT_EQ(vad_end_input(d.vad), VAD_OK);
    EXPECT_EQ(vad_end_input(d.vad), VAD_ERR_INPUT_CLOSED);
    EXPECT_EQ(vad_write(d.vad, samples.data(), 10, &volume), VAD_ERR_INPUT_CLOSED);
    vad_reset(d.vad);
    EXPECT_EQ(vad_write(d.vad, samples.data(), 10, &volume), VAD_OK);
}

TEST(VadRing, FramesAreCountedByHop) {
    struct Case {
        int rate, frame, hop;
    } cases[] = {{16000, 800, 160}, {8000, 400, 80}};
    for (const auto& c : cases) {
        Detector d(c.rate);
        d.recognizer_settings();
        std::vector<int16_t> zeros(4000, 0);
        const void* data;
        int bytes = 0, status = -1, volume = 0;
        ASSERT_EQ(vad_write(d.vad, zeros.data(), c.frame - 1, &volume), VAD_OK);
        ASSERT_EQ(vad_process(d.vad, VAD_MODE_AUDIO, &data, &bytes, &status), VAD_OK);
        EXPECT_EQ(vad_frame_count(d.vad), 0) << c.rate;
        ASSERT_EQ(vad_write(d.vad, zeros.data(), 1, &volume), VAD_OK);
        vad_process(d.vad, VAD_MODE_AUDIO, &data, &bytes, &status);
        EXPECT_EQ(vad_frame_count(d.vad), 1) << c.rate;
        ASSERT_EQ(vad_write(d.vad, zeros.data(), c.hop * 3, &volume), VAD_OK);
        vad_process(d.vad, VAD_MODE_AUDIO, &data, &bytes, &status);
        EXPECT_EQ(vad_frame_count(d.vad), 4) << c.rate;
        EXPECT_EQ(status, -1);
        EXPECT_EQ(bytes, 0);
    }
}

TEST(VadProcess, ModesItCannotServeAreRefused) {
    Detector d(16000);
    const void* data;
    int bytes = 0, status = -1;
    // Audio mode needs model verification off while detecting.
    EXPECT_EQ(vad_process(d.vad, VAD_MODE_AUDIO, &data, &bytes, &status), VAD_ERR_ARGUMENT);
    vad_set_param(d.vad, VAD_PARAM_VERIFY, 0);
    EXPECT_EQ(vad_process(d.vad, VAD_MODE_AUDIO, &data, &bytes, &status), VAD_OK);
    EXPECT_EQ(vad_process(nullptr, VAD_MODE_AUDIO, &data, &bytes, &status), VAD_ERR_ARGUMENT);
}

TEST(VadProcess, VolumeLevelFollowsLoudness) {
    Detector d(16000);
    std::vector<int16_t> quiet(1600, 20), loud(1600);
    for (size_t i = 0; i < loud.size(); ++i) loud[i] = (int16_t)(12000 * std::sin(i * 0.3));
    int volume = -1;
    vad_write(d.vad, quiet.data(), (int)quiet.size(), &volume);
    EXPECT_EQ(volume, 0);
    vad_write(d.vad, loud.data(), (int)loud.size(), &volume);
    EXPECT_GE(volume, 5);
    EXPECT_LE(volume, 9);
}

// Ten seconds of digital silence in every energy mode: the thresholds are
// learned from a spread of zero, and the start time-out comes after exactly
// 1000 frames without speech.
TEST(VadSilence, ZerosGiveTheStartTimeOutAndNothingElse) {
    for (int mode : {0, 1, 2}) {
        Detector d(16000);
        d.recognizer_settings(mode);
        std::vector<int16_t> zeros(176000, 0);
        // Frame f ends at sample 800 + 160 f: frames 0..1000 are counted
        // before any speech, the next one gives the time-out.
        VadRun run = feed_fixed(d.vad, zeros, 160);
        ASSERT_FALSE(run.statuses.empty()) << mode;
        EXPECT_EQ(run.statuses.front(), (std::pair<int64_t, int>{800 + 160 * 1001, VAD_STATUS_START_TIMEOUT})) << mode;
        for (const auto& s : run.statuses) EXPECT_EQ(s.second, VAD_STATUS_START_TIMEOUT) << mode;
        EXPECT_EQ(run.delivered, 0) << mode;
    }
    Detector eight(8000);
    eight.recognizer_settings();
    VadRun run = feed_fixed(eight.vad, load_pcm("silence_8k.raw"), 3200);
    EXPECT_TRUE(run.statuses.empty());
    EXPECT_EQ(run.frames, 8000 / 80 - 4);
}

TEST(VadNoise, SteadyNoiseAtSpeakingLevelStartsNothing) {
    for (int mode : {0, 1, 2}) {
        Detector d(16000);
        d.recognizer_settings(mode);
        VadRun run = feed_fixed(d.vad, load_pcm("noise_16k.raw"), 3200);
        EXPECT_EQ(find_status(run, VAD_STATUS_SPEECH_START), -1) << mode;
        EXPECT_EQ(run.delivered, 0) << mode;
    }
}

// The phrase runs from 1.0 s to about 3.4 s, then 3 s of faint noise.
TEST(VadUtterance, StartAndEndWithinTolerance) {
    struct Case {
        const char* file;
        int rate, mode;
    } cases[] = {{"utterance_16k.raw", 16000, 1},
                 {"utterance_16k.raw", 16000, 0},
                 {"utterance_16k.raw", 16000, 2},
                 {"utterance_8k.raw", 8000, 1},
                 {"utterance_8k.raw", 8000, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " mode " + std::to_string(c.mode));
        std::vector<int16_t> pcm = load_pcm(c.file);
        Detector d(c.rate);
        d.recognizer_settings(c.mode);
        VadRun run = feed_fixed(d.vad, pcm, 3200);
        int start = find_status(run, VAD_STATUS_SPEECH_START);
        int end = find_status(run, VAD_STATUS_SPEECH_END);
        ASSERT_GE(start, 0);
        ASSERT_GT(end, start);
        ASSERT_FALSE(run.segments.empty());
        double start_s = run.segments.front().first / 100.0, end_s = run.segments.back().second / 100.0;
        // Up to 30 frames of lead-in before the first speech frame.
        EXPECT_GE(start_s, 0.6);
        EXPECT_LE(start_s, 1.1);
        EXPECT_GE(end_s, 3.2);
        EXPECT_LE(end_s, 3.9);
        // Speech end is reported about the tail (2 s) after the last speech.
        double reported_s = run.statuses[end].first / (double)c.rate;
        EXPECT_GE(reported_s, end_s + 1.5);
        EXPECT_LE(reported_s, end_s + 2.6);
        // What was handed back starts with the lead-in, holds all of the
        // speech, and runs on through the tail until the end was found.
        int hop = c.rate / 100;
        int64_t from = (int64_t)run.segments.front().first * hop;
        int64_t speech = (int64_t)run.segments.back().second * hop - from;
        EXPECT_GE(run.delivered, speech);
        EXPECT_LE(run.delivered, run.statuses[end].first - from);
        ASSERT_GE(run.audio.size(), 100u);
        EXPECT_TRUE(std::equal(run.audio.begin(), run.audio.begin() + 100, pcm.begin() + from));
    }
}

TEST(VadUtterance, WriteSizesDoNotChangeTheOutcome) {
    for (const char* file : {"utterance_16k.raw", "utterance_8k.raw"}) {
        int rate = std::string(file).find("8k") != std::string::npos ? 8000 : 16000;
        std::vector<int16_t> pcm = load_pcm(file);
        auto run_with = [&](const std::function<int()>& sizes) {
            Detector d(rate);
            d.recognizer_settings();
            return feed(d.vad, pcm, sizes);
        };
        VadRun reference = run_with([] { return 3200; });
        ASSERT_GE(find_status(reference, VAD_STATUS_SPEECH_END), 0) << file;
        // Statuses are compared by the frame they came from, not by the write
        // that happened to complete it.
        auto frames_of = [&](const VadRun& r) {
            std::vector<std::pair<int, int>> out;
            for (const auto& s : r.statuses) out.push_back({s.second, 0});
            return out;
        };
        std::mt19937 rng(42);
        std::vector<std::pair<std::string, std::function<int()>>> plans = {
            {"1", [] { return 1; }},
            {"160", [] { return 160; }},
            {"799", [] { return 799; }},
            {"random", [&rng] { return 1 + (int)(rng() % 5000); }},
        };
        for (auto& [name, plan] : plans) {
            VadRun run = run_with(plan);
            EXPECT_EQ(run.segments, reference.segments) << file << " " << name;
            // The same audio from the same sample on; the write that finds
            // the end decides how much of the tail came before it.
            size_t common = std::min(run.audio.size(), reference.audio.size());
            EXPECT_TRUE(std::equal(run.audio.begin(), run.audio.begin() + common, reference.audio.begin()))
                << file << " " << name;
            EXPECT_GE(common,
                      (size_t)(reference.segments.back().second - reference.segments.front().first) * (rate / 100))
                << file << " " << name;
            EXPECT_EQ(run.frames, reference.frames) << file << " " << name;
            std::vector<std::pair<int, int>> a = frames_of(run), b = frames_of(reference);
            // Repeated statuses (time-out) may come once per call; the order
            // of distinct ones is what matters.
            a.erase(std::unique(a.begin(), a.end()), a.end());
            b.erase(std::unique(b.begin(), b.end()), b.end());
            EXPECT_EQ(a, b) << file << " " << name;
        }
    }
}

// A faint floor with one loud burst of the given length.
std::vector<int16_t> burst(int rate, double at_s, int burst_ms, double total_s) {
    std::mt19937 rng(7);
    std::normal_distribution<double> floor(0.0, 15.0);
    std::vector<int16_t> pcm((size_t)(rate * total_s));
    for (auto& s : pcm) s = (int16_t)std::lround(floor(rng));
    size_t from = (size_t)(rate * at_s), to = from + (size_t)(rate * burst_ms / 1000);
    for (size_t i = from; i < to && i < pcm.size(); ++i)
        pcm[i] =
            (int16_t)(pcm[i] + 9000 * std::sin(2 * M_PI * 220 * i / rate) * std::sin(M_PI * (i - from) / (to - from)));
    return pcm;
}

TEST(VadBursts, OnlyLongLoudBurstsStartSpeech) {
    struct Case {
        int ms;
        bool starts;
    } cases[] = {{60, false}, {120, false}, {400, true}};
    for (const auto& c : cases) {
        Detector d(16000);
        d.recognizer_settings(0);
        VadRun run = feed_fixed(d.vad, burst(16000, 1.0, c.ms, 5.0), 3200);
        EXPECT_EQ(find_status(run, VAD_STATUS_SPEECH_START) >= 0, c.starts) << c.ms << " ms";
        if (c.starts) {
            ASSERT_FALSE(run.segments.empty());
            int lead = 100 - run.segments.front().first;
            EXPECT_GE(lead, 0) << "starts before the burst";
            EXPECT_LE(lead, 30) << "at most 30 frames of lead-in";
        }
    }
}

TEST(VadBursts, DetectionOffHandsBackEachWrite) {
    Detector d(16000);
    vad_set_param(d.vad, VAD_PARAM_DETECT, 0);
    std::vector<int16_t> pcm = burst(16000, 0.1, 200, 1.0);
    VadRun run = feed_fixed(d.vad, pcm, 1000);
    EXPECT_EQ(run.delivered, (int64_t)pcm.size());
    EXPECT_TRUE(run.statuses.empty());
}

}  // namespace

namespace {

// Runs pcm through a detector in a feature mode and gathers every record.
std::vector<unsigned char> features_of(const std::vector<int16_t>& pcm, int rate, int mode, int piece,
                                       bool detect = true, int* frames_out = nullptr) {
    Detector d(rate);
    d.recognizer_settings(1);
    if (!detect) vad_set_param(d.vad, VAD_PARAM_DETECT, 0);
    std::vector<unsigned char> out;
    size_t pos = 0;
    while (pos < pcm.size()) {
        int n = (int)std::min<size_t>((size_t)piece, pcm.size() - pos), volume = 0;
        if (vad_write(d.vad, pcm.data() + pos, n, &volume) != VAD_OK) break;
        pos += (size_t)n;
        if (pos == pcm.size()) vad_end_input(d.vad);
        const void* data = nullptr;
        int bytes = 0, status = -1;
        int ret = vad_process(d.vad, mode, &data, &bytes, &status);
        EXPECT_TRUE(ret == VAD_OK || ret == VAD_ERR_NO_FEATURES) << ret;
        if (ret == VAD_OK) out.insert(out.end(), (const unsigned char*)data, (const unsigned char*)data + bytes);
    }
    if (frames_out) *frames_out = vad_frame_count(d.vad);
    return out;
}

}  // namespace

TEST(VadFeatures, RecordsComeFiftyFramesBehindAndAllAtTheEnd) {
    Detector d(16000);
    d.recognizer_settings(1);
    std::vector<int16_t> pcm = load_pcm("utterance_16k.raw");
    const void* data = nullptr;
    int bytes = -1, status = -1, volume = 0;
    // 60 frames: none is finished yet before frame 51.
    ASSERT_EQ(vad_write(d.vad, pcm.data(), 800 + 160 * 49, &volume), VAD_OK);
    EXPECT_EQ(vad_process(d.vad, VAD_MODE_FEATURES_8, &data, &bytes, &status), VAD_ERR_NO_FEATURES);
    EXPECT_EQ(bytes, 0);
    ASSERT_EQ(vad_write(d.vad, pcm.data() + 8640, 160 * 10, &volume), VAD_OK);
    ASSERT_EQ(vad_process(d.vad, VAD_MODE_FEATURES_8, &data, &bytes, &status), VAD_OK);
    EXPECT_EQ(bytes, 16 * 10);
    ASSERT_EQ(vad_end_input(d.vad), VAD_OK);
    ASSERT_EQ(vad_process(d.vad, VAD_MODE_FEATURES_8, &data, &bytes, &status), VAD_OK);
    EXPECT_EQ(bytes, 16 * 50);
    EXPECT_EQ(vad_process(d.vad, VAD_MODE_FEATURES_8, &data, &bytes, &status), VAD_ERR_NO_FEATURES);
    // Model verification works in the feature modes (it scores their cepstra).
    vad_set_param(d.vad, VAD_PARAM_VERIFY, 1);
    EXPECT_EQ(vad_process(d.vad, VAD_MODE_FEATURES_32, &data, &bytes, &status), VAD_ERR_NO_FEATURES);
    EXPECT_EQ(vad_process(d.vad, VAD_MODE_AUDIO, &data, &bytes, &status), VAD_ERR_ARGUMENT);
    EXPECT_EQ(vad_process(d.vad, 3, &data, &bytes, &status), VAD_ERR_ARGUMENT);
}

TEST(VadFeatures, EightBitRecordsAreTheQuantisedWideOnes) {
    std::vector<int16_t> pcm = load_pcm("utterance_8k.raw");
    int frames = 0;
    std::vector<unsigned char> wide = features_of(pcm, 8000, VAD_MODE_FEATURES_32, 3200, true, &frames);
    std::vector<unsigned char> narrow = features_of(pcm, 8000, VAD_MODE_FEATURES_8, 3200);
    ASSERT_EQ(wide.size() % 64, 0u);
    ASSERT_EQ(wide.size() / 64, narrow.size() / 16);
    EXPECT_EQ((int)(narrow.size() / 16), frames);
    for (size_t r = 0; r < narrow.size() / 16; ++r) {
        int32_t values[16];
        std::memcpy(values, wide.data() + r * 64, 64);
        // Value 15 is the log energy in whole decibels.
        EXPECT_EQ(narrow[r * 16 + 15], (unsigned char)(values[15] >> 11)) << r;
        for (int i = 0; i < 15; ++i) {
            // The 8-bit value keeps the sign of the wide one and grows with it.
            auto q = (int8_t)narrow[r * 16 + i];
            int32_t v = values[i] >> 10;
            EXPECT_TRUE(v == 0 ? q == 0 : (v > 0) == (q > 0)) << r << " " << i;
        }
    }
}

TEST(VadFeatures, SpeechFramesAreVoicedAndLouderThanTheLeadIn) {
    std::vector<int16_t> pcm = load_pcm("utterance_16k.raw");
    std::vector<unsigned char> f = features_of(pcm, 16000, VAD_MODE_FEATURES_32, 3200);
    auto mean_of = [&](int value, int from, int to) {
        int64_t sum = 0;
        for (int r = from; r < to; ++r) {
            int32_t v;
            std::memcpy(&v, f.data() + r * 64 + value * 4, 4);
            sum += v;
        }
        return sum / (to - from);
    };
    ASSERT_GE(f.size() / 64, 340u);
    // Frames 10..80 are the faint lead-in, 120..320 the phrase.
    EXPECT_GT(mean_of(14, 120, 320), mean_of(14, 10, 80) + 100000);
    EXPECT_GT(mean_of(15, 120, 320), mean_of(15, 10, 80) + 20 * 2048);
}

TEST(VadFeatures, WriteSizesDoNotChangeTheRecords) {
    std::vector<int16_t> pcm = load_pcm("utterance_16k.raw");
    std::vector<unsigned char> reference = features_of(pcm, 16000, VAD_MODE_FEATURES_8, 3200);
    ASSERT_FALSE(reference.empty());
    for (int piece : {160, 799, 4001})
        EXPECT_EQ(features_of(pcm, 16000, VAD_MODE_FEATURES_8, piece), reference) << piece;
    // Without detection value 15 comes from the front end instead.
    EXPECT_NE(features_of(pcm, 16000, VAD_MODE_FEATURES_8, 3200, false), reference);
}

// ---- model verification of candidate segments -----------------------------

namespace {

// A pair of models that tells frames apart by their first value alone:
// +3000 scores +6 nats, -3000 scores -6 (the threshold is about -4.1).
struct SignModels {
    vad_gmm speech{}, nonspeech{};
    vad_models models{&speech, &nonspeech, 0};
    SignModels() {
        for (int m = 0; m < VAD_MIXTURES; ++m) speech.constant[m] = nonspeech.constant[m] = -(1 << 28);
        speech.constant[0] = nonspeech.constant[0] = 0;
        speech.mean[0][0] = 1000;
        nonspeech.mean[0][0] = -1000;
        speech.inv_std[0][0] = nonspeech.inv_std[0][0] = (1 << 26) / 1000;
    }
};

struct Verifier {
    std::unique_ptr<vad_verifier> v = std::make_unique<vad_verifier>();
    SignModels sign;
    Verifier() {
        vad_verify_init(v.get(), 16000);
        v->models = sign.models;
    }
    // Frames 0.. with the given pattern ('s' scores as speech, '.' not).
    void frames(const std::string& pattern) {
        for (size_t f = 0; f < pattern.size(); ++f) {
            int32_t x[VAD_CEPSTRA] = {pattern[f] == 's' ? 3000 : -3000};
            vad_verify_store(v.get(), (int32_t)f, x);
        }
    }
    bool accept(int stage, const std::string& pattern) {
        frames(pattern);
        return vad_verify_accept(v.get(), stage, 0, (int32_t)pattern.size() - 1, (int32_t)pattern.size());
    }
};

std::string pattern(int first_half, int last_half, int half = 10) {
    std::string p(2 * (size_t)half, '.');
    for (int i = 0; i < first_half; ++i) p[(size_t)i] = 's';
    for (int i = 0; i < last_half; ++i) p[(size_t)half + (size_t)i] = 's';
    return p;
}

}  // namespace

TEST(VadVerify, ScoresAreTheLikelihoodRatioWithItsBias) {
    Verifier t;
    int32_t speech[VAD_CEPSTRA] = {3000}, other[VAD_CEPSTRA] = {-3000}, middle[VAD_CEPSTRA] = {0};
    EXPECT_NEAR(vad_verify_score_values(&t.v->models, speech), 6 * 1024, 8);
    EXPECT_NEAR(vad_verify_score_values(&t.v->models, other), -6 * 1024, 8);
    EXPECT_NEAR(vad_verify_score_values(&t.v->models, middle), 0, 8);
    t.v->models.bias = 500;
    EXPECT_NEAR(vad_verify_score_values(&t.v->models, middle), 500, 8);
    // Two equal mixtures of half the weight each add up to the one mixture.
    SignModels halves;
    halves.speech.constant[0] = halves.speech.constant[1] = -710;  // ln 0.5
    for (int i = 0; i < VAD_CEPSTRA; ++i) {
        halves.speech.mean[1][i] = halves.speech.mean[0][i];
        halves.speech.inv_std[1][i] = halves.speech.inv_std[0][i];
    }
    vad_models split{&halves.speech, &halves.nonspeech, 0};
    EXPECT_NEAR(vad_verify_score_values(&split, speech), 6 * 1024, 16);
    // A hundred deviations from both models: no overflow, still ordered.
    int32_t far[VAD_CEPSTRA] = {100000};
    EXPECT_NEAR(vad_verify_score_values(&t.v->models, far), 200 * 1024 + 500, 1024);
}

TEST(VadVerify, AcceptanceCountsTheFirstHalfAndTheLastFrames) {
    struct Case {
        int stage;
        std::string frames;
        bool accept;
    } cases[] = {
        // Outside a segment: 40 % of the last half, or 80 % of the first.
        {0, pattern(0, 4), true},
        {0, pattern(0, 3), false},
        {2, pattern(8, 0), true},
        {2, pattern(7, 3), false},
        // Inside one the halves change roles.
        {1, pattern(4, 0), true},
        {1, pattern(3, 7), false},
        {1, pattern(0, 8), true},
        // From 40 frames on only the last 15 count, not the last half.
        {0, std::string(35, '.') + std::string(6, 's') + std::string(9, '.'), true},
        {0, std::string(35, '.') + std::string(5, 's') + std::string(10, '.'), false},
        {0, std::string(25, '.') + std::string(10, 's') + std::string(15, '.'), false},
    };
    for (const auto& c : cases) {
        Verifier t;
        EXPECT_EQ(t.accept(c.stage, c.frames), c.accept) << c.stage << " " << c.frames;
    }
    // Frames the ring no longer holds are not scored (their slots hold
    // frames 1024 on, which would pass).
    Verifier t;
    t.frames(std::string(1024, '.') + std::string(6, 's'));
    EXPECT_FALSE(vad_verify_accept(t.v.get(), 0, 0, 19, 1030));
    EXPECT_FALSE(vad_verify_accept(t.v.get(), 0, 10, 5, 1030));
    // A frame stored again is scored again.
    EXPECT_TRUE(vad_verify_accept(t.v.get(), 0, 1024, 1029, 1030));
    t.frames(std::string(1030, '.'));
    EXPECT_FALSE(vad_verify_accept(t.v.get(), 0, 1024, 1029, 1030));
}

TEST(VadVerify, MeansBlendInOverFiftyFramesAndCarryAcrossUtterances) {
    Verifier t;
    int32_t stored0[VAD_CEPSTRA];
    std::memcpy(stored0, t.v->stored, sizeof stored0);
    auto utterance = [&](int frames, int32_t value, int32_t* first, int32_t* last) {
        vad_verify_reset(t.v.get());
        int32_t raw[VAD_CEPSTRA], out[VAD_CEPSTRA];
        for (int32_t& r : raw) r = value * 512;
        for (int f = 0; f < frames; ++f) {
            vad_verify_normalise(t.v.get(), raw, out);
            if (f == 0) std::memcpy(first, out, sizeof out);
        }
        std::memcpy(last, out, sizeof out);
    };
    int32_t first[VAD_CEPSTRA], last[VAD_CEPSTRA];
    utterance(51, 1000, first, last);
    for (int i = 0; i < VAD_CEPSTRA; ++i) {
        // Frame 0 weighs the stored means at 13369 / 32768.
        EXPECT_NEAR(first[i], (1000 - stored0[i]) * 13369.0 / 32768, 2) << i;
        EXPECT_EQ(last[i], 0) << i;  // from frame 50 on the utterance's own average
        EXPECT_EQ(t.v->stored[i], stored0[i]) << i;
    }
    // 200 frames leave the stored means; 201 move them a fifth of the way.
    utterance(200, 1000, first, last);
    vad_verify_reset(t.v.get());
    for (int i = 0; i < VAD_CEPSTRA; ++i) EXPECT_EQ(t.v->stored[i], stored0[i]) << i;
    utterance(201, 1000, first, last);
    vad_verify_reset(t.v.get());
    for (int i = 0; i < VAD_CEPSTRA; ++i)
        EXPECT_NEAR(t.v->stored[i], 0.8 * stored0[i] + 200, 2 + std::abs(stored0[i]) * 1e-4) << i;
}

namespace {

// The detector with its defaults (verification on), in a feature mode.
VadRun verified_run(vad_detector* vad, const std::vector<int16_t>& pcm, int piece, bool verify = true) {
    vad_reset(vad);
    vad_set_param(vad, VAD_PARAM_VERIFY, verify ? -1 : 0);
    return feed(
        vad, pcm, [piece] { return piece; }, VAD_MODE_FEATURES_8);
}

}  // namespace

// Held-out sounds (fixtures/make_fixtures): beeps the energy rule takes for
// speech, and a voice of the second synthesiser at 10 dB SNR in street noise.
TEST(VadVerify, LoudBeepsAreTurnedAwayAndHeldOutSpeechIsKept) {
    Detector d(16000);
    std::vector<int16_t> beeps = load_pcm("beeps_16k.raw"), speech = load_pcm("flite_10db_16k.raw");
    ASSERT_FALSE(beeps.empty());
    ASSERT_FALSE(speech.empty());
    VadRun plain = verified_run(d.vad, beeps, 3200, false);
    EXPECT_GE(find_status(plain, VAD_STATUS_SPEECH_START), 0);
    VadRun checked = verified_run(d.vad, beeps, 3200);
    EXPECT_EQ(find_status(checked, VAD_STATUS_SPEECH_START), -1);
    EXPECT_TRUE(checked.segments.empty());

    VadRun kept = verified_run(d.vad, speech, 3200);
    EXPECT_GE(find_status(kept, VAD_STATUS_SPEECH_START), 0);
    EXPECT_FALSE(kept.segments.empty());
    // Audio mode cannot verify: it refuses while verification is on.
    const void* data = nullptr;
    int bytes = 0, status = -1;
    EXPECT_EQ(vad_process(d.vad, VAD_MODE_AUDIO, &data, &bytes, &status), VAD_ERR_ARGUMENT);
}

TEST(VadVerify, DecisionsHoldAcrossWriteSizesOrderAndResets) {
    std::vector<int16_t> beeps = load_pcm("beeps_16k.raw"), speech = load_pcm("flite_10db_16k.raw"),
                         phrase = load_pcm("utterance_16k.raw");
    const std::vector<int16_t>* clips[] = {&beeps, &speech, &phrase};
    std::vector<VadRun> reference;
    for (const auto* clip : clips) {
        Detector fresh(16000);
        reference.push_back(verified_run(fresh.vad, *clip, 3200));
    }
    // One detector, its means adapting from utterance to utterance.
    Detector d(16000);
    int orders[][6] = {{0, 1, 2, 0, 1, 2}, {2, 2, 1, 1, 0, 0}, {1, 0, 2, 0, 2, 1}};
    int pieces[] = {160, 3200, 4001};
    for (int o = 0; o < 3; ++o)
        for (int k = 0; k < 6; ++k) {
            int c = orders[o][k];
            VadRun run = verified_run(d.vad, *clips[c], pieces[(o + k) % 3]);
            EXPECT_EQ(find_status(run, VAD_STATUS_SPEECH_START) >= 0,
                      find_status(reference[c], VAD_STATUS_SPEECH_START) >= 0)
                << "order " << o << " clip " << c;
            EXPECT_EQ(run.segments.size(), reference[c].segments.size()) << "order " << o << " clip " << c;
        }
}

namespace {

// The decider alone, fed a script of frames, one letter each: the letter
// gives the frame's loudness ('q' digital silence, 'm' between the speech
// and the loud threshold, 'l' loud) and, in upper case, that its cepstra
// score as speech with the sign models (lower case: as non-speech).
struct ScriptedDecider {
    std::unique_ptr<vad_decider> d = std::make_unique<vad_decider>();
    Verifier verifier;
    explicit ScriptedDecider(bool verify) {
        vad_decider_init(d.get());
        d->params[VAD_PARAM_VERIFY] = verify ? -1 : 0;
        d->verify = verifier.v.get();
        vad_decider_reset(d.get());
    }
    // Runs one utterance from a reset; gives the first start frame of speech
    // (0: none) and appends each frame's result to `results`.
    int utterance(const std::string& script, std::vector<int>* results = nullptr) {
        vad_decider_reset(d.get());
        int first_start = 0;
        for (char c : script) {
            int amplitude = std::tolower(c) == 'l' ? 8000 : std::tolower(c) == 'm' ? 150 : 0;
            int16_t frame[256];
            for (int i = 0; i < 256; ++i) frame[i] = (int16_t)(i % 2 ? -amplitude : amplitude);
            int32_t cepstra[VAD_CEPSTRA] = {std::isupper((unsigned char)c) ? 3000 : -3000};
            int energy = 0, first = 0, end = 0;
            int result = vad_decider_frame(d.get(), frame, 256, cepstra, &energy, &first, &end);
            if (results) results->push_back(result);
            if (first_start == 0 && first != 0) first_start = first;
        }
        return first_start;
    }
};

std::string repeat(char c, int n) { return std::string((size_t)n, c); }

}  // namespace

// A word of 12 frames (11 loud, the first silent frame ends it) is a pending
// candidate when the models take it for speech by the rule outside a
// segment: the last half counts from 40 %, the first half only from 80 %.
// A longer word 8 frames later then starts the segment 30 frames before the
// short one; a word turned away leaves it 30 frames before the long one.
TEST(VadVerify, AShortWordIsKeptByTheRuleOutsideASegment) {
    struct Case {
        const char* what;
        std::string word;  // the 13 frames verified: 11 loud, 2 silent
        bool verify;
        int start;
    } cases[] = {
        {"last half half speech", "lllllllLLLlqq", true, 20},
        {"first half two thirds speech", "LLLLlllllllqq", true, 40},
        {"first half all speech", "LLLLLLlllllqq", true, 20},
        {"no speech at all", "lllllllllllqq", true, 40},
        {"no speech, unverified", "lllllllllllqq", false, 20},
    };
    for (const auto& c : cases) {
        ScriptedDecider s(c.verify);
        std::string script = repeat('q', 50) + c.word + repeat('q', 7) + repeat('L', 30) + repeat('q', 60);
        EXPECT_EQ(s.utterance(script), c.start) << c.what;
    }
}

// Each utterance starts from a clean machine: a loud sound cut off by the
// end of the first leaves nothing that makes a soft word of the second
// start speech (a soft word alone never does).
TEST(VadVerify, AnUtteranceIsJudgedOnItsOwn) {
    const std::string cut_off = repeat('q', 50) + repeat('l', 12);
    const std::string soft_word = repeat('q', 50) + repeat('M', 25) + repeat('q', 60);
    for (bool verify : {true, false}) {
        ScriptedDecider fresh(verify);
        std::vector<int> alone;
        EXPECT_EQ(fresh.utterance(soft_word, &alone), 0) << verify;
        ScriptedDecider reused(verify);
        reused.utterance(cut_off);
        std::vector<int> after;
        EXPECT_EQ(reused.utterance(soft_word, &after), 0) << verify;
        EXPECT_EQ(after, alone) << verify;
    }
}

// A segment's end starts the machine afresh as well: a soft word after it
// starts no second segment, as it would not at the start of an utterance.
TEST(VadVerify, AfterASegmentEndsASoftWordStartsNothing) {
    for (bool verify : {true, false}) {
        ScriptedDecider s(verify);
        std::vector<int> results;
        s.utterance(repeat('q', 50) + repeat('L', 30) + repeat('q', 80) + repeat('M', 25) + repeat('q', 100), &results);
        EXPECT_EQ(std::count(results.begin(), results.end(), 5), 1) << verify;
    }
}
