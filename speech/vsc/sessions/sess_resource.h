// Session manager and session resource of the speech client library. The
// manager holds one instance per service type; each instance carries a
// resource: its VSSP service name, its session id text, its auth record, its
// transport, the sync flags of its requests and its traffic counters. Beside
// them, the functions with which an instance builds, sends and receives its
// HTTP-carried VSSP messages.
//
// Threads: the manager takes no lock (its slots change at session begin and
// end only). The session-id counter is shared by all resources and guarded.
// A resource's traffic counters are written by the thread that sends or
// receives, under the lock given to send_recv_http_message when there is one.
#pragma once

#include <cstdint>

#include "speech/vsc/protocol/http_msg.h"
#include "speech/vsc/protocol/transport.h"
#include "speech/vsc/protocol/vssp.h"
#include "speech/vsc/sessions/conf_inst.h"

struct conf_server;  // conf.h

enum vsc_svc_type {
    VSC_SVC_SYNTH = 0,
    VSC_SVC_RECOG = 1,
    VSC_SVC_HCR = 2,
    VSC_SVC_VERIFY = 3,
    VSC_SVC_COMMON = 4,
    VSC_SVC_COUNT = 5,
};

#define SESS_RESOURCE_TIMEOUT_MS 30000
#define SESS_SYNC_FLAGS 512
#define SESS_MAX_EVENTS 64
#define VSC_SESSION_ID_LOCK_MS 15000

// The four traffic counters of a resource (and of the library's totals).
struct vsc_traffic {
    uint32_t sent;
    uint32_t received;
    uint32_t audio_sent;
    uint32_t result_received;
};

struct sess_event {
    char name[64];
    char* value;  // owned
};

struct sess_resource {
    char sub[64];
    char sid[64];
    uint32_t sync_id;
    int32_t session_mode;
    vssp_auth* auth;
    vsc_transport* transport;
    unsigned char sync_flags[SESS_SYNC_FLAGS];
    vsc_traffic traffic;
    ispmutex* mutex;  // destroyed on release when set
    int32_t volume;
    sess_event events[SESS_MAX_EVENTS];
    int32_t event_count;
};

// ---- session manager -------------------------------------------------------

// How a service type makes, frees and reaches the resource of its instance.
// The services register themselves; a type without one makes nothing.
struct sess_type_ops {
    void* (*create)();
    void (*release)(void* instance);
    sess_resource* (*resource)(void* instance);
};
void sess_register_type(int type, const sess_type_ops* ops);

struct sess_mngr {
    void* slots[VSC_SVC_COUNT];
};

void init_sess_mngr(sess_mngr* mngr);
void* new_sess(sess_mngr* mngr, int type);
void release_sess(sess_mngr* mngr, int type);
void fini_sess_mngr(sess_mngr* mngr);
// Types 0..3 only: the common instance is never found by an id.
void* session_id_to_sess(sess_mngr* mngr, const char* id, int type);

// ---- session resource ------------------------------------------------------

sess_resource* new_resource();
void release_resource(sess_resource* res);
int generate_sessionId(sess_resource* res, const char* tag);
int get_sess_param(sess_resource* res, const char* names, char* value, int* length);

// ---- messages --------------------------------------------------------------

int create_simple_vssp_request(sess_resource* res, vssp_packet** packet, const attrib_item* params, int count,
                               int flag);
// In the head form of the record's network type (read under its lock), or
// of net_type for an exchange that takes a form of its own.
int build_http_message(vssp_packet* packet, http_request_message** request, int size_hint, const char* content_type,
                       const conf_inst* conf);
int build_http_message_as(vssp_packet* packet, http_request_message** request, int size_hint, const char* content_type,
                          const conf_inst* conf, int net_type);
int get_vssp_int_param(vssp_packet* packet, const char* name, int* value);
int parse_http_response_msg(http_response_message* response, vssp_packet** packet, vsc_transport* transport);
// Sends to the record's server and through its network type's proxy, as a
// copy taken under the record's lock has them (conf.h); the _to forms send
// to a server the caller copied and changed for its own connection (a login
// on its own port), leaving the record alone. conf gives the time-out.
int send_http_message(http_request_message* request, vsc_transport* transport, const conf_inst* conf,
                      vsc_traffic* traffic);
int send_http_message_to(http_request_message* request, vsc_transport* transport, const conf_inst* conf,
                         const conf_server& server, vsc_traffic* traffic);
int send_recv_http_message(http_request_message* request, http_response_message* response, vsc_transport* transport,
                           const conf_inst* conf, vsc_traffic* traffic, ispmutex* lock);
int send_recv_http_message_to(http_request_message* request, http_response_message* response, vsc_transport* transport,
                              const conf_inst* conf, const conf_server& server, vsc_traffic* traffic, ispmutex* lock);
int recog_create_event(sess_resource* res, http_request_message** request, const conf_inst* conf);
