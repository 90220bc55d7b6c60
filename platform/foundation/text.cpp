/*
 * Converts, measures, trims and escapes text held as UTF-8. Validation, counting, trimming and the
 * step to UTF-16 all walk the bytes with nextCodePoint, so they agree on where a character starts
 * and how much a broken sequence covers; appendUtf8 is the way back from code points to bytes.
 * decode and encode handle UTF-8, ASCII, Latin-1 and UTF-16 themselves and pass the remaining
 * encodings to iconv through convert. The percent helpers work byte by byte, and percentDecode
 * leaves the reading of the collected bytes to decode. Calls share nothing but constant tables, so
 * they need no particular order.
 */
#include "platform/foundation/text.h"
#include "platform/foundation/byte_coding.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
// Lies above the last code point, U+10FFFF, so a broken sequence stays distinct from a U+FFFD that
// really stands in the text. It must be swapped for kReplacement before it reaches appendUtf8.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Reads one character at `i` and moves past it. A broken sequence yields
// kInvalid and moves past its longest valid-looking prefix (at least one
// byte), so one broken sequence reads as one replacement character.
char32_t nextCodePoint(std::string_view s, size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        ++i;
        return b;
    }
    int extra = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0 and C1 are left out because they could only start overlong forms of ASCII, and the last
    // range stops at F4 because F5 and above would pass U+10FFFF. Those bytes, and a continuation
    // byte without a lead, end in the one-byte invalid case.
    if (b >= 0xC2 && b <= 0xDF) {
        extra = 1;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        extra = 2;
        cp = b & 0x0F;
        // After E0 a second byte below A0 would spell a character that fits in two bytes; the F0
        // limit below likewise refuses overlong four-byte forms.
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        extra = 3;
        cp = b & 0x07;
        if (b == 0xF0) lo = 0x90;
        // F4 8F BF BF is U+10FFFF, so a larger second byte would leave the Unicode range.
        if (b == 0xF4) hi = 0x8F;
    } else {
        ++i;
        return kInvalid;
    }
    size_t j = i + 1;
    for (int k = 0; k < extra; ++k, ++j) {
        if (j >= s.size()) {
            // A sequence cut off by the end of the text is consumed whole: a final E4 BD gives one
            // kInvalid, not two.
            i = j;
            return kInvalid;
        }
        auto c = static_cast<unsigned char>(s[j]);
        unsigned char min = k == 0 ? lo : 0x80, max = k == 0 ? hi : 0xBF;
        if (c < min || c > max) {
            // The offending byte is not consumed, as it may start a character itself: E4 41 reads
            // as kInvalid and then "A". Progress is still certain, since j is at least i + 1.
            i = j;
            return kInvalid;
        }
        // Each continuation byte adds six bits. For F0 9F 98 80, cp goes 0, 0x1F, 0x7D8, 0x1F600.
        cp = (cp << 6) | (c & 0x3F);
    }
    i = j;
    return cp;
}

// Picks the shortest form by range, so the output never holds overlong sequences. U+20AC takes the
// three-byte branch and becomes E2 82 AC. It does not check for surrogates or kInvalid; callers
// replace those first.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// kInvalid is numerically above 0x10000 but counts as one unit, because it is written as U+FFFD in
// UTF-16. Without that test the lengths here would disagree with utf8ToUtf16.
size_t unitsOf(char32_t cp) { return cp != kInvalid && cp >= 0x10000 ? 2 : 1; }

bool isAllAscii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// Reads UTF-16 units; nothing for a lone surrogate unless `replace`.
std::optional<std::string> fromUnits(std::u16string_view u, bool replace) {
    std::string out;
    out.reserve(u.size());
    for (size_t i = 0; i < u.size(); ++i) {
        char32_t c = u[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The low half is then
            // skipped, or it would be taken for a lone surrogate on the next turn.
            c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            if (!replace) return std::nullopt;
            c = kReplacement;
        }
        appendUtf8(out, c);
    }
    return out;
}

