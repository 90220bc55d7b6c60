// The recognition session's send/receive worker, the request builders and
// the result extraction.
#include <cstdio>
#include <cstdlib>

#include "speech/vsc/port/logger.h"
#include "speech/vsc/port/vsc_errors.h"
#include "speech/vsc/sessions/assist.h"
#include "speech/vsc/sessions/com_inst.h"
#include "speech/vsc/sessions/recognizer.h"
#include "speech/vsc/sessions/vsc_api.h"
#include "speech/vsc/sessions/vsc_lib.h"

namespace {

// The "aus" flags of an audio block: the first of the session, a later one,
// and the last (added to the first or alone).
constexpr int kAusFirst = 1;
constexpr int kAusContinue = 2;
constexpr int kAusLast = 4;
// The server's "eps" end-point statuses from the speech end on: it takes no
// more audio.
constexpr int kServerEpsEndFirst = VSR_EP_SPEECH_END;
constexpr int kServerEpsEndLast = 6;
// The server's "rcs" when recognition is complete.
constexpr int kServerRecognitionComplete = 1;
// vsc_transport::state of a connected transport.
constexpr int kTransportConnected = 1;
// Codes from VSP_ERR_HTTP_BASE up carry the HTTP status of one server's
// answer (12000 + status): another server may still answer.
constexpr int kHttpStatusCodes = 1000;

// With the base at 12000 the range is 12000 to 12999, so an answer with status 503 arrives as
// 12503 and counts. recog_try_connect leaves a retry on another server open for these codes and
// rules it out for other faults found in an answer.
bool is_http_status_error(int code) { return code >= VSP_ERR_HTTP_BASE && code < VSP_ERR_HTTP_BASE + kHttpStatusCodes; }

recog_conf* rconf() { return vsc_g().recog; }

// Adds one content part for each grammar that has text. parts is only ever raised, so a caller
// that has set it for another part keeps that. After a failure the parts already added stay in the
// packet, which the callers release.
int add_grammars(recognizer* rec, vssp_packet* packet, bool* parts) {
    for (int i = 0; i < rec->grammar_count; ++i) {
        if (!rec->grammars[i].text) continue;
        vssp_content* part = vssp_new_content(packet, rec->grammars[i].type, nullptr);
        if (!part) return VSP_ERR_NO_ENOUGH_BUFFER;
        int ret = vssp_set_content_data(part, rec->grammars[i].text, (int)vsp_strlen(rec->grammars[i].text), 0);
        if (ret != 0) return ret;
        *parts = true;
    }
    return 0;
}

// Takes a new id from the session on each call and writes it to authentication field 4, the field
// that mark_answered and response_sync_id read from an answer. The 16 bytes hold the longest
// 32-bit number, ten digits, with its terminator.
int set_sync_id(recognizer* rec, vssp_packet* packet) {
    char sync[16];
    snprintf(sync, sizeof sync, "%u", recog_take_sync_id(rec));
    return vssp_set_auth_field(&packet->auth, VSSP_AUTH_FIELD4, sync);
}

int set_param(vssp_packet* packet, const char* name, const char* value) {
    return vssp_set_param(packet, name, value, (int)vsp_strlen(value), nullptr);
}

attrib_item item(const char* name, const char* value) {
    attrib_item a{};
    vsp_strlcpy(a.name, name, sizeof a.name);
    vsp_strlcpy(a.value, value, sizeof a.value);
    return a;
}

// Ids outside 0 to SESS_SYNC_FLAGS - 1 have no flag and are passed over, which keeps a number sent
// by the server from indexing past the table.
void mark_answered(recognizer* rec, vssp_auth* auth) {
    const char* sync = nullptr;
    if (!auth || vssp_get_auth_field(auth, VSSP_AUTH_FIELD4, &sync) != 0 || !sync) return;
    int id = vsp_atoi(sync);
    if (id >= 0 && id < SESS_SYNC_FLAGS) rec->answered[id].store(1);
}

// 0 stands for "no id", whether the field is missing or empty. handle_response takes no result
// from such an answer.
int response_sync_id(vssp_packet* packet) {
    const char* sync = nullptr;
    if (vssp_get_auth_field(&packet->auth, VSSP_AUTH_FIELD4, &sync) != 0 || !sync || !*sync) return 0;
    return vsp_atoi(sync);
}

// The first error wins: the code is stored only while stored_error is still 0, so later faults
// that follow from the first do not hide it. begin_failed and the result time-out store theirs
// unconditionally.
void keep_error(recognizer* rec, int code) {
    int none = 0;
    rec->stored_error.compare_exchange_strong(none, code);
}

// Joins the rule of the network type to the server's port: the compact head
// goes to the extend port, a server on port 80 gets the standard head. The
// record keeps the new type for the session's later requests; the session's
// copy of the server takes it too.
void apply_port_rule(http_request_message* request, conf_inst* conf, conf_server* server) {
    // Example: type 0 with a server on port 80 becomes 6, and type 6 with port 1028 becomes 0.
    // Type 0 on port 1028, or a type other than these two, matches neither replacement; form stays
    // -1 and the head is left as it was built.
    int form = -1;
    if (server->port == 80 && conf_replace_net_type(conf, 0, 6))
        form = 6;
    else if (server->port == 1028 && conf_replace_net_type(conf, 6, 0))
        form = 0;
    if (form < 0) return;
    server->net_type = form;
    http_target target{conf->server_url};
    // The body is not rebuilt, so the new head must announce the same content type as the old one.
    // That type is no longer at hand here and is read back from the old head.
    const char* type = vsp_strstr(request->head, "multipart") ? "multipart/mixed" : "text/plain";
    http_rebuild_request_head(request, &target, type, form);
    logger_verbose("recog_msg_send_recv_worker| request head rebuilt:\n%s", request->head);
}

// Notes the id of the record the new one goes before (the caller may take
// that record out as soon as the list's lock is released).
bool lower_id(const void* data, const void* item, void* next_id) {
    // True at the first record with a higher id, which is where the new one goes. With 2, 5 and 7
    // in the list a new 5 passes the old 5 and lands before 7, so records with equal ids keep
    // their order of arrival.
    int id = static_cast<const asr_rslt*>(item)->id;
    if (id <= static_cast<const asr_rslt*>(data)->id) return false;
    *static_cast<int*>(next_id) = id;
    return true;
}

void insert_result(recognizer* rec, asr_rslt* r) {
    int next_id = -1;
    bool was_empty = false;
    // Once inserted, the record belongs to the list and the reader may take it out and free it.
    // What the log lines need is therefore copied first.
    int id = r->id;
    if (!isplist_insert_sorted(rec->results, r, lower_id, &next_id, &was_empty)) {
        recog_free_rslt(r);
        return;
    }
    if (next_id >= 0)
        logger_verbose("push result[%d] before %d.", id, next_id);
    else
        logger_verbose(was_empty ? "no other result, push to first." : "last result, push to last.");
}

// State of one worker thread, kept on the stack of recog_msg_send_recv_worker. Other threads do
// not see it, so its fields need no lock; what is shared goes through the recognizer.
struct Worker {
    recognizer* rec;
    conf_inst* conf;
    http_response_message* response = nullptr;
    // Tick at which the begin request was taken from the queue; the begin time and the total
    // session time are measured from it.
    uint32_t tb = 0;
    // Tick of the last progress. The result time-out counts from here: it moves with requests sent
    // before the last audio block and with results that carry text.
    uint32_t t_last = 0;
    uint32_t last_poll = 0;
    // Set once an audio request stands in the queue and cleared by the last result. Until it is
    // set the loop neither polls nor times out, since no result can be due.
    bool audio_sent = false;
    // Set by the last result. From then on faults in late answers are no longer kept as the
    // session's error, and polling stops.
    bool complete = false;
    // Network type 2 carries one request per connection: the next request
    // waits until the answer to the last one came back (or its connection
    // went).
    bool awaiting = false;
};

// Reads the record afresh at each call, so a type changed during the session takes effect at the
// next check. A record that stays locked gives -1 and therefore false.
bool one_request_per_connection(const conf_inst* conf) { return conf_net_type(conf) == 2; }

// worker_running is cleared last: after that the thread touches nothing of the session, so whoever
// waits for the flag can go on to tear it down.
void worker_end(Worker& w) {
    http_release_response_message(w.response);
    w.response = nullptr;
    w.rec->worker_running.store(0);
}

// The code is stored before the state changes, so a thread that sees RECOG_BEGIN_FAILED also finds
// the reason. The state moves only from RECOG_CREATED; if another thread has already moved it on,
// it is left alone.
void begin_failed(Worker& w, int code) {
    w.rec->stored_error.store(code);
    int expected = RECOG_CREATED;
    w.rec->state.compare_exchange_strong(expected, RECOG_BEGIN_FAILED);
    worker_end(w);
}

// Takes one complete answer apart: session key, data id, end-point status, then the result, and
// last the mark that its id is answered. The response buffer stays with the caller, which resets
// it for the next answer.
void handle_response(Worker& w) {
    recognizer* rec = w.rec;
    logger_verbose("recog_msg_send_recv_worker| response:\n%s", w.response->data);
    recog_count(rec, &vsc_traffic::received, (uint32_t)w.response->length + 66);
    vssp_packet* packet = nullptr;
    int ret = parse_http_response_msg(w.response, &packet, rec->res->transport);
    if (ret != 0) {
        if (!w.complete) keep_error(rec, ret);
        // A caller may be blocked on reply_event for this very answer. It is woken although
        // nothing could be read, and finds the stored error instead of waiting out its time.
        if (rec->waiting_reply.load()) ispevent_set(rec->reply_event);
        return;
    }
    ret = recog_update_auth(rec, vssp_get_auth(packet));
    if (ret != 0) {
        logger_error("recog_msg_send_recv_worker| update session key failed, code is %d!", ret);
        vssp_release_packet(packet);
        return;
    }
    int length = 0;
    const char* eid = vssp_get_param(packet, "eid", &length, nullptr);
    if (eid) {
        // A longer id is cut at 129 characters. The terminator then goes to index 129, so data_id
        // must hold at least 130 bytes.
        int n = length < 129 ? length : 129;
        vsp_memcpy(rec->data_id, eid, n);
        rec->data_id[n] = '\0';
        ispevent_set(rec->reply_event);
    }
    int eps = 0;
    if (get_vssp_int_param(packet, "eps", &eps) == 0) {
        rec->server_eps.store(eps);
        // The server has found the end of speech by itself. Raising last_audio stops queue_audio
        // without a final block being sent, and clearing accepting makes the worker's loop throw
        // away audio still in the buffers.
        if (eps >= kServerEpsEndFirst && eps <= kServerEpsEndLast) {
            rec->last_audio.store(1);
            rec->accepting.store(0);
        }
    }
    int id = response_sync_id(packet);
    asr_rslt* r = nullptr;
    if (id != 0 && recog_parse_asr_rslt(rec, packet, &r) == 0 && r) {
        // Answers to audio requests bring results as well, with no poll behind them, so the count
        // is lowered only while it is above 0.
        int polls = rec->outstanding_polls.load();
        if (polls > 0) rec->outstanding_polls.store(polls - 1);
        // A record with a status but no text does not count as progress; a server that sends
        // nothing else still runs into the time-out.
        if (r->text) w.t_last = vsp_tick_ms();
        // Read before insert_result, which gives the record away.
        int status = r->status;
        insert_result(rec, r);
        if (rec->result_count++ == 0) {
            int ms = (int)(vsp_tick_ms() - rec->first_audio_ms);
            logger_perf("recog_msg_send_recv_worker| time from first audio to first result: %d.", ms);
            logger_info("recog_msg_send_recv_worker| got first result.");
            vsc_descr("1st rslt.");
            if (vsc_g().info) add_info_item_int(vsc_g().info, SESS_INFO_RECOG, SESS_INFO_PERF, SESS_ITEM_PFAFR, ms);
        }
        if (status == VSR_RESULT_LAST && !rec->got_last) {
            rec->got_last = 1;
            int total = (int)(vsp_tick_ms() - w.tb);
            // last_audio_ms is 0 when no final block was queued, for instance after the server
            // ended the speech; 0 is then reported instead of a meaningless difference.
            int last = rec->last_audio_ms ? (int)(vsp_tick_ms() - rec->last_audio_ms) : 0;
            logger_perf("recog_msg_send_recv_worker| time from session-begin to session-end: %d.", total);
            logger_perf("recog_msg_send_recv_worker| time from last audio to last result: %d.", last);
            logger_info("recog_msg_send_recv_worker| got all result, %d result has been got.", rec->result_count);
            vsc_descr("last rslt.\ntotal %d rslt.", rec->result_count);
            if (sess_info* info = vsc_g().info) {
                add_info_item_int(info, SESS_INFO_RECOG, SESS_INFO_PERF, SESS_ITEM_PSBSE, total);
                add_info_item_int(info, SESS_INFO_RECOG, SESS_INFO_PERF, SESS_ITEM_PLALR, last);
                add_info_item_int(info, SESS_INFO_RECOG, SESS_INFO_ERROR, SESS_ITEM_KEEP, 0);
                add_info_item_int(info, SESS_INFO_RECOG, SESS_INFO_PERF, SESS_ITEM_KEEP, 1);
            }
            rec->accepting.store(0);
            // Clearing audio_sent and setting complete switches off time-out and polling in the
            // main loop. The thread itself keeps running until it is stopped or halted.
            w.audio_sent = false;
            w.complete = true;
            rec->audio_requests = 0;
            rec->result_count = 0;
        }
    }
    // Marked only once its result stands in the list: the caller, which
    // hands out a record when every lower id is answered, must not see this
    // id answered while a lower-id result is still on its way in.
    mark_answered(rec, &packet->auth);
    vssp_release_packet(packet);
}

// Builds one request from the audio collected so far and puts it in the send queue; the main loop
// sends it. Runs on each pass while the session takes audio, and does nothing when there is none
// yet.
void queue_audio(Worker& w) {
    recognizer* rec = w.rec;
    int flags = rec->first_block.load() ? kAusFirst : kAusContinue;
    if (rec->audio_state.load() == VSR_AUDIO_LAST) {
        // The flags come out as 1 for a first block, 2 for a later one, 4 for a last one, and 5
        // when the whole utterance fits in a single block that is both first and last.
        flags = (flags == kAusFirst ? kAusFirst : 0) + kAusLast;
        // Must be set before the request is built: recog_create_http_message goes by it to flush
        // the encoder and to let an empty final block through.
        rec->last_audio.store(1);
        logger_verbose("recog_msg_send_recv_worker| build & send last audio block.");
    }
    attrib_item items[3];
    int count = 0;
    items[count++] = item("cmd", "auw");
    if (rec->result_format[0]) items[count++] = item("rst", rec->result_format);
    char aus[8];
    snprintf(aus, sizeof aus, "%d", flags);
    items[count++] = item("aus", aus);
    http_request_message* request = nullptr;
    int ret = recog_create_http_message(rec, &request, items, count);
    if (ret != 0) {
        logger_error("recog_msg_send_recv_worker| create http request message failed, code is %d!", ret);
        // Taken back so that a later pass of the loop can build the final block again; left set,
        // it would keep queue_audio from being called.
        rec->last_audio.store(0);
        return;
    }
    // Success without a request means that no audio was waiting. first_block is still untouched,
    // so the next block with data goes out as the first.
    if (!request) return;
    rec->first_block.store(0);
    if (!isplist_push_back(rec->send_queue, request)) {
        http_release_request_message(request);
        return;
    }
    w.audio_sent = true;
    ++rec->audio_requests;
    if (flags & kAusFirst) {
        rec->first_audio_ms = vsp_tick_ms();
        vsc_descr("aus %d.", flags);
    }
    if (flags & kAusLast) {
        rec->last_audio_ms = vsp_tick_ms();
        vsc_descr("aus %d.\n%d auw %d.", flags, rec->audio_requests, (int)(rec->last_audio_ms - rec->first_audio_ms));
    }
}

// Queues a request for results. Used once the last audio is out, when no further audio answer will
// bring them.
void queue_poll(Worker& w, bool interval_passed) {
    recognizer* rec = w.rec;
    attrib_item items[3];
    int count = 0;
    items[count++] = item("cmd", "grs");
    items[count++] = item("wtt", "5000");
    if (rec->result_format[0]) items[count++] = item("rst", rec->result_format);
    http_request_message* request = nullptr;
    if (recog_create_http_msg_for_sess(rec, &request, items, count, 0) != 0) return;
    if (!isplist_push_back(rec->send_queue, request)) {
        http_release_request_message(request);
        return;
    }
    // After a full interval the earlier polls are taken as lost and the count starts over: with 2
    // outstanding it becomes 1. Otherwise the new poll adds to them and 2 becomes 3.
    if (interval_passed)
        rec->outstanding_polls.store(1);
    else
        rec->outstanding_polls.fetch_add(1);
    w.last_poll = vsp_tick_ms();
}

}  // namespace

