/*
 * Builds HTTP request heads for several network types and takes VSSP packets out of HTTP
 * responses. A request is made by http_build_request_head and then completed by
 * http_add_vssp_part, which serialises the packet and ends the head with its length. On the way
 * back, http_parse_response_head finds the status and the body limits, and http_parse_vssp_part
 * hands the body to the packet parser. Messages own their buffers and can be reset for reuse; the
 * network table is shared by the whole process.
 */
#include "speech/vsc/protocol/http_msg.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "speech/vsc/port/logger.h"
#include "speech/vsc/port/vsp_port.h"

namespace {

// Guards the proxy and port columns of the table. Names and numbers are not changed after start,
// so http_net_type_id reads them without the lock.
std::mutex g_table_mutex;
// The net_type argument of http_build_request_head is a position in this table, not the number in
// the first column. An empty proxy makes the Host line name the server itself.
http_net_type g_net_types[HTTP_NET_TYPE_COUNT] = {
    {0, "none", "", 0},
    {1, "cmwap", "10.0.0.172", 80},
    {2, "uniwap", "10.0.0.172", 80},
    {3, "3gwap", "10.0.0.172", 80},
    {4, "ctwap", "10.0.0.200", 80},
    {6, "custom", "", 80},
    {6, "standard", "", 0},
};

bool is_multipart(const char* type) { return type && vsp_stricmp(type, "multipart/mixed") == 0; }

// Appends to the request head from head_len on. Overflow is sticky: after one string fails to fit,
// later and shorter ones are refused too, so the head cannot continue with a gap in it.
struct head_writer {
    http_request_message* req;
    bool overflow = false;
    void put(const char* s) {
        int n = (int)vsp_strlen(s);
        // The extra 1 is for the terminator: with a capacity of 10 and 4 bytes used, a string of 5
        // fits and one of 6 does not.
        if (overflow || req->head_len + n + 1 > req->head_cap) {
            overflow = true;
            return;
        }
        vsp_memcpy(req->head + req->head_len, s, n);
        req->head_len += n;
        req->head[req->head_len] = '\0';
    }
};

// Walks the header lines of head (the first line, a request or status line,
// is skipped). Calls fn(name, name_len, value, value_len) for each line with a
// colon; the value has its leading blanks removed. Stops when fn returns true.
template <typename Fn>
void for_each_header(const char* head, int head_len, Fn fn) {
    int pos = 0;
    bool first = true;
    while (pos < head_len) {
        int end = pos;
        while (end < head_len && head[end] != '\n') ++end;
        // A carriage return before the newline is not part of the line, so bare newlines work as
        // well.
        int line_end = end;
        if (line_end > pos && head[line_end - 1] == '\r') --line_end;
        if (!first) {
            const char* colon = static_cast<const char*>(vsp_memchr(head + pos, ':', line_end - pos));
            if (colon) {
                // Blanks before the colon are cut from the name. Name and value are passed as
                // unterminated spans, so fn must keep to their lengths. An empty line has no colon
                // and does not end the walk, which is why callers limit head_len.
                int nl = (int)(colon - head - pos);
                while (nl > 0 && head[pos + nl - 1] == ' ') --nl;
                const char* v = colon + 1;
                while (v < head + line_end && (*v == ' ' || *v == '\t')) ++v;
                if (fn(head + pos, nl, v, (int)(head + line_end - v))) return;
            }
        }
        first = false;
        pos = end + 1;
    }
}

bool name_is(const char* name, int len, const char* full, bool ignore_case) {
    int n = (int)vsp_strlen(full);
    // Equal length is required first, because name runs on into the rest of its line and a prefix
    // would otherwise match.
    if (n != len) return false;
    return ignore_case ? vsp_strnicmp(name, full, n) == 0 : vsp_strncmp(name, full, n) == 0;
}

// Length of the head including the empty line, or -1 when it is not complete.
int head_length(const char* data, int length) {
    // Starts at 3 because the mark is four bytes long. For "A\r\n\r\n" it matches at index 4 and
    // returns 5, the offset of the first body byte.
    for (int i = 3; i < length; ++i)
        if (data[i] == '\n' && data[i - 1] == '\r' && data[i - 2] == '\n' && data[i - 3] == '\r') return i + 1;
    return -1;
}

}  // namespace

