/*
 * Builds and parses the text messages of the speech protocol: a parameter line, optionally
 * followed by typed content parts between boundary lines. Callers create a packet, fill it with
 * vssp_set_param or vssp_set_content_data and serialise it with vssp_packet_build;
 * vssp_packet_parse does the reverse. Parameters live in a fixed-capacity kv_list whose pairs
 * point into one shared arena, so removing a pair moves the others. The auth record travels as the
 * "key" parameter, enciphered and Base64 coded. Packets own their parts, lists and reason text,
 * except for borrowed content data, and vssp_release_packet frees them together.
 */
#include "speech/vsc/vssp.h"

#include <md5.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "speech/vsc/logger.h"
#include "speech/vsc/vsp_port.h"

const char* const vssp_reserved_names[14] = {"ver", "sub", "ret", "sts", "rsn", "key", "cmd",
                                             "ssm", "ent", "aue", "auf", "udn", "eid", "clr"};

// Compares without regard to case and skips null entries, so a table may have holes. A result of
// -1 covers both an unknown name and a null argument.
int vsp_table_index(const char* const* table, int count, const char* name) {
    if (!table || !name) return -1;
    for (int i = 0; i < count; ++i)
        if (table[i] && vsp_stricmp(table[i], name) == 0) return i;
    return -1;
}

// ---- parameter lists -------------------------------------------------------

kv_list* kv_list_new(int max, int arena_size) {
    // Neither capacity grows later: kv_list_add reports a full list or arena instead of
    // reallocating, which keeps arena pointers valid until a pair is removed or the list is
    // cleared.
    if (max <= 0 || arena_size <= 0) return nullptr;
    auto* list = static_cast<kv_list*>(calloc(1, sizeof(kv_list)));
    if (!list) return nullptr;
    list->pairs = static_cast<kv_pair*>(calloc((size_t)max, sizeof(kv_pair)));
    list->arena = static_cast<char*>(malloc((size_t)arena_size));
    // One test covers both allocations; free accepts the null one, so the cleanup needs no
    // separate cases.
    if (!list->pairs || !list->arena) {
        free(list->pairs);
        free(list->arena);
        free(list);
        return nullptr;
    }
    list->max = max;
    list->arena_size = arena_size;
    return list;
}

void kv_list_release(kv_list* list) {
    if (!list) return;
    free(list->pairs);
    free(list->arena);
    free(list);
}

// Appends without looking for an existing pair of the same name; a caller that wants unique names
// removes the old pair first, as vssp_set_param does. With by_ref only the pointers are stored, so
// the caller's text must outlive the pair. Otherwise name and value are copied back to back into
// the arena without terminators, so they must be read by length.
int kv_list_add(kv_list* list, const char* name, int name_len, const char* value, int value_len, int by_ref) {
    if (!list) return VSP_ERR_NULL_HANDLE;
    if (list->count >= list->max) return VSP_ERR_LIST_FULL;
    if (name_len < 0 || value_len < 0) return VSP_ERR_INVALID_PARA;
    kv_pair& p = list->pairs[list->count];
    if (by_ref) {
        p = {name, name_len, value, value_len, 1};
    } else {
        // The comparison is strict, so one arena byte stays free. With an arena of 16 and 10 used,
        // a pair of 3 + 2 bytes fits (15), while 3 + 3 is refused (16).
        if (name_len + value_len + list->used >= list->arena_size) return VSP_ERR_NO_ENOUGH_BUFFER;
        char* at = list->arena + list->used;
        vsp_memcpy(at, name, name_len);
        vsp_memcpy(at + name_len, value, value_len);
        p = {at, name_len, at + name_len, value_len, 0};
        list->used += name_len + value_len;
    }
    ++list->count;
    return 0;
}

// Returns the pair that slid into the freed slot, or null when the last pair was removed. Pair
// pointers taken earlier now show a later pair or a dead slot, and name or value pointers into the
// arena may show moved bytes, so callers must fetch them again.
kv_pair* kv_list_remove_node(kv_list* list, kv_pair* pair) {
    if (!list || !pair) return nullptr;
    int index = (int)(pair - list->pairs);
    if (index < 0 || index >= list->count) return nullptr;
    if (!pair->by_ref) {
        // Close the gap in the arena and move the later pairs' pointers down.
        char* start = const_cast<char*>(pair->name);
        // Name and value are adjacent, so one gap covers both. Removing "ver" with "VSSP 0.9"
        // closes 3 + 8 = 11 bytes, and a following copied pair moves from offset 11 to offset 0.
        int gap = pair->name_len + pair->value_len;
        char* end = start + gap;
        int tail = (int)(list->arena + list->used - end);
        vsp_memmove(start, end, tail);
        list->used -= gap;
        for (int i = 0; i < list->count; ++i) {
            kv_pair& q = list->pairs[i];
            // Referenced pairs point outside the arena and must not be shifted.
            if (i == index || q.by_ref) continue;
            if (q.name >= end) {
                q.name -= gap;
                q.value -= gap;
            }
        }
    }
    for (int i = index; i + 1 < list->count; ++i) list->pairs[i] = list->pairs[i + 1];
    --list->count;
    return index < list->count ? &list->pairs[index] : nullptr;
}

