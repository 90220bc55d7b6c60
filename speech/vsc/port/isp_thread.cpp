#include "speech/vsc/port/isp_thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "speech/vsc/port/vsc_errors.h"

// A record is shared by its owner and its thread: each holds one reference,
// and whoever lets go last frees it. The thread runs detached and marks its
// end in the record, which is what a join waits for; an owner that destroys
// the record from the thread itself only lets go of its reference, and the
// thread goes on with a valid record until its procedure has returned. A
// thread left running when the process exits is then no leak either.
struct ispthread {
    std::mutex mutex;
    std::condition_variable cond;
    int ended = 0;             // guarded by mutex: the procedure has returned
    std::atomic<int> refs{2};  // the owner's and the thread's
};

namespace {

thread_local ispthread* t_current_thread = nullptr;

// The library's threads still running. Never destroyed: threads end after
// exit has begun.
struct Running {
    std::mutex mutex;
    std::condition_variable ended;
    int count = 0;  // guarded by mutex
};

Running& running() {
    static Running* r = new Running;
    return *r;
}

void release(ispthread* th) {
    if (th->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete th;
}

void thread_started() {
    Running& all = running();
    std::lock_guard<std::mutex> lock(all.mutex);
    ++all.count;
}

void thread_ended() {
    Running& all = running();
    {
        std::lock_guard<std::mutex> lock(all.mutex);
        --all.count;
    }
    all.ended.notify_all();
}

}  // namespace

ispthread* ispthread_create(ispthread_proc proc, void* arg) {
    if (!proc) return nullptr;
    auto* th = new (std::nothrow) ispthread;
    if (!th) return nullptr;
    // Counted before it runs: a wait that starts after this call returns
    // sees the thread even if it has not begun yet.
    thread_started();
    try {
        std::thread([th, proc, arg] {
            t_current_thread = th;
            proc(arg);
            t_current_thread = nullptr;
            {
                std::lock_guard<std::mutex> lock(th->mutex);
                th->ended = 1;
            }
            th->cond.notify_all();
            // The record goes before the count: once none is counted, no
            // thread of the library touches a record.
            release(th);
            thread_ended();
        }).detach();
    } catch (...) {
        thread_ended();
        delete th;
        return nullptr;
    }
    return th;
}

ispthread* ispthread_current() { return t_current_thread; }

void ispthread_destroy(ispthread* th) {
    if (!th) return;
    if (th != t_current_thread) {
        std::unique_lock<std::mutex> lock(th->mutex);
        th->cond.wait(lock, [th] { return th->ended != 0; });
    }
    release(th);
}

int ispthread_running() {
    Running& r = running();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.count;
}

int ispthread_wait_all(uint32_t timeout_ms) {
    Running& r = running();
    std::unique_lock<std::mutex> lock(r.mutex);
    bool ended = r.ended.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&r] { return r.count == 0; });
    return ended ? 0 : VSP_ERR_TIME_OUT;
}

ispthread_counted::ispthread_counted() { thread_started(); }

ispthread_counted::~ispthread_counted() { thread_ended(); }
