/*
 * Implements the string, number and memory helpers on plain byte loops, without locale or shared
 * state. The searching and case-insensitive functions build on vsp_strlen, vsp_strncmp,
 * vsp_strnicmp and vsp_tolower. Comparisons go through unsigned char, so bytes from 0x80 up sort
 * after ASCII. Null handling differs between functions: the searches return null for it, while the
 * plain copies and comparisons need valid pointers.
 */
#include "speech/vsc/port/vsp_bytes.h"
#include "speech/vsc/port/vsp_string.h"

#include <cstdlib>

// Null counts as an empty string, which the callers that measure their arguments first rely on.
size_t vsp_strlen(const char* s) {
    size_t n = 0;
    if (s)
        while (s[n]) ++n;
    return n;
}

// Copies up to and including the terminator with no bound, so the caller must have checked that
// dst is large enough.
char* vsp_strcpy(char* dst, const char* src) {
    char* d = dst;
    while ((*d++ = *src++)) {}
    return dst;
}

char* vsp_strcat(char* dst, const char* src) {
    vsp_strcpy(dst + vsp_strlen(dst), src);
    return dst;
}

// Terminates even when src is cut and does not pad the rest: "abcdef" with n 3 writes "abc" and a
// terminator, four bytes in all.
char* vsp_strncpy(char* dst, const char* src, int n) {
    int i = 0;
    for (; i < n && src[i]; ++i) dst[i] = src[i];
    dst[i] = '\0';
    return dst;
}

char* vsp_strncat(char* dst, const char* src, int n) {
    vsp_strncpy(dst + vsp_strlen(dst), src, n);
    return dst;
}

char* vsp_strlcpy(char* dst, const char* src, int n) {
    if (n <= 0 || !dst) return dst;
    // With the same buffer on both sides there is nothing to copy, just a possible cut: "abcdef"
    // with n 4 becomes "abc".
    if (dst == src) {
        if (vsp_strlen(dst) > (size_t)(n - 1)) dst[n - 1] = '\0';
        return dst;
    }
    int i = 0;
    if (src)
        for (; i < n - 1 && src[i]; ++i) dst[i] = src[i];
    dst[i] = '\0';
    return dst;
}

int vsp_strcmp(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return (unsigned char)*a - (unsigned char)*b;
}

int vsp_strncmp(const char* a, const char* b, int n) {
    for (int i = 0; i < n; ++i) {
        // A shared terminator also ends the loop here, giving 0 and keeping the scan from running
        // past both strings.
        if (a[i] != b[i] || !a[i]) return (unsigned char)a[i] - (unsigned char)b[i];
    }
    return 0;
}

