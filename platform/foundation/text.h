#pragma once

// Text helpers. Application text is UTF-8 std::string; lengths and positions
// that the screens count in characters are UTF-16 units, as the phone counts
// them. No helper here cuts inside a character, and none crashes on broken
// input: invalid UTF-8 bytes and lone surrogates read as U+FFFD where a result
// must be produced, or make the call yield nothing where it validates.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// --- UTF-8 and UTF-16 -------------------------------------------------------

bool isValidUtf8(std::string_view text);
// The text with every invalid byte sequence replaced by U+FFFD.
std::string sanitizeUtf8(std::string_view text);
// Takes off the UTF-8 byte-order mark some editors write at the start of a file.
void dropByteOrderMark(std::string& text);

// A text as the outline writes it, and every message quotes a value a
// person gave (a setting, a line of a script): in double quotes; '"' and '\\' escaped with
// a backslash, newline, tab and return as \n \t \r, other control characters
// (C0, DEL) as \xNN and C1 controls as \u00NN; bytes that are not UTF-8
// become U+FFFD. The driver reads the same escapes back.
std::string quotedText(const std::string& text);
// The same text with only its control characters escaped that way (and bytes
// that are not UTF-8 as U+FFFD), quotes and backslashes as they are: a line
// as typed, echoed without it acting on the terminal.
std::string escapedControls(const std::string& text);

std::u16string utf8ToUtf16(std::string_view utf8);
std::string utf16ToUtf8(std::u16string_view utf16);
// Nothing when the UTF-16 holds a lone surrogate.
std::optional<std::string> utf16ToUtf8Strict(std::u16string_view utf16);

// The number of UTF-16 units of a UTF-8 text (a character beyond U+FFFF
// counts 2).
size_t utf16Length(std::string_view utf8);
// The UTF-8 byte offset of a UTF-16 position; positions past the end give the
// text's size, and a position between the halves of a pair gives the start of
// that character.
size_t utf8OffsetOfUtf16Index(std::string_view utf8, size_t index);
// Up to `length` units from `start`, both clamped to the text. Each end that
// falls between the halves of a pair moves back to the start of that
// character, so a pair is either whole or absent at the end, and whole at the
// start.
std::string utf16Substring(std::string_view utf8, size_t start, size_t length = std::u16string_view::npos);
inline std::string utf16Prefix(std::string_view utf8, size_t length) { return utf16Substring(utf8, 0, length); }
inline std::string utf16Suffix(std::string_view utf8, size_t start) { return utf16Substring(utf8, start); }
// The UTF-16 unit at a position; 0 past the end.
char16_t utf16UnitAt(std::string_view utf8, size_t index);
// A UTF-16 position moved back to a character boundary.
size_t utf16Boundary(std::u16string_view text, size_t index);
// Whole characters (code points; a pair of UTF-16 units counts once, a byte
// that starts no valid sequence counts once), and the first `count` of them.
size_t characterCount(std::string_view utf8);
std::string characterPrefix(std::string_view utf8, size_t count);

// --- Other encodings ----------------------------------------------------------

enum class Encoding {
    UTF8,
    ASCII,
    Latin1,  // ISO-8859-1
    Windows1252,
    UTF16,  // byte order mark, then units; read with or without a mark (big-endian without)
    UTF16LE,
    UTF16BE,
    GB18030,
    GBK,
    GB2312,  // EUC-CN
    Big5,
    ShiftJIS,
    EUCJP,
    EUCKR,
};

// Text in `encoding` to UTF-8; nothing when the bytes are not valid in it.
std::optional<std::string> decode(std::string_view bytes, Encoding encoding);
// UTF-8 text to bytes in `encoding`; nothing when the text is not valid UTF-8
// or a character has no form in the encoding, unless `lossy`, in which case
// such characters become "?".
std::optional<std::string> encode(std::string_view utf8, Encoding encoding, bool lossy = false);

// The encoding of an IANA character-set name ("utf-8", "GBK", "iso-8859-1",
// any case), or nothing for a name it does not know.
std::optional<Encoding> encodingFromIANAName(std::string_view name);
const char* ianaName(Encoding encoding);

// The length of the text in GB18030 bytes: 1 for ASCII, 2 for a Chinese
// character of the GBK range, 4 for the rest. Invalid UTF-8 bytes count as
// U+FFFD.
size_t gb18030Length(std::string_view utf8);

// --- White space ----------------------------------------------------------------

enum class CharacterSet {
    Whitespace,            // blanks: tab, space and the Unicode space separators
    WhitespaceAndNewline,  // blanks plus line feed, CR, VT, FF, U+0085, U+2028, U+2029
};

bool isMember(char32_t c, CharacterSet set);
std::string trim(std::string_view text, CharacterSet set);
// True for the empty text too.
bool consistsOf(std::string_view text, CharacterSet set);

// --- ASCII case ------------------------------------------------------------------

// Only A-Z and a-z change; other bytes, UTF-8 sequences included, stay.
std::string asciiLowercase(std::string_view text);
std::string asciiUppercase(std::string_view text);
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// --- Percent escapes ------------------------------------------------------------

// Every byte except ASCII letters, digits and the bytes of `keep` becomes "%"
// and two upper-case hexadecimal digits. The bytes are taken as they are, so
// text in another encoding is encoded first.
std::string percentEncode(std::string_view bytes, std::string_view keep = "-._~");

// Escapes, in UTF-8, the characters that are never legal in an address
// (controls, space, non-ASCII, and " < > \ ^ ` { | }) and those of
// `alsoEscape`; a "%" is escaped unless it already starts an escape. The
// characters of `leaveUnescaped` are kept even when they would be escaped.
std::string addPercentEscapes(std::string_view utf8, std::string_view alsoEscape, std::string_view leaveUnescaped = "");

// Replaces "%XX" escapes by their bytes and reads the result in `encoding`.
// Escapes that decode to a character of `leaveEscaped` stay as they are.
// Nothing for a malformed escape or bytes not valid in the encoding. "+" is
// not a space here.
std::optional<std::string> percentDecode(std::string_view text, Encoding encoding = Encoding::UTF8,
                                         std::string_view leaveEscaped = "");

}  // namespace platform
