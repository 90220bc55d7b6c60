/*
 * Creates, fills, reads and frees packets. A packet owns its parameter part, a linked list of
 * further parts, its reason text and the auth record, and vssp_release_packet frees them together.
 * Each part is in one of three states: -1 empty, 0 holding parameters, 1 holding data; the setters
 * refuse to mix the last two. Text set here is stored URL-encoded, ready for vssp_packet_build,
 * while a parsed packet holds decoded text.
 */
#include "speech/vsc/protocol/vssp.h"

#include <cstdlib>
#include <string>

#include "speech/vsc/port/logger.h"
#include "speech/vsc/port/vsp_port.h"

const char* const vssp_reserved_names[14] = {"ver", "sub", "ret", "sts", "rsn", "key", "cmd",
                                             "ssm", "ent", "aue", "auf", "udn", "eid", "clr"};

// Ignores case, skips null entries and returns -1 when nothing matches.
int vsp_table_index(const char* const* table, int count, const char* name) {
    if (!table || !name) return -1;
    for (int i = 0; i < count; ++i)
        if (table[i] && vsp_stricmp(table[i], name) == 0) return i;
    return -1;
}

// Overwrites the part without freeing anything, so it is for new parts only. A null type or
// encoding becomes an empty string, for which vssp_packet_build writes no head line.
void vssp_init_content(vssp_content* part, const char* type, const char* encoding) {
    vsp_memset(part, 0, sizeof *part);
    vsp_strlcpy(part->type, type ? type : "", VSSP_TYPE_LEN);
    vsp_strlcpy(part->encoding, encoding ? encoding : "", VSSP_ENCODING_LEN);
    part->state = -1;
}

// Leaves the part itself alone, since param_part is embedded in the packet and cannot be freed by
// itself. Borrowed data belongs to someone else, for parsed packets to the received text.
static void free_part_contents(vssp_content* part) {
    kv_list_release(part->params);
    part->params = nullptr;
    if (!part->borrowed) free(part->data);
    part->data = nullptr;
}

static bool encode_into(const char* text, int length, char* out, int room) {
    // url_encode overwrites its room with the length, which is not wanted here.
    int r = room;
    return url_encode(text, length, out, &r) != nullptr;
}

vssp_packet* vssp_new_packet(const char* sub, const vssp_auth* auth, int drop_first_field) {
    auto* p = static_cast<vssp_packet*>(calloc(1, sizeof(vssp_packet)));
    if (!p) return nullptr;
    encode_into("VSSP 0.9", 8, p->version, VSSP_VERSION_LEN);
    // A failed encode may have left an unterminated beginning in sub, so it is emptied.
    if (sub && !encode_into(sub, (int)vsp_strlen(sub), p->sub, VSSP_SUB_LEN)) p->sub[0] = '\0';
    vssp_init_content(&p->param_part, "text/plain", nullptr);
    if (auth && vssp_copy_auth_fields(&p->auth, auth, drop_first_field) != 0) {
        free(p);
        return nullptr;
    }
    return p;
}

// Pointers got from vssp_get_param, vssp_get_auth or the content functions end with the packet.
int vssp_release_packet(vssp_packet* packet) {
    if (!packet) return VSP_ERR_NULL_HANDLE;
    free_part_contents(&packet->param_part);
    vssp_content* part = packet->parts;
    while (part) {
        // Read before the part that holds it is freed.
        vssp_content* next = part->next;
        free_part_contents(part);
        free(part);
        part = next;
    }
    free(packet->reason);
    free(packet->auth.field16);
    free(packet);
    return 0;
}

// The packet owns the part returned; callers must not free it.
vssp_content* vssp_new_content(vssp_packet* packet, const char* type, const char* encoding) {
    if (!packet) return nullptr;
    auto* part = static_cast<vssp_content*>(malloc(sizeof(vssp_content)));
    if (!part) return nullptr;
    vssp_init_content(part, type, encoding);
    // With boundary "--" the separator line on the wire is "----" and the closing one "------".
    if (!packet->parts) vsp_strlcpy(packet->boundary, "--", VSSP_BOUNDARY_LEN);
    // New parts go to the front, so they are built newest first. The parser prepends as well,
    // which gives the receiver the order in which they were added.
    part->next = packet->parts;
    packet->parts = part;
    return part;
}

// With borrow set only the pointer is kept: the data must stay valid until it is replaced or the
// packet is released. A part that already holds parameters is refused.
int vssp_set_content_data(vssp_content* part, const void* data, int length, int borrow) {
    if (!part || part->state == 0 || !data || length <= 0) return VSP_ERR_NULL_HANDLE;
    char* copy = nullptr;
    if (!borrow) {
        copy = static_cast<char*>(malloc((size_t)length));
        if (!copy) return VSP_ERR_NO_ENOUGH_BUFFER;
        vsp_memcpy(copy, data, length);
    }
    // Freed only once the copy exists, so running out of memory leaves the part as it was.
    if (!part->borrowed) free(part->data);
    part->data = borrow ? static_cast<char*>(const_cast<void*>(data)) : copy;
    part->length = length;
    part->borrowed = borrow ? 1 : 0;
    part->state = 1;
    return 0;
}

