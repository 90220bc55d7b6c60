/*
 * Keeps the bitmaps, pens, brushes, fonts and contexts of the software renderer and does its
 * fills, copies and scaled copies. Objects are reference counted: creation gives one reference,
 * selecting into a context adds one, and the Delete functions give up the creator's, so an object
 * lives until its last holder lets go. A context starts with stock objects it created itself,
 * which pass to the caller when something else is selected. The block operations draw into the
 * context's selected bitmap, clipping target and source rectangle together before they copy rows
 * or blend them through the source's alpha plane.
 */
#include "map/engine/runtime/graphics/soft_dc.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <type_traits>

#include "map/engine/runtime/byte_coding.h"
#include "map/engine/runtime/graphics/gfx_memory.h"

namespace mapengine {
namespace {

// Rounded up to a multiple of 16, so the pixel rows behind the record start at a 16-byte offset in
// the block.
constexpr std::uint64_t kRecordSize = (sizeof(tagSoftBitmap) + 15) & ~std::uint64_t{15};

// Rows are padded to whole groups of four bytes. Five pixels at 24 bits take 15 bytes: (120 + 31)
// / 8 = 18, cut down to 16.
std::uint64_t StrideFor(std::uint64_t width, std::uint64_t bpp) { return ((width * bpp + 31) / 8) & ~std::uint64_t{3}; }

void PutLE16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
std::uint16_t GetLE16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// One block: record, pixel rows, optional alpha plane. The 16-bit record fields
// bound the size: a bitmap whose stride does not fit 16 bits is refused rather
// than stored with a wrapped stride.
tagSoftBitmap* AllocBitmap(int width, int height, int bpp, bool withAlpha, int planes = 1,
                           std::uint32_t important = 0) {
    if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) return nullptr;
    if (bpp != 16 && bpp != 24 && bpp != 32) return nullptr;
    const std::uint64_t stride = StrideFor(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(bpp));
    // At 32 bits the widest bitmap accepted is 16383 pixels with a stride of 65532; 16384 pixels
    // would need 65536.
    if (stride > 0xFFFF) return nullptr;
    const std::uint64_t pixelBytes = stride * static_cast<std::uint64_t>(height);
    const std::uint64_t alphaBytes =
        withAlpha ? static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) : 0;
    auto* block = static_cast<std::uint8_t*>(GfxAlloc(kRecordSize + pixelBytes + alphaBytes));
    if (!block) return nullptr;
    auto* bm = new (block) tagSoftBitmap{};
    bm->width = static_cast<std::uint16_t>(width);
    bm->height = static_cast<std::uint16_t>(height);
    bm->stride = static_cast<std::uint16_t>(stride);
    bm->shareCount = 1;
    bm->bitsPerPixel = static_cast<std::uint8_t>(bpp);
    bm->info = bm->infoBlock;
    bm->bits = block + kRecordSize;
    bm->alpha = withAlpha ? bm->bits + pixelBytes : nullptr;
    // The info block follows the layout of a Windows BITMAPINFOHEADER: size, width, height,
    // planes, depth, image size and important colours at their usual offsets, the rest zero. The
    // image size counts the pixel rows only, not the alpha plane, and the height is positive
    // although rows are kept top first.
    std::uint8_t* info = bm->infoBlock;
    std::memset(info, 0, kSoftBitmapInfoSize);
    PutLittleEndian32(info + 0, 40);
    PutLittleEndian32(info + 4, static_cast<std::uint32_t>(width));
    PutLittleEndian32(info + 8, static_cast<std::uint32_t>(height));
    PutLE16(info + 12, static_cast<std::uint32_t>(planes));
    PutLE16(info + 14, static_cast<std::uint32_t>(bpp));
    PutLittleEndian32(info + 20, static_cast<std::uint32_t>(pixelBytes));
    PutLittleEndian32(info + 36, important);
    return bm;
}

// Record, pixels and alpha plane share one block that starts at the record, so a single GfxFree
// releases them all.
void FreeBitmap(tagSoftBitmap* bm) {
    bm->~tagSoftBitmap();
    GfxFree(bm);
}

// Objects live in memory from the engine allocator and have to go back through FreeObject, not
// through delete.
template <typename T>
T* NewObject() {
    void* mem = GfxAlloc(sizeof(T));
    return mem ? new (mem) T{} : nullptr;
}
template <typename T>
void FreeObject(T* obj) {
    obj->~T();
    GfxFree(obj);
}

