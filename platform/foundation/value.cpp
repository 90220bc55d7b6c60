/*
 * Implements a dynamic value: scalars sit in a variant inline, while arrays and dictionaries sit
 * behind shared pointers, so copies of a container see each other's writes. Container methods
 * first ask arrayStorage or dictionaryStorage for the block and treat a null answer as an empty
 * container or a write to ignore. Dictionary lookups and writes go through DictionaryStorage,
 * which keeps entries in insertion order and must keep its index or key bits in step with them.
 * The container blocks come from per-thread free lists. Tolerant readers, text output and equality
 * dispatch on the held type and recurse into containers where needed.
 */
#include "platform/foundation/value.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <tuple>

#include "platform/foundation/no_destructor.h"

namespace platform {

using u128 = unsigned __int128;

namespace {

// Plain or scientific text of a double, as a "%@" of a number shows it:
// integers without a fraction, very large or small values with an exponent.
std::string doubleText(double d) {
    // NaN, the infinities and zero are settled first, so that only finite non-zero numbers reach
    // the digit generator. The sign of zero needs signbit, because -0.0 < 0 is false.
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    if (d == 0) return std::signbit(d) ? "-0" : "0";
    auto [digits, exp] = shortestDecimalDigits(d);
    std::string out = d < 0 ? "-" : "";
    int n = static_cast<int>(digits.size());
    // Here exp is the power of ten of the first digit. Exponents -4 to 16 print plainly; outside
    // that range the text is a mantissa with an exponent of at least two digits, such as 1e+17 or
    // 1.5e-05.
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
        // Digits "5" with exp -2 give "0.", one zero and then "5", that is 0.05.
        out += "0.";
        out.append(static_cast<size_t>(-exp - 1), '0');
        out += digits;
    } else if (exp + 1 >= n) {
        // All digits lie before the decimal point, and zeros fill the places left: digits "12"
        // with exp 3 give two zeros, so 1200.
        out += digits;
        out.append(static_cast<size_t>(exp + 1 - n), '0');
    } else {
        // The point falls inside the digits: "12345" with exp 3 splits after four digits into
        // 1234.5.
        out.append(digits, 0, exp + 1);
        out += '.';
        out.append(digits, exp + 1);
    }
    return out;
}

// A fixed set, unlike std::isspace, which depends on the locale and is undefined for negative char
// values.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The leading integer of a text: white space, a sign, digits. Saturates.
int64_t leadingInteger(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && isSpace(s[i])) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    // The accumulator is wider than the result, so a step can pass the 64-bit range and be checked
    // afterwards. It is at most 2^63 before each step, so multiplying by ten cannot overflow 128
    // bits.
    u128 acc = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        acc = acc * 10 + static_cast<unsigned>(s[i] - '0');
        // The limit is 2^63 rather than INT64_MAX because the magnitude of INT64_MIN is one
        // larger. Returning here also skips the remaining digits, however many there are.
        if (acc > static_cast<u128>(INT64_MAX) + 1) {
            return neg ? INT64_MIN : INT64_MAX;
        }
    }
    // A magnitude of exactly 2^63 is handled apart, since it does not fit int64_t and could not be
    // negated after the cast. The same digits without a minus saturate to INT64_MAX. With no
    // digits at all, acc stays 0 and so does the result.
    if (neg) return acc == static_cast<u128>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(acc);
    return acc > static_cast<u128>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(acc);
}

// The leading floating-point number of a text; 0 when there is none.
double leadingDouble(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && isSpace(s[i])) ++i;
    bool neg = false;
    // The sign is taken off here because from_chars accepts no leading plus.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    // Demanding a digit or point keeps from_chars from reading "inf" or "nan" as numbers, and from
    // accepting a second minus as in "--5".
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

// Converting a double outside the range to int64_t is undefined, so the limits are tested before
// the cast. NaN needs its own test because it fails both comparisons. In-range values are cut
// toward zero: -2.7 becomes -2.
int64_t clampToInt64(double d) {
    if (std::isnan(d)) return 0;
    // This literal rounds to 2^63 as a double, which is already one too many for int64_t. The next
    // double below it is 2^63 - 1024, which converts exactly.
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(d);
}

int clampToInt(int64_t n) { return static_cast<int>(std::clamp<int64_t>(n, INT_MIN, INT_MAX)); }

}  // namespace

