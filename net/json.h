#pragma once
// The JSON codec: a parser from JSON text to platform::Value, a writer from
// Value to JSON text, a facade owning one of each, and the one-call helpers
// (JSONValue, JSONRepresentation) that most of the application uses.
//
// Numbers are read as exact decimals from the literal's own digits, so
// 20-digit ids and money amounts survive a round trip. Failures leave a trace
// of errors (domain "JsonErrorDomain") from the innermost cause to the
// outermost context; each error's `underlying` is the one before it.
//
// A parser, writer or codec object serves one call at a time; the helpers
// make a fresh object per call and are safe from any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/net/net_error.h"

inline constexpr const char* JsonErrorDomain = "JsonErrorDomain";

// Error codes shared by parser and writer.
enum JsonErrorCode : unsigned {
    JsonUnsupportedValue = 1,
    JsonMalformedNumber = 2,
    JsonUnexpectedText = 3,
    JsonNotAContainer = 4,
    JsonControlCharacter = 5,
    JsonBadUnicodeEscape = 6,
    JsonNestedTooDeep = 7,
    JsonIllegalEscape = 8,
    JsonTrailingComma = 9,
    JsonGarbageAfterValue = 10,
    JsonUnexpectedEnd = 11,
    JsonNoInput = 12,
};

using JsonErrorTrace = std::vector<platform::NetErrorPtr>;

// One line describing a whole trace, innermost error first.
std::string describeJsonErrorTrace(const JsonErrorTrace& trace);

class JsonBase {
public:
    // Nesting is never followed deeper than this, whatever maxDepth says: a
    // limit of 0 ("none") must not let hostile input or a container that holds
    // itself exhaust the stack.
    static constexpr unsigned kHardDepthLimit = 2048;

    JsonBase() = default;
    virtual ~JsonBase() = default;

    // Errors of the last failed call; empty when it succeeded.
    const JsonErrorTrace& errorTrace() const { return errorTrace_; }
    virtual unsigned maxDepth() const { return maxDepth_; }
    virtual void setMaxDepth(unsigned depth) { maxDepth_ = depth; }

    void addErrorWithCode(unsigned code, std::string description);
    void clearErrorTrace() { errorTrace_.clear(); }

protected:
    // Raises the depth for one array or object; false (with code 7 added) when
    // that goes past the limit.
    bool enterContainer();
    void leaveContainer() {
        if (depth_ > 0) --depth_;
    }

    JsonErrorTrace errorTrace_;
    unsigned maxDepth_ = 512;
    unsigned depth_ = 0;
};

// The grammar takes the comma between two elements or members as optional:
// "[1 2]" is the array of 1 and 2 and "[truefalse]" two booleans, as the
// codec has always read them; a comma before the closing bracket is refused
// (code 9). Strings must be UTF-8; a key given twice keeps its first place
// and its last value.
class JsonParser : public JsonBase {
public:
    // An object or array; nothing (with a trace) for anything else.
    std::optional<platform::Value> objectWithString(std::optional<std::string_view> text);
    // Any JSON value. The input ends at the end of the text or its first NUL byte.
    std::optional<platform::Value> fragmentWithString(std::optional<std::string_view> text);

private:
    bool scanValue(platform::Value& out);
    bool scanRestOfTrue(platform::Value& out);
    bool scanRestOfFalse(platform::Value& out);
    bool scanRestOfNull(platform::Value& out);
    bool scanRestOfArray(platform::Value& out);
    bool scanRestOfDictionary(platform::Value& out);
    bool scanRestOfString(std::string_view& out);
    bool scanUnicodeChar(std::string& out);
    bool scanHexQuad(unsigned& out);
    bool scanNumber(platform::Value& out);
    bool scanDecimal(platform::Decimal& out);
    bool scanIsAtEnd();
    void skipWhitespace();
    bool atEnd() const { return c_ >= end_; }
    unsigned char peek() const { return atEnd() ? 0 : static_cast<unsigned char>(*c_); }

    // The scratch text is kept between calls only up to this size.
    static constexpr std::size_t kKeptScratch = 1 << 16;

    const char* c_ = nullptr;
    const char* end_ = nullptr;
    // Elements and members of the containers being read, by depth.
    std::vector<std::vector<platform::Value>> itemLevels_;
    std::vector<std::vector<platform::Value::Entry>> memberLevels_;
    std::string scratch_;  // a string with escapes, put together
};

// Writes only what reads back: a string or key that is not UTF-8 (a lone
// byte, an overlong form, an encoded surrogate) and a number that is not
// finite are refused with code 1 and nothing is written.
class JsonWriter : public JsonBase {
public:
    // A dictionary or array as JSON text; nothing (code 4) for anything else.
    std::optional<std::string> stringWithObject(const platform::Value& value);
    // Any writable value as JSON text.
    std::optional<std::string> stringWithFragment(const platform::Value& value);

    bool humanReadable() const { return humanReadable_; }
    void setHumanReadable(bool on) { humanReadable_ = on; }
    bool sortKeys() const { return sortKeys_; }
    void setSortKeys(bool on) { sortKeys_ = on; }

private:
    bool appendValue(const platform::Value& value, std::string& out);
    bool appendArray(const platform::Value& value, std::string& out);
    bool appendDictionary(const platform::Value& value, std::string& out);
    // `what` names the text in the error for bytes that are not UTF-8.
    bool appendString(std::string_view text, std::string& out, const char* what);
    void appendIndent(std::string& out) const;

    bool humanReadable_ = false;
    bool sortKeys_ = false;
};

// A parser and a writer behind one object. Its own trace is a copy of the
// trace of the last call that failed; a success leaves it as it was.
class JsonCodec : public JsonBase {
public:
    JsonCodec();

    std::optional<platform::Value> objectWithString(std::optional<std::string_view> text);
    std::optional<platform::Value> objectWithString(std::optional<std::string_view> text, bool allowScalar,
                                                    platform::NetErrorPtr* error);
    std::optional<platform::Value> objectWithString(std::optional<std::string_view> text,
                                                    platform::NetErrorPtr* error) {
        return objectWithString(text, false, error);
    }
    std::optional<platform::Value> fragmentWithString(std::optional<std::string_view> text,
                                                      platform::NetErrorPtr* error) {
        return objectWithString(text, true, error);
    }

    std::optional<std::string> stringWithObject(const platform::Value& value);
    std::optional<std::string> stringWithObject(const platform::Value& value, bool allowScalar,
                                                platform::NetErrorPtr* error);
    std::optional<std::string> stringWithObject(const platform::Value& value, platform::NetErrorPtr* error) {
        return stringWithObject(value, false, error);
    }
    std::optional<std::string> stringWithFragment(const platform::Value& value, platform::NetErrorPtr* error) {
        return stringWithObject(value, true, error);
    }

    unsigned maxDepth() const override { return parser_.maxDepth(); }
    void setMaxDepth(unsigned depth) override;
    bool humanReadable() const { return writer_.humanReadable(); }
    void setHumanReadable(bool on) { writer_.setHumanReadable(on); }
    bool sortKeys() const { return writer_.sortKeys(); }
    void setSortKeys(bool on) { writer_.setSortKeys(on); }

private:
    JsonWriter writer_;
    JsonParser parser_;
};

// One-call conversions; on failure they log the trace and give nothing.
std::optional<platform::Value> JSONValue(std::optional<std::string_view> text);
std::optional<platform::Value> JSONFragmentValue(std::optional<std::string_view> text);
std::optional<std::string> JSONRepresentation(const platform::Value& value);
std::optional<std::string> JSONFragment(const platform::Value& value);
