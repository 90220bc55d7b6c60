#include "platform/foundation/value.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>

namespace platform {

using u128 = unsigned __int128;

namespace {

constexpr u128 pow10u(int n) {
    u128 r = 1;
    for (int i = 0; i < n; ++i) r *= 10;
    return r;
}

const u128 kTenTo38 = pow10u(38);

int digitCount(u128 m) {
    int n = 1;
    while (m >= 10) {
        m /= 10;
        ++n;
    }
    return n;
}

std::string digitsOf(u128 m) {
    char buf[48];
    int pos = sizeof buf;
    do {
        buf[--pos] = static_cast<char>('0' + static_cast<int>(m % 10));
        m /= 10;
    } while (m != 0);
    return std::string(buf + pos, sizeof buf - pos);
}

// The shortest digits that read back as `d` (|d|, finite, non-zero) and the
// power of ten of the first digit: 1234.5 is ("12345", 3).
std::pair<std::string, int> shortestDigits(double d) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
    std::string_view text(buf, res.ptr - buf);
    size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c != '.') digits += c;
    }
    int exp = 0;
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exp);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    return {digits, exp};
}

// Plain or scientific text of a double, as a "%@" of a number shows it:
// integers without a fraction, very large or small values with an exponent.
std::string doubleText(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    if (d == 0) return std::signbit(d) ? "-0" : "0";
    auto [digits, exp] = shortestDigits(d);
    std::string out = d < 0 ? "-" : "";
    int n = static_cast<int>(digits.size());
    if (exp < -4 || exp >= 17) {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out.append(digits, 1);
        }
        char eb[16];
        std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
        out += eb;
    } else if (exp < 0) {
        out += "0.";
        out.append(static_cast<size_t>(-exp - 1), '0');
        out += digits;
    } else if (exp + 1 >= n) {
        out += digits;
        out.append(static_cast<size_t>(exp + 1 - n), '0');
    } else {
        out.append(digits, 0, exp + 1);
        out += '.';
        out.append(digits, exp + 1);
    }
    return out;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The leading integer of a text: white space, a sign, digits. Saturates.
int64_t leadingInteger(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && isSpace(s[i])) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    u128 acc = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        acc = acc * 10 + static_cast<unsigned>(s[i] - '0');
        if (acc > static_cast<u128>(INT64_MAX) + 1) {
            return neg ? INT64_MIN : INT64_MAX;
        }
    }
    if (neg) return acc == static_cast<u128>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(acc);
    return acc > static_cast<u128>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(acc);
}

// The leading floating-point number of a text; 0 when there is none.
double leadingDouble(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && isSpace(s[i])) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    if (i >= s.size() || !((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) return 0;
    double d = 0;
    auto res = std::from_chars(s.data() + i, s.data() + s.size(), d, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        // from_chars leaves `d` alone on overflow; tell huge from tiny by the exponent.
        std::string_view num(s.data() + i, res.ptr - (s.data() + i));
        size_t e = num.find_first_of("eE");
        bool tiny = e != std::string_view::npos && e + 1 < num.size() && num[e + 1] == '-';
        d = tiny ? 0.0 : HUGE_VAL;
    } else if (res.ec != std::errc()) {
        return 0;
    }
    return neg ? -d : d;
}

int64_t clampToInt64(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(d);
}

int clampToInt(int64_t n) { return static_cast<int>(std::clamp<int64_t>(n, INT_MIN, INT_MAX)); }

}  // namespace

// ---------------------------------------------------------------------------
// Decimal

struct DecimalAccess {
    static u128 mantissa(const Decimal& d) { return (static_cast<u128>(d.hi_) << 64) | d.lo_; }