// These overloads let the reference counting templates free any object kind, with bitmaps taking
// their own path.
void FreeAny(tagSoftPen* p) { FreeObject(p); }
void FreeAny(tagSoftBrush* p) { FreeObject(p); }
void FreeAny(tagSoftFont* p) { FreeObject(p); }
void FreeAny(tagSoftBitmap* p) { FreeBitmap(p); }

// One past the largest value shareCount can hold, worked out from the field's width and
// signedness: 65536 for an unsigned 16-bit field, 128 for a signed 8-bit one.
template <typename T>
std::int64_t MaxShare() {
    return std::int64_t{1} << (8 * sizeof(T::shareCount) - (std::is_signed_v<decltype(T::shareCount)> ? 1 : 0));
}

// The creator gives up its reference. Freed only when nobody else holds the object.
template <typename T>
int ReleaseCreator(T* obj) {
    // The result is 1 only if the object was freed by this call. A 0 for a valid object means that
    // a context still uses it or that there was nothing to give up.
    if (!obj) return 0;
    // Already given up, or a stock object its context still owns: nothing to release.
    if (obj->ref.creatorReleased || obj->ref.stockOf) return 0;
    if (obj->shareCount <= 1) {
        FreeAny(obj);
        return 1;
    }
    // The flag keeps a second delete from taking away a context's reference. A pen selected in one
    // context goes from 2 to 1 here and is freed when that context lets go of it.
    obj->ref.creatorReleased = true;
    obj->shareCount = static_cast<decltype(obj->shareCount)>(obj->shareCount - 1);
    return 0;
}

// A context lets go of its selection reference (and, for its own stock objects,
// of the creator's reference it still holds).
template <typename T>
void ReleaseSelection(T* obj, const CSoftDC* dc) {
    if (!obj) return;
    int drop = 1;
    // A stock object still owned by this context carries two of its references, so 2 - 2 frees it.
    // An ordinary object with a count of 2 drops to 1 and stays with its creator.
    if (obj->ref.stockOf == dc) {
        obj->ref.stockOf = nullptr;
        drop = 2;
    }
    if (obj->shareCount <= drop) {
        FreeAny(obj);
        return;
    }
    obj->shareCount = static_cast<decltype(obj->shareCount)>(obj->shareCount - drop);
}

// Swaps the current object. The previous one is handed back to the caller, who
// from then on holds the reference the context took from it; stock objects
// become the caller's to delete, as do objects whose creator let go of them.
template <typename T>
T* SwapSelection(T*& slot, T* obj, const CSoftDC* dc) {
    // Selecting the current object again changes no count and hands the same object back.
    if (slot == obj) return obj;
    // Refused while one more reference would still fit, so the count cannot wrap and free an
    // object in use. The slot is left as it was.
    if (obj->shareCount >= MaxShare<T>() - 1) return nullptr;
    // One of this context's stock objects coming home while its caller still
    // holds it: the context takes the creator's reference back with it.
    if (obj->ref.stockFrom == dc->serial && !obj->ref.stockOf && !obj->ref.creatorReleased) obj->ref.stockOf = dc;
    obj->shareCount = static_cast<decltype(obj->shareCount)>(obj->shareCount + 1);
    T* prev = slot;
    slot = obj;
    if (prev) {
        // A stock object goes from 2 to 1 here: the selection reference ends, and the one left is
        // now the caller's to give up with a Delete function. Selecting the object again takes the
        // count back to 2.
        if (prev->ref.stockOf == dc) {
            prev->ref.stockOf = nullptr;  // the caller now holds the creator's reference
            prev->shareCount = static_cast<decltype(prev->shareCount)>(prev->shareCount - 1);
        } else if (prev->shareCount <= 1) {
            // Nobody but this context held it (its creator let go): it goes now, and
            // there is nothing left to hand back.
            FreeAny(prev);
            // A null result therefore does not prove that the swap was refused; whoever needs to
            // know has to look at the slot, as SelectSoftBitmap does.
            return nullptr;
        } else {
            prev->shareCount = static_cast<decltype(prev->shareCount)>(prev->shareCount - 1);
        }
    }
    return prev;
}

struct Rect64 {
    std::int64_t left, top, right, bottom;
};

// Destination and source rectangles of an unscaled copy after clipping both.
struct BlitArea {
    int dx, dy, sx, sy, w, h;
};

