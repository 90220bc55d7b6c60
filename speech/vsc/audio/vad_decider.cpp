// The end-pointing decision of the detector: per frame an energy, its level
// and its log energy (1/2048 dB), then a four-state machine over the log
// energies that finds segments of speech, and the result the detector acts on.
//
// Result codes: 1 nothing decided, 5 speech start, 6/7 segment complete (7:
// and a start in this frame), 8/9 speech ended (9: and a start in this
// frame), 10 start time-out, 11 closing, 12 duration limit, 0 nothing.
#include <algorithm>
#include <cstdlib>

#include "speech/vsc/audio/vad_records.h"

namespace {

// Each value is a single digit because classify joins the old and new state into a two-digit
// transition code.
enum { kSilence = 1, kRising = 2, kSpeech = 3, kFalling = 4 };

// A millisecond parameter as a frame count; -1 becomes "never".
uint32_t frames_of(int32_t ms) { return (uint32_t)ms / 10; }

// The added 2401 keeps the logarithm finite for silence and flattens very small energies. Scaling
// by 142310 turns a natural log with 7 fraction bits into 10 log10 in 1/2048 dB. Energy 0 becomes
// ln(614656), 1706 in that form, and then 118545, about 57.9 dB.
int32_t log_energy(uint64_t energy) {
    int64_t ln = vad_ln_q22(256 * (energy + 2401));
    int64_t q7 = (ln + (1 << 14)) >> 15;
    return (int32_t)((q7 * 142310 + 1024) >> 11);
}

// Frames keep their absolute number and share 1024 slots, so frame 1030 overwrites frame 6; only
// the latest 1024 energies can be read back.
int32_t& history(vad_decider* d, int32_t frame) { return d->energy[frame & 1023]; }

// Clearing loud as well means speech after a reset must reach t4 again before it can open a
// segment.
void reset_machine(vad_decider* d) {
    d->state = kSilence;
    d->prev_state = kSilence;
    d->code = 0;
    d->loud = 0;
}

// Measures the 50 frames from kept_from as one cluster and as two, then picks a threshold set by
// which description fits and how far apart the two centres lie. It runs once per reset, and no
// frame is classified before it.
void learn_thresholds(vad_decider* d) {
    const int n = 50;
    int64_t sum = 0;
    for (int i = 0; i < n; ++i) sum += history(d, d->kept_from + i);
    int32_t m = (int32_t)(sum / n);
    int64_t d1 = 0, var = 0;
    for (int i = 0; i < n; ++i) {
        int32_t dev = history(d, d->kept_from + i) - m;
        d1 += std::abs(dev);
        int64_t s = dev >> 3;
        var += (s * s) >> 4;
    }
    var /= n;
    // The shifts make var the variance divided by 1024 and sigma 16 times the standard deviation.
    // With k, the sums d1 and d2 turn into mean distance over standard deviation, where 2048
    // stands for 1. If half the frames lie 2048 above the mean and half 2048 below, sigma is
    // 32768, k is 655 and dispersion1 is 2046.
    int64_t sigma = vad_isqrt((uint64_t)var << 28) >> 5;
    // Digital silence has no spread at all; it must not divide by zero.
    int64_t k = sigma > 0 ? ((int64_t)1 << 30) / (n * sigma) : 0;

    // Two-centre clustering starts 0.1 dB either side of the mean. Ties go to the upper centre, an
    // empty cluster falls back to the mean, and the loop ends when neither centre moves or after
    // 11 passes.
    int32_t c1 = m - 205, c2 = m + 205;
    int64_t d2 = 0;
    for (int pass = 0; pass < 11; ++pass) {
        int64_t s1 = 0, s2 = 0;
        int count1 = 0, count2 = 0;
        for (int i = 0; i < n; ++i) {
            int32_t e = history(d, d->kept_from + i);
            if (std::abs(e - c2) <= std::abs(e - c1)) {
                s2 += e;
                ++count2;
            } else {
                s1 += e;
                ++count1;
            }
        }
        int32_t n1 = count1 ? (int32_t)(s1 / count1) : m;
        int32_t n2 = count2 ? (int32_t)(s2 / count2) : m;
        // Frames are assigned by the old centres but measured against the new ones; once the
        // centres stop moving the two agree.
        d2 = 0;
        for (int i = 0; i < n; ++i) {
            int32_t e = history(d, d->kept_from + i);
            d2 += std::abs(e - c2) <= std::abs(e - c1) ? std::abs(e - n2) : std::abs(e - n1);
        }
        bool changed = n1 != c1 || n2 != c2;
        c1 = n1;
        c2 = n2;
        if (!changed) break;
    }
    int32_t spread = c2 - c1;
    int64_t a = (d1 * k) >> 15, b = (d2 * k) >> 15;
    d->mean = m;
    d->centre_low = c1;
    d->centre_high = c2;
    d->dispersion1 = (int32_t)a;
    d->dispersion2 = (int32_t)b;
    // One cluster describes the frames nearly as well as two (819 is 0.4) and the centres are
    // under 7 dB apart, so thresholds are fixed steps over the mean: 3.5, 7, 4.5 and 14 dB.
    // Digital silence lands here with both dispersions and the spread at 0.
    if (a < b + 819 && spread < 14336) {
        d->t1 = m + 7168, d->t2 = m + 14336, d->t3 = m + 9216, d->t4 = m + 28672;
    } else if (b + 819 < a && spread > 24576) {
        d->t1 = c1 + ((spread * 205) >> 11), d->t2 = c1 + ((spread * 1025) >> 11);
        d->t3 = c1 + ((spread * 410) >> 11), d->t4 = c1 + ((spread * 1844) >> 11);
    } else if (c1 + ((spread * 410) >> 11) < m) {
        d->t1 = c1 + 1638, d->t2 = c1 + 9216, d->t3 = c1 + 3686, d->t4 = c1 + 22528;
    } else {
        d->t1 = m + 1638, d->t2 = m + 9216, d->t3 = m + 3072, d->t4 = m + 22528;
    }
    d->learned = 1;
}

void start_segment(vad_decider* d, int32_t at) {
    // Up to 30 frames of lead-in are added, but none before kept_from. Frame 0 is avoided because
    // a first_start of 0 means that no start is held.
    int32_t start = std::max(std::max(d->kept_from, at - 30), 1);
    d->report_start = start;
    // A segment that begins while first_start is still set joins the earlier one: the first start
    // stays and no new start is raised.
    if (d->first_start == 0) {
        d->first_start = start;
        d->start_found = 1;
    }
    d->report_limit = std::min(d->kept_from + 30, d->written);
    // New speech cancels the running count of silence, so a pause shorter than the tail does not
    // end speech.
    d->closing = 0;
    d->end_marker = 0;
    d->stage = 1;
}

// Closes the segment up to 30 frames after the last kept frame and rewinds next_frame to that
// point, so the remaining frames are classified again outside the segment. With kept_from 100,
// frame 140 and 141 written, the end is 130, closing starts at 42 and frames 130 to 140 run again.
void end_segment(vad_decider* d) {
    int32_t b = std::min(d->kept_from + 30, d->written);
    d->report_limit = b;
    d->end_marker = b;
    d->closing = d->written - d->kept_from + 1;
    d->next_frame = b;
    d->kept_from = b;
    d->stage = 2;
    reset_machine(d);
}

void drop_stale_candidate(vad_decider* d, int32_t n) {
    // A candidate lapses when its start is no longer kept or when 40 frames have passed since its
    // end.
    if (d->pending && (d->pending_start < d->kept_from || n - d->pending_end > 39)) d->pending = 0;
}

// Outside a segment kept_from trails 30 frames behind the candidate or the current frame and never
// moves back. Inside one it stands still during silence, and 40 frames without progress end the
// segment.
void silence_step(vad_decider* d, int32_t n) {
    if (d->stage != 1) {
        if (d->pending && n - d->pending_end >= 40) d->pending = 0;
        int32_t from = (d->pending ? d->pending_start : n) - 30;
        d->kept_from = std::max(d->kept_from, from);
    } else if (n - d->kept_from >= 40) {
        d->pending = 0;
        end_segment(d);
    }
}

bool verifying(const vad_decider* d) { return d->params[VAD_PARAM_VERIFY] != 0; }

// Frames a..b as a candidate: with verification off every candidate is
// accepted (as the recognizer runs the detector); with it on only a loud one
// of some length whose frames the models take for speech.
bool verdict(vad_decider* d, bool long_enough, int32_t a, int32_t b) {
    if (!verifying(d)) return true;
    if (!long_enough || !d->loud) return false;
    return vad_verify_accept(d->verify, d->stage, a, b, d->written);
}

// Moves the state machine by one frame and acts on the transition. Separate thresholds give
// hysteresis: speech is entered at t2 by way of t1, and once left it turns to silence only below
// t3. The code is old state times ten plus new, so 23 is rising to speech.
void classify(vad_decider* d, int32_t n) {
    int32_t l = history(d, n);
    int next = d->state, code = 0;
    switch (d->state) {
        case kSilence: next = l < d->t1 ? kSilence : kRising; break;
        case kRising: next = l >= d->t2 ? kSpeech : (l < d->t1 ? kSilence : kRising); break;
        case kSpeech: next = l < d->t2 ? kFalling : kSpeech; break;
        default: next = l >= d->t2 ? kSpeech : (l < d->t3 ? kSilence : kFalling); break;
    }
    code = d->state * 10 + next;
    // One frame at t4 is enough, and the flag holds until the machine is reset, so it can carry
    // over from a candidate to the speech that follows it.
    if (l >= d->t4) d->loud = 1;
    d->prev_state = d->state;
    d->state = next;
    d->code = code;

    switch (code) {
        case 12:
            d->r0 = n;
            silence_step(d, n);
            break;
        case 11:
        case 21:
        case 22: silence_step(d, n); break;
        case 23:
            d->r1 = n;
            // A steep rise counts from its first frame, a slow one from where it reached t2: with
            // r0 at 100, r1 at 102 gives 100 and r1 at 103 gives 103.
            d->speech_start = d->r1 - d->r0 < 3 ? d->r0 : d->r1;
            break;
        case 33:
            if (d->stage == 1) {
                d->kept_from = n;
                d->report_limit = n;
                break;
            }
            {
                bool accept = verdict(d, n - d->pending_start > 9, d->speech_start, n);
                // Speech the models still refuse after 40 frames is dropped. The reset clears
                // loud, which also blocks both start conditions below.
                if (verifying(d) && n - d->speech_start > 40 && !accept) reset_machine(d);
                bool started = false;
                if (!d->pending) {
                    // The segment opens while speech is still running, once the frame is 15 or
                    // more past the start.
                    if (n - d->speech_start > 14 && d->loud) {
                        start_segment(d, d->speech_start);
                        started = true;
                    }
                } else if (n - d->pending_start > 14 && d->loud && accept) {
                    start_segment(d, d->pending_start);
                    started = true;
                } else {
                    drop_stale_candidate(d, n);
                }
                if (started) {
                    d->pending = 0;
                    d->kept_from = n;
                    d->report_limit = n;
                }
            }
            break;
        case 34: d->f0 = n; break;
        case 41:
            d->f1 = n;
            // A fall shorter than 11 frames belongs to the speech, a longer one is cut back to
            // where it began: with f0 at 200, f1 at 210 ends speech at 210 and f1 at 211 ends it
            // at 200.
            d->speech_end = d->f1 - d->f0 < 11 ? d->f1 : d->f0;
            // In an open segment this only fixes the frame from which silence_step counts its 40;
            // the segment itself goes on.
            if (d->stage == 1) {
                d->kept_from = (d->f1 - d->f0 < 3 ? d->f1 : d->f0) + 1;
                d->report_limit = d->kept_from;
            } else {
                int32_t length = d->speech_end - d->speech_start;
                bool accept = verdict(d, length > 9, d->speech_start, d->speech_end);
                // Fewer than 10 frames are discarded, 10 to 14 or a quiet run wait as a candidate,
                // and 15 or more with a loud frame open a segment although the speech is already
                // over.
                if (length < 10 || !accept) {
                    d->kept_from = std::max(d->kept_from, n - 30);
                } else if (length < 15 || !d->loud) {
                    d->pending = 1;
                    d->pending_start = d->speech_start;
                    d->pending_end = d->speech_end;
                } else {
                    d->pending = 0;
                    start_segment(d, d->speech_start);
                    d->kept_from = n;
                    d->report_limit = n;
                }
            }
            drop_stale_candidate(d, n);
            break;
        default: break;
    }
}

// Until 50 frames are in, nothing is classified; the 50th then works through the whole backlog in
// one call. The loop tests next_frame again on each pass because end_segment can move it back.
void track_segments(vad_decider* d) {
    while (d->next_frame < d->written) {
        if (d->written <= d->kept_from) return;
        if (!d->learned) {
            if (d->written - d->kept_from < 50) return;
            learn_thresholds(d);
        }
        int32_t n = d->next_frame++;
        classify(d, n);
    }
    if (d->report_limit != 0) d->end_marker = d->report_limit;
}

// Removes the mean of 256 samples, writes the result back into work for the chosen energy mode and
// limits the sum to the range of an int.
int frame_energy(vad_decider* d, int* clipped_samples) {
    int64_t sum = 0;
    for (int i = 0; i < 256; ++i) sum += d->work[i];
    int32_t mean = (int32_t)(sum / 256);
    int clipped = 0;
    for (int i = 0; i < 256; ++i) {
        int32_t x = d->work[i] - mean;
        d->work[i] = (int16_t)std::clamp(x, -32768, 32767);
        if (d->work[i] > 30000) ++clipped;
    }
    *clipped_samples = clipped;
    uint64_t e = 0;
    switch (d->params[VAD_PARAM_ENERGY_MODE]) {
        case 1: {
            int32_t re[VAD_NS_BINS], im[VAD_NS_BINS];
            int exp = 0;
            vad_ns_process(d->ns, d->work, re, im, &exp);
            // The whole spectrum (both halves) at a quarter of the true scale,
            // which puts it near the plain energy of the same frame.
            for (int k = 0; k < VAD_NS_BINS; ++k) {
                int64_t r = exp >= 2 ? (int64_t)re[k] << (exp - 2) : (int64_t)re[k] >> (2 - exp);
                int64_t i = exp >= 2 ? (int64_t)im[k] << (exp - 2) : (int64_t)im[k] >> (2 - exp);
                uint64_t p = (uint64_t)(((r >> 2) * (r >> 2) + (i >> 2) * (i >> 2)) >> 4);
                // A real signal has a mirrored spectrum, so the inner bins count twice while the
                // first and last occur once.
                e += (k == 0 || k == VAD_NS_BINS - 1) ? p : 2 * p;
            }
            e /= 11;
            break;
        }
        case 2: {
            // The filter state lives on between frames. At 16 kHz a frame advances by 160 samples,
            // so the 160 filtered here follow directly on those of the frame before.
            vad_band_filter& f = d->band;
            for (int i = 0; i < 160; ++i) {
                int64_t x = d->work[i];
                int64_t w = (16866 * x + 2 * 31200 * (int64_t)f.w1 - 30097 * (int64_t)f.w2) >> 15;
                int64_t v = w - ((2 * 32743 * (int64_t)f.w1) >> 15) + f.w2;
                int64_t u = (4 * 14116 * v + 14015 * (int64_t)f.u1) >> 15;
                int64_t diff = (u - f.u1) >> 2;
                f.w2 = f.w1;
                f.w1 = (int32_t)std::clamp<int64_t>(w, INT32_MIN, INT32_MAX);
                f.u1 = (int32_t)std::clamp<int64_t>(u, INT32_MIN, INT32_MAX);
                e += (uint64_t)((diff * diff + 8) >> 4);
            }
            break;
        }
        default:
            for (int i = 0; i < 160; ++i) {
                // Dropping two bits keeps the square within 32 bits; 160 full-scale samples sum to
                // 671088640, which still fits the return type.
                int32_t x = d->work[i] >> 2;
                e += (uint64_t)((x * x + 8) >> 4);
            }
            break;
    }
    return (int)std::min<uint64_t>(e, INT32_MAX);
}

// Turns the frame's findings into one code and clears what it reports, so that each is reported
// once. The tail is tested before the close delay because a long silence passes both. By default a
// closing count of 42 already completes the segment (over 40), and speech ends when the count
// reaches 181.
int result_of(vad_decider* d) {
    if (d->closing > 0 && (uint32_t)d->closing > frames_of(d->params[VAD_PARAM_SPEECH_TAIL])) {
        d->first_start = 0;
        d->closing = 0;
        if (d->start_found) {
            d->start_found = 0;
            d->after_began = 1;
            return 9;
        }
        return 8;
    }
    if (d->closing > 0 && (uint32_t)d->closing > frames_of(d->params[VAD_PARAM_CLOSE_DELAY]) && d->first_start) {
        // Clearing first_start stops the same segment from completing twice, while closing runs on
        // towards the end of speech.
        d->first_start = 0;
        if (d->start_found) {
            d->start_found = 0;
            d->after_began = 1;
            return 7;
        }
        return 6;
    }
    if (d->start_found) {
        d->start_found = 0;
        d->after_began = 1;
        return 5;
    }
    // Only frames without a report get this far. The first counter feeds the start time-out, the
    // second the duration limit, and the second also counts pauses once speech has begun.
    if (d->after_began)
        ++d->after_speech;
    else
        ++d->before_speech;
    if (d->closing) return 11;
    if ((uint32_t)d->after_speech > frames_of(d->params[VAD_PARAM_DURATION_LIMIT])) return 12;
    return 0;
}

}  // namespace

