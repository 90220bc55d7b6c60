// The network runtime's threads as their owner ends them: a stop's hooks run
// however the request thread's last tasks end.
#include "platform/net/network_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include "tests/support/gate.h"

using namespace platform;

// A task queued before a stop throws, which ends the request thread: the
// hooks queued behind it (the request layer cancels what still runs there)
// still run before the thread ends, once.
TEST(NetworkRuntimeStop, RunsItsHooksWhenATaskQueuedBeforeItThrows) {
    NetworkRuntime::shared().stop();  // its threads carry the same names
    NetworkRuntime runtime;
    std::atomic<int> hookRuns{0};
    runtime.addStopHook([&] { ++hookRuns; });
    std::shared_ptr<RunLoop> loop = runtime.requestLoop();
    ASSERT_TRUE(loop);
    testsupport::Gate task;
    loop->perform(
        [&] {
            task.pass();
            throw std::runtime_error("a task failed");
        },
        defaultModes());
    ASSERT_TRUE(task.awaitArrival());
    auto stopping = std::async(std::launch::async, [&] { runtime.stop(); });
    // The stop has been asked (the thread no longer counts as running) while
    // the task still holds the thread.
    EXPECT_TRUE(testsupport::eventually([&] { return !runtime.isRunning(); }));
    task.open();
    stopping.get();
    EXPECT_EQ(hookRuns.load(), 1) << "the stop ended the request thread without its hooks";
    runtime.stop();
    EXPECT_EQ(hookRuns.load(), 1) << "a stop with no thread to end runs no hooks";
}