    // Builds a decimal from a significand below 10^38; moves trailing zeros into
    // the exponent, and back out when the exponent would leave the range.
    static std::optional<Decimal> make(bool negative, u128 m, long exp) {
        Decimal d;
        if (m == 0) return d;
        while (m % 10 == 0 && exp < Decimal::kMaxExponent) {
            m /= 10;
            ++exp;
        }
        while (exp > Decimal::kMaxExponent && m * 10 < kTenTo38) {
            m *= 10;
            --exp;
        }
        if (exp > Decimal::kMaxExponent || exp < Decimal::kMinExponent) return std::nullopt;
        d.lo_ = static_cast<uint64_t>(m);
        d.hi_ = static_cast<uint64_t>(m >> 64);
        d.exponent_ = static_cast<int16_t>(exp);
        d.negative_ = negative;
        return d;
    }
};

std::optional<Decimal> Decimal::parse(std::string_view text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    u128 m = 0;
    int kept = 0;           // significant digits in m
    long exp = 0;           // power of ten applied to m
    int firstDropped = -1;  // the first digit that did not fit, for rounding
    bool anyDigit = false;
    auto take = [&](char c, bool fraction) {
        anyDigit = true;
        int digit = c - '0';
        if (kept == 0 && digit == 0) {
            if (fraction) --exp;
            return;
        }
        if (kept < kMaxDigits) {
            m = m * 10 + static_cast<unsigned>(digit);
            ++kept;
            if (fraction) --exp;
        } else {
            if (firstDropped < 0) firstDropped = digit;
            if (!fraction) ++exp;
        }
    };
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) take(text[i], false);
    if (i < text.size() && text[i] == '.') {
        ++i;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) take(text[i], true);
    }
    if (!anyDigit) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool expNegative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) expNegative = text[i++] == '-';
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
        long e = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            if (e < 1000000) e = e * 10 + (text[i] - '0');
        }
        exp += expNegative ? -e : e;
    }
    if (i != text.size()) return std::nullopt;
    if (m == 0) return Decimal();
    if (firstDropped >= 5) {
        ++m;
        if (m == kTenTo38) {
            m /= 10;
            ++exp;
        }
    }
    return DecimalAccess::make(negative, m, exp);
}

Decimal Decimal::fromInt64(int64_t value) {
    u128 m = value < 0 ? static_cast<u128>(-(value + 1)) + 1 : static_cast<u128>(value);
    return *DecimalAccess::make(value < 0, m, 0);
}

Decimal Decimal::fromUInt64(uint64_t value) { return *DecimalAccess::make(false, value, 0); }

std::optional<Decimal> Decimal::fromDouble(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    if (value == 0) return Decimal();
    auto [digits, exp] = shortestDigits(value);
    u128 m = 0;
    for (char c : digits) m = m * 10 + static_cast<unsigned>(c - '0');
    return DecimalAccess::make(value < 0, m, exp - static_cast<long>(digits.size()) + 1);
}

std::string Decimal::toString() const {
    if (isZero()) return "0";
    std::string digits = digitsOf(DecimalAccess::mantissa(*this));
    int n = static_cast<int>(digits.size());
    int e = exponent_;
    std::string out = negative_ ? "-" : "";
    if (e >= 0) {
        out += digits;
        out.append(static_cast<size_t>(e), '0');
    } else if (-e < n) {
        out.append(digits, 0, n + e);
        out += '.';
        out.append(digits, n + e);
    } else {
        out += "0.";
        out.append(static_cast<size_t>(-e - n), '0');
        out += digits;
    }
    return out;
}

std::string Decimal::significandDigits() const { return digitsOf(DecimalAccess::mantissa(*this)); }

double Decimal::toDouble() const {
    if (isZero()) return 0;
    std::string text = significandDigits() + "e" + std::to_string(exponent_);
    double d = 0;
    std::from_chars(text.data(), text.data() + text.size(), d);
    return negative_ ? -d : d;
}

bool Decimal::isInteger() const {
    if (exponent_ >= 0) return true;
    if (-exponent_ > kMaxDigits) return isZero();
    return DecimalAccess::mantissa(*this) % pow10u(-exponent_) == 0;
}

