#include "platform/foundation/files.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <utility>

#include "platform/foundation/credential_store.h"
#include "platform/foundation/device.h"
#include "platform/foundation/log.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/user_defaults.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/temp_home.h"

namespace {

using platform::FaultyFileSystem;
using platform::ScopedFileSystem;
using testsupport::TempHomeTest;

mode_t fileMode(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(0, ::lstat(path.c_str(), &info)) << path;
    return info.st_mode & 07777;
}

// Names in `folder` other than `keep`: what a failed write left behind.
std::vector<std::string> strays(const std::string& folder, const std::string& keep) {
    std::vector<std::string> names = platform::listDirectory(folder).value();
    std::erase(names, keep);
    return names;
}

class FilesTest : public TempHomeTest {};

TEST_F(FilesTest, HomeFoldersLiveUnderCorvaneHomeWithPrivateModes) {
    EXPECT_EQ(home_.path(), platform::homeDirectory());
    const std::pair<std::string, std::string> folders[] = {
        {platform::documentsDirectory(), "Documents"},
        {platform::preferencesDirectory(), "Library/Preferences"},
        {platform::cachesDirectory(), "Library/Caches"},
        {platform::temporaryDirectory(), "tmp"},
    };
    for (const auto& [folder, relative] : folders) {
        EXPECT_EQ(home_.file(relative), folder);
        EXPECT_TRUE(platform::isDirectory(folder)) << folder;
        EXPECT_EQ(0700u, fileMode(folder)) << folder;
    }
    EXPECT_EQ(0700u, fileMode(home_.file("Library")));
}

TEST_F(FilesTest, AtomicWriteReplacesTheFileWithMode0600) {
    std::string path = home_.file("state.bin");
    std::string binary("a\0b\xff", 4);
    ASSERT_FALSE(platform::writeFileAtomically(path, "old"));
    ASSERT_FALSE(platform::writeFileAtomically(path, binary));
    EXPECT_EQ(binary, platform::readFile(path).value());
    EXPECT_EQ(0600u, fileMode(path));
    EXPECT_EQ(4u, platform::fileSize(path).value());
    EXPECT_TRUE(strays(home_.path(), "state.bin").empty());

    ASSERT_FALSE(platform::writeFileAtomically(path, "", 0640));
    EXPECT_EQ("", platform::readFile(path).value());
    EXPECT_EQ(0640u, fileMode(path));
}

// Leftovers beside a file before its first atomic write of the process: those
// of writers that are gone (a start time that is not the pid's, the old naming
// from before this process) go; names that do not parse as a writer's (numbers
// out of range, a sign, empty parts, leading zeros) are someone else's and
// stay. None of them keeps the write from storing the file.
TEST_F(FilesTest, TheFirstWriteRemovesDeadWritersLeftoversKeepsForeignNamesAndStores) {
    const std::string pid = std::to_string(::getpid());
    const struct {
        std::string middle;  // between ".state.tmp-" and the six mkstemp characters
        bool goes;
    } cases[] = {
        {"", true},                               // the old naming, written before this process
        {pid + "-1-", true},                      // this pid, another start: its writer is gone
        {pid + "-18446744073709551615-", true},   // the largest start there is
        {"2147483647-1-", true},                  // the largest pid there is, nobody's now
        {"99999999999999999999-1-", false},       // 20 digits: no pid
        {"12345678901234567890-1-", false},       // 20 digits past the largest long
        {pid + "-18446744073709551616-", false},  // one past the largest start
        {pid + "-99999999999999999999-", false},  // 20 nines
        {"2147483648-1-", false},                 // one past the largest pid
        {"0-1-", false},                          // no process has pid 0
        {"007-1-", false},                        // not how a writer writes its pid
        {"-5-1-", false},                         // a sign
        {pid + "--1-", false},
        {"-", false},  // empty parts
        {"--", false},
        {"5--", false},
        {"-5-", false},
        {pid + "-1", false},     // no closing dash
        {pid + "-1-2-", false},  // a part too many
        {"1x-1-", false},
    };
    const std::string path = home_.file("state");
    for (const auto& c : cases) {
        const std::string leftover = home_.file(".state.tmp-" + c.middle + "Ab12Cd");
        ASSERT_EQ(0, ::close(::open(leftover.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600))) << c.middle;
        struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};  // 2001: before this process
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, leftover.c_str(), times, 0)) << c.middle;
    }
    std::error_code error;
    EXPECT_NO_THROW(error = platform::writeFileAtomically(path, "stored"));
    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ("stored", platform::readFile(path).value_or("(none)"));
    for (const auto& c : cases)
        EXPECT_EQ(!c.goes, platform::fileExists(home_.file(".state.tmp-" + c.middle + "Ab12Cd"))) << c.middle;
}

TEST_F(FilesTest, AtomicWriteIntoAMissingFolderFailsCleanly) {
    std::error_code error = platform::writeFileAtomically(home_.file("missing/x"), "data");
    EXPECT_EQ(std::errc::no_such_file_or_directory, error);
    EXPECT_TRUE(platform::writeFileAtomically("", "data"));
}

// Kill the writer before each of its steps in turn: the file must always be
// the complete old or the complete new content, for the application's own
// files and for a user's (swapped in, the old one removed after the swap).
TEST_F(FilesTest, CrashAtAnyStepLeavesTheOldOrTheNewFile) {
    std::string path = home_.file("prefs");
    std::string oldContent(10000, 'o');
    std::string newContent(70000, 'n');
    for (platform::Replacing replacing : {platform::Replacing::Anything, platform::Replacing::RegularFileOnly}) {
        SCOPED_TRACE(replacing == platform::Replacing::Anything ? "own file" : "user's file");
        bool sawOld = false;
        bool sawNew = false;
        for (int step = 0; step < 64; ++step) {
            ASSERT_FALSE(platform::writeFileAtomically(path, oldContent));
            FaultyFileSystem faulty;
            faulty.crashAt(step);
            faulty.shortWrites(16384);  // several writes, so crashes land between them
            std::error_code error;
            {
                ScopedFileSystem scoped(faulty);
                error = platform::writeFileAtomically(path, newContent, 0600, replacing);
            }
            std::string content = platform::readFile(path).value();
            ASSERT_TRUE(content == oldContent || content == newContent) << "step " << step << ": " << content.size();
            sawOld |= content == oldContent;
            sawNew |= content == newContent;
            if (!faulty.crashed()) {
                EXPECT_FALSE(error);
                EXPECT_TRUE(content == newContent);
                EXPECT_TRUE(strays(home_.path(), "prefs").empty());
                break;
            }
            EXPECT_TRUE(error) << "a crash must not be reported as success, step " << step;
            // The process "died": the next run removes its leftovers and writes again.
            for (const std::string& stray : strays(home_.path(), "prefs")) platform::removeItem(home_.file(stray));
        }
        EXPECT_TRUE(sawOld);
        EXPECT_TRUE(sawNew);
    }
}