// Matches exact bytes and length, case included, and returns the first hit. Names in the arena
// have no terminator, which is why the length is compared first.
kv_pair* kv_list_find(kv_list* list, const char* name, int name_len) {
    if (!list || !name) return nullptr;
    for (int i = 0; i < list->count; ++i) {
        kv_pair& p = list->pairs[i];
        if (p.name_len == name_len && vsp_memcmp(p.name, name, name_len) == 0) return &p;
    }
    return nullptr;
}

int kv_list_remove(kv_list* list, const char* name, int name_len) {
    if (!list) return VSP_ERR_NULL_HANDLE;
    kv_pair* p = kv_list_find(list, name, name_len);
    if (!p) return VSP_ERR_NOT_FOUND;
    kv_list_remove_node(list, p);
    return 0;
}

kv_pair* kv_list_first(kv_list* list) { return (list && list->count > 0) ? list->pairs : nullptr; }

// Steps by array index, so the pair must belong to this list. After removing a pair during a walk,
// continue with the result of kv_list_remove_node, since stepping from the old pointer would skip
// the pair that moved into its slot.
kv_pair* kv_list_next(kv_list* list, kv_pair* pair) {
    if (!list || !pair) return nullptr;
    int index = (int)(pair - list->pairs) + 1;
    return index < list->count ? &list->pairs[index] : nullptr;
}

const char* kv_list_key(kv_pair* pair, int* len) {
    if (!pair) return nullptr;
    if (len) *len = pair->name_len;
    return pair->name;
}

const char* kv_list_value(kv_pair* pair, int* len) {
    if (!pair) return nullptr;
    if (len) *len = pair->value_len;
    return pair->value;
}

// Keeps both blocks for reuse. Text pointers obtained before the call will be overwritten by later
// additions.
void kv_list_clear(kv_list* list) {
    if (!list) return;
    list->count = 0;
    list->used = 0;
}

// ---- codings ---------------------------------------------------------------

namespace {

const char kHex[] = "0123456789ABCDEF";
// The value for 62 is '^' where the usual alphabet has '+'. The coded text goes into the parameter
// line without further escaping, and url_decode would turn a '+' into a space. b64_value must stay
// the exact inverse of this table.
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789^/";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int b64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '^') return 62;
    if (c == '/') return 63;
    return -1;
}

// Tests ASCII ranges only, so the result does not depend on the locale and bytes from 128 up get
// escaped.
bool is_alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// On entry room is the size of out, terminator included; on success it becomes the length without
// the terminator. "a b/" becomes "a+b%2F", 6 characters, and so needs a room of 7. On failure room
// is unchanged, but out may hold an unterminated beginning.
char* url_encode(const char* text, int length, char* out, int* room) {
    if (!text || !out || !room || length < 0) return nullptr;
    int o = 0;
    for (int i = 0; i < length; ++i) {
        // The unsigned type matters: with a signed char, bytes from 128 up would give a negative
        // index into kHex.
        auto c = (unsigned char)text[i];
        int need = (is_alnum(c) || c == ' ') ? 1 : 3;
        if (o + need + 1 > *room) return nullptr;
        if (is_alnum(c)) {
            out[o++] = (char)c;
        } else if (c == ' ') {
            out[o++] = '+';
        } else {
            out[o++] = '%';
            out[o++] = kHex[c >> 4];
            out[o++] = kHex[c & 15];
        }
    }
    if (o + 1 > *room) return nullptr;
    out[o] = '\0';
    *room = o;
    return out;
}

// Inverse of url_encode with the same use of room: "%41" gives 4 * 16 + 1 = 65, the letter A. The
// result may contain zero bytes, so callers go by the returned length.
char* url_decode(const char* text, int length, char* out, int* room) {
    if (!text || !out || !room || length < 0) return nullptr;
    int o = 0;
    for (int i = 0; i < length;) {
        char c = text[i];
        // A '%' with fewer than two characters after it is not an escape and is copied as it
        // stands, which also keeps the two reads below inside the text.
        if (c == '%' && length - i >= 3) {
            int h = hex_value(text[i + 1]), l = hex_value(text[i + 2]);
            i += 3;
            if (h < 0 || l < 0) continue;  // "%" and two non-hex characters are dropped
            if (o + 2 > *room) return nullptr;
            out[o++] = (char)(h * 16 + l);
            continue;
        }
        if (o + 2 > *room) return nullptr;
        out[o++] = c == '+' ? ' ' : c;
        ++i;
    }
    out[o] = '\0';
    *room = o;
    return out;
}

char* vsp_base64_encode(const void* data, int length, char* out, int* room) {
    if (!data || !out || !room || length < 0) return nullptr;
    // Each started group of three bytes gives four characters, plus the terminator: 5 bytes need
    // (5 + 2) / 3 * 4 + 1 = 9. Checking once here lets the loop write without further tests.
    int need = (length + 2) / 3 * 4 + 1;
    if (need > *room) return nullptr;
    auto* s = static_cast<const unsigned char*>(data);
    int o = 0;
    for (int i = 0; i < length; i += 3) {
        // Packs up to three bytes into 24 bits and cuts them into four groups of 6. A single "M"
        // (77) gives 19 and 16, so the output is "TQ==", with '=' for the absent bytes.
        uint32_t v = (uint32_t)s[i] << 16;
        if (i + 1 < length) v |= (uint32_t)s[i + 1] << 8;
        if (i + 2 < length) v |= s[i + 2];
        out[o++] = kB64[(v >> 18) & 63];
        out[o++] = kB64[(v >> 12) & 63];
        out[o++] = i + 1 < length ? kB64[(v >> 6) & 63] : '=';
        out[o++] = i + 2 < length ? kB64[v & 63] : '=';
    }
    out[o] = '\0';
    *room = o;
    return out;
}

