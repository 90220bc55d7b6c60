#pragma once
// A scanner over a text, as the platform's text scanner: the text is held as
// UTF-16 code units and the scan location counts them. Scanning skips no
// characters of its own: what is scanned is exactly what stands at the
// location. Not thread-safe; one scanner per thread.

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

namespace platform {

class TextScanner {
public:
    explicit TextScanner(std::string_view utf8);

    // The whole text, as UTF-8.
    std::string string() const;
    size_t length() const { return text_.size(); }
    size_t scanLocation() const { return location_; }
    // Clamped to the text's length.
    void setScanLocation(size_t location) { location_ = location < text_.size() ? location : text_.size(); }
    bool isAtEnd() const { return location_ >= text_.size(); }
    // The code unit at `index` (0 past the end).
    char16_t characterAtIndex(size_t index) const { return index < text_.size() ? text_[index] : 0; }
    // The text from `from` on, as UTF-8.
    std::string substringFromIndex(size_t from) const;

    // Each advances past what it scanned and answers whether it scanned anything.
    bool scanString(std::string_view utf8, std::string* out = nullptr);
    // Up to (not past) the first occurrence of the text, or to the end when there is none.
    bool scanUpToString(std::string_view utf8, std::string* out = nullptr);
    bool scanCharactersFromSet(const std::set<char32_t>& set, std::string* out = nullptr);
    bool scanUpToCharactersFromSet(const std::set<char32_t>& set, std::string* out = nullptr);

private:
    std::string utf8Range(size_t from, size_t to) const;
    std::u16string text_;
    size_t location_ = 0;
};

}  // namespace platform
