/*
 * Builds the scroll view, canvas and map image that show the map, and turns gestures, taps and
 * zoom requests into engine moves and level changes. Scroll view callbacks report a gesture; when
 * it is over, handleScrollViewPositionChange locks scrolling, picks handleMapMove or handleMapZoom
 * and redraws before the delegate hears of the change. Double taps, two-finger taps and animated
 * rectangles scale the canvas through zoomCanvas, which queues the end of the zoom itself. These
 * steps measure against the resting offset recorded at layout, and restoreScrollViewStatus must
 * run afterwards to return the canvas to it and lift the locks.
 */
#include "map/sdk/map_view_internal.h"

#include <algorithm>
#include <cmath>

#include "map/engine/core/control/map_control.h"
#include "map/engine/core/tiles/map_status.h"
#include "map/engine/runtime/global_man.h"
#include "map/engine/runtime/projection.h"
#include "map/sdk/annotation_view.h"
#include "map/sdk/map_geometry.h"
#include "map/sdk/map_view.h"
#include "map/sdk/sdk_resources.h"
#include "map/sdk/user_location.h"
#include "platform/foundation/log.h"
#include "platform/foundation/main_thread_check.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/ui/animation.h"
#include "platform/ui/image_view.h"

using namespace mapengine;

namespace mapsdk {

namespace {

constexpr const char* kZoomEndKey = "mapZoomEnd";
// The scale range is wide open on purpose of the gesture alone: however far a pinch goes,
// PinchStepForScale turns it into at most two levels.
constexpr double kMinZoomScale = 0.001;
constexpr double kMaxZoomScale = 1000;

// A whole number of points, never a conversion of a value out of range.
int Trunc(double v) {
    // NaN would pass through std::clamp unchanged, and converting it to int is undefined, so it
    // becomes 0 here, as do the infinities.
    if (!std::isfinite(v)) return 0;
    return static_cast<int>(std::clamp(v, -2147483647.0, 2147483647.0));
}

}  // namespace

// --- VururMapView

void VururMapView::setMapImage(std::shared_ptr<const platform::Image> image) {
    // The view is marked for display even when the same image object is set again.
    if (image != image_) image_ = std::move(image);
    setNeedsDisplay();
}

// The image is stretched to the bounds whatever its pixel size; without an image only the
// background shows.
void VururMapView::drawRect(const platform::Rect&) {
    if (!image_) return;
    if (auto* ctx = platform::currentGraphicsContext())
        ctx->drawImage(image_, {0, 0, bounds().width(), bounds().height()});
}

// --- pinch bands

bool PinchIsZoom(double scale) { return 1 - scale >= 0.1 || scale - 1 >= 0.1; }

PinchStep PinchStepForScale(double scale) {
    if (scale > 2.5) return {2, 4};
    if (scale > 1) return {1, 2};
    if (scale > 0.4) return {-1, 0.5};
    return {-2, 0.25};
}

// --- life

DIZMapViewInternal::DIZMapViewInternal(std::weak_ptr<DIZMapView> mapView)
    : mapView_(std::move(mapView)), userLocation_(std::make_shared<DIZUserLocation>()) {
    CORVANE_ASSERT_MAIN_THREAD();
}

DIZMapViewInternal::~DIZMapViewInternal() {
    CORVANE_ASSERT_MAIN_THREAD();
    // The queued end of a zoom is registered under this object's address, so it is withdrawn
    // before the address can be reused.
    platform::RunLoop::main().cancelPerforms(this);
}

// Must run after construction, once a shared_ptr owns the object: weak_from_this gives an empty
// pointer before that, and neither the scroll view nor the canvas would have a delegate.
void DIZMapViewInternal::initSubView(DIZMapView& map, const platform::Rect& frame) {
    const int w = Trunc(frame.width());
    const int h = Trunc(frame.height());
    platform::logFormat(platform::LogLevel::Debug, "initSubView %d", w);
    platform::logFormat(platform::LogLevel::Debug, "initSubView %d", h);
    scrollView_ = std::make_shared<platform::ScrollView>(platform::Rect{0, 0, double(w), double(h)});
    scrollView_->setScrollsToTop(false);
    scrollView_->setUserInteractionEnabled(true);
    scrollView_->setMultipleTouchEnabled(true);
    scrollView_->setDelegate(weak_from_this());
    scrollView_->setShowsHorizontalScrollIndicator(false);
    scrollView_->setShowsVerticalScrollIndicator(false);
    scrollView_->setClipsToBounds(true);
    scrollView_->setBounces(false);
    scrollView_->setBackgroundColor(platform::Color::white());

    // For a 320 by 460 view the canvas is 1600 by 2300 and the image sits at (640, 920), which
    // leaves two view sizes of room on each side for dragging.
    canvas_ = std::make_shared<TapDetectingView>(platform::Rect{0, 0, 5.0 * w, 5.0 * h});
    canvas_->setUserInteractionEnabled(true);
    canvas_->setMultipleTouchEnabled(true);
    canvas_->setDelegate(weak_from_this());
    canvas_->setBackgroundColor(platform::Color{0.82, 0.82, 0.82, 1});

    mapImageView_ = std::make_shared<VururMapView>(platform::Rect{2.0 * w, 2.0 * h, double(w), double(h)});
    mapImageView_->setUserInteractionEnabled(false);
    mapImageView_->setMultipleTouchEnabled(false);
    mapImageView_->setBackgroundColor(platform::Color::white());

    map.addSubview(scrollView_);
    scrollView_->addSubview(canvas_);
    canvas_->addSubview(mapImageView_);

    // The logo is optional: without a path or a readable file, logo_ stays null and layoutForFrame
    // skips it. It is added to the map view and not to the canvas, so it stays put while the map
    // is dragged; its lower edge lies 44 points above the bottom.
    if (auto path = SdkImagePath("map_logo")) {
        if (auto image = platform::Image::fromFile(*path)) {
            const platform::Size s = image->size();
            logo_ = std::make_shared<platform::ImageView>(image);
            logo_->setFrame({5, h - s.height - 44, s.width, s.height});
            map.addSubview(logo_);
        }
    }
    scrollView_->setContentSize({5.0 * w, 5.0 * h});
    scrollView_->setContentOffset({2.0 * w, 2.0 * h});
    // The resting values are read back from the scroll view, so later differences are taken
    // against what it really holds.
    contentOffset_ = scrollView_->contentOffset();
    contentSize_ = scrollView_->contentSize();
    restoreScrollViewFunction();
}

void DIZMapViewInternal::layoutForFrame(const platform::Rect& frame) {
    if (!scrollView_) return;
    const int w = Trunc(frame.width());
    const int h = Trunc(frame.height());
    // The canvas is laid out unscaled.
    scrollView_->setZoomScale(1);
    scrollView_->setFrame({0, 0, double(w), double(h)});
    canvas_->setFrame({0, 0, 5.0 * w, 5.0 * h});
    mapImageView_->setFrame({2.0 * w, 2.0 * h, double(w), double(h)});
    scrollView_->setContentSize({frame.width() * 5, frame.height() * 5});
    scrollView_->setContentOffset({frame.width() * 2, frame.height() * 2});
    // The resting offset depends on the view's size and must be recorded again on each layout, or
    // handleMapMove would see a resize as a drag.
    contentOffset_ = scrollView_->contentOffset();
    contentSize_ = scrollView_->contentSize();
    if (logo_) {
        const platform::Size s = logo_->frame().size;
        logo_->setFrame({5, h - s.height - 44, s.width, s.height});
    }
}

// --- delegate calls

void DIZMapViewInternal::delegateRegionWillChangeAnimated(bool animated) {
    // Both weak pointers are locked into locals, which keeps the map view and its delegate alive
    // for the length of the call.
    auto m = map();
    auto d = mapViewDelegate();
    if (m && d) d->mapViewRegionWillChangeAnimated(*m, animated);
}

void DIZMapViewInternal::delegateRegionDidChangeAnimated(bool animated) {
    auto m = map();
    auto d = mapViewDelegate();
    if (m && d) d->mapViewRegionDidChangeAnimated(*m, animated);
}

// --- engine moves

void DIZMapViewInternal::setCenterCoordinate(DIZCoordinate c, bool animated) {
    CMapWnd* wnd = EngineMapWindow();
    if (wnd == nullptr || !std::isfinite(c.latitude) || !std::isfinite(c.longitude)) return;
    // The array holds longitude first. Latitude stops at 85 degrees because the Mercator
    // projection grows without bound towards the poles.
    double in[2] = {std::clamp(c.longitude, -180.0, 180.0), std::clamp(c.latitude, -85.0, 85.0)};
    double out[2] = {};
    LonLatToMercator(out, in);
    wnd->SetCenter(Trunc(out[0]), Trunc(out[1]), animated ? 1 : 0, 1, 1);
}

void DIZMapViewInternal::zoomCanvas(const platform::Rect& r) {
    // The scroll view applies the zoom at once; its end is reported on the
    // next pass of the main loop, as the end of an animated zoom would be.
    scrollViewWillBeginZooming(*scrollView_, canvas_.get());
    scrollView_->zoomToRect(r, true);
    std::weak_ptr<DIZMapViewInternal> weak = weak_from_this();
    // An end still queued by an earlier zoom is dropped, so zooms in quick succession report one
    // end, with the scale read when the block runs.
    platform::RunLoop::main().cancelPerforms(this, kZoomEndKey);
    platform::RunLoop::main().performAfterDelay(this, kZoomEndKey, platform::Duration::zero(), [weak] {
        auto self = weak.lock();
        if (!self || !self->scrollView_) return;
        self->scrollViewDidEndZooming(*self->scrollView_, self->canvas_.get(), self->scrollView_->zoomScale());
    });
}

void DIZMapViewInternal::setVisibleMapRect(const DIZMapRect& rect, bool animated) {
    auto m = map();
    CMapWnd* wnd = EngineMapWindow();
    if (!m || wnd == nullptr) return;
    const std::optional<DIZMapRect> sane = SaneMapRect(rect);
    if (!sane) return;
    if (!animated) {
        const EngineRect e = MapRectToEngineRect(*sane);
        // The edges are added as long long, so the sum cannot overflow int before it is halved.
        const int cx = static_cast<int>((static_cast<long long>(e.left) + e.right) / 2);
        const int cy = static_cast<int>((static_cast<long long>(e.top) + e.bottom) / 2);
        wnd->SetCenter(cx, cy, 0, 0, 0);
        wnd->SetVisibleBounds(e.left, e.top, e.right, e.bottom);
        return;
    }
    // The scroll view zooms to a rectangle given in the coordinates of the view it scales, so the
    // map rectangle is converted to the canvas.
    const platform::Rect r = m->convertMapRect(*sane, canvas_.get());
    // Stored before the canvas starts to zoom, so that scrollViewDidEndZooming finds it and gives
    // the engine this exact rectangle instead of a level step derived from the scale.
    animatedMapRect_ = *sane;
    zoomCanvas(r);
}

bool DIZMapViewInternal::zoomIn() {
    // A locked canvas means a zoom is still being carried out, so the request is refused. True
    // says only that the tap was passed on: at kMaxMapLevel the handler returns without zooming.
    if (!canvas_ || !canvas_->isUserInteractionEnabled() || canvas_->delegate().lock() == nullptr) return false;
    gotDoubleTapAtPoint(*canvas_, canvas_->center());
    return true;
}

bool DIZMapViewInternal::zoomOut() {
    if (!canvas_ || !canvas_->isUserInteractionEnabled() || canvas_->delegate().lock() == nullptr) return false;
    gotTwoFingerTapAtPoint(*canvas_, canvas_->center());
    return true;
}

// The larger the scale, the smaller the rectangle. For a 320 by 460 view, scale 2 about (800,
// 1150) gives 160 by 230 at (720, 1035). The scale must not be zero.
platform::Rect DIZMapViewInternal::zoomRectForScale(double scale, platform::Point center) const {
    const double w = scrollView_->frame().width() / scale;
    const double h = scrollView_->frame().height() / scale;
    return {center.x - w / 2, center.y - h / 2, w, h};
}

// Only the offset is subtracted, not the scale: with the canvas resting at (640, 920), the point
// (650, 930) becomes (10, 10).
platform::Point DIZMapViewInternal::transformScrollViewPoint2SelfViewPoint(platform::Point p) const {
    const platform::Point o = scrollView_->contentOffset();
    return {p.x - o.x, p.y - o.y};
}

// Adding the resting offset gives the point on the unscaled canvas, which is then scaled and
// shifted by the canvas's origin. With rest at (640, 920), scale 2 and origin zero, (10, 10)
// becomes (1300, 1860).
platform::Point DIZMapViewInternal::transformScreenPoint2ScrollViewPoint(platform::Point p) const {
    const double s = scrollView_->zoomScale();
    const platform::Rect f = canvas_->frame();
    return {(p.x + contentOffset_.x) * s + f.origin.x, (p.y + contentOffset_.y) * s + f.origin.y};
}

void DIZMapViewInternal::updateMap() { platform::NotificationCenter::defaultCenter().post(kNotificationMainMapPaint); }

void DIZMapViewInternal::forbiddenUserInputForMap() {
    scrollView_->setUserInteractionEnabled(false);
    scrollView_->setMultipleTouchEnabled(false);
    // zoomIn and zoomOut test this flag too, so the lock also holds back zooms requested by code.
    canvas_->setUserInteractionEnabled(false);
    canvas_->setMultipleTouchEnabled(false);
}

void DIZMapViewInternal::restoreUserInputForMap() {
    scrollView_->setUserInteractionEnabled(true);
    scrollView_->setMultipleTouchEnabled(true);
    canvas_->setUserInteractionEnabled(true);
    canvas_->setMultipleTouchEnabled(true);
}

// handleScrollViewPositionChange reads the zoom scale right after this call, so it relies on the
// new limits leaving the current scale as it is.
void DIZMapViewInternal::forbiddenScrollViewFunction() {
    scrollView_->setMinimumZoomScale(1);
    scrollView_->setMaximumZoomScale(1);
    scrollView_->setScrollEnabled(false);
}

void DIZMapViewInternal::restoreScrollViewFunction() {
    scrollView_->setScrollEnabled(scrollEnabled_);
    // The limits are first widened to include 1, so that they cannot stop the reset of the scale;
    // the final limits follow once it is done.
    scrollView_->setMinimumZoomScale(std::min(1.0, scrollView_->minimumZoomScale()));
    scrollView_->setMaximumZoomScale(std::max(1.0, scrollView_->maximumZoomScale()));
    scrollView_->setZoomScale(1);
    scrollView_->setMinimumZoomScale(zoomEnabled_ ? kMinZoomScale : 1);
    scrollView_->setMaximumZoomScale(zoomEnabled_ ? kMaxZoomScale : 1);
}

void DIZMapViewInternal::restoreScrollViewStatus() {
    restoreScrollViewFunction();
    restoreUserInputForMap();
    if (CMapWnd* wnd = EngineMapWindow()) {
        const int level = wnd->GetLevel();
        // At the lowest level a pinch may only enlarge, and at the highest only shrink. This has
        // to follow restoreScrollViewFunction, which sets both limits anew.
        if (level <= kMinMapLevel) scrollView_->setMinimumZoomScale(1);
        if (level >= kMaxMapLevel) scrollView_->setMaximumZoomScale(1);
    }
    // The offset comes last because it is measured in scaled content, which is back at scale 1
    // only now.
    scrollView_->setContentOffset(contentOffset_);
}

void DIZMapViewInternal::setScrollEnabled(bool e) {
    // Kept apart from the scroll view's own flag, so that restoreScrollViewFunction can bring the
    // choice back after a lock.
    scrollEnabled_ = e;
    if (scrollView_) scrollView_->setScrollEnabled(e);
}

void DIZMapViewInternal::setZoomEnabled(bool e) {
    zoomEnabled_ = e;
    if (!scrollView_) return;
    scrollView_->setMaximumZoomScale(1);
    scrollView_->setMinimumZoomScale(1);
}

// A final scale of 1.05 counts as a move and 1.2 as a zoom.
void DIZMapViewInternal::handleScrollViewPositionChange() {
    forbiddenScrollViewFunction();
    if (PinchIsZoom(scrollView_->zoomScale()))
        handleMapZoom();
    else
        handleMapMove();
    // The engine has the new position; draw it now, so the placement pass
    // comes before the region-did-change that follows.
    if (auto m = map()) m->redrawNow();
}

void DIZMapViewInternal::handleMapMove() {
    auto m = map();
    CMapWnd* wnd = EngineMapWindow();
    if (!m || wnd == nullptr) return;
    // The canvas point now under the view's middle, against the one under it
    // at rest. (A pinch too small to change the level also scaled the canvas
    // about the fingers; the offset alone would misplace the map then.)
    const platform::Point o = scrollView_->contentOffset();
    const double s = scrollView_->zoomScale() > 0 ? scrollView_->zoomScale() : 1;
    const double hw = m->frame().width() * 0.5;
    const double hh = m->frame().height() * 0.5;
    // With a 320-point-wide view at rest at 640 and dragged to offset 700 at scale 1, dx is 800 -
    // 860 = -60 and x becomes 160 + 60 = 220: the engine is given the point 60 to the right of the
    // middle.
    const int dx = Trunc(contentOffset_.x + hw - (o.x + hw) / s);
    const int dy = Trunc(contentOffset_.y + hh - (o.y + hh) / s);
    int x = Trunc(hw) - dx;
    int y = Trunc(hh) - dy;
    PointToEnginePixels(x, y);
    wnd->Control().MoveToScreenPoint(x, y, 0);
}

void DIZMapViewInternal::handleMapZoom() {
    CMapWnd* wnd = EngineMapWindow();
    if (wnd == nullptr) return;
    const platform::Point o = scrollView_->contentOffset();
    const platform::Rect c = canvas_->frame();
    const platform::Rect sv = scrollView_->frame();
    // How far the canvas's middle lies from the view's middle, in scaled points; zero when the
    // canvas was scaled about its centre.
    const double ex = (c.origin.x - o.x) + c.width() * 0.5 - sv.width() * 0.5;
    const double ey = (c.origin.y - o.y) + c.height() * 0.5 - sv.height() * 0.5;
    const double s = scrollView_->zoomScale();
    // Written so that NaN is refused along with zero and negative scales, before the divisions
    // below.
    if (!(s > 0) || !std::isfinite(s)) return;
    const PinchStep step = PinchStepForScale(s);
    // Dividing by the pinch's scale returns to unscaled points, and the factor takes them to the
    // new level's size. An offset of 40 at scale 1.5 becomes 40 * 2 / 1.5, cut to 53.
    const double vx = ex * step.factor / s;
    const double vy = ey * step.factor / s;
    CMapControl& control = wnd->Control();
    control.ZoomTo(wnd->GetLevel() + step.levels, 1, 0, 1);
    // Read after ZoomTo, because qx and qy are in pixels of the new level.
    const long long u = GetUnitsPerPixel();
    int qx = Trunc(vx);
    int qy = Trunc(vy);
    PointToEnginePixels(qx, qy);
    const CVPoint centre = wnd->GetCenter();
    // A canvas pushed right moves the centre left, hence the minus. View y grows downwards and
    // engine y northwards, hence the plus. The clamp keeps the long long results within the world
    // before they are narrowed to int.
    const long long nx = std::clamp<long long>(centre.x - u * qx, -kMaxCentreX, kMaxCentreX);
    const long long ny = std::clamp<long long>(centre.y + u * qy, -kMaxCentreY, kMaxCentreY);
    control.MoveTo(static_cast<int>(nx), static_cast<int>(ny), 0, 1, 1);
}

// --- scroll view

void DIZMapViewInternal::scrollViewWillBeginDragging(platform::ScrollView& sv) {
    // A drag that begins during deceleration or a zoom continues a change already announced, so
    // the delegate is not told twice.
    if (!sv.isDecelerating() && !sv.isZooming()) delegateRegionWillChangeAnimated(true);
}

void DIZMapViewInternal::scrollViewDidScroll(platform::ScrollView&) {
    transformAnnotationViewInScrolling();
    // initSubView sets the scroll view's delegate before it creates the canvas, so a callback in
    // between finds none.
    if (canvas_) canvas_->notifyDrag();
}

void DIZMapViewInternal::scrollViewDidEndDragging(platform::ScrollView& sv, bool decelerate) {
    // While the map still glides or zooms, the callback that ends that motion does the work;
    // acting here too would move the engine twice.
    if (sv.isDecelerating() || decelerate || sv.isZooming()) return;
    handleScrollViewPositionChange();
    delegateRegionDidChangeAnimated(true);
}

void DIZMapViewInternal::scrollViewDidEndDecelerating(platform::ScrollView& sv) {
    if (sv.isZooming() || sv.isDragging()) return;
    handleScrollViewPositionChange();
    delegateRegionDidChangeAnimated(true);
}

// Unlike the ends of a drag or a glide, this one does not report region-did-change.
void DIZMapViewInternal::scrollViewDidEndScrollingAnimation(platform::ScrollView& sv) {
    if (sv.isDecelerating() || sv.isZooming()) return;
    handleScrollViewPositionChange();
}

// The canvas is what scales, so its frame carries the zoom that handleMapZoom measures.
std::shared_ptr<platform::View> DIZMapViewInternal::viewForZoomingInScrollView(platform::ScrollView&) {
    return canvas_;
}

void DIZMapViewInternal::scrollViewWillBeginZooming(platform::ScrollView& sv, platform::View*) {
    if (!sv.isDecelerating() && !sv.isDragging()) delegateRegionWillChangeAnimated(true);
}

void DIZMapViewInternal::scrollViewDidEndZooming(platform::ScrollView& sv, platform::View*, double) {
    if (sv.isDecelerating() || sv.isDragging()) return;
    // If the scroll view reports the end itself, the one queued by zoomCanvas must not apply the
    // change a second time.
    platform::RunLoop::main().cancelPerforms(this, kZoomEndKey);
    if (animatedMapRect_) {
        const DIZMapRect r = *animatedMapRect_;
        animatedMapRect_.reset();
        // The canvas goes back to rest before the engine takes the rectangle.
        forbiddenScrollViewFunction();
        // Not animated, so the rectangle goes straight to the engine and starts no further canvas
        // zoom.
        setVisibleMapRect(r, false);
        if (auto m = map()) m->redrawNow();
    } else {
        handleScrollViewPositionChange();
    }
    delegateRegionDidChangeAnimated(true);
}

// --- taps

void DIZMapViewInternal::gotSingleTapAtPoint(TapDetectingView&, platform::Point p) {
    CMapWnd* wnd = EngineMapWindow();
    if (wnd != nullptr) {
        // Taps arrive in canvas coordinates, while the engine is given points relative to the
        // view.
        const platform::Point q = transformScrollViewPoint2SelfViewPoint(p);
        wnd->OnTouchDown(Trunc(q.x), Trunc(q.y));
        wnd->OnTouchUp(Trunc(q.x), Trunc(q.y));
    }
    clearBubble();
}

void DIZMapViewInternal::gotDoubleTapAtPoint(TapDetectingView&, platform::Point p) {
    CMapWnd* wnd = EngineMapWindow();
    if (wnd == nullptr || wnd->GetLevel() >= kMaxMapLevel) return;
    if (scrollView_->isZooming() || scrollView_->isDragging() || scrollView_->isDecelerating()) return;
    // Locked only after the early returns, so an ignored tap cannot leave the map without input;
    // restoreScrollViewStatus unlocks it.
    forbiddenUserInputForMap();
    clearBubble();
    // From rest the scale becomes 2, which PinchStepForScale reads as one level in.
    zoomCanvas(zoomRectForScale(scrollView_->zoomScale() * 2, p));
}

void DIZMapViewInternal::gotTwoFingerTapAtPoint(TapDetectingView&, platform::Point) {
    CMapWnd* wnd = EngineMapWindow();
    if (wnd == nullptr || wnd->GetLevel() <= kMinMapLevel) return;
    if (scrollView_->isZooming() || scrollView_->isDragging() || scrollView_->isDecelerating()) return;
    forbiddenUserInputForMap();
    clearBubble();
    // The fingers' position is ignored and the zoom is about the middle of the content. From rest
    // the scale becomes 0.5, which is one level out.
    zoomCanvas(zoomRectForScale(scrollView_->zoomScale() / 2, {contentSize_.width / 2, contentSize_.height / 2}));
}

void DIZMapViewInternal::endTouchPoint(TapDetectingView&, platform::Point) { restoreScrollViewStatus(); }

}  // namespace mapsdk
