/*
 * Loads ini text from a file or a memory buffer into a list of entries and answers typed lookups
 * by section and key. Both loaders replace the old list, then pass each line to load_line, which
 * builds an entry and hands it to ini_add_entry. A section header makes no entry; it only sets the
 * section given to the lines after it. The list owns its entries, and drop_entries frees them on
 * close or at the next load, so entry pointers do not outlive either.
 */
#include "speech/vsc/port/ini.h"

#include <cstdio>
#include <cstdlib>

namespace {
ini_object g_ini;
}

// Hands out the shared object without clearing it, so entries from an earlier load are still
// there.
ini_object* ini_mngr_init() {
    g_ini.in_use = 1;
    return &g_ini;
}

// Only clears the flag; the entries stay allocated until ini_close or another load drops them.
int ini_mngr_fini() {
    g_ini.in_use = 0;
    return 0;
}

ini_object* ini_object_new() { return static_cast<ini_object*>(calloc(1, sizeof(ini_object))); }

// Closes without writing back. Only for objects from ini_object_new: the shared g_ini has static
// storage and must not reach free().
void ini_object_free(ini_object* ini) {
    if (!ini) return;
    ini_close(ini, 0);
    free(ini);
}

static void free_entry(ini_entry* e) {
    if (!e) return;
    free(e->value);
    free(e);
}

// The list stores bare pointers and does not free what they point to, so the entries go first and
// the nodes after them. The null pointer left behind makes later lookups report nothing and a
// second call do nothing.
static void drop_entries(ini_object* ini) {
    if (!ini->entries) return;
    for (isplist_node* n = isplist_first(ini->entries); n; n = isplist_next(ini->entries, n))
        free_entry(static_cast<ini_entry*>(isplist_data(n)));
    isplist_destroy(ini->entries);
    ini->entries = nullptr;
}

static bool new_list(ini_object* ini) {
    drop_entries(ini);
    ini->entries = isplist_create(nullptr, ISPLIST_BLOCK_SIZE(INI_MAX_ENTRIES));
    return ini->entries != nullptr;
}

// Copies all three strings, so the caller may reuse its line buffer. Section and key are cut to 99
// characters, while the value is allocated at its full length. Returns null, with nothing left
// allocated, when memory runs out.
static ini_entry* make_entry(const char* section, const char* key, const char* value) {
    auto* e = static_cast<ini_entry*>(calloc(1, sizeof(ini_entry)));
    if (!e) return nullptr;
    vsp_strlcpy(e->section, section, INI_NAME_LEN);
    vsp_strlcpy(e->key, key, INI_NAME_LEN);
    size_t n = vsp_strlen(value);
    e->value = static_cast<char*>(malloc(n + 1));
    if (!e->value) {
        free(e);
        return nullptr;
    }
    vsp_memcpy(e->value, value, (int)n + 1);
    return e;
}

// Handles one line (already cut to 399 characters). Returns the add result,
// VSP_ERR_NO_ENOUGH_BUFFER when memory ran out, or 1 when the line made no entry.
static int load_line(ini_object* ini, char* line, char* section) {
    vsp_trim(line, ' ');
    ini_entry* e = nullptr;
    // Comments and blank lines are kept as entries with an empty key, which lets ini_close write
    // them out again in place.
    if (line[0] == '\0' || line[0] == ';' || line[0] == '#') {
        e = make_entry(section, "", line);
    } else if (line[0] == '[') {
        char* s = line + 1;
        size_t n = vsp_strlen(s);
        if (n > 0 && s[n - 1] == ']') s[n - 1] = '\0';
        // This buffer belongs to the loader and carries the section from line to line: after
        // "[login]" it holds "login" until the next header.
        vsp_strlcpy(section, s, INI_NAME_LEN);
        return 1;
    } else {
        char* eq = const_cast<char*>(vsp_strchr(line, '='));
        // A line without '=' or ahead of the first section header is skipped. The split is at the
        // first '=', so "url = a=b" gives key "url" and value "a=b".
        if (section[0] == '\0' || !eq) return 1;
        *eq = '\0';
        char key[INI_LINE_LEN];
        vsp_strlcpy(key, line, INI_LINE_LEN);
        vsp_trim(key, ' ');
        char* value = eq + 1;
        vsp_trim(value, ' ');
        e = make_entry(section, key, value);
    }
    if (!e) return VSP_ERR_NO_ENOUGH_BUFFER;
    // Adding without replace means the first value of a repeated key stands and the later one is
    // refused, then freed below.
    int ret = ini_add_entry(ini, e, 0);
    if (ret != 0) free_entry(e);
    return ret;
}

