/*
 * Checks the logging calls by reading back what a scoped LogCapture collected, either as entries
 * with levels or as plain lines. A capture has to be constructed before the logging it is to see,
 * and the minimum level is shared state that a test must put back. The last two tests need no
 * capture: they check the strings that redact() and formatText() return.
 */
#include "platform/foundation/log.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using platform::LogCapture;
using platform::LogLevel;

TEST(LogTest, CaptureCollectsMessagesWithTheirLevels) {
    LogCapture capture;
    platform::logInfo("verify success!!");
    platform::logError("conf_fini| enter.");
    platform::logFormat(LogLevel::Warning, "%s has %d items", "list", 3);
    auto entries = capture.entries();
    ASSERT_EQ(3u, entries.size());
    EXPECT_EQ(LogLevel::Info, entries[0].level);
    EXPECT_EQ("verify success!!", entries[0].message);
    EXPECT_EQ(LogLevel::Error, entries[1].level);
    EXPECT_EQ("list has 3 items", entries[2].message);
    EXPECT_TRUE(capture.contains("enter."));
    EXPECT_FALSE(capture.contains("absent"));
    capture.clear();
    EXPECT_EQ(0u, capture.count());
}

TEST(LogTest, CapturesNestAndRestoreTheOuterSink) {
    LogCapture outer;
    {
        LogCapture inner;
        platform::logInfo("inner line");
        EXPECT_EQ(1u, inner.count());
    }
    platform::logInfo("outer line");
    // The nested capture took "inner line" for itself: the outer one neither shares it nor
    // receives it later.
    EXPECT_EQ((std::vector<std::string>{"outer line"}), outer.lines());
}

TEST(LogTest, MinimumLevelDropsLowerLevels) {
    LogCapture capture;
    platform::setMinimumLogLevel(LogLevel::Warning);
    platform::logDebug("debug");
    platform::logInfo("info");
    platform::logFormat(LogLevel::Info, "%s", "formatted info");
    platform::logWarning("warning");
    // The level outlives the capture. Left at Warning, it would drop the Info lines that the
    // thread test counts.
    platform::setMinimumLogLevel(LogLevel::Debug);
    EXPECT_EQ((std::vector<std::string>{"warning"}), capture.lines());
}

TEST(LogTest, LinesFromManyThreadsAreAllCollectedWhole) {
    LogCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop goes on changing it while the threads run.
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i) platform::logFormat(LogLevel::Info, "thread %d line %d", t, i);
        });
    }
    for (auto& thread : threads) thread.join();
    auto lines = capture.lines();
    ASSERT_EQ(400u, lines.size());
    for (const auto& line : lines) EXPECT_EQ(0u, line.find("thread ")) << line;
}

TEST(LogTest, RedactHidesTextAndLength) {
    EXPECT_EQ("<redacted>", platform::redact("s3cret-token"));
    // 1 and 500 characters give the same result, so the length does not leak either.
    EXPECT_EQ(platform::redact("a"), platform::redact(std::string(500, 'a')));
    EXPECT_EQ("", platform::redact(""));
}

TEST(LogTest, FormatTextHandlesLongOutput) {
    std::string big(1000, 'x');
    EXPECT_EQ(big + "!", platform::formatText("%s!", big.c_str()));
}

}  // namespace
