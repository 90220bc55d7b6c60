/*
 * Holds the settings of the speech client library and hands them to its sessions. Values pass
 * through layers: a new_ function fills in defaults, the matching read_ function replaces them
 * with keys found in an ini object, and the parse_ function applies the items of a parameter
 * string, taking those it knows out of the list. The four service records embed a common part,
 * which is read and parsed before their own fields. The process shares one file ini, one
 * downloaded ini and one log configuration, while a record's server fields are guarded by its
 * best_mutex once it is in use.
 */
#include "speech/vsc/sessions/conf.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "speech/vsc/port/logger.h"
#include "speech/vsc/protocol/http_msg.h"
#include "speech/vsc/protocol/vssp_coding.h"

namespace {

// ---- the manager -----------------------------------------------------------

ispmutex* conf_mutex() {
    // Made at the first call, which C++ lets only one thread run. conf_fini does not destroy it,
    // so conf_init can follow again.
    static ispmutex* m = ispmutex_create();
    return m;
}

// Written under conf_mutex() at start and end, read in between.
ini_object* g_file_ini = nullptr;
ini_object* g_downloaded_ini = nullptr;
// Kept after conf_init because a "log" or "lvl" item changes one field and then reopens the log
// with the whole set.
logger_config g_log_config;
char g_config_path[VSP_MAX_PATH] = "";

// Atomic because get_best_server reads it under a record's own mutex, which cannot guard a value
// shared by all records.
std::atomic<conf_next_server_fn> g_next_server{nullptr};

// Anything but "1" or "true" (in upper or lower case) is false, "yes" and "on" included.
bool truthy(const char* value) { return vsp_strcmp(value, "1") == 0 || vsp_stricmp(value, "true") == 0; }

// Takes item i out of the list: the last item moves into its place.
void consume(attrib_item* items, int* count, int i) {
    // With items a, b, c and i = 0 the list becomes c, b with a count of 2. The item moved in has
    // not been looked at yet, so the caller must visit index i again before stepping on.
    --*count;
    if (i != *count) items[i] = items[*count];
}

void reopen_log() { logger_open(&g_log_config, nullptr, nullptr, nullptr); }

// note is a format with one %s, filled with the value that stays in force when the key is absent.
void read_text(ini_object* ini, const char* section, const char* key, char* field, int size, const char* note) {
    int length = size;
    char value[512];
    length = (int)sizeof value;
    int ret = ini_get_string(ini, section, key, value, &length, nullptr);
    if (ret == VSP_ERR_NOT_FOUND) {
        logger_verbose(note, field);
        return;
    }
    // A value too long for the buffer is still used as far as it fits, then cut to the field's
    // size. An empty one leaves the field as it was.
    if (ret == 0 || ret == VSP_ERR_NO_ENOUGH_BUFFER) {
        value[sizeof value - 1] = '\0';
        if (value[0]) vsp_strlcpy(field, value, size);
    }
}

// The type-specific rules of a configuration string.
bool parse_int_item(const char* value, int minimum, int maximum, int32_t* out) {
    const char* end = nullptr;
    long v = vsp_strtol(value, &end, 10);
    // end equals value when there are no digits; text after a number is not examined. *out changes
    // only on success, so callers can warn with the value that stays.
    if (end == value || v < minimum || v > maximum) return false;
    *out = (int32_t)v;
    return true;
}

// Case is ignored, so "AMR" passes, and parse_audio_item stores it in that spelling.
bool known_coding(const char* value) {
    static const char* const kNames[] = {"raw", "amr", "amr-fx", "amr-wb", "amr-wb-fx", "speex", "speex-wb", "feature"};
    for (const char* n : kNames)
        if (vsp_stricmp(n, value) == 0) return true;
    return false;
}

// Works out the sizes that depend on the audio limits; run it again when either limit changes. The
// recognizer's defaults, 262144 and 5120, give 262144 / 5 + 64 = 52492 and 262144 / 5120 + 1 = 52,
// where the added 1 covers the partial chunk that the division drops. A chunk size of 0 would
// divide by zero, hence the fallback of 1.
template <typename Conf>
void derive(Conf* conf) {
    conf->encoded_size = conf->max_audio_size / 5 + 64;
    conf->chunk_count = conf->coding_chunk_size > 0 ? conf->max_audio_size / conf->coding_chunk_size + 1 : 1;
}

// Items shared by the recognizer's and the verifier's records.
template <typename Conf>
bool parse_audio_item(Conf* conf, const attrib_item& item, const char* tag) {
    // The result true means that the name was recognized, even if its value was refused: the
    // caller then removes the item, and the field keeps its former value after a warning.
    if (vsp_stricmp(item.name, "max_audio_size") == 0) {
        if (!parse_int_item(item.value, 1, 1048576, &conf->max_audio_size))
            logger_warning("%s| the value of max_audio_size is not reasonable, value %d will be used.", tag,
                           conf->max_audio_size);
        return true;
    }
    if (vsp_stricmp(item.name, "coding_chunk_size") == 0) {
        if (!parse_int_item(item.value, 1, 1048575, &conf->coding_chunk_size))
            logger_warning("%s| the value of coding_chunk_size is not reasonable, value %d will be used.", tag,
                           conf->coding_chunk_size);
        return true;
    }
    if (vsp_stricmp(item.name, "audio_coding") == 0) {
        if (known_coding(item.value))
            vsp_strlcpy(conf->audio_coding, item.value, sizeof conf->audio_coding);
        else
            logger_warning("%s| the value of audio_coding is not supported, value %s will be used.", tag,
                           conf->audio_coding);
        return true;
    }
    if (vsp_stricmp(item.name, "coding_level") == 0) {
        if (!parse_int_item(item.value, -1, 10, &conf->coding_level))
            logger_warning("%s| the value of coding_level is not reasonable, value %d will be used.", tag,
                           conf->coding_level);
        return true;
    }
    return false;
}

template <typename Conf>
void read_audio_keys(ini_object* ini, const char* section, Conf* conf, const char* tag) {
    if (ini_get_int(ini, section, "max_audio_size", &conf->max_audio_size, 0, 1048576) != 0)
        logger_warning(
            "%s| read max_audio_size from config file failed, it should be specified in config string!otherwise it "
            "will use the default value 256KB.",
            tag);
    // max_audio_size has to be read before this, as it is the upper bound passed for the chunk
    // size.
    if (ini_get_int(ini, section, "coding_chunk_size", &conf->coding_chunk_size, 0, conf->max_audio_size) != 0)
        logger_warning("%s| read coding_chunk_size from config file failed, default value %d will be used.", tag,
                       conf->coding_chunk_size);
    int length = (int)sizeof conf->audio_coding;
    if (ini_get_string(ini, section, "audio_coding", conf->audio_coding, &length, nullptr) == VSP_ERR_NOT_FOUND)
        logger_warning("%s| read audio_coding from config file failed, default value %s will be used.", tag,
                       conf->audio_coding);
    if (ini_get_int(ini, section, "coding_level", &conf->coding_level, -1, 10) != 0)
        logger_warning("%s| read coding_level from config file failed, default value %d will be used.", tag,
                       conf->coding_level);
}

}  // namespace

