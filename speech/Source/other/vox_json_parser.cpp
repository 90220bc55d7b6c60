/*
 * Reads JSON by recursive descent: objectWithString resets the state, scanValue picks a scanner
 * from the first character, and the array and object scanners call scanValue again for what they
 * hold. All of them share the text and one cursor, which each scanner leaves just past what it has
 * read. A scanner that returns false has already recorded an error, and the levels above add their
 * own as the failure passes up. The trace therefore runs from the innermost cause to the outermost
 * context.
 */
#include "speech/Source/other/vox_json_parser.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <climits>
#include <cstdint>

#include "platform/foundation/byte_coding.h"
#include "platform/foundation/decimal.h"
#include "platform/foundation/log.h"

// The previous newest error must be linked before the push, while it is still at the back;
// afterwards the new error would point to itself.
void voxJsonBase::addErrorWithCode(int code, const std::string& description) {
    auto error = std::make_shared<VoxJsonError>();
    error->code = code;
    error->description = description;
    if (!errorTrace_.empty()) error->underlying = errorTrace_.back();
    errorTrace_.push_back(std::move(error));
}

// Counts one more open container and refuses it past the limit: with the default of 512 the 513th
// level fails. A limit of 0 or one above 2048 works as 2048. The count goes up even on refusal,
// and only a properly closed container lowers it again.
bool voxJsonBase::enterContainer() {
    const unsigned limit = maxDepth_ == 0 ? kHardDepthLimit : std::min(maxDepth_, kHardDepthLimit);
    if (++depth_ > limit) {
        addErrorWithCode(7, "Nested too deep");
        return false;
    }
    return true;
}

// Lists the oldest error first. The input {"a": gives "11: Unexpected end of string; 3: Object
// value expected for key: a".
std::string voxDescribeErrorTrace(const std::vector<std::shared_ptr<VoxJsonError>>& trace) {
    std::string text;
    for (const auto& e : trace) {
        if (!text.empty()) text += "; ";
        text += std::to_string(e->code) + ": " + e->description;
    }
    return text;
}

std::optional<platform::Value> voxJsonParser::objectWithString(const std::optional<std::string>& text) {
    clearErrorTrace();
    if (!text) {
        addErrorWithCode(12, "Input was 'nil'");
        return std::nullopt;
    }
    text_ = *text;
    c_ = 0;
    // A parse that failed inside containers leaves the count raised, so without this reset the
    // next parse would start with less depth to use.
    depth_ = 0;
    platform::Value value;
    if (!scanValue(value)) return std::nullopt;
    skipSpace();
    // Tested before the kind of value, so "12 x" reports code 10, while "12" alone gets as far as
    // the next test and reports code 4.
    if (!atEnd()) {
        addErrorWithCode(10, "Garbage after JSON");
        return std::nullopt;
    }
    if (!value.isArray() && !value.isDictionary()) {
        addErrorWithCode(4, "Valid fragment, but not JSON");
        return std::nullopt;
    }
    return value;
}

std::optional<platform::Value> voxJsonParser::objectWithString(const std::optional<std::string>& text,
                                                               VoxJsonError* error) {
    auto value = objectWithString(text);
    // Hands over the newest entry, which is the outermost context; the root cause is reached
    // through its chain of underlying errors. On success the caller's error is left untouched.
    if (!value && error && !errorTrace_.empty()) *error = *errorTrace_.back();
    return value;
}

// The cast matters because a byte of UTF-8 text can be negative as a plain char, which isspace
// does not accept.
void voxJsonParser::skipSpace() {
    while (!atEnd() && std::isspace(static_cast<unsigned char>(text_[c_]))) ++c_;
}

// Skips leading space, then decides by one character. Quotes and brackets are stepped over before
// their scanner is called, but a number's first character is left in place because it is part of
// the number.
bool voxJsonParser::scanValue(platform::Value& out) {
    skipSpace();
    if (atEnd()) {
        addErrorWithCode(11, "Unexpected end of string");
        return false;
    }
    char ch = text_[c_];
    // Steps over the first letter, which the switch has already matched, and compares the rest.
    // Text that ends early, such as "tru", simply compares unequal, so no separate length check is
    // needed.
    auto literal = [&](std::string_view rest, platform::Value v, const char* message) {
        ++c_;
        if (text_.compare(c_, rest.size(), rest) != 0) {
            addErrorWithCode(3, message);
            return false;
        }
        c_ += rest.size();
        out = std::move(v);
        return true;
    };
    switch (ch) {
        case '"': {
            ++c_;
            std::string s;
            if (!scanString(s)) return false;
            out = platform::Value(std::move(s));
            return true;
        }
        case '[': ++c_; return scanArray(out);
        case '{': ++c_; return scanObject(out);
        case 't': return literal("rue", platform::Value(true), "Expected 'true'");
        case 'f': return literal("alse", platform::Value(false), "Expected 'false'");
        case 'n': return literal("ull", platform::Value(), "Expected 'null'");
        case '+': addErrorWithCode(2, "Leading + disallowed in number"); return false;
        default: break;
    }
    if (ch == '-' || std::isdigit(static_cast<unsigned char>(ch))) return scanNumber(out);
    addErrorWithCode(3, "Unrecognised leading character");
    return false;
}