// Builds an audio request out of the speech buffers and empties them. An empty buffer gives
// VSP_ERR_NO_DATA outside session mode; in session mode it gives 0 with no request, or, for the
// last block, a request without audio. A request handed back is the caller's to queue or release.
int recog_create_http_message(recognizer* rec, http_request_message** request, const attrib_item* params, int count) {
    vssp_packet* packet = nullptr;
    int ret = recog_new_request(rec, &packet, params, count, 0);
    if (ret != 0) return ret;
    bool parts = false;
    ret = add_grammars(rec, packet, &parts);
    if (ret != 0) {
        vssp_release_packet(packet);
        return ret;
    }
    // For the last block the encoder must first turn the remaining raw audio into compressed data,
    // or the end of the utterance would be missing. The wait has no time-out and comes before
    // speech_mutex is taken, so the lock is not held meanwhile.
    if (rec->last_audio.load() && rec->encoder_running.load()) {
        rec->flush.store(1);
        ret = ispevent_wait(rec->encoder_done, (uint32_t)-1);
        if (ret != 0) {
            logger_error("recog_create_http_message| leave, waiting for encoding-completion failed, code is %d!", ret);
            vssp_release_packet(packet);
            return -1;
        }
    }
    // Held from reading the length to resetting the buffers. If it were let go in between, audio
    // added after the copy would be wiped without having been sent.
    if (ispmutex_acquire(rec->speech_mutex, RECOG_LOCK_MS) != 0) {
        vssp_release_packet(packet);
        return -1;
    }
    speech_buf* block = rec->coding == RECOG_CODING_RAW ? rec->raw : rec->compressed;
    int length = block ? (int)block->length : 0;
    if (length == 0) {
        if (!rec->res->session_mode) {
            ispmutex_release(rec->speech_mutex);
            vssp_release_packet(packet);
            logger_error("recog_create_http_message| leave, speech buffer is empty!");
            return VSP_ERR_NO_DATA;
        }
        // An empty last block still goes out, because its "aus" flag is what tells the server that
        // the audio has ended. An empty block before that says nothing and is dropped.
        if (!rec->last_audio.load()) {
            ispmutex_release(rec->speech_mutex);
            vssp_release_packet(packet);
            *request = nullptr;
            return 0;
        }
    } else {
        vssp_content* part = vssp_new_content(packet, rec->audio_format, recog_coding_names[rec->coding]);
        ret = part ? vssp_set_content_data(part, block->data, length, 0) : VSP_ERR_NO_ENOUGH_BUFFER;
        recog_count(rec, &vsc_traffic::audio_sent, (uint32_t)length);
        parts = true;
    }
    // Comes after the returns for empty audio, so a pass with nothing to send uses up no id.
    // Results are held back until each lower id is answered, and an id that was never sent would
    // block them.
    if (ret == 0) ret = set_sync_id(rec, packet);
    if (ret == 0)
        ret = build_http_message(packet, request, length + 1024, parts ? "multipart/mixed" : "text/plain",
                                 &rconf()->common);
    // The buffers are emptied only once the message holds their audio; after a failure the audio
    // stays for the next attempt.
    if (ret == 0) {
        if (rec->raw) speech_buf_reset(rec->raw);
        if (rec->compressed) speech_buf_reset(rec->compressed);
    }
    ispmutex_release(rec->speech_mutex);
    vssp_release_packet(packet);
    return ret;
}

