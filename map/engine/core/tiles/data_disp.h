#pragma once

// The geometry display: draws one element of the search overlays into a
// drawing context. How an element looks comes from its style id, a key into
// one of four style tables (each table subtracts its own base), and icons
// come from the global object's image table. Without a style or an image an
// element draws nothing. Main thread only.

#include <cstdint>

#include "map/engine/core/tiles/geo_element.h"
#include "map/engine/runtime/graphics/vdc.h"

namespace mapengine {

class PointStyle {
public:
    virtual ~PointStyle() = default;
    int reserved = 0;
    int imageId = 0;  // low 16 bits: the image table key
    std::uint16_t width = 0;
    std::uint16_t height = 0;
};

struct tagLineStyle {
    int reserved0;
    std::uint32_t colour;
    int width;  // low byte: pen width in pixels
    int reserved1;
    float opacity;  // 0 to 1
    int reserved2[2];
    int penStyle;  // low byte, surface borders only
};

struct tagSurfaceStyle {
    int reserved0 = 0;
    int border = 0;  // line style id of the outline
    std::uint32_t fill = 0;
    int reserved1[2] = {};
    CVString reserved2;
    int reserved3 = 0;
};

struct tagTextStyle {
    int reserved[4];
    int fontSize;
    std::uint32_t colour;
    int reserved1;
};

// Style id bases of the tables.
inline constexpr int kPointStyleBase = 1;
inline constexpr int kLineStyleBase = 60;
inline constexpr int kSurfaceStyleBase = 60;
inline constexpr int kTextStyleBase = 30;
// The direction arrow's point style.
inline constexpr int kArrowStyleId = 20;

// Pins are drawn above their anchor (and hit-tested so).
inline bool IsPinStyle(int styleId) { return (styleId >= 1 && styleId <= 10) || styleId == 22; }

class CDrawParam {
public:
    CDrawParam() = default;
    virtual ~CDrawParam() { Clear(); }
    CDrawParam(const CDrawParam&) = delete;
    CDrawParam& operator=(const CDrawParam&) = delete;
    void Clear();

    // The record of a style id, or null when the table holds none for it.
    const PointStyle* GetPointStyle(int id) const;
    const tagLineStyle* GetLineStyle(int id) const;
    const tagSurfaceStyle* GetSurfaceStyle(int id) const;
    const tagTextStyle* GetTextStyle(int id) const;

    CVArray<PointStyle, const PointStyle&> m_points;
    CVArray<tagLineStyle, const tagLineStyle&> m_lines;
    CVArray<tagSurfaceStyle, const tagSurfaceStyle&> m_surfaces;
    CVArray<tagTextStyle, const tagTextStyle&> m_texts;
};

struct tagImageEntry {
    CVString fileName;  // relative to the table's folder
    CVBitmap bitmap;
    int width = 0;
    int height = 0;
    int resident = 0;
    int format = 0;  // 0 BMP, 1 PNG
};

// Image id -> image file. Entries are owned by the table.
class CImageTable {
public:
    CImageTable() = default;
    virtual ~CImageTable();
    CImageTable(const CImageTable&) = delete;
    CImageTable& operator=(const CImageTable&) = delete;

    // Takes an entry made with EngineNew (replacing one of the same id).
    void AddEntry(unsigned short id, tagImageEntry* entry);
    // The entry's bitmap (loaded when not resident) with the entry's size
    // and format, or null for an unknown id or an image that does not load.
    CVBitmap* GetImage(unsigned short id, int* width, int* height, int* format);
    void ReleaseImage(unsigned short id);
    bool LoadImage(tagImageEntry& entry);

    CVMapWordToPtr m_entries{10};
    CVString m_folder;
};

class CDataDisp {
public:
    CDataDisp() = default;
    virtual ~CDataDisp();
    CDataDisp(const CDataDisp&) = delete;
    CDataDisp& operator=(const CDataDisp&) = delete;

    void Draw(CVDC* dc, const CGeoElement* element);
    void Clear();

    CDrawParam m_param;
    CVPen m_pen;
    CVBrush m_brush;

private:
    void drawPoints(CVDC& dc, const CGeoElement& e);
    void drawLines(CVDC& dc, const CGeoElement& e);
    void drawSurfaces(CVDC& dc, const CGeoElement& e);
    void drawTexts(CVDC& dc, const CGeoElement& e);
    void drawArrow(CVDC& dc, int x, int y, int radius, int angle, int alpha);
};

// The three points (a2, a0, a1) of a direction arrow at (x, y) with radius r
// and angle b in degrees: angle 0 points up, angles grow clockwise.
void ArrowPoints(int x, int y, int r, int b, _VPoint out[3]);

}  // namespace mapengine