// Works in 64 bits so that sums such as x + w cannot overflow for int arguments. Returns false
// when no pixel is left.
bool ClipBlit(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, std::int64_t dstW, std::int64_t dstH,
              std::int64_t sx, std::int64_t sy, std::int64_t srcW, std::int64_t srcH, BlitArea& out) {
    // A cut at the left or top of one side moves the other side by the same amount.
    const std::int64_t shiftX = std::max({std::int64_t{0}, -x, -sx});
    // With x = -10, w = 50 and sx = 5 on bitmaps 100 wide, the shift is 10: the copy starts at
    // target column 0 and source column 15 and is 40 wide. If both sides start outside, the larger
    // cut serves for both.
    const std::int64_t shiftY = std::max({std::int64_t{0}, -y, -sy});
    const std::int64_t dx = x + shiftX, dy = y + shiftY, ssx = sx + shiftX, ssy = sy + shiftY;
    const std::int64_t cw = std::min({x + w, dstW}) - dx;
    const std::int64_t cw2 = std::min({sx + w, srcW}) - ssx;
    const std::int64_t ch = std::min({y + h, dstH}) - dy;
    const std::int64_t ch2 = std::min({sy + h, srcH}) - ssy;
    const std::int64_t ww = std::min(cw, cw2), hh = std::min(ch, ch2);
    if (ww <= 0 || hh <= 0) return false;
    out = BlitArea{static_cast<int>(dx),  static_cast<int>(dy), static_cast<int>(ssx),
                   static_cast<int>(ssy), static_cast<int>(ww), static_cast<int>(hh)};
    return true;
}

// The rows must not overlap, as memcpy does the copying; SoftBitBlt handles copies within one
// bitmap itself.
void CopyRows(std::uint8_t* dst, std::int64_t dstStride, const std::uint8_t* src, std::int64_t srcStride, int rows,
              std::size_t rowBytes) {
    for (int r = 0; r < rows; ++r) std::memcpy(dst + r * dstStride, src + r * srcStride, rowBytes);
}

// Expects 32-bit pixels on both sides. The alpha plane is addressed with source coordinates and
// has its own stride of one byte per pixel without padding.
void BlendRows(tagSoftBitmap* dstBm, const BlitArea& a, const std::uint8_t* srcBits, std::int64_t srcStride,
               const std::uint8_t* alpha, std::int64_t alphaStride) {
    for (int r = 0; r < a.h; ++r) {
        auto* d = reinterpret_cast<std::uint32_t*>(dstBm->bits + (a.dy + r) * std::int64_t{dstBm->stride}) + a.dx;
        const auto* s = reinterpret_cast<const std::uint32_t*>(srcBits + (a.sy + r) * srcStride) + a.sx;
        const std::uint8_t* m = alpha + (a.sy + r) * alphaStride + a.sx;
        for (int c = 0; c < a.w; ++c) {
            // Zero alpha leaves the target pixel untouched.
            if (m[c]) d[c] = SoftBlendPixel(d[c], s[c], m[c]);
        }
    }
}

}  // namespace

// ---- bitmaps ----

tagSoftBitmap* CreateSoftBitmap(int width, int height, int /*bitsPerPixel*/, const void* bits) {
    // The depth asked for is ignored and 32 is used, so `bits`, when given, must hold 32-bit rows.
    return CreateSoftBitmapEx(width, height, 32, bits, nullptr);
}

tagSoftBitmap* CreateSoftBitmapEx(int width, int height, int bitsPerPixel, const void* bits, const void* alpha) {
    tagSoftBitmap* bm = AllocBitmap(width, height, bitsPerPixel, alpha != nullptr);
    if (!bm) return nullptr;
    const std::size_t bytes = static_cast<std::size_t>(bm->stride) * bm->height;
    // `bits` must hold stride x height bytes, row padding included, and `alpha` width x height
    // bytes without padding. Without `bits` the bitmap starts out zeroed.
    if (bits)
        std::memcpy(bm->bits, bits, bytes);
    else
        std::memset(bm->bits, 0, bytes);
    if (alpha) std::memcpy(bm->alpha, alpha, static_cast<std::size_t>(bm->width) * bm->height);
    return bm;
}