// Builds a request without audio, such as a poll. With login set it also carries the credentials,
// if no session has logged in yet, and the information collected about sessions.
int recog_create_http_msg_for_sess(recognizer* rec, http_request_message** request, const attrib_item* params,
                                   int count, int login) {
    conf_inst* conf = &rconf()->common;
    vssp_packet* packet = nullptr;
    int ret = recog_new_request(rec, &packet, params, count, login);
    if (ret != 0) return ret;
    if (login) {
        // The lock covers the block that reads the login state and the credentials, since another
        // session may be logging in at the same time. It is released before the message is built.
        conf_login_guard lock(conf);
        if (!conf->logged_in) {
            read_uid(conf);
            // An empty id is sent as no id: a VSSP parameter has a value.
            if (conf->uid[0]) ret = set_param(packet, "uid", conf->uid);
            if (ret == 0 && conf->usr[0]) ret = set_param(packet, "usr", conf->usr);
            if (ret == 0 && conf->pwd_hash[0]) ret = set_param(packet, "pwd", conf->pwd_hash);
            for (int i = 0; i < conf->param_count && ret == 0; ++i)
                ret = set_param(packet, conf->params[i].name, conf->params[i].value);
        }
    }
    bool parts = false;
    if (ret == 0) ret = add_grammars(rec, packet, &parts);
    // The information is only packed here, not cleared. The worker clears it after the session has
    // begun, so a failed begin leaves it for the next one.
    if (ret == 0 && login && vsc_g().info) {
        int size = 0;
        ret = package_sess_info(vsc_g().info, SESS_INFO_RECOG, packet, &size);
        if (size > 0) parts = true;
    }
    if (ret == 0) ret = set_sync_id(rec, packet);
    if (ret == 0) ret = build_http_message(packet, request, 1024, parts ? "multipart/mixed" : "text/plain", conf);
    vssp_release_packet(packet);
    return ret;
}

