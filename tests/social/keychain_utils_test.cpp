/*
 * Checks the password helper that keeps one text per user name and service in the credential
 * store. Each operation answers with its result and, if asked, an error: a status passed on from
 * the store, or a code of the helper's own such as -2000 for an empty argument and -1999 for an
 * item that cannot be read. The tests reach under the helper into CredentialStore to inject
 * failures or plant items. Resetting the singletons drops what is held in memory, so whatever is
 * read afterwards has to come from the file.
 */
#include "Classes/account/social/keychain_utils.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "platform/foundation/credential_store.h"
#include "tests/support/temp_home.h"

namespace {

using platform::CredentialOperation;
using platform::CredentialStore;

const std::string kService = "LK_3917460285_LarkServiceName";

class KeychainUtilsTest : public testsupport::TempHomeTest {
protected:
    // Fixes the service name for the tests. Without an error pointer a missing item and an
    // unreadable one look the same, both nullopt.
    std::optional<std::string> read(const std::string& user, std::optional<KeychainError>* error = nullptr) {
        return KeychainUtils::getPasswordForUsername(user, kService, error);
    }
};

TEST_F(KeychainUtilsTest, StoresReadsUpdatesAndDeletes) {
    // Starts out holding an error, so the check below proves that the call clears it and does not
    // merely leave it untouched.
    std::optional<KeychainError> error = KeychainError{};
    EXPECT_EQ(read("LarkAccessToken", &error), std::nullopt);
    EXPECT_FALSE(error) << "a missing item is no error";

    EXPECT_TRUE(KeychainUtils::storeUsername("LarkAccessToken", "2.00abc", kService, true, &error));
    EXPECT_FALSE(error);
    EXPECT_EQ(read("LarkAccessToken"), "2.00abc");
    platform::CredentialItem item;
    // Asks the store directly, since the helper does not return the label; the label repeats the
    // service name.
    ASSERT_EQ(CredentialStore::shared().find({kService, "LarkAccessToken", std::nullopt}, &item), 0);
    EXPECT_EQ(item.label, kService);

    // The same value again, or any value with the update flag off, leaves the item alone.
    CredentialStore::shared().injectFailure(CredentialOperation::Update, -25308);
    // The injected failure works as a trap: if either call tried to update the item, it would come
    // back false. Both must succeed without touching the store's update operation.
    EXPECT_TRUE(KeychainUtils::storeUsername("LarkAccessToken", "2.00abc", kService, true));
    EXPECT_TRUE(KeychainUtils::storeUsername("LarkAccessToken", "2.00new", kService, false));
    EXPECT_EQ(read("LarkAccessToken"), "2.00abc");
    CredentialStore::shared().clearInjectedFailures();

    EXPECT_TRUE(KeychainUtils::storeUsername("LarkAccessToken", "2.00new", kService, true));
    EXPECT_EQ(read("LarkAccessToken"), "2.00new");

    EXPECT_TRUE(KeychainUtils::deleteItemForUsername("LarkAccessToken", kService, &error));
    EXPECT_EQ(read("LarkAccessToken"), std::nullopt);
    // The item is already gone. For a read that is no error, but a delete reports it, with the
    // store's status -25300 as the code.
    EXPECT_FALSE(KeychainUtils::deleteItemForUsername("LarkAccessToken", kService, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, -25300);
    EXPECT_EQ(error->domain, "KeychainUtilsErrorDomain");
    EXPECT_FALSE(KeychainUtils::deleteItemForUsername("LarkAccessToken", kService))
        << "a failed delete answers false also without an error out-parameter";
}

TEST_F(KeychainUtilsTest, EveryNonZeroStatusIsAFailure) {
    struct Case {
        const char* what;
        CredentialOperation operation;
        int32_t status;
        bool existing;
    } cases[] = {
        {"add", CredentialOperation::Add, -36, false},
        {"update", CredentialOperation::Update, -25308, true},
        {"look-up", CredentialOperation::FindAttributes, -25291, true},
    };
    // The existing flag steers the path: without an item the store call has to add, with one
    // holding a different value it has to update. The look-up case fails before that choice is
    // made.
    for (const auto& c : cases) {
        testsupport::TempHome::resetSingletons();
        // Items survive the reset because they are in the file, so the one left by the previous
        // case is removed here. The result is ignored, as in the first case there is nothing to
        // delete.
        KeychainUtils::deleteItemForUsername("LarkUserID", kService);
        if (c.existing) {
            ASSERT_TRUE(KeychainUtils::storeUsername("LarkUserID", "old", kService, true));
        }
        // Injected only after the old item is in place, or the preparation would fail as well. The
        // failure stays in force for both calls below.
        CredentialStore::shared().injectFailure(c.operation, c.status);
        std::optional<KeychainError> error;
        EXPECT_FALSE(KeychainUtils::storeUsername("LarkUserID", "new", kService, true, &error)) << c.what;
        ASSERT_TRUE(error) << c.what;
        EXPECT_EQ(error->code, c.status) << c.what;
        EXPECT_FALSE(KeychainUtils::storeUsername("LarkUserID", "new", kService, true))
            << c.what << ", no out-parameter";
        // Has to come before the read, which would otherwise run into the injected look-up
        // failure. The read then shows that a failed store left the earlier state as it was.
        CredentialStore::shared().clearInjectedFailures();
        EXPECT_EQ(read("LarkUserID"), c.existing ? std::optional<std::string>("old") : std::nullopt) << c.what;
    }
}

TEST_F(KeychainUtilsTest, MissingArgumentsAndUnreadableItems) {
    std::optional<KeychainError> error;
    EXPECT_EQ(KeychainUtils::getPasswordForUsername("", kService, &error), std::nullopt);
    EXPECT_EQ(error->code, -2000);
    EXPECT_FALSE(KeychainUtils::storeUsername("LarkUserID", "", kService, true, &error));
    EXPECT_EQ(error->code, -2000);
    EXPECT_FALSE(KeychainUtils::storeUsername("LarkUserID", "v", "", true));
    EXPECT_FALSE(KeychainUtils::deleteItemForUsername("LarkUserID", "", &error));
    EXPECT_EQ(error->code, -2000);

    // Bytes that are no text: the item reads as unreadable and the next store replaces it.
    ASSERT_EQ(CredentialStore::shared().add({kService, "LarkUserID", kService, platform::Bytes{0xff, 0xfe}}), 0);
    // The byte 0xff cannot occur in UTF-8, so the data is no text. Unlike a missing item, this one
    // reports an error.
    EXPECT_EQ(read("LarkUserID", &error), std::nullopt);
    EXPECT_EQ(error->code, -1999);
    // The update flag is off, and still the value is written: the flag protects a readable value
    // only.
    EXPECT_TRUE(KeychainUtils::storeUsername("LarkUserID", "1865", kService, false));
    EXPECT_EQ(read("LarkUserID"), "1865");

    // Found, but its data cannot be had.
    CredentialStore::shared().injectFailure(CredentialOperation::FindData, -25300);
    // The same status, -25300, means a missing item when a delete reports it. Here the item itself
    // was found and only the fetch of its data fails, so the answer is -1999 and not a quiet
    // nullopt.
    EXPECT_EQ(read("LarkUserID", &error), std::nullopt);
    EXPECT_EQ(error->code, -1999);
}

TEST_F(KeychainUtilsTest, ItemsLiveInThePrivateCredentialFileAcrossRestarts) {
    ASSERT_TRUE(KeychainUtils::storeUsername("LarkExpireTime", "1900000000.000000", kService, true));
    testsupport::TempHome::resetSingletons();  // a new process
    EXPECT_EQ(read("LarkExpireTime"), "1900000000.000000");
    struct stat info {};
    ASSERT_EQ(::stat(CredentialStore::shared().path().c_str(), &info), 0);
    // Masking with 0777 drops the file type bits; what remains allows reading and writing to the
    // owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A damaged file reads as empty and is written anew by the next store.
    const std::string path = CredentialStore::shared().path();
    // The temporary stream closes at the end of the statement, so the damaged content is on disk
    // before the reset makes the store read it again.
    std::ofstream(path, std::ios::trunc) << "not a credential file";
    testsupport::TempHome::resetSingletons();
    EXPECT_EQ(read("LarkExpireTime"), std::nullopt);
    EXPECT_TRUE(KeychainUtils::storeUsername("LarkExpireTime", "0.000000", kService, true));
    testsupport::TempHome::resetSingletons();
    EXPECT_EQ(read("LarkExpireTime"), "0.000000");
}

}  // namespace
