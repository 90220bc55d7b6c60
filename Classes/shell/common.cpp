/*
 * Implements the stateless helpers for text, network, contacts and dates. The age functions form a
 * chain: dateTransFromDate reads two date texts and returns a list whose length and first element
 * tell which case applies, and the two birth-date functions turn that list into a Chinese phrase.
 * The contact functions read the phone book through ContactsSource and flatten it to JSON.
 */
#include "Classes/shell/common.h"

#include <cstdio>
#include <functional>
#include <mutex>

#include "net/json.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/text.h"
#include "platform/foundation/url.h"
#include "platform/foundation/uuid.h"

bool common::isEmptyString(std::string_view s) { return platform::consistsOf(s, platform::CharacterSet::Whitespace); }

bool common::isEmptyString(const std::optional<std::string>& s) { return !s || isEmptyString(std::string_view(*s)); }

bool common::isEmptyString(const platform::Value& v) {
    if (v.isNull()) return true;
    if (v.isString()) return isEmptyString(std::string_view(v.asString()));
    return false;
}

int common::convertToInt(const std::optional<std::string>& text) {
    if (!text) return 0;
    return static_cast<int>(platform::gb18030Length(*text));
}

std::string common::communityHost() {
    // The login address names the community's host; an overlay that moves
    // the server moves the check with it.
    auto url = platform::URL::parse(platform::Bundle::main().localizedString("URL_login", ""));
    // An address that can't be parsed gives an empty host, which checkNetwork reports as not
    // reachable without asking further.
    return url ? url->host() : std::string();
}

NetworkStatus common::checkNetwork() {
    std::string host = communityHost();
    if (host.empty()) return NotReachable;
    auto r = Reachability::reachabilityWithHostName(host);
    return r ? r->currentReachabilityStatus() : NotReachable;
}

// Writes one entry per phone number: a person with two numbers appears twice, one with none not at
// all. Texts are made valid UTF-8 before they reach the JSON writer, but the numbers keep their
// spaces and dashes.
std::optional<std::string> common::contactsJSON(const std::vector<AddressBookPerson>& people) {
    auto list = platform::Value::array();
    for (const auto& p : people) {
        std::string first = isEmptyString(p.firstName) ? "" : platform::sanitizeUtf8(p.firstName);
        std::string last = isEmptyString(p.lastName) ? "" : platform::sanitizeUtf8(p.lastName);
        std::string name = first;
        // The space goes in only between two non-blank parts, so a person with just a last name
        // gets no leading space.
        if (!first.empty() && !last.empty()) name += ' ';
        name += last;
        for (const auto& phone : p.phones)
            list.append(platform::Value::dictionary({{"name", name}, {"mobile", platform::sanitizeUtf8(phone)}}));
    }
    if (list.empty()) return std::nullopt;
    return JsonWriter().stringWithObject(list);
}

// Nothing is returned both for an unavailable phone book and for one without numbers; a caller
// can't tell them apart.
std::optional<std::string> common::getAllContacts() {
    auto people = ContactsSource::readAll();
    if (!people) return std::nullopt;
    return contactsJSON(*people);
}

std::string common::createUUID() { return platform::newUUIDString(); }

// The month must be 1 to 12, because every value not listed takes the February branch. The century
// rule gives 29 days for 2000 and 28 for 1900.
int common::getDaysFromYear(int year, int month) {
    switch (month) {
        case 1:
        case 3:
        case 5:
        case 7:
        case 8:
        case 10:
        case 12: return 31;
        case 4:
        case 6:
        case 9:
        case 11: return 30;
        default: {
            bool leap = (year % 400 == 0) || (year % 4 == 0 && year % 100 != 0);
            return leap ? 29 : 28;
        }
    }
}

std::string common::getNextMonthFromYear(int year, int month) {
    if (month >= 12) {
        ++year;
        month = 1;
    } else {
        ++month;
    }
    char buf[32];
    // The zero is chosen after the month has moved on: 2023, 8 gives "2023-09", 2023, 9 gives
    // "2023-10", and 2023, 12 gives "2024-01".
    std::snprintf(buf, sizeof buf, month < 10 ? "%i-0%i" : "%i-%i", year, month);
    return buf;
}

// --- dates

namespace {

// The integer part of a quotient, as its "%f" text without the last seven
// characters (so -0.5 reads "-0").
std::string integerPart(double q) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", q);
    std::string s = buf;
    // Cutting the text drops the fraction instead of rounding to the nearest whole: 2.75 prints as
    // "2.750000" and becomes "2".
    return s.size() > 7 ? s.substr(0, s.size() - 7) : "0";
}

int intAt(const std::string& s, size_t pos, size_t len) { return platform::Value(s.substr(pos, len)).intValue(); }

}  // namespace

std::string common::getDateString(platform::Date date, const std::optional<std::string>& format) {
    return platform::formatDate(date, format.value_or(kDefaultDateFormat));
}

std::optional<platform::Date> common::stringToDate(const std::string& text, const std::optional<std::string>& format) {
    return platform::parseDate(text, format.value_or(kDefaultDateFormat));
}

// Each unit starts at exactly one of itself: 59 seconds read as seconds, 90 seconds as "1分钟前", and
// 86400 seconds already give the full date.
std::string common::getDisplayDate(platform::Date date, std::optional<platform::Date> now) {
    double s = now.value_or(platform::Date::now()).timeIntervalSince(date);
    if (s / 60 < 1) return integerPart(s) + "秒前";
    if (s / 3600 < 1) return integerPart(s / 60) + "分钟前";
    if (s / 86400 < 1) return integerPart(s / 3600) + "小时前";
    return getDateString(date);
}