int64_t Decimal::toInt64() const {
    u128 m = DecimalAccess::mantissa(*this);
    const u128 limit = negative_ ? static_cast<u128>(INT64_MAX) + 1 : static_cast<u128>(INT64_MAX);
    if (exponent_ >= 0) {
        for (int i = 0; i < exponent_ && m != 0; ++i) {
            if (m > limit) break;
            m *= 10;
        }
    } else {
        m = -exponent_ > kMaxDigits ? 0 : m / pow10u(-exponent_);
    }
    if (m > limit) return negative_ ? INT64_MIN : INT64_MAX;
    if (negative_) return m == static_cast<u128>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(m);
    return static_cast<int64_t>(m);
}

std::optional<int64_t> Decimal::exactInt64() const {
    if (!isInteger()) return std::nullopt;
    int64_t n = toInt64();
    if (Decimal::fromInt64(n) != *this) return std::nullopt;
    return n;
}

std::strong_ordering Decimal::operator<=>(const Decimal& other) const {
    bool aNeg = negative_ && !isZero();
    bool bNeg = other.negative_ && !other.isZero();
    if (aNeg != bNeg) return aNeg ? std::strong_ordering::less : std::strong_ordering::greater;
    u128 a = DecimalAccess::mantissa(*this);
    u128 b = DecimalAccess::mantissa(other);
    std::strong_ordering magnitude = std::strong_ordering::equal;
    if (a == 0 || b == 0) {
        magnitude = (a != 0) <=> (b != 0);
    } else {
        int da = digitCount(a), db = digitCount(b);
        int adjA = exponent_ + da - 1, adjB = other.exponent_ + db - 1;
        if (adjA != adjB) {
            magnitude = adjA <=> adjB;
        } else {
            // Same leading power: line both significands up to the same length.
            if (da < db) a *= pow10u(db - da);
            if (db < da) b *= pow10u(da - db);
            magnitude = a <=> b;
        }
    }
    if (aNeg) return 0 <=> magnitude;
    return magnitude;
}

// ---------------------------------------------------------------------------
// Value storage

struct Value::ArrayStorage {
    std::vector<Value> items;
};

// Entries in insertion order; an open-addressing index over them once there
// are enough entries for a linear search to cost more than hashing.
struct Value::DictionaryStorage {
    static constexpr size_t kIndexFrom = 16;
    std::vector<Entry> entries;
    std::vector<uint32_t> slots;  // entry index + 1; 0 is empty

    static size_t hash(std::string_view key) { return std::hash<std::string_view>()(key); }

    void addToIndex(size_t entry) {
        size_t mask = slots.size() - 1;
        size_t i = hash(entries[entry].first) & mask;
        while (slots[i] != 0) i = (i + 1) & mask;
        slots[i] = static_cast<uint32_t>(entry + 1);
    }

    void rebuildIndex() {
        slots.clear();
        if (entries.size() < kIndexFrom) return;
        size_t capacity = 16;
        while (capacity < entries.size() * 2) capacity *= 2;
        slots.assign(capacity, 0);
        for (size_t e = 0; e < entries.size(); ++e) addToIndex(e);
    }

    std::optional<size_t> find(std::string_view key) const {
        if (slots.empty()) {
            for (size_t e = 0; e < entries.size(); ++e) {
                if (entries[e].first == key) return e;
            }
            return std::nullopt;
        }
        size_t mask = slots.size() - 1;
        for (size_t i = hash(key) & mask; slots[i] != 0; i = (i + 1) & mask) {
            if (entries[slots[i] - 1].first == key) return slots[i] - 1;
        }
        return std::nullopt;
    }

