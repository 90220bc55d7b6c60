/*
 * Reads JSON text leniently into platform::Value trees by recursive descent. The byte scanner
 * holds the data and one position, which successful scans move forward; the JSON scanner builds on
 * it, choosing a scan by the first character and recursing for members and elements. setData()
 * comes before any scan, since it converts UTF-16 or UTF-32 to UTF-8 and returns to the beginning.
 * A JSON scan ends in one of three ways: true with a value, true with nothing where no value
 * starts, or false with the position back where the failed construct began.
 */
#include "analytics/stat_json_scanner.h"

#include <charconv>
#include <stdexcept>

#include "platform/foundation/byte_coding.h"
#include "platform/foundation/no_destructor.h"
#include "platform/foundation/text.h"

namespace {

// The codes are those passed to fail(). -14 has no case and gets the default text. -9 and -10
// share a text, so only the code tells a missing delimiter from data that ran out.
const char* messageFor(int code) {
    switch (code) {
        case -1: return "Could not scan dictionary. Dictionary that does not start with '{' character.";
        case -2: return "Could not scan dictionary. Failed to scan a key.";
        case -3: return "Could not scan dictionary. Key was not terminated with a ':' character.";
        case -4: return "Could not scan dictionary. Failed to scan a value.";
        case -5: return "Could not scan dictionary. Key value pairs not delimited with a ',' character.";
        case -6: return "Could not scan dictionary. Dictionary not terminated by a '}' character.";
        case -7: return "Could not scan array. Array not started by a '{' character.";
        case -8: return "Could not scan array. Could not scan a value.";
        case -9:
        case -10: return "Could not scan array. Array not terminated by a ']' character.";
        case -11: return "Could not scan string constant. String not started by a '\"' character.";
        case -12: return "Could not scan string constant. Unicode character could not be decoded.";
        case -13: return "Could not scan string constant. Unknown escape code.";
        case -15: return "Could not scan value. Arrays and dictionaries nested too deep.";
        default: return "Could not scan number constant.";
    }
}

bool isWhite(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The code point at `i` (a stray byte counts as itself) and its length.
char32_t codePointAt(std::string_view s, size_t i, size_t* length) {
    // A character that takes two UTF-16 units is a surrogate pair and is joined back into one code
    // point. The length is at least 1, so loops stepping by it always move on.
    std::string one = platform::characterPrefix(s.substr(i), 1);
    *length = one.empty() ? 1 : one.size();
    std::u16string u = platform::utf8ToUtf16(one);
    if (u.size() == 2) return 0x10000 + ((u[0] - 0xD800) << 10) + (u[1] - 0xDC00);
    return u.empty() ? static_cast<unsigned char>(s[i]) : u[0];
}

void appendCodePoint(std::string& out, char32_t cp) {
    // A lone surrogate has no UTF-8 form and becomes U+FFFD. Above 0xFFFF the code point is split
    // in two: 0x1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give 0xD83D and whose lower
    // ten bits 0x200 give 0xDE00.
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    std::u16string u;
    if (cp >= 0x10000) {
        u.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
        u.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
        u.push_back(static_cast<char16_t>(cp));
    }
    out += platform::utf16ToUtf8(u);
}

std::optional<std::string> utf32ToUtf8(std::string_view bytes, bool littleEndian) {
    std::string out;
    // Only whole groups of four bytes are read; up to three bytes left at the end are dropped. A
    // single value past 0x10FFFF fails the whole conversion.
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        auto b = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(bytes[i + k])); };
        char32_t cp =
            littleEndian ? b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24 : b(3) | b(2) << 8 | b(1) << 16 | b(0) << 24;
        if (cp > 0x10FFFF) return std::nullopt;
        appendCodePoint(out, cp);
    }
    return out;
}

}  // namespace

const std::set<char32_t>& statLinebreaksCharacterSet() {
    // Never destroyed, so the reference handed out stays good even while other statics are torn
    // down at exit.
    static const platform::NoDestructor<std::set<char32_t>> set(
        std::set<char32_t>{0x0A, 0x0C, 0x0D, 0x85, 0x2028, 0x2029});
    return *set;
}

