// Threads of the speech client library, and its count of them.
//
// ispthread_create starts a thread that runs once and is joined by its owner
// (a recognizer's encoder and worker, each started for one session and joined
// by ispthread_destroy when the session lets it go). The library's service
// threads that stop and start again (the socket thread, the assistant's) are
// not these: they take their lifecycle from platform::RestartableThread
// (platform/foundation/restartable_thread.h), which decides a stop from the
// thread itself, stops side by side and a job handed over during a stop, and
// they count themselves here (ispthread_counted) while their body runs.
//
// The count sees every thread of the library, so that VSPStopThreads can wait
// until all have ended (ispthread_wait_all) after telling them to, and tests
// can ask how many still run. Nothing of the count or a record is destroyed
// at exit: a thread the process never stopped may still run then
// (platform/foundation/process_owners.h).
#pragma once

#include <cstdint>

typedef void* (*ispthread_proc)(void* arg);
struct ispthread;

ispthread* ispthread_create(ispthread_proc proc, void* arg);
// The record of the calling thread when it was started by ispthread_create.
ispthread* ispthread_current();
// Waits until the thread's procedure has returned (a join) and lets go of the
// record. Callers make the thread leave its loop first. Called from the
// thread itself it only lets go: the thread keeps its record until its
// procedure has returned.
void ispthread_destroy(ispthread* th);
// Threads of the library whose procedure or body has not returned.
int ispthread_running();
// Blocks until no such thread runs (0), or timeout_ms of real time passed
// (VSP_ERR_TIME_OUT). Not from one of the library's own threads.
int ispthread_wait_all(uint32_t timeout_ms);

// Counts the calling thread among the library's running threads while it
// lives: for a thread the library starts otherwise than by ispthread_create.
class ispthread_counted {
public:
    ispthread_counted();
    ~ispthread_counted();
    ispthread_counted(const ispthread_counted&) = delete;
    ispthread_counted& operator=(const ispthread_counted&) = delete;
};
