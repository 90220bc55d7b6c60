/*
 * Turns a packet into the text that goes on the wire. The auth parameter and the parameter line
 * are made first; a packet without parts is sent as that line alone, one with parts as a multipart
 * text whose first body is the line. Both forms go through a bounded writer that remembers running
 * out of room, so pieces are put without a check each and the result is tested once at the end.
 */
#include "speech/vsc/protocol/vssp.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "speech/vsc/port/logger.h"
#include "speech/vsc/port/vsp_port.h"

namespace {

struct out_buf {
    char* data;
    int room;
    int used = 0;
    bool short_of_room = false;

    void put(const char* s, int n) {
        // Once a piece did not fit, later shorter ones are refused too, so the text never has a
        // gap. With room 10 and 8 used, 2 more bytes fit and 3 do not.
        if (short_of_room) return;
        if (used + n > room) {
            short_of_room = true;
            return;
        }
        vsp_memcpy(data + used, s, n);
        used += n;
    }
    void put(const char* s) { put(s, (int)vsp_strlen(s)); }
    void put_int(long v) {
        // A 64-bit long takes at most 20 characters with its sign, plus the terminator.
        char digits[24];
        int n = snprintf(digits, sizeof digits, "%ld", v);
        put(digits, n);
    }
};

// Names and values go out as they stand: vssp_set_param has already URL-encoded them, and encoding
// again would turn "%" into "%25".
void put_params(out_buf& out, kv_list* list, bool leading_amp) {
    bool first = !leading_amp;
    for (kv_pair* p = kv_list_first(list); p; p = kv_list_next(list, p)) {
        if (!first) out.put("&");
        first = false;
        out.put(p->name, p->name_len);
        out.put("=");
        out.put(p->value, p->value_len);
    }
}

}  // namespace

// size is the room on entry and, on success, the length without a terminator. An error leaves it
// alone, though buffer may already hold part of the text.
int vssp_packet_build(vssp_packet* packet, char* buffer, int* size) {
    if (!packet || !buffer || !size) return VSP_ERR_NULL_HANDLE;
    char auth_text[VSSP_AUTH_PARAM_ROOM];
    int auth_room = VSSP_AUTH_PARAM_ROOM;
    int ret = vssp_build_auth_param(&packet->auth, auth_text, &auth_room);
    if (ret != 0) return ret;

    std::string line_buf;
    {
        // The parameter line is built first because the part head states its length.
        int room = *size;
        // As large as the caller's buffer: a line that overflows this one could not have fitted
        // there either.
        line_buf.assign((size_t)room + 1, '\0');
        out_buf line{line_buf.data(), room};
        line.put("ver=");
        line.put(packet->version);
        // A non-empty sub makes the message a request, otherwise it is a response.
        // vssp_packet_parse looks for sub or ret directly after ver, and for rsn directly after
        // ret, so this order must stay.
        if (packet->sub[0]) {
            line.put("&sub=");
            line.put(packet->sub);
        } else {
            line.put("&ret=");
            line.put_int(packet->ret);
            if (packet->reason) {
                line.put("&rsn=");
                line.put(packet->reason);
            }
        }
        put_params(line, packet->param_part.params, true);
        line.put(auth_text, auth_room);
        if (line.short_of_room) return VSP_ERR_NO_ENOUGH_BUFFER;
        line_buf.resize((size_t)line.used);
    }

    out_buf out{buffer, *size};
    if (!packet->parts) {
        out.put(line_buf.data(), (int)line_buf.size());
    } else {
        const char* cl = packet->use_short ? "CL:" : "Content-Length:";
        const char* ct = packet->use_short ? "CT:" : "Content-Type:";
        const char* ce = packet->use_short ? "CE:" : "Content-Encoding:";
        out.put("--");
        out.put(packet->boundary);
        out.put("\r\n");
        out.put(cl);
        out.put_int((long)line_buf.size());
        out.put("\r\n");
        out.put(ct);
        out.put("text/plain\r\n\r\n");
        out.put(line_buf.data(), (int)line_buf.size());
        for (vssp_content* part = packet->parts; part; part = part->next) {
            std::string body;
            if (part->state == 1) {
                body.assign(part->data, (size_t)part->length);
            } else {
                // A part that was given neither data nor parameters cannot be sent.
                if (!part->params || part->params->count == 0) return VSP_ERR_NO_DATA;
                std::string tmp(KV_LIST_ARENA * 2 + KV_LIST_PAIRS * 2, '\0');
                out_buf pb{tmp.data(), (int)tmp.size()};
                put_params(pb, part->params, false);
                body.assign(tmp.data(), (size_t)pb.used);
            }
            out.put("\r\n--");
            out.put(packet->boundary);
            out.put("\r\n");
            out.put(cl);
            out.put_int((long)body.size());
            if (part->type[0]) {
                out.put("\r\n");
                out.put(ct);
                out.put(part->type);
            }
            if (part->encoding[0]) {
                out.put("\r\n");
                out.put(ce);
                out.put(part->encoding);
            }
            out.put("\r\n\r\n");
            out.put(body.data(), (int)body.size());
        }
        out.put("\r\n--");
        out.put(packet->boundary);
        out.put("--");
    }
    if (out.short_of_room) return VSP_ERR_NO_ENOUGH_BUFFER;
    // A text that fills the buffer exactly gets no terminator, so callers must go by *size.
    if (out.used < *size) buffer[out.used] = '\0';
    *size = out.used;
    return 0;
}