// The pointer refers to the static table itself, so it must not be freed and later proxy changes
// show through it.
const http_net_type* http_net_type_row(int row) {
    if (row < 0 || row >= HTTP_NET_TYPE_COUNT) return nullptr;
    return &g_net_types[row];
}

int http_set_net_type_proxy(int row, const char* address, int port) {
    // Row 0 is refused because its short head has no place for a proxy.
    if (row < 1 || row >= HTTP_NET_TYPE_COUNT || !address) return VSP_ERR_INVALID_PARA;
    std::lock_guard<std::mutex> lock(g_table_mutex);
    vsp_strlcpy(g_net_types[row].proxy, address, sizeof g_net_types[row].proxy);
    g_net_types[row].port = port;
    return 0;
}

// An unknown or null name gives 0, the same as "none". The comparison ignores case.
int http_net_type_id(const char* name) {
    if (!name) return 0;
    for (const auto& row : g_net_types)
        if (vsp_stricmp(row.name, name) == 0) return row.number;
    return 0;
}

http_request_message* http_new_request_message(int head_cap, int vssp_cap) {
    // Zeroed memory leaves a buffer that was not asked for null with capacity 0, a state that the
    // release and reset functions accept.
    auto* req = static_cast<http_request_message*>(calloc(1, sizeof(http_request_message)));
    if (!req) return nullptr;
    if (head_cap > 0) {
        req->head = static_cast<char*>(malloc((size_t)head_cap));
        if (!req->head) {
            logger_error(
                "http_new_request_message| malloc memory for http front part failed, the memory must be "
                "exhausted!");
            free(req);
            return nullptr;
        }
        req->head[0] = '\0';
        req->head_cap = head_cap;
    }
    if (vssp_cap > 0) {
        // One byte beyond the capacity keeps a full body terminated for logging.
        req->vssp = static_cast<char*>(malloc((size_t)vssp_cap + 1));
        if (!req->vssp) {
            logger_error(
                "http_new_request_message| malloc memory for vssp failed, the memory must be "
                "exhausted!");
            free(req->head);
            free(req);
            return nullptr;
        }
        req->vssp[0] = '\0';
        req->vssp_cap = vssp_cap;
    }
    return req;
}

void http_release_request_message(http_request_message* req) {
    if (!req) return;
    free(req->head);
    free(req->vssp);
    free(req);
}

// Empties both parts but keeps the buffers and their capacities, so one message can serve several
// requests.
void http_reset_request_message(http_request_message* req) {
    if (!req) return;
    req->head_len = 0;
    req->vssp_len = 0;
    if (req->head) req->head[0] = '\0';
    if (req->vssp) req->vssp[0] = '\0';
}

