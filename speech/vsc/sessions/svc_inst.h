// The synthesizer and the verifier: service instances the session manager
// can make for the synthesis and verification types. No public call of the
// library starts a synthesis or a verification, so they only hold their
// resource ("tts", "isv") with a copy of their configuration's auth record
// and the state such a session would start from.
#pragma once

#include <atomic>
#include <cstdint>

#include "speech/vsc/audio/audio_coding.h"
#include "speech/vsc/sessions/conf.h"
#include "speech/vsc/sessions/sess_resource.h"
#include "speech/vsc/sessions/speech_buf.h"

struct synthesizer {
    sess_resource* res;
    char result_type[64];  // "binary/synth+text", kept twice
    char result_type_copy[64];
    char params_text[16];  // "ced=0"
    int32_t counters[2];
    int32_t server_known;
    int32_t flag;
    attrib_item* params;  // two lists of CONF_MAX_PARAMS items
    http_response_message* response;
    AudioCodingHandle* coder;
    speech_buf* speech;
};

struct verifier {
    sess_resource* res;
    ispmutex* mutex;
    int32_t coding;
    int32_t coding_level;
    char audio_format[64];
    int32_t flag;
    ispevent* event;
    std::atomic<int> running;
    std::atomic<int> stop;
    AudioCodingHandle* coder;
    speech_buf* block;
    speech_mngr* blocks;
    http_response_message* response;
    attrib_item* params;  // two lists of CONF_MAX_PARAMS items
};

// The configuration may be none: then there is no auth record to copy.
synthesizer* new_synthesizer(const synth_conf* conf);
void release_synthesizer(synthesizer* syn);
verifier* new_verifier(const verify_conf* conf);
void release_verifier(verifier* ver);
