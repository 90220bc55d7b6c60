#pragma once

// The engine's lock and thread wrapper.

#include <memory>
#include <mutex>

namespace platform {
class RestartableThread;
}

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

// One engine thread that runs a procedure once (the offline import's). Its
// lifecycle is platform::RestartableThread's (restartable_thread.h), which
// starts it through the platform's thread registry, so a test's quiet-exit
// wait sees it. CloseThread waits for the procedure to return, so no engine
// thread reads the object's data afterwards (a procedure that returned
// before the close lets its thread end alone: the registry may list it a
// moment longer); called on the thread itself (its owner destroyed from one
// of its own callbacks) it cannot wait and lets the thread finish alone. The
// engine's service threads, which stop and start again (sockets, timers),
// use RestartableThread directly.
class CVThread {
public:
    using ThreadProc = void* (*)(void*);

    CVThread();
    virtual ~CVThread();
    CVThread(const CVThread&) = delete;
    CVThread& operator=(const CVThread&) = delete;

    // 0 when a thread is already held or cannot be started. `name` names the
    // thread in the registry and the operating system.
    int CreateThread(ThreadProc proc, void* arg, int unused = 0, const char* name = "map engine");
    // Non-null from CreateThread until CloseThread.
    void* GetHandle() const { return m_pThread.get(); }
    // Waits for the procedure to return and drops the thread; 0 when none is
    // held. On the thread itself it returns at once (see above).
    int CloseThread();

private:
    std::unique_ptr<platform::RestartableThread> m_pThread;
};

}  // namespace mapengine
