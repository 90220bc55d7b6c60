#pragma once
// The pool that runs picture loads: a fixed number of worker threads taking
// jobs from one queue in order, so a list of fifty logos starts four
// downloads at a time rather than fifty threads.
//
// Workers start with the first job. Destroying the pool drops the jobs not
// yet started, lets the running ones finish and joins every worker. Jobs
// must not wait on the main thread (they hand results over without waiting).
//
// Locking: `mutex_` guards `jobs_`, `busy_`, `stopping_` and `workers_`;
// no other lock is taken while it is held, and jobs run without it.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class ImageLoadPool {
public:
    static constexpr size_t kDefaultThreads = 4;

    explicit ImageLoadPool(size_t threads = kDefaultThreads);
    ~ImageLoadPool();
    ImageLoadPool(const ImageLoadPool&) = delete;
    ImageLoadPool& operator=(const ImageLoadPool&) = delete;

    // The one pool of the image views.
    static ImageLoadPool& shared();

    void submit(std::function<void()> job);
    // Blocks until no job is queued or running (for tests and measurements).
    void waitUntilIdle();
    size_t threadCount() const { return threads_; }
    // Workers started so far (never more than threadCount()).
    size_t startedThreads() const;

private:
    void work();

    const size_t threads_;
    mutable std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<std::function<void()>> jobs_;
    size_t busy_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};
