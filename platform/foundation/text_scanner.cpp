/*
 * Scans a text from front to back. The constructor turns the UTF-8 into UTF-16, so location_
 * counts UTF-16 units, and results are turned back into UTF-8. The scan methods move location_
 * past what they accept and return false when it did not move, leaving out untouched.
 */
#include "platform/foundation/text_scanner.h"

#include "platform/foundation/text.h"

namespace platform {

namespace {

// The code point at `i` (a lone surrogate counts as itself) and its length in units.
char32_t codePointAt(const std::u16string& s, size_t i, size_t* units) {
    char16_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
        *units = 2;
        return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (s[i + 1] - 0xDC00);
    }
    *units = 1;
    return c;
}

}  // namespace

TextScanner::TextScanner(std::string_view utf8) : text_(utf8ToUtf16(utf8)) {}

std::string TextScanner::string() const { return utf8Range(0, text_.size()); }

std::string TextScanner::substringFromIndex(size_t from) const { return utf8Range(from, text_.size()); }

std::string TextScanner::utf8Range(size_t from, size_t to) const {
    // Also protects substr, which throws when from is past the end.
    if (from >= to || from >= text_.size()) return {};
    return utf16ToUtf8(std::u16string_view(text_).substr(from, to - from));
}

bool TextScanner::scanString(std::string_view utf8, std::string* out) {
    std::u16string wanted = utf8ToUtf16(utf8);
    // An empty wanted text fails instead of matching without progress, which could keep a caller's
    // loop running forever.
    if (wanted.empty() || text_.compare(location_, wanted.size(), wanted) != 0) return false;
    location_ += wanted.size();
    if (out) *out = std::string(utf8);
    return true;
}

bool TextScanner::scanUpToString(std::string_view utf8, std::string* out) {
    std::u16string wanted = utf8ToUtf16(utf8);
    size_t start = location_;
    // When the text does not occur, or is empty, the scan runs to the end and still succeeds if it
    // passed anything.
    size_t found = wanted.empty() ? std::u16string::npos : text_.find(wanted, location_);
    location_ = found == std::u16string::npos ? text_.size() : found;
    if (location_ == start) return false;
    if (out) *out = utf8Range(start, location_);
    return true;
}

bool TextScanner::scanCharactersFromSet(const std::set<char32_t>& set, std::string* out) {
    size_t start = location_;
    while (!isAtEnd()) {
        size_t units = 0;
        if (!set.count(codePointAt(text_, location_, &units))) break;
        // Moves by whole characters, so a surrogate pair is never split.
        location_ += units;
    }
    if (location_ == start) return false;
    if (out) *out = utf8Range(start, location_);
    return true;
}

bool TextScanner::scanUpToCharactersFromSet(const std::set<char32_t>& set, std::string* out) {
    size_t start = location_;
    while (!isAtEnd()) {
        size_t units = 0;
        if (set.count(codePointAt(text_, location_, &units))) break;
        location_ += units;
    }
    if (location_ == start) return false;
    if (out) *out = utf8Range(start, location_);
    return true;
}

}  // namespace platform
