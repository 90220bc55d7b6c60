/*
 * Keeps a fixed pool of nodes on two circular rings, one of free nodes and one of nodes in use. An
 * insert takes a node from the free ring and links it into the used ring; a removal sends it back,
 * so nothing is allocated after creation. Each ring has a sentinel that holds no item, and
 * reaching it marks the end. isplist_insert_after and isplist_remove_node take no lock themselves,
 * because functions already holding the list's mutex call them and std::mutex cannot be locked
 * twice by one thread.
 */
#include "speech/vsc/port/isp_list.h"

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "speech/vsc/port/vsc_errors.h"

// The data pointer is borrowed: the list never frees it.
struct isplist_node {
    void* data = nullptr;
    isplist_node* prev = nullptr;
    isplist_node* next = nullptr;
};

struct isplist {
    int capacity = 0;
    std::atomic<int> count{0};
    isplist_node free_ring;
    isplist_node used_ring;
    // Must not be resized after creation, since the rings point straight into this storage.
    std::vector<isplist_node> nodes;
    std::mutex mutex;
};

// An empty ring is a sentinel linked to itself, which spares linking and unlinking any null
// checks.
static void ring_init(isplist_node* sentinel) {
    sentinel->prev = sentinel;
    sentinel->next = sentinel;
}

// node->next has to be used before it is overwritten in the last step; otherwise the rest of the
// ring would be lost.
void isplist_link_after(isplist_node* node, isplist_node* new_node) {
    new_node->prev = node;
    new_node->next = node->next;
    node->next->prev = new_node;
    node->next = new_node;
}

static void ring_unlink(isplist_node* node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->prev = node->next = nullptr;
}

isplist* isplist_create(void* /*block*/, size_t size) {
    // Nodes hold native pointers, so the caller's block only sizes the list;
    // the nodes always live in memory the list owns.
    if (size < ISPLIST_HEADER_SIZE) return nullptr;
    auto* list = new (std::nothrow) isplist;
    if (!list) return nullptr;
    // A size of 2460 gives (2460 - 60) / 12 = 200 nodes. A size of exactly 60 gives a list with no
    // nodes, on which every insert returns null.
    list->capacity = (int)((size - ISPLIST_HEADER_SIZE) / ISPLIST_NODE_SIZE);
    try {
        list->nodes.resize(list->capacity);
    } catch (...) {
        delete list;
        return nullptr;
    }
    ring_init(&list->free_ring);
    ring_init(&list->used_ring);
    for (auto& node : list->nodes) isplist_link_after(list->free_ring.prev, &node);
    return list;
}

// No other thread may still be using the list, as its mutex is deleted with it.
void isplist_destroy(isplist* list) {
    if (!list) return;
    isplist_clear(list);
    delete list;
}

// Forgets the items without freeing them, so an owner must release them first.
void isplist_clear(isplist* list) {
    if (!list) return;
    std::lock_guard<std::mutex> lock(list->mutex);
    while (list->used_ring.next != &list->used_ring) {
        isplist_node* node = list->used_ring.next;
        ring_unlink(node);
        node->data = nullptr;
        isplist_link_after(&list->free_ring, node);
    }
    list->count.store(0);
}

// The count is atomic, so it can be read without the lock, but it may be out of date by the time
// the caller acts on it.
int isplist_count(isplist* list) { return list ? list->count.load() : 0; }
bool isplist_empty(isplist* list) { return !list || list->count.load() == 0; }
bool isplist_valid(isplist* list) { return list != nullptr; }
bool isplist_node_valid(isplist*, isplist_node*) { return true; }

isplist_node* isplist_first(isplist* list) {
    if (!list) return nullptr;
    std::lock_guard<std::mutex> lock(list->mutex);
    isplist_node* n = list->used_ring.next;
    return n == &list->used_ring ? nullptr : n;
}

// The lock covers one step only, not the whole walk. A removed node links into the free ring, so
// step on before removing a node, or continue from what isplist_remove_node returns.
isplist_node* isplist_next(isplist* list, isplist_node* node) {
    if (!list || !node) return nullptr;
    std::lock_guard<std::mutex> lock(list->mutex);
    isplist_node* n = node->next;
    return (n == &list->used_ring || n == nullptr) ? nullptr : n;
}

void* isplist_data(isplist_node* node) { return node ? node->data : nullptr; }

