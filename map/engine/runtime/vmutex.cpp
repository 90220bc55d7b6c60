/*
 * Implements the lock over std::timed_mutex and the run-once thread over RestartableThread,
 * turning failures into 0 results.
 */
#include "map/engine/runtime/vmutex.h"

#include <chrono>
#include <memory>
#include <new>

#include "platform/foundation/restartable_thread.h"

namespace mapengine {

int CVMutex::Create(const unsigned short*) { return 1; }

// Zero tries for the lock without waiting.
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

CVThread::CVThread() = default;

CVThread::~CVThread() { CloseThread(); }

// The thread is stored only once started, so a failed start leaves no handle. What proc returns is
// dropped.
int CVThread::CreateThread(ThreadProc proc, void* arg, int, const char* name) {
    if (m_pThread != nullptr || proc == nullptr) return 0;
    try {
        auto thread = std::make_unique<platform::RestartableThread>(
            name != nullptr ? name : "map engine", [proc, arg](platform::RestartableThread::Run&) { proc(arg); });
        if (!thread->start()) return 0;
        m_pThread = std::move(thread);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

int CVThread::CloseThread() {
    if (m_pThread == nullptr) return 0;
    // Taken out of the member before closing, so the handle is already null while close waits.
    std::unique_ptr<platform::RestartableThread> thread = std::move(m_pThread);
    thread->close();
    return 1;
}

}  // namespace mapengine
