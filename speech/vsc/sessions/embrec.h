// Hooks of a local recognition engine, used instead of the server when the
// configuration's svc_mode asks for it (2, or 1 while the session has no
// network). This library carries no local engine: the hooks accept every
// call and a session begin yields no session, which the public calls report
// as an instance that could not be made.
#pragma once

int embrec_init(const char* configs);
int embrec_fini();
// *handle stays none: there is no engine to hold a session.
int embrec_session_begin(void** handle, const char* grammar, const char* params);
int embrec_audio_write(void* handle, const void* data, unsigned int length, int audio_status, int* ep_status,
                       int* rec_status);
int embrec_get_result(void* handle, const char** text, int* status);
int embrec_session_end(void* handle);
