/*
 * Keeps one session per service type in a manager, and gives sessions the resource they share: an
 * id, an auth record, a transport, event values and traffic counts. Session types plug in through
 * a table of callbacks, so sess_register_type has to run before new_sess can create anything of
 * that type. A request travels from a vssp packet through build_http_message into an http message,
 * then through send_recv_http_message to the server, and parse_http_response_msg turns the reply
 * back into a packet or an error code. The variants ending in _as and _to take a network type or
 * server record that the caller has already read, while the plain ones read it from the
 * configuration first. g_types_mutex guards the callback table only, not the slots of a manager.
 */
#include "speech/vsc/sessions/sess_resource.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

#include "speech/vsc/port/logger.h"
#include "speech/vsc/sessions/conf.h"
#include "speech/vsc/sessions/sess_info.h"

namespace {

std::mutex g_types_mutex;
sess_type_ops g_types[VSC_SVC_COUNT];  // guarded by g_types_mutex

// Returns a copy so that the callbacks run after the lock is gone; a create callback may therefore
// call sess_register_type without deadlocking on this non-recursive mutex. The index is not
// checked here, so callers test the range of type first.
sess_type_ops type_ops(int type) {
    std::lock_guard<std::mutex> lock(g_types_mutex);
    return g_types[type];
}

// Indexed by service type, so the order must follow the type numbers and a new type needs its own
// line here.
const char* const kTakenMessages[VSC_SVC_COUNT] = {
    "new_sess| leave.thers is still an active tts instance.",
    "new_sess| leave.thers is still an active asr instance.",
    "new_sess| leave.thers is still an active hcr instance.",
    "new_sess| leave.thers is still an active verifier instance.",
    "new_sess| leave.thers is still an active common instance.",
};

// The library-wide session counter and its lock.
ispmutex* session_id_mutex() {
    // Made on first use; the language lets one thread run a static's initializer while others
    // wait, so concurrent first callers get the same mutex.
    static ispmutex* m = ispmutex_create();
    return m;
}
int g_session_counter = 0;  // under session_id_mutex()

}  // namespace

// ---- session manager -------------------------------------------------------

void sess_register_type(int type, const sess_type_ops* ops) {
    // Null ops empties the entry, after which new_sess returns null for the type. Sessions already
    // in a manager's slots are not touched.
    if (type < 0 || type >= VSC_SVC_COUNT) return;
    std::lock_guard<std::mutex> lock(g_types_mutex);
    g_types[type] = ops ? *ops : sess_type_ops{};
}

// Overwrites the slots without releasing what they hold, so it is meant for a fresh manager or one
// that went through fini_sess_mngr.
void init_sess_mngr(sess_mngr* mngr) {
    logger_debug("init_sess_mngr| enter.");
    if (!mngr) return;
    for (void*& slot : mngr->slots) slot = nullptr;
}

// Allows one live session per type: a second request is refused until release_sess empties the
// slot. If create returns null the slot stays empty, so the call can simply be repeated.
void* new_sess(sess_mngr* mngr, int type) {
    logger_debug("new_sess| enter.");
    if (!mngr || type < 0 || type >= VSC_SVC_COUNT) return nullptr;
    if (mngr->slots[type]) {
        logger_error("%s", kTakenMessages[type]);
        return nullptr;
    }
    sess_type_ops ops = type_ops(type);
    if (!ops.create) return nullptr;
    mngr->slots[type] = ops.create();
    return mngr->slots[type];
}

// The callbacks are looked up at release time, so a type has to stay registered until its sessions
// are gone; without a release callback the slot is only cleared. A second call finds an empty slot
// and does nothing.
void release_sess(sess_mngr* mngr, int type) {
    logger_debug("release_sess| enter.");
    if (!mngr || type < 0 || type >= VSC_SVC_COUNT || !mngr->slots[type]) return;
    sess_type_ops ops = type_ops(type);
    if (ops.release) ops.release(mngr->slots[type]);
    mngr->slots[type] = nullptr;
}

