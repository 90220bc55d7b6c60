// Trainer of the end-point detector's verification models. From synthesised
// phrases (a manifest written by tools/vad_trainer/train) and noise and
// non-speech sounds made here, it builds labelled clips, runs them through
// the detector itself and keeps the 13 values the detector scores per frame,
// trains a speech and a non-speech mixture model by EM, quantises them to the
// detector's fixed-point tables, sets the bias on a development split so the
// detector's fixed threshold sits at the equal-error point, and measures the
// result on held-out voices, languages, synthesiser, noises and sounds.
//
//   vad_trainer --manifest FILE --out speech/vsc/audio/vad_models.cpp
//               [--report FILE] [--fixtures DIR] [--rates 16000,8000]
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "speech/vsc/audio/vad.h"
#include "speech/vsc/audio/vad_records.h"

namespace {

constexpr int kDims = VAD_CEPSTRA;
constexpr int kMixtures = VAD_MIXTURES;
constexpr int32_t kThreshold = -4184;
using Vec = std::array<double, kDims>;
using Rng = std::mt19937_64;

double uniform(Rng& r, double a, double b) { return std::uniform_real_distribution<double>(a, b)(r); }
int pick(Rng& r, int n) { return (int)std::uniform_int_distribution<int>(0, n - 1)(r); }
double db(double x) { return std::pow(10.0, x / 20.0); }

// ---- sounds --------------------------------------------------------------

std::vector<double> white(Rng& r, size_t n) {
    std::normal_distribution<double> g(0, 1);
    std::vector<double> out(n);
    for (double& v : out) v = g(r);
    return out;
}

void normalise_rms(std::vector<double>& x) {
    double s = 0;
    for (double v : x) s += v * v;
    double rms = std::sqrt(s / std::max<size_t>(x.size(), 1));
    if (rms > 0)
        for (double& v : x) v /= rms;
}

std::vector<double> pink(Rng& r, size_t n) {
    std::vector<double> w = white(r, n), out(n);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    for (size_t i = 0; i < n; ++i) {
        double x = w[i];
        b0 = 0.99886 * b0 + x * 0.0555179;
        b1 = 0.99332 * b1 + x * 0.0750759;
        b2 = 0.96900 * b2 + x * 0.1538520;
        b3 = 0.86650 * b3 + x * 0.3104856;
        b4 = 0.55000 * b4 + x * 0.5329522;
        b5 = -0.7616 * b5 - x * 0.0168980;
        out[i] = b0 + b1 + b2 + b3 + b4 + b5 + b6 + x * 0.5362;
        b6 = x * 0.115926;
    }
    normalise_rms(out);
    return out;
}

std::vector<double> brown(Rng& r, size_t n) {
    std::vector<double> w = white(r, n), out(n);
    double y = 0;
    for (size_t i = 0; i < n; ++i) out[i] = y = 0.997 * y + 0.05 * w[i];
    normalise_rms(out);
    return out;
}

std::vector<double> hum(Rng& r, size_t n, int rate) {
    double f0 = pick(r, 2) ? 50 : 60;
    std::vector<double> out(n), w = white(r, n);
    double amp[6];
    for (double& a : amp) a = uniform(r, 0.1, 1.0);
    for (size_t i = 0; i < n; ++i) {
        double t = (double)i / rate, v = 0;
        for (int k = 0; k < 6; ++k) v += amp[k] * std::sin(2 * M_PI * f0 * (k + 1) * t + k);
        out[i] = v + 0.05 * w[i];
    }
    normalise_rms(out);
    return out;
}

double one_pole(double cutoff, int rate) { return std::exp(-2 * M_PI * cutoff / rate); }

// Held out: a fan (low-passed noise, a motor tone, a slow swell).
std::vector<double> fan(Rng& r, size_t n, int rate) {
    std::vector<double> w = white(r, n), out(n);
    double a = one_pole(uniform(r, 400, 1200), rate), y = 0, motor = uniform(r, 90, 160), swell = uniform(r, 0.2, 1);
    for (size_t i = 0; i < n; ++i) {
        double t = (double)i / rate;
        y = a * y + (1 - a) * w[i];
        out[i] = (y * 4 + 0.3 * std::sin(2 * M_PI * motor * t)) * (1 + 0.3 * std::sin(2 * M_PI * swell * t));
    }
    normalise_rms(out);
    return out;
}

// Held out: a street (rumble and now and then a knock or a rattle).
std::vector<double> street(Rng& r, size_t n, int rate) {
    std::vector<double> out = brown(r, n), w = white(r, n);
    for (size_t i = 0; i < n; ++i)
        if (uniform(r, 0, 1) < 3.0 / rate) {
            double amp = uniform(r, 1, 4), decay = one_pole(uniform(r, 20, 80), rate);
            for (size_t j = i; j < std::min(n, i + (size_t)rate / 10); ++j, amp *= decay) out[j] += amp * w[j];
        }
    normalise_rms(out);
    return out;
}

std::vector<double> noise_of(const std::string& kind, Rng& r, size_t n, int rate) {
    if (kind == "white") return white(r, n);
    if (kind == "pink") return pink(r, n);
    if (kind == "brown") return brown(r, n);
    if (kind == "hum") {
        std::vector<double> h = hum(r, n, rate), p = pink(r, n);
        for (size_t i = 0; i < n; ++i) h[i] = 0.7 * h[i] + 0.7 * p[i];
        return h;
    }
    if (kind == "fan") return fan(r, n, rate);
    return street(r, n, rate);
}

void envelope(std::vector<double>& x, size_t from, size_t to, int rate) {
    size_t ramp = std::min<size_t>((size_t)rate / 200, (to - from) / 2);
    for (size_t i = 0; i < ramp; ++i) {
        double g = (double)i / ramp;
        x[from + i] *= g;
        x[to - 1 - i] *= g;
    }
}

// A non-speech event of about `seconds`, peak near 1.
std::vector<double> event_of(const std::string& kind, Rng& r, double seconds, int rate) {
    size_t n = (size_t)(seconds * rate);
    std::vector<double> x(n, 0.0);
    auto sine_at = [&](double f, size_t from, size_t to, double amp, bool square = false) {
        for (size_t i = from; i < to && i < n; ++i) {
            double s = std::sin(2 * M_PI * f * (double)(i - from) / rate);
            x[i] += amp * (square ? (s >= 0 ? 1 : -1) : s);
        }
        envelope(x, from, std::min(to, n), rate);
    };
    if (kind == "tone") {
        sine_at(uniform(r, 150, 3500), 0, n, 1);
    } else if (kind == "beeps" || kind == "square_beeps") {
        double f = uniform(r, 400, 3000);
        size_t at = 0;
        while (at < n) {
            size_t len = (size_t)(uniform(r, 0.06, 0.2) * rate);
            sine_at(f, at, std::min(n, at + len), kind == "beeps" ? 1 : 0.6, kind == "square_beeps");
            at += len + (size_t)(uniform(r, 0.06, 0.2) * rate);
        }
    } else if (kind == "chirp") {
        double f1 = uniform(r, 100, 3000), f2 = uniform(r, 100, 3000), phase = 0;
        bool expo = pick(r, 2);
        for (size_t i = 0; i < n; ++i) {
            double u = (double)i / n, f = expo ? f1 * std::pow(f2 / f1, u) : f1 + (f2 - f1) * u;
            phase += 2 * M_PI * f / rate;
            x[i] = std::sin(phase);
        }
        envelope(x, 0, n, rate);
    } else if (kind == "chord") {
        // Chords on an equal-tempered scale, each note with a few harmonics.
        size_t at = 0;
        while (at < n) {
            size_t len = (size_t)(uniform(r, 0.25, 0.8) * rate);
            int root = pick(r, 24) - 12;
            bool decaying = pick(r, 2);
            for (int k : {0, 4, 7, pick(r, 2) ? 11 : 12}) {
                double f = 261.6 * std::pow(2.0, (root + k) / 12.0);
                for (int h = 1; h <= 4; ++h)
                    for (size_t i = at; i < std::min(n, at + len); ++i) {
                        double t = (double)(i - at) / rate;
                        x[i] += 0.25 / h * std::sin(2 * M_PI * f * h * t) * (decaying ? std::exp(-t * 4) : 1);
                    }
            }
            envelope(x, at, std::min(n, at + len), rate);
            at += len;
        }
    } else if (kind == "hum") {
        x = hum(r, n, rate);
        envelope(x, 0, n, rate);
    } else if (kind == "clicks") {
        std::vector<double> w = white(r, n);
        double per_second = uniform(r, 2, 25);
        for (size_t i = 0; i < n; ++i)
            if (uniform(r, 0, 1) < per_second / rate) {
                double amp = uniform(r, 0.5, 1), decay = one_pole(uniform(r, 100, 600), rate);
                for (size_t j = i; j < std::min(n, i + (size_t)rate / 50); ++j, amp *= decay) x[j] += amp * w[j];
            }
    } else if (kind == "burst") {
        size_t at = 0;
        while (at < n) {
            size_t len = (size_t)(uniform(r, 0.08, 0.8) * rate);
            std::vector<double> b = noise_of(pick(r, 3) == 0 ? "white" : pick(r, 2) ? "pink" : "brown", r, len, rate);
            for (size_t i = 0; i < len && at + i < n; ++i) x[at + i] = 0.4 * b[i];
            envelope(x, at, std::min(n, at + len), rate);
            at += len + (size_t)(uniform(r, 0.05, 0.4) * rate);
        }
    } else if (kind == "siren") {
        double low = uniform(r, 400, 800), high = low * uniform(r, 1.5, 2.2), rate_hz = uniform(r, 0.5, 3), phase = 0;
        for (size_t i = 0; i < n; ++i) {
            double t = (double)i / rate;
            double f = low + (high - low) * 0.5 * (1 + std::sin(2 * M_PI * rate_hz * t));
            phase += 2 * M_PI * f / rate;
            x[i] = 0.7 * std::sin(phase) + 0.2 * std::sin(2 * phase) + 0.1 * std::sin(3 * phase);
        }
        envelope(x, 0, n, rate);
    } else if (kind == "bell") {
        size_t at = 0;
        while (at < n) {
            double f = uniform(r, 300, 1500);
            for (double ratio : {1.0, 2.76, 5.40, 8.93})
                for (size_t i = at; i < n; ++i) {
                    double t = (double)(i - at) / rate;
                    x[i] += 0.3 / ratio * std::sin(2 * M_PI * f * ratio * t) * std::exp(-t * 3 * std::sqrt(ratio));
                }
            at += (size_t)(uniform(r, 0.3, 1.0) * rate);
        }
    } else if (kind == "knock") {
        std::vector<double> w = white(r, n);
        size_t at = 0;
        while (at < n) {
            double f = uniform(r, 80, 300);
            for (size_t i = at; i < std::min(n, at + (size_t)rate / 5); ++i) {
                double t = (double)(i - at) / rate;
                x[i] += (std::sin(2 * M_PI * f * t) + 0.5 * w[i] * std::exp(-t * 200)) * std::exp(-t * 30);
            }
            at += (size_t)(uniform(r, 0.12, 0.35) * rate);
        }
    }
    double peak = 0;
    for (double v : x) peak = std::max(peak, std::fabs(v));
    if (peak > 0)
        for (double& v : x) v /= peak;
    return x;
}

// ---- clips ---------------------------------------------------------------

struct Phrase {
    std::string split, engine, lang, voice, path;
};

struct Clip {
    std::vector<int16_t> pcm;
    std::vector<int8_t> labels;  // per detector frame: 1 speech, 0 not, -1 left out
    bool speech = false;
    std::string group;  // what the figures are broken down by
    std::string kind;
    int snr = 0;
};

int frames_of(size_t samples, int rate) {
    size_t frame_len = (size_t)rate / 20, hop = (size_t)rate / 100;
    return samples < frame_len ? 0 : (int)((samples - frame_len) / hop + 1);
}

std::vector<int16_t> to_pcm(const std::vector<double>& x) {
    std::vector<int16_t> out(x.size());
    for (size_t i = 0; i < x.size(); ++i) out[i] = (int16_t)std::lround(std::clamp(x[i] * 32768.0, -32768.0, 32767.0));
    return out;
}

// Labels from the clean signal over each frame's analysis window: speech
// within 25 dB of the loudest frame, non-speech 45 dB or more below it, the
// rest and the frames next to a change left out.
std::vector<int8_t> speech_labels(const std::vector<double>& clean, int rate) {
    int frames = frames_of(clean.size(), rate);
    size_t hop = (size_t)rate / 100, window = (size_t)rate / 40;
    std::vector<double> level(frames);
    double peak = -300;
    for (int f = 0; f < frames; ++f) {
        double s = 0;
        for (size_t i = 0; i < window; ++i) s += clean[f * hop + i] * clean[f * hop + i];
        level[f] = 10 * std::log10(s / window + 1e-20);
        peak = std::max(peak, level[f]);
    }
    std::vector<int8_t> raw(frames), out(frames);
    for (int f = 0; f < frames; ++f) raw[f] = level[f] >= peak - 25 ? 1 : level[f] < peak - 45 ? 0 : -1;
    for (int f = 0; f < frames; ++f) {
        out[f] = raw[f];
        for (int g = std::max(0, f - 2); g <= std::min(frames - 1, f + 2); ++g)
            if (raw[g] != raw[f]) out[f] = -1;
    }
    return out;
}

std::vector<double> load_phrase(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<double> x(bytes.size() / 2);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (int16_t)((uint8_t)bytes[2 * i] | (uint16_t)((uint8_t)bytes[2 * i + 1] << 8)) / 32768.0;
    return x;
}

Clip speech_clip(const Phrase& p, const std::string& noise, int snr, Rng& r, int rate) {
    std::vector<double> phrase = load_phrase(p.path + (rate == 16000 ? "_16k.raw" : "_8k.raw"));
    size_t lead = (size_t)(uniform(r, 0.6, 1.0) * rate), tail = (size_t)(uniform(r, 0.4, 0.8) * rate);
    std::vector<double> clean(lead + phrase.size() + tail, 0.0);
    std::copy(phrase.begin(), phrase.end(), clean.begin() + (long)lead);
    std::vector<int8_t> labels = speech_labels(clean, rate);
    // Scale the speech to a speaking level by the RMS of its speech frames.
    double s = 0;
    size_t count = 0, hop = (size_t)rate / 100;
    for (size_t f = 0; f < labels.size(); ++f)
        if (labels[f] == 1)
            for (size_t i = 0; i < hop; ++i, ++count) s += clean[f * hop + i] * clean[f * hop + i];
    double active = std::sqrt(s / std::max<size_t>(count, 1)), level = db(uniform(r, -32, -14));
    std::vector<double> n = noise_of(noise, r, clean.size(), rate), floor = white(r, clean.size());
    for (size_t i = 0; i < clean.size(); ++i)
        clean[i] = clean[i] * level / active + n[i] * level * db(-snr) + floor[i] * db(-80);
    Clip c;
    c.pcm = to_pcm(clean);
    c.labels = std::move(labels);
    c.speech = true;
    c.kind = noise;
    c.snr = snr;
    return c;
}

Clip nonspeech_clip(const std::string& kind, const std::string& background, Rng& r, int rate) {
    size_t lead = (size_t)(uniform(r, 0.6, 1.0) * rate), tail = (size_t)(uniform(r, 0.4, 0.8) * rate);
    std::vector<double> event = kind == "silence" ? std::vector<double>((size_t)(uniform(r, 0.5, 2) * rate), 0.0)
                                                  : event_of(kind, r, uniform(r, 0.2, 2.0), rate);
    std::vector<double> x(lead + event.size() + tail, 0.0);
    // Loud events are what verification must turn away: most are loud.
    double peak = pick(r, 10) < 7 ? db(uniform(r, -9, -1)) : db(uniform(r, -30, -10));
    for (size_t i = 0; i < event.size(); ++i) x[lead + i] = event[i] * peak;
    std::vector<double> n = noise_of(background, r, x.size(), rate);
    double floor = kind == "silence" ? db(uniform(r, -75, -55)) : db(uniform(r, -60, -40));
    for (size_t i = 0; i < x.size(); ++i) x[i] += n[i] * floor;
    Clip c;
    c.pcm = to_pcm(x);
    c.labels.assign(frames_of(x.size(), rate), 0);
    c.kind = kind;
    return c;
}

// ---- the detector's own values -------------------------------------------

struct Detector {
    std::vector<unsigned char> block = std::vector<unsigned char>(4 << 20);
    vad_arena arena{block.data(), block.size()};
    vad_detector* vad = nullptr;
    explicit Detector(int rate) {
        if (vad_create(&vad, &arena, rate) != VAD_OK) {
            std::cerr << "vad_trainer: detector not created\n";
            std::exit(1);
        }
    }
    ~Detector() { vad_destroy(vad); }
};

// Runs a clip through the detector (verification on, nothing ending the
// utterance early) and returns each frame's 13 scored values.
std::vector<std::array<int32_t, kDims>> scored_values(Detector& d, const Clip& c) {
    vad_detector* v = d.vad;
    vad_set_param(v, VAD_PARAM_DETECT, 1);
    vad_set_param(v, VAD_PARAM_VERIFY, 1);
    vad_set_param(v, VAD_PARAM_START_TIMEOUT, -1);
    vad_set_param(v, VAD_PARAM_SPEECH_TAIL, -1);
    vad_reset(v);
    std::vector<std::array<int32_t, kDims>> out;
    size_t piece = (size_t)v->hop * 10;
    for (size_t pos = 0; pos < c.pcm.size(); pos += piece) {
        int n = (int)std::min(piece, c.pcm.size() - pos), volume = 0;
        if (vad_write(v, c.pcm.data() + pos, n, &volume) != VAD_OK) break;
        const void* data = nullptr;
        int bytes = 0, status = -1;
        vad_process(v, VAD_MODE_FEATURES_32, &data, &bytes, &status);
        for (int f = (int)out.size(); f < v->decider.written; ++f) {
            std::array<int32_t, kDims> x;
            std::memcpy(x.data(), v->decider.verify->ring[f & (VAD_VERIFY_RING - 1)], sizeof x);
            out.push_back(x);
        }
    }
    return out;
}

struct FrameSet {
    std::vector<Vec> x;
    std::vector<std::array<int32_t, kDims>> q;
    std::vector<int8_t> y;
    std::vector<std::string> group;
};

void collect(Detector& d, const Clip& c, FrameSet& set) {
    auto values = scored_values(d, c);
    for (size_t f = 0; f < values.size() && f < c.labels.size(); ++f) {
        if (c.labels[f] < 0) continue;
        Vec v;
        for (int i = 0; i < kDims; ++i) v[i] = values[f][i];
        set.x.push_back(v);
        set.q.push_back(values[f]);
        set.y.push_back(c.labels[f]);
        set.group.push_back(c.group);
    }
}

// ---- mixture models ------------------------------------------------------

struct Gmm {
    double weight[kMixtures];
    Vec mean[kMixtures], var[kMixtures];
};

double log_sum_exp(const double* v, int n) {
    double m = *std::max_element(v, v + n), s = 0;
    for (int i = 0; i < n; ++i) s += std::exp(v[i] - m);
    return m + std::log(s);
}

void component_logs(const Gmm& g, const Vec& x, double* out) {
    for (int k = 0; k < kMixtures; ++k) {
        double l = std::log(g.weight[k]);
        for (int i = 0; i < kDims; ++i) {
            double d = x[i] - g.mean[k][i];
            l -= 0.5 * (d * d / g.var[k][i] + std::log(g.var[k][i]));
        }
        out[k] = l;
    }
}

// k-means start, then EM with a variance floor (a fraction of each
// dimension's overall variance).
Gmm train_gmm(const std::vector<Vec>& data, Rng& r) {
    size_t n = data.size();
    Vec global_mean{}, global_var{};
    for (const Vec& x : data)
        for (int i = 0; i < kDims; ++i) global_mean[i] += x[i] / n;
    for (const Vec& x : data)
        for (int i = 0; i < kDims; ++i) global_var[i] += (x[i] - global_mean[i]) * (x[i] - global_mean[i]) / n;
    Vec floor;
    for (int i = 0; i < kDims; ++i) floor[i] = std::max(global_var[i] * 0.01, 1.0);

    Gmm g{};
    for (int k = 0; k < kMixtures; ++k) g.mean[k] = data[(size_t)pick(r, (int)n)];
    std::vector<int> owner(n);
    for (int pass = 0; pass < 12; ++pass) {
        for (size_t j = 0; j < n; ++j) {
            double best = 1e300;
            for (int k = 0; k < kMixtures; ++k) {
                double d = 0;
                for (int i = 0; i < kDims; ++i)
                    d += (data[j][i] - g.mean[k][i]) * (data[j][i] - g.mean[k][i]) / global_var[i];
                if (d < best) best = d, owner[j] = k;
            }
        }
        Vec sum[kMixtures] = {};
        int count[kMixtures] = {};
        for (size_t j = 0; j < n; ++j) {
            ++count[owner[j]];
            for (int i = 0; i < kDims; ++i) sum[owner[j]][i] += data[j][i];
        }
        for (int k = 0; k < kMixtures; ++k)
            if (count[k])
                for (int i = 0; i < kDims; ++i) g.mean[k][i] = sum[k][i] / count[k];
            else
                g.mean[k] = data[(size_t)pick(r, (int)n)];
    }
    for (int k = 0; k < kMixtures; ++k) {
        g.weight[k] = 1.0 / kMixtures;
        g.var[k] = global_var;
    }
    std::vector<double> resp(n * kMixtures);
    for (int iter = 0; iter < 30; ++iter) {
        double logs[kMixtures];
        for (size_t j = 0; j < n; ++j) {
            component_logs(g, data[j], logs);
            double total = log_sum_exp(logs, kMixtures);
            for (int k = 0; k < kMixtures; ++k) resp[j * kMixtures + k] = std::exp(logs[k] - total);
        }
        for (int k = 0; k < kMixtures; ++k) {
            double w = 0;
            Vec m{}, v{};
            for (size_t j = 0; j < n; ++j) {
                double p = resp[j * kMixtures + k];
                w += p;
                for (int i = 0; i < kDims; ++i) m[i] += p * data[j][i];
            }
            if (w < 1e-3 * n / kMixtures) {  // a starved mixture starts again elsewhere
                g.mean[k] = data[(size_t)pick(r, (int)n)];
                g.var[k] = global_var;
                g.weight[k] = 1.0 / kMixtures;
                continue;
            }
            for (int i = 0; i < kDims; ++i) m[i] /= w;
            for (size_t j = 0; j < n; ++j) {
                double p = resp[j * kMixtures + k];
                for (int i = 0; i < kDims; ++i) v[i] += p * (data[j][i] - m[i]) * (data[j][i] - m[i]);
            }
            for (int i = 0; i < kDims; ++i) v[i] = std::max(v[i] / w, floor[i]);
            g.weight[k] = w / n;
            g.mean[k] = m;
            g.var[k] = v;
        }
        double total = 0;
        for (double w : g.weight) total += w;
        for (double& w : g.weight) w /= total;
    }
    return g;
}

vad_gmm quantise(const Gmm& g) {
    vad_gmm q{};
    for (int k = 0; k < kMixtures; ++k) {
        double c = std::log(g.weight[k]);
        for (int i = 0; i < kDims; ++i) {
            c -= 0.5 * std::log(g.var[k][i]);
            q.mean[k][i] = (int32_t)std::lround(g.mean[k][i]);
            q.inv_std[k][i] = (int32_t)std::min(std::lround(67108864.0 / std::sqrt(g.var[k][i])), (long)INT32_MAX);
        }
        q.constant[k] = (int32_t)std::lround(c * 1024);
    }
    return q;
}

struct Trained {
    vad_gmm speech, nonspeech;
    vad_models models;
};

std::vector<Vec> subsample(const FrameSet& set, int label, size_t cap, Rng& r) {
    std::vector<Vec> out;
    for (size_t j = 0; j < set.x.size(); ++j)
        if (set.y[j] == label) out.push_back(set.x[j]);
    std::shuffle(out.begin(), out.end(), r);
    if (out.size() > cap) out.resize(cap);
    return out;
}

std::vector<int32_t> scores_of(const vad_models& m, const FrameSet& set) {
    std::vector<int32_t> s(set.q.size());
    for (size_t j = 0; j < s.size(); ++j) s[j] = vad_verify_score_values(&m, set.q[j].data());
    return s;
}

// The threshold where the speech frames below it and the non-speech frames
// at or above it are equally many (as fractions), and that fraction.
std::pair<int32_t, double> equal_error(const std::vector<int32_t>& s, const std::vector<int8_t>& y) {
    std::vector<int32_t> sp, ns;
    for (size_t j = 0; j < s.size(); ++j) (y[j] ? sp : ns).push_back(s[j]);
    if (sp.empty() || ns.empty()) return {0, 0.0};
    std::sort(sp.begin(), sp.end());
    std::sort(ns.begin(), ns.end());
    int64_t lo = std::min(sp.front(), ns.front()), hi = (int64_t)std::max(sp.back(), ns.back()) + 1;
    auto frr = [&](int64_t t) { return (double)(std::lower_bound(sp.begin(), sp.end(), t) - sp.begin()) / sp.size(); };
    auto far = [&](int64_t t) { return (double)(ns.end() - std::lower_bound(ns.begin(), ns.end(), t)) / ns.size(); };
    while (lo < hi) {
        int64_t mid = lo + (hi - lo) / 2;
        if (frr(mid) < far(mid))
            lo = mid + 1;
        else
            hi = mid;
    }
    return {(int32_t)lo, (frr(lo) + far(lo)) / 2};
}

// The operating point: the share of development non-speech frames that may
// score at or above the threshold (0: the equal-error point).
double g_false_accept = 0;

Trained train(const FrameSet& training, const FrameSet& dev, bool shuffled, Rng& r) {
    FrameSet t = training;
    if (shuffled) std::shuffle(t.y.begin(), t.y.end(), r);
    Trained out;
    out.speech = quantise(train_gmm(subsample(t, 1, 60000, r), r));
    out.nonspeech = quantise(train_gmm(subsample(t, 0, 60000, r), r));
    out.models = {&out.speech, &out.nonspeech, 0};
    std::vector<int32_t> s = scores_of(out.models, dev);
    int32_t at = equal_error(s, dev.y).first;
    if (g_false_accept > 0) {
        std::vector<int32_t> ns;
        for (size_t j = 0; j < s.size(); ++j)
            if (!dev.y[j]) ns.push_back(s[j]);
        std::sort(ns.begin(), ns.end());
        at = ns[std::min(ns.size() - 1, (size_t)std::ceil((1 - g_false_accept) * ns.size()))];
    }
    out.models.bias = kThreshold - at;
    return out;
}

// ---- figures -------------------------------------------------------------

std::string percent(double f) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f%%", 100 * f);
    return b;
}

