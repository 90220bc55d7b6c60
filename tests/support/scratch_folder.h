#pragma once

// Folders of a test's own under the system's temporary folder.
//
// That folder ($TMPDIR, else /tmp) is one every user may write in: a name in
// it that a test picks itself, fixed or made of its process number, may
// already be someone else's link, and what the test writes would go where
// the link points. So a test writes nothing there but inside a folder made
// here: by mkdtemp, new, the test's own, mode 0700.

#include <string>

namespace testsupport {

// The system's temporary folder: $TMPDIR when set and not empty, else /tmp.
std::string systemTemporaryFolder();

// Makes a new folder "<in>/<prefix>-XXXXXX" and returns its path; throws
// std::runtime_error when it cannot.
std::string makeFolder(const std::string& in, const std::string& prefix);

// A new folder for one test's files, removed with them when the object goes.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& prefix);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return path_; }
    // `name` in the folder.
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A new folder where a failing test leaves what it drew, for whoever reads
// its message: "corvane-failure-XXXXXX" in the system's temporary folder,
// kept.
std::string failureFolder();

}  // namespace testsupport
