/*
 * Scans text once from left to right and collects the links and phone numbers it comes to.
 * matchesInString converts the UTF-8 text to UTF-16 first, so positions and lengths count UTF-16
 * units. At each word start it tries a link prefix, then a phone number; a hit moves the scan to
 * the end of the match, so results come out in text order and never overlap. linkEnd decides how
 * far a link reaches. A detector holds nothing but its mask of kinds, which create has checked.
 */
#include "platform/foundation/data_detector.h"

#include "platform/foundation/text.h"

namespace platform {

namespace {

bool isAsciiAlnum(char16_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char16_t c) { return c >= '0' && c <= '9'; }

// Folds the case of the text alone, so `prefix` has to be given in lower-case ASCII.
bool startsWithIgnoringCase(const std::u16string& s, size_t at, const char* prefix) {
    for (size_t k = 0; prefix[k]; ++k) {
        if (at + k >= s.size()) return false;
        char16_t c = s[at + k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char16_t>(c - 'A' + 'a');
        if (c != static_cast<char16_t>(prefix[k])) return false;
    }
    return true;
}

bool isUrlCharacter(char16_t c) { return c > 0x20 && c < 0x7F && c != '"' && c != '<' && c != '>'; }

// The end of a link starting at `at`, or `at` when there is none.
size_t linkEnd(const std::u16string& s, size_t at, size_t prefixLength) {
    size_t end = at + prefixLength;
    while (end < s.size() && isUrlCharacter(s[end])) ++end;
    for (;;) {
        if (end <= at + prefixLength) return at;
        char16_t last = s[end - 1];
        if (last == '.' || last == ',' || last == ';' || last == ':' || last == '!' || last == '?' || last == '\'') {
            --end;
            continue;
        }
        if (last == ')') {
            int depth = 0;
            for (size_t k = at; k < end; ++k) depth += s[k] == '(' ? 1 : s[k] == ')' ? -1 : 0;
            if (depth < 0) {
                --end;
                continue;
            }
        }
        break;
    }
    return end;
}

}  // namespace

std::optional<DataDetector> DataDetector::create(uint64_t types) {
    if ((types & (kTextCheckingTypeAddress | kTextCheckingTypeLink | kTextCheckingTypePhoneNumber)) == 0)
        return std::nullopt;
    return DataDetector(types);
}

std::vector<TextCheckingResult> DataDetector::matchesInString(const std::string& utf8) const {
    std::vector<TextCheckingResult> out;
    const std::u16string s = utf8ToUtf16(utf8);
    size_t i = 0;
    while (i < s.size()) {
        const bool wordStart = i == 0 || !isAsciiAlnum(s[i - 1]);
        if (wordStart) {
            size_t prefix = startsWithIgnoringCase(s, i, "http://")    ? 7
                            : startsWithIgnoringCase(s, i, "https://") ? 8
                            : startsWithIgnoringCase(s, i, "www.")     ? 4
                                                                       : 0;
            if (prefix) {
                size_t end = linkEnd(s, i, prefix);
                if (end > i) {
                    // The mask decides only whether the link is reported; the scan steps over it
                    // either way.
                    if (types_ & kTextCheckingTypeLink) {
                        std::string text = utf16ToUtf8(s.substr(i, end - i));
                        if (prefix == 4) text = "http://" + text;
                        out.push_back(TextCheckingResult::link(i, end - i, text));
                    }
                    i = end;  // a phone number is never found inside a link
                    continue;
                }
            }
            if ((types_ & kTextCheckingTypePhoneNumber) && (s[i] == '+' || s[i] == '(' || isDigit(s[i]))) {
                size_t end = i, lastDigitEnd = i;
                int digits = 0;
                bool separator = false;
                while (end < s.size()) {
                    char16_t c = s[end];
                    if (isDigit(c)) {
                        ++digits;
                        separator = false;
                        // Separators and parentheses after the last digit stay outside the match:
                        // "555-1234. " yields a range of 8 units, ending after the 4.
                        lastDigitEnd = end + 1;
                    } else if ((c == '+' && end == i) || c == '(' || c == ')') {
                        separator = false;
                    } else if ((c == ' ' || c == '-' || c == '.') && !separator && digits > 0) {
                        separator = true;
                    } else {
                        break;
                    }
                    ++end;
                }
                bool clean = lastDigitEnd >= s.size() || !isAsciiAlnum(s[lastDigitEnd]);
                if (digits >= 7 && digits <= 15 && clean) {
                    TextCheckingResult r;
                    r.type = kTextCheckingTypePhoneNumber;
                    r.location = i;
                    r.length = lastDigitEnd - i;
                    r.phoneNumber = utf16ToUtf8(s.substr(i, lastDigitEnd - i));
                    out.push_back(std::move(r));
                    i = lastDigitEnd;
                    continue;
                }
                // Not a number: skip the digits so none of them starts another match.
                i = std::max(i + 1, lastDigitEnd);
                continue;
            }
        }
        ++i;
    }
    return out;
}

}  // namespace platform
