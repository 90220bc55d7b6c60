#pragma once
// The reading side of the analytics JSON component: a byte scanner over UTF-8
// data, the JSON grammar on top of it and the deserializer entry points.
// Nothing in the application reads JSON through it; it completes the
// component. Every test at the end of the data fails instead of reading past
// it, so unterminated strings, arrays and dictionaries fail.
//
// Numbers are read without the locale ("1e+5" included) and always become
// doubles; a \u escape pair of a high and a low surrogate is one character,
// and a lone surrogate becomes U+FFFD.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

inline constexpr const char* kStatJSONScannerErrorDomain = "StatJSONScannerErrorDomain";
inline constexpr const char* kStatJSONDeserializerErrorDomain = "StatJSONDeserializerErrorDomain";
// Arrays and dictionaries nest at most this deep; deeper data fails (code -15
// where it is found, the enclosing constructs' own codes above it) instead of
// exhausting the stack.
inline constexpr int kStatJSONMaxNesting = 512;

struct StatJSONError {
    std::string domain;
    int code = 0;
    std::string message;
};

// U+000A, U+000C, U+000D, U+0085, U+2028, U+2029.
const std::set<char32_t>& statLinebreaksCharacterSet();

class StatDataScanner {
public:
    StatDataScanner();
    static StatDataScanner scannerWithData(std::string data);
    virtual ~StatDataScanner() = default;

    virtual void setData(std::optional<std::string> data);
    const std::string& data() const { return data_; }

    size_t scanLocation() const { return current_; }
    void setScanLocation(size_t location) { current_ = location < data_.size() ? location : data_.size(); }
    bool isAtEnd() const { return current_ >= data_.size(); }

    // 0 at the end.
    unsigned char currentCharacter() const { return isAtEnd() ? 0 : static_cast<unsigned char>(data_[current_]); }
    unsigned char scanCharacter();
    bool scanCharacter(unsigned char c);
    bool scanUTF8String(const char* text, std::string* out = nullptr);
    bool scanString(std::string_view text, std::string* out = nullptr);
    bool scanCharactersFromSet(const std::set<char32_t>& set, std::string* out = nullptr);
    bool scanUpToCharactersFromSet(const std::set<char32_t>& set, std::string* out = nullptr);
    bool scanUpToString(std::string_view text, std::string* out = nullptr);
    bool scanNumber(double* out);
    void skipWhitespace();
    std::string remainingString() const { return data_.substr(current_); }
    // Throw std::runtime_error with the component's messages for a comment
    // that is not terminated, nested or badly ended.
    bool scanCStyleComment(std::string* out = nullptr);
    bool scanCPlusPlusStyleComment(std::string* out = nullptr);

protected:
    std::string data_;
    size_t current_ = 0;
    std::set<char32_t> doubleCharacters_;
};

class StatJSONScanner : public StatDataScanner {
public:
    // UTF-16 and UTF-32 data without a byte-order mark (recognised by its zero
    // bytes) is converted to UTF-8 first.
    void setData(std::optional<std::string> data) override;
    bool strictEscapeCodes() const { return strictEscapeCodes_; }

    // Each answers false and restores the scan position on failure. A success
    // may come without a value (a byte that starts nothing): `out` is then empty.
    bool scanJSONObject(std::optional<platform::Value>* out, StatJSONError* error = nullptr);
    bool scanJSONDictionary(std::optional<platform::Value>* out, StatJSONError* error = nullptr);
    bool scanJSONArray(std::optional<platform::Value>* out, StatJSONError* error = nullptr);
    bool scanJSONStringConstant(std::optional<platform::Value>* out, StatJSONError* error = nullptr);
    bool scanJSONNumberConstant(std::optional<platform::Value>* out, StatJSONError* error = nullptr);
    bool scanNotQuoteCharactersIntoString(std::string* out);

private:
    class Nesting;
    bool fail(size_t start, int code, StatJSONError* error);
    bool strictEscapeCodes_ = false;
    int depth_ = 0;  // arrays and dictionaries open around the scan position
};

class StatJSONDeserializer {
public:
    static StatJSONDeserializer deserializer() { return {}; }
    std::optional<platform::Value> deserialize(std::optional<std::string> data, StatJSONError* error = nullptr) const;
    std::optional<platform::Value> deserializeAsDictionary(std::optional<std::string> data,
                                                           StatJSONError* error = nullptr) const;
    std::optional<platform::Value> deserializeAsArray(std::optional<std::string> data,
                                                      StatJSONError* error = nullptr) const;
};

// Whatever value the data holds.
std::optional<platform::Value> dictionaryWithJSONData(std::optional<std::string> data, StatJSONError* error = nullptr);
