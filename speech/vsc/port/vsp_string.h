// String and memory functions of the speech client library: bounded, never
// reading past a terminator, with the library's own case rules (ASCII only).
#pragma once

#include <cstddef>
#include <cstdint>

size_t vsp_strlen(const char* s);
char* vsp_strcpy(char* dst, const char* src);
char* vsp_strcat(char* dst, const char* src);
// Here n counts characters, so dst needs n + 1 bytes.
char* vsp_strncpy(char* dst, const char* src, int n);
// Likewise n limits what is appended; dst needs room for its present text, n characters and a
// terminator.
char* vsp_strncat(char* dst, const char* src, int n);
// Here n is the full size of dst, terminator included; with n of 0 or less nothing is written.
char* vsp_strlcpy(char* dst, const char* src, int n);
int vsp_strcmp(const char* a, const char* b);
int vsp_strncmp(const char* a, const char* b, int n);
int vsp_stricmp(const char* a, const char* b);
int vsp_strnicmp(const char* a, const char* b, int n);
const char* vsp_strchr(const char* s, int c);
const char* vsp_strrchr(const char* s, int c);
const char* vsp_strpbrk(const char* s, const char* set);
const char* vsp_strstr(const char* text, const char* part);
const char* vsp_strnstr(const char* text, const char* part, int length);
const char* vsp_stristr(const char* text, const char* part);
// The end pointer may be null when the stopping place is of no interest.
long vsp_strtol(const char* text, const char** end, int base);
int vsp_atoi(const char* text);
// Returns null for a base outside 2 to 36, or when its own allocation fails.
char* vsp_itoa(int value, char* buf, int base);
int vsp_tolower(int c);
char* vsp_strlwr(char* s);
void* vsp_memset(void* dst, int c, int n);
void* vsp_memcpy(void* dst, const void* src, int n);
int vsp_memcmp(const void* a, const void* b, int n);
const void* vsp_memchr(const void* s, int c, int n);
// Use this one when the ranges may overlap; vsp_memcpy copies forward without looking.
void* vsp_memmove(void* dst, const void* src, int n);