tagSoftBitmap* CreateSoftBitmapFromDib(const void* dib, std::uint64_t size) {
    if (!dib || size < 40) return nullptr;
    const auto* p = static_cast<const std::uint8_t*>(dib);
    const std::uint32_t headerSize = GetLittleEndian32(p);
    const auto width = static_cast<std::int32_t>(GetLittleEndian32(p + 4));
    const auto height = static_cast<std::int32_t>(GetLittleEndian32(p + 8));
    const std::uint16_t planes = GetLE16(p + 12);
    const std::uint16_t bpp = GetLE16(p + 14);
    const std::uint32_t important = GetLittleEndian32(p + 36);
    // Depths up to 8 use a palette, which is not supported here; AllocBitmap narrows the rest to
    // 16, 24 and 32. Checking headerSize against size also keeps the subtraction size - headerSize
    // below from wrapping.
    if (headerSize < 40 || headerSize > size || bpp <= 8) return nullptr;
    // INT32_MIN is refused because its negation does not fit an int.
    if (width <= 0 || height == 0 || height == INT32_MIN) return nullptr;
    // Rows are bottom-up; a negative height marks rows already stored top first.
    const bool bottomUp = height > 0;
    const int rows = bottomUp ? height : -height;
    tagSoftBitmap* bm = AllocBitmap(width, rows, bpp, false, planes, important);
    if (!bm) return nullptr;
    const std::uint64_t stride = bm->stride;
    // The needed length is known only once the stride is set, so the bitmap exists already and has
    // to be freed on failure. Data beyond the last row is ignored.
    if (stride * static_cast<std::uint64_t>(rows) > size - headerSize) {
        FreeBitmap(bm);
        return nullptr;
    }
    const std::uint8_t* src = p + headerSize;
    for (int r = 0; r < rows; ++r) {
        // With three bottom-up rows, row 0 comes from source row 2, row 1 from row 1 and row 2
        // from row 0.
        const int from = bottomUp ? rows - 1 - r : r;
        std::memcpy(bm->bits + r * stride, src + from * stride, stride);
    }
    if (bpp == 16) {
        for (int r = 0; r < rows; ++r) {
            std::uint8_t* row = bm->bits + r * stride;
            for (int c = 0; c < width; ++c) {
                // Widens 5-5-5 pixels to 5-6-5: red and green move up one bit, the new lowest
                // green bit is 0, and the unused top bit falls off. 0x7FFF becomes 0xFFDF.
                const std::uint32_t v = GetLE16(row + 2 * c);
                PutLE16(row + 2 * c, (((v >> 5) << 6) | (v & 0x1F)) & 0xFFFF);
            }
        }
    }
    return bm;
}

int DeleteSoftBitmap(tagSoftBitmap* bitmap) { return ReleaseCreator(bitmap); }

int GetSoftBitmapInfo(const tagSoftBitmap* bitmap, void* out) {
    if (!bitmap || !out) return 0;
    // `out` must have room for kSoftBitmapInfoSize bytes.
    std::memcpy(out, bitmap->infoBlock, kSoftBitmapInfoSize);
    return 1;
}

// Reads back the offsets AllocBitmap writes. A null `info` gives a header of zeros, which
// SoftSetDIBitsToDevice refuses.
tagSoftDibHeader SoftDibHeaderFromInfo(const std::uint8_t* info) {
    tagSoftDibHeader h;
    if (!info) return tagSoftDibHeader{0, 0, 0, 0};
    h.width = static_cast<std::int32_t>(GetLittleEndian32(info + 4));
    h.height = static_cast<std::int32_t>(GetLittleEndian32(info + 8));
    h.bitsPerPixel = GetLE16(info + 14);
    h.imageSize = GetLittleEndian32(info + 20);
    return h;
}

// ---- context and objects ----

CSoftDC* CSoftDC::Create() {
    if (!GfxEngineRunning()) return nullptr;
    CSoftDC* dc = NewObject<CSoftDC>();
    if (!dc) return nullptr;
    static std::atomic<std::uint64_t> serials{0};
    // The serial identifies the context in stockFrom. The address alone would not do, because a
    // later context may be placed where a deleted one was.
    dc->serial = ++serials;
    static const unsigned short kStockFace[] = {'M', 'S', 'Y', 'H', '.', 'T', 'T', 'F', 0};
    tagSoftPen* pen = CreateSoftPen(1, 0xFF000000, kSoftPenSolid);
    tagSoftBrush* brush = CreateSoftBrush(0xFFFFFFFF, kSoftBrushSolid);
    tagSoftFont* font = CreateSoftFont(16, 16, kStockFace);
    tagSoftBitmap* bitmap = CreateSoftBitmap(1, 1, 32, nullptr);
    // At this point the objects are still held by nobody but this function, so they are freed
    // directly without going through the reference counts.
    if (!pen || !brush || !font || !bitmap) {
        if (pen) FreeObject(pen);
        if (brush) FreeObject(brush);
        if (font) FreeObject(font);
        if (bitmap) FreeBitmap(bitmap);
        FreeObject(dc);
        return nullptr;
    }
    // The context is both creator and holder of its stock objects.
    pen->ref.stockOf = brush->ref.stockOf = font->ref.stockOf = bitmap->ref.stockOf = dc;
    pen->ref.stockFrom = brush->ref.stockFrom = font->ref.stockFrom = bitmap->ref.stockFrom = dc->serial;
    // One reference as creator and one as the selecting context, which is what ReleaseSelection
    // drops together.
    pen->shareCount = brush->shareCount = 2;
    font->shareCount = 2;
    bitmap->shareCount = 2;
    dc->pen = pen;
    dc->brush = brush;
    dc->font = font;
    dc->bitmap = bitmap;
    // Matches the 1 x 1 stock bitmap; selecting another bitmap resets the clip box to that one's
    // size.
    dc->clipRight = 1;
    dc->clipBottom = 1;
    return dc;
}

