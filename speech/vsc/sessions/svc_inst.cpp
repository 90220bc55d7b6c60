/*
 * Builds and tears down the synthesizer and verifier instances. Each constructor allocates the
 * parts, sets the service name and starting values, and copies the auth record when a
 * configuration is given. If a part can't be allocated, the constructor hands the half-built
 * instance to its own release function, which therefore has to cope with members that are still
 * null.
 */
#include "speech/vsc/sessions/svc_inst.h"

#include <cstdlib>
#include <new>

#include "speech/vsc/port/logger.h"
#include "speech/vsc/sessions/recognizer.h"

namespace {

// Compares without regard to case against the first eight coding names and returns the index of
// the match; an unknown name becomes RECOG_CODING_SPEEX_WB instead of an error.
int coding_index(const char* name) {
    for (int i = 0; i < 8; ++i)
        if (vsp_stricmp(name, recog_coding_names[i]) == 0) return i;
    return RECOG_CODING_SPEEX_WB;
}

}  // namespace

synthesizer* new_synthesizer(const synth_conf* conf) {
    auto* syn = static_cast<synthesizer*>(calloc(1, sizeof(synthesizer)));
    if (!syn) {
        logger_error("new_synthesizer| leave, malloc memory for synthesizer instance failed!");
        return nullptr;
    }
    syn->res = new_resource();
    syn->params = static_cast<attrib_item*>(calloc(2 * CONF_MAX_PARAMS, sizeof(attrib_item)));
    // calloc left the members not yet made at null, which is what lets release_synthesizer run on
    // a half-built instance.
    if (!syn->res || !syn->params) {
        release_synthesizer(syn);
        return nullptr;
    }
    vsp_strlcpy(syn->res->sub, "tts", sizeof syn->res->sub);
    if (conf) vssp_copy_auth(syn->res->auth, conf->common.auth_rec);
    vsp_strlcpy(syn->result_type, "binary/synth+text", sizeof syn->result_type);
    vsp_strlcpy(syn->result_type_copy, syn->result_type, sizeof syn->result_type_copy);
    vsp_strlcpy(syn->params_text, "ced=0", sizeof syn->params_text);
    conf_server server;
    conf_server_copy(conf ? &conf->common : nullptr, &server);
    // This is a snapshot from the time of creation; a later change in the configuration's server
    // state does not reach the instance.
    syn->server_known = server.known;
    syn->flag = 1;
    return syn;
}

void release_synthesizer(synthesizer* syn) {
    if (!syn) return;
    free(syn->params);
    http_release_response_message(syn->response);
    if (syn->coder) AudioCodingEnd(syn->coder);
    speech_buf_free(syn->speech);
    release_resource(syn->res);
    free(syn);
}

verifier* new_verifier(const verify_conf* conf) {
    // The struct holds std::atomic members, so it is made with new and value-initialised, not with
    // calloc, and has to be freed with delete.
    auto* ver = new (std::nothrow) verifier{};
    if (!ver) {
        logger_error("new_verifier| leave, malloc memory for verifier instance failed!");
        return nullptr;
    }
    ver->res = new_resource();
    ver->mutex = ispmutex_create();
    ver->event = ispevent_create();
    ver->params = static_cast<attrib_item*>(calloc(2 * CONF_MAX_PARAMS, sizeof(attrib_item)));
    if (!ver->res || !ver->mutex || !ver->event || !ver->params) {
        release_verifier(ver);
        return nullptr;
    }
    vsp_strlcpy(ver->res->sub, "isv", sizeof ver->res->sub);
    if (conf) {
        vssp_copy_auth(ver->res->auth, conf->common.auth_rec);
        ver->coding = coding_index(conf->audio_coding);
        ver->coding_level = conf->coding_level;
    } else {
        ver->coding = RECOG_CODING_SPEEX_WB;
        ver->coding_level = 7;
    }
    vsp_strlcpy(ver->audio_format, "audio/L16;rate=8000", sizeof ver->audio_format);
    ver->flag = 1;
    return ver;
}

void release_verifier(verifier* ver) {
    if (!ver) return;
    // No verification session runs in this library, so no thread is ever
    // marked running; the wait is what a session would need.
    ver->stop.store(1);
    while (ver->running.load()) vsp_sleep_ms(50);
    // The coder, event and mutex go only after the wait above, since a running thread could still
    // be using them.
    if (ver->coder) AudioCodingEnd(ver->coder);
    ispevent_destroy(ver->event);
    ispmutex_destroy(ver->mutex);
    speech_buf_free(ver->block);
    if (ver->blocks) {
        clear_mngr(ver->blocks);
        release_speech_mngr(ver->blocks);
    }
    http_release_response_message(ver->response);
    free(ver->params);
    release_resource(ver->res);
    delete ver;
}
