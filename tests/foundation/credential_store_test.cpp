/*
 * Exercises the credential store through its shared instance, inside a temporary home folder. The
 * tests check the status of each operation, then what is left in memory and on disk.
 * TempHome::resetSingletons() plays the part of a restart: what is found after it has to come from
 * the file. Failures are brought about in three ways: injected statuses, a file system whose
 * renames fail, and a file damaged by hand. LogCapture shows what was logged meanwhile.
 */
#include "platform/foundation/credential_store.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/foundation/files.h"
#include "platform/foundation/log.h"
#include "tests/support/temp_home.h"

namespace {

using platform::Bytes;
using platform::CredentialItem;
using platform::CredentialOperation;
using platform::CredentialQuery;
using platform::CredentialStore;
using testsupport::TempHome;
using testsupport::TempHomeTest;

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Asks for the shared instance on every use, so no test keeps a reference across
// TempHome::resetSingletons().
CredentialStore& store() { return CredentialStore::shared(); }

const std::string kService = "LK_3917460285_LarkServiceName";

// The service doubles as the label, which is why a lookup by service and account is expected to
// report kService as the label.
CredentialItem item(const std::string& account, const std::string& secret) {
    return CredentialItem{kService, account, kService, bytes(secret)};
}

// Keeps only the permission bits, without the file type, so the result compares directly with 0600
// or 0700. If stat fails, the expectation names the path and the zeroed struct gives 0.
mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(0, ::stat(path.c_str(), &info)) << path;
    return info.st_mode & 07777;
}

class CredentialStoreTest : public TempHomeTest {};

TEST_F(CredentialStoreTest, StatusesOfAddFindUpdateDelete) {
    CredentialQuery token{kService, "accessToken", std::nullopt};
    CredentialItem found;
    EXPECT_EQ(platform::kCredentialItemNotFound, store().find(token, &found));
    EXPECT_EQ(platform::kCredentialItemNotFound, store().update(token, bytes("x")));
    EXPECT_EQ(platform::kCredentialItemNotFound, store().remove(token));

    EXPECT_EQ(platform::kCredentialSuccess, store().add(item("accessToken", "2.00abc")));
    // The same service and account with another secret is refused, and the later find still sees
    // "2.00abc". The same account name under the service "other" is a separate item and is
    // accepted.
    EXPECT_EQ(platform::kCredentialDuplicateItem, store().add(item("accessToken", "other")));
    EXPECT_EQ(platform::kCredentialSuccess, store().add(item("userID", "1234")));
    EXPECT_EQ(platform::kCredentialSuccess, store().add(CredentialItem{"other", "accessToken", "other", bytes("o")}));

    ASSERT_EQ(platform::kCredentialSuccess, store().find(token, &found, false));
    EXPECT_EQ(kService, found.label);
    EXPECT_TRUE(found.data.empty());  // attributes only
    ASSERT_EQ(platform::kCredentialSuccess, store().find(token, &found));
    EXPECT_EQ(bytes("2.00abc"), found.data);

    // The label narrows the match when given.
    EXPECT_EQ(platform::kCredentialItemNotFound, store().update({kService, "accessToken", "wrong"}, bytes("y")));
    EXPECT_EQ(platform::kCredentialSuccess, store().update({kService, "accessToken", kService}, bytes("3.00new")));
    ASSERT_EQ(platform::kCredentialSuccess, store().find(token, &found));
    EXPECT_EQ(bytes("3.00new"), found.data);

    EXPECT_EQ(platform::kCredentialSuccess, store().remove(token));
    EXPECT_EQ(platform::kCredentialItemNotFound, store().find(token, &found));
    // Removing the token must leave the item that shares its account name under another service.
    EXPECT_EQ(platform::kCredentialSuccess, store().find({"other", "accessToken", std::nullopt}, &found));
}

TEST_F(CredentialStoreTest, ItemsSurviveARestartInAPrivateFileAndFolder) {
    // A zero byte, a byte that is not valid UTF-8 and a newline would each come back damaged if
    // the file format treated the data as plain text or as lines.
    Bytes binary{0, 1, 0xff, '\n'};
    ASSERT_EQ(platform::kCredentialSuccess, store().add(CredentialItem{"s", "a", "label", binary}));
    std::string path = store().path();
    EXPECT_EQ(home_.file("Library/Credentials/credentials.dat"), path);
    EXPECT_EQ(0600u, modeOf(path));
    EXPECT_EQ(0700u, modeOf(home_.file("Library/Credentials")));

    TempHome::resetSingletons();
    CredentialItem found;
    ASSERT_EQ(platform::kCredentialSuccess, store().find({"s", "a", std::nullopt}, &found));
    EXPECT_EQ("label", found.label);
    EXPECT_EQ(binary, found.data);
}