int DeleteSoftDC(CSoftDC* dc) {
    if (!dc) return 0;
    // Objects the caller created and has not deleted survive this with their creator's reference.
    // The context itself goes last, since the releases compare stockOf with its address.
    ReleaseSelection(dc->pen, dc);
    ReleaseSelection(dc->brush, dc);
    ReleaseSelection(dc->font, dc);
    ReleaseSelection(dc->bitmap, dc);
    FreeObject(dc);
    return 1;
}

tagSoftPen* CreateSoftPen(int width, std::uint32_t color, int style) {
    tagSoftPen* pen = NewObject<tagSoftPen>();
    if (!pen) return nullptr;
    pen->style = static_cast<std::uint8_t>(style);
    // The width is stored in one byte, so it is kept within 1..255: 0 and negative values give 1,
    // 300 gives 255.
    pen->width = static_cast<std::uint8_t>(width < 2 ? 1 : std::min(width, 255));
    pen->shareCount = 1;
    pen->color = color;
    return pen;
}

tagSoftBrush* CreateSoftBrush(std::uint32_t color, int style) {
    tagSoftBrush* brush = NewObject<tagSoftBrush>();
    if (!brush) return nullptr;
    brush->style = static_cast<std::uint16_t>(style);
    brush->shareCount = 1;
    brush->color = color;
    return brush;
}

tagSoftFont* CreateSoftFont(int height, int width, const unsigned short* face) {
    if (!face || !GfxEngineRunning()) return nullptr;
    tagSoftFont* font = NewObject<tagSoftFont>();
    if (!font) return nullptr;
    // One size can stand in for the other: (16, 0) gives 16 by 16, and (0, 12) gives 12 by 12.
    font->height = height > 0 ? height : width;
    font->width = (width == 0 && height > 0) ? height : width;
    font->shareCount = 1;
    return font;
}

int DeleteSoftPen(tagSoftPen* pen) { return ReleaseCreator(pen); }
int DeleteSoftBrush(tagSoftBrush* brush) { return ReleaseCreator(brush); }
int DeleteSoftFont(tagSoftFont* font) { return ReleaseCreator(font); }

tagSoftPen* SelectSoftPen(CSoftDC* dc, tagSoftPen* pen) {
    if (!dc || !pen) return nullptr;
    return SwapSelection(dc->pen, pen, dc);
}
tagSoftBrush* SelectSoftBrush(CSoftDC* dc, tagSoftBrush* brush) {
    if (!dc || !brush) return nullptr;
    return SwapSelection(dc->brush, brush, dc);
}
tagSoftFont* SelectSoftFont(CSoftDC* dc, tagSoftFont* font) {
    if (!dc || !font) return nullptr;
    return SwapSelection(dc->font, font, dc);
}
tagSoftBitmap* SelectSoftBitmap(CSoftDC* dc, tagSoftBitmap* bitmap) {
    if (!dc || !bitmap) return nullptr;
    // A context keeps its depth for life: the stock bitmap has 32 bits, so after Create only
    // 32-bit bitmaps can be selected.
    if (dc->bitmap && dc->bitmap->bitsPerPixel != bitmap->bitsPerPixel) return nullptr;
    const int w = bitmap->width, h = bitmap->height;
    tagSoftBitmap* prev = SwapSelection(dc->bitmap, bitmap, dc);
    // The slot is checked instead of `prev`, which is null both when the swap was refused and when
    // the previous bitmap was freed. Selecting the current bitmap again also resets the clip box.
    if (dc->bitmap == bitmap) {
        dc->clipLeft = 0;
        dc->clipTop = 0;
        dc->clipRight = w;
        dc->clipBottom = h;
    }
    return prev;
}

