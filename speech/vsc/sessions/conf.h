// Configuration of the speech client library's services. The manager holds
// "vsc.cfg" (read when the library starts, with the log) and any
// configuration text downloaded at login. A service's record is filled from
// built-in defaults, then "vsc.cfg", then the downloaded text, then the
// application's configuration string, each winning over the one before.
//
// Threads: conf_init and conf_fini run under the configuration mutex. Which
// fields of a record change after it is made, and under which of its locks,
// is said in conf_inst.h: the server fields and the network type under
// best_mutex (read through the calls at the end of this file), the login
// state under login_mutex (conf_login_guard). A reader that connects or logs
// works from a copy (conf_server_copy), never holding the lock across the
// I/O.
#pragma once

#include <cstdint>

#include "speech/vsc/port/ini.h"
#include "speech/vsc/sessions/conf_inst.h"

#define CONF_LOCK_MS 15000
// A placeholder that never resolves: the real address is a setting
// ("server_url" in vsc.cfg or in the configuration string).
#define CONF_DEFAULT_SERVER_URL "http://asr.speech.invalid/index.htm"

int conf_init();
int conf_fini();
// The objects of the manager (none before conf_init); the downloaded text
// is loaded by the common login.
ini_object* conf_file_ini();
ini_object* conf_downloaded_ini();
int conf_load_downloaded(const char* text, int length);

// Holds the configuration's login mutex for a scope (15000 ms time-out;
// ok() tells whether it was taken).
class conf_login_guard {
public:
    explicit conf_login_guard(conf_inst* conf);
    ~conf_login_guard();
    conf_login_guard(const conf_login_guard&) = delete;
    conf_login_guard& operator=(const conf_login_guard&) = delete;
    bool ok() const { return ok_; }

private:
    ispmutex* m_;
    bool ok_;
};
int conf_logged_in(conf_inst* conf);

void init_common_conf(conf_inst* conf);
void fini_common_conf(conf_inst* conf);
int read_common_conf(ini_object* ini, conf_inst* conf);
// Applies and removes the common items; count is updated. 0 or 10107.
int parse_common_conf(conf_inst* conf, attrib_item* items, int* count);

struct recog_conf {
    conf_inst common;
    int32_t max_audio_size;
    int32_t coding_chunk_size;
    int32_t vad_enable;
    char audio_coding[16];
    int32_t coding_level;
    int32_t encoded_size;  // derived: max_audio_size / 5 + 64
    int32_t chunk_count;   // derived: max_audio_size / coding_chunk_size + 1
};

struct synth_conf {
    conf_inst common;
    int32_t max_text_size;
    int32_t buff_size;
};

struct hcr_conf {
    conf_inst common;
    int32_t max_data_size;
};

struct verify_conf {
    conf_inst common;
    int32_t max_audio_size;
    int32_t coding_chunk_size;
    char audio_coding[16];
    int32_t coding_level;
    int32_t encoded_size;
    int32_t chunk_count;
};

recog_conf* new_recog_conf();
void release_recog_conf(recog_conf* conf);
int read_recog_conf(ini_object* ini, recog_conf* conf);
int parse_recog_conf(recog_conf* conf, attrib_item* items, int* count);

synth_conf* new_synth_conf();
void release_synth_conf(synth_conf* conf);
int read_synth_conf(ini_object* ini, synth_conf* conf);
int parse_synth_conf(synth_conf* conf, attrib_item* items, int* count);

hcr_conf* new_hcr_conf();
void release_hcr_conf(hcr_conf* conf);
int read_hcr_conf(ini_object* ini, hcr_conf* conf);
int parse_hcr_conf(hcr_conf* conf, attrib_item* items, int* count);

// Configuration text downloaded at login may tune a service through an
// allow-listed set of keys only; where the library connects, what it loads
// and how it logs keep their values. The subset is the caller's to free
// (none when memory runs out).
ini_object* conf_downloaded_subset(ini_object* downloaded);
int read_recog_conf_downloaded(ini_object* ini, recog_conf* conf);

verify_conf* new_verify_conf();
void release_verify_conf(verify_conf* conf);
int read_verify_conf(ini_object* ini, verify_conf* conf);
int parse_verify_conf(verify_conf* conf, attrib_item* items, int* count);

// Where get_best_server asks for the next server when the current one must
// go (the server-selection assistant installs itself); none: no such server.
typedef int (*conf_next_server_fn)(char* address, int* port);
void conf_set_next_server_source(conf_next_server_fn fn);
int get_best_server(conf_inst* conf, int keep);
void set_best_server(conf_inst* conf, const char* address, int port);

// What a connection needs of the fields that change after a record is made,
// copied under best_mutex in one go.
struct conf_server {
    char addr[64];  // dotted IPv4, empty while unresolved
    int32_t port;
    int32_t known;
    int32_t net_type;  // the number (http_net_type_id)
    char net_type_name[16];
};
// 0, or VSP_ERR_TIME_OUT when the record stayed locked (out is then empty).
int conf_server_copy(const conf_inst* conf, conf_server* out);
// The network type's number, read under best_mutex; -1 when the record
// stayed locked.
int conf_net_type(const conf_inst* conf);
// Sets the network type by its name ("none", "cmwap", ... "standard"), the
// number with it.
void conf_set_net_type(conf_inst* conf, const char* name);
// Sets the network type's number to `to` when it is `from`, in one step
// under best_mutex; 1 when it did.
int conf_replace_net_type(conf_inst* conf, int from, int to);
// Sets the server port under best_mutex and returns the one before; -1 (and
// nothing set) when the record stayed locked.
int conf_swap_server_port(conf_inst* conf, int port);
