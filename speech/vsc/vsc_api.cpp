/*
 * Implements the public calls of the speech client: starting and stopping the library, logging in,
 * and running a recognition session from begin through audio and results to end. The calls share
 * g_vsc, which holds the recognition configuration, the login configuration and the session
 * manager. VSRInit and VSPLogin each start the common machinery if needed and add one
 * configuration; VSRFini and VSPLogout remove theirs, and the machinery stops once no
 * configuration is left. VSRSessionBegin hands out an id string, and later calls use it to find
 * the recognizer again. Failures go into the info record when there is one, and the end of a
 * session pushes that record.
 */
#include "speech/vsc/vsc_api.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "speech/vsc/assist.h"
#include "speech/vsc/attrib.h"
#include "speech/vsc/audio_coding.h"
#include "speech/vsc/com_inst.h"
#include "speech/vsc/isp_sock.h"
#include "speech/vsc/logger.h"
#include "speech/vsc/recognizer.h"
#include "speech/vsc/vsc_lib.h"

namespace {

vsc_globals g_vsc{};
// True between a start and the stop that really tears things down. VSRInit and VSPLogin may both
// ask for a start, and this flag turns the second into a no-op.
bool g_initialised = false;
// Guards the start and stop of the library against the assistant's login,
// which reaches the configurations from its own thread.
std::mutex g_lib_mutex;

// Passing a null pointer to a %s conversion is undefined, so log lines print a word in its place.
const char* nz(const char* text) { return text ? text : "NULL"; }

sess_info_type info_type() { return SESS_INFO_RECOG; }

// Adapter for conf_set_next_server_source: a nonzero result of mast_get_next_best_svc becomes 0,
// and zero becomes -1.
int next_server(char* address, int* port) { return mast_get_next_best_svc(address, port) ? 0 : -1; }

void* make_recognizer() { return new_recognizer(); }
void free_recognizer(void* p) { release_recognizer(static_cast<recognizer*>(p)); }
sess_resource* recognizer_res(void* p) { return static_cast<recognizer*>(p)->res; }
// The session manager handles both kinds of session as void*, and these tables supply the
// functions that cast back to the real type. They are registered by address, so they live at
// namespace scope and stay valid as long as the library runs.
const sess_type_ops kRecogOps{make_recognizer, free_recognizer, recognizer_res};

// Builds on g_vsc.common, so create_common_conf has to install the configuration before a session
// of this type is opened.
void* make_com() { return new_com(g_vsc.common); }
void free_com(void* p) { release_com(static_cast<com_inst*>(p)); }
sess_resource* com_res(void* p) { return static_cast<com_inst*>(p)->res; }
const sess_type_ops kComOps{make_com, free_com, com_res};

// Callback given to vsc_assist_start. It looks up g_vsc.recog at each call instead of keeping a
// pointer, and does nothing while no recognition configuration is installed.
void assist_set_best_server(const char* address, int port) {
    if (g_vsc.recog) set_best_server(&g_vsc.recog->common, address, port);
}

// Declared ahead because vsc_lib_init unwinds through it when a step fails.
int vsc_lib_fini();

// A repeated call returns before the reset below, so a VSPLogin made after VSRInit keeps the
// existing configuration, counters and sessions.
int vsc_lib_init() {
    if (g_initialised) return 0;
    // Set before the first step that can fail: vsc_lib_fini returns at once while the flag is
    // false, so the error paths below would otherwise undo nothing.
    g_initialised = true;
    g_vsc.recog = nullptr;
    g_vsc.common = nullptr;
    // vsc_lib_fini refuses to stop while this is above zero, so it must be zero before a failed
    // start can unwind.
    g_vsc.conf_count = 0;
    g_vsc.totals = vsc_traffic{};
    g_vsc.net_rate.store(0.0f);
    g_vsc.info = nullptr;
    init_sess_mngr(&g_vsc.mngr);
    sess_register_type(VSC_SVC_RECOG, &kRecogOps);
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
    // Hooked up only after every other step has succeeded; vsc_lib_fini unhooks it before
    // conf_fini.
    conf_set_next_server_source(next_server);
    return 0;
}

// Stops the library only when the last configuration has gone, so callers release theirs first.
// With both VSRInit and VSPLogin done, conf_count is 2: VSRFini lowers it to 1 and this returns
// with everything running, then VSPLogout lowers it to 0 and the teardown happens. The result is 0
// in either case.
int vsc_lib_fini() {
    if (!g_initialised || g_vsc.conf_count > 0) return 0;
    g_initialised = false;
    fini_sess_mngr(&g_vsc.mngr);
    conf_set_next_server_source(nullptr);
    conf_fini();
    isp_sock_fini();
    return 0;
}

}  // namespace

