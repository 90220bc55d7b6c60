/*
 * Gives callers a mutex with a timed acquire and an event that resets itself, as heap handles they
 * create and destroy. Creation returns null when memory runs out. Both timed waits try first and
 * check the clock after, so a timeout of 0 still makes one attempt.
 */
#include "speech/vsc/port/isp_sync.h"

#include <atomic>
#include <mutex>
#include <new>

#include "speech/vsc/port/vsc_errors.h"
#include "speech/vsc/port/vsp_seams.h"
#include "speech/vsc/port/vsp_time.h"

struct ispmutex {
    std::mutex m;
};

ispmutex* ispmutex_create() {
    auto* m = new (std::nothrow) ispmutex;
    vsp_log(VSP_LOG_DEBUG, "ispmutex_create | mutex = 0x%p", (void*)m);
    return m;
}

void ispmutex_destroy(ispmutex* m) { delete m; }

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

int ispmutex_release(ispmutex* m) {
    if (m) m->m.unlock();
    return 0;
}

struct ispevent {
    std::atomic<int> flag{0};
};

ispevent* ispevent_create() {
    auto* ev = new (std::nothrow) ispevent;
    vsp_log(VSP_LOG_DEBUG, "ispevent_create | event = 0x%p", (void*)ev);
    return ev;
}

void ispevent_set(ispevent* ev) {
    if (ev) ev->flag.store(1);
}

// A successful exchange clears the flag, so one set releases one waiter, and sets repeated before
// a wait count as one.
int ispevent_wait(ispevent* ev, uint32_t timeout_ms) {
    if (!ev) return VSP_ERR_INVALID_HANDLE;
    uint32_t start = vsp_tick_ms();
    for (;;) {
        // Reset on each pass: a failed exchange writes the flag's 0 here, and the next one would
        // then match an unset event.
        int expected = 1;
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
