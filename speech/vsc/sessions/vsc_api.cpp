/*
 * Implements the public VSR and VSP calls on top of one global record, g_vsc. VSRInit and VSPLogin
 * open the library, create a configuration record and count it; VSRFini and VSPLogout release
 * theirs, and the library closes when the count reaches zero. Session calls find the recognizer by
 * its id and pass the work to the recog_ functions, or to the embrec_ functions when the session
 * has a local one. The four opening and closing calls hold g_lib_mutex; the session calls, the
 * download and the thread stop do not.
 */
#include "speech/vsc/sessions/vsc_api.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "speech/vsc/audio/audio_coding.h"
#include "speech/vsc/port/isp_sock.h"
#include "speech/vsc/port/isp_thread.h"
#include "speech/vsc/port/logger.h"
#include "speech/vsc/sessions/assist.h"
#include "speech/vsc/sessions/attrib.h"
#include "speech/vsc/sessions/com_inst.h"
#include "speech/vsc/sessions/embrec.h"
#include "speech/vsc/sessions/recognizer.h"
#include "speech/vsc/sessions/svc_inst.h"
#include "speech/vsc/sessions/vsc_lib.h"

namespace {

vsc_globals g_vsc{};
bool g_initialised = false;
// Guards the start and stop of the library against the assistant's login,
// which reaches the configurations from its own thread.
std::mutex g_lib_mutex;
// The traffic totals: a session's end adds on the caller's thread, a login
// on the assistant's, VSRGetParam reads.
std::mutex g_totals_mutex;

// Passing a null pointer to a %s format is undefined, so the log lines send optional texts through
// here.
const char* nz(const char* text) { return text ? text : "NULL"; }

sess_info_type info_type() { return SESS_INFO_RECOG; }

// Turns the non-zero-for-success result of mast_get_next_best_svc into the 0 or -1 that the
// configuration's server source returns.
int next_server(char* address, int* port) { return mast_get_next_best_svc(address, port) ? 0 : -1; }

// The configuration is read from g_vsc at the moment the instance is made. A null record is
// accepted, and the instance then gets no auth copy.
void* make_synthesizer() { return new_synthesizer(g_vsc.synth); }
void free_synthesizer(void* p) { release_synthesizer(static_cast<synthesizer*>(p)); }
sess_resource* synthesizer_res(void* p) { return static_cast<synthesizer*>(p)->res; }
const sess_type_ops kSynthOps{make_synthesizer, free_synthesizer, synthesizer_res};

void* make_recognizer() { return new_recognizer(); }
void free_recognizer(void* p) { release_recognizer(static_cast<recognizer*>(p)); }
sess_resource* recognizer_res(void* p) { return static_cast<recognizer*>(p)->res; }
const sess_type_ops kRecogOps{make_recognizer, free_recognizer, recognizer_res};

void* make_hcr() { return new_hcr(g_vsc.hcr ? &g_vsc.hcr->common : nullptr); }
void free_hcr(void* p) { release_hcr(static_cast<hcr_inst*>(p)); }
sess_resource* hcr_res(void* p) { return static_cast<hcr_inst*>(p)->res; }
const sess_type_ops kHcrOps{make_hcr, free_hcr, hcr_res};

void* make_verifier() { return new_verifier(g_vsc.verify); }
void free_verifier(void* p) { release_verifier(static_cast<verifier*>(p)); }
sess_resource* verifier_res(void* p) { return static_cast<verifier*>(p)->res; }
const sess_type_ops kVerifyOps{make_verifier, free_verifier, verifier_res};

void* make_com() { return new_com(g_vsc.common); }
void free_com(void* p) { release_com(static_cast<com_inst*>(p)); }
sess_resource* com_res(void* p) { return static_cast<com_inst*>(p)->res; }
const sess_type_ops kComOps{make_com, free_com, com_res};

// The assistant's choice reaches every service that talks to a server.
void assist_set_best_server(const char* address, int port) {
    // Types without a configuration give null from vsc_conf and are passed over. The common record
    // is not in the list and keeps its own server.
    for (int type : {VSC_SVC_SYNTH, VSC_SVC_RECOG, VSC_SVC_HCR, VSC_SVC_VERIFY})
        if (conf_inst* conf = vsc_conf(type)) set_best_server(conf, address, port);
}

// Declared ahead because vsc_lib_init calls it to undo a start that fails halfway.
int vsc_lib_fini();

// A stop of the library's threads (VSPStopThreads) leaves the library open;
// the next job starts the socket thread and the assistant's again. Run by
// VSRSessionBegin and VSPDownloadData without the library's lock: a stop at
// the same time ends first, and the threads start again after it.
int resume_threads() {
    int ret = isp_sock_init();
    // The assistant is resumed only once the socket layer is up; when that fails, its code goes
    // back to the caller and the assistant stays as it was.
    if (ret == 0) vsc_assist_resume();
    return ret;
}

// Opens the library once. A later call, such as VSPLogin after VSRInit, finds the flag set and
// only resumes the threads, so the records, totals and session slots in use are not reset.
int vsc_lib_init() {
    if (g_initialised) return resume_threads();
    // Set before the first step that can fail: vsc_lib_fini returns at once when the flag is
    // false, so the error paths below would otherwise clean up nothing.
    g_initialised = true;
    g_vsc.synth = nullptr;
    g_vsc.recog = nullptr;
    g_vsc.hcr = nullptr;
    g_vsc.verify = nullptr;
    g_vsc.common = nullptr;
    // The count must be 0 here as well, since vsc_lib_fini does nothing while it is above 0.
    g_vsc.conf_count = 0;
    {
        std::lock_guard<std::mutex> lock(g_totals_mutex);
        g_vsc.totals = vsc_traffic{};
    }
    g_vsc.net_rate.store(0.0f);
    g_vsc.info = nullptr;
    init_sess_mngr(&g_vsc.mngr);
    sess_register_type(VSC_SVC_SYNTH, &kSynthOps);
    sess_register_type(VSC_SVC_RECOG, &kRecogOps);
    sess_register_type(VSC_SVC_HCR, &kHcrOps);
    sess_register_type(VSC_SVC_VERIFY, &kVerifyOps);
    sess_register_type(VSC_SVC_COMMON, &kComOps);
    int ret = conf_init();
    if (ret != 0) {
        vsc_lib_fini();
        return ret;
    }
    ret = isp_sock_init();
    if (ret != 0) {
        conf_fini();
        vsc_lib_fini();
        return ret;
    }
    // The two hooks are installed last, when no later step can fail. One lets the configuration
    // code ask for the next server, the other lets the assistant log in through usr_login.
    conf_set_next_server_source(next_server);
    mast_set_login(usr_login);
    return 0;
}

// Does nothing while a configuration record is left. After VSRInit and VSPLogin the count is 2;
// VSRFini lowers it to 1 and the library stays open, then VSPLogout lowers it to 0 and this call
// closes it. Callers therefore release their record first.
int vsc_lib_fini() {
    if (!g_initialised || g_vsc.conf_count > 0) return 0;
    g_initialised = false;
    // Instances left in the manager are released while the configuration and socket layers are
    // still up; both are shut down below.
    fini_sess_mngr(&g_vsc.mngr);
    mast_set_login(nullptr);
    conf_set_next_server_source(nullptr);
    conf_fini();
    isp_sock_fini();
    return 0;
}

}  // namespace

