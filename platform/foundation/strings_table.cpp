/*
 * Parses text of the form key = value; into a string table, with comments and quoted or bare
 * tokens. parseStringTable() first brings the input to UTF-8 without a byte order mark, then hands
 * it to a Parser that walks it once from front to back. The parser's methods share one position,
 * and each leaves it just past what it consumed. The first failure ends the parse, and its message
 * names a line, so failing code first moves the position to the place to blame.
 */
#include "platform/foundation/strings_table.h"

#include "platform/foundation/byte_coding.h"
#include "platform/foundation/text.h"

namespace platform {
namespace {

bool isUnquotedChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '$' || c == ':' || c == '/' || c == '-';
}

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    // An entry is either key = value; or just key; which makes the key its own value. Empty input
    // gives an empty table, not an error.
    std::optional<StringTable> table() {
        StringTable entries;
        for (;;) {
            if (!skipSpaceAndComments()) return std::nullopt;
            if (atEnd()) return entries;
            std::optional<std::string> key = token("key");
            if (!key) return std::nullopt;
            const size_t keyEnd = pos_;
            if (!skipSpaceAndComments()) return std::nullopt;
            std::string value;
            if (peek() == ';') {
                // Copied, not moved, because the key itself is still needed for the insertion
                // below.
                value = *key;
            } else {
                if (peek() != '=') {
                    pos_ = keyEnd;
                    return fail("expected '=' or ';' after the key");
                }
                ++pos_;
                if (!skipSpaceAndComments()) return std::nullopt;
                std::optional<std::string> parsed = token("value");
                if (!parsed) return std::nullopt;
                value = std::move(*parsed);
                const size_t valueEnd = pos_;
                if (!skipSpaceAndComments()) return std::nullopt;
                // A missing ';' is missed where the entry ends, not on the
                // line of whatever follows it (or past the last line).
                if (peek() != ';') {
                    pos_ = valueEnd;
                    return fail("expected ';' after the entry");
                }
            }
            if (peek() != ';') return fail("expected ';' after the entry");
            ++pos_;
            // A repeated key replaces the earlier value: a = 1; a = 2; leaves 2.
            entries.insert_or_assign(std::move(*key), std::move(value));
        }
    }

    const std::string& error() const { return error_; }

private:
    bool atEnd() const { return pos_ >= text_.size(); }
    char peek() const { return atEnd() ? '\0' : text_[pos_]; }

    // Keeps the first message and counts the line from the newlines before pos_, starting at 1.
    // Returning nullopt lets callers of either optional type write return fail(...).
    std::nullopt_t fail(const std::string& why) {
        if (error_.empty()) {
            int line = 1;
            for (size_t i = 0; i < pos_ && i < text_.size(); ++i) line += text_[i] == '\n';
            error_ = "line " + std::to_string(line) + ": " + why;
        }
        return std::nullopt;
    }

    // False means an unclosed block comment, with the error already set; reaching the end of the
    // text is true.
    bool skipSpaceAndComments() {
        while (!atEnd()) {
            char c = text_[pos_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++pos_;
            } else if (text_.substr(pos_, 2) == "//") {
                size_t end = text_.find('\n', pos_);
                pos_ = end == std::string_view::npos ? text_.size() : end + 1;
            } else if (text_.substr(pos_, 2) == "/*") {
                size_t end = text_.find("*/", pos_ + 2);
                if (end == std::string_view::npos) {
                    fail("comment never closed");
                    return false;
                }
                pos_ = end + 2;
            } else {
                return true;
            }
        }
        return true;
    }

    std::optional<std::string> token(const char* what) {
        if (peek() == '"') return quoted();
        size_t start = pos_;
        while (!atEnd() && isUnquotedChar(text_[pos_])) ++pos_;
        if (pos_ == start) return fail(std::string("expected a ") + what);
        return std::string(text_.substr(start, pos_ - start));
    }