int conf_init() {
    ispmutex* m = conf_mutex();
    if (ispmutex_acquire(m, CONF_LOCK_MS) != 0) return -1;
    if (g_file_ini) {
        // Calls are not counted: a repeated conf_init changes nothing, and a single conf_fini
        // undoes them all.
        ispmutex_release(m);
        logger_info("conf_init| The local config manager instance had been initialized at sometime before.");
        return 0;
    }
    g_file_ini = ini_mngr_init();
    vsp_find_config_file(g_config_path, "vsc.cfg", nullptr);
    // No failure from here on makes conf_init fail: without a readable log section the defaults
    // apply. If the manager could not be created, g_file_ini stays null and the next call tries
    // again.
    if (g_file_ini) ini_open(g_file_ini, g_config_path, 0);
    if (logger_read_config(&g_log_config, g_config_path, "logger") != 0) logger_default_config(&g_log_config);
    logger_open(nullptr, g_config_path, "logger", nullptr);
    ispmutex_release(m);
    logger_info("conf_init| The local config manager instance has been initialized successfully.");
    return 0;
}

// conf_file_ini() and conf_downloaded_ini() hand out the very objects released here, so no session
// may still be reading them when this runs.
int conf_fini() {
    ispmutex* m = conf_mutex();
    int ret = ispmutex_acquire(m, CONF_LOCK_MS);
    if (ret != 0) {
        logger_error("conf_fini| call function ispmutex_acquire() failed, code is %d!", ret);
        return -1;
    }
    if (logger_close() != 0) logger_error("conf_fini| close log failed!");
    if (g_file_ini) {
        ini_close(g_file_ini, 0);
        ini_mngr_fini();
        g_file_ini = nullptr;
    }
    ini_object_free(g_downloaded_ini);
    g_downloaded_ini = nullptr;
    ispmutex_release(m);
    return 0;
}

