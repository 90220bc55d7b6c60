/*
 * Runs one speech recognition session on the client: it takes audio from the caller, cuts and
 * encodes it as the settings ask, and hands back result texts. In session mode a worker thread
 * exchanges queued messages with the server while the caller writes audio and polls; otherwise
 * recog_get_result sends one request itself and waits for the answer. An encoder thread may sit
 * between the audio writes and the compressed block. The threads meet in atomics, the send and
 * result lists, speech_mutex for buffers and sync_mutex for request data. The expected order is
 * create, begin, write and get result, end, release.
 */
#include "speech/vsc/sessions/recognizer.h"

#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <climits>
#include <vector>

#include "speech/vsc/port/logger.h"
#include "speech/vsc/sessions/assist.h"
#include "speech/vsc/sessions/attrib.h"
#include "speech/vsc/sessions/vsc_lib.h"

// The position in this table is the number kept in rec->coding, so the order matters:
// encoded_by_thread and apply_aue treat positions 1 to 6 as the codings that go through an audio
// coder.
const char* const recog_coding_names[8] = {"raw",       "amr",   "amr-fx",   "amr-wb",
                                           "amr-wb-fx", "speex", "speex-wb", "feature"};

namespace {

// Can be null, which new_recognizer and recog_session_begin test for; the other users here
// dereference it at once and so depend on the configuration being in place.
recog_conf* rconf() { return vsc_g().recog; }

// Every recognizer from its creation to its release, so that a stop of the
// library's threads reaches them. Never destroyed: a stop may come after exit
// has begun.
struct LiveRecognizers {
    // Also held while a recognizer's transport pointer is exchanged, because recog_interrupt_all
    // follows that pointer under this lock.
    std::mutex mutex;
    std::vector<recognizer*> list;  // guarded by mutex
};

// The language guarantees that the static is set up once even when two threads make the first call
// together.
LiveRecognizers& live() {
    static LiveRecognizers* l = new LiveRecognizers;
    return *l;
}

// Returns -1 for an unknown name and leaves the choice to the caller: new_recognizer falls back to
// wideband Speex, while apply_aue keeps the coding it had.
int coding_index(const char* name) {
    for (int i = 0; i < 8; ++i)
        if (vsp_stricmp(name, recog_coding_names[i]) == 0) return i;
    return -1;
}

// A level of -1 switches client encoding off, so the caller's bytes are stored as they come.
// Coding 6 with level 7 needs the encoder thread; coding 6 with level -1, raw and feature do not.
bool encoded_by_thread(const recognizer* rec) {
    return rec->coding >= 1 && rec->coding <= 6 && rec->coding_level != -1;
}

void coder_options(const recognizer* rec, char* out, int size) { snprintf(out, size, "mode=%d", rec->coding_level); }

// Holds speech_mutex for a scope, with RECOG_LOCK_MS given to the acquire call. The acquire can
// fail, so ok() tells whether the lock is held, and the destructor releases only what was
// acquired.
class SpeechLock {
public:
    explicit SpeechLock(recognizer* rec) : m_(rec->speech_mutex), ok_(ispmutex_acquire(m_, RECOG_LOCK_MS) == 0) {}
    ~SpeechLock() {
        if (ok_) ispmutex_release(m_);
    }
    bool ok() const { return ok_; }

private:
    // Must stay declared before ok_: members are initialised in declaration order, and ok_ is
    // computed from this pointer.
    ispmutex* m_;
    bool ok_;
};

// Gives -1 when the lock could not be taken and otherwise the code of speech_data_in; callers pass
// both on as a write error.
int store_locked(recognizer* rec, speech_buf* buf, const void* data, int length) {
    SpeechLock lock(rec);
    if (!lock.ok()) return -1;
    return speech_data_in(buf, data, (uint32_t)length);
}

// Where the session keeps what it accepts: feature records and pre-coded
// audio in the compressed block, audio for the encoder in the block manager,
// PCM in the raw block.
int store_speech(recognizer* rec, const void* data, int length, bool feature) {
    // An empty write succeeds without storing anything, and this test also keeps a negative length
    // from turning into a huge unsigned one in the calls below.
    if (length <= 0) return 0;
    if (rec->coding == RECOG_CODING_RAW) return store_locked(rec, rec->raw, data, length);
    // The feature flag is set by the detector branch of recog_audio_write. Feature data written
    // without a detector arrives with the flag false, yet lands here too, because coding 7 is not
    // one for the encoder thread.
    if (feature || !encoded_by_thread(rec)) return store_locked(rec, rec->compressed, data, length);
    // These blocks are drained by encode_worker, which appends its output to the compressed block.
    return data_in_mngr(rec->blocks, data, (uint32_t)length);
}

// Fills the gap with the last record, so the order of records is not kept and slot i holds a
// record not yet examined. Dropping index 1 of 4 moves record 3 to 1 and leaves a count of 3.
// Needs a count of at least one.
void drop_params(recognizer* rec, int i) { rec->params[i] = rec->params[--rec->param_count]; }

// Answers false on a full table. The session's own two additions rely on recog_session_begin
// having refused parameter strings with more than CONF_MAX_PARAMS - 2 records.
bool append_param(recognizer* rec, const char* name, const char* value) {
    if (rec->param_count >= CONF_MAX_PARAMS) return false;
    attrib_item& item = rec->params[rec->param_count++];
    vsp_strlcpy(item.name, name, sizeof item.name);
    vsp_strlcpy(item.value, value, sizeof item.value);
    return true;
}

void free_grammars(recognizer* rec) {
    for (int i = 0; i < rec->grammar_count; ++i) free(rec->grammars[i].text);
    rec->grammar_count = 0;
}

// Takes a value of the form name;level. For "speex-wb;7" it sets coding 6 and level 7 and starts
// the coder with "mode=7". A bad name only logs a warning and keeps the earlier coding; the one
// failure returned to the caller is that of AudioCodingStart.
int apply_aue(recognizer* rec, const char* value) {
    char* items[16];
    // Goes in as the capacity of items and comes back as the number of pieces, each of which is
    // freed below.
    int count = 16;
    if (vsp_split_str(value, items, &count, ";", 1) != 0 || count == 0) {
        for (int i = 0; i < count && i < 16; ++i) free(items[i]);
        logger_warning("recog_session_begin| invalid aue value!");
        return 0;
    }
    int index = coding_index(items[0]);
    if (index < 0) {
        logger_warning("recog_session_begin| invalid aue value!");
    } else {
        rec->coding = index;
        if (count > 1) {
            int level = vsp_atoi(items[1]);
            // Levels from -1 to 10 are accepted. A result of 0 counts only if the text starts with
            // '0', which tells a real zero from text that holds no number: "speex;0" sets level 0,
            // while "speex;x" and "speex;11" leave the level alone.
            if (level >= -1 && level <= 10 && (level != 0 || items[1][0] == '0')) rec->coding_level = level;
        }
    }
    for (int i = 0; i < count; ++i) free(items[i]);
    // Starting the coder already here lets a refused setting fail the session begin instead of
    // surfacing later in the encoder thread. encode_worker finds the coder set and uses it; the
    // null test keeps a repeated record from starting a second one.
    if (index >= 1 && index <= 6 && rec->coding_level != -1 && !rec->coder) {
        char options[16];
        coder_options(rec, options, sizeof options);
        int ret = AudioCodingStart(&rec->coder, recog_coding_names[rec->coding], options);
        if (ret != 0) {
            logger_error("recog_session_begin| leave, invalid aue value");
            return ret;
        }
    }
    return 0;
}

// Any nonzero number or any text beginning with "true" switches the flag on; "0", "yes" and an
// empty text do not.
bool truthy_flag(const char* value) { return vsp_atoi(value) != 0 || vsp_strnicmp(value, "true", 4) == 0; }

// Walks the session's parameter records (see the table of session
// parameters); the ones the client consumes are taken out.
int apply_params(recognizer* rec) {
    // Records that are not taken stay in rec->params and travel to the server with the request.
    // Some branches write to the shared configuration rather than to this session, so their effect
    // reaches other sessions as well.
    recog_conf* conf = rconf();
    for (int i = 0; i < rec->param_count;) {
        // Both pointers lead into the record itself, so they may be used only until drop_params
        // overwrites that slot at the end of the round.
        const char* name = rec->params[i].name;
        const char* value = rec->params[i].value;
        bool taken = true;
        if (vsp_stricmp(name, "aue") == 0) {
            int ret = apply_aue(rec, value);
            if (ret != 0) return ret;
        } else if (vsp_stricmp(name, "auf") == 0) {
            vsp_strlcpy(rec->audio_format, value, sizeof rec->audio_format);
            taken = false;
        } else if (vsp_stricmp(name, "rst") == 0) {
            vsp_strlcpy(rec->result_format, value, sizeof rec->result_format);
            taken = false;
        } else if (vsp_stricmp(name, "grt") == 0) {
            // Left in place for grammar_type, which looks the record up when the grammar is added.
            taken = false;
        } else if (vsp_stricmp(name, "ssm") == 0) {
            // Everything but a leading '0' or the word "false" turns session mode on, an empty
            // value included.
            rec->res->session_mode = !(value[0] == '0' || vsp_stricmp(value, "false") == 0);
            taken = false;
        } else if (vsp_stricmp(name, "sub") == 0) {
            vsp_strlcpy(rec->res->sub, value, sizeof rec->res->sub);
        } else if (vsp_stricmp(name, "appid") == 0) {
            // Changes this session's own copy of the login data, unlike "extid" below, which goes
            // into the shared record and therefore needs the login guard.
            vssp_set_auth_field(rec->res->auth, VSSP_AUTH_FIELD8, value);
        } else if (vsp_stricmp(name, "wap_proxy") == 0 || vsp_stricmp(name, "net_type") == 0) {
            conf_set_net_type(&conf->common, value);
        } else if (vsp_stricmp(name, "proxy_ip") == 0) {
            // Address and port share table row 5 but arrive as separate records in either order,
            // so each branch reads the other half back from the row and writes both. Without a row
            // the port becomes 80.
            const http_net_type* custom = http_net_type_row(5);
            http_set_net_type_proxy(5, value, custom ? custom->port : 80);
            conf_replace_net_type(&conf->common, 6, 5);
        } else if (vsp_stricmp(name, "proxy_port") == 0) {
            const http_net_type* custom = http_net_type_row(5);
            char address[64];
            // The address is copied out of the row before the same row is set again.
            vsp_strlcpy(address, custom ? custom->proxy : "", sizeof address);
            http_set_net_type_proxy(5, address, vsp_atoi(value));
        } else if (vsp_stricmp(name, "net_enabled") == 0) {
            rec->net_enabled = truthy_flag(value);
        } else if (vsp_stricmp(name, "extid") == 0) {
            conf_login_guard lock(&conf->common);
            vssp_set_auth_field(conf->common.auth_rec, VSSP_AUTH_FIELD16, value);
        } else if (vsp_stricmp(name, "vad_timeout") == 0 && conf->vad_enable) {
            rec->vad_timeout = vsp_atoi(value);
        } else if (vsp_stricmp(name, "vad_speech_tail") == 0 && conf->vad_enable) {
            rec->vad_tail = vsp_atoi(value);
        } else {
            taken = false;
        }
        // The index stands still after a removal, since another record has just been moved into
        // this slot; advancing would skip it.
        if (taken)
            drop_params(rec, i);
        else
            ++i;
    }
    return 0;
}

// The returned text belongs to rec->params or is a literal, so it must be used before the records
// change. Without a "grt" record the grammar type becomes "binary/grammar+uri-list".
const char* grammar_type(const recognizer* rec) {
    for (int i = 0; i < rec->param_count; ++i)
        if (vsp_stricmp(rec->params[i].name, "grt") == 0) return rec->params[i].value;
    return "uri-list";
}

void* encode_worker(void* arg);

// Leaves rec->current alone: that result has already left the list, and the caller may still be
// reading its text.
void free_result_list(recognizer* rec) {
    while (auto* r = static_cast<asr_rslt*>(isplist_pop_front(rec->results))) recog_free_rslt(r);
}

// Joins the encoder after asking it to stop; it clears its mark on its way out.
void stop_encoder(recognizer* rec) {
    // The handle is cleared after the join, so recog_session_end and release_recognizer can both
    // call this and the second call finds nothing to join.
    rec->encoder_stop.store(1);
    if (rec->encoder) {
        ispthread_destroy(rec->encoder);
        rec->encoder = nullptr;
    }
}

void stop_worker(recognizer* rec) {
    // The worker comes back from every receive within its 200 ms budget and
    // looks at the stop flag between the rounds of its connect race, so it
    // is joined here rather than left running on an instance about to go.
    rec->worker_stop.store(1);
    if (rec->worker) {
        ispthread_destroy(rec->worker);
        rec->worker = nullptr;
    }
}

void free_queue(recognizer* rec) {
    while (auto* r = static_cast<http_request_message*>(isplist_pop_front(rec->send_queue)))
        http_release_request_message(r);
}

// The session's event records go out as one "lge" message: on the
// session's connection in single-request mode, through the worker in session
// mode. The worker drops what is queued once the session is ending, so the
// message is waited for before that.
void send_events(recognizer* rec) {
    // Nothing is reported to the caller: if the message cannot be built or queued, the events are
    // dropped and the session end goes on.
    conf_inst* conf = &rconf()->common;
    http_request_message* request = nullptr;
    {
        // The lock covers only the building of the message. It has to be free again before
        // recog_count below, which takes the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(rec->sync_mutex);
        if (recog_create_event(rec->res, &request, conf) != 0) return;
    }
    if (!rec->res->session_mode) {
        vsc_traffic sent{};
        // A transport with no timeout of its own gets the configured one, and a value already set
        // is kept.
        if (!rec->res->transport->timeout.load()) rec->res->transport->timeout.store(conf->timeout);
        send_http_message(request, rec->res->transport, conf, &sent);
        recog_count(rec, &vsc_traffic::sent, sent.sent);
        http_release_request_message(request);
        return;
    }
    // A message that was not queued still belongs to this function and is released here; once
    // queued it belongs to the worker. The wait that follows ends when the queue is empty or the
    // worker has stopped, so a dead worker cannot hang the session end.
    if (!rec->worker_running.load() || !isplist_push_back(rec->send_queue, request)) {
        http_release_request_message(request);
        return;
    }
    while (rec->worker_running.load() && !isplist_empty(rec->send_queue)) vsp_sleep_ms(50);
}

}  // namespace