// Writes raw bytes with no terminator; room goes in as the capacity and comes back as the byte
// count. Trailing '=' signs are cut first, and leftover bits that do not fill a byte are dropped.
char* vsp_base64_decode(const char* text, int length, void* out, int* room) {
    if (!text || !out || !room || length < 0) return nullptr;
    while (length > 0 && text[length - 1] == '=') --length;
    auto* d = static_cast<unsigned char*>(out);
    int o = 0;
    uint32_t acc = 0;
    int bits = 0;
    for (int i = 0; i < length; ++i) {
        int v = b64_value(text[i]);
        // Characters outside the alphabet (line breaks and the like) are skipped.
        if (v < 0) continue;
        // Older bits may run off the top of acc, because only the lowest bits still waiting are
        // used, and these never exceed 12. For "TW" acc is 19 * 64 + 22 = 1238 with 12 bits;
        // shifting by 4 yields 77, and 4 bits remain for the next character.
        acc = (acc << 6) | (uint32_t)v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            if (o >= *room) return nullptr;
            d[o++] = (unsigned char)((acc >> bits) & 0xFF);
        }
    }
    *room = o;
    return static_cast<char*>(out);
}

// Enciphers two words in place with a key of four words. Unsigned wraparound is part of the
// arithmetic, so the types must not become signed or wider.
void tea_encipher(uint32_t* v, const uint32_t* k) {
    uint32_t y = v[0], z = v[1], sum = 0;
    const uint32_t delta = 0x9E3779B9;
    for (int n = 0; n < 32; ++n) {
        sum += delta;
        y += ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
        z += ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
    }
    v[0] = y;
    v[1] = z;
}

void tea_decipher(uint32_t* v, const uint32_t* k) {
    // The starting sum is what the enciphering loop ends with, 32 * 0x9E3779B9 cut to 32 bits.
    // Each round undoes z before y, the reverse of tea_encipher; changing the round count on one
    // side means changing this value too.
    uint32_t y = v[0], z = v[1], sum = 0xC6EF3720;
    const uint32_t delta = 0x9E3779B9;
    for (int n = 0; n < 32; ++n) {
        z -= ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
        y -= ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
        sum -= delta;
    }
    v[0] = y;
    v[1] = z;
}

// Needs 33 bytes in out: two lower-case hex digits for each of the 16 digest bytes, plus the
// terminator. Null data is accepted only with a length of 0.
char* vsp_md5_hex(const void* data, int length, char* out, int size) {
    if (!out || size < 33 || length < 0 || (!data && length > 0)) return nullptr;
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, static_cast<const uint8_t*>(data), (size_t)length);
    uint8_t digest[16];
    MD5Final(digest, &ctx);
    static const char lower[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = lower[digest[i] >> 4];
        out[2 * i + 1] = lower[digest[i] & 15];
    }
    out[32] = '\0';
    return out;
}

// ---- auth record -------------------------------------------------------------

vssp_auth* vssp_new_auth() { return static_cast<vssp_auth*>(calloc(1, sizeof(vssp_auth))); }

// field16 is the one member with its own heap block, so it goes first; the other fields lie inside
// the record.
void vssp_release_auth(vssp_auth* auth) {
    if (!auth) return;
    free(auth->field16);
    free(auth);
}

// Replaces target with a deep copy of source, but a non-empty field4 already set in target
// survives. With drop_first, field1 is cleared in the copy along with its flag bit.
static int copy_auth_into(vssp_auth* target, const vssp_auth* source, int drop_first) {
    char keep4[9];
    bool has4 = (target->flag & VSSP_AUTH_FIELD4) && target->field4[0];
    if (has4) vsp_strlcpy(keep4, target->field4, sizeof keep4);
    // The long text is duplicated before target is touched, so a failed allocation leaves target
    // as it was.
    char* ext = nullptr;
    if (source->field16) {
        size_t n = vsp_strlen(source->field16);
        ext = static_cast<char*>(malloc(n + 1));
        if (!ext) return VSP_ERR_NO_ENOUGH_BUFFER;
        vsp_memcpy(ext, source->field16, (int)n + 1);
    }
    free(target->field16);
    vsp_memcpy(target, source, (int)sizeof(vssp_auth));
    // The block copy has just put source's own pointer here. It must be replaced, or both records
    // would free the same memory.
    target->field16 = ext;
    if (drop_first) {
        target->flag &= (uint16_t)~VSSP_AUTH_FIELD1;
        target->field1[0] = '\0';
    }
    if (has4) {
        vsp_strlcpy(target->field4, keep4, sizeof target->field4);
        target->flag |= VSSP_AUTH_FIELD4;
    }
    return 0;
}