    void set(std::string_view key, Value value) {
        if (auto e = find(key)) {
            entries[*e].second = std::move(value);
            return;
        }
        if (entries.empty()) entries.reserve(8);
        entries.emplace_back(std::string(key), std::move(value));
        if (entries.size() >= kIndexFrom && entries.size() * 2 > slots.size()) {
            rebuildIndex();
        } else if (!slots.empty()) {
            addToIndex(entries.size() - 1);
        }
    }

    void remove(std::string_view key) {
        if (auto e = find(key)) {
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(*e));
            rebuildIndex();
        }
    }
};

namespace {

const Value& nullValue() {
    static const Value null;
    return null;
}

const std::string& emptyString() {
    static const std::string empty;
    return empty;
}

}  // namespace

Value::Value(Bytes bytes) : v_(std::make_shared<const Bytes>(std::move(bytes))) {}

Value Value::array() {
    Value v;
    v.v_ = std::make_shared<ArrayStorage>();
    return v;
}

Value Value::array(std::initializer_list<Value> items) { return array(std::vector<Value>(items)); }

Value Value::array(std::vector<Value> items) {
    Value v;
    auto storage = std::make_shared<ArrayStorage>();
    storage->items = std::move(items);
    v.v_ = std::move(storage);
    return v;
}

Value Value::dictionary() {
    Value v;
    v.v_ = std::make_shared<DictionaryStorage>();
    return v;
}

Value Value::dictionary(std::initializer_list<Entry> entries) {
    Value v = dictionary();
    for (const auto& [key, value] : entries) v.set(key, value);
    return v;
}

Value Value::data(const void* bytes, size_t size) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    return Value(Bytes(p, p + size));
}

Value::ArrayStorage* Value::arrayStorage() const {
    auto* p = std::get_if<std::shared_ptr<ArrayStorage>>(&v_);
    return p ? p->get() : nullptr;
}

Value::DictionaryStorage* Value::dictionaryStorage() const {
    auto* p = std::get_if<std::shared_ptr<DictionaryStorage>>(&v_);
    return p ? p->get() : nullptr;
}

Value Value::copy() const {
    if (auto* a = arrayStorage()) {
        std::vector<Value> items;
        items.reserve(a->items.size());
        for (const Value& item : a->items) items.push_back(item.copy());
        return array(std::move(items));
    }
    if (auto* d = dictionaryStorage()) {
        Value out = dictionary();
        auto* storage = out.dictionaryStorage();
        storage->entries.reserve(d->entries.size());
        for (const auto& [key, value] : d->entries) storage->entries.emplace_back(key, value.copy());
        storage->rebuildIndex();
        return out;
    }
    return *this;
}

const std::string& Value::asString() const {
    auto* s = std::get_if<std::string>(&v_);
    return s ? *s : emptyString();
}

const Bytes& Value::asData() const {
    static const Bytes empty;
    auto* p = std::get_if<std::shared_ptr<const Bytes>>(&v_);
    return p && *p ? **p : empty;
}

const Decimal* Value::asDecimal() const { return std::get_if<Decimal>(&v_); }

std::optional<Date> Value::asDate() const {
    auto* d = std::get_if<Date>(&v_);
    if (!d) return std::nullopt;
    return *d;
}

// ---------------------------------------------------------------------------
// Tolerant readers

int64_t Value::longLongValue() const {
    switch (type()) {
        case Type::Boolean: return std::get<bool>(v_) ? 1 : 0;
        case Type::Integer: return std::get<int64_t>(v_);
        case Type::Double: return clampToInt64(std::get<double>(v_));
        case Type::Decimal: return std::get<Decimal>(v_).toInt64();
        case Type::String: return leadingInteger(std::get<std::string>(v_));
        default: return 0;
    }
}

int Value::intValue() const { return clampToInt(longLongValue()); }

