#pragma once

// Lock annotations checked by clang's -Wthread-safety (other compilers ignore
// them), and a mutex the analysis understands.
//
// A class shared between threads marks each member with the lock that guards
// it (GUARDED_BY), each private function that expects the lock held with
// REQUIRES, and each entry point that takes it with EXCLUDES. The analysis
// then refuses an unguarded access and a second take of a non-recursive lock
// on one path.

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define CORVANE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define CORVANE_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) CORVANE_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY CORVANE_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) CORVANE_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) CORVANE_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) CORVANE_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) CORVANE_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) CORVANE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) CORVANE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) CORVANE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) CORVANE_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) CORVANE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) CORVANE_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) CORVANE_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS CORVANE_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace platform {

// A plain (non-recursive) mutex known to the analysis.
class CAPABILITY("mutex") Mutex {
public:
    void lock() ACQUIRE() { m_.lock(); }
    void unlock() RELEASE() { m_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }
    // For condition variables: the analysis cannot follow a wait's unlock and relock.
    std::mutex& native() { return m_; }

private:
    std::mutex m_;
};

// Holds a Mutex for its scope.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& m) ACQUIRE(m) : m_(m) { m_.lock(); }
    ~MutexLock() RELEASE() { m_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& m_;
};

}  // namespace platform
