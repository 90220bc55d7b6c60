// Mutexes with a time-out and auto-reset events of the speech client library.
// Waits poll in 10 ms steps through the clock seam.
#pragma once

#include <cstdint>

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