// Writes the request line and headers, but neither the length nor the closing empty line;
// http_add_vssp_part or http_rebuild_request_head supplies those. The earlier head is discarded
// once the arguments and URL have been accepted.
int http_build_request_head(http_request_message* req, const http_target* cfg, const char* content_type, int net_type) {
    logger_debug("http_build_request_head| enter.");
    if (!req || !cfg) return VSP_ERR_NULL_HANDLE;
    if (!req->head || req->head_cap <= 0) return VSP_ERR_NULL_HANDLE;
    if (net_type < 0 || net_type >= HTTP_NET_TYPE_COUNT) return VSP_ERR_INVALID_PARA;
    if (!content_type) content_type = "";
    const char* url = cfg->server_url ? cfg->server_url : "";
    char host[VSP_MAX_PATH] = "";
    char path[VSP_MAX_PATH] = "index.htm";
    int port = 80;
    if (parse_url(url, host, &port, path) != 0) return VSP_ERR_INVALID_DATA;
    http_net_type row;
    {
        std::lock_guard<std::mutex> lock(g_table_mutex);
        // Working on a copy keeps the lock short and ensures that the proxy tested for the Host
        // line is the one written there.
        row = g_net_types[net_type];
    }

    req->head_len = 0;
    req->head[0] = '\0';
    head_writer w{req};
    // Rows 1, 4 and 5 put the full URL on the request line, the form an HTTP proxy expects; the
    // others send the path alone.
    bool whole_url = net_type == 1 || net_type == 4 || net_type == 5;
    if (whole_url) {
        w.put("POST ");
        w.put(url);
    } else {
        w.put("POST /");
        w.put(path);
    }
    w.put(" HTTP/1.1\r\n");
    // Row 0 uses a compact head with a single "CT:" line, where a multipart type shrinks to
    // "mp;b=--". http_parse_vssp_part understands this short form in responses too.
    if (net_type == 0) {
        w.put("CT:");
        w.put(is_multipart(content_type) ? "mp;b=--" : content_type);
        w.put("\r\n");
    } else {
        // Rows 2 and 3 are what remains here. Their Host line names the proxy when one is set, so
        // the real server travels in X-Online-Host.
        if (net_type != 1 && net_type != 4 && net_type != 5 && net_type != 6) {
            w.put("X-Online-Host:");
            w.put(host);
            w.put("\r\n");
        }
        w.put("User-Agent:WapClient\r\n");
        w.put("Accept:*/*\r\n");
        w.put("Content-Type:");
        w.put(content_type);
        if (is_multipart(content_type)) w.put(";boundary=--");
        w.put("\r\n");
        w.put("Host:");
        // Rows 1 and 4 name the server although they have a proxy; the rest name the proxy address
        // unless it is empty.
        w.put((net_type == 4 || net_type == 1 || row.proxy[0] == '\0') ? host : row.proxy);
        w.put("\r\n");
        w.put(net_type == 2 ? "Connection: Close\r\n" : "Connection: Keep-Alive\r\n");
    }
    // A server URL too long for the head is refused rather than written past it.
    if (w.overflow) {
        logger_error("http_build_request_head| leave, the head does not fit its buffer of %d bytes.", req->head_cap);
        // The partial head is emptied, so what remains in the message cannot be taken for a usable
        // one.
        req->head_len = 0;
        req->head[0] = '\0';
        return VSP_ERR_NO_ENOUGH_BUFFER;
    }
    return 0;
}

// Changes the form of a finished head without building the body again. The text from
// Content-Length to the end is carried over, so http_add_vssp_part must have run before; otherwise
// the search fails with VSP_ERR_INVALID_DATA.
int http_rebuild_request_head(http_request_message* req, const http_target* cfg, const char* content_type, int form) {
    if (!req || !req->head) return VSP_ERR_NULL_HANDLE;
    const char* cl = vsp_stristr(req->head, "Content-Length:");
    if (!cl) return VSP_ERR_INVALID_DATA;
    // A copy is needed because cl points into the buffer that http_build_request_head is about to
    // overwrite.
    std::string kept(cl);
    int ret = http_build_request_head(req, cfg, content_type, form == 0 ? 0 : 6);
    if (ret != 0) return ret;
    head_writer w{req};
    w.put(kept.c_str());
    return w.overflow ? VSP_ERR_NO_ENOUGH_BUFFER : 0;
}

// Call it once after each head build: it appends at the current end of the head, so a second call
// would add another Content-Length line behind the empty one.
int http_add_vssp_part(http_request_message* req, vssp_packet* packet) {
    if (!req) return VSP_ERR_NULL_HANDLE;
    if (!req->vssp || !packet) return VSP_ERR_NULL_HANDLE;
    // Goes in as the capacity and comes back as the length of the serialised packet.
    int size = req->vssp_cap;
    int ret = vssp_packet_build(packet, req->vssp, &size);
    if (ret != 0) {
        logger_error("http_add_vssp_part| call vssp_packet_build() failed, code is %d!", ret);
        if (ret == VSP_ERR_NO_ENOUGH_BUFFER)
            logger_error(
                "http_add_vssp_part| the vssp array was extended its boundary, buffer length: %d, "
                "message length: %d!",
                req->vssp_cap, size);
        req->vssp_len = 0;
        req->vssp[0] = '\0';
        return ret;
    }
    req->vssp_len = size;
    // Stays in bounds even when size equals vssp_cap, thanks to the extra byte allocated with the
    // buffer.
    req->vssp[size] = '\0';
    char line[64];
    // The double line break closes the head, which is why this line has to come last.
    snprintf(line, sizeof line, "Content-Length:%d\r\n\r\n", size);
    head_writer w{req};
    w.put(line);
    return w.overflow ? VSP_ERR_NO_ENOUGH_BUFFER : 0;
}

