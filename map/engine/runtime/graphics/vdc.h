#pragma once
// The drawing object classes the rest of the engine uses: pens, brushes, fonts
// and bitmaps wrapping the soft objects, CVDC wrapping a drawing context, and
// CVWnd, the window surface whose bitmap is the screen image.
//
// A wrapper either owns its handle (made by Create*/Load*; deleted with the
// wrapper) or has it attached (never deleted by the wrapper). Once a wrapper
// has asked to delete an owned handle it forgets it: if the object is still
// selected into a context, that context frees it when it lets go. Main thread.
#include <cstdint>

#include "map/engine/runtime/graphics/raster_aa.h"
#include "map/engine/runtime/graphics/soft_dc.h"
#include "map/engine/runtime/vstring.h"
#include "map/engine/runtime/vtypes.h"

namespace mapengine {

// Posted on the default notification centre when the window has a new frame.
inline constexpr const char* kNotificationMainMapPaint = "NotificationMainMapPaint";

template <typename Handle>
class CVGdiObject {
public:
    CVGdiObject() = default;
    virtual ~CVGdiObject() = default;
    CVGdiObject(const CVGdiObject&) = delete;
    CVGdiObject& operator=(const CVGdiObject&) = delete;

    // Takes a handle without ownership; 0 for null or when one is held.
    int Attach(Handle* h) {
        if (!h || m_handle) return 0;
        m_handle = h;
        m_owned = 0;
        return 1;
    }
    // Gives back an attached handle; owned handles stay (null is returned).
    Handle* Detach() {
        if (!m_handle || m_owned) return nullptr;
        Handle* h = m_handle;
        m_handle = nullptr;
        m_owned = 1;
        return h;
    }
    Handle* GetHandle() const { return m_handle; }

protected:
    Handle* m_handle = nullptr;
    int m_owned = 1;
};

class CVPen : public CVGdiObject<tagSoftPen> {
public:
    ~CVPen() override;
    int DeleteObject();
    int CreatePen(int style, int width, std::uint32_t color);
};

class CVBrush : public CVGdiObject<tagSoftBrush> {
public:
    ~CVBrush() override;
    int DeleteObject();
    int CreateSolidBrush(std::uint32_t color);
};

class CVFont : public CVGdiObject<tagSoftFont> {
public:
    ~CVFont() override;
    int DeleteObject();
    int CreateFont(int height, int width, int escapement, int orientation, int weight, int italic, int underline,
                   int strikeOut, int charSet, int outPrecision, int clipPrecision, int quality, int pitchAndFamily,
                   const unsigned short* face);
};

class CVBitmap : public CVGdiObject<tagSoftBitmap> {
public:
    ~CVBitmap() override;
    int DeleteObject();
    int CreateBitmap(int width, int height, int planes, int bitsPerPixel, const void* bits);
    int CreateBitmapBySize(const CVSize& size);
    // BMP: a 32-bit "BM" file (rows turned top first); PNG: any the decoder takes.
    int LoadBmp(const CVString& path);
    int LoadPng(const CVString& path);
    CVSize GetBitmapDimension() const;
    std::uint8_t* GetBits() const;
    const std::uint8_t* GetBitmapInfo() const;
};

class CVDC {
public:
    CVDC() = default;
    virtual ~CVDC();
    CVDC(const CVDC&) = delete;
    CVDC& operator=(const CVDC&) = delete;

    int DeleteDC();
    int CreateCompatibleDC();
    int Attach(CSoftDC* dc);
    CSoftDC* Detach();
    bool IsValid() const { return m_hDC != nullptr; }
    CSoftDC* GetSafeHdc() const { return m_hDC; }

    tagSoftPen* SelectObject(CVPen* pen);
    tagSoftBrush* SelectObject(CVBrush* brush);
    tagSoftFont* SelectObject(CVFont* font);
    tagSoftBitmap* SelectObject(CVBitmap* bitmap);
    std::uint32_t SetTextColor(std::uint32_t color);
    std::uint32_t GetTextColor() const;

    tagSoftPos MoveTo(int x, int y);
    int LineTo(int x, int y);
    int Polyline(const _VPoint* points, int count, int alpha = 255);
    int Polygon(const _VPoint* points, int count, int alpha = 255);
    int Ellipse(int left, int top, int right, int bottom, int alpha = 255);

    int BitBlt(int x, int y, int w, int h, const CVDC* src, int sx, int sy, std::uint32_t rop = kSoftRopCopy);
    int BitBlt(int x, int y, int w, int h, const tagSoftBitmap* src, int sx, int sy, std::uint32_t rop = kSoftRopCopy);
    int StretchBlt(int x, int y, int w, int h, const CVDC* src, int sx, int sy, int sw, int sh,
                   std::uint32_t rop = kSoftRopCopy);
    int StretchBlt(int x, int y, int w, int h, const tagSoftBitmap* src, int sx, int sy, int sw, int sh,
                   std::uint32_t rop = kSoftRopCopy);
    int SetDIBitsToDevice(int x, int y, int w, int h, int sx, int sy, const void* bits, const tagSoftDibHeader* header);
    int FillSolidRect(const _VRect& rect, std::uint32_t color);
    // No text is drawn or measured on this platform.
    int DrawText(const CVString& text);
    CVSize GetTextExtent(const CVString& text) const;

protected:
    CSoftDC* m_hDC = nullptr;
    int m_owned = 1;
};

class CVWnd {
public:
    CVWnd() = default;
    virtual ~CVWnd() = default;
    CVWnd(const CVWnd&) = delete;
    CVWnd& operator=(const CVWnd&) = delete;

    // Keeps the platform view handle and makes the window DC; 0 for a null view.
    int Create(void* view);
    // Gives the window a bitmap of `size` at the engine depth; 0 without a view
    // or for an empty size (the old bitmap stays).
    int MoveWindow(int x, int y, const CVSize& size);
    void GetClientRect(CVRect* rect) const;
    CVDC* GetDC() { return &m_dc; }
    // Announces a finished frame ("NotificationMainMapPaint"); 0 without a view.
    int Invalidate();

    void* m_hView = nullptr;
    CVDC m_dc;
    int m_x = 0;
    int m_y = 0;
};

}  // namespace mapengine
