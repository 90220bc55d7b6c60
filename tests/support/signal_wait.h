#pragma once

// Whether a child program that ends on a signal (it holds the signal back
// while it starts, then takes it in sigwait) will take `signo` now: its main
// thread holds the signal back, or waits for it in its signal wait, or the
// program has ended (a zombie its parent has not reaped). A signal sent then
// ends it through its own wait, never by the signal's default action.
//
// The mask alone does not tell: while a thread waits in sigwait, the kernel
// lets the signals it waits for through its mask, so /proc/PID/status shows
// them unblocked for as long as the program waits. The wait itself is read
// from the main thread's system call (/proc/PID/syscall).

#include <sys/types.h>

#include <chrono>

namespace testsupport {

// Polls until one of the above holds (true) or `limit` passes (false).
bool awaitSignalTakenOrEnd(pid_t pid, int signo, std::chrono::seconds limit = std::chrono::seconds(30));

}  // namespace testsupport
