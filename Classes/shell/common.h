#pragma once
// Shared utilities of every screen: the emptiness test, the length of user
// text in GB18030 bytes, the network check and the phone-book reader, plus
// date helpers that the screens may use. No state; any thread.

#include <optional>
#include <string>
#include <vector>

#include "Classes/shell/contacts_source.h"
#include "Classes/shell/widgets/image_cache.h"
#include "net/reachability.h"
#include "platform/foundation/date.h"
#include "platform/foundation/value.h"

class common {
public:
    // True for null, for an empty text and for a text of blanks only (spaces
    // and tabs; a line end is not a blank). Numbers and containers are never empty.
    static bool isEmptyString(const platform::Value& v);
    static bool isEmptyString(const std::optional<std::string>& s);
    static bool isEmptyString(std::string_view s);
    static bool isEmptyString(const std::string& s) { return isEmptyString(std::string_view(s)); }
    static bool isEmptyString(const char* s) { return s == nullptr || isEmptyString(std::string_view(s)); }
    // Length in GB18030 bytes (ASCII 1, Chinese 2); 0 for nothing.
    static int convertToInt(const std::optional<std::string>& text);
    static int convertToInt(const char* text) { return text ? convertToInt(std::optional<std::string>(text)) : 0; }
    // Reachability of the community's web host (the host of the login address).
    static NetworkStatus checkNetwork();
    // The host name checkNetwork asks about.
    static std::string communityHost();
    // The phone book as compact JSON text [{"name":..,"mobile":..},...];
    // nothing when no person has a phone number.
    static std::optional<std::string> getAllContacts();
    static std::optional<std::string> contactsJSON(const std::vector<AddressBookPerson>& people);

    static std::string createUUID();

    // --- dates ("yyyy-MM-dd HH:mm:ss" when no format is given; local time)
    static constexpr const char* kDefaultDateFormat = "yyyy-MM-dd HH:mm:ss";
    static std::string getDateString(platform::Date date, const std::optional<std::string>& format = std::nullopt);
    static std::optional<platform::Date> stringToDate(const std::string& text,
                                                      const std::optional<std::string>& format = std::nullopt);
    // "12秒前", "5分钟前", "3小时前", or the date itself from a day on.
    static std::string getDisplayDate(platform::Date date, std::optional<platform::Date> now = std::nullopt);
    static std::string getDisplayString(const std::string& text, std::optional<platform::Date> now = std::nullopt);
    static int getDaysFromYear(int year, int month);
    static std::string getNextMonthFromYear(int year, int month);
    // The 100th day of life when the given date is day 1, as "yyyyMMdd".
    static std::string getOneHundredDaysFromYear(int year, int month, int day);
    // Days from the first date to the second; 0 when the second lies in an
    // earlier month than the first.
    static int getDaysFromYear(int year, int month, int day, int toYear, int toMonth, int toDay);
    // A child's age between two "yyyy-MM-dd..." texts: ["1001"] for a text
    // too short, ["1002"] when the second is earlier, ["100", n] up to the
    // 100th day, otherwise [years, months, days, n]; n is the day count + 1.
    static std::vector<std::string> dateTransFromDate(const std::string& from, const std::string& to);
    static std::string dateTransformBirthDate(const std::string& birth, const std::string& shot);
    static std::string babyAgeCountBirthDate(const std::string& birth, const std::string& now);

    // --- the image disk cache (see ImageCache); synchronous, for background threads
    static std::optional<std::string> getFilenameFromUrl(const std::string& url) {
        return ImageCache::standard().getFilenameFromUrl(url);
    }
    static std::optional<ImageBytes> getNSDataFromUrl(const std::string& url) {
        return ImageCache::standard().getNSDataFromUrl(url);
    }
    static std::optional<ImageBytes> getImgDetailNSDataFromUrl(const std::string& url) {
        return ImageCache::standard().getImgDetailNSDataFromUrl(url);
    }
    static void downloadImage(const std::string& url, const std::optional<std::string>& oldUrl = std::nullopt) {
        ImageCache::standard().downloadImage(url, oldUrl);
    }
};

// The second utility class has the same operations; its image cache is the
// photo pager's own, named apart.
class common2 : public common {
public:
    static std::optional<std::string> getFilenameFromUrl(const std::string& url) {
        return ImageCache::mid().getFilenameFromUrl(url);
    }
    static std::optional<ImageBytes> getNSDataFromUrl(const std::string& url) {
        return ImageCache::mid().getNSDataFromUrl(url);
    }
    static std::optional<ImageBytes> getImgDetailNSDataFromUrl(const std::string& url) {
        return ImageCache::mid().getImgDetailNSDataFromUrl(url);
    }
    static void downloadImage(const std::string& url, const std::optional<std::string>& oldUrl = std::nullopt) {
        ImageCache::mid().downloadImage(url, oldUrl);
    }
};
