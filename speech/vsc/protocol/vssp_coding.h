// Codings of VSSP messages: URL encoding, the "^" Base64 alphabet, TEA
// blocks and MD5 in hex.
#pragma once

#include <cstdint>

char* url_encode(const char* text, int length, char* out, int* room);
char* url_decode(const char* text, int length, char* out, int* room);
char* vsp_base64_encode(const void* data, int length, char* out, int* room);
char* vsp_base64_decode(const char* text, int length, void* out, int* room);
void tea_encipher(uint32_t* v, const uint32_t* key);
void tea_decipher(uint32_t* v, const uint32_t* key);
// out holds 33 bytes (32 hex digits and a terminator); size must be >= 33.
char* vsp_md5_hex(const void* data, int length, char* out, int size);
