#pragma once

// While a RefusedThreads lives, the system refuses every new thread of the
// process: the default stack it asks for is larger than any address space,
// so pthread_create fails (EAGAIN) and std::thread throws. For the paths that
// must stay whole when a thread cannot be had.
//
// Use it in a death test's child (EXPECT_EXIT, "threadsafe" style) that ends
// with std::_Exit: a refused start may leave its entry in the registry of
// running threads, which the test executable's quiet exit would then wait for.

#include <pthread.h>

#include <cstddef>

namespace testsupport {

class RefusedThreads {
public:
    RefusedThreads() {
        pthread_attr_t attr;
        if (pthread_getattr_default_np(&attr) == 0) {
            pthread_attr_getstacksize(&attr, &previous_);
            pthread_attr_destroy(&attr);
        }
        setDefaultStack(std::size_t{1} << 62);
    }
    ~RefusedThreads() { setDefaultStack(previous_); }
    RefusedThreads(const RefusedThreads&) = delete;
    RefusedThreads& operator=(const RefusedThreads&) = delete;

private:
    static void setDefaultStack(std::size_t bytes) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, bytes);
        pthread_setattr_default_np(&attr);
        pthread_attr_destroy(&attr);
    }
    std::size_t previous_ = 0;  // 0 leaves the system's default
};

}  // namespace testsupport
