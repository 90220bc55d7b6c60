#pragma once
// Software bitmaps and the drawing context the engine draws the map with.
//
// Pixels are 32-bit 0xAARRGGBB values in native little-endian order (memory
// B, G, R, A), rows top first. A bitmap is one allocation: the record, the pixel
// rows, then the optional alpha plane (one byte per pixel, rows of width bytes).
//
// Ownership: pens, brushes, fonts and bitmaps are reference counted. Their
// creator holds one reference, every context they are selected into holds one
// more. DeleteSoft* gives up the creator's reference: it frees the object and
// returns 1 when nobody else holds it; while it is selected it returns 0 and
// the object lives on until the last context lets go of it. DeleteSoftDC lets
// go of the context's references, so deleting a context and then the creator's
// wrapper frees each object exactly once.
//
// Stock objects (the pen, brush, font and bitmap a context starts with) have
// the context as creator. Selecting another object hands the stock object back
// to the caller, who may delete it. Selecting it back into its own context
// before that returns the creator's reference to the context, so the usual
// sequence (select new, select old back, delete new, delete context) frees
// every object once and a late delete of the stock object changes nothing.
//
// Nothing here locks: a context and its bitmaps belong to the drawing thread.
#include <cstdint>

namespace mapengine {

constexpr std::uint32_t kSoftRopCopy = 0xCC0020;
constexpr int kSoftBitmapInfoSize = 44;

enum : std::uint8_t { kSoftPenSolid = 0, kSoftPenDotted = 2, kSoftPenNone = 5 };
enum : std::uint16_t { kSoftBrushSolid = 0, kSoftBrushNone = 1 };

// Reference bookkeeping shared by every soft object (not part of the public fields).
struct tagSoftRefState {
    bool creatorReleased = false;   // the creator has given up its reference
    const void* stockOf = nullptr;  // context that made it as a stock object and still holds the creator's reference
    std::uint64_t stockFrom = 0;    // serial of the context that made it as a stock object (0: not a stock object)
};

struct tagSoftBitmap {
    std::uint16_t width;
    std::uint16_t height;
    std::uint16_t stride;
    std::uint8_t shareCount;
    std::uint8_t bitsPerPixel;
    std::uint32_t reserved;
    std::uint8_t* info;   // the 44-byte bitmap-info block below
    std::uint8_t* bits;   // first pixel row
    std::uint8_t* alpha;  // alpha plane or null
    std::uint8_t infoBlock[kSoftBitmapInfoSize];
    tagSoftRefState ref;
};

struct tagSoftPen {
    std::uint8_t style;
    std::uint8_t width;
    std::uint16_t shareCount;
    std::uint32_t color;
    tagSoftRefState ref;
};

struct tagSoftBrush {
    std::uint16_t style;
    std::uint16_t shareCount;
    std::uint32_t color;
    tagSoftRefState ref;
};

struct tagSoftFont {
    std::int32_t height;
    std::int32_t width;
    std::int32_t shareCount;
    tagSoftRefState ref;
};

// Header fields that describe raw pixels handed to SoftSetDIBitsToDevice.
struct tagSoftDibHeader {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t bitsPerPixel = 32;
    std::uint32_t imageSize = 0;  // pixel bytes, plus width x height alpha bytes when an alpha plane follows
};

// The header fields of a 40-byte little-endian bitmap info header (such as a
// bitmap's own info block); null gives an empty header.
tagSoftDibHeader SoftDibHeaderFromInfo(const std::uint8_t* info);

class CSoftDC {
public:
    // A new context with the stock pen, brush, font and a 1 x 1 bitmap; null when
    // memory runs out or the engine's global object does not exist.
    static CSoftDC* Create();