std::string frame_figures(const vad_models& m, const FrameSet& set) {
    std::vector<int32_t> s = scores_of(m, set);
    size_t sp = 0, ns = 0, sp_ok = 0, ns_ok = 0;
    for (size_t j = 0; j < s.size(); ++j) {
        bool above = s[j] >= kThreshold;
        if (set.y[j]) {
            ++sp;
            sp_ok += above;
        } else {
            ++ns;
            ns_ok += !above;
        }
    }
    std::ostringstream o;
    o << "frames " << sp << " speech / " << ns << " non-speech; accuracy at the threshold "
      << percent((double)(sp_ok + ns_ok) / std::max<size_t>(sp + ns, 1)) << " (speech kept "
      << percent((double)sp_ok / std::max<size_t>(sp, 1)) << ", non-speech refused "
      << percent((double)ns_ok / std::max<size_t>(ns, 1)) << "); equal-error rate "
      << percent(equal_error(s, set.y).second);
    return o.str();
}

FrameSet only(const FrameSet& set, const std::function<bool(size_t)>& keep) {
    FrameSet out;
    for (size_t j = 0; j < set.x.size(); ++j)
        if (keep(j)) {
            out.x.push_back(set.x[j]);
            out.q.push_back(set.q[j]);
            out.y.push_back(set.y[j]);
            out.group.push_back(set.group[j]);
        }
    return out;
}

