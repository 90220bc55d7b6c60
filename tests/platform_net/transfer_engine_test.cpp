// The transfer engine's queue as its driving thread's owner sees it: a
// transfer and the job that stands for it are handed over and taken together.
#include "platform/net/transfer_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/gate.h"

using namespace platform;

// A transfer added while the driving thread takes its jobs is either taken
// with its job, or stays queued with a job handed over after the take: the
// take runs under the queue's lock, so an add waits for it. The take's
// instant is put at either end of the take, where the adder is let in were
// the take outside that lock.
TEST(TransferEngine, ATransferAddedDuringATakeStaysQueuedOnlyWithAJobHandedOverAfterIt) {
    for (bool instantFirst : {true, false}) {
        SCOPED_TRACE(instantFirst ? "taken before the adder comes in" : "taken after");
        TransferEngine engine;
        const NetErrorPtr queuedError = NetError::make(kStreamErrorDomain, kStreamConnectionLost, "still queued");
        auto state = std::make_shared<TransferState>();
        std::atomic<int> handedOver{0};
        int taken = -1;
        std::thread adder;
        engine.runOnce(0, [&] {
            if (instantFirst) taken = handedOver;
            adder = std::thread([&] {
                auto t = std::make_unique<Transfer>();
                t->conn = std::make_shared<CurlConnection>();
                t->st = state;
                engine.add(std::move(t), [&] {
                    ++handedOver;
                    return true;
                });
            });
            // The time it takes to come in, were the take outside the lock.
            testsupport::eventually([&] { return handedOver > 0; }, std::chrono::milliseconds(100));
            if (!instantFirst) taken = handedOver;
        });
        adder.join();
        ASSERT_EQ(handedOver.load(), 1);
        // What is still queued is failed as a refused thread's would be.
        engine.failQueued(queuedError, [] { return true; });
        bool queued;
        {
            std::lock_guard lock(state->mutex);
            queued = state->error == queuedError;
        }
        EXPECT_EQ(queued ? 1 : 0, handedOver - taken)
            << (queued ? "queued with no job handed over after the take" : "taken, and its job left due");
    }
}
