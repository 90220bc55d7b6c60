// VSSP 0.9 messages: a URL-encoded parameter line ("ver=VSSP+0%2E9&sub=..."
// ending in the enciphered "key" parameter), optionally followed by content
// parts in a multipart layout. Builds packets into text and parses received
// text back; also the codings the messages use (URL, "^" Base64, TEA, MD5).
// Packets are used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "speech/vsc/vsc_errors.h"

#define VSSP_VERSION_LEN 16
#define VSSP_SUB_LEN 16
#define VSSP_BOUNDARY_LEN 32
#define VSSP_TYPE_LEN 64
#define VSSP_ENCODING_LEN 16
#define VSSP_NAME_MAX 128
#define VSSP_VALUE_MAX 4096
#define VSSP_AUTH_PARAM_ROOM 256
#define KV_LIST_PAIRS 32
#define KV_LIST_ARENA 4096

// ---- parameter lists -------------------------------------------------------

struct kv_pair {
    const char* name;
    int name_len;
    const char* value;
    int value_len;
    int by_ref;  // name and value point outside the arena
};

struct kv_list {
    int max;
    int count;
    kv_pair* pairs;
    char* arena;
    int arena_size;
    int used;
};

kv_list* kv_list_new(int max, int arena_size);
void kv_list_release(kv_list* list);
int kv_list_add(kv_list* list, const char* name, int name_len, const char* value, int value_len, int by_ref);
int kv_list_remove(kv_list* list, const char* name, int name_len);
kv_pair* kv_list_find(kv_list* list, const char* name, int name_len);
kv_pair* kv_list_first(kv_list* list);
kv_pair* kv_list_next(kv_list* list, kv_pair* pair);
const char* kv_list_key(kv_pair* pair, int* len);
const char* kv_list_value(kv_pair* pair, int* len);
kv_pair* kv_list_remove_node(kv_list* list, kv_pair* pair);
void kv_list_clear(kv_list* list);

// ---- auth record -------------------------------------------------------------

enum vssp_auth_bits {
    VSSP_AUTH_FIELD1 = 1,
    VSSP_AUTH_FIELD2 = 2,
    VSSP_AUTH_FIELD4 = 4,
    VSSP_AUTH_FIELD8 = 8,
    VSSP_AUTH_FIELD16 = 16,
};

struct vssp_auth {
    uint16_t flag;
    char field1[33];
    char field2[33];
    char field4[9];
    char field8[9];
    char* field16;  // owned
};

vssp_auth* vssp_new_auth();
void vssp_release_auth(vssp_auth* auth);
int vssp_copy_auth(vssp_auth* target, const vssp_auth* source);
int vssp_set_auth_field(vssp_auth* auth, int bit, const char* value);
int vssp_get_auth_field(const vssp_auth* auth, int bit, const char** out);
// Writes "&key=%02x" and the enciphered fields into out (room in/out).
int vssp_build_auth_param(const vssp_auth* auth, char* out, int* room);
int vssp_parse_auth_param(const char* text, int length, vssp_auth* auth);

// ---- packets ---------------------------------------------------------------

struct vssp_content {
    char type[VSSP_TYPE_LEN];
    char encoding[VSSP_ENCODING_LEN];
    char* data;
    int length;
    int borrowed;
    kv_list* params;
    vssp_content* next;
    int state;  // -1 empty, 0 parameters, 1 data
};

struct vssp_packet {
    char version[VSSP_VERSION_LEN];
    char sub[VSSP_SUB_LEN];
    int ret;
    char* reason;
    vssp_auth auth;
    vssp_content param_part;
    char boundary[VSSP_BOUNDARY_LEN];
    int use_short;
    vssp_content* parts;  // newest first
};

vssp_packet* vssp_new_packet(const char* sub, const vssp_auth* auth, int drop_first_field);
int vssp_release_packet(vssp_packet* packet);
vssp_content* vssp_new_content(vssp_packet* packet, const char* type, const char* encoding);
int vssp_set_content_data(vssp_content* part, const void* data, int length, int borrow);
int vssp_set_param(vssp_packet* packet, const char* name, const char* value, int value_len, vssp_content* part);
const char* vssp_get_param(vssp_packet* packet, const char* name, int* length, vssp_content* part);
int vssp_packet_build(vssp_packet* packet, char* buffer, int* size);
// Parses length bytes of text (no terminator needed). Content part data is
// borrowed from text, which must outlive the packet.
vssp_packet* vssp_packet_parse(const char* text, int length, const char* boundary, vssp_auth** auth_out);
vssp_content* vssp_next_content(vssp_packet* packet, vssp_content* part);
const char* vssp_content_type(vssp_content* part);
const char* vssp_content_data(vssp_content* part, int* length);
vssp_auth* vssp_get_auth(vssp_packet* packet);
int vsp_table_index(const char* const* table, int count, const char* name);

extern const char* const vssp_reserved_names[14];

// ---- codings ---------------------------------------------------------------

char* url_encode(const char* text, int length, char* out, int* room);
char* url_decode(const char* text, int length, char* out, int* room);
char* vsp_base64_encode(const void* data, int length, char* out, int* room);
char* vsp_base64_decode(const char* text, int length, void* out, int* room);
void tea_encipher(uint32_t* v, const uint32_t* key);
void tea_decipher(uint32_t* v, const uint32_t* key);
// out holds 33 bytes (32 hex digits and a terminator); size must be >= 33.
char* vsp_md5_hex(const void* data, int length, char* out, int size);
