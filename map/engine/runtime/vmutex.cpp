#include "map/engine/runtime/vmutex.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <new>

#include "platform/foundation/thread.h"

namespace mapengine {

int CVMutex::Create(const unsigned short*) { return 1; }

int CVMutex::Lock(int timeoutMs) {
    if (timeoutMs < 0) {
        m_mutex.lock();
        return 1;
    }
    return m_mutex.try_lock_for(std::chrono::milliseconds(timeoutMs)) ? 1 : 0;
}

int CVMutex::Unlock() {
    m_mutex.unlock();
    return 1;
}

// Held by the handle and by the thread's own wrapper, so whichever goes last
// frees it: a thread let go never reads memory of the owner that let it go.
struct CVThread::State {
    std::mutex mutex;
    bool released = false;     // guarded by mutex
    bool outsideWait = false;  // guarded by mutex
};

struct CVThread::Handle {
    platform::ThreadHandle thread;
    std::shared_ptr<State> state;
};

namespace {

// The running engine thread's state; null on every other thread.
thread_local CVThread::State* t_state = nullptr;

}  // namespace

CVThread::~CVThread() { CloseThread(); }

int CVThread::CreateThread(ThreadProc proc, void* arg, int, const char* name) {
    if (m_pHandle != nullptr || proc == nullptr) return 0;
    Handle* handle = nullptr;
    try {
        handle = new Handle;
        handle->state = std::make_shared<State>();
        handle->thread =
            platform::startThread(name != nullptr ? name : "map engine", [proc, arg, state = handle->state] {
                t_state = state.get();
                proc(arg);
                t_state = nullptr;
            });
    } catch (...) {
        delete handle;
        return 0;
    }
    m_pHandle = handle;
    return 1;
}

int CVThread::CloseThread() {
    Handle* handle = m_pHandle;
    if (handle == nullptr) return 0;
    m_pHandle = nullptr;
    // Its own thread knows its state without reading the handle, which the
    // starting thread wrote.
    bool letGo = t_state == handle->state.get();
    {
        std::lock_guard<std::mutex> lock(handle->state->mutex);
        letGo = letGo || handle->state->outsideWait;
        if (letGo) handle->state->released = true;
    }
    if (letGo) {
        handle->thread.detach();
    } else {
        handle->thread.join();
    }
    delete handle;
    return 1;
}

bool CVThread::Released() {
    State* state = t_state;
    if (state == nullptr) return false;
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->released;
}

bool CVThread::EnterOutsideWait(const std::atomic<bool>& quit) {
    State* state = t_state;
    if (state == nullptr) return !quit.load();
    std::lock_guard<std::mutex> lock(state->mutex);
    if (quit.load()) return false;
    state->outsideWait = true;
    return true;
}

bool CVThread::LeaveOutsideWait() {
    State* state = t_state;
    if (state == nullptr) return true;
    std::lock_guard<std::mutex> lock(state->mutex);
    state->outsideWait = false;
    return !state->released;
}

}  // namespace mapengine
