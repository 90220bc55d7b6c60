#include "speech/vsc/port/isp_thread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "speech/vsc/port/vsc_errors.h"

struct ispthread {
    std::mutex mutex;
    std::condition_variable cond;
    std::thread handle;
    int suspended = 0;  // guarded by mutex
    int parked = 0;     // guarded by mutex: the thread sits in ispthread_wait
};

namespace {
thread_local ispthread* t_current_thread = nullptr;
}

ispthread* ispthread_create(ispthread_proc proc, void* arg) {
    if (!proc) return nullptr;
    auto* th = new (std::nothrow) ispthread;
    if (!th) return nullptr;
    try {
        th->handle = std::thread([th, proc, arg] {
            t_current_thread = th;
            proc(arg);
        });
    } catch (...) {
        delete th;
        return nullptr;
    }
    return th;
}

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
    if (th->handle.joinable()) {
        if (th->handle.get_id() == std::this_thread::get_id())
            th->handle.detach();
        else
            th->handle.join();
    }
    delete th;
}
