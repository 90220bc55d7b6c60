// Seams of the speech client library's portability layer: the clock, the
// name resolver and the diagnostic log hook can be replaced (tests install a
// manual clock and a fixed resolver).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>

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
vsp_resolver* vsp_get_resolver();

// Where the layers below the logger (this one, the ini reader) send their
// diagnostic lines. The logger installs itself here when it opens; until then
// the lines go nowhere. Levels are the logger's level bits.
enum vsp_log_level {
    VSP_LOG_ERROR = 1,
    VSP_LOG_WARNING = 2,
    VSP_LOG_INFO = 4,
    VSP_LOG_VERBOSE = 8,
    VSP_LOG_PERF = 16,
    VSP_LOG_DEBUG = 32,
};
typedef void (*vsp_log_hook)(int level, const char* fmt, va_list ap);
void vsp_set_log_hook(vsp_log_hook hook);
void vsp_log(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
