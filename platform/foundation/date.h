#pragma once

// Points in time and the date texts the system reads and writes.
//
// A Date is seconds since 1970-01-01 00:00:00 UTC as a double (fractions
// kept). Formatting and parsing use patterns of the usual letters:
//   yyyy yy  year       MM M  month number   MMM MMMM  English month name
//   dd d     day        HH H  hour 0-23      hh h      hour 1-12
//   mm m     minute     ss s  second         SSS       milliseconds
//   a        AM/PM      EEE EEEE  English weekday name
//   z        zone ("GMT", or "GMT+08:00")    Z         zone as +0800
//   'text'   literal text ('' is one quote); other characters stand for themselves
// Names are English whatever the user's language (the fixed POSIX locale the
// wire formats ask for).

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Date {
public:
    constexpr Date() = default;
    constexpr explicit Date(double secondsSince1970) : seconds_(secondsSince1970) {}

    // The wall-clock time now.
    static Date now();

    constexpr double timeIntervalSince1970() const { return seconds_; }
    constexpr double timeIntervalSince(Date other) const { return seconds_ - other.seconds_; }
    constexpr Date addingTimeInterval(double seconds) const { return Date(seconds_ + seconds); }

    constexpr auto operator<=>(const Date&) const = default;

    // "2011-03-04 05:06:07 +0000", the "%@" text of a date.
    std::string description() const;

private:
    double seconds_ = 0;
};

// A fixed offset from UTC in seconds, or the machine's local zone (with its
// daylight-saving rules) when `local` is set.
struct TimeZone {
    int offsetSeconds = 0;
    bool local = false;

    static TimeZone gmt() { return {}; }
    static TimeZone systemLocal() { return {0, true}; }
    static TimeZone fixed(int offsetSeconds) { return {offsetSeconds, false}; }
};

// Calendar day arithmetic on the proleptic Gregorian calendar, kept in one
// place so the date texts and the screens' day counts agree. Days count from
// 1970-01-01 (day 0). A month outside 1-12 rolls into the year (month 0 is
// December of the year before, month 13 January of the next) and a day past
// the month's end runs on into the next, so callers may add months or days
// without normalising first.
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day);

struct CivilDate {
    int64_t year = 1970;
    int month = 1;  // 1-12
    int day = 1;    // 1-31
};
CivilDate civilFromDays(int64_t days);

// Empty for a date that is not finite or lies more than 300,000 years from 1970.
std::string formatDate(Date date, std::string_view pattern, TimeZone zone = TimeZone::systemLocal());

// Reads the whole text by the pattern; nothing when it does not match or
// names an impossible date (month 13, 31 February, hour 25). A zone in the
// text ("z" or "Z") wins over `zone`.
std::optional<Date> parseDate(std::string_view text, std::string_view pattern, TimeZone zone = TimeZone::systemLocal());

// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string formatRFC1123(Date date);
// RFC 1123 dates with or without the weekday and with or without seconds
// ("Sun, 06 Nov 1994 08:49:37 GMT", "06 Nov 1994 08:49 GMT").
std::optional<Date> parseRFC1123(std::string_view text);

}  // namespace platform
