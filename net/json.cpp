/*
 * Turns JSON text into Value trees and Value trees back into text. The parser is a recursive
 * descent over the caller's bytes between c_ and end_: a scan function consumes what it
 * recognises, or adds an error and returns false, and its callers add their own errors on the way
 * out. The writer recurses over a Value in the same manner, appending to one string. Both take the
 * error trace and the nesting count from JsonBase, and both start a run by clearing the trace and
 * setting the depth to zero. The codec at the end holds one parser and one writer and takes over
 * the trace of whichever failed; the free functions build a fresh one for each call and log the
 * failure.
 */
#include "net/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/foundation/byte_coding.h"
#include "platform/foundation/log.h"

using platform::Value;

namespace {

// The range 0x09 to 0x0D also takes in vertical tab and form feed, so they pass between tokens
// like the four blanks of the JSON grammar.
bool isJsonSpace(unsigned char b) { return b == ' ' || (b >= 0x09 && b <= 0x0D); }

// The first byte at or after p that ends a run of plain ASCII string content:
// a quote, a backslash, a control byte or the lead of a UTF-8 sequence (which
// is then checked on its own). Sixteen bytes at a time where the input allows.
const char* findStringStop(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    // A full sixteen bytes must remain, or the load would read past the end; a shorter tail is
    // left to the byte loop below.
    while (end - p >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Signed, so bytes of 0x80 and above count as below the space too.
        const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)),
                                           _mm_cmplt_epi8(chunk, space));
        // Bit i of the mask stands for byte i, so the lowest set bit is the first stop. Stops at
        // bytes 3 and 7 give 0x88, whose trailing zero count is 3.
        const int mask = _mm_movemask_epi8(stops);
        if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    // Handles the tail, or the whole input without SSE2. The tests must pick the same stops as the
    // vector version, or results would depend on where a byte falls in its block of sixteen.
    while (p < end) {
        const auto b = static_cast<unsigned char>(*p);
        if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') return p;
        ++p;
    }
    // Without a stop the result is end itself, which must not be dereferenced.
    return end;
}

