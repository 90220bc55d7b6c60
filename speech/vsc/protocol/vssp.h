// VSSP 0.9 messages: a URL-encoded parameter line ("ver=VSSP+0%2E9&sub=..."
// ending in the enciphered "key" parameter), optionally followed by content
// parts in a multipart layout. Builds packets into text and parses received
// text back; also the codings the messages use (URL, "^" Base64, TEA, MD5).
// Packets are used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "speech/vsc/port/vsc_errors.h"
#include "speech/vsc/protocol/kv_list.h"
#include "speech/vsc/protocol/vssp_auth.h"
#include "speech/vsc/protocol/vssp_coding.h"

#define VSSP_VERSION_LEN 16
#define VSSP_SUB_LEN 16
#define VSSP_BOUNDARY_LEN 32
#define VSSP_TYPE_LEN 64
#define VSSP_ENCODING_LEN 16
#define VSSP_NAME_MAX 128
#define VSSP_VALUE_MAX 4096
#define VSSP_AUTH_PARAM_ROOM 256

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
// Empties a part and gives it a type and an encoding.
void vssp_init_content(vssp_content* part, const char* type, const char* encoding);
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