http_response_message* http_new_response_message(int capacity) {
    auto* rsp = static_cast<http_response_message*>(calloc(1, sizeof(http_response_message)));
    if (!rsp) {
        logger_error(
            "http_new_response_message| malloc memory for http front part failed, the memory must be "
            "exhausted!");
        return nullptr;
    }
    if (capacity > 0) {
        // One byte more than the capacity keeps the received text terminated.
        rsp->data = static_cast<char*>(malloc((size_t)capacity + 1));
        if (!rsp->data) {
            logger_error(
                "http_new_response_message| malloc memory for response message failed, the memory must "
                "be exhausted!");
            free(rsp);
            return nullptr;
        }
        rsp->data[0] = '\0';
    }
    rsp->capacity = capacity;
    // Needed after calloc: a body_offset of 0 would look like a parsed head to
    // http_parse_vssp_part, while the reset sets it to -1.
    http_reset_response_message(rsp);
    return rsp;
}

void http_release_response_message(http_response_message* rsp) {
    if (!rsp) return;
    free(rsp->data);
    free(rsp);
}

// Sets the state before parsing: -1 marks the body position and length as unknown, and 200 stands
// as the status until a status line is read. Buffer and capacity stay.
void http_reset_response_message(http_response_message* rsp) {
    if (!rsp) return;
    rsp->length = 0;
    rsp->status = 200;
    rsp->connection[0] = '\0';
    rsp->body_offset = -1;
    rsp->body_length = -1;
    if (rsp->data) rsp->data[0] = '\0';
}

int http_find_content_length(const char* head, int head_len) {
    int found = -1;
    for_each_header(head, head_len, [&](const char* name, int nl, const char* v, int vl) {
        // The long name matches in any case, the short "CL" in capitals alone. The first match
        // ends the walk, even if its value turns out to be unusable.
        if (!name_is(name, nl, "Content-Length", true) && !name_is(name, nl, "CL", false)) return false;
        long value = 0;
        int digits = 0;
        for (; digits < vl && v[digits] >= '0' && v[digits] <= '9'; ++digits) {
            value = value * 10 + (v[digits] - '0');
            if (value > 0x7FFFFFFF) return true;  // absurd length: treat as missing
        }
        // Digits are read up to the first other character, so "12 x" gives 12; a value that does
        // not start with a digit leaves -1.
        if (digits > 0) found = (int)value;
        return true;
    });
    return found;
}