std::string hex(unsigned v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

// Length of the valid UTF-8 sequence at p (within n bytes), 0 when invalid.
std::size_t utf8SequenceLength(const unsigned char* p, std::size_t n) {
    // Reads the first byte before looking at n, so the caller must pass at least one byte.
    unsigned char b = p[0];
    if (b < 0x80) return 1;
    std::size_t len;
    std::uint32_t cp;
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, so they are no leads here, and
    // two-byte sequences need no overlong check further down.
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        cp = b & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the input is invalid, and the continuation bytes may be
    // read only after this check.
    if (n < len) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Refuses overlong forms and values past Unicode's end: E0 80 80 decodes to 0, below 0x800,
    // and F4 90 80 80 to 0x110000, above 0x10FFFF.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
    // Surrogate halves are not characters in UTF-8; ED A0 80 would decode to 0xD800.
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    return len;
}

// Past the run of valid multi-byte sequences at p; p itself when the first is
// invalid. Three-byte sequences (all of Chinese text) are checked in place.
const char* skipUtf8Sequences(const char* p, const char* end) {
    while (p < end) {
        const auto* u = reinterpret_cast<const unsigned char*>(p);
        const unsigned char b = u[0];
        // ASCII ends the run, so that the caller goes back to the faster search for the next stop.
        if (b < 0x80) break;
        if ((b & 0xF0) == 0xE0 && end - p >= 3 && (u[1] & 0xC0) == 0x80 && (u[2] & 0xC0) == 0x80 &&
            (b != 0xE0 || u[1] >= 0xA0) && (b != 0xED || u[1] < 0xA0)) {
            p += 3;  // not overlong, not a surrogate
            continue;
        }
        // Sequences of other lengths come here, and so do three-byte ones that failed the quick
        // test; for those the full check gives 0 again.
        std::size_t len = utf8SequenceLength(u, static_cast<std::size_t>(end - p));
        // An invalid sequence after valid ones still counts as progress. The caller comes back to
        // it in its next round, gets the same pointer and reports it then.
        if (len == 0) break;
        p += len;
    }
    return p;
}

// Expects a code point that is not a surrogate, which scanUnicodeChar sees to. U+20AC takes the
// three-byte branch and becomes E2 82 AC. Zero is appended as a real zero byte, so the text may
// contain one.
void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Key order of sorted output: by UTF-16 unit, as the keys' own comparison
// orders them (differs from byte order only above U+FFFF).
std::u16string utf16(std::string_view s) {
    std::u16string out;
    auto p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t len = utf8SequenceLength(p + i, s.size() - i);
        if (len == 0) {
            // An invalid byte stands as U+FFFD and the loop moves on by one, so any key can be
            // compared, even one that appendString will refuse afterwards.
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // The shift leaves just the payload bits of the lead byte: 0x1F for a length of 2, 0x0F
        // for 3 and 0x07 for 4.
        std::uint32_t cp = len == 1 ? p[i] : (p[i] & (0x7F >> len));
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, which splits into D83D and DE00. It therefore sorts before
            // U+FF5E, although its UTF-8 bytes sort after.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

// Serves only the writer's message for an unsupported value, so the types that are always written
// need no name here.
const char* typeName(Value::Type t) {
    switch (t) {
        case Value::Type::Data: return "Data";
        case Value::Type::Date: return "Date";
        case Value::Type::Double: return "Double";
        default: return "Value";
    }
}

}  // namespace

// Lists the errors in the order they were added, the innermost cause first. An empty trace gives
// "()".
std::string describeJsonErrorTrace(const JsonErrorTrace& trace) {
    std::string out = "(";
    for (std::size_t i = 0; i < trace.size(); ++i) {
        if (i) out += ", ";
        out += "Error Domain=" + trace[i]->domain + " Code=" + std::to_string(trace[i]->code) + " \"" +
               trace[i]->description + "\"";
    }
    return out + ")";
}

// ---- base ----

void JsonBase::addErrorWithCode(unsigned code, std::string description) {
    // The previous last error is fetched before the new one is pushed, and the new one is linked
    // to it. The last entry of the trace thus leads back to the first cause.
    platform::NetErrorPtr previous = errorTrace_.empty() ? nullptr : errorTrace_.back();
    errorTrace_.push_back(platform::NetError::make(JsonErrorDomain, code, std::move(description), previous));
}

// Counts the level before testing it: with a limit of 2, "[[[" fails at the third bracket, when
// depth_ is 3. A refused level is not taken back; that does no harm, because a failure ends the
// run and the next run resets depth_.
bool JsonBase::enterContainer() {
    ++depth_;
    // A limit of 0 means the hard limit rather than none, and a larger setting is cut down to it,
    // since every level costs a round of recursion on the call stack.
    unsigned limit = maxDepth_ == 0 ? kHardDepthLimit : std::min(maxDepth_, kHardDepthLimit);
    if (depth_ > limit) {
        addErrorWithCode(JsonNestedTooDeep, "Nested too deep");
        return false;
    }
    return true;
}

// ---- parser ----

std::optional<Value> JsonParser::objectWithString(std::optional<std::string_view> text) {
    auto v = fragmentWithString(text);
    if (!v) return std::nullopt;
    // The text was parsed in full before a scalar is refused, so broken text is reported as
    // broken, and only a valid scalar such as 42 gets this error.
    if (!v->isDictionary() && !v->isArray()) {
        addErrorWithCode(JsonNotAContainer, "Valid fragment, but not JSON");
        return std::nullopt;
    }
    return v;
}

std::optional<Value> JsonParser::fragmentWithString(std::optional<std::string_view> text) {
    clearErrorTrace();
    // An absent text differs from an empty one: the empty one goes on to scanValue and fails there
    // with an unexpected end.
    if (!text) {
        addErrorWithCode(JsonNoInput, "Input was 'nil'");
        return std::nullopt;
    }
    depth_ = 0;
    c_ = text->data();
    // A zero byte ends the input even when the view is longer; anything behind it is neither
    // parsed nor reported as garbage.
    const void* nul = std::memchr(c_, 0, text->size());
    end_ = nul ? static_cast<const char*>(nul) : c_ + text->size();
    Value v;
    bool ok = scanValue(v);
    // Only blanks may follow the value, so "1 2" is refused although its first number was read.
    if (ok && !scanIsAtEnd()) {
        addErrorWithCode(JsonGarbageAfterValue, "Garbage after JSON");
        ok = false;
    }
    c_ = end_ = nullptr;  // the text is the caller's; keep no pointer into it
    // A failure leaves the containers it was building on the stacks.
    itemLevels_.clear();
    memberLevels_.clear();
    // Swapping with an empty string gives back the memory that one very long escaped string took;
    // clear() alone would keep the capacity.
    if (scratch_.capacity() > kKeptScratch) std::string().swap(scratch_);
    if (!ok) return std::nullopt;
    return v;
}

inline void JsonParser::skipWhitespace() {
    while (c_ < end_ && isJsonSpace(static_cast<unsigned char>(*c_))) ++c_;
}

bool JsonParser::scanIsAtEnd() {
    skipWhitespace();
    return atEnd();
}

bool JsonParser::scanValue(Value& out) {
    skipWhitespace();
    if (atEnd()) {
        addErrorWithCode(JsonUnexpectedEnd, "Unexpected end of string");
        return false;
    }
    // The lead byte is consumed here, so the scanRestOf functions start just behind it.
    char lead = *c_++;
    switch (lead) {
        case '"': {
            std::string_view s;
            if (!scanRestOfString(s)) return false;
            out = Value(s);
            return true;
        }
        case '{': return scanRestOfDictionary(out);
        case '[': return scanRestOfArray(out);
        case 't': return scanRestOfTrue(out);
        case 'f': return scanRestOfFalse(out);
        case 'n': return scanRestOfNull(out);
        case '+': addErrorWithCode(JsonMalformedNumber, "Leading + disallowed in number"); return false;
        default:
            if (lead == '-' || (lead >= '0' && lead <= '9')) {
                // scanDecimal checks the sign and the leading zero itself, so it has to see the
                // first character again.
                --c_;
                return scanNumber(out);
            }
            addErrorWithCode(JsonUnexpectedText, "Unrecognised leading character");
            return false;
    }
}

namespace {
// The length is compared first, so that memcmp stays inside the input. The cursor moves only on a
// match. What follows the word is not looked at: for a top-level "truex" the end check in
// fragmentWithString finds the x.
bool matchRest(const char*& c, const char* end, std::string_view rest) {
    if (static_cast<std::size_t>(end - c) < rest.size() || std::memcmp(c, rest.data(), rest.size()) != 0) return false;
    c += rest.size();
    return true;
}
}  // namespace

bool JsonParser::scanRestOfTrue(Value& out) {
    if (!matchRest(c_, end_, "rue")) {
        addErrorWithCode(JsonUnexpectedText, "Expected 'true'");
        return false;
    }
    out = Value(true);
    return true;
}

bool JsonParser::scanRestOfFalse(Value& out) {
    if (!matchRest(c_, end_, "alse")) {
        addErrorWithCode(JsonUnexpectedText, "Expected 'false'");
        return false;
    }
    out = Value(false);
    return true;
}

bool JsonParser::scanRestOfNull(Value& out) {
    if (!matchRest(c_, end_, "ull")) {
        addErrorWithCode(JsonUnexpectedText, "Expected 'null'");
        return false;
    }
    out = Value();
    return true;
}

// Elements are gathered in a list kept for each depth, which becomes the
// array itself when it closes; the next list at that depth starts with room
// for as many, since siblings (the rows of a reply) are mostly alike. So an
// array is neither grown element by element nor copied once it is read.
bool JsonParser::scanRestOfArray(Value& out) {
    if (!enterContainer()) return false;
    // Taken once, since depth_ rises and falls again while nested containers are read.
    const unsigned level = depth_;
    // Depth counts from 1, so slot 0 stays unused. A nested array may grow this outer vector and
    // move its lists, which is why the code indexes itemLevels_[level] afresh each time and keeps
    // no reference to it.
    if (itemLevels_.size() <= level) itemLevels_.resize(level + 1);
    while (true) {
        if (atEnd()) {
            addErrorWithCode(JsonUnexpectedEnd, "End of input while parsing array");
            return false;
        }
        skipWhitespace();
        // Tested before an element is expected, which is what lets "[]" through.
        if (peek() == ']') {
            ++c_;
            leaveContainer();
            // The list leaves its slot before the array is built, and the slot gets a new empty
            // list. After a row of 12 elements the next row at this depth starts with room for 12.
            std::vector<Value> list = std::move(itemLevels_[level]);
            itemLevels_[level] = std::vector<Value>();
            itemLevels_[level].reserve(list.size());
            out = Value::array(std::move(list));
            return true;
        }
        // Strings and numbers, most of a reply, are made in their place on the stack.
        const unsigned char lead = peek();
        // The digit test further down needs one comparison: a character below '0' wraps round to a
        // large byte, '/' for example to 255, and so fails the test against 9.
        bool ok;
        if (lead == '"') {
            ++c_;
            std::string_view text;
            ok = scanRestOfString(text);
            if (ok) itemLevels_[level].emplace_back(text);
        } else if (lead == '-' || static_cast<unsigned char>(lead - '0') <= 9) {
            platform::Decimal number;
            ok = scanDecimal(number);
            if (ok) itemLevels_[level].emplace_back(number);
        } else {
            // The element is built in a local first, since reading a nested array may move the
            // lists.
            Value item;
            ok = scanValue(item);
            if (ok) itemLevels_[level].push_back(std::move(item));
        }
        // The inner scan has already added its own error, and this one adds the context: "[1,x]"
        // gives "Unrecognised leading character", then "Expected value while parsing array".
        if (!ok) {
            addErrorWithCode(JsonUnexpectedText, "Expected value while parsing array");
            return false;
        }
        skipWhitespace();
        if (peek() == ',') {
            ++c_;
            skipWhitespace();
            // Has to be caught here, right after the comma; at the top of the loop the bracket
            // would pass as a normal close and "[1,]" would be accepted.
            if (peek() == ']') {
                addErrorWithCode(JsonTrailingComma, "Trailing comma disallowed in array");
                return false;
            }
        }
    }
}

// Members likewise; a key given twice is settled once, when the object closes.
bool JsonParser::scanRestOfDictionary(Value& out) {
    if (!enterContainer()) return false;
    // Arrays and objects share one depth count but keep separate stacks, so a level of
    // memberLevels_ is filled only where that depth is an object.
    const unsigned level = depth_;
    if (memberLevels_.size() <= level) memberLevels_.resize(level + 1);
    while (true) {
        if (atEnd()) {
            addErrorWithCode(JsonUnexpectedEnd, "End of input while parsing object");
            return false;
        }
        skipWhitespace();
        if (peek() == '}') {
            ++c_;
            leaveContainer();
            std::vector<Value::Entry> entries = std::move(memberLevels_[level]);
            memberLevels_[level] = std::vector<Value::Entry>();
            memberLevels_[level].reserve(entries.size());
            out = Value::dictionary(std::move(entries));
            return true;
        }
        std::string_view key;
        // The comma operator steps over the quote only if there is one; otherwise scanRestOfString
        // is not called and key stays empty.
        if (peek() != '"' || (++c_, !scanRestOfString(key))) {
            addErrorWithCode(JsonUnexpectedText, "Object key string expected");
            return false;
        }
        // The key leaves the scratch text before the value may reuse it.
        std::string name(key);
        skipWhitespace();
        if (peek() != ':') {
            addErrorWithCode(JsonUnexpectedText, "Expected ':' separating key and value");
            return false;
        }
        ++c_;
        skipWhitespace();
        const unsigned char lead = peek();
        bool ok;
        if (lead == '"') {
            ++c_;
            std::string_view text;
            ok = scanRestOfString(text);
            // The name is moved away only after its value has been read, so on failure it is still
            // whole for the error message below.
            if (ok) memberLevels_[level].emplace_back(std::move(name), text);
        } else if (lead == '-' || static_cast<unsigned char>(lead - '0') <= 9) {
            platform::Decimal number;
            ok = scanDecimal(number);
            if (ok) memberLevels_[level].emplace_back(std::move(name), number);
        } else {
            Value member;
            ok = scanValue(member);
            if (ok) memberLevels_[level].emplace_back(std::move(name), std::move(member));
        }
        // For {"a":} the trace holds "Unrecognised leading character" and then "Object value
        // expected for key: a".
        if (!ok) {
            addErrorWithCode(JsonUnexpectedText, "Object value expected for key: " + name);
            return false;
        }
        skipWhitespace();
        if (peek() == ',') {
            ++c_;
            skipWhitespace();
            // As in arrays, a brace straight after a comma would otherwise close the object at the
            // top of the loop.
            if (peek() == '}') {
                addErrorWithCode(JsonTrailingComma, "Trailing comma disallowed in object");
                return false;
            }
        }
    }
}

// A string without escapes is handed out as a view of the input; one with
// escapes is put together in the parser's scratch text. Either view lasts
// until the next string is scanned.
bool JsonParser::scanRestOfString(std::string_view& out) {
    const char* start = c_;
    // Start of the plain bytes not yet copied to the scratch text. It matters only once an escape
    // has been seen; until then the string is the stretch from start to the cursor.
    const char* runStart = c_;
    bool escaped = false;
    while (true) {
        c_ = findStringStop(c_, end_);
        const unsigned char b = peek();
        if (b >= 0x80) {
            const char* next = skipUtf8Sequences(c_, end_);
            // No progress means that the very first sequence is invalid. Without this test the
            // loop would stop at the same byte for ever.
            if (next == c_) {
                addErrorWithCode(JsonBadUnicodeEscape, "Broken unicode character");
                return false;
            }
            c_ = next;
            continue;
        }
        if (b == '"') {
            if (escaped) {
                // Adds the run behind the last escape. For a\nb the scratch text holds "a" after
                // the backslash is met, then gains the newline, and here the "b".
                scratch_.append(runStart, c_);
                out = scratch_;
            } else {
                out = std::string_view(start, static_cast<std::size_t>(c_ - start));
            }
            ++c_;
            return true;
        }
        if (b == '\\') {
            if (!escaped) {
                // The first escape overwrites whatever an earlier string left in the scratch text,
                // so it needs no clearing at the start of a string.
                scratch_.assign(start, c_);
                escaped = true;
            } else {
                scratch_.append(runStart, c_);
            }
            ++c_;
            unsigned char e = peek();
            // At the end of the input the cursor stays put and e is 0, so text that stops right
            // after a backslash is reported as the illegal escape 0x0.
            if (!atEnd()) ++c_;
            switch (e) {
                case '"': scratch_.push_back('"'); break;
                case '\\': scratch_.push_back('\\'); break;
                case '/': scratch_.push_back('/'); break;
                case 'b': scratch_.push_back('\b'); break;
                case 'f': scratch_.push_back('\f'); break;
                case 'n': scratch_.push_back('\n'); break;
                case 'r': scratch_.push_back('\r'); break;
                case 't': scratch_.push_back('\t'); break;
                case 'u':
                    if (!scanUnicodeChar(scratch_)) {
                        addErrorWithCode(JsonBadUnicodeEscape, "Broken unicode character");
                        return false;
                    }
                    break;
                default: {
                    // A high byte shows sign-extended to 16 bits, as the original wording did.
                    unsigned shown = static_cast<std::uint16_t>(static_cast<std::int16_t>(static_cast<signed char>(e)));
                    addErrorWithCode(JsonIllegalEscape, "Illegal escape sequence '" + hex(shown) + "'");
                    return false;
                }
            }
            // Input that ends straight after a complete escape gets this error; a string cut off
            // in plain text falls through to the control character error instead.
            if (atEnd()) {
                addErrorWithCode(JsonUnexpectedEnd, "Unexpected EOF while parsing string");
                return false;
            }
            // The next run starts behind the escape, so the escape's own characters are never
            // copied.
            runStart = c_;
            continue;
        }
        // A control byte, or the end of the input (shown as 0).
        addErrorWithCode(JsonControlCharacter, "Unescaped control character '" + hex(b) + "'");
        return false;
    }
}

// Reads four digits, the highest first: "0041" gives 0x41. At the end of the input the digit test
// fails without moving the cursor. After a failure out holds a partial value and must not be used.
bool JsonParser::scanHexQuad(unsigned& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
        unsigned char b = peek();
        if (!atEnd()) ++c_;
        const int d = platform::hexDigitValue(static_cast<char>(b));
        if (d < 0) {
            addErrorWithCode(JsonBadUnicodeEscape, "Missing hex digit in quad");
            return false;
        }
        out = (out << 4) | static_cast<unsigned>(d);
    }
    return true;
}

bool JsonParser::scanUnicodeChar(std::string& out) {
    unsigned hi;
    if (!scanHexQuad(hi)) {
        addErrorWithCode(JsonBadUnicodeEscape, "Missing hex quad");
        return false;
    }
    // Anything outside D800 to DFFF is a whole character by itself.
    if (hi < 0xD800 || hi >= 0xE000) {
        appendUtf8(out, hi);
        return true;
    }
    // A low half cannot come first; it is valid only behind a high one.
    if (hi >= 0xDC00) {
        addErrorWithCode(JsonBadUnicodeEscape, "Invalid high character in surrogate pair");
        return false;
    }
    unsigned lo;
    // The steps run from left to right and stop at the first mismatch, so lo is set whenever the
    // code goes on below.
    if (peek() != '\\' || (++c_, peek() != 'u') || (++c_, !scanHexQuad(lo))) {
        addErrorWithCode(JsonBadUnicodeEscape, "Missing low character in surrogate pair");
        return false;
    }
    if (lo < 0xDC00 || lo > 0xDFFF) {
        addErrorWithCode(JsonBadUnicodeEscape, "Invalid low surrogate char");
        return false;
    }
    // Each half carries ten bits: D83D and DE00 give 0x10000 + 0x3D * 0x400 + 0x200, which is
    // 0x1F600.
    appendUtf8(out, 0x10000 + (hi - 0xD800) * 0x400 + (lo - 0xDC00));
    return true;
}

// The grammar is checked while the significand is gathered in 64 bits; only
// a literal of more than 19 significant digits goes through the general
// decimal reader.
bool JsonParser::scanNumber(Value& out) {
    platform::Decimal number;
    if (!scanDecimal(number)) return false;
    out = Value(number);
    return true;
}

bool JsonParser::scanDecimal(platform::Decimal& out) {
    // Kept so that the whole literal can be handed to the general reader if the digits do not fit.
    const char* start = c_;
    const bool negative = peek() == '-';
    if (negative) ++c_;
    // Checks the bound before reading, so a number that ends the input is simply finished.
    auto digit = [&] { return c_ < end_ && static_cast<unsigned char>(*c_ - '0') <= 9; };
    std::uint64_t significand = 0;
    int kept = 0;       // significant digits in `significand`
    long exponent = 0;  // power of ten applied to it
    bool fits = true;
    auto take = [&](bool fraction) {
        const unsigned d = static_cast<unsigned char>(*c_++ - '0');
        // Zeros before the first significant digit use up none of the 19 places, but in a fraction
        // they still shift the exponent: 0.05 becomes 5 with exponent -2.
        if (kept == 0 && d == 0) {
            if (fraction) --exponent;
        } else if (kept < 19) {
            // Nineteen digits stay below 10^19 and so fit in 64 bits; a twentieth might not.
            significand = significand * 10 + d;
            ++kept;
            if (fraction) --exponent;
        } else {
            // From here on significand and exponent are incomplete. The remaining digits are still
            // consumed to check the grammar, but the value comes from the literal's text.
            fits = false;
        }
    };
    if (peek() == '0') {
        ++c_;
        // A zero must stand alone before the point or exponent: "0" and "0.5" pass, "01" does not.
        if (digit()) {
            addErrorWithCode(JsonMalformedNumber, "Leading 0 disallowed in number");
            return false;
        }
    } else if (!digit()) {
        // The callers come here only on a minus or a digit, so a missing digit at this place
        // always follows a minus.
        addErrorWithCode(JsonMalformedNumber, "No digits after initial minus");
        return false;
    } else {
        while (digit()) take(false);
    }
    if (peek() == '.') {
        ++c_;
        if (!digit()) {
            addErrorWithCode(JsonMalformedNumber, "No digits after decimal point");
            return false;
        }
        while (digit()) take(true);
    }
    if (peek() == 'e' || peek() == 'E') {
        ++c_;
        bool exponentNegative = false;
        if (peek() == '+' || peek() == '-') exponentNegative = *c_++ == '-';
        if (!digit()) {
            addErrorWithCode(JsonMalformedNumber, "No digits after exponent");
            return false;
        }
        long e = 0;
        while (digit()) {
            const int d = *c_++ - '0';
            // Stops growing once it has reached a million, so a long run of exponent digits cannot
            // overflow it, while the digits are still consumed. The value stays below ten million.
            if (e < 1000000) e = e * 10 + d;
        }
        // Joins the written exponent with the shift from the fraction: 1.5e3 has significand 15
        // and exponent -1, which becomes 2, so 15 * 10^2.
        exponent += exponentNegative ? -e : e;
    }
    std::optional<platform::Decimal> d =
        fits ? platform::Decimal::fromSignificand(negative, significand, exponent)
             : platform::Decimal::parse(std::string_view(start, static_cast<std::size_t>(c_ - start)));
    // The literal is well formed at this point; the decimal type could not hold its value.
    if (!d) {
        addErrorWithCode(JsonMalformedNumber, "Failed creating decimal instance");
        return false;
    }
    out = *d;
    return true;
}

// ---- writer ----

std::optional<std::string> JsonWriter::stringWithObject(const Value& value) {
    if (value.isDictionary() || value.isArray()) return stringWithFragment(value);
    // Cleared here as well, since this path does not reach stringWithFragment, and errors of an
    // earlier run would otherwise stay in the trace.
    clearErrorTrace();
    addErrorWithCode(JsonNotAContainer, "Not valid type for JSON");
    return std::nullopt;
}

std::optional<std::string> JsonWriter::stringWithFragment(const Value& value) {
    clearErrorTrace();
    depth_ = 0;
    std::string out;
    out.reserve(128);
    // Text written before a failure is dropped with the local string, so a caller never gets half
    // a document.
    if (!appendValue(value, out)) return std::nullopt;
    return out;
}

void JsonWriter::appendIndent(std::string& out) const {
    out.push_back('\n');
    // Two blanks for each open container; the caller must therefore set the depth before it asks
    // for an indent.
    out.append(2 * static_cast<std::size_t>(depth_), ' ');
}

bool JsonWriter::appendValue(const Value& value, std::string& out) {
    switch (value.type()) {
        case Value::Type::Dictionary: return appendDictionary(value, out);
        case Value::Type::Array: return appendArray(value, out);
        case Value::Type::String: return appendString(value.asString(), out, "string");
        case Value::Type::Boolean: out += value.boolValue() ? "true" : "false"; return true;
        case Value::Type::Integer: {
            // The longest 64-bit integer, -9223372036854775808, takes 20 characters, so the
            // conversion cannot run out of room. It writes no terminator, hence the append up to
            // res.ptr.
            char buf[24];
            auto res = std::to_chars(buf, buf + sizeof buf, value.longLongValue());
            out.append(buf, res.ptr);
            return true;
        }
        case Value::Type::Decimal: value.asDecimal()->appendTo(out); return true;
        case Value::Type::Double: {
            // Not-a-number and infinities have no JSON form. Every finite
            // double has one: plain digits where the decimal type holds it,
            // else (1e300, 5e-324) the shortest exponent form that gives the
            // same double back, though the parser's exact decimals cannot hold it.
            const double number = value.doubleValue();
            // Leaves the switch for the unsupported value error below, where the type is named as
            // Double.
            if (!std::isfinite(number)) break;
            if (auto d = platform::Decimal::fromDouble(number)) {
                d->appendTo(out);
                return true;
            }
            // The shortest form that reads back as the same double takes at most 24 characters, as
            // in -2.2250738585072014e-308.
            char buf[32];
            auto res = std::to_chars(buf, buf + sizeof buf, number);
            out.append(buf, res.ptr);
            return true;
        }
        case Value::Type::Null: out += "null"; return true;
        default: break;
    }
    addErrorWithCode(JsonUnsupportedValue,
                     std::string("JSON serialisation not supported for ") + typeName(value.type()));
    return false;
}

bool JsonWriter::appendArray(const Value& value, std::string& out) {
    if (!enterContainer()) return false;
    out.push_back('[');
    bool first = true;
    for (const Value& item : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        if (humanReadable_) appendIndent(out);
        // Returns without leaving the container: depth_ is then too high, but the whole run fails
        // and the next one resets it.
        if (!appendValue(item, out)) return false;
    }
    // Comes before the closing indent, so that the bracket lines up with the line that opened it.
    // An empty array gets no indent and stays "[]" in readable output too.
    leaveContainer();
    if (humanReadable_ && !first) appendIndent(out);
    out.push_back(']');
    return true;
}

bool JsonWriter::appendDictionary(const Value& value, std::string& out) {
    if (!enterContainer()) return false;
    out.push_back('{');
    const char* separator = humanReadable_ ? " : " : ":";
    auto entries = value.entries();
    // Points at the elements of entries, which must stay unchanged until the loop below has
    // finished.
    std::vector<const Value::Entry*> sorted;
    if (sortKeys_) {
        for (const auto& e : entries) sorted.push_back(&e);
        // Stable, so keys that compare equal, such as two that differ only in invalid bytes, keep
        // the order they had in the dictionary.
        std::stable_sort(sorted.begin(), sorted.end(), [](const Value::Entry* a, const Value::Entry* b) {
            return utf16(a->first) < utf16(b->first);
        });
    }
    bool first = true;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Value::Entry& m = sortKeys_ ? *sorted[i] : entries[i];
        if (!first) out.push_back(',');
        first = false;
        if (humanReadable_) appendIndent(out);
        // Adds no further error on failure, since appendString already says that the fault is in
        // an object key.
        if (!appendString(m.first, out, "object key")) return false;
        out += separator;
        if (!appendValue(m.second, out)) {
            // Each enclosing object adds its key, so for a nested value the trace spells out the
            // path from the inside to the outside.
            addErrorWithCode(JsonUnsupportedValue, "Unsupported value for key " + m.first + " in object");
            return false;
        }
    }
    leaveContainer();
    if (humanReadable_ && !first) appendIndent(out);
    out.push_back('}');
    return true;
}

