#pragma once
// The stops of one owner of threads that may run side by side. A stop takes
// the threads it finds under the owner's lock and calls begin(); it joins
// them without the lock, then calls finish() with the lock held, which
// returns once every stop under way has joined what it took: a stop that
// found the threads already taken waits for the one that took them.
//
// Threads: the owner's lock guards it (declare it GUARDED_BY that lock).

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace platform {

class StopsUnderWay {
public:
    void begin() { ++joining_; }
    // Ends this stop's joins and waits, releasing `lock` (the owner's), until
    // no stop is joining any more.
    void finish(std::unique_lock<std::mutex>& lock) {
        if (--joining_ == 0) {
            // Signalled under the lock: a waiting stop may be a destructor's,
            // which frees this as soon as it returns.
            ended_.notify_all();
            return;
        }
        ++waiting_;
        ended_.wait(lock, [this] { return joining_ == 0; });
        --waiting_;
    }
    bool any() const { return joining_ > 0; }
    // Stops that have joined their own threads and wait for another's (tests).
    size_t waiting() const { return waiting_; }

private:
    int joining_ = 0;
    size_t waiting_ = 0;
    std::condition_variable ended_;
};

}  // namespace platform