// Shares sync_mutex with recog_update_auth, so a request is not built from login data that is half
// copied. The mutex is a plain std::mutex: a thread already holding it must not call this or the
// three helpers below.
int recog_new_request(recognizer* rec, vssp_packet** packet, const attrib_item* params, int count, int flag) {
    std::lock_guard<std::mutex> lock(rec->sync_mutex);
    return create_simple_vssp_request(rec->res, packet, params, count, flag);
}

int recog_update_auth(recognizer* rec, const vssp_auth* auth) {
    std::lock_guard<std::mutex> lock(rec->sync_mutex);
    return vssp_copy_auth(rec->res->auth, auth);
}

// Hands out the present number and moves on by one under the lock, so two threads cannot get the
// same id: with sync_id at 3 the caller receives 3 and the next one 4.
uint32_t recog_take_sync_id(recognizer* rec) {
    std::lock_guard<std::mutex> lock(rec->sync_mutex);
    return rec->res->sync_id++;
}

// The member pointer selects the counter, for example &vsc_traffic::sent, so that one locked
// function serves all of them.
void recog_count(recognizer* rec, uint32_t vsc_traffic::*counter, uint32_t bytes) {
    std::lock_guard<std::mutex> lock(rec->sync_mutex);
    rec->res->traffic.*counter += bytes;
}