int vssp_copy_auth(vssp_auth* target, const vssp_auth* source) {
    if (!target || !source) return VSP_ERR_NULL_HANDLE;
    if (target == source) return 0;
    return copy_auth_into(target, source, 0);
}

// Takes exactly one field bit; a combination of bits falls through to the default and is refused.
// The flag bit is set only after the value is stored, because vssp_build_auth_param sends just the
// fields whose bits are set.
int vssp_set_auth_field(vssp_auth* auth, int bit, const char* value) {
    if (!auth || !value) return VSP_ERR_NULL_HANDLE;
    switch (bit) {
        case VSSP_AUTH_FIELD1: vsp_strlcpy(auth->field1, value, sizeof auth->field1); break;
        case VSSP_AUTH_FIELD2: vsp_strlcpy(auth->field2, value, sizeof auth->field2); break;
        case VSSP_AUTH_FIELD4: vsp_strlcpy(auth->field4, value, sizeof auth->field4); break;
        case VSSP_AUTH_FIELD8: vsp_strlcpy(auth->field8, value, sizeof auth->field8); break;
        case VSSP_AUTH_FIELD16: {
            size_t n = vsp_strlen(value);
            // On failure realloc leaves the old block alive, so field16 is assigned only after the
            // check and keeps its former text.
            char* text = static_cast<char*>(realloc(auth->field16, n + 1));
            if (!text) return VSP_ERR_NO_ENOUGH_BUFFER;
            vsp_memcpy(text, value, (int)n + 1);
            auth->field16 = text;
            break;
        }
        default: return VSP_ERR_INVALID_PARA_VALUE;
    }
    auth->flag |= (uint16_t)bit;
    return 0;
}

// Hands out a pointer into the record, not a copy, so it ends with the record, and for field16
// with the next set. The flag is not consulted: a field that was never set in a fresh record reads
// as an empty string.
int vssp_get_auth_field(const vssp_auth* auth, int bit, const char** out) {
    if (!auth || !out) return VSP_ERR_NULL_HANDLE;
    switch (bit) {
        case VSSP_AUTH_FIELD1: *out = auth->field1; break;
        case VSSP_AUTH_FIELD2: *out = auth->field2; break;
        case VSSP_AUTH_FIELD4: *out = auth->field4; break;
        case VSSP_AUTH_FIELD8: *out = auth->field8; break;
        case VSSP_AUTH_FIELD16: *out = auth->field16 ? auth->field16 : ""; break;
        default: return VSP_ERR_INVALID_PARA_VALUE;
    }
    return 0;
}

// Forms four little-endian words from overlapping windows of the opening: characters 0 to 3, 1 to
// 4, 2 to 5 and 3 to 6. Exactly the seven characters of "&key=xx" are read.
static void auth_key(const char* opening, uint32_t* key) {
    auto* s = reinterpret_cast<const unsigned char*>(opening);
    for (int i = 0; i < 4; ++i)
        key[i] = (uint32_t)s[i] | (uint32_t)s[i + 1] << 8 | (uint32_t)s[i + 2] << 16 | (uint32_t)s[i + 3] << 24;
}