// ---------------------------------------------------------------------------
// Container blocks

namespace {

// Containers come and go by the thousand (the rows of every reply), and
// freeing that many small blocks in a row costs the general allocator far
// more than handing them out did. So each thread keeps the container records
// it frees (a dictionary's or an array's shared record, by size in steps of
// 64 bytes up to 256) and hands them out again first. Any thread may free a
// record another made: the blocks are plain heap memory, kept by whichever
// thread lets them go. What a thread keeps is bounded; beyond that, and for
// larger blocks, the general allocator serves. Under AddressSanitizer every
// block goes to the general allocator, which then sees each use after free.
#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_VALUE_BLOCKS_DIRECT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_VALUE_BLOCKS_DIRECT 1
#endif
#endif

// Each size class is a singly linked stack of freed blocks, with the link stored in the freed
// memory itself, so keeping a block needs no extra allocation. The lists need no lock because a
// thread touches only its own.
class ContainerBlocks {
public:
    static void* allocate(size_t bytes) {
#ifndef CORVANE_VALUE_BLOCKS_DIRECT
        const size_t k = sizeClass(bytes);
        if (k < kClasses && !tGone) {
            ContainerBlocks& mine = tBlocks;
            if (Free* f = mine.heads_[k]) {
                mine.heads_[k] = f->next;
                mine.keptBytes_ -= blockSize(k);
                return f;
            }
            // The request is rounded up to the size of its class, 128 bytes for a request of 100,
            // because once freed the block may be handed out for a larger request of the same
            // class.
            return ::operator new(blockSize(k));
        }
#endif
        return ::operator new(bytes);
    }

    static void deallocate(void* p, [[maybe_unused]] size_t bytes) noexcept {
#ifndef CORVANE_VALUE_BLOCKS_DIRECT
        const size_t k = sizeClass(bytes);
        if (k < kClasses) {
            if (!tGone) {
                ContainerBlocks& mine = tBlocks;
                // The bound covers all classes together: 1 MiB is room for 16384 blocks of 64
                // bytes, or 4096 of 256. A block that would exceed it goes back to the heap.
                if (mine.keptBytes_ + blockSize(k) <= kMaxKeptBytes) {
                    auto* f = static_cast<Free*>(p);
                    f->next = mine.heads_[k];
                    mine.heads_[k] = f;
                    mine.keptBytes_ += blockSize(k);
                    return;
                }
            }
            ::operator delete(p);
            return;
        }
#endif
        ::operator delete(p);
    }

    // Being constexpr, this lets the thread's lists be initialised as constants, without code run
    // at first use.
    constexpr ContainerBlocks() = default;
    ContainerBlocks(const ContainerBlocks&) = delete;
    ContainerBlocks& operator=(const ContainerBlocks&) = delete;
    ~ContainerBlocks() {
        tGone = true;  // frees later in this thread's exit go to the heap
        for (size_t k = 0; k < kClasses; ++k) {
            while (Free* f = heads_[k]) {
                heads_[k] = f->next;
                ::operator delete(f);
            }
        }
    }

private:
    struct Free {
        Free* next;
    };
    static constexpr size_t kStep = 64;
    static constexpr size_t kClasses = 4;  // blocks up to 256 bytes
    // Unused where the blocks go straight to the heap (sanitizer builds).
    [[maybe_unused]] static constexpr size_t kMaxKeptBytes = size_t{1} << 20;  // per thread

    // Sizes 1 to 64 are class 0, 65 to 128 class 1, and 193 to 256 class 3. A size of 257 gives 4,
    // which equals kClasses and so is not kept.
    static size_t sizeClass(size_t bytes) { return bytes == 0 ? 0 : (bytes - 1) / kStep; }
    static size_t blockSize(size_t k) { return (k + 1) * kStep; }

    Free* heads_[kClasses] = {};
    [[maybe_unused]] size_t keptBytes_ = 0;

