// Text, addresses, decimals and dates arrive from servers and users: any bytes
// must give a result or a refusal, and every result must read back as itself.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/foundation/base64.h"
#include "platform/foundation/date.h"
#include "platform/foundation/text.h"
#include "platform/foundation/url.h"
#include "platform/foundation/value.h"

using namespace platform;

namespace {

// Aborting makes a broken property count as a crash for the fuzzer, and unlike assert it still
// fires when NDEBUG is defined.
void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);

    std::string clean = sanitizeUtf8(input);
    check(isValidUtf8(clean));
    std::u16string units = utf8ToUtf16(input);
    // Malformed input must be repaired the same way on both paths, so the UTF-16 round trip is
    // compared with the sanitized text, not the raw bytes.
    check(utf16ToUtf8(units) == clean);
    check(utf16Length(input) == units.size());
    // The modulus keeps cut within 0..units.size(), end included: 4 units and a first byte of 13
    // give 13 % 5 = 3. Empty input has no data[0] to read.
    size_t cut = size > 0 ? data[0] % (units.size() + 1) : 0;
    // The cut may fall inside a surrogate pair, and the substring must still be valid UTF-8.
    check(isValidUtf8(utf16Substring(clean, cut, cut)));
    check(utf16Boundary(units, cut) <= cut);
    trim(input, CharacterSet::WhitespaceAndNewline);
    gb18030Length(input);
    if (auto gbk = decode(input, Encoding::GB18030)) check(encode(*gbk, Encoding::GB18030) == std::string(input));

    // The set includes '%' itself, so a literal "%41" becomes "%2541" and decodes to "%41" again,
    // not to "A".
    check(percentDecode(addPercentEscapes(input, "%!*'();:@&=+$,/?#[]")) == clean);
    check(base64Decode(base64Encode(input)) == std::string(input));
    base64Decode(input);

    if (auto url = URL::parse(input)) {
        check(url->absoluteString() == input);
        url->path();
        url->host();
        url->user();
        static const URL base = *URL::parse("http://a/b/c/d;p?q");
        if (auto resolved = url->resolvedAgainst(base)) {
            auto again = URL::parse(resolved->absoluteString());
            check(again.has_value() && again->isAbsolute());
        }
    }

    // The reread number is compared by value, so toString need not keep the input's spelling.
    if (auto d = Decimal::parse(input)) {
        auto back = Decimal::parse(d->toString());
        check(back.has_value() && *back == *d);
        d->toDouble();
        d->toInt64();
        Value(*d).description();
    }
    Value(std::string(input)).intValue();
    Value(std::string(input)).doubleValue();
    Value(std::string(input)).boolValue();

    parseRFC1123(input);
    parseDate(input, "yyyy-MM-dd HH:mm:ss", TimeZone::gmt());
    return 0;
}
