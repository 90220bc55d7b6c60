#pragma once

// The engine's lock and thread wrapper.

#include <atomic>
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

// One engine thread, started through the platform's thread registry (so a
// test's quiet-exit wait sees it). The owner tells the thread procedure to end
// and then calls CloseThread, which waits for it: no engine thread outlives
// the object whose data it reads, with two exceptions, both of which let the
// thread go instead of waiting for it:
// - CloseThread called on the thread itself (its owner destroyed from one of
//   its own callbacks): the thread cannot wait for itself.
// - CloseThread called while the thread waits on outside work it bracketed
//   with EnterOutsideWait / LeaveOutsideWait (a name lookup): a stop never
//   waits on outside work.
// A thread let go learns it through Released() or LeaveOutsideWait() and
// returns at once without touching its owner, which may be freed by then;
// the wrapper around the procedure touches only what the thread itself holds.
class CVThread {
public:
    using ThreadProc = void* (*)(void*);

    CVThread() = default;
    virtual ~CVThread();
    CVThread(const CVThread&) = delete;
    CVThread& operator=(const CVThread&) = delete;

    // 0 when a thread is already held or cannot be started. `name` names the
    // thread in the registry and the operating system.
    int CreateThread(ThreadProc proc, void* arg, int unused = 0, const char* name = "map engine");
    // The handle record, or null when no thread was started.
    void* GetHandle() const { return m_pHandle; }
    // Waits for the thread to end and drops the handle; 0 when none is held.
    // Called from the thread itself, or while the thread waits on outside
    // work, it lets the thread go instead (see above).
    int CloseThread();

    // On an engine thread: whether its owner has let it go (the procedure
    // then returns without touching the owner). False on any other thread.
    static bool Released();
    // On an engine thread: brackets a wait on outside work. Enter returns
    // false, entering nothing, when `quit` (the owner's stop flag, set before
    // its CloseThread) is set already; it is read under the thread's own lock,
    // so no stop can let the thread go between the check and the wait. Leave
    // returns false when the owner let the thread go meanwhile.
    static bool EnterOutsideWait(const std::atomic<bool>& quit);
    static bool LeaveOutsideWait();

    struct State;  // shared by the handle and the running thread

private:
    struct Handle;
    Handle* m_pHandle = nullptr;
};

}  // namespace mapengine
