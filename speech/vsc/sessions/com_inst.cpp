/*
 * Runs the common session with the speech service over HTTP: login, one data download, logout.
 * Each exchange builds a vssp packet, wraps it into an HTTP request and sends it through the
 * instance's transport. A login stores the auth record it receives in both the configuration and
 * the instance's resource, and sets the instance's flag that download and logout test first. The
 * user id travels through a file: it is read before a login, sent along with it and written again
 * when the reply carries one.
 */
#include "speech/vsc/sessions/com_inst.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "speech/vsc/port/logger.h"
#include "speech/vsc/protocol/vssp_coding.h"
#include "speech/vsc/sessions/attrib.h"
#include "speech/vsc/sessions/conf.h"

namespace {

// "<data folder>/<md5 hex of appid>", made 0700 when missing.
int appid_folder(const conf_inst* conf, char* out) {
    // An MD5 has 32 hex digits, plus the terminator. Hashing also keeps characters such as "/" in
    // the application id out of the folder name.
    char hash[33];
    vsp_md5_hex(conf->appid, (int)vsp_strlen(conf->appid), hash, sizeof hash);
    int ret = vsp_data_path(out, hash);
    if (ret != 0) return ret;
    // From the second run on the folder normally exists, so EEXIST is no error.
    if (mkdir(out, 0700) != 0 && errno != EEXIST) return VSP_ERR_OPEN_FILE;
    return 0;
}

// uid must hold 64 bytes: at most 63 are read, then the terminator is added. An empty file leaves
// an empty string and gives false, which lets read_uid try its next place.
bool read_uid_file(const char* path, char* uid) {
    FILE* f = fopen(path, "rb");
    if (!f) {
        logger_info("read_uid| open file %s failed.", path);
        return false;
    }
    size_t n = fread(uid, 1, 63, f);
    uid[n] = '\0';
    fclose(f);
    if (n == 0) logger_info("read_uid| no data in user data file.");
    return n > 0;
}

// The port a login uses: the one the server URL names, else the HTTP port.
int login_port(const conf_inst* conf) {
    char host[VSP_MAX_PATH], path[VSP_MAX_PATH];
    int port = -1;
    // port starts at -1, so a URL without a port counts as naming none and gives 80, as does a URL
    // that does not parse.
    if (parse_url(conf->server_url, host, &port, path) != 0 || port <= 0) return 80;
    return port;
}

int set_param(vssp_packet* packet, const char* name, const char* value, const char* tag) {
    int ret = vssp_set_param(packet, name, value, (int)vsp_strlen(value), nullptr);
    if (ret != 0) logger_error("%s| leave, set vssp parameter \"%s\" failed, code is %d!", tag, name, ret);
    return ret;
}

}  // namespace

int read_uid(conf_inst* conf) {
    if (!conf) return 0;
    conf->uid[0] = '\0';
    char path[VSP_MAX_PATH];
    // The file directly in the data folder wins. The application id's folder, the one write_uid
    // uses, is tried only when the first file gives no id.
    if (vsp_data_path(path, "usr.dat") == 0 && read_uid_file(path, conf->uid)) return 0;
    if (appid_folder(conf, path) == 0 && vsp_path_join(path, "usr.dat")) read_uid_file(path, conf->uid);
    return 0;
}

int write_uid(conf_inst* conf, const char* uid) {
    if (!uid || !*uid) {
        logger_error("write_uid| leave, invalid user id pointer or null string");
        return VSP_ERR_NO_DATA;
    }
    if (!conf || !conf->appid[0]) {
        logger_info("write_uid| leave, no appid.");
        return 0;
    }
    char path[VSP_MAX_PATH];
    // From here on a failure to store the id still returns 0, so a login does not fail because its
    // file could not be written.
    if (appid_folder(conf, path) != 0 || !vsp_path_join(path, "usr.dat")) return 0;
    // The user id identifies the user to the service: only the owner reads it.
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        logger_info("write_uid| open file %s failed.", path);
        return 0;
    }
    size_t n = vsp_strlen(uid);
    if (write(fd, uid, n) != (ssize_t)n) logger_error("write_uid| write file %s failed.", path);
    close(fd);
    return 0;
}

com_inst* new_com(conf_inst* conf) {
    auto* com = static_cast<com_inst*>(calloc(1, sizeof(com_inst)));
    if (!com) {
        logger_error("new_com| leave, malloc memory for recognizer instance failed, the memory must be exhausted!");
        return nullptr;
    }
    com->res = new_resource();
    if (!com->res) {
        logger_error("new_com| leave, create resource failed.");
        free(com);
        return nullptr;
    }
    vsp_strlcpy(com->res->sub, "com", sizeof com->res->sub);
    com->conf = conf;
    return com;
}

void release_com(com_inst* com) {
    if (!com) {
        logger_debug("release_com| leave, com_inst is NULL.");
        return;
    }
    free(com->data);
    http_release_response_message(com->response);
    release_resource(com->res);
    free(com);
}

