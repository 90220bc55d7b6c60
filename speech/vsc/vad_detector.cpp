// The detector's calls: the input ring, the frame loop over it, the actions
// on the decider's results and the audio handed back from the start of speech.
#include <algorithm>
#include <cstring>

#include "speech/vsc/vad_records.h"

namespace {

// Samples enter a ring through vad_write, and vad_process reads them in overlapping frames, turns
// the decider's results into state and then hands out audio. Ring indices wrap under this mask,
// which needs a power-of-two size, while written_total and read_total count on from the last
// reset. Each index must advance together with its total, because audio is copied out by absolute
// position. Samples already read stay available for delivery until new ones overwrite them.
constexpr int kRingMask = VAD_RING_SAMPLES - 1;

// The mask also corrects a wrapped difference: write index 10 and read index VAD_RING_SAMPLES - 5
// give 15. Equal indices mean empty, so the ring holds at most VAD_RING_SAMPLES - 1.
int held(const vad_detector* v) { return (v->write_index - v->read_index) & kRingMask; }

// `from` is an absolute sample position, not an index. The caller makes sure that the range is
// still in the ring; a range crossing the ring's end is copied in two parts.
void copy_from_ring(const vad_detector* v, int64_t from, int count, int16_t* out) {
    int index = (int)(from & kRingMask);
    int first = std::min(count, VAD_RING_SAMPLES - index);
    std::memcpy(out, v->ring + index, (size_t)first * 2);
    if (count > first) std::memcpy(out + first, v->ring, (size_t)(count - first) * 2);
}

// Averages roughly sample squared / 256, and reports 0 for a mean under 256. A constant 252 gives
// 63 * 63 = 3969, rounded to 248, so 0; a constant 256 gives a mean of 256 and takes
// vad_ln_level(4).
int volume_level(const int16_t* samples, int count) {
    if (count <= 0) return 0;
    uint64_t sum = 0;
    for (int i = 0; i < count; ++i) {
        int32_t s = samples[i] >> 2;
        sum += (uint64_t)((s * s + 8) >> 4);
    }
    uint64_t mean = sum / (uint64_t)count;
    return mean < 256 ? 0 : vad_ln_level((mean + 1) / 64);
}

// Segments are stored as start and end pairs; once the table is full, further ones are dropped
// silently.
void append_segment(vad_detector* v, int first, int end) {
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
    // With detection off, only the latest write is handed back, and only once, since last_write is
    // then cleared.
    if (!detecting(v)) {
        int count = std::min(v->last_write, (int)std::min<int64_t>(v->written_total, VAD_RING_SAMPLES - 1));
        copy_from_ring(v, v->written_total - count, count, v->output);
        *bytes = count * 2;
        v->last_write = 0;
        return;
    }
    // Frame 0 stands for "no start known yet".
    if (v->speech_start_frame == 0) return;
    int64_t limit;
    if (v->start_to_deliver) {
        // Frames become samples through the hop: at 16000 Hz, frame 30 starts at sample 4800.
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
    // If delivery has fallen behind by more than the ring holds, the overwritten samples are
    // skipped.
    int64_t from = std::max(v->output_from, v->written_total - (VAD_RING_SAMPLES - 1));
    if (limit > from) {
        int count = (int)std::min<int64_t>(limit - from, VAD_RING_SAMPLES);
        copy_from_ring(v, from, count, v->output);
        *bytes = count * 2;
    }
    // The position moves to the write position even when the end of speech cut the copy short, so
    // a repeated call delivers nothing twice and no audio from after the end.
    v->output_from = std::max(v->output_from, v->written_total);
}

}  // namespace

size_t vad_record_size() { return sizeof(vad_detector); }

// Takes the record and its five buffers from the arena; `*out` is set only on success. Both rates
// give frames of 50 ms and a hop of 10 ms, so neighbouring frames share 40 ms.
int vad_create(vad_detector** out, vad_arena* arena, int sample_rate) {
    if (!out) return VAD_ERR_ARGUMENT;
    if (sample_rate != 8000 && sample_rate != 16000) return VAD_ERR_ARGUMENT;
    void* record = nullptr;
    int ret = vad_arena_init(&record, sizeof(vad_detector), arena);
    if (ret != VAD_OK) return ret;
    auto* v = static_cast<vad_detector*>(record);
    v->rate = sample_rate;
    v->frame_len = sample_rate == 16000 ? 800 : 400;
    v->hop = sample_rate / 100;
    v->history = 1024;
    vad_decider_init(&v->decider);
    vad_arena_state* a = &v->arena;
    v->decider.ns = static_cast<vad_noise_suppressor*>(vad_arena_alloc(a, nullptr, sizeof(vad_noise_suppressor)));
    v->segments = static_cast<int32_t*>(vad_arena_alloc(a, nullptr, VAD_MAX_SEGMENTS * 2 * sizeof(int32_t)));
    v->ring = static_cast<int16_t*>(vad_arena_alloc(a, nullptr, VAD_RING_SAMPLES * 2));
    v->output = static_cast<int16_t*>(vad_arena_alloc(a, nullptr, VAD_RING_SAMPLES * 2));
    v->frame = static_cast<int16_t*>(vad_arena_alloc(a, nullptr, (size_t)v->frame_len * 2));
    if (!v->decider.ns || !v->segments || !v->ring || !v->output || !v->frame) return VAD_ERR_NO_MEMORY;
    v->detect = -1;
    vad_reset(v);
    *out = v;
    return VAD_OK;
}

// The record itself is not released here, only its buffers.
int vad_destroy(vad_detector* v) {
    if (!v) return VAD_ERR_ARGUMENT;
    // In the reverse order of creation: the arena is a stack.
    vad_arena_free(&v->arena, v->frame);
    vad_arena_free(&v->arena, v->output);
    vad_arena_free(&v->arena, v->ring);
    vad_arena_free(&v->arena, v->segments);
    vad_arena_free(&v->arena, v->decider.ns);
    v->frame = v->output = v->ring = nullptr;
    v->segments = nullptr;
    v->decider.ns = nullptr;
    return VAD_OK;
}

// Also reopens a closed input. The rate, the detection switch and the buffers stay as they are.
int vad_reset(vad_detector* v) {
    if (!v) return VAD_ERR_ARGUMENT;
    v->read_index = v->write_index = 0;
    v->written_total = v->read_total = v->output_from = 0;
    v->last_write = 0;
    v->speech_start_frame = v->speech_end_frame = 0;
    v->start_to_deliver = v->in_speech = v->speech_ended = v->input_closed = 0;
    v->frames = 0;
    v->segment_count = 0;
    vad_decider_reset(&v->decider);
    return VAD_OK;
}

// All or nothing: a block that does not fit leaves the ring unchanged. Once the input is closed,
// by vad_end_input or by the decider, writes fail until vad_reset.
int vad_write(vad_detector* v, const int16_t* samples, int count, int* volume) {
    if (!v || !samples || !volume || count < 0) return VAD_ERR_ARGUMENT;
    if (v->input_closed) return VAD_ERR_INPUT_CLOSED;
    *volume = 0;
    // A single sample skips the level computation, so its volume stays 0.
    if (count == 1) {
        int next = (v->write_index + 1) & kRingMask;
        if (next == v->read_index) return VAD_ERR_RING_FULL;
        v->ring[v->write_index] = samples[0];
        v->write_index = next;
        ++v->written_total;
        v->last_write = 1;
        return VAD_OK;
    }
    if (held(v) + count > VAD_RING_SAMPLES - 1) return VAD_ERR_RING_FULL;
    int first = std::min(count, VAD_RING_SAMPLES - v->write_index);
    std::memcpy(v->ring + v->write_index, samples, (size_t)first * 2);
    if (count > first) std::memcpy(v->ring, samples + first, (size_t)(count - first) * 2);
    v->write_index = (v->write_index + count) & kRingMask;
    v->written_total += count;
    v->last_write = count;
    *volume = volume_level(samples, count);
    return VAD_OK;
}

// Only marks the end; the closing decision is taken in the next vad_process.
int vad_end_input(vad_detector* v) {
    if (!v) return VAD_ERR_ARGUMENT;
    if (v->input_closed) return VAD_ERR_INPUT_CLOSED;
    v->input_closed = 1;
    return VAD_OK;
}

int vad_set_param(vad_detector* v, int id, int value) {
    if (!v) return VAD_ERR_ARGUMENT;
    if (id < 0 || id > 6) return VAD_ERR_PARAM_ID;
    // The switch is kept here as well because the frame loop and the delivery read it; nonzero
    // means on.
    if (id == VAD_PARAM_DETECT) v->detect = value;
    v->decider.params[id] = value;
    return VAD_OK;
}

// `*status` is written only when an event occurs, so the caller must preset it; with several
// events in one call the last one wins. `*data` points into the detector's own buffer, which the
// next call overwrites.
int vad_process(vad_detector* v, int mode, const void** data, int* bytes, int* status) {
    if (!v || !data || !bytes || !status) return VAD_ERR_ARGUMENT;
    // Feature records need the cepstral front end, which this detector does
    // not carry; audio mode needs model verification off.
    if (mode != VAD_MODE_AUDIO) return VAD_ERR_ARGUMENT;
    if (detecting(v) && v->decider.params[VAD_PARAM_VERIFY] != 0) return VAD_ERR_ARGUMENT;
    *data = nullptr;
    *bytes = 0;
    bool stop = false;
    // Stops when less than a frame is left. At 16000 Hz, 1600 samples give six frames and leave
    // 640 for the next call.
    while (!stop && held(v) >= v->frame_len) {
        copy_from_ring(v, v->read_total, v->frame_len, v->frame);
        v->read_index = (v->read_index + v->hop) & kRingMask;
        v->read_total += v->hop;
        if (detecting(v)) {
            int energy = 0, first = 0, end = 0;
            int result = vad_decider_frame(&v->decider, v->frame, v->frame_len, &energy, &first, &end);
            switch (result) {
                // End of speech closes the input and leaves the loop at once, with later frames
                // still unread.
                case 8:
                    v->input_closed = 1;
                    v->in_speech = 0;
                    v->speech_ended = 1;
                    v->speech_end_frame = end;
                    *status = VAD_STATUS_SPEECH_END;
                    stop = true;
                    break;
                // Closes the input too, but the frames already in the ring are still processed.
                case 9: v->input_closed = 1; break;
                case 6:
                case 7: append_segment(v, first, end); break;
                case 5:
                    // Only the first such result of an utterance sets the start; repeats must not
                    // move it or restart delivery.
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
        ++v->frames;
    }
    // Also reached in the same call in which the decider closed the input, and again on every
    // later call until a reset.
    if (v->input_closed && detecting(v)) {
        int first = 0, end = 0;
        int result = vad_decider_final(&v->decider, &first, &end);
        if (result == 8 || result == 9) {
            append_segment(v, first, end);
            v->speech_end_frame = end;
        }
    }
    // Comes after the loop so that a start or end found in this call already shapes what is
    // delivered.
    deliver_audio(v, data, bytes);
    return VAD_OK;
}

int vad_segment_count(const vad_detector* v) { return v ? v->segment_count : 0; }

// Bounds are frame numbers; multiplied by the hop they give sample positions.
int vad_segment(const vad_detector* v, int index, int* start_frame, int* end_frame) {
    if (!v || !start_frame || !end_frame || index < 0 || index >= v->segment_count) return VAD_ERR_ARGUMENT;
    *start_frame = v->segments[2 * index];
    *end_frame = v->segments[2 * index + 1];
    return VAD_OK;
}

// Frames read since the last reset, counted with detection off as well.
int vad_frame_count(const vad_detector* v) { return v ? v->frames : 0; }
