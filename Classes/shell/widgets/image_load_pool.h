#pragma once
// The pool that runs picture loads: a fixed number of workers taking jobs
// from one queue in order, so a list of fifty logos starts four downloads at
// a time rather than fifty threads.
//
// Each worker is a platform::RestartableThread, which decides every case of
// its start and stop; a worker starts with a job it is handed and ends with a
// stop. stop() drops the jobs queued, abandons the running ones (each job's
// Abandon hook runs on the stopping thread: a download in flight is
// cancelled, it is not waited for), then stops the workers one after the
// other, and returns once each has ended, whoever else stops the pool at the
// same time. A job submitted while a stop is under way is never left waiting:
// a worker the stop has not reached yet may take it (and is then abandoned
// with it), otherwise the worker it was handed to starts again once its stop
// has ended and runs it.
//
// Every job submitted is served, or failed to whoever waits for it: it runs,
// a stop drops it (and tells the idle wait), or its `failed` is called when
// no thread can be had for it. A thread the system refused is never waited
// for: when a submit's start is refused, or a worker's restart at the end of
// a stop (the worker hears of it through Options::refused and hands the
// queue over again, one more start), the queue goes as
// platform::wakeOrTakeQueue (worker_choice.h) decides: left to a worker that
// runs, or failed at once. So neither a submitter nor waitUntilIdle() waits
// for ever.
//
// Destroying a pool stops it. The shared pool is never
// destroyed: it registers its stop as a process owner, and at exit its
// workers are left running until the process is gone. Jobs must not wait on
// the main thread (they hand results over without waiting), and never stop
// or destroy the pool that runs them.
//
// Locking: `mutex_` guards the queue and what each worker runs; it is taken
// before a worker's own lifecycle lock, never the other way. A job and its
// wake are handed over under it, a worker takes its wake and a job under it,
// and a stop drops the queue and the wakes under it, so a worker starts again
// only for a job still queued. Jobs, abandon hooks and stops run without it.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "platform/foundation/restartable_thread.h"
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

    // `failed` (may be empty) is called instead of the job when no worker can
    // be started for it (see above): outside the pool's lock, on the
    // submitting thread or on the thread whose stop learned of the refusal.
    void submit(std::function<void()> job, std::function<void()> failed = nullptr) EXCLUDES(mutex_);
    // Drops the queued jobs, abandons the running ones and ends the workers
    // (see above). From one of the pool's own jobs it is refused and does
    // nothing (false): it would wait for the job that asked.
    bool stop() EXCLUDES(mutex_);
    // Blocks until no job is queued or running (for tests and measurements).
    void waitUntilIdle() EXCLUDES(mutex_);
    size_t threadCount() const { return threads_; }
    // Workers running now and not asked to stop (never more than threadCount()).
    size_t startedThreads() const EXCLUDES(mutex_);
    // Tests: called on the handing thread just before a queued job's wake.
    void setBeforeWakeForTesting(std::function<void()> hook) EXCLUDES(mutex_);

    // Held by a job around work that can be given up (a download): while it
    // lives, a stop of the pool running the job calls `abandon` once, on the
    // stopping thread, without waiting for the job; when the job is already
    // abandoned, at once. Outside a pool's job it does nothing. `abandon` may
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
    struct Job {
        std::function<void()> run;
        std::function<void()> failed;
    };
    // The job a worker runs, on that worker's stack.
    struct Running {
        bool abandoned = false;
        std::function<void()> abandon;
    };
    struct Worker {
        Running* job = nullptr;  // guarded by the pool's mutex_
        bool idle = false;       // guarded by the pool's mutex_: waits for a job, not yet handed one
        std::unique_ptr<platform::RestartableThread> thread;
    };
    void serve(Worker& worker, platform::RestartableThread::Run& run) EXCLUDES(mutex_);
    void abandonJobOf(Worker& worker) EXCLUDES(mutex_);
    // Wakes a worker for the queue; returns what no worker can be had for,
    // to be failed (see fail()).
    std::deque<Job> handOver() REQUIRES(mutex_);
    // The system refused the restart of `worker` at a stop's end.
    void restartRefused(Worker& worker) EXCLUDES(mutex_);
    // Fails the jobs no worker could be started for.
    void fail(std::deque<Job> jobs) EXCLUDES(mutex_);
    bool end(bool close) EXCLUDES(mutex_);

    const size_t threads_;
    mutable platform::Mutex mutex_;
    std::condition_variable idle_;
    std::deque<Job> jobs_ GUARDED_BY(mutex_);
    std::function<void()> beforeWake_ GUARDED_BY(mutex_);
    size_t busy_ GUARDED_BY(mutex_) = 0;  // jobs running
    // Made once; the threads go first when the pool does.
    std::vector<Worker> workers_;
};
