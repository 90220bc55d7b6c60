/*
 * Turns members of a JSON reply into the text and number forms that the parsers store. Member does
 * the type check behind the typed lookups of the header. UTF-8 text passes through UTF-16 on its
 * way to GBK, and CopyGbkField then fits the result into a fixed record field. Numbers are held at
 * the int limits, and null texts come out as empty or 0. No state is kept between calls.
 */
#include "map/engine/search/parse_util.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace mapengine::parse {

const cJSON* Member(const cJSON* parent, const char* key, cJSON_bool (*is)(const cJSON*)) {
    // A null parent fails cJSON_IsObject, so lookups can be nested without a check in between.
    // cJSON_GetObjectItem compares keys without regard to letter case.
    if (key == nullptr || !cJSON_IsObject(parent)) return nullptr;
    const cJSON* item = cJSON_GetObjectItem(parent, key);
    return is(item) ? item : nullptr;
}

std::u16string Utf8ToUtf16(const char* utf8) {
    if (utf8 == nullptr || *utf8 == 0) return {};
    const int bytes = static_cast<int>(std::strlen(utf8));
    // Never more units than bytes; the converter reports bytes, not units, so
    // the zero-filled buffer tells where the text ends.
    std::vector<unsigned short> units(static_cast<size_t>(bytes) + 1, 0);
    MultiByteToWide(kCodePageUtf8, utf8, bytes, units.data());
    std::u16string out;
    for (unsigned short u : units) {
        if (u == 0) break;
        out.push_back(static_cast<char16_t>(u));
    }
    return out;
}

std::string Utf8ToGbk(const char* utf8) {
    std::u16string wide = Utf8ToUtf16(utf8);
    if (wide.empty()) return {};
    const auto* units = reinterpret_cast<const unsigned short*>(wide.c_str());
    // The call without a buffer asks for the size, the second one fills a string of that size.
    const int n = WideToMultiByte(kCodePageGbk, units, -1, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    if (n > 0) WideToMultiByte(kCodePageGbk, units, -1, out.data());
    return out;
}

std::u16string GbkToUtf16(const char* gbk) {
    if (gbk == nullptr || *gbk == 0) return {};
    const int n = MultiByteToWide(kCodePageGbk, gbk, -1, nullptr);
    std::u16string out(static_cast<size_t>(n), u'\0');
    if (n > 0) MultiByteToWide(kCodePageGbk, gbk, -1, reinterpret_cast<unsigned short*>(out.data()));
    return out;
}

void AssignUtf16(CVString& out, const std::u16string& text) {
    if (text.empty()) {
        out.Empty();
        return;
    }
    out = reinterpret_cast<const unsigned short*>(text.c_str());
}

void AssignUtf8(CVString& out, const char* utf8) { AssignUtf16(out, Utf8ToUtf16(utf8)); }

void CopyGbkField(char* dest, int capacity, const std::string& gbk) {
    if (dest == nullptr || capacity <= 1) return;
    const size_t room = static_cast<size_t>(capacity - 1);
    size_t n = 0;
    while (n < gbk.size()) {
        // A lead byte from 0x81 to 0xFE takes its trail byte along. With capacity 5, room is 4:
        // one ASCII character and one double-byte character make n = 3, a second double-byte
        // character would need 5 and is left out, and one byte is zeroed.
        const auto b = static_cast<unsigned char>(gbk[n]);
        if (b == 0) break;
        const size_t width = (b >= 0x81 && b <= 0xFE) ? 2 : 1;
        if (n + width > room || n + width > gbk.size()) break;
        n += width;
    }
    std::memcpy(dest, gbk.data(), n);
    std::memset(dest + n, 0, room - n);
}

int ClampToInt(double v) {
    // NaN fails both comparisons below, and casting it or an out-of-range double to int is
    // undefined, so all three tests come before the cast.
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT_MAX;
    if (v <= -2147483648.0) return INT_MIN;
    return static_cast<int>(v);
}

int TextToInt(const char* text) {
    if (text == nullptr) return 0;
    errno = 0;
    const long v = std::strtol(text, nullptr, 10);
    // These tests matter where long has 64 bits; with a 32-bit long, strtol itself stops at the
    // limits.
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

double TextToDouble(const char* text) { return text == nullptr ? 0.0 : std::strtod(text, nullptr); }

bool StringMemberInt(const cJSON* parent, const char* key, int& value) {
    const cJSON* item = String(parent, key);
    // On false, value keeps what the caller had in it.
    if (item == nullptr) return false;
    value = TextToInt(item->valuestring);
    return true;
}

bool StringMemberDouble(const cJSON* parent, const char* key, double& value) {
    const cJSON* item = String(parent, key);
    if (item == nullptr) return false;
    value = TextToDouble(item->valuestring);
    return true;
}

}  // namespace mapengine::parse
