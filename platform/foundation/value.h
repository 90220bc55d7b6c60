#pragma once

// The one dynamic value type of the system: JSON replies, user defaults, city
// entries and list rows are all Values.
//
// Scalars (null, boolean, integer, double, decimal, string, data, date) are
// immutable. Arrays and dictionaries have reference semantics: copying a Value
// that holds one shares the container, so a change made through either copy is
// seen by both. `copy()` makes an independent deep copy. A container must never
// hold itself, directly or deeper down. Containers are not synchronised; a
// Value shared between threads must be guarded by its owner.

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/foundation/date.h"
#include "platform/foundation/decimal.h"

namespace platform {

using Bytes = std::vector<uint8_t>;

class Value {
public:
    enum class Type { Null, Boolean, Integer, Double, Decimal, String, Data, Date, Array, Dictionary };
    using Entry = std::pair<std::string, Value>;

    Value() = default;  // null
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    template <std::integral T>
    requires(!std::same_as<T, bool>) Value(T n) {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(int64_t)) {
            if (n > static_cast<uint64_t>(INT64_MAX)) {
                v_ = Decimal::fromUInt64(n);
                return;
            }
        }
        v_ = static_cast<int64_t>(n);
    }
    Value(double d) : v_(d) {}
    Value(float f) : v_(static_cast<double>(f)) {}
    Value(const Decimal& d) : v_(d) {}
    Value(const char* s) : v_(std::string(s ? s : "")) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(Bytes bytes);
    Value(Date date) : v_(date) {}

    // New, empty (or filled) containers.
    static Value array();
    static Value array(std::initializer_list<Value> items);
    static Value array(std::vector<Value> items);
    static Value dictionary();
    static Value dictionary(std::initializer_list<Entry> entries);
    // The entries in their order; a key given twice keeps its first place
    // and its last value, as setting them one by one would.
    static Value dictionary(std::vector<Entry> entries);
    static Value data(const void* bytes, size_t size);

    // A deep copy: containers at every level are new.
    Value copy() const;

    Type type() const { return static_cast<Type>(v_.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Boolean; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isDouble() const { return type() == Type::Double; }
    bool isDecimal() const { return type() == Type::Decimal; }
    // Integer, double or decimal; a boolean is not a number.
    bool isNumber() const { return isInteger() || isDouble() || isDecimal(); }
    bool isString() const { return type() == Type::String; }
    bool isData() const { return type() == Type::Data; }
    bool isDate() const { return type() == Type::Date; }
    bool isArray() const { return type() == Type::Array; }
    bool isDictionary() const { return type() == Type::Dictionary; }

    // Exact accessors: the held value, or an empty one of the kind asked for.
    const std::string& asString() const;
    const Bytes& asData() const;
    const Decimal* asDecimal() const;
    std::optional<Date> asDate() const;

    // Tolerant readers, as the screens use them. They read numbers, booleans and
    // numeric texts (leading white space, a sign and digits; "12abc" is 12,
    // "abc" is 0); anything else is 0, false or empty. Out-of-range numbers
    // saturate at the limits of the result type.
    int intValue() const;
    int64_t longLongValue() const;
    double doubleValue() const;
    // Numbers: non-zero. Texts: true when the first character after white
    // space, a sign and leading zeros is Y, y, T, t or a digit 1-9.
    bool boolValue() const;
    // A string itself; a number or boolean as its text ("1"/"0" for booleans);
    // a date as its description; empty for null, data and containers.
    std::string stringValue() const;

    // The "%@" text: strings unquoted, integers without a fraction, decimals
    // exactly, "<null>" for null, property-list style for containers.
    std::string description() const;

    // Arrays. On a value that is not an array, readers see an empty array and
    // writers do nothing.
    size_t size() const;  // array items or dictionary entries; 0 otherwise
    bool empty() const { return size() == 0; }
    const Value& at(size_t index) const;  // null Value when out of range
    template <std::integral T>
    const Value& operator[](T index) const {
        if constexpr (std::is_signed_v<T>) {
            if (index < 0) return at(SIZE_MAX);
        }
        return at(static_cast<size_t>(index));
    }
    std::span<const Value> items() const;
    void append(Value item);
    void insert(size_t index, Value item);  // index clamped to the end
    void set(size_t index, Value item);     // ignored out of range
    void removeAt(size_t index);
    void clear();  // arrays and dictionaries

    // Dictionaries (string keys, insertion order). A missing key, or a lookup
    // on a value that is not a dictionary, yields a null Value.
    const Value& operator[](std::string_view key) const;
    const Value& get(std::string_view key) const { return (*this)[key]; }
    const Value& operator[](const char* key) const { return (*this)[std::string_view(key)]; }
    bool contains(std::string_view key) const;
    // Replaces an existing entry in place, or appends a new one.
    void set(std::string_view key, Value value);
    void remove(std::string_view key);
    std::vector<std::string> keys() const;
    std::span<const Entry> entries() const;

    // Deep equality. Numbers of different kinds compare by value (1 == 1.0 ==
    // decimal 1); booleans equal only booleans; dictionaries ignore order.
    bool operator==(const Value& other) const;

    // Whether two values share one container (both arrays or dictionaries).
    bool sharesStorageWith(const Value& other) const;

private:
    struct ArrayStorage;
    struct DictionaryStorage;
    using Variant =
        std::variant<std::monostate, bool, int64_t, double, Decimal, std::string, std::shared_ptr<const Bytes>, Date,
                     std::shared_ptr<ArrayStorage>, std::shared_ptr<DictionaryStorage>>;
    Variant v_;

    ArrayStorage* arrayStorage() const;
    DictionaryStorage* dictionaryStorage() const;
    void describe(std::string& out, int indent) const;
};

}  // namespace platform