// A failed session begin is reported once with its code (by whichever call
// comes first, even one that saw the code before the state), then as 10112.
int begin_failure(recognizer* rec) {
    // The exchange is a single atomic step, so two calls at the same moment cannot both receive
    // the real code. A stored 0, meaning no code was kept, also comes out as VSP_ERR_NULL_HANDLE.
    int code = rec->stored_error.exchange(VSP_ERR_NULL_HANDLE);
    return code != 0 ? code : VSP_ERR_NULL_HANDLE;
}

void recog_free_rslt(asr_rslt* r) {
    if (!r) return;
    free(r->text);
    free(r);
}

// Returns a recognizer with defaults from the configuration, or null with everything undone. Up to
// the detector block, failures are cleaned up by hand; from the mutex onward release_recognizer
// does it.
recognizer* new_recognizer() {
    recog_conf* conf = rconf();
    if (!conf) return nullptr;
    // The braces value-initialise the object, so handles that are not made yet can be told from
    // real ones when a half-built recognizer is released.
    auto* rec = new (std::nothrow) recognizer{};
    if (!rec) {
        logger_error("new_recognizer| leave, malloc memory for recognizer instance failed!");
        return nullptr;
    }
    rec->res = new_resource();
    if (!rec->res) {
        delete rec;
        return nullptr;
    }
    if (conf->vad_enable) {
        // Memory for the detector that recog_session_begin creates inside it. The recognizer owns
        // it for its whole life.
        rec->vad_block = calloc(1, RECOG_VAD_ARENA_SIZE);
        if (!rec->vad_block) {
            release_resource(rec->res);
            delete rec;
            logger_error("new_recognizer| leave, malloc memory for vad failed.");
            return nullptr;
        }
    }
    vsp_strlcpy(rec->res->sub, "asr", sizeof rec->res->sub);
    {
        // The shared login record can change under this guard, as the "extid" parameter does, so
        // the copy is made while holding it.
        conf_login_guard lock(&conf->common);
        vssp_copy_auth(rec->res->auth, conf->common.auth_rec);
    }
    rec->speech_mutex = ispmutex_create();
    rec->coding = coding_index(conf->audio_coding);
    if (rec->coding < 0) rec->coding = RECOG_CODING_SPEEX_WB;
    rec->coding_level = conf->coding_level;
    vsp_strlcpy(rec->audio_format, "audio/L16;rate=8000", sizeof rec->audio_format);
    rec->server_rcs.store(10);
    rec->poll_interval = RECOG_POLL_INTERVAL_MS;
    // Together with an audio state of 0 this marks "no utterance yet": the first recog_audio_write
    // runs its reset, and asking for a result before that yields VSP_ERR_NO_DATA.
    rec->last_audio.store(1);
    conf_server server;
    conf_server_copy(&conf->common, &server);
    rec->net_enabled = server.known;
    // Defaults that the "vad_timeout" and "vad_speech_tail" parameters may replace before the
    // detector is created.
    rec->vad_timeout = 10000;
    rec->vad_tail = 2000;
    rec->results = isplist_create(nullptr, ISPLIST_BLOCK_SIZE(RECOG_LIST_NODES));
    rec->send_queue = isplist_create(nullptr, ISPLIST_BLOCK_SIZE(RECOG_LIST_NODES));
    rec->reply_event = ispevent_create();
    rec->encoder_done = ispevent_create();
    {
        // From here on recog_interrupt_all on another thread can reach the recognizer, so the
        // resource and the events it touches are created first.
        std::lock_guard<std::mutex> lock(live().mutex);
        live().list.push_back(rec);
    }
    if (!rec->speech_mutex || !rec->results || !rec->send_queue || !rec->reply_event || !rec->encoder_done) {
        release_recognizer(rec);
        return nullptr;
    }
    return rec;
}