// Returns 0 as soon as the status line is usable, even if the head is still incomplete. Callers
// learn that the head has ended from body_offset, which is left unchanged until the empty line has
// arrived.
int http_parse_response_head(http_response_message* rsp) {
    if (!rsp || !rsp->data) return VSP_ERR_NULL_HANDLE;
    const char* data = rsp->data;
    int length = rsp->length;
    int pos = 0;
    while (pos < length && (data[pos] == ' ' || data[pos] == '\t')) ++pos;
    int eol = pos;
    while (eol < length && data[eol] != '\n') ++eol;
    int line_len = eol - pos;
    // The length counts a trailing carriage return but not the newline, and data without a newline
    // is measured to its end.
    if (line_len > 63) return VSP_ERR_INVALID_DATA;
    const char* blank = static_cast<const char*>(vsp_memchr(data + pos, ' ', line_len));
    if (!blank) return VSP_ERR_INVALID_DATA;
    const char* digits = blank;
    while (digits < data + eol && *digits == ' ') ++digits;
    int status = 0, n = 0;
    // For "HTTP/1.1 200 OK" this starts after the first blank and yields 200. Stopping at nine
    // digits keeps the value within an int.
    for (; digits < data + eol && *digits >= '0' && *digits <= '9' && n < 9; ++digits, ++n)
        status = status * 10 + (*digits - '0');
    if (n == 0) return VSP_ERR_INVALID_DATA;
    rsp->status = status;

    // Headers are read from the head alone, so text in a body is never taken
    // for a header.
    int head_len = head_length(data + pos, length - pos);
    int scan_len = head_len < 0 ? length - pos : head_len;
    rsp->connection[0] = '\0';
    for_each_header(data + pos, scan_len, [&](const char* name, int nl, const char* v, int vl) {
        if (!name_is(name, nl, "Connection", true)) return false;
        // A longer value is cut so that it and its terminator fit the fixed field.
        int cut = vl < HTTP_CONNECTION_LEN - 1 ? vl : HTTP_CONNECTION_LEN - 1;
        vsp_memcpy(rsp->connection, v, cut);
        rsp->connection[cut] = '\0';
        return true;
    });
    if (head_len >= 0) {
        // head_len was counted from pos, so the skipped blanks are added back: with pos 2 and a
        // head of 40 bytes the body starts at 42.
        rsp->body_offset = pos + head_len;
        rsp->body_length = http_find_content_length(data + pos, head_len);
    }
    return 0;
}

// Returns null unless the response has a complete head, a content type, a usable length and at
// least that many body bytes. The head is parsed here if that has not been done yet.
vssp_packet* http_parse_vssp_part(http_response_message* rsp) {
    if (!rsp || !rsp->data || rsp->length <= 0) return nullptr;
    if (rsp->body_offset < 0) {
        int ret = http_parse_response_head(rsp);
        if (ret != 0) return nullptr;
    }
    const char* data = rsp->data;
    int head_end = rsp->body_offset;
    if (head_end < 0) {
        logger_error("http_parse_vssp_part| search string \\r\\n\\r\\n failed!");
        return nullptr;
    }
    bool have_type = false;
    std::string boundary;
    for_each_header(data, head_end, [&](const char* name, int nl, const char* v, int vl) {
        if (!name_is(name, nl, "Content-Type", true) && !name_is(name, nl, "CT", true)) return false;
        // Set even without a boundary: the type header is required, the boundary is optional and
        // reaches the parser as null when empty.
        have_type = true;
        std::string value(v, (size_t)vl);
        size_t at = value.find(";boundary");
        size_t skip = 9;
        if (at == std::string::npos) {
            at = value.find(";b=");
            // Steps over ";b" and leaves the "=" to the loop below, as 9 does for ";boundary". In
            // "mp;b=--" the match is at 2, b starts at 4, and the boundary becomes "--".
            skip = 2;
        }
        if (at != std::string::npos) {
            size_t b = at + skip;
            while (b < value.size() && (value[b] == ' ' || value[b] == ':' || value[b] == '=')) ++b;
            // Takes the rest of the value, so anything that follows the boundary on the line
            // becomes part of it.
            boundary = value.substr(b);
        }
        return true;
    });
    if (!have_type) {
        logger_error("http_parse_vssp_part| current message does not contain the head of Content-Type!");
        return nullptr;
    }
    if (rsp->body_length < 0) {
        logger_error("http_parse_vssp_part| current message does not contain the head of Content-Length!");
        return nullptr;
    }
    // The VSSP text is bounded by the bytes actually received.
    if (rsp->body_length > rsp->length - head_end) {
        logger_error("http_parse_vssp_part| body of %d bytes announced, only %d received!", rsp->body_length,
                     rsp->length - head_end);
        return nullptr;
    }
    vssp_packet* packet =
        vssp_packet_parse(data + head_end, rsp->body_length, boundary.empty() ? nullptr : boundary.c_str(), nullptr);
    if (!packet) logger_error("http_parse_vssp_part| parse vssp message from http response message failed!");
    return packet;
}
