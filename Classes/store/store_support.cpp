#include "Classes/store/store_support.h"

#include <algorithm>
#include <string_view>

#include "platform/foundation/text.h"

namespace store {

namespace {

std::string digitsOf(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c >= '0' && c <= '9') out += c;
    return out;
}

}  // namespace

std::optional<std::string> telephoneNumber(const std::string& text) {
    if (platform::utf16Length(text) <= 6) return std::nullopt;
    const std::string head = platform::utf16Prefix(text, 7);
    std::string rest = platform::utf16Suffix(text, 7);
    for (const char* mark : {",", " ", "，", "/"}) {
        const std::size_t at = rest.find(mark);
        if (at != std::string::npos) {
            rest.resize(at);
            break;
        }
    }
    std::string number = digitsOf(head) + digitsOf(rest);
    if (number.empty()) return std::nullopt;
    return number;
}

std::string hotDegreeImageName(const platform::Value& hotDegree) {
    const long long d = std::max<long long>(0, hotDegree.isNull() ? 0 : hotDegree.intValue());
    const long long step = d < 70 ? d / 10 + 1 : 7;
    return std::to_string(step) + ".png";
}

bool isMobileNumber(const std::string& text) {
    // The four carriers' patterns are eleven digits with a leading 1; taken
    // together their prefixes come down to 13x, 15x but 154, and 18x but
    // 181, 183 and 184 (the other three patterns only name subsets of these).
    if (text.size() != 11 || text[0] != '1') return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    const char a = text[1], b = text[2];
    return a == '3' || (a == '5' && b != '4') ||
           (a == '8' && std::string_view("0256789").find(b) != std::string_view::npos);
}

}  // namespace store
