// Portability layer of the speech client library: everything the library
// needs from the operating system goes through these calls (plus stdio and
// sockets). C-like on purpose; results are the codes of vsc_errors.h.
//
// Seams: the clock, the name resolver and the data directory can be replaced
// (tests install a manual clock and point the data directory at a temp dir).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "speech/vsc/vsc_errors.h"

#define VSP_MAX_PATH 260

// ---- seams -----------------------------------------------------------------

// Time source. monotonic_ms() drives every time-out; wall_time() only stamps
// log lines and file names; sleep_ms() is how the library waits.
class vsp_clock {
public:
    virtual ~vsp_clock() = default;
    virtual uint64_t monotonic_ms();
    virtual void wall_time(struct timespec* out);
    virtual void sleep_ms(uint32_t ms);
};

// Installs a clock (none restores the system clock). The clock must outlive
// every library thread that may still read it.
void vsp_set_clock(vsp_clock* clock);
vsp_clock* vsp_get_clock();

// Name resolution: writes the first IPv4 address of host in dotted form.
class vsp_resolver {
public:
    virtual ~vsp_resolver() = default;
    virtual int resolve(const char* host, char* out, size_t out_len);
};
void vsp_set_resolver(vsp_resolver* resolver);

// The folder that stands in for the working directory of the original
// library: "${CORVANE_HOME:-~/.local/share/corvane}/speech", made mode 0700.
// vsp_set_data_dir() overrides it (none restores the default).
void vsp_set_data_dir(const char* dir);
// Copies the data directory into out (VSP_MAX_PATH bytes), creating it when
// missing; 0, or VSP_ERR_OPEN_FILE when it cannot be made.
int vsp_data_dir(char* out);
// Relative names are placed in the data directory; absolute ones stay.
int vsp_data_path(char* out, const char* name);

// Linux errno -> the socket error numbers of VspSockErr (others unchanged).
int vsp_map_errno(int err);

// ---- threads, mutexes, events ----------------------------------------------

typedef void* (*ispthread_proc)(void* arg);
struct ispthread;

ispthread* ispthread_create(ispthread_proc proc, void* arg);
// The record of the calling thread when it was started by ispthread_create.
ispthread* ispthread_current();
void ispthread_suspend(ispthread* th);
void ispthread_resume(ispthread* th);
// Parks the calling thread while th is suspended; returns at once when not.
void ispthread_wait(ispthread* th);
// Blocks until th is parked in ispthread_wait (0), or timeout_ms of real time
// passed (VSP_ERR_TIME_OUT). Lets a caller act on the park instead of guessing.
int ispthread_wait_parked(ispthread* th, uint32_t timeout_ms);
// Joins the thread (unless called from it) and frees the record. Callers make
// the thread leave its loop first.
void ispthread_destroy(ispthread* th);

struct ispmutex;
ispmutex* ispmutex_create();
void ispmutex_destroy(ispmutex* m);
// timeout_ms of (uint32_t)-1 waits without limit.
int ispmutex_acquire(ispmutex* m, uint32_t timeout_ms);
int ispmutex_release(ispmutex* m);

struct ispevent;
ispevent* ispevent_create();
void ispevent_set(ispevent* ev);
int ispevent_wait(ispevent* ev, uint32_t timeout_ms);
void ispevent_destroy(ispevent* ev);

// ---- fixed-capacity list ---------------------------------------------------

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
isplist_node* isplist_push_back(isplist* list, void* data);
isplist_node* isplist_push_front(isplist* list, void* data);
isplist_node* isplist_remove_node(isplist* list, isplist_node* node);
int isplist_remove(isplist* list, const void* data);
void* isplist_pop_front(isplist* list);
void* isplist_peek_front(isplist* list);
void* isplist_peek_back(isplist* list);
void isplist_link_after(isplist_node* node, isplist_node* new_node);

// ---- clocks ----------------------------------------------------------------

struct vsp_localtime_rec {
    int32_t year;   // since 1900
    int32_t month;  // from 0
    int32_t wday;
    int32_t day;
    int32_t hour;
    int32_t minute;
    int32_t second;
    int32_t millisecond;
};

uint32_t vsp_time_sec();
uint32_t vsp_tick_ms();  // wraps; compare with unsigned differences
void vsp_sleep_ms(uint32_t ms);
void vsp_localtime(vsp_localtime_rec* rec);
// buf needs 64 bytes.
char* vsp_time_string(char* buf);
uint32_t vsp_getpid();
uint32_t vsp_gettid();

// ---- files and paths -------------------------------------------------------

const char* vsp_get_app_dir();
int vsp_mkdir(const char* path, int mode);
int vsp_access(const char* path, int mode);
int vsp_rename(const char* from, const char* to);
int vsp_unlink(const char* path);
int vsp_file_exists(const char* path);
int vsp_path_normalize(char* path);
int vsp_path_is_absolute(const char* path);
char* vsp_path_dir(char* out, const char* path);
char* vsp_path_join(char* dir, const char* name);
// Chooses the configuration file: name in directory (when one is given and
// the file exists there), else name in the data directory. 0, or a code.
int vsp_find_config_file(char* out, const char* name, const char* directory);

// ---- names, URLs, parameter strings ----------------------------------------

int vsp_dns(const char* host, char* out);  // out: 16 bytes
int parse_url(const char* url, char* host, int* port, char* path);
int vsp_split_str(const char* text, char** items, int* count, const char* seps, int trim);
int vsp_trim(char* text, char extra);
bool vsp_is_dbcs_lead(const unsigned char* p);

// ---- strings and memory ----------------------------------------------------

size_t vsp_strlen(const char* s);
char* vsp_strcpy(char* dst, const char* src);
char* vsp_strcat(char* dst, const char* src);
char* vsp_strncpy(char* dst, const char* src, int n);
char* vsp_strncat(char* dst, const char* src, int n);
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
long vsp_strtol(const char* text, const char** end, int base);
int vsp_atoi(const char* text);
char* vsp_itoa(int value, char* buf, int base);
int vsp_tolower(int c);
char* vsp_strlwr(char* s);
void* vsp_memset(void* dst, int c, int n);
void* vsp_memcpy(void* dst, const void* src, int n);
int vsp_memcmp(const void* a, const void* b, int n);
const void* vsp_memchr(const void* s, int c, int n);
void* vsp_memmove(void* dst, const void* src, int n);
uint16_t vsp_htons(uint16_t v);
