// Threads of the speech client library. A thread parks itself with
// ispthread_suspend + ispthread_wait; another thread resumes it. The library
// counts the threads it has running, so it can wait until all have ended
// (VSPStopThreads).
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
// Waits until the thread's procedure has returned (a join) and lets go of the
// record. Callers make the thread leave its loop first. Called from the
// thread itself it only lets go: the thread keeps its record until its
// procedure has returned.
void ispthread_destroy(ispthread* th);
// For tests: called by ispthread_create after it has let the new thread
// start and before it signals the thread to (the window in which the thread
// may already run to its end). None by default.
typedef void (*ispthread_start_hook)(ispthread* th);
void ispthread_set_start_hook(ispthread_start_hook hook);
// Threads started by ispthread_create whose procedure has not returned (and
// have let go of their record).
int ispthread_running();
// Blocks until no such thread runs (0), or timeout_ms of real time passed
// (VSP_ERR_TIME_OUT). Not from one of the library's own threads.
int ispthread_wait_all(uint32_t timeout_ms);