ini_object* conf_file_ini() { return g_file_ini; }
ini_object* conf_downloaded_ini() { return g_downloaded_ini; }

int conf_load_downloaded(const char* text, int length) {
    if (!g_downloaded_ini) {
        g_downloaded_ini = ini_object_new();
        if (!g_downloaded_ini) return VSP_ERR_NO_ENOUGH_BUFFER;
    } else {
        // The object is reused, so a pointer from conf_downloaded_ini() stays valid across logins
        // while the content behind it changes.
        ini_close(g_downloaded_ini, 0);
    }
    return ini_load_string(g_downloaded_ini, text, length);
}

// ---- common part -----------------------------------------------------------

conf_login_guard::conf_login_guard(conf_inst* conf)
    : m_(conf ? conf->login_mutex : nullptr), ok_(m_ && ispmutex_acquire(m_, CONF_LOCK_MS) == 0) {}

// A null mutex or a wait that ran out has left ok_ false, and a mutex that is not held must not be
// released.
conf_login_guard::~conf_login_guard() {
    if (ok_) ispmutex_release(m_);
}

int conf_logged_in(conf_inst* conf) {
    conf_login_guard lock(conf);
    return conf ? conf->logged_in : 0;
}

void init_common_conf(conf_inst* c) {
    // This wipes pointers too, so the function is for new records only: on one in use it would
    // lose the mutexes and the auth record.
    vsp_memset(c, 0, sizeof *c);
    vsp_strlcpy(c->server_url, CONF_DEFAULT_SERVER_URL, sizeof c->server_url);
    c->timeout = 30000;
    c->search_best_url = 1;
    vsp_strlcpy(c->coding_libs, "libspeex.so", sizeof c->coding_libs);
    c->upload_info = 1;
    c->server_port = 1028;
    vsp_strlcpy(c->server_path, "index.htm", sizeof c->server_path);
    vsp_strlcpy(c->server_host, CONF_DEFAULT_SERVER_URL, sizeof c->server_host);
    c->best_mutex = ispmutex_create();
    c->server_known = 1;
    vsp_strlcpy(c->net_type, "none", sizeof c->net_type);
    c->auth_rec = vssp_new_auth();
    c->login_mutex = ispmutex_create();
}

// Frees what init_common_conf created but not c itself, which lies inside a service record; the
// release_ functions free that afterwards.
void fini_common_conf(conf_inst* c) {
    if (!c) return;
    ispmutex_destroy(c->best_mutex);
    c->best_mutex = nullptr;
    ispmutex_destroy(c->login_mutex);
    c->login_mutex = nullptr;
    c->param_count = 0;
    vssp_release_auth(c->auth_rec);
    c->auth_rec = nullptr;
}

// A field whose key is absent keeps its value, so several ini objects can be read in turn, the
// later ones overriding the earlier. Missing keys are only logged and the result is still 0.
int read_common_conf(ini_object* ini, conf_inst* c) {
    if (!ini || !c) return VSP_ERR_NULL_HANDLE;
    read_text(ini, "local", "server_url", c->server_url, sizeof c->server_url,
              "read_common_conf| read server_url from config file failed, use default value %s.");
    if (ini_get_int(ini, "local", "timeout", &c->timeout, 0, 30000) != 0)
        logger_verbose("read_common_conf| read timeout from config file failed, use default value %d.", c->timeout);
    if (ini_get_bool(ini, "local", "search_best_url", &c->search_best_url) != 0)
        logger_verbose(
            "read_common_conf| read search_best_url from config file failed, default value true will be used.");
    read_text(ini, "local", "coding_libs", c->coding_libs, sizeof c->coding_libs,
              "read_common_conf| read coding_libs from config file failed, use default value \"%s\".");
    if (ini_get_bool(ini, "local", "upload_info", &c->upload_info) != 0)
        logger_verbose("read_common_conf| read upload_err_log from config file failed, use the default value True.");
    if (ini_get_int(ini, "local", "svc_mode", &c->svc_mode, 0, 2) != 0)
        logger_verbose("read_common_conf| read svc_mode from config file failed, use the default value Svc_Net_Only.");
    return 0;
}

