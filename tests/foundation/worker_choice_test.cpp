#include "platform/foundation/worker_choice.h"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <memory>

#include "platform/foundation/restartable_thread.h"
#include "platform/foundation/thread.h"

namespace platform {
namespace {

struct Worker {
    bool idle = false;
    std::unique_ptr<RestartableThread> thread;
};

// A refused wake gives the queue up only when no thread of the crew runs to
// read it after its job: a job such a thread would serve is never failed, and
// one nobody would serve never waits.
TEST(WorkerChoiceTest, ARefusedWakeLeavesTheQueueToARunningThreadElseTakesItWhole) {
    struct Case {
        const char* name;
        bool oneRuns;
        size_t taken;
    };
    for (const Case& c : {Case{"a thread of the crew runs", true, 0}, Case{"none runs", false, 2}}) {
        SCOPED_TRACE(c.name);
        std::array<Worker, 2> crew;
        for (Worker& w : crew) {
            w.thread = std::make_unique<RestartableThread>("crew", [](RestartableThread::Run& run) {
                while (!run.stopping()) {
                    run.takeWake();
                    run.wait();
                }
            });
        }
        if (c.oneRuns) ASSERT_TRUE(crew[0].thread->start());
        std::deque<int> queue{1, 2};
        refuseNextThreadStarts(1);
        const std::deque<int> failed = wakeOrTakeQueue(queue, crew, *crew[1].thread);
        refuseNextThreadStarts(0);
        EXPECT_EQ(failed.size(), c.taken);
        EXPECT_EQ(queue.size(), 2 - c.taken) << "a job was both kept and failed, or neither";
        for (Worker& w : crew) EXPECT_TRUE(w.thread->stop());
    }
}

}  // namespace
}  // namespace platform
