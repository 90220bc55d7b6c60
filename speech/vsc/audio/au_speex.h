// Speex coder of the speech client library. A compressed stream is a plain
// run of frame records: one byte n (1..127), then the n packed bytes of one
// Speex frame (160 samples narrowband, 320 wideband, 16-bit machine order).
// A coder belongs to one thread at a time; nothing here locks.
#pragma once

#include <cstdint>

struct AuCoder;

// Frame size in PCM bytes of an open coder (320 narrowband, 640 wideband).
int au_frame_bytes(const AuCoder* coder);

int AuEncodeInit(AuCoder** coder, int wideband);
// Encodes the whole frames of pcm; *out_size is the capacity on entry and the
// bytes written on return. quality is clamped to 0..10.
int AuEncode(AuCoder* coder, const void* pcm, int pcm_bytes, void* out, int* out_size, int quality);
int AuEncodeFini(AuCoder* coder);

int AuDecodeInit(AuCoder** coder, int wideband);
int AuDecode(AuCoder* coder, const void* stream, int stream_bytes, void* pcm, int* pcm_size);
int AuDecodeFini(AuCoder* coder);