// Only raises flags and wakes waiters; it joins nothing. Each thread is joined later by its owner
// through stop_encoder and stop_worker. Holding the list lock throughout keeps a recognizer from
// being released in mid-loop, since release_recognizer must take it out of the list first.
void recog_interrupt_all() {
    std::lock_guard<std::mutex> lock(live().mutex);
    for (recognizer* rec : live().list) {
        rec->halted.store(1);
        rec->encoder_stop.store(1);
        rec->worker_stop.store(1);
        if (rec->res && rec->res->transport) rec->res->transport->abort.store(1);
        // The exchange succeeds only if no error is stored yet, so an earlier and more telling
        // code is kept.
        int none = 0;
        rec->stored_error.compare_exchange_strong(none, VSP_ERR_NET_CLOSED);
        // Set after the error is stored: recog_upload_data wakes on this event and then reads
        // stored_error, and with the order reversed it could take the interruption for a success.
        ispevent_set(rec->reply_event);
        ispevent_set(rec->encoder_done);
    }
}

// Returns the old transport to the caller. It may be disposed of only after this call, because
// until then recog_interrupt_all can still reach it through the recognizer.
vsc_transport* recog_swap_transport(recognizer* rec, vsc_transport* transport) {
    std::lock_guard<std::mutex> lock(live().mutex);
    vsc_transport* old = rec->res->transport;
    rec->res->transport = transport;
    return old;
}

// The order carries the safety here: first out of the live list, so that no interruption can touch
// the object, then both threads joined, and only then the coder, lists, buffers and events they
// work with.
void release_recognizer(recognizer* rec) {
    if (!rec) return;
    {
        std::lock_guard<std::mutex> lock(live().mutex);
        auto& list = live().list;
        list.erase(std::remove(list.begin(), list.end(), rec), list.end());
    }
    stop_encoder(rec);
    stop_worker(rec);
    // Still set if the encoder stopped before a flush; a completed flush has already ended the
    // coder and cleared the pointer.
    if (rec->coder) AudioCodingEnd(rec->coder);
    ispevent_destroy(rec->encoder_done);
    free_queue(rec);
    isplist_destroy(rec->send_queue);
    free_grammars(rec);
    ispmutex_destroy(rec->speech_mutex);
    speech_buf_free(rec->raw);
    speech_buf_free(rec->compressed);
    if (rec->blocks) {
        clear_mngr(rec->blocks);
        release_speech_mngr(rec->blocks);
    }
    recog_free_rslt(rec->current);
    if (rec->results) free_result_list(rec);
    isplist_destroy(rec->results);
    ispevent_destroy(rec->reply_event);
    if (rec->vad) vad_destroy(rec->vad);
    // Freed after vad_destroy, because the detector was created inside this block.
    free(rec->vad_block);
    release_resource(rec->res);
    delete rec;
}

