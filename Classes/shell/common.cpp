#include "Classes/shell/common.h"

#include <cstdio>
#include <functional>
#include <mutex>

#include "Classes/shell/contacts_source.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/text.h"
#include "platform/foundation/url.h"
#include "platform/foundation/uuid.h"

bool common::isEmptyString(std::string_view s) {
    return platform::consistsOf(s, platform::CharacterSet::Whitespace);
}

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
    return url ? url->host() : std::string();
}

NetworkStatus common::checkNetwork() {
    std::string host = communityHost();
    if (host.empty()) return NotReachable;
    auto r = Reachability::reachabilityWithHostName(host);
    return r ? r->currentReachabilityStatus() : NotReachable;
}

namespace {

void appendJSONString(std::string& out, std::string_view s) {
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

}  // namespace

std::optional<std::string> common::contactsJSON(const std::vector<AddressBookPerson>& people) {
    std::string out;
    bool any = false;
    for (const auto& p : people) {
        std::string first = isEmptyString(p.firstName) ? "" : platform::sanitizeUtf8(p.firstName);
        std::string last = isEmptyString(p.lastName) ? "" : platform::sanitizeUtf8(p.lastName);
        std::string name = first;
        if (!first.empty() && !last.empty()) name += ' ';
        name += last;
        for (const auto& phone : p.phones) {
            out += any ? "," : "[";
            any = true;
            out += "{\"name\":";
            appendJSONString(out, name);
            out += ",\"mobile\":";
            appendJSONString(out, platform::sanitizeUtf8(phone));
            out += '}';
        }
    }
    if (!any) return std::nullopt;
    out += ']';
    return out;
}

std::optional<std::string> common::getAllContacts() {
    auto people = ContactsSource::readAll();
    if (!people) return std::nullopt;
    return contactsJSON(*people);
}

std::string common::createUUID() { return platform::newUUIDString(); }

int common::getDaysFromYear(int year, int month) {
    switch (month) {
        case 1: case 3: case 5: case 7: case 8: case 10: case 12: return 31;
        case 4: case 6: case 9: case 11: return 30;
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
    std::snprintf(buf, sizeof buf, month < 10 ? "%i-0%i" : "%i-%i", year, month);
    return buf;
}
