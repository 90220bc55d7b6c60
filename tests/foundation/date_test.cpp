/*
 * Checks the conversions between a Date, which counts seconds since 1970, and text, in the RFC
 * 1123 form and in free patterns, as well as the day arithmetic between calendar dates and day
 * numbers. Most tests are tables built around one example instant, with the expected values
 * written as offsets from it. Tests that depend on the current time install a manual clock, and
 * the one for the local zone changes TZ for the whole process and puts it back at the end.
 */
#include "platform/foundation/date.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "platform/foundation/clock.h"

using namespace platform;

namespace {

// 1994-11-06 08:49:37 UTC, the example date of RFC 1123.
constexpr double kExample = 784111777;

TEST(DateTest, RFC1123RoundTrip) {
    EXPECT_EQ(formatRFC1123(Date(kExample)), "Sun, 06 Nov 1994 08:49:37 GMT");
    // The weekday and the seconds may be missing; missing seconds count as zero, hence kExample -
    // 37. Zones are converted to UTC: 16:49:37 +0800 less eight hours and 03:49:37 EST plus five
    // both give 08:49:37.
    const struct {
        const char* text;
        double expected;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", kExample},   {"06 Nov 1994 08:49:37 GMT", kExample},
        {"Sun, 06 Nov 1994 08:49 GMT", kExample - 37}, {"06 Nov 1994 08:49 GMT", kExample - 37},
        {"Sun, 06 Nov 1994 16:49:37 +0800", kExample}, {"Sun, 06 Nov 1994 03:49:37 EST", kExample},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},          {"Tue, 29 Feb 2000 12:00:00 GMT", 951825600},
    };
    for (const auto& c : cases) {
        auto d = parseRFC1123(c.text);
        ASSERT_TRUE(d.has_value()) << c.text;
        EXPECT_EQ(d->timeIntervalSince1970(), c.expected) << c.text;
    }
    // The values are the epoch, noon on a leap day, the last second of 2099 and the first of 1969,
    // so negative times are covered too.
    for (double t : {0.0, 951825600.0, 4102444799.0, -86400.0 * 365}) {
        EXPECT_EQ(parseRFC1123(formatRFC1123(Date(t)))->timeIntervalSince1970(), t);
    }
    // 1900 was not a leap year, so its 29 February is refused. The last text lacks a zone, which
    // is required although the weekday and seconds are not.
    for (const char* bad : {"", "Sun, 06 Nov 1994", "Sun, 32 Nov 1994 08:49:37 GMT", "Sun, 06 Nox 1994 08:49:37 GMT",
                            "Sun, 06 Nov 1994 25:49:37 GMT", "Sun, 29 Feb 1900 08:49:37 GMT",
                            "Sun, 06 Nov 1994 08:49:37 GMT trailing", "Sun, 06 Nov 1994 08:49:37"}) {
        EXPECT_FALSE(parseRFC1123(bad).has_value()) << bad;
    }
}

