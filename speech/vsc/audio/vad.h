// End-point detector of the speech client library. It cuts 16-bit PCM into
// 10 ms frames, learns a noise floor and four energy thresholds from the
// first half second, runs a four-state machine over the frame energies,
// groups speech frames into segments and reports when speech starts, when it
// has ended and when none came in time. In audio mode it hands back the audio
// from shortly before the start of speech onward; in the feature modes it
// hands back a record of 16 values a frame (12 cepstra and c0, pitch,
// voicing, log energy), each frame 50 frames after it came in (all of them
// once the input is closed). Model verification of segments (parameter 6)
// scores candidate segments with a speech and a non-speech model of the
// cepstra; it needs the feature modes, so audio mode refuses it while
// detecting.
//
// All memory comes from one block the caller owns (`vad_arena`); the detector
// record sits at its start and the rest is used as a stack. Integer arithmetic
// only; nothing is logged and nothing is locked: a detector belongs to the one
// thread that writes a session's audio.
#pragma once

#include <cstddef>
#include <cstdint>

// The caller's block.
struct vad_arena {
    void* start;
    size_t size;
};

struct vad_detector;
struct vad_arena_state;

// Results of every call.
enum vad_code {
    VAD_OK = 0,
    VAD_ERR_NO_ARENA = 1,
    VAD_ERR_ARGUMENT = 2,
    VAD_ERR_FEATURE_FULL = 4,
    VAD_ERR_RING_FULL = 5,
    VAD_ERR_INPUT_CLOSED = 6,
    VAD_ERR_NO_FEATURES = 7,
    VAD_ERR_PARAM_ID = 9,
    VAD_ERR_NO_MEMORY = 10,
};

// What vad_process writes into the caller's status (left alone otherwise).
enum vad_status {
    VAD_STATUS_SPEECH_START = 0,
    VAD_STATUS_SPEECH_END = 1,
    VAD_STATUS_START_TIMEOUT = 2,
    VAD_STATUS_DURATION_LIMIT = 3,
};

enum vad_mode { VAD_MODE_AUDIO = 0, VAD_MODE_FEATURES_32 = 1, VAD_MODE_FEATURES_8 = 2 };

// Parameter ids of vad_set_param.
enum vad_param {
    VAD_PARAM_DETECT = 0,          // non-zero: detection on (default -1)
    VAD_PARAM_START_TIMEOUT = 1,   // ms without a speech start before status 2 (10000)
    VAD_PARAM_CLOSE_DELAY = 2,     // ms after a segment ends before it is listed (400)
    VAD_PARAM_SPEECH_TAIL = 3,     // ms after the last segment before speech has ended (1800)
    VAD_PARAM_ENERGY_MODE = 4,     // 1 noise-suppressed, 2 band-filtered, else plain (0)
    VAD_PARAM_DURATION_LIMIT = 5,  // ms of speech before status 3, -1 none (-1)
    VAD_PARAM_VERIFY = 6,          // model verification of segments (-1, on)
};

#define VAD_RING_SAMPLES 32768
#define VAD_MAX_SEGMENTS 1000

// The bytes the detector record takes at the start of the arena (this build's
// own record size); an arena must hold it plus the detector's blocks.
size_t vad_record_size();

int vad_create(vad_detector** out, vad_arena* arena, int sample_rate);
int vad_destroy(vad_detector* vad);
int vad_reset(vad_detector* vad);
// Appends samples to the input ring; *volume gets a level 0..9 of them.
int vad_write(vad_detector* vad, const int16_t* samples, int count, int* volume);
int vad_end_input(vad_detector* vad);
// Processes every whole frame in the ring. *data/*bytes give the audio to
// keep (audio mode) or the feature records (mode 1: 16 signed 32-bit values a
// frame, mode 2: 16 bytes), pointing into the detector until the next call.
int vad_process(vad_detector* vad, int mode, const void** data, int* bytes, int* status);
int vad_set_param(vad_detector* vad, int id, int value);

// Segments found so far (start and end frames), for callers that want them.
int vad_segment_count(const vad_detector* vad);
int vad_segment(const vad_detector* vad, int index, int* start_frame, int* end_frame);
// Frames taken from the ring since the last reset.
int vad_frame_count(const vad_detector* vad);

// The arena as a stack: vad_arena_init places a zeroed record of
// record_size bytes (which begins with the arena bookkeeping) at the aligned
// start; alloc puts a block on top (or grows the top block in place);
// free takes the top block off.
int vad_arena_init(void** record, size_t record_size, vad_arena* arena);
void* vad_arena_alloc(vad_arena_state* arena, void* grow, size_t size);
int vad_arena_free(vad_arena_state* arena, void* block);