// Whether the detector reports a speech start for the clip (default
// parameters, feature mode), with verification on or off.
bool starts_speech(Detector& d, const Clip& c, bool verify, const vad_models* m) {
    vad_detector* v = d.vad;
    vad_set_param(v, VAD_PARAM_DETECT, 1);
    vad_set_param(v, VAD_PARAM_VERIFY, verify ? -1 : 0);
    vad_set_param(v, VAD_PARAM_START_TIMEOUT, 10000);
    vad_set_param(v, VAD_PARAM_SPEECH_TAIL, 1800);
    v->decider.verify->models = *m;
    vad_reset(v);
    bool started = false;
    size_t piece = 3200;
    for (size_t pos = 0; pos < c.pcm.size(); pos += piece) {
        int n = (int)std::min(piece, c.pcm.size() - pos), volume = 0;
        if (vad_write(v, c.pcm.data() + pos, n, &volume) != VAD_OK) break;
        if (pos + (size_t)n == c.pcm.size()) vad_end_input(v);
        const void* data = nullptr;
        int bytes = 0, status = -1;
        vad_process(v, VAD_MODE_FEATURES_32, &data, &bytes, &status);
        started |= status == VAD_STATUS_SPEECH_START;
    }
    return started;
}

void write_table(std::ostream& o, const char* name, const vad_gmm& g) {
    o << "const vad_gmm " << name << " = {\n    {";
    for (int k = 0; k < kMixtures; ++k) o << (k ? ", " : "") << g.constant[k];
    o << "},\n    {";
    for (int k = 0; k < kMixtures; ++k) {
        o << (k ? ",\n     {" : "{");
        for (int i = 0; i < kDims; ++i) o << (i ? ", " : "") << g.mean[k][i];
        o << "}";
    }
    o << "},\n    {";
    for (int k = 0; k < kMixtures; ++k) {
        o << (k ? ",\n     {" : "{");
        for (int i = 0; i < kDims; ++i) o << (i ? ", " : "") << g.inv_std[k][i];
        o << "}";
    }
    o << "}};\n\n";
}