void fini_sess_mngr(sess_mngr* mngr) {
    logger_debug("fini_sess_mngr| enter.");
    if (!mngr) return;
    for (int type = 0; type < VSC_SVC_COUNT; ++type) release_sess(mngr, type);
}

// Finds a session by comparing id with the sid in its resource. Types above VSC_SVC_VERIFY are
// refused although new_sess accepts them, and a type registered without a resource callback can't
// be found this way.
void* session_id_to_sess(sess_mngr* mngr, const char* id, int type) {
    if (!mngr || !id || !*id || type < 0 || type > VSC_SVC_VERIFY || !mngr->slots[type]) return nullptr;
    sess_type_ops ops = type_ops(type);
    sess_resource* res = ops.resource ? ops.resource(mngr->slots[type]) : nullptr;
    if (!res || vsp_strcmp(res->sid, id) != 0) return nullptr;
    return mngr->slots[type];
}

// ---- session resource ------------------------------------------------------

sess_resource* new_resource() {
    // The zeroed memory matters: if a later step fails, release_resource runs on the half-built
    // record and must find no events and a null mutex.
    auto* res = static_cast<sess_resource*>(calloc(1, sizeof(sess_resource)));
    if (!res) {
        logger_error("new_resource| leave, malloc memory for session resource failed, the memory must be exhausted!");
        return nullptr;
    }
    vsp_strlcpy(res->sid, "vsc-resource", sizeof res->sid);
    res->auth = vssp_new_auth();
    res->transport = new_transport(SESS_RESOURCE_TIMEOUT_MS);
    if (!res->auth || !res->transport) {
        logger_error("new_resource| leave, create the resource's auth record or transport failed!");
        release_resource(res);
        return nullptr;
    }
    return res;
}

// Frees the event values and the mutex too, though new_resource creates neither: whoever sets them
// hands them over to the resource.
void release_resource(sess_resource* res) {
    if (!res) return;
    for (int i = 0; i < res->event_count; ++i) free(res->events[i].value);
    vssp_release_auth(res->auth);
    if (res->transport) {
        disconnect_server(res->transport);
        release_transport(res->transport);
    }
    if (res->mutex) ispmutex_destroy(res->mutex);
    free(res);
}

// Appends to the sid rather than replacing it, so the caller sets the prefix first and calls this
// once per id. With the sid left by new_resource, the first counter value and the tag "abc" the
// result is "vsc-resource0001abc".
int generate_sessionId(sess_resource* res, const char* tag) {
    if (!res) return VSP_ERR_NULL_HANDLE;
    ispmutex* m = session_id_mutex();
    int ret = ispmutex_acquire(m, VSC_SESSION_ID_LOCK_MS);
    if (ret != 0) {
        logger_error("generate_sessionId| call function ispmutex_acquire() failed, code is %d!", ret);
        return -1;
    }
    // Runs from 1 up to 9999 and then on to 0, which keeps the number at four digits; ids can
    // therefore repeat after 10000 calls.
    g_session_counter = g_session_counter < 9999 ? g_session_counter + 1 : 0;
    int counter = g_session_counter;
    ispmutex_release(m);
    char digits[16];
    snprintf(digits, sizeof digits, "%04d", counter);
    // The limit is the room left less the terminator, worked out anew for each append because the
    // first one lengthens the sid.
    vsp_strncat(res->sid, digits, (int)(sizeof res->sid - vsp_strlen(res->sid) - 1));
    vsp_strncat(res->sid, tag ? tag : "", (int)(sizeof res->sid - vsp_strlen(res->sid) - 1));
    return 0;
}