// Sets a new recognizer up in dependent steps: parameters first, since they decide coding and
// mode, then buffers, encoder, worker and detector. A failure returns its code without undoing
// earlier steps; buffers and threads made so far are joined and freed by release_recognizer.
int recog_session_begin(recognizer* rec, const char* grammar, const char* params) {
    logger_debug("recog_session_begin| enter.");
    recog_conf* conf = rconf();
    if (!rec || !conf) return VSP_ERR_NULL_HANDLE;
    mast_request_check();
    if (params && *params) {
        int count = 0;
        int ret = vsc_parse_params(params, rec->params, CONF_MAX_PARAMS, &count);
        if (ret != 0) {
            logger_error("recog_session_begin| leave, split params string \"%s\" failed!", params);
            return VSP_ERR_INVALID_PARA;
        }
        // Room for the "aue" and "cmd" records the session adds.
        if (count > CONF_MAX_PARAMS - 2) {
            logger_error("recog_session_begin| leave, too many parameters in \"%s\"!", params);
            return VSP_ERR_INVALID_PARA;
        }
        rec->param_count = count;
    }
    int ret = apply_params(rec);
    if (ret != 0) return ret;
    // Leaves before any buffer or thread is made, and the state stays RECOG_CREATED.
    if (conf->common.svc_mode == 2) {
        logger_debug("recog_session_begin| leave, use local asr engine to recognize.");
        return 0;
    }
    if (vsc_g().info) {
        add_info_item_str(vsc_g().info, SESS_INFO_RECOG, SESS_INFO_ERROR, SESS_ITEM_SUB, rec->res->sub);
        add_info_item_str(vsc_g().info, SESS_INFO_RECOG, SESS_INFO_PERF, SESS_ITEM_SUB, rec->res->sub);
    }
    // apply_params has consumed the client's own "aue" record, so the server is told the coding in
    // use. "speex-wb;7" goes out as "speex-wb"; only the feature coding carries its level, as in
    // "feature;7".
    char aue[32];
    if (rec->coding == RECOG_CODING_FEATURE)
        snprintf(aue, sizeof aue, "%s;%d", recog_coding_names[rec->coding], rec->coding_level);
    else
        vsp_strlcpy(aue, recog_coding_names[rec->coding], sizeof aue);
    append_param(rec, "aue", aue);
    if (grammar && *grammar) {
        grammar_item& g = rec->grammars[rec->grammar_count];
        // A private copy, so the caller's grammar need not outlive this call; free_grammars frees
        // it.
        g.text = strdup(grammar);
        if (!g.text) {
            logger_error("recog_session_begin| leave, malloc memory for grammar failed, the memory must be exhausted!");
            return VSP_ERR_NO_ENOUGH_BUFFER;
        }
        snprintf(g.type, sizeof g.type, "binary/grammar+%s", grammar_type(rec));
        // Counted only once text and type are filled in, so free_grammars does not meet a
        // half-made entry.
        ++rec->grammar_count;
    }
    if (rec->coding != RECOG_CODING_RAW) {
        rec->compressed = speech_buf_init((uint32_t)conf->encoded_size);
        if (!rec->compressed) {
            logger_error("recog_session_begin| leave, prepare buffer for compressed data failed!");
            return VSP_ERR_NO_ENOUGH_BUFFER;
        }
        if (encoded_by_thread(rec)) {
            rec->blocks = new_speech_mngr(conf->chunk_count, (uint32_t)conf->coding_chunk_size);
            if (!rec->blocks) {
                logger_error("recog_session_begin| leave, prepare buffer for compressed data failed!");
                return VSP_ERR_NO_ENOUGH_BUFFER;
            }
            // Set before the thread exists, because the thread clears it on leaving. Setting it
            // afterwards could overwrite that and show a finished encoder as running.
            rec->encoder_running.store(1);
            // Through this: joined before it goes. release_recognizer joins the encoder
            // and the worker before anything of the recognizer goes; neither calls out
            // into what could release it (they change state and set its events).
            rec->encoder = ispthread_create(encode_worker, rec);
            if (!rec->encoder) {
                rec->encoder_running.store(0);
                logger_error("recog_session_begin| leave, create audio-encoding thread failed, code is %d!", errno);
                return VSP_ERR_THREAD;
            }
        }
    } else {
        rec->raw = speech_buf_init((uint32_t)conf->max_audio_size);
        if (!rec->raw) {
            logger_error("recog_session_begin| leave, prepare buffer for speech failed!");
            return VSP_ERR_NO_ENOUGH_BUFFER;
        }
    }
    // The first request carries parameters and grammar, after which both are cleared so that they
    // are not kept for later messages. In single-request mode they stay, because recog_get_result
    // builds its request from them.
    if (rec->res->session_mode) {
        append_param(rec, "cmd", "ssb");
        http_request_message* request = nullptr;
        ret = recog_create_http_msg_for_sess(rec, &request, rec->params, rec->param_count, 1);
        if (ret != 0) return ret;
        rec->param_count = 0;
        free_grammars(rec);
        // Queued before the worker starts, which puts the session-begin request ahead of anything
        // the caller adds later.
        isplist_push_back(rec->send_queue, request);
        rec->worker_running.store(1);
        // Through this: joined before it goes (as the encoder above).
        rec->worker = ispthread_create(recog_msg_send_recv_worker, rec);
        if (!rec->worker) {
            rec->worker_running.store(0);
            logger_error("recog_session_begin| leave, create message-sending-receiving thread failed, code is %d!",
                         errno);
            return VSP_ERR_THREAD;
        }
    } else {
        // There is no server session to wait for in this mode, so it is open at once. In session
        // mode the state is still RECOG_CREATED here, and recog_upload_data waits for it to
        // change.
        rec->state.store(RECOG_OPEN);
    }
    if (conf->vad_enable) {
        vad_arena arena{rec->vad_block, RECOG_VAD_ARENA_SIZE};
        // The default format "audio/L16;rate=8000" gives 8000, and an "auf" value of
        // "audio/L16;rate=16000" gives 16000.
        int rate = vsp_strstr(rec->audio_format, "8000") ? 8000 : 16000;
        ret = vad_create(&rec->vad, &arena, rate);
        if (ret == 0) {
            vad_set_param(rec->vad, VAD_PARAM_DETECT, 1);
            vad_set_param(rec->vad, VAD_PARAM_START_TIMEOUT, rec->vad_timeout);
            vad_set_param(rec->vad, VAD_PARAM_SPEECH_TAIL, rec->vad_tail);
            vad_set_param(rec->vad, VAD_PARAM_ENERGY_MODE, 1);
            vad_set_param(rec->vad, VAD_PARAM_VERIFY, 0);
        } else {
            // Reset so that neither session end nor release tries to destroy a detector that was
            // not created.
            rec->vad = nullptr;
            logger_error("recog_session_begin| leave, create vad instance failed, err = %d.", ret);
            return VSP_ERR_CREATE_INSTANCE;
        }
    }
    return 0;
}

