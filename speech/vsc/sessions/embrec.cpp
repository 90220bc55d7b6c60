#include "speech/vsc/sessions/embrec.h"

int embrec_init(const char* /*configs*/) { return 0; }

int embrec_fini() { return 0; }

int embrec_session_begin(void** handle, const char* /*grammar*/, const char* /*params*/) {
    if (handle) *handle = nullptr;
    return 0;
}

int embrec_audio_write(void* /*handle*/, const void* /*data*/, unsigned int /*length*/, int /*audio_status*/,
                       int* /*ep_status*/, int* /*rec_status*/) {
    return 0;
}

int embrec_get_result(void* /*handle*/, const char** text, int* /*status*/) {
    if (text) *text = nullptr;
    return 0;
}

int embrec_session_end(void* /*handle*/) { return 0; }