// Plain runs are copied whole; bytes that need an escape are escaped, and
// every multi-byte sequence is checked, since text that is not UTF-8 would
// give output that no JSON reader (ours included) takes back.
bool JsonWriter::appendString(std::string_view text, std::string& out, const char* what) {
    out.push_back('"');
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* run = begin;
    const char* p = begin;
    while (true) {
        p = findStringStop(p, end);
        // Only the real end stops the loop; what lies before it has been checked, but its last run
        // is not yet copied.
        if (p == end) break;
        const auto b = static_cast<unsigned char>(*p);
        if (b >= 0x80) {
            std::size_t len =
                utf8SequenceLength(reinterpret_cast<const unsigned char*>(p), static_cast<std::size_t>(end - p));
            if (len == 0) {
                // The offset counts bytes from the start of this text, not of the output.
                addErrorWithCode(JsonUnsupportedValue,
                                 std::string("Invalid UTF-8 in ") + what + " at byte " + std::to_string(p - begin));
                return false;
            }
            // A valid sequence stays part of the current run and is copied with it, unescaped.
            p += len;
            continue;
        }
        // Copies the plain bytes before the special one, then starts the next run behind it, so
        // the byte itself appears only in escaped form.
        out.append(run, p);
        run = ++p;
        switch (b) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default: {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", b);
                out += buf;
            }
        }
    }
    // Text that needed no escape is copied here in a single piece.
    out.append(run, end);
    out.push_back('"');
    return true;
}

