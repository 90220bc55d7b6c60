/*
 * Provides the platform layer of the library: clocks, name lookup, the data directory, threads
 * that can be parked, locks and events, a fixed-capacity list, paths, URL splitting and basic
 * string routines. The clock, the resolver and the data directory can be replaced at run time, and
 * the polling waits on mutexes and events take their time and sleep from the installed clock. The
 * list allocates its nodes once and then moves them between a free ring and a used ring. Text
 * results mostly go into buffers the caller supplies, with VSP_MAX_PATH as the size for paths.
 */
#include "speech/vsc/vsp_port.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "speech/vsc/logger.h"

// ---- seams -----------------------------------------------------------------

uint64_t vsp_clock::monotonic_ms() {
    struct timespec ts;
    // The monotonic clock does not jump when the wall time is set, so the difference of two
    // readings is elapsed time.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

void vsp_clock::wall_time(struct timespec* out) { clock_gettime(CLOCK_REALTIME, out); }

void vsp_clock::sleep_ms(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

namespace {
vsp_clock g_system_clock;
// Atomic so that the clock can be swapped while other threads read it. It is never null, because
// vsp_set_clock replaces null with the system clock.
std::atomic<vsp_clock*> g_clock{&g_system_clock};
vsp_resolver g_system_resolver;
std::atomic<vsp_resolver*> g_resolver{&g_system_resolver};
std::mutex g_data_dir_mutex;
std::string g_data_dir_override;
}  // namespace

// Null restores the system clock. Only the pointer is stored, so a replacement has to outlive its
// use.
void vsp_set_clock(vsp_clock* clock) { g_clock.store(clock ? clock : &g_system_clock); }
vsp_clock* vsp_get_clock() { return g_clock.load(); }

int vsp_resolver::resolve(const char* host, char* out, size_t out_len) {
    struct addrinfo hints = {};
    // Restricts the lookup to IPv4, which the cast to sockaddr_in below depends on. Only the first
    // address found is used.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return -1;
    auto* sin = reinterpret_cast<struct sockaddr_in*>(res->ai_addr);
    // Returns null when out is too small, which ends as -1. The text is made before freeaddrinfo
    // because sin points into that result.
    const char* ok = inet_ntop(AF_INET, &sin->sin_addr, out, (socklen_t)out_len);
    freeaddrinfo(res);
    return ok ? 0 : -1;
}

void vsp_set_resolver(vsp_resolver* resolver) { g_resolver.store(resolver ? resolver : &g_system_resolver); }

// Null or an empty string removes the override, and vsp_data_dir goes back to the environment.
void vsp_set_data_dir(const char* dir) {
    std::lock_guard<std::mutex> lock(g_data_dir_mutex);
    g_data_dir_override = dir ? dir : "";
}

// Creates each leading part in turn. For "/a/b" the search starts behind the first character, so
// the root is skipped and "/a" and then "/a/b" are made. A part that exists already is accepted.
static int make_dirs(const std::string& path, mode_t mode) {
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) continue;
        if (mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return -1;
    }
    return 0;
}

// An override is used exactly as given. Otherwise "/speech" is added to CORVANE_HOME or, without
// that, to .local/share/corvane under HOME, or under the current directory if HOME is unset too.
// The directory is created as a side effect, and out must hold VSP_MAX_PATH bytes.
int vsp_data_dir(char* out) {
    std::string dir;
    {
        // Only the copy is made under the lock, so no file system call runs while it is held.
        std::lock_guard<std::mutex> lock(g_data_dir_mutex);
        dir = g_data_dir_override;
    }
    if (dir.empty()) {
        const char* home = getenv("CORVANE_HOME");
        if (home && *home) {
            dir = home;
        } else {
            const char* user_home = getenv("HOME");
            dir = std::string(user_home && *user_home ? user_home : ".") + "/.local/share/corvane";
        }
        dir += "/speech";
    }
    if (dir.size() >= VSP_MAX_PATH) return VSP_ERR_OPEN_FILE;
    if (make_dirs(dir, 0700) != 0) return VSP_ERR_OPEN_FILE;
    // The library keeps user ids and logs here: only the owner may look in.
    chmod(dir.c_str(), 0700);
    vsp_strcpy(out, dir.c_str());
    return 0;
}

// An absolute name is copied without touching the data directory. A relative one is joined to it,
// which also creates the directory. If the joined path is too long, out is left holding the
// directory alone.
int vsp_data_path(char* out, const char* name) {
    if (!out || !name) return VSP_ERR_NULL_HANDLE;
    if (vsp_path_is_absolute(name)) {
        if (vsp_strlen(name) >= VSP_MAX_PATH) return VSP_ERR_NO_ENOUGH_BUFFER;
        vsp_strcpy(out, name);
        return 0;
    }
    int ret = vsp_data_dir(out);
    if (ret != 0) return ret;
    if (!vsp_path_join(out, name)) return VSP_ERR_NO_ENOUGH_BUFFER;
    return 0;
}

// Two pairs share a code: ENOTSOCK with EBADF, and ESHUTDOWN with EPIPE. Values without a case
// pass through unchanged, so a result may still be a plain errno.
int vsp_map_errno(int err) {
    switch (err) {
        case EAGAIN: return VSP_SOCK_EAGAIN;
        case EINPROGRESS: return VSP_SOCK_EINPROGRESS;
        case EALREADY: return VSP_SOCK_EALREADY;
        case ENOTSOCK:
        case EBADF: return VSP_SOCK_ENOTSOCK;
        case ENETRESET: return VSP_SOCK_ENETRESET;
        case ECONNRESET: return VSP_SOCK_ECONNRESET;
        case ENOBUFS: return VSP_SOCK_ENOBUFS;
        case ENOTCONN: return VSP_SOCK_ENOTCONN;
        case ESHUTDOWN:
        case EPIPE: return VSP_SOCK_ESHUTDOWN;
        case ETIMEDOUT: return VSP_SOCK_ETIMEDOUT;
        case ECONNREFUSED: return VSP_SOCK_ECONNREFUSED;
        case EHOSTUNREACH: return VSP_SOCK_EHOSTUNREACH;
        default: return err;
    }
}

// ---- threads ---------------------------------------------------------------

struct ispthread {
    // Guards both flags and is the mutex that cond waits with.
    std::mutex mutex;
    // Carries two kinds of news, that the thread has parked and that it may go on, so every
    // notification wakes all waiters and each checks its own condition.
    std::condition_variable cond;
    std::thread handle;
    int suspended = 0;  // guarded by mutex
    int parked = 0;     // guarded by mutex: the thread sits in ispthread_wait
};

namespace {
// Stays null on threads that ispthread_create did not start.
thread_local ispthread* t_current_thread = nullptr;
}

ispthread* ispthread_create(ispthread_proc proc, void* arg) {
    if (!proc) return nullptr;
    auto* th = new (std::nothrow) ispthread;
    if (!th) return nullptr;
    try {
        // The std::thread constructor throws when no thread can be started; the catch turns that
        // into a null result.
        th->handle = std::thread([th, proc, arg] {
            // Set before proc runs, so that proc can get its own record from ispthread_current and
            // pass it to ispthread_wait.
            t_current_thread = th;
            proc(arg);
        });
    } catch (...) {
        delete th;
        return nullptr;
    }
    return th;
}

ispthread* ispthread_current() { return t_current_thread; }

// Suspension is cooperative: this only sets the flag, and the thread keeps running until it next
// calls ispthread_wait.
void ispthread_suspend(ispthread* th) {
    if (!th) return;
    std::lock_guard<std::mutex> lock(th->mutex);
    if (th->suspended == 0) th->suspended = 1;
}

// Does nothing unless a suspension is pending. The flag changes under the mutex, so a thread
// between its check and its sleep cannot miss the change.
void ispthread_resume(ispthread* th) {
    if (!th) return;
    {
        std::lock_guard<std::mutex> lock(th->mutex);
        if (th->suspended != 1) return;
        th->suspended = 0;
    }
    th->cond.notify_all();
}

// The checkpoint a thread calls on its own record. It returns at once when no suspension is
// pending, otherwise it blocks until ispthread_resume.
void ispthread_wait(ispthread* th) {
    if (!th) return;
    std::unique_lock<std::mutex> lock(th->mutex);
    if (th->suspended == 0) return;
    th->parked = 1;
    lock.unlock();
    // Whoever waits for the park hears of it.
    th->cond.notify_all();
    lock.lock();
    // A resume may slip in while the lock is open for the notification. The condition is tested
    // before sleeping, so the thread then goes straight on.
    th->cond.wait(lock, [th] { return th->suspended == 0; });
    th->parked = 0;
}

// Both flags are needed: after a resume, parked stays 1 until the thread wakes and clears it, and
// parked alone would report a thread that is about to run. Waits at most timeout_ms.
int ispthread_wait_parked(ispthread* th, uint32_t timeout_ms) {
    if (!th) return VSP_ERR_INVALID_HANDLE;
    std::unique_lock<std::mutex> lock(th->mutex);
    bool parked = th->cond.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                    [th] { return th->parked != 0 && th->suspended != 0; });
    return parked ? 0 : VSP_ERR_TIME_OUT;
}