// Fills the server fields of a record from its server_url. Parsing and the name lookup work on
// local buffers, and the results are then stored under best_mutex in one go. A failed lookup only
// clears server_known; the address, host, port and path stay as they were.
int get_ip_from_url(conf_inst* conf) {
    char host[VSP_MAX_PATH] = "", path[VSP_MAX_PATH] = "";
    // A port that is still negative after parsing counts as not given, and the record then keeps
    // its server_port.
    int port = -1;
    int ret = parse_url(conf->server_url, host, &port, path);
    if (ret != 0) {
        logger_error("get_ip_from_url| parse server url failed, code is %d", ret);
        return VSP_ERR_INVALID_DATA;
    }
    if (!host[0]) {
        logger_error("get_ip_from_url| url is null string.");
        return VSP_ERR_INVALID_DATA;
    }
    uint32_t start = vsp_tick_ms();
    char address[16] = "";
    ret = vsp_dns(host, address);
    logger_perf("get_ip_from_url| time cost by DNS: %d", (int)(vsp_tick_ms() - start));
    const bool resolved = ret == 0 && address[0];
    if (resolved)
        logger_info("get_ip_from_url| DNS: url input is %s, corresponding ip is %s", host, address);
    else
        logger_error("get_ip_from_url| call function vsp_dns failed, code is %d.", ret);
    // Resolved without it (a name lookup waits on the outside); every reader
    // of the server fields takes best_mutex (conf.h).
    if (ispmutex_acquire(conf->best_mutex, CONF_LOCK_MS) != 0) {
        logger_error("get_ip_from_url| the server record stayed locked.");
        // The code tells the two cases apart: the address was found but could not be stored, or
        // the lookup itself had failed.
        return resolved ? VSP_ERR_TIME_OUT : VSP_ERR_NET_DNS;
    }
    if (!resolved) {
        conf->server_known = 0;
        ispmutex_release(conf->best_mutex);
        return VSP_ERR_NET_DNS;
    }
    // All fields change within one hold of the lock, so a reader that takes it never pairs the
    // address of one server with the host or port of another.
    vsp_strlcpy(conf->server_addr, address, sizeof conf->server_addr);
    vsp_strlcpy(conf->server_host, host, sizeof conf->server_host);
    if (port >= 0) conf->server_port = port;
    if (path[0]) vsp_strlcpy(conf->server_path, path, sizeof conf->server_path);
    conf->server_known = 1;
    ispmutex_release(conf->best_mutex);
    return 0;
}