TEST(DateTest, FormatPatterns) {
    // A quarter second is exact in binary, so SSS must print 250 with no rounding in play.
    Date d(kExample + 0.25);
    // The zone is applied before the fields are taken: nine hours before 08:49 is 23:49 on the
    // 5th. With -05:30 the hour becomes 03, and the doubled quote inside the quoted text stands
    // for one apostrophe.
    const struct {
        const char* pattern;
        TimeZone zone;
        const char* expected;
    } cases[] = {
        {"yyyy-MM-dd HH:mm:ss", TimeZone::gmt(), "1994-11-06 08:49:37"},
        {"yyyy-MM-dd HH:mm:ss", TimeZone::fixed(8 * 3600), "1994-11-06 16:49:37"},
        {"yyyy-MM-dd", TimeZone::fixed(-9 * 3600), "1994-11-05"},
        {"yy/M/d h:m a", TimeZone::gmt(), "94/11/6 8:49 AM"},
        {"EEEE, MMMM d 'at' HH.mm.ss.SSS", TimeZone::gmt(), "Sunday, November 6 at 08.49.37.250"},
        {"hh 'o''clock' a, z Z", TimeZone::fixed(-(5 * 3600 + 30 * 60)), "03 o'clock AM, GMT-05:30 -0530"},
        {"yyyyMMdd", TimeZone::gmt(), "19941106"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatDate(d, c.pattern, c.zone), c.expected) << c.pattern;
    // Times before 1970 must round down to the day before; division that truncates toward zero
    // would put -1 on 1970-01-01.
    EXPECT_EQ(formatDate(Date(-1), "yyyy-MM-dd HH:mm:ss", TimeZone::gmt()), "1969-12-31 23:59:59");
    EXPECT_EQ(Date(kExample).description(), "1994-11-06 08:49:37 +0000");
    // A number too large for the calendar and a NaN both give an empty string.
    EXPECT_EQ(formatDate(Date(1e300), "yyyy", TimeZone::gmt()), "");
    EXPECT_EQ(formatDate(Date(std::nan("")), "yyyy", TimeZone::gmt()), "");
    EXPECT_EQ(formatDate(Date(-62135596800.0), "yyyy-MM-dd", TimeZone::gmt()), "0001-01-01");
}

TEST(DateTest, ParsePatterns) {
    // Fields that are not given default to zero, so "19941106" is midnight, 8:49:37 before the
    // example. In 12-hour time 12 AM is hour 0 and 08 PM is hour 20. In the last case the Z in the
    // text wins over the zone passed in, which is an hour ahead.
    const struct {
        const char* text;
        const char* pattern;
        TimeZone zone;
        double expected;
    } cases[] = {
        {"1994-11-06 08:49:37", "yyyy-MM-dd HH:mm:ss", TimeZone::gmt(), kExample},
        {"1994-11-06 16:49:37", "yyyy-MM-dd HH:mm:ss", TimeZone::fixed(8 * 3600), kExample},
        {"1994-11-6 8:49:37", "yyyy-MM-dd HH:mm:ss", TimeZone::gmt(), kExample},
        {"19941106", "yyyyMMdd", TimeZone::gmt(), kExample - (8 * 3600 + 49 * 60 + 37)},
        {"06/11/94 08:49:37 PM", "dd/MM/yy hh:mm:ss a", TimeZone::gmt(), kExample + 12 * 3600},
        {"12:00 AM 1970-01-01", "hh:mm a yyyy-MM-dd", TimeZone::gmt(), 0},
        {"1994-11-06T08:49:37.250Z", "yyyy-MM-dd'T'HH:mm:ss.SSSZ", TimeZone::fixed(3600), kExample + 0.25},
    };
    for (const auto& c : cases) {
        auto d = parseDate(c.text, c.pattern, c.zone);
        ASSERT_TRUE(d.has_value()) << c.text;
        EXPECT_DOUBLE_EQ(d->timeIntervalSince1970(), c.expected) << c.text;
    }
    // Impossible dates are refused rather than carried over, unlike in daysFromCivil, and so is
    // text that ends too early or goes on after the pattern.
    for (const char* bad : {"1994-13-06 08:49:37", "1994-02-30 08:49:37", "1994-11-06 08:60:37", "1994-11-06",
                            "1994-11-06 08:49:37x", "x994-11-06 08:49:37", ""}) {
        EXPECT_FALSE(parseDate(bad, "yyyy-MM-dd HH:mm:ss", TimeZone::gmt()).has_value()) << bad;
    }
}

// "Now" is the clock seam's wall time: a manual clock moves it, and with it
// the century a two-digit year falls in.
TEST(DateTest, NowFollowsTheClockSeam) {
    ManualClock manual;
    ScopedClock scoped(manual);
    manual.setWallTime(WallTime(std::chrono::seconds(static_cast<long long>(kExample))));
    EXPECT_DOUBLE_EQ(Date::now().timeIntervalSince1970(), kExample);
    manual.advance(fromSeconds(2.5));
    EXPECT_DOUBLE_EQ(Date::now().timeIntervalSince1970(), kExample + 2.5);

    // 2090-01-01: "50" is 2050 then, not 1950.
    manual.setWallTime(WallTime(std::chrono::seconds(3786912000LL)));
    auto d = parseDate("01/01/50", "dd/MM/yy", TimeZone::gmt());
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(formatDate(*d, "yyyy", TimeZone::gmt()), "2050");
}

// The machine's zone, with daylight saving, read through TZ rules that need
// no zone database.
TEST(DateTest, LocalZoneFollowsDaylightSaving) {
    const char* previous = std::getenv("TZ");
    // The value is copied because setenv may invalidate the pointer from getenv; afterwards that
    // pointer is only compared with null.
    std::string saved = previous ? previous : "";
    // Standard time is UTC-5, with daylight time from the second Sunday in March to the first
    // Sunday in November, so July falls inside it and December outside.
    setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    tzset();
    // 2011-07-01 12:00 EDT (UTC-4) and 2011-12-01 12:00 EST (UTC-5).
    auto summer = parseDate("2011-07-01 12:00:00", "yyyy-MM-dd HH:mm:ss");
    auto winter = parseDate("2011-12-01 12:00:00", "yyyy-MM-dd HH:mm:ss");
    ASSERT_TRUE(summer && winter);
    // The same noon on the wall is 16:00 UTC in summer and 17:00 UTC in winter.
    EXPECT_EQ(summer->timeIntervalSince1970(), 1309536000);
    EXPECT_EQ(winter->timeIntervalSince1970(), 1322758800);
    EXPECT_EQ(formatDate(*summer, "HH:mm Z"), "12:00 -0400");
    EXPECT_EQ(formatDate(*winter, "HH:mm Z"), "12:00 -0500");
    // A variable that was not set is removed again, since an empty TZ does not mean the same as
    // none. The final tzset makes the C library take up the restored zone.
    if (previous) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

TEST(DateTest, CivilDayArithmetic) {
    EXPECT_EQ(daysFromCivil(1970, 1, 1), 0);
    // The integer division drops the time of day: 9075 whole days, with 31777 seconds (08:49:37)
    // left over.
    EXPECT_EQ(daysFromCivil(1994, 11, 6), 784111777 / 86400);
    EXPECT_EQ(daysFromCivil(1969, 12, 31), -1);
    // Leap days of a fourth, a hundredth and a four-hundredth year.
    EXPECT_EQ(daysFromCivil(2000, 3, 1) - daysFromCivil(2000, 2, 28), 2);
    EXPECT_EQ(daysFromCivil(1900, 3, 1) - daysFromCivil(1900, 2, 28), 1);
    EXPECT_EQ(daysFromCivil(2024, 3, 1) - daysFromCivil(2024, 2, 28), 2);
    // Months and days outside their range carry into the year and month.
    EXPECT_EQ(daysFromCivil(2011, 0, 5), daysFromCivil(2010, 12, 5));
    EXPECT_EQ(daysFromCivil(2011, 13, 5), daysFromCivil(2012, 1, 5));
    // Month 0 is December of the year before, so month -12 is December two years back.
    EXPECT_EQ(daysFromCivil(2011, -12, 5), daysFromCivil(2009, 12, 5));
    EXPECT_EQ(daysFromCivil(2011, 2, 29), daysFromCivil(2011, 3, 1));
    // Back again, across the epoch and the turn of an era.
    for (int64_t days = -800000; days <= 800000; days += 997) {
        // The range spans almost eleven 400-year cycles of 146097 days and starts before year 1.
        // Converting each day number to a date and back must return the same number.
        CivilDate c = civilFromDays(days);
        ASSERT_GE(c.month, 1);
        ASSERT_LE(c.month, 12);
        ASSERT_GE(c.day, 1);
        ASSERT_EQ(daysFromCivil(c.year, c.month, c.day), days);
    }
    CivilDate leap = civilFromDays(daysFromCivil(2000, 2, 29));
    EXPECT_EQ(leap.year, 2000);
    EXPECT_EQ(leap.month, 2);
    EXPECT_EQ(leap.day, 29);
}

}  // namespace
