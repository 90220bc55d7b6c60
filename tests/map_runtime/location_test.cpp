/*
 * Drives the GPS manager with made-up positions, errors and headings, and checks the snapshot it
 * hands out and the notifications it posts. An injected event reaches the manager through the main
 * run loop, so a test injects, drains the loop and only then looks at GetGPSInfo or the recorded
 * posts. CGPSMan and the DeviceGPSMan singleton show the same fix: stopping one clears the other,
 * and a timer call on the singleton changes what the first reports. The source and the singleton
 * outlive a test, so the fixture resets both before and after it. The position text parser is
 * tested without the fixture.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <cstdlib>
#include <unistd.h>

#include "map/engine/runtime/location_providers.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/location/location_manager.h"

namespace mapengine {
namespace {

using namespace std::chrono_literals;

class LocationTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::LocationSource::reset();
        // With automatic positions off, a test sees just the fixes it injects; the tests that want
        // them switch them on again before starting.
        platform::LocationSource::setAutomatic(false);
        DeviceGPSMan::destroyInstance();
        for (const char* name : {kNotificationLocationUpdate, kNotificationLocationFail}) {
            tokens_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
                name, nullptr, [this](const platform::Notification& n) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    // Two names are observed, so whatever is not an update must be a failure.
                    posted_.push_back(n.name == kNotificationLocationUpdate ? "update" : "fail");
                    if (n.name == kNotificationLocationFail) lastError_ = n.userInfo["error"]["code"].intValue();
                }));
        }
    }
    // Stop is carried out by the main loop, so the drain has to follow it. The observers capture
    // this fixture and must be removed before it is destroyed.
    void TearDown() override {
        gps_.Stop();
        Drain();
        for (auto t : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(t);
        DeviceGPSMan::destroyInstance();
        platform::LocationSource::reset();
    }

    // Runs the main loop until the work queued so far has run.
    void Drain() {
        bool done = false;
        // The marker is queued behind the work already waiting, so once it has run, that work has
        // too. Work queued in the meantime may land behind the marker, which is why some tests
        // drain more than once. The 10 s bound keeps a stuck loop from hanging the test.
        platform::RunLoop::main().perform([&done] { done = true; });
        platform::RunLoop::main().runUntil([&done] { return done; }, 10s);
    }

    // Swapping empties the record, so a call returns just what was posted since the one before.
    std::vector<std::string> TakePosted() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        out.swap(posted_);
        return out;
    }

    void StartGps() {
        gps_.Start();
        Drain();
        // Drops whatever starting posted, so that tests count from an empty record.
        TakePosted();
    }

    CGPSMan gps_;
    std::vector<platform::ObserverToken> tokens_;
    std::mutex mutex_;
    std::vector<std::string> posted_;
    // Stays -1 until a failure arrives; TakePosted does not reset it.
    int lastError_ = -1;
};

TEST_F(LocationTest, NoFixBeforeStartOrFirstFix) {
    CGpsDetailInfo info = gps_.GetGPSInfo();
    // Throughout these tests status 1 means no usable fix and status 3 means one is held.
    EXPECT_EQ(info.status, 1);
    EXPECT_EQ(info.longitude, 0);
    EXPECT_EQ(info.fixFlag, 0);
    StartGps();
    EXPECT_EQ(gps_.GetGPSInfo().status, 1);
}

TEST_F(LocationTest, FixFiltering) {
    StartGps();
    struct Step {
        double accuracy;
        double age;
        bool accepted;
        // Zero marks the rows before any fix has been accepted.
        float reported;  // accuracy reported afterwards
    } steps[] = {
        {10, 1.5, false, 0},                                         // stale
        {-1, 0, false, 0},                                           // invalid
        {3000, 0, true, 2000},                                       // the first fresh fix is taken, capped
        {2500, 0, false, 2000},                                      // coarser than 2000 m once a fix is held
        {2000, 0, true, 2000},  {5, 0, true, 5}, {50, 0, true, 50},  // later fixes replace earlier ones
    };
    // The rows share one manager, so their order matters: 3000 m passes only because nothing is
    // held yet, and 2500 m is then refused, leaving the capped 2000 in place.
    for (const Step& s : steps) {
        platform::LocationSource::injectLocation(39.9, 116.4, s.accuracy, s.age);
        Drain();
        std::vector<std::string> posted = TakePosted();
        EXPECT_EQ(posted.size(), s.accepted ? 1u : 0u) << s.accuracy;
        CGpsDetailInfo info = gps_.GetGPSInfo();
        if (s.reported == 0) {
            EXPECT_EQ(info.status, 1);
            continue;
        }
        EXPECT_EQ(info.status, 3);
        EXPECT_EQ(info.fixFlag, 1);
        EXPECT_FLOAT_EQ(info.accuracy, s.reported) << s.accuracy;
        EXPECT_FLOAT_EQ(info.latitude, 39.9f);
        EXPECT_FLOAT_EQ(info.longitude, 116.4f);
    }
}

TEST_F(LocationTest, DenialWithdrawsTheFixOtherErrorsDoNot) {
    StartGps();
    platform::LocationSource::injectLocation(39.9, 116.4, 30);
    Drain();
    // Discards the update posted for the fix, so the next check sees the error alone.
    TakePosted();
    platform::LocationSource::injectError({platform::kLocationErrorDomain, platform::kLocationErrorUnknown, "x"});
    Drain();
    EXPECT_EQ(TakePosted(), (std::vector<std::string>{"fail"}));
    EXPECT_EQ(lastError_, platform::kLocationErrorUnknown);
    EXPECT_EQ(gps_.GetGPSInfo().status, 3);

    platform::LocationSource::setAuthorization(platform::LocationAuthorization::Denied);
    Drain();
    // Withdrawing the fix is itself an update, and it is posted before the failure.
    EXPECT_EQ(TakePosted(), (std::vector<std::string>{"update", "fail"}));
    EXPECT_EQ(lastError_, platform::kLocationErrorDenied);
    EXPECT_EQ(gps_.GetGPSInfo().status, 1);
}

TEST_F(LocationTest, StopTakesEffectOnTheMainThread) {
    StartGps();
    platform::LocationSource::injectLocation(31.2, 121.5, 20);
    Drain();
    gps_.Stop();
    EXPECT_EQ(gps_.GetGPSInfo().status, 3) << "the stop has not run yet";
    Drain();
    EXPECT_EQ(gps_.GetGPSInfo().status, 1);
    EXPECT_EQ(DeviceGPSMan::getInstance()->bestEffortAtLocation(), nullptr);
    EXPECT_EQ(TakePosted().back(), "update");
}

TEST_F(LocationTest, AutomaticPositionsAndSimulatedFix) {
    platform::LocationSource::setAutomatic(true);
    // The unreadable second line is skipped, which leaves one position to deliver.
    platform::LocationSource::setAutomaticPositions(platform::LocationSource::parsePositions("22.54,114.06,30\nbad\n"));
    StartGps();
    Drain();
    Drain();
    CGpsDetailInfo info = gps_.GetGPSInfo();
    EXPECT_EQ(info.status, 3);
    EXPECT_FLOAT_EQ(info.latitude, 22.54f);
    // The timer handler replaces the fix at once, with no drain: latitude moves from 22.54 to
    // 22.53 and accuracy from 30 to 150.
    DeviceGPSMan::getInstance()->onLocationTimer();
    EXPECT_FLOAT_EQ(gps_.GetGPSInfo().latitude, 22.53f);
    EXPECT_FLOAT_EQ(gps_.GetGPSInfo().accuracy, 150);
    // Latitude 91 lies beyond 90, so only the second line counts.
    EXPECT_TRUE(platform::LocationSource::parsePositions("91,0\n1,2,3").size() == 1);
}

TEST_F(LocationTest, PositionsFileDrivesAutomaticFixes) {
    // A writable array is needed because mkstemp fills in the X characters in place.
    char path[] = "/tmp/corvane-positions-XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string text = "31.23,121.47,12\n31.24,121.48\n";
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    ::setenv("CORVANE_LOCATION_FILE", path, 1);
    platform::LocationSource::setAutomatic(true);
    StartGps();
    Drain();
    // The variable and the file must last until the fixes have been delivered, so both are removed
    // only after the drains.
    Drain();
    ::unsetenv("CORVANE_LOCATION_FILE");
    ::unlink(path);
    CGpsDetailInfo info = gps_.GetGPSInfo();
    EXPECT_EQ(info.status, 3);
    EXPECT_FLOAT_EQ(info.latitude, 31.23f);
    EXPECT_FLOAT_EQ(info.accuracy, 12);
}

// A position is latitude,longitude[,accuracy]: anything else is no position
// (the program refuses it at the start), with a reason that says which part.
TEST(PositionTextTest, EachFieldIsJudged) {
    struct Case {
        const char* text;
        double latitude, longitude, accuracy;
    };
    // A missing accuracy becomes 65, blanks can separate fields as commas do, and a number too
    // small for a double, such as 1e-400, is accepted as 0.
    const Case good[] = {
        {"30.2,120.1,5", 30.2, 120.1, 5},    {"30.2, 120.1", 30.2, 120.1, 65}, {" 30.2 , 120.1 , 0 ", 30.2, 120.1, 0},
        {"-30.2 120.1\t7", -30.2, 120.1, 7}, {"+90,-180,1e2", 90, -180, 100},  {"30.2,120.1\r", 30.2, 120.1, 65},
        {"1e-400,120.1", 0, 120.1, 65},
    };
    for (const Case& c : good) {
        std::string why;
        std::optional<platform::Location> fix = platform::LocationSource::parsePosition(c.text, &why);
        // Stops here on failure, since the lines below dereference the optional.
        ASSERT_TRUE(fix) << c.text << ": " << why;
        EXPECT_EQ(fix->coordinate.latitude, c.latitude) << c.text;
        EXPECT_EQ(fix->coordinate.longitude, c.longitude) << c.text;
        EXPECT_EQ(fix->horizontalAccuracy, c.accuracy) << c.text;
    }
    // The second text is a fragment to be found anywhere in the reason, so it may leave out the
    // end of the message.
    const std::pair<const char*, const char*> bad[] = {
        {"", "latitude,longitude[,accuracy]"},
        {"30.2", "latitude,longitude[,accuracy]"},
        {"30,,120", "an empty field"},
        {"30 , , 120", "an empty field"},
        {",30,120", "an empty field"},
        {"30,120,", "an empty field"},
        {"30,120,5,7", "a fourth field"},
        {"30,120,5 7", "a fourth field"},
        {"30x,120", "\"30x\" is not a number"},
        {"0x1e,120", "\"0x1e\" is not a number"},
        {"91,120", "latitude 91 is out of range (-90 to 90)"},
        {"nan,120", "latitude nan is out of range"},
        {"30,180.5", "longitude 180.5 is out of range (-180 to 180)"},
        {"30,120,-5", "accuracy -5 is no distance in metres (0 or more)"},
        {"30,120,inf", "accuracy inf is no distance"},
        {"30,120,nan", "accuracy nan is no distance"},
        // Too large for any number: out of range, not "not a number".
        {"1e400,120", "latitude 1e400 is out of range"},
        {"30,-1e400", "longitude -1e400 is out of range"},
        {"30,120,1e999", "accuracy 1e999 is out of range"},
        // A field quoted in the reason is escaped: one line, no raw control bytes.
        {"30\x01,120", "\"30\\x01\" is not a number"},
    };
    for (const auto& [text, reason] : bad) {
        std::string why;
        EXPECT_FALSE(platform::LocationSource::parsePosition(text, &why)) << text;
        EXPECT_NE(why.find(reason), std::string::npos) << text << " gave: " << why;
    }
}

struct Observer : LocationHeadingObserver {
    std::vector<float> seen;
    void onHeadingValueUpdate(float h) override { seen.push_back(h); }
};

TEST_F(LocationTest, HeadingObserversAndOtherProviders) {
    StartGps();
    auto gpsMan = DeviceGPSMan::getInstance();
    auto observer = std::make_shared<Observer>();
    auto stranger = std::make_shared<Observer>();
    // False does not mean refused: this observer still receives the heading below and can be
    // removed afterwards.
    EXPECT_FALSE(gpsMan->registerHeadingObserver(observer));
    EXPECT_FALSE(gpsMan->removeHeadingObserver(stranger));
    EXPECT_TRUE(gpsMan->compassAvailable());
    gpsMan->startUpdatingHeading();
    platform::Heading heading;
    // 90.5 is exact in both double and float, so the recorded value can be compared for equality.
    heading.magneticHeading = 90.5;
    platform::LocationSource::injectHeading(heading);
    Drain();
    EXPECT_EQ(observer->seen, std::vector<float>{90.5f});
    EXPECT_TRUE(gpsMan->removeHeadingObserver(observer));

    CCellMan cell;
    CWifiMan wifi;
    // The two providers answer Start differently, yet neither has any data to give here.
    EXPECT_EQ(cell.Start(), 1);
    EXPECT_EQ(wifi.Start(), 0);
    EXPECT_EQ(cell.GetCellInfo().cellId, 0);
    CVString text;
    wifi.GetWifiString(text);
    EXPECT_TRUE(text.IsEmpty());
}

// The timer thread reads the fix while the main thread replaces it.
TEST_F(LocationTest, ReadsFromAnotherThreadWhileFixesArrive) {
    StartGps();
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            CGpsDetailInfo info = gps_.GetGPSInfo();
            if (info.status == 3) {
                // Injected accuracies start at 10, so a zero beside status 3 would mean a
                // half-written fix was read.
                EXPECT_GT(info.accuracy, 0);
            }
        }
    });
    for (int i = 0; i < 50; ++i) {
        // Accuracy worsens by 1 m a step but stays under 2000 m, so each fix replaces the last.
        platform::LocationSource::injectLocation(30 + i * 0.01, 120, 10 + i);
        Drain();
    }
    stop = true;
    reader.join();
    // The last step has i = 49, giving 10 + 49 = 59.
    EXPECT_FLOAT_EQ(gps_.GetGPSInfo().accuracy, 59);
}

}  // namespace
}  // namespace mapengine
