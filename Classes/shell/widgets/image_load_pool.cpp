#include "Classes/shell/widgets/image_load_pool.h"

#include <algorithm>
#include <exception>

#include "platform/foundation/log.h"
#include "platform/foundation/thread.h"

ImageLoadPool::ImageLoadPool(size_t threads) : threads_(threads == 0 ? 1 : threads) {}

ImageLoadPool::~ImageLoadPool() {
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        jobs_.clear();
        workers.swap(workers_);
    }
    wake_.notify_all();
    for (auto& t : workers) t.join();
}

ImageLoadPool& ImageLoadPool::shared() {
    static ImageLoadPool pool;
    return pool;
}

void ImageLoadPool::submit(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        jobs_.push_back(std::move(job));
        // One more worker while jobs wait and the pool is not full.
        if (workers_.size() < threads_ && jobs_.size() > workers_.size() - std::min(workers_.size(), busy_))
            workers_.emplace_back([this] { work(); });
    }
    wake_.notify_one();
}

size_t ImageLoadPool::startedThreads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return workers_.size();
}

void ImageLoadPool::waitUntilIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return jobs_.empty() && busy_ == 0; });
}

void ImageLoadPool::work() {
    platform::setCurrentThreadName("image-load");
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        ++busy_;
        lock.unlock();
        try {
            job();
        } catch (const std::exception& e) {
            platform::logError(std::string("image load failed: ") + e.what());
        }
        job = nullptr;  // what the job holds goes before the pool counts it done
        lock.lock();
        --busy_;
        bool idle = jobs_.empty() && busy_ == 0;
        if (idle) {
            lock.unlock();
            idle_.notify_all();
            lock.lock();
        }
    }
}