int com_login(com_inst* com, const char* user, const char* password) {
    logger_debug("com_login| enter.");
    if (!com || !com->conf) return VSP_ERR_NULL_HANDLE;
    // A null user asks for no login and changes nothing. An empty one does log in, only without
    // the "usr" parameter.
    if (!user) return 0;
    conf_inst* conf = com->conf;
    conf->auth = 1;
    // Has to come before the packet is filled: the "uid" parameter below takes what this leaves in
    // conf->uid.
    read_uid(conf);
    vssp_packet* packet = vssp_new_packet("auth", conf->auth_rec, 0);
    if (!packet) return VSP_ERR_NO_ENOUGH_BUFFER;
    int ret = set_param(packet, "cmd", "lgi", "com_login");
    if (ret == 0 && *user) ret = set_param(packet, "usr", user, "com_login");
    // The password goes out as its MD5 hex; an empty one sends no "pwd" at all.
    if (ret == 0 && password && *password) {
        char hash[33];
        vsp_md5_hex(password, (int)vsp_strlen(password), hash, sizeof hash);
        ret = set_param(packet, "pwd", hash, "com_login");
    }
    if (ret == 0 && conf->uid[0]) ret = set_param(packet, "uid", conf->uid, "com_login");
    for (int i = 0; i < conf->param_count && ret == 0; ++i)
        ret = set_param(packet, conf->params[i].name, conf->params[i].value, "com_login");
    if (ret != 0) {
        vssp_release_packet(packet);
        return ret;
    }

    // A login goes out in the standard form, to the port the server URL
    // names, on a copy of the record's server: other sessions keep sending
    // to the record's port in the record's form meanwhile.
    conf_server server;
    ret = conf_server_copy(conf, &server);
    if (ret != 0) {
        vssp_release_packet(packet);
        return ret;
    }
    server.port = login_port(conf);
    // Only the copy changes, so conf keeps its 0. The same number must shape the message below
    // and, inside server, its sending.
    if (server.net_type == 0) server.net_type = 6;
    http_request_message* request = nullptr;
    ret = build_http_message_as(packet, &request, 512, "text/plain", conf, server.net_type);
    vssp_release_packet(packet);
    // The response buffer is made at the first login that gets this far and stays in com, so later
    // logins reuse it until release_com.
    if (ret == 0 && !com->response) {
        com->response = http_new_response_message(COM_LOGIN_RESPONSE_SIZE);
        if (!com->response) {
            logger_error("com_login| prepare buffer for http request message failed!");
            ret = VSP_ERR_NO_ENOUGH_BUFFER;
        }
    }
    if (ret == 0) {
        // The transport holds a timeout of its own, so the configured one is put there before the
        // exchange.
        com->res->transport->timeout.store(conf->timeout);
        ret = send_recv_http_message_to(request, com->response, com->res->transport, conf, server, &com->res->traffic,
                                        nullptr);
        disconnect_server(com->res->transport);
    }
    http_release_request_message(request);

    vssp_packet* reply = nullptr;
    if (ret == 0) ret = parse_http_response_msg(com->response, &reply, nullptr);
    if (ret != 0) {
        conf->logged_in = 0;
        return ret;
    }
    // The order matters: the received record replaces the one in conf first, and the resource then
    // copies it from there, so both hold the same record for later requests.
    vssp_copy_auth(conf->auth_rec, vssp_get_auth(reply));
    com->logged_in = 1;
    vssp_copy_auth(com->res->auth, conf->auth_rec);
    int length = 0;
    const char* uid = vssp_get_param(reply, "uid", &length, nullptr);
    if (uid && length > 0) {
        // The id is taken by its length and cut to 63 characters, which leaves room for the
        // terminator.
        int n = length < 63 ? length : 63;
        vsp_memcpy(conf->uid, uid, n);
        conf->uid[n] = '\0';
        ret = write_uid(conf, conf->uid);
    }
    for (vssp_content* part = vssp_next_content(reply, nullptr); part; part = vssp_next_content(reply, part)) {
        // Compares 8 characters, the length of "text/cfg", so a type with something after it
        // matches too. Only the first such part is loaded.
        if (vsp_strnicmp(vssp_content_type(part), "text/cfg", 8) != 0) continue;
        int size = 0;
        const char* text = vssp_content_data(part, &size);
        ret = text && size > 0 ? conf_load_downloaded(text, size) : ret;
        if (ret == VSP_ERR_NO_ENOUGH_BUFFER)
            logger_error(
                "com_login| leave, malloc memory for config manager instance failed, the memory must be exhausted!");
        break;
    }
    vssp_release_packet(reply);
    conf->logged_in = 1;
    return ret;
}

int com_logout(com_inst* com) {
    if (!com || !com->conf) return VSP_ERR_NULL_HANDLE;
    if (!com->logged_in) {
        logger_info("usr_logout| leave, not login");
        return 0;
    }
    conf_inst* conf = com->conf;
    disconnect_server(com->res->transport);
    vssp_packet* packet = vssp_new_packet("auth", conf->auth_rec, 0);
    if (!packet) return VSP_ERR_NO_ENOUGH_BUFFER;
    int ret = set_param(packet, "cmd", "lgo", "usr_logout");
    http_request_message* request = nullptr;
    if (ret == 0) ret = build_http_message(packet, &request, 512, "text/plain", conf);
    vssp_release_packet(packet);
    // The result of sending is not looked at and no reply is read: the flags below are cleared
    // either way.
    if (ret == 0) send_http_message(request, com->res->transport, conf, &com->res->traffic);
    http_release_request_message(request);
    disconnect_server(com->res->transport);
    com->logged_in = 0;
    conf->logged_in = 0;
    return ret;
}