// The address, host, port and path are written only after both the parse and the lookup have
// succeeded. A URL without a port or path leaves the configured server_port or server_path as it
// was.
int get_ip_from_url(conf_inst* conf) {
    char host[VSP_MAX_PATH] = "", path[VSP_MAX_PATH] = "";
    // parse_url leaves the port alone when the URL has none, so -1 survives as the mark for that.
    // The buffers start empty for the same reason.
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
    // Room for the longest dotted IPv4 text, 15 characters, and its terminator.
    char address[16] = "";
    ret = vsp_dns(host, address);
    // Unsigned subtraction gives the right duration even if the 32-bit tick wraps between the two
    // readings.
    logger_perf("get_ip_from_url| time cost by DNS: %d", (int)(vsp_tick_ms() - start));
    if (ret != 0 || !address[0]) {
        logger_error("get_ip_from_url| call function vsp_dns failed, code is %d.", ret);
        // server_addr keeps its old content after a failed lookup, so this flag is what tells that
        // the address is not confirmed.
        conf->server_known = 0;
        return VSP_ERR_NET_DNS;
    }
    logger_info("get_ip_from_url| DNS: url input is %s, corresponding ip is %s", host, address);
    vsp_strlcpy(conf->server_addr, address, sizeof conf->server_addr);
    vsp_strlcpy(conf->server_host, host, sizeof conf->server_host);
    if (port >= 0) conf->server_port = port;
    if (path[0]) vsp_strlcpy(conf->server_path, path, sizeof conf->server_path);
    conf->server_known = 1;
    return 0;
}