// ---- facade ----

JsonCodec::JsonCodec() { setMaxDepth(512); }

// Keeps parser and writer at the same limit, so both refuse nesting at the same depth.
void JsonCodec::setMaxDepth(unsigned depth) {
    maxDepth_ = depth;
    parser_.setMaxDepth(depth);
    writer_.setMaxDepth(depth);
}

std::optional<Value> JsonCodec::objectWithString(std::optional<std::string_view> text) {
    auto v = parser_.objectWithString(text);
    // The trace is replaced only on failure. After a success it still shows the last failure, so
    // callers must go by the returned value.
    if (!v) errorTrace_ = parser_.errorTrace();
    return v;
}

std::optional<Value> JsonCodec::objectWithString(std::optional<std::string_view> text, bool allowScalar,
                                                 platform::NetErrorPtr* error) {
    auto v = allowScalar ? parser_.fragmentWithString(text) : parser_.objectWithString(text);
    if (!v) {
        errorTrace_ = parser_.errorTrace();
        // Hands out the last error, the outermost context, which is linked to the earlier ones. On
        // success *error is left as it was.
        if (error && !errorTrace_.empty()) *error = errorTrace_.back();
    }
    return v;
}

std::optional<std::string> JsonCodec::stringWithObject(const Value& value) {
    auto s = writer_.stringWithObject(value);
    // Parser and writer share this one trace, so a failed write replaces the errors of an earlier
    // failed parse.
    if (!s) errorTrace_ = writer_.errorTrace();
    return s;
}