    std::uint32_t textColor = 0xFF000000;
    std::uint32_t bkColor = 0xFFFFFFFF;
    tagSoftPen* pen = nullptr;
    tagSoftBrush* brush = nullptr;
    tagSoftFont* font = nullptr;
    tagSoftBitmap* bitmap = nullptr;
    int posX = 0;
    int posY = 0;
    int clipLeft = 0;
    int clipTop = 0;
    int clipRight = 1;
    int clipBottom = 1;
    std::uint64_t serial = 0;  // unique per context for the life of the process; names the stock objects' origin
};

// Bitmaps.
tagSoftBitmap* CreateSoftBitmap(int width, int height, int bitsPerPixel, const void* bits);
tagSoftBitmap* CreateSoftBitmapEx(int width, int height, int bitsPerPixel, const void* bits, const void* alpha);
// A packed DIB of `size` bytes: info header, then (at the header size) bottom-up rows.
tagSoftBitmap* CreateSoftBitmapFromDib(const void* dib, std::uint64_t size);
int DeleteSoftBitmap(tagSoftBitmap* bitmap);
int GetSoftBitmapInfo(const tagSoftBitmap* bitmap, void* out);

// Context and objects.
int DeleteSoftDC(CSoftDC* dc);
tagSoftPen* CreateSoftPen(int width, std::uint32_t color, int style);
tagSoftBrush* CreateSoftBrush(std::uint32_t color, int style);
tagSoftFont* CreateSoftFont(int height, int width, const unsigned short* face);
int DeleteSoftPen(tagSoftPen* pen);
int DeleteSoftBrush(tagSoftBrush* brush);
int DeleteSoftFont(tagSoftFont* font);
tagSoftPen* SelectSoftPen(CSoftDC* dc, tagSoftPen* pen);
tagSoftBrush* SelectSoftBrush(CSoftDC* dc, tagSoftBrush* brush);
tagSoftFont* SelectSoftFont(CSoftDC* dc, tagSoftFont* font);
tagSoftBitmap* SelectSoftBitmap(CSoftDC* dc, tagSoftBitmap* bitmap);
std::uint32_t SetSoftTextColor(CSoftDC* dc, std::uint32_t color);
std::uint32_t SetSoftBkColor(CSoftDC* dc, std::uint32_t color);
std::uint32_t GetSoftTextColor(const CSoftDC* dc);
struct tagSoftPos {
    int x;
    int y;
};
tagSoftPos SoftMoveTo(CSoftDC* dc, int x, int y);

// Block operations; each returns 1 when it ran and 0 for bad arguments or an empty clipped area.
int SoftFillRect(CSoftDC* dc, int left, int top, int right, int bottom, std::uint32_t color);
int SoftBitBlt(CSoftDC* dc, int x, int y, int w, int h, const tagSoftBitmap* src, int sx, int sy, std::uint32_t rop);
int SoftBitBltDC(CSoftDC* dc, int x, int y, int w, int h, const CSoftDC* src, int sx, int sy, std::uint32_t rop);
int SoftStretchBlt(CSoftDC* dc, int x, int y, int w, int h, const tagSoftBitmap* src, int sx, int sy, int sw, int sh,
                   std::uint32_t rop);
int SoftStretchBltDC(CSoftDC* dc, int x, int y, int w, int h, const CSoftDC* src, int sx, int sy, int sw, int sh,
                     std::uint32_t rop);
int SoftSetDIBitsToDevice(CSoftDC* dc, int x, int y, int w, int h, int sx, int sy, const void* bits,
                          const tagSoftDibHeader* header);

// Blend one pixel with weight m (0..255): (m*src + (255-m)*dst) >> 8 per colour byte, alpha 0xFF.
inline std::uint32_t SoftBlendPixel(std::uint32_t dst, std::uint32_t src, std::uint32_t m) {
    const std::uint32_t n = 255 - m;
    const std::uint32_t rb = ((src & 0xFF00FF) * m + (dst & 0xFF00FF) * n) >> 8;
    const std::uint32_t g = ((src & 0xFF00) * m + (dst & 0xFF00) * n) >> 8;
    return 0xFF000000u | (rb & 0xFF00FF) | (g & 0xFF00);
}

}  // namespace mapengine
