// The VSSP auth record: up to five fields that travel enciphered in a
// message's "key" parameter.
#pragma once

#include <cstdint>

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
// As vssp_copy_auth; drop_first leaves the first field out of the copy.
int vssp_copy_auth_fields(vssp_auth* target, const vssp_auth* source, int drop_first);
int vssp_set_auth_field(vssp_auth* auth, int bit, const char* value);
int vssp_get_auth_field(const vssp_auth* auth, int bit, const char** out);
// Writes "&key=%02x" and the enciphered fields into out (room in/out).
int vssp_build_auth_param(const vssp_auth* auth, char* out, int* room);
int vssp_parse_auth_param(const char* text, int length, vssp_auth* auth);