    static thread_local ContainerBlocks tBlocks;
    // Kept outside the lists as a plain bool without a destructor, so that it can still be read
    // after the thread's tBlocks has been destroyed. Containers released by later thread-exit
    // destructors depend on that.
    static thread_local bool tGone;
};

CORVANE_THREAD_END_DESTRUCTOR(thread_local ContainerBlocks ContainerBlocks::tBlocks);
thread_local bool ContainerBlocks::tGone = false;

// Used with std::allocate_shared, which puts the reference count and the storage in one block.
// That function rebinds the allocator to its own internal type, hence the converting constructor.
// The vectors inside the storage still use the default allocator.
template <class T>
struct BlockAllocator {
    using value_type = T;
    BlockAllocator() = default;
    template <class U>
    BlockAllocator(const BlockAllocator<U>&) noexcept {}
    T* allocate(size_t n) { return static_cast<T*>(ContainerBlocks::allocate(n * sizeof(T))); }
    void deallocate(T* p, size_t n) noexcept { ContainerBlocks::deallocate(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const BlockAllocator<U>&) const noexcept {
        // The allocator holds no state, so any instance may free what another allocated.
        return true;
    }
};

// The size the last dictionary written to on this thread had reached: a new
// dictionary takes room for as many entries at its first write, since rows
// built one after another are mostly alike.
thread_local size_t tLastDictionarySize = 0;

}  // namespace

// ---------------------------------------------------------------------------
// Value storage

struct Value::ArrayStorage {
    std::vector<Value> items;
};

// Entries in insertion order; an open-addressing index over them once there
// are enough entries for a linear search to cost more than hashing. Below
// that, one bit per key (of 64, from its length and end bytes) tells most
// missing keys apart without a search: building a row sets a dozen new keys,
// each of which would otherwise be compared with all before it.
struct Value::DictionaryStorage {
    // Also the size of the marks array in hasDuplicateKey, which must be called only with fewer
    // entries than this.
    static constexpr size_t kIndexFrom = 16;
    // The first room for entries: as many as the last dictionary written to
    // came to, within these bounds.
    static constexpr size_t kFirstReserveMin = 4;
    static constexpr size_t kFirstReserveMax = 24;
    std::vector<Entry> entries;
    // Either empty, meaning that searches are linear, or a power of two at least twice the number
    // of entries. The power of two lets a mask replace the modulo, and the free half guarantees
    // that every probe reaches an empty slot and stops.
    std::vector<uint32_t> slots;  // entry index + 1; 0 is empty
    // A clear bit proves that a key is absent; a set bit proves nothing, since different keys may
    // share it.
    uint64_t keyBits = 0;         // keyBit of every key, while there is no index

    static size_t hash(std::string_view key) { return std::hash<std::string_view>()(key); }

    // For "id" the mix is 105*5 + 100*3 + 2 = 827, and 827 & 63 is 59, so bit 59 is set. The bytes
    // are read as unsigned so that non-ASCII keys do not bring negative values in.
    static uint64_t keyBit(std::string_view key) {
        const size_t n = key.size();
        const unsigned mix = n == 0 ? 0u
                                    : static_cast<unsigned char>(key[0]) * 5u +
                                          static_cast<unsigned char>(key[n - 1]) * 3u + static_cast<unsigned>(n);
        return uint64_t{1} << (mix & 63);
    }

    // Most keys differ in length or first byte, so those are looked at before
    // the bytes are compared in full.
    static bool sameKey(std::string_view a, std::string_view b) {
        // The empty case comes before a[0], which must not be read on an empty view.
        return a.size() == b.size() && (a.empty() || (a[0] == b[0] && std::memcmp(a.data(), b.data(), a.size()) == 0));
    }

    // False when the entry's key is in the index already.
    bool addToIndex(size_t entry) {
        // Needs a non-empty index with at least one free slot. Collisions move on to the next slot
        // and wrap at the end; a duplicate leaves the earlier entry in the index.
        size_t mask = slots.size() - 1;
        const std::string& key = entries[entry].first;
        size_t i = hash(key) & mask;
        for (; slots[i] != 0; i = (i + 1) & mask) {
            if (sameKey(entries[slots[i] - 1].first, key)) return false;
        }
        slots[i] = static_cast<uint32_t>(entry + 1);
        return true;
    }

    // False when two entries share a key.
    bool rebuildIndex() {
        slots.clear();
        keyBits = 0;
        // Small dictionaries get fresh key bits and no index. This branch returns true without
        // looking for duplicates, which is why adopt calls hasDuplicateKey for them.
        if (entries.size() < kIndexFrom) {
            for (const auto& e : entries) keyBits |= keyBit(e.first);
            return true;
        }
        // Sixteen entries get 32 slots and seventeen get 64, so the index is at most half full.
        size_t capacity = 16;
        while (capacity < entries.size() * 2) capacity *= 2;
        slots.assign(capacity, 0);
        bool unique = true;
        // addToIndex stands to the left of && so that it still runs for the remaining entries
        // after a duplicate has been found.
        for (size_t e = 0; e < entries.size(); ++e) unique = addToIndex(e) && unique;
        return unique;
    }

