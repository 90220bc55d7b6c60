/*
 * Turns a platform::Value tree into JSON text in one recursive walk. The public methods check the
 * kind of value where they ask for one, then hand it to append, which writes to a single output
 * string and calls itself for array items and dictionary values; text and dictionary keys go
 * through appendString. The first failure stops the walk: the message is stored, false passes up
 * through each level, and the public method drops what was written and returns nothing.
 */
#include "analytics/stat_json_serializer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/foundation/text.h"

namespace {

// Only two kinds are told apart in messages. A string given to serializeArray is reported as type
// 'Value'.
const char* typeName(const platform::Value& v) {
    switch (v.type()) {
        case platform::Value::Type::Date: return "Date";
        case platform::Value::Type::Data: return "Data";
        default: return "Value";
    }
}

// Returns false so that a bool method can report and leave in one statement. A null error only
// loses the message.
bool fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

}  // namespace

std::optional<std::string> StatJSONDataSerializer::serializeObject(const platform::Value& value,
                                                                   std::string* error) const {
    // On failure this may hold half a document, such as "[1," when the second item is not finite,
    // so it is returned only on success.
    std::string out;
    if (!append(value, out, error)) return std::nullopt;
    return out;
}

std::optional<std::string> StatJSONDataSerializer::serializeNumber(const platform::Value& number,
                                                                   std::string* error) const {
    // Booleans are accepted here and come out as true or false, not as 1 or 0.
    if (!number.isNumber() && !number.isBool()) {
        fail(error, std::string("Cannot serialize data of type '") + typeName(number) + "'");
        return std::nullopt;
    }
    return serializeObject(number, error);
}

std::optional<std::string> StatJSONDataSerializer::serializeString(std::string_view text, std::string* error) const {
    std::string out;
    if (!appendString(text, out, error)) return std::nullopt;
    return out;
}

std::optional<std::string> StatJSONDataSerializer::serializeArray(const platform::Value& array,
                                                                  std::string* error) const {
    if (!array.isArray()) {
        fail(error, std::string("Cannot serialize data of type '") + typeName(array) + "'");
        return std::nullopt;
    }
    return serializeObject(array, error);
}

std::optional<std::string> StatJSONDataSerializer::serializeDictionary(const platform::Value& dictionary,
                                                                       std::string* error) const {
    if (!dictionary.isDictionary()) {
        fail(error, std::string("Cannot serialize data of type '") + typeName(dictionary) + "'");
        return std::nullopt;
    }
    return serializeObject(dictionary, error);
}

bool StatJSONDataSerializer::append(const platform::Value& value, std::string& out, std::string* error) const {
    using Type = platform::Value::Type;
    switch (value.type()) {
        case Type::Null: out += "null"; return true;
        case Type::Boolean: out += value.boolValue() ? "true" : "false"; return true;
        case Type::Integer: out += std::to_string(value.longLongValue()); return true;
        case Type::Decimal: out += value.description(); return true;
        case Type::Double: {
            double d = value.doubleValue();
            // JSON has no form for NaN or infinity, and to_chars would write them as words, so
            // they are refused first.
            if (!std::isfinite(d)) return fail(error, "Could not serialize object '" + value.description() + "'");
            char buf[64];
            // Whole values (times in milliseconds, counts) as plain digits; the
            // rest in their shortest exact form. Neither depends on the locale.
            auto r = std::abs(d) < 1e17 && d == std::trunc(d)
                         ? std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 0)
                         : std::to_chars(buf, buf + sizeof buf, d);
            // to_chars adds no terminating zero, so r.ptr marks the end. 1700000000000.0 gives
            // 1700000000000, 0.1 gives 0.1, and 1e17, just outside the fixed range, gives 1e+17.
            out.append(buf, r.ptr);
            return true;
        }
        case Type::String: return appendString(value.asString(), out, error);
        // Bytes are written as text, with no base64 step, so data that is not valid UTF-8 fails
        // the whole document.
        case Type::Data: {
            const auto& bytes = value.asData();
            return appendString(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), out,
                                error);
        }
        case Type::Array: {
            out += '[';
            // The comma goes before each item but the first, so an empty array gives [] and no
            // comma trails.
            bool first = true;
            for (const auto& item : value.items()) {
                if (!first) out += ',';
                first = false;
                if (!append(item, out, error)) return false;
            }
            out += ']';
            return true;
        }
        case Type::Dictionary: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : value.entries()) {
                if (!first) out += ',';
                first = false;
                // Keys get the same check and escapes as string values, so one bad key fails the
                // dictionary.
                if (!appendString(key, out, error)) return false;
                out += ':';
                if (!append(item, out, error)) return false;
            }
            out += '}';
            return true;
        }
        default: return fail(error, std::string("Cannot serialize data of type '") + typeName(value) + "'");
    }
}

bool StatJSONDataSerializer::appendString(std::string_view text, std::string& out, std::string* error) const {
    // Checking the whole text first lets the loop copy the bytes of multi-byte characters one by
    // one without decoding them.
    if (!platform::isValidUtf8(text))
        return fail(error, "Could not serialize object '" + platform::sanitizeUtf8(text) + "'");
    out += '"';
    // The bytes must be unsigned: as a negative signed char, 0xC3 would pass the c < 0x20 test and
    // be escaped as a control character.
    for (unsigned char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            // JSON allows a slash with or without the backslash, so a\/b reads back as a/b.
            case '/': out += "\\/"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return true;
}