namespace {

// A null or empty text is valid and gives no items. On a parse error the count is set back to 0,
// so the caller sees no half-parsed list.
int parse_items(const char* text, attrib_item* items, int* count) {
    *count = 0;
    if (!text || !*text) return 0;
    int ret = vsc_parse_params(text, items, CONF_MAX_PARAMS, count);
    if (ret != 0) {
        logger_error("create_conf_inst| leave, split params string \"%s\" failed!", text);
        *count = 0;
        return VSP_ERR_INVALID_PARA;
    }
    return 0;
}

// Copies the items into the record because the source array is a local of create_conf_inst, while
// logins and the assistant use the list from the record. Items beyond CONF_MAX_PARAMS are dropped.
void keep_params(conf_inst* conf, const attrib_item* items, int count) {
    conf->param_count = 0;
    for (int i = 0; i < count && i < CONF_MAX_PARAMS; ++i) conf->params[conf->param_count++] = items[i];
}

// Lets a service share the login made by VSPLogin: once the auth record is copied and logged_in is
// set, usr_login returns early for this record. The common record's guard is taken first and the
// service's second; code that needs both should keep that order.
void copy_common_login(conf_inst* conf) {
    if (!g_vsc.common || conf == g_vsc.common) return;
    conf_login_guard common(g_vsc.common);
    if (!g_vsc.common->logged_in) return;
    conf_login_guard lock(conf);
    vssp_copy_auth(conf->auth_rec, g_vsc.common->auth_rec);
    conf->logged_in = 1;
}

// The common record has no type part: these give it the shape of the others.
conf_inst* new_common_record() {
    auto* conf = static_cast<conf_inst*>(calloc(1, sizeof(conf_inst)));
    if (conf) init_common_conf(conf);
    return conf;
}
void release_common_record(conf_inst* conf) {
    fini_common_conf(conf);
    free(conf);
}

// Defaults, then "vsc.cfg", then the allow-listed part of the downloaded
// text, then the items of the configuration string.
template <typename Conf>
Conf* fill_conf(Conf* (*make)(), int (*read)(ini_object*, Conf*), int (*parse)(Conf*, attrib_item*, int*),
                void (*release)(Conf*), attrib_item* items, int* count, int* ret) {
    Conf* conf = make();
    if (!conf) {
        *ret = VSP_ERR_CREATE_INSTANCE;
        return nullptr;
    }
    // The same reader runs for the file and for the downloaded text, so a key present in both ends
    // with the downloaded value.
    if (conf_file_ini()) read(conf_file_ini(), conf);
    // The subset is a separate object owned here, so it is freed after reading; the downloaded
    // text itself is not touched.
    if (ini_object* downloaded = conf_downloaded_subset(conf_downloaded_ini())) {
        read(downloaded, conf);
        ini_object_free(downloaded);
    }
    *ret = parse(conf, items, count);
    // A bad item discards the whole record. The caller gets null and the parser's code in ret.
    if (*ret != 0) {
        release(conf);
        return nullptr;
    }
    return conf;
}

// Stores the new record in the global of its type. fill_conf returns null on failure, so the
// global is then null too and vsc_conf reports the type as not configured.
conf_inst* make_type_conf(int type, attrib_item* items, int* count, int* ret) {
    switch (type) {
        case VSC_SVC_SYNTH:
            g_vsc.synth =
                fill_conf(new_synth_conf, read_synth_conf, parse_synth_conf, release_synth_conf, items, count, ret);
            break;
        case VSC_SVC_RECOG:
            g_vsc.recog =
                fill_conf(new_recog_conf, read_recog_conf, parse_recog_conf, release_recog_conf, items, count, ret);
            break;
        case VSC_SVC_HCR:
            g_vsc.hcr = fill_conf(new_hcr_conf, read_hcr_conf, parse_hcr_conf, release_hcr_conf, items, count, ret);
            break;
        case VSC_SVC_VERIFY:
            g_vsc.verify =
                fill_conf(new_verify_conf, read_verify_conf, parse_verify_conf, release_verify_conf, items, count, ret);
            break;
        default:
            g_vsc.common = fill_conf(new_common_record, read_common_conf, parse_common_conf, release_common_record,
                                     items, count, ret);
            break;
    }
    return vsc_conf(type);
}

// Each pointer is cleared after the release because a non-null global is what marks a type as
// configured, for vsc_conf as well as for the public calls.
void free_type_conf(int type) {
    switch (type) {
        case VSC_SVC_SYNTH:
            release_synth_conf(g_vsc.synth);
            g_vsc.synth = nullptr;
            break;
        case VSC_SVC_RECOG:
            release_recog_conf(g_vsc.recog);
            g_vsc.recog = nullptr;
            break;
        case VSC_SVC_HCR:
            release_hcr_conf(g_vsc.hcr);
            g_vsc.hcr = nullptr;
            break;
        case VSC_SVC_VERIFY:
            release_verify_conf(g_vsc.verify);
            g_vsc.verify = nullptr;
            break;
        default:
            release_common_record(g_vsc.common);
            g_vsc.common = nullptr;
            break;
    }
}

// The local engine takes the session: always in svc_mode 2, in svc_mode 1
// when the session has no network.
bool uses_local_engine(const recognizer* rec) {
    // Reads the recognition record without a check, so the caller must have made sure that it
    // exists.
    int mode = g_vsc.recog->common.svc_mode;
    return mode == 2 || (mode == 1 && !rec->net_enabled);
}

// Returns null for a null id too. VSRGetParam builds on this to answer with library-wide values
// when no session is named.
recognizer* find_recognizer(const char* id) {
    if (!id) return nullptr;
    return static_cast<recognizer*>(session_id_to_sess(&g_vsc.mngr, id, VSC_SVC_RECOG));
}

// Maps the measured rate to a digit from 0 to 5. The upper bounds are exclusive: 79.9 gives 1, 80
// gives 2, and 1100 or more gives 5. Zero, the value set when the library opens, gives 0.
int netstate_digit(float rate) {
    if (rate <= 0) return 0;
    if (rate < 80) return 1;
    if (rate < 200) return 2;
    if (rate < 500) return 3;
    if (rate < 1100) return 4;
    return 5;
}

// Answers a list of names with one field per name, separated by semicolons. For "upflow,netstate"
// with 1200 bytes sent and a rate of 100, the pieces "1200;" and "2;" are joined, the last
// semicolon is cut, and value is "1200;2" with length 6. An unknown name leaves an empty field, so
// positions still match the names.
int get_vsc_param(const char* names, char* value, int* length) {
    char* items[16];
    int count = 16;
    if (vsp_split_str(names, items, &count, ",\n", 1) != 0) {
        for (int i = 0; i < count && i < 16; ++i) free(items[i]);
        return VSP_ERR_INVALID_DATA;
    }
    int capacity = *length, used = 0, ret = 0;
    value[0] = '\0';
    for (int i = 0; i < count; ++i) {
        // The longest piece is a 32-bit count: 4294967295, a semicolon and the terminator take 12
        // bytes.
        char piece[32];
        vsc_traffic totals;
        {
            std::lock_guard<std::mutex> lock(g_totals_mutex);
            // Copied under the lock and formatted after it, so the lock is not held during the
            // text work.
            totals = g_vsc.totals;
        }
        if (vsp_stricmp(items[i], "upflow") == 0)
            snprintf(piece, sizeof piece, "%u;", totals.sent);
        else if (vsp_stricmp(items[i], "downflow") == 0)
            snprintf(piece, sizeof piece, "%u;", totals.received);
        else if (vsp_stricmp(items[i], "netstate") == 0)
            snprintf(piece, sizeof piece, "%d;", netstate_digit(g_vsc.net_rate.load()));
        else
            vsp_strcpy(piece, ";");
        int n = (int)vsp_strlen(piece);
        // The terminator needs a byte too, hence >= and not >. The trailing semicolon also counts,
        // although it is cut later: "1200;" needs a capacity of 6. After the first piece that does
        // not fit, nothing more is written and length keeps the caller's value.
        if (ret == 0 && n >= capacity - used) ret = VSP_ERR_NO_ENOUGH_BUFFER;
        if (ret == 0) {
            vsp_memcpy(value + used, piece, n + 1);
            used += n;
        }
    }
    for (int i = 0; i < count; ++i) free(items[i]);
    if (ret != 0) return ret;
    if (used > 0 && value[used - 1] == ';') value[--used] = '\0';
    *length = used;
    return 0;
}

// The recognition record's server and network type (empty without one).
conf_server recog_server() {
    conf_server server;
    conf_server_copy(g_vsc.recog ? &g_vsc.recog->common : nullptr, &server);
    return server;
}

// Files the session's error and performance records with one copy of the network type, so both
// carry the same name even if the record changes in between. Without an info object there is
// nothing to file.
void finish_records() {
    if (!g_vsc.info) return;
    conf_server server = recog_server();
    pushback_current_info_inst(g_vsc.info, info_type(), SESS_INFO_ERROR, server.net_type_name);
    pushback_current_info_inst(g_vsc.info, info_type(), SESS_INFO_PERF, server.net_type_name);
}

}  // namespace

