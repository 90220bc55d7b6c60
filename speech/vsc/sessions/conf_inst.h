// The configuration record of a service of the speech client library
// (`conf_inst`), common part: server, time-out, network type, login state and
// credentials, and the parameter records a configuration string left over.
// Written while the configuration is made and read afterwards without a
// lock, except the server fields, from server_addr to best_changed and
// server_known (best_mutex, see conf.h), and the login state (login_mutex).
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