    // Takes entries made elsewhere (a parsed object): a key given twice keeps
    // its first place and its last value, as setting them one by one would.
    void adopt(std::vector<Entry> made) {
        entries = std::move(made);
        // Both checks leave the lookup state ready when the keys are unique, so the entries can
        // then stay exactly as they were handed over, without being moved one by one.
        if (entries.size() >= kIndexFrom) {
            if (rebuildIndex()) return;
        } else if (!hasDuplicateKey()) {
            return;
        }
        // Duplicates are rare enough to pay for a second pass through set: a=1, b=2, a=3 becomes
        // a=3, b=2. The old index and bits must go first, because set would otherwise find keys
        // through positions that no longer exist in the emptied vector.
        std::vector<Entry> given = std::move(entries);
        entries.clear();
        entries.reserve(given.size());
        slots.clear();
        keyBits = 0;
        for (auto& [key, value] : given) set(key, std::move(value));
    }

    // For a few entries: their one-bit marks, gathered as the index of a
    // small dictionary; only keys whose mark an earlier key has are compared.
    bool hasDuplicateKey() {
        const size_t n = entries.size();
        uint64_t marks[kIndexFrom];
        uint64_t all = 0;
        for (size_t e = 0; e < n; ++e) {
            const std::string& key = entries[e].first;
            marks[e] = keyBit(key);
            // A mark not seen before means a new key. On a repeated mark, only earlier entries
            // with that same mark are compared, so a chance collision costs a few comparisons and
            // no wrong answer.
            if (all & marks[e]) {
                for (size_t f = 0; f < e; ++f) {
                    if (marks[f] == marks[e] && entries[f].first == key) return true;
                }
            }
            all |= marks[e];
        }
        // With no duplicates, the gathered marks become the key bits, sparing adopt a call to
        // rebuildIndex.
        slots.clear();
        keyBits = all;
        return false;
    }

    // With an index the bit is not used, so 0 is passed instead of working it out.
    std::optional<size_t> find(std::string_view key) const { return find(key, slots.empty() ? keyBit(key) : 0); }

    // `bit` is the key's keyBit while there is no index.
    std::optional<size_t> find(std::string_view key, uint64_t bit) const {
        if (slots.empty()) {
            if (!(keyBits & bit)) return std::nullopt;
            for (size_t e = 0; e < entries.size(); ++e) {
                if (sameKey(entries[e].first, key)) return e;
            }
            return std::nullopt;
        }
        size_t mask = slots.size() - 1;
        // Reaching an empty slot proves the key absent. That holds because single slots are never
        // cleared: a removal rebuilds the whole index.
        for (size_t i = hash(key) & mask; slots[i] != 0; i = (i + 1) & mask) {
            if (sameKey(entries[slots[i] - 1].first, key)) return slots[i] - 1;
        }
        return std::nullopt;
    }

    void set(std::string_view key, Value&& value) {
        // Worked out once and used twice, for the search and for marking the new key further down.
        const uint64_t bit = slots.empty() ? keyBit(key) : 0;
        if (auto e = find(key, bit)) {
            entries[*e].second = std::move(value);
            return;
        }
        // If the last dictionary on this thread reached 12 entries, this one starts with room for
        // 12; after 100 entries it starts with 24, and after 1 with 4. A wrong guess costs only
        // memory or a later reallocation.
        if (entries.empty()) entries.reserve(std::clamp(tLastDictionarySize, kFirstReserveMin, kFirstReserveMax));
        entries.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                             std::forward_as_tuple(std::move(value)));
        tLastDictionarySize = entries.size();
        // The sixteenth entry creates the index, and later ones rebuild it at double size when it
        // would become more than half full: the seventeenth (34 > 32), then the thirty-third (66 >
        // 64). Otherwise the new entry is added alone.
        if (entries.size() >= kIndexFrom && entries.size() * 2 > slots.size()) {
            rebuildIndex();
        } else if (!slots.empty()) {
            addToIndex(entries.size() - 1);
        } else {
            keyBits |= bit;
        }
    }