// Null stands for the encodings that decode and encode deal with in their own cases, before they
// would call convert. A new enumerator needs either such a case or a name here.
const char* iconvName(Encoding e) {
    switch (e) {
        case Encoding::Windows1252: return "WINDOWS-1252";
        case Encoding::GB18030: return "GB18030";
        case Encoding::GBK: return "GBK";
        case Encoding::GB2312: return "EUC-CN";
        case Encoding::Big5: return "BIG5";
        case Encoding::ShiftJIS: return "SHIFT_JIS";
        case Encoding::EUCJP: return "EUC-JP";
        case Encoding::EUCKR: return "EUC-KR";
        default: return nullptr;
    }
}

// Converts with iconv. With `lossy` (input in UTF-8), a character the target
// cannot hold becomes "?".
std::optional<std::string> convert(const char* to, const char* from, std::string_view input, bool lossy) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    // The extra 16 bytes keep the buffer non-empty for empty input, which also matters to grow:
    // doubling a size of zero would never make room.
    out.resize(input.size() * 2 + 16);
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    size_t used = 0;
    bool ok = true;
    auto grow = [&] { out.resize(out.size() * 2); };
    for (;;) {
        // Recomputed on each turn because grow may move the buffer. iconv itself advances in and
        // inLeft, so a retry goes on where the last call stopped instead of starting over.
        char* outPtr = out.data() + used;
        size_t outLeft = out.size() - used;
        // Once the input is used up the call only flushes. The loop gets here with nothing left
        // when the input is empty, when the final flush ran out of room, or when the last
        // character was replaced by "?".
        size_t r =
            inLeft > 0 ? iconv(cd, &in, &inLeft, &outPtr, &outLeft) : iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
        used = static_cast<size_t>(outPtr - out.data());
        if (r != static_cast<size_t>(-1)) {
            if (inLeft == 0) {
                // Flush once more so stateful encodings end in their initial state.
                outPtr = out.data() + used;
                outLeft = out.size() - used;
                if (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1) && errno == E2BIG) {
                    grow();
                    continue;
                }
                used = static_cast<size_t>(outPtr - out.data());
                break;
            }
            continue;
        }
        // Characters converted before the buffer filled up are already counted in used, so growing
        // and going round again neither loses nor repeats them.
        if (errno == E2BIG) {
            grow();
            continue;
        }
        if ((errno == EILSEQ || errno == EINVAL) && lossy) {
            std::string_view rest(in, inLeft);
            size_t skip = 0;
            // Steps over the whole UTF-8 character, so a three-byte character the target lacks
            // gives one "?" and iconv resumes at a character start. This is why lossy input must
            // be UTF-8.
            nextCodePoint(rest, skip);
            in += skip;
            inLeft -= skip;
            if (out.size() - used < 1) grow();
            out[used++] = '?';
            continue;
        }
        // A strict conversion fails as a whole; the part already converted is dropped after the
        // descriptor is closed.
        ok = false;
        break;
    }
    iconv_close(cd);
    if (!ok) return std::nullopt;
    out.resize(used);
    return out;
}

std::u16string unitsFromBytes(std::string_view bytes, bool bigEndian) {
    std::u16string u;
    u.reserve(bytes.size() / 2);
    // Stops before an odd last byte, which would be dropped silently; decode refuses odd sizes
    // before calling. The bytes 4E 2D give 0x4E2D in big-endian order and 0x2D4E in little-endian
    // order.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        u += static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
    }
    return u;
}

std::string bytesFromUnits(std::u16string_view u, bool bigEndian) {
    std::string out;
    out.reserve(u.size() * 2);
    for (char16_t c : u) {
        char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

void appendEscape(std::string& out, unsigned char b) {
    static const char hex[] = "0123456789ABCDEF";
    out += '%';
    out += hex[b >> 4];
    out += hex[b & 15];
}

bool isAsciiAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

// --- UTF-8 and UTF-16 -----------------------------------------------------------

bool isValidUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        if (nextCodePoint(text, i) == kInvalid) return false;
    }
    return true;
}

// Valid text is copied unchanged. Otherwise the result can be longer than the input, as a single
// broken byte becomes the three bytes of U+FFFD.
std::string sanitizeUtf8(std::string_view text) {
    if (isValidUtf8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size();) {
        char32_t cp = nextCodePoint(text, i);
        appendUtf8(out, cp == kInvalid ? kReplacement : cp);
    }
    return out;
}

