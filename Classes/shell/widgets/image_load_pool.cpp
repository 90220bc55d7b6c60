#include "Classes/shell/widgets/image_load_pool.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <string>

#include "platform/foundation/log.h"
#include "platform/foundation/no_destructor.h"
#include "platform/foundation/process_owners.h"

namespace {

// The pool and the record of the job the calling worker runs; null elsewhere.
thread_local ImageLoadPool* tPool = nullptr;
thread_local void* tRunning = nullptr;

}  // namespace

ImageLoadPool::ImageLoadPool(size_t threads) : threads_(threads == 0 ? 1 : threads) {}

ImageLoadPool::~ImageLoadPool() { stop(); }

ImageLoadPool& ImageLoadPool::shared() {
    // Never destroyed: at exit a worker may still be in a download or a decode,
    // and the process ends without waiting for it. Tests and anything else
    // that needs the machine quiet stop it as a process owner.
    static platform::NoDestructor<ImageLoadPool> pool;
    static const bool registered = [] {
        platform::registerProcessOwner("image-load pool", [] { pool->stop(); });
        return true;
    }();
    (void)registered;
    return *pool;
}

void ImageLoadPool::submit(std::function<void()> job) {
    {
        platform::MutexLock lock(mutex_);
        jobs_.push_back(std::move(job));
        // One more worker while jobs wait and the pool is not full.
        const size_t idle = workers_.size() - std::min(workers_.size(), running_.size());
        if (workers_.size() < threads_ && jobs_.size() > idle) {
            const uint64_t generation = generation_;
            workers_.push_back(platform::startThread("image-load", [this, generation] { work(generation); }));
        }
    }
    wake_.notify_one();
}

void ImageLoadPool::stop() {
    std::vector<platform::ThreadHandle> workers;
    std::vector<std::function<void()>> hooks;
    {
        platform::MutexLock lock(mutex_);
        ++generation_;
        jobs_.clear();
        for (Running& r : running_) {
            if (r.abandoned) continue;
            r.abandoned = true;
            if (r.abandon) hooks.push_back(r.abandon);
        }
        workers.swap(workers_);
        stops_.begin();
    }
    wake_.notify_all();
    idle_.notify_all();
    for (const auto& abandon : hooks) abandon();
    for (auto& w : workers) w.join();
    waitForOtherStops();
}

size_t ImageLoadPool::startedThreads() const {
    platform::MutexLock lock(mutex_);
    return workers_.size();
}

size_t ImageLoadPool::waitingStops() const {
    platform::MutexLock lock(mutex_);
    return stops_.waiting();
}

// A stop beside this one may have taken the workers first: wait for its joins.
// The analysis cannot follow a condition wait's unlock and relock.
void ImageLoadPool::waitForOtherStops() NO_THREAD_SAFETY_ANALYSIS {
    std::unique_lock<std::mutex> lock(mutex_.native());
    stops_.finish(lock);
}

// The analysis cannot follow a condition wait's unlock and relock.
void ImageLoadPool::waitUntilIdle() NO_THREAD_SAFETY_ANALYSIS {
    std::unique_lock<std::mutex> lock(mutex_.native());
    idle_.wait(lock, [this]() REQUIRES(mutex_) { return jobs_.empty() && running_.empty(); });
}

void ImageLoadPool::work(uint64_t generation) NO_THREAD_SAFETY_ANALYSIS {
    std::unique_lock<std::mutex> lock(mutex_.native());
    for (;;) {
        wake_.wait(lock, [&]() REQUIRES(mutex_) { return generation_ != generation || !jobs_.empty(); });
        if (generation_ != generation) return;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        auto running = running_.emplace(running_.end());
        tPool = this;
        tRunning = &*running;
        lock.unlock();
        try {
            job();
        } catch (const std::exception& e) {
            platform::logError(std::string("image load failed: ") + e.what());
        } catch (...) {
            platform::logError("image load failed");
        }
        job = nullptr;  // what the job holds goes before the pool counts it done
        lock.lock();
        tPool = nullptr;
        tRunning = nullptr;
        running_.erase(running);
        const bool idle = jobs_.empty() && running_.empty();
        if (idle) {
            lock.unlock();
            idle_.notify_all();
            lock.lock();
        }
    }
}

ImageLoadPool::Abandon::Abandon(std::function<void()> abandon) {
    ImageLoadPool* pool = tPool;
    if (!pool) return;
    bool now = false;
    {
        platform::MutexLock lock(pool->mutex_);
        auto* running = static_cast<Running*>(tRunning);
        now = running->abandoned;
        if (!now) running->abandon = abandon;
    }
    if (now) abandon();
}

ImageLoadPool::Abandon::~Abandon() {
    ImageLoadPool* pool = tPool;
    if (!pool) return;
    platform::MutexLock lock(pool->mutex_);
    static_cast<Running*>(tRunning)->abandon = nullptr;
}

bool ImageLoadPool::abandoned() {
    ImageLoadPool* pool = tPool;
    if (!pool) return false;
    platform::MutexLock lock(pool->mutex_);
    return static_cast<Running*>(tRunning)->abandoned;
}