void ispthread_destroy(ispthread* th) {
    if (!th) return;
    if (th->handle.joinable()) {
        // A thread cannot join itself, so one that destroys its own record is detached and must
        // not touch the record again. In the other case this blocks until proc returns, so a
        // parked thread has to be resumed first.
        if (th->handle.get_id() == std::this_thread::get_id())
            th->handle.detach();
        else
            th->handle.join();
    }
    delete th;
}

// ---- mutexes and events ----------------------------------------------------

struct ispmutex {
    std::mutex m;
};

ispmutex* ispmutex_create() {
    auto* m = new (std::nothrow) ispmutex;
    logger_debug("ispmutex_create | mutex = 0x%p", (void*)m);
    return m;
}

void ispmutex_destroy(ispmutex* m) { delete m; }

// An all-ones timeout blocks until the lock is free. Other values try, check the time and sleep 10
// ms: a timeout of 0 makes one attempt, and 25 gives up after about 30 ms. The mutex is not
// recursive, so its holder must not call this again.
int ispmutex_acquire(ispmutex* m, uint32_t timeout_ms) {
    if (!m) return VSP_ERR_INVALID_HANDLE;
    if (timeout_ms == (uint32_t)-1) {
        m->m.lock();
        return 0;
    }
    uint32_t start = vsp_tick_ms();
    for (;;) {
        if (m->m.try_lock()) return 0;
        if (vsp_tick_ms() - start >= timeout_ms) return VSP_ERR_TIME_OUT;
        vsp_sleep_ms(10);
    }
}

