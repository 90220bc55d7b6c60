/*
 * Turns PCM into length-prefixed Speex frames and back. One shared routine opens a coder for
 * either direction and another closes it, and each coder remembers its direction so that a call
 * for the other one is refused. Encoding and decoding both walk their input frame by frame through
 * fixed stack buffers, which is why opening rejects a frame size those buffers cannot hold.
 */
#include "speech/vsc/audio/au_speex.h"

#include <speex/speex.h>
#include <speex/speex_bits.h>

#include <cstring>
#include <new>

#include "speech/vsc/port/vsc_errors.h"

namespace {

// In bytes: 320 samples of 2 bytes each. The sample arrays below therefore have kFrameBuffer / 2
// elements.
constexpr int kFrameBuffer = 640;   // the wideband frame, the larger one
constexpr int kPackedBuffer = 200;  // more than any Speex frame packs into

}  // namespace

// State for one direction only. `state` is a Speex encoder or decoder according to `encoder`, and
// must be destroyed by the matching Speex call.
struct AuCoder {
    SpeexBits bits;
    void* state = nullptr;
    int frame_bytes = 0;
    bool encoder = false;
};

namespace {

// Clears *out before anything can fail and sets it only at the very end, so a caller that passed a
// valid pointer sees null after an error. Each failure path releases what was built up to that
// point.
int open_coder(AuCoder** out, int wideband, bool encoder) {
    if (!out) return VSP_ERR_INVALID_PARA;
    *out = nullptr;
    auto* coder = new (std::nothrow) AuCoder;
    if (!coder) return VSP_ERR_SPEECH_FULL;
    speex_bits_init(&coder->bits);
    const SpeexMode* mode = wideband ? &speex_wb_mode : &speex_nb_mode;
    coder->state = encoder ? speex_encoder_init(mode) : speex_decoder_init(mode);
    if (!coder->state) {
        speex_bits_destroy(&coder->bits);
        delete coder;
        return -1;
    }
    coder->encoder = encoder;
    int frame = 0;
    int ret = encoder ? speex_encoder_ctl(coder->state, SPEEX_GET_FRAME_SIZE, &frame)
                      : speex_decoder_ctl(coder->state, SPEEX_GET_FRAME_SIZE, &frame);
    // A frame larger than the fixed buffers would be unsafe to work with.
    if (ret == 0 && (frame <= 0 || frame * 2 > kFrameBuffer)) ret = VSP_ERR_INVALID_DATA;
    if (ret != 0) {
        speex_bits_destroy(&coder->bits);
        if (encoder)
            speex_encoder_destroy(coder->state);
        else
            speex_decoder_destroy(coder->state);
        delete coder;
        return ret;
    }
    // Speex reports samples, the callers count bytes: 160 samples narrowband become 320.
    coder->frame_bytes = frame * 2;
    *out = coder;
    return 0;
}

int close_coder(AuCoder* coder, bool encoder) {
    if (!coder) return VSP_ERR_INVALID_PARA;
    // A coder passed to the wrong closing function is left untouched and still has to be closed by
    // the right one.
    if (!coder->state || coder->encoder != encoder) return VSP_ERR_NOT_INIT;
    speex_bits_destroy(&coder->bits);
    if (encoder)
        speex_encoder_destroy(coder->state);
    else
        speex_decoder_destroy(coder->state);
    delete coder;
    return 0;
}

}  // namespace

int au_frame_bytes(const AuCoder* coder) { return coder ? coder->frame_bytes : 0; }

int AuEncodeInit(AuCoder** coder, int wideband) { return open_coder(coder, wideband, true); }
int AuDecodeInit(AuCoder** coder, int wideband) { return open_coder(coder, wideband, false); }
int AuEncodeFini(AuCoder* coder) { return close_coder(coder, true); }
int AuDecodeFini(AuCoder* coder) { return close_coder(coder, false); }

