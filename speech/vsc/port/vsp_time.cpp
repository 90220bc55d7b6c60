/*
 * Offers time, sleeping and process or thread ids as small functions. Time is fetched through
 * vsp_get_clock on each call, so an installed clock governs seconds, ticks, waits and local time
 * alike, while the ids come straight from the system.
 */
#include "speech/vsc/port/vsp_time.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "speech/vsc/port/vsp_seams.h"

uint32_t vsp_time_sec() {
    struct timespec ts;
    vsp_get_clock()->wall_time(&ts);
    return (uint32_t)ts.tv_sec;
}

// Dropping the upper half makes the tick wrap after 2^32 ms, about 49.7 days. Unsigned subtraction
// still works across the wrap: 5 - 4294967290 gives 11.
uint32_t vsp_tick_ms() { return (uint32_t)vsp_get_clock()->monotonic_ms(); }

void vsp_sleep_ms(uint32_t ms) { vsp_get_clock()->sleep_ms(ms); }

void vsp_localtime(vsp_localtime_rec* rec) {
    if (!rec) return;
    struct timespec ts;
    vsp_get_clock()->wall_time(&ts);
    time_t secs = ts.tv_sec;
    struct tm tm_local;
    // The reentrant form fills the caller's struct instead of a static one shared by threads.
    localtime_r(&secs, &tm_local);
    rec->year = tm_local.tm_year;
    rec->month = tm_local.tm_mon;
    rec->wday = tm_local.tm_wday;
    rec->day = tm_local.tm_mday;
    rec->hour = tm_local.tm_hour;
    rec->minute = tm_local.tm_min;
    rec->second = tm_local.tm_sec;
    rec->millisecond = (int32_t)((ts.tv_nsec / 1000) / 1000 % 1000);
}

char* vsp_time_string(char* buf) {
    vsp_localtime_rec t;
    vsp_localtime(&t);
    // Fields are printed as stored, so 5 March 2024 begins with "124/2/5".
    snprintf(buf, 64, "%d/%d/%d-%d:%d:%d %03d", t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond);
    return buf;
}

uint32_t vsp_getpid() { return (uint32_t)getpid(); }
uint32_t vsp_gettid() { return (uint32_t)syscall(SYS_gettid); }