TEST_F(CredentialStoreTest, AFolderMadeByOthersIsMadePrivate) {
    // The returned error converts to false on success, so ASSERT_FALSE here demands that the
    // folder was made. It exists with mode 0755 before the store first writes, and the add has to
    // tighten it to 0700.
    ASSERT_FALSE(platform::createDirectories(home_.file("Library/Credentials"), 0755));
    ASSERT_EQ(platform::kCredentialSuccess, store().add(item("a", "secret")));
    EXPECT_EQ(0700u, modeOf(home_.file("Library/Credentials")));
}

TEST_F(CredentialStoreTest, InjectedFailuresAnswerTheirStatusAndChangeNothing) {
    ASSERT_EQ(platform::kCredentialSuccess, store().add(item("a", "one")));
    const int32_t kNotAvailable = -25291;
    CredentialQuery query{kService, "a", std::nullopt};
    CredentialItem found;

    // Only a lookup that asks for the data fails; one for the attributes alone, with false as its
    // last argument, still succeeds.
    store().injectFailure(CredentialOperation::FindData, kNotAvailable);
    EXPECT_EQ(platform::kCredentialSuccess, store().find(query, &found, false));  // attributes still readable
    EXPECT_EQ(kNotAvailable, store().find(query, &found));

    store().injectFailure(CredentialOperation::Update, kNotAvailable);
    store().injectFailure(CredentialOperation::Delete, kNotAvailable);
    store().injectFailure(CredentialOperation::Add, kNotAvailable);
    EXPECT_EQ(kNotAvailable, store().update(query, bytes("two")));
    EXPECT_EQ(kNotAvailable, store().remove(query));
    EXPECT_EQ(kNotAvailable, store().add(item("b", "x")));

    store().clearInjectedFailures();
    // Finding "one" shows that neither the refused update nor the refused delete took effect, and
    // the missing "b" shows the same for the add.
    ASSERT_EQ(platform::kCredentialSuccess, store().find(query, &found));
    EXPECT_EQ(bytes("one"), found.data);
    EXPECT_EQ(platform::kCredentialItemNotFound, store().find({kService, "b", std::nullopt}, &found));
}

// A write that fails must not leave the change in memory only: it would
// vanish at the next start while the caller believed it stored.
TEST_F(CredentialStoreTest, FailedWriteUndoesTheChange) {
    ASSERT_EQ(platform::kCredentialSuccess, store().add(item("a", "one")));
    CredentialQuery query{kService, "a", std::nullopt};
    CredentialItem found;
    {
        // The faulty file system is declared before the scope that installs it, so it is destroyed
        // after that scope has ended. Closing the block also brings back working renames for the
        // checks below.
        platform::FaultyFileSystem faulty;
        faulty.failRenames();
        platform::ScopedFileSystem scoped(faulty);
        platform::LogCapture capture;
        EXPECT_EQ(platform::kCredentialIOError, store().add(item("b", "two")));
        EXPECT_EQ(platform::kCredentialIOError, store().update(query, bytes("changed")));
        EXPECT_EQ(platform::kCredentialIOError, store().remove(query));
        EXPECT_TRUE(capture.contains("cannot write"));
    }
    // The first checks ask the running store, whose memory must have been rolled back. Those after
    // the reset ask the file, which must still hold the old item.
    EXPECT_EQ(platform::kCredentialItemNotFound, store().find({kService, "b", std::nullopt}, &found));
    ASSERT_EQ(platform::kCredentialSuccess, store().find(query, &found));
    EXPECT_EQ(bytes("one"), found.data);
    TempHome::resetSingletons();
    ASSERT_EQ(platform::kCredentialSuccess, store().find(query, &found));
    EXPECT_EQ(bytes("one"), found.data);
}

