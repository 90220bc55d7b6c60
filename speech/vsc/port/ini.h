// Ini-style settings text: "vsc.cfg" and configuration text downloaded at
// login. Loads into at most 200 entries; typed lookups by section and key.
// An ini object is not locked: load it once, then only read it.
#pragma once

#include <cstddef>

#include "speech/vsc/port/vsp_port.h"

#define INI_MAX_ENTRIES 200
#define INI_NAME_LEN 100  // 99 characters and the terminator
#define INI_LINE_LEN 400  // lines are read 399 characters at a time

struct ini_entry {
    char section[INI_NAME_LEN];
    char key[INI_NAME_LEN];  // empty for a comment or blank line
    char* value;             // owned
};

struct ini_object {
    int in_use;
    char file_name[VSP_MAX_PATH];
    int write_back;
    int open_flag;
    isplist* entries;
};

ini_object* ini_mngr_init();
int ini_mngr_fini();

// A private object for callers that must not share the library's one.
ini_object* ini_object_new();
void ini_object_free(ini_object* ini);

int ini_open(ini_object* ini, const char* path, int flag);
int ini_load_file(ini_object* ini, const char* path);
int ini_load_string(ini_object* ini, const char* text, int length);
ini_entry* ini_find_entry(ini_object* ini, const char* section, const char* key);
int ini_get_int(ini_object* ini, const char* section, const char* key, int* out, int minimum, int maximum);
int ini_get_bool(ini_object* ini, const char* section, const char* key, int* out);
int ini_get_string(ini_object* ini, const char* section, const char* key, char* out, int* length,
                   const char* exclusion);
int ini_close(ini_object* ini, int write_back);
int ini_add_entry(ini_object* ini, ini_entry* entry, int replace);
