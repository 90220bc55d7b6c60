// The detector's calls: the input ring, the frame loop over it, the actions
// on the decider's results and the audio handed back from the start of speech.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "speech/vsc/audio/vad_records.h"

namespace {

constexpr int kRingMask = VAD_RING_SAMPLES - 1;

// The mask also handles a write index that has wrapped: write 10 and read 32760 differ by -32750,
// which masks to 18. Equal indices mean an empty ring, so it takes at most 32767 samples.
int held(const vad_detector* v) { return (v->write_index - v->read_index) & kRingMask; }

// Takes an absolute sample position; this matches the ring indices because totals and indices
// restart at zero together. Position 32760 with a count of 20 copies 8 samples from the end and 12
// from the beginning.
void copy_from_ring(const vad_detector* v, int64_t from, int count, int16_t* out) {
    int index = (int)(from & kRingMask);
    int first = std::min(count, VAD_RING_SAMPLES - index);
    std::memcpy(out, v->ring + index, (size_t)first * 2);
    if (count > first) std::memcpy(out + first, v->ring, (size_t)(count - first) * 2);
}

int volume_level(const int16_t* samples, int count) {
    if (count <= 0) return 0;
    uint64_t sum = 0;
    for (int i = 0; i < count; ++i) {
        int32_t s = samples[i] >> 2;
        sum += (uint64_t)((s * s + 8) >> 4);
    }
    uint64_t mean = sum / (uint64_t)count;
    // A mean below 256 is level 0. A constant sample of 255 gives 63 squared, then 248, and stays
    // at 0; 256 gives exactly 256 and goes to the logarithm.
    return mean < 256 ? 0 : vad_ln_level((mean + 1) / 64);
}

void append_segment(vad_detector* v, int first, int end) {
    // When the table is full further segments are not listed, but detection goes on.
    if (v->segment_count >= VAD_MAX_SEGMENTS) return;
    v->segments[2 * v->segment_count] = first;
    v->segments[2 * v->segment_count + 1] = end;
    ++v->segment_count;
}

bool detecting(const vad_detector* v) { return v->detect != 0; }

// Audio mode: what lies between the start of speech (less the lead-in the
// decider kept) and the write position, or the end of speech once known.
void deliver_audio(vad_detector* v, const void** data, int* bytes) {
    *data = v->output;
    *bytes = 0;
    // With detection off the latest write is handed back as it is. Clearing last_write makes a
    // second call without new samples return none.
    if (!detecting(v)) {
        int count = std::min(v->last_write, (int)std::min<int64_t>(v->written_total, VAD_RING_SAMPLES - 1));
        copy_from_ring(v, v->written_total - count, count, v->output);
        *bytes = count * 2;
        v->last_write = 0;
        return;
    }
    // Frame 0 can stand for no start because the decider reports no start below frame 1.
    if (v->speech_start_frame == 0) return;
    int64_t limit;
    // Tested before the end of speech, so a start and an end found in the same call still deliver
    // the audio. Start frame 120 at 16 kHz becomes sample 19200.
    if (v->start_to_deliver) {
        v->output_from = (int64_t)v->speech_start_frame * v->hop;
        limit = v->written_total;
        v->start_to_deliver = 0;
    } else if (v->in_speech) {
        limit = v->written_total;
    } else if (v->speech_ended) {
        if (v->speech_end_frame == 0) return;
        limit = (int64_t)v->speech_end_frame * v->hop;
    } else {
        return;
    }
    // Never past what was written, never older than the ring still holds,
    // never more than the output buffer takes.
    limit = std::min(limit, v->written_total);
    int64_t from = std::max(v->output_from, v->written_total - (VAD_RING_SAMPLES - 1));
    if (limit > from) {
        int count = (int)std::min<int64_t>(limit - from, VAD_RING_SAMPLES);
        copy_from_ring(v, from, count, v->output);
        *bytes = count * 2;
    }
    // Everything written counts as handled, so the next call continues with newer samples and does
    // not repeat any.
    v->output_from = std::max(v->output_from, v->written_total);
}

struct Compand {
    uint32_t value[4096];  // 2^28 ln(1 + m / 32)
    Compand() {
        // The table is built on the first call of quantise; later calls only read it.
        for (int m = 0; m < 4096; ++m) value[m] = (uint32_t)std::llround(268435456.0 * std::log(1.0 + m / 32.0));
    }
};

// Compresses a value logarithmically into a signed byte, with the same magnitude for both signs.
// For index 0, 32768 shifts to 32, the table gives ln 2 as 11356 after its shift, and the result
// is 24. The largest magnitude would give 172, hence the cap at 127.
int8_t quantise(int32_t v, int i) {
    static const Compand compand;
    static const int32_t kScale[15] = {9075, 9075, 9075, 9075, 9075, 8712, 8712, 8712,
                                       8712, 9075, 9075, 9075, 8420, 7971, 8420};
    int32_t shifted = v >> 10;
    int32_t m = std::min(std::abs(shifted), 4095);
    int64_t q = std::min<int64_t>(((int64_t)(compand.value[m] >> 14) * kScale[i]) >> 22, 127);
    return (int8_t)(shifted < 0 ? -q : q);
}

// Feature modes: every frame both the front end and the pitch tracker have
// finished, in order, as 16 values (mode 1: 32-bit each; mode 2: bytes).
int emit_features(vad_detector* v, int mode, const void** data, int* bytes) {
    v->feature_fill = 0;
    int record = mode == VAD_MODE_FEATURES_32 ? 64 : 16;
    // The two trackers fill different values of the same record, so a frame is complete only when
    // the slower one has finished it.
    int32_t ready = std::min(v->frontend->normalised, v->pitch->decided);
    int code = VAD_OK;
    while (v->features_emitted < ready) {
        // A full buffer ends the call with the records that fit; features_emitted has counted only
        // those, so the next call takes up the rest.
        if (v->feature_fill + record > VAD_FEATURE_BYTES) {
            code = VAD_ERR_FEATURE_FULL;
            break;
        }
        const int32_t* f = v->features[v->features_emitted & (VAD_FEATURE_RING - 1)];
        unsigned char* out = v->feature_out + v->feature_fill;
        if (mode == VAD_MODE_FEATURES_32) {
            std::memcpy(out, f, 64);
        } else {
            for (int i = 0; i < 15; ++i) out[i] = (unsigned char)quantise(f[i], i);
            // Log energy comes in 1/2048 dB, and the shift leaves whole decibels: 118545 becomes
            // 57.
            out[15] = (unsigned char)(f[15] >> 11);
        }
        v->feature_fill += record;
        ++v->features_emitted;
    }
    *data = v->feature_out;
    *bytes = v->feature_fill;
    // An empty result has its own code, which is normal while the first frames are still within
    // the feature delay.
    if (code == VAD_OK && v->feature_fill == 0) return VAD_ERR_NO_FEATURES;
    return code;
}

}  // namespace

