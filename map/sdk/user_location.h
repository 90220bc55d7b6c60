#pragma once
// The user's position on the map. DIZUserLocationInternal listens to the
// engine's GPS notification, decides whether locating is still under way,
// converts the best fix into the map's datum and announces the new position
// ("NotificationMainMapPaint", then "NotificationLocationDidUpdate" with the
// DIZUserLocation as sender). LocationView draws the marker inside a circle
// whose size shows the fix's accuracy at the current level.
//
// Main thread only. The GPS notification may come on any thread: it reaches
// the main thread through an asynchronous hop, so a thread that posts it
// never waits for the main thread (which may itself be waiting).

#include <memory>
#include <optional>
#include <string>

#include "map/sdk/annotation_view.h"
#include "map/sdk/map_services.h"
#include "platform/foundation/notification_center.h"

namespace mapsdk {

class DIZMapView;

class DIZUserLocationInternal : public std::enable_shared_from_this<DIZUserLocationInternal> {
public:
    // Registered for "NotificationLocationUpdate" until it goes away.
    static std::shared_ptr<DIZUserLocationInternal> create(std::weak_ptr<DIZUserLocation> userLocation);
    ~DIZUserLocationInternal();

    void onNotificationLocationUpdate();
    // Reads the engine's location record and the best fix (main thread).
    void updateLocationInfo();

    struct Passkey {};
    DIZUserLocationInternal(Passkey, std::weak_ptr<DIZUserLocation> userLocation)
        : userLocation_(std::move(userLocation)) {}

private:
    std::weak_ptr<DIZUserLocation> userLocation_;
    platform::ObserverToken observer_{};
};

class LocationView : public DIZAnnotationView {
public:
    // Inset of the accuracy circle inside the view, on every side.
    static constexpr double kCircleInset = 2;
    // The widest circle in points. Its edge then lies hundreds of thousands
    // of points beyond anything the map view shows around the marker, and
    // the view's place stays within integer points.
    static constexpr double kMaxCircleDiameter = 1 << 20;

    LocationView(std::shared_ptr<DIZAnnotation> annotation, std::optional<std::string> reuseIdentifier);
    std::string className() const override { return "LocationView"; }

    std::shared_ptr<DIZMapView> mapView() const { return mapView_.lock(); }
    void setMapView(std::weak_ptr<DIZMapView> map) { mapView_ = std::move(map); }

    // Sizes the view for the fix's accuracy at the map's level: a square as
    // wide as the circle (in points), never smaller than the marker.
    void needRect();
    // The circle's diameter in points, when the view shows one.
    std::optional<double> circleDiameter() const { return circle_; }

    // The circle is drawn only where the map view shows it (a fix far less
    // accurate than the view is wide fills the view, at the cost of the
    // view's pixels); moved so that more of it shows, it is drawn again.
    void drawRect(const platform::Rect& rect) override;
    void setFrame(const platform::Rect& f) override;
    // A tap on the circle outside the marker selects nothing.
    void touchesEnded(const std::vector<platform::Touch>& touches) override;

private:
    // Pixels [x0, x1) x [y0, y1) of the whole circle's square.
    struct PixelRect {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        bool contains(const PixelRect& r) const { return r.x0 >= x0 && r.y0 >= y0 && r.x1 <= x1 && r.y1 <= y1; }
    };
    // The circle's pixels the map view shows now; nothing when none.
    std::optional<PixelRect> visibleCirclePixels() const;

    std::weak_ptr<DIZMapView> mapView_;
    std::optional<double> circle_;
    std::shared_ptr<const platform::Image> circleImage_;  // pixels drawn_ of the circle
    PixelRect drawn_;
};

}  // namespace mapsdk