// Must be called by the thread that holds the lock, as std::mutex requires. Null is accepted.
int ispmutex_release(ispmutex* m) {
    if (m) m->m.unlock();
    return 0;
}

struct ispevent {
    // Is 1 while a signal is waiting to be taken. Several sets before a wait merge into one
    // signal.
    std::atomic<int> flag{0};
};

ispevent* ispevent_create() {
    auto* ev = new (std::nothrow) ispevent;
    logger_debug("ispevent_create | event = 0x%p", (void*)ev);
    return ev;
}

void ispevent_set(ispevent* ev) {
    if (ev) ev->flag.store(1);
}

int ispevent_wait(ispevent* ev, uint32_t timeout_ms) {
    if (!ev) return VSP_ERR_INVALID_HANDLE;
    uint32_t start = vsp_tick_ms();
    for (;;) {
        int expected = 1;
        // Testing and clearing in one atomic step lets exactly one of several waiters take a
        // signal. A set made before the wait began counts too.
        if (ev->flag.compare_exchange_strong(expected, 0)) return 0;
        if (vsp_tick_ms() - start >= timeout_ms) return VSP_ERR_TIME_OUT;
        vsp_sleep_ms(10);
    }
}

void ispevent_destroy(ispevent* ev) {
    if (!ev) return;
    ev->flag.store(1);
    delete ev;
}

// ---- list ------------------------------------------------------------------

struct isplist_node {
    // The caller's pointer; the list stores it and does not free what it points to.
    void* data = nullptr;
    isplist_node* prev = nullptr;
    isplist_node* next = nullptr;
};

// Each node sits in one of two circular rings, free or used. The ring heads are nodes themselves,
// so linking and unlinking need no special case for an empty ring or an end.
struct isplist {
    int capacity = 0;
    // Atomic so that isplist_count and isplist_empty can read it without the mutex.
    std::atomic<int> count{0};
    isplist_node free_ring;
    isplist_node used_ring;
    // Sized once at creation. Growing it later would move the nodes and break the links between
    // them.
    std::vector<isplist_node> nodes;
    std::mutex mutex;
};

// A head that points to itself is an empty ring, which is the test used throughout the list code.
static void ring_init(isplist_node* sentinel) {
    sentinel->prev = sentinel;
    sentinel->next = sentinel;
}

// node->next is overwritten last because the two lines before it still need the old neighbour.
// Given a ring head's prev, this appends at the tail.
void isplist_link_after(isplist_node* node, isplist_node* new_node) {
    new_node->prev = node;
    new_node->next = node->next;
    node->next->prev = new_node;
    node->next = new_node;
}

// Clears the links of the removed node, so a caller that needs its neighbour has to read it
// beforehand, as isplist_remove_node does.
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
    // Counts the whole nodes that fit behind the header: room for two and a half gives 2. A size
    // of just the header gives a list that refuses every insert.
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

void isplist_destroy(isplist* list) {
    if (!list) return;
    isplist_clear(list);
    delete list;
}

// Returns all used nodes to the free ring and forgets their pointers; whatever those point to
// remains the caller's to release.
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

