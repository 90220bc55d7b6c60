// A store the system refuses a thread for is given up, and every wait for
// the stores ends: whether its own wake was refused with no worker running,
// or the restart it was due for at the end of a stop, with a wait already
// under way.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "analytics/mob_stat_log_manager.h"
#include "platform/foundation/files.h"
#include "platform/foundation/thread.h"
#include "platform/foundation/user_defaults.h"
#include "tests/support/gate.h"
#include "tests/support/temp_home.h"
#include "tests/support/thread_state.h"

namespace {

using testsupport::Gate;
using testsupport::kHangBound;

platform::Value event(const std::string& id) {
    return platform::Value::dictionary({{"i", id}, {"l", ""}, {"t", int64_t{0}}, {"c", int64_t{1}}});
}

// The ids of the events in the stored current log.
std::vector<std::string> storedEvents() {
    std::vector<std::string> ids;
    platform::Value log = platform::UserDefaults::standard().objectForKey(kStatLogKey);
    for (const auto& e : log["ev"].items()) ids.push_back(e["i"].stringValue());
    return ids;
}

bool holds(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Runs `wait` on a thread of its own and says whether it returned within the
// bound; if not, `rescue` is to end it (a store that runs), so the test ends.
bool returnsInTime(const std::function<void()>& wait, const std::function<void()>& rescue) {
    std::promise<void> done;
    std::future<void> returned = done.get_future();
    std::thread waiter([&] {
        wait();
        done.set_value();
    });
    const bool inTime = returned.wait_for(kHangBound) == std::future_status::ready;
    if (!inTime) rescue();
    waiter.join();
    return inTime;
}

// Runs `atExit` when the thread that set it exits: after its body returned,
// before a stop that joins the thread goes on.
struct ThreadExitHook {
    std::function<void()> atExit;
    ~ThreadExitHook() {
        if (atExit) atExit();
    }
};
thread_local ThreadExitHook tExitHook;

// The real file calls; on the store worker, each file sync first calls `onStoreSync`.
class StoreWatchingFileSystem : public platform::FileSystem {
public:
    explicit StoreWatchingFileSystem(std::function<void()> onStoreSync) : onStoreSync_(std::move(onStoreSync)) {}
    int syncFile(int fd) override {
        if (platform::currentThreadName() == "stat-store") onStoreSync_();
        return platform::FileSystem::syncFile(fd);
    }

private:
    const std::function<void()> onStoreSync_;
};

class StoreRefusalPromises : public testsupport::TempHomeTest {
protected:
    void TearDown() override { platform::refuseNextThreadStarts(0); }
};

// With no worker running, a store whose wake is refused is given up there and
// then: the waits for the stores return, and it is not made later either.
TEST_F(StoreRefusalPromises, StoreWhoseOwnWakeIsRefusedIsGivenUpAtOnce) {
    VururMobStatLogManager manager;
    platform::refuseNextThreadStarts(1);
    manager.putEvent(event("refused"));
    platform::refuseNextThreadStarts(0);

    const auto rescue = [&manager] { manager.putEvent(event("rescue")); };
    EXPECT_TRUE(returnsInTime([&manager] { manager.waitForStores(); }, rescue));
    EXPECT_TRUE(returnsInTime([&manager] { manager.waitUntilIdle(); }, rescue));

    manager.putEvent(event("later"));
    manager.waitForStores();
    const auto stored = storedEvents();
    EXPECT_TRUE(holds(stored, "later"));
    EXPECT_FALSE(holds(stored, "refused")) << "the refused store was kept and made by a later one";
}

// A wait for the stores that began while a store was due for the store
// worker's restart at a stop's end returns when the system refuses that
// restart (and the one more start tried for it) and the store is given up.
TEST_F(StoreRefusalPromises, WaitUnderWayReturnsWhenAStoreDueForARestartIsGivenUp) {
    // The store worker is held at its thread's exit, once its body has
    // returned for the stop and before the stop, which joins it, goes on.
    auto exiting = std::make_shared<Gate>();
    StoreWatchingFileSystem files([exiting] {
        if (!tExitHook.atExit) tExitHook.atExit = [exiting] { exiting->pass(); };
    });
    platform::ScopedFileSystem scoped(files);
    VururMobStatLogManager manager;
    manager.putEvent(event("first"));
    manager.waitForStores();

    std::thread stopper([&manager] { manager.stopWorkers(); });
    const bool atExit = exiting->awaitArrival();
    EXPECT_TRUE(atExit);
    manager.putEvent(event("due"));  // handed over during the stop: due for the restart at its end

    std::atomic<pid_t> waiterId{0};
    std::promise<void> done;
    std::future<void> returned = done.get_future();
    std::thread waiter([&] {
        waiterId = testsupport::currentThreadId();
        manager.waitForStores();
        done.set_value();
    });
    // The wait is under way: it saw the store queued and sleeps.
    EXPECT_TRUE(testsupport::eventually([&] { return waiterId.load() != 0; }) &&
                testsupport::awaitAsleep(waiterId.load()));

    platform::refuseNextThreadStarts(2);
    exiting->open();
    stopper.join();
    platform::refuseNextThreadStarts(0);
    const bool waitEnded = returned.wait_for(kHangBound) == std::future_status::ready;
    EXPECT_TRUE(waitEnded) << "the wait for the stores went on after the store due was given up";
    if (!waitEnded) manager.putEvent(event("rescue"));
    waiter.join();

    manager.waitForStores();
    const auto stored = storedEvents();
    EXPECT_TRUE(holds(stored, "first"));
    EXPECT_FALSE(holds(stored, "due")) << "the store was made although its restart was refused";
}

}  // namespace
