#include "tests/support/temp_home.h"

#include <cstdlib>

#include "platform/foundation/bundle.h"
#include "platform/foundation/credential_store.h"
#include "platform/foundation/device.h"
#include "platform/foundation/files.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/process_owners.h"
#include "platform/foundation/user_defaults.h"
#include "tests/support/scratch_folder.h"

namespace testsupport {

TempHome::TempHome() {
    if (const char* previous = std::getenv("CORVANE_HOME")) {
        hadPrevious_ = true;
        previous_ = previous;
    }
    // A death test's child is this program started again for the one test,
    // so it makes a home of its own too, and dies without removing it: it
    // makes it in its parent's home, which the parent removes.
    const bool deathTestChild = !GTEST_FLAG_GET(internal_run_death_test).empty() && hadPrevious_;
    path_ = makeFolder(deathTestChild ? previous_ : systemTemporaryFolder(), "corvane-home");
    // Threads the last test left (a picture load, a request) read the home
    // from the environment, which no thread may read while it changes: the
    // process's owners end them first, and start again at their next job.
    platform::stopProcessOwners();
    setenv("CORVANE_HOME", path_.c_str(), 1);
    resetSingletons();
}

TempHome::~TempHome() {
    platform::stopProcessOwners();
    resetSingletons();
    if (hadPrevious_) {
        setenv("CORVANE_HOME", previous_.c_str(), 1);
    } else {
        unsetenv("CORVANE_HOME");
    }
    platform::removeItem(path_);
}

std::string TempHome::file(const std::string& relative) const { return platform::joinPath(path_, relative); }

void TempHome::resetSingletons() {
    platform::UserDefaults::resetStandard();
    platform::CredentialStore::resetShared();
    platform::Bundle::resetMain();
    platform::Device::reset();
}

}  // namespace testsupport