vsc_globals& vsc_g() { return g_vsc; }

// Gives the shared part of a type's record, or null when the type has no record or is out of
// range. Callers use the null as the test for "not configured".
conf_inst* vsc_conf(int type) {
    switch (type) {
        case VSC_SVC_SYNTH: return g_vsc.synth ? &g_vsc.synth->common : nullptr;
        case VSC_SVC_RECOG: return g_vsc.recog ? &g_vsc.recog->common : nullptr;
        case VSC_SVC_HCR: return g_vsc.hcr ? &g_vsc.hcr->common : nullptr;
        case VSC_SVC_VERIFY: return g_vsc.verify ? &g_vsc.verify->common : nullptr;
        case VSC_SVC_COMMON: return g_vsc.common;
        default: return nullptr;
    }
}

// The counters are unsigned 32-bit values, so a sum past 4294967295 wraps round and goes on from
// 0.
void vsc_add_totals(const vsc_traffic& t) {
    std::lock_guard<std::mutex> lock(g_totals_mutex);
    g_vsc.totals.sent += t.sent;
    g_vsc.totals.received += t.received;
    g_vsc.totals.audio_sent += t.audio_sent;
    g_vsc.totals.result_received += t.result_received;
}

// Creates the record of a type and brings up what it needs: server address, coding libraries, the
// assistant for recognition, or a login for the other services. An existing record is kept as it
// is and the new params are not read. Some failures leave the record in place, so a non-zero
// result does not by itself mean that it is gone; the caller has to release it if it gives up.
int create_conf_inst(const char* params, int type) {
    logger_debug("create_conf_inst| enter.");
    if (type < 0 || type >= VSC_SVC_COUNT) return VSP_ERR_INVALID_PARA;
    if (vsc_conf(type)) return 0;
    attrib_item items[CONF_MAX_PARAMS];
    int count = 0;
    int ret = parse_items(params, items, &count);
    if (ret != 0) return ret;
    conf_inst* conf = make_type_conf(type, items, &count, &ret);
    if (!conf) return ret != 0 ? ret : VSP_ERR_CREATE_INSTANCE;
    // Counted as soon as the record sits in its global. From here on, each path that frees the
    // record must also lower the count.
    ++g_vsc.conf_count;
    keep_params(conf, items, count);
    // Comes before the login below, so a service that can share the common login sends no request
    // of its own.
    copy_common_login(conf);
    // In svc_mode 2 the sessions run on the local engine, so the server lookup, the coding
    // libraries, the assistant and the login are all left out.
    if (conf->svc_mode == 2) {
        conf->param_count = 0;
        return 0;
    }
    ret = 0;
    if (conf->upload_info && type != VSC_SVC_COMMON) ret = init_sess_info(&g_vsc.info, conf->appid);
    if (type != VSC_SVC_RECOG) {
        int dns = get_ip_from_url(conf);
        // A failed lookup is only a warning: creation goes on with server_known cleared or
        // unchanged. Recognition does not look up its address at this point; its record goes to
        // the assistant further down.
        if (dns != 0) logger_warning("create_conf_inst| get server ip from server url failed, code is %d.", dns);
    }
    if (conf->coding_libs[0] && type != VSC_SVC_COMMON) {
        ret = AudioCodingInit(conf->coding_libs, nullptr);
        if (ret != 0) {
            logger_error("create_conf_inst| load library(s) %s failed, code is %d.", conf->coding_libs, ret);
            // Counted out as well: a count left raised would keep the
            // library from ever stopping.
            free_type_conf(type);
            --g_vsc.conf_count;
            return ret;
        }
    }
    if (type == VSC_SVC_RECOG) {
        // A port the server URL names is the port of the sessions until the
        // assistant hands out another server.
        char host[VSP_MAX_PATH], path[VSP_MAX_PATH];
        int port = -1;
        if (parse_url(conf->server_url, host, &port, path) == 0 && port > 0) conf_swap_server_port(conf, port);
        // The assistant gets the record and its kept params, not copies made here, so it must be
        // stopped before the record is freed. A failed start is logged and returned, but the
        // record remains.
        ret = vsc_assist_start(assist_set_best_server, conf, conf->params, conf->param_count);
        if (ret == 0)
            logger_info("create_conf_inst| the thread looking for best server has been activated successfully!");
        else
            logger_warning("create_conf_inst | Failed to create auto url.");
    } else if (type != VSC_SVC_COMMON && conf->auth) {
        ret = usr_login(conf, conf->params, conf->param_count, nullptr);
        if (ret != 0) logger_error("create_conf_inst| login failed, code is %d.", ret);
    }
    return ret;
}