size_t vad_record_size() { return sizeof(vad_detector); }

// Builds the detector inside the caller's block. The handle is written only on success, and the
// block must outlive it because everything the detector uses lies there.
int vad_create(vad_detector** out, vad_arena* arena, int sample_rate) {
    if (!out) return VAD_ERR_ARGUMENT;
    if (sample_rate != 8000 && sample_rate != 16000) return VAD_ERR_ARGUMENT;
    void* record = nullptr;
    int ret = vad_arena_init(&record, sizeof(vad_detector), arena);
    if (ret != VAD_OK) return ret;
    auto* v = static_cast<vad_detector*>(record);
    v->rate = sample_rate;
    // A frame is 50 ms and the hop 10 ms, so consecutive frames share 40 ms. Both lengths exceed
    // the 256 samples the decider needs.
    v->frame_len = sample_rate == 16000 ? 800 : 400;
    v->hop = sample_rate / 100;
    v->history = 1024;
    vad_decider_init(&v->decider);
    vad_arena_state* a = &v->arena;
    v->decider.ns = static_cast<vad_noise_suppressor*>(vad_arena_alloc(a, nullptr, sizeof(vad_noise_suppressor)));
    v->decider.verify = static_cast<vad_verifier*>(vad_arena_alloc(a, nullptr, sizeof(vad_verifier)));
    v->segments = static_cast<int32_t*>(vad_arena_alloc(a, nullptr, VAD_MAX_SEGMENTS * 2 * sizeof(int32_t)));
    v->ring = static_cast<int16_t*>(vad_arena_alloc(a, nullptr, VAD_RING_SAMPLES * 2));
    v->output = static_cast<int16_t*>(vad_arena_alloc(a, nullptr, VAD_RING_SAMPLES * 2));
    v->frame = static_cast<int16_t*>(vad_arena_alloc(a, nullptr, (size_t)v->frame_len * 2));
    v->frontend = static_cast<vad_frontend*>(vad_arena_alloc(a, nullptr, sizeof(vad_frontend)));
    v->pitch = static_cast<vad_pitch_tracker*>(vad_arena_alloc(a, nullptr, sizeof(vad_pitch_tracker)));
    v->features = static_cast<int32_t(*)[VAD_FEATURE_VALUES]>(
        vad_arena_alloc(a, nullptr, sizeof(int32_t) * VAD_FEATURE_VALUES * VAD_FEATURE_RING));
    v->feature_out = static_cast<unsigned char*>(vad_arena_alloc(a, nullptr, VAD_FEATURE_BYTES));
    // One check covers all allocations, since a failed one leaves its pointer null and none of the
    // blocks is used before this point.
    if (!v->decider.ns || !v->decider.verify || !v->segments || !v->ring || !v->output || !v->frame || !v->frontend ||
        !v->pitch || !v->features || !v->feature_out)
        return VAD_ERR_NO_MEMORY;
    vad_frontend_init(v->frontend, sample_rate);
    vad_pitch_init(v->pitch, sample_rate);
    vad_verify_init(v->decider.verify, sample_rate);
    v->detect = -1;
    // Must come after the allocations: the arena does not clear its blocks, and the reset reaches
    // the sub-modules through these pointers.
    vad_reset(v);
    *out = v;
    return VAD_OK;
}

