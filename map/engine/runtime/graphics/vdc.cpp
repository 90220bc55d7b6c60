/*
 * Thin wrapper classes pass drawing work to the soft_* functions and decide who frees each handle.
 * A wrapper holds one handle plus an owned flag, and its destructor deletes only what it owns.
 * CVDC forwards drawing calls to its context. CVWnd keeps its picture as a bitmap selected into
 * its own CVDC, so Create has to succeed before MoveWindow can supply a surface, and Invalidate
 * then announces that surface. Bitmap loaders read the file into a temporary engine buffer, decode
 * it and free the buffer whatever the outcome.
 */
#include "map/engine/runtime/graphics/vdc.h"

#include "map/engine/runtime/byte_coding.h"
#include "map/engine/runtime/global_man.h"
#include "map/engine/runtime/graphics/gfx_memory.h"
#include "map/engine/runtime/graphics/image_decode.h"
#include "map/engine/runtime/graphics/soft_draw.h"
#include "map/engine/runtime/msg_queue.h"
#include "map/engine/runtime/vfile.h"

namespace mapengine {
namespace {

// Falls back to 32 bits when there is no global manager yet or its depth is still zero.
int EnginePixelDepth() {
    const CVMainGlobalMan* g = GetGlobalMan();
    return g && g->m_nPixelDepth ? g->m_nPixelDepth : 32;
}

// Reads a whole file into an engine buffer; null when it cannot be read completely.
std::uint8_t* ReadWholeFile(CVFile& file, int offset, int& length) {
    // A file that ends at or before the offset gives null, so a 14-byte BMP with no DIB part is
    // refused here. The caller frees the returned buffer with GfxFree.
    const int total = file.GetLength();
    if (total <= offset) return nullptr;
    length = total - offset;
    auto* buf = static_cast<std::uint8_t*>(GfxAlloc(static_cast<std::uint64_t>(length)));
    if (!buf) return nullptr;
    // A short read counts as failure. length is already set by then, so callers must test the
    // pointer and not the length.
    if (file.Seek(offset, 0) != offset || file.Read(buf, length) != length) {
        GfxFree(buf);
        return nullptr;
    }
    return buf;
}

}  // namespace

// ---- pens, brushes, fonts, bitmaps ----

CVPen::~CVPen() { DeleteObject(); }

// Returns 0 and keeps the handle when it is attached, so Detach can still give it back. An owned
// handle is cleared before the delete, which makes a second call, such as the one from the
// destructor, do nothing.
int CVPen::DeleteObject() {
    if (!m_handle || !m_owned) return 0;
    tagSoftPen* h = m_handle;
    m_handle = nullptr;
    return DeleteSoftPen(h);
}

int CVPen::CreatePen(int style, int width, std::uint32_t color) {
    // Only an owned pen is deleted; an attached one belongs to someone else.
    if (m_owned) DeleteObject();
    // The argument order differs from this method: CreateSoftPen takes width and colour first and
    // style last.
    m_handle = CreateSoftPen(width, color, style);
    m_owned = 1;
    return m_handle != nullptr;
}

CVBrush::~CVBrush() { DeleteObject(); }

int CVBrush::DeleteObject() {
    if (!m_handle || !m_owned) return 0;
    tagSoftBrush* h = m_handle;
    m_handle = nullptr;
    return DeleteSoftBrush(h);
}

int CVBrush::CreateSolidBrush(std::uint32_t color) {
    // An owned brush is released first, so one wrapper can be given a new colour repeatedly. Fonts
    // and bitmaps refuse a second create instead.
    if (m_owned) DeleteObject();
    m_handle = CreateSoftBrush(color, kSoftBrushSolid);
    m_owned = 1;
    return m_handle != nullptr;
}

CVFont::~CVFont() { DeleteObject(); }

int CVFont::DeleteObject() {
    if (!m_handle || !m_owned) return 0;
    tagSoftFont* h = m_handle;
    m_handle = nullptr;
    return DeleteSoftFont(h);
}

// Only height, width and face have an effect; the other arguments are accepted and ignored. Fails
// while a font is held, so call DeleteObject before creating another.
int CVFont::CreateFont(int height, int width, int, int, int, int, int, int, int, int, int, int, int,
                       const unsigned short* face) {
    if (m_handle) return 0;
    m_handle = CreateSoftFont(height, width, face);
    m_owned = 1;
    return m_handle != nullptr;
}

CVBitmap::~CVBitmap() { DeleteObject(); }

int CVBitmap::DeleteObject() {
    if (!m_handle || !m_owned) return 0;
    tagSoftBitmap* h = m_handle;
    m_handle = nullptr;
    return DeleteSoftBitmap(h);
}

int CVBitmap::CreateBitmap(int width, int height, int, int bitsPerPixel, const void* bits) {
    if (m_handle) return 0;
    m_handle = CreateSoftBitmap(width, height, bitsPerPixel, bits);
    m_owned = 1;
    return m_handle != nullptr;
}

int CVBitmap::CreateBitmapBySize(const CVSize& size) { return CreateBitmap(size.cx, size.cy, 1, 32, nullptr); }

int CVBitmap::LoadBmp(const CVString& path) {
    if (m_handle) return 0;
    CVFile file;
    if (!file.Open(path, kFileRead)) return 0;
    std::uint8_t magic[2] = {0, 0};
    if (file.Read(magic, 2) != 2) return 0;
    int length = 0;
    // The BMP file header is 14 bytes long, so the buffer starts at the DIB header. ReadWholeFile
    // seeks by itself, and the two bytes already read do not matter.
    std::uint8_t* dib = ReadWholeFile(file, 14, length);
    file.Close();
    if (!dib) return 0;
    // The DIB info header takes 40 bytes, and the bit count read below lies inside it, so shorter
    // data must be rejected before it is touched.
    bool accept = length >= 40;
    if (accept) {
        // The bit count is read low byte first: bytes 32, 0 give 32, which a "BM" file must have.
        // A "BE" file needs a non-zero second byte, as with 0, 32, which reads as 8192.
        const std::uint32_t bpp = dib[14] | (dib[15] << 8);
        if (magic[0] == 'B' && magic[1] == 'M')
            accept = bpp == 32;
        else if (magic[0] == 'B' && magic[1] == 'E')
            accept = bpp > 255;
    }
    tagSoftBitmap* bm = accept ? CreateSoftBitmapFromDib(dib, static_cast<std::uint64_t>(length)) : nullptr;
    GfxFree(dib);
    if (!bm) return 0;
    m_handle = bm;
    m_owned = 1;
    return 1;
}

int CVBitmap::LoadPng(const CVString& path) {
    if (m_handle) return 0;
    CVFile file;
    if (!file.Open(path, kFileRead)) return 0;
    int length = 0;
    std::uint8_t* data = ReadWholeFile(file, 0, length);
    file.Close();
    if (!data) return 0;
    int size = length;
    tagSoftBitmap* bm = DecodePngToSoftBitmap(data, &size);
    GfxFree(data);
    if (!bm) return 0;
    m_handle = bm;
    m_owned = 1;
    return 1;
}

CVSize CVBitmap::GetBitmapDimension() const {
    if (!m_handle) return CVSize(0, 0);
    // Width and height come from bytes 4 and 8 of the stored info header, least significant byte
    // first.
    return CVSize(static_cast<int>(GetLittleEndian32(m_handle->info + 4)),
                  static_cast<int>(GetLittleEndian32(m_handle->info + 8)));
}

std::uint8_t* CVBitmap::GetBits() const { return m_handle ? m_handle->bits : nullptr; }
const std::uint8_t* CVBitmap::GetBitmapInfo() const { return m_handle ? m_handle->info : nullptr; }

// ---- CVDC ----

CVDC::~CVDC() { DeleteDC(); }

// Returns 1 when nothing is held. Unlike DeleteObject on the wrappers above, it also lets go of an
// attached context, without deleting it, and returns 0. Either way the wrapper ends up empty and
// ready for CreateCompatibleDC.
int CVDC::DeleteDC() {
    if (!m_hDC) return 1;
    CSoftDC* dc = m_hDC;
    m_hDC = nullptr;
    if (!m_owned) {
        m_owned = 1;
        return 0;
    }
    return DeleteSoftDC(dc);
}

int CVDC::CreateCompatibleDC() {
    if (m_hDC) return 0;
    m_hDC = CSoftDC::Create();
    m_owned = 1;
    return m_hDC != nullptr;
}

int CVDC::Attach(CSoftDC* dc) {
    // Refused while a context is held, because overwriting the pointer would lose an owned one.
    if (!dc || m_hDC) return 0;
    m_hDC = dc;
    m_owned = 0;
    return 1;
}

CSoftDC* CVDC::Detach() {
    if (!m_hDC || m_owned) return nullptr;
    CSoftDC* dc = m_hDC;
    m_hDC = nullptr;
    // Back to the default state of an empty wrapper, where the next created context is owned.
    m_owned = 1;
    return dc;
}

// A null wrapper selects nothing and gives null; a wrapper without a handle passes its null on to
// the select function.
tagSoftPen* CVDC::SelectObject(CVPen* pen) { return pen ? SelectSoftPen(m_hDC, pen->GetHandle()) : nullptr; }
tagSoftBrush* CVDC::SelectObject(CVBrush* brush) {
    return brush ? SelectSoftBrush(m_hDC, brush->GetHandle()) : nullptr;
}
tagSoftFont* CVDC::SelectObject(CVFont* font) { return font ? SelectSoftFont(m_hDC, font->GetHandle()) : nullptr; }
tagSoftBitmap* CVDC::SelectObject(CVBitmap* bitmap) {
    return bitmap ? SelectSoftBitmap(m_hDC, bitmap->GetHandle()) : nullptr;
}

std::uint32_t CVDC::SetTextColor(std::uint32_t color) { return SetSoftTextColor(m_hDC, color); }
std::uint32_t CVDC::GetTextColor() const { return GetSoftTextColor(m_hDC); }
tagSoftPos CVDC::MoveTo(int x, int y) { return SoftMoveTo(m_hDC, x, y); }
int CVDC::LineTo(int x, int y) { return SoftLineTo(m_hDC, x, y); }
int CVDC::Polyline(const _VPoint* points, int count, int alpha) { return SoftPolyline(m_hDC, points, count, alpha); }
int CVDC::Polygon(const _VPoint* points, int count, int alpha) { return SoftPolygon(m_hDC, points, count, alpha); }
int CVDC::Ellipse(int left, int top, int right, int bottom, int alpha) {
    return SoftEllipse(m_hDC, left, top, right, bottom, alpha);
}

int CVDC::BitBlt(int x, int y, int w, int h, const CVDC* src, int sx, int sy, std::uint32_t rop) {
    return SoftBitBltDC(m_hDC, x, y, w, h, src ? src->m_hDC : nullptr, sx, sy, rop);
}
int CVDC::BitBlt(int x, int y, int w, int h, const tagSoftBitmap* src, int sx, int sy, std::uint32_t rop) {
    return SoftBitBlt(m_hDC, x, y, w, h, src, sx, sy, rop);
}
int CVDC::StretchBlt(int x, int y, int w, int h, const CVDC* src, int sx, int sy, int sw, int sh, std::uint32_t rop) {
    return SoftStretchBltDC(m_hDC, x, y, w, h, src ? src->m_hDC : nullptr, sx, sy, sw, sh, rop);
}
int CVDC::StretchBlt(int x, int y, int w, int h, const tagSoftBitmap* src, int sx, int sy, int sw, int sh,
                     std::uint32_t rop) {
    return SoftStretchBlt(m_hDC, x, y, w, h, src, sx, sy, sw, sh, rop);
}
int CVDC::SetDIBitsToDevice(int x, int y, int w, int h, int sx, int sy, const void* bits,
                            const tagSoftDibHeader* header) {
    return SoftSetDIBitsToDevice(m_hDC, x, y, w, h, sx, sy, bits, header);
}

int CVDC::FillSolidRect(const _VRect& rect, std::uint32_t color) {
    if (!m_hDC) return 0;
    // The background colour is changed only for the duration of the fill and then put back, so the
    // caller's setting survives.
    const std::uint32_t old = SetSoftBkColor(m_hDC, color);
    const int r = SoftFillRect(m_hDC, rect.left, rect.top, rect.right, rect.bottom, color);
    SetSoftBkColor(m_hDC, old);
    return r;
}

int CVDC::DrawText(const CVString&) { return 0; }
CVSize CVDC::GetTextExtent(const CVString&) const { return CVSize(0, 0); }

// ---- CVWnd ----

int CVWnd::Create(void* view) {
    if (!view) return 0;
    // MoveWindow, GetClientRect and Invalidate all refuse to work until this is set.
    m_hView = view;
    return m_dc.CreateCompatibleDC();
}

int CVWnd::MoveWindow(int x, int y, const CVSize& size) {
    if (!m_hView || size.cx <= 0 || size.cy <= 0) return 0;
    // Make the new bitmap first, so a failure keeps the old picture.
    tagSoftBitmap* bm = CreateSoftBitmapEx(size.cx, size.cy, EnginePixelDepth(), nullptr, nullptr);
    if (!bm) return 0;
    m_x = x;
    m_y = y;
    // The old context must go first, since CreateCompatibleDC fails while one is held. Deleting it
    // also drops the last reference to the previous bitmap. Pens, brushes and colours set on the
    // old context do not carry over to the new one.
    m_dc.DeleteDC();
    if (!m_dc.CreateCompatibleDC()) {
        DeleteSoftBitmap(bm);
        return 0;
    }
    tagSoftBitmap* stock = SelectSoftBitmap(m_dc.GetSafeHdc(), bm);
    // A null return alone does not prove failure, as it may only mean that no bitmap was selected
    // before. The context's own bitmap pointer settles it.
    if (!stock && m_dc.GetSafeHdc()->bitmap != bm) {
        DeleteSoftBitmap(bm);
        return 0;
    }
    DeleteSoftBitmap(stock);
    DeleteSoftBitmap(bm);  // from now on the DC holds the only reference and frees it
    return 1;
}

void CVWnd::GetClientRect(CVRect* rect) const {
    // On any missing piece the rectangle is left untouched, so callers should initialise it.
    if (!m_hView || !rect || !m_dc.GetSafeHdc() || !m_dc.GetSafeHdc()->bitmap) return;
    const tagSoftBitmap* bm = m_dc.GetSafeHdc()->bitmap;
    rect->SetRect(0, 0, bm->width, bm->height);
}

int CVWnd::Invalidate() {
    if (!m_hView) return 0;
    PostEngineNotification(kNotificationMainMapPaint);
    return 1;
}

}  // namespace mapengine
