// Clocks of the speech client library: seconds, a wrapping millisecond tick,
// sleeping and local time, all through the clock seam.
#pragma once

#include <cstdint>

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