int ini_open(ini_object* ini, const char* path, int flag) {
    if (!ini) return VSP_ERR_NULL_HANDLE;
    ini->open_flag = flag;
    return ini_load_file(ini, path);
}

// The file is opened before the old list is replaced, so a failed open leaves the earlier entries
// in place, though file_name already holds the new path.
int ini_load_file(ini_object* ini, const char* path) {
    vsp_log(VSP_LOG_DEBUG, "ini_load_file| enter.");
    if (!ini || !path) return VSP_ERR_NULL_HANDLE;
    vsp_strlcpy(ini->file_name, path, VSP_MAX_PATH);
    FILE* f = fopen(path, "rt");
    if (!f) {
        vsp_log(VSP_LOG_INFO, "ini_load_file| leave, open file %s failed.", path);
        return VSP_ERR_OPEN_FILE;
    }
    if (!new_list(ini)) {
        fclose(f);
        return 0;
    }
    char section[INI_NAME_LEN] = "";
    char line[INI_LINE_LEN];
    // A line of more than 399 characters arrives in pieces, and each piece is handled as a line of
    // its own.
    while (fgets(line, sizeof line, f)) {
        size_t n = vsp_strlen(line);
        if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
        if (load_line(ini, line, section) == VSP_ERR_NO_ENOUGH_BUFFER) break;
    }
    fclose(f);
    return 0;
}

// Works from length alone, so the text needs no terminator. The result is that of the last line
// that tried to add an entry, unless memory runs out, which ends the load at once.
int ini_load_string(ini_object* ini, const char* text, int length) {
    if (!ini) return VSP_ERR_NULL_HANDLE;
    if (!text || length <= 0) return VSP_ERR_INVALID_DATA;
    vsp_strlcpy(ini->file_name, "cfg_str", VSP_MAX_PATH);
    if (!new_list(ini)) return VSP_ERR_NO_ENOUGH_BUFFER;
    char section[INI_NAME_LEN] = "";
    char line[INI_LINE_LEN];
    int result = 0;
    int pos = 0;
    while (pos < length) {
        int end = pos;
        while (end < length && text[end] != '\n') ++end;
        // Lines are cut at 399 characters; the rest of a long line is dropped.
        int n = end - pos;
        if (n > INI_LINE_LEN - 1) n = INI_LINE_LEN - 1;
        vsp_memcpy(line, text + pos, n);
        line[n] = '\0';
        int ret = load_line(ini, line, section);
        if (ret == VSP_ERR_NO_ENOUGH_BUFFER) return ret;
        if (ret != 1) result = ret;
        // Steps over the newline. For "[s]\na=1" with length 7, the first line ends at 3 and the
        // next starts at 4; that one ends at 7, and pos 8 stops the loop.
        pos = end + 1;
    }
    return result;
}

ini_entry* ini_find_entry(ini_object* ini, const char* section, const char* key) {
    if (!ini || !ini->entries || !section || !key) return nullptr;
    for (isplist_node* n = isplist_first(ini->entries); n; n = isplist_next(ini->entries, n)) {
        auto* e = static_cast<ini_entry*>(isplist_data(n));
        if (vsp_strcmp(e->section, section) == 0 && vsp_strcmp(e->key, key) == 0) return e;
    }
    return nullptr;
}

int ini_get_int(ini_object* ini, const char* section, const char* key, int* out, int minimum, int maximum) {
    ini_entry* e = ini_find_entry(ini, section, key);
    if (!e) return VSP_ERR_NOT_FOUND;
    // An empty value counts as found but leaves *out alone, so callers should set their default
    // beforehand.
    if (e->value[0] == '\0' || !out) return 0;
    int v = (int)vsp_strtol(e->value, nullptr, 10);
    // Out-of-range values are clamped, not refused: "500" with limits 0 and 100 gives 100.
    if (v < minimum) v = minimum;
    if (v > maximum) v = maximum;
    *out = v;
    return 0;
}

int ini_get_bool(ini_object* ini, const char* section, const char* key, int* out) {
    ini_entry* e = ini_find_entry(ini, section, key);
    if (!e) return VSP_ERR_NOT_FOUND;
    if (!out) return 0;
    // A key that is present with no value switches the option on.
    if (e->value[0] == '\0')
        *out = 1;
    else if (vsp_stricmp(e->value, "true") == 0)
        *out = 1;
    else if (vsp_stricmp(e->value, "false") == 0)
        *out = 0;
    else
        *out = vsp_strtol(e->value, nullptr, 10) != 0 ? 1 : 0;
    return 0;
}

