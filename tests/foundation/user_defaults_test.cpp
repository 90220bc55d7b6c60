#include "platform/foundation/user_defaults.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "platform/foundation/files.h"
#include "platform/foundation/log.h"
#include "platform/foundation/value_file.h"
#include "tests/support/temp_home.h"

namespace {

using platform::Bytes;
using platform::Date;
using platform::Decimal;
using platform::UserDefaults;
using platform::Value;
using testsupport::TempHome;
using testsupport::TempHomeTest;

UserDefaults& defaults() { return UserDefaults::standard(); }

// What a restarted process sees.
void restart() { TempHome::resetSingletons(); }

// One value of every kind, with the awkward corners of each.
Value everyKind() {
    Value nested = Value::dictionary({{"z", 1}, {"a", Value::array({Value(), "x"})}});
    return Value::dictionary({
        {"null", Value()},
        {"true", true},
        {"false", false},
        {"int", int64_t{-9007199254740993}},
        {"intMax", std::numeric_limits<int64_t>::max()},
        {"double", 0.1},
        {"tiny", 5e-324},
        {"negZero", -0.0},
        {"inf", std::numeric_limits<double>::infinity()},
        {"decimal", *Decimal::parse("-12345678901234567890.123456789012345678")},
        {"decimalBig", *Decimal::parse("1E100")},
        {"string", "杭州 \"quoted\"\nline;S3:x"},
        {"empty", ""},
        {"data", Value(Bytes{0, 0xff, '\n', 'E', 'N', 'D'})},
        {"date", Date(1323696000.123456)},
        {"array", Value::array({1, "two", 3.5, Value::array()})},
        {"dict", nested},
        {"\nEND 5 0000000000000000\n", "a key that looks like a trailer"},
    });
}

class UserDefaultsTest : public TempHomeTest {};

TEST_F(UserDefaultsTest, EveryKindRoundTripsThroughTheFileExactly) {
    Value all = everyKind();
    for (const auto& [key, value] : all.entries()) defaults().setObject(value, key);
    ASSERT_TRUE(defaults().synchronize());
    restart();

    Value stored = defaults().dictionaryRepresentation();
    // Null removes the key, as on the phone.
    Value expected = all.copy();
    expected.remove("null");
    ASSERT_EQ(expected.keys(), stored.keys());  // key order kept
    for (const auto& [key, value] : expected.entries()) {
        const Value& read = stored[key];
        EXPECT_EQ(value.type(), read.type()) << key;
        EXPECT_EQ(value.description(), read.description()) << key;
    }
    EXPECT_EQ("-12345678901234567890.123456789012345678", stored["decimal"].asDecimal()->toString());
    EXPECT_TRUE(std::signbit(stored["negZero"].doubleValue()));
    EXPECT_EQ(5e-324, stored["tiny"].doubleValue());
    EXPECT_EQ(1323696000.123456, stored["date"].asDate()->timeIntervalSince1970());
    EXPECT_EQ(all["data"].asData(), stored["data"].asData());
    EXPECT_EQ((std::vector<std::string>{"z", "a"}), stored["dict"].keys());
    EXPECT_TRUE(stored["dict"]["a"][0].isNull());
    EXPECT_EQ("杭州 \"quoted\"\nline;S3:x", defaults().stringForKey("string"));
}

TEST_F(UserDefaultsTest, TypedGettersAndRemoval) {
    defaults().setInteger(42, "count");
    defaults().setBool(true, "firstLaunch");
    defaults().setDouble(2.5, "ratio");
    defaults().setObject("17", "numericText");
    defaults().setObject(Value::array({1}), "list");
    EXPECT_EQ(42, defaults().integerForKey("count"));
    EXPECT_EQ("42", defaults().stringForKey("count"));
    EXPECT_TRUE(defaults().boolForKey("firstLaunch"));
    EXPECT_EQ(2.5, defaults().doubleForKey("ratio"));
    EXPECT_EQ(17, defaults().integerForKey("numericText"));
    EXPECT_TRUE(defaults().arrayForKey("list").isArray());
    EXPECT_TRUE(defaults().dictionaryForKey("list").isNull());
    EXPECT_EQ("", defaults().stringForKey("list"));

    EXPECT_EQ("", defaults().stringForKey("missing"));
    EXPECT_EQ(0, defaults().integerForKey("missing"));
    EXPECT_FALSE(defaults().boolForKey("missing"));
    EXPECT_TRUE(defaults().objectForKey("missing").isNull());

    defaults().removeObjectForKey("count");
    defaults().setObject(Value(), "firstLaunch");
    EXPECT_TRUE(defaults().objectForKey("count").isNull());
    EXPECT_TRUE(defaults().objectForKey("firstLaunch").isNull());
    ASSERT_TRUE(defaults().synchronize());
    restart();
    EXPECT_EQ((std::vector<std::string>{"ratio", "numericText", "list"}), defaults().dictionaryRepresentation().keys());
}

TEST_F(UserDefaultsTest, StoredContainersDoNotShareStorageWithCallers) {
    Value list = Value::array({1});
    defaults().setObject(list, "list");
    list.append(2);  // after storing
    Value read = defaults().objectForKey("list");
    EXPECT_EQ(1u, read.size());
    read.append(3);  // after reading
    EXPECT_EQ(1u, defaults().arrayForKey("list").size());
}

TEST_F(UserDefaultsTest, FileIsPrivateAndChangesNeedSynchronize) {
    defaults().setObject("abc", "sid");
    std::string path = defaults().path();
    EXPECT_EQ(home_.file("Library/Preferences/user_defaults.dat"), path);
    EXPECT_FALSE(platform::fileExists(path));  // nothing written before synchronize
    ASSERT_TRUE(defaults().synchronize());
    struct stat info {};
    ASSERT_EQ(0, ::stat(path.c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777);

    defaults().setObject("unsaved", "sid");
    restart();
    EXPECT_EQ("abc", defaults().stringForKey("sid"));
}

TEST_F(UserDefaultsTest, FailedWriteIsReportedAndKeptPending) {
    defaults().setObject("old", "k");
    ASSERT_TRUE(defaults().synchronize());
    defaults().setObject("new", "k");
    {
        platform::FaultyFileSystem faulty;
        faulty.failRenames();
        platform::ScopedFileSystem scoped(faulty);
        platform::LogCapture capture;
        EXPECT_FALSE(defaults().synchronize());
        EXPECT_TRUE(capture.contains("cannot write"));
    }
    EXPECT_TRUE(defaults().synchronize());  // still pending, so written now
    restart();
    EXPECT_EQ("new", defaults().stringForKey("k"));
}

// A file cut short or damaged at start: empty defaults, one log line, the
// damaged file kept aside and never overwritten.
TEST_F(UserDefaultsTest, CorruptOrTruncatedFileGivesEmptyDefaultsAndIsKeptAside) {
    defaults().setObject(everyKind(), "all");
    ASSERT_TRUE(defaults().synchronize());
    std::string path = defaults().path();
    std::string good = platform::readFile(path).value();

    std::string flipped = good;
    flipped[flipped.size() / 2] ^= 0x20;
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"empty", ""},
        {"header only", good.substr(0, 22)},
        {"cut in the middle", good.substr(0, good.size() / 2)},
        {"last byte missing", good.substr(0, good.size() - 1)},
        {"one bit flipped", flipped},
        {"other format", "<?xml version=\"1.0\"?><plist></plist>"},
        {"binary junk", std::string("\0\xff\x01\x02", 4)},
        {"not a dictionary", platform::encodeValueFile(Value::array({1}), "CORVANE-USER-DEFAULTS")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        std::string badPath = home.file("Library/Preferences/user_defaults.dat");
        ASSERT_FALSE(platform::createDirectories(home.file("Library/Preferences")));
        ASSERT_FALSE(platform::writeFileAtomically(badPath, c.content));
        platform::LogCapture capture;
        EXPECT_TRUE(defaults().dictionaryRepresentation().empty());
        EXPECT_EQ(1u, capture.count());
        EXPECT_TRUE(capture.contains("unreadable"));
        EXPECT_EQ(c.content, platform::readFile(badPath + ".corrupt").value_or("missing"));

        defaults().setObject("fresh", "k");
        EXPECT_TRUE(defaults().synchronize());
        EXPECT_EQ(c.content, platform::readFile(badPath + ".corrupt").value_or("missing"));
        restart();
        EXPECT_EQ("fresh", defaults().stringForKey("k"));
    }
}

TEST_F(UserDefaultsTest, ASecondCorruptFileDoesNotReplaceTheFirst) {
    std::string path = home_.file("Library/Preferences/user_defaults.dat");
    ASSERT_FALSE(platform::createDirectories(home_.file("Library/Preferences")));
    platform::LogCapture capture;
    ASSERT_FALSE(platform::writeFileAtomically(path, "first"));
    defaults().objectForKey("x");
    restart();
    ASSERT_FALSE(platform::writeFileAtomically(path, "second"));
    defaults().objectForKey("x");
    EXPECT_EQ("first", platform::readFile(path + ".corrupt").value());
    EXPECT_EQ("second", platform::readFile(path + ".corrupt-2").value());
}

// "t<writer>-<round>": the key each concurrent writer sets in each round.
std::string writerKey(int writer, int round) {
    std::string key = "t";
    key += std::to_string(writer);
    key += '-';
    key += std::to_string(round);
    return key;
}

TEST_F(UserDefaultsTest, ConcurrentWritersLoseNothing) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kRounds; ++i) {
                const std::string key = writerKey(t, i);
                defaults().setInteger(i, key);
                defaults().setObject(Value::dictionary({{"round", i}}), "last-" + std::to_string(t));
                defaults().stringForKey("t0-0");
                if (i % 10 == 0) defaults().removeObjectForKey("nothing");
                if (i % 5 == 4) {
                    EXPECT_TRUE(defaults().synchronize());
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    restart();
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kRounds; ++i) {
            EXPECT_EQ(i, defaults().integerForKey(writerKey(t, i)));
        }
        EXPECT_EQ(kRounds - 1, defaults().dictionaryForKey("last-" + std::to_string(t))["round"].intValue());
    }
}

}  // namespace
