// Parameter lists of VSSP messages: up to `max` name/value pairs whose
// texts live in one arena of the list (or outside it, by reference).
#pragma once

#define KV_LIST_PAIRS 32
#define KV_LIST_ARENA 4096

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
