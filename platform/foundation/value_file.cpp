/*
 * Turns a Value tree into a self-checking byte string and back, and opens stores kept on disk in
 * that form. encodeValueFile() lets encode() walk the tree and then closes the payload with a
 * trailer computed over it. decodeValueFile() works from the outside in: header, trailer, length
 * and checksum are settled before a Reader parses the payload. The Reader moves forward through
 * the text and keeps the first error it meets. openValueStore() adds the file handling and sets a
 * refused file aside.
 */
#include "platform/foundation/value_file.h"

#include "platform/foundation/files.h"
#include "platform/foundation/log.h"

#include <charconv>
#include <cstdint>
#include <cstdio>

namespace platform {
namespace {

// The outermost value has depth 0, so a value inside 200 containers is still read and one inside
// 201 is refused. This bounds the stack that Reader::value() uses.
constexpr int kMaxDepth = 200;  // deeper nesting is refused rather than recursed into

// The result is stored in files, so another order of steps or other constants would make existing
// files fail their checksum. Bytes are taken as unsigned: a negative char would spread its sign
// over the upper bits of the hash.
uint64_t fnv1a(std::string_view bytes) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Hex digits carry the double exactly and do not depend on the locale. to_chars writes no 0x
// prefix and hexDouble() expects none: 0.5 becomes 1p-1.
std::string hexFloat(double value) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::hex);
    return std::string(buffer, result.ptr);
}

// topLevel is true for the outermost call alone and changes nothing but newlines. A nested
// dictionary holding the integer 1 under the key a becomes O1{S1:aI1;}; at the top a newline
// stands before S and before the closing brace.
void encode(const Value& value, std::string& out, bool topLevel) {
    switch (value.type()) {
        case Value::Type::Null: out += 'N'; break;
        case Value::Type::Boolean: out += value.boolValue() ? 'T' : 'F'; break;
        case Value::Type::Integer: out += 'I' + std::to_string(value.longLongValue()) + ';'; break;
        case Value::Type::Double: out += 'R' + hexFloat(value.doubleValue()) + ';'; break;
        case Value::Type::Decimal: {
            const Decimal& decimal = *value.asDecimal();
            out += 'M';
            // Zero is written without a sign, even if the decimal counts as negative.
            if (decimal.isNegative() && !decimal.isZero()) out += '-';
            out += decimal.significandDigits() + 'e' + std::to_string(decimal.exponent()) + ';';
            break;
        }
        case Value::Type::Date: out += 'D' + hexFloat(value.asDate()->timeIntervalSince1970()) + ';'; break;
        // The length in bytes stands in front, so the text needs no escaping and may itself hold
        // semicolons, brackets or newlines.
        case Value::Type::String: out += 'S' + std::to_string(value.asString().size()) + ':' + value.asString(); break;
        case Value::Type::Data: {
            const Bytes& bytes = value.asData();
            out += 'B' + std::to_string(bytes.size()) + ':';
            out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            break;
        }
        case Value::Type::Array:
            out += 'A' + std::to_string(value.size()) + '[';
            for (const Value& item : value.items()) encode(item, out, false);
            out += ']';
            break;
        case Value::Type::Dictionary:
            out += 'O' + std::to_string(value.size()) + '{';
            for (const auto& [key, item] : value.entries()) {
                if (topLevel) out += '\n';
                out += 'S' + std::to_string(key.size()) + ':' + key;
                encode(item, out, false);
            }
            if (topLevel && !value.empty()) out += '\n';
            out += '}';
            break;
    }
}

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Reads one value and leaves pos_ just behind it; containers call back in with depth + 1. A
    // failure makes each enclosing level return at once, so a half-read container is never handed
    // out.
    std::optional<Value> value(int depth) {
        skipNewlines();
        if (depth > kMaxDepth) return fail("nesting too deep");
        if (atEnd()) return fail("truncated");
        char tag = text_[pos_++];
        switch (tag) {
            case 'N': return Value();
            case 'T': return Value(true);
            case 'F': return Value(false);
            case 'I': {
                std::string_view body = until(';');
                int64_t number = 0;
                auto result = std::from_chars(body.data(), body.data() + body.size(), number);
                // from_chars stops at the x of 12x without an error, so the end pointer is
                // compared too. A number beyond 64 bits is refused through the error code.
                if (body.empty() || result.ec != std::errc() || result.ptr != body.data() + body.size()) {
                    return fail("bad integer");
                }
                return Value(number);
            }
            case 'R':
            case 'D': {
                std::optional<double> number = hexDouble(until(';'));
                if (!number) return fail("bad number");
                return tag == 'R' ? Value(*number) : Value(Date(*number));
            }
            case 'M': {
                std::optional<Decimal> decimal = Decimal::parse(until(';'));
                if (!decimal) return fail("bad decimal");
                return Value(*decimal);
            }
            case 'S': {
                std::optional<std::string_view> bytes = counted();
                if (!bytes) return std::nullopt;
                return Value(std::string(*bytes));
            }
            case 'B': {
                std::optional<std::string_view> bytes = counted();
                if (!bytes) return std::nullopt;
                return Value::data(bytes->data(), bytes->size());
            }
            case 'A': {
                std::optional<size_t> count = countBefore('[');
                if (!count) return std::nullopt;
                Value array = Value::array();
                for (size_t i = 0; i < *count; ++i) {
                    std::optional<Value> item = value(depth + 1);
                    if (!item) return std::nullopt;
                    array.append(std::move(*item));
                }
                if (!expect(']')) return std::nullopt;
                return array;
            }
            case 'O': {
                std::optional<size_t> count = countBefore('{');
                if (!count) return std::nullopt;
                Value dictionary = Value::dictionary();
                for (size_t i = 0; i < *count; ++i) {
                    skipNewlines();
                    if (!expect('S')) return std::nullopt;
                    std::optional<std::string_view> key = counted();
                    if (!key) return std::nullopt;
                    if (dictionary.contains(*key)) return fail("repeated key");
                    std::optional<Value> item = value(depth + 1);
                    if (!item) return std::nullopt;
                    dictionary.set(*key, std::move(*item));
                }
                // The writer puts a newline before the closing brace of a top-level dictionary.
                skipNewlines();
                if (!expect('}')) return std::nullopt;
                return dictionary;
            }
            default: return fail("unknown tag");
        }
    }

    bool atEnd() const { return pos_ >= text_.size(); }
    const std::string& error() const { return error_; }