// Stores one chunk of an utterance and reports endpoint and recognition status. With a detector
// only the detector's output is stored; otherwise the chunk is stored whole. An audio_status of 4
// marks the last chunk, which may come with null data.
int recog_audio_write(recognizer* rec, const void* data, int length, int audio_status, int* ep_status,
                      int* rec_status) {
    if (!rec || !ep_status || !rec_status) return VSP_ERR_NULL_HANDLE;
    // True on the first write, and again once last_audio is set and the audio state is back at 0,
    // which recog_get_result does on handing over a listed result with status 5. Buffers, waiting
    // results and detector then start afresh for the next utterance.
    if (rec->last_audio.load() && rec->audio_state.load() == 0) {
        if (rec->blocks) reset_mngr(rec->blocks);
        {
            SpeechLock lock(rec);
            if (rec->compressed) speech_buf_reset(rec->compressed);
            if (rec->raw) speech_buf_reset(rec->raw);
        }
        free_result_list(rec);
        rec->first_block.store(1);
        rec->server_eps.store(0);
        rec->server_rcs.store(10);
        *ep_status = 0;
        *rec_status = 10;
        rec->outstanding_polls.store(0);
        rec->speech_present.store(0);
        rec->audio_state.store(0);
        rec->accepting.store(1);
        rec->last_audio.store(0);
        if (rec->vad) vad_reset(rec->vad);
    }
    if (rec->state.load() == RECOG_BEGIN_FAILED) {
        logger_error("recog_audio_write| leave, session-begin request to server failed.");
        return begin_failure(rec);
    }
    // After the end of speech, surplus audio is not stored, but the call still succeeds with an
    // endpoint status of 3, so a caller that keeps writing gets no error.
    if (rec->audio_state.load() == 4 || !rec->accepting.load()) {
        *ep_status = 3;
        logger_warning("recog_audio_write| leave, end point of speech input had been detected!");
        return 0;
    }
    bool feature = rec->coding == RECOG_CODING_FEATURE;
    // The detector reads 16-bit samples, so it is bypassed at level -1, where the caller's data is
    // not encoded here and goes to the store as given.
    if (rec->vad && rec->coding_level != -1) {
        auto* samples = static_cast<const int16_t*>(data);
        // Counts samples, not bytes: 6400 bytes make 3200 samples, and a trailing odd byte is
        // ignored.
        int left = data ? length / 2 : 0;
        bool done_input = false;
        while (rec->audio_state.load() != 4) {
            // Feeds at most 3200 samples before each detector run. A chunk of 8000 samples goes
            // through in rounds of 3200, 3200 and 1600.
            int n = left < 3200 ? left : 3200;
            if (n > 0) vad_write(rec->vad, samples, n, &rec->res->volume);
            samples += n;
            left -= n;
            // The end of input is announced only after the last samples are in, so the detector
            // judges the complete tail.
            if (left == 0 && audio_status == 4 && !done_input) {
                vad_end_input(rec->vad);
                done_input = true;
            }
            const void* out = nullptr;
            int bytes = 0, status = -1;
            int ret = vad_process(rec->vad, feature ? VAD_MODE_FEATURES_8 : VAD_MODE_AUDIO, &out, &bytes, &status);
            if (ret == 2 || ret == 4) {
                rec->audio_state.store(4);
                *ep_status = 3;
                break;
            }
            if (ret == 0) {
                // The first output bytes mark the start of speech. Until then nothing is stored,
                // and speech_present stays 0.
                if (bytes > 0 && !rec->speech_present.load()) {
                    logger_info("recog_audio_write| front point of speech input has been detected!");
                    vsc_descr("front point!");
                    rec->speech_present.store(1);
                    rec->audio_state.store(1);
                    *ep_status = 1;
                }
                if (bytes > 0) {
                    int sret = store_speech(rec, out, bytes, feature);
                    if (sret != 0) {
                        logger_error("recog_audio_write| leave, error occurred in writing audio data, code is %d!",
                                     sret);
                        // A chunk that cannot be stored closes the utterance, so later writes are
                        // turned away instead of continuing with a gap.
                        rec->audio_state.store(4);
                        *ep_status = 3;
                        return sret;
                    }
                }
                // The output of this round is already stored. Setting state 4 ends the loop, so
                // samples behind the end are not looked at: with the end found in the first 3200
                // of 8000, the other 4800 are dropped.
                if (status == VAD_STATUS_SPEECH_END) {
                    logger_info("recog_audio_write| end point of speech input has been detected!");
                    vsc_descr("end point.");
                    rec->audio_state.store(4);
                    *ep_status = 3;
                } else if (status == VAD_STATUS_START_TIMEOUT) {
                    logger_error("recog_audio_write| leave, no speech detected!");
                    // Nothing was spoken within the start timeout. Later writes take the early
                    // exit above until a reset sets accepting again.
                    rec->accepting.store(0);
                    rec->audio_state.store(4);
                    *ep_status = 3;
                    return VSP_ERR_NO_DATA;
                }
            }
            if (left == 0) break;
        }
        // The last chunk closes the utterance even if the detector found no end of speech.
        if (audio_status == 4) rec->audio_state.store(4);
    } else {
        // Null data skips the store, but its audio_status still becomes the audio state, so a
        // caller can finish with an empty last write.
        int ret = data ? store_speech(rec, data, length, false) : 0;
        if (ret != 0) {
            logger_error("recog_audio_write| leave, error occurred in writing audio data, code is %d!", ret);
            rec->audio_state.store(4);
            *ep_status = 3;
            return ret;
        }
        if (data && length > 0) rec->speech_present.store(1);
        rec->audio_state.store(audio_status);
    }
    // Reports 0 when a result is waiting and 2 when there is none. Without a local detector the
    // endpoint comes from the server, and an error left by a background thread is returned once
    // and cleared.
    if (rec->res->session_mode) {
        *rec_status = isplist_empty(rec->results) ? 2 : 0;
        if (!rec->vad) *ep_status = rec->server_eps.load();
        logger_debug("recog_audio_write| leave, session mode ok.");
        return rec->stored_error.exchange(0);
    }
    // Without a session the last chunk tells the caller, through statuses 3 and 5, to go on to
    // recog_get_result, which does the network exchange.
    if (audio_status == 4) {
        rec->last_audio.store(1);
        *ep_status = 3;
        *rec_status = 5;
    } else {
        *ep_status = 1;
        *rec_status = 2;
    }
    return 0;
}

namespace {

// Turns queued audio blocks into compressed data until told to stop. A flush drains the list, ends
// the coder and signals encoder_done; the next round then starts a new coder for the following
// utterance.
void* encode_worker(void* arg) {
    auto* rec = static_cast<recognizer*>(arg);
    char options[16];
    coder_options(rec, options, sizeof options);
    for (;;) {
        // Checked between blocks, so a block being encoded is finished first, while those still
        // queued are left unencoded.
        if (rec->encoder_stop.load()) break;
        if (!rec->coder) {
            int ret = AudioCodingStart(&rec->coder, recog_coding_names[rec->coding], options);
            if (ret != 0) {
                // Without a coder nothing can be sent; the session learns it
                // from the stored error, and the thread ends so that session
                // end and release do not wait on it.
                logger_error(
                    "recog_encode_speech_worker| leave, calling AudioCodingStart function about %s failed, code is "
                    "%d!",
                    recog_coding_names[rec->coding], ret);
                int none = 0;
                rec->stored_error.compare_exchange_strong(none, ret);
                ispevent_set(rec->encoder_done);
                break;
            }
        }
        // Read once per round, so the waiting test and the finishing step below act on the same
        // value even if the flag is raised in between.
        bool flushing = rec->flush.load();
        // Outside a flush the newest block is left in the list: with one block the thread sleeps
        // 50 ms, with two it encodes the front one. Only a flush takes the last block.
        if (!flushing && isplist_count(rec->blocks->speech_list) < 2) {
            vsp_sleep_ms(50);
            continue;
        }
        auto* block = static_cast<speech_buf*>(isplist_pop_front(rec->blocks->speech_list));
        if (block) {
            SpeechLock lock(rec);
            // Goes in as the free space and comes back as the bytes written. With a capacity of
            // 10000 and a length of 9000 it starts at 1000; if the coder writes 120, the length
            // becomes 9120.
            int room = (int)(rec->compressed->capacity - rec->compressed->length);
            int ret = AudioCodingEncode(rec->coder, block->data, (int)block->length,
                                        rec->compressed->data + rec->compressed->length, &room, options);
            if (ret == 0) {
                rec->compressed->length += (uint32_t)room;
            } else {
                logger_error(
                    "recog_encode_speech_worker| leave, calling encoding function in circle body about %s failed, "
                    "code is %d\n.",
                    recog_coding_names[rec->coding], ret);
                int none = 0;
                // Keeps the first error for the caller. The failed block is skipped, and encoding
                // goes on with the next one.
                rec->stored_error.compare_exchange_strong(none, ret);
            }
            speech_buf_recycle(rec->blocks, block);
            continue;
        }
        if (flushing) {
            // Reached when a flush finds the list empty. The flag is cleared before the event is
            // set, so whoever waits on the event sees the flush as done.
            reset_mngr(rec->blocks);
            AudioCodingEnd(rec->coder);
            rec->coder = nullptr;
            rec->flush.store(0);
            ispevent_set(rec->encoder_done);
        }
    }
    // Each way out of the loop passes here, so a waiter is released whether the thread stopped on
    // request or for lack of a coder.
    ispevent_set(rec->encoder_done);
    rec->encoder_running.store(0);
    logger_debug("recog_encode_speech_worker| leave ok.");
    return nullptr;
}

// The highest id up to which every id has been answered (past the flags,
// every id). The worker marks an id only once its result stands in the list.
int answered_through(recognizer* rec) {
    // Ids start at 1. With 1, 2 and 4 answered this returns 2, which holds back result 4 until 3
    // is in; with 1 still open it returns 0.
    for (int i = 1; i < SESS_SYNC_FLAGS; ++i)
        if (!rec->answered[i].load()) return i - 1;
    return INT_MAX;
}

// Null unless recog_set_look_hook installs one. It runs between the look at the front result and
// its removal, the gap in which the worker may change the list.
std::atomic<recog_look_hook> g_look_hook{nullptr};

}  // namespace

