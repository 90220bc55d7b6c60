#pragma once

// The schedule that loses a job when a service thread takes its wake after
// reading its owners' queues, or an owner wakes it before queueing: a pass
// has read the queues and is held there, then an owner queues a job and
// wakes the thread, and that wake returns only once a later pass has read
// the queues. Made in the order the thread and owner call it, whatever the
// machine's load. Hooks hold it by shared_ptr: they may run after the test.

#include <atomic>

#include "tests/support/gate.h"

namespace testsupport {

class ReadThenQueue {
public:
    // The thread's hook once a pass has read the queues: the first such pass
    // is held until an owner's wake.
    void afterRead() {
        reads_.fetch_add(1);
        held_.passFirst();
    }
    // On the test's thread: a pass has read the queues and is held.
    [[nodiscard]] bool awaitHeld() {
        if (!held_.awaitArrival()) return false;
        heldAt_ = reads_.load();
        return true;
    }
    // The owner's hook just after its wake: lets the held pass go, then
    // waits until a later pass has read the queues. False when none did.
    bool afterWake() {
        held_.open();
        const unsigned long heldAt = heldAt_.load();
        return eventually([&] { return reads_.load() > heldAt; });
    }

private:
    Gate held_;
    std::atomic<unsigned long> reads_{0};
    std::atomic<unsigned long> heldAt_{0};
};

}  // namespace testsupport