// Expects the cursor just past the opening bracket. A closing bracket at the head of the loop ends
// the array, which is also how an empty array is accepted.
bool voxJsonParser::scanArray(platform::Value& out) {
    if (!enterContainer()) return false;
    out = platform::Value::array();
    while (true) {
        skipSpace();
        if (atEnd()) {
            addErrorWithCode(11, "End of input while parsing array");
            return false;
        }
        if (text_[c_] == ']') {
            ++c_;
            --depth_;
            return true;
        }
        platform::Value item;
        if (!scanValue(item)) {
            addErrorWithCode(3, "Expected value while parsing array");
            return false;
        }
        out.append(std::move(item));
        skipSpace();
        if (!atEnd() && text_[c_] == ',') {
            ++c_;
            skipSpace();
            // Has to be caught here: in "[1,]" the head of the loop would take the bracket for a
            // normal end and accept the comma before it.
            if (!atEnd() && text_[c_] == ']') {
                addErrorWithCode(9, "Trailing comma disallowed in array");
                return false;
            }
        }
    }
}

// Follows the same pattern as scanArray, with a quoted key and a colon before each value. When a
// value fails, the error names its key, so nested failures spell out the path to the fault from
// the inside out.
bool voxJsonParser::scanObject(platform::Value& out) {
    if (!enterContainer()) return false;
    out = platform::Value::dictionary();
    while (true) {
        skipSpace();
        if (atEnd()) {
            addErrorWithCode(11, "End of input while parsing object");
            return false;
        }
        if (text_[c_] == '}') {
            ++c_;
            --depth_;
            return true;
        }
        if (text_[c_] != '"') {
            addErrorWithCode(3, "Object key string expected");
            return false;
        }
        // scanString expects the opening quote to be already behind the cursor.
        ++c_;
        std::string key;
        if (!scanString(key)) {
            addErrorWithCode(3, "Object key string expected");
            return false;
        }
        skipSpace();
        if (atEnd() || text_[c_] != ':') {
            addErrorWithCode(3, "Expected ':' separating key and value");
            return false;
        }
        ++c_;
        platform::Value value;
        if (!scanValue(value)) {
            addErrorWithCode(3, "Object value expected for key: " + key);
            return false;
        }
        out.set(key, std::move(value));
        skipSpace();
        if (!atEnd() && text_[c_] == ',') {
            ++c_;
            skipSpace();
            // The same check as for arrays, since the head of the loop would accept the brace
            // after a comma.
            if (!atEnd() && text_[c_] == '}') {
                addErrorWithCode(9, "Trailing comma disallowed in object");
                return false;
            }
        }
    }
}

// Reads exactly four hexadecimal digits, most significant first: "00e9" runs through 0, 0, 14 and
// 14 * 16 + 9 = 233. The length is checked once up front, so the loop needs no end test.
bool voxJsonParser::scanHexQuad(unsigned& out) {
    out = 0;
    if (c_ + 4 > text_.size()) {
        addErrorWithCode(6, "Missing hex quad");
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        char h = text_[c_++];
        int d = platform::hexDigitValue(h);
        if (d < 0) {
            addErrorWithCode(6, "Missing hex digit in quad");
            return false;
        }
        out = out * 16 + (unsigned)d;
    }
    return true;
}