std::uint32_t SetSoftTextColor(CSoftDC* dc, std::uint32_t color) {
    // The null result equals opaque white, so it cannot be told apart from a colour that was set.
    if (!dc) return 0xFFFFFFFFu;
    const std::uint32_t old = dc->textColor;
    dc->textColor = color;
    return old;
}
std::uint32_t SetSoftBkColor(CSoftDC* dc, std::uint32_t color) {
    if (!dc) return 0xFFFFFFFFu;
    const std::uint32_t old = dc->bkColor;
    dc->bkColor = color;
    return old;
}
std::uint32_t GetSoftTextColor(const CSoftDC* dc) { return dc ? dc->textColor : 0xFFFFFFFFu; }

tagSoftPos SoftMoveTo(CSoftDC* dc, int x, int y) {
    if (!dc) return {-1, -1};
    const tagSoftPos old{dc->posX, dc->posY};
    dc->posX = x;
    dc->posY = y;
    return old;
}

// ---- block operations ----

int SoftFillRect(CSoftDC* dc, int left, int top, int right, int bottom, std::uint32_t color) {
    if (!dc || !dc->bitmap) return 0;
    tagSoftBitmap* bm = dc->bitmap;
    // Other depths are left undrawn but still reported as done.
    if (bm->bitsPerPixel != 32) return 1;
    const int W = bm->width, H = bm->height;
    // A rectangle that only touches the border gets past this test and returns 1 without drawing.
    // Right and bottom are exclusive, and the limits are the bitmap's, not the clip box.
    if (right < 0 || bottom < 0 || left > W || top > H) return 0;
    const int l = std::max(left, 0), t = std::max(top, 0), r = std::min(right, W), b = std::min(bottom, H);
    for (int y = t; y < b; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(bm->bits + std::int64_t{y} * bm->stride);
        // std::max keeps the range empty when right lies left of left: 5 and 2 give 5 to 5 instead
        // of a backward range. The colour is written as it is, without blending.
        std::fill(row + l, row + std::max(l, r), color);
    }
    return 1;
}

int SoftBitBlt(CSoftDC* dc, int x, int y, int w, int h, const tagSoftBitmap* src, int sx, int sy, std::uint32_t rop) {
    if (!dc || !dc->bitmap || !src || w <= 0 || h <= 0) return 0;
    tagSoftBitmap* dst = dc->bitmap;
    if (src->bitsPerPixel != dst->bitsPerPixel) return 0;
    // Equal size and depth mean equal strides, so the whole picture can be copied in one go,
    // padding included. A source with alpha must not take this path, as it has to be blended.
    if (x == 0 && sx == 0 && y == 0 && sy == 0 && !src->alpha && rop == kSoftRopCopy && src->width == dst->width &&
        dst->width == w && src->height == dst->height && dst->height == h) {
        if (src != dst) std::memcpy(dst->bits, src->bits, static_cast<std::size_t>(src->stride) * src->height);
        return 1;
    }
    BlitArea a;
    if (!ClipBlit(x, y, w, h, dst->width, dst->height, sx, sy, src->width, src->height, a)) return 0;
    // Another raster operation draws nothing but still reports success if the rectangles overlap
    // the bitmaps.
    if (rop != kSoftRopCopy) return 1;
    const int bytesPP = dst->bitsPerPixel / 8;
    if (src->alpha && dst->bitsPerPixel == 32) {
        BlendRows(dst, a, src->bits, src->stride, src->alpha, src->width);
    } else {
        const std::size_t rowBytes = static_cast<std::size_t>(a.w) * bytesPP;
        if (src == dst) {
            for (int r = 0; r < a.h; ++r) {
                // Moving rows down within one bitmap has to start at the bottom. Copying rows 3..6
                // to 5..8 from the top would overwrite row 5 before it was read. memmove deals
                // with overlap inside a row.
                const int rr = (a.dy > a.sy) ? a.h - 1 - r : r;
                std::memmove(dst->bits + std::int64_t{a.dy + rr} * dst->stride + std::int64_t{a.dx} * bytesPP,
                             src->bits + std::int64_t{a.sy + rr} * src->stride + std::int64_t{a.sx} * bytesPP,
                             rowBytes);
            }
        } else {
            CopyRows(dst->bits + std::int64_t{a.dy} * dst->stride + std::int64_t{a.dx} * bytesPP, dst->stride,
                     src->bits + std::int64_t{a.sy} * src->stride + std::int64_t{a.sx} * bytesPP, src->stride, a.h,
                     rowBytes);
        }
    }
    return 1;
}

int SoftBitBltDC(CSoftDC* dc, int x, int y, int w, int h, const CSoftDC* src, int sx, int sy, std::uint32_t rop) {
    if (!src) return 0;
    return SoftBitBlt(dc, x, y, w, h, src->bitmap, sx, sy, rop);
}