std::optional<std::string> JsonCodec::stringWithObject(const Value& value, bool allowScalar,
                                                       platform::NetErrorPtr* error) {
    // With allowScalar a bare string, number, boolean or null may be the whole text; without it
    // only an object or an array may.
    auto s = allowScalar ? writer_.stringWithFragment(value) : writer_.stringWithObject(value);
    if (!s) {
        errorTrace_ = writer_.errorTrace();
        if (error && !errorTrace_.empty()) *error = errorTrace_.back();
    }
    return s;
}

// ---- one-call helpers ----

std::optional<Value> JSONValue(std::optional<std::string_view> text) {
    // Local to the call, so nothing is shared between callers, and the trace is gone once it has
    // been logged. The codec's depth setting does not apply here.
    JsonParser parser;
    auto v = parser.objectWithString(text);
    if (!v) platform::logWarning("-JSONValue failed. Error trace is: " + describeJsonErrorTrace(parser.errorTrace()));
    return v;
}

std::optional<Value> JSONFragmentValue(std::optional<std::string_view> text) {
    JsonParser parser;
    // Takes scalars as well, so a text holding just 42 succeeds here and fails in JSONValue.
    auto v = parser.fragmentWithString(text);
    if (!v) {
        platform::logWarning("-JSONFragmentValue failed. Error trace is: " +
                             describeJsonErrorTrace(parser.errorTrace()));
    }
    return v;
}

std::optional<std::string> JSONRepresentation(const Value& value) {
    JsonWriter writer;
    // Refuses a scalar at the top level before anything is written; JSONFragment accepts it.
    auto s = writer.stringWithObject(value);
    if (!s) {
        platform::logWarning("-JSONRepresentation failed. Error trace is: " +
                             describeJsonErrorTrace(writer.errorTrace()));
    }
    return s;
}

std::optional<std::string> JSONFragment(const Value& value) {
    JsonWriter writer;
    auto s = writer.stringWithFragment(value);
    if (!s)
        platform::logWarning("-JSONFragment failed. Error trace is: " + describeJsonErrorTrace(writer.errorTrace()));
    return s;
}