int isplist_count(isplist* list) { return list ? list->count.load() : 0; }
bool isplist_empty(isplist* list) { return !list || list->count.load() == 0; }
bool isplist_valid(isplist* list) { return list != nullptr; }
bool isplist_node_valid(isplist*, isplist_node*) { return true; }

// The lock covers reading the link, not the node that is returned. A walk with this and
// isplist_next therefore needs other threads not to remove nodes meanwhile.
isplist_node* isplist_first(isplist* list) {
    if (!list) return nullptr;
    std::lock_guard<std::mutex> lock(list->mutex);
    isplist_node* n = list->used_ring.next;
    return n == &list->used_ring ? nullptr : n;
}

isplist_node* isplist_next(isplist* list, isplist_node* node) {
    if (!list || !node) return nullptr;
    std::lock_guard<std::mutex> lock(list->mutex);
    isplist_node* n = node->next;
    return (n == &list->used_ring || n == nullptr) ? nullptr : n;
}

void* isplist_data(isplist_node* node) { return node ? node->data : nullptr; }

// Looks at from itself as well, so to find a further match, start at the node after the last one.
// Pointers are compared, not the content behind them.
isplist_node* isplist_find_from(isplist* list, isplist_node* from, const void* data) {
    if (!list) return nullptr;
    for (isplist_node* n = from; n; n = isplist_next(list, n))
        if (n->data == data) return n;
    return nullptr;
}

isplist_node* isplist_find(isplist* list, const void* data) {
    return isplist_find_from(list, isplist_first(list), data);
}

// Null means the list is full: it does not grow beyond the nodes made at creation.
static isplist_node* take_free(isplist* list, void* data) {
    isplist_node* n = list->free_ring.next;
    if (n == &list->free_ring) return nullptr;
    ring_unlink(n);
    n->data = data;
    return n;
}

// Takes no lock itself, because isplist_push_back calls it with the mutex held and std::mutex
// cannot be locked twice by one thread.
isplist_node* isplist_insert_after(isplist* list, isplist_node* node, void* data) {
    if (!list || !node) return nullptr;
    isplist_node* n = take_free(list, data);
    if (!n) return nullptr;
    isplist_link_after(node, n);
    list->count.fetch_add(1);
    return n;
}

isplist_node* isplist_insert_before(isplist* list, isplist_node* node, void* data) {
    if (!list || !node) return nullptr;
    // For the first node, prev is the ring head, so inserting before it needs no extra case.
    return isplist_insert_after(list, node->prev, data);
}

isplist_node* isplist_push_back(isplist* list, void* data) {
    if (!list) return nullptr;
    std::lock_guard<std::mutex> lock(list->mutex);
    return isplist_insert_after(list, list->used_ring.prev, data);
}

isplist_node* isplist_push_front(isplist* list, void* data) {
    if (!list) return nullptr;
    return isplist_insert_after(list, &list->used_ring, data);
}

// Returns the node that followed, or null at the end, so a loop can remove nodes as it walks. It
// takes no lock, since isplist_remove and isplist_pop_front call it while holding the mutex. The
// ring head is refused because unlinking it would lose the ring.
isplist_node* isplist_remove_node(isplist* list, isplist_node* node) {
    if (!list || !node || node == &list->used_ring) return nullptr;
    isplist_node* following = node->next;
    ring_unlink(node);
    node->data = nullptr;
    isplist_link_after(&list->free_ring, node);
    list->count.fetch_sub(1);
    return following == &list->used_ring ? nullptr : following;
}

// Removes only the first match; a pointer stored twice stays in the list once.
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
    // Read before the removal, which clears the node's pointer. A null result means either an
    // empty list or a stored null.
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

void* isplist_peek_back(isplist* list) {
    if (!list) return nullptr;
    std::lock_guard<std::mutex> lock(list->mutex);
    isplist_node* n = list->used_ring.prev;
    return n == &list->used_ring ? nullptr : n->data;
}

// ---- clocks ----------------------------------------------------------------

uint32_t vsp_time_sec() {
    struct timespec ts;
    vsp_get_clock()->wall_time(&ts);
    return (uint32_t)ts.tv_sec;
}

// Cut to 32 bits, the tick wraps after about 49.7 days, so compare times by unsigned subtraction
// only: from 0xFFFFFFF6 to 0x0000000A is 20 ms.
uint32_t vsp_tick_ms() { return (uint32_t)vsp_get_clock()->monotonic_ms(); }

void vsp_sleep_ms(uint32_t ms) { vsp_get_clock()->sleep_ms(ms); }