private:
    // Keeps the first message, so callers may call fail() again on the way out without hiding the
    // real cause. The byte is counted from the start of the payload, not of the file.
    std::nullopt_t fail(const char* why) {
        if (error_.empty()) error_ = std::string(why) + " at byte " + std::to_string(pos_);
        return std::nullopt;
    }

    void skipNewlines() {
        while (!atEnd() && text_[pos_] == '\n') ++pos_;
    }

    bool expect(char c) {
        if (atEnd() || text_[pos_] != c) {
            fail(atEnd() ? "truncated" : "unexpected byte");
            return false;
        }
        ++pos_;
        return true;
    }

    // The text up to `terminator`, which is consumed; empty (with the error
    // set) when it never comes.
    std::string_view until(char terminator) {
        size_t end = text_.find(terminator, pos_);
        if (end == std::string_view::npos) {
            fail("truncated");
            // Moved after fail(), so the message names the place where the search began.
            pos_ = text_.size();
            return {};
        }
        std::string_view body = text_.substr(pos_, end - pos_);
        pos_ = end + 1;
        return body;
    }

    // Reads digits and the terminator behind them, leaving pos_ on the first byte of the content.
    // No digits at all is an error, not a zero.
    std::optional<size_t> countBefore(char terminator) {
        size_t start = pos_;
        size_t count = 0;
        while (!atEnd() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            // 18 digits reach at most 999999999999999999, which fits in 64 bits; a 19th digit is
            // refused before it is added.
            if (pos_ - start >= 18) return fail("count too large");
            count = count * 10 + static_cast<size_t>(text_[pos_] - '0');
            ++pos_;
        }
        if (pos_ == start) return fail("missing count");
        if (!expect(terminator)) return std::nullopt;
        // Every element takes at least one byte: a larger count cannot be true.
        if (count > text_.size() - pos_) return fail("count beyond the end");
        return count;
    }

    // countBefore() has checked the length against the bytes left, so pos_ stays within the text.
    // The view points into the buffer being decoded.
    std::optional<std::string_view> counted() {
        std::optional<size_t> length = countBefore(':');
        if (!length) return std::nullopt;
        std::string_view bytes = text_.substr(pos_, *length);
        pos_ += *length;
        return bytes;
    }

    static std::optional<double> hexDouble(std::string_view body) {
        if (body.empty()) return std::nullopt;
        double number = 0;
        auto result = std::from_chars(body.data(), body.data() + body.size(), number, std::chars_format::hex);
        if (result.ec != std::errc() || result.ptr != body.data() + body.size()) return std::nullopt;
        return number;
    }

    std::string_view text_;
    size_t pos_ = 0;
    std::string error_;
};

}  // namespace