void recog_set_look_hook(recog_look_hook hook) { g_look_hook.store(hook); }

// Hands over the next result in id order. The text belongs to the recognizer and stays valid until
// a later call replaces rec->current or the recognizer is released.
int recog_get_result(recognizer* rec, int /*wait_ms*/, const char** text, int* status) {
    if (!rec || !text || !status) return VSP_ERR_NULL_HANDLE;
    *text = nullptr;
    if (rec->state.load() == RECOG_BEGIN_FAILED) {
        logger_error("recog_get_result| leave, session-begin request to server failed.");
        return begin_failure(rec);
    }
    // Still in the starting condition: no speech stored and no utterance under way, so there is
    // nothing to ask the server about.
    if (!rec->speech_present.load() && rec->last_audio.load() && rec->audio_state.load() == 0) {
        logger_error("recog_get_result| leave, no any audio data written to vsc.");
        vsc_descr("no audio.");
        return VSP_ERR_NO_DATA;
    }
    // An error the session's worker met is the answer to the next call,
    // before any result that came after it.
    if (rec->res->session_mode) {
        int kept = rec->stored_error.exchange(0);
        if (kept != 0) {
            *status = 2;
            return kept;
        }
    }
    recog_free_rslt(rec->current);
    rec->current = nullptr;
    // Which ids are answered is read before the list: every result with an id
    // up to them stands in it by then, so a front with such an id stays the
    // lowest. Read after the look, it could count an id whose result the
    // worker put in front of the record looked at meanwhile.
    int ready_through = conf_net_type(&rconf()->common) == 0 ? INT_MAX : answered_through(rec);
    auto* first = static_cast<asr_rslt*>(isplist_peek_front(rec->results));
    if (recog_look_hook hook = g_look_hook.load()) hook(rec, first);
    // A front result with a higher id stays in the list, since an earlier one is still expected:
    // id 3 waits while answers are complete only up to 2.
    if (first && first->id <= ready_through) {
        // With network type 0 the worker may have put a lower id in front
        // since the peek: take out the record that was looked at.
        isplist_remove(rec->results, first);
        rec->current = first;
        *text = rec->current->text;
        *status = rec->current->status;
        // Clears the closed state of the utterance, which lets recog_audio_write start the next
        // one.
        if (*status == 5) rec->audio_state.store(0);
        logger_debug("recog_get_result| leave ok, got result %s, status = %d", *text ? *text : "", *status);
        return 0;
    }
    // Nothing ready is not an error: status 2 asks the caller to come back. An error stored since
    // the check above is still delivered here.
    if (rec->res->session_mode) {
        *status = 2;
        return rec->stored_error.exchange(0);
    }
    // Single-request mode: the whole exchange runs on the caller's thread. Marking the last audio
    // first lets a later write begin a new utterance once the audio state is 0.
    rec->last_audio.store(1);
    http_request_message* request = nullptr;
    int ret = recog_create_http_message(rec, &request, rec->params, rec->param_count);
    if (ret != 0) return ret;
    http_response_message* response = http_new_response_message(RECOG_RACE_RESPONSE_SIZE);
    if (!response) {
        http_release_request_message(request);
        logger_error("recog_get_result| leave, prepare buffer for http request message failed!");
        return VSP_ERR_NO_ENOUGH_BUFFER;
    }
    conf_inst* conf = &rconf()->common;
    // A server is chosen only after the address lookup has succeeded or was not needed; a failed
    // lookup gives up before anything is sent.
    ret = mast_need_server_lookup(conf) ? get_ip_from_url(conf) : 0;
    if (ret == 0) get_best_server(conf, 1);
    if (ret != 0) {
        http_release_request_message(request);
        http_release_response_message(response);
        return ret;
    }
    if (!rec->res->transport->timeout.load()) rec->res->transport->timeout.store(conf->timeout);
    ret = send_recv_http_message(request, response, rec->res->transport, &rconf()->common, &rec->res->traffic, nullptr);
    http_release_request_message(request);
    vssp_packet* packet = nullptr;
    // Each step runs only if the one before it succeeded, and the first error is kept while packet
    // and response are released on either outcome.
    if (ret == 0) ret = parse_http_response_msg(response, &packet, rec->res->transport);
    if (ret == 0) ret = recog_parse_asr_rslt(rec, packet, &rec->current);
    vssp_release_packet(packet);
    http_release_response_message(response);
    if (ret != 0) return ret;
    if (!rec->current) {
        logger_error("recog_get_result| leave, there is no any asr/iat result string in message.");
        return VSP_ERR_NO_RESULT;
    }
    *text = rec->current->text;
    *status = rec->current->status;
    return 0;
}