// Undoes create_conf_inst for one type; a type without a record returns 0. Everything that needs
// the record, such as the logout and the final info upload call, comes before it is freed, and the
// count is lowered last.
int release_conf_inst(int type) {
    if (type < 0 || type >= VSC_SVC_COUNT) return VSP_ERR_INVALID_PARA;
    conf_inst* conf = vsc_conf(type);
    if (!conf) return 0;
    // Stopped first, because the assistant was started with this record and its params and must
    // not use them once they are freed.
    if (type == VSC_SVC_RECOG) vsc_assist_stop();
    if (conf->coding_libs[0] && type != VSC_SVC_COMMON && AudioCodingFini() != 0)
        logger_error("release_conf_inst| unload coding library(s) failed.");
    if (conf->auth && conf_logged_in(conf)) {
        // A logout that fails is only logged; the release goes on, so a lost connection cannot
        // keep the library open.
        int ret = usr_logout(conf);
        if (ret != 0) logger_error("release_conf_inst| logout failed, code is %d.", ret);
    }
    // The info object is shared by the services, so it goes only with the last record, while that
    // record's appid can still be read.
    if (g_vsc.conf_count == 1 && g_vsc.info) {
        fini_sess_info(g_vsc.info, conf->appid);
        g_vsc.info = nullptr;
    }
    free_type_conf(type);
    --g_vsc.conf_count;
    return 0;
}

namespace {

int login_param(vssp_packet* packet, const char* name, const char* value) {
    int ret = vssp_set_param(packet, name, value, (int)vsp_strlen(value), nullptr);
    if (ret != 0) logger_error("usr_login| leave, set vssp parameter \"%s\" failed, code is %d!", name, ret);
    return ret;
}

// The login request, built from the login state under its lock.
int build_login_request(conf_inst* conf, const attrib_item* params, int count, http_request_message** request) {
    conf_login_guard lock(conf);
    if (!lock.ok()) return VSP_ERR_TIME_OUT;
    vssp_packet* packet = vssp_new_packet("auth", conf->auth_rec, 0);
    if (!packet) return VSP_ERR_NO_ENOUGH_BUFFER;
    read_uid(conf);
    int ret = conf->uid[0] ? login_param(packet, "uid", conf->uid) : 0;
    if (ret == 0) ret = login_param(packet, "cmd", "lgi");
    if (ret == 0 && conf->usr[0]) ret = login_param(packet, "usr", conf->usr);
    if (ret == 0 && conf->pwd_hash[0]) ret = login_param(packet, "pwd", conf->pwd_hash);
    for (int i = 0; i < count && ret == 0; ++i) ret = login_param(packet, params[i].name, params[i].value);
    if (ret == 0 && conf->appid[0]) ret = vssp_set_auth_field(&packet->auth, VSSP_AUTH_FIELD8, conf->appid);
    if (ret == 0) ret = build_http_message(packet, request, 512, "text/plain", conf);
    vssp_release_packet(packet);
    return ret;
}

}  // namespace

// Logs a record in, or returns 0 at once if it already is. With no transport given it makes one
// and releases it; a transport lent by the caller is disconnected after the exchange but stays the
// caller's. The login state is guarded while the request is built and again when the reply is
// stored, not during the network exchange.
int usr_login(conf_inst* conf, const attrib_item* params, int count, vsc_transport* transport) {
    logger_debug("usr_login| enter.");
    if (!conf) return VSP_ERR_NULL_HANDLE;
    if (conf_logged_in(conf)) {
        logger_info("usr_login| leave, user login had been done.");
        return 0;
    }
    http_request_message* request = nullptr;
    int ret = build_login_request(conf, params, count, &request);
    if (ret != 0) return ret;
    vsc_transport* own = transport ? nullptr : new_transport(conf->timeout);
    vsc_transport* t = transport ? transport : own;
    http_response_message* response = http_new_response_message(COM_LOGIN_RESPONSE_SIZE);
    if (!t || !response) {
        ret = VSP_ERR_NO_ENOUGH_BUFFER;
    } else {
        vsc_traffic traffic{};
        // The traffic counter is a local that no other thread sees, so no lock is passed for it.
        // It is added to the totals even when the exchange fails.
        ret = send_recv_http_message(request, response, t, conf, &traffic, nullptr);
        vsc_add_totals(traffic);
        disconnect_server(t);
    }
    http_release_request_message(request);
    // Null when the caller lent a transport, so only one made here is released.
    release_transport(own);
    vssp_packet* reply = nullptr;
    if (ret == 0) ret = parse_http_response_msg(response, &reply, nullptr);
    http_release_response_message(response);
    if (ret != 0) {
        logger_error("usr_login| leave, login failed, code is %d.", ret);
        return ret;
    }
    // Taken only now, so other users of the login state do not wait for the network.
    conf_login_guard lock(conf);
    vssp_copy_auth(conf->auth_rec, vssp_get_auth(reply));
    int length = 0;
    const char* uid = vssp_get_param(reply, "uid", &length, nullptr);
    if (uid && length > 0) {
        // The reply gives the uid with a length, so it is copied by count and terminated here. A
        // uid of 70 bytes is cut to 63.
        int n = length < 63 ? length : 63;
        vsp_memcpy(conf->uid, uid, n);
        conf->uid[n] = '\0';
        write_uid(conf, conf->uid);
    }
    // Set after the auth record and the uid are stored, so the record does not count as logged in
    // before it holds the server's data.
    conf->logged_in = 1;
    vssp_release_packet(reply);
    logger_debug("usr_login| leave ok.");
    return 0;
}

