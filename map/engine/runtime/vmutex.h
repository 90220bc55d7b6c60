#pragma once

// The engine's lock and thread wrapper.

#include <mutex>
#include <thread>

namespace mapengine {

// A plain non-recursive lock. Every engine caller waits for ever (-1); a
// positive time-out gives up after that many milliseconds of monotonic time.
class CVMutex {
public:
    CVMutex() = default;
    virtual ~CVMutex() = default;
    CVMutex(const CVMutex&) = delete;
    CVMutex& operator=(const CVMutex&) = delete;

    int Create(const unsigned short* name = nullptr);
    // 1 when the caller holds the lock, 0 when the time-out passed first.
    int Lock(int timeoutMs = -1);
    int Unlock();

private:
    std::timed_mutex m_mutex;
};

// Holds a CVMutex for a scope.
class CVMutexLock {
public:
    explicit CVMutexLock(CVMutex& m) : m_mutex(m) { m_mutex.Lock(-1); }
    ~CVMutexLock() { m_mutex.Unlock(); }
    CVMutexLock(const CVMutexLock&) = delete;
    CVMutexLock& operator=(const CVMutexLock&) = delete;

private:
    CVMutex& m_mutex;
};

// One engine thread. The owner tells the thread procedure to end and then
// calls CloseThread, which waits for it: no engine thread outlives the object
// whose data it reads.
class CVThread {
public:
    using ThreadProc = void* (*)(void*);

    CVThread() = default;
    virtual ~CVThread();
    CVThread(const CVThread&) = delete;
    CVThread& operator=(const CVThread&) = delete;

    // 0 when a thread is already held or cannot be started.
    int CreateThread(ThreadProc proc, void* arg, int unused = 0);
    // The handle record, or null when no thread was started.
    void* GetHandle() const { return m_pHandle; }
    // Waits for the thread to end and drops the handle; 0 when none is held.
    // Called from the thread itself it only drops the handle.
    int CloseThread();

private:
    std::thread* m_pHandle = nullptr;
};

}  // namespace mapengine