// Sends named user data through the session's worker and blocks until its reply, an error or the
// timeout. A session still being opened is waited for first, as long as its worker runs.
int recog_upload_data(recognizer* rec, const char* name, const void* data, int length, const char* params,
                      const char** data_id) {
    if (!rec->res->session_mode) {
        logger_error("recog_upload_data| leave, uploading data should be called in session mode!");
        return VSP_ERR_NOT_SESSION_MODE;
    }
    while (rec->state.load() == RECOG_CREATED && rec->worker_running.load()) vsp_sleep_ms(50);
    if (rec->state.load() == RECOG_BEGIN_FAILED) return begin_failure(rec);
    if (rec->state.load() != RECOG_OPEN) return VSP_ERR_NULL_HANDLE;
    attrib_item items[CONF_MAX_PARAMS];
    int count = 0;
    // The two places held back are for the "cmd" and "udn" records added below.
    if (vsc_parse_params(params, items, CONF_MAX_PARAMS - 2, &count) != 0) {
        logger_error("recog_upload_data| leave, split params string \"%s\" failed!", params);
        return VSP_ERR_INVALID_PARA;
    }
    char dtt[ATTRIB_VALUE_LEN] = "";
    for (int i = 0; i < count; ++i) {
        // The "dtt" value goes into the content type instead of the parameters, so its record is
        // removed by moving the last one into its place.
        if (vsp_stricmp(items[i].name, "dtt") != 0) continue;
        vsp_strlcpy(dtt, items[i].value, sizeof dtt);
        items[i] = items[--count];
        break;
    }
    vsp_strlcpy(items[count].name, "cmd", ATTRIB_NAME_LEN);
    vsp_strlcpy(items[count++].value, "uup", ATTRIB_VALUE_LEN);
    vsp_strlcpy(items[count].name, "udn", ATTRIB_NAME_LEN);
    vsp_strlcpy(items[count++].value, name, ATTRIB_VALUE_LEN);
    vssp_packet* packet = nullptr;
    int ret = recog_new_request(rec, &packet, items, count, 0);
    if (ret != 0) return ret;
    char type[VSSP_TYPE_LEN + ATTRIB_VALUE_LEN];
    snprintf(type, sizeof type, "binary/userdata+%s", dtt);
    vssp_content* part = vssp_new_content(packet, type, nullptr);
    ret = part ? vssp_set_content_data(part, data, length, 0) : VSP_ERR_NO_ENOUGH_BUFFER;
    char sync[16];
    snprintf(sync, sizeof sync, "%u", recog_take_sync_id(rec));
    // Written into this packet's own login data, so the session's record stays unchanged.
    if (ret == 0) ret = vssp_set_auth_field(&packet->auth, VSSP_AUTH_FIELD4, sync);
    http_request_message* request = nullptr;
    if (ret == 0) ret = build_http_message(packet, &request, length + 1024, "multipart/mixed", &rconf()->common);
    vssp_release_packet(packet);
    if (ret != 0) return ret;
    // The id is cleared and the waiting mark set before the message is queued, because the worker
    // may send it and have the reply before this thread runs again.
    rec->data_id[0] = '\0';
    rec->waiting_reply.store(1);
    // The worker sends it: one thread writes on the session's connection, so
    // an upload never interleaves with an audio request or a poll.
    if (!isplist_push_back(rec->send_queue, request)) {
        logger_error("recog_upload_data| leave, send http message failed, code is %d!", VSP_ERR_LIST_FULL);
        http_release_request_message(request);
        rec->waiting_reply.store(0);
        return VSP_ERR_LIST_FULL;
    }
    // On a timeout the message is not taken back; it belongs to the worker since it was queued.
    if (ispevent_wait(rec->reply_event, (uint32_t)rconf()->common.timeout) != 0) {
        rec->waiting_reply.store(0);
        return VSP_ERR_TIME_OUT;
    }
    rec->waiting_reply.store(0);
    // The event is also set by recog_interrupt_all, so waking up alone does not mean the upload
    // worked; the stored error decides. On success the returned id points into the recognizer and
    // is cleared by the next upload.
    ret = rec->stored_error.exchange(0);
    if (ret != 0) {
        logger_error("recog_upload_data| leave, upload grammar failed, code is %d!", ret);
        return ret;
    }
    *data_id = rec->data_id;
    return 0;
}

// Closes the session but keeps the recognizer, which still has to go through release_recognizer.
// Encoder, events, end request, worker and connection are wound up in that order, each while what
// it needs is still running.
int recog_session_end(recognizer* rec) {
    logger_debug("recog_session_end| enter.");
    int expected = RECOG_CREATED;
    // Only a session that has not opened yet is moved to the ending state. An open one stays open
    // for now, since the events and the end request below depend on it.
    rec->state.compare_exchange_strong(expected, RECOG_ENDING);
    stop_encoder(rec);
    if (rec->res->event_count > 0 && rec->state.load() == RECOG_OPEN) send_events(rec);
    if (rec->res->session_mode && rec->state.load() == RECOG_OPEN && rec->worker_running.load()) {
        http_request_message* request = nullptr;
        attrib_item cmd{};
        vsp_strlcpy(cmd.name, "cmd", sizeof cmd.name);
        vsp_strlcpy(cmd.value, "sse", sizeof cmd.value);
        // Built while the session is still open. If that fails, the server gets no end request and
        // the worker is simply stopped.
        int ret = recog_create_http_msg_for_sess(rec, &request, &cmd, 1, 0);
        if (ret != 0) {
            logger_error("recog_session_end| leave, create http message failed.");
        } else {
            rec->state.store(RECOG_ENDING);
            // The worker drops everything queued in the ending state and
            // empties the blocks; the end request goes out after that, before
            // the worker is stopped.
            while (rec->worker_running.load() && !isplist_empty(rec->send_queue)) vsp_sleep_ms(50);
            rec->state.store(RECOG_END_QUEUED);
            isplist_push_back(rec->send_queue, request);
            while (rec->worker_running.load() && !isplist_empty(rec->send_queue)) vsp_sleep_ms(50);
        }
    }
    stop_worker(rec);
    // Comes after the join, because the worker sends on this connection.
    disconnect_server(rec->res->transport);
    if (rec->vad) {
        vad_destroy(rec->vad);
        rec->vad = nullptr;
    }
    const vsc_traffic& t = rec->res->traffic;
    logger_info(
        "recog_session_end| size of data uploaded by user: %d(bytes), downloaded by user: %d(bytes), effective data "
        "uploaded by user: %d(bytes), effective data downloaded by user: %d(bytes).",
        (int)t.sent, (int)t.received, (int)t.audio_sent, (int)t.result_received);
    // Adds this session's byte counts to the library's totals; with the worker joined they no
    // longer change under the reader.
    vsc_add_totals(t);
    rec->res->sid[0] = '\0';
    return 0;
}