int vad_destroy(vad_detector* v) {
    if (!v) return VAD_ERR_ARGUMENT;
    // In the reverse order of creation: the arena is a stack.
    vad_arena_free(&v->arena, v->feature_out);
    vad_arena_free(&v->arena, v->features);
    vad_arena_free(&v->arena, v->pitch);
    vad_arena_free(&v->arena, v->frontend);
    vad_arena_free(&v->arena, v->frame);
    vad_arena_free(&v->arena, v->output);
    vad_arena_free(&v->arena, v->ring);
    vad_arena_free(&v->arena, v->segments);
    vad_arena_free(&v->arena, v->decider.verify);
    vad_arena_free(&v->arena, v->decider.ns);
    // Null pointers make a second destroy harmless, as the arena refuses a null block, and let
    // vad_reset skip the sub-modules.
    v->frame = v->output = v->ring = nullptr;
    v->feature_out = nullptr;
    v->features = nullptr;
    v->frontend = nullptr;
    v->pitch = nullptr;
    v->segments = nullptr;
    v->decider.ns = nullptr;
    v->decider.verify = nullptr;
    return VAD_OK;
}

// Starts a new session with the same buffers and parameters, and opens the input again after it
// was closed.
int vad_reset(vad_detector* v) {
    if (!v) return VAD_ERR_ARGUMENT;
    v->read_index = v->write_index = 0;
    v->written_total = v->read_total = v->output_from = 0;
    v->last_write = 0;
    v->speech_start_frame = v->speech_end_frame = 0;
    v->start_to_deliver = v->in_speech = v->speech_ended = v->input_closed = 0;
    v->frames = 0;
    v->segment_count = 0;
    v->features_emitted = 0;
    v->feature_fill = 0;
    vad_decider_reset(&v->decider);
    if (v->frontend) vad_frontend_reset(v->frontend);
    if (v->pitch) vad_pitch_reset(v->pitch);
    return VAD_OK;
}

int vad_write(vad_detector* v, const int16_t* samples, int count, int* volume) {
    if (!v || !samples || !volume || count < 0) return VAD_ERR_ARGUMENT;
    if (v->input_closed) return VAD_ERR_INPUT_CLOSED;
    *volume = 0;
    if (count == 1) {
        int next = (v->write_index + 1) & kRingMask;
        if (next == v->read_index) return VAD_ERR_RING_FULL;
        v->ring[v->write_index] = samples[0];
        v->write_index = next;
        ++v->written_total;
        v->last_write = 1;
        return VAD_OK;
    }
    // A write is taken whole or not at all; on a full ring the caller must run vad_process and
    // offer the same samples again.
    if (held(v) + count > VAD_RING_SAMPLES - 1) return VAD_ERR_RING_FULL;
    int first = std::min(count, VAD_RING_SAMPLES - v->write_index);
    std::memcpy(v->ring + v->write_index, samples, (size_t)first * 2);
    if (count > first) std::memcpy(v->ring, samples + first, (size_t)(count - first) * 2);
    v->write_index = (v->write_index + count) & kRingMask;
    v->written_total += count;
    // Holds the latest write only. With detection off the audio handed back comes from this count,
    // so each write needs its own vad_process call.
    v->last_write = count;
    *volume = volume_level(samples, count);
    return VAD_OK;
}

int vad_end_input(vad_detector* v) {
    if (!v) return VAD_ERR_ARGUMENT;
    if (v->input_closed) return VAD_ERR_INPUT_CLOSED;
    // Samples already in the ring can still be processed; closing also lets the next vad_process
    // finish an open segment and flush delayed features.
    v->input_closed = 1;
    return VAD_OK;
}

int vad_set_param(vad_detector* v, int id, int value) {
    if (!v) return VAD_ERR_ARGUMENT;
    if (id < 0 || id > 6) return VAD_ERR_PARAM_ID;
    // The switch is kept twice: vad_process reads this copy, and the decider's array holds the
    // same value.
    if (id == VAD_PARAM_DETECT) v->detect = value;
    v->decider.params[id] = value;
    return VAD_OK;
}

