#include "Classes/shell/widgets/image_load_pool.h"

#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "platform/foundation/log.h"
#include "platform/foundation/no_destructor.h"
#include "platform/foundation/process_owners.h"
#include "platform/foundation/worker_choice.h"

namespace {

// The pool and the record of the job the calling worker runs; null elsewhere.
thread_local ImageLoadPool* tPool = nullptr;
thread_local void* tRunning = nullptr;

}  // namespace

ImageLoadPool::ImageLoadPool(size_t threads) : threads_(threads == 0 ? 1 : threads), workers_(threads_) {
    for (Worker& worker : workers_) {
        // Through this: joined before it goes. The body, its interrupt and the
        // refusal hook use the pool: every stop of a worker comes from the
        // pool, whose destructor closes them before anything of the pool goes
        // (a close restarts nothing), and a job never drops the pool (the
        // shared one is never destroyed).
        platform::RestartableThread::Options options;
        options.refused = [this, &worker] { restartRefused(worker); };
        worker.thread = std::make_unique<platform::RestartableThread>(
            "image-load", [this, &worker](platform::RestartableThread::Run& run) { serve(worker, run); },
            std::move(options));
    }
}

ImageLoadPool::~ImageLoadPool() { end(true); }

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

void ImageLoadPool::submit(std::function<void()> job, std::function<void()> failed) {
    std::deque<Job> unserved;
    {
        // The job and its wake go together, so a worker takes both or
        // neither, and a stop that drops the queue drops the wake with it.
        platform::MutexLock lock(mutex_);
        jobs_.push_back({std::move(job), std::move(failed)});
        unserved = handOver();
    }
    fail(std::move(unserved));
}

std::deque<ImageLoadPool::Job> ImageLoadPool::handOver() {
    Worker* handed = platform::chooseWorker(workers_);
    if (!handed) return {};  // every worker runs: the first to finish takes it
    if (beforeWake_) beforeWake_();
    return platform::wakeOrTakeQueue(jobs_, workers_, *handed->thread);
}

void ImageLoadPool::restartRefused(Worker& worker) {
    std::deque<Job> unserved;
    {
        platform::MutexLock lock(mutex_);
        // Its wake goes: the queue, if any is left, is handed over again as
        // a submit hands it, which tries one more start.
        worker.thread->dropJobs();
        if (!jobs_.empty()) unserved = handOver();
    }
    fail(std::move(unserved));
}

void ImageLoadPool::fail(std::deque<Job> jobs) {
    if (jobs.empty()) return;
    platform::logError("image load: no worker could be started; " + std::to_string(jobs.size()) +
                       " picture load(s) failed");
    for (Job& job : jobs) {
        job.run = nullptr;  // what it holds goes before its submitter hears
        if (job.failed) job.failed();
        job.failed = nullptr;
    }
    idle_.notify_all();
}

void ImageLoadPool::setBeforeWakeForTesting(std::function<void()> hook) {
    platform::MutexLock lock(mutex_);
    beforeWake_ = std::move(hook);
}

bool ImageLoadPool::stop() { return end(false); }

bool ImageLoadPool::end(bool close) {
    for (const Worker& w : workers_)
        if (w.thread->onThread()) return false;
    std::deque<Job> dropped;
    std::vector<std::function<void()>> hooks;
    {
        platform::MutexLock lock(mutex_);
        dropped = platform::takeQueue(jobs_, workers_);
        for (Worker& w : workers_) {
            if (!w.job || w.job->abandoned) continue;
            w.job->abandoned = true;
            if (w.job->abandon) hooks.push_back(w.job->abandon);
        }
    }
    idle_.notify_all();
    dropped.clear();  // what the dropped jobs hold goes without the lock
    // Every running job gives up at once; the workers then end one after the
    // other (a job one of them takes meanwhile is abandoned by its stop).
    for (const auto& abandon : hooks) abandon();
    for (Worker& w : workers_) {
        // False: the pool was destroyed by a job of this worker while the
        // stop waited, and workers_ with it.
        if (!(close ? w.thread->close() : w.thread->stop())) return false;
    }
    return true;
}

void ImageLoadPool::abandonJobOf(Worker& worker) {
    std::function<void()> abandon;
    {
        platform::MutexLock lock(mutex_);
        if (!worker.job || worker.job->abandoned) return;
        worker.job->abandoned = true;
        abandon = worker.job->abandon;
    }
    if (abandon) abandon();
}

size_t ImageLoadPool::startedThreads() const {
    size_t n = 0;
    for (const Worker& w : workers_) n += w.thread->running() ? 1 : 0;
    return n;
}

// The analysis cannot follow a condition wait's unlock and relock.
void ImageLoadPool::waitUntilIdle() NO_THREAD_SAFETY_ANALYSIS {
    std::unique_lock<std::mutex> lock(mutex_.native());
    idle_.wait(lock, [this]() REQUIRES(mutex_) { return jobs_.empty() && busy_ == 0; });
}

void ImageLoadPool::serve(Worker& worker, platform::RestartableThread::Run& run) {
    // A stop of this worker abandons the job it runs then, on the stopping thread.
    run.setInterrupt([this, &worker] { abandonJobOf(worker); });
    for (;;) {
        std::function<void()> job;
        Running running;
        {
            // The stop is asked before its interrupt takes this lock: a job
            // taken here is seen and abandoned by it.
            platform::MutexLock lock(mutex_);
            if (run.stopping()) {
                worker.idle = false;
                // A job queued with no worker woken for it (each was busy):
                // a wake now, during the stop, starts this worker again once
                // the stop has ended.
                if (!jobs_.empty()) worker.thread->wake();
                break;
            }
            // The job handed to it is taken before the queue is read.
            run.takeWake();
            worker.idle = jobs_.empty();
            if (!worker.idle) {
                job = std::move(jobs_.front().run);
                jobs_.pop_front();
                worker.job = &running;
                ++busy_;
            }
        }
        if (!job) {
            run.wait();
            continue;
        }
        tPool = this;
        tRunning = &running;
        try {
            job();
        } catch (const std::exception& e) {
            platform::logError(std::string("image load failed: ") + e.what());
        } catch (...) {
            platform::logError("image load failed");
        }
        job = nullptr;  // what the job holds goes before the pool counts it done
        bool idle = false;
        {
            platform::MutexLock lock(mutex_);
            tPool = nullptr;
            tRunning = nullptr;
            worker.job = nullptr;
            --busy_;
            idle = jobs_.empty() && busy_ == 0;
        }
        if (idle) idle_.notify_all();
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