    void remove(std::string_view key) {
        if (auto e = find(key)) {
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(*e));
            // Erasing moves every later entry down by one, so their index positions are stale. The
            // key bits must also be gathered anew, since another key may share the removed key's
            // bit. Removal therefore takes time in proportion to the dictionary's size.
            rebuildIndex();
        }
    }
};

namespace {

const Value& nullValue() {
    static const NoDestructor<Value> null;
    return *null;
}

const std::string& emptyString() {
    static const NoDestructor<std::string> empty;
    return *empty;
}

}  // namespace

// The bytes are held as const behind a shared pointer, so copying a data Value shares them without
// one copy being able to change another.
Value::Value(Bytes bytes) : v_(std::make_shared<const Bytes>(std::move(bytes))) {}

Value Value::array() {
    Value v;
    v.v_ = std::allocate_shared<ArrayStorage>(BlockAllocator<ArrayStorage>());
    return v;
}

Value Value::array(std::initializer_list<Value> items) { return array(std::vector<Value>(items)); }

// Takes over the vector without copying it. Containers among the items stay shared with whoever
// else holds them.
Value Value::array(std::vector<Value> items) {
    Value v;
    auto storage = std::allocate_shared<ArrayStorage>(BlockAllocator<ArrayStorage>());
    storage->items = std::move(items);
    v.v_ = std::move(storage);
    return v;
}

Value Value::dictionary() {
    Value v;
    v.v_ = std::allocate_shared<DictionaryStorage>(BlockAllocator<DictionaryStorage>());
    return v;
}

Value Value::dictionary(std::initializer_list<Entry> entries) {
    Value v = dictionary();
    // Going through set makes a repeated key keep its first place and take the last value.
    for (const auto& [key, value] : entries) v.set(key, value);
    return v;
}

Value Value::dictionary(std::vector<Entry> entries) {
    Value v;
    auto storage = std::allocate_shared<DictionaryStorage>(BlockAllocator<DictionaryStorage>());
    storage->adopt(std::move(entries));
    v.v_ = std::move(storage);
    return v;
}

Value Value::data(const void* bytes, size_t size) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    return Value(Bytes(p, p + size));
}

// Hands out writable storage even from a const Value: constness protects which container is held,
// not its contents. Null for any other type is what makes the writers do nothing and the readers
// see an empty array.
Value::ArrayStorage* Value::arrayStorage() const {
    auto* p = std::get_if<std::shared_ptr<ArrayStorage>>(&v_);
    return p ? p->get() : nullptr;
}

Value::DictionaryStorage* Value::dictionaryStorage() const {
    auto* p = std::get_if<std::shared_ptr<DictionaryStorage>>(&v_);
    return p ? p->get() : nullptr;
}

// Recurses through nested containers, so it would not end on one that holds itself. A container
// held in two places comes out as two separate copies.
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
        // The source's keys are already unique, so entries are appended directly and the index is
        // built once at the end, which avoids a search per key.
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
    static const NoDestructor<Bytes> empty;
    auto* p = std::get_if<std::shared_ptr<const Bytes>>(&v_);
    // The second test covers a moved-from data Value, which keeps its type but has a null pointer.
    return p && *p ? **p : *empty;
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

// Saturates in two steps: 3000000000 passes longLongValue unchanged and becomes INT_MAX here.
int Value::intValue() const { return clampToInt(longLongValue()); }

