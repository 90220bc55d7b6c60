#pragma once
// The map on screen. A map view binds itself to the engine's one map window
// (the first map view creates it, later ones share it), shows the engine's
// bitmap, exposes the map's region, centre, level, type and visible map
// rectangle, converts between coordinates, map points and view points, places
// annotation and overlay views over the map, shows the user's location and
// reports to its delegate (held weakly).
//
// The engine redraws into its window bitmap; "NotificationMainMapPaint" then
// makes the map view build a new image of it (updateMap), which also runs the
// placement pass. A drag or pinch only moves the canvas under the finger; its
// end becomes one engine move or level change (map_view_internal.h).
//
// Coordinates, map points and regions that are not finite are refused and
// ones beyond the world are clamped before they reach the engine's integers.
//
// Main thread only. Notifications posted on other threads reach it through
// an asynchronous hop to the main thread, never a blocking one.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "map/sdk/map_services.h"
#include "map/sdk/overlay_view.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/value.h"
#include "platform/ui/geometry.h"
#include "platform/ui/scroll_view.h"

namespace mapengine {
class CMapWnd;
class CLocationControl;
class CVWnd;
}  // namespace mapengine

namespace mapsdk {

class DIZMapViewInternal;
class DIZUserLocationInternal;
class TapDetectingView;
class VururMapView;

inline constexpr const char* kNotificationLocationDidUpdate = "NotificationLocationDidUpdate";

// Map types: 1 standard, 4 satellite, 2 traffic over either.
enum : unsigned {
    DIZMapTypeStandard = 1,
    DIZMapTypeTrafficOn = 2,
    DIZMapTypeSatellite = 4,
};

// The engine's start-up position: engine point (12958162, 4825907), level 12.
inline constexpr int kStartCentreX = 12958162;
inline constexpr int kStartCentreY = 4825907;
inline constexpr int kStartLevel = 12;

class DIZMapView : public ::DIZMapView, public DIZMapViewConversions {
public:
    // Nothing when the map manager has not built the engine.
    static std::shared_ptr<DIZMapView> create(const platform::Rect& frame = {});
    // A map view from an archive: "MapRect" (32 bytes: x, y, width, height as
    // doubles in machine order; any other length is ignored), "MapType",
    // "MAP_SHOW_LOCATION".
    static std::shared_ptr<DIZMapView> createWithCoder(const platform::Value& archive, const platform::Rect& frame);
    platform::Value encodeWithCoder() const;

    struct Passkey {};
    explicit DIZMapView(Passkey) {}
    ~DIZMapView() override;
    std::string className() const override { return "DIZMapView"; }
    // "map centre <latitude>,<longitude> level <n>", for a person reading the screen.
    std::string outlineText() const;
    // That line, with the annotation views and callouts on the map below it.
    platform::OutlineItem outlineItem() const;

    // --- the application's interface
    void setDelegate(std::weak_ptr<DIZMapViewDelegate> delegate) override;
    std::shared_ptr<DIZMapViewDelegate> delegate() const;
    void setShowsUserLocation(bool shows) override;
    bool showsUserLocation() const override;
    void setCenterCoordinate(DIZCoordinate c) override;
    DIZCoordinateRegion region() const override;
    DIZCoordinateRegion regionThatFits(const DIZCoordinateRegion& r) const override;
    void setRegion(const DIZCoordinateRegion& r) override;
    std::vector<std::shared_ptr<DIZAnnotation>> annotations() const override;
    void addAnnotation(const std::shared_ptr<DIZAnnotation>& a) override;
    void removeAnnotation(const std::shared_ptr<DIZAnnotation>& a) override;

    // --- region, centre, level, type
    unsigned mapType() const;
    void setMapType(unsigned type);
    int zoomLevel() const;
    // Clamped to 3..18.
    void setZoomLevel(int level);
    // A double tap (two-finger tap) at the canvas centre; false when the map
    // takes no input now.
    bool zoomIn();
    bool zoomOut();
    DIZCoordinate centerCoordinate() const;
    void setCenterCoordinate(DIZCoordinate c, bool animated);
    DIZMapRect visibleMapRect() const;
    void setVisibleMapRect(const DIZMapRect& r);
    void setVisibleMapRect(const DIZMapRect& r, bool animated);
    void setVisibleMapRect(const DIZMapRect& r, const platform::EdgeInsets& padding, bool animated);
    void setRegion(const DIZCoordinateRegion& r, bool animated);
    // The view-sized rectangle at the smallest power-of-two scale at which
    // `r` fits the padded view, centred on `r`; a degenerate or unusable
    // rectangle comes back unchanged.
    DIZMapRect mapRectThatFits(const DIZMapRect& r) const;
    DIZMapRect mapRectThatFits(const DIZMapRect& r, const platform::EdgeInsets& padding) const;
    bool isZoomEnabled() const;
    void setZoomEnabled(bool enabled);
    bool isScrollEnabled() const;
    void setScrollEnabled(bool enabled);