namespace {

// Null or empty text is valid and yields no items. A failed split is reported as
// VSP_ERR_INVALID_PARA, whatever code the parser gave.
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

// Runs after parse_recog_conf or parse_common_conf, which get the count by pointer, so it stores
// the list as they left it.
void keep_params(conf_inst* conf, const attrib_item* items, int count) {
    conf->param_count = 0;
    for (int i = 0; i < count && i < CONF_MAX_PARAMS; ++i) conf->params[conf->param_count++] = items[i];
}

// Carries an earlier successful login over to the recognition configuration. It runs only while
// that configuration is being created, so a login made after VSRInit does not pass through here.
void copy_common_login(conf_inst* conf) {
    if (!g_vsc.common || !g_vsc.common->logged_in) return;
    vssp_copy_auth(conf->auth_rec, g_vsc.common->auth_rec);
    conf->logged_in = 1;
}

// Applies the local ini, the downloaded ini and the caller's parameters to one record, in that
// order. Once g_vsc.recog is set, a nonzero result no longer means that nothing was installed;
// VSRInit decides by the code whether to roll back.
int create_recog_conf(const char* params) {
    logger_debug("create_conf_inst| enter.");
    attrib_item items[CONF_MAX_PARAMS];
    int count = 0;
    int ret = parse_items(params, items, &count);
    if (ret != 0) return ret;
    recog_conf* conf = new_recog_conf();
    if (!conf) return VSP_ERR_CREATE_INSTANCE;
    if (conf_file_ini()) read_recog_conf(conf_file_ini(), conf);
    if (conf_downloaded_ini()) read_recog_conf_downloaded(conf_downloaded_ini(), conf);
    ret = parse_recog_conf(conf, items, &count);
    if (ret != 0) {
        // Not yet published in g_vsc and not yet counted, so freeing the record is all the cleanup
        // there is.
        release_recog_conf(conf);
        return ret;
    }
    g_vsc.recog = conf;
    ++g_vsc.conf_count;
    keep_params(&conf->common, items, count);
    copy_common_login(&conf->common);
    // In mode 2 the kept parameters are dropped, and the info record, the coding libraries and the
    // assistant are not started.
    if (conf->common.svc_mode == 2) {
        conf->common.param_count = 0;
        return 0;
    }
    ret = 0;
    if (conf->common.upload_info) ret = init_sess_info(&g_vsc.info, conf->common.appid);
    if (conf->common.coding_libs[0]) {
        ret = AudioCodingInit(conf->common.coding_libs, nullptr);
        if (ret != 0) {
            logger_error("create_conf_inst| load library(s) %s failed, code is %d.", conf->common.coding_libs, ret);
            release_recog_conf(conf);
            g_vsc.recog = nullptr;
            return ret;
        }
    }
    // A port the server URL names is the port of the sessions until the
    // assistant hands out another server.
    char host[VSP_MAX_PATH], path[VSP_MAX_PATH];
    int port = -1;
    // Both the initial -1 and an explicit port 0 are ignored here, whereas get_ip_from_url accepts
    // 0. A URL such as "//host:8080/x" sets 8080.
    if (parse_url(conf->common.server_url, host, &port, path) == 0 && port > 0) conf->common.server_port = port;
    // Started last, since the callback writes to g_vsc.recog. It is given conf's own copy of the
    // parameters because the local items array ends with this function.
    ret = vsc_assist_start(assist_set_best_server, &conf->common, conf->common.params, conf->common.param_count);
    if (ret == 0)
        logger_info("create_conf_inst| the thread looking for best server has been activated successfully!");
    else
        logger_warning("create_conf_inst | Failed to create auto url.");
    return ret;
}

void release_recog_conf_inst() {
    recog_conf* conf = g_vsc.recog;
    if (!conf) return;
    // The assistant goes first: its callback writes into the configuration that is freed below.
    vsc_assist_stop();
    if (conf->common.coding_libs[0] && AudioCodingFini() != 0)
        logger_error("release_conf_inst| unload coding library(s) failed.");
    // Both configurations share the info record, so only the last one to leave closes it. The
    // count still includes this configuration, hence 1 and not 0. The step needs conf->appid and
    // so comes before the release.
    if (g_vsc.conf_count == 1 && g_vsc.info) {
        fini_sess_info(g_vsc.info, conf->common.appid);
        g_vsc.info = nullptr;
    }
    g_vsc.recog = nullptr;
    release_recog_conf(conf);
    --g_vsc.conf_count;
}

// Works like create_recog_conf, but without the downloaded ini. On failure before publication the
// record's contents and the block itself are released separately, because the block is allocated
// here.
int create_common_conf(const char* params) {
    attrib_item items[CONF_MAX_PARAMS];
    int count = 0;
    int ret = parse_items(params, items, &count);
    if (ret != 0) return ret;
    auto* conf = static_cast<conf_inst*>(calloc(1, sizeof(conf_inst)));
    if (!conf) return VSP_ERR_CREATE_INSTANCE;
    init_common_conf(conf);
    if (conf_file_ini()) read_common_conf(conf_file_ini(), conf);
    ret = parse_common_conf(conf, items, &count);
    if (ret != 0) {
        fini_common_conf(conf);
        free(conf);
        return ret;
    }
    g_vsc.common = conf;
    ++g_vsc.conf_count;
    keep_params(conf, items, count);
    if (conf->svc_mode == 2) {
        conf->param_count = 0;
        return 0;
    }
    ret = get_ip_from_url(conf);
    // An unresolved server is only a warning. Returning the code would make VSPLogin give up
    // before com_login is tried.
    if (ret != 0) logger_warning("create_conf_inst| get server ip from server url failed, code is %d.", ret);
    return 0;
}

// The login session was created with a pointer to this configuration, so callers release that
// session before coming here.
void release_common_conf_inst() {
    conf_inst* conf = g_vsc.common;
    if (!conf) return;
    if (g_vsc.conf_count == 1 && g_vsc.info) {
        fini_sess_info(g_vsc.info, conf->appid);
        g_vsc.info = nullptr;
    }
    g_vsc.common = nullptr;
    fini_common_conf(conf);
    free(conf);
    --g_vsc.conf_count;
}

// A null id gives null rather than an error, which VSRGetParam uses to choose the library-wide
// values.
recognizer* find_recognizer(const char* id) {
    if (!id) return nullptr;
    return static_cast<recognizer*>(session_id_to_sess(&g_vsc.mngr, id, VSC_SVC_RECOG));
}

// Each limit belongs to the step above it: 79.9 gives 1, 80 gives 2, and 1100 or more gives 5. The
// start value 0 gives 0.
int netstate_digit(float rate) {
    if (rate <= 0) return 0;
    if (rate < 80) return 1;
    if (rate < 200) return 2;
    if (rate < 500) return 3;
    if (rate < 1100) return 4;
    return 5;
}

// Writes one value per name, each followed by ";", and strips the last ";". With a sent total of
// 1200 and a rate of 300, "upflow,netstate" gives "1200;3". An unknown name leaves an empty place
// so the others keep their positions. *length is the capacity on entry and becomes the text length
// only on success.
int get_vsc_param(const char* names, char* value, int* length) {
    char* items[16];
    int count = 16;
    if (vsp_split_str(names, items, &count, ",\n", 1) != 0) {
        // With more than 16 names vsp_split_str fails but fills the first 16 and reports the true
        // number, hence both bounds. After a failed allocation it has freed its pieces itself and
        // count is 0.
        for (int i = 0; i < count && i < 16; ++i) free(items[i]);
        return VSP_ERR_INVALID_DATA;
    }
    int capacity = *length, used = 0, ret = 0;
    value[0] = '\0';
    for (int i = 0; i < count; ++i) {
        char piece[32];
        if (vsp_stricmp(items[i], "upflow") == 0)
            snprintf(piece, sizeof piece, "%u;", g_vsc.totals.sent);
        else if (vsp_stricmp(items[i], "downflow") == 0)
            snprintf(piece, sizeof piece, "%u;", g_vsc.totals.received);
        else if (vsp_stricmp(items[i], "netstate") == 0)
            snprintf(piece, sizeof piece, "%d;", netstate_digit(g_vsc.net_rate.load()));
        else
            vsp_strcpy(piece, ";");
        int n = (int)vsp_strlen(piece);
        // n leaves out the terminator, so equality is already too long: "1200;" needs 6 bytes and
        // does not fit a capacity of 5. After the first overflow nothing more is appended, but the
        // loop finishes and the names are still freed.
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

// Pushes the error part and the performance part of the current record, both tagged with the
// configured network type.
void finish_records() {
    if (!g_vsc.info) return;
    const char* net = g_vsc.recog ? g_vsc.recog->common.net_type : "";
    pushback_current_info_inst(g_vsc.info, info_type(), SESS_INFO_ERROR, net);
    pushback_current_info_inst(g_vsc.info, info_type(), SESS_INFO_PERF, net);
}

}  // namespace

vsc_globals& vsc_g() { return g_vsc; }

// Does nothing without an info record, which create_recog_conf opens only when upload_info is set.
void vsc_record_error(const char* step, int code) {
    if (g_vsc.info) add_err_info(g_vsc.info, SESS_INFO_RECOG, step, code);
}

void vsc_descr(const char* fmt, ...) {
    if (!g_vsc.info) return;
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    // The finished text goes through "%s", so a percent sign inside it is not read as a format
    // again. Text beyond 255 characters was cut by vsnprintf.
    append_info_descr(g_vsc.info, SESS_INFO_RECOG, "%s", line);
}

// A second call while a configuration is installed returns 0 and ignores configs.
int VSRInit(const char* configs) {
    std::lock_guard<std::mutex> lock(g_lib_mutex);
    logger_debug("VSRInit| enter.");
    if (g_vsc.recog) return 0;
    int ret = vsc_lib_init();
    if (ret != 0) return ret;
    ret = create_recog_conf(configs);
    if (ret != 0) {
        // The failure is recorded before the rollback, because the rollback may close the info
        // record.
        if (g_vsc.info) {
            prepare_info_inst(g_vsc.info, SESS_INFO_RECOG);
            vsc_record_error("VSRInit", ret);
        }
        // Codes from 11001 to 11099 fall through to return 0 with nothing rolled back here; other
        // failures are undone, logged and returned.
        if (ret < 11001 || ret > 11099) {
            release_recog_conf_inst();
            vsc_lib_fini();
            logger_error("VSRInit| leave, create recognizer config failed, code is %d.", ret);
            return ret;
        }
    }
    return 0;
}

// The returned id belongs to the session's own resource: the caller must not free it, and it lasts
// no longer than the session.
const char* VSRSessionBegin(const char* grammar_list, const char* params, int* error_code) {
    logger_verbose("VSRSessionBegin| enter, grammarList=%s, params=%s", nz(grammar_list), nz(params));
    auto fail = [&](int code) -> const char* {
        if (error_code) *error_code = code;
        return nullptr;
    };
    if (!g_vsc.recog) return fail(VSP_ERR_NOT_INIT);
    auto* rec = static_cast<recognizer*>(new_sess(&g_vsc.mngr, VSC_SVC_RECOG));
    if (!rec) {
        logger_error("VSRSessionBegin| create recognizer instance failed");
        return fail(VSP_ERR_CREATE_INSTANCE);
    }
    // Done before the session begins, so that a failure in the steps below lands in a fresh
    // record.
    if (g_vsc.info) prepare_info_inst(g_vsc.info, SESS_INFO_RECOG);
    int ret = recog_session_begin(rec, grammar_list, params);
    if (ret == 0) ret = generate_sessionId(rec->res, "@recognizer");
    if (ret != 0) {
        vsc_record_error("VSRSessionBegin", ret);
        // The manager releases by session type, so the half-started recognizer leaves its slot
        // here and rec must not be used afterwards.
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
    // Compared as unsigned: as long as the limit is not negative, a length that passes also fits
    // an int, and the cast below keeps its value.
    if (wave_len > (unsigned int)g_vsc.recog->max_audio_size) {
        logger_error("VSRAudioWrite| leave, wave length=%d out of [0, %d].", (int)wave_len,
                     g_vsc.recog->max_audio_size);
        return VSP_ERR_INVALID_PARA_VALUE;
    }
    int ret = recog_audio_write(rec, wave_data, (int)wave_len, audio_status, ep_status, rec_status);
    if (ret != 0)
        vsc_record_error("VSRAudioWrite", ret);
    else
        logger_debug("VSRAudioWrite| leave ok, epStatus = %d, recStatus = %d", *ep_status, *rec_status);
    return ret;
}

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
    // Defaults for the case where recog_get_result fails before setting them; text and status are
    // handed on whatever the code is. The earlier exits leave result_status untouched.
    const char* text = nullptr;
    int status = VSR_RESULT_NONE;
    int ret = recog_get_result(rec, wait_time, &text, &status);
    if (ret != 0) vsc_record_error("recog_get_result", ret);
    if (result_status) *result_status = status;
    if (error_code) *error_code = ret;
    logger_debug("VSRGetResult| leave ok, result = %s, status = %d, errorCode = %d.", nz(text), status, ret);
    return text;
}

// Here params is mandatory, unlike in VSRSessionBegin. An id is returned only on success, even if
// the upload had already set one.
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

int VSRSessionEnd(const char* session_id, const char* hints) {
    logger_debug("VSRSessionEnd| enter, sessionID=%s", nz(session_id));
    if (!g_vsc.recog) return VSP_ERR_NOT_INIT;
    recognizer* rec = find_recognizer(session_id);
    if (!rec) {
        logger_error("VSRSessionEnd| invalid session id.");
        if (g_vsc.info)
            pushback_current_info_inst(g_vsc.info, SESS_INFO_RECOG, SESS_INFO_ERROR, g_vsc.recog->common.net_type);
        return VSP_ERR_INVALID_HANDLE;
    }
    int ret = recog_session_end(rec);
    // rec is gone after this line; the records written below draw on ret, hints and the
    // configuration only. finish_records comes last so that the pushed record includes them.
    release_sess(&g_vsc.mngr, VSC_SVC_RECOG);
    if (ret != 0) vsc_record_error("recog_session_end", ret);
    if (hints) vsc_descr("hints=%s", hints);
    finish_records();
    if (hints)
        logger_debug("VSRSessionEnd| leave, reason: %s.", hints);
    else
        logger_debug("VSRSessionEnd| leave ok, ret = %d.", ret);
    return ret;
}

int VSRGetParam(const char* session_id, const char* param_names, char* value, int* value_len) {
    logger_debug("VSRGetParam| enter, paramName=%s, valueLen=%d", nz(param_names), value_len ? *value_len : 0);
    if (!g_vsc.recog) return VSP_ERR_NOT_INIT;
    if (!param_names || !value || !value_len) return VSP_ERR_INVALID_PARA;
    // An id that matches no session is not an error: the names are then answered from the
    // library-wide totals and network rate.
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
    // A session left open is closed before the configuration it ran under is released.
    // vsc_lib_fini then stops the library unless a login still holds it.
    if (g_vsc.mngr.slots[VSC_SVC_RECOG]) {
        logger_warning(
            "VSRFini|the recognizer session is still active, the user must forgot to call the function of "
            "VSRSessionEnd");
        release_sess(&g_vsc.mngr, VSC_SVC_RECOG);
    }
    release_recog_conf_inst();
    vsc_lib_fini();
    return 0;
}

int VSPLogin(const char* user, const char* password, const char* params) {
    std::lock_guard<std::mutex> lock(g_lib_mutex);
    logger_debug("VSPLogin| enter.");
    // While a login is in place, another call returns 0 without looking at the new user or
    // password.
    if (g_vsc.common) return 0;
    int ret = vsc_lib_init();
    if (ret != 0) return ret;
    ret = create_common_conf(params);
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
            release_sess(&g_vsc.mngr, VSC_SVC_COMMON);
            release_common_conf_inst();
        }
    }
    if (ret != 0) {
        logger_error("VSPLogin| leave, login failed, code is %d.", ret);
        // If VSRInit installed a configuration earlier, conf_count is still above zero and this
        // leaves the library running.
        vsc_lib_fini();
    }
    return ret;
}

// Takes no session id, because it uses the one session VSPLogin opened. If the download fails, the
// result is null and the length 0; without a login only error_code is written.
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
    int ret = com_download_data(com, params, &data, &length);
    if (error_code) *error_code = ret;
    if (data_len) *data_len = ret == 0 ? length : 0;
    return ret == 0 ? data : nullptr;
}

int VSPLogout() {
    std::lock_guard<std::mutex> lock(g_lib_mutex);
    if (!g_vsc.common) return 0;
    // The order matters: log out while the session and its configuration exist, release the
    // session, then the configuration it was built on, and stop the library last.
    auto* com = static_cast<com_inst*>(g_vsc.mngr.slots[VSC_SVC_COMMON]);
    if (com)
        com_logout(com);
    else
        logger_error("VSPLogout| no common instance.");
    release_sess(&g_vsc.mngr, VSC_SVC_COMMON);
    release_common_conf_inst();
    vsc_lib_fini();
    return 0;
}
