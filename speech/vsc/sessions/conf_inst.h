// The configuration record of a service of the speech client library
// (`conf_inst`), common part: server, time-out, network type, login state and
// credentials, and the parameter records a configuration string left over.
//
// Threads: a record is filled by the public call that makes it and is then
// shared with the sessions' workers and the server-selection assistant.
// Three groups of fields change after that:
// - the server fields, server_addr to best_changed and server_known: the
//   sessions resolve the server again and take the best one, the assistant
//   fills in the address and hands out servers;
// - the network type, net_type and net_type_no: a session's parameters set
//   it at its begin, and its worker changes the head form to suit the port
//   of the server it reaches;
//   both groups under best_mutex, read through conf_server_copy or
//   conf_net_type (conf.h). Whoever connects works from such a copy and
//   holds no lock across the I/O; a login changes its own copy (its port,
//   its form), never the record;
// - the login state, auth_rec, uid and logged_in, under login_mutex
//   (conf_login_guard). The common login (com_login) also sets auth and the
//   login state of the common record, which only its one instance uses, one
//   call at a time.
// Everything else is only read once the record is made. A login builds its
// request under login_mutex and so takes best_mutex inside it (the network
// type); best_mutex is never held while login_mutex is taken.
#pragma once

#include <cstdint>

#include "speech/vsc/port/vsp_port.h"
#include "speech/vsc/protocol/vssp_auth.h"

#define ATTRIB_NAME_LEN 64
#define ATTRIB_VALUE_LEN 256
#define CONF_MAX_PARAMS 64

// One parsed name=value item of a parameter string.
struct attrib_item {
    char name[ATTRIB_NAME_LEN];
    char value[ATTRIB_VALUE_LEN];
};

struct conf_inst {
    char server_url[128];
    int32_t timeout;  // ms
    int32_t search_best_url;
    char coding_libs[64];
    int32_t upload_info;
    // server_addr to best_changed, server_known, net_type, net_type_no:
    // under best_mutex.
    char server_addr[64];  // dotted IPv4
    int32_t server_port;
    char server_path[64];
    char server_host[64];
    char best_addr[32];
    int32_t best_port;
    int32_t best_changed;
    ispmutex* best_mutex;
    int32_t svc_mode;
    int32_t server_known;
    char net_type[16];
    int32_t net_type_no;
    attrib_item params[CONF_MAX_PARAMS];
    int32_t param_count;
    int32_t auth;
    // auth_rec, uid and logged_in change on the thread that logs in (the
    // server-selection assistant's, for recognition) while the session
    // calls read them: both sides hold login_mutex (conf_login_guard).
    ispmutex* login_mutex;
    int32_t logged_in;
    char usr[64];
    char pwd_hash[33];
    char appid[64];
    char appid_hash[33];
    char uid[64];
    vssp_auth* auth_rec;
};
