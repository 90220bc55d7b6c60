// Linked into every test executable: when its tests are done, the process-wide
// owners of threads (picture pool, network runtime, proxy lookups, analytics,
// map engine, speech library) are stopped and their threads waited for, so no
// thread runs while the test program's own statics are destroyed. A thread
// still running after the wait is a thread nothing stops: reported as a failure.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/foundation/process_owners.h"
#include "platform/foundation/thread.h"

namespace {

class QuietExit : public ::testing::Environment {
public:
    void TearDown() override {
        const std::vector<std::string> stopped = platform::stopProcessOwners();
        if (!platform::waitForBackgroundThreads(std::chrono::seconds(20))) {
            std::string names, owners;
            for (const std::string& n : platform::runningBackgroundThreads()) names += " \"" + n + "\"";
            for (const std::string& n : stopped) owners += " \"" + n + "\"";
            ADD_FAILURE() << "threads still running after every process-wide owner was stopped:" << names
                          << " (stopped, newest first:" << owners << ")";
        }
    }
};

[[maybe_unused]] ::testing::Environment* const quietExit = ::testing::AddGlobalTestEnvironment(new QuietExit);

}  // namespace