// Turns an answer into a result record, which becomes the caller's. 0 with no record means that
// the answer held no result, so callers must check both.
int recog_parse_asr_rslt(recognizer* rec, vssp_packet* packet, asr_rslt** out) {
    *out = nullptr;
    int status = 0;
    bool has_status = false;
    int rcs = 0;
    if (get_vssp_int_param(packet, "rcs", &rcs) == 0) {
        rec->server_rcs.store(rcs);
        if (rcs == kServerRecognitionComplete) status = VSR_RESULT_LAST;
    }
    vssp_content* found = nullptr;
    // Takes the first part of this type. The 16 characters compared are exactly
    // "binary/recresult", so a type followed by parameters matches too.
    for (vssp_content* part = vssp_next_content(packet, nullptr); part; part = vssp_next_content(packet, part))
        if (vsp_strnicmp(vssp_content_type(part), "binary/recresult", 16) == 0) {
            found = part;
            break;
        }
    int rss = 0;
    // "rss" overrides what "rcs" suggested: "rcs" 1 alone gives VSR_RESULT_LAST, but with "rss" 0
    // beside it the status is 0.
    if (get_vssp_int_param(packet, "rss", &rss) == 0) {
        status = rss;
        has_status = true;
    }
    // A completed recognition without text still gets a record: handle_response ends the session
    // on its status, and a reader would otherwise wait for a result that does not come.
    if (!has_status && !found && status != VSR_RESULT_LAST) return 0;
    auto* r = static_cast<asr_rslt*>(calloc(1, sizeof(asr_rslt)));
    if (!r) {
        logger_error("recog_parse_asr_rslt| prepare buffer for asr result structure failed!");
        return VSP_ERR_NO_ENOUGH_BUFFER;
    }
    r->status = status;
    r->id = response_sync_id(packet);
    if (found) {
        int length = 0;
        const char* data = vssp_content_data(found, &length);
        // Two bytes more than the data, both set to zero, so that the text is terminated whether
        // its characters are one or two bytes wide.
        r->text = static_cast<char*>(malloc((size_t)length + 2));
        if (!r->text) {
            free(r);
            logger_error("recog_parse_asr_rslt| prepare buffer for asr result string failed!");
            return VSP_ERR_NO_ENOUGH_BUFFER;
        }
        if (length > 0) vsp_memcpy(r->text, data, length);
        r->text[length] = r->text[length + 1] = '\0';
        recog_count(rec, &vsc_traffic::result_received, (uint32_t)length);
        logger_verbose("recog_parse_asr_rslt| the recognition char-format result[id-%d] is: \n%s", r->id, r->text);
    }
    *out = r;
    return 0;
}

