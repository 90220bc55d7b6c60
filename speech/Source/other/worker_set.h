#pragma once
// The short-lived worker threads of one voice-input object. Each runs to its
// end on its own; finished ones are joined when the next starts, and all of
// them when the set goes away, so no worker outlives its owner. An owner
// destroyed on one of its own workers leaves that worker running: it only
// returns into the set's wrapper, which keeps what it touches (the work and
// its done mark) itself, never in the set. A worker runs one job once and is
// never started again (the next job gets a thread of its own), so it is a
// plain thread rather than a RestartableThread. A worker the system refuses
// runs nothing and leaves nothing in the set: start() says so (false, and a
// line in the log naming it), and the caller ends that job.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "platform/foundation/log.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/thread.h"
#include "platform/foundation/thread_annotations.h"
#include "speech/Source/other/vox_process_owner.h"

class VoxWorkerSet {
public:
    VoxWorkerSet() = default;
    ~VoxWorkerSet() { joinAll(); }
    VoxWorkerSet(const VoxWorkerSet&) = delete;
    VoxWorkerSet& operator=(const VoxWorkerSet&) = delete;

    // Runs fn on a worker of its own; false when the system refused the thread.
    [[nodiscard]] bool start(std::string name, std::function<void()> fn) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::vector<Worker> finished;
        bool started = true;
        {
            platform::MutexLock lock(mutex_);
            for (auto it = workers_.begin(); it != workers_.end();) {
                if (it->done->load()) {
                    finished.push_back(std::move(*it));
                    it = workers_.erase(it);
                } else {
                    ++it;
                }
            }
            try {
                platform::ThreadHandle thread = platform::startThread(name, [fn = std::move(fn), done] {
                    fn();
                    done->store(true);
                });
                workers_.push_back(Worker{done, std::move(thread)});
            } catch (const std::system_error& e) {
                platform::logError("voice input: the system refused the thread " + name + ": " + e.what());
                started = false;
            }
        }
        // Joined outside the lock: their handles end here.
        return started;
    }

    // Waits for every worker; called from a worker it leaves that one alone.
    void joinAll() {
        std::vector<Worker> all;
        {
            platform::MutexLock lock(mutex_);
            all.swap(workers_);
        }
        for (auto& w : all)
            if (w.thread.joinable() && w.thread.id() != std::this_thread::get_id())
                w.thread.join();
            else if (w.thread.joinable())
                w.thread.detach();
    }

private:
    struct Worker {
        std::shared_ptr<std::atomic<bool>> done;
        platform::ThreadHandle thread;
    };
    platform::Mutex mutex_;
    std::vector<Worker> workers_ GUARDED_BY(mutex_);
};

// Shared ownership for objects whose workers may briefly hold the last
// reference: the object is always destroyed on the main thread (a worker
// that lets go last hands it over), so it never joins the thread that is
// destroying it. A hand-over the main loop does not run (the process is
// ending) is run by the voice layer's stop (vox_process_owner.h).
template <class T>
std::shared_ptr<T> voxMainThreadOwned(T* object) {
    return std::shared_ptr<T>(object, [](T* p) { voxDeleteOnMainThread([p] { delete p; }); });
}
