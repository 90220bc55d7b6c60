/*
 * Turns received text back into a packet. The first line of parameters is split and decoded into a
 * list, from which version, request or response fields and the auth record are taken; with a
 * boundary, the further parts are then read one by one. A cursor moves forward over the text and
 * is never set back. Part bodies are not copied but point into the text, which must therefore
 * outlive the packet.
 */
#include "speech/vsc/protocol/vssp.h"

#include <cstdlib>
#include <string>

#include "speech/vsc/port/logger.h"
#include "speech/vsc/port/vsp_port.h"

namespace {

// The part of the message not yet read. end is one past the last byte, so the text needs no
// terminator.
struct cursor {
    const char* p;
    const char* end;
    int left() const { return (int)(end - p); }
};

// Finds CRLF at or after c.p; returns its position or null.
const char* find_crlf(const char* p, const char* end) {
    // The bound keeps p[1] inside the text; a lone CR as the last byte is thus no line end.
    for (; p + 1 < end; ++p)
        if (p[0] == '\r' && p[1] == '\n') return p;
    return nullptr;
}

bool line_equals(const char* line, const char* line_end, const char* text) {
    int n = (int)vsp_strlen(text);
    return line_end - line == n && vsp_memcmp(line, text, n) == 0;
}

// The length is compared first, so that "CL" does not match the beginning of a longer name.
bool name_is(const char* name, int len, const char* full) {
    return (int)vsp_strlen(full) == len && vsp_strnicmp(name, full, len) == 0;
}

// Reads "name: value" lines up to the empty line; c ends after CRLF CRLF.
int parse_content_head(cursor& c, vssp_content* part) {
    // Stays -1 if the head states no length, which the caller refuses for the further parts.
    part->length = -1;
    for (;;) {
        const char* eol = find_crlf(c.p, c.end);
        // The text ended before the empty line that closes a head.
        if (!eol) return VSP_ERR_INVALID_DATA;
        if (eol == c.p) {
            c.p = eol + 2;
            return 0;
        }
        const char* colon = static_cast<const char*>(vsp_memchr(c.p, ':', (int)(eol - c.p)));
        if (!colon) return VSP_ERR_INVALID_DATA;
        int nl = (int)(colon - c.p);
        std::string value(colon + 1, eol);
        size_t first = value.find_first_not_of(' ');
        // Only leading spaces go, so "CL: 12" and "CL:12" both give "12".
        value = first == std::string::npos ? std::string() : value.substr(first);
        if (name_is(c.p, nl, "Content-Length") || name_is(c.p, nl, "CL")) {
            const char* digits_end = nullptr;
            long v = vsp_strtol(value.c_str(), &digits_end, 10);
            // No digits at all, or a negative length.
            if (digits_end == value.c_str() || v < 0) return VSP_ERR_INVALID_DATA;
            part->length = (int)v;
        } else if (name_is(c.p, nl, "Content-Type") || name_is(c.p, nl, "CT")) {
            vsp_strlcpy(part->type, value.c_str(), VSSP_TYPE_LEN);
        } else if (name_is(c.p, nl, "Content-Encoding") || name_is(c.p, nl, "CE")) {
            vsp_strlcpy(part->encoding, value.c_str(), VSSP_ENCODING_LEN);
        }
        // Head lines with other names are passed over without an error.
        c.p = eol + 2;
    }
}

// Splits at "&" and "=" before decoding, so an escaped separator stays part of its value:
// "a=1%262" gives a with the value "1&2". A trailing "&" is accepted, but an empty piece as in
// "a=1&&b=2" is an error because it has no "=".
int split_params(const char* line, int length, kv_list* list) {
    std::string name(VSSP_NAME_MAX, '\0'), value(VSSP_VALUE_MAX, '\0');
    int pos = 0;
    while (pos < length) {
        int end = pos;
        while (end < length && line[end] != '&') ++end;
        const char* eq = static_cast<const char*>(vsp_memchr(line + pos, '=', end - pos));
        if (!eq) return VSP_ERR_NO_ENOUGH_BUFFER;
        // Reset for each pair, since url_decode replaces the capacity with the decoded length.
        int nr = VSSP_NAME_MAX, vr = VSSP_VALUE_MAX;
        if (!url_decode(line + pos, (int)(eq - line - pos), name.data(), &nr)) return VSP_ERR_NO_ENOUGH_BUFFER;
        if (!url_decode(eq + 1, (int)(line + end - eq - 1), value.data(), &vr)) return VSP_ERR_NO_ENOUGH_BUFFER;
        int ret = kv_list_add(list, name.data(), nr, value.data(), vr, 0);
        if (ret != 0) return ret;
        pos = end + 1;
    }
    return 0;
}

// Exact match with case. Null is accepted, so a caller may pass the end of the list.
bool pair_is(kv_pair* p, const char* name) {
    return p && p->name_len == (int)vsp_strlen(name) && vsp_memcmp(p->name, name, p->name_len) == 0;
}

// Frees everything hung on the packet so far, so each failure below needs just one return.
vssp_packet* parse_fail(vssp_packet* packet) {
    vssp_release_packet(packet);
    return nullptr;
}

}  // namespace