namespace {
// Writes one to four bytes by the size of the code point: the lead byte carries the top bits and
// each following byte six more. 0xE9 becomes C3 A9, and 0x1F600 becomes F0 9F 98 80.
void appendUtf8(std::string& s, uint32_t cp) {
    if (cp < 0x80) {
        s += (char)cp;
    } else if (cp < 0x800) {
        s += (char)(0xC0 | (cp >> 6));
        s += (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += (char)(0xE0 | (cp >> 12));
        s += (char)(0x80 | ((cp >> 6) & 0x3F));
        s += (char)(0x80 | (cp & 0x3F));
    } else {
        s += (char)(0xF0 | (cp >> 18));
        s += (char)(0x80 | ((cp >> 12) & 0x3F));
        s += (char)(0x80 | ((cp >> 6) & 0x3F));
        s += (char)(0x80 | (cp & 0x3F));
    }
}
}  // namespace

// Starts after the opening quote and ends after the closing one. Bytes from 0x80 up are copied as
// they are, without a check that they form valid UTF-8.
bool voxJsonParser::scanString(std::string& out) {
    out.clear();
    while (true) {
        if (atEnd()) {
            addErrorWithCode(11, "Unexpected EOF while parsing string");
            return false;
        }
        // Read as unsigned, because as a signed char the bytes of non-ASCII text would be negative
        // and fail the control character test below.
        unsigned char ch = (unsigned char)text_[c_];
        if (ch == '"') {
            ++c_;
            return true;
        }
        if (ch < 32) {
            addErrorWithCode(5, platform::formatText("Unescaped control character '0x%x'", (unsigned)ch));
            return false;
        }
        if (ch != '\\') {
            out += (char)ch;
            ++c_;
            continue;
        }
        ++c_;
        if (atEnd()) {
            addErrorWithCode(11, "Unexpected EOF while parsing string");
            return false;
        }
        char e = text_[c_++];
        switch (e) {
            case '"':
            case '\\':
            case '/': out += e; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned hi = 0;
                bool ok = scanHexQuad(hi);
                uint32_t cp = hi;
                // A low surrogate may only follow a high one, so meeting it first is an error.
                if (ok && hi >= 0xDC00 && hi <= 0xDFFF) {
                    addErrorWithCode(6, "Invalid high character in surrogate pair");
                    ok = false;
                } else if (ok && hi >= 0xD800 && hi <= 0xDBFF) {
                    if (text_.compare(c_, 2, "\\u") != 0) {
                        addErrorWithCode(6, "Missing low character in surrogate pair");
                        ok = false;
                    } else {
                        c_ += 2;
                        unsigned lo = 0;
                        ok = scanHexQuad(lo);
                        if (ok && (lo < 0xDC00 || lo > 0xDFFE)) {
                            addErrorWithCode(6, "Invalid low surrogate char");
                            ok = false;
                        }
                        // Each half carries ten bits. For D83D and DE00 this is 0x10000 + 0xF400 +
                        // 0x200 = 0x1F600.
                        cp = 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00);
                    }
                }
                if (!ok) {
                    addErrorWithCode(6, "Broken unicode character");
                    return false;
                }
                appendUtf8(out, cp);
                break;
            }
            default:
                addErrorWithCode(8, platform::formatText("Illegal escape sequence '0x%x'", (unsigned)(unsigned char)e));
                return false;
        }
    }
}

// Checks the number's form by hand and only then converts it. The caller has already seen a minus
// or a digit at the cursor, so the first read is within the text.
bool voxJsonParser::scanNumber(platform::Value& out) {
    size_t start = c_;
    bool simple = true;
    if (text_[c_] == '-') {
        ++c_;
        if (atEnd() || !std::isdigit((unsigned char)text_[c_])) {
            addErrorWithCode(2, "No digits after initial minus");
            return false;
        }
    }
    // A zero must stand alone before the point or exponent: "0" and "0.5" pass, "01" does not.
    if (text_[c_] == '0') {
        ++c_;
        if (!atEnd() && std::isdigit((unsigned char)text_[c_])) {
            addErrorWithCode(2, "Leading 0 disallowed in number");
            return false;
        }
    } else {
        while (!atEnd() && std::isdigit((unsigned char)text_[c_])) ++c_;
    }
    if (!atEnd() && text_[c_] == '.') {
        simple = false;
        ++c_;
        if (atEnd() || !std::isdigit((unsigned char)text_[c_])) {
            addErrorWithCode(2, "No digits after decimal point");
            return false;
        }
        while (!atEnd() && std::isdigit((unsigned char)text_[c_])) ++c_;
    }
    if (!atEnd() && (text_[c_] == 'e' || text_[c_] == 'E')) {
        simple = false;
        ++c_;
        if (!atEnd() && (text_[c_] == '+' || text_[c_] == '-')) ++c_;
        if (atEnd() || !std::isdigit((unsigned char)text_[c_])) {
            addErrorWithCode(2, "No digits after exponent");
            return false;
        }
        while (!atEnd() && std::isdigit((unsigned char)text_[c_])) ++c_;
    }
    std::string literal = text_.substr(start, c_ - start);
    if (simple) {
        // strtoll reports overflow through errno but does not clear it on success, so an old value
        // would make a good number look out of range.
        errno = 0;
        char* end = nullptr;
        long long n = std::strtoll(literal.c_str(), &end, 10);
        if (errno == 0 && end && *end == 0) {
            out = platform::Value((int64_t)n);
            return true;
        }
    }
    // Reached by numbers with a point or exponent, even whole ones like "1e5", and by integers
    // that do not fit in 64 bits, such as 9223372036854775808.
    auto decimal = platform::Decimal::parse(literal);
    if (!decimal) {
        addErrorWithCode(2, "Failed creating decimal instance");
        return false;
    }
    out = platform::Value(*decimal);
    return true;
}
