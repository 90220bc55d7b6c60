/*
 * Turns GPS notifications into a stored position and draws it as a marker with an accuracy circle.
 * Each notification is handled on the main thread, where the engine's record decides between
 * changing the updating flag alone and going on to store a new location and announce it. On the
 * view side, needRect derives the frame and circle_ from accuracy and map level, and drawing and
 * hit testing build on that size. circleImage_ caches the visible piece of the circle and drawn_
 * tells which pixels it covers; the two must change together.
 */
#include "map/sdk/user_location.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "map/engine/core/location/location_control.h"
#include "map/engine/core/tiles/map_status.h"
#include "map/engine/runtime/location_providers.h"
#include "map/engine/runtime/graphics/vdc.h"
#include "map/engine/runtime/vtypes.h"
#include "map/sdk/map_geometry.h"
#include "map/sdk/map_view.h"
#include "map/sdk/sdk_resources.h"
#include "platform/foundation/main_thread_check.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/thread.h"
#include "platform/ui/graphics_context.h"

using namespace mapengine;

namespace mapsdk {

namespace {

// Pixels a side of the whole circle's square.
long long CirclePixels(double size, double scale) { return std::max(1LL, std::llround(size * scale)); }

// The part of the accuracy circle that lies in pixels [x0, x1) x [y0, y1) of
// the whole circle's square, filled and outlined: a square of `size` points at
// `scale` pixels per point, the disc inset by kCircleInset. Only the part the
// map view shows is ever made, so a fix of any accuracy costs at most the
// view's pixels.
std::shared_ptr<const platform::Image> CircleImage(double size, double scale, int x0, int y0, int x1, int y1) {
    // Centre and radius come from the whole circle, not from the requested part, so any part shows
    // the same circle.
    const long long px = CirclePixels(size, scale);
    const int w = x1 - x0;
    const int h = y1 - y0;
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 0);
    const double c = static_cast<double>(px) / 2.0;
    const double outer = c - LocationView::kCircleInset * scale;
    // For 100 points at scale 2 the centre is 100 and outer is 96 pixels. The line is 3.2 wide, so
    // it runs from 94.4 to 97.6 and stays inside the 200 pixel square.
    const double line = 1.6 * scale;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // x0 and y0 shift the part's pixel into the whole square, and 0.5 measures from the
            // pixel's middle.
            const double d = std::hypot(x0 + x + 0.5 - c, y0 + y + 0.5 - c);
            std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + x) * 4];
            // Pixels outside the outline keep the zeros of the buffer and so stay transparent.
            if (d > outer + line / 2) continue;
            if (d >= outer - line / 2) {  // the outline
                p[0] = 118, p[1] = 162, p[2] = 219, p[3] = 255;
            } else {  // the fill, light blue and half transparent
                p[0] = 186, p[1] = 230, p[2] = 255, p[3] = 120;
            }
        }
    }
    return platform::Image::fromPixels(w, h, std::move(rgba), scale);
}

}  // namespace

// --- DIZUserLocationInternal

std::shared_ptr<DIZUserLocationInternal> DIZUserLocationInternal::create(std::weak_ptr<DIZUserLocation> userLocation) {
    auto self = std::make_shared<DIZUserLocationInternal>(Passkey{}, std::move(userLocation));
    std::weak_ptr<DIZUserLocationInternal> weak = self;
    // Registered here and not in the constructor, because a weak pointer to the object exists only
    // once make_shared has returned. The handler holds just that weak pointer, so it does not keep
    // the object alive.
    self->observer_ = platform::NotificationCenter::defaultCenter().addObserver(
        std::weak_ptr<const void>(self), kNotificationLocationUpdate, nullptr, [weak](const platform::Notification&) {
            if (auto s = weak.lock()) s->onNotificationLocationUpdate();
        });
    return self;
}

DIZUserLocationInternal::~DIZUserLocationInternal() {
    CORVANE_ASSERT_MAIN_THREAD();
    platform::NotificationCenter::defaultCenter().removeObserver(observer_);
}