// Answers a list of names with values in the same order, separated by semicolons. On entry *length
// is the capacity of value, on success the length of the text without its terminator; on failure
// it keeps the capacity. An unknown name yields an empty field, so the later values keep their
// positions.
int get_sess_param(sess_resource* res, const char* names, char* value, int* length) {
    if (!res || !names || !value || !length) return VSP_ERR_INVALID_PARA;
    char* items[16];
    int count = 16;
    if (vsp_split_str(names, items, &count, ",\n", 1) != 0) {
        // A failed split can leave some items allocated; the second bound keeps the loop inside
        // the array whatever count says.
        for (int i = 0; i < count && i < 16; ++i) free(items[i]);
        return VSP_ERR_INVALID_DATA;
    }
    int capacity = *length, used = 0, ret = 0;
    value[0] = '\0';
    for (int i = 0; i < count; ++i) {
        char piece[32];
        if (vsp_stricmp(items[i], "upflow") == 0)
            snprintf(piece, sizeof piece, "%u;", res->traffic.sent);
        else if (vsp_stricmp(items[i], "downflow") == 0)
            snprintf(piece, sizeof piece, "%u;", res->traffic.received);
        else if (vsp_stricmp(items[i], "volume") == 0)
            snprintf(piece, sizeof piece, "%d;", res->volume);
        else
            vsp_strcpy(piece, ";");
        // Each piece is measured with its semicolon, even the last, whose semicolon is cut
        // afterwards. For "upflow,volume" with 1200 bytes sent and volume 7, "1200;" and "7;" need
        // a capacity of 8, although the result "1200;7" has length 6.
        int n = (int)vsp_strlen(piece);
        // The terminator needs its byte too.
        if (ret == 0 && n >= capacity - used) ret = VSP_ERR_NO_ENOUGH_BUFFER;
        if (ret == 0) {
            vsp_memcpy(value + used, piece, n + 1);
            used += n;
        }
    }
    // Reached after a full buffer as well, which is why the loop above records the error instead
    // of returning.
    for (int i = 0; i < count; ++i) free(items[i]);
    if (ret != 0) return ret;
    if (used > 0 && value[used - 1] == ';') value[--used] = '\0';
    *length = used;
    return 0;
}

// ---- messages --------------------------------------------------------------

int create_simple_vssp_request(sess_resource* res, vssp_packet** packet, const attrib_item* params, int count,
                               int flag) {
    // On success the caller owns the new packet; on failure *packet is left as it was.
    if (!res || !packet) return VSP_ERR_NULL_HANDLE;
    vssp_packet* p = vssp_new_packet(res->sub, res->auth, flag);
    if (!p) return VSP_ERR_NO_ENOUGH_BUFFER;
    for (int i = 0; i < count; ++i) {
        int ret = vssp_set_param(p, params[i].name, params[i].value, (int)vsp_strlen(params[i].value), nullptr);
        if (ret != 0) {
            logger_error("create_simple_vssp_request| leave, set vssp parameter \"%s\" failed, code is %d!",
                         params[i].name, ret);
            vssp_release_packet(p);
            return ret;
        }
    }
    *packet = p;
    return 0;
}

// Reads the network type once and hands it on. A negative type means the server record could not
// be locked in time. A null conf passes as type 0 here and is refused by build_http_message_as.
int build_http_message(vssp_packet* packet, http_request_message** request, int size_hint, const char* content_type,
                       const conf_inst* conf) {
    int net_type = conf ? conf_net_type(conf) : 0;
    if (net_type < 0) {
        logger_error("build_http_message| leave, the server record stayed locked.");
        return VSP_ERR_TIME_OUT;
    }
    return build_http_message_as(packet, request, size_hint, content_type, conf, net_type);
}

