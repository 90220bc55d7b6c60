// The public calls of the speech client library: recognition sessions
// (VSR*) and the common login and download service (VSP*). Every call
// returns a code of vsc_errors.h or hands it out through its error
// parameter. Parameter strings are "name=value" items separated by "," or
// newline.
#pragma once

int VSRInit(const char* configs);
// The session id text stays valid until VSRSessionEnd.
const char* VSRSessionBegin(const char* grammar_list, const char* params, int* error_code);
int VSRAudioWrite(const char* session_id, const void* wave_data, unsigned int wave_len, int audio_status,
                  int* ep_status, int* rec_status);
// The text stays valid until the next VSRGetResult or the session end.
const char* VSRGetResult(const char* session_id, int* result_status, int wait_time, int* error_code);
const char* VSRUploadData(const char* session_id, const char* data_name, const void* data, int data_len,
                          const char* params, int* error_code);
int VSRSessionEnd(const char* session_id, const char* hints);
int VSRGetParam(const char* session_id, const char* param_names, char* value, int* value_len);
int VSRFini();

int VSPLogin(const char* user, const char* password, const char* params);
const char* VSPDownloadData(const char* params, int* data_len, int* error_code);
int VSPLogout();

// Ends every thread the library started and waits until they have ended
// (at most timeout_ms of real time: 0, or VSP_ERR_TIME_OUT). Nothing under way
// is waited for: open sessions are broken off (their calls fail until they
// are ended), the server assistant stops probing, and every socket fails, so
// a login or download in progress on another thread returns at once with an
// error. The library stays open: the next call that starts work (VSRInit,
// VSRSessionBegin, VSPLogin, VSPDownloadData) starts its threads again.
// Callable from any thread but the library's own, at any time, as often as
// needed.
int VSPStopThreads(unsigned int timeout_ms);

enum VSRAudioStatus { VSR_AUDIO_CONTINUE = 2, VSR_AUDIO_LAST = 4 };
enum VSREpStatus { VSR_EP_NONE = 0, VSR_EP_SPEECH_START = 1, VSR_EP_SPEECH_END = 3 };
enum VSRRecStatus { VSR_REC_RESULT = 0, VSR_REC_NONE = 2, VSR_REC_COMPLETE = 5 };
enum VSRResultStatus { VSR_RESULT_MORE = 0, VSR_RESULT_NONE = 2, VSR_RESULT_LAST = 5 };
