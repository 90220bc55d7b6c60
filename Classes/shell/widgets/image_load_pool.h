#pragma once
// The pool that runs picture loads: a fixed number of worker threads taking
// jobs from one queue in order, so a list of fifty logos starts four
// downloads at a time rather than fifty threads.
//
// Workers start with the first job (through platform::startThread). stop()
// drops the jobs not yet started, abandons the running ones (each job's
// Abandon hook runs: a download in flight is cancelled, it is not waited
// for) and joins every worker; the next submit starts workers again.
// Destroying a pool stops it. The shared pool is never destroyed: it
// registers its stop as a process owner, and at exit its workers are left
// running until the process is gone. Jobs must not wait on the main thread
// (they hand results over without waiting).
//
// Locking: `mutex_` guards the queue, the running jobs, the workers and the
// stops under way; no other lock is taken while it is held, and jobs, abandon
// hooks and joins run without it.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <vector>

#include "platform/foundation/stops_under_way.h"
#include "platform/foundation/thread.h"
#include "platform/foundation/thread_annotations.h"

class ImageLoadPool {
public:
    static constexpr size_t kDefaultThreads = 4;

    explicit ImageLoadPool(size_t threads = kDefaultThreads);
    ~ImageLoadPool();
    ImageLoadPool(const ImageLoadPool&) = delete;
    ImageLoadPool& operator=(const ImageLoadPool&) = delete;

    // The one pool of the image views.
    static ImageLoadPool& shared();

    void submit(std::function<void()> job) EXCLUDES(mutex_);
    // Drops the queued jobs, abandons the running ones and joins the
    // workers. Returns once the workers of every stop under way have ended:
    // a stop beside another one that took the workers first waits for that
    // one's joins. Never from one of the pool's own jobs.
    void stop() EXCLUDES(mutex_);
    // Stops that have joined their own workers and wait for another stop's (tests).
    size_t waitingStops() const EXCLUDES(mutex_);
    // Blocks until no job is queued or running (for tests and measurements).
    void waitUntilIdle() EXCLUDES(mutex_);
    size_t threadCount() const { return threads_; }
    // Workers running now (never more than threadCount()).
    size_t startedThreads() const EXCLUDES(mutex_);

    // Held by a job around work that can be given up (a download): while it
    // lives, a stop of the pool running the job calls `abandon` once, on the
    // stopping thread, without waiting for the job; when the pool is already
    // stopping, at once. Outside a pool's job it does nothing. `abandon` may
    // still be called just after the hook has gone, so it must hold what it
    // uses.
    class Abandon {
    public:
        explicit Abandon(std::function<void()> abandon);
        ~Abandon();
        Abandon(const Abandon&) = delete;
        Abandon& operator=(const Abandon&) = delete;
    };
    // Whether the job on the calling thread has been abandoned.
    static bool abandoned();

private:
    struct Running {
        bool abandoned = false;
        std::function<void()> abandon;
    };
    void work(uint64_t generation);
    void waitForOtherStops() EXCLUDES(mutex_);

    const size_t threads_;
    mutable platform::Mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<std::function<void()>> jobs_ GUARDED_BY(mutex_);
    std::list<Running> running_ GUARDED_BY(mutex_);
    // Workers of an earlier generation leave at their next look at the queue.
    uint64_t generation_ GUARDED_BY(mutex_) = 0;
    std::vector<platform::ThreadHandle> workers_ GUARDED_BY(mutex_);
    platform::StopsUnderWay stops_ GUARDED_BY(mutex_);
};