// A single failing step (no crash) is reported, cleans up its temporary file
// and keeps the old content unless the rename already happened.
TEST_F(FilesTest, FailingStepIsReportedAndCleanedUp) {
    std::string path = home_.file("prefs");
    // makeTemporary, write, syncFile, close, rename, syncDirectory
    const struct {
        int operation;
        bool newInPlace;
    } cases[] = {{0, false}, {1, false}, {2, false}, {3, false}, {4, false}, {5, true}};
    for (const auto& c : cases) {
        ASSERT_FALSE(platform::writeFileAtomically(path, "old"));
        FaultyFileSystem faulty;
        faulty.failAt(c.operation, ENOSPC);
        std::error_code error;
        {
            ScopedFileSystem scoped(faulty);
            error = platform::writeFileAtomically(path, "new");
        }
        EXPECT_EQ(std::errc::no_space_on_device, error) << "operation " << c.operation;
        EXPECT_EQ(c.newInPlace ? "new" : "old", platform::readFile(path).value()) << "operation " << c.operation;
        EXPECT_TRUE(strays(home_.path(), "prefs").empty()) << "operation " << c.operation;
    }
}

TEST_F(FilesTest, ShortWriteThenFullDiskKeepsTheOldFile) {
    std::string path = home_.file("prefs");
    ASSERT_FALSE(platform::writeFileAtomically(path, "old"));
    FaultyFileSystem faulty;
    faulty.writeLimit(5);
    ScopedFileSystem scoped(faulty);
    EXPECT_EQ(std::errc::no_space_on_device, platform::writeFileAtomically(path, "new and longer"));
    EXPECT_EQ("old", platform::readFile(path).value());
    EXPECT_TRUE(strays(home_.path(), "prefs").empty());
}

TEST_F(FilesTest, FailedRenameKeepsTheOldFile) {
    std::string path = home_.file("prefs");
    ASSERT_FALSE(platform::writeFileAtomically(path, "old"));
    FaultyFileSystem faulty;
    faulty.failRenames(EXDEV);
    ScopedFileSystem scoped(faulty);
    EXPECT_EQ(std::errc::cross_device_link, platform::writeFileAtomically(path, "new"));
    EXPECT_EQ("old", platform::readFile(path).value());
}

// A file the user names takes the place of a regular file or of nothing:
// what else is there (a FIFO, a symbolic link, a folder) is refused and left
// as it was.
TEST_F(FilesTest, AWriteThatReplacesOnlyARegularFileLeavesAnythingElseAsItWas) {
    using platform::Replacing;
    const std::string folder = home_.file("named");
    ASSERT_FALSE(platform::createDirectories(folder));
    const std::string fifo = folder + "/fifo", link = folder + "/link", inner = folder + "/inner",
                      kept = folder + "/kept";
    ASSERT_FALSE(platform::writeFileAtomically(kept, "kept"));
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    ASSERT_EQ(0, ::symlink(kept.c_str(), link.c_str()));
    ASSERT_FALSE(platform::createDirectories(inner));
    const std::pair<std::string, std::string> refused[] = {
        {fifo, "it is a FIFO, not a regular file"},
        {link, "it is a symbolic link, not a regular file"},
        {inner, "it is a folder"},
    };
    for (const auto& [path, why] : refused) {
        struct stat before {
        }, after{};
        ASSERT_EQ(0, ::lstat(path.c_str(), &before));
        EXPECT_EQ(std::errc::file_exists, platform::writeFileAtomically(path, "new", 0644, Replacing::RegularFileOnly))
            << path;
        EXPECT_EQ(why, platform::notRegularFile(path));
        ASSERT_EQ(0, ::lstat(path.c_str(), &after));
        EXPECT_EQ(before.st_ino, after.st_ino) << path;
    }
    EXPECT_EQ("kept", platform::readFile(kept).value());
    EXPECT_EQ("", platform::notRegularFile(kept));
    EXPECT_EQ("", platform::notRegularFile(folder + "/none"));

    // A regular file is replaced whole, keeping its mode; an empty place is taken.
    EXPECT_FALSE(platform::writeFileAtomically(kept, "new", 0644, Replacing::RegularFileOnly));
    EXPECT_EQ("new", platform::readFile(kept).value());
    EXPECT_EQ(0600u, fileMode(kept));
    EXPECT_FALSE(platform::writeFileAtomically(folder + "/made", "made", 0644, Replacing::RegularFileOnly));
    EXPECT_EQ("made", platform::readFile(folder + "/made").value());
    EXPECT_EQ((std::vector<std::string>{"fifo", "inner", "kept", "link", "made"}),
              platform::listDirectory(folder).value())
        << "no temporary file is left";
}

// Puts a FIFO, a symbolic link or a regular file of someone else's at `path`
// during an atomic write, in place of what is there: when the new file is
// closed (after the first look at the place), or just before the first
// rename of any kind, where only the rename itself can still tell.
class PlantingFileSystem : public platform::FileSystem {
public:
    enum class When { Close, Rename };
    enum class What { Fifo, Link, File };
    PlantingFileSystem(When when, What what, std::string path, std::string linkTarget)
        : when_(when), what_(what), path_(std::move(path)), linkTarget_(std::move(linkTarget)) {}