int SoftSetDIBitsToDevice(CSoftDC* dc, int x, int y, int w, int h, int sx, int sy, const void* bits,
                          const tagSoftDibHeader* header) {
    if (!dc || !dc->bitmap || !bits || !header || w <= 0 || h <= 0) return 0;
    tagSoftBitmap* dst = dc->bitmap;
    if (header->bitsPerPixel != dst->bitsPerPixel || header->width <= 0 || header->height <= 0) return 0;
    const std::int64_t hw = header->width, hh = header->height;
    const std::int64_t stride = static_cast<std::int64_t>(StrideFor(hw, header->bitsPerPixel));
    // `bits` must hold at least this many bytes, rows top first and padded as StrideFor does;
    // nothing is flipped here.
    const std::uint64_t pixelBytes = static_cast<std::uint64_t>(stride * hh);
    const auto* src = static_cast<const std::uint8_t*>(bits);
    // The size must match exactly, because a larger imageSize may announce an alpha plane behind
    // the pixels.
    if (x == 0 && sx == 0 && y == 0 && sy == 0 && pixelBytes == header->imageSize && hw == dst->width &&
        dst->width == w && hh == dst->height && dst->height == h) {
        std::memcpy(dst->bits, src, pixelBytes);
        return 1;
    }
    BlitArea a;
    if (!ClipBlit(x, y, w, h, dst->width, dst->height, sx, sy, hw, hh, a)) return 0;
    // The alpha plane is used only when the declared size really covers it.
    const bool hasAlpha = header->imageSize > pixelBytes &&
                          header->imageSize >= pixelBytes + static_cast<std::uint64_t>(hw * hh) &&
                          dst->bitsPerPixel == 32;
    if (hasAlpha) {
        BlendRows(dst, a, src, stride, src + pixelBytes, hw);
    } else {
        const int bytesPP = dst->bitsPerPixel / 8;
        CopyRows(dst->bits + std::int64_t{a.dy} * dst->stride + std::int64_t{a.dx} * bytesPP, dst->stride,
                 src + a.sy * stride + std::int64_t{a.sx} * bytesPP, stride, a.h,
                 static_cast<std::size_t>(a.w) * bytesPP);
    }
    return 1;
}

namespace {

// Clips one axis of a scaled copy; fills the destination start/length and the
// source start/length, or returns false when nothing is left.
bool ClipStretchAxis(std::int64_t x, std::int64_t w, std::int64_t W, std::int64_t sx, std::int64_t sw, std::int64_t SW,
                     std::int64_t& dStart, std::int64_t& dLen, std::int64_t& sStart, std::int64_t& sLen) {
    std::int64_t srcL = sx, srcW = sw;
    // A cut at the target's left skips the matching source part. With x = -10, w = 100, W = 60 and
    // sw = 50, the cut is 5 source pixels; the right side sticks out too, so the source length is
    // 60 * 50 / 100 = 30 rather than 45.
    if (x < 0) {
        const std::int64_t cut = sw * (-x) / w;
        srcL += cut;
        srcW = (x + w > W) ? W * sw / w : sw - cut;
    }
    if (x + w < 0 || W < x) return false;
    std::int64_t L = std::max<std::int64_t>(x, 0);
    std::int64_t D = std::min<std::int64_t>(x + w, W) - L;
    // A cut on the right alone shortens the source in proportion: of w = 100 with D = 40 visible,
    // sw = 50 leaves 20.
    if (x >= 0 && x + w > W) srcW = sw * D / w;
    // A source starting outside its bitmap shrinks the target instead. With srcL = -10, srcW = 50
    // and D = 100, the target starts e = 20 pixels later and is 80 long. The test for 0 guards the
    // divisions.
    if (srcL < 0 && srcW != 0) {
        const std::int64_t e = (-srcL) * D / srcW;
        const std::int64_t nd = (srcL + srcW > SW) ? D * SW / srcW : D - e;
        L += e;
        D = nd;
    } else if (srcL + srcW > SW && srcW != 0) {
        // With srcL = 60, srcW = 50 and SW = 100, only 40 source pixels exist, so D = 100 shrinks
        // to 80.
        D = (SW - srcL) * D / srcW;
    }
    if (D <= 0) return false;
    const std::int64_t s0 = std::max<std::int64_t>(srcL, 0), s1 = std::min(srcL + srcW, SW);
    if (s1 <= s0) return false;
    // Never reach outside the target, whatever the rounding above did.
    if (L < 0) {
        D += L;
        L = 0;
    }
    if (L + D > W) D = W - L;
    if (D <= 0) return false;
    dStart = L;
    dLen = D;
    sStart = s0;
    sLen = s1 - s0;
    return true;
}

// Nearest-neighbour source offsets filled from both ends towards the middle.
void BuildScaleTable(int* table, std::int64_t dLen, std::int64_t sLen) {
    std::int64_t a = 0, acc = 0;
    const std::int64_t half = dLen / 2;
    for (std::int64_t k = 0; k < half; ++k) {
        table[k] = static_cast<int>(a);
        table[dLen - 1 - k] = static_cast<int>(sLen - 1 - a);
        if (dLen == sLen) {
            ++a;
        } else {
            acc += sLen;
            while (acc >= dLen) {
                acc -= dLen;
                ++a;
            }
        }
    }
    // An odd length has a middle entry that the paired loop does not reach.
    if (dLen & 1) table[half] = static_cast<int>(a);
}

}  // namespace

