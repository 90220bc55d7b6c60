#pragma once
// The C interface of WebRTC's standalone voice activity detector. The audio
// processing library exports these functions but installs no header for them.

#include <cstddef>
#include <cstdint>

extern "C" {
typedef struct WebRtcVadInst VadInst;
VadInst* WebRtcVad_Create(void);
void WebRtcVad_Free(VadInst* handle);
int WebRtcVad_Init(VadInst* handle);
int WebRtcVad_set_mode(VadInst* handle, int mode);
// 1: speech, 0: not, -1: error (bad rate or frame length).
int WebRtcVad_Process(VadInst* handle, int fs, const int16_t* audio_frame, size_t frame_length);
}