    int close(int fd) override {
        if (when_ == When::Close) plant();
        return FileSystem::close(fd);
    }
    int rename(const std::string& from, const std::string& to) override {
        if (when_ == When::Rename) plant();
        return FileSystem::rename(from, to);
    }
    int renameNoReplace(const std::string& from, const std::string& to) override {
        if (when_ == When::Rename) plant();
        return FileSystem::renameNoReplace(from, to);
    }
    int renameExchange(const std::string& a, const std::string& b) override {
        if (when_ == When::Rename) plant();
        return FileSystem::renameExchange(a, b);
    }

private:
    void plant() {
        if (std::exchange(planted_, true)) return;
        ::unlink(path_.c_str());
        switch (what_) {
            case What::Fifo: ASSERT_EQ(0, ::mkfifo(path_.c_str(), 0600)); break;
            case What::Link: ASSERT_EQ(0, ::symlink(linkTarget_.c_str(), path_.c_str())); break;
            case What::File: {
                const int fd = ::open(path_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(6, ::write(fd, "theirs", 6));
                ::close(fd);
                break;
            }
        }
    }

    When when_;
    What what_;
    std::string path_, linkTarget_;
    bool planted_ = false;
};

// What is in the place when the new file takes it is what counts: a FIFO or
// a symbolic link put there after every look, just before the rename, is
// left as it is and the write fails; a regular file there is replaced; an
// empty place is taken only while it is empty.
TEST_F(FilesTest, AUsersFileTakesThePlaceOnlyOfWhatIsThereAtTheRename) {
    using platform::Replacing;
    using What = PlantingFileSystem::What;
    using When = PlantingFileSystem::When;
    const std::string folder = home_.file("named");
    ASSERT_FALSE(platform::createDirectories(folder));
    const std::string elsewhere = folder + "/elsewhere";  // where a planted link points; never made
    const struct {
        bool fileThere;  // a regular file of the user's at the start
        When when;
        What what;
    } cases[] = {
        {true, When::Rename, What::Fifo},  {true, When::Rename, What::Link},  {true, When::Rename, What::File},
        {false, When::Rename, What::Fifo}, {false, When::Rename, What::Link}, {false, When::Rename, What::File},
        {true, When::Close, What::Fifo},   {false, When::Close, What::Link},
    };
    int row = 0;
    for (const auto& c : cases) {
        const std::string path = folder + "/late-" + std::to_string(++row);
        SCOPED_TRACE("row " + std::to_string(row));
        if (c.fileThere) ASSERT_FALSE(platform::writeFileAtomically(path, "old"));
        PlantingFileSystem planting(c.when, c.what, path, elsewhere);
        std::error_code error;
        {
            ScopedFileSystem scoped(planting);
            error = platform::writeFileAtomically(path, "new", 0644, Replacing::RegularFileOnly);
        }
        if (c.what == What::File) {
            EXPECT_FALSE(error) << error.message();
            EXPECT_EQ("new", platform::readFile(path).value_or("(none)"));
        } else {
            EXPECT_EQ(std::errc::file_exists, error) << error.message();
            EXPECT_EQ(
                c.what == What::Fifo ? "it is a FIFO, not a regular file" : "it is a symbolic link, not a regular file",
                platform::notRegularFile(path));
            EXPECT_FALSE(platform::fileExists(elsewhere)) << "written through the link";
        }
    }
    std::vector<std::string> names = platform::listDirectory(folder).value();
    EXPECT_EQ(std::size(cases), names.size()) << "a temporary file is left: " << ::testing::PrintToString(names);
}

// Where the file system cannot swap two entries, the write still takes the
// place of a regular file (keeping its mode) or of nothing, and refuses what
// else it finds there.
class NoSwapFileSystem : public platform::FileSystem {
public:
    int renameExchange(const std::string&, const std::string&) override {
        errno = EINVAL;
        return -1;
    }
};

TEST_F(FilesTest, WithoutSwapsAUsersFileIsPlacedAfterALook) {
    using platform::Replacing;
    const std::string kept = home_.file("kept"), fifo = home_.file("fifo"), made = home_.file("made");
    ASSERT_FALSE(platform::writeFileAtomically(kept, "old", 0640));
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    NoSwapFileSystem noSwap;
    ScopedFileSystem scoped(noSwap);
    EXPECT_FALSE(platform::writeFileAtomically(kept, "new", 0644, Replacing::RegularFileOnly));
    EXPECT_EQ("new", platform::readFile(kept).value_or("(none)"));
    EXPECT_EQ(0640u, fileMode(kept));
    EXPECT_FALSE(platform::writeFileAtomically(made, "made", 0644, Replacing::RegularFileOnly));
    EXPECT_EQ("made", platform::readFile(made).value_or("(none)"));
    EXPECT_EQ(std::errc::file_exists, platform::writeFileAtomically(fifo, "new", 0644, Replacing::RegularFileOnly));
    EXPECT_EQ("it is a FIFO, not a regular file", platform::notRegularFile(fifo));
}

// The umask of the process while it lives.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
    ~UmaskScope() { ::umask(previous_); }
    UmaskScope(const UmaskScope&) = delete;
    UmaskScope& operator=(const UmaskScope&) = delete;

private:
    mode_t previous_;
};

