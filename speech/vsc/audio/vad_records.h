// Records of the end-point detector, shared by its files. Only the detector
// uses them; callers see vad.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "speech/vsc/audio/vad.h"

// Arena bookkeeping; the first member of the detector record.
struct vad_block {
    char* data_start;
    char* data_end;
    vad_block* next;
    vad_block* prev;
};

struct vad_arena_state {
    char* record_end;
    size_t remaining;
    char* block_end;
    vad_block* first;
    vad_block* top;
};

#define VAD_NS_BINS 129
#define VAD_NS_SUBWINDOWS 5

// Noise suppressor (energy mode 1): minima-controlled noise estimate and a
// presence-weighted log-spectral amplitude gain, per FFT bin.
struct vad_noise_suppressor {
    int64_t noise[VAD_NS_BINS];   // noise power estimate
    int64_t smooth[VAD_NS_BINS];  // first-iteration smoothed power
    int64_t min1[VAD_NS_BINS];
    int64_t tmp1[VAD_NS_BINS];
    int64_t sub1[VAD_NS_SUBWINDOWS][VAD_NS_BINS];
    int64_t smooth2[VAD_NS_BINS];  // second iteration (speech excluded)
    int64_t min2[VAD_NS_BINS];
    int64_t tmp2[VAD_NS_BINS];
    int64_t sub2[VAD_NS_SUBWINDOWS][VAD_NS_BINS];
    int32_t prev_snr[VAD_NS_BINS];  // last frame's gain² × posterior ratio, Q10
    int32_t frames;
    int32_t sub_frames;
    int32_t sub_index;
    int32_t sub_filled;
};

struct vad_band_filter {
    int32_t w1, w2;  // second-order section
    int32_t u1;      // first-order section, also the previous output
};

#define VAD_CEPSTRA 13
#define VAD_FEATURE_VALUES 16
#define VAD_FEATURE_RING 1024  // frames whose features wait to be handed out
#define VAD_FEATURE_BYTES 32768

// Cepstral front end (feature modes): per frame 12 cepstra and c0 over 24
// triangular bands, normalised by running means 50 frames later.
struct vad_frontend {
    int32_t window_len, fft_len;
    int16_t hamming[400];       // Q15
    int16_t band_of_bin[257];   // the lower of the two bands a bin feeds (-1: none)
    int16_t share_of_bin[257];  // Q15 share of the lower band
    int64_t initial_means[VAD_CEPSTRA];
    int64_t means[VAD_CEPSTRA];
    int64_t deviation[VAD_CEPSTRA];  // accumulated, scaled down by 2^9
    int32_t seen;                    // frames since the reset
    int32_t normalised;              // frames normalised
};

#define VAD_PITCH_BANDS 26
#define VAD_PITCH_RING 150
#define VAD_PITCH_CANDIDATES 176
#define VAD_PITCH_HISTORY 256

// Pitch tracker (feature modes): per frame the best pitch candidate in each
// of 26 bands by harmonic sum, a voicing figure, and a path through the bands
// chosen by dynamic programming, decided 50 frames later.
struct vad_pitch_tracker {
    int32_t fft_len;
    int16_t window[800];  // Q15
    int32_t candidate_count;
    int32_t candidate_q4[VAD_PITCH_CANDIDATES];  // Hz × 16
    int8_t candidate_band[VAD_PITCH_CANDIDATES];
    int32_t score[VAD_PITCH_RING][VAD_PITCH_BANDS];  // Q15 of the frame's best
    int32_t pitch_q4[VAD_PITCH_RING][VAD_PITCH_BANDS];
    uint8_t back[VAD_PITCH_RING][VAD_PITCH_BANDS];
    int32_t voicing[VAD_PITCH_RING];  // Q30
    int64_t path_score[VAD_PITCH_BANDS];
    int32_t frames;   // frames tracked since the reset
    int32_t decided;  // frames whose pitch is final
    int32_t raw_q4[VAD_PITCH_HISTORY];
    int32_t median_q4[VAD_PITCH_HISTORY];
    int32_t smooth_q4[VAD_PITCH_HISTORY];
};