// ---- byte scanner

StatDataScanner::StatDataScanner()
    : doubleCharacters_{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'e', 'E', '-', '.'} {}

StatDataScanner StatDataScanner::scannerWithData(std::string data) {
    StatDataScanner s;
    s.setData(std::move(data));
    return s;
}

// No data counts as empty data, and new data always starts from position 0.
void StatDataScanner::setData(std::optional<std::string> data) {
    data_ = data ? std::move(*data) : std::string();
    current_ = 0;
}

unsigned char StatDataScanner::scanCharacter() {
    // 0 may also be a zero byte of the data; only isAtEnd() tells the two apart.
    if (isAtEnd()) return 0;
    return static_cast<unsigned char>(data_[current_++]);
}

bool StatDataScanner::scanCharacter(unsigned char c) {
    if (isAtEnd() || static_cast<unsigned char>(data_[current_]) != c) return false;
    ++current_;
    return true;
}

// A null text is refused before it could become a string_view, which needs a valid pointer.
bool StatDataScanner::scanUTF8String(const char* text, std::string* out) { return text && scanString(text, out); }

bool StatDataScanner::scanString(std::string_view text, std::string* out) {
    // With fewer bytes left than the text has, the piece is shorter and so differs; the end needs
    // no check of its own. An empty text matches and moves nothing.
    if (std::string_view(data_).substr(current_).substr(0, text.size()) != text) return false;
    current_ += text.size();
    if (out) *out = std::string(text);
    return true;
}

// Steps by whole characters, so a multi-byte one is tested as one code point. An empty run is
// false and leaves the output untouched.
bool StatDataScanner::scanCharactersFromSet(const std::set<char32_t>& set, std::string* out) {
    size_t start = current_;
    while (!isAtEnd()) {
        size_t len = 0;
        if (!set.count(codePointAt(data_, current_, &len))) break;
        current_ += len;
    }
    if (current_ == start) return false;
    if (out) *out = data_.substr(start, current_ - start);
    return true;
}

// Running into the end of the data is success as long as something was passed; already standing on
// a member of the set is false.
bool StatDataScanner::scanUpToCharactersFromSet(const std::set<char32_t>& set, std::string* out) {
    size_t start = current_;
    while (!isAtEnd()) {
        size_t len = 0;
        if (set.count(codePointAt(data_, current_, &len))) break;
        current_ += len;
    }
    if (current_ == start) return false;
    if (out) *out = data_.substr(start, current_ - start);
    return true;
}

// Unlike the scan up to a set, this needs its target: without it the result is false and the
// position stays. A match right at the position is true with an empty piece.
bool StatDataScanner::scanUpToString(std::string_view text, std::string* out) {
    size_t found = data_.find(text, current_);
    if (found == std::string::npos) return false;
    if (out) *out = data_.substr(current_, found - current_);
    current_ = found;
    return true;
}

// Takes the whole run of bytes that can occur in a number, then reads only its valid beginning:
// "1.5.2" moves five bytes on and gives 1.5, a bare "-" moves one and gives 0.
bool StatDataScanner::scanNumber(double* out) {
    size_t start = current_;
    while (!isAtEnd()) {
        unsigned char c = currentCharacter();
        // A sign belongs to an exponent too ("1e+5").
        bool exponentSign = c == '+' && current_ > start && (data_[current_ - 1] == 'e' || data_[current_ - 1] == 'E');
        if (!doubleCharacters_.count(c) && !exponentSign) break;
        ++current_;
    }
    if (current_ == start) return false;
    double value = 0;
    // Lenient: the longest prefix that reads as a number, else 0.
    std::from_chars(data_.data() + start, data_.data() + current_, value);
    if (out) *out = value;
    return true;
}

void StatDataScanner::skipWhitespace() {
    while (!isAtEnd() && isWhite(currentCharacter())) ++current_;
}