// A new file gets the mode asked for less the umask. A user's regular file
// that is replaced keeps its own mode. The application's own files get the
// mode asked for less the umask whatever the old one had: 0600 stays 0600
// under any umask, and the umask only takes bits away.
TEST_F(FilesTest, ANewFileFollowsTheUmaskAndAUsersReplacedFileKeepsItsMode) {
    using platform::Replacing;
    constexpr mode_t kNone = 01000;  // no file there before
    const struct {
        mode_t umask;
        Replacing whose;
        mode_t asked, before, after;
    } cases[] = {
        {022, Replacing::RegularFileOnly, 0666, kNone, 0644}, {077, Replacing::RegularFileOnly, 0666, kNone, 0600},
        {002, Replacing::RegularFileOnly, 0666, kNone, 0664}, {022, Replacing::RegularFileOnly, 0666, 0600, 0600},
        {077, Replacing::RegularFileOnly, 0666, 0600, 0600},  {002, Replacing::RegularFileOnly, 0666, 0600, 0600},
        {022, Replacing::RegularFileOnly, 0666, 0640, 0640},  {077, Replacing::RegularFileOnly, 0666, 0640, 0640},
        {002, Replacing::RegularFileOnly, 0666, 0640, 0640},  {022, Replacing::Anything, 0600, kNone, 0600},
        {077, Replacing::Anything, 0600, kNone, 0600},        {002, Replacing::Anything, 0600, kNone, 0600},
        {022, Replacing::Anything, 0600, 0644, 0600},         {002, Replacing::Anything, 0600, 0664, 0600},
        {077, Replacing::Anything, 0640, kNone, 0600},        {077, Replacing::Anything, 0644, 0600, 0600},
    };
    int row = 0;
    for (const auto& c : cases) {
        const std::string path = home_.file("file-" + std::to_string(++row));
        SCOPED_TRACE("row " + std::to_string(row));
        if (c.before != kNone) {
            ASSERT_FALSE(platform::writeFileAtomically(path, "old"));
            ASSERT_EQ(0, ::chmod(path.c_str(), c.before));
        }
        std::error_code error;
        {
            UmaskScope mask(c.umask);
            error = platform::writeFileAtomically(path, "new", c.asked, c.whose);
        }
        EXPECT_FALSE(error) << error.message();
        EXPECT_EQ("new", platform::readFile(path).value_or("(none)"));
        EXPECT_EQ(c.after, fileMode(path));
    }
}

// ---- a second user: uid and gid 65534 ("nobody")

constexpr uid_t kNobody = 65534;

// Runs `work` in a child process that is uid and gid 65534 with no other
// group, and returns its exit status: `work`'s answer, 100 when the child
// could not become that user, -1 when it did not exit.
int asNobody(const std::function<int()>& work) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0)
            ::_exit(100);
        ::_exit(work());
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether uid 65534 opens `path` for reading and reads what it holds
// (`expected`, when given): 0 when it does, 1 when it may not open it, 2 for
// anything else.
int nobodyReads(const std::string& path, std::optional<std::string> expected = std::nullopt) {
    return asNobody([&] {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return errno == EACCES ? 1 : 2;
        char buffer[64] = {};
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        if (got < 0) return 2;
        return !expected || std::string_view(buffer, static_cast<size_t>(got)) == *expected ? 0 : 2;
    });
}

struct stat statOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(0, ::lstat(path.c_str(), &info)) << path;
    return info;
}

// Root acts for a second user here: gives files to it and becomes it in a
// child. `folder_` is that user's, and it reaches it through the home.
class SecondUserTest : public FilesTest {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "giving files to uid 65534 and becoming it takes root";
        ASSERT_EQ(0, ::chmod(home_.path().c_str(), 0711));
        folder_ = home_.file("theirs");
        ASSERT_EQ(0, ::mkdir(folder_.c_str(), 0755));
        ASSERT_EQ(0, ::chown(folder_.c_str(), kNobody, kNobody));
        if (asNobody([&] { return ::access(folder_.c_str(), W_OK | X_OK) == 0 ? 0 : 1; }) != 0)
            GTEST_SKIP() << "uid 65534 cannot reach " << folder_ << ": a folder above it is closed to others";
    }

    std::string folder_;
};

// Looks at the temporary file after each step of an atomic write while it
// has its temporary name: the widest permission bits it had, and whether uid
// 65534 could open it at any of those moments (as a reader that keeps the
// descriptor and reads the new bytes once they are written would).
class WatchingFileSystem : public platform::FileSystem {
public:
    int makeTemporary(std::string& pathTemplate, mode_t mode) override {
        const int fd = FileSystem::makeTemporary(pathTemplate, mode);
        temporary_ = pathTemplate;
        look();
        return fd;
    }
    int setOwner(int fd, uid_t owner, gid_t group) override { return looked(FileSystem::setOwner(fd, owner, group)); }
    int setMode(int fd, mode_t mode) override { return looked(FileSystem::setMode(fd, mode)); }
    ssize_t write(int fd, const void* bytes, size_t count) override {
        const ssize_t written = FileSystem::write(fd, bytes, count);
        look();
        return written;
    }
    int syncFile(int fd) override { return looked(FileSystem::syncFile(fd)); }
    int close(int fd) override { return looked(FileSystem::close(fd)); }

    mode_t widest() const { return widest_; }
    bool nobodyOpened() const { return nobodyOpened_; }
    int looks() const { return looks_; }

private:
    int looked(int result) {
        look();
        return result;
    }
    void look() {
        struct stat info {};
        ASSERT_EQ(0, ::lstat(temporary_.c_str(), &info)) << temporary_;
        ++looks_;
        widest_ |= info.st_mode & 07777;
        const int opened = nobodyReads(temporary_);
        EXPECT_NE(2, opened) << temporary_;
        nobodyOpened_ |= opened == 0;
    }

    std::string temporary_;
    mode_t widest_ = 0;
    bool nobodyOpened_ = false;
    int looks_ = 0;
};

// Permission is checked at open. At every moment the temporary file exists
// it is no more open than the file it becomes, so nobody takes a descriptor
// in time to read a private file's new bytes; it is widened, if at all, only
// to that file's own mode.
TEST_F(SecondUserTest, TheTemporaryIsNeverMoreOpenThanTheFileItBecomes) {
    using platform::Replacing;
    constexpr mode_t kNone = 01000;  // no file there before
    const struct {
        mode_t umask;
        Replacing whose;
        mode_t asked, before, after;
    } cases[] = {
        {022, Replacing::RegularFileOnly, 0666, 0600, 0600},  // a snapshot over a private picture
        {022, Replacing::RegularFileOnly, 0644, 0640, 0640},  {077, Replacing::RegularFileOnly, 0666, 0644, 0644},
        {022, Replacing::RegularFileOnly, 0666, kNone, 0644}, {022, Replacing::Anything, 0600, 0644, 0600},
    };
    int row = 0;
    for (const auto& c : cases) {
        const std::string path = folder_ + "/file-" + std::to_string(++row);
        SCOPED_TRACE("row " + std::to_string(row));
        if (c.before != kNone) {
            ASSERT_FALSE(platform::writeFileAtomically(path, "old"));
            ASSERT_EQ(0, ::chmod(path.c_str(), c.before));
        }
        WatchingFileSystem watching;
        std::error_code error;
        {
            UmaskScope mask(c.umask);
            ScopedFileSystem scoped(watching);
            error = platform::writeFileAtomically(path, "new", c.asked, c.whose);
        }
        EXPECT_FALSE(error) << error.message();
        EXPECT_EQ(c.after, fileMode(path));
        EXPECT_GE(watching.looks(), 4);  // made, written, synced, closed
        EXPECT_EQ(0u, watching.widest() & ~c.after) << "the temporary was 0" << std::oct << watching.widest();
        EXPECT_EQ((c.after & 0004) != 0, watching.nobodyOpened());
    }
}

