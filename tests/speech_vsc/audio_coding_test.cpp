// Audio coding front and Speex wrapper.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "speech/vsc/audio/audio_coding.h"
#include "speech/vsc/port/vsc_errors.h"

namespace {

// The whole fixture is read as raw bytes. A file that can't be opened gives an empty vector, not
// an error.
std::vector<char> load(const std::string& name) {
    std::ifstream f(std::string(VSC_FIXTURES) + "/" + name, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The frame record sizes of a stream.
std::vector<int> record_sizes(const std::vector<char>& stream, int length) {
    std::vector<int> sizes;
    // A record is one length byte followed by that many bytes, so a length of 38 at position 0
    // puts the next record at 39. The unsigned cast keeps lengths above 127 from turning negative
    // and moving the position backwards.
    for (int pos = 0; pos < length; pos += 1 + (unsigned char)stream[pos]) sizes.push_back((unsigned char)stream[pos]);
    return sizes;
}

// The size passed to AuEncode goes in as the buffer's capacity and comes back as the bytes
// written, to which the result is trimmed. A caller that passes no code pointer gets no sign of a
// failure except through the bytes.
std::vector<char> encode(AuCoder* coder, const std::vector<char>& pcm, int quality, int* code = nullptr) {
    std::vector<char> out(pcm.size() + 1024);
    int size = (int)out.size();
    int ret = AuEncode(coder, pcm.data(), (int)pcm.size(), out.data(), &size, quality);
    if (code) *code = ret;
    out.resize((size_t)size);
    return out;
}

TEST(AudioCoding, NamesOpenTheirBand) {
    struct Case {
        const char* name;
        int code;
        int id;
        int frame_bytes;  // 0: no coder
    } cases[] = {
        {"speex-wb", 0, 5, 640},
        {"SPEEX-WB", 0, 5, 640},
        {"Speex", 0, 4, 320},
        {"amr", 0, 0, 0},
        {"AMR-WB-FX", 0, 3, 0},
        {"speex-w", VSP_ERR_INVALID_PARA_VALUE, -1, 0},
        {"", VSP_ERR_INVALID_PARA_VALUE, -1, 0},
    };
    for (const auto& c : cases) {
        AudioCodingHandle* h = nullptr;
        ASSERT_EQ(AudioCodingStart(&h, c.name, "x=1,y=2"), c.code) << c.name;
        if (c.code != 0) {
            // A failed start must leave the caller's handle null, so there is nothing to close for
            // these names.
            EXPECT_EQ(h, nullptr) << c.name;
            continue;
        }
        EXPECT_EQ(h->id, c.id) << c.name;
        EXPECT_EQ(au_frame_bytes(h->encoder), c.frame_bytes) << c.name;
        EXPECT_EQ(au_frame_bytes(h->decoder), c.frame_bytes) << c.name;
        if (c.frame_bytes == 0) {
            // No coder behind an AMR name: encoding and closing say so.
            char out[16];
            int size = sizeof out;
            // The AMR handle itself exists, so the answer is "not initialised" and not the
            // null-handle code expected further down.
            EXPECT_EQ(AudioCodingEncode(h, out, 0, out, &size, nullptr), VSP_ERR_NOT_INIT);
            EXPECT_EQ(AudioCodingEnd(h), VSP_ERR_NOT_INIT);
        } else {
            EXPECT_EQ(AudioCodingEnd(h), 0);
        }
    }
    AudioCodingHandle* h = nullptr;
    EXPECT_EQ(AudioCodingStart(nullptr, "speex", nullptr), VSP_ERR_INVALID_PARA);
    EXPECT_EQ(AudioCodingStart(&h, nullptr, nullptr), VSP_ERR_INVALID_PARA);
    int size = 0;
    EXPECT_EQ(AudioCodingEncode(nullptr, "", 0, nullptr, &size, nullptr), VSP_ERR_NULL_HANDLE);
    EXPECT_EQ(AudioCodingEnd(nullptr), VSP_ERR_NULL_HANDLE);
    EXPECT_EQ(AudioCodingInit("libamr.so;/tmp/x.so", "/nowhere"), 0);
    EXPECT_EQ(AudioCodingFini(), 0);
}

TEST(AudioCoding, IntParamReadsTheNumberAfterTheSeparators) {
    struct Case {
        const char* item;
        int code, value;
    } cases[] = {{"mode=7", 0, 7},
                 {"mode==-3", 0, -3},
                 {"mode=12x", 0, 12},
                 {"mode=", VSP_ERR_INVALID_PARA_VALUE, 99},
                 {"mode", VSP_ERR_INVALID_PARA_VALUE, 99}};
    for (const auto& c : cases) {
        // 99 is a marker: the last two cases expect it back, which shows that a failed parse
        // leaves the caller's value alone.
        int value = 99;
        EXPECT_EQ(audio_coding_int_param(c.item, "=", &value), c.code) << c.item;
        EXPECT_EQ(value, c.value) << c.item;
    }
    int value = 0;
    EXPECT_EQ(audio_coding_int_param(nullptr, "=", &value), VSP_ERR_INVALID_PARA);
}

// Narrowband Speex is constant-rate: every frame of one quality packs into
// the same number of bytes, and more quality never packs into fewer.
TEST(SpeexCoder, FrameSizesPerQuality) {
    std::vector<char> pcm = load("utterance_8k.raw");
    // A narrowband frame is 160 samples of 16 bits, 320 bytes or 20 ms at 8 kHz, so this is 50
    // frames or one second. The resize cuts a longer recording and pads a shorter one with zeros.
    pcm.resize(320 * 50);
    AuCoder* coder = nullptr;
    int previous = 0;
    for (int quality = 0; quality <= 10; ++quality) {
        // Each quality gets a new coder, so no encoder state carries over from the quality before.
        ASSERT_EQ(AuEncodeInit(&coder, 0), 0);
        std::vector<char> stream = encode(coder, pcm, quality);
        std::vector<int> sizes = record_sizes(stream, (int)stream.size());
        // This has to stop the test on a mismatch, because front() below is undefined on an empty
        // list.
        ASSERT_EQ(sizes.size(), 50u) << quality;
        for (int s : sizes) EXPECT_EQ(s, sizes.front()) << quality;
        // Equal sizes are allowed, since two neighbouring qualities may pack into the same number
        // of bytes.
        EXPECT_GE(sizes.front(), previous) << quality;
        previous = sizes.front();
        EXPECT_EQ(AuEncodeFini(coder), 0);
    }
    // 15 kbit/s at quality 8: 300 bits a 20 ms frame.
    ASSERT_EQ(AuEncodeInit(&coder, 0), 0);
    // 300 bits are 37.5 bytes, rounded up to 38. The limit of 39 covers one length byte and one
    // record, so the walk stops after the first record when the size is as expected.
    EXPECT_EQ(record_sizes(encode(coder, pcm, 8), 1 + 38).front(), 38);
    AuEncodeFini(coder);
}

TEST(SpeexCoder, QualityIsClampedAndTheLevelComesFromTheModeOption) {
    std::vector<char> pcm = load("utterance_16k.raw");
    // A wideband frame is 320 samples of 16 bits, 640 bytes or 20 ms at 16 kHz, which makes 40
    // frames here.
    pcm.resize(640 * 40);
    // Encodes the same sound with a new wideband coder on every call, so two results differ only
    // through the quality and can be compared byte for byte.
    auto wide = [&](int quality) {
        AuCoder* coder = nullptr;
        EXPECT_EQ(AuEncodeInit(&coder, 1), 0);
        std::vector<char> out = encode(coder, pcm, quality);
        AuEncodeFini(coder);
        return out;
    };
    EXPECT_EQ(wide(-3), wide(0));
    EXPECT_EQ(wide(15), wide(10));
    // Without this check the two clamping comparisons would also pass for an encoder that ignored
    // quality altogether.
    EXPECT_NE(wide(3), wide(7));
    // Takes the same sound through the handle interface, where quality can only come from the
    // option text. Its output is then matched against the direct encoder's.
    auto front = [&](const char* options) {
        AudioCodingHandle* h = nullptr;
        EXPECT_EQ(AudioCodingStart(&h, "speex-wb", nullptr), 0);
        std::vector<char> out(pcm.size());
        int size = (int)out.size();
        EXPECT_EQ(AudioCodingEncode(h, pcm.data(), (int)pcm.size(), out.data(), &size, options), 0);
        AudioCodingEnd(h);
        out.resize((size_t)size);
        return out;
    };
    EXPECT_EQ(front("mode=7"), wide(7));
    // The key is found in either case and behind another item. Below, a missing mode, one that
    // isn't a number and null options all give quality 0.
    EXPECT_EQ(front("x=1;MODE=3"), wide(3));
    EXPECT_EQ(front("rate=16000"), wide(0));
    EXPECT_EQ(front("mode=abc"), wide(0));
    EXPECT_EQ(front(nullptr), wide(0));
}

TEST(SpeexCoder, WholeFramesOnlyAndARefusedFrameWritesNothing) {
    std::vector<char> pcm(640, 0);
    // Only the low byte of each sample is set, which gives a small non-silent signal. The 640
    // bytes make exactly two narrowband frames.
    for (size_t i = 0; i < pcm.size(); i += 2) pcm[i] = (char)(i * 7);
    AuCoder* coder = nullptr;
    ASSERT_EQ(AuEncodeInit(&coder, 0), 0);
    char out[400];
    int size = sizeof out;
    // One byte short of a frame is no error: the call succeeds and reports zero bytes written.
    EXPECT_EQ(AuEncode(coder, pcm.data(), 319, out, &size, 5), 0);
    EXPECT_EQ(size, 0);
    // The call above set size to 0, so the capacity has to be restored before each new call.
    size = sizeof out;
    EXPECT_EQ(AuEncode(coder, pcm.data(), 640, out, &size, 5), 0);
    EXPECT_EQ(record_sizes(std::vector<char>(out, out + size), size).size(), 2u);
    size = 4;  // less than the first record needs
    EXPECT_EQ(AuEncode(coder, pcm.data(), 640, out, &size, 5), VSP_ERR_NO_ENOUGH_BUFFER);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(AuEncode(nullptr, pcm.data(), 640, out, &size, 5), VSP_ERR_INVALID_PARA);
    EXPECT_EQ(AuEncodeFini(coder), 0);
    EXPECT_EQ(AuEncodeFini(nullptr), VSP_ERR_INVALID_PARA);
    EXPECT_EQ(AuEncodeInit(nullptr, 0), VSP_ERR_INVALID_PARA);
}

TEST(SpeexCoder, DecodeRoundTripAndBrokenStreams) {
    for (int wide : {0, 1}) {
        std::vector<char> pcm = load(wide ? "utterance_16k.raw" : "utterance_8k.raw");
        int frame = wide ? 640 : 320;
        pcm.resize((size_t)frame * 30);
        AuCoder* enc = nullptr;
        AuCoder* dec = nullptr;
        ASSERT_EQ(AuEncodeInit(&enc, wide), 0);
        ASSERT_EQ(AuDecodeInit(&dec, wide), 0);
        std::vector<char> stream = encode(enc, pcm, 7);
        // Twice the PCM size, so that room in the output is never what ends the decoding in the
        // first checks.
        std::vector<char> back(pcm.size() * 2);
        int size = (int)back.size();
        EXPECT_EQ(AuDecode(dec, stream.data(), (int)stream.size(), back.data(), &size), 0);
        EXPECT_EQ(size, frame * 30) << "one PCM frame per record";

        // A promise of more bytes than remain: the frames before it decode.
        std::vector<char> cut(stream.begin(), stream.end() - 3);
        size = (int)back.size();
        // The last record's length byte now promises three bytes more than are left, so 29 of the
        // 30 frames come back along with the error code.
        EXPECT_EQ(AuDecode(dec, cut.data(), (int)cut.size(), back.data(), &size), VSP_ERR_INVALID_DATA);
        EXPECT_EQ(size, frame * 29);
        // A zero length byte, and a length byte read as negative.
        for (char first : {(char)0, (char)0x90}) {
            std::vector<char> bad = stream;
            bad[0] = first;
            size = (int)back.size();
            // The first record is already bad, so no frame comes before it. The same decoder is
            // used on after each error and must still decode the good stream below.
            EXPECT_EQ(AuDecode(dec, bad.data(), (int)bad.size(), back.data(), &size), VSP_ERR_INVALID_DATA);
            EXPECT_EQ(size, 0);
        }
        // Room for two frames: two come back and the call succeeds.
        size = frame * 2 + 1;
        EXPECT_EQ(AuDecode(dec, stream.data(), (int)stream.size(), back.data(), &size), 0);
        EXPECT_EQ(size, frame * 2);
        // The wrong direction has no state for it.
        EXPECT_EQ(AuDecode(enc, stream.data(), (int)stream.size(), back.data(), &size), VSP_ERR_NOT_INIT);
        // The refused call must not release the decoder, which is closed by its own function two
        // lines down.
        EXPECT_EQ(AuEncodeFini(dec), VSP_ERR_NOT_INIT);
        EXPECT_EQ(AuEncodeFini(enc), 0);
        EXPECT_EQ(AuDecodeFini(dec), 0);
    }
}

}  // namespace