// Unknown items stay at the front of the list for the service's own parser. An error stops at
// once; the items handled before it have already been applied and removed.
int parse_common_conf(conf_inst* c, attrib_item* items, int* count) {
    if (!c || !count || (*count > 0 && !items)) return VSP_ERR_NULL_HANDLE;
    for (int i = 0; i < *count;) {
        const char* name = items[i].name;
        const char* value = items[i].value;
        if (vsp_stricmp(name, "server_url") == 0) {
            vsp_strlcpy(c->server_url, value, sizeof c->server_url);
        } else if (vsp_stricmp(name, "timeout") == 0) {
            c->timeout = vsp_atoi(value);
        } else if (vsp_stricmp(name, "search_best_url") == 0) {
            c->search_best_url = truthy(value);
        } else if (vsp_stricmp(name, "wap_proxy") == 0 || vsp_stricmp(name, "net_type") == 0) {
            conf_set_net_type(c, value);
        } else if (vsp_stricmp(name, "proxy_ip") == 0) {
            char address[16];
            // A host name is resolved to a dotted address, at most 15 characters and a terminator.
            // If that fails, the text is used as given.
            const char* proxy = vsp_dns(value, address) == 0 ? address : value;
            const http_net_type* custom = http_net_type_row(5);
            http_set_net_type_proxy(5, proxy, custom ? custom->port : 80);
            // Row 5 is set without reference to c, so it is shared by the records that use it.
            // Only a record at type 6 is switched over to it; another type stays.
            conf_replace_net_type(c, 6, 5);
        } else if (vsp_stricmp(name, "proxy_port") == 0) {
            const http_net_type* custom = http_net_type_row(5);
            char address[64];
            // Sets the port and keeps the proxy, just as "proxy_ip" keeps the port. The address is
            // copied out first, so the call does not read from the row it sets.
            vsp_strlcpy(address, custom ? custom->proxy : "", sizeof address);
            http_set_net_type_proxy(5, address, vsp_atoi(value));
        } else if (vsp_stricmp(name, "coding_libs") == 0) {
            vsp_strlcpy(c->coding_libs, value, sizeof c->coding_libs);
        } else if (vsp_stricmp(name, "upload_info") == 0) {
            c->upload_info = truthy(value);
        } else if (vsp_stricmp(name, "auth") == 0) {
            // This can only switch the field on; a false value is consumed without effect.
            if (truthy(value)) c->auth = 1;
        } else if (vsp_stricmp(name, "usr") == 0) {
            // 63 characters pass and 64 are refused. The name is not cut, since a shortened one
            // would denote a different user.
            if (vsp_strlen(value) > 63) {
                logger_error("parse_common_conf| leave.the user name is too long to copy!");
                return VSP_ERR_INVALID_PARA_VALUE;
            }
            vsp_strlcpy(c->usr, value, sizeof c->usr);
        } else if (vsp_stricmp(name, "pwd") == 0) {
            // The record keeps only the hash, not the password as given.
            vsp_md5_hex(value, (int)vsp_strlen(value), c->pwd_hash, sizeof c->pwd_hash);
        } else if (vsp_stricmp(name, "appid") == 0) {
            if (vsp_strlen(value) > 63) {
                logger_error("parse_common_conf| leave.the appid is too long to copy!");
                return VSP_ERR_INVALID_PARA_VALUE;
            }
            // The id goes to three places that must agree: the record itself, its auth record and
            // the hash.
            vsp_strlcpy(c->appid, value, sizeof c->appid);
            if (c->auth_rec) vssp_set_auth_field(c->auth_rec, VSSP_AUTH_FIELD8, value);
            vsp_md5_hex(value, (int)vsp_strlen(value), c->appid_hash, sizeof c->appid_hash);
        } else if (vsp_stricmp(name, "log") == 0) {
            // Log settings are shared, so an item given for one record redirects the log of the
            // whole process at once.
            vsp_strlcpy(g_log_config.file, value, sizeof g_log_config.file);
            reopen_log();
        } else if (vsp_stricmp(name, "lvl") == 0) {
            g_log_config.level = vsp_atoi(value);
            reopen_log();
        } else if (vsp_stricmp(name, "svc_mode") == 0) {
            int mode = vsp_atoi(value);
            if (mode >= 0 && mode <= 2) c->svc_mode = mode;
        } else {
            ++i;
            continue;
        }
        consume(items, count, i);
    }
    return 0;
}