// Puts a FIFO in the place of `path` just before the swap of an atomic write,
// so the swap takes it out, and has a second writer (uid 65534) put its own
// file there just before the swap back, as a write that ends in between does.
class SecondWriterFileSystem : public platform::FileSystem {
public:
    explicit SecondWriterFileSystem(std::string path) : path_(std::move(path)) {}

    int renameExchange(const std::string& a, const std::string& b) override {
        const int exchange = exchanges_++;
        if (exchange == 0) EXPECT_EQ(0, ::mkfifo(path_.c_str(), 0600));
        if (exchange == 1)
            secondWrite_ = asNobody([&] {
                const std::string own = path_ + ".second";
                const int fd = ::open(own.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
                if (fd < 0 || ::write(fd, "second", 6) != 6 || ::close(fd) != 0) return 1;
                return ::rename(own.c_str(), path_.c_str()) == 0 ? 0 : 1;
            });
        return FileSystem::renameExchange(a, b);
    }

    int secondWrite() const { return secondWrite_; }

private:
    std::string path_;
    int exchanges_ = 0;
    int secondWrite_ = -1;
};

// The swap back takes out whatever is in the place by then. Another writer's
// file, put there and answered success, is not removed: it stays in its
// place, the FIFO the first swap took out is kept too, and the write that
// refused the FIFO fails.
TEST_F(SecondUserTest, TheSwapBackKeepsASecondWritersFile) {
    const std::string path = folder_ + "/picture.png";
    SecondWriterFileSystem second(path);
    std::error_code error;
    {
        ScopedFileSystem scoped(second);
        error = platform::writeFileAtomically(path, "new", 0666, platform::Replacing::RegularFileOnly);
    }
    ASSERT_EQ(0, second.secondWrite());
    EXPECT_EQ(std::errc::file_exists, error) << error.message();
    EXPECT_EQ("second", platform::readFile(path).value_or("(none)"));
    EXPECT_EQ(kNobody, statOf(path).st_uid);
    std::vector<std::string> others = strays(folder_, "picture.png");
    ASSERT_EQ(1u, others.size()) << ::testing::PrintToString(others);
    EXPECT_TRUE(S_ISFIFO(statOf(folder_ + "/" + others[0]).st_mode)) << others[0];
}

// Root rewriting a user's file leaves it theirs: its owner, group and mode
// stay, and they still open it. Root failing to give it back is an error, and
// the old file stays as it was.
TEST_F(SecondUserTest, RootRewritingAUsersFileLeavesItTheirs) {
    const std::string path = folder_ + "/picture.png";
    {
        const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(6, ::write(fd, "theirs", 6));
        ASSERT_EQ(0, ::fchown(fd, kNobody, kNobody));
        ASSERT_EQ(0, ::close(fd));
    }
    std::error_code error;
    {
        UmaskScope mask(022);
        error = platform::writeFileAtomically(path, "new", 0666, platform::Replacing::RegularFileOnly);
    }
    EXPECT_FALSE(error) << error.message();
    struct stat after = statOf(path);
    EXPECT_EQ(kNobody, after.st_uid);
    EXPECT_EQ(kNobody, after.st_gid);
    EXPECT_EQ(0600u, after.st_mode & 07777);
    EXPECT_EQ(0, nobodyReads(path, "new"));

    FaultyFileSystem faulty;
    faulty.failAt(1, EPERM);  // makeTemporary, setOwner
    {
        ScopedFileSystem scoped(faulty);
        error = platform::writeFileAtomically(path, "newer", 0666, platform::Replacing::RegularFileOnly);
    }
    EXPECT_EQ(std::errc::operation_not_permitted, error) << error.message();
    EXPECT_EQ("new", platform::readFile(path).value_or("(none)"));
    EXPECT_EQ(kNobody, statOf(path).st_uid);
    EXPECT_TRUE(strays(folder_, "picture.png").empty());
}

// A writer that is not root may not give a file away: rewriting another's
// file (in a folder of its own) makes it its own without an error, and its
// own file stays as it was but for the bytes. The mode stays either way.
TEST_F(SecondUserTest, AWriterThatIsNotRootGivesNoFileAway) {
    const struct {
        uid_t owner;
        mode_t mode;
    } cases[] = {{kNobody, 0640}, {0, 0644}};
    for (const auto& c : cases) {
        const std::string path = folder_ + "/file-" + std::to_string(c.owner);
        SCOPED_TRACE(path);
        ASSERT_FALSE(platform::writeFileAtomically(path, "old"));
        ASSERT_EQ(0, ::chown(path.c_str(), c.owner, c.owner));
        ASSERT_EQ(0, ::chmod(path.c_str(), c.mode));
        EXPECT_EQ(
            0, asNobody([&] {
                return platform::writeFileAtomically(path, "mine", 0666, platform::Replacing::RegularFileOnly) ? 1 : 0;
            }));
        EXPECT_EQ("mine", platform::readFile(path).value_or("(none)"));
        const struct stat after = statOf(path);
        EXPECT_EQ(kNobody, after.st_uid);
        EXPECT_EQ(kNobody, after.st_gid);
        EXPECT_EQ(c.mode, after.st_mode & 07777);
    }
}

// ---- whether a home may be used, and its folders made

// A third user, neither root nor 65534: the one who plants links.
constexpr uid_t kPlanter = 4242;

// Every case as root and as uid 65534, each with folders of its own: a home
// of its own, reached plainly or through its own or root's link in a folder
// everyone writes in, or through the planter's link in a folder only root
// writes in, is taken; a home of another user, one reached through the
// planter's link in that shared folder (however the path comes back out of
// it), and one whose Library is a link or whose caches are another user's,
// are refused, naming why.
TEST_F(SecondUserTest, AHomeIsRefusedWhenItIsAnotherUsersOrReachedThroughAnotherUsersLink) {
    const std::string base = home_.path();
    auto folder = [&](const std::string& name, mode_t mode, uid_t owner) {
        const std::string path = base + "/" + name;
        ASSERT_EQ(0, ::mkdir(path.c_str(), mode)) << path;
        ASSERT_EQ(0, ::chmod(path.c_str(), mode)) << path;
        ASSERT_EQ(0, ::chown(path.c_str(), owner, owner)) << path;
    };
    auto link = [&](const std::string& target, const std::string& name, uid_t owner) {
        const std::string path = base + "/" + name;
        ASSERT_EQ(0, ::symlink(target.c_str(), path.c_str())) << path;
        ASSERT_EQ(0, ::lchown(path.c_str(), owner, owner)) << path;
    };
    folder("shared", 01777, 0);
    folder("closed", 0755, 0);
    folder("planted", 0755, kPlanter);
    link(base + "/planted", "shared/planted", kPlanter);
    link(base + "/nowhere", "shared/dangling", kPlanter);
    for (uid_t runner : {uid_t{0}, kNobody}) {
        const std::string who = runner == 0 ? "root" : "nobody";
        folder("mine-" + who, 0700, runner);
        folder("linked-" + who, 0700, runner);
        link(base + "/closed", "linked-" + who + "/Library", runner);
        folder("caches-" + who, 0700, runner);
        folder("caches-" + who + "/Library", 0700, runner);
        folder("caches-" + who + "/Library/Caches", 0700, kPlanter);
        link(base + "/mine-" + who, "shared/own-" + who, runner);
        link(base + "/mine-" + who, "shared/root-" + who, 0);
        link(base + "/mine-" + who, "closed/planted-" + who, kPlanter);
        const std::string planterLink =
            "the way to it passes through " + base +
            "/shared/planted, a symbolic link of another user (uid 4242) in a folder others can write in";
        const struct {
            std::string home;
            std::optional<std::string> refusal;
        } cases[] = {
            {base + "/mine-" + who, std::nullopt},
            {base + "/mine-" + who + "/not/yet", std::nullopt},
            {base + "/shared/own-" + who, std::nullopt},
            {base + "/shared/root-" + who + "/", std::nullopt},
            {base + "/closed/planted-" + who, std::nullopt},
            {base + "/planted", "it belongs to another user (uid 4242)"},
            {base + "/shared/planted", planterLink},
            {base + "/shared/planted/new/home", planterLink},
            {base + "/shared/planted/../mine-" + who, planterLink},
            {base + "/shared/dangling",
             "the way to it passes through " + base +
                 "/shared/dangling, a symbolic link of another user (uid 4242) in a folder others can write in"},
            {base + "/linked-" + who, "its folder Library is a symbolic link"},
            {base + "/caches-" + who, "its folder Library/Caches belongs to another user (uid 4242)"},
        };
        // The child answers with the first case it judged otherwise (1 on),
        // or 0.
        auto judge = [&] {
            for (std::size_t i = 0; i < std::size(cases); ++i) {
                if (platform::homeRefusal(cases[i].home) != cases[i].refusal) return static_cast<int>(i) + 1;
            }
            return 0;
        };
        const int wrong = runner == 0 ? judge() : asNobody(judge);
        ASSERT_NE(100, wrong) << "could not become uid 65534";
        if (wrong > 0) {
            const auto& c = cases[wrong - 1];
            ADD_FAILURE() << who << ": " << c.home << " should be " << c.refusal.value_or("taken") << ", is "
                          << (runner == 0 ? platform::homeRefusal(c.home).value_or("taken") : "not (as nobody)");
        }
    }
    // Nothing was made: a check looks only.
    EXPECT_EQ(std::vector<std::string>{}, platform::listDirectory(base + "/planted").value());
    EXPECT_FALSE(platform::fileExists(base + "/mine-root/not"));
}

// The folders the home keeps are made and written in only when they are
// folders of this user: a link in the place of one (made before the home is
// used, or while it is) is followed by nothing that writes, and the write
// fails. The user defaults, the credential store (which would make its
// folder private) and the device identifier all fail so; the folder the link
// points at is left as it was.
TEST_F(FilesTest, NothingIsWrittenThroughALinkInThePlaceOfAFolderOfTheHome) {
    testsupport::ScratchFolder outside("corvane-outside");
    ASSERT_EQ(0, ::chmod(outside.path().c_str(), 0755));
    auto untouched = [&](const std::string& when) {
        EXPECT_EQ(std::vector<std::string>{}, platform::listDirectory(outside.path()).value()) << when;
        EXPECT_EQ(0755u, fileMode(outside.path())) << when;
    };
    platform::LogCapture quiet;
    // The folder already a link when the home is first used.
    ASSERT_EQ(0, ::symlink(outside.path().c_str(), home_.file("Library").c_str()));
    platform::UserDefaults::standard().setObject(platform::Value("x"), "key");
    EXPECT_FALSE(platform::UserDefaults::standard().synchronize());
    EXPECT_EQ(platform::kCredentialIOError, platform::CredentialStore::shared().add({"s", "a", "s", {1}}));
    EXPECT_FALSE(platform::Device::identifier().empty());
    EXPECT_EQ(std::string(platform::kUnusableFolder) + "/Library/Caches", platform::cachesDirectory());
    untouched("a link before the first use");

    // Replaced by a link once the stores have read their files.
    ASSERT_EQ(0, ::unlink(home_.file("Library").c_str()));
    testsupport::TempHome::resetSingletons();
    platform::UserDefaults::standard().setObject(platform::Value("x"), "key");
    ASSERT_TRUE(platform::UserDefaults::standard().synchronize());
    ASSERT_EQ(platform::kCredentialSuccess, platform::CredentialStore::shared().add({"s", "a", "s", {1}}));
    for (const char* folder : {"Library/Preferences", "Library/Credentials"}) {
        ASSERT_FALSE(platform::removeItem(home_.file(folder)));
        ASSERT_EQ(0, ::symlink(outside.path().c_str(), home_.file(folder).c_str()));
    }
    platform::UserDefaults::standard().setObject(platform::Value("y"), "key");
    EXPECT_FALSE(platform::UserDefaults::standard().synchronize());
    EXPECT_EQ(platform::kCredentialIOError, platform::CredentialStore::shared().add({"s", "b", "s", {2}}));
    untouched("a link put in place while the home is used");
    EXPECT_TRUE(quiet.contains("Library/Preferences is a symbolic link")) << ::testing::PrintToString(quiet.lines());
}

TEST_F(FilesTest, ReadSizeExistsRemoveMoveAndList) {
    std::string a = home_.file("Documents/a.txt");
    std::string b = home_.file("Documents/sub/b.txt");
    EXPECT_FALSE(platform::createDirectories(home_.file("Documents/sub")));
    EXPECT_FALSE(platform::createDirectories(home_.file("Documents/sub")));  // already there
    ASSERT_FALSE(platform::writeFileAtomically(a, "alpha"));

    std::error_code error;
    EXPECT_FALSE(platform::readFile(home_.file("nothing"), &error));
    EXPECT_EQ(std::errc::no_such_file_or_directory, error);
    EXPECT_FALSE(platform::readFile(home_.file("Documents"), &error));
    EXPECT_EQ(std::errc::is_a_directory, error);
    // A FIFO where a file should be is refused at once, not waited on for a writer.
    ASSERT_EQ(0, ::mkfifo(home_.file("Documents/pipe").c_str(), 0600));
    EXPECT_FALSE(platform::readFile(home_.file("Documents/pipe"), &error));
    EXPECT_EQ(std::errc::invalid_argument, error);
    // Each refusal in words that name what stands there, and a bound past
    // which nothing is read.
    EXPECT_EQ("it is a FIFO, not a regular file", platform::readFileProblem(home_.file("Documents/pipe"), error));
    EXPECT_EQ("it is a device, not a regular file", platform::readFileProblem("/dev/zero", error));
    EXPECT_FALSE(platform::readFile("/dev/zero", &error));
    EXPECT_EQ(std::errc::invalid_argument, error);
    EXPECT_EQ("it is a folder",
              platform::readFileProblem(home_.file("Documents"), std::make_error_code(std::errc::is_a_directory)));
    EXPECT_EQ(
        "there is no such file",
        platform::readFileProblem(home_.file("nothing"), std::make_error_code(std::errc::no_such_file_or_directory)));
    ASSERT_EQ(0, ::symlink("loop-b", home_.file("Documents/loop-a").c_str()));
    ASSERT_EQ(0, ::symlink("loop-a", home_.file("Documents/loop-b").c_str()));
    EXPECT_FALSE(platform::readFile(home_.file("Documents/loop-a"), &error));
    EXPECT_EQ("it is a loop of symbolic links", platform::readFileProblem(home_.file("Documents/loop-a"), error));
    ASSERT_FALSE(platform::removeItem(home_.file("Documents/loop-a")));
    ASSERT_FALSE(platform::removeItem(home_.file("Documents/loop-b")));
    EXPECT_EQ("alpha", platform::readFile(a, &error, 5).value_or("(refused)"));
    EXPECT_FALSE(platform::readFile(a, &error, 4));
    EXPECT_EQ(std::errc::file_too_large, error);
    EXPECT_EQ("it is larger than 16 MiB", platform::readFileProblem(a, error, 16u << 20));
    EXPECT_EQ("it is larger than 64 KiB", platform::readFileProblem(a, error, 64u << 10));
    // A file of the kernel's whose size says nothing is held to the bound as it is read.
    EXPECT_FALSE(platform::readFile("/proc/self/maps", &error, 16));
    EXPECT_EQ(std::errc::file_too_large, error);
    ASSERT_FALSE(platform::removeItem(home_.file("Documents/pipe")));
    EXPECT_FALSE(platform::fileSize(home_.file("Documents")));
    EXPECT_FALSE(platform::fileSize(home_.file("nothing")));

    EXPECT_FALSE(platform::moveItem(a, b));
    EXPECT_FALSE(platform::fileExists(a));
    EXPECT_EQ("alpha", platform::readFile(b).value());
    ASSERT_FALSE(platform::writeFileAtomically(a, "again"));
    EXPECT_EQ(std::errc::file_exists, platform::moveItem(a, b));
    EXPECT_EQ("alpha", platform::readFile(b).value());
    EXPECT_EQ(std::errc::no_such_file_or_directory, platform::moveItem(home_.file("nothing"), b));

    EXPECT_EQ((std::vector<std::string>{"a.txt", "sub"}), platform::listDirectory(home_.file("Documents")).value());
    EXPECT_FALSE(platform::listDirectory(home_.file("nothing"), &error));
    EXPECT_EQ(std::errc::no_such_file_or_directory, error);

    EXPECT_FALSE(platform::removeItem(home_.file("Documents/sub")));
    EXPECT_FALSE(platform::fileExists(b));
    EXPECT_EQ(std::errc::no_such_file_or_directory, platform::removeItem(b));
    EXPECT_TRUE(platform::fileExists(a));
}

TEST_F(FilesTest, CreateDirectoriesRefusesAFileInTheWay) {
    ASSERT_FALSE(platform::writeFileAtomically(home_.file("plain"), "x"));
    EXPECT_TRUE(platform::createDirectories(home_.file("plain/sub")));
}

TEST_F(FilesTest, TemporaryFilesAreUniqueAndPrivate) {
    std::string folder = platform::temporaryDirectory();
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        std::optional<std::string> path = platform::createTemporaryFile(folder, "upload-");
        ASSERT_TRUE(path);
        EXPECT_TRUE(platform::isInside(folder, *path));
        EXPECT_EQ(0600u, fileMode(*path));
        EXPECT_EQ(0u, platform::fileSize(*path).value());
        EXPECT_TRUE(seen.insert(*path).second);
    }
    std::error_code error;
    EXPECT_FALSE(platform::createTemporaryFile(folder, "../escape", &error));
    EXPECT_EQ(std::errc::invalid_argument, error);
    EXPECT_FALSE(platform::createTemporaryFile(home_.file("missing"), "x", &error));
}