void dropByteOrderMark(std::string& text) {
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
}

namespace {

std::string escaped(const std::string& text, bool quoted) {
    static const char* hex = "0123456789abcdef";
    // Cleaning first guarantees that a C2 byte met in the loop is followed by its continuation
    // byte.
    const std::string clean = sanitizeUtf8(text);
    std::string out;
    for (std::size_t i = 0; i < clean.size(); ++i) {
        const auto c = static_cast<unsigned char>(clean[i]);
        if (quoted && (c == '"' || c == '\\')) {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else if (c == 0xc2 && i + 1 < clean.size() && static_cast<unsigned char>(clean[i + 1]) < 0xa0) {
            // C1 controls (U+0080 to U+009F) are escape sequences to some terminals.
            const auto low = static_cast<unsigned char>(clean[++i]);
            out += "\\u00";
            out += hex[low >> 4];
            out += hex[low & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

std::string quotedText(const std::string& text) { return "\"" + escaped(text, true) + "\""; }

// Backslashes stay single here, so a newline and a typed backslash followed by "n" come out alike.
// The result is for display and cannot be read back without loss, unlike quotedText.
std::string escapedControls(const std::string& text) { return escaped(text, false); }

std::u16string utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    // Enough for any input: a character never takes more UTF-16 units than UTF-8 bytes.
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        char32_t cp = nextCodePoint(utf8, i);
        if (cp == kInvalid) cp = kReplacement;
        if (cp >= 0x10000) {
            // Splits the 20 bits above 0x10000 into two halves: 0x1F600 leaves 0xF600, which gives
            // D83D and DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

// Dereferencing is sound because fromUnits returns nothing only when replace is false.
std::string utf16ToUtf8(std::u16string_view utf16) { return *fromUnits(utf16, true); }

std::optional<std::string> utf16ToUtf8Strict(std::u16string_view utf16) { return fromUnits(utf16, false); }

size_t utf16Length(std::string_view utf8) {
    size_t n = 0;
    for (size_t i = 0; i < utf8.size();) n += unitsOf(nextCodePoint(utf8, i));
    return n;
}

size_t utf8OffsetOfUtf16Index(std::string_view utf8, size_t index) {
    size_t units = 0;
    for (size_t i = 0; i < utf8.size();) {
        size_t start = i;
        size_t w = unitsOf(nextCodePoint(utf8, i));
        // Returns the character that covers the index. In "a", U+1F600, "b", index 2 is the second
        // half of the pair: 1 + 2 > 2, so the result is byte 1, where that character starts.
        if (units + w > index) return start;
        units += w;
    }
    return utf8.size();
}

std::string utf16Substring(std::string_view utf8, size_t start, size_t length) {
    size_t from = utf8OffsetOfUtf16Index(utf8, start);
    // The default length is the largest size_t, so start + length could wrap round to a small
    // index; such a range is taken to reach the end. With "a", U+1F600, "b", start 0 and length 2
    // give just "a", as the end moves back in front of the pair.
    size_t end = length > SIZE_MAX - start ? utf8.size() : utf8OffsetOfUtf16Index(utf8, start + length);
    if (end <= from) return {};
    return std::string(utf8.substr(from, end - from));
}

char16_t utf16UnitAt(std::string_view utf8, size_t index) {
    size_t units = 0;
    for (size_t i = 0; i < utf8.size();) {
        char32_t cp = nextCodePoint(utf8, i);
        if (cp == kInvalid) cp = kReplacement;
        size_t w = unitsOf(cp);
        // The index falls inside this character. For a pair, its first position gives the high
        // surrogate and the next one the low.
        if (index < units + w) {
            if (w == 1) return static_cast<char16_t>(cp);
            cp -= 0x10000;
            return static_cast<char16_t>(index == units ? 0xD800 + (cp >> 10) : 0xDC00 + (cp & 0x3FF));
        }
        units += w;
    }
    return 0;
}

size_t characterCount(std::string_view utf8) {
    size_t n = 0;
    for (size_t i = 0; i < utf8.size(); ++n) nextCodePoint(utf8, i);
    return n;
}

std::string characterPrefix(std::string_view utf8, size_t count) {
    size_t i = 0;
    for (size_t n = 0; n < count && i < utf8.size(); ++n) nextCodePoint(utf8, i);
    return std::string(utf8.substr(0, i));
}

// Only a low surrogate with a high one directly before it counts as the middle of a character, so
// a position at a lone surrogate stays put. Indexes past the end become the size.
size_t utf16Boundary(std::u16string_view text, size_t index) {
    if (index >= text.size()) return text.size();
    if (index > 0 && text[index] >= 0xDC00 && text[index] <= 0xDFFF && text[index - 1] >= 0xD800 &&
        text[index - 1] <= 0xDBFF) {
        return index - 1;
    }
    return index;
}

// --- Other encodings ----------------------------------------------------------------

std::optional<std::string> decode(std::string_view bytes, Encoding encoding) {
    switch (encoding) {
        case Encoding::UTF8:
            if (!isValidUtf8(bytes)) return std::nullopt;
            return std::string(bytes);
        case Encoding::ASCII:
            if (!isAllAscii(bytes)) return std::nullopt;
            return std::string(bytes);
        case Encoding::Latin1: {
            std::string out;
            out.reserve(bytes.size());
            // Latin-1 bytes equal their code points, so no input can fail. The cast to unsigned
            // char keeps bytes from 0x80 up from turning negative and widening to huge values.
            for (char c : bytes) appendUtf8(out, static_cast<unsigned char>(c));
            return out;
        }
        case Encoding::UTF16:
        case Encoding::UTF16LE:
        case Encoding::UTF16BE: {
            if (bytes.size() % 2 != 0) return std::nullopt;
            // Big-endian is the starting assumption for plain UTF16 and is overridden by a mark.
            // Only that case strips a mark; in UTF16LE and UTF16BE a leading one stays in the text
            // as U+FEFF.
            bool bigEndian = encoding != Encoding::UTF16LE;
            if (encoding == Encoding::UTF16 && bytes.size() >= 2) {
                auto a = static_cast<unsigned char>(bytes[0]), b = static_cast<unsigned char>(bytes[1]);
                if ((a == 0xFE && b == 0xFF) || (a == 0xFF && b == 0xFE)) {
                    bigEndian = a == 0xFE;
                    bytes.remove_prefix(2);
                }
            }
            return fromUnits(unitsFromBytes(bytes, bigEndian), false);
        }
        default:
            // Pure ASCII needs no iconv, since without a byte of 0x80 or above there is no lead
            // byte. ShiftJIS is excluded because some of its tables read 0x5C and 0x7E as the yen
            // sign and the overline.
            if (isAllAscii(bytes) && encoding != Encoding::ShiftJIS) return std::string(bytes);
            return convert("UTF-8", iconvName(encoding), bytes, false);
    }
}

std::optional<std::string> encode(std::string_view utf8, Encoding encoding, bool lossy) {
    // Declared out here because utf8 may be pointed at it and is read until the function returns.
    std::string sanitized;
    if (!isValidUtf8(utf8)) {
        if (!lossy) return std::nullopt;
        sanitized = sanitizeUtf8(utf8);
        utf8 = sanitized;
    }
    switch (encoding) {
        case Encoding::UTF8: return std::string(utf8);
        case Encoding::ASCII:
        case Encoding::Latin1: {
            // Both encodings hold exactly the code points below their limit, one byte each. In
            // lossy mode the U+FFFD left by sanitizing is over the limit too and ends as "?".
            char32_t limit = encoding == Encoding::ASCII ? 0x80 : 0x100;
            std::string out;
            out.reserve(utf8.size());
            for (size_t i = 0; i < utf8.size();) {
                char32_t cp = nextCodePoint(utf8, i);
                if (cp >= limit) {
                    if (!lossy) return std::nullopt;
                    cp = '?';
                }
                out += static_cast<char>(cp);
            }
            return out;
        }
        // The mark FF FE announces the little-endian units that follow, so decode with UTF16 reads
        // the result back correctly despite its big-endian default.
        case Encoding::UTF16: return "\xFF\xFE" + bytesFromUnits(utf8ToUtf16(utf8), false);
        case Encoding::UTF16LE: return bytesFromUnits(utf8ToUtf16(utf8), false);
        case Encoding::UTF16BE: return bytesFromUnits(utf8ToUtf16(utf8), true);
        default:
            if (isAllAscii(utf8) && encoding != Encoding::ShiftJIS) return std::string(utf8);
            return convert(iconvName(encoding), "UTF-8", utf8, lossy);
    }
}

std::optional<Encoding> encodingFromIANAName(std::string_view name) {
    std::string n;
    // Only the argument is lowered, so names in the table must be lower case to match. Spaces and
    // quotes around a name are not removed and make it unknown.
    for (char c : name) n += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    static const struct {
        const char* name;
        Encoding encoding;
    } kNames[] = {
        {"utf-8", Encoding::UTF8},
        {"utf8", Encoding::UTF8},
        {"us-ascii", Encoding::ASCII},
        {"ascii", Encoding::ASCII},
        {"ansi_x3.4-1968", Encoding::ASCII},
        {"iso-8859-1", Encoding::Latin1},
        {"iso_8859-1", Encoding::Latin1},
        {"latin1", Encoding::Latin1},
        {"l1", Encoding::Latin1},
        {"windows-1252", Encoding::Windows1252},
        {"cp1252", Encoding::Windows1252},
        {"utf-16", Encoding::UTF16},
        {"utf-16le", Encoding::UTF16LE},
        {"utf-16be", Encoding::UTF16BE},
        {"gb18030", Encoding::GB18030},
        {"gbk", Encoding::GBK},
        {"cp936", Encoding::GBK},
        {"x-gbk", Encoding::GBK},
        {"gb2312", Encoding::GB2312},
        {"euc-cn", Encoding::GB2312},
        {"big5", Encoding::Big5},
        {"shift_jis", Encoding::ShiftJIS},
        {"shift-jis", Encoding::ShiftJIS},
        {"sjis", Encoding::ShiftJIS},
        {"x-sjis", Encoding::ShiftJIS},
        {"euc-jp", Encoding::EUCJP},
        {"euc-kr", Encoding::EUCKR},
    };
    for (const auto& entry : kNames) {
        if (n == entry.name) return entry.encoding;
    }
    return std::nullopt;
}

// Each name returned here is also in the table of encodingFromIANAName, so the two round-trip;
// keep that true when adding an encoding. The final return serves only values outside the
// enumeration.
const char* ianaName(Encoding encoding) {
    switch (encoding) {
        case Encoding::UTF8: return "utf-8";
        case Encoding::ASCII: return "us-ascii";
        case Encoding::Latin1: return "iso-8859-1";
        case Encoding::Windows1252: return "windows-1252";
        case Encoding::UTF16: return "utf-16";
        case Encoding::UTF16LE: return "utf-16le";
        case Encoding::UTF16BE: return "utf-16be";
        case Encoding::GB18030: return "gb18030";
        case Encoding::GBK: return "gbk";
        case Encoding::GB2312: return "gb2312";
        case Encoding::Big5: return "big5";
        case Encoding::ShiftJIS: return "shift_jis";
        case Encoding::EUCJP: return "euc-jp";
        case Encoding::EUCKR: return "euc-kr";
    }
    return "utf-8";
}

size_t gb18030Length(std::string_view utf8) {
    if (isAllAscii(utf8)) return utf8.size();
    // GB18030 holds every character, so only the replacement of broken bytes
    // can make this lossy.
    auto bytes = encode(sanitizeUtf8(utf8), Encoding::GB18030, true);
    // Zero for non-empty text means that the conversion failed, for instance because iconv does
    // not offer GB18030.
    return bytes ? bytes->size() : 0;
}

// --- White space ----------------------------------------------------------------------

bool isMember(char32_t c, CharacterSet set) {
    bool blank = c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
                 c == 0x205F || c == 0x3000;
    // A blank belongs to both sets, and for Whitespace nothing else does, so the line-break test
    // below is reached only for WhitespaceAndNewline.
    if (blank || set == CharacterSet::Whitespace) return blank;
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

std::string trim(std::string_view text, CharacterSet set) {
    // first starts at the end and last at zero, so a text without any kept character fails first <
    // last and gives an empty result. For two spaces, "a b" and one space, first is 2 and last is
    // 5.
    size_t first = text.size(), last = 0;
    for (size_t i = 0; i < text.size();) {
        size_t start = i;
        char32_t cp = nextCodePoint(text, i);
        // Broken bytes count as content, so trimming never removes them; the result is a slice of
        // the input and may still be invalid UTF-8.
        if (cp == kInvalid || !isMember(cp, set)) {
            if (first == text.size()) first = start;
            last = i;
        }
    }
    if (first >= last) return {};
    return std::string(text.substr(first, last - first));
}

bool consistsOf(std::string_view text, CharacterSet set) {
    for (size_t i = 0; i < text.size();) {
        char32_t cp = nextCodePoint(text, i);
        if (cp == kInvalid || !isMember(cp, set)) return false;
    }
    return true;
}

// --- ASCII case ----------------------------------------------------------------------------

std::string asciiLowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

std::string asciiUppercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return out;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    // Folding ASCII case never changes the length, so texts of different size cannot be equal.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// --- Percent escapes --------------------------------------------------------------------

std::string percentEncode(std::string_view bytes, std::string_view keep) {
    std::string out;
    out.reserve(bytes.size() * 3);
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        // keep works for ASCII only; a byte from 0x80 up is escaped even if keep contains it.
        if (isAsciiAlnum(b) || (b < 0x80 && keep.find(c) != std::string_view::npos)) {
            out += c;
        } else {
            appendEscape(out, b);
        }
    }
    return out;
}

std::string addPercentEscapes(std::string_view utf8, std::string_view alsoEscape, std::string_view leaveUnescaped) {
    static constexpr std::string_view kNeverLegal = "\"<>\\^`{|}";
    std::string sanitized = sanitizeUtf8(utf8);
    std::string out;
    out.reserve(sanitized.size() * 3);
    for (size_t i = 0; i < sanitized.size(); ++i) {
        char c = sanitized[i];
        auto b = static_cast<unsigned char>(c);
        bool escape = b <= 0x20 || b >= 0x7F || kNeverLegal.find(c) != std::string_view::npos ||
                      alsoEscape.find(c) != std::string_view::npos;
        if (c == '%' && !escape) {
            // A "%" followed by two hexadecimal digits is left alone, so "a%20b%zz" becomes
            // "a%20b%25zz". If alsoEscape holds "%", escape is already true and this test is
            // skipped: "%20" then becomes "%2520".
            escape = !(i + 2 < sanitized.size() && hexDigitValue(sanitized[i + 1]) >= 0 &&
                       hexDigitValue(sanitized[i + 2]) >= 0);
        }
        // Comes last so that leaveUnescaped wins over the other rules, alsoEscape included. The
        // ASCII limit keeps multi-byte characters fully escaped.
        if (escape && b < 0x80 && leaveUnescaped.find(c) != std::string_view::npos) escape = false;
        if (escape) {
            appendEscape(out, b);
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<std::string> percentDecode(std::string_view text, Encoding encoding, std::string_view leaveEscaped) {
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            bytes += text[i];
            continue;
        }
        if (i + 2 >= text.size() || hexDigitValue(text[i + 1]) < 0 || hexDigitValue(text[i + 2]) < 0) {
            return std::nullopt;
        }
        char decoded = static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2]));
        if (static_cast<unsigned char>(decoded) < 0x80 && leaveEscaped.find(decoded) != std::string_view::npos) {
            // Copies the three characters as written, so the case of the digits survives: with "/"
            // in leaveEscaped, "%2f" stays "%2f".
            bytes.append(text.substr(i, 3));
        } else {
            bytes += decoded;
        }
        i += 2;
    }
    // Decoding waits for all the bytes because one character may span several escapes: "%E4%BD%A0"
    // is a single character in UTF-8, and none of its bytes is valid alone.
    return decode(bytes, encoding);
}

}  // namespace platform