static bool starts_with(const char* name, const char* word) {
    return vsp_strncmp(name, word, (int)vsp_strlen(word)) == 0;
}

int vssp_set_param(vssp_packet* packet, const char* name, const char* value, int value_len, vssp_content* part) {
    if (!packet) return VSP_ERR_NULL_HANDLE;
    if (!name || !value) return VSP_ERR_INVALID_PARA;
    if (value_len <= 0) return VSP_ERR_INVALID_PARA_VALUE;
    // Secret values stay out of the log.
    static const char* const secret[] = {"pwd", "usr", "uid", "key"};
    bool hide = vsp_table_index(secret, 4, name) >= 0;
    // The value need not be terminated, so the precision bounds the print. A hidden one always
    // shows three stars, which keeps its length out of the log too.
    logger_debug("vssp_set_param| name = %s, val =%.*s", name, hide ? 3 : value_len, hide ? "***" : value);
    // These packet-level names have fields of their own and never reach the list, because
    // vssp_packet_build writes them at fixed places.
    if (!part) {
        if (starts_with(name, "sub")) {
            return encode_into(value, value_len, packet->sub, VSSP_SUB_LEN) ? 0 : VSP_ERR_NO_ENOUGH_BUFFER;
        }
        if (starts_with(name, "ret")) {
            std::string digits(value, (size_t)value_len);
            packet->ret = vsp_atoi(digits.c_str());
            return 0;
        }
        if (starts_with(name, "rsn")) {
            // Worst case, every byte escaped, plus the terminator: 4 bytes need 13.
            int room = value_len * 3 + 1;
            char* reason = static_cast<char*>(malloc((size_t)room));
            if (!reason) return VSP_ERR_NO_ENOUGH_BUFFER;
            url_encode(value, value_len, reason, &room);
            free(packet->reason);
            packet->reason = reason;
            return 0;
        }
        if (starts_with(name, "use_short")) {
            packet->use_short = 1;
            return 0;
        }
    }
    vssp_content* target = part ? part : &packet->param_part;
    if (target->state == 1) return VSP_ERR_INVALID_PARA;
    if (!target->params) {
        target->params = kv_list_new(KV_LIST_PAIRS, KV_LIST_ARENA);
        if (!target->params) return VSP_ERR_SPEECH_FULL;  // 10101: out of memory
    }
    char enc_name[VSSP_NAME_MAX];
    int name_room = VSSP_NAME_MAX;
    if (!url_encode(name, (int)vsp_strlen(name), enc_name, &name_room)) return VSP_ERR_NO_ENOUGH_BUFFER;
    std::string enc_value(VSSP_VALUE_MAX, '\0');
    int value_room = VSSP_VALUE_MAX;
    if (!url_encode(value, value_len, enc_value.data(), &value_room)) return VSP_ERR_NO_ENOUGH_BUFFER;
    // Setting a name again replaces its value. The lookup uses the encoded name, as that is what
    // the list holds.
    kv_list_remove(target->params, enc_name, name_room);
    int ret = kv_list_add(target->params, enc_name, name_room, enc_value.data(), value_room, 0);
    if (ret != 0) return ret;
    target->state = 0;
    return 0;
}

// Returns a pointer into the packet, or null if the name is absent. In a packet filled by
// vssp_set_param the value is still URL-encoded. A parsed packet also answers for sub, ret and
// rsn, which the parser leaves in the list.
const char* vssp_get_param(vssp_packet* packet, const char* name, int* length, vssp_content* part) {
    if (!packet || !name) return nullptr;
    if (vsp_strcmp(name, "use_short") == 0) {
        // The result here is the raw integer, not text.
        if (length) *length = 4;
        return reinterpret_cast<const char*>(&packet->use_short);
    }
    vssp_content* target = part ? part : &packet->param_part;
    kv_pair* p = kv_list_find(target->params, name, (int)vsp_strlen(name));
    if (!p) return nullptr;
    if (length) *length = p->value_len;
    return p->value;
}

// A null part starts the walk, a null result ends it.
vssp_content* vssp_next_content(vssp_packet* packet, vssp_content* part) {
    if (!packet) return nullptr;
    return part ? part->next : packet->parts;
}

const char* vssp_content_type(vssp_content* part) { return part ? part->type : nullptr; }

// Go by the length: the data has no terminator of its own. A part without data gives null and 0.
const char* vssp_content_data(vssp_content* part, int* length) {
    if (!part) return nullptr;
    if (length) *length = part->length;
    return part->data;
}

vssp_auth* vssp_get_auth(vssp_packet* packet) { return packet ? &packet->auth : nullptr; }