// A text that doesn't parse in the default format gives an empty string.
std::string common::getDisplayString(const std::string& text, std::optional<platform::Date> now) {
    auto date = stringToDate(text);
    if (!date) return {};
    return getDisplayDate(*date, now);
}

std::string common::getOneHundredDaysFromYear(int year, int month, int day) {
    // Adds 99 because the given date is itself day 1: 2023-01-01 leads to "20230410".
    platform::CivilDate hundredth = platform::civilFromDays(platform::daysFromCivil(year, month, day) + 99);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%i%02d%02d", static_cast<int>(hundredth.year), hundredth.month, hundredth.day);
    return buf;
}

// Only an earlier month is turned into 0. Within one month the plain difference is returned and
// can be negative, so dateTransFromDate rules out an earlier second date before it calls this.
int common::getDaysFromYear(int year, int month, int day, int toYear, int toMonth, int toDay) {
    // Months are compared with their years, so the turn of a year counts as later.
    if (toYear * 12 + toMonth < year * 12 + month) return 0;
    if (toYear == year && toMonth == month) return toDay - day;
    return static_cast<int>(platform::daysFromCivil(toYear, toMonth, toDay) -
                            platform::daysFromCivil(year, month, day));
}

std::vector<std::string> common::dateTransFromDate(const std::string& from, const std::string& to) {
    // Ten characters are needed for the fixed positions read below (year at 0, month at 5, day at
    // 8); anything after them, such as a time, is ignored.
    if (from.size() < 10 || to.size() < 10) return {"1001"};
    int y1 = intAt(from, 0, 4), m1 = intAt(from, 5, 2), d1 = intAt(from, 8, 2);
    int y2 = intAt(to, 0, 4), m2 = intAt(to, 5, 2), d2 = intAt(to, 8, 2);
    // Packed as year, month, day digits, so 2023-04-10 becomes 20230410 and comparing the numbers
    // compares the dates.
    long first = y1 * 10000L + m1 * 100 + d1, second = y2 * 10000L + m2 * 100 + d2;
    if (second < first) return {"1002"};
    int n = getDaysFromYear(y1, m1, d1, y2, m2, d2) + 1;
    // "100" is a marker here, not a count. From 2023-01-01, the date 2023-04-10 gives ["100",
    // "100"], while the next day falls through to the split and gives 0 years, 3 months, 10 days,
    // 101.
    if (second <= std::stol(getOneHundredDaysFromYear(y1, m1, d1))) return {"100", std::to_string(n)};
    int years = y2 - y1, months = m2 - m1, days = d2 - d1;
    // Borrows the length of the month before the end date, December of the previous year for
    // January. From 2023-01-31 to 2023-05-15 the parts are 4 months and -16 days; April's 30 days
    // make it 3 months and 14 days.
    if (days < 0) {
        int py = m2 == 1 ? y2 - 1 : y2, pm = m2 == 1 ? 12 : m2 - 1;
        days += getDaysFromYear(py, pm);
        --months;
    }
    if (months < 0) {
        months += 12;
        --years;
    }
    // Ages from one year to under two are told in months: 2022-01-10 to 2023-04-15 gives 0 years,
    // 15 months, 5 days.
    if (years == 1) {
        years = 0;
        months += 12;
    }
    return {std::to_string(years), std::to_string(months), std::to_string(days), std::to_string(n)};
}

namespace {

// Leaves out parts that are zero, so 0, 15, 5 reads "15个月5天".
std::string ageParts(const std::vector<std::string>& a) {
    int y = std::stoi(a[0]), m = std::stoi(a[1]), d = std::stoi(a[2]);
    std::string out;
    if (y > 0) out += std::to_string(y) + "岁";
    if (m > 0) out += std::to_string(m) + "个月";
    if (d > 0) out += std::to_string(d) + "天";
    return out;
}

}  // namespace

std::string common::dateTransformBirthDate(const std::string& birth, const std::string& shot) {
    auto a = dateTransFromDate(birth, shot);
    // Length and first element are tested together, since in a list of four the first element is a
    // number of years and not a marker.
    if (a.size() == 2 && a[0] == "100") return a[1] + "天";
    if (a.size() == 4) return ageParts(a);
    if (a.size() == 1 && a[0] == "1001") return "日期出错了";
    if (a.size() == 1 && a[0] == "1002") return "准妈妈";
    return {};
}

std::string common::babyAgeCountBirthDate(const std::string& birth, const std::string& now) {
    auto a = dateTransFromDate(birth, now);
    if (a.size() == 2 && a[0] == "100") return a[1] + "天大了";
    if (a.size() == 4) {
        int y = std::stoi(a[0]), m = std::stoi(a[1]), d = std::stoi(a[2]);
        // An exact anniversary gets the birthday wish instead of the age: 2020-05-01 to 2023-05-01
        // splits into 3, 0, 0.
        if (y > 0 && m == 0 && d == 0) return std::to_string(y) + "周岁生日快乐";
        return ageParts(a) + " (" + a[3] + "天) 大了";
    }
    if (a.size() == 1 && a[0] == "1001") return "日期出错了";
    if (a.size() == 1 && a[0] == "1002") return "准妈妈";
    return {};
}
