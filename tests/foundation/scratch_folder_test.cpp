// The folders tests write in: each new and of the test's own, and gone with
// whatever made it, a death test's child included.
#include "tests/support/scratch_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/foundation/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"

namespace {

using testsupport::ScratchFolder;

// A folder, not a link, of this process's user, that no one else may enter.
void expectPrivateFolder(const std::string& path) {
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << path;
    EXPECT_EQ(st.st_uid, ::getuid()) << path;
    EXPECT_EQ(st.st_mode & 0077, 0u) << path;
}

TEST(ScratchFolderTest, EachIsANewPrivateFolderInTheSystemsTemporaryFolderAndGoesWithItsObject) {
    const ScratchFolder base("scratch-base");
    const testsupport::ScopedEnv tmp("TMPDIR", base.path());
    std::string first;
    {
        const ScratchFolder a("same"), b("same");
        EXPECT_NE(a.path(), b.path());
        for (const ScratchFolder* f : {&a, &b}) {
            EXPECT_EQ(f->path().rfind(base.path() + "/same-", 0), 0u) << f->path();
            expectPrivateFolder(f->path());
        }
        first = a.path();
        ASSERT_FALSE(platform::writeFileAtomically(a.file("x"), "x"));
    }
    EXPECT_FALSE(platform::fileExists(first));
    const testsupport::ScopedEnv unset("TMPDIR", std::nullopt);
    EXPECT_EQ(testsupport::systemTemporaryFolder(), "/tmp");
}

TEST(ScratchFolderTest, AFailingTestsPicturesStayInANewPrivateFolder) {
    const ScratchFolder base("scratch-base");
    const testsupport::ScopedEnv tmp("TMPDIR", base.path());
    const std::string folder = testsupport::failureFolder();
    EXPECT_EQ(folder.rfind(base.path() + "/corvane-failure-", 0), 0u) << folder;
    expectPrivateFolder(folder);
    EXPECT_NE(testsupport::failureFolder(), folder);
}

class TempHomeDeathTest : public testsupport::TempHomeTest {};

// A death test's child is the program started again for the one test, so it
// builds this fixture, and its home, again, and dies without removing it.
TEST_F(TempHomeDeathTest, AChildsHomeIsMadeInItsParentsSoThatItGoesWithIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(0), testing::ExitedWithCode(0), "");
    const auto inside = platform::listDirectory(home_.path());
    ASSERT_TRUE(inside);
    std::vector<std::string> homes;
    for (const auto& name : *inside)
        if (name.rfind("corvane-home-", 0) == 0) homes.push_back(name);
    ASSERT_EQ(homes.size(), 1u) << "the child's home is not in its parent's";
    expectPrivateFolder(home_.file(homes.front()));
}

}  // namespace