// ---- recognition -----------------------------------------------------------

recog_conf* new_recog_conf() {
    auto* c = static_cast<recog_conf*>(calloc(1, sizeof(recog_conf)));
    if (!c) {
        logger_error(
            "new_recog_conf| malloc memory for recognizer config instance failed, the memory must be exhausted!");
        return nullptr;
    }
    init_common_conf(&c->common);
    c->max_audio_size = 262144;
    c->coding_chunk_size = 5120;
    c->vad_enable = 1;
    vsp_strlcpy(c->audio_coding, "speex-wb", sizeof c->audio_coding);
    c->coding_level = 7;
    derive(c);
    return c;
}

void release_recog_conf(recog_conf* c) {
    if (!c) return;
    fini_common_conf(&c->common);
    free(c);
}

// Does not recompute the derived sizes; parse_recog_conf does, so it has to run after the last
// read, even with an empty item list.
int read_recog_conf(ini_object* ini, recog_conf* c) {
    if (!ini || !c) return VSP_ERR_NULL_HANDLE;
    read_common_conf(ini, &c->common);
    read_audio_keys(ini, "asr", c, "read_recog_conf");
    if (ini_get_bool(ini, "asr", "vad_enable", &c->vad_enable) != 0)
        logger_warning("read_recog_conf| read vad_enable from config file failed, default value %d will be used.",
                       c->vad_enable);
    return 0;
}

int parse_recog_conf(recog_conf* c, attrib_item* items, int* count) {
    if (!c || !count) return VSP_ERR_NULL_HANDLE;
    int ret = parse_common_conf(&c->common, items, count);
    if (ret != 0) {
        logger_error("parse_recog_conf| leave, parse common config failed, code is %d.", ret);
        return ret;
    }
    for (int i = 0; i < *count;) {
        if (parse_audio_item(c, items[i], "parse_recog_conf")) {
            consume(items, count, i);
        } else if (vsp_stricmp(items[i].name, "vad_enable") == 0) {
            c->vad_enable = truthy(items[i].value);
            consume(items, count, i);
        } else {
            ++i;
        }
    }
    // Done once after the loop, because the two limits may come in either order.
    derive(c);
    return 0;
}

// The keys a server may tune through the text it hands out at login. What
// decides where the library connects, what it loads and how it logs
// (server_url, coding_libs, svc_mode, the logger section) is not among them.
const char* const kDownloadedKeys[][2] = {
    {"local", "timeout"},         {"local", "search_best_url"}, {"local", "upload_info"}, {"asr", "max_audio_size"},
    {"asr", "coding_chunk_size"}, {"asr", "vad_enable"},        {"asr", "audio_coding"},  {"asr", "coding_level"},
    {"tts", "max_text_size"},     {"tts", "buff_size"},         {"hcr", "max_data_size"}, {"isv", "max_audio_size"},
    {"isv", "coding_chunk_size"}, {"isv", "audio_coding"},      {"isv", "coding_level"},
};

// Section and key must match together and in exact case: "max_audio_size" passes under "asr" and
// "isv" but not under "tts", and "Timeout" does not pass at all.
bool downloaded_key_allowed(const char* section, const char* key) {
    for (const auto& k : kDownloadedKeys)
        if (vsp_strcmp(k[0], section) == 0 && vsp_strcmp(k[1], key) == 0) return true;
    return false;
}

