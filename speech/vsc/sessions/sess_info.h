// Session information of the speech client library: for every session an
// error record (the first failing step, its code, a running description) and
// a performance record (exchange and result times). Finished records queue up
// (64 of each at most), travel to the server as content parts of the next
// session-begin request, and what is left at shut-down is kept in two files
// read back at the next start.
//
// Threads: the session's worker and the caller both write into the current
// records. err_mutex guards the error queue and the current error records,
// perf_mutex the performance ones; clear_sess_info takes err_mutex, then
// perf_mutex.
#pragma once

#include <cstdint>

#include "speech/vsc/port/vsp_port.h"
#include "speech/vsc/protocol/vssp.h"

#define SESS_INFO_MAX 64
#define SESS_ERR_INFO_SIZE 796
#define SESS_PERF_INFO_SIZE 240
#define SESS_INFO_LOCK_MS 15000
#define VSC_CLIENT_VERSION "3.0.0.1034"
#define SESS_ERR_FILE "vsc_sess_err.log"
#define SESS_PERF_FILE "vsc_sess_perf.log"

enum sess_info_type { SESS_INFO_SYNTH = 0, SESS_INFO_RECOG = 1 };
enum sess_info_kind { SESS_INFO_ERROR = 0, SESS_INFO_PERF = 1 };

// Item numbers through which the other parts of the library set fields.
enum sess_info_item {
    SESS_ITEM_SID = 0,
    SESS_ITEM_STIME = 1,
    SESS_ITEM_SUB = 4,
    SESS_ITEM_DESCR = 7,  // error record only
    SESS_ITEM_PSSB = 9,   // 9..14: the performance record's six times
    SESS_ITEM_PSBSE = 10,
    SESS_ITEM_PFAFR = 11,
    SESS_ITEM_PLALR = 12,
    SESS_ITEM_PTFA = 13,
    SESS_ITEM_PTLA = 14,
    SESS_ITEM_KEEP = 15,
};

// The error record; on file 796 bytes, little-endian, texts zero-padded.
struct sess_err_info {
    int32_t type;
    char sid[64];
    char stime[32];
    char ntt[16];
    char cver[32];
    char sub[64];
    char efun[32];
    int32_t ecode;
    char edes[512];  // at most 255 characters are used
    char etime[32];
    int32_t keep;
};

// The performance record; on file 240 bytes.
struct sess_perf_info {
    int32_t type;
    char sid[64];
    char stime[32];
    char ntt[16];
    char cver[32];
    char sub[64];
    int32_t times[6];  // pssb, psbse, pfafr, plalr, ptfa, ptla (ms)
    int32_t keep;
};

struct sess_info {
    sess_err_info* err_queue[SESS_INFO_MAX];  // under err_mutex
    int err_count;
    sess_err_info* err_current[2];  // by type, under err_mutex
    ispmutex* err_mutex;
    sess_perf_info* perf_queue[SESS_INFO_MAX];  // under perf_mutex
    int perf_count;
    sess_perf_info* perf_current[2];  // by type, under perf_mutex
    ispmutex* perf_mutex;
};

// The files live in the folder named by the MD5 hex of the application id,
// inside the library's data folder; appid may be empty.
int init_sess_info(sess_info** slot, const char* appid);
int fini_sess_info(sess_info* info, const char* appid);
int prepare_info_inst(sess_info* info, int type);
int add_info_item_str(sess_info* info, int type, int kind, int item, const char* text);
int add_info_item_int(sess_info* info, int type, int kind, int item, int value);
int add_err_info(sess_info* info, int type, const char* function, int code);
int append_info_descr(sess_info* info, int type, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// net_type: the configuration's network type name, stored lower-cased.
int pushback_current_info_inst(sess_info* info, int type, int kind, const char* net_type);
int clear_sess_info(sess_info* info, int type);
int package_sess_info(sess_info* info, int type, vssp_packet* packet, int* size);

// The fixed file layout, field by field.
void sess_err_info_store(const sess_err_info* rec, unsigned char* out);
void sess_err_info_load(sess_err_info* rec, const unsigned char* in);
void sess_perf_info_store(const sess_perf_info* rec, unsigned char* out);
void sess_perf_info_load(sess_perf_info* rec, const unsigned char* in);
