/*
 * Draw picks a routine by the element's display kind, and that routine looks up the style by id in
 * the parameter tables; an element whose style is not found is not drawn. Element coordinates are
 * used as device coordinates as they stand, so any conversion from map units must come first.
 * Point images come from the image table, which loads them on demand and wants each one released
 * after use. Pens, brushes and fonts are selected for one drawing and the previous ones put back.
 */
#include "map/engine/core/tiles/data_disp.h"

#include <cmath>

#include "map/engine/runtime/global_man.h"
#include "map/engine/runtime/main_thread.h"

namespace mapengine {

namespace {

// Style ids are numbered from a base per table: with a base of 100, id 103 is entry 3. An id
// outside the table gives null. The pointer leads into the table, so it must not be kept across a
// change such as Clear.
template <class T, class A>
const T* entryOf(const CVArray<T, A>& table, int id, int base) {
    const int i = id - base;
    if (i < 0 || i >= table.GetSize()) return nullptr;
    return &table.GetAt(i);
}

// A working copy of the element's parts, so a draw never alters the element.
int partCount(const CComplexPt& g) { return g.GetPartSize(); }

}  // namespace

void CDrawParam::Clear() {
    m_points.SetSize(0);
    m_lines.SetSize(0);
    m_surfaces.SetSize(0);
    m_texts.SetSize(0);
}

const PointStyle* CDrawParam::GetPointStyle(int id) const { return entryOf(m_points, id, kPointStyleBase); }
const tagLineStyle* CDrawParam::GetLineStyle(int id) const { return entryOf(m_lines, id, kLineStyleBase); }
const tagSurfaceStyle* CDrawParam::GetSurfaceStyle(int id) const { return entryOf(m_surfaces, id, kSurfaceStyleBase); }
const tagTextStyle* CDrawParam::GetTextStyle(int id) const { return entryOf(m_texts, id, kTextStyleBase); }

CImageTable::~CImageTable() {
    MAPENGINE_ASSERT_MAIN_THREAD();
    VPOSITION pos = m_entries.GetStartPosition();
    while (pos != nullptr) {
        unsigned short id = 0;
        void* entry = nullptr;
        m_entries.GetNextAssoc(pos, id, entry);
        EngineDeleteArray(static_cast<tagImageEntry*>(entry));
    }
    m_entries.RemoveAll();
}

// The table takes ownership. An entry already stored under the id is deleted first, so the same
// pointer must not be added again.
void CImageTable::AddEntry(unsigned short id, tagImageEntry* entry) {
    void* old = nullptr;
    if (m_entries.Lookup(id, old)) EngineDeleteArray(static_cast<tagImageEntry*>(old));
    m_entries.SetAt(id, entry);
}

bool CImageTable::LoadImage(tagImageEntry& entry) {
    CVString path = m_folder;
    path += entry.fileName;
    // Drops a bitmap left from an earlier load, so repeated loads do not pile up. If loading then
    // fails, the old image is gone too.
    entry.bitmap.DeleteObject();
    if (entry.format == 0) return entry.bitmap.LoadBmp(path) != 0;
    if (entry.format == 1) return entry.bitmap.LoadPng(path) != 0;
    // Formats other than 0 (BMP) and 1 (PNG) are not loaded. Folder and file name are joined as
    // they stand, so any separator must be part of them.
    return false;
}

// A resident entry is expected to hold its bitmap already and gives null if it does not; other
// entries are read from file on each call. The sizes returned are those recorded in the entry, not
// measured from the bitmap. The format is filled in even when loading then fails.
CVBitmap* CImageTable::GetImage(unsigned short id, int* width, int* height, int* format) {
    void* p = nullptr;
    if (!m_entries.Lookup(id, p) || p == nullptr) return nullptr;
    auto* entry = static_cast<tagImageEntry*>(p);
    if (format != nullptr) *format = entry->format;
    if (!entry->resident && !LoadImage(*entry)) return nullptr;
    if (entry->bitmap.GetHandle() == nullptr) return nullptr;
    if (width != nullptr) *width = entry->width;
    if (height != nullptr) *height = entry->height;
    return &entry->bitmap;
}

// Uses are not counted: one release drops a non-resident bitmap for everyone holding it, so the
// pointer from GetImage must not be used afterwards.
void CImageTable::ReleaseImage(unsigned short id) {
    void* p = nullptr;
    if (!m_entries.Lookup(id, p) || p == nullptr) return;
    auto* entry = static_cast<tagImageEntry*>(p);
    if (!entry->resident) entry->bitmap.DeleteObject();
}

CDataDisp::~CDataDisp() {
    MAPENGINE_ASSERT_MAIN_THREAD();
    Clear();
}

void CDataDisp::Clear() {
    m_param.Clear();
    if (m_pen.Detach() == nullptr) m_pen.DeleteObject();
    if (m_brush.Detach() == nullptr) m_brush.DeleteObject();
}

void CDataDisp::Draw(CVDC* dc, const CGeoElement* element) {
    if (dc == nullptr || element == nullptr) return;
    switch (element->attr.displayKind) {
        case kDisplayPoint: drawPoints(*dc, *element); break;
        case kDisplayLine: drawLines(*dc, *element); break;
        case kDisplaySurface: drawSurfaces(*dc, *element); break;
        case kDisplayText: drawTexts(*dc, *element); break;
        default: break;
    }
}

// Three points 120 degrees apart at 0.6 of the radius, with angles running clockwise from straight
// up. The tip goes in the middle of the output, so a polyline through the points draws an open
// arrowhead. For radius 10 and angle 90 the tip lies at (x + 6, y). One subtraction is enough to
// wrap: at angle 300 the other two become 60 and 180.
void ArrowPoints(int x, int y, int r, int b, _VPoint out[3]) {
    int a0 = b > 360 ? b - 360 : b;
    int a1 = b + 120 > 360 ? b + 120 - 360 : b + 120;
    int a2 = b + 240 > 360 ? b + 240 - 360 : b + 240;
    const int q = static_cast<int>(r * 0.6);
    auto at = [&](int degrees) {
        const float t = static_cast<float>(degrees) * 3.1415927f / 180.0f;
        return _VPoint{x + static_cast<int>(q * std::sin(t)), y - static_cast<int>(q * std::cos(t))};
    };
    out[0] = at(a2);
    out[1] = at(a0);
    out[2] = at(a1);
}

void CDataDisp::drawArrow(CVDC& dc, int x, int y, int radius, int angle, int alpha) {
    tagSoftPen* oldPen = dc.SelectObject(&m_pen);
    tagSoftBrush* oldBrush = dc.SelectObject(&m_brush);
    dc.Ellipse(x - radius, y - radius, x + radius, y + radius, alpha);
    _VPoint pts[3];
    ArrowPoints(x, y, radius, angle, pts);
    dc.Polyline(pts, 3, alpha);
    // The caller's pen and brush go back, since m_pen and m_brush are shared by all arrows and
    // must not stay selected.
    SelectSoftPen(dc.GetSafeHdc(), oldPen);
    SelectSoftBrush(dc.GetSafeHdc(), oldBrush);
}

void CDataDisp::drawPoints(CVDC& dc, const CGeoElement& e) {
    const PointStyle* style = m_param.GetPointStyle(e.attr.styleId);
    if (style == nullptr) return;
    const CComplexPt& g = e.geometry;
    if (e.attr.styleId == kArrowStyleId) {
        for (int i = 0; i < partCount(g); ++i)
            for (int j = 0; j < g.GetPartPtCount(i); ++j) {
                const _VPoint p = g.GetPartPt(i, j);
                // For arrows the style's width is the circle's radius: a width of 12 draws a
                // circle 24 across. No image is needed, so this works without an image table.
                drawArrow(dc, p.x, p.y, style->width, e.attr.angle, 255);
            }
        return;
    }
    CVMainGlobalMan* man = GetMainGlobalMan();
    CImageTable* table = man == nullptr ? nullptr : man->m_pImageTable;
    if (table == nullptr) return;
    const auto id = static_cast<unsigned short>(style->imageId & 0xFFFF);
    CVBitmap* image = table->GetImage(id, nullptr, nullptr, nullptr);
    if (image == nullptr) return;
    const int w = style->width;
    const int h = style->height;
    const bool pin = IsPinStyle(e.attr.styleId);
    for (int i = 0; i < partCount(g); ++i)
        for (int j = 0; j < g.GetPartPtCount(i); ++j) {
            const _VPoint p = g.GetPartPt(i, j);
            // A pin stands with the middle of its bottom edge on the point; other images are
            // centred on it. A 20 by 30 image at (100, 200) starts at (90, 170) as a pin and at
            // (90, 185) otherwise.
            dc.BitBlt(p.x - w / 2, pin ? p.y - h : p.y - h / 2, w, h, image->GetHandle(), 0, 0, kSoftRopCopy);
        }
    table->ReleaseImage(id);
}

void CDataDisp::drawLines(CVDC& dc, const CGeoElement& e) {
    const tagLineStyle* style = m_param.GetLineStyle(e.attr.styleId);
    if (style == nullptr) return;
    CVPen pen;
    // Only the low byte of the width is used, so 256 would come out as 0.
    pen.CreatePen(0, style->width & 0xFF, style->colour);
    tagSoftPen* old = dc.SelectObject(&pen);
    // Scales an opacity from 0 to 1 to an alpha from 0 to 255, cutting off the fraction: 0.5 gives
    // 127.
    const int alpha = static_cast<int>(style->opacity * 255);
    const CComplexPt& g = e.geometry;
    for (int i = 0; i < partCount(g); ++i) {
        const CVPointArray* part = g.GetPart(i);
        if (part != nullptr && part->GetSize() > 0) dc.Polyline(part->GetData(), part->GetSize(), alpha);
    }
    // The old pen is selected again before the local one is deleted, so the device context is
    // never left with a deleted pen.
    SelectSoftPen(dc.GetSafeHdc(), old);
    pen.DeleteObject();
}

void CDataDisp::drawSurfaces(CVDC& dc, const CGeoElement& e) {
    const tagSurfaceStyle* style = m_param.GetSurfaceStyle(e.attr.styleId);
    if (style == nullptr) return;
    const tagLineStyle* border = m_param.GetLineStyle(style->border);
    // The outline style is required: without it the surface is not filled either.
    if (border == nullptr) return;
    CVPen pen;
    pen.CreatePen(border->penStyle & 0xFF, border->width & 0xFF, border->colour);
    CVBrush brush;
    brush.CreateSolidBrush(style->fill);
    tagSoftPen* oldPen = dc.SelectObject(&pen);
    tagSoftBrush* oldBrush = dc.SelectObject(&brush);
    const CComplexPt& g = e.geometry;
    for (int i = 0; i < partCount(g); ++i) {
        const CVPointArray* part = g.GetPart(i);
        if (part != nullptr && part->GetSize() > 0) dc.Polygon(part->GetData(), part->GetSize(), 255);
    }
    SelectSoftPen(dc.GetSafeHdc(), oldPen);
    SelectSoftBrush(dc.GetSafeHdc(), oldBrush);
    pen.DeleteObject();
    brush.DeleteObject();
}

void CDataDisp::drawTexts(CVDC& dc, const CGeoElement& e) {
    const tagTextStyle* style = m_param.GetTextStyle(e.attr.styleId);
    if (style == nullptr) return;
    static const unsigned short kFace[] = {'M', 'S', 'Y', 'H', '.', 'T', 'T', 'F', 0};
    CVFont font;
    font.CreateFont(style->fontSize, style->fontSize, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, kFace);
    tagSoftFont* oldFont = dc.SelectObject(&font);
    // The previous colour is kept because text colour is state of the device context and would
    // otherwise carry over into later drawing.
    const std::uint32_t oldColour = dc.SetTextColor(style->colour);
    const CComplexPt& g = e.geometry;
    for (int i = 0; i < partCount(g); ++i)
        for (int j = 0; j < g.GetPartPtCount(i); ++j) {
            (void)dc.GetTextExtent(e.attr.name);
            dc.DrawText(e.attr.name);
        }
    dc.SetTextColor(oldColour);
    // The local font must leave the device context before it is deleted.
    SelectSoftFont(dc.GetSafeHdc(), oldFont);
    font.DeleteObject();
}

}  // namespace mapengine