void vsp_localtime(vsp_localtime_rec* rec) {
    if (!rec) return;
    struct timespec ts;
    vsp_get_clock()->wall_time(&ts);
    time_t secs = ts.tv_sec;
    struct tm tm_local;
    localtime_r(&secs, &tm_local);
    // The fields keep the conventions of struct tm: years count from 1900 and months from 0, so
    // January 2024 is stored as 124 and 0.
    rec->year = tm_local.tm_year;
    rec->month = tm_local.tm_mon;
    rec->wday = tm_local.tm_wday;
    rec->day = tm_local.tm_mday;
    rec->hour = tm_local.tm_hour;
    rec->minute = tm_local.tm_min;
    rec->second = tm_local.tm_sec;
    rec->millisecond = (int32_t)((ts.tv_nsec / 1000) / 1000 % 1000);
}

// Needs a buffer of 64 bytes. The raw fields are printed as they are: 5 January 2024, 9:07:03 and
// 42 ms becomes "124/0/5-9:7:3 042".
char* vsp_time_string(char* buf) {
    vsp_localtime_rec t;
    vsp_localtime(&t);
    snprintf(buf, 64, "%d/%d/%d-%d:%d:%d %03d", t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond);
    return buf;
}

uint32_t vsp_getpid() { return (uint32_t)getpid(); }
uint32_t vsp_gettid() { return (uint32_t)syscall(SYS_gettid); }

// ---- files and paths -------------------------------------------------------

const char* vsp_get_app_dir() { return nullptr; }
int vsp_mkdir(const char* path, int mode) { return mkdir(path, (mode_t)mode); }
int vsp_access(const char* path, int mode) { return access(path, mode); }
int vsp_rename(const char* from, const char* to) {
    rename(from, to);
    return 0;
}
int vsp_unlink(const char* path) {
    unlink(path);
    return 0;
}

// Tests by opening for reading, so a file the process may not read counts as absent.
int vsp_file_exists(const char* path) {
    if (!path) return 0;
    FILE* f = fopen(path, "rb");
    if (!f) return 0;
    fclose(f);
    return 1;
}

// Replaces in place and keeps the length, which lets vsp_path_join go on using the length it
// measured before.
int vsp_path_normalize(char* path) {
    if (!path) return VSP_ERR_NULL_HANDLE;
    for (char* p = path; *p; ++p)
        if (*p == '\\') *p = '/';
    return 0;
}

// Besides a leading slash, two leading backslashes or a colon anywhere count as absolute, so
// "c:/x" does. A single leading backslash does not.
int vsp_path_is_absolute(const char* path) {
    if (!path) return 0;
    if (path[0] == '/') return 1;
    if (path[0] == '\\' && path[1] == '\\') return 1;
    return vsp_strchr(path, ':') ? 1 : 0;
}

// "a/b/c" gives "a/b", and a path without a slash comes back whole. out must hold VSP_MAX_PATH
// bytes.
char* vsp_path_dir(char* out, const char* path) {
    if (!out || !path) return nullptr;
    vsp_strlcpy(out, path, VSP_MAX_PATH);
    vsp_path_normalize(out);
    char* slash = const_cast<char*>(vsp_strrchr(out, '/'));
    if (slash) *slash = '\0';
    return out;
}

// Extends dir in place, so dir must be a buffer of VSP_MAX_PATH bytes. "a/b/" and "c" give
// "a/b/c": one trailing slash is dropped and one is put back. If the result may not fit, it
// returns null and leaves dir unchanged.
char* vsp_path_join(char* dir, const char* name) {
    if (!dir || !name) return nullptr;
    size_t dl = vsp_strlen(dir), nl = vsp_strlen(name);
    // One byte for a "/" and one for the terminator must fit the path buffer.
    if (dl + nl + 2 > VSP_MAX_PATH) return nullptr;
    vsp_path_normalize(dir);
    if (dl > 0 && dir[dl - 1] == '/') dir[--dl] = '\0';
    char tmp[VSP_MAX_PATH];
    vsp_strlcpy(tmp, name, VSP_MAX_PATH);
    vsp_path_normalize(tmp);
    if (tmp[0] != '/') vsp_strcat(dir, "/");
    vsp_strcat(dir, tmp);
    return dir;
}

// A file found in directory wins. Otherwise the path in the data directory is returned without
// checking it, so a result of 0 does not mean that the file exists.
int vsp_find_config_file(char* out, const char* name, const char* directory) {
    if (!out || !name) return VSP_ERR_NULL_HANDLE;
    if (directory && directory[0]) {
        char candidate[VSP_MAX_PATH];
        vsp_strlcpy(candidate, directory, VSP_MAX_PATH);
        if (vsp_path_join(candidate, name) && vsp_file_exists(candidate)) {
            vsp_strcpy(out, candidate);
            return 0;
        }
    }
    return vsp_data_path(out, name);
}