int SoftStretchBlt(CSoftDC* dc, int x, int y, int w, int h, const tagSoftBitmap* src, int sx, int sy, int sw, int sh,
                   std::uint32_t rop) {
    if (!dc || !dc->bitmap || !src || w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return 0;
    tagSoftBitmap* dst = dc->bitmap;
    if (dst->bitsPerPixel != 32 || src->bitsPerPixel != 32) return 0;
    if (x == 0 && sx == 0 && y == 0 && sy == 0 && !src->alpha && rop == kSoftRopCopy && sw == w && sh == h &&
        src->width == dst->width && dst->width == w && src->height == dst->height && dst->height == h) {
        if (src != dst) std::memcpy(dst->bits, src->bits, static_cast<std::size_t>(src->stride) * src->height);
        return 1;
    }
    std::int64_t dx, dw, ssx, ssw, dy, dh, ssy, ssh;
    if (!ClipStretchAxis(x, w, dst->width, sx, sw, src->width, dx, dw, ssx, ssw)) return 0;
    if (!ClipStretchAxis(y, h, dst->height, sy, sh, src->height, dy, dh, ssy, ssh)) return 0;
    // One block holds both tables: dw column offsets followed by dh row offsets, each relative to
    // the clipped source start.
    auto* table = static_cast<int*>(GfxAlloc(static_cast<std::uint64_t>(dw + dh) * sizeof(int)));
    if (!table) return 0;
    int* cols = table;
    int* rows = table + dw;
    BuildScaleTable(cols, dw, ssw);
    BuildScaleTable(rows, dh, ssh);
    // Reading and writing the same bitmap: scale from a private copy of the source rows.
    const std::uint8_t* srcBits = src->bits;
    std::uint8_t* copy = nullptr;
    if (src == dst) {
        // Rows already written could otherwise be read again as source, since scaling may read a
        // row several times or out of step with the writing.
        copy = static_cast<std::uint8_t*>(GfxAlloc(static_cast<std::uint64_t>(src->stride) * src->height));
        if (!copy) {
            GfxFree(table);
            return 0;
        }
        std::memcpy(copy, src->bits, static_cast<std::size_t>(src->stride) * src->height);
        srcBits = copy;
    }
    for (std::int64_t r = 0; r < dh; ++r) {
        const std::int64_t srow = ssy + rows[r];
        auto* d = reinterpret_cast<std::uint32_t*>(dst->bits + (dy + r) * dst->stride) + dx;
        const auto* s = reinterpret_cast<const std::uint32_t*>(srcBits + srow * src->stride) + ssx;
        if (src->alpha) {
            // The plane has one byte per pixel and no row padding, so it steps by width, not
            // stride. It is read through the same column table as the pixels, which keeps each
            // alpha value with its pixel.
            const std::uint8_t* m = src->alpha + srow * src->width + ssx;
            for (std::int64_t c = 0; c < dw; ++c) d[c] = SoftBlendPixel(d[c], s[cols[c]], m[cols[c]]);
        } else {
            for (std::int64_t c = 0; c < dw; ++c) d[c] = s[cols[c]];
        }
    }
    GfxFree(copy);
    GfxFree(table);
    return 1;
}

int SoftStretchBltDC(CSoftDC* dc, int x, int y, int w, int h, const CSoftDC* src, int sx, int sy, int sw, int sh,
                     std::uint32_t rop) {
    if (!src) return 0;
    return SoftStretchBlt(dc, x, y, w, h, src->bitmap, sx, sy, sw, sh, rop);
}

}  // namespace mapengine
