// The library's global state, shared by the public calls and the recognizer.
// Configurations and the session manager change only in the public calls
// (the caller's threads, one call at a time); the network rate is written by
// a session's worker and read by VSRGetParam.
#pragma once

#include <atomic>

#include "speech/vsc/sessions/conf.h"
#include "speech/vsc/sessions/sess_info.h"
#include "speech/vsc/sessions/sess_resource.h"

struct vsc_globals {
    synth_conf* synth;
    recog_conf* recog;
    hcr_conf* hcr;
    verify_conf* verify;
    conf_inst* common;
    int16_t conf_count;
    sess_mngr mngr;
    vsc_traffic totals;
    std::atomic<float> net_rate;
    sess_info* info;
};

vsc_globals& vsc_g();
// The common part of the configuration of a service type (vsc_svc_type);
// none when that configuration does not exist.
conf_inst* vsc_conf(int type);
// Makes the configuration of a service type from its defaults, "vsc.cfg",
// the downloaded text and the parameter string; releases it.
int create_conf_inst(const char* params, int type);
int release_conf_inst(int type);
// Logs the configuration in (sub "auth", "cmd" "lgi") on the given
// transport or a new one; 0 at once when it is logged in already.
int usr_login(conf_inst* conf, const attrib_item* params, int count, vsc_transport* transport);
// Sends "lgo" without waiting for an answer; the logged-in mark stays.
int usr_logout(conf_inst* conf);
// Adds a finished exchange's traffic to the library's totals (a session's
// end on the caller's thread, a login on the assistant's).
void vsc_add_totals(const vsc_traffic& traffic);
// The current error record of recognition: a first failure under a step name.
void vsc_record_error(const char* step, int code);
void vsc_descr(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Resolves the configuration's server_url into its address, port and path.
int get_ip_from_url(conf_inst* conf);