void write_pcm(const std::string& path, const std::vector<int16_t>& pcm) {
    std::ofstream f(path, std::ios::binary);
    for (int16_t s : pcm) {
        char b[2] = {(char)(s & 0xFF), (char)((uint16_t)s >> 8)};
        f.write(b, 2);
    }
}

const std::vector<std::string> kTrainNoises = {"white", "pink", "brown", "hum"};
const std::vector<std::string> kHeldOutNoises = {"fan", "street"};
const std::vector<std::string> kTrainEvents = {"tone", "beeps", "chirp", "chord", "hum", "clicks", "burst", "silence"};
const std::vector<std::string> kHeldOutEvents = {"siren", "square_beeps", "bell", "knock"};
const int kSnrs[] = {20, 10, 5, 0};

struct RateResult {
    Trained trained;
    std::string report;
};

RateResult run_rate(int rate, const std::vector<Phrase>& phrases, const std::string& fixtures) {
    Rng r(rate == 16000 ? 16016 : 8008);
    std::vector<Clip> train_clips, dev_clips, held_clips;
    int index = 0;
    for (const Phrase& p : phrases) {
        ++index;
        if (p.split == "heldout") {
            Clip c = speech_clip(p, kHeldOutNoises[(index / 4) % 2], kSnrs[index % 4], r, rate);
            c.group = p.engine == "flite" ? "flite voices"
                      : p.voice == "m7" || p.voice == "f4" || p.voice == "f5" || p.voice == "klatt3"
                          ? "held-out espeak-ng variants"
                          : "held-out languages";
            held_clips.push_back(std::move(c));
        } else {
            // Training phrases go in at each SNR once, with noise of every kind.
            std::vector<int> snrs =
                p.split == "train" ? std::vector<int>{30, 20, 10, 5, 0} : std::vector<int>{20, 10, 5, 0};
            for (size_t k = 0; k < snrs.size(); ++k) {
                if (p.split == "train" && (index + (int)k) % 2) continue;  // half of them keep it modest
                Clip c = speech_clip(p, kTrainNoises[(index + k) % kTrainNoises.size()], snrs[k], r, rate);
                c.group = "speech";
                (p.split == "train" ? train_clips : dev_clips).push_back(std::move(c));
            }
        }
    }
    for (int i = 0; i < 400; ++i) {
        Clip c = nonspeech_clip(kTrainEvents[i % kTrainEvents.size()], kTrainNoises[i % 3], r, rate);
        c.group = "non-speech";
        (i % 5 == 4 ? dev_clips : train_clips).push_back(std::move(c));
    }
    Rng held(rate * 7 + 1);  // other seeds than training
    for (int i = 0; i < 80; ++i) {
        bool unseen = i % 2 == 0;
        Clip c = unseen ? nonspeech_clip(kHeldOutEvents[(i / 2) % kHeldOutEvents.size()], kHeldOutNoises[i % 4 / 2],
                                         held, rate)
                        : nonspeech_clip(kTrainEvents[(i / 2) % kTrainEvents.size()], kTrainNoises[i % 3], held, rate);
        c.group = unseen ? "held-out sounds" : "training sounds, new seeds";
        held_clips.push_back(std::move(c));
    }

    Detector d(rate);
    FrameSet training, dev, heldout;
    for (const Clip& c : train_clips) collect(d, c, training);
    for (const Clip& c : dev_clips) collect(d, c, dev);
    for (const Clip& c : held_clips) collect(d, c, heldout);

    std::ostringstream o;
    o << "== " << rate << " Hz: " << train_clips.size() << " training clips, " << dev_clips.size()
      << " development clips, " << held_clips.size() << " held-out clips\n";
    RateResult result;
    result.trained = train(training, dev, false, r);
    const vad_models& m = result.trained.models;
    o << "bias " << m.bias << " (operating point: "
      << (g_false_accept > 0 ? percent(g_false_accept) + " of development non-speech frames above the threshold"
                             : std::string("equal error on the development split"))
      << ")\n";
    o << "development: " << frame_figures(m, dev) << "\n";
    o << "held out, all: " << frame_figures(m, heldout) << "\n";
    for (const char* g : {"held-out espeak-ng variants", "held-out languages", "flite voices"}) {
        std::string group = g;
        FrameSet s = only(heldout, [&](size_t j) { return heldout.group[j] == group || heldout.y[j] == 0; });
        o << "  " << g << " (against all held-out non-speech): " << frame_figures(m, s) << "\n";
    }
    for (const char* g : {"held-out sounds", "training sounds, new seeds"}) {
        std::string group = g;
        FrameSet s = only(heldout, [&](size_t j) { return heldout.group[j] == group || heldout.y[j] == 1; });
        o << "  " << g << " (against all held-out speech): " << frame_figures(m, s) << "\n";
    }

    // Through the detector: clips with a speech start, verification off / on.
    std::map<std::string, std::array<int, 3>> starts;  // key: clips, off, on
    for (const Clip& c : held_clips) {
        bool off = starts_speech(d, c, false, &m), on = starts_speech(d, c, true, &m);
        std::string key = c.speech ? c.group + ", " + std::to_string(c.snr) + " dB" : c.group + ": " + c.kind;
        for (const std::string& k : {key, std::string(c.speech ? "all held-out speech" : "all held-out non-speech")}) {
            auto& s = starts[k];
            ++s[0];
            s[1] += off;
            s[2] += on;
        }
    }
    o << "speech start reported (held-out clips; verification off -> on):\n";
    for (const auto& [k, s] : starts)
        o << "  " << k << ": " << s[1] << "/" << s[0] << " -> " << s[2] << "/" << s[0] << "\n";

    Rng control_rng(99);
    Trained control = train(training, dev, true, control_rng);
    o << "control (shuffled training labels), held out: " << frame_figures(control.models, heldout) << "\n";

    if (!fixtures.empty() && rate == 16000) {
        // A burst of beeps the energy rule takes for speech, and held-out
        // speech at 10 dB: the first of each that behaves as the figures say.
        Rng fr(4242);
        for (int i = 0; i < 20; ++i) {
            Clip c = nonspeech_clip("square_beeps", "fan", fr, rate);
            if (starts_speech(d, c, false, &m) && !starts_speech(d, c, true, &m)) {
                write_pcm(fixtures + "/beeps_16k.raw", c.pcm);
                o << "fixture beeps_16k.raw: candidate " << i << "\n";
                break;
            }
        }
        int i = 0;
        for (const Phrase& p : phrases) {
            if (p.engine != "flite") continue;
            Clip c = speech_clip(p, "street", 10, fr, rate);
            ++i;
            if (starts_speech(d, c, true, &m)) {
                write_pcm(fixtures + "/flite_10db_16k.raw", c.pcm);
                o << "fixture flite_10db_16k.raw: candidate " << i << " (" << p.voice << ")\n";
                break;
            }
        }
    }
    result.report = o.str();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    std::string manifest, out, report, fixtures, options;
    std::vector<int> rates = {16000, 8000};
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        if (k == "--manifest")
            manifest = v;
        else if (k == "--out")
            out = v;
        else if (k == "--report")
            report = v;
        else if (k == "--fixtures")
            fixtures = v;
        else if (k == "--false-accept" || k == "--rates") {
            options += " " + k + " " + v;
            if (k == "--false-accept") {
                g_false_accept = std::stod(v);
                continue;
            }
            rates.clear();
            std::stringstream s(v);
            for (std::string part; std::getline(s, part, ',');) rates.push_back(std::stoi(part));
        } else {
            std::cerr << "vad_trainer: unknown option " << k << "\n";
            return 2;
        }
    }
    if (manifest.empty() || out.empty()) {
        std::cerr << "usage: vad_trainer --manifest FILE --out FILE [--report FILE] [--fixtures DIR] [--rates LIST] "
                     "[--false-accept SHARE]\n";
        return 2;
    }
    std::vector<Phrase> phrases;
    std::ifstream m(manifest);
    for (std::string line; std::getline(m, line);) {
        std::istringstream s(line);
        Phrase p;
        if (s >> p.split >> p.engine >> p.lang >> p.voice >> p.path) phrases.push_back(p);
    }
    if (phrases.empty()) {
        std::cerr << "vad_trainer: no phrases in " << manifest << "\n";
        return 1;
    }
    std::map<int, RateResult> results;
    std::string all;
    for (int rate : rates) {
        results[rate] = run_rate(rate, phrases, fixtures);
        std::cerr << results[rate].report;
        all += results[rate].report;
    }
    if (!report.empty()) std::ofstream(report) << all;

    std::ofstream o(out);
    o << "// Generated by tools/vad_trainer (tools/vad_trainer/train makes it again);\n"
         "// do not edit by hand. The end-point detector's speech and non-speech models,\n"
         "// trained on synthesised speech of several languages and voices in made\n"
         "// noise, against made non-speech sounds. Made with:\n"
         "//   tools/vad_trainer/train WORK_FOLDER"
      << options
      << "\n"
         "#include \"speech/vsc/audio/vad_records.h\"\n\nnamespace {\n\n";
    for (auto& [rate, res] : results) {
        std::string suffix = std::to_string(rate / 1000) + "k";
        write_table(o, ("kSpeech" + suffix).c_str(), res.trained.speech);
        write_table(o, ("kNonSpeech" + suffix).c_str(), res.trained.nonspeech);
        o << "const vad_models kModels" << suffix << " = {&kSpeech" << suffix << ", &kNonSpeech" << suffix << ", "
          << res.trained.models.bias << "};\n\n";
    }
    o << "}  // namespace\n\n";
    bool narrow = results.count(8000), wide = results.count(16000);
    o << "const vad_models* vad_models_for(int rate) { return rate == 8000 ? &kModels" << (narrow ? "8k" : "16k")
      << " : &kModels" << (wide ? "16k" : "8k") << "; }\n";
    return 0;
}
