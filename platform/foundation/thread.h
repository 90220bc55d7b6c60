#pragma once

// Threads: which thread is the main one, and a registry of the background
// threads the process starts, so tests can wait until all of them are done.
//
// startThread() is how components start their worker threads, so that the
// registry (and the tests' quiet exit, which waits on it) sees every one. Each
// thread has a name (also given to the operating system, cut to 15 bytes
// there). The returned handle joins the thread when it is destroyed or
// assigned over, unless it was detached; a thread doing so to its own handle
// detaches itself.
//
// That last case is an owner destroyed on its own thread (a callback on the
// thread drops the last reference to it): the owner's memory is gone when the
// thread's function goes on. So a thread's function touches only what it
// holds itself (state shared with the owner through a shared_ptr captured by
// the function, see CaptureSession or the network-change listener), never the
// owner's members through `this`; then an owner destroyed anywhere, its own
// thread included, leaves the thread nothing freed to return to.
//
// Process-wide owners of threads are never joined at exit: see
// process_owners.h and no_destructor.h.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace platform {

// Whether the caller runs on the process's main thread (the thread that
// entered main(); the test runner's thread in tests).
bool isMainThread();

class ThreadHandle {
public:
    ThreadHandle() = default;
    ThreadHandle(ThreadHandle&&) noexcept = default;
    ThreadHandle& operator=(ThreadHandle&& other) noexcept;
    ~ThreadHandle();

    bool joinable() const;
    // Waits for the thread to end. Joining from the thread itself is refused
    // (returns false).
    bool join();
    // Lets the thread run on alone; it stays in the registry until it ends.
    void detach();
    const std::string& name() const;
    std::thread::id id() const;
    // The thread's number in the registry (1 for the first thread started);
    // 0 for an empty handle. Stays valid after a detach.
    uint64_t serial() const;

    struct Record;  // the registry's entry for the thread

private:
    friend ThreadHandle startThread(std::string name, std::function<void()> fn);
    void release();
    std::thread thread_;
    std::shared_ptr<Record> record_;
};

// Starts fn on a new registered thread. An exception that escapes fn ends
// only that thread; it is reported on standard error. When the system refuses
// a thread it throws std::system_error, as std::thread does, and nothing of
// it stays registered.
ThreadHandle startThread(std::string name, std::function<void()> fn);

// Tests: the next `count` calls of startThread are refused as the system
// refuses a thread it cannot make (std::system_error, EAGAIN); 0 lifts what
// is left. The one way tests make the system refuse a thread.
void refuseNextThreadStarts(int count);

// Blocks until every registered thread has ended, or `timeout` of real time
// has passed (a safety net for tests, so it does not follow a manual clock).
// Returns whether all have ended. Called from a registered thread it does
// not wait for that thread itself.
bool waitForBackgroundThreads(std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Names of the registered threads still running.
std::vector<std::string> runningBackgroundThreads();

// How many threads startThread has started so far: a mark for the next call.
uint64_t threadStartMark();
// Names of the registered threads started after `mark` that still run.
std::vector<std::string> runningThreadsStartedAfter(uint64_t mark);

// Blocks until none of the registered threads numbered in `serials` runs
// any more (its thread-locals are gone too), e.g. threads detached once their
// work was done. Not for the caller's own thread.
void waitForThreadsEnded(const std::vector<uint64_t>& serials);

// The calling thread's name: "main" on the main thread, the name given to
// startThread, or what setCurrentThreadName set; empty for other threads.
std::string currentThreadName();
void setCurrentThreadName(const std::string& name);

}  // namespace platform