// Use this with send_http_message_to when both must work from the same server record, so that the
// head is built for the network type the message is sent over. A message passed in through
// *request is reset and reused, otherwise a new one is made. The packet itself is changed: it
// gains the cver parameter, and use_short for type 0.
int build_http_message_as(vssp_packet* packet, http_request_message** request, int size_hint, const char* content_type,
                          const conf_inst* conf, int net_type) {
    if (!request) {
        logger_error("build_http_message| leave for null http_request handle.");
        return VSP_ERR_NULL_HANDLE;
    }
    if (!packet || !conf) return VSP_ERR_NULL_HANDLE;
    bool made = false;
    if (*request) {
        http_reset_request_message(*request);
    } else {
        *request = http_new_request_message(1024, size_hint);
        if (!*request) {
            logger_error("build_http_message| leave, prepare buffer for http request message failed!");
            return VSP_ERR_NO_ENOUGH_BUFFER;
        }
        made = true;
    }
    // Frees only a message made by this call; one that the caller brought stays with the caller.
    auto drop = [&](int code) {
        if (made) {
            http_release_request_message(*request);
            *request = nullptr;
        }
        return code;
    };
    int ret = 0;
    if (net_type == 0) ret = vssp_set_param(packet, "use_short", "1", 1, nullptr);
    if (ret == 0)
        ret = vssp_set_param(packet, "cver", VSC_CLIENT_VERSION, (int)vsp_strlen(VSC_CLIENT_VERSION), nullptr);
    if (ret != 0) return drop(ret);
    http_target target{conf->server_url};
    ret = http_build_request_head(*request, &target, content_type, net_type);
    if (ret != 0) return drop(ret);
    // Comes after the parameters are set, because those added to the packet later would not be in
    // the message.
    ret = http_add_vssp_part(*request, packet);
    if (ret != 0) {
        logger_error("build_http_message| leave, add vssp data into http message failed, code is %d!", ret);
        if (!made) http_release_request_message(*request);
        *request = nullptr;
        return ret;
    }
    logger_verbose("build_http_message| leave ok, http request message:\n%s%s\n", (*request)->head, (*request)->vssp);
    return 0;
}

// Leaves *value alone when the parameter is absent, so a caller may preset a default.
int get_vssp_int_param(vssp_packet* packet, const char* name, int* value) {
    if (!packet || !name || !value) return VSP_ERR_INVALID_PARA;
    int length = 0;
    const char* text = vssp_get_param(packet, name, &length, nullptr);
    if (!text) {
        logger_debug("get_vssp_int_param| there is no %s parameter in this vssp message", name);
        return VSP_ERR_INVALID_DATA;
    }
    // Longer texts are no number the server sends: they are cut to 15.
    char digits[16];
    // The size argument counts the terminator: a text of length 3 gives 4, and from length 15 on
    // it is 16, the whole buffer.
    vsp_strlcpy(digits, text, length < 15 ? length + 1 : 16);
    *value = vsp_atoi(digits);
    return 0;
}

// Success needs status 200 and a "ret" parameter of 0. A nonzero "ret" is returned unchanged as
// the result, while an HTTP status such as 404 comes back as VSP_ERR_HTTP_BASE + 404.
int parse_http_response_msg(http_response_message* response, vssp_packet** packet, vsc_transport* transport) {
    if (!response || !packet || !response->data || response->length <= 0) {
        logger_error("parse_http_response_msg| null pointer or no data in http response message");
        return VSP_ERR_NO_DATA;
    }
    int ret = http_parse_response_head(response);
    if (ret != 0) return ret;
    if (response->status != 200) {
        logger_error("parse_http_response_msg| the response code of http message is %d!", response->status);
        return VSP_ERR_HTTP_BASE + response->status;
    }
    // Done before the content is parsed, so the connection is dropped even if the message is then
    // rejected.
    if (transport && vsp_stricmp(response->connection, "close") == 0) {
        logger_info("parse_http_response_msg| the connection was closed by server.");
        disconnect_server(transport);
    }
    // The caller's old packet survives failures up to this point; after it, a failure leaves
    // *packet null.
    if (*packet) {
        vssp_release_packet(*packet);
        *packet = nullptr;
    }
    vssp_packet* p = http_parse_vssp_part(response);
    if (!p) {
        logger_error("parse_http_response_msg| parse vssp part in http response message failed!");
        return VSP_ERR_INVALID_DATA;
    }
    int code = 0;
    if (get_vssp_int_param(p, "ret", &code) != 0) {
        vssp_release_packet(p);
        return VSP_ERR_INVALID_DATA;
    }
    if (code != 0) {
        logger_error("parse_http_response_msg| current request failed, code is %d!", code);
        vssp_release_packet(p);
        return code;
    }
    *packet = p;
    return 0;
}