// Sets the parameters alone; vad_decider_reset leaves them as they are, so a caller's settings
// survive a reset.
void vad_decider_init(vad_decider* d) {
    d->params[VAD_PARAM_DETECT] = -1;
    d->params[VAD_PARAM_START_TIMEOUT] = 10000;
    d->params[VAD_PARAM_CLOSE_DELAY] = 400;
    d->params[VAD_PARAM_SPEECH_TAIL] = 1800;
    d->params[VAD_PARAM_ENERGY_MODE] = 0;
    d->params[VAD_PARAM_DURATION_LIMIT] = -1;
    d->params[VAD_PARAM_VERIFY] = -1;
}

void vad_decider_reset(vad_decider* d) {
    for (int32_t& e : d->energy) e = 0;
    d->written = d->kept_from = d->next_frame = 0;
    d->mean = d->centre_low = d->centre_high = d->dispersion1 = d->dispersion2 = 0;
    d->learned = 0;
    d->t1 = d->t2 = d->t3 = d->t4 = 0;
    reset_machine(d);
    d->stage = 0;
    d->pending = d->pending_start = d->pending_end = 0;
    d->r0 = d->r1 = d->f0 = d->f1 = d->speech_start = d->speech_end = 0;
    d->report_start = d->report_limit = d->start_found = 0;
    d->first_start = d->end_marker = d->closing = 0;
    d->seen = d->quiet = d->clipped = d->before_speech = d->after_speech = d->after_began = 0;
    d->band = vad_band_filter{};
    if (d->ns) vad_ns_reset(d->ns);
    if (d->verify) vad_verify_reset(d->verify);
}

