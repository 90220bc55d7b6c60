/*
 * Gives an overlay its own view, converting between map points and view coordinates and handing
 * draw requests on in map points. Single points pass through a geographic coordinate on the way,
 * while rectangles go to the map view whole. The link made by initDelegate switches the
 * conversions from plain casts to the map view, which is locked for each call and so not kept
 * alive. drawRect relies on those conversions, then leaves the drawing to drawMapRect.
 */
#include "map/sdk/overlay_view.h"

#include <cmath>

#include "map/engine/core/tiles/map_status.h"
#include "map/sdk/map_geometry.h"
#include "platform/foundation/main_thread_check.h"

namespace mapsdk {

DIZOverlayView::DIZOverlayView(std::shared_ptr<DIZOverlay> overlay)
    : platform::View(platform::Rect{0, 0, 0, 0}), overlay_(std::move(overlay)) {
    CORVANE_ASSERT_MAIN_THREAD();
    setBackgroundColor(platform::Color::clear());
    // Read once: later changes to the overlay's bounds do not reach this copy.
    if (overlay_) boundingMapRect_ = overlay_->boundingMapRect();
}

void DIZOverlayView::initDelegate(std::weak_ptr<DIZMapViewConversions> mapView) {
    // A second call replaces the link object, so a pointer taken earlier from delegate() keeps the
    // old map view and zoomLevel starts again at 0.
    delegate_ = std::make_shared<DIZOverlayViewInternal>();
    delegate_->mapView = std::move(mapView);
}

platform::Point DIZOverlayView::pointForMapPoint(DIZMapPoint p) const {
    if (!delegate_) return {static_cast<float>(p.x), static_cast<float>(p.y)};
    auto map = delegate_->mapView.lock();
    if (!map) return {0, 0};
    return map->convertCoordinateToPoint(CoordinateFromMapPoint(p), *this);
}

DIZMapPoint DIZOverlayView::mapPointForPoint(platform::Point p) const {
    if (!delegate_) return {p.x, p.y};
    auto map = delegate_->mapView.lock();
    const DIZCoordinate c = map ? map->convertPointToCoordinate(p, *this) : DIZCoordinate{};
    return MapPointFromCoordinate(c);
}

platform::Rect DIZOverlayView::rectForMapRect(const DIZMapRect& r) const {
    if (!delegate_) {
        return {static_cast<float>(r.origin.x), static_cast<float>(r.origin.y), static_cast<float>(r.size.width),
                static_cast<float>(r.size.height)};
    }
    auto map = delegate_->mapView.lock();
    platform::Rect out = map ? map->convertMapRectToRect(r, *this) : platform::Rect{};
    const bool finite = !std::isinf(r.origin.x) && !std::isinf(r.origin.y);
    // Widens a side that shrank to nothing, so a thin overlay still has an area to draw: a 40 by 0
    // map rectangle that converts to 12 by 0 becomes 12 by 1. Rectangles with an infinite origin
    // or with both sides zero are left as converted.
    if (finite && !(r.size.width == 0 && r.size.height == 0)) {
        if (out.size.width == 0) out.size.width = 1;
        if (out.size.height == 0) out.size.height = 1;
    }
    return out;
}

DIZMapRect DIZOverlayView::mapRectForRect(const platform::Rect& r) const {
    if (!delegate_) return {{r.origin.x, r.origin.y}, {r.size.width, r.size.height}};
    auto map = delegate_->mapView.lock();
    return map ? map->convertRectToMapRect(r, *this) : DIZMapRect{};
}

void DIZOverlayView::setNeedsDisplayInMapRect(const DIZMapRect& r) {
    const platform::Rect converted = rectForMapRect(r);
    // Kept for needsDisplayRect() only; setNeedsDisplay is given no area.
    needsDisplayRect_ = platform::Rect{0, 0, converted.size.width, converted.size.height};
    setNeedsDisplay();
}

void DIZOverlayView::drawRect(const platform::Rect& rect) {
    // 1 at level 18, 0 below: whole-number arithmetic, as the map view forms it.
    const int unitsPerPixel = mapengine::GetUnitsPerPixel();
    // The division happens in int before the result becomes a double: 1 / 1 gives 1 and 1 / 4
    // gives 0. The check keeps a zero divisor out.
    const double zoomScale = unitsPerPixel > 0 ? 1 / unitsPerPixel : 0;
    drawMapRect(mapRectForRect(rect), zoomScale, platform::currentGraphicsContext());
}

}  // namespace mapsdk