int AuEncode(AuCoder* coder, const void* pcm, int pcm_bytes, void* out, int* out_size, int quality) {
    if (!coder || !pcm || !out || !out_size) return VSP_ERR_INVALID_PARA;
    if (!coder->state || !coder->encoder) return VSP_ERR_NOT_INIT;
    if (quality < 0) quality = 0;
    if (quality > 10) quality = 10;
    int ret = speex_encoder_ctl(coder->state, SPEEX_SET_QUALITY, &quality);
    if (ret != 0) return ret;
    const auto* in = static_cast<const char*>(pcm);
    auto* dst = static_cast<unsigned char*>(out);
    int capacity = *out_size, written = 0, code = 0;
    spx_int16_t frame[kFrameBuffer / 2];
    char packed[kPackedBuffer];
    // Only whole frames are taken. With 800 bytes of narrowband PCM two frames of 320 are encoded
    // and the last 160 bytes are ignored, so the caller has to keep them for its next call.
    while (coder->frame_bytes <= pcm_bytes) {
        // Without the reset the bits of earlier frames would be written out again with this one.
        speex_bits_reset(&coder->bits);
        // Copied because pcm may not be aligned for 16-bit samples.
        std::memcpy(frame, in, (size_t)coder->frame_bytes);
        speex_encode_int(coder->state, frame, &coder->bits);
        int n = speex_bits_write(&coder->bits, packed, kPackedBuffer);
        // The extra 1 is the length byte. A record is written whole or not at all: with capacity
        // 50 and n = 20, two records fill 42 bytes and the third, needing 63, ends the loop.
        // *out_size then reports 42 alongside the error.
        if (written + n + 1 > capacity) {
            code = VSP_ERR_NO_ENOUGH_BUFFER;
            break;
        }
        dst[written] = (unsigned char)n;
        std::memcpy(dst + written + 1, packed, (size_t)n);
        written += n + 1;
        in += coder->frame_bytes;
        pcm_bytes -= coder->frame_bytes;
    }
    *out_size = written;
    return code;
}

int AuDecode(AuCoder* coder, const void* stream, int stream_bytes, void* pcm, int* pcm_size) {
    if (!coder || !stream || !pcm || !pcm_size) return VSP_ERR_INVALID_PARA;
    if (!coder->state || coder->encoder) return VSP_ERR_NOT_INIT;
    const auto* in = static_cast<const unsigned char*>(stream);
    auto* dst = static_cast<char*>(pcm);
    int capacity = *pcm_size, written = 0, code = 0, pos = 0;
    char packed[kPackedBuffer];
    spx_int16_t frame[kFrameBuffer / 2];
    while (pos < stream_bytes) {
        int n = (signed char)in[pos];
        // Read as signed, a length byte of 128 or more becomes negative and is refused with 0, so
        // n is at most 127 and fits `packed`. The second test keeps the record inside the stream:
        // of 10 bytes at pos 0, n = 9 passes and n = 10 does not.
        if (n < 1 || n > stream_bytes - pos - 1) {
            code = VSP_ERR_INVALID_DATA;
            break;
        }
        std::memcpy(packed, in + pos + 1, (size_t)n);
        pos += n + 1;
        speex_bits_read_from(&coder->bits, packed, n);
        int ret = speex_decode_int(coder->state, &coder->bits, frame);
        // Speex returns -2 for a corrupt stream, which is translated to the library's own code;
        // other non-zero results are passed on as they are. Frames decoded before the error stay
        // in pcm and are counted in *pcm_size.
        if (ret == -2) {
            code = VSP_ERR_INVALID_DATA;
            break;
        }
        if (ret != 0) {
            code = ret;
            break;
        }
        if (written + coder->frame_bytes > capacity) break;
        std::memcpy(dst + written, frame, (size_t)coder->frame_bytes);
        written += coder->frame_bytes;
    }
    *pcm_size = written;
    return code;
}
