#include "tests/support/temp_home.h"

#include <cstdlib>
#include <stdexcept>

#include "platform/foundation/bundle.h"
#include "platform/foundation/credential_store.h"
#include "platform/foundation/device.h"
#include "platform/foundation/files.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/process_owners.h"
#include "platform/foundation/user_defaults.h"

namespace testsupport {

TempHome::TempHome() {
    if (const char* previous = std::getenv("CORVANE_HOME")) {
        hadPrevious_ = true;
        previous_ = previous;
    }
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/corvane-home-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary home in " + pattern);
    path_ = pattern;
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