// Sends the same begin request over up to three connections to one server, opened one after
// another, and keeps the first that brings a good answer; the rest are closed. Returns 0 with the
// winner installed as the session's transport, else the reason. retry_allowed tells whether
// another server is worth trying.
int recog_try_connect(recognizer* rec, http_request_message* request, int n, int* retry_allowed,
                      const conf_server& server) {
    conf_inst* conf = &rconf()->common;
    *retry_allowed = 1;
    vsc_transport* slots[3] = {};
    http_response_message* buffers[3] = {};
    bool failed[3] = {};
    if (n > 3) n = 3;
    for (int i = 0; i < n; ++i) {
        buffers[i] = http_new_response_message(RECOG_RACE_RESPONSE_SIZE);
        if (!buffers[i]) {
            logger_error("recog_try_connect| prepare buffer for response message failed, code is %d!",
                         VSP_ERR_NO_ENOUGH_BUFFER);
            for (int j = 0; j < i; ++j) http_release_response_message(buffers[j]);
            return VSP_ERR_NO_ENOUGH_BUFFER;
        }
    }
    const char* address = server.addr;
    int port = server.port;
    // A network type with a proxy in its row goes to the proxy's address and port instead of the
    // server's; the request is the same either way.
    const http_net_type* row = server.net_type != 0 ? http_net_type_row(server.net_type) : nullptr;
    if (row && row->proxy[0]) {
        address = row->proxy;
        port = row->port;
    }
    logger_info("recog_try_connect| server %s:%d.", address, port);
    uint32_t start = vsp_tick_ms();
    uint32_t last_open = 0;
    int opened = 0;
    int winner = -1;
    // This value stands if worker_stop is set before the first pass.
    int result = VSP_ERR_TIME_OUT;
    // result starts again as a time-out on each pass, so the last real failure is remembered here
    // and can be reported when the remaining connections have failed as well.
    int last_fail = 0;
    while (!rec->worker_stop.load()) {
        result = VSP_ERR_TIME_OUT;
        int failures = 0;
        bool connecting = false;
        bool ended = false;
        for (int i = 0; i < opened && !ended; ++i) {
            vsc_transport* t = slots[i];
            if (failed[i] || !t) {
                ++failures;
                continue;
            }
            if (t->state.load() == kTransportConnected) {
                int got = 0;
                http_response_message* rsp = buffers[i];
                int ret = recv_message(t, rsp->data, rsp->length, rsp->capacity, &got);
                // Counted even when the message is not yet complete: the next pass then reads on
                // behind the bytes already received.
                rsp->length += got;
                if (ret == VSP_ERR_TIME_OUT) continue;
                if (ret != 0) {
                    disconnect_server(t);
                    failed[i] = true;
                    ++failures;
                    result = VSP_ERR_NET_RECV;
                    continue;
                }
                rsp->data[rsp->length] = '\0';
                logger_verbose("recog_try_connect| got response message:\n%s\n", rsp->data);
                recog_count(rec, &vsc_traffic::received, (uint32_t)rsp->length);
                vssp_packet* packet = nullptr;
                ret = parse_http_response_msg(rsp, &packet, nullptr);
                if (ret == 0) {
                    recog_update_auth(rec, vssp_get_auth(packet));
                    conf_login_guard lock(conf);
                    // Checked under the lock because several sessions may begin at once. The first
                    // good answer logs the record in; a session that comes later leaves the stored
                    // authentication and id as they are.
                    if (!conf->logged_in) {
                        vssp_copy_auth(conf->auth_rec, vssp_get_auth(packet));
                        int length = 0;
                        const char* uid = vssp_get_param(packet, "uid", &length, nullptr);
                        if (uid && length > 0) {
                            // 63 characters and the terminator fill the 64 bytes of uid.
                            int m = length < 63 ? length : 63;
                            vsp_memcpy(conf->uid, uid, m);
                            conf->uid[m] = '\0';
                            write_uid(conf, conf->uid);
                        }
                        conf->logged_in = 1;
                    }
                    vssp_release_packet(packet);
                    winner = i;
                    result = 0;
                    ended = true;
                } else if (ret == VSP_ERR_REFUSED) {
                    // A refusal drops this connection only. The others go on, and one of them may
                    // still be accepted.
                    vsc_descr("got %d.", ret);
                    result = ret;
                    disconnect_server(t);
                    failed[i] = true;
                    ++failures;
                } else {
                    result = ret;
                    // Example: 12503 speaks of one server's condition and leaves the retry open.
                    // Another fault in the answer ends the race and the search, as the caller then
                    // tries no further server.
                    if (!is_http_status_error(ret)) *retry_allowed = 0;
                    ended = true;
                }
            } else {
                connecting = true;
                int ret = connect_server_check(t, 50);
                // As soon as a connection stands, it gets the complete request, head first and
                // then body. The server can therefore see the same request, with the same id, up
                // to three times.
                if (ret == 0) {
                    int sret = send_message(t, request->head, request->head_len);
                    if (sret == 0) sret = send_message(t, request->vssp, request->vssp_len);
                    if (sret != 0) {
                        disconnect_server(t);
                        failed[i] = true;
                        ++failures;
                        result = VSP_ERR_NET_SEND;
                    } else {
                        recog_count(rec, &vsc_traffic::sent, (uint32_t)(request->head_len + request->vssp_len));
                    }
                } else if (ret != VSP_ERR_TIME_OUT) {
                    disconnect_server(t);
                    failed[i] = true;
                    ++failures;
                    result = VSP_ERR_NET_CONNECT;
                }
            }
        }
        if (result != VSP_ERR_TIME_OUT) last_fail = result;
        // Every connection opened so far has failed: the server is no use
        // now, and the caller may move on to the next one.
        if (!ended && opened > 0 && failures == opened) result = last_fail ? last_fail : VSP_ERR_NET_CONNECT;
        if (ended || (opened > 0 && failures == opened)) break;
        uint32_t now = vsp_tick_ms();
        // The time-out covers the whole race, not each connection. The unsigned difference stays
        // right when the tick counter wraps.
        if (now - start > (uint32_t)conf->timeout) {
            result = VSP_ERR_TIME_OUT;
            break;
        }
        // The first connection opens at once and the next ones at least 3000 ms apart, so about 0,
        // 3 and 6 seconds after the start. A quick answer thus costs one connection, and a stuck
        // one does not hold up the session.
        if (opened < n && (opened == 0 || now - last_open >= 3000)) {
            // A later connection gets what is left of the time: with a time-out of 15000 ms, one
            // opened after 3000 ms gets 12000. The lower bound is 1.
            int left = conf->timeout - (int)(now - start);
            vsc_transport* t = new_transport(left > 0 ? left : 1);
            if (t) {
                slots[opened] = t;
                if (connect_server_async(t, address, port) != 0) {
                    failed[opened] = true;
                    last_fail = VSP_ERR_NET_CONNECT;
                }
            } else {
                failed[opened] = true;
            }
            // Counted even when opening failed. The next pass finds it in failed[], which lets the
            // comparison of failures with opened notice that nothing is left.
            ++opened;
            last_open = now;
        } else if (!connecting) {
            // Keeps the loop from spinning while it waits for answers. Passes that opened a
            // connection or were still making one skip it.
            vsp_sleep_ms(10);
        }
    }
    // Runs to n and not to opened, since each response buffer was allocated up front. The winner
    // replaces the session's transport and the one it replaces is released; the losers are closed
    // first.
    for (int i = 0; i < n; ++i) {
        if (i == winner) {
            release_transport(recog_swap_transport(rec, slots[i]));
        } else if (slots[i]) {
            disconnect_server(slots[i]);
            release_transport(slots[i]);
        }
        http_release_response_message(buffers[i]);
    }
    return result;
}

