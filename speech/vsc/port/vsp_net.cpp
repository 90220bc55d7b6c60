/*
 * Translates socket error numbers, resolves host names to IPv4 text and splits URLs into host,
 * port and path. Name lookups go through the replaceable resolver, while the other calls work on
 * their arguments alone. Results land in caller-supplied buffers whose sizes are fixed by
 * convention and not passed in.
 */
#include "speech/vsc/port/vsp_net.h"

#include <arpa/inet.h>
#include <errno.h>

#include "speech/vsc/port/vsc_errors.h"
#include "speech/vsc/port/vsp_path.h"
#include "speech/vsc/port/vsp_seams.h"
#include "speech/vsc/port/vsp_string.h"

int vsp_map_errno(int err) {
    switch (err) {
        case EAGAIN: return VSP_SOCK_EAGAIN;
        case EINPROGRESS: return VSP_SOCK_EINPROGRESS;
        case EALREADY: return VSP_SOCK_EALREADY;
        case ENOTSOCK:
        // A closed descriptor reports the same number as one that is not a socket.
        case EBADF: return VSP_SOCK_ENOTSOCK;
        case ENETRESET: return VSP_SOCK_ENETRESET;
        case ECONNRESET: return VSP_SOCK_ECONNRESET;
        case ENOBUFS: return VSP_SOCK_ENOBUFS;
        case ENOTCONN: return VSP_SOCK_ENOTCONN;
        case ESHUTDOWN:
        case EPIPE: return VSP_SOCK_ESHUTDOWN;
        case ETIMEDOUT: return VSP_SOCK_ETIMEDOUT;
        case ECONNREFUSED: return VSP_SOCK_ECONNREFUSED;
        case EHOSTUNREACH: return VSP_SOCK_EHOSTUNREACH;
        default: return err;
    }
}

int vsp_dns(const char* host, char* out) {
    if (!host || !out) return -1;
    struct in_addr addr;
    // A dotted IPv4 address is copied without asking the resolver; 16 bytes hold its longest form,
    // 15 characters and the terminator.
    if (inet_pton(AF_INET, host, &addr) == 1) {
        vsp_strlcpy(out, host, 16);
        return 0;
    }
    return vsp_get_resolver()->resolve(host, out, 16) == 0 ? 0 : -1;
}

// Outputs the URL does not mention stay untouched, so callers set a default port and path first.
// For example, "host:8080/a/b" gives "host", 8080 and "a/b", without the leading slash. The host
// and path buffers need VSP_MAX_PATH bytes.
int parse_url(const char* url, char* host, int* port, char* path) {
    vsp_log(VSP_LOG_DEBUG, "parse_url| enter.");
    if (!url || !host || !port || !path) return VSP_ERR_NULL_HANDLE;
    const char* p = vsp_strstr(url, "//");
    p = p ? p + 2 : url;
    const char* stop = vsp_strpbrk(p, ":/");
    if (!stop) {
        vsp_strlcpy(host, p, VSP_MAX_PATH);
        return 0;
    }
    int hl = (int)(stop - p);
    if (hl >= VSP_MAX_PATH) hl = VSP_MAX_PATH - 1;
    vsp_memcpy(host, p, hl);
    host[hl] = '\0';
    if (*stop == ':') {
        const char* digits = stop + 1;
        const char* slash = vsp_strchr(digits, '/');
        char num[16];
        int nl = slash ? (int)(slash - digits) : (int)vsp_strlen(digits);
        if (nl > 15) nl = 15;
        vsp_memcpy(num, digits, nl);
        num[nl] = '\0';
        *port = (int)vsp_strtol(num, nullptr, 10);
        if (slash) vsp_strlcpy(path, slash + 1, VSP_MAX_PATH);
    } else {
        vsp_strlcpy(path, stop + 1, VSP_MAX_PATH);
    }
    return 0;
}

uint16_t vsp_htons(uint16_t v) { return htons(v); }
