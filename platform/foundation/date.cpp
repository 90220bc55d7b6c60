/*
 * Turns instants into date texts and texts back into instants, with one pattern language for both
 * directions. tokenize splits a pattern into letter runs and literal text; formatDate writes each
 * token from the broken-down time, while parseDate reads each token at a moving position and then
 * assembles the instant. Both rest on whole days counted from 1970, through daysFromCivil and
 * civilFromDays. A zone enters as one offset in seconds, added before formatting and subtracted
 * after parsing. The outside state used is the wall clock and the machine's local zone.
 */
#include "platform/foundation/date.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "platform/foundation/clock.h"

namespace platform {

namespace {

const char* const kMonthShort[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kMonthLong[] = {"January", "February", "March",     "April",   "May",      "June",
                                  "July",    "August",   "September", "October", "November", "December"};
const char* const kDayShort[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kDayLong[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// A broken-down time. `month` counts from 1, so the name tables are read at month - 1; `weekday`
// counts from 0 for Sunday and indexes them directly.
struct Civil {
    int64_t year;
    int month, day, hour, minute, second, millisecond, weekday;
};

Civil civilFromSeconds(double t) {
    // Floor, not truncation, so times before 1970 fall in the second they belong to: -0.25 becomes
    // second -1 plus 750 ms, which is 23:59:59.750 on 31 December 1969.
    double wholeSeconds = std::floor(t);
    int64_t secs = static_cast<int64_t>(wholeSeconds);
    int ms = static_cast<int>(std::floor((t - wholeSeconds) * 1000));
    // Division rounded down for negative seconds too, which keeps `rem` within 0 to 86399. For -1
    // it gives day -1 and rem 86399; plain division would give day 0 and a negative time of day.
    int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
    int64_t rem = secs - days * 86400;
    Civil c{};
    c.hour = static_cast<int>(rem / 3600);
    c.minute = static_cast<int>(rem % 3600 / 60);
    c.second = static_cast<int>(rem % 60);
    c.millisecond = ms;
    // The remainder lies between -6 and 6, so adding 11 keeps it positive. Day 0 gives 11 % 7 = 4,
    // Thursday; day -1 gives 10 % 7 = 3, Wednesday.
    c.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    CivilDate date = civilFromDays(days);
    c.year = date.year;
    c.month = date.month;
    c.day = date.day;
    return c;
}

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, since it indexes the table; parseDate tests the month before it calls this.
int daysInMonth(int64_t y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

int localOffsetAt(double t) {
    // Dates beyond what time_t and the zone rules cover use the zone's
    // offset at the nearest representable instant.
    double clamped = std::fmax(-67767976233316800.0, std::fmin(t, 67767976233316800.0));
    time_t tt = static_cast<time_t>(std::floor(clamped));
    struct tm tmv {};
    // localtime_r fails when the year does not fit its int field; the time is then treated as UTC.
    if (!localtime_r(&tt, &tmv)) return 0;
    return static_cast<int>(tmv.tm_gmtoff);
}

int offsetFor(TimeZone zone, double t) { return zone.local ? localOffsetAt(t) : zone.offsetSeconds; }

// One piece of a pattern: a run of `count` equal letters, or literal text with the letter 0 and
// its characters in `text`.
struct Token {
    char letter;  // 0 for literal text
    int count;
    std::string text;
};

std::vector<Token> tokenize(std::string_view pattern) {
    std::vector<Token> tokens;
    auto addLiteral = [&](std::string_view s) {
        // Neighbouring literals are merged, so a separator such as ", " is one token that is
        // written or compared as a whole.
        if (!tokens.empty() && tokens.back().letter == 0) {
            tokens.back().text += s;
        } else {
            tokens.push_back({0, 0, std::string(s)});
        }
    };
    for (size_t i = 0; i < pattern.size();) {
        char c = pattern[i];
        if (c == '\'') {
            // A doubled quote outside a quoted part is one quote character. Inside such a part the
            // loop below does the same, so 'o''clock' reads as o'clock.
            if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
                addLiteral("'");
                i += 2;
                continue;
            }
            std::string lit;
            size_t j = i + 1;
            for (; j < pattern.size(); ++j) {
                if (pattern[j] == '\'') {
                    if (j + 1 < pattern.size() && pattern[j + 1] == '\'') {
                        lit += '\'';
                        ++j;
                        continue;
                    }
                    break;
                }
                lit += pattern[j];
            }
            // A quote that is never closed takes the rest of the pattern as literal text; `i` then
            // lies past the end and the outer loop stops.
            addLiteral(lit);
            i = j + 1;
            continue;
        }
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            size_t j = i;
            while (j < pattern.size() && pattern[j] == c) ++j;
            tokens.push_back({c, static_cast<int>(j - i), {}});
            i = j;
            continue;
        }
        addLiteral(pattern.substr(i, 1));
        ++i;
    }
    return tokens;
}

// `width` is a minimum and does not count the minus sign: -5 at width 4 gives "-0005", and a
// longer number is written whole.
std::string padded(int64_t n, int width) {
    char buf[32];
    if (n < 0) {
        std::snprintf(buf, sizeof buf, "-%0*lld", width, static_cast<long long>(-n));
    } else {
        std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(n));
    }
    return buf;
}

// An offset of 28800 gives "+0800", "+08:00" with `colon`, and "GMT+08:00" with the prefix too.
// Zero is plain "GMT" with the prefix but "+0000" without it. Seconds within the offset are left
// out.
std::string zoneText(int offset, bool colon, bool gmtPrefix) {
    if (gmtPrefix && offset == 0) return "GMT";
    char buf[16];
    int a = offset < 0 ? -offset : offset;
    std::snprintf(buf, sizeof buf, colon ? "%c%02d:%02d" : "%c%02d%02d", offset < 0 ? '-' : '+', a / 3600,
                  a % 3600 / 60);
    return (gmtPrefix ? "GMT" : "") + std::string(buf);
}

// The letters that can be read as digits. parseDate uses this to tell whether a number runs
// straight into another one.
bool isNumericLetter(char c) {
    return c == 'y' || c == 'M' || c == 'd' || c == 'H' || c == 'h' || c == 'm' || c == 's' || c == 'S';
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool startsWithNoCase(std::string_view text, size_t pos, std::string_view word) {
    // `pos` must not exceed the text's size, or this unsigned subtraction wraps. The parser keeps
    // to that by advancing only over characters it has matched.
    if (text.size() - pos < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        if (lower(text[pos + i]) != lower(word[i])) return false;
    }
    return true;
}

// Matches the longest of the names (long forms first); returns the index.
int matchName(std::string_view text, size_t& pos, const char* const* longNames, const char* const* shortNames,
              int count) {
    // Long names have to come first: with the short ones in front, "March" would match "Mar" and
    // leave "ch" to fail against the next token.
    for (int i = 0; i < count; ++i) {
        std::string_view name = longNames[i];
        if (startsWithNoCase(text, pos, name)) {
            pos += name.size();
            return i;
        }
    }
    for (int i = 0; i < count; ++i) {
        std::string_view name = shortNames[i];
        if (startsWithNoCase(text, pos, name)) {
            pos += name.size();
            return i;
        }
    }
    return -1;
}

// Reads at most `maxDigits` digits and stops there even if more follow, which is how "20110304" is
// cut into fields. On failure `pos` is put back and `out` is left untouched, so a caller can try
// something else at the same place.
bool readDigits(std::string_view text, size_t& pos, int minDigits, int maxDigits, int64_t& out) {
    size_t start = pos;
    int64_t n = 0;
    while (pos < text.size() && pos - start < static_cast<size_t>(maxDigits) && text[pos] >= '0' && text[pos] <= '9') {
        n = n * 10 + (text[pos] - '0');
        ++pos;
    }
    if (pos - start < static_cast<size_t>(minDigits) || pos == start) {
        pos = start;
        return false;
    }
    out = n;
    return true;
}

// "+0800", "+08:00", "+8", "-05".
bool readOffset(std::string_view text, size_t& pos, int& offset) {
    if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return false;
    int sign = text[pos] == '-' ? -1 : 1;
    size_t p = pos + 1;
    int64_t hours = 0, minutes = 0;
    size_t digitsStart = p;
    if (!readDigits(text, p, 1, 4, hours)) return false;
    size_t n = p - digitsStart;
    // Three or four digits hold hours and minutes together: "+0530" reads as 530, split into 5 and
    // 30, and "+530" gives the same. One or two digits are hours alone, with ":mm" allowed after
    // them.
    if (n == 4 || n == 3) {
        minutes = hours % 100;
        hours /= 100;
    } else if (p < text.size() && text[p] == ':') {
        ++p;
        if (!readDigits(text, p, 2, 2, minutes)) return false;
    }
    if (hours > 23 || minutes > 59) return false;
    offset = sign * static_cast<int>(hours * 3600 + minutes * 60);
    // The position moves only on success, so readZone can go on to the zone names from the same
    // place.
    pos = p;
    return true;
}

// Tries a numeric offset, then the names in table order. The order matters where one name begins
// another: "UTC" has to stand before "UT", or its "C" would be left over.
bool readZone(std::string_view text, size_t& pos, int& offset) {
    static const struct {
        const char* name;
        int hours;
    } kNamed[] = {{"GMT", 0},  {"UTC", 0},  {"UT", 0},   {"Z", 0},    {"EST", -5}, {"EDT", -4},
                  {"CST", -6}, {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}};
    if (readOffset(text, pos, offset)) return true;
    for (const auto& z : kNamed) {
        if (startsWithNoCase(text, pos, z.name)) {
            size_t p = pos + std::string_view(z.name).size();
            offset = z.hours * 3600;
            int extra = 0;
            // The zero-offset names may carry an offset, as in the "GMT+08:00" that formatDate
            // writes for "z". A name with an offset of its own does not take one.
            if (z.hours == 0 && readOffset(text, p, extra)) offset = extra;
            pos = p;
            return true;
        }
    }
    return false;
}

// About 300,000 years either side of 1970: far beyond any date the system
// meets, well inside what the calendar arithmetic can hold.
constexpr double kLargestFormattable = 1e13;

// The current year in UTC, used to place two-digit years.
int currentYear() { return static_cast<int>(civilFromSeconds(Date::now().timeIntervalSince1970()).year); }

}  // namespace

// Counts the days in whole 400-year eras, then years, then days within a year that starts in
// March. For 1970-01-01 the counted year is 1969: era 4, year 369 of the era, day 306, so 4 *
// 146097 + 135080 - 719468 = 0.
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
    // Bring the month into 1-12 first, carrying whole years; the division
    // truncates toward zero, so month 0 and below borrow one more year.
    year += (month - 1) / 12;
    // Month 13 becomes January of the next year by the carry above. Month 0 gives 0 here, and the
    // branch below turns it into December of the year before.
    month = (month - 1) % 12 + 1;
    if (month <= 0) {
        month += 12;
        --year;
    }
    // Counted from March, so the leap day falls at the end of the counted year.
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yoe = year - era * 400;
    // With March as month 0, (153 * m + 2) / 5 gives the days before each month: 0, 31, 61 and so
    // on. `day` is added unchecked, so a day past the month's end runs on into the next month.
    const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Undoes daysFromCivil by the same March-based eras. Day 0 gives era 4 and day 135080 of it, then
// year 369, day 306 and month 10 counted from March, which is 1 January 1970.
CivilDate civilFromDays(int64_t days) {
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes out the leap days before dividing by 365; without that, the last days of a long era
    // would be counted into a later year.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    CivilDate date;
    date.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    date.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the counted year that began the March before, so they get one
    // year back.
    date.year = yoe + era * 400 + (date.month <= 2);
    return date;
}

Date Date::now() {
    // Through the clock seam, so a test's manual clock decides what "now" is
    // for every date text as well.
    auto since = wallNow().time_since_epoch();
    return Date(std::chrono::duration<double>(since).count());
}

std::string Date::description() const { return formatDate(*this, "yyyy-MM-dd HH:mm:ss Z", TimeZone::gmt()); }

std::string formatDate(Date date, std::string_view pattern, TimeZone zone) {
    double t = date.timeIntervalSince1970();
    // Written as a negated comparison so that a NaN, for which every comparison is false, is
    // refused along with infinities and far dates.
    if (!(std::fabs(t) <= kLargestFormattable)) return {};
    int offset = offsetFor(zone, t);
    // Shifting the instant by the offset and breaking it down as if it were UTC gives the wall
    // time in the zone.
    Civil c = civilFromSeconds(t + offset);
    std::string out;
    for (const Token& tok : tokenize(pattern)) {
        int n = tok.count;
        switch (tok.letter) {
            case 0: out += tok.text; break;
            // "yy" keeps the last two digits, made non-negative for years below zero. Other counts
            // are minimum widths, so "y" still writes 2011 in full.
            case 'y': out += n == 2 ? padded(((c.year % 100) + 100) % 100, 2) : padded(c.year, n); break;
            case 'M':
                if (n >= 4) {
                    out += kMonthLong[c.month - 1];
                } else if (n == 3) {
                    out += kMonthShort[c.month - 1];
                } else {
                    out += padded(c.month, n);
                }
                break;
            case 'd': out += padded(c.day, n); break;
            case 'H': out += padded(c.hour, n); break;
            // Midnight and noon are both written as 12; 13 becomes 1.
            case 'h': out += padded(c.hour % 12 == 0 ? 12 : c.hour % 12, n); break;
            case 'm': out += padded(c.minute, n); break;
            case 's': out += padded(c.second, n); break;
            case 'S': {
                // The letters count decimal places, cut and not rounded: 7 ms is "007" for SSS,
                // "00" for SS and "00700" for SSSSS.
                std::string ms = padded(c.millisecond, 3);
                out +=
                    n <= 3 ? ms.substr(0, static_cast<size_t>(n)) : ms + std::string(static_cast<size_t>(n - 3), '0');
                break;
            }
            case 'a': out += c.hour < 12 ? "AM" : "PM"; break;
            case 'E': out += n >= 4 ? kDayLong[c.weekday] : kDayShort[c.weekday]; break;
            case 'z': out += zoneText(offset, true, true); break;
            case 'Z': out += zoneText(offset, false, false); break;
            default: out.append(static_cast<size_t>(n), tok.letter); break;
        }
    }
    return out;
}

// Walks the pattern's tokens along the text and gives up at the first mismatch. Fields the pattern
// does not name keep the defaults below, so a time alone falls on 1 January 1970. Range checks
// wait until every field is read, because the length of a month depends on the year, wherever that
// stands in the text.
std::optional<Date> parseDate(std::string_view text, std::string_view pattern, TimeZone zone) {
    std::vector<Token> tokens = tokenize(pattern);
    int64_t year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, fraction = 0;
    int fractionDigits = 0;
    int64_t hour12 = -1;
    int pm = -1;
    // Empty means that no zone was read, which differs from a zone of zero: a "GMT" in the text
    // must still win over `zone`.
    std::optional<int> textOffset;
    size_t pos = 0;
    for (size_t k = 0; k < tokens.size(); ++k) {
        const Token& tok = tokens[k];
        // Numbers written next to each other ("yyyyMMdd") can only be told apart by width.
        bool fixedWidth = k + 1 < tokens.size() && isNumericLetter(tokens[k + 1].letter) && tok.count >= 2;
        int minW = fixedWidth ? tok.count : 1;
        // A number not followed directly by another may be shorter or longer than its letters: "d"
        // takes "14" and "dd" takes "4".
        int maxW = fixedWidth ? tok.count : (tok.letter == 'y' || tok.letter == 'S' ? 9 : std::max(tok.count, 2));
        switch (tok.letter) {
            case 0:
                if (text.substr(pos, tok.text.size()) != tok.text) return std::nullopt;
                pos += tok.text.size();
                break;
            case 'y': {
                size_t start = pos;
                if (!readDigits(text, pos, minW, maxW, year)) return std::nullopt;
                // Only a year written with exactly two digits is placed in a century; "2011" read
                // by a lone "yy" stays 2011.
                if (tok.count == 2 && pos - start == 2) {
                    // Two-digit years fall within 80 years before and 20 after today.
                    int now = currentYear();
                    year += now / 100 * 100;
                    // If now is 2024, "94" first becomes 2094, which is past 2044, so it is 1994,
                    // while "44" stays 2044. The next line serves the end of a century: in 2085,
                    // "03" becomes 2003, which is 80 years back or more, and so 2103.
                    if (year > now + 20) year -= 100;
                    if (year <= now - 80) year += 100;
                }
                break;
            }
            case 'M':
                if (tok.count >= 3) {
                    int m = matchName(text, pos, kMonthLong, kMonthShort, 12);
                    if (m < 0) return std::nullopt;
                    month = m + 1;
                } else if (!readDigits(text, pos, minW, maxW, month)) {
                    return std::nullopt;
                }
                break;
            case 'd':
                if (!readDigits(text, pos, minW, maxW, day)) return std::nullopt;
                break;
            case 'H':
                if (!readDigits(text, pos, minW, maxW, hour)) return std::nullopt;
                break;
            case 'h':
                if (!readDigits(text, pos, minW, maxW, hour12)) return std::nullopt;
                break;
            case 'm':
                if (!readDigits(text, pos, minW, maxW, minute)) return std::nullopt;
                break;
            case 's':
                if (!readDigits(text, pos, minW, maxW, second)) return std::nullopt;
                break;
            case 'S': {
                size_t start = pos;
                if (!readDigits(text, pos, minW, maxW, fraction)) return std::nullopt;
                fractionDigits = static_cast<int>(pos - start);
                break;
            }
            case 'a':
                if (startsWithNoCase(text, pos, "AM")) {
                    pm = 0;
                } else if (startsWithNoCase(text, pos, "PM")) {
                    pm = 1;
                } else {
                    return std::nullopt;
                }
                pos += 2;
                break;
            case 'E':
                // The weekday has to be a known name but is not compared with the date.
                if (matchName(text, pos, kDayLong, kDayShort, 7) < 0) return std::nullopt;
                break;
            case 'z':
            case 'Z': {
                int offset = 0;
                if (!readZone(text, pos, offset)) return std::nullopt;
                textOffset = offset;
                break;
            }
            default:
                // A letter without a meaning here stands for itself and must appear in the text
                // the same number of times, in the same case.
                for (int i = 0; i < tok.count; ++i, ++pos) {
                    if (pos >= text.size() || text[pos] != tok.letter) return std::nullopt;
                }
                break;
        }
    }
    // Text left over after the last token refuses the whole date.
    if (pos != text.size()) return std::nullopt;
    if (hour12 >= 0) {
        if (hour12 < 1 || hour12 > 12) return std::nullopt;
        // 12 counts as 0 before the half day is added, so 12 AM is hour 0 and 12 PM is hour 12.
        // Without an AM/PM mark the hour is taken as morning.
        hour = hour12 % 12 + (pm == 1 ? 12 : 0);
    } else if (pm == 1 && hour < 12) {
        hour += 12;
    }
    // The month is tested before daysInMonth uses it as an index. Second 60 is refused, so a leap
    // second does not parse.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, static_cast<int>(month)) || hour > 23 ||
        minute > 59 || second > 59) {
        return std::nullopt;
    }
    // Dividing by the number of digits read keeps leading zeros meaningful: "5" is 0.5 s and "050"
    // is 0.05 s.
    double fractionSeconds = fractionDigits > 0 ? static_cast<double>(fraction) / std::pow(10.0, fractionDigits) : 0;
    double wall = static_cast<double>(daysFromCivil(year, static_cast<int>(month), static_cast<int>(day))) * 86400 +
                  static_cast<double>(hour * 3600 + minute * 60 + second) + fractionSeconds;
    int offset = 0;
    if (textOffset) {
        offset = *textOffset;
    } else if (zone.local) {
        // The offset that applies at the instant itself; one correction covers
        // the wall times next to a daylight-saving change.
        offset = localOffsetAt(wall);
        // For a zone that goes from -5 to -4 hours at 07:00 UTC, a wall time of 03:30 that day
        // first finds -5, since 03:30 UTC is before the change. That points to 08:30 UTC, where -4
        // applies, so the result is 07:30 UTC.
        offset = localOffsetAt(wall - offset);
    } else {
        offset = zone.offsetSeconds;
    }
    return Date(wall - offset);
}

// GMT is quoted because its letters would otherwise be read as pattern letters, the M as a month
// number.
std::string formatRFC1123(Date date) { return formatDate(date, "EEE, dd MMM yyyy HH:mm:ss 'GMT'", TimeZone::gmt()); }

// Builds the pattern from what the text contains: a comma means a weekday in front, two colons
// mean that seconds are given. parseDate then does all the checking.
std::optional<Date> parseRFC1123(std::string_view text) {
    size_t colons = 0;
    for (char c : text) colons += c == ':';
    std::string pattern = text.find(',') != std::string_view::npos ? "EEE, " : "";
    pattern += "dd MMM yyyy HH:mm";
    if (colons == 2) pattern += ":ss";
    pattern += " z";
    return parseDate(text, pattern, TimeZone::gmt());
}

}  // namespace platform