TEST_F(FilesTest, IsInsideResolvesDotDotAndSymlinks) {
    std::string folder = home_.file("Library/Caches");
    ASSERT_FALSE(platform::createDirectories(folder + "/images"));
    ASSERT_FALSE(platform::createDirectories(home_.file("outside")));
    ASSERT_EQ(0, ::symlink(home_.file("outside").c_str(), (folder + "/out").c_str()));
    ASSERT_EQ(0, ::symlink("../../outside/new.txt", (folder + "/dangling").c_str()));
    ASSERT_EQ(0, ::symlink("images", (folder + "/in").c_str()));
    ASSERT_EQ(0, ::symlink("loop", (folder + "/loop").c_str()));

    const struct {
        std::string path;
        bool inside;
    } cases[] = {
        {"a.png", true},
        {"images/a.png", true},
        {"images/../a.png", true},
        {"./images/./a.png", true},
        {"new/deeper/file", true},
        {"missing/../../x", false},
        {"..", false},
        {"../Caches2/x", false},
        {"images/../../x", false},
        {"../../../../../../etc/passwd", false},
        {"out/x", false},
        {"dangling", false},
        {"in/a.png", true},
        {"in/../a.png", true},
        {"loop/x", false},
        {".", false},
        {"", false},
        {std::string("a\0b", 3), false},
        {folder + "/images/x", true},
        {folder, false},
        {folder + "/", false},
        {"/etc/passwd", false},
        {home_.file("Library/Caches-other/x"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.inside, platform::isInside(folder, c.path)) << "'" << c.path << "'";
    }
    EXPECT_TRUE(platform::isInside(folder + "/", "a.png"));
    EXPECT_TRUE(platform::isInside(folder + "/in", "a.png"));  // the folder itself may be a link

    EXPECT_EQ(folder + "/images/a.png", platform::resolveInside(folder, "images/a.png").value());
    EXPECT_FALSE(platform::resolveInside(folder, "../x"));
}

// The resolver hands each link to the check where it lies (in the folder
// reached through the links before it), follows the links the check lets
// pass, dangling ones too, and stops with the check's reason.
TEST_F(FilesTest, TheResolverShowsTheCheckEachLinkWhereItLiesAndStopsAtItsReason) {
    const std::string base = std::filesystem::canonical(home_.path()).string();
    ASSERT_FALSE(platform::createDirectories(base + "/real"));
    ASSERT_EQ(0, ::symlink("real", (base + "/up").c_str()));
    ASSERT_EQ(0, ::symlink("../there", (base + "/real/in").c_str()));
    const std::vector<std::pair<std::string, std::string>> expectedSeen = {
        {base + "/up", base},
        {base + "/real/in", base + "/real"},
    };
    for (const bool refuseLast : {false, true}) {
        std::vector<std::pair<std::string, std::string>> seen;
        std::string stopped;
        const std::vector<std::string> components = platform::resolvedComponents(
            base + "/up/./in/x",
            [&](const std::string& link, const std::string& folder) -> std::optional<std::string> {
                seen.emplace_back(link, folder);
                if (refuseLast && link == base + "/real/in") return "not this one";
                return std::nullopt;
            },
            &stopped);
        EXPECT_EQ(expectedSeen, seen);
        if (refuseLast) {
            EXPECT_EQ(std::vector<std::string>{}, components);
            EXPECT_EQ("not this one", stopped);
            continue;
        }
        EXPECT_EQ("", stopped);
        ASSERT_FALSE(components.empty());
        EXPECT_EQ("/", components.front());
        std::string path;
        for (std::size_t i = 1; i < components.size(); ++i) path += "/" + components[i];
        EXPECT_EQ(base + "/there/x", path);
    }
}

TEST(SplitPathListTest, EntriesInOrderWithoutEmptyOnes) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"", {}},
        {":", {}},
        {"/a.png", {"/a.png"}},
        {"/a.png:/b.png", {"/a.png", "/b.png"}},
        {"::/a.png:::/b c.png:", {"/a.png", "/b c.png"}},
    };
    for (const auto& [list, paths] : cases) EXPECT_EQ(platform::splitPathList(list), paths) << '"' << list << '"';
}

}  // namespace