// ---- names, URLs, parameter strings ----------------------------------------

int vsp_dns(const char* host, char* out) {
    if (!host || !out) return -1;
    struct in_addr addr;
    // A numeric address is copied as it is and does not go to the resolver. out must hold 16
    // bytes.
    if (inet_pton(AF_INET, host, &addr) == 1) {
        vsp_strlcpy(out, host, 16);
        return 0;
    }
    return g_resolver.load()->resolve(host, out, 16) == 0 ? 0 : -1;
}

int parse_url(const char* url, char* host, int* port, char* path) {
    logger_debug("parse_url| enter.");
    if (!url || !host || !port || !path) return VSP_ERR_NULL_HANDLE;
    const char* p = vsp_strstr(url, "//");
    p = p ? p + 2 : url;
    const char* stop = vsp_strpbrk(p, ":/");
    if (!stop) {
        vsp_strlcpy(host, p, VSP_MAX_PATH);
        return 0;
    }
    int hl = (int)(stop - p);
    if (hl >= VSP_MAX_PATH) hl = VSP_MAX_PATH - 1;
    vsp_memcpy(host, p, hl);
    host[hl] = '\0';
    if (*stop == ':') {
        const char* digits = stop + 1;
        const char* slash = vsp_strchr(digits, '/');
        char num[16];
        int nl = slash ? (int)(slash - digits) : (int)vsp_strlen(digits);
        // Keeps the digits within num, whose last byte is for the terminator.
        if (nl > 15) nl = 15;
        vsp_memcpy(num, digits, nl);
        num[nl] = '\0';
        *port = (int)vsp_strtol(num, nullptr, 10);
        if (slash) vsp_strlcpy(path, slash + 1, VSP_MAX_PATH);
    } else {
        vsp_strlcpy(path, stop + 1, VSP_MAX_PATH);
    }
    return 0;
}

// A high byte right before the terminator has no second byte and counts as a single character.
bool vsp_is_dbcs_lead(const unsigned char* p) { return (p[0] & 0x80) && p[1] != 0; }

// Strips control characters, extra and the byte pair A1 A1 from both ends and returns the new
// length. Trimming "  ab " with a space gives start 2, end 4 and the result "ab". The same
// characters between others stay.
int vsp_trim(char* text, char extra) {
    if (!text) return 0;
    auto* s = reinterpret_cast<unsigned char*>(text);
    size_t len = vsp_strlen(text);
    auto removable = [&](size_t i, size_t* width) {
        // Tested first because the general rule below keeps every two-byte character.
        if (s[i] == 0xA1 && i + 1 < len && s[i + 1] == 0xA1) {
            *width = 2;
            return true;
        }
        *width = (vsp_is_dbcs_lead(s + i) && i + 1 < len) ? 2 : 1;
        return *width == 1 && (s[i] < 32 || s[i] == (unsigned char)extra);
    };
    // Walk forward character by character so a double-byte character's second
    // byte is never mistaken for a character of its own; remember where the
    // last character that stays ends.
    size_t start = 0, width = 0;
    while (start < len && removable(start, &width)) start += width;
    size_t end = start;
    for (size_t i = start; i < len; i += width) {
        if (!removable(i, &width)) end = i + width;
    }
    if (end > len) end = len;
    size_t n = end - start;
    if (start > 0) vsp_memmove(text, text + start, (int)n);
    text[n] = '\0';
    return (int)n;
}

// *count is the room in items on entry and the number of pieces found on return. Empty pieces
// count, so "a,,b" gives 3. With too many pieces, the first ones are stored, the full number is
// reported and an error is returned. The caller frees each stored piece.
int vsp_split_str(const char* text, char** items, int* count, const char* seps, int trim) {
    if (!count) return VSP_ERR_NULL_HANDLE;
    int allowed = *count;
    *count = 0;
    if (!text || !*text) return 0;
    int found = 0;
    const char* piece = text;
    for (const char* p = text;; ++p) {
        if (*p == '\0' || vsp_strchr(seps, *p)) {
            if (found < allowed && items) {
                int n = (int)(p - piece);
                // A piece longer than 200 bytes is cut without an error.
                if (n > 200) n = 200;
                char* item = (char*)malloc((size_t)n + 1);
                if (!item) {
                    // Frees the earlier pieces and leaves *count at 0, so the caller has nothing
                    // to clean up.
                    for (int i = 0; i < found; ++i) free(items[i]);
                    return VSP_ERR_NO_ENOUGH_BUFFER;
                }
                vsp_memcpy(item, piece, n);
                item[n] = '\0';
                if (trim) vsp_trim(item, ' ');
                items[found] = item;
            }
            ++found;
            if (*p == '\0') break;
            piece = p + 1;
        }
    }
    *count = found;
    return found > allowed ? VSP_ERR_NO_ENOUGH_BUFFER : 0;
}

