/*
 * Stores the authentication fields of a packet and converts them to and from the enciphered "key"
 * parameter. A flag bit marks each field as present; building lays the marked fields out in bit
 * order, enciphers them with TEA and writes them as Base64 after two hex digits of flags, and
 * parsing reverses those steps. The cipher key comes from the parameter's own opening characters,
 * so both directions must form that opening identically. field16 is the one field on the heap,
 * owned by its vssp_auth.
 */
#include "speech/vsc/protocol/vssp_auth.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "speech/vsc/port/logger.h"
#include "speech/vsc/port/vsc_errors.h"
#include "speech/vsc/port/vsp_bytes.h"
#include "speech/vsc/port/vsp_port.h"
#include "speech/vsc/protocol/vssp_coding.h"

vssp_auth* vssp_new_auth() { return static_cast<vssp_auth*>(calloc(1, sizeof(vssp_auth))); }

void vssp_release_auth(vssp_auth* auth) {
    if (!auth) return;
    free(auth->field16);
    free(auth);
}

// Copies source over target, except that a non-empty field4 already in target survives. target
// must be initialised, because its flag is read and its field16 freed. The new field16 is
// allocated first, so a failed allocation leaves target unchanged.
int vssp_copy_auth_fields(vssp_auth* target, const vssp_auth* source, int drop_first) {
    char keep4[9];
    bool has4 = (target->flag & VSSP_AUTH_FIELD4) && target->field4[0];
    if (has4) vsp_strlcpy(keep4, target->field4, sizeof keep4);
    char* ext = nullptr;
    if (source->field16) {
        size_t n = vsp_strlen(source->field16);
        ext = static_cast<char*>(malloc(n + 1));
        if (!ext) return VSP_ERR_NO_ENOUGH_BUFFER;
        vsp_memcpy(ext, source->field16, (int)n + 1);
    }
    free(target->field16);
    vsp_memcpy(target, source, (int)sizeof(vssp_auth));
    // The struct copy has just put source's pointer here. Without this line both structs would own
    // the same text and it would be freed twice.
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
    return vssp_copy_auth_fields(target, source, 0);
}

// Sets one field per call; a combination of bits falls to the default case. An empty value still
// marks the field as present.
int vssp_set_auth_field(vssp_auth* auth, int bit, const char* value) {
    if (!auth || !value) return VSP_ERR_NULL_HANDLE;
    switch (bit) {
        case VSSP_AUTH_FIELD1: vsp_strlcpy(auth->field1, value, sizeof auth->field1); break;
        case VSSP_AUTH_FIELD2: vsp_strlcpy(auth->field2, value, sizeof auth->field2); break;
        case VSSP_AUTH_FIELD4: vsp_strlcpy(auth->field4, value, sizeof auth->field4); break;
        case VSSP_AUTH_FIELD8: vsp_strlcpy(auth->field8, value, sizeof auth->field8); break;
        case VSSP_AUTH_FIELD16: {
            size_t n = vsp_strlen(value);
            // The result goes into a local first, so on failure auth keeps its old text. value
            // must not point into field16, which realloc may move.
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

// Does not look at flag, so a field that was never set reads as whatever is stored, which is empty
// after vssp_new_auth. The pointer belongs to auth and must not be freed by the caller.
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

static void auth_key(const char* opening, uint32_t* key) {
    auto* s = reinterpret_cast<const unsigned char*>(opening);
    // The four words overlap, each starting one byte after the last, so they use exactly the seven
    // characters of the opening. "&key=1f" gives "&key", "key=", "ey=1" and "y=1f".
    for (int i = 0; i < 4; ++i) key[i] = vsp_get_le32(s + i);
}

static void crypt_block(unsigned char* block, int length, const uint32_t* key, bool encipher) {
    // Works on whole 8-byte blocks, each independent of the others; a shorter rest at the end is
    // left as it is.
    for (int i = 0; i + 8 <= length; i += 8) {
        uint32_t v[2];
        for (int w = 0; w < 2; ++w) v[w] = vsp_get_le32(block + i + 4 * w);
        if (encipher)
            tea_encipher(v, key);
        else
            tea_decipher(v, key);
        for (int w = 0; w < 2; ++w) vsp_put_le32(block + i + 4 * w, v[w]);
    }
}

// Pads on the left with spaces: "abc" in a width of 8 becomes five spaces and "abc". A longer
// value keeps its first width characters.
static void right_align(unsigned char* at, int width, const char* value) {
    int n = (int)vsp_strlen(value);
    if (n > width) n = width;
    vsp_memset(at, ' ', width - n);
    vsp_memcpy(at + width - n, value, n);
}

// On entry *room is the size of out including the terminator; on success it becomes the position
// of the terminator.
int vssp_build_auth_param(const vssp_auth* auth, char* out, int* room) {
    if (!auth || !out || !room) return VSP_ERR_NULL_HANDLE;
    uint16_t flag = auth->flag;
    int ext_len = (flag & VSSP_AUTH_FIELD16) && auth->field16 ? (int)vsp_strlen(auth->field16) : 0;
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
        auth_key(out, key);
        // Filled with zero bytes, so the rounding after field16 is zero too; the parser relies on
        // that to find where the text ends.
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

// Undoes right_align by skipping the leading spaces, so a value that itself began with spaces
// comes back without them.
static void take_field(const unsigned char* at, int width, char* out, int out_size) {
    int i = 0;
    while (i < width && at[i] == ' ') ++i;
    int n = 0;
    while (i < width && at[i] && n < out_size - 1) out[n++] = (char)at[i++];
    out[n] = '\0';
}

// text starts at the two flag digits, after "key=". auth must be initialised, since an old field16
// is freed here.
int vssp_parse_auth_param(const char* text, int length, vssp_auth* auth) {
    if (!text || !auth || length < 2) return -1;
    char hex[3] = {text[0], text[1], '\0'};
    int flag = (int)vsp_strtol(hex, nullptr, 16);
    char opening[8];
    // Rebuilds the opening from the digits as received, not from the parsed number: "1F" and "1f"
    // are the same flags but give different cipher keys.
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
    // Nothing in the block marks where a field begins, so the order and widths here must stay the
    // same as in vssp_build_auth_param.
    if ((flag & 1) && n - at >= 32) take_field(b + at, 32, auth->field1, sizeof auth->field1), at += 32;
    if ((flag & 2) && n - at >= 32) take_field(b + at, 32, auth->field2, sizeof auth->field2), at += 32;
    if ((flag & 4) && n - at >= 8) take_field(b + at, 8, auth->field4, sizeof auth->field4), at += 8;
    if ((flag & 8) && n - at >= 8) take_field(b + at, 8, auth->field8, sizeof auth->field8), at += 8;
    if (flag & 16) {
        // field16 comes last because it has no fixed width: it takes all that remains, up to the
        // first zero byte of the padding.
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