// Copies the allowed entries into a new ini object, which the caller frees. They are written out
// as text and loaded again, so the result behaves like a parsed file. Null means that there is no
// entry list or no memory. A download without an allowed key gives an empty object, from which the
// readers change nothing.
ini_object* conf_downloaded_subset(ini_object* downloaded) {
    if (!downloaded || !downloaded->entries) return nullptr;
    std::string text;
    for (isplist_node* n = isplist_first(downloaded->entries); n; n = isplist_next(downloaded->entries, n)) {
        auto* e = static_cast<ini_entry*>(isplist_data(n));
        if (!e->key[0] || !e->value || !downloaded_key_allowed(e->section, e->key)) continue;
        // The section header is repeated for each entry, so their order does not matter: "[asr]",
        // then "vad_enable = 0".
        text += std::string("[") + e->section + "]\n" + e->key + " = " + e->value + "\n";
    }
    ini_object* subset = ini_object_new();
    if (!subset) return nullptr;
    if (!text.empty() && ini_load_string(subset, text.c_str(), (int)text.size()) == VSP_ERR_NO_ENOUGH_BUFFER) {
        ini_object_free(subset);
        return nullptr;
    }
    return subset;
}

// Filters first and then uses the ordinary reader, so a key outside the list cannot reach c. The
// derived sizes again wait for parse_recog_conf.
int read_recog_conf_downloaded(ini_object* ini, recog_conf* c) {
    if (!ini || !c) return VSP_ERR_NULL_HANDLE;
    ini_object* subset = conf_downloaded_subset(ini);
    if (!subset) return VSP_ERR_NO_ENOUGH_BUFFER;
    int ret = read_recog_conf(subset, c);
    ini_object_free(subset);
    return ret;
}

// ---- synthesis, handwriting, verification ----------------------------------

synth_conf* new_synth_conf() {
    auto* c = static_cast<synth_conf*>(calloc(1, sizeof(synth_conf)));
    if (!c) {
        logger_error(
            "new_synth_conf| malloc memory for synthesizer config instance failed, the memory must be exhausted!");
        return nullptr;
    }
    init_common_conf(&c->common);
    c->max_text_size = 1024;
    c->buff_size = 5120;
    return c;
}

void release_synth_conf(synth_conf* c) {
    if (!c) return;
    fini_common_conf(&c->common);
    free(c);
}

int read_synth_conf(ini_object* ini, synth_conf* c) {
    if (!ini || !c) return VSP_ERR_NULL_HANDLE;
    read_common_conf(ini, &c->common);
    if (ini_get_int(ini, "tts", "max_text_size", &c->max_text_size, 0, 4096) != 0)
        logger_warning("read_synth_conf| read max_text_size from config file failed, default value %d will be used.",
                       c->max_text_size);
    // buff_size comes from ini objects only: parse_synth_conf leaves an item of that name in the
    // list.
    if (ini_get_int(ini, "tts", "buff_size", &c->buff_size, 0, 1048576) != 0)
        logger_warning("read_synth_conf| read buff_size from config file failed, default value %d will be used.",
                       c->buff_size);
    return 0;
}

int parse_synth_conf(synth_conf* c, attrib_item* items, int* count) {
    if (!c || !count) return VSP_ERR_NULL_HANDLE;
    int ret = parse_common_conf(&c->common, items, count);
    if (ret != 0) {
        logger_error("parse_synth_conf| leave, parse common config failed, code is %d.", ret);
        return ret;
    }
    for (int i = 0; i < *count;) {
        if (vsp_stricmp(items[i].name, "max_text_size") == 0) {
            // A refused value is still consumed after the warning, so it does not come back to the
            // caller as an unknown item.
            if (!parse_int_item(items[i].value, 1, 4096, &c->max_text_size))
                logger_warning(
                    "parse_synth_conf| MaxTextSize param specified in config string is invalid value %d will be used.",
                    c->max_text_size);
            consume(items, count, i);
        } else {
            ++i;
        }
    }
    return 0;
}

hcr_conf* new_hcr_conf() {
    auto* c = static_cast<hcr_conf*>(calloc(1, sizeof(hcr_conf)));
    if (!c) {
        logger_error("new_hcr_conf| malloc memory for hcr config instance failed, the memory must be exhausted!");
        return nullptr;
    }
    init_common_conf(&c->common);
    c->max_data_size = 8192;
    return c;
}