double Value::doubleValue() const {
    switch (type()) {
        case Type::Boolean: return std::get<bool>(v_) ? 1 : 0;
        // Integers beyond 2^53 in magnitude may be rounded, since a double has 53 bits of
        // precision.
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
        // NaN counts as true here, because it compares unequal to 0, although longLongValue reads
        // it as 0.
        case Type::Double: return std::get<double>(v_) != 0;
        case Type::Decimal: return !std::get<Decimal>(v_).isZero();
        case Type::String: {
            std::string_view s = std::get<std::string>(v_);
            size_t i = 0;
            while (i < s.size() && isSpace(s[i])) ++i;
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
            while (i < s.size() && s[i] == '0') ++i;
            // A text of only spaces, a sign and zeros ends here as false. "-007" stops at the 7
            // and is true, while "0.5" stops at the point and is false, as only that one character
            // decides.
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
    // Bytes from 0x80 up count as plain, so non-ASCII UTF-8 words stay unquoted. An empty string
    // is quoted, as it would otherwise leave nothing to see. The cast matters where char is
    // signed.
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

// Appends to one shared string at every level, so nested containers build no temporary texts of
// their own. Indent is the nesting depth, four spaces each; 0 also means the value stands alone,
// and a string or date is then written without quotes.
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
                // Groups the hex by four bytes: 01 02 03 04 05 prints as <01020304 05>.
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
            // Only dates get quotes inside a container; numbers and booleans are written bare at
            // any depth.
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

// The reference points into the shared vector, so it holds only until the array is next changed,
// through this Value or any copy sharing it. The null Value returned otherwise is a static one and
// does not expire.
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

// The item arrives by value, so appending an element of the same array works even when the vector
// reallocates. Appending an array to itself would make a reference cycle that is never freed.
void Value::append(Value item) {
    if (auto* a = arrayStorage()) a->items.push_back(std::move(item));
}

void Value::insert(size_t index, Value item) {
    if (auto* a = arrayStorage()) {
        // Past-the-end positions become an append, in contrast to set and removeAt, which ignore
        // them.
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
        // Drops the index and key bits along with the entries they described; a stale index would
        // send the next lookup to entries that are gone.
        d->rebuildIndex();
    }
}

const Value& Value::operator[](std::string_view key) const {
    auto* d = dictionaryStorage();
    if (!d) return nullValue();
    auto e = d->find(key);
    // Both branches are lvalues, so a reference is returned and no Value is copied. It holds until
    // the dictionary is next changed.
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

// Compares addresses, not contents: two separate empty arrays give false. Data values give false
// even when they share their bytes.
bool Value::sharesStorageWith(const Value& other) const {
    if (auto* a = arrayStorage()) return a == other.arrayStorage();
    if (auto* d = dictionaryStorage()) return d == other.dictionaryStorage();
    return false;
}

// ---------------------------------------------------------------------------
// Equality

namespace {

// Compares as integers, since converting i to double could round: 9007199254740993 would become
// 9007199254740992.0 and wrongly match it. The range test also rejects NaN and the infinities, and
// makes the cast well defined.
bool integerEqualsDouble(int64_t i, double d) {
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0) || d != std::trunc(d)) return false;
    return static_cast<int64_t>(d) == i;
}

}  // namespace

bool Value::operator==(const Value& other) const {
    Type a = type(), b = other.type();
    if (isNumber() && other.isNumber() && a != b) {
        // Swapping the operands leaves only three mixed pairs to handle. It relies on the order of
        // the Type enumerators, and the swapped call cannot swap again.
        if (a > b) return other == *this;  // order: Integer < Double < Decimal
        if (a == Type::Integer && b == Type::Double) {
            return integerEqualsDouble(std::get<int64_t>(v_), std::get<double>(other.v_));
        }
        const Decimal& dec = std::get<Decimal>(other.v_);
        if (a == Type::Integer) return Decimal::fromInt64(std::get<int64_t>(v_)) == dec;
        auto asDecimal = Decimal::fromDouble(std::get<double>(v_));
        // A double for which fromDouble yields no decimal equals no decimal.
        return asDecimal && *asDecimal == dec;
    }
    if (a != b) return false;
    switch (a) {
        case Type::Null: return true;
        case Type::Data: return asData() == other.asData();
        case Type::Array: {
            auto* x = arrayStorage();
            auto* y = other.arrayStorage();
            // A shared container is equal without looking inside, so an array holding NaN equals
            // itself although NaN does not equal NaN.
            return x == y || x->items == y->items;
        }
        case Type::Dictionary: {
            auto* x = dictionaryStorage();
            auto* y = other.dictionaryStorage();
            if (x == y) return true;
            // Keys are unique within a dictionary, so with equal sizes it is enough to find each
            // key of one in the other; no search the other way is needed.
            if (x->entries.size() != y->entries.size()) return false;
            for (const auto& [key, value] : x->entries) {
                auto e = y->find(key);
                if (!e || !(y->entries[*e].second == value)) return false;
            }
            return true;
        }
        // Both sides hold the same alternative here, so the variant compares the two held values
        // directly.
        default: return v_ == other.v_;
    }
}

}  // namespace platform