#define VAD_MIXTURES 16
#define VAD_VERIFY_RING 1024
#define VAD_SCORE_CACHE 2048

// One Gaussian mixture model over the 13 normalised cepstra (diagonal
// covariances). A mixture's log likelihood, in Q10 natural-log units, is
// constant - 1/2 sum(z^2) with z = (x - mean) * inv_std / 2^16 in Q10.
struct vad_gmm {
    int32_t constant[VAD_MIXTURES];  // ln weight - sum ln deviation, Q10
    int32_t mean[VAD_MIXTURES][VAD_CEPSTRA];
    int32_t inv_std[VAD_MIXTURES][VAD_CEPSTRA];  // 2^26 / deviation
};

// The trained pair and the bias that puts the acceptance threshold where it
// was chosen (vad_models.cpp, written by tools/vad_trainer).
struct vad_models {
    const vad_gmm* speech;
    const vad_gmm* nonspeech;
    int32_t bias;  // added to the log-likelihood ratio, Q10
};
const vad_models* vad_models_for(int rate);

// Model verification of candidate segments: each frame's cepstra less the
// utterance's adapted means, kept by frame number, and the speech /
// non-speech log-likelihood ratio of each frame scored.
struct vad_verifier {
    vad_models models;
    int32_t ring[VAD_VERIFY_RING][VAD_CEPSTRA];  // normalised, by frame number
    int64_t sum[VAD_CEPSTRA];                    // raw cepstra >> 9, this utterance
    int32_t stored[VAD_CEPSTRA];                 // means carried across utterances
    int32_t frames;                              // frames summed this utterance
    int32_t cache_frame[VAD_SCORE_CACHE];        // -1: empty
    int32_t cache_score[VAD_SCORE_CACHE];
};

struct vad_decider {
    int32_t energy[1024];  // log energies, ring by frame number
    int32_t written;       // frames written
    int32_t kept_from;     // earlier frames can no longer start a segment
    int32_t next_frame;    // next frame to classify

    int32_t mean, centre_low, centre_high, dispersion1, dispersion2;
    int32_t learned;
    int32_t t1, t2, t3, t4;

    int32_t state, code, prev_state, loud;

    int32_t stage;  // 0 nothing yet, 1 inside a segment, 2 after one
    int32_t pending, pending_start, pending_end;
    int32_t r0, r1, f0, f1;
    int32_t speech_start, speech_end;

    int32_t report_start, report_limit, start_found;
    int32_t first_start, end_marker, closing;

    int32_t seen, quiet, clipped, before_speech, after_speech, after_began;

    int32_t params[7];

    int16_t work[256];
    vad_band_filter band;
    vad_noise_suppressor* ns;  // in the arena
    vad_verifier* verify;      // in the arena
};

struct vad_detector {
    vad_arena_state arena;
    vad_decider decider;
    vad_frontend* frontend;  // in the arena
    vad_pitch_tracker* pitch;

    int32_t detect;
    int32_t rate, frame_len, hop, history;

    int16_t* ring;  // VAD_RING_SAMPLES
    int32_t read_index, write_index;
    // Absolute sample positions since the reset; they tell a wrapped ring
    // position from an old one.
    int64_t written_total, read_total, output_from;
    int32_t last_write;

    int16_t* frame;
    int16_t* output;    // VAD_RING_SAMPLES
    int32_t* segments;  // pairs

    int32_t speech_start_frame, speech_end_frame;
    int32_t start_to_deliver, in_speech, speech_ended, input_closed;
    int32_t frames;
    int32_t segment_count;

    int32_t (*features)[VAD_FEATURE_VALUES];  // VAD_FEATURE_RING frames
    int32_t features_emitted;
    unsigned char* feature_out;  // VAD_FEATURE_BYTES
    int32_t feature_fill;
};