void release_hcr_conf(hcr_conf* c) {
    if (!c) return;
    fini_common_conf(&c->common);
    free(c);
}

int read_hcr_conf(ini_object* ini, hcr_conf* c) {
    if (!ini || !c) return VSP_ERR_NULL_HANDLE;
    read_common_conf(ini, &c->common);
    if (ini_get_int(ini, "hcr", "max_data_size", &c->max_data_size, 0, 16384) != 0)
        logger_warning("read_hcr_conf| read max_data_size from config file failed, default value %d will be used.",
                       c->max_data_size);
    return 0;
}

int parse_hcr_conf(hcr_conf* c, attrib_item* items, int* count) {
    if (!c || !count) return VSP_ERR_NULL_HANDLE;
    // A failure here leaves max_data_size untouched, even if its item stood earlier in the list
    // than the bad one.
    int ret = parse_common_conf(&c->common, items, count);
    if (ret != 0) {
        logger_error("parse_hcr_conf| leave, parse common config failed, code is %d.", ret);
        return ret;
    }
    for (int i = 0; i < *count;) {
        if (vsp_stricmp(items[i].name, "max_data_size") == 0) {
            if (!parse_int_item(items[i].value, 1, 16383, &c->max_data_size))
                logger_warning("parse_hcr_conf| the value of max_data_size is not reasonable, value %d will be used.",
                               c->max_data_size);
            consume(items, count, i);
        } else {
            ++i;
        }
    }
    return 0;
}

verify_conf* new_verify_conf() {
    auto* c = static_cast<verify_conf*>(calloc(1, sizeof(verify_conf)));
    if (!c) {
        logger_error(
            "new_verify_conf| malloc memory for verifier config instance failed, the memory must be exhausted!");
        return nullptr;
    }
    init_common_conf(&c->common);
    c->max_audio_size = 524288;
    c->coding_chunk_size = 5120;
    vsp_strlcpy(c->audio_coding, "speex-wb", sizeof c->audio_coding);
    c->coding_level = 7;
    // With the defaults above this gives 524288 / 5 + 64 = 104921 and 524288 / 5120 + 1 = 103.
    derive(c);
    return c;
}

void release_verify_conf(verify_conf* c) {
    if (!c) return;
    fini_common_conf(&c->common);
    free(c);
}

int read_verify_conf(ini_object* ini, verify_conf* c) {
    if (!ini || !c) return VSP_ERR_NULL_HANDLE;
    read_common_conf(ini, &c->common);
    read_audio_keys(ini, "isv", c, "read_verify_conf");
    return 0;
}

// Shares parse_audio_item with the recognizer, but "vad_enable" is not known here and stays in the
// list.
int parse_verify_conf(verify_conf* c, attrib_item* items, int* count) {
    if (!c || !count) return VSP_ERR_NULL_HANDLE;
    int ret = parse_common_conf(&c->common, items, count);
    if (ret != 0) {
        logger_error("parse_verify_conf| leave, parse common config failed, code is %d.", ret);
        return ret;
    }
    for (int i = 0; i < *count;) {
        if (parse_audio_item(c, items[i], "parse_verify_conf"))
            consume(items, count, i);
        else
            ++i;
    }
    derive(c);
    return 0;
}

// ---- best server -----------------------------------------------------------

void conf_set_next_server_source(conf_next_server_fn fn) { g_next_server.store(fn); }

// Only notes the server as pending; get_best_server later moves it into the fields that
// conf_server_copy hands out. A null address replaces the port alone. If the lock cannot be had
// within CONF_LOCK_MS, the report is dropped.
void set_best_server(conf_inst* c, const char* address, int port) {
    if (!c) return;
    logger_info("set_best_server| best server: %s:%d.", address ? address : "", port);
    if (ispmutex_acquire(c->best_mutex, CONF_LOCK_MS) != 0) return;
    c->server_known = 1;
    if (address) vsp_strlcpy(c->best_addr, address, sizeof c->best_addr);
    c->best_port = port;
    c->best_changed = 1;
    ispmutex_release(c->best_mutex);
}