// Sends the logout message and does not read an answer, so 0 means only that it was sent. It does
// not clear logged_in; release_conf_inst frees the record right after the call.
int usr_logout(conf_inst* conf) {
    if (!conf) return VSP_ERR_NULL_HANDLE;
    vssp_packet* packet = nullptr;
    {
        // The block ends the guard once the packet has been built from the auth record; the
        // connection and the sending below run without it.
        conf_login_guard lock(conf);
        packet = vssp_new_packet("auth", conf->auth_rec, 0);
    }
    if (!packet) return VSP_ERR_NO_ENOUGH_BUFFER;
    int ret = vssp_set_param(packet, "cmd", "lgo", 3, nullptr);
    http_request_message* request = nullptr;
    if (ret == 0) ret = build_http_message(packet, &request, 512, "text/plain", conf);
    vssp_release_packet(packet);
    if (ret != 0) return ret;
    vsc_transport* t = new_transport(conf->timeout);
    if (!t) {
        http_release_request_message(request);
        return VSP_ERR_NO_ENOUGH_BUFFER;
    }
    vsc_traffic traffic{};
    ret = send_http_message(request, t, conf, &traffic);
    vsc_add_totals(traffic);
    disconnect_server(t);
    release_transport(t);
    http_release_request_message(request);
    return ret;
}

// Does nothing when no info object exists, so callers need not check for one.
void vsc_record_error(const char* step, int code) {
    if (g_vsc.info) add_err_info(g_vsc.info, SESS_INFO_RECOG, step, code);
}

// Formats into 256 bytes and cuts longer text. The result is passed on as an argument to "%s", so
// a percent sign in it, for instance from the caller's hints, is not read as a format a second
// time.
void vsc_descr(const char* fmt, ...) {
    if (!g_vsc.info) return;
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    append_info_descr(g_vsc.info, SESS_INFO_RECOG, "%s", line);
}

int VSRInit(const char* configs) {
    std::lock_guard<std::mutex> lock(g_lib_mutex);
    logger_debug("VSRInit| enter.");
    // A repeated init ignores configs and only makes sure the threads run.
    if (g_vsc.recog) return resume_threads();
    int ret = vsc_lib_init();
    if (ret != 0) return ret;
    ret = create_conf_inst(configs, VSC_SVC_RECOG);
    if (ret != 0) {
        if (g_vsc.info) {
            // No session has begun yet, so the info object is prepared here before the error is
            // added to it.
            prepare_info_inst(g_vsc.info, SESS_INFO_RECOG);
            vsc_record_error("VSRInit", ret);
        }
        // A code from 11001 to 11099 is recorded but does not undo the init: the record stays and
        // the call goes on to the local engine step. With any other code, 11100 for example, the
        // record is released first, since vsc_lib_fini does nothing while it is counted.
        if (ret < 11001 || ret > 11099) {
            release_conf_inst(VSC_SVC_RECOG);
            vsc_lib_fini();
            logger_error("VSRInit| leave, create recognizer config failed, code is %d.", ret);
            return ret;
        }
    }
    // Modes 1 and 2 can both send a session to the local engine, so it is started at init for
    // either. If it fails, the whole init is undone, including the network side.
    if (g_vsc.recog->common.svc_mode != 0) {
        ret = embrec_init(configs);
        if (ret != 0) {
            logger_error("VSRInit| leave, start the local engine failed, code is %d.", ret);
            release_conf_inst(VSC_SVC_RECOG);
            vsc_lib_fini();
            return ret;
        }
    }
    return 0;
}

// Begins a session in steps and returns its id only when all have succeeded. The returned text is
// the sid inside the session's resource, so it is valid only until that session is released, and
// the caller does not free it.
const char* VSRSessionBegin(const char* grammar_list, const char* params, int* error_code) {
    logger_verbose("VSRSessionBegin| enter, grammarList=%s, params=%s", nz(grammar_list), nz(params));
    auto fail = [&](int code) -> const char* {
        if (error_code) *error_code = code;
        return nullptr;
    };
    if (!g_vsc.recog) return fail(VSP_ERR_NOT_INIT);
    if (int ret = resume_threads(); ret != 0) return fail(ret);
    auto* rec = static_cast<recognizer*>(new_sess(&g_vsc.mngr, VSC_SVC_RECOG));
    if (!rec) {
        logger_error("VSRSessionBegin| create recognizer instance failed");
        return fail(VSP_ERR_CREATE_INSTANCE);
    }
    if (g_vsc.info) prepare_info_inst(g_vsc.info, SESS_INFO_RECOG);
    int ret = recog_session_begin(rec, grammar_list, params);
    if (ret != 0) {
        vsc_record_error("VSRSessionBegin", ret);
        // The instance is released after a failed step so that the manager's slot does not keep a
        // session that never began. The error is recorded first.
        release_sess(&g_vsc.mngr, VSC_SVC_RECOG);
        return fail(ret);
    }
    // A local session still uses the recognizer instance, which carries both the engine's session
    // and the id, so recog_session_begin has run for it as well.
    if (uses_local_engine(rec)) {
        logger_debug("VSRSessionBegin| begin an embrec session.");
        ret = embrec_session_begin(&rec->local_session, grammar_list, params);
        // An engine that gives no session has not begun one, whatever it
        // returned: the caller must not get "no id" together with success.
        if (ret == 0 && !rec->local_session) ret = VSP_ERR_CREATE_INSTANCE;
        if (ret != 0) {
            logger_error("VSRSessionBegin| begin embrec session failed, code is :%d.", ret);
            release_sess(&g_vsc.mngr, VSC_SVC_RECOG);
            return fail(ret);
        }
        logger_debug("VSRSessionBegin| begin embrec session successfully.");
    }
    // Made last, so no id is given out for a session that has not fully begun. Later calls find
    // the instance by this text.
    ret = generate_sessionId(rec->res, "@recognizer");
    if (ret != 0) {
        vsc_record_error("VSRSessionBegin", ret);
        release_sess(&g_vsc.mngr, VSC_SVC_RECOG);
        return fail(ret);
    }
    if (error_code) *error_code = 0;
    logger_debug("VSRSessionBegin| leave ok.");
    return rec->res->sid;
}