// Works in place on separate groups of 8 bytes, read and written as little-endian words so that
// the result is the same on any host. A tail shorter than 8 stays untouched: with 20 bytes, groups
// start at 0 and 8 and the last 4 are left alone.
static void crypt_block(unsigned char* block, int length, const uint32_t* key, bool encipher) {
    for (int i = 0; i + 8 <= length; i += 8) {
        uint32_t v[2];
        for (int w = 0; w < 2; ++w) {
            const unsigned char* b = block + i + 4 * w;
            v[w] = (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
        }
        if (encipher)
            tea_encipher(v, key);
        else
            tea_decipher(v, key);
        for (int w = 0; w < 2; ++w) {
            unsigned char* b = block + i + 4 * w;
            b[0] = (unsigned char)v[w];
            b[1] = (unsigned char)(v[w] >> 8);
            b[2] = (unsigned char)(v[w] >> 16);
            b[3] = (unsigned char)(v[w] >> 24);
        }
    }
}

// Fills a fixed-width slot without a terminator: "abc" in a width of 8 becomes five spaces and
// "abc". A longer value keeps its first width bytes. take_field strips the leading spaces again,
// so spaces at the start of a value do not survive the trip.
static void right_align(unsigned char* at, int width, const char* value) {
    int n = (int)vsp_strlen(value);
    if (n > width) n = width;
    vsp_memset(at, ' ', width - n);
    vsp_memcpy(at + width - n, value, n);
}

// Writes "&key=", two hex digits of flags, then the Base64 text of the enciphered fields. On entry
// room is the size of out; on success it is the length without the terminator. With no flags set
// the result is just "&key=00".
int vssp_build_auth_param(const vssp_auth* auth, char* out, int* room) {
    if (!auth || !out || !room) return VSP_ERR_NULL_HANDLE;
    uint16_t flag = auth->flag;
    int ext_len = (flag & VSSP_AUTH_FIELD16) && auth->field16 ? (int)vsp_strlen(auth->field16) : 0;
    // Rounds the long text up to a multiple of 8, for example 10 to 16. The other slots are 32 or
    // 8 wide, so L is always a multiple of 8 and crypt_block leaves no byte unprocessed.
    int ext_round = (ext_len + 7) / 8 * 8;
    int L = ((flag & 1) ? 32 : 0) + ((flag & 2) ? 32 : 0) + ((flag & 4) ? 8 : 0) + ((flag & 8) ? 8 : 0) +
            ((flag & 16) ? ext_round : 0);
    // The opening "&key=xx", the Base64 text and the terminator must all fit.
    int need = 7 + (L + 2) / 3 * 4 + 1;
    if (need > *room) return VSP_ERR_NO_ENOUGH_BUFFER;
    snprintf(out, (size_t)*room, "&%s=%02x", "key", flag & 0xFF);
    int o = 7;
    if (L > 0) {
        uint32_t key[4];
        // The key is read from the opening just written to out, so the snprintf must come first.
        // vssp_parse_auth_param rebuilds the same opening from the two digits.
        auth_key(out, key);
        // The zero fill doubles as padding after the long text; the parser stops at the first zero
        // byte. Slots follow in ascending bit order, which the parser relies on because their
        // positions are not sent.
        std::string block((size_t)L, '\0');
        auto* b = reinterpret_cast<unsigned char*>(block.data());
        int at = 0;
        if (flag & 1) right_align(b + at, 32, auth->field1), at += 32;
        if (flag & 2) right_align(b + at, 32, auth->field2), at += 32;
        if (flag & 4) right_align(b + at, 8, auth->field4), at += 8;
        if (flag & 8) right_align(b + at, 8, auth->field8), at += 8;
        if (flag & 16) vsp_memcpy(b + at, auth->field16 ? auth->field16 : "", ext_len);
        crypt_block(b, L, key, true);
        int r = *room - o;
        if (!vsp_base64_encode(b, L, out + o, &r)) return VSP_ERR_NO_ENOUGH_BUFFER;
        o += r;
    }
    out[o] = '\0';
    *room = o;
    return 0;
}

static void take_field(const unsigned char* at, int width, char* out, int out_size) {
    int i = 0;
    while (i < width && at[i] == ' ') ++i;
    int n = 0;
    while (i < width && at[i] && n < out_size - 1) out[n++] = (char)at[i++];
    out[n] = '\0';
}

// Expects the value of the "key" parameter, that is, two flag digits followed by Base64 text.
// Fields whose flag is clear are left as they were, so pass a zeroed record for a clean result.
int vssp_parse_auth_param(const char* text, int length, vssp_auth* auth) {
    if (!text || !auth || length < 2) return -1;
    char hex[3] = {text[0], text[1], '\0'};
    int flag = (int)vsp_strtol(hex, nullptr, 16);
    char opening[8];
    // Uses the digits exactly as received rather than reformatting the number, since "0A" and "0a"
    // give different keys.
    snprintf(opening, sizeof opening, "&key=%c%c", text[0], text[1]);
    uint32_t key[4];
    auth_key(opening, key);
    std::string block((size_t)length, '\0');
    int n = length;
    if (!vsp_base64_decode(text + 2, length - 2, block.data(), &n)) return -1;
    auto* b = reinterpret_cast<unsigned char*>(block.data());
    crypt_block(b, n, key, false);
    auth->flag = (uint16_t)flag;
    int at = 0;
    // A slot is taken only when all its bytes are present, so at never passes n and the rest
    // computed for the long text cannot be negative.
    if ((flag & 1) && n - at >= 32) take_field(b + at, 32, auth->field1, sizeof auth->field1), at += 32;
    if ((flag & 2) && n - at >= 32) take_field(b + at, 32, auth->field2, sizeof auth->field2), at += 32;
    if ((flag & 4) && n - at >= 8) take_field(b + at, 8, auth->field4, sizeof auth->field4), at += 8;
    if ((flag & 8) && n - at >= 8) take_field(b + at, 8, auth->field8, sizeof auth->field8), at += 8;
    if (flag & 16) {
        int rest = n - at;
        char* ext = static_cast<char*>(malloc((size_t)rest + 1));
        if (!ext) return VSP_ERR_NO_ENOUGH_BUFFER;
        int k = 0;
        for (int i = 0; i < rest && b[at + i]; ++i) ext[k++] = (char)b[at + i];
        ext[k] = '\0';
        free(auth->field16);
        auth->field16 = ext;
    }
    return 0;
}

// ---- packets ---------------------------------------------------------------

static void init_part(vssp_content* part, const char* type, const char* encoding) {
    vsp_memset(part, 0, sizeof *part);
    vsp_strlcpy(part->type, type ? type : "", VSSP_TYPE_LEN);
    vsp_strlcpy(part->encoding, encoding ? encoding : "", VSSP_ENCODING_LEN);
    part->state = -1;
}

static void free_part_contents(vssp_content* part) {
    kv_list_release(part->params);
    part->params = nullptr;
    if (!part->borrowed) free(part->data);
    part->data = nullptr;
}

static bool encode_into(const char* text, int length, char* out, int room) {
    int r = room;
    return url_encode(text, length, out, &r) != nullptr;
}

// With a sub the packet is a request; without one vssp_packet_build writes it as a response with
// ret. A sub that does not fit after encoding is treated as absent. The caller keeps its auth
// record, as the packet gets its own copy.
vssp_packet* vssp_new_packet(const char* sub, const vssp_auth* auth, int drop_first_field) {
    auto* p = static_cast<vssp_packet*>(calloc(1, sizeof(vssp_packet)));
    if (!p) return nullptr;
    // Stored in encoded form, "VSSP+0%2E9", because vssp_packet_build writes the version to the
    // line unchanged.
    encode_into("VSSP 0.9", 8, p->version, VSSP_VERSION_LEN);
    if (sub && !encode_into(sub, (int)vsp_strlen(sub), p->sub, VSSP_SUB_LEN)) p->sub[0] = '\0';
    init_part(&p->param_part, "text/plain", nullptr);
    if (auth && copy_auth_into(&p->auth, auth, drop_first_field) != 0) {
        free(p);
        return nullptr;
    }
    return p;
}

// Also ends every pointer obtained from the packet: parts, parameter values and the auth record.
// Borrowed data stays with its owner.
int vssp_release_packet(vssp_packet* packet) {
    if (!packet) return VSP_ERR_NULL_HANDLE;
    free_part_contents(&packet->param_part);
    vssp_content* part = packet->parts;
    while (part) {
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

// Adds the part at the front of the list, so parts are sent newest first. The parser adds at the
// front too, so a receiver walking the list gets them in the order they were created.
vssp_content* vssp_new_content(vssp_packet* packet, const char* type, const char* encoding) {
    if (!packet) return nullptr;
    auto* part = static_cast<vssp_content*>(malloc(sizeof(vssp_content)));
    if (!part) return nullptr;
    init_part(part, type, encoding);
    // A packet gets its boundary with its first part. With this value the separator line reads
    // "----" and the closing line "------".
    if (!packet->parts) vsp_strlcpy(packet->boundary, "--", VSSP_BOUNDARY_LEN);
    part->next = packet->parts;
    packet->parts = part;
    return part;
}

// With borrow the caller must keep data alive until the part is released or given other data. A
// repeated call replaces the content; the copy is made before the old block is freed, so a failed
// allocation changes nothing.
int vssp_set_content_data(vssp_content* part, const void* data, int length, int borrow) {
    if (!part || part->state == 0 || !data || length <= 0) return VSP_ERR_NULL_HANDLE;
    char* copy = nullptr;
    if (!borrow) {
        copy = static_cast<char*>(malloc((size_t)length));
        if (!copy) return VSP_ERR_NO_ENOUGH_BUFFER;
        vsp_memcpy(copy, data, length);
    }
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

// Without a part, names beginning with sub, ret, rsn or use_short go to packet members instead of
// the list; everything else becomes a URL-encoded pair in the packet's own list. With a part, all
// names become pairs of that part.
int vssp_set_param(vssp_packet* packet, const char* name, const char* value, int value_len, vssp_content* part) {
    if (!packet) return VSP_ERR_NULL_HANDLE;
    if (!name || !value) return VSP_ERR_INVALID_PARA;
    if (value_len <= 0) return VSP_ERR_INVALID_PARA_VALUE;
    // Secret values stay out of the log.
    static const char* const secret[] = {"pwd", "usr", "uid", "key"};
    bool hide = vsp_table_index(secret, 4, name) >= 0;
    // The value need not be terminated, so the precision bounds what is printed.
    logger_debug("vssp_set_param| name = %s, val =%.*s", name, hide ? 3 : value_len, hide ? "***" : value);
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
            // In the worst case each byte becomes three characters, so 4 bytes need 13 with the
            // terminator, and the encoding below cannot run out of room.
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
    // Removing the old pair first makes a repeated name replace its value instead of appearing
    // twice. The new pair goes to the end of the list. The lookup must use the encoded name,
    // because that is the stored form.
    kv_list_remove(target->params, enc_name, name_room);
    int ret = kv_list_add(target->params, enc_name, name_room, enc_value.data(), value_room, 0);
    if (ret != 0) return ret;
    target->state = 0;
    return 0;
}

// Returns a pointer into the list, not terminated, so use length. Pairs stored by vssp_set_param
// are in encoded form, so the name must match that form and the value comes back encoded; in a
// parsed packet both are decoded. For use_short the result is the address of the flag itself, not
// text.
const char* vssp_get_param(vssp_packet* packet, const char* name, int* length, vssp_content* part) {
    if (!packet || !name) return nullptr;
    if (vsp_strcmp(name, "use_short") == 0) {
        if (length) *length = 4;
        return reinterpret_cast<const char*>(&packet->use_short);
    }
    vssp_content* target = part ? part : &packet->param_part;
    kv_pair* p = kv_list_find(target->params, name, (int)vsp_strlen(name));
    if (!p) return nullptr;
    if (length) *length = p->value_len;
    return p->value;
}

vssp_content* vssp_next_content(vssp_packet* packet, vssp_content* part) {
    if (!packet) return nullptr;
    return part ? part->next : packet->parts;
}

const char* vssp_content_type(vssp_content* part) { return part ? part->type : nullptr; }

// The bytes are not terminated. In a parsed packet they point into the text given to
// vssp_packet_parse, so that text must still exist. A part holding parameters returns null.
const char* vssp_content_data(vssp_content* part, int* length) {
    if (!part) return nullptr;
    if (length) *length = part->length;
    return part->data;
}

vssp_auth* vssp_get_auth(vssp_packet* packet) { return packet ? &packet->auth : nullptr; }

// ---- building ----------------------------------------------------------------

namespace {

struct out_buf {
    char* data;
    int room;
    int used = 0;
    bool short_of_room = false;

    void put(const char* s, int n) {
        // Once one piece does not fit, everything after it is dropped as well. Callers can
        // therefore chain puts and test short_of_room once at the end, with no risk of a later
        // short piece landing after a gap.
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
        char digits[24];
        int n = snprintf(digits, sizeof digits, "%ld", v);
        put(digits, n);
    }
};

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

// On entry size is the room in buffer, on success the bytes written. With sub "abc" and no auth
// fields or parameters the message is "ver=VSSP+0%2E9&sub=abc&key=00", 29 bytes. The order ver,
// then sub or ret, then rsn is required by vssp_packet_parse.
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
        line_buf.assign((size_t)room + 1, '\0');
        out_buf line{line_buf.data(), room};
        line.put("ver=");
        line.put(packet->version);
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
                // A part that was given neither data nor parameters makes the whole build fail.
                if (!part->params || part->params->count == 0) return VSP_ERR_NO_DATA;
                std::string tmp(KV_LIST_ARENA * 2 + KV_LIST_PAIRS * 2, '\0');
                out_buf pb{tmp.data(), (int)tmp.size()};
                put_params(pb, part->params, false);
                body.assign(tmp.data(), (size_t)pb.used);
            }
            // This CRLF belongs to the separator and is not counted in the stated length; the
            // parser steps over it after the body.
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
    // The terminator is a courtesy: a message that fills the buffer exactly succeeds without one,
    // so callers must go by size.
    if (out.used < *size) buffer[out.used] = '\0';
    *size = out.used;
    return 0;
}

// ---- parsing -----------------------------------------------------------------

namespace {

struct cursor {
    const char* p;
    const char* end;
    int left() const { return (int)(end - p); }
};

// Finds CRLF at or after c.p; returns its position or null.
const char* find_crlf(const char* p, const char* end) {
    for (; p + 1 < end; ++p)
        if (p[0] == '\r' && p[1] == '\n') return p;
    return nullptr;
}

bool line_equals(const char* line, const char* line_end, const char* text) {
    int n = (int)vsp_strlen(text);
    return line_end - line == n && vsp_memcmp(line, text, n) == 0;
}

// Header names match in any case, but the whole name must match, so a longer name that merely
// starts with "CL" is not taken for it.
bool name_is(const char* name, int len, const char* full) {
    return (int)vsp_strlen(full) == len && vsp_strnicmp(name, full, len) == 0;
}

// Reads "name: value" lines up to the empty line; c ends after CRLF CRLF.
int parse_content_head(cursor& c, vssp_content* part) {
    // Marks the length as not stated, so the caller can tell a missing length line from a length
    // of 0.
    part->length = -1;
    for (;;) {
        const char* eol = find_crlf(c.p, c.end);
        if (!eol) return VSP_ERR_INVALID_DATA;
        if (eol == c.p) {
            c.p = eol + 2;
            return 0;
        }
        // Splits at the first colon, so the value may contain more of them. Lines with unknown
        // names are skipped, while a line without a colon fails the head.
        const char* colon = static_cast<const char*>(vsp_memchr(c.p, ':', (int)(eol - c.p)));
        if (!colon) return VSP_ERR_INVALID_DATA;
        int nl = (int)(colon - c.p);
        std::string value(colon + 1, eol);
        size_t first = value.find_first_not_of(' ');
        value = first == std::string::npos ? std::string() : value.substr(first);
        if (name_is(c.p, nl, "Content-Length") || name_is(c.p, nl, "CL")) {
            const char* digits_end = nullptr;
            long v = vsp_strtol(value.c_str(), &digits_end, 10);
            if (digits_end == value.c_str() || v < 0) return VSP_ERR_INVALID_DATA;
            part->length = (int)v;
        } else if (name_is(c.p, nl, "Content-Type") || name_is(c.p, nl, "CT")) {
            vsp_strlcpy(part->type, value.c_str(), VSSP_TYPE_LEN);
        } else if (name_is(c.p, nl, "Content-Encoding") || name_is(c.p, nl, "CE")) {
            vsp_strlcpy(part->encoding, value.c_str(), VSSP_ENCODING_LEN);
        }
        c.p = eol + 2;
    }
}

// Decodes each "name=value" piece and copies it into the list. Splitting comes before decoding, so
// an escaped '&' or '=' stays inside its value. A trailing '&' is accepted, but an empty piece in
// the middle has no '=' and fails.
int split_params(const char* line, int length, kv_list* list) {
    std::string name(VSSP_NAME_MAX, '\0'), value(VSSP_VALUE_MAX, '\0');
    int pos = 0;
    while (pos < length) {
        int end = pos;
        while (end < length && line[end] != '&') ++end;
        // Only the first '=' separates, so the '=' padding at the end of a Base64 key stays in the
        // value.
        const char* eq = static_cast<const char*>(vsp_memchr(line + pos, '=', end - pos));
        if (!eq) return VSP_ERR_NO_ENOUGH_BUFFER;
        int nr = VSSP_NAME_MAX, vr = VSSP_VALUE_MAX;
        if (!url_decode(line + pos, (int)(eq - line - pos), name.data(), &nr)) return VSP_ERR_NO_ENOUGH_BUFFER;
        if (!url_decode(eq + 1, (int)(line + end - eq - 1), value.data(), &vr)) return VSP_ERR_NO_ENOUGH_BUFFER;
        int ret = kv_list_add(list, name.data(), nr, value.data(), vr, 0);
        if (ret != 0) return ret;
        pos = end + 1;
    }
    return 0;
}

// Accepts null, so the result of kv_list_next can be tested directly.
bool pair_is(kv_pair* p, const char* name) {
    return p && p->name_len == (int)vsp_strlen(name) && vsp_memcmp(p->name, name, p->name_len) == 0;
}

vssp_packet* parse_fail(vssp_packet* packet) {
    vssp_release_packet(packet);
    return nullptr;
}

}  // namespace

// Returns a packet to be freed with vssp_release_packet, or null for a malformed message. Part
// data is borrowed from text, which must outlive the packet. The record behind auth_out lies
// inside the packet, so use it only when a packet was returned. A null or empty boundary means the
// text is a bare parameter line.
vssp_packet* vssp_packet_parse(const char* text, int length, const char* boundary, vssp_auth** auth_out) {
    if (!text || length <= 0) return nullptr;
    auto* packet = static_cast<vssp_packet*>(calloc(1, sizeof(vssp_packet)));
    if (!packet) return nullptr;
    init_part(&packet->param_part, "text/plain", nullptr);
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
        // Serves only to move the cursor past the first head. The parameter line is delimited by
        // its CRLF, which works because the encoding leaves no raw line break inside a value.
        vssp_content head;
        init_part(&head, nullptr, nullptr);
        int ret = parse_content_head(c, &head);
        if (ret != 0) {
            logger_warning("vssp_packet_parse parse first content head failed with ret %d", ret);
            return parse_fail(packet);
        }
        line_start = c.p;
        line_end = find_crlf(c.p, c.end);
        if (!line_end) line_end = c.end;
        // Steps over the line break so that the loop further down starts right at a separator.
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
    // The comparison is with the decoded text: "VSSP+0%2E9" on the wire is the 8 characters "VSSP
    // 0.9" here.
    if (!pair_is(first, "ver") || first->value_len != 8 || vsp_memcmp(first->value, "VSSP 0.9", 8) != 0) {
        logger_warning("vssp_packet_parse first param is not version or mismatch vssp version.");
        return parse_fail(packet);
    }
    vsp_strlcpy(packet->version, "0.9", VSSP_VERSION_LEN);
    // The removal moves the next pair into the first slot, so kv_list_first now yields the
    // parameter right after ver, which has to be sub or ret. That one stays in the list and can
    // still be read with vssp_get_param.
    kv_list_remove_node(list, first);
    kv_pair* second = kv_list_first(list);
    if (!second) {
        logger_warning("vssp_packet_parse no more params found.");
        return parse_fail(packet);
    }
    if (pair_is(second, "sub")) {
        int n = second->value_len < VSSP_SUB_LEN - 1 ? second->value_len : VSSP_SUB_LEN - 1;
        vsp_memcpy(packet->sub, second->value, n);
        packet->sub[n] = '\0';
    } else if (pair_is(second, "ret")) {
        std::string v(second->value, (size_t)second->value_len);
        packet->ret = vsp_atoi(v.c_str());
        // A reason is recognised only directly after ret. It is copied because the arena text has
        // no terminator and moves when the key pair is removed below.
        kv_pair* third = kv_list_next(list, second);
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
            // Takes the key out of the list once it has been handed to the auth record. The
            // removal shifts the pairs under p, so the walk ends here.
            kv_list_remove_node(list, p);
            break;
        }
    }
    if (auth_out) *auth_out = &packet->auth;
    if (!with_parts) return packet;

    const std::string closing = delim + "--";
    for (;;) {
        const char* eol = find_crlf(c.p, c.end);
        const char* stop = eol ? eol : c.end;
        // The closing line may end with the text instead of a CRLF, which is why stop is used; an
        // ordinary separator must have one. Whatever follows the closing line is ignored.
        if (line_equals(c.p, stop, closing.c_str())) return packet;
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
        init_part(part, nullptr, nullptr);
        // The part is linked in before its head is parsed, so that parse_fail also frees it on the
        // error paths below.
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
        part->data = const_cast<char*>(c.p);
        part->borrowed = 1;
        part->state = 1;
        c.p += part->length;
        // Steps over the CRLF in front of the next separator. The body is skipped by its stated
        // length, not by searching, so it may contain line breaks or even the boundary text.
        if (c.left() >= 2 && c.p[0] == '\r' && c.p[1] == '\n') c.p += 2;
    }
}
