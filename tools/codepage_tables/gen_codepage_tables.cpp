// Generates the engine's GBK <-> UTF-16 range tables ("MM" and "WM") from the
// CP936 mapping of the C library's iconv and writes them as a C++ source.
//
//   gen_codepage_tables > map/engine/runtime/codepage_tables.cpp
//
// Table "MM" (GBK -> UTF-16): one range per lead byte 0x81..0xFE.  Lead bytes
// 0xA1..0xA7 cover the symbol rows (trail 0xA1..0xFE), 0xAA..0xAF and
// 0xF8..0xFE the extension rows below them (trail 0x40..0xA0), every other
// lead byte the whole trail range 0x40..0xFE.  Codes that CP936 leaves
// undefined but that GB18030 gives a private-use code point keep that code
// point (the user-defined cells); the rest map to '?'.
//
// Table "WM" (UTF-16 -> GBK): every UTF-16 unit from U+00A2 that CP936 encodes
// with two bytes, the inverse of the private-use cells of "MM", and a few
// best-fit entries for characters outside GBK.  Gaps of up to kMaxGap units
// inside a range hold 0xFFFF.
#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

namespace {

constexpr unsigned kMaxGap = 32;

struct Range {
    uint16_t first;
    std::vector<uint16_t> values;
};

// Both directions convert one two-byte unit (a double-byte character or a
// UTF-16LE unit) into another; -1 when iconv has no mapping for it.
int convertPair(iconv_t cd, unsigned first, unsigned second) {
    char in[2] = {static_cast<char>(first), static_cast<char>(second)};
    char out[8];
    char* ip = in;
    size_t il = 2;
    char* op = out;
    size_t ol = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || ol != sizeof out - 2) return -1;
    return static_cast<uint8_t>(out[0]) | (static_cast<uint8_t>(out[1]) << 8);
}

int decode(iconv_t cd, unsigned lead, unsigned trail) { return convertPair(cd, lead, trail); }

int encode(iconv_t cd, unsigned unit) { return convertPair(cd, unit & 0xFF, unit >> 8); }

std::vector<uint8_t> serialise(const char* magic, const std::vector<Range>& ranges) {
    std::vector<uint8_t> out;
    auto put16 = [&out](unsigned v) {
        out.push_back(static_cast<uint8_t>(v & 0xFF));
        out.push_back(static_cast<uint8_t>(v >> 8));
    };
    out.push_back(static_cast<uint8_t>(magic[0]));
    out.push_back(static_cast<uint8_t>(magic[1]));
    put16(512);
    put16(static_cast<unsigned>(ranges.size()));
    put16(0);
    for (const Range& r : ranges) {
        put16(r.first);
        put16(static_cast<unsigned>(r.values.size()));
    }
    for (const Range& r : ranges)
        for (uint16_t v : r.values) put16(v);
    return out;
}

void emit(const char* name, const std::vector<uint8_t>& bytes) {
    std::printf("extern const unsigned char %s[];\nextern const int %sSize;\nconst int %sSize = %zu;\n", name, name,
                name, bytes.size());
    std::printf("const unsigned char %s[%zu] = {", name, bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i % 16 == 0) std::printf("\n   ");
        std::printf(" 0x%02X,", bytes[i]);
    }
    std::printf("\n};\n\n");
}

}  // namespace

int main() {
    iconv_t toUnicode = iconv_open("UTF-16LE", "CP936");
    iconv_t toUnicode18030 = iconv_open("UTF-16LE", "GB18030");
    iconv_t fromUnicode = iconv_open("CP936", "UTF-16LE");
    if (toUnicode == reinterpret_cast<iconv_t>(-1) || toUnicode18030 == reinterpret_cast<iconv_t>(-1) ||
        fromUnicode == reinterpret_cast<iconv_t>(-1)) {
        std::fprintf(stderr, "iconv lacks CP936 or GB18030\n");
        return 1;
    }

    std::vector<Range> mm;
    std::map<unsigned, unsigned> wide;  // UTF-16 unit -> GBK code (lead << 8 | trail)
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
        unsigned lo = 0x40, hi = 0xFE;
        if (lead >= 0xA1 && lead <= 0xA7) lo = 0xA1;
        if ((lead >= 0xAA && lead <= 0xAF) || lead >= 0xF8) hi = 0xA0;
        Range r{static_cast<uint16_t>(lead << 8 | lo), {}};
        for (unsigned trail = lo; trail <= hi; ++trail) {
            int u = trail == 0x7F ? -1 : decode(toUnicode, lead, trail);
            if (u < 0 && trail != 0x7F) {
                int g = decode(toUnicode18030, lead, trail);
                if (g >= 0xE000 && g <= 0xF8FF) {
                    u = g;
                    wide.emplace(static_cast<unsigned>(g), lead << 8 | trail);
                }
            }
            r.values.push_back(static_cast<uint16_t>(u < 0 ? '?' : u));
        }
        mm.push_back(std::move(r));
    }

    for (unsigned unit = 0xA2; unit <= 0xFFE5; ++unit) {
        if (unit >= 0xD800 && unit <= 0xDFFF) continue;
        int code = encode(fromUnicode, unit);
        if (code < 0) continue;
        unsigned lead = static_cast<unsigned>(code) & 0xFF, trail = static_cast<unsigned>(code) >> 8;
        wide[unit] = lead << 8 | trail;
    }
    // Best-fit entries for characters that GBK lacks but has a close twin of.
    wide.emplace(0x00A2, 0xA1E9);  // cent sign -> fullwidth cent sign
    wide.emplace(0x00A3, 0xA1EA);  // pound sign -> fullwidth pound sign
    wide.emplace(0x00A5, 0xA3A4);  // yen sign -> fullwidth yen sign
    wide.emplace(0x00B5, 0xA6CC);  // micro sign -> Greek small mu

    std::vector<Range> wm;
    for (const auto& [unit, code] : wide) {
        // Stored little-endian this value writes the lead byte, then the trail.
        uint16_t value = static_cast<uint16_t>((code >> 8) | ((code & 0xFF) << 8));
        if (wm.empty() || unit - (wm.back().first + wm.back().values.size()) > kMaxGap) {
            wm.push_back(Range{static_cast<uint16_t>(unit), {}});
        }
        Range& r = wm.back();
        while (r.first + r.values.size() < unit) r.values.push_back(0xFFFF);
        r.values.push_back(value);
    }

    std::printf(
        "// Generated by tools/codepage_tables/gen_codepage_tables from the C library's\n"
        "// CP936 mapping; do not edit by hand.\n"
        "// \"MM\": GBK -> UTF-16, \"WM\": UTF-16 -> GBK (see map/engine/runtime/vstring.h).\n\n"
        "namespace mapengine {\n\n");
    emit("kCodePageTableMM", serialise("MM", mm));
    emit("kCodePageTableWM", serialise("WM", wm));
    std::printf("}  // namespace mapengine\n");

    size_t mmValues = 0, wmValues = 0, wmEmpty = 0;
    for (const Range& r : mm) mmValues += r.values.size();
    for (const Range& r : wm) {
        wmValues += r.values.size();
        for (uint16_t v : r.values) wmEmpty += v == 0xFFFF;
    }
    std::fprintf(stderr, "MM: %zu ranges, %zu values; WM: %zu ranges, %zu values, %zu unmapped\n", mm.size(), mmValues,
                 wm.size(), wmValues, wmEmpty);
    iconv_close(toUnicode);
    iconv_close(toUnicode18030);
    iconv_close(fromUnicode);
    return 0;
}