double Value::doubleValue() const {
    switch (type()) {
        case Type::Boolean: return std::get<bool>(v_) ? 1 : 0;
        case Type::Integer: return static_cast<double>(std::get<int64_t>(v_));
        case Type::Double: return std::get<double>(v_);
        case Type::Decimal: return std::get<Decimal>(v_).toDouble();
        case Type::String: return leadingDouble(std::get<std::string>(v_));
        default: return 0;
    }
}

bool Value::boolValue() const {
    switch (type()) {
        case Type::Boolean: return std::get<bool>(v_);
        case Type::Integer: return std::get<int64_t>(v_) != 0;
        case Type::Double: return std::get<double>(v_) != 0;
        case Type::Decimal: return !std::get<Decimal>(v_).isZero();
        case Type::String: {
            std::string_view s = std::get<std::string>(v_);
            size_t i = 0;
            while (i < s.size() && isSpace(s[i])) ++i;
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
            while (i < s.size() && s[i] == '0') ++i;
            if (i >= s.size()) return false;
            char c = s[i];
            return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
        }
        default: return false;
    }
}

std::string Value::stringValue() const {
    switch (type()) {
        case Type::Boolean: return std::get<bool>(v_) ? "1" : "0";
        case Type::Integer: return std::to_string(std::get<int64_t>(v_));
        case Type::Double: return doubleText(std::get<double>(v_));
        case Type::Decimal: return std::get<Decimal>(v_).toString();
        case Type::String: return std::get<std::string>(v_);
        case Type::Date: return std::get<Date>(v_).description();
        default: return {};
    }
}

// ---------------------------------------------------------------------------
// Description

namespace {

// Strings inside containers are quoted unless they are plain words.
void appendQuotedIfNeeded(std::string& out, const std::string& s) {
    bool plain = !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
               c == '$' || static_cast<unsigned char>(c) >= 0x80;
    });
    if (plain) {
        out += s;
        return;
    }
    out += '"';
    for (char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    out += '"';
}

}  // namespace

void Value::describe(std::string& out, int indent) const {
    const std::string pad(static_cast<size_t>(indent) * 4, ' ');
    const std::string innerPad(static_cast<size_t>(indent + 1) * 4, ' ');
    switch (type()) {
        case Type::Null: out += "<null>"; return;
        case Type::String:
            if (indent == 0) {
                out += asString();
            } else {
                appendQuotedIfNeeded(out, asString());
            }
            return;
        case Type::Data: {
            static const char hex[] = "0123456789abcdef";
            out += '<';
            const Bytes& b = asData();
            for (size_t i = 0; i < b.size(); ++i) {
                if (i > 0 && i % 4 == 0) out += ' ';
                out += hex[b[i] >> 4];
                out += hex[b[i] & 15];
            }
            out += '>';
            return;
        }
        case Type::Array: {
            const auto& items = arrayStorage()->items;
            out += "(\n";
            for (size_t i = 0; i < items.size(); ++i) {
                out += innerPad;
                items[i].describe(out, indent + 1);
                out += i + 1 < items.size() ? ",\n" : "\n";
            }
            out += pad + ")";
            return;
        }
        case Type::Dictionary: {
            out += "{\n";
            for (const auto& [key, value] : dictionaryStorage()->entries) {
                out += innerPad;
                appendQuotedIfNeeded(out, key);
                out += " = ";
                value.describe(out, indent + 1);
                out += ";\n";
            }
            out += pad + "}";
            return;
        }
        default:
            if (indent > 0 && type() == Type::Date) {
                out += '"' + stringValue() + '"';
            } else {
                out += stringValue();
            }
            return;
    }
}

std::string Value::description() const {
    std::string out;
    describe(out, 0);
    return out;
}

// ---------------------------------------------------------------------------
// Containers

size_t Value::size() const {
    if (auto* a = arrayStorage()) return a->items.size();
    if (auto* d = dictionaryStorage()) return d->entries.size();
    return 0;
}

const Value& Value::at(size_t index) const {
    auto* a = arrayStorage();
    if (!a || index >= a->items.size()) return nullValue();
    return a->items[index];
}