void DIZUserLocationInternal::onNotificationLocationUpdate() {
    if (platform::isMainThread()) {
        updateLocationInfo();
        return;
    }
    // The object may be gone by the time the main thread runs the block, which then does nothing.
    std::weak_ptr<DIZUserLocationInternal> weak = weak_from_this();
    platform::performOnMainThread(
        [weak] {
            if (auto s = weak.lock()) s->updateLocationInfo();
        },
        false);
}

void DIZUserLocationInternal::updateLocationInfo() {
    auto user = userLocation_.lock();
    CLocationControl* control = EngineLocationControl();
    if (!user || control == nullptr) return;
    const tagLocationInfo record = control->GetLocation();
    // With any status but 3 the stored location stays as it is and nothing is posted; the user
    // counts as updating unless the mode is off.
    if (record.status != 3) {
        user->setUpdating(control->GetMode() != LOC_MODE_OFF);
        return;
    }
    // Cleared before the fix is checked, so a missing or non-finite fix ends the updating state
    // but leaves the old location in place.
    user->setUpdating(false);
    auto gps = DeviceGPSMan::getInstance();
    std::shared_ptr<const platform::Location> best = gps ? gps->bestEffortAtLocation() : nullptr;
    if (!best || !std::isfinite(best->coordinate.latitude) || !std::isfinite(best->coordinate.longitude)) return;
    CGpsDetailInfo fix{};
    fix.longitude = static_cast<float>(best->coordinate.longitude);
    fix.latitude = static_cast<float>(best->coordinate.latitude);
    double converted[2] = {};
    ConvertGpsFix(converted, fix, 0);
    // A copy of the fix keeps its other values, such as the accuracy needRect reads, while only
    // the coordinate is replaced.
    auto location = std::make_shared<platform::Location>(*best);
    location->coordinate = {converted[1], converted[0]};
    // Stored before the two posts, so that observers which read the location find the new one.
    user->location = std::move(location);
    platform::NotificationCenter::defaultCenter().post(kNotificationMainMapPaint);
    platform::NotificationCenter::defaultCenter().post(kNotificationLocationDidUpdate, user.get());
}

// --- LocationView

LocationView::LocationView(std::shared_ptr<DIZAnnotation> annotation, std::optional<std::string> reuseIdentifier)
    : DIZAnnotationView(std::move(annotation), std::move(reuseIdentifier)) {
    CORVANE_ASSERT_MAIN_THREAD();
    setEnabled(true);
    // Without the image file the view has no marker, and needRect then takes its width as 0.
    if (auto path = SdkResourcePath("images/icon_center_point.png")) setImage(platform::Image::fromFile(*path));
    setCanShowCallout(true);
}

void LocationView::needRect() {
    const auto img = image();
    // The marker's width in points at the screen's density, as setImage sizes the view.
    const double w = img ? img->pixelWidth() / static_cast<double>(EnginePixelsPerPoint()) : 0;
    auto user = std::dynamic_pointer_cast<DIZUserLocation>(annotation());
    auto map = mapView_.lock();
    // No location counts as accuracy 0, which leads to the marker alone. Without a map the circle
    // is sized for the highest level.
    const double r = user && user->location ? user->location->horizontalAccuracy : 0;
    const int level = map ? map->zoomLevel() : kMaxMapLevel;
    const double u = UnitsPerPixelOfLevel(std::clamp(level, kMinMapLevel, kMaxMapLevel));
    // 2r / u engine pixels, which is fewer points on a denser screen.
    const double d = std::isfinite(r) && r > 0 ? std::min(2 * r / u / EnginePixelsPerPoint(), kMaxCircleDiameter) : 0;
    // A circle no wider than the marker is not shown. Clearing circle_ sends drawRect to the base
    // class's drawing.
    if (!(d > w)) {
        setFrame({0, 0, w, w});
        setCalloutOffset({0, 0});
        circle_.reset();
        return;
    }
    // An unchanged size keeps the cached image and also the frame's origin, which the call below
    // would put back to 0.
    if (circle_ && std::abs(frame().width() - d) < 0.00001) return;
    setFrame({0, 0, d, d});
    // With accuracy 50, u = 0.5 and 2 pixels per point, d is 2 * 50 / 0.5 / 2 = 100 points. The
    // cached image was made for the former size, so it is dropped.
    circle_ = d;
    circleImage_.reset();
    // Half of what the circle is wider than the marker: for 100 and 20 points, 40.
    setCalloutOffset({0, (d - w) / 2});
}

