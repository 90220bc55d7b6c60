// Threads of the speech client library. A thread parks itself with
// ispthread_suspend + ispthread_wait; another thread resumes it.
#pragma once

#include <cstdint>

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
