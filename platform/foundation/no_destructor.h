#pragma once

// NoDestructor<T>: a T of static storage that is never destroyed.
//
// The rule of the whole tree: an object of static storage that another thread
// can reach has no exit-time destructor. At exit the C++ runtime destroys
// statics in the reverse order of their construction while threads that were
// not asked to stop may still run; a thread that then touches a destroyed
// static (a file system, a log, a pool, a set guarded by a mutex) crashes the
// process after main has returned. Such statics are held in a NoDestructor
// (or leaked with `new`), so they stay valid until the process is gone.
//
//   static NoDestructor<FileCache> cache(args...);
//   cache->find(...);   cache.get();   *cache
//
// A process-wide owner of threads is also never joined at exit: it registers
// a stop with platform/foundation/process_owners.h, which tests call when they
// need the machine quiet.

#include <new>
#include <type_traits>
#include <utility>

// A thread_local is destroyed as its own thread ends (the main thread's at
// exit, when no other thread may use it any more): one that no other thread
// reaches is declared through this, so the clang builds' check
// (-Wexit-time-destructors, an error there) lets it pass:
//   CORVANE_THREAD_END_DESTRUCTOR(thread_local std::string tName);
#if defined(__clang__)
#define CORVANE_THREAD_END_DESTRUCTOR(...)                                                                        \
    _Pragma("clang diagnostic push") _Pragma("clang diagnostic ignored \"-Wexit-time-destructors\"") __VA_ARGS__; \
    _Pragma("clang diagnostic pop")
#else
#define CORVANE_THREAD_END_DESTRUCTOR(...) __VA_ARGS__
#endif

namespace platform {

template <typename T>
class NoDestructor {
public:
    template <typename... Args>
    explicit NoDestructor(Args&&... args) {
        new (storage_) T(std::forward<Args>(args)...);
    }
    NoDestructor(const NoDestructor&) = delete;
    NoDestructor& operator=(const NoDestructor&) = delete;
    ~NoDestructor() = default;  // trivially destructible: the T inside is never destroyed

    T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }
    const T* get() const { return std::launder(reinterpret_cast<const T*>(storage_)); }
    T& operator*() { return *get(); }
    const T& operator*() const { return *get(); }
    T* operator->() { return get(); }
    const T* operator->() const { return get(); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace platform
