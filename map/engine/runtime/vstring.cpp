/*
 * Holds UTF-16 text in engine-allocated buffers and converts it to and from GBK and UTF-8. GBK
 * input to a string, like both ends of the printf-style formatter, passes through MultiByteToWide
 * or WideToMultiByte, and these look up double-byte characters in the map owned by the global
 * object. InitCodePages therefore has to run first: until the tables are loaded, ASCII still
 * converts but double-byte characters are silently dropped. String edits build the new text in a
 * fresh buffer before freeing the old one, except for single-unit replacement and case changes,
 * which work in place. The application paths are separate shared state behind their own mutex.
 */
#include "map/engine/runtime/vstring.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "map/engine/runtime/global_man.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/no_destructor.h"

namespace mapengine {

// Built-in bytes in the layout LoadTable reads: Init loads the first array as table 1 and the
// second as table 2. The sizes are in bytes.
extern const unsigned char kCodePageTableMM[];
extern const int kCodePageTableMMSize;
extern const unsigned char kCodePageTableWM[];
extern const int kCodePageTableWMSize;

namespace {

// Longest text taken from a raw UTF-16 pointer. The assignment and append operators for such
// pointers go through the same constructor, so they share the limit.
constexpr int kMaxTextUnits = 65534;

bool isAsciiUpper(unsigned c) { return c >= 'A' && c <= 'Z'; }
bool isAsciiLower(unsigned c) { return c >= 'a' && c <= 'z'; }
unsigned asciiLower(unsigned c) { return isAsciiUpper(c) ? c + 32 : c; }

// Null while the global object is missing; the converters then treat each double-byte lookup as
// unmapped instead of failing.
const CVCMMap* codePages() {
    CVMainGlobalMan* man = GetGlobalMan();
    return man == nullptr ? nullptr : man->m_pCMMap;
}

// A buffer for n units and the terminator, or null.
unsigned short* newUnits(long n) {
    if (n < 0 || n > 0x3FFFFFFF) return nullptr;
    return static_cast<unsigned short*>(EngineAlloc(static_cast<int>((n + 1) * 2)));
}

}  // namespace

// ---------------------------------------------------------------------------
// CVString

CVString::CVString(const CVString& other) { assignUnits(other.m_pData, other.GetLength()); }

// Appending to the still empty string does the work; null or empty input leaves it without a
// buffer.
CVString::CVString(const char* gbk) { appendGbk(gbk); }

// The scan gives up after 65534 units, so it ends at n = 65535 for a longer text. Such a text is
// not cut: the string stays empty.
CVString::CVString(const unsigned short* text) {
    if (text == nullptr) return;
    int n = 0;
    while (n <= kMaxTextUnits && text[n] != 0) ++n;
    if (n >= 1 && n <= kMaxTextUnits) assignUnits(text, n);
}

CVString::~CVString() { Empty(); }

// The length becomes n at once although each unit is still zero. GetLength therefore reports n
// even if the caller fills in a shorter text, while the zero-terminated functions stop at the
// first zero unit.
int CVString::AllocBuffer(int n) {
    Empty();
    if (n < 0) return 0;
    auto* data = static_cast<unsigned short*>(EngineAlloc((n + 1) * 2));
    if (data == nullptr) return 0;
    std::memset(data, 0, static_cast<size_t>(n + 1) * 2);
    m_pData = data;
    m_nLength = n;
    return 1;
}

void CVString::Empty() {
    EngineFree(m_pData);
    m_pData = nullptr;
    m_nLength = 0;
}

// A null source or a count of zero or less empties the string, so no buffer is kept for empty
// text.
void CVString::assignUnits(const unsigned short* units, int n) {
    if (units == nullptr || n <= 0) {
        Empty();
        return;
    }
    // The source may live in this string's own buffer (Mid of itself): it
    // is copied before that buffer goes.
    unsigned short* data = newUnits(n);
    if (data != nullptr) {
        std::memcpy(data, units, static_cast<size_t>(n) * 2);
        data[n] = 0;
    }
    // If the allocation failed, the string ends up empty; the old text is not kept.
    adopt(data, data == nullptr ? 0 : n);
}

// Ownership of data passes to the string, whose Empty later releases it with EngineFree. It must
// not be the current buffer, because that is freed before the pointer is stored.
void CVString::adopt(unsigned short* data, int n) {
    Empty();
    m_pData = data;
    m_nLength = n;
}

// Appending a string to itself works because units is read before adopt frees the old buffer. With
// 3 units present and 2 added, the new ones land at 3 and 4 and the terminator at 5. A failed
// allocation loses the old text too.
void CVString::appendUnits(const unsigned short* units, int n) {
    if (units == nullptr || n <= 0) return;
    const int had = GetLength();
    unsigned short* data = newUnits(static_cast<long>(had) + n);
    if (data != nullptr) {
        if (had > 0) std::memcpy(data, m_pData, static_cast<size_t>(had) * 2);
        std::memcpy(data + had, units, static_cast<size_t>(n) * 2);
        data[had + n] = 0;
    }
    adopt(data, data == nullptr ? 0 : had + n);
}

// Converts in two passes: the first counts units to size the buffer, the second writes directly
// behind the copied old text, which saves a temporary string.
void CVString::appendGbk(const char* gbk) {
    if (gbk == nullptr || *gbk == 0) return;
    const int n = MultiByteToWide(kCodePageGbk, gbk, -1, nullptr);
    // Nothing convertible, for example a lone lead byte, leaves the string as it was.
    if (n <= 0) return;
    const int had = GetLength();
    unsigned short* data = newUnits(static_cast<long>(had) + n);
    int added = 0;
    if (data != nullptr) {
        if (had > 0) std::memcpy(data, m_pData, static_cast<size_t>(had) * 2);
        added = MultiByteToWide(kCodePageGbk, gbk, -1, data + had);
        if (added < 0) added = 0;
        data[had + added] = 0;
    }
    // An empty result is stored as no buffer rather than as a lone terminator.
    if (data != nullptr && had + added == 0) {
        EngineFree(data);
        data = nullptr;
    }
    adopt(data, data == nullptr ? 0 : had + added);
}

// Checks both bounds and yields 0 outside them, whereas operator[] checks only for a missing
// buffer.
unsigned short CVString::GetAt(int i) const {
    if (m_pData == nullptr || i < 0 || i >= m_nLength) return 0;
    return m_pData[i];
}

// Null and empty text both equal an empty string. If just one side is empty the result is 1,
// whichever side it is. These cases must be settled first because WcsCmp dereferences both
// pointers.
int CVString::Compare(const unsigned short* text) const {
    if (text == nullptr || *text == 0) return IsEmpty() ? 0 : 1;
    if (IsEmpty()) return 1;
    return WcsCmp(m_pData, text);
}

// Text that converts to nothing gives a null GetData, which the other overload takes as empty.
int CVString::Compare(const char* gbk) const {
    CVString other(gbk);
    return Compare(other.GetData());
}

CVString CVString::Mid(int start, int count) const {
    CVString out;
    if (m_pData == nullptr || start < 0 || start >= m_nLength || count <= 0) return out;
    // Subtracting instead of adding start and count keeps a huge count from overflowing. For
    // length 5, Mid(3, 10) is cut to 2 units.
    if (count > m_nLength - start) count = m_nLength - start;
    out.assignUnits(m_pData + start, count);
    return out;
}

CVString CVString::Left(int n) const { return Mid(0, n); }

// A negative n gives an empty string and an n of at least the length gives a full copy. For length
// 5, Right(2) becomes Mid(3, 2).
CVString CVString::Right(int n) const {
    if (n < 0) n = 0;
    if (n < GetLength()) return Mid(GetLength() - n, n);
    return *this;
}

CVString& CVString::operator=(const CVString& other) {
    // The test only saves a copy; assignUnits copes with its own buffer as source.
    if (this != &other) assignUnits(other.m_pData, other.GetLength());
    return *this;
}

// The text is copied into tmp before this string's buffer is freed, so it may point into that
// buffer.
CVString& CVString::operator=(const unsigned short* text) {
    CVString tmp(text);
    return *this = tmp;
}

CVString& CVString::operator=(const char* gbk) {
    CVString tmp(gbk);
    // The old buffer goes to tmp, whose destructor frees it; the converted text is not copied a
    // second time.
    std::swap(m_pData, tmp.m_pData);
    std::swap(m_nLength, tmp.m_nLength);
    return *this;
}

CVString& CVString::operator+=(const CVString& other) {
    if (other.IsEmpty()) return *this;
    if (IsEmpty()) return *this = other;
    appendUnits(other.m_pData, other.m_nLength);
    return *this;
}

CVString& CVString::operator+=(const unsigned short* text) {
    if (text == nullptr || *text == 0) return *this;
    // A text over the constructor's limit becomes an empty temporary, so nothing is appended.
    return *this += CVString(text);
}

CVString& CVString::operator+=(const char* gbk) {
    appendGbk(gbk);
    return *this;
}

// Changes ASCII letters only and stops at the first zero unit, which can come before m_nLength in
// a buffer made by AllocBuffer.
void CVString::MakeUpper() {
    if (m_pData != nullptr) WcsUpr(m_pData);
}

void CVString::MakeLower() {
    if (m_pData != nullptr) WcsLwr(m_pData);
}

// Searches up to m_nLength, so it looks past zero units inside the buffer, unlike the text
// overload, which stops at the first one.
int CVString::Find(unsigned short unit, int start) const {
    if (start < 0) start = 0;
    if (m_pData == nullptr || start >= m_nLength) return -1;
    for (int i = start; i < m_nLength; ++i)
        if (m_pData[i] == unit) return i;
    return -1;
}

int CVString::Find(const unsigned short* text, int start) const {
    if (start < 0) start = 0;
    // A start equal to the length is allowed, since the terminator can be read there: searching
    // for an empty text from 5 in a string of length 5 returns 5.
    if (m_pData == nullptr || text == nullptr || start > m_nLength) return -1;
    const unsigned short* hit = WcsStr(m_pData + start, text);
    return hit == nullptr ? -1 : static_cast<int>(hit - m_pData);
}

int CVString::ReverseFind(unsigned short unit) const {
    for (int i = GetLength() - 1; i >= 0; --i)
        if (m_pData[i] == unit) return i;
    return -1;
}

// Works in place. The length stays the same even if newUnit is zero.
int CVString::Replace(unsigned short oldUnit, unsigned short newUnit) {
    if (IsEmpty() || oldUnit == newUnit) return 0;
    int n = 0;
    for (int i = 0; i < m_nLength; ++i) {
        if (m_pData[i] == oldUnit) {
            m_pData[i] = newUnit;
            ++n;
        }
    }
    return n;
}

// Scans left to right without overlaps and does not search inserted text again: replacing "aa"
// with "b" in "aaa" gives "ba" and returns 1. The result is built in a separate vector, so both
// arguments may point into this string.
int CVString::Replace(const unsigned short* oldText, const unsigned short* newText) {
    if (oldText == nullptr || newText == nullptr || *oldText == 0 || IsEmpty()) return 0;
    const int oldLen = WcsLen(oldText);
    const int newLen = WcsLen(newText);
    std::vector<unsigned short> out;
    out.reserve(static_cast<size_t>(m_nLength));
    int count = 0;
    int i = 0;
    while (i < m_nLength) {
        if (i + oldLen <= m_nLength && std::memcmp(m_pData + i, oldText, static_cast<size_t>(oldLen) * 2) == 0) {
            out.insert(out.end(), newText, newText + newLen);
            i += oldLen;
            ++count;
        } else {
            out.push_back(m_pData[i++]);
        }
    }
    // Without a match the existing buffer stays, and pointers into it remain valid.
    if (count == 0) return 0;
    if (out.empty()) {
        Empty();
    } else {
        assignUnits(out.data(), static_cast<int>(out.size()));
    }
    return count;
}

// The text is formatted into buf before this string changes, so format may be the string's own
// data. A null format empties the string.
void CVString::Format(const unsigned short* format, ...) {
    unsigned short buf[512];
    va_list args;
    va_start(args, format);
    WcsFormatV(buf, format, args, 512);
    va_end(args);
    *this = buf;
}

CVString operator+(const CVString& a, const CVString& b) {
    CVString out(a);
    out += b;
    return out;
}

CVString operator+(const CVString& a, const char* b) {
    CVString out(a);
    out += b;
    return out;
}

CVString operator+(const CVString& a, const unsigned short* b) {
    CVString out(a);
    out += b;
    return out;
}

CVString operator+(const char* a, const CVString& b) {
    CVString out(a);
    out += b;
    return out;
}

// ---------------------------------------------------------------------------
// UTF-16 text functions

int WcsLen(const unsigned short* s) {
    // Null counts as empty, which setPath relies on.
    if (s == nullptr) return 0;
    int n = 0;
    while (s[n] != 0) ++n;
    return n;
}

// Copies the terminator too. There is no capacity check: dst needs room for WcsLen(src) + 1 units.
unsigned short* WcsCpy(unsigned short* dst, const unsigned short* src) {
    int i = 0;
    do {
        dst[i] = src[i];
    } while (src[i++] != 0);
    return dst;
}

unsigned short* WcsCat(unsigned short* dst, const unsigned short* src) {
    WcsCpy(dst + WcsLen(dst), src);
    return dst;
}

// Orders by unsigned unit value, not by code point, so surrogate pairs sort below units from
// 0xE000 up. Neither pointer may be null.
int WcsCmp(const unsigned short* a, const unsigned short* b) {
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a < *b ? -1 : (*a > *b ? 1 : 0);
}

// Returns the difference of the first unequal units. Stopping at a shared zero keeps it from
// reading past either terminator, which WcsStr needs near the end of its text.
int WcsNCmp(const unsigned short* a, const unsigned short* b, int n) {
    for (int i = 0; i < n; ++i) {
        if (a[i] != b[i]) return static_cast<int>(a[i]) - static_cast<int>(b[i]);
        if (a[i] == 0) break;
    }
    return 0;
}

int WcsICmp(const unsigned short* a, const unsigned short* b) {
    for (;; ++a, ++b) {
        unsigned x = *a, y = *b;
        // Case is folded only when both units are letters. Against '_' (95) the raw values count:
        // 'A' (65) gives -30 but 'a' (97) gives 2.
        if ((isAsciiUpper(x) || isAsciiLower(x)) && (isAsciiUpper(y) || isAsciiLower(y))) {
            x = asciiLower(x);
            y = asciiLower(y);
        }
        if (x != y) return static_cast<int>(x) - static_cast<int>(y);
        if (x == 0) return 0;
    }
}

unsigned short* WcsChr(const unsigned short* s, unsigned short unit) {
    for (; *s != 0; ++s)
        if (*s == unit) return const_cast<unsigned short*>(s);
    // Searching for zero finds the terminator, as with the standard strchr.
    return unit == 0 ? const_cast<unsigned short*>(s) : nullptr;
}

unsigned short* WcsRChr(const unsigned short* s, unsigned short unit) {
    const unsigned short* hit = nullptr;
    for (; *s != 0; ++s)
        if (*s == unit) hit = s;
    return unit == 0 ? const_cast<unsigned short*>(s) : const_cast<unsigned short*>(hit);
}

unsigned short* WcsStr(const unsigned short* s, const unsigned short* sub) {
    // An empty sub matches at the start of s, even when s is empty.
    if (*sub == 0) return const_cast<unsigned short*>(s);
    const int n = WcsLen(sub);
    for (; *s != 0; ++s)
        if (*s == *sub && WcsNCmp(s, sub, n) == 0) return const_cast<unsigned short*>(s);
    return nullptr;
}

unsigned short* WcsUpr(unsigned short* s) {
    for (unsigned short* p = s; *p != 0; ++p)
        if (isAsciiLower(*p)) *p = static_cast<unsigned short>(*p - 32);
    return s;
}

unsigned short* WcsLwr(unsigned short* s) {
    for (unsigned short* p = s; *p != 0; ++p)
        if (isAsciiUpper(*p)) *p = static_cast<unsigned short>(*p + 32);
    return s;
}

// Takes an optional minus and then digits, stopping at the first other unit; leading spaces or a
// plus sign give 0. "-12ab" gives -12.
int WcsToInt(const unsigned short* s) {
    if (s == nullptr) return 0;
    bool negative = false;
    if (*s == '-') {
        negative = true;
        ++s;
    }
    // Unsigned arithmetic makes overflow wrap instead of being undefined: "4294967297" gives 1.
    unsigned value = 0;
    for (; *s >= '0' && *s <= '9'; ++s) value = value * 10 + (*s - '0');
    return static_cast<int>(negative ? 0u - value : value);
}

// The format goes to GBK, vsnprintf works on bytes, and the result is converted back to UTF-16.
// Format characters without a GBK code disappear on the way.
int WcsFormatV(unsigned short* dst, const unsigned short* format, va_list args, int capacity) {
    if (dst == nullptr || capacity < 1) return 0;
    dst[0] = 0;
    if (format == nullptr) return 0;
    int fmtBytes = WideToMultiByte(kCodePageGbk, format, -1, nullptr);
    // The byte count excludes the terminator, so the extra zeroed byte supplies it.
    std::vector<char> fmt(static_cast<size_t>(fmtBytes) + 1, 0);
    WideToMultiByte(kCodePageGbk, format, -1, fmt.data());
    char work[512] = {};
    va_list copy;
    // Formatting from a copy leaves the caller's argument list unconsumed.
    va_copy(copy, args);
    // vsnprintf cuts the text at 511 bytes; a GBK lead byte left alone at the
    // cut is dropped by the conversion below.
    std::vsnprintf(work, sizeof work, fmt.data(), copy);
    va_end(copy);
    int units = MultiByteToWide(kCodePageGbk, work, -1, nullptr);
    // MultiByteToWide takes no destination capacity, so a result that is too long goes to a
    // temporary first and only the part that fits is copied. With capacity 4 and 10 units, 3 are
    // copied and dst[3] gets the terminator.
    if (units > capacity - 1) {
        std::vector<unsigned short> all(static_cast<size_t>(units));
        MultiByteToWide(kCodePageGbk, work, -1, all.data());
        units = capacity - 1;
        std::memcpy(dst, all.data(), static_cast<size_t>(units) * 2);
    } else {
        units = MultiByteToWide(kCodePageGbk, work, -1, dst);
    }
    dst[units] = 0;
    return units;
}

int WcsFormat(unsigned short* dst, int capacity, const unsigned short* format, ...) {
    va_list args;
    va_start(args, format);
    int n = WcsFormatV(dst, format, args, capacity);
    va_end(args);
    return n;
}

char* StrLwr(char* s) {
    if (s == nullptr) return s;
    for (char* p = s; *p != 0; ++p)
        if (isAsciiUpper(static_cast<unsigned char>(*p))) *p = static_cast<char>(*p + 32);
    return s;
}

// ---------------------------------------------------------------------------
// Conversions

namespace {

// With a null dst the same walk only counts, so both passes agree on the size. A zero unit ends
// the text even before count is reached.
int wideToGbk(const unsigned short* text, int count, char* dst) {
    const CVCMMap* map = codePages();
    int out = 0;
    for (int i = 0; count < 0 || i < count; ++i) {
        unsigned u = text[i];
        if (u == 0) break;
        if (u <= 0x7F) {
            if (dst != nullptr) dst[out] = static_cast<char>(u);
            ++out;
            continue;
        }
        unsigned v = map == nullptr ? 0xFFFF : map->Lookup(u, 2);
        // Units without a mapping are dropped without a substitute. A value from 0x80 to 0xFF has
        // no trail byte, and writing it would put a zero byte into the text.
        if (v == 0xFFFF || (v >= 0x80 && v <= 0xFF)) continue;
        if (dst != nullptr) {
            // Table 2 keeps the lead byte low, so a value of 0xA1B0 is written as B0 A1.
            dst[out] = static_cast<char>(v & 0xFF);
            dst[out + 1] = static_cast<char>(v >> 8);
        }
        out += 2;
    }
    return out;
}

int wideToUtf8(const unsigned short* text, int count, char* dst) {
    int out = 0;
    auto put = [&](unsigned byte) {
        if (dst != nullptr) dst[out] = static_cast<char>(byte);
        ++out;
    };
    for (int i = 0; count < 0 || i < count; ++i) {
        unsigned u = text[i];
        if (u == 0) break;
        // Joins a surrogate pair into one code point. D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600, written as F0 9F 98 80. The count test keeps the look-ahead inside the text; a
        // surrogate without its partner takes the three-byte branch.
        if (u >= 0xD800 && u <= 0xDBFF && (count < 0 || i + 1 < count) && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            unsigned cp = 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
            put(0xF0 | (cp >> 18));
            put(0x80 | ((cp >> 12) & 0x3F));
            put(0x80 | ((cp >> 6) & 0x3F));
            put(0x80 | (cp & 0x3F));
        } else if (u <= 0x7F) {
            put(u);
        } else if (u <= 0x7FF) {
            put(0xC0 | (u >> 6));
            put(0x80 | (u & 0x3F));
        } else {
            put(0xE0 | (u >> 12));
            put(0x80 | ((u >> 6) & 0x3F));
            put(0x80 | (u & 0x3F));
        }
    }
    // The extra one reserves room for a terminator when a buffer is sized from this result, but
    // that last byte is not written here.
    return out == 0 ? 0 : out + 1;
}

// Counting and writing share one body, chosen at compile time, so they cannot disagree on the
// number of units and the count pass has no store to test for.
template <bool Write>
int gbkToWideImpl(const uint16_t* index, const CVCMMap* map, const unsigned char* text, int length,
                  unsigned short* dst) {
    int out = 0;
    int i = 0;
    // A negative length: up to the zero byte, which ends the text either way.
    const unsigned limit = length < 0 ? 0xFFFFFFFFu : static_cast<unsigned>(length);
    while (static_cast<unsigned>(i) < limit) {
        const unsigned b = text[i];
        if (b == 0) break;
        if (b < 0x80) {
            if constexpr (Write) dst[out] = static_cast<unsigned short>(b);
            ++out;
            ++i;
        } else if (b == 0x80) {
            // The single byte 0x80 is the euro sign, as in Windows code page 936.
            if constexpr (Write) dst[out] = 0x20AC;
            ++out;
            ++i;
        } else if (b == 0xFF) {
            ++i;
        } else {
            // A lead byte whose trail is missing (end of text or of the
            // length) is dropped.
            if (static_cast<unsigned>(i) + 1 >= limit || text[i + 1] == 0) break;
            const unsigned code = b << 8 | text[i + 1];
            // The flat index costs one read per character; the slower Lookup serves only when no
            // index could be built.
            const unsigned v = index != nullptr ? index[code] : (map == nullptr ? 0xFFFF : map->Lookup(code, 1));
            i += 2;
            // An unmapped pair uses up both bytes and produces no unit.
            if (v == 0xFFFF) continue;
            if constexpr (Write) dst[out] = static_cast<unsigned short>(v);
            ++out;
        }
    }
    return out;
}

int gbkToWide(const unsigned char* text, int length, unsigned short* dst) {
    const CVCMMap* map = codePages();
    // Fetched once per call, so the loop does not ask the map again for each character.
    const uint16_t* index = map == nullptr ? nullptr : map->Index(1);
    return dst == nullptr ? gbkToWideImpl<false>(index, map, text, length, nullptr)
                          : gbkToWideImpl<true>(index, map, text, length, dst);
}

template <bool Write>
int utf8ToWideImpl(const unsigned char* text, int length, unsigned short* dst) {
    int out = 0;
    int i = 0;
    const unsigned limit = length < 0 ? 0xFFFFFFFFu : static_cast<unsigned>(length);
    while (static_cast<unsigned>(i) < limit) {
        const unsigned b = text[i];
        if (b == 0) break;
        if (b < 0xC0) {
            // ASCII, or a stray continuation byte that passes through.
            if constexpr (Write) dst[out] = static_cast<unsigned short>(b);
            ++out;
            ++i;
            continue;
        }
        // The lead byte alone fixes the sequence length.
        const int n = b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : b < 0xFC ? 5 : 6;
        // Never read past the length or a zero byte: a cut sequence ends the text.
        bool complete = static_cast<unsigned>(i) + static_cast<unsigned>(n) <= limit;
        for (int k = 1; k < n && complete; ++k) complete = text[i + k] != 0;
        if (!complete) break;
        // The shifted mask strips the length bits, for example 0x0F for n = 3. E4 BD A0 starts at
        // 4, becomes 0x13D with the second byte and 0x4F60 with the third.
        unsigned value = b & (0x7Fu >> n);
        for (int k = 1; k < n; ++k) value = (value << 6) | (text[i + k] & 0x3Fu);
        if (n == 4 && value >= 0x10000 && value <= 0x10FFFF) {
            // Splits the code point into a surrogate pair: 0x1F600 leaves 0xF600, whose upper bits
            // give D83D and lower ten bits DE00.
            value -= 0x10000;
            if constexpr (Write) {
                dst[out] = static_cast<unsigned short>(0xD800 + (value >> 10));
                dst[out + 1] = static_cast<unsigned short>(0xDC00 + (value & 0x3FF));
            }
            out += 2;
        } else {
            if constexpr (Write) dst[out] = static_cast<unsigned short>(value & 0xFFFF);
            ++out;
        }
        i += n;
    }
    // This is the number of bytes consumed, not of units written. A sequence never yields more
    // units than it has bytes, so a destination with one unit per byte is large enough.
    return i;
}

int utf8ToWide(const unsigned char* text, int length, unsigned short* dst) {
    return dst == nullptr ? utf8ToWideImpl<false>(text, length, nullptr) : utf8ToWideImpl<true>(text, length, dst);
}

}  // namespace

int WideToMultiByte(unsigned codePage, const unsigned short* text, int count, char* dst) {
    if (text == nullptr) return 0;
    return codePage == kCodePageGbk ? wideToGbk(text, count, dst) : wideToUtf8(text, count, dst);
}

int MultiByteToWide(unsigned codePage, const char* text, int length, unsigned short* dst) {
    if (text == nullptr || length == 0) return 0;
    // Read as unsigned, bytes from 0x80 up compare as 128 to 255 instead of as negative values.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    return codePage == kCodePageGbk ? gbkToWide(bytes, length, dst) : utf8ToWide(bytes, length, dst);
}

// ---------------------------------------------------------------------------
// Code-page map

CVCMMap::~CVCMMap() {
    FreeTable(1);
    FreeTable(2);
}

// Also cleans up a partly loaded table, since rangeCount limits which value arrays are freed.
// Resetting the struct and the index pointer at the end makes a second call find nothing to
// release.
void CVCMMap::FreeTable(int table) {
    Table& t = table == 1 ? m_table1 : m_table2;
    uint16_t*& index = table == 1 ? m_index1 : m_index2;
    EngineFree(index);
    index = nullptr;
    if (t.ranges != nullptr) {
        for (int i = 0; i < t.rangeCount; ++i) EngineFree(t.ranges[i].values);
        EngineFree(t.ranges);
    }
    t = Table{};
}

// The data is a header of four little-endian words with the range count third, then a first/count
// pair per range, then the values of the ranges in the same order. The old table is freed before
// the checks, so a failed load leaves the table empty.
int CVCMMap::LoadTable(int table, const unsigned char* data, int size) {
    if (table != 1 && table != 2) return 0;
    FreeTable(table);
    auto word = [data](int off) { return static_cast<uint16_t>(data[off] | (data[off + 1] << 8)); };
    if (data == nullptr || size < 8) return 0;
    const int n = word(4);
    if (size < 8 + 4 * n) return 0;
    long total = 0;
    for (int r = 0; r < n; ++r) total += word(8 + 4 * r + 2);
    // Checked before the values are read: two ranges of 3 and 5 values need 8 + 8 + 16 = 32 bytes.
    if (size < 8 + 4 * n + 2 * total) return 0;

    Table t{};
    t.magic = word(0);
    t.version = word(2);
    t.reserved = word(6);
    if (n > 0) {
        t.ranges = static_cast<Range*>(EngineAlloc(n * static_cast<int>(sizeof(Range))));
        if (t.ranges == nullptr) return 0;
    }
    int off = 8 + 4 * n;
    for (int r = 0; r < n; ++r) {
        Range& range = t.ranges[r];
        range.first = word(8 + 4 * r);
        range.count = word(8 + 4 * r + 2);
        range.values = static_cast<uint16_t*>(EngineAlloc(range.count * 2));
        if (range.values == nullptr && range.count > 0) {
            // Counts just the ranges completed so far, so that FreeTable does not touch the
            // uninitialised entries behind them.
            t.rangeCount = static_cast<uint16_t>(r);
            (table == 1 ? m_table1 : m_table2) = t;
            FreeTable(table);
            return 0;
        }
        for (int k = 0; k < range.count; ++k) range.values[k] = word(off + 2 * k);
        off += 2 * range.count;
    }
    t.rangeCount = static_cast<uint16_t>(n);
    (table == 1 ? m_table1 : m_table2) = t;
    // Comes after the table is stored, because buildIndex reads it back through GetTable.
    buildIndex(table);
    return 1;
}

void CVCMMap::buildIndex(int table) {
    const Table& t = GetTable(table);
    auto* index = static_cast<uint16_t*>(EngineAlloc(65536 * 2));
    if (index == nullptr) return;  // lookups fall back to the range search
    // Filling with 0xFF bytes sets each entry to 0xFFFF, the value that means no mapping.
    std::memset(index, 0xFF, 65536 * 2);
    for (int r = 0; r < t.rangeCount; ++r)
        for (int k = 0; k < t.ranges[r].count && t.ranges[r].first + k < 65536; ++k)
            index[t.ranges[r].first + k] = t.ranges[r].values[k];
    (table == 1 ? m_index1 : m_index2) = index;
}

int CVCMMap::Init() {
    int ok = LoadTable(1, kCodePageTableMM, kCodePageTableMMSize);
    // The &= runs the second load even if the first failed; the result is 1 only if both succeed.
    ok &= LoadTable(2, kCodePageTableWM, kCodePageTableWMSize);
    return ok;
}

// Binary search over ranges that must be sorted by first code and must not overlap. Each covers
// first up to, but not including, first + count.
int CVCMMap::FindRange(unsigned code, int table) const {
    const Table& t = GetTable(table);
    const int n = t.rangeCount;
    if (n == 0 || t.ranges == nullptr) return -1;
    auto end = [&t](int r) { return static_cast<unsigned>(t.ranges[r].first) + t.ranges[r].count; };
    if (code < t.ranges[0].first || code >= end(n - 1)) return -1;
    if (code < end(0)) return 0;
    // Settling the last range here gives the loop its invariant: range hi starts above the code.
    // When lo meets hi, that range is already ruled out and the code lies in a gap. With ranges
    // 10-14, 20-24 and 30-34, code 27 moves lo to 2 and returns -1.
    if (code >= t.ranges[n - 1].first) return n - 1;
    int lo = 0, hi = n - 1;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (code < t.ranges[mid].first) {
            hi = mid;
        } else if (code >= end(mid)) {
            lo = mid + 1;
        } else {
            return mid;
        }
    }
    return -1;
}

