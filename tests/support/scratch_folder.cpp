/*
 * Makes uniquely named folders through makeFolder, which both ScratchFolder and failureFolder use;
 * only the former removes its folder again, in its destructor.
 */
#include "tests/support/scratch_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/foundation/files.h"

namespace testsupport {

std::string systemTemporaryFolder() {
    const char* base = std::getenv("TMPDIR");
    return base && *base ? base : "/tmp";
}

std::string makeFolder(const std::string& in, const std::string& prefix) {
    std::string pattern = in + "/" + prefix + "-XXXXXX";
    // mkdtemp replaces the six X's in place, so on success pattern itself holds the path of the
    // new folder.
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("cannot make a folder " + pattern + ": " + std::strerror(errno));
    }
    return pattern;
}

ScratchFolder::ScratchFolder(const std::string& prefix) : path_(makeFolder(systemTemporaryFolder(), prefix)) {}

ScratchFolder::~ScratchFolder() { platform::removeItem(path_); }

std::string failureFolder() { return makeFolder(systemTemporaryFolder(), "corvane-failure"); }

}  // namespace testsupport
