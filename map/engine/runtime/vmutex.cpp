#include "map/engine/runtime/vmutex.h"

#include <chrono>
#include <new>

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

CVThread::~CVThread() { CloseThread(); }

int CVThread::CreateThread(ThreadProc proc, void* arg, int) {
    if (m_pHandle != nullptr || proc == nullptr) return 0;
    try {
        m_pHandle = new std::thread(proc, arg);
    } catch (...) {
        m_pHandle = nullptr;
        return 0;
    }
    return 1;
}

int CVThread::CloseThread() {
    if (m_pHandle == nullptr) return 0;
    if (m_pHandle->joinable()) {
        if (m_pHandle->get_id() == std::this_thread::get_id()) {
            m_pHandle->detach();
        } else {
            m_pHandle->join();
        }
    }
    delete m_pHandle;
    m_pHandle = nullptr;
    return 1;
}

}  // namespace mapengine