bool StatDataScanner::scanCStyleComment(std::string* out) {
    if (!scanString("/*")) return false;
    std::string text;
    if (!scanUpToString("*/", &text))
        throw std::runtime_error("Started to scan a C style comment but it wasn't terminated.");
    if (text.find("/*") != std::string::npos) throw std::runtime_error("C style comments should not be nested.");
    if (!scanString("*/")) throw std::runtime_error("C style comment did not end correctly.");
    if (out) *out = text;
    return true;
}

bool StatDataScanner::scanCPlusPlusStyleComment(std::string* out) {
    if (!scanString("//")) return false;
    std::string text;
    // Both results are ignored, as the comment may be empty or end with the data. The second call
    // takes the whole run of line breaks, so blank lines after the comment go too.
    scanUpToCharactersFromSet(statLinebreaksCharacterSet(), &text);
    scanCharactersFromSet(statLinebreaksCharacterSet());
    if (out) *out = text;
    return true;
}

// ---- JSON scanner

void StatJSONScanner::setData(std::optional<std::string> data) {
    // JSON begins with ASCII characters, so the zeros among the first four bytes show the
    // encoding: 7B 00 22 00 is {" in UTF-16LE, 7B 00 00 00 is { in UTF-32LE, and the big-endian
    // forms have their zeros first. Data under four bytes, or whose conversion fails, is scanned
    // as it came.
    if (data && data->size() > 3) {
        const std::string& d = *data;
        auto z = [&](size_t i) { return d[i] == 0; };
        std::optional<std::string> converted;
        if (!z(0) && z(1) && z(3)) {
            converted = !z(2) ? platform::decode(d, platform::Encoding::UTF16LE) : utf32ToUtf8(d, true);
        } else if (z(0) && z(2) && !z(3)) {
            converted = !z(1) ? platform::decode(d, platform::Encoding::UTF16BE) : utf32ToUtf8(d, false);
        }
        if (converted) data = std::move(converted);
    }
    StatDataScanner::setData(std::move(data));
}

bool StatJSONScanner::fail(size_t start, int code, StatJSONError* error) {
    // Containers pass a null error to the scans inside them, so the caller sees the outermost
    // code: {"a":[1 2]} fails with -9 in the array but is reported as -4 by the dictionary.
    current_ = start;
    if (error) *error = {kStatJSONScannerErrorDomain, code, messageFor(code)};
    return false;
}

bool StatJSONScanner::scanJSONObject(std::optional<platform::Value>* out, StatJSONError* error) {
    skipWhitespace();
    out->reset();
    unsigned char c = currentCharacter();
    // The end of the data is success without a value; the containers test for it themselves and
    // turn it into their own error.
    if (isAtEnd()) return true;
    switch (c) {
        case '{': return scanJSONDictionary(out, error);
        case '[': return scanJSONArray(out, error);
        case '"':
        case '\'': return scanJSONStringConstant(out, error);
        case 't':
            // A misspelt word is no error here: nothing is produced and the position stays. In
            // [tru] the array then finds neither ',' nor ']' and fails with -9.
            if (scanString("true")) *out = platform::Value(true);
            return true;
        case 'f':
            if (scanString("false")) *out = platform::Value(false);
            return true;
        case 'n':
            // This is a present value holding null, unlike the empty optional that means no value
            // was found.
            if (scanString("null")) *out = platform::Value();
            return true;
        default:
            if (c == '-' || (c >= '0' && c <= '9')) return scanJSONNumberConstant(out, error);
            return true;
    }
}