// One copy of the server record serves all attempts, so a retry goes to the same address.
int send_http_message(http_request_message* request, vsc_transport* transport, const conf_inst* conf,
                      vsc_traffic* traffic) {
    if (!request || !transport || !conf) return VSP_ERR_NULL_HANDLE;
    // Another thread may resolve the server again meanwhile (conf.h).
    conf_server server;
    if (int ret = conf_server_copy(conf, &server); ret != 0) return ret;
    return send_http_message_to(request, transport, conf, server, traffic);
}

// A return of 0 does not prove that the message went out: an abort also ends with 0, so callers
// that care must look at transport->abort.
int send_http_message_to(http_request_message* request, vsc_transport* transport, const conf_inst* conf,
                         const conf_server& server, vsc_traffic* traffic) {
    if (!request || !transport || !conf) return VSP_ERR_NULL_HANDLE;
    // Also sets the limit that the receive loop in send_recv_http_message_to reads back.
    transport->timeout.store(conf->timeout);
    const char* address = server.addr;
    int port = server.port;
    // A network type with a proxy in its row replaces both address and port; type 0, an unknown
    // type or an empty proxy keeps the server's own.
    const http_net_type* row = server.net_type != 0 ? http_net_type_row(server.net_type) : nullptr;
    if (row && row->proxy[0]) {
        address = row->proxy;
        port = row->port;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (transport->abort.load()) return 0;
        if (transport->state.load() != 1) {
            int ret = connect_server(transport, address, port);
            if (ret != 0 || transport->state.load() != 1) {
                if (ret == 0) return 0;  // aborted while connecting
                logger_error("send_http_message| leave, connect server failed, code is %d.", ret);
                return ret;
            }
        }
        // A retry starts again from the head, and the traffic counts what was sent each time. With
        // a head of 300 and a body of 900, a connection closed during the first body gives 300 +
        // 300 + 900 = 1500.
        int ret = send_message(transport, request->head, request->head_len);
        if (ret == 0) {
            if (traffic) traffic->sent += (uint32_t)request->head_len;
            ret = send_message(transport, request->vssp, request->vssp_len);
            if (ret == 0 && traffic) traffic->sent += (uint32_t)request->vssp_len;
        }
        if (ret == 0) {
            logger_verbose("send_http_message| leave ok.");
            return 0;
        }
        // Only a closed connection is worth another attempt; other errors go straight to the
        // caller.
        if (ret != VSP_ERR_NET_CLOSED) {
            logger_error("send_http_message| leave, send message failed, code is %d.", ret);
            return ret;
        }
        logger_info("send_http_message| socket closed, it will be reconnected by sending the message another time");
    }
    return VSP_ERR_NET_CLOSED;
}

int send_recv_http_message(http_request_message* request, http_response_message* response, vsc_transport* transport,
                           const conf_inst* conf, vsc_traffic* traffic, ispmutex* lock) {
    if (!request || !response || !transport || !conf) return VSP_ERR_NULL_HANDLE;
    conf_server server;
    if (int ret = conf_server_copy(conf, &server); ret != 0) return ret;
    return send_recv_http_message_to(request, response, transport, conf, server, traffic, lock);
}

