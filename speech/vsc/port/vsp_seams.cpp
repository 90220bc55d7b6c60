/*
 * Supplies the replaceable clock, name resolver and log hook, with defaults built on the operating
 * system. Each seam is held in an atomic pointer where null selects the default, or silence in the
 * case of the log. The getters choose between the installed object and the system one on each
 * call, so a replacement takes effect at the next lookup.
 */
#include "speech/vsc/port/vsp_seams.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <thread>

uint64_t vsp_clock::monotonic_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole milliseconds, rounded down: 5 s and 250999999 ns give 5250.
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

void vsp_clock::wall_time(struct timespec* out) { clock_gettime(CLOCK_REALTIME, out); }

void vsp_clock::sleep_ms(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

namespace {
// The system seams are made on first use and never destroyed: the library's
// threads read the clock while the process exits. None set: the system's.
vsp_clock& system_clock() {
    // A function-local static is initialised once even when threads race to it, and the heap
    // object has no destructor run at exit.
    static vsp_clock* c = new vsp_clock;
    return *c;
}
vsp_resolver& system_resolver() {
    static vsp_resolver* r = new vsp_resolver;
    return *r;
}
std::atomic<vsp_clock*> g_clock{nullptr};
std::atomic<vsp_resolver*> g_resolver{nullptr};
std::atomic<vsp_log_hook> g_log_hook{nullptr};
}  // namespace

void vsp_set_clock(vsp_clock* clock) { g_clock.store(clock); }
vsp_clock* vsp_get_clock() {
    // Loaded once, so the pointer tested is also the one returned even if another thread swaps the
    // clock in between.
    vsp_clock* c = g_clock.load();
    return c ? c : &system_clock();
}

int vsp_resolver::resolve(const char* host, char* out, size_t out_len) {
    struct addrinfo hints = {};
    hints.ai_family = AF_INET;
    // Fixing the socket type keeps getaddrinfo from listing the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return -1;
    auto* sin = reinterpret_cast<struct sockaddr_in*>(res->ai_addr);
    // Fails when out is too small; 16 bytes hold the longest dotted form and its terminator. It
    // has to run before freeaddrinfo, because sin points into that list.
    const char* ok = inet_ntop(AF_INET, &sin->sin_addr, out, (socklen_t)out_len);
    freeaddrinfo(res);
    return ok ? 0 : -1;
}

void vsp_set_resolver(vsp_resolver* resolver) { g_resolver.store(resolver); }

vsp_resolver* vsp_get_resolver() {
    vsp_resolver* r = g_resolver.load();
    return r ? r : &system_resolver();
}

void vsp_set_log_hook(vsp_log_hook hook) { g_log_hook.store(hook); }

void vsp_log(int level, const char* fmt, ...) {
    // Read once, so a hook removed by another thread after the test cannot turn the call into one
    // through null.
    vsp_log_hook hook = g_log_hook.load();
    if (!hook) return;
    va_list ap;
    va_start(ap, fmt);
    hook(level, fmt, ap);
    va_end(ap);
}
