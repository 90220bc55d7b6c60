// The promises of files.h about a write of the user's file that only the
// FileSystem seam can reach: a kernel without the swap, something put in the
// place at the one moment that matters, a mode the file system will not take,
// and templates that mkstemp would not take either.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/files.h"

namespace platform {
namespace {

// A folder of its own for each test, removed with everything in it.
class Folder {
public:
    Folder() {
        const char* tmp = ::getenv("TMPDIR");
        std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/corvane-write-XXXXXX";
        path_ = ::mkdtemp(name.data()) ? name : "";
        if (path_.empty()) ADD_FAILURE() << "no folder for the test: " << std::strerror(errno);
    }
    ~Folder() {
        if (!path_.empty()) removeItem(path_);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::vector<std::string> entries() const { return listDirectory(path_).value_or(std::vector<std::string>{}); }

private:
    std::string path_;
};

// The real calls, with a hand in the moments a test must act in, and a record
// of the temporary's descriptor.
class ScriptedFileSystem : public FileSystem {
public:
    int swapErrno = 0;                      // when set, every swap fails with it and swaps nothing
    std::function<void()> beforeSwap;       // runs before each swap
    std::function<void()> beforeNoReplace;  // runs before each no-replace rename
    int setModeErrno = 0;                   // when set, setMode fails with it

    int temporariesMade = 0;
    int temporaryFd = -1;
    std::set<int> closed;
    std::vector<int> swapResults;  // 0 or the errno of each swap, in order

    int makeTemporary(std::string& pathTemplate, mode_t mode) override {
        ++temporariesMade;
        temporaryFd = FileSystem::makeTemporary(pathTemplate, mode);
        return temporaryFd;
    }
    int setMode(int fd, mode_t mode) override {
        if (setModeErrno == 0) return FileSystem::setMode(fd, mode);
        errno = setModeErrno;
        return -1;
    }
    int close(int fd) override {
        closed.insert(fd);
        return FileSystem::close(fd);
    }
    int renameExchange(const std::string& a, const std::string& b) override {
        if (beforeSwap) beforeSwap();
        int result = -1;
        if (swapErrno != 0) {
            errno = swapErrno;
        } else {
            result = FileSystem::renameExchange(a, b);
        }
        swapResults.push_back(result == 0 ? 0 : errno);
        return result;
    }
    int renameNoReplace(const std::string& from, const std::string& to) override {
        if (beforeNoReplace) beforeNoReplace();
        return FileSystem::renameNoReplace(from, to);
    }
};

void put(const std::string& path, const std::string& bytes) { ASSERT_FALSE(writeFileAtomically(path, bytes)) << path; }

// A new regular file made in place, as another program makes one, past the seam.
void make(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

std::string content(const std::string& path) { return readFile(path).value_or("<unreadable>"); }

const std::error_code kFileExists = std::make_error_code(std::errc::file_exists);

// What is at `path`, a symbolic link not followed.
std::string kindAt(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return "nothing";
    if (S_ISREG(info.st_mode)) return "file";
    if (S_ISFIFO(info.st_mode)) return "FIFO";
    if (S_ISDIR(info.st_mode)) return "folder";
    if (S_ISLNK(info.st_mode)) return "link";
    return "something else";
}

// ---- makeTemporary

TEST(TemporaryTemplate, OnlyATemplateEndingInItsPlaceholderMakesAFile) {
    Folder folder;
    ASSERT_FALSE(folder.path().empty());
    FileSystem files;
    for (const std::string name : {"settingsXXXXX", "XXXXXXsettings", "settingsXXXXXX.tmp", "settings-xxxxxx"}) {
        SCOPED_TRACE(name);
        std::string pathTemplate = folder.file(name);
        const std::string given = pathTemplate;
        errno = 0;
        const int fd = files.makeTemporary(pathTemplate, 0600);
        if (fd >= 0) ::close(fd);
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(pathTemplate, given);
        EXPECT_EQ(folder.entries(), std::vector<std::string>{});
    }
    // The same folder takes a template that ends in it.
    std::string pathTemplate = folder.file("settingsXXXXXX");
    const int fd = files.makeTemporary(pathTemplate, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_NE(pathTemplate, folder.file("settingsXXXXXX"));
    EXPECT_EQ(folder.entries(), std::vector<std::string>{pathTemplate.substr(folder.path().size() + 1)});
}

// ---- a kernel or file system without the swap

struct NoSwapCase {
    int swapErrno;
    bool fileThere;
};

void PrintTo(const NoSwapCase& c, std::ostream* out) {
    *out << (c.swapErrno == ENOSYS ? "ENOSYS" : "EINVAL") << (c.fileThere ? ", a file there" : ", nothing there");
}

class WithoutSwap : public ::testing::TestWithParam<NoSwapCase> {};

TEST_P(WithoutSwap, TheUsersFileLandsByALookAndARename) {
    Folder folder;
    const std::string path = folder.file("snapshot.txt");
    if (GetParam().fileThere) put(path, "old");
    ScriptedFileSystem files;
    files.swapErrno = GetParam().swapErrno;
    {
        ScopedFileSystem scoped(files);
        EXPECT_FALSE(writeFileAtomically(path, "new", 0644, Replacing::RegularFileOnly));
    }
    EXPECT_EQ(files.swapResults, std::vector<int>{GetParam().swapErrno});
    EXPECT_EQ(content(path), "new");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"snapshot.txt"});
}

TEST_P(WithoutSwap, AFifoFoundAtTheLastLookIsKeptAndTheWriteFails) {
    Folder folder;
    const std::string path = folder.file("snapshot.txt");
    if (GetParam().fileThere) put(path, "old");
    ScriptedFileSystem files;
    files.swapErrno = GetParam().swapErrno;
    // After the early look, which saw a regular file or nothing.
    files.beforeSwap = [&] {
        ::unlink(path.c_str());
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    };
    {
        ScopedFileSystem scoped(files);
        EXPECT_EQ(writeFileAtomically(path, "new", 0644, Replacing::RegularFileOnly), kFileExists);
    }
    EXPECT_EQ(kindAt(path), "FIFO");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"snapshot.txt"});
}

INSTANTIATE_TEST_SUITE_P(EinvalOrEnosys, WithoutSwap,
                         ::testing::Values(NoSwapCase{ENOSYS, false}, NoSwapCase{ENOSYS, true},
                                           NoSwapCase{EINVAL, false}, NoSwapCase{EINVAL, true}));

// ---- the place, judged by the swap

TEST(UsersFileWrite, AnEmptyPlaceTakenByAFileBeforeTheNoReplaceRenameIsSwappedOnceMore) {
    Folder folder;
    const std::string path = folder.file("snapshot.txt");
    ScriptedFileSystem files;
    bool taken = false;
    files.beforeNoReplace = [&] {
        if (taken) return;
        taken = true;
        make(path, "theirs");
    };
    {
        ScopedFileSystem scoped(files);
        EXPECT_FALSE(writeFileAtomically(path, "ours", 0644, Replacing::RegularFileOnly));
    }
    EXPECT_TRUE(taken);
    // The first swap found nothing; the second took the file out.
    EXPECT_EQ(files.swapResults, (std::vector<int>{ENOENT, 0}));
    EXPECT_EQ(content(path), "ours");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"snapshot.txt"});
}