// A log a setting names: judged without making anything or waiting on anything.
TEST_F(FilesTest, AppendProblemSaysWhyALogCannotBeWritten) {
    const std::string folder = home_.file("Documents");
    ASSERT_FALSE(platform::createDirectories(folder));
    ASSERT_FALSE(platform::writeFileAtomically(folder + "/there.log", "x"));
    ASSERT_EQ(0, ::mkfifo((folder + "/pipe").c_str(), 0600));
    const struct {
        std::string path;
        std::string problem;  // its start; empty: none
    } cases[] = {
        {folder + "/there.log", ""},
        {folder + "/new.log", ""},
        {folder, "it is a folder, not a file"},
        {folder + "/none/new.log", "there is no folder " + folder + "/none"},
        {"/proc/new.log", "the folder /proc takes no new files"},
        // Taken for writing, but no byte ever goes in.
        {"/proc/version", "Input/output error"},
        // A FIFO nobody reads: refused at once, not waited on.
        {folder + "/pipe", "No such device or address"},
    };
    for (const auto& c : cases) {
        const std::string problem = platform::appendProblem(c.path);
        if (c.problem.empty()) {
            EXPECT_EQ("", problem) << c.path;
        } else {
            EXPECT_EQ(0u, problem.rfind(c.problem, 0)) << c.path << " gave: " << problem;
        }
    }
    EXPECT_FALSE(platform::fileExists(folder + "/new.log"));
    EXPECT_EQ("x", platform::readFile(folder + "/there.log").value_or(""));
}
