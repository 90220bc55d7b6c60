// Random polygons, lines and ellipses drawn into a small bitmap whose pixel rows
// are followed by an alpha plane: after each drawing the record and the alpha
// plane must be unchanged, so nothing was written outside the pixels (and
// ASan watches the ends of the block).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "map/engine/runtime/global_man.h"
#include "map/engine/runtime/graphics/raster_aa.h"
#include "map/engine/runtime/graphics/soft_draw.h"

using namespace mapengine;

namespace {

// Spends the input on a bitmap size, a choice of four drawing calls, a colour, an alpha and up to
// 64 points, then draws once and compares the bitmap with what was saved before. Reader hands out
// the bytes and yields zeros once they run out, so a short input still makes a complete drawing.
// Adding or moving a read changes what every later value of a saved input means.
struct Reader {
    const std::uint8_t* p;
    std::size_t n;
    std::uint32_t U8() {
        if (!n) return 0;
        --n;
        return *p++;
    }
    std::int32_t I32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | U8();
        return static_cast<std::int32_t>(v);
    }
    // Mostly near the bitmap, sometimes anywhere in the 32-bit range.
    std::int32_t Coord(int scale) {
        const std::uint32_t kind = U8();
        // At scale 1 this gives -16 to 47, at scale 256 -4096 to 12287. A two-byte value of 100 at
        // scale 1 becomes 100 % 64 - 16 = 20.
        if (kind < 200) return static_cast<std::int32_t>(U8() | (U8() << 8)) % (64 * scale) - 16 * scale;
        return I32();
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    CreateMainGlobalMan();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader r{data, size};
    const int w = static_cast<int>(r.U8() % 48) + 1, h = static_cast<int>(r.U8() % 48) + 1;
    std::vector<std::uint8_t> alphaPattern(static_cast<std::size_t>(w) * h);
    // 31 is odd, so 256 neighbouring bytes all differ (7, 38, 69, ...) and a stray run of one
    // value cannot pass for the pattern.
    for (std::size_t i = 0; i < alphaPattern.size(); ++i) alphaPattern[i] = static_cast<std::uint8_t>(i * 31 + 7);
    tagSoftBitmap* bm = CreateSoftBitmapEx(w, h, 32, nullptr, alphaPattern.data());
    CSoftDC* dc = CSoftDC::Create();
    if (!bm || !dc) std::abort();
    DeleteSoftBitmap(SelectSoftBitmap(dc, bm));
    // Saved after the bitmap is selected, so only changes made from here on count.
    const tagSoftBitmap before = *bm;

    const std::uint32_t op = r.U8() % 4;
    const std::uint32_t color = static_cast<std::uint32_t>(r.I32());
    const int alpha = static_cast<int>(r.U8());
    const int count = static_cast<int>(r.U8() % 64) + 1;
    std::vector<_VPoint> pts;
    for (int i = 0; i < count; ++i) {
        const std::int32_t x = r.Coord(op == 0 ? 256 : 1), y = r.Coord(op == 0 ? 256 : 1);
        pts.push_back(_VPoint{x, y});
    }
    switch (op) {
        case 0: FillPolygonAA(dc, pts.data(), count, color, alpha); break;
        case 1:
            DeleteSoftPen(SelectSoftPen(dc, CreateSoftPen(static_cast<int>(r.U8() % 12), color, (r.U8() & 1) ? 2 : 0)));
            DeleteSoftPen(dc->pen);
            SoftPolyline(dc, pts.data(), count, alpha);
            break;
        case 2: SoftPolygon(dc, pts.data(), count, alpha); break;
        default:
            DeleteSoftPen(SelectSoftPen(dc, CreateSoftPen(static_cast<int>(r.U8() % 12), color, 0)));
            DeleteSoftPen(dc->pen);
            // With a count of 1 both corners are the same point, which tests an empty box.
            SoftEllipse(dc, pts[0].x, pts[0].y, pts[count - 1].x, pts[count - 1].y, alpha);
            break;
    }
    if (before.width != bm->width || before.height != bm->height || before.stride != bm->stride ||
        before.bits != bm->bits || before.alpha != bm->alpha || before.info != bm->info ||
        std::memcmp(before.infoBlock, bm->infoBlock, kSoftBitmapInfoSize) != 0)
        std::abort();
    // The pointers were compared first, so this reads the same plane that was there before the
    // drawing.
    if (std::memcmp(bm->alpha, alphaPattern.data(), alphaPattern.size()) != 0) std::abort();
    DeleteSoftDC(dc);
    DeleteSoftBitmap(bm);
    return 0;
}
