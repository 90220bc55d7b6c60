#include "map/sdk/user_location.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "map/engine/core/location_control.h"
#include "map/engine/core/map_status.h"
#include "map/engine/runtime/location_providers.h"
#include "map/engine/runtime/graphics/vdc.h"
#include "map/engine/runtime/vtypes.h"
#include "map/sdk/map_geometry.h"
#include "map/sdk/map_view.h"
#include "map/sdk/sdk_resources.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/thread.h"
#include "platform/ui/graphics_context.h"

using namespace mapengine;

namespace mapsdk {

namespace {

// The accuracy circle, filled and outlined, as pixels: a square of `size`
// points at `scale` pixels per point, the disc inset by kCircleInset.
std::shared_ptr<const platform::Image> CircleImage(double size, double scale) {
    const int px = std::max(1, static_cast<int>(std::lround(size * scale)));
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(px) * px * 4, 0);
    const double c = px / 2.0;
    const double outer = c - LocationView::kCircleInset * scale;
    const double line = 1.6 * scale;
    for (int y = 0; y < px; ++y) {
        for (int x = 0; x < px; ++x) {
            const double d = std::hypot(x + 0.5 - c, y + 0.5 - c);
            std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * px + x) * 4];
            if (d > outer + line / 2) continue;
            if (d >= outer - line / 2) {  // the outline
                p[0] = 118, p[1] = 162, p[2] = 219, p[3] = 255;
            } else {  // the fill, light blue and half transparent
                p[0] = 186, p[1] = 230, p[2] = 255, p[3] = 120;
            }
        }
    }
    return platform::Image::fromPixels(px, px, std::move(rgba), scale);
}

}  // namespace

// --- DIZUserLocationInternal

std::shared_ptr<DIZUserLocationInternal> DIZUserLocationInternal::create(std::weak_ptr<DIZUserLocation> userLocation) {
    auto self = std::make_shared<DIZUserLocationInternal>(Passkey{}, std::move(userLocation));
    std::weak_ptr<DIZUserLocationInternal> weak = self;
    self->observer_ = platform::NotificationCenter::defaultCenter().addObserver(
        std::weak_ptr<const void>(self), kNotificationLocationUpdate, nullptr, [weak](const platform::Notification&) {
            if (auto s = weak.lock()) s->onNotificationLocationUpdate();
        });
    return self;
}

DIZUserLocationInternal::~DIZUserLocationInternal() {
    platform::NotificationCenter::defaultCenter().removeObserver(observer_);
}

void DIZUserLocationInternal::onNotificationLocationUpdate() {
    if (platform::isMainThread()) {
        updateLocationInfo();
        return;
    }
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
    if (record.status != 3) {
        user->setUpdating(control->GetMode() != 1);
        return;
    }
    user->setUpdating(false);
    auto gps = DeviceGPSMan::getInstance();
    std::shared_ptr<const platform::Location> best = gps ? gps->bestEffortAtLocation() : nullptr;
    if (!best || !std::isfinite(best->coordinate.latitude) || !std::isfinite(best->coordinate.longitude)) return;
    CGpsDetailInfo fix{};
    fix.longitude = static_cast<float>(best->coordinate.longitude);
    fix.latitude = static_cast<float>(best->coordinate.latitude);
    double converted[2] = {};
    ConvertGpsFix(converted, fix, 0);
    auto location = std::make_shared<platform::Location>(*best);
    location->coordinate = {converted[1], converted[0]};
    user->location = std::move(location);
    platform::NotificationCenter::defaultCenter().post(kNotificationMainMapPaint);
    platform::NotificationCenter::defaultCenter().post(kNotificationLocationDidUpdate, user.get());
}

// --- LocationView

LocationView::LocationView(std::shared_ptr<DIZAnnotation> annotation, std::optional<std::string> reuseIdentifier)
    : DIZAnnotationView(std::move(annotation), std::move(reuseIdentifier)) {
    setEnabled(true);
    if (auto path = SdkResourcePath("images/icon_center_point.png")) setImage(platform::Image::fromFile(*path));
    setCanShowCallout(true);
}

void LocationView::needRect() {
    const auto img = image();
    // The marker's width in points at the screen's density, as setImage sizes the view.
    const double w = img ? img->pixelWidth() / static_cast<double>(EnginePixelsPerPoint()) : 0;
    auto user = std::dynamic_pointer_cast<DIZUserLocation>(annotation());
    auto map = mapView_.lock();
    const double r = user && user->location ? user->location->horizontalAccuracy : 0;
    const int level = map ? map->zoomLevel() : kMaxMapLevel;
    const double u = UnitsPerPixelOfLevel(std::clamp(level, kMinMapLevel, kMaxMapLevel));
    // 2r / u engine pixels, which is fewer points on a denser screen.
    const double d = std::isfinite(r) && r > 0 ? 2 * r / u / EnginePixelsPerPoint() : 0;
    if (!(d > w)) {
        setFrame({0, 0, w, w});
        setCalloutOffset({0, 0});
        circle_.reset();
        return;
    }
    if (circle_ && std::abs(frame().width() - d) < 0.00001) return;
    setFrame({0, 0, d, d});
    circle_ = d;
    circleImage_.reset();
    setCalloutOffset({0, (d - w) / 2});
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
    if (!circleImage_) circleImage_ = CircleImage(W, EnginePixelsPerPoint());
    ctx->drawImage(circleImage_, {0, 0, W, W});
    if (img) ctx->drawImage(img, {(W - w) / 2, (W - w) / 2, w, img->size().height});
}

void LocationView::touchesEnded(const std::vector<platform::Touch>& touches) {
    if (!isEnabled() || !internal()->singleTap) return;
    const double W = frame().width();
    const auto img = image();
    const double w = img ? img->size().width : 0;
    const double m = (W - w) / 2;
    bool hit = m <= 0;
    if (!hit && !touches.empty()) {
        const platform::Point p = touches.front().locationInView(this);
        hit = p.x >= m && p.x < m + w && p.y >= m && p.y < m + w;
    }
    if (hit) handleSingleTap();
    internal()->singleTap = false;
}

}  // namespace mapsdk