    // --- user location
    std::shared_ptr<DIZUserLocation> userLocation() const;
    bool isUserLocationVisible() const;

    // --- conversions (`view` nullptr: the window)
    platform::Point convertCoordinate(DIZCoordinate c, const platform::View* toView) const;
    DIZCoordinate convertPoint(platform::Point p, const platform::View* fromView) const;
    platform::Rect convertMapRect(const DIZMapRect& r, const platform::View* toView) const;
    platform::Rect convertRegion(const DIZCoordinateRegion& r, const platform::View* toView) const;
    DIZMapRect convertRectToMapRect(const platform::Rect& r, const platform::View* fromView) const;
    DIZCoordinateRegion convertRectToRegion(const platform::Rect& r, const platform::View* fromView) const;
    // DIZMapViewConversions, for overlay views.
    platform::Point convertCoordinateToPoint(DIZCoordinate c, const platform::View& toView) const override;
    DIZCoordinate convertPointToCoordinate(platform::Point p, const platform::View& fromView) const override;
    platform::Rect convertMapRectToRect(const DIZMapRect& r, const platform::View& toView) const override;
    DIZMapRect convertRectToMapRect(const platform::Rect& r, const platform::View& fromView) const override;

    // --- annotations
    void addAnnotations(const std::vector<std::shared_ptr<DIZAnnotation>>& as);
    void removeAnnotations(const std::vector<std::shared_ptr<DIZAnnotation>>& as) override;
    std::shared_ptr<DIZAnnotationView> viewForAnnotation(const std::shared_ptr<DIZAnnotation>& a) const;
    std::shared_ptr<DIZAnnotationView> dequeueReusableAnnotationViewWithIdentifier(
        const std::optional<std::string>& identifier);
    void selectAnnotation(const std::shared_ptr<DIZAnnotation>& a, bool animated);
    void deselectAnnotation(const std::shared_ptr<DIZAnnotation>& a, bool animated);

    // --- overlays (list order is drawing order)
    std::vector<std::shared_ptr<DIZOverlay>> overlays() const;
    void addOverlay(const std::shared_ptr<DIZOverlay>& o);
    void addOverlays(const std::vector<std::shared_ptr<DIZOverlay>>& os);
    void removeOverlay(const std::shared_ptr<DIZOverlay>& o);
    void removeOverlays(const std::vector<std::shared_ptr<DIZOverlay>>& os);
    void insertOverlay(const std::shared_ptr<DIZOverlay>& o, std::size_t index);
    void exchangeOverlay(std::size_t index1, std::size_t index2);
    void insertOverlayAbove(const std::shared_ptr<DIZOverlay>& o, const std::shared_ptr<DIZOverlay>& sibling);
    void insertOverlayBelow(const std::shared_ptr<DIZOverlay>& o, const std::shared_ptr<DIZOverlay>& sibling);
    std::shared_ptr<DIZOverlayView> viewForOverlay(const std::shared_ptr<DIZOverlay>& o) const;

    // --- engine binding and drawing
    // Creates the engine window and map window when the engine has none yet.
    bool initWindowAndMapControl();
    // Creates and starts the engine's location control (mode 1) when it has none.
    bool initLocationControl();
    bool isEngineWindowEqualsFrame(const platform::Rect& frame) const;
    // True when the engine window was moved or resized.
    bool adjustMapWindowWithFrame(const platform::Rect& frame);
    // The engine bitmap as the map image, after the placement pass.
    void updateMap();
    // The engine draws its map into its window now, then updateMap.
    void redrawNow();
    void setFrame(const platform::Rect& frame) override;
    void willMoveToWindow(platform::Window* window) override;
    void registerNotification();
    void unRegisterNotification();

    // --- parts
    const std::shared_ptr<DIZMapViewInternal>& internal() const { return internal_; }
    std::shared_ptr<platform::ScrollView> scrollView() const;
    std::shared_ptr<TapDetectingView> canvas() const;
    std::shared_ptr<VururMapView> mapImageView() const;

private:
    void setUp(const platform::Rect& frame);

    std::shared_ptr<DIZMapViewInternal> internal_;
    std::shared_ptr<DIZUserLocationInternal> userLocationInternal_;
    unsigned mapType_ = DIZMapTypeStandard;
};

// The engine's map window, or nothing without an engine.
mapengine::CMapWnd* EngineMapWindow();
mapengine::CLocationControl* EngineLocationControl();
// The rectangle with its corners inside the world, or nothing when a value
// is not finite or the size is negative.
std::optional<DIZMapRect> SaneMapRect(const DIZMapRect& r);
// Engine pixels per view point (2 on the double-density screen).
int EnginePixelsPerPoint();
// Draws the engine's frame for the map view: into the map's own bitmap only
// when the view can take it from there (the window's would be its copy),
// else into the window as well.
void DrawEngineFrame(mapengine::CMapWnd* map, mapengine::CVWnd* window);

}  // namespace mapsdk