    std::optional<std::string> quoted() {
        size_t openedAt = pos_;
        ++pos_;  // the opening quote
        std::string out;
        // \Ud83d\Ude00 gives two units that together make U+1F600; converted one at a time,
        // neither half is a character.
        std::u16string units;  // \U escapes in a row, joined so that surrogate pairs combine
        auto flushUnits = [&] {
            if (!units.empty()) out += utf16ToUtf8(units);
            units.clear();
        };
        while (!atEnd()) {
            char c = text_[pos_++];
            if (c == '"') {
                flushUnits();
                return out;
            }
            // Bytes are copied as they are, line ends included. UTF-8 sequences pass through
            // whole, as none of their bytes can equal a quote or a backslash.
            if (c != '\\') {
                flushUnits();
                out += c;
                continue;
            }
            if (atEnd()) break;
            char e = text_[pos_++];
            if (e == 'U' || e == 'u') {
                int unit = 0;
                for (int i = 0; i < 4; ++i) {
                    int digit = atEnd() ? -1 : hexDigitValue(text_[pos_]);
                    if (digit < 0) return fail("\\U needs four hexadecimal digits");
                    // For \U0041 the value goes 0, 0, 4, 65, which is 'A'. Four digits reach at
                    // most 0xffff, so the cast below loses nothing.
                    unit = unit * 16 + digit;
                    ++pos_;
                }
                units += static_cast<char16_t>(unit);
                continue;
            }
            // Pending units go out first, or they would land behind the character this escape
            // adds.
            flushUnits();
            switch (e) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'a': out += '\a'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'v': out += '\v'; break;
                case '0':
                case '1':
                case '2':
                case '3':
                case '4':
                case '5':
                case '6':
                case '7': {
                    int code = e - '0';
                    // Takes at most two more digits: \101 goes 1, 8, 65 and gives 'A', and a digit
                    // after that is ordinary text. \377 is 255 and passes; \400 is 256 and fails.
                    for (int i = 0; i < 2 && !atEnd() && text_[pos_] >= '0' && text_[pos_] <= '7'; ++i) {
                        code = code * 8 + (text_[pos_++] - '0');
                    }
                    if (code > 0xff) return fail("octal escape beyond \\377");
                    // An octal escape names a character, not a byte: keep the text UTF-8.
                    units += static_cast<char16_t>(code);
                    // Converted at once, so \351, which is 233, becomes the two bytes of U+00E9.
                    flushUnits();
                    break;
                }
                default: out += e; break;  // \" \\ \' and any other character stand for themselves
            }
        }
        // Reports the line of the opening quote; the scan itself has run to the end of the text.
        pos_ = openedAt;
        return fail("quoted text never closed");
    }

    std::string_view text_;
    size_t pos_ = 0;
    std::string error_;
};

}  // namespace

std::optional<StringTable> parseStringTable(std::string_view bytes, std::string* error) {
    std::string text;
    if (bytes.size() >= 2 &&
        ((bytes[0] == '\xff' && bytes[1] == '\xfe') || (bytes[0] == '\xfe' && bytes[1] == '\xff'))) {
        // The mark is passed along with the text, since it tells the byte order.
        std::optional<std::string> decoded = decode(bytes, Encoding::UTF16);
        if (!decoded) {
            if (error) *error = "invalid UTF-16";
            return std::nullopt;
        }
        text = std::move(*decoded);
        if (text.compare(0, 3, "\xef\xbb\xbf") == 0) text.erase(0, 3);  // in case the decoder kept the mark
    } else {
        // Left in place, the mark would fail as "expected a key", because its bytes can't start a
        // token.
        if (bytes.substr(0, 3) == "\xef\xbb\xbf") bytes.remove_prefix(3);
        if (!isValidUtf8(bytes)) {
            if (error) *error = "invalid UTF-8";
            return std::nullopt;
        }
        text = std::string(bytes);
    }
    // The parser keeps a view, so text has to outlive it.
    Parser parser(text);
    std::optional<StringTable> table = parser.table();
    if (!table) {
        if (error) *error = parser.error();
        return std::nullopt;
    }
    // Success clears a message left from an earlier call; the pointer may be null throughout.
    if (error) error->clear();
    return table;
}

}  // namespace platform
