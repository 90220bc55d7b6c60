// The recognizer: the instance behind one recognition session. It takes the
// session parameters and an optional grammar, runs the caller's PCM through
// the end-point detector, keeps the speech in linear blocks (compressed by an
// encoder thread) and, in session mode, lets a send/receive worker thread
// stream it to the server and collect the results in sync-id order.
//
// Threads: the caller's (public calls), the encoder and the worker. The
// speech mutex guards the two linear blocks; the result list and the send
// queue lock themselves; flags and states crossing threads are atomics.
// Session end and release join both threads before anything they use goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "speech/vsc/audio/audio_coding.h"
#include "speech/vsc/audio/vad.h"
#include "speech/vsc/sessions/conf.h"
#include "speech/vsc/sessions/sess_resource.h"
#include "speech/vsc/sessions/speech_buf.h"

#define RECOG_MAX_GRAMMARS 16
#define RECOG_LIST_NODES 64
#define RECOG_VAD_ARENA_SIZE 1048584
#define RECOG_POLL_INTERVAL_MS 5000
#define RECOG_RACE_RESPONSE_SIZE 33792
#define RECOG_LOCK_MS 15000

enum recog_coding {
    RECOG_CODING_RAW = 0,
    RECOG_CODING_SPEEX = 5,
    RECOG_CODING_SPEEX_WB = 6,
    RECOG_CODING_FEATURE = 7,
};
extern const char* const recog_coding_names[8];

enum recog_state {
    RECOG_CREATED = 0,
    RECOG_OPEN = 1,
    RECOG_ENDING = 2,
    RECOG_END_QUEUED = 3,
    RECOG_BEGIN_FAILED = 4,
};

struct asr_rslt {
    int32_t id;
    char* text;  // owned, two zero bytes after the result's bytes
    int32_t status;
};

struct grammar_item {
    char* text;
    char type[64];
};

struct recognizer {
    sess_resource* res;
    ispmutex* speech_mutex;
    speech_buf* raw;
    speech_buf* compressed;
    speech_mngr* blocks;
    std::atomic<int> first_block;
    std::atomic<int> audio_state;
    std::atomic<int> flush;
    std::atomic<int> speech_present;
    std::atomic<int> accepting;
    attrib_item params[CONF_MAX_PARAMS];
    int param_count;
    int coding;
    int coding_level;
    char audio_format[64];
    char result_format[16];
    grammar_item grammars[RECOG_MAX_GRAMMARS];
    int grammar_count;
    std::atomic<int> stored_error;
    std::atomic<int> server_eps;
    std::atomic<int> server_rcs;
    int poll_interval;
    asr_rslt* current;
    isplist* results;
    std::atomic<int> outstanding_polls;
    char data_id[130];
    ispevent* reply_event;
    std::atomic<int> waiting_reply;
    std::atomic<int> state;
    vad_detector* vad;
    void* vad_block;
    int vad_timeout;
    int vad_tail;
    ispthread* encoder;
    std::atomic<int> encoder_running;
    AudioCodingHandle* coder;
    std::atomic<int> last_audio;
    ispevent* encoder_done;
    std::atomic<int> encoder_stop;
    ispthread* worker;
    std::atomic<int> worker_running;
    isplist* send_queue;
    std::atomic<int> worker_stop;
    // Set by recog_interrupt_all: the threads end at once, queued requests
    // are dropped, and the session's calls fail.
    std::atomic<int> halted;
    int net_enabled;
    void* local_session;  // the local engine's session, when one runs
    // Sync ids whose responses came back (the resource's flags are the
    // caller's; these are the worker's and the result hand-out's).
    std::atomic<uint8_t> answered[SESS_SYNC_FLAGS];
    // Worker bookkeeping for the session records.
    uint32_t first_audio_ms;
    uint32_t last_audio_ms;
    int audio_requests;
    int result_count;
    int got_last;
    // Guards the resource's sync id, traffic counters and auth record: the
    // caller (session end, data upload, VSRGetParam) and the worker both
    // reach them.
    std::mutex sync_mutex;
};

int begin_failure(recognizer* rec);
void recog_count(recognizer* rec, uint32_t vsc_traffic::*counter, uint32_t bytes);

// A request packet with the resource's service name and auth record, and
// the auth record a response brought; both under the sync mutex.
int recog_new_request(recognizer* rec, vssp_packet** packet, const attrib_item* params, int count, int flag);
int recog_update_auth(recognizer* rec, const vssp_auth* auth);
// The next sync id of the session's requests.
uint32_t recog_take_sync_id(recognizer* rec);

recognizer* new_recognizer();
void release_recognizer(recognizer* rec);
// Asks the encoder and worker of every recognizer to end at once, abandoning
// what the server has not answered yet; returns without waiting. The
// sessions stay until ended; their calls report VSP_ERR_NET_CLOSED once.
void recog_interrupt_all();
// Puts `transport` in place of the session's own and returns the one it
// replaces, under the lock recog_interrupt_all reads it with, so an
// interrupt never reads a transport while it changes or after it is freed.
vsc_transport* recog_swap_transport(recognizer* rec, vsc_transport* transport);
int recog_session_begin(recognizer* rec, const char* grammar, const char* params);
int recog_audio_write(recognizer* rec, const void* data, int length, int audio_status, int* ep_status, int* rec_status);
int recog_get_result(recognizer* rec, int wait_ms, const char** text, int* status);
// Called by recog_get_result with the record it found first in the list,
// before it decides to hand it out: lets a test run the worker meanwhile.
typedef void (*recog_look_hook)(recognizer* rec, const asr_rslt* first);
void recog_set_look_hook(recog_look_hook hook);
int recog_upload_data(recognizer* rec, const char* name, const void* data, int length, const char* params,
                      const char** data_id);
int recog_session_end(recognizer* rec);

// The worker's side (request builders, the worker, the connect race, the
// result extraction).
int recog_create_http_message(recognizer* rec, http_request_message** request, const attrib_item* params, int count);
int recog_create_http_msg_for_sess(recognizer* rec, http_request_message** request, const attrib_item* params,
                                   int count, int login);
void* recog_msg_send_recv_worker(void* arg);
// Races up to n connections to `server` (a copy of the record's, conf.h).
int recog_try_connect(recognizer* rec, http_request_message* request, int n, int* retry_allowed,
                      const conf_server& server);
int recog_parse_asr_rslt(recognizer* rec, vssp_packet* packet, asr_rslt** out);
void recog_free_rslt(asr_rslt* r);
