/*
 * Keeps an ordered list of name/value pairs in two blocks allocated with the list: the pair array,
 * and an arena into which kv_list_add packs copied texts back to back. kv_list_remove_node closes
 * the holes it makes, so the used part of the arena stays contiguous and new texts can go at its
 * end. Callers walk the list through pointers into the pair array, so a removal changes what those
 * pointers refer to.
 */
#include "speech/vsc/protocol/kv_list.h"

#include <cstdlib>

#include "speech/vsc/port/vsc_errors.h"
#include "speech/vsc/port/vsp_port.h"

kv_list* kv_list_new(int max, int arena_size) {
    if (max <= 0 || arena_size <= 0) return nullptr;
    auto* list = static_cast<kv_list*>(calloc(1, sizeof(kv_list)));
    if (!list) return nullptr;
    list->pairs = static_cast<kv_pair*>(calloc((size_t)max, sizeof(kv_pair)));
    list->arena = static_cast<char*>(malloc((size_t)arena_size));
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

int kv_list_add(kv_list* list, const char* name, int name_len, const char* value, int value_len, int by_ref) {
    if (!list) return VSP_ERR_NULL_HANDLE;
    if (list->count >= list->max) return VSP_ERR_LIST_FULL;
    if (name_len < 0 || value_len < 0) return VSP_ERR_INVALID_PARA;
    kv_pair& p = list->pairs[list->count];
    if (by_ref) {
        p = {name, name_len, value, value_len, 1};
    } else {
        // Checked before anything is copied, so a refused pair leaves the list as it was. The >=
        // keeps the last arena byte unused: an empty arena of 16 takes 15 bytes of text, not 16.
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

// Returns the slot that now holds the following pair, or null at the end, so a loop that removes
// while walking continues from the result instead of calling kv_list_next.
kv_pair* kv_list_remove_node(kv_list* list, kv_pair* pair) {
    if (!list || !pair) return nullptr;
    int index = (int)(pair - list->pairs);
    if (index < 0 || index >= list->count) return nullptr;
    if (!pair->by_ref) {
        // Close the gap in the arena and move the later pairs' pointers down.
        char* start = const_cast<char*>(pair->name);
        int gap = pair->name_len + pair->value_len;
        char* end = start + gap;
        int tail = (int)(list->arena + list->used - end);
        vsp_memmove(start, end, tail);
        list->used -= gap;
        for (int i = 0; i < list->count; ++i) {
            kv_pair& q = list->pairs[i];
            if (i == index || q.by_ref) continue;
            // Copied texts of 10, 6 and 4 bytes start at 0, 10 and 16; removing the second moves
            // the third to 10.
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

// Compares length and bytes exactly. kv_list_add accepts duplicate names, and the earliest pair
// wins here.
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

kv_pair* kv_list_next(kv_list* list, kv_pair* pair) {
    if (!list || !pair) return nullptr;
    int index = (int)(pair - list->pairs) + 1;
    return index < list->count ? &list->pairs[index] : nullptr;
}

// Copied names get no terminator and run straight into their value, so the text is usable only
// together with len.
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

void kv_list_clear(kv_list* list) {
    if (!list) return;
    list->count = 0;
    list->used = 0;
}