int VSRAudioWrite(const char* session_id, const void* wave_data, unsigned int wave_len, int audio_status,
                  int* ep_status, int* rec_status) {
    logger_debug("VSRAudioWrite| enter, sessionID=%s, audioStatus=%d, len=%d.", nz(session_id), audio_status,
                 (int)wave_len);
    if (!g_vsc.recog) return VSP_ERR_NOT_INIT;
    recognizer* rec = find_recognizer(session_id);
    if (!rec) {
        logger_error("VSRAudioWrite| invalid session id.");
        return VSP_ERR_INVALID_HANDLE;
    }
    if (!ep_status || !rec_status) {
        logger_error("VSRAudioWrite| null param(s)");
        return VSP_ERR_INVALID_PARA;
    }
    // The length is compared as unsigned and before it is cast to int. With a limit of 1000, 1000
    // bytes pass and 1001 are refused.
    if (wave_len > (unsigned int)g_vsc.recog->max_audio_size) {
        logger_error("VSRAudioWrite| leave, wave length=%d out of [0, %d].", (int)wave_len,
                     g_vsc.recog->max_audio_size);
        return VSP_ERR_INVALID_PARA_VALUE;
    }
    // A set local_session decides the route for the whole session; audio for the engine does not
    // go through the recognizer's own buffers.
    if (rec->local_session) {
        logger_debug("VSRAudioWrite| write audio into local asr engine.");
        return embrec_audio_write(rec->local_session, wave_data, wave_len, audio_status, ep_status, rec_status);
    }
    int ret = recog_audio_write(rec, wave_data, (int)wave_len, audio_status, ep_status, rec_status);
    if (ret != 0)
        vsc_record_error("VSRAudioWrite", ret);
    else
        logger_debug("VSRAudioWrite| leave ok, epStatus = %d, recStatus = %d", *ep_status, *rec_status);
    return ret;
}

// Returns the result text or null. Null is not in itself an error, since there may be no text yet,
// so callers should look at the error code and the status. Both output pointers may be null.
// wait_time counts only for network sessions; the local engine is not given it.
const char* VSRGetResult(const char* session_id, int* result_status, int wait_time, int* error_code) {
    logger_debug("VSRGetResult| enter, sessionID=%s.", nz(session_id));
    auto fail = [&](int code) -> const char* {
        if (error_code) *error_code = code;
        return nullptr;
    };
    if (!g_vsc.recog) return fail(VSP_ERR_NOT_INIT);
    recognizer* rec = find_recognizer(session_id);
    if (!rec) {
        logger_error("VSRGetResult| invalid session id.");
        return fail(VSP_ERR_INVALID_HANDLE);
    }
    const char* text = nullptr;
    int status = VSR_RESULT_NONE;
    if (rec->local_session) {
        logger_debug("VSRGetResult| get result from local asr engine.");
        int ret = embrec_get_result(rec->local_session, &text, &status);
        if (ret != 0) logger_error("VSRGetResult| leave, embrec_get_result failed, code is %d.", ret);
        if (result_status) *result_status = status;
        if (error_code) *error_code = ret;
        return ret == 0 ? text : nullptr;
    }
    int ret = recog_get_result(rec, wait_time, &text, &status);
    if (ret != 0) vsc_record_error("recog_get_result", ret);
    if (result_status) *result_status = status;
    if (error_code) *error_code = ret;
    logger_debug("VSRGetResult| leave ok, result = %s, status = %d, errorCode = %d.", nz(text), status, ret);
    return text;
}

// Needs a name, data, params and a positive length; params may be empty but not null. On success
// the returned text is the id that recog_upload_data supplied, and on failure null.
const char* VSRUploadData(const char* session_id, const char* data_name, const void* data, int data_len,
                          const char* params, int* error_code) {
    auto fail = [&](int code) -> const char* {
        if (error_code) *error_code = code;
        return nullptr;
    };
    if (!g_vsc.recog) return fail(VSP_ERR_NOT_INIT);
    if (!data_name || !data || !params || data_len <= 0) {
        logger_error("VSRUploadData| null or invalid param(s)");
        return fail(VSP_ERR_INVALID_PARA);
    }
    recognizer* rec = find_recognizer(session_id);
    if (!rec) {
        logger_error("VSRUploadData| invalid session id.");
        return fail(VSP_ERR_INVALID_HANDLE);
    }
    const char* id = nullptr;
    int ret = recog_upload_data(rec, data_name, data, data_len, params, &id);
    if (ret != 0) vsc_record_error("recog_upload_data", ret);
    if (error_code) *error_code = ret;
    return ret == 0 ? id : nullptr;
}

// Ends the session whatever the single steps return: the instance is released even if
// recog_session_end fails, and that code is then returned. An unknown id changes no session.
int VSRSessionEnd(const char* session_id, const char* hints) {
    logger_debug("VSRSessionEnd| enter, sessionID=%s", nz(session_id));
    if (!g_vsc.recog) return VSP_ERR_NOT_INIT;
    recognizer* rec = find_recognizer(session_id);
    if (!rec) {
        logger_error("VSRSessionEnd| invalid session id.");
        if (g_vsc.info)
            pushback_current_info_inst(g_vsc.info, SESS_INFO_RECOG, SESS_INFO_ERROR, recog_server().net_type_name);
        return VSP_ERR_INVALID_HANDLE;
    }
    // Ended first, because the engine's session is held by the recognizer instance, which is
    // released below.
    if (rec->local_session) embrec_session_end(rec->local_session);
    int ret = recog_session_end(rec);
    // session_id may be the very text that VSRSessionBegin returned, which belongs to this
    // instance, so nothing after this line may read it.
    release_sess(&g_vsc.mngr, VSC_SVC_RECOG);
    if (ret != 0) vsc_record_error("recog_session_end", ret);
    // The error and the hints go into the info object before finish_records files it.
    if (hints) vsc_descr("hints=%s", hints);
    finish_records();
    if (hints)
        logger_debug("VSRSessionEnd| leave, reason: %s.", hints);
    else
        logger_debug("VSRSessionEnd| leave ok, ret = %d.", ret);
    return ret;
}