// ---- strings and memory ----------------------------------------------------

size_t vsp_strlen(const char* s) {
    size_t n = 0;
    if (s)
        while (s[n]) ++n;
    return n;
}

// Has no bound and no null check: dst must have room for src and its terminator.
char* vsp_strcpy(char* dst, const char* src) {
    char* d = dst;
    while ((*d++ = *src++)) {}
    return dst;
}

char* vsp_strcat(char* dst, const char* src) {
    vsp_strcpy(dst + vsp_strlen(dst), src);
    return dst;
}

// Unlike strncpy it terminates the result and does not pad it, so dst needs n + 1 bytes.
char* vsp_strncpy(char* dst, const char* src, int n) {
    int i = 0;
    for (; i < n && src[i]; ++i) dst[i] = src[i];
    dst[i] = '\0';
    return dst;
}

// n limits the appended part, not the total length.
char* vsp_strncat(char* dst, const char* src, int n) {
    vsp_strncpy(dst + vsp_strlen(dst), src, n);
    return dst;
}

// Here n is the whole size of dst, so 4 turns "abcdef" into "abc". A null src gives an empty
// string, and when both pointers are equal the text is only shortened.
char* vsp_strlcpy(char* dst, const char* src, int n) {
    if (n <= 0 || !dst) return dst;
    if (dst == src) {
        if (vsp_strlen(dst) > (size_t)(n - 1)) dst[n - 1] = '\0';
        return dst;
    }
    int i = 0;
    if (src)
        for (; i < n - 1 && src[i]; ++i) dst[i] = src[i];
    dst[i] = '\0';
    return dst;
}

int vsp_strcmp(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return (unsigned char)*a - (unsigned char)*b;
}

int vsp_strncmp(const char* a, const char* b, int n) {
    for (int i = 0; i < n; ++i) {
        if (a[i] != b[i] || !a[i]) return (unsigned char)a[i] - (unsigned char)b[i];
    }
    return 0;
}