int com_download_data(com_inst* com, const char* params, const char** data, int* length) {
    if (!com || !com->conf || !data || !length) return VSP_ERR_NULL_HANDLE;
    *data = nullptr;
    *length = 0;
    if (!com->logged_in) {
        logger_error("com_download_data| leave, not login or login failed");
        return 11004;
    }
    attrib_item items[VSC_MAX_PARAM_ITEMS];
    int count = 0;
    if (params && *params && vsc_parse_params(params, items, VSC_MAX_PARAM_ITEMS, &count) != 0) {
        logger_error("com_download_data| leave, split params string \"%s\" failed!", params);
        return VSP_ERR_INVALID_PARA;
    }
    vssp_packet* packet = nullptr;
    int ret = create_simple_vssp_request(com->res, &packet, items, count, 0);
    if (ret != 0) return ret;
    ret = set_param(packet, "cmd", "udw", "com_download_data");
    http_request_message* request = nullptr;
    if (ret == 0) ret = build_http_message(packet, &request, 1024, "text/plain", com->conf);
    vssp_release_packet(packet);
    if (ret != 0) return ret;
    http_response_message* response = http_new_response_message(COM_DOWNLOAD_RESPONSE_SIZE);
    if (!response) {
        logger_error("com_download_data| prepare buffer for http request message failed!");
        http_release_request_message(request);
        return VSP_ERR_NO_ENOUGH_BUFFER;
    }
    ret = send_recv_http_message(request, response, com->res->transport, com->conf, &com->res->traffic, nullptr);
    http_release_request_message(request);
    if (ret != 0) {
        logger_error("com_download_data| leave, send or recv http message failed.");
        http_release_response_message(response);
        return ret;
    }
    vssp_packet* reply = nullptr;
    ret = parse_http_response_msg(response, &reply, com->res->transport);
    if (ret != 0) {
        logger_error("com_download_data| leave, parse http response message failed.");
        http_release_response_message(response);
        return ret;
    }
    const char* bytes = nullptr;
    int size = 0;
    for (vssp_content* part = vssp_next_content(reply, nullptr); part; part = vssp_next_content(reply, part)) {
        // 16 is the length of "binary/userdata+", so whatever follows the plus sign is accepted.
        // The first match ends the search even if it is empty, and the check below then reports no
        // result.
        if (vsp_strnicmp(vssp_content_type(part), "binary/userdata+", 16) != 0) continue;
        bytes = vssp_content_data(part, &size);
        break;
    }
    if (!bytes || size <= 0) {
        logger_error("verify_download_data| leave, no data downloaded in vssp message.");
        vssp_release_packet(reply);
        http_release_response_message(response);
        return VSP_ERR_NO_RESULT;
    }
    vssp_copy_auth(com->res->auth, vssp_get_auth(reply));
    // The bytes belong to the reply, so they are copied before the reply and the response are
    // released. The extra byte holds a terminator that *length does not count.
    char* copy = static_cast<char*>(malloc((size_t)size + 1));
    if (copy) {
        vsp_memcpy(copy, bytes, size);
        copy[size] = '\0';
    }
    vssp_release_packet(reply);
    http_release_response_message(response);
    if (!copy) return VSP_ERR_NO_ENOUGH_BUFFER;
    // The previous blob goes only now that the new copy exists, so a failed download leaves it in
    // com->data.
    free(com->data);
    com->data = copy;
    com->data_len = size;
    *data = com->data;
    *length = size;
    return 0;
}

hcr_inst* new_hcr(const conf_inst* conf) {
    auto* hcr = static_cast<hcr_inst*>(calloc(1, sizeof(hcr_inst)));
    if (!hcr) return nullptr;
    hcr->res = new_resource();
    hcr->params = static_cast<attrib_item*>(calloc(2 * CONF_MAX_PARAMS, sizeof(attrib_item)));
    // Both allocations are tried before this check, so one exit cleans up whichever succeeded;
    // calloc has set the remaining pointers to null.
    if (!hcr->res || !hcr->params) {
        release_hcr(hcr);
        return nullptr;
    }
    vsp_strlcpy(hcr->res->sub, "hcr", sizeof hcr->res->sub);
    // The auth record is copied at this moment; a later login that changes conf does not reach
    // this instance.
    if (conf && conf->auth_rec) vssp_copy_auth(hcr->res->auth, conf->auth_rec);
    hcr->active = 1;
    return hcr;
}

void release_hcr(hcr_inst* hcr) {
    if (!hcr) return;
    release_resource(hcr->res);
    http_release_response_message(hcr->response);
    free(hcr->params);
    free(hcr->buffer);
    free(hcr);
}