TEST(UsersFileWrite, AModeThatCannotBeKeptFailsTheWriteAndClosesTheTemporary) {
    Folder folder;
    const std::string path = folder.file("snapshot.txt");
    put(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ScriptedFileSystem files;
    files.setModeErrno = EPERM;
    {
        ScopedFileSystem scoped(files);
        EXPECT_EQ(writeFileAtomically(path, "new", 0644, Replacing::RegularFileOnly),
                  std::make_error_code(std::errc::operation_not_permitted));
    }
    ASSERT_GE(files.temporaryFd, 0);
    EXPECT_EQ(files.closed.count(files.temporaryFd), 1u) << "the temporary's descriptor is left open";
    EXPECT_EQ(content(path), "old");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"snapshot.txt"});
}

TEST(UsersFileWrite, APlaceThatIsNoRegularFileIsRefusedBeforeATemporaryIsMade) {
    struct Case {
        const char* what;
        std::function<void(const std::string& path, const Folder& folder)> make;
        const char* kind;
    };
    const std::vector<Case> cases = {
        {"FIFO", [](const std::string& p, const Folder&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "FIFO"},
        {"folder", [](const std::string& p, const Folder&) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }, "folder"},
        {"link to a regular file",
         [](const std::string& p, const Folder& f) {
             put(f.file("real.txt"), "real");
             ASSERT_EQ(::symlink("real.txt", p.c_str()), 0);
         },
         "link"},
        {"dangling link", [](const std::string& p, const Folder&) { ASSERT_EQ(::symlink("nowhere", p.c_str()), 0); },
         "link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        const std::string path = folder.file("snapshot.txt");
        c.make(path, folder);
        const std::vector<std::string> before = folder.entries();
        ScriptedFileSystem files;
        {
            ScopedFileSystem scoped(files);
            EXPECT_EQ(writeFileAtomically(path, "new", 0644, Replacing::RegularFileOnly), kFileExists);
        }
        EXPECT_EQ(files.temporariesMade, 0);
        EXPECT_EQ(kindAt(path), c.kind);
        EXPECT_EQ(folder.entries(), before);
    }
}

}  // namespace
}  // namespace platform