int ini_get_string(ini_object* ini, const char* section, const char* key, char* out, int* length,
                   const char* exclusion) {
    ini_entry* e = ini_find_entry(ini, section, key);
    if (!e) return VSP_ERR_NOT_FOUND;
    if (e->value[0] == '\0' || !out || !length || *length <= 0) return 0;
    // The value is searched for inside the exclusion text, not the other way round; a match
    // returns 0 with the output untouched.
    if (exclusion && exclusion[0] && vsp_strstr(exclusion, e->value)) return 0;
    int n = (int)vsp_strlen(e->value);
    // A value that does not fit is copied cut short, and *length becomes its full length without
    // the terminator, so a retry needs one byte more. On success *length is unchanged.
    if (n + 1 > *length) {
        vsp_strlcpy(out, e->value, *length);
        *length = n;
        return VSP_ERR_NO_ENOUGH_BUFFER;
    }
    vsp_memcpy(out, e->value, n + 1);
    return 0;
}

int ini_close(ini_object* ini, int write_back) {
    if (!ini) return VSP_ERR_INVALID_PARA;
    // Writing needs both the argument and the object's own flag.
    if (write_back && ini->write_back && ini->entries) {
        FILE* f = fopen(ini->file_name, "wt");
        if (f) {
            const char* last = "";
            for (isplist_node* n = isplist_first(ini->entries); n; n = isplist_next(ini->entries, n)) {
                auto* e = static_cast<ini_entry*>(isplist_data(n));
                // A header is printed only when the section changes, which relies on add_entry
                // keeping the entries of a section together.
                if (e->section[0] && vsp_strcmp(e->section, last) != 0) {
                    fprintf(f, "[%s]\n", e->section);
                    last = e->section;
                }
                if (e->key[0])
                    fprintf(f, "%s = %s\n", e->key, e->value);
                else
                    fprintf(f, "%s\n", e->value);
            }
            fclose(f);
        }
    }
    drop_entries(ini);
    return 0;
}

// Places the entry; *placed tells whether the list now owns it.
static int add_entry(ini_object* ini, ini_entry* entry, int replace, bool* placed) {
    *placed = false;
    // Set once the section's run has been met; the first entry past that run is where a new one
    // goes in. With a1, b1 in the list, adding a2 gives a1, a2, b1.
    bool seen = false;
    for (isplist_node* n = isplist_first(ini->entries); n; n = isplist_next(ini->entries, n)) {
        auto* e = static_cast<ini_entry*>(isplist_data(n));
        if (e->section[0] && vsp_strcmp(e->section, entry->section) == 0) {
            // Entries with an empty key are never duplicates, so a section can hold many comments
            // and blank lines.
            if (entry->key[0] && vsp_strcmp(e->key, entry->key) == 0) {
                if (!replace) return VSP_ERR_REPEATED_KEY;
                size_t len = vsp_strlen(entry->value);
                // The copy is made before the old value is freed, so running out of memory leaves
                // the existing entry intact.
                char* copy = static_cast<char*>(malloc(len + 1));
                if (!copy) return VSP_ERR_NO_ENOUGH_BUFFER;
                vsp_memcpy(copy, entry->value, (int)len + 1);
                free(e->value);
                e->value = copy;
                return 0;
            }
            seen = true;
        } else if (seen) {
            *placed = isplist_insert_before(ini->entries, n, entry) != nullptr;
            return 0;
        }
    }
    *placed = isplist_push_back(ini->entries, entry) != nullptr;
    return 0;
}

// After a result of 0 the caller must not touch the entry again, as it may already be freed; after
// any other result the caller still owns it. The entry and its value must come from malloc or
// calloc. Adding before a load has created the list fails with VSP_ERR_NULL_HANDLE.
int ini_add_entry(ini_object* ini, ini_entry* entry, int replace) {
    if (!ini || !entry || !ini->entries) return VSP_ERR_NULL_HANDLE;
    bool placed = false;
    int ret = add_entry(ini, entry, replace, &placed);
    // A replaced value or a full list leaves the entry unplaced: it is freed
    // here rather than leaked, so a result of 0 always means the list took it.
    if (ret == 0 && !placed) free_entry(entry);
    return ret;
}
