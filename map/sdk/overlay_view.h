#pragma once
// Views that draw an overlay (an area or line given in map points) over the
// map. The base keeps its overlay and the overlay's bounding map rectangle,
// converts between map points and its own coordinates through the map view
// that shows it, and turns drawRect into drawMapRect with the area in map
// points; it draws nothing itself.
//
// Until a map view attaches itself (initDelegate), every conversion is a plain
// change of number width; once attached to a map view that has gone, the
// conversions answer zero values. Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "map/sdk/annotation.h"
#include "map/sdk/map_types.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/view.h"

namespace mapsdk {

// An area or line over the map.
class DIZOverlay {
public:
    virtual ~DIZOverlay() = default;
    virtual DIZMapRect boundingMapRect() const = 0;
    // Nothing when the overlay does not answer it (the map view then compares
    // bounding rectangles itself).
    virtual std::optional<bool> intersectsMapRect(const DIZMapRect&) const { return std::nullopt; }
};

// What an overlay view asks of the map view that shows it: conversions
// between the map and a view's own coordinates.
class DIZMapViewConversions {
public:
    virtual ~DIZMapViewConversions() = default;
    virtual platform::Point convertCoordinateToPoint(DIZCoordinate c, const platform::View& toView) const = 0;
    virtual DIZCoordinate convertPointToCoordinate(platform::Point p, const platform::View& fromView) const = 0;
    virtual platform::Rect convertMapRectToRect(const DIZMapRect& r, const platform::View& toView) const = 0;
    virtual DIZMapRect convertRectToMapRect(const platform::Rect& r, const platform::View& fromView) const = 0;
};

// The overlay view's link to its map view.
class DIZOverlayViewInternal {
public:
    int zoomLevel = 0;
    std::weak_ptr<DIZMapViewConversions> mapView;
};

class DIZOverlayView : public platform::View {
public:
    explicit DIZOverlayView(std::shared_ptr<DIZOverlay> overlay);
    std::string className() const override { return "DIZOverlayView"; }

    // The map view calls it when it first shows this view.
    void initDelegate(std::weak_ptr<DIZMapViewConversions> mapView);
    const std::shared_ptr<DIZOverlayViewInternal>& delegate() const { return delegate_; }
    const std::shared_ptr<DIZOverlay>& overlay() const { return overlay_; }
    const DIZMapRect& boundingMapRect() const { return boundingMapRect_; }

    platform::Point pointForMapPoint(DIZMapPoint p) const;
    DIZMapPoint mapPointForPoint(platform::Point p) const;
    // A map rectangle that is not empty never becomes an empty view rectangle.
    platform::Rect rectForMapRect(const DIZMapRect& r) const;
    DIZMapRect mapRectForRect(const platform::Rect& r) const;

    virtual bool canDrawMapRect(const DIZMapRect&, double /*zoomScale*/) const { return true; }
    // Subclasses draw here; the zoom scale is 1 / (map units per pixel) in whole numbers.
    virtual void drawMapRect(const DIZMapRect&, double /*zoomScale*/, platform::GraphicsContext*) {}
    // Marks the view's rectangle at (0, 0) with the converted size.
    void setNeedsDisplayInMapRect(const DIZMapRect& r);
    std::optional<platform::Rect> needsDisplayRect() const { return needsDisplayRect_; }

    void drawRect(const platform::Rect& rect) override;

private:
    std::shared_ptr<DIZOverlay> overlay_;
    DIZMapRect boundingMapRect_;
    std::shared_ptr<DIZOverlayViewInternal> delegate_;
    std::optional<platform::Rect> needsDisplayRect_;
};

}  // namespace mapsdk