// A valid session id asks that session; a null or unknown id is no error but asks for the
// library's totals. value_len holds the buffer size on entry and the text length on success.
int VSRGetParam(const char* session_id, const char* param_names, char* value, int* value_len) {
    logger_debug("VSRGetParam| enter, paramName=%s, valueLen=%d", nz(param_names), value_len ? *value_len : 0);
    if (!g_vsc.recog) return VSP_ERR_NOT_INIT;
    if (!param_names || !value || !value_len) return VSP_ERR_INVALID_PARA;
    recognizer* rec = find_recognizer(session_id);
    int ret =
        rec ? get_sess_param(rec->res, param_names, value, value_len) : get_vsc_param(param_names, value, value_len);
    logger_debug("VSRGetParam| leave, ret=%d, value=%s, len = %d", ret, ret == 0 ? value : "null", *value_len);
    return ret;
}

int VSRFini() {
    std::lock_guard<std::mutex> lock(g_lib_mutex);
    logger_debug("VSRFini| enter.");
    if (!g_vsc.recog) return 0;
    if (g_vsc.mngr.slots[VSC_SVC_RECOG]) {
        logger_warning(
            "VSRFini|the recognizer session is still active, the user must forgot to call the function of "
            "VSRSessionEnd");
        // A session left open is released here, as the records it works with are freed below.
        release_sess(&g_vsc.mngr, VSC_SVC_RECOG);
    }
    // Runs before the record is released, since svc_mode is read from it. The condition matches
    // the one under which VSRInit started the engine.
    if (g_vsc.recog->common.svc_mode != 0) embrec_fini();
    release_conf_inst(VSC_SVC_RECOG);
    vsc_lib_fini();
    return 0;
}

int VSPLogin(const char* user, const char* password, const char* params) {
    std::lock_guard<std::mutex> lock(g_lib_mutex);
    logger_debug("VSPLogin| enter.");
    // With a common record in place the call does not look at user, password or params; changing
    // the user takes a VSPLogout first.
    if (g_vsc.common) return resume_threads();
    int ret = vsc_lib_init();
    if (ret != 0) return ret;
    ret = create_conf_inst(params, VSC_SVC_COMMON);
    if (ret == 0) {
        auto* com = static_cast<com_inst*>(new_sess(&g_vsc.mngr, VSC_SVC_COMMON));
        if (!com) {
            logger_error("VSPLogin| create vsp common instance failed");
            ret = VSP_ERR_CREATE_INSTANCE;
        } else {
            ret = com_login(com, user, password);
        }
        // A failed login leaves nothing behind: the next VSPLogin tries again
        // instead of reporting success without a login.
        if (ret != 0) {
            // The instance goes before the configuration record, the reverse of the order in which
            // they were made.
            release_sess(&g_vsc.mngr, VSC_SVC_COMMON);
            release_conf_inst(VSC_SVC_COMMON);
        }
    }
    if (ret != 0) {
        logger_error("VSPLogin| leave, login failed, code is %d.", ret);
        // Closes the library only if nothing else uses it: with a recognition record still
        // counted, this call has no effect.
        vsc_lib_fini();
    }
    return ret;
}

// Needs an earlier VSPLogin, whose instance is taken from the common slot. Threads stopped by
// VSPStopThreads are started again first. On failure the result is null and data_len, if given, is
// set to 0.
const char* VSPDownloadData(const char* params, int* data_len, int* error_code) {
    logger_verbose("VSPDownloadData| enter, params=%s", nz(params));
    auto* com = g_vsc.common ? static_cast<com_inst*>(g_vsc.mngr.slots[VSC_SVC_COMMON]) : nullptr;
    if (!com) {
        logger_error("VSPDownloadData| leave, not login!");
        if (error_code) *error_code = 11004;
        return nullptr;
    }
    const char* data = nullptr;
    int length = 0;
    int ret = resume_threads();
    if (ret == 0) ret = com_download_data(com, params, &data, &length);
    if (error_code) *error_code = ret;
    if (data_len) *data_len = ret == 0 ? length : 0;
    return ret == 0 ? data : nullptr;
}

// The logout comes first, as it needs the instance and the configuration that are then released in
// that order. Its outcome is not passed on: the call returns 0 also when there was no login.
int VSPLogout() {
    std::lock_guard<std::mutex> lock(g_lib_mutex);
    if (!g_vsc.common) return 0;
    auto* com = static_cast<com_inst*>(g_vsc.mngr.slots[VSC_SVC_COMMON]);
    if (com)
        com_logout(com);
    else
        logger_error("VSPLogout| no common instance.");
    release_sess(&g_vsc.mngr, VSC_SVC_COMMON);
    release_conf_inst(VSC_SVC_COMMON);
    vsc_lib_fini();
    return 0;
}

int VSPStopThreads(unsigned int timeout_ms) {
    logger_debug("VSPStopThreads| enter.");
    // The sessions' workers are told first and run down meanwhile (they
    // wake from their socket waits at the latest when the socket thread
    // ends); the assistant's thread and the socket thread each end before
    // their stop returns, whatever job or resume comes meanwhile (that starts
    // them again afterwards); then the workers are waited for.
    recog_interrupt_all();
    vsc_assist_halt();
    isp_sock_fini();
    // timeout_ms limits only this last wait, not the two stops before it. A non-zero result means
    // that some threads had not ended in time. Configurations and sessions stay in place.
    int ret = ispthread_wait_all(timeout_ms);
    if (ret != 0) logger_error("VSPStopThreads| leave, %d thread(s) still running.", ispthread_running());
    return ret;
}