int vad_process(vad_detector* v, int mode, const void** data, int* bytes, int* status) {
    if (!v || !data || !bytes || !status) return VAD_ERR_ARGUMENT;
    if (mode < VAD_MODE_AUDIO || mode > VAD_MODE_FEATURES_8) return VAD_ERR_ARGUMENT;
    // Verification is on by default, so a caller using audio mode with detection must first set
    // parameter 6 to zero.
    bool verify = detecting(v) && v->decider.params[VAD_PARAM_VERIFY] != 0;
    // Verification scores the cepstra, which only the feature modes compute.
    if (mode == VAD_MODE_AUDIO && verify) return VAD_ERR_ARGUMENT;
    bool features = mode != VAD_MODE_AUDIO;
    *data = nullptr;
    *bytes = 0;
    bool stop = false;
    // A frame needs frame_len samples but uses up only one hop. At 16 kHz, 960 held samples give
    // two frames and leave 640 for the next call.
    while (!stop && held(v) >= v->frame_len) {
        copy_from_ring(v, v->read_total, v->frame_len, v->frame);
        v->read_index = (v->read_index + v->hop) & kRingMask;
        v->read_total += v->hop;
        int32_t front_energy = 0;
        int32_t raw[VAD_CEPSTRA], cepstra[VAD_CEPSTRA];
        if (features) {
            // Features are computed before the decision because verification needs this frame's
            // cepstra.
            vad_pitch_frame(v->pitch, v->frame, v->frame_len, v->rate, v->features);
            front_energy = vad_frontend_frame(v->frontend, v->frame, v->features, raw);
            if (verify) vad_verify_normalise(v->decider.verify, raw, cepstra);
        }
        if (detecting(v)) {
            int energy = 0, first = 0, end = 0;
            int result = vad_decider_frame(&v->decider, v->frame, v->frame_len, verify ? cepstra : nullptr, &energy,
                                           &first, &end);
            switch (result) {
                case 8:
                    // The end of speech closes the input from inside: the loop stops with later
                    // samples still in the ring, and vad_write refuses more until a reset.
                    v->input_closed = 1;
                    v->in_speech = 0;
                    v->speech_ended = 1;
                    v->speech_end_frame = end;
                    *status = VAD_STATUS_SPEECH_END;
                    stop = true;
                    break;
                case 9: v->input_closed = 1; break;
                case 6:
                case 7: append_segment(v, first, end); break;
                case 5:
                    // Later segments raise result 5 again, but in_speech holds until speech ends,
                    // so the caller sees one start.
                    if (!v->in_speech) {
                        v->speech_start_frame = first;
                        v->start_to_deliver = 1;
                        v->in_speech = 1;
                        *status = VAD_STATUS_SPEECH_START;
                    }
                    break;
                case 10: *status = VAD_STATUS_START_TIMEOUT; break;
                case 12: *status = VAD_STATUS_DURATION_LIMIT; break;
                default: break;
            }
        }
        if (features) {
            const vad_decider& d = v->decider;
            // Slot 15 is filled after the decision because the decider computes the log energy it
            // takes; written has already moved on, hence the minus one.
            v->features[v->frames & (VAD_FEATURE_RING - 1)][15] =
                detecting(v) ? d.energy[(d.written - 1) & 1023] : front_energy;
        }
        ++v->frames;
    }
    // Closes a segment still open when the input ends. After result 8 in the loop no segment is
    // open, so vad_decider_final returns 0 and nothing is listed twice.
    if (v->input_closed && detecting(v)) {
        int first = 0, end = 0;
        int result = vad_decider_final(&v->decider, &first, &end);
        if (result == 8 || result == 9) {
            append_segment(v, first, end);
            v->speech_end_frame = end;
        }
    }
    if (!features) {
        deliver_audio(v, data, bytes);
        return VAD_OK;
    }
    // Feature frames lag behind the input; without the flush the last ones would not be emitted.
    if (v->input_closed) {
        vad_frontend_flush(v->frontend, v->features);
        vad_pitch_flush(v->pitch, v->features);
    }
    return emit_features(v, mode, data, bytes);
}

int vad_segment_count(const vad_detector* v) { return v ? v->segment_count : 0; }

int vad_segment(const vad_detector* v, int index, int* start_frame, int* end_frame) {
    // Segments lie in one flat array as pairs of start and end, so the index must be checked
    // against the number of pairs.
    if (!v || !start_frame || !end_frame || index < 0 || index >= v->segment_count) return VAD_ERR_ARGUMENT;
    *start_frame = v->segments[2 * index];
    *end_frame = v->segments[2 * index + 1];
    return VAD_OK;
}

int vad_frame_count(const vad_detector* v) { return v ? v->frames : 0; }
