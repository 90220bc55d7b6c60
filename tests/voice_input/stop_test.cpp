// The voice layer's part in stopping the process's threads: workers whose
// owner goes away on one of them, hand-overs to a main loop that never runs
// again, and a tips download the stop abandons.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/bundle.h"
#include "platform/foundation/process_owners.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/thread.h"
#include "speech/Source/Common/Advertise/download_advertise_engine.h"
#include "speech/Source/other/vox_process_owner.h"
#include "speech/Source/other/worker_set.h"
#include "tests/fakes/recognition/recognition_server.h"
#include "tests/support/temp_home.h"

namespace {

struct Owner {
    VoxWorkerSet workers;
    std::vector<int> state = std::vector<int>(64, 7);
};

TEST(VoxWorkerSet, AnOwnerDestroyedOnItsOwnWorkerLeavesThatWorkerRunning) {
    auto* owner = new Owner;
    std::atomic<bool> returned{false};
    std::atomic<bool> sibling{false};
    EXPECT_TRUE(owner->workers.start("vox-sibling", [&sibling] { sibling.store(true); }));
    EXPECT_TRUE(owner->workers.start("vox-self", [owner, &returned] {
        // Joins the sibling, detaches this worker, frees the set.
        delete owner;
        returned.store(true);
    }));
    ASSERT_TRUE(platform::waitForBackgroundThreads(std::chrono::seconds(10)));
    EXPECT_TRUE(returned.load());
    EXPECT_TRUE(sibling.load());
}

// A worker the system refuses throws nothing into the caller (the main loop)
// and leaves nothing in the set: its job does not run, the set says so, and
// the next job gets a worker as usual.
TEST(VoxWorkerSet, AWorkerTheSystemRefusesRunsNothingAndTheNextJobGetsOne) {
    VoxWorkerSet workers;
    std::atomic<int> ran{0};
    bool started = true;
    platform::refuseNextThreadStarts(1);
    EXPECT_NO_THROW(started = workers.start("vox-refused", [&ran] { ran.fetch_add(1); }));
    platform::refuseNextThreadStarts(0);
    EXPECT_FALSE(started);
    EXPECT_TRUE(workers.start("vox-next", [&ran] { ran.fetch_add(10); }));
    workers.joinAll();
    EXPECT_EQ(ran.load(), 10);
}

struct Counted {
    std::atomic<int>* destroyed;
    VoxWorkerSet workers;
    explicit Counted(std::atomic<int>* d) : destroyed(d) {}
    ~Counted() {
        workers.joinAll();
        destroyed->fetch_add(1);
    }
};

TEST(VoxMainThreadOwned, AHandOverTheMainLoopNeverRunsIsRunByTheStopOnce) {
    platform::RunLoop::main().reset();
    std::atomic<int> destroyed{0};
    auto held = voxMainThreadOwned(new Counted(&destroyed));
    std::atomic<bool> ran{false};
    EXPECT_TRUE(held->workers.start("vox-work", [&ran] { ran.store(true); }));
    // The last reference goes on another thread: the delete waits for the main loop.
    platform::ThreadHandle dropper =
        platform::startThread("vox-drop", [last = std::move(held)]() mutable { last.reset(); });
    dropper.join();
    EXPECT_EQ(destroyed.load(), 0);
    auto owners = platform::processOwners();
    EXPECT_NE(std::find(owners.begin(), owners.end(), "voice input"), owners.end());

    voxStopVoiceInput();
    EXPECT_EQ(destroyed.load(), 1);
    EXPECT_TRUE(ran.load());
    platform::RunLoop::main().runFor(platform::Duration::zero());
    EXPECT_EQ(destroyed.load(), 1) << "the main loop's copy of the hand-over is spent";
    platform::RunLoop::main().reset();
}

struct Outcome : DownLoadAdvertiseEngineDelegate {
    std::atomic<int> failed{0};
    void downLoadFail(DownLoadAdvertiseEngine&) override { failed.fetch_add(1); }
};

class TipsStop : public testsupport::TempHomeTest {};

TEST_F(TipsStop, ADownloadTheServiceNeverAnswersIsAbandonedAtTheStop) {
    fakes::RecognitionServer tips;
    tips.set_handler([](const fakes::RecognitionRequest&) {
        fakes::RecognitionReply r;
        r.fault = fakes::ReplyFault::stall;
        return r;
    });
    std::string overlay = home_.file("tips.strings");
    std::ofstream(overlay) << "\"VOX_TIPS_SERVER_URL\" = \"http://127.0.0.1:" << tips.port() << "\";\n";
    std::string error;
    ASSERT_TRUE(platform::Bundle::main().setStringsOverlay(overlay, &error)) << error;

    auto outcome = std::make_shared<Outcome>();
    DownLoadAdvertiseEngine engine;
    engine.setDelegate(outcome);
    engine.setParam("appid=0badc0de");
    engine.startDownLoad("0.0");
    ASSERT_TRUE(tips.wait_for_requests(1, 10000)) << "the login is under way";

    auto begun = std::chrono::steady_clock::now();
    voxStopVoiceInput();
    auto waited = std::async(std::launch::async, [&engine] { engine.wait(); });
    // A generous guard: the download ends as soon as the library's sockets are gone.
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);
    std::printf("the tips download ended %lld ms after the stop\n", (long long)ms.count());
    EXPECT_EQ(outcome->failed.load(), 1);
    platform::Bundle::main().clearStringsOverlay();
}

}  // namespace