// Fixed-point helpers (vad_math.cpp).
// Natural logarithm of x (x >= 1) in Q22.
int32_t vad_ln_q22(uint64_t x);
// floor(ln(q)) for integer q, at most 9 (0 for q < 3).
int vad_ln_level(uint64_t q);
uint32_t vad_isqrt(uint64_t x);
// In-place complex FFT of n points (a power of two up to 1024) in block
// floating point: values stay within 15 bits and *exponent counts the
// halvings (true = stored << exp).
void vad_fft(int32_t* re, int32_t* im, int n, int* exponent);
// The FFT input of a frame of frame_len samples: the frame less its mean,
// pre-emphasised (coefficient Q15), times the window (Q15, frame_len values)
// and zero-padded to fft_len points; im is all zeros. Returns the mean.
int32_t vad_prepare_frame(const int16_t* frame, int frame_len, const int16_t* window, int32_t pre_emphasis_q15,
                          int32_t* re, int32_t* im, int fft_len);

// Decider and noise suppressor (vad_decider.cpp, vad_noise.cpp).
void vad_decider_init(vad_decider* d);
void vad_decider_reset(vad_decider* d);
// Returns the decider's result code for one frame; first/end get the first
// start frame and the end marker as the frame left them. cepstra: the
// frame's 13 normalised cepstra (vad_verify_normalise), or null when the
// frame has none; with verification on such a frame decides nothing.
int vad_decider_frame(vad_decider* d, const int16_t* frame, int frame_len, const int32_t* cepstra, int* energy,
                      int* first, int* end);
int vad_decider_final(vad_decider* d, int* first, int* end);

// Model verification (vad_verify.cpp).
void vad_verify_init(vad_verifier* v, int rate);
// A new utterance: a long enough one moves the stored means toward its own.
void vad_verify_reset(vad_verifier* v);
// Adds a frame's raw cepstra (the front end's, before its own normalisation)
// to the utterance's sums and gives them less the adapted means.
void vad_verify_normalise(vad_verifier* v, const int32_t* raw, int32_t* out);
void vad_verify_store(vad_verifier* v, int32_t frame, const int32_t* normalised);
// The frame's log-likelihood ratio plus the bias, Q10; cached by frame.
int32_t vad_verify_score(vad_verifier* v, int32_t frame);
// Whether frames a..b look like speech, by the acceptance rule of the stage.
bool vad_verify_accept(vad_verifier* v, int stage, int32_t a, int32_t b, int32_t written);
// Scores a frame's normalised cepstra with a pair of models (no cache).
int32_t vad_verify_score_values(const vad_models* m, const int32_t* x);

void vad_ns_reset(vad_noise_suppressor* ns);
// 256 samples in; the suppressed half spectrum (129 bins) out, true values
// being stored << *exponent.
void vad_ns_process(vad_noise_suppressor* ns, const int16_t* in, int32_t* re, int32_t* im, int* exponent);

// Cepstral front end and pitch tracker (vad_frontend.cpp, vad_pitch.cpp).
// Both write into the detector's feature ring: the front end values 0..12
// once a frame is normalised, the tracker values 13 and 14 once decided.
void vad_frontend_init(vad_frontend* fe, int rate);
void vad_frontend_reset(vad_frontend* fe);
// Returns the frame's log energy (Q22 natural logarithm); raw, when given,
// gets the frame's 13 cepstra before normalisation.
int32_t vad_frontend_frame(vad_frontend* fe, const int16_t* frame, int32_t (*ring)[VAD_FEATURE_VALUES],
                           int32_t* raw = nullptr);
// Normalises every frame still waiting (closed input).
void vad_frontend_flush(vad_frontend* fe, int32_t (*ring)[VAD_FEATURE_VALUES]);

void vad_pitch_init(vad_pitch_tracker* pt, int rate);
void vad_pitch_reset(vad_pitch_tracker* pt);
void vad_pitch_frame(vad_pitch_tracker* pt, const int16_t* frame, int frame_len, int rate,
                     int32_t (*ring)[VAD_FEATURE_VALUES]);
void vad_pitch_flush(vad_pitch_tracker* pt, int32_t (*ring)[VAD_FEATURE_VALUES]);