// A null or empty boundary means a bare parameter line, and what follows its CRLF is ignored. The
// record given through auth_out lies inside the packet and must not be released separately.
vssp_packet* vssp_packet_parse(const char* text, int length, const char* boundary, vssp_auth** auth_out) {
    if (!text || length <= 0) return nullptr;
    auto* packet = static_cast<vssp_packet*>(calloc(1, sizeof(vssp_packet)));
    if (!packet) return nullptr;
    vssp_init_content(&packet->param_part, "text/plain", nullptr);
    bool with_parts = boundary && boundary[0];
    if (with_parts) vsp_strlcpy(packet->boundary, boundary, VSSP_BOUNDARY_LEN);
    std::string delim = std::string("--") + (with_parts ? boundary : "");

    cursor c{text, text + length};
    const char* line_start;
    const char* line_end;
    if (!with_parts) {
        line_start = c.p;
        line_end = find_crlf(c.p, c.end);
        if (!line_end) line_end = c.end;
        c.p = line_end;
    } else {
        const char* eol = find_crlf(c.p, c.end);
        if (!eol || !line_equals(c.p, eol, delim.c_str())) {
            logger_warning(
                "vssp_packet_parse specified boundary %s, but no boundary or mismatch with boundary of "
                "vssp head",
                boundary);
            return parse_fail(packet);
        }
        c.p = eol + 2;
        // Serves only to get past the head of the parameter line; it never owns memory, so nothing
        // has to be freed.
        vssp_content head;
        vssp_init_content(&head, nullptr, nullptr);
        int ret = parse_content_head(c, &head);
        if (ret != 0) {
            logger_warning("vssp_packet_parse parse first content head failed with ret %d", ret);
            return parse_fail(packet);
        }
        line_start = c.p;
        // The line is ended by its CRLF and not by the stated length. url_encode writes CR and LF
        // as "%0D" and "%0A", so no encoded value can cut it short.
        line_end = find_crlf(c.p, c.end);
        if (!line_end) line_end = c.end;
        // Steps over the CRLF before the next separator, to where the loop below expects the "--"
        // of a boundary line.
        c.p = line_end < c.end ? line_end + 2 : c.end;
    }

    packet->param_part.params = kv_list_new(KV_LIST_PAIRS, KV_LIST_ARENA);
    if (!packet->param_part.params) return parse_fail(packet);
    kv_list* list = packet->param_part.params;
    int ret = split_params(line_start, (int)(line_end - line_start), list);
    if (ret != 0) {
        logger_warning("vssp_packet_parse parse first content failed with ret %d", ret);
        return parse_fail(packet);
    }
    packet->param_part.state = 0;
    kv_pair* first = kv_list_first(list);
    if (!first) {
        logger_warning("vssp_packet_parse no params exist");
        return parse_fail(packet);
    }
    // The values are decoded by now: "ver=VSSP+0%2E9" on the wire is the 8 characters "VSSP 0.9"
    // here.
    if (!pair_is(first, "ver") || first->value_len != 8 || vsp_memcmp(first->value, "VSSP 0.9", 8) != 0) {
        logger_warning("vssp_packet_parse first param is not version or mismatch vssp version.");
        return parse_fail(packet);
    }
    vsp_strlcpy(packet->version, "0.9", VSSP_VERSION_LEN);
    // With ver gone, the head of the list is the parameter that tells request from response.
    kv_list_remove_node(list, first);
    kv_pair* second = kv_list_first(list);
    if (!second) {
        logger_warning("vssp_packet_parse no more params found.");
        return parse_fail(packet);
    }
    if (pair_is(second, "sub")) {
        // A longer sub is cut to fit its field; the list keeps the full value.
        int n = second->value_len < VSSP_SUB_LEN - 1 ? second->value_len : VSSP_SUB_LEN - 1;
        vsp_memcpy(packet->sub, second->value, n);
        packet->sub[n] = '\0';
    } else if (pair_is(second, "ret")) {
        // Copied because the conversion needs a terminator and the pair is described by its
        // length.
        std::string v(second->value, (size_t)second->value_len);
        packet->ret = vsp_atoi(v.c_str());
        kv_pair* third = kv_list_next(list, second);
        // rsn counts as the reason only directly after ret, where vssp_packet_build puts it.
        if (pair_is(third, "rsn")) {
            packet->reason = static_cast<char*>(malloc((size_t)third->value_len + 1));
            if (!packet->reason) return parse_fail(packet);
            vsp_memcpy(packet->reason, third->value, third->value_len);
            packet->reason[third->value_len] = '\0';
        }
    } else {
        logger_warning("vssp_packet_parse this message is neither request nor response.");
        return parse_fail(packet);
    }
    for (kv_pair* p = kv_list_next(list, second); p; p = kv_list_next(list, p)) {
        if (pair_is(p, "key")) {
            vssp_parse_auth_param(p->value, p->value_len, &packet->auth);
            // Taken out so that the enciphered text is not found among the ordinary parameters.
            // The loop must end here, as it cannot step on from a removed pair.
            kv_list_remove_node(list, p);
            break;
        }
    }
    if (auth_out) *auth_out = &packet->auth;
    if (!with_parts) return packet;

    const std::string closing = delim + "--";
    for (;;) {
        const char* eol = find_crlf(c.p, c.end);
        // The closing line usually ends the text without a CRLF, so the rest of the text counts as
        // a line for this one comparison.
        const char* stop = eol ? eol : c.end;
        if (line_equals(c.p, stop, closing.c_str())) return packet;
        // Text that stops before the closing line ends up here as well, so a truncated message is
        // refused as a whole.
        if (!eol || !line_equals(c.p, eol, delim.c_str())) {
            logger_warning("vssp_packet_parse need boundary %s but mismatch while parse extern content.", boundary);
            return parse_fail(packet);
        }
        c.p = eol + 2;
        auto* part = static_cast<vssp_content*>(malloc(sizeof(vssp_content)));
        if (!part) {
            logger_warning("vssp_packet_parse malloc memory failed.");
            return parse_fail(packet);
        }
        vssp_init_content(part, nullptr, nullptr);
        // Linked before its head is read, so that parse_fail frees it too. The list ends up in the
        // reverse of the order received.
        part->next = packet->parts;
        packet->parts = part;
        ret = parse_content_head(c, part);
        // The body is bounded by what was received: a stated length that reaches
        // past the text is a broken message, never a read beyond it.
        if (ret == 0 && (part->length < 0 || part->length > c.left())) ret = VSP_ERR_INVALID_DATA;
        if (ret != 0) {
            logger_warning("vssp_packet_parse parse extern content head failed with ret %d", ret);
            return parse_fail(packet);
        }
        // The body stays raw even if the sender built it from parameters: "a=1&b=2" is not split,
        // and state 1 makes vssp_set_param refuse the part. borrowed keeps the release from
        // freeing the received text.
        part->data = const_cast<char*>(c.p);
        part->borrowed = 1;
        part->state = 1;
        c.p += part->length;
        // This CRLF belongs to the next separator and is not counted in the stated length.
        if (c.left() >= 2 && c.p[0] == '\r' && c.p[1] == '\n') c.p += 2;
    }
}
