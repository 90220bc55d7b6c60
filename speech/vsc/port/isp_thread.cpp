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
// thread left running when the process exits is then no leak either. The
// creator holds a third reference until it has told the thread to start: the
// thread may run, end and let go of its record between the creator's unlock
// and its signal.
struct ispthread {
    std::mutex mutex;
    std::condition_variable cond;
    std::thread::id id;        // set before the thread runs its procedure
    int started = 0;           // guarded by mutex: the creator is done with the record
    int ended = 0;             // guarded by mutex: the procedure has returned
    int suspended = 0;         // guarded by mutex
    int parked = 0;            // guarded by mutex: the thread sits in ispthread_wait
    std::atomic<int> refs{3};  // the owner's, the thread's, the creator's
};

namespace {

thread_local ispthread* t_current_thread = nullptr;

std::atomic<ispthread_start_hook> g_start_hook{nullptr};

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
    Running& r = running();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        ++r.count;
    }
    try {
        std::thread thread([th, proc, arg] {
            {
                std::unique_lock<std::mutex> lock(th->mutex);
                th->cond.wait(lock, [th] { return th->started != 0; });
            }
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
        });
        th->id = thread.get_id();
        thread.detach();
    } catch (...) {
        thread_ended();
        delete th;
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(th->mutex);
        th->started = 1;
    }
    if (ispthread_start_hook hook = g_start_hook.load()) hook(th);
    th->cond.notify_all();
    release(th);
    return th;
}

void ispthread_set_start_hook(ispthread_start_hook hook) { g_start_hook.store(hook); }

ispthread* ispthread_current() { return t_current_thread; }

void ispthread_suspend(ispthread* th) {
    if (!th) return;
    std::lock_guard<std::mutex> lock(th->mutex);
    if (th->suspended == 0) th->suspended = 1;
}

void ispthread_resume(ispthread* th) {
    if (!th) return;
    {
        std::lock_guard<std::mutex> lock(th->mutex);
        if (th->suspended != 1) return;
        th->suspended = 0;
    }
    th->cond.notify_all();
}

void ispthread_wait(ispthread* th) {
    if (!th) return;
    std::unique_lock<std::mutex> lock(th->mutex);
    if (th->suspended == 0) return;
    th->parked = 1;
    lock.unlock();
    // Whoever waits for the park hears of it.
    th->cond.notify_all();
    lock.lock();
    th->cond.wait(lock, [th] { return th->suspended == 0; });
    th->parked = 0;
}

int ispthread_wait_parked(ispthread* th, uint32_t timeout_ms) {
    if (!th) return VSP_ERR_INVALID_HANDLE;
    std::unique_lock<std::mutex> lock(th->mutex);
    bool parked = th->cond.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                    [th] { return th->parked != 0 && th->suspended != 0; });
    return parked ? 0 : VSP_ERR_TIME_OUT;
}

void ispthread_destroy(ispthread* th) {
    if (!th) return;
    if (th->id != std::this_thread::get_id()) {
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