// Changes ASCII letters only, so the result does not depend on the locale and bytes above 127 pass
// through.
int vsp_tolower(int c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

int vsp_stricmp(const char* a, const char* b) {
    while (*a && vsp_tolower((unsigned char)*a) == vsp_tolower((unsigned char)*b)) ++a, ++b;
    return vsp_tolower((unsigned char)*a) - vsp_tolower((unsigned char)*b);
}

int vsp_strnicmp(const char* a, const char* b, int n) {
    for (int i = 0; i < n; ++i) {
        int ca = vsp_tolower((unsigned char)a[i]), cb = vsp_tolower((unsigned char)b[i]);
        if (ca != cb || !ca) return ca - cb;
    }
    return 0;
}

// Searching for 0 finds the terminator, whereas vsp_strrchr answers null for it.
const char* vsp_strchr(const char* s, int c) {
    if (!s) return nullptr;
    for (; *s; ++s)
        if (*s == (char)c) return s;
    return c == 0 ? s : nullptr;
}

const char* vsp_strrchr(const char* s, int c) {
    if (!s || c == 0) return nullptr;
    const char* last = nullptr;
    for (; *s; ++s)
        if (*s == (char)c) last = s;
    return last;
}

const char* vsp_strpbrk(const char* s, const char* set) {
    if (!s || !set) return nullptr;
    for (; *s; ++s)
        if (vsp_strchr(set, *s)) return s;
    return nullptr;
}

const char* vsp_strstr(const char* text, const char* part) {
    if (!text || !part) return nullptr;
    size_t pl = vsp_strlen(part);
    for (const char* t = text;; ++t) {
        // Compared before the end test, so an empty part matches at once. vsp_strncmp stops at the
        // terminator and does not read past the text.
        if (vsp_strncmp(t, part, (int)pl) == 0) return t;
        if (!*t) return nullptr;
    }
}

const char* vsp_strnstr(const char* text, const char* part, int length) {
    if (!text || !part) return nullptr;
    int pl = (int)vsp_strlen(part);
    // The match has to lie wholly within length: with length 5 and a part of 3 characters, only
    // offsets 0 to 2 are tried.
    for (int i = 0; i + pl <= length; ++i) {
        if (text[i] == '\0' && pl > 0) return nullptr;
        if (vsp_strncmp(text + i, part, pl) == 0) return text + i;
    }
    return nullptr;
}

const char* vsp_stristr(const char* text, const char* part) {
    if (!text || !part) return nullptr;
    size_t pl = vsp_strlen(part);
    for (const char* t = text;; ++t) {
        if (vsp_strnicmp(t, part, (int)pl) == 0) return t;
        if (!*t) return nullptr;
    }
}

// Base 0 means 10; the base is not guessed from a prefix. Results are held to the 32-bit range
// whatever the width of long, and *end is set to the first character not used.
long vsp_strtol(const char* text, const char** end, int base) {
    if (base == 0) base = 10;
    const char* p = text;
    if (!p) {
        if (end) *end = text;
        return 0;
    }
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    long value = 0;
    for (;; ++p) {
        int digit;
        char c = *p;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        if (base == 10) {
            // Tested before the multiplication so that value cannot overflow. In "2147483648" the
            // value is 214748364 when the digit 8 arrives, which is above 7, so 2147483647 is
            // returned. A negative number may end in 8.
            if (value > 214748364 || (value == 214748364 && digit > (negative ? 8 : 7))) {
                if (end) *end = p;
                return negative ? -2147483647L - 1 : 2147483647L;
            }
        } else if (value > 0x7FFFFFF) {
            // One more hex digit would pass 0x7FFFFFFF: "80000000" reaches 0x8000000 after seven
            // digits and is capped at the eighth.
            if (end) *end = p;
            return negative ? -2147483647L - 1 : 2147483647L;
        }
        value = value * base + digit;
    }
    if (end) *end = p;
    return negative ? -value : value;
}

int vsp_atoi(const char* text) { return (int)vsp_strtol(text, nullptr, 10); }

// Only base 10 prints a sign; other bases show the 32-bit pattern, so -1 in base 16 is "ffffffff".
// With a null buf the text is allocated and the caller frees it.
char* vsp_itoa(int value, char* buf, int base) {
    if (base < 2 || base > 36) return nullptr;
    char tmp[40];
    int n = 0;
    bool negative = base == 10 && value < 0;
    // Widened to 64 bits first, because the smallest int has no positive counterpart in 32 bits.
    uint32_t u = negative ? (uint32_t)(-(int64_t)value) : (uint32_t)value;
    // Runs at least once so that 0 gives "0". The digits come out lowest first and are reversed
    // when copied to buf.
    do {
        int d = (int)(u % (uint32_t)base);
        tmp[n++] = (char)(d < 10 ? '0' + d : 'a' + d - 10);
        u /= (uint32_t)base;
    } while (u);
    if (negative) tmp[n++] = '-';
    if (!buf) {
        buf = (char*)malloc((size_t)n + 1);
        if (!buf) return nullptr;
    }
    for (int i = 0; i < n; ++i) buf[i] = tmp[n - 1 - i];
    buf[n] = '\0';
    return buf;
}

char* vsp_strlwr(char* s) {
    if (!s) return s;
    for (char* p = s; *p; ++p) *p = (char)vsp_tolower((unsigned char)*p);
    return s;
}

void* vsp_memset(void* dst, int c, int n) {
    auto* d = static_cast<unsigned char*>(dst);
    for (int i = 0; i < n; ++i) d[i] = (unsigned char)c;
    return dst;
}

// Copies upwards byte by byte, so overlapping ranges belong in vsp_memmove. A count of zero or
// less copies nothing.
void* vsp_memcpy(void* dst, const void* src, int n) {
    auto* d = static_cast<unsigned char*>(dst);
    auto* s = static_cast<const unsigned char*>(src);
    for (int i = 0; i < n; ++i) d[i] = s[i];
    return dst;
}

int vsp_memcmp(const void* a, const void* b, int n) {
    auto* x = static_cast<const unsigned char*>(a);
    auto* y = static_cast<const unsigned char*>(b);
    for (int i = 0; i < n; ++i)
        if (x[i] != y[i]) return x[i] - y[i];
    return 0;
}

const void* vsp_memchr(const void* s, int c, int n) {
    auto* p = static_cast<const unsigned char*>(s);
    for (int i = 0; i < n; ++i)
        if (p[i] == (unsigned char)c) return p + i;
    return nullptr;
}

void* vsp_memmove(void* dst, const void* src, int n) {
    if (!dst || !src || n <= 0) return dst;
    auto* d = static_cast<unsigned char*>(dst);
    auto* s = static_cast<const unsigned char*>(src);
    // When dst starts inside the source, copying from the end keeps bytes from being overwritten
    // before they are read. vsp_trim shifts text to the left and takes the other branch.
    if (d > s && d < s + n) {
        for (int i = n - 1; i >= 0; --i) d[i] = s[i];
    } else {
        for (int i = 0; i < n; ++i) d[i] = s[i];
    }
    return dst;
}

uint16_t vsp_htons(uint16_t v) { return htons(v); }