TEST_F(CredentialStoreTest, DamagedFileGivesAnEmptyStoreAndIsKeptAside) {
    ASSERT_EQ(platform::kCredentialSuccess, store().add(item("a", "token-value-123")));
    std::string path = store().path();
    std::string good = platform::readFile(path).value();
    // Cutting the last three bytes imitates a file that was only partly written.
    ASSERT_FALSE(platform::writeFileAtomically(path, good.substr(0, good.size() - 3)));
    TempHome::resetSingletons();

    platform::LogCapture capture;
    CredentialItem found;
    EXPECT_EQ(platform::kCredentialItemNotFound, store().find({kService, "a", std::nullopt}, &found));
    // Exactly one line may be logged for the damaged file, and the capture has to be in place
    // before the find, the first use of the store after the reset.
    EXPECT_EQ(1u, capture.count());
    EXPECT_TRUE(capture.contains("unreadable"));
    EXPECT_TRUE(platform::fileExists(path + ".corrupt"));
    EXPECT_EQ(platform::kCredentialSuccess, store().add(item("a", "new")));
    // Read after the add has written a new file, so this also shows that the damaged bytes kept
    // aside were not overwritten.
    EXPECT_EQ(good.substr(0, good.size() - 3), platform::readFile(path + ".corrupt").value());
}

TEST_F(CredentialStoreTest, OpeningRemovesOnlyLeftoversOfEarlierInterruptedWrites) {
    ASSERT_EQ(platform::kCredentialSuccess, store().add(item("a", "secret-of-a-dead-writer")));
    std::string path = store().path();
    std::string folder = path.substr(0, path.rfind('/'));
    std::string name = path.substr(path.rfind('/') + 1);
    // Makes a file in the store's folder and, when old is true, sets its times back. An ASSERT in
    // a lambda returns only from the lambda, so a failure here is reported but the test carries
    // on.
    auto leave = [&](const std::string& file, bool old) {
        ASSERT_FALSE(platform::writeFileAtomically(folder + "/" + file, "item data", 0600));
        if (!old) return;
        struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};  // 2001: before this process
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, (folder + "/" + file).c_str(), times, 0));
    };
    leave("." + name + ".tmp-Ab12Cd", true);   // a writer killed mid-write: goes
    leave("." + name + ".tmp-Zz99Yy", false);  // a write of this process still under way: stays
    // mkstemp fills in six characters: "Ab12Cd" and "Zz99Yy" have that length, while "short" has
    // five.
    leave("." + name + ".tmp-short", true);    // not what mkstemp makes: stays
    leave(".other.tmp-Ab12Cd", true);          // another file's: stays
    leave(name + ".bak", true);                // not a leftover at all: stays
    TempHome::resetSingletons();

    CredentialItem found;
    // This first use after the reset opens the store and so triggers the clean-up; it also proves
    // that the real file was left alone.
    EXPECT_EQ(platform::kCredentialSuccess, store().find({kService, "a", std::nullopt}, &found));
    EXPECT_FALSE(platform::fileExists(folder + "/." + name + ".tmp-Ab12Cd"));
    for (std::string kept :
         {"." + name + ".tmp-Zz99Yy", "." + name + ".tmp-short", std::string(".other.tmp-Ab12Cd"), name + ".bak"})
        EXPECT_TRUE(platform::fileExists(folder + "/" + kept)) << kept;
}

TEST_F(CredentialStoreTest, SecretsNeverReachTheLog) {
    // The later secrets only add a digit to this one, so a single search for the common stem
    // "s3cr3t" covers them all.
    const std::string secret = "s3cr3t-access-token";
    platform::LogCapture capture;
    store().add(item("a", secret));
    {
        platform::FaultyFileSystem faulty;
        faulty.failRenames();
        platform::ScopedFileSystem scoped(faulty);
        store().update({kService, "a", std::nullopt}, bytes(secret + "2"));
        store().add(item("b", secret + "3"));
    }
    std::string path = store().path();
    // The damaged file itself contains the secret, so a message quoting the unreadable content
    // would be caught.
    ASSERT_FALSE(platform::writeFileAtomically(path, "junk " + secret));
    TempHome::resetSingletons();
    store().add(item("c", secret));
    // Without any logged line the loop below would pass having checked nothing.
    EXPECT_GT(capture.count(), 0u);
    for (const std::string& line : capture.lines()) EXPECT_EQ(std::string::npos, line.find("s3cr3t")) << line;
}

}  // namespace
