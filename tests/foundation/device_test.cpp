/*
 * Checks what the device reports about itself: its settings, its lasting identifier and the
 * application's version. Device is used through static calls, so its state is shared by the whole
 * process; each test therefore starts with a TempHome of its own. Resetting the singletons stands
 * in for a restart, after which answers must come from disk or the environment again.
 */
#include "platform/foundation/device.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <thread>

#include "platform/foundation/files.h"
#include "platform/foundation/log.h"
#include "platform/foundation/uuid.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"

namespace {

using platform::Device;
using testsupport::TempHome;

TEST(DeviceTest, DefaultsDescribeAPortraitPhone) {
    TempHome home;
    EXPECT_EQ("5.1", Device::systemVersion());
    EXPECT_EQ("Phone", Device::model());
    EXPECT_EQ("Corvane Phone", Device::name());
    EXPECT_EQ(platform::UserInterfaceIdiom::Phone, Device::idiom());
    EXPECT_EQ(320, Device::screenWidth());
    EXPECT_EQ(480, Device::screenHeight());
    EXPECT_EQ(2, Device::screenScale());
    EXPECT_EQ(platform::DeviceOrientation::Portrait, Device::orientation());
}

TEST(DeviceTest, InfoIsConfigurableAndResetRestoresTheDefaults) {
    TempHome home;
    platform::DeviceInfo info;
    info.systemVersion = "6.1";
    info.name = "Test Phone";
    info.idiom = platform::UserInterfaceIdiom::Pad;
    Device::setInfo(info);
    Device::setOrientation(platform::DeviceOrientation::LandscapeLeft);
    EXPECT_EQ("6.1", Device::systemVersion());
    EXPECT_EQ("Test Phone", Device::name());
    EXPECT_EQ(platform::UserInterfaceIdiom::Pad, Device::idiom());
    EXPECT_EQ(platform::DeviceOrientation::LandscapeLeft, Device::orientation());
    // One reset undoes both setInfo() and setOrientation(), though they were set separately.
    Device::reset();
    EXPECT_EQ("5.1", Device::systemVersion());
    EXPECT_EQ(platform::DeviceOrientation::Portrait, Device::orientation());
}

TEST(DeviceTest, IdentifierIsStableAcrossRestartsAndDiffersBetweenHomes) {
    std::string first;
    {
        // The first home goes away at the end of this block, before the second one is made; only
        // the string outlives it.
        TempHome home;
        first = Device::identifier();
        EXPECT_TRUE(platform::UUID::parse(first)) << first;
        EXPECT_EQ(first, Device::identifier());
        TempHome::resetSingletons();  // a restart
        EXPECT_EQ(first, Device::identifier());
        std::string path = home.file("Library/device_identifier");
        EXPECT_EQ(first + "\n", platform::readFile(path).value());
        struct stat info {};
        ASSERT_EQ(0, ::stat(path.c_str(), &info));
        // The mask drops the file type bits, leaving the permissions: read and write for the owner
        // alone.
        EXPECT_EQ(0600u, info.st_mode & 0777);
    }
    TempHome other;
    EXPECT_NE(first, Device::identifier());
}

TEST(DeviceTest, DamagedIdentifierFileIsReplacedAndKeptAside) {
    TempHome home;
    std::string path = home.file("Library/device_identifier");
    // These calls return an error code, so false means success.
    ASSERT_FALSE(platform::createDirectories(home.file("Library")));
    ASSERT_FALSE(platform::writeFileAtomically(path, "not-a-uuid"));
    // The capture must be in place before identifier() runs, because that call logs the damaged
    // file.
    platform::LogCapture capture;
    std::string identifier = Device::identifier();
    EXPECT_TRUE(platform::UUID::parse(identifier));
    EXPECT_TRUE(capture.contains("unreadable"));
    EXPECT_EQ("not-a-uuid", platform::readFile(path + ".corrupt").value());
    TempHome::resetSingletons();
    // The same answer after a restart shows that the replacement was stored, not just returned.
    EXPECT_EQ(identifier, Device::identifier());
}

TEST(DeviceTest, ConcurrentFirstCallsAgreeOnOneIdentifier) {
    TempHome home;
    std::vector<std::string> seen(4);
    std::vector<std::thread> threads;
    // The vector has its full size before any thread starts, and each thread writes only its own
    // element, so no lock is needed. The index is captured by value because the loop goes on
    // changing it.
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = Device::identifier(); });
    for (auto& thread : threads) thread.join();
    for (const std::string& identifier : seen) EXPECT_EQ(seen[0], identifier);
}

TEST(DeviceTest, ApplicationVersionComesFromTheBundle) {
    TempHome home;
    std::string bundle = home.file("bundle");
    ASSERT_FALSE(platform::createDirectories(bundle));
    ASSERT_FALSE(platform::writeFileAtomically(bundle + "/Localizable.strings", ""));
    ASSERT_FALSE(platform::writeFileAtomically(
        bundle + "/Info.strings", "\"CFBundleVersion\" = \"1.3.2\"; \"CFBundleShortVersionString\" = \"1.3\";"));
    testsupport::ScopedEnv env("CORVANE_BUNDLE", bundle);
    // Must follow the writing of the bundle and the setting of the variable, so that nothing kept
    // from earlier can answer the version calls.
    TempHome::resetSingletons();
    EXPECT_EQ("1.3.2", Device::applicationVersion());
    EXPECT_EQ("1.3", Device::applicationShortVersion());
}

}  // namespace
