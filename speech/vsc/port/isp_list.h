// Fixed-capacity doubly linked list of the speech client library. Pushes and
// pops are locked; walking a list that another thread changes is not.
#pragma once

#include <cstddef>

// Sizes a list block the way callers size them: header plus 12 bytes a node.
#define ISPLIST_HEADER_SIZE 60
#define ISPLIST_NODE_SIZE 12
#define ISPLIST_BLOCK_SIZE(count) (ISPLIST_HEADER_SIZE + ISPLIST_NODE_SIZE * (count))

struct isplist;
struct isplist_node;

isplist* isplist_create(void* block, size_t size);
void isplist_destroy(isplist* list);
void isplist_clear(isplist* list);
int isplist_count(isplist* list);
bool isplist_empty(isplist* list);
bool isplist_valid(isplist* list);
bool isplist_node_valid(isplist* list, isplist_node* node);
isplist_node* isplist_first(isplist* list);
isplist_node* isplist_next(isplist* list, isplist_node* node);
void* isplist_data(isplist_node* node);
isplist_node* isplist_find(isplist* list, const void* data);
isplist_node* isplist_find_from(isplist* list, isplist_node* from, const void* data);
isplist_node* isplist_insert_after(isplist* list, isplist_node* node, void* data);
isplist_node* isplist_insert_before(isplist* list, isplist_node* node, void* data);
// Inserts data before the first item for which goes_before(data, item,
// context) holds, else at the end, in one locked step (a walk and an insert
// of their own would race with another thread's pop); goes_before runs
// under the list's lock. *was_empty tells whether the list was empty.
isplist_node* isplist_insert_sorted(isplist* list, void* data,
                                    bool (*goes_before)(const void* data, const void* item, void* context),
                                    void* context, bool* was_empty);
isplist_node* isplist_push_back(isplist* list, void* data);
isplist_node* isplist_push_front(isplist* list, void* data);
isplist_node* isplist_remove_node(isplist* list, isplist_node* node);
int isplist_remove(isplist* list, const void* data);
void* isplist_pop_front(isplist* list);
void* isplist_peek_front(isplist* list);
void* isplist_peek_back(isplist* list);
void isplist_link_after(isplist_node* node, isplist_node* new_node);