// Stores one frame's energy and advances the state machine. The early returns with 1 and 10 store
// nothing and leave first and end unset, so the caller must initialise them.
int vad_decider_frame(vad_decider* d, const int16_t* frame, int frame_len, const int32_t* cepstra, int* energy,
                      int* first, int* end) {
    if (verifying(d) && !cepstra) return 1;
    // Once the limit is passed before_speech stops moving, so further frames also return 10 until
    // a reset or a longer time-out. With 10000 ms it takes 1001 undecided frames.
    if ((uint32_t)d->before_speech > frames_of(d->params[VAD_PARAM_START_TIMEOUT])) return 10;
    if (frame_len * 2 < 512) return 1;
    if (verifying(d)) vad_verify_store(d->verify, d->written, cepstra);
    for (int i = 0; i < 256; ++i) d->work[i] = frame[i];
    int clipped = 0;
    int32_t e = frame_energy(d, &clipped);
    int level = e < 40000 ? 0 : vad_ln_level((uint64_t)(e / 160 + 1) / 64);
    if (level < 2)
        ++d->quiet;
    else if (clipped > 31)
        ++d->clipped;
    if (energy) *energy = e;
    uint64_t weighted = (uint64_t)e;
    // When at least four fifths of the input has been quiet, the energy is doubled, about 3 dB
    // before the fixed floor is added. At this point quiet already includes the current frame and
    // seen does not.
    if (d->seen > 39 && d->quiet >= d->seen * 4 / 5) weighted *= 2;
    history(d, d->written) = log_energy(weighted);
    ++d->written;

    // Counting comes before tracking, so a closing count set in this frame is not raised at once.
    if (d->closing) ++d->closing;
    d->report_start = d->report_limit = d->start_found = 0;
    track_segments(d);
    ++d->seen;
    *first = d->first_start;
    *end = d->end_marker;
    return result_of(d);
}

int vad_decider_final(vad_decider* d, int* first, int* end) {
    d->report_start = d->report_limit = d->start_found = 0;
    // Ending the segment moves stage to 2, so a repeated call returns 0 and the same segment is
    // not reported again.
    if (d->stage != 1) return 0;
    end_segment(d);
    *first = d->first_start;
    *end = d->end_marker;
    // If the last frame was speech, kept_from is one less than written and closing is 2, which
    // ends speech at once without waiting for the tail.
    if (d->closing > 1) {
        d->first_start = 0;
        d->closing = 0;
        if (d->start_found) {
            d->start_found = 0;
            return 9;
        }
        return 8;
    }
    if (d->closing) return 11;
    return (uint32_t)d->after_speech > frames_of(d->params[VAD_PARAM_DURATION_LIMIT]) ? 12 : 0;
}