// Counts one level of nesting while it lives.
class StatJSONScanner::Nesting {
public:
    explicit Nesting(int& depth) : depth_(depth) { ++depth_; }
    // Runs on every return, failures included, so the depth is back at its old count when the
    // container's scan ends. Copying is deleted because a copy would count down twice.
    ~Nesting() { --depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

private:
    int& depth_;
};

bool StatJSONScanner::scanJSONDictionary(std::optional<platform::Value>* out, StatJSONError* error) {
    size_t start = current_;
    // Tested before going a level deeper, which bounds the recursion, and so the call stack,
    // whatever the data holds. Any other first character passes on to the -1 below.
    if (currentCharacter() == '{' && depth_ >= kStatJSONMaxNesting) return fail(start, -15, error);
    Nesting nesting(depth_);
    if (!scanCharacter('{')) return fail(start, -1, error);
    auto dict = platform::Value::dictionary();
    while (currentCharacter() != '}') {
        skipWhitespace();
        // Needed for "{ }", where the blank hides the brace from the loop's condition.
        if (currentCharacter() == '}') break;
        std::optional<platform::Value> key;
        if (!scanJSONStringConstant(&key, nullptr) || !key) return fail(start, -2, error);
        skipWhitespace();
        if (!scanCharacter(':')) return fail(start, -3, error);
        std::optional<platform::Value> value;
        if (!scanJSONObject(&value, nullptr)) return fail(start, -4, error);
        // A value that starts nothing removes the key, so {"a":1,"a":} ends up without "a". A null
        // literal is a present value and is set.
        if (value)
            dict.set(key->asString(), *value);
        else
            dict.remove(key->asString());
        skipWhitespace();
        if (isAtEnd()) return fail(start, -6, error);
        // A comma just before the closing brace is accepted: {"a":1,} reads like {"a":1}.
        if (scanCharacter(',')) {
            skipWhitespace();
            if (currentCharacter() == '}') break;
        } else if (currentCharacter() == '}') {
            break;
        } else {
            return fail(start, -5, error);
        }
        if (isAtEnd()) return fail(start, -6, error);
    }
    if (!scanCharacter('}')) return fail(start, -6, error);
    *out = dict;
    return true;
}

bool StatJSONScanner::scanJSONArray(std::optional<platform::Value>* out, StatJSONError* error) {
    size_t start = current_;
    // Shares depth_ with the dictionaries, so mixed nesting counts against one limit.
    if (currentCharacter() == '[' && depth_ >= kStatJSONMaxNesting) return fail(start, -15, error);
    Nesting nesting(depth_);
    if (!scanCharacter('[')) return fail(start, -7, error);
    auto array = platform::Value::array();
    skipWhitespace();
    while (currentCharacter() != ']') {
        if (isAtEnd()) return fail(start, -10, error);
        std::optional<platform::Value> value;
        if (!scanJSONObject(&value, nullptr)) return fail(start, -8, error);
        // An element that starts nothing adds nothing.
        if (value) array.append(*value);
        skipWhitespace();
        // Each pass takes a comma, stands at ']' or fails, which ends the loop even when the
        // element moved nothing. [1,,2] gives two elements and [1,] gives one.
        bool comma = scanCharacter(',');
        skipWhitespace();
        if (isAtEnd()) return fail(start, -10, error);
        if (!comma && currentCharacter() != ']') return fail(start, -9, error);
    }
    skipWhitespace();
    if (!scanCharacter(']')) return fail(start, -10, error);
    *out = array;
    return true;
}

// Bytes are copied as they stand, raw line breaks included. Stopping at two ASCII characters
// cannot cut a UTF-8 sequence, whose bytes are all 0x80 or above.
bool StatJSONScanner::scanNotQuoteCharactersIntoString(std::string* out) {
    size_t start = current_;
    while (!isAtEnd() && currentCharacter() != '"' && currentCharacter() != '\\') ++current_;
    if (current_ == start) return false;
    if (out) *out = data_.substr(start, current_ - start);
    return true;
}

bool StatJSONScanner::scanJSONStringConstant(std::optional<platform::Value>* out, StatJSONError* error) {
    skipWhitespace();
    size_t start = current_;
    if (!scanCharacter('"')) return fail(start, -11, error);
    std::string text;
    // Holds a high surrogate until the next escape can supply its low half. Whatever else follows,
    // be it plain text, another escape or the closing quote, makes it U+FFFD through flushHigh().
    char32_t pendingHigh = 0;
    auto flushHigh = [&] {
        if (pendingHigh) appendCodePoint(text, 0xFFFD);
        pendingHigh = 0;
    };
    for (;;) {
        if (isAtEnd()) return fail(start, -11, error);
        if (scanCharacter('"')) break;
        std::string run;
        if (scanNotQuoteCharactersIntoString(&run)) {
            flushHigh();
            text += run;
            continue;
        }
        // An empty run here means the byte is neither the end nor a quote, so it must be the
        // backslash.
        scanCharacter('\\');
        if (isAtEnd()) return fail(start, -13, error);
        unsigned char e = scanCharacter();
        if (e != 'u') flushHigh();
        switch (e) {
            case '"':
            case '/':
            case '\\': text += static_cast<char>(e); break;
            case 'b': text += '\b'; break;
            case 'f': text += '\f'; break;
            case 'n': text += '\n'; break;
            case 'r': text += '\r'; break;
            case 't': text += '\t'; break;
            case 'u': {
                char32_t unit = 0;
                for (int k = 0; k < 4; ++k) {
                    int h = platform::hexDigitValue(static_cast<char>(currentCharacter()));
                    if (isAtEnd() || h < 0) return fail(start, -12, error);
                    ++current_;
                    unit = unit * 16 + static_cast<char32_t>(h);
                }
                if (unit >= 0xDC00 && unit <= 0xDFFF && pendingHigh) {
                    appendCodePoint(text, 0x10000 + ((pendingHigh - 0xD800) << 10) + (unit - 0xDC00));
                    pendingHigh = 0;
                } else {
                    // A second high surrogate settles the earlier one as U+FFFD and then waits
                    // itself; a low one without a partner becomes U+FFFD in appendCodePoint().
                    flushHigh();
                    if (unit >= 0xD800 && unit <= 0xDBFF)
                        pendingHigh = unit;
                    else
                        appendCodePoint(text, unit);
                }
                break;
            }
            default:
                // Without strict codes an unknown escape stands for its own character, so \q reads
                // as q.
                if (strictEscapeCodes_) return fail(start, -13, error);
                appendCodePoint(text, e);
        }
    }
    flushHigh();
    *out = platform::Value(std::move(text));
    return true;
}

bool StatJSONScanner::scanJSONNumberConstant(std::optional<platform::Value>* out, StatJSONError* error) {
    size_t start = current_;
    double value = 0;
    if (!scanNumber(&value)) return fail(start, -14, error);
    *out = platform::Value(value);
    return true;
}

// ---- deserializer

namespace {

using ScanFn = bool (StatJSONScanner::*)(std::optional<platform::Value>*, StatJSONError*);

// Missing or empty data is the deserializer's own error. An empty result does not imply that the
// error was filled in: scanJSONObject on nothing but whitespace succeeds without a value. Text
// after the first value is not looked at, so {} x gives an empty dictionary.
std::optional<platform::Value> run(std::optional<std::string> data, StatJSONError* error, ScanFn scan) {
    if (!data || data->empty()) {
        if (error) *error = {kStatJSONDeserializerErrorDomain, -1, ""};
        return std::nullopt;
    }
    StatJSONScanner scanner;
    scanner.setData(std::move(data));
    std::optional<platform::Value> value;
    if (!(scanner.*scan)(&value, error)) return std::nullopt;
    return value;
}

}  // namespace

std::optional<platform::Value> StatJSONDeserializer::deserialize(std::optional<std::string> data,
                                                                 StatJSONError* error) const {
    return run(std::move(data), error, &StatJSONScanner::scanJSONObject);
}

// The first byte must be the brace: this scan does not skip leading whitespace as deserialize()
// does, and fails with -1 on it.
std::optional<platform::Value> StatJSONDeserializer::deserializeAsDictionary(std::optional<std::string> data,
                                                                             StatJSONError* error) const {
    return run(std::move(data), error, &StatJSONScanner::scanJSONDictionary);
}

// Likewise expects '[' as the first byte, else -7.
std::optional<platform::Value> StatJSONDeserializer::deserializeAsArray(std::optional<std::string> data,
                                                                        StatJSONError* error) const {
    return run(std::move(data), error, &StatJSONScanner::scanJSONArray);
}

// Despite the name, the result can be any JSON value, so a caller that needs a dictionary has to
// check the type.
std::optional<platform::Value> dictionaryWithJSONData(std::optional<std::string> data, StatJSONError* error) {
    return StatJSONDeserializer().deserialize(std::move(data), error);
}