// The payload is built first because the trailer needs its length and checksum. The newline before
// END belongs to the trailer: a null value has the payload N and the length 1.
std::string encodeValueFile(const Value& value, std::string_view magic) {
    std::string payload;
    encode(value, payload, true);
    char trailer[64];
    // The zero padding is needed: the decoder accepts a checksum of exactly 16 digits.
    snprintf(trailer, sizeof trailer, "\nEND %zu %016llx\n", payload.size(),
             static_cast<unsigned long long>(fnv1a(payload)));
    std::string file;
    file.reserve(magic.size() + payload.size() + 40);
    file.append(magic);
    file += " 1\n";
    file += payload;
    file += trailer;
    return file;
}

std::optional<Value> decodeValueFile(std::string_view bytes, std::string_view magic, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<Value> {
        if (error) *error = why;
        return std::nullopt;
    };
    std::string header = std::string(magic) + " 1\n";
    // A file shorter than the header is reported as truncated whatever it holds, an empty one
    // included.
    if (bytes.substr(0, header.size()) != header) {
        return fail(bytes.size() < header.size() ? "truncated" : "not a " + std::string(magic) + " file");
    }
    bytes.remove_prefix(header.size());

    // The trailer is the last line: "\nEND <length> <checksum>\n".
    if (bytes.empty() || bytes.back() != '\n') return fail("truncated");
    // The last match is taken because a string in the payload may hold the same bytes; an earlier
    // match would cut the payload short.
    size_t trailerStart = bytes.rfind("\nEND ", bytes.size() - 1);
    if (trailerStart == std::string_view::npos) return fail("truncated");
    std::string_view payload = bytes.substr(0, trailerStart);
    // 5 skips the marker and 6 also leaves out the final newline. The marker ends in a space and
    // the file in a newline, so the subtraction cannot go below zero.
    std::string_view trailer = bytes.substr(trailerStart + 5, bytes.size() - trailerStart - 6);
    size_t space = trailer.find(' ');
    if (space == std::string_view::npos) return fail("bad trailer");
    size_t length = 0;
    uint64_t check = 0;
    std::string_view lengthText = trailer.substr(0, space);
    std::string_view checkText = trailer.substr(space + 1);
    auto lengthResult = std::from_chars(lengthText.data(), lengthText.data() + lengthText.size(), length);
    auto checkResult = std::from_chars(checkText.data(), checkText.data() + checkText.size(), check, 16);
    if (lengthResult.ec != std::errc() || lengthResult.ptr != lengthText.data() + lengthText.size() ||
        checkResult.ec != std::errc() || checkResult.ptr != checkText.data() + checkText.size() ||
        checkText.size() != 16) {
        return fail("bad trailer");
    }
    if (length != payload.size()) return fail("truncated");
    if (fnv1a(payload) != check) return fail("checksum mismatch");

    Reader reader(payload);
    std::optional<Value> value = reader.value(0);
    if (!value) return fail(reader.error());
    // One value has to use up the whole payload; even a newline left behind it is refused.
    if (!reader.atEnd()) return fail("trailing bytes in the payload");
    if (error) error->clear();
    return value;
}

std::optional<Value> openValueStore(const std::string& path, std::string_view magic, std::string_view what,
                                    const std::function<std::string(const Value&)>& check) {
    removeStaleTemporaries(path);
    std::error_code readError;
    std::optional<std::string> bytes = readFile(path, &readError);
    if (!bytes) {
        // A missing file is an ordinary first start, so it is not logged.
        if (readError != std::errc::no_such_file_or_directory)
            logError(std::string(what) + ": cannot read " + path + ": " + readError.message());
        return std::nullopt;
    }
    std::string why;
    std::optional<Value> stored = decodeValueFile(*bytes, magic, &why);
    // check sees only a value that was decoded, and its answer lands in the same string as a
    // decoding error.
    if (stored && check) why = check(*stored);
    if (stored && why.empty()) return stored;
    std::string aside = moveAside(path);
    logError(std::string(what) + ": " + path + " is unreadable (" + why + "), starting empty; the file was " +
             (aside.empty() ? std::string("left in place") : "kept as " + aside));
    return std::nullopt;
}

}  // namespace platform