unsigned CVCMMap::Lookup(unsigned code, int table) const {
    const uint16_t* index = table == 1 ? m_index1 : m_index2;
    if (index != nullptr) return code < 65536 ? index[code] : 0xFFFF;
    int r = FindRange(code, table);
    if (r < 0) return 0xFFFF;
    const Range& range = GetTable(table).ranges[r];
    // FindRange has ensured that the offset is below range.count.
    return range.values[code - range.first];
}

// Returns 0 if the global object or its map does not exist yet. Loading frees the old tables
// without a lock, so no other thread may be converting text meanwhile.
int InitCodePages() {
    CVMainGlobalMan* man = GetGlobalMan();
    if (man == nullptr || man->m_pCMMap == nullptr) return 0;
    return man->m_pCMMap->Init();
}

// ---------------------------------------------------------------------------
// Tick count and paths

unsigned int GetTickCount() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(platform::now().time_since_epoch()).count();
    // Keeps the low 32 bits, which wrap after about 49.7 days. Unsigned differences survive one
    // wrap: 10 - 4294967290 gives 16.
    return static_cast<unsigned int>(static_cast<unsigned long long>(ms));
}

namespace {

// Read by the engine's threads (the import, the tile caches), which may run on
// while the process exits: never destroyed.
std::mutex g_pathMutex;
platform::NoDestructor<std::vector<unsigned short>[3]> g_paths;

// Stores the path without its terminator; getPath adds one. A null path is stored as empty.
void setPath(int which, const unsigned short* path) {
    std::lock_guard<std::mutex> lock(g_pathMutex);
    (*g_paths)[which].assign(path, path + WcsLen(path));
}

// Copies under the lock, since a later setPath may reallocate the vector. With a null buf or no
// capacity it returns the full length, which lets a caller size a buffer as length + 1.
int getPath(int which, unsigned short* buf, int capacity) {
    std::lock_guard<std::mutex> lock(g_pathMutex);
    const std::vector<unsigned short>& p = (*g_paths)[which];
    if (buf == nullptr || capacity < 1) return static_cast<int>(p.size());
    int n = static_cast<int>(p.size());
    // A path that is too long is cut and the cut length returned: 20 units with capacity 8 give 7.
    // A result of capacity - 1 may therefore mean a shortened path.
    if (n > capacity - 1) n = capacity - 1;
    if (n > 0) std::memcpy(buf, p.data(), static_cast<size_t>(n) * 2);
    buf[n] = 0;
    return n;
}

}  // namespace

// The slot numbers 0, 1 and 2 must match those in the getters below.
void SetModulePath(const unsigned short* path) { setPath(0, path); }
void SetDataPath(const unsigned short* path) { setPath(1, path); }
void SetResPath(const unsigned short* path) { setPath(2, path); }
int GetModulePath(unsigned short* buf, int capacity) { return getPath(0, buf, capacity); }
int GetDataPath(unsigned short* buf, int capacity) { return getPath(1, buf, capacity); }
int GetResPath(unsigned short* buf, int capacity) { return getPath(2, buf, capacity); }

}  // namespace mapengine