std::span<const Value> Value::items() const {
    auto* a = arrayStorage();
    if (!a) return {};
    return a->items;
}

void Value::append(Value item) {
    if (auto* a = arrayStorage()) a->items.push_back(std::move(item));
}

void Value::insert(size_t index, Value item) {
    if (auto* a = arrayStorage()) {
        index = std::min(index, a->items.size());
        a->items.insert(a->items.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
    }
}

void Value::set(size_t index, Value item) {
    auto* a = arrayStorage();
    if (a && index < a->items.size()) a->items[index] = std::move(item);
}

void Value::removeAt(size_t index) {
    auto* a = arrayStorage();
    if (a && index < a->items.size()) a->items.erase(a->items.begin() + static_cast<std::ptrdiff_t>(index));
}

void Value::clear() {
    if (auto* a = arrayStorage()) a->items.clear();
    if (auto* d = dictionaryStorage()) {
        d->entries.clear();
        d->slots.clear();
    }
}

const Value& Value::operator[](std::string_view key) const {
    auto* d = dictionaryStorage();
    if (!d) return nullValue();
    auto e = d->find(key);
    return e ? d->entries[*e].second : nullValue();
}

bool Value::contains(std::string_view key) const {
    auto* d = dictionaryStorage();
    return d && d->find(key).has_value();
}

void Value::set(std::string_view key, Value value) {
    if (auto* d = dictionaryStorage()) d->set(key, std::move(value));
}

void Value::remove(std::string_view key) {
    if (auto* d = dictionaryStorage()) d->remove(key);
}

std::vector<std::string> Value::keys() const {
    std::vector<std::string> out;
    if (auto* d = dictionaryStorage()) {
        out.reserve(d->entries.size());
        for (const auto& e : d->entries) out.push_back(e.first);
    }
    return out;
}

std::span<const Value::Entry> Value::entries() const {
    auto* d = dictionaryStorage();
    if (!d) return {};
    return d->entries;
}

bool Value::sharesStorageWith(const Value& other) const {
    if (auto* a = arrayStorage()) return a == other.arrayStorage();
    if (auto* d = dictionaryStorage()) return d == other.dictionaryStorage();
    return false;
}

// ---------------------------------------------------------------------------
// Equality

namespace {

bool integerEqualsDouble(int64_t i, double d) {
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0) || d != std::trunc(d)) return false;
    return static_cast<int64_t>(d) == i;
}

}  // namespace

bool Value::operator==(const Value& other) const {
    Type a = type(), b = other.type();
    if (isNumber() && other.isNumber() && a != b) {
        if (a > b) return other == *this;  // order: Integer < Double < Decimal
        if (a == Type::Integer && b == Type::Double) {
            return integerEqualsDouble(std::get<int64_t>(v_), std::get<double>(other.v_));
        }
        const Decimal& dec = std::get<Decimal>(other.v_);
        if (a == Type::Integer) return Decimal::fromInt64(std::get<int64_t>(v_)) == dec;
        auto asDecimal = Decimal::fromDouble(std::get<double>(v_));
        return asDecimal && *asDecimal == dec;
    }
    if (a != b) return false;
    switch (a) {
        case Type::Null: return true;
        case Type::Data: return asData() == other.asData();
        case Type::Array: {
            auto* x = arrayStorage();
            auto* y = other.arrayStorage();
            return x == y || x->items == y->items;
        }
        case Type::Dictionary: {
            auto* x = dictionaryStorage();
            auto* y = other.dictionaryStorage();
            if (x == y) return true;
            if (x->entries.size() != y->entries.size()) return false;
            for (const auto& [key, value] : x->entries) {
                auto e = y->find(key);
                if (!e || !(y->entries[*e].second == value)) return false;
            }
            return true;
        }
        default: return v_ == other.v_;
    }
}

}  // namespace platform