// Repeats the whole exchange when the connection closes before the reply is complete, in up to
// three rounds. Each round may itself try to send three times, so the server can see the same
// request more than once.
int send_recv_http_message_to(http_request_message* request, http_response_message* response, vsc_transport* transport,
                              const conf_inst* conf, const conf_server& server, vsc_traffic* traffic, ispmutex* lock) {
    if (!request || !response || !transport || !conf) return VSP_ERR_NULL_HANDLE;
    // Taken once for all rounds, so a retry gets no fresh time: with a limit of 10000 ms and a
    // close after 7000, the next round has about 3000 left.
    uint32_t start = vsp_tick_ms();
    int ret = VSP_ERR_NET_CLOSED;
    for (int round = 0; round < 3; ++round) {
        ret = send_http_message_to(request, transport, conf, server, traffic);
        if (ret != 0) {
            logger_error("send_recv_http_message| leave, send http message failed, code is %d.", ret);
            return ret;
        }
        // Drops the bytes of a broken round so that they don't end up in front of the new reply.
        http_reset_response_message(response);
        for (;;) {
            int got = 0;
            ret = recv_message(transport, response->data, response->length, response->capacity, &got);
            // Added before the result is tested, so bytes that arrived ahead of a timeout are kept
            // and the next call continues behind them.
            response->length += got;
            if (ret != VSP_ERR_TIME_OUT) break;
            // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFF00 to
            // 0x100 it gives 512.
            if (vsp_tick_ms() - start >= (uint32_t)transport->timeout.load()) break;
        }
        if (ret == 0) break;
        if (ret == VSP_ERR_NET_CLOSED) {
            logger_info(
                "send_recv_http_message| socket closed, it will be reconnected by sending the message another "
                "time");
            continue;
        }
        logger_error("send_recv_http_message| leave, receive http message failed, code is %d.", ret);
        return ret;
    }
    if (ret != 0) return ret;
    response->data[response->length] = '\0';
    if (traffic) {
        // Held just for the addition, not during the network wait. Only the final reply is
        // counted; bytes from abandoned rounds are not.
        bool locked = lock && ispmutex_acquire(lock, VSC_SESSION_ID_LOCK_MS) == 0;
        traffic->received += (uint32_t)response->length;
        if (locked) ispmutex_release(lock);
    }
    logger_perf("send_recv_http_message| server response time:\t%d.", (int)(vsp_tick_ms() - start));
    logger_verbose("send_recv_http_message| response:\n%s", response->data);
    return 0;
}

// Packs the resource's stored events into an "lge" request as one text/event part. The packet is
// only a step on the way and is released on success and failure alike; the result is the message
// in *request.
int recog_create_event(sess_resource* res, http_request_message** request, const conf_inst* conf) {
    if (!request) return VSP_ERR_NULL_HANDLE;
    if (!res || !conf) return VSP_ERR_NULL_HANDLE;
    vssp_packet* packet = vssp_new_packet(res->sub, res->auth, 0);
    if (!packet) return VSP_ERR_NO_ENOUGH_BUFFER;
    int ret = vssp_set_param(packet, "cmd", "lge", 3, nullptr);
    vssp_content* part = ret == 0 ? vssp_new_content(packet, "text/event", nullptr) : nullptr;
    // Covers two failures: if setting "cmd" failed, its code is returned, otherwise the part could
    // not be made.
    if (!part) {
        vssp_release_packet(packet);
        return ret != 0 ? ret : VSP_ERR_NO_ENOUGH_BUFFER;
    }
    // A size estimate for a new message: 1024 for everything but the values, plus their lengths,
    // so values of 200 and 50 characters give 1274.
    int hint = 1024;
    for (int i = 0; i < res->event_count && ret == 0; ++i) {
        const char* v = res->events[i].value ? res->events[i].value : "";
        hint += (int)vsp_strlen(v);
        // Empty or null values are left out of the request altogether.
        if (*v) ret = vssp_set_param(packet, res->events[i].name, v, (int)vsp_strlen(v), part);
    }
    if (ret == 0) ret = build_http_message(packet, request, hint, "multipart/mixed", conf);
    vssp_release_packet(packet);
    return ret;
}