// The session's network thread. It resolves the server, sends the begin request that the caller
// has queued, trying other servers if needed, and then loops: queue audio, send one request,
// receive, poll. It ends when halted, or when stopped with the queue drained.
void* recog_msg_send_recv_worker(void* arg) {
    auto* rec = static_cast<recognizer*>(arg);
    conf_inst* conf = &rconf()->common;
    Worker w{rec, conf};
    int type = conf_net_type(conf);
    if (mast_need_server_lookup(conf) && type != 1 && type != 2 && type != 4) {
        int ret = get_ip_from_url(conf);
        if (ret != 0) {
            logger_warning("recog_msg_send_recv_worker| get server ip from server url failed, code is %d.", ret);
            begin_failed(w, ret);
            return nullptr;
        }
    }
    // The begin request must be in the queue before this thread starts; an empty queue fails the
    // begin.
    auto* request = static_cast<http_request_message*>(isplist_pop_front(rec->send_queue));
    if (!request) {
        begin_failed(w, VSP_ERR_NULL_HANDLE);
        return nullptr;
    }
    w.tb = vsp_tick_ms();
    get_best_server(conf, 1);
    // The server this session tries, copied: the assistant and other
    // sessions change the record's meanwhile (conf.h).
    conf_server server;
    if (int copied = conf_server_copy(conf, &server); copied != 0) {
        http_release_request_message(request);
        begin_failed(w, copied);
        return nullptr;
    }
    apply_port_rule(request, conf, &server);
    int retry = 0;
    int ret = recog_try_connect(rec, request, 3, &retry, server);
    // At most three further servers, so four with the first. A time-out does not lead to another
    // one: the server is reported as bad, then the loop ends, because the caller has already
    // waited the full time.
    for (int tries = 1; ret != 0 && retry && conf->search_best_url && tries < 4 && !rec->worker_stop.load(); ++tries) {
        logger_info("recog_msg_send_recv_worker| %s: bad or busy server, new another server will be selected for use.",
                    server.addr);
        vsc_descr("bad server: %s:%d.", server.addr, server.port);
        mast_report_invalid_svc(server.addr, server.port);
        if (ret == VSP_ERR_TIME_OUT || get_best_server(conf, 0) != 0 || conf_server_copy(conf, &server) != 0) break;
        // The new server may listen on another port, and the head of the request, which is reused,
        // has to suit it.
        apply_port_rule(request, conf, &server);
        vsc_descr("new server: %s:%d.", server.addr, server.port);
        ret = recog_try_connect(rec, request, 3, &retry, server);
    }
    http_release_request_message(request);
    const char* sid = nullptr;
    if (vssp_get_auth_field(rec->res->auth, VSSP_AUTH_FIELD1, &sid) == 0 && sid && *sid && vsc_g().info) {
        add_info_item_str(vsc_g().info, SESS_INFO_RECOG, SESS_INFO_ERROR, SESS_ITEM_SID, sid);
        add_info_item_str(vsc_g().info, SESS_INFO_RECOG, SESS_INFO_PERF, SESS_ITEM_SID, sid);
    }
    int ms = (int)(vsp_tick_ms() - w.tb);
    if (ret != 0) {
        logger_error("recog_msg_send_recv_worker| session begin request failed, code is %d!", ret);
        vsc_descr("ssb failed, err=%d, %dms", ret, ms);
        begin_failed(w, ret);
        return nullptr;
    }
    int expected = RECOG_CREATED;
    // Only a session still in RECOG_CREATED is opened; one that the caller has begun to end in the
    // meantime is not set back.
    rec->state.compare_exchange_strong(expected, RECOG_OPEN);
    logger_perf("recog_msg_send_recv_worker| time cost by session begin command: %d.", ms);
    if (vsc_g().info) add_info_item_int(vsc_g().info, SESS_INFO_RECOG, SESS_INFO_PERF, SESS_ITEM_PSSB, ms);
    // Example: a begin of 200 ms gives 2000 and one of 400 ms gives 1000. A begin measured as 0 ms
    // gets a huge rate instead of a division by zero.
    float rate = ms > 0 ? 400000.0f / (float)ms : 1e30f;
    vsc_g().net_rate.store(rate);
    logger_verbose("recog_msg_send_recv_worker| update net_rate as %f", (double)rate);
    logger_info("recog_msg_send_recv_worker| session has been created successfully.");
    // The answer to the begin request was read in recog_try_connect and did not pass through
    // mark_answered. Without this flag, results with higher ids would wait for id 0.
    rec->answered[0].store(1);
    vsc_descr("ssb ok, %d, %s:%d", ms, server.addr, server.port);
    if (vsc_g().info) clear_sess_info(vsc_g().info, SESS_INFO_RECOG);
    rec->res->transport->timeout.store(conf->timeout);
    // The begin request has used up this connection, so the next request needs a new one.
    if (one_request_per_connection(conf)) disconnect_server(rec->res->transport);
    w.response = http_new_response_message(1024 + 32768);
    if (!w.response) {
        rec->stored_error.store(VSP_ERR_NO_ENOUGH_BUFFER);
        worker_end(w);
        return nullptr;
    }
    w.t_last = vsp_tick_ms();
    for (;;) {
        // halted leaves at once, even with requests in the queue. worker_stop lets the queue drain
        // first, so that requests queued before the stop are still sent.
        if (rec->halted.load() || (rec->worker_stop.load() && isplist_empty(rec->send_queue))) {
            vsc_descr("sbse %d.", (int)(vsp_tick_ms() - w.tb));
            logger_debug("recog_msg_send_recv_worker| leave ok.");
            worker_end(w);
            return nullptr;
        }
        int state = rec->state.load();
        if (!rec->last_audio.load() && rec->accepting.load() && state <= RECOG_OPEN) {
            queue_audio(w);
        } else if (!rec->accepting.load() || state == RECOG_ENDING) {
            // Audio that is no longer wanted is thrown away on each pass, so blocks written late
            // do not pile up or slip into a request.
            if (ispmutex_acquire(rec->speech_mutex, RECOG_LOCK_MS) == 0) {
                if (rec->raw) speech_buf_reset(rec->raw);
                if (rec->compressed) speech_buf_reset(rec->compressed);
                ispmutex_release(rec->speech_mutex);
            }
            if (state == RECOG_ENDING)
                while (auto* r = static_cast<http_request_message*>(isplist_pop_front(rec->send_queue)))
                    http_release_request_message(r);
        }
        bool may_send = !one_request_per_connection(conf) || !w.awaiting;
        // One request per pass at most, so that receiving gets its turn between sends.
        if (auto* next = may_send ? static_cast<http_request_message*>(isplist_pop_front(rec->send_queue)) : nullptr) {
            vsc_traffic sent{};
            int sret = send_http_message(next, rec->res->transport, conf, &sent);
            recog_count(rec, &vsc_traffic::sent, sent.sent);
            if (sret != 0) logger_error("recog_msg_send_recv_worker| send http message failed, code is %d!", sret);
            if (sret == 0 && one_request_per_connection(conf)) w.awaiting = true;
            http_release_request_message(next);
            // While audio is still going out, each request handled counts as progress. After the
            // last block only a result with text restarts the time-out.
            if (!rec->last_audio.load()) w.t_last = vsp_tick_ms();
        }
        // A transport that is not connected is treated like one that was closed, which leads to
        // the pause below instead of a read.
        int rret = VSP_ERR_NET_CLOSED;
        if (rec->res->transport->state.load() == kTransportConnected) {
            int got = 0;
            rret = recv_message(rec->res->transport, w.response->data, w.response->length, w.response->capacity, &got);
            w.response->length += got;
        }
        if (rret == 0) {
            w.response->data[w.response->length] = '\0';
            if (one_request_per_connection(conf)) {
                // The answer has used up the connection, and clearing awaiting lets the next
                // request go out on a new one.
                disconnect_server(rec->res->transport);
                w.awaiting = false;
            }
            // A response that arrives while session end aborts the transport
            // is left alone.
            if (!rec->res->transport->abort.load()) handle_response(w);
            http_reset_response_message(w.response);
            continue;
        }
        if (rret != VSP_ERR_TIME_OUT) {
            // A reply larger than the session takes loses what it carried:
            // the session cannot end as if nothing had been recognised.
            if (rret == VSP_ERR_NO_ENOUGH_BUFFER && !w.complete) keep_error(rec, rret);
            http_reset_response_message(w.response);
            // Without the pause a closed connection would make the loop spin, since receiving then
            // returns without waiting.
            vsp_sleep_ms(50);
            if (one_request_per_connection(conf)) {
                w.awaiting = false;
                disconnect_server(rec->res->transport);
            }
        }
        if (!w.audio_sent || w.complete || rec->state.load() > RECOG_OPEN) continue;
        uint32_t now = vsp_tick_ms();
        if (now - w.t_last > (uint32_t)rec->res->transport->timeout.load()) {
            logger_error("recog_msg_send_recv_worker| receive result from server timeout!");
            rec->stored_error.store(VSP_ERR_TIME_OUT);
            // Restarted so that the error is stored once per time-out period and not on each pass.
            // The thread goes on until it is stopped.
            w.t_last = now;
            continue;
        }
        // Before the last block the answers to the audio requests bring the results, so no poll is
        // needed.
        if (!rec->last_audio.load()) continue;
        bool interval = now - w.last_poll > (uint32_t)rec->poll_interval;
        // With the connection gone and nothing queued, no answer can arrive any more. A poll is
        // queued even if others are outstanding, as their answers went with the connection.
        bool down = rec->res->transport->state.load() != kTransportConnected && isplist_empty(rec->send_queue) &&
                    !rec->worker_stop.load();
        if (rec->outstanding_polls.load() == 0 || interval || down) queue_poll(w, interval);
    }
}