std::optional<LocationView::PixelRect> LocationView::visibleCirclePixels() const {
    const double W = frame().width();
    auto map = mapView_.lock();
    // A positive width is needed because the steps below divide by it.
    if (!circle_ || !map || !(W > 0)) return std::nullopt;
    // What of the view the map shows, in the circle's pixels (whole pixels,
    // so the part lines up with the circle as a whole would).
    const platform::Rect seen = convertRectFromView(map->bounds(), map.get()).intersection(bounds());
    if (seen.isEmpty()) return std::nullopt;
    const double px = static_cast<double>(CirclePixels(W, EnginePixelsPerPoint()));
    // Clamped before the cast, so rounding outward cannot leave the circle's square.
    const auto clampPx = [px](double v) { return static_cast<int>(std::clamp(v, 0.0, px)); };
    PixelRect r;
    // Lower edges round down and upper edges round up, so a partly visible pixel is included. At
    // 100 points and 200 pixels, 10.3 to 60.2 points becomes pixels 20 to 121.
    r.x0 = clampPx(std::floor(seen.minX() * px / W));
    r.y0 = clampPx(std::floor(seen.minY() * px / W));
    r.x1 = clampPx(std::ceil(seen.maxX() * px / W));
    r.y1 = clampPx(std::ceil(seen.maxY() * px / W));
    if (r.x1 <= r.x0 || r.y1 <= r.y0) return std::nullopt;
    return r;
}

void LocationView::setFrame(const platform::Rect& f) {
    // The base class goes first because the visible part is worked out from the new frame.
    DIZAnnotationView::setFrame(f);
    // Moved with the map: draw again when the map now shows a part of the
    // circle that was not drawn.
    if (!circleImage_) return;
    if (const auto seen = visibleCirclePixels(); seen && !drawn_.contains(*seen)) setNeedsDisplay();
}

void LocationView::drawRect(const platform::Rect& rect) {
    const auto img = image();
    const double W = frame().width();
    const double w = img ? img->size().width : 0;
    auto* ctx = platform::currentGraphicsContext();
    if (!circle_ || W <= w || ctx == nullptr) {
        DIZAnnotationView::drawRect(rect);
        return;
    }
    const auto seen = visibleCirclePixels();
    if (!seen) {
        circleImage_.reset();
    } else if (!circleImage_ || !drawn_.contains(*seen)) {
        const double scale = EnginePixelsPerPoint();
        circleImage_ = CircleImage(W, scale, seen->x0, seen->y0, seen->x1, seen->y1);
        drawn_ = *seen;
    }
    if (circleImage_) {
        // Points per pixel, taken from the rounded pixel count so that the whole circle fills
        // exactly W. For W = 100.3 at scale 2 that is 100.3 / 201, not 1 / 2.
        const double k = W / static_cast<double>(CirclePixels(W, EnginePixelsPerPoint()));
        ctx->drawImage(circleImage_,
                       {drawn_.x0 * k, drawn_.y0 * k, (drawn_.x1 - drawn_.x0) * k, (drawn_.y1 - drawn_.y0) * k});
    }
    // Drawn last so that the marker lies on top of the circle. The margin comes from the width on
    // both axes.
    if (img) ctx->drawImage(img, {(W - w) / 2, (W - w) / 2, w, img->size().height});
}

void LocationView::touchesEnded(const std::vector<platform::Touch>& touches) {
    if (!isEnabled() || !internal()->singleTap) return;
    const double W = frame().width();
    const auto img = image();
    const double w = img ? img->size().width : 0;
    const double m = (W - w) / 2;
    // When the view is no wider than the marker there is no circle around it, and any release
    // hits.
    bool hit = m <= 0;
    if (!hit && !touches.empty()) {
        const platform::Point p = touches.front().locationInView(this);
        // With W = 100 and w = 20 the margin is 40, so both coordinates must lie from 40 up to but
        // not including 60.
        hit = p.x >= m && p.x < m + w && p.y >= m && p.y < m + w;
    }
    if (hit) handleSingleTap();
    // Cleared after a miss too, so the same tap cannot be handled by a later release.
    internal()->singleTap = false;
}

}  // namespace mapsdk