// Brings the server in use up to date. A pending report from set_best_server is taken over
// whatever keep says. Without one, keep = 1 stays with the current server, and another value asks
// the next-server source. VSP_ERR_NOT_FOUND means that no source is set or that it failed.
int get_best_server(conf_inst* c, int keep) {
    if (!c) return VSP_ERR_NULL_HANDLE;
    if (ispmutex_acquire(c->best_mutex, CONF_LOCK_MS) != 0) return -1;
    if (!c->best_changed) {
        if (keep == 1) {
            ispmutex_release(c->best_mutex);
            return 0;
        }
        conf_next_server_fn next = g_next_server.load();
        // The source must fit its address and terminator into these 32 bytes. It runs while
        // best_mutex is held, so a slow one holds up every caller that needs this record's server.
        char address[32] = "";
        int port = 0;
        if (!next || next(address, &port) != 0) {
            ispmutex_release(c->best_mutex);
            logger_info("get_best_server| best server is unavailable for the moment.");
            return VSP_ERR_NOT_FOUND;
        }
        vsp_strlcpy(c->best_addr, address, sizeof c->best_addr);
        c->best_port = port;
        logger_info("get_best_server| new server: %s:%d.", c->best_addr, c->best_port);
    }
    // An empty address gives nowhere to connect, so the current server stays, a pending report
    // remains pending, and the result is still 0.
    if (c->best_addr[0]) {
        vsp_strlcpy(c->server_addr, c->best_addr, sizeof c->server_addr);
        c->server_port = c->best_port;
        c->best_changed = 0;
    }
    ispmutex_release(c->best_mutex);
    return 0;
}

// Takes all fields under one lock, so address, port and net type belong together even while
// another thread changes them. out is reset first and holds no stale server after a failure. The
// caller may alter its copy freely, as com_login does with the port.
int conf_server_copy(const conf_inst* c, conf_server* out) {
    if (!out) return VSP_ERR_NULL_HANDLE;
    *out = conf_server{};
    if (!c) return VSP_ERR_NULL_HANDLE;
    if (ispmutex_acquire(c->best_mutex, CONF_LOCK_MS) != 0) {
        logger_error("conf_server_copy| the server record stayed locked.");
        return VSP_ERR_TIME_OUT;
    }
    vsp_strlcpy(out->addr, c->server_addr, sizeof out->addr);
    out->port = c->server_port;
    out->known = c->server_known;
    out->net_type = c->net_type_no;
    vsp_strlcpy(out->net_type_name, c->net_type, sizeof out->net_type_name);
    ispmutex_release(c->best_mutex);
    return 0;
}

// The result -1 stands for a null record or a lock that could not be had.
int conf_net_type(const conf_inst* c) {
    conf_server server;
    return conf_server_copy(c, &server) == 0 ? server.net_type : -1;
}

void conf_set_net_type(conf_inst* c, const char* name) {
    if (!c || !name || ispmutex_acquire(c->best_mutex, CONF_LOCK_MS) != 0) return;
    vsp_strlcpy(c->net_type, name, sizeof c->net_type);
    // The number is looked up from the name as stored, under the same lock, so a reader sees the
    // two change together.
    c->net_type_no = http_net_type_id(c->net_type);
    ispmutex_release(c->best_mutex);
}

// Tests and sets under one lock, so a type that another thread has just chosen is not overwritten.
// Gives 1 if replaced, and 0 if the type differed, c is null or the lock was not had. The name in
// c->net_type stays as it was.
int conf_replace_net_type(conf_inst* c, int from, int to) {
    if (!c || ispmutex_acquire(c->best_mutex, CONF_LOCK_MS) != 0) return 0;
    int replaced = c->net_type_no == from;
    if (replaced) c->net_type_no = to;
    ispmutex_release(c->best_mutex);
    return replaced;
}

// Hands back the former port, so a caller can restore it with a second call; -1 is also the result
// when c is null or the lock was not had, and then nothing has changed.
int conf_swap_server_port(conf_inst* c, int port) {
    if (!c || ispmutex_acquire(c->best_mutex, CONF_LOCK_MS) != 0) return -1;
    int before = c->server_port;
    c->server_port = port;
    ispmutex_release(c->best_mutex);
    return before;
}
