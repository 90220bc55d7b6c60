#include "platform/foundation/process_owners.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/foundation/no_destructor.h"
#include "platform/foundation/thread.h"

namespace {

TEST(ProcessOwners, StopsRunNewestFirstAndARepeatedNameReplacesItsStop) {
    std::vector<std::string> ran;
    platform::registerProcessOwner("test.first", [&] { ran.push_back("first"); });
    platform::registerProcessOwner("test.second", [&] { ran.push_back("second"); });
    platform::registerProcessOwner("test.first", [&] { ran.push_back("first again"); });
    platform::stopProcessOwners();
    EXPECT_EQ(ran, (std::vector<std::string>{"second", "first again"}));
    // The registrations stay: a restarted owner is stopped again next time.
    ran.clear();
    platform::stopProcessOwners();
    EXPECT_EQ(ran, (std::vector<std::string>{"second", "first again"}));
    platform::registerProcessOwner("test.first", nullptr);
    platform::registerProcessOwner("test.second", nullptr);
}

// An owner with one thread, started on demand and ended by its stop.
class Restartable {
public:
    void start() {
        {
            std::lock_guard lock(mutex_);
            ending_ = false;
        }
        thread_ = platform::startThread("test.restartable", [this] {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return ending_; });
        });
    }
    void stop() {
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    static bool running() {
        const std::vector<std::string> names = platform::runningBackgroundThreads();
        return std::find(names.begin(), names.end(), "test.restartable") != names.end();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ending_ = false;
    platform::ThreadHandle thread_;  // the test's thread only
};

// Owners register at their first use, so an owner may be older than one it
// uses, and its stop (a cancel handed to the other's thread) may start the
// other again after that one's stop: the stops run again until a round starts
// no thread that stays, and a stop that starts its thread every time still
// ends after a bounded number of rounds.
TEST(ProcessOwners, AnOwnerStartedAgainByAnOlderOnesStopIsStoppedAgain) {
    Restartable used;
    int userStops = 0;
    bool restartEveryTime = false;
    platform::registerProcessOwner("test.user", [&] {
        if (userStops++ == 0 || restartEveryTime) used.start();
    });
    platform::registerProcessOwner("test.used", [&] { used.stop(); });
    used.start();
    const std::vector<std::string> stopped = platform::stopProcessOwners();
    EXPECT_FALSE(Restartable::running()) << "started again by the older owner's stop, and left running";
    EXPECT_EQ(1, std::count(stopped.begin(), stopped.end(), "test.used")) << "each name once";
    EXPECT_EQ(1, std::count(stopped.begin(), stopped.end(), "test.user"));

    restartEveryTime = true;
    platform::stopProcessOwners();  // returns
    EXPECT_GT(userStops, 2);
    used.stop();
    platform::registerProcessOwner("test.user", nullptr);
    platform::registerProcessOwner("test.used", nullptr);
}

struct CountsDestruction {
    static inline int destroyed = 0;
    int value;
    explicit CountsDestruction(int v) : value(v) {}
    ~CountsDestruction() { ++destroyed; }
};

TEST(NoDestructor, ConstructsInPlaceAndNeverDestroys) {
    {
        platform::NoDestructor<CountsDestruction> held(7);
        EXPECT_EQ(held->value, 7);
        EXPECT_EQ((*held).value, 7);
    }
    EXPECT_EQ(CountsDestruction::destroyed, 0);
    static_assert(std::is_trivially_destructible_v<platform::NoDestructor<std::string>>);
}

}  // namespace