// Compares pointers, not contents, and includes the starting node in the search.
isplist_node* isplist_find_from(isplist* list, isplist_node* from, const void* data) {
    if (!list) return nullptr;
    for (isplist_node* n = from; n; n = isplist_next(list, n))
        if (n->data == data) return n;
    return nullptr;
}

isplist_node* isplist_find(isplist* list, const void* data) {
    return isplist_find_from(list, isplist_first(list), data);
}

// Returns null when the pool is used up, which is how a full list shows itself to the callers.
static isplist_node* take_free(isplist* list, void* data) {
    isplist_node* n = list->free_ring.next;
    if (n == &list->free_ring) return nullptr;
    ring_unlink(n);
    n->data = data;
    return n;
}

// Callers must hold the lock or be the only user of the list.
isplist_node* isplist_insert_after(isplist* list, isplist_node* node, void* data) {
    if (!list || !node) return nullptr;
    isplist_node* n = take_free(list, data);
    if (!n) return nullptr;
    isplist_link_after(node, n);
    list->count.fetch_add(1);
    return n;
}

// For the first item, node->prev is the sentinel, so the new item becomes the head.
isplist_node* isplist_insert_before(isplist* list, isplist_node* node, void* data) {
    if (!list || !node) return nullptr;
    return isplist_insert_after(list, node->prev, data);
}

isplist_node* isplist_insert_sorted(isplist* list, void* data,
                                    bool (*goes_before)(const void* data, const void* item, void* context),
                                    void* context, bool* was_empty) {
    if (was_empty) *was_empty = false;
    if (!list || !goes_before) return nullptr;
    std::lock_guard<std::mutex> lock(list->mutex);
    if (was_empty) *was_empty = list->used_ring.next == &list->used_ring;
    // With a strict comparison equal items keep their arrival order: 3 put into 1, 3, 5 goes in
    // before the 5. The callback must not call locking functions on this list, or it would
    // deadlock.
    for (isplist_node* n = list->used_ring.next; n != &list->used_ring; n = n->next)
        if (goes_before(data, n->data, context)) return isplist_insert_after(list, n->prev, data);
    return isplist_insert_after(list, list->used_ring.prev, data);
}

isplist_node* isplist_push_back(isplist* list, void* data) {
    if (!list) return nullptr;
    std::lock_guard<std::mutex> lock(list->mutex);
    return isplist_insert_after(list, list->used_ring.prev, data);
}

isplist_node* isplist_push_front(isplist* list, void* data) {
    if (!list) return nullptr;
    // Linking after the sentinel puts the item at the head.
    return isplist_insert_after(list, &list->used_ring, data);
}

// The node must be in use in this list, or the count goes wrong. Returns the following node, or
// null when the removed one was last.
isplist_node* isplist_remove_node(isplist* list, isplist_node* node) {
    if (!list || !node || node == &list->used_ring) return nullptr;
    // Read first, because unlinking clears the node's links.
    isplist_node* following = node->next;
    ring_unlink(node);
    node->data = nullptr;
    isplist_link_after(&list->free_ring, node);
    list->count.fetch_sub(1);
    return following == &list->used_ring ? nullptr : following;
}

// Removes only the first node holding this pointer.
int isplist_remove(isplist* list, const void* data) {
    if (!list) return VSP_ERR_NULL_HANDLE;
    std::lock_guard<std::mutex> lock(list->mutex);
    for (isplist_node* n = list->used_ring.next; n != &list->used_ring; n = n->next) {
        if (n->data == data) {
            isplist_remove_node(list, n);
            return 0;
        }
    }
    return VSP_ERR_NOT_FOUND;
}

void* isplist_pop_front(isplist* list) {
    if (!list) return nullptr;
    std::lock_guard<std::mutex> lock(list->mutex);
    isplist_node* n = list->used_ring.next;
    if (n == &list->used_ring) return nullptr;
    // Saved before the removal, which clears the node's data. A null result means either an empty
    // list or a stored null.
    void* data = n->data;
    isplist_remove_node(list, n);
    return data;
}

void* isplist_peek_front(isplist* list) {
    if (!list) return nullptr;
    std::lock_guard<std::mutex> lock(list->mutex);
    isplist_node* n = list->used_ring.next;
    return n == &list->used_ring ? nullptr : n->data;
}

// The sentinel's prev is the tail, so no walk is needed. The item stays in the list.
void* isplist_peek_back(isplist* list) {
    if (!list) return nullptr;
    std::lock_guard<std::mutex> lock(list->mutex);
    isplist_node* n = list->used_ring.prev;
    return n == &list->used_ring ? nullptr : n->data;
}
