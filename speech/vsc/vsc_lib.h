// The library's global state, shared by the public calls and the recognizer.
// Configurations and the session manager change only in the public calls
// (the caller's threads, one call at a time); the network rate is written by
// a session's worker and read by VSRGetParam.
#pragma once

#include <atomic>

#include "speech/vsc/conf.h"
#include "speech/vsc/sess_info.h"
#include "speech/vsc/sess_resource.h"

struct vsc_globals {
    recog_conf* recog;
    conf_inst* common;
    int16_t conf_count;
    sess_mngr mngr;
    vsc_traffic totals;
    std::atomic<float> net_rate;
    sess_info* info;
};

vsc_globals& vsc_g();
// The current error record of recognition: a first failure under a step name.
void vsc_record_error(const char* step, int code);
void vsc_descr(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Resolves the configuration's server_url into its address, port and path.
int get_ip_from_url(conf_inst* conf);