int vsp_tolower(int c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Testing a for its end is enough: if b ends first, its zero differs from the current byte of a
// and stops the loop.
int vsp_stricmp(const char* a, const char* b) {
    while (*a && vsp_tolower((unsigned char)*a) == vsp_tolower((unsigned char)*b)) ++a, ++b;
    return vsp_tolower((unsigned char)*a) - vsp_tolower((unsigned char)*b);
}

int vsp_strnicmp(const char* a, const char* b, int n) {
    for (int i = 0; i < n; ++i) {
        int ca = vsp_tolower((unsigned char)a[i]), cb = vsp_tolower((unsigned char)b[i]);
        if (ca != cb || !ca) return ca - cb;
    }
    return 0;
}

const char* vsp_strchr(const char* s, int c) {
    if (!s) return nullptr;
    for (; *s; ++s)
        if (*s == (char)c) return s;
    // Searching for 0 yields the terminator's position, whereas vsp_strrchr returns null for it.
    return c == 0 ? s : nullptr;
}

const char* vsp_strrchr(const char* s, int c) {
    if (!s || c == 0) return nullptr;
    const char* last = nullptr;
    for (; *s; ++s)
        if (*s == (char)c) last = s;
    return last;
}

const char* vsp_strpbrk(const char* s, const char* set) {
    if (!s || !set) return nullptr;
    for (; *s; ++s)
        if (vsp_strchr(set, *s)) return s;
    return nullptr;
}

// The match is tried before the end test, so an empty part matches at once, even in an empty text.
const char* vsp_strstr(const char* text, const char* part) {
    if (!text || !part) return nullptr;
    size_t pl = vsp_strlen(part);
    for (const char* t = text;; ++t) {
        if (vsp_strncmp(t, part, (int)pl) == 0) return t;
        if (!*t) return nullptr;
    }
}

const char* vsp_strnstr(const char* text, const char* part, int length) {
    if (!text || !part) return nullptr;
    int pl = (int)vsp_strlen(part);
    // The whole match must lie within length: "ca" in "abcabc" is found with length 4, but not
    // with 3.
    for (int i = 0; i + pl <= length; ++i) {
        if (text[i] == '\0' && pl > 0) return nullptr;
        if (vsp_strncmp(text + i, part, pl) == 0) return text + i;
    }
    return nullptr;
}

const char* vsp_stristr(const char* text, const char* part) {
    if (!text || !part) return nullptr;
    size_t pl = vsp_strlen(part);
    for (const char* t = text;; ++t) {
        if (vsp_strnicmp(t, part, (int)pl) == 0) return t;
        if (!*t) return nullptr;
    }
}

// Reads blanks, a sign and digits, and clamps to the 32-bit range even where long is wider. Base 0
// means decimal, and a "0x" prefix is skipped for base 16 alone. Without digits the result is 0,
// and end stands after the blanks and sign rather than back at text.
long vsp_strtol(const char* text, const char** end, int base) {
    if (base == 0) base = 10;
    const char* p = text;
    if (!p) {
        if (end) *end = text;
        return 0;
    }
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    long value = 0;
    for (;; ++p) {
        const char c = *p;
        const int digit = base == 16 ? vsp_hex_digit(c) : c >= '0' && c <= '9' ? c - '0' : -1;
        if (digit < 0) break;
        if (base == 10) {
            // Tested before multiplying: once value is 214748364, one more digit may be at most 7,
            // or 8 after a minus. "2147483648" therefore gives 2147483647, with end left on the
            // final 8.
            if (value > 214748364 || (value == 214748364 && digit > (negative ? 8 : 7))) {
                if (end) *end = p;
                return negative ? -2147483647L - 1 : 2147483647L;
            }
        } else if (value > 0x7FFFFFF) {
            if (end) *end = p;
            return negative ? -2147483647L - 1 : 2147483647L;
        }
        value = value * base + digit;
    }
    if (end) *end = p;
    return negative ? -value : value;
}

int vsp_atoi(const char* text) { return (int)vsp_strtol(text, nullptr, 10); }

char* vsp_itoa(int value, char* buf, int base) {
    if (base < 2 || base > 36) return nullptr;
    char tmp[40];
    int n = 0;
    bool negative = base == 10 && value < 0;
    // Widening before the negation lets the smallest int be negated without overflow. Other bases
    // show the bit pattern, so -1 in base 16 is "ffffffff".
    uint32_t u = negative ? (uint32_t)(-(int64_t)value) : (uint32_t)value;
    do {
        int d = (int)(u % (uint32_t)base);
        // Digits come out lowest first and are reversed into buf below; 40 bytes cover the 32
        // digits of base 2.
        tmp[n++] = (char)(d < 10 ? '0' + d : 'a' + d - 10);
        u /= (uint32_t)base;
    } while (u);
    if (negative) tmp[n++] = '-';
    if (!buf) {
        // Without a buffer from the caller the result is a malloc block that the caller has to
        // free.
        buf = (char*)malloc((size_t)n + 1);
        if (!buf) return nullptr;
    }
    for (int i = 0; i < n; ++i) buf[i] = tmp[n - 1 - i];
    buf[n] = '\0';
    return buf;
}

char* vsp_strlwr(char* s) {
    if (!s) return s;
    for (char* p = s; *p; ++p) *p = (char)vsp_tolower((unsigned char)*p);
    return s;
}

void* vsp_memset(void* dst, int c, int n) {
    auto* d = static_cast<unsigned char*>(dst);
    for (int i = 0; i < n; ++i) d[i] = (unsigned char)c;
    return dst;
}

void* vsp_memcpy(void* dst, const void* src, int n) {
    auto* d = static_cast<unsigned char*>(dst);
    auto* s = static_cast<const unsigned char*>(src);
    for (int i = 0; i < n; ++i) d[i] = s[i];
    return dst;
}

int vsp_memcmp(const void* a, const void* b, int n) {
    auto* x = static_cast<const unsigned char*>(a);
    auto* y = static_cast<const unsigned char*>(b);
    for (int i = 0; i < n; ++i)
        if (x[i] != y[i]) return x[i] - y[i];
    return 0;
}

const void* vsp_memchr(const void* s, int c, int n) {
    auto* p = static_cast<const unsigned char*>(s);
    for (int i = 0; i < n; ++i)
        if (p[i] == (unsigned char)c) return p + i;
    return nullptr;
}

void* vsp_memmove(void* dst, const void* src, int n) {
    if (!dst || !src || n <= 0) return dst;
    auto* d = static_cast<unsigned char*>(dst);
    auto* s = static_cast<const unsigned char*>(src);
    // When dst starts inside the source range, a forward copy would overwrite bytes not yet read,
    // so this case runs from the end.
    if (d > s && d < s + n) {
        for (int i = n - 1; i >= 0; --i) d[i] = s[i];
    } else {
        for (int i = 0; i < n; ++i) d[i] = s[i];
    }
    return dst;
}
