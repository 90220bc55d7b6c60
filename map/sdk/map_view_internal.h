#pragma once
// Everything a map view holds besides the engine's state: the view hierarchy
// (scroll view, a canvas five times the view's size, the map image in its
// middle cell), pan and zoom under the finger, and the placement of
// annotation and overlay views with selection, callouts and the reuse queue.
//
// The canvas rests at (2w, 2h) with zoom scale 1. A drag or pinch moves or
// scales it; when the gesture ends, scrolling and zooming are locked and the
// offset or scale becomes one engine move or level change; the engine's
// redraw (updateMap) puts the canvas back at rest and unlocks it.
//
// Annotations are keyed by the identity of their object. Views that leave
// the canvas, and views of removed annotations, wait in a reuse queue of at
// most kReuseQueueCapacity views.
//
// Main thread only.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "map/sdk/callout_view.h"
#include "map/sdk/map_services.h"
#include "map/sdk/overlay_view.h"
#include "map/sdk/tap_detecting_view.h"
#include "platform/ui/image.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/scroll_view.h"

namespace mapsdk {

class DIZMapView;
class LocationView;

// The engine's bitmap on screen.
class VururMapView : public platform::View {
public:
    explicit VururMapView(const platform::Rect& frame) : platform::View(frame) {}
    std::string className() const override { return "VururMapView"; }
    void setMapImage(std::shared_ptr<const platform::Image> image);
    const std::shared_ptr<const platform::Image>& getMapImage() const { return image_; }
    void drawRect(const platform::Rect& rect) override;

private:
    std::shared_ptr<const platform::Image> image_;
};

// The level step and zoom factor for a pinch that ended at `scale` (a zoom,
// not a move: |1 - scale| >= 0.1). A pinch that enlarged the map always
// zooms in, one that shrank it always zooms out.
struct PinchStep {
    int levels;
    double factor;
};
PinchStep PinchStepForScale(double scale);
// Whether a pinch that ended at `scale` changes the level (else it is a move).
bool PinchIsZoom(double scale);

// Lets the screen outline list map views, pins and callouts (once per process).
void RegisterMapOutline();

class DIZMapViewInternal : public platform::ScrollViewDelegate,
                           public TapDetectingViewDelegate,
                           public BubbleBaseViewDelegate,
                           public std::enable_shared_from_this<DIZMapViewInternal> {
public:
    static constexpr std::size_t kReuseQueueCapacity = 50;
    static constexpr double kPinDropSpeed = 200;  // points per second

    explicit DIZMapViewInternal(std::weak_ptr<DIZMapView> mapView);
    ~DIZMapViewInternal() override;

    // --- hierarchy (built by the map view)
    void initSubView(DIZMapView& map, const platform::Rect& frame);
    void layoutForFrame(const platform::Rect& frame);
    const std::shared_ptr<platform::ScrollView>& scrollView() const { return scrollView_; }
    const std::shared_ptr<TapDetectingView>& canvas() const { return canvas_; }
    const std::shared_ptr<VururMapView>& mapImageView() const { return mapImageView_; }
    platform::Point restingOffset() const { return contentOffset_; }

    // --- delegate calls
    void delegateRegionWillChangeAnimated(bool animated);
    void delegateRegionDidChangeAnimated(bool animated);
    std::shared_ptr<DIZMapViewDelegate> mapViewDelegate() const { return delegate_.lock(); }
    void setMapViewDelegate(std::weak_ptr<DIZMapViewDelegate> d) { delegate_ = std::move(d); }

    // --- engine moves
    void setCenterCoordinate(DIZCoordinate c, bool animated);
    void setVisibleMapRect(const DIZMapRect& r, bool animated);
    const std::optional<DIZMapRect>& animatedMapRect() const { return animatedMapRect_; }
    bool zoomIn();
    bool zoomOut();
    platform::Rect zoomRectForScale(double scale, platform::Point center) const;
    platform::Point transformScrollViewPoint2SelfViewPoint(platform::Point p) const;
    platform::Point transformScreenPoint2ScrollViewPoint(platform::Point p) const;
    // Posts "NotificationMainMapPaint": the map view redraws and places.
    void updateMap();
    void forbiddenUserInputForMap();
    void restoreUserInputForMap();
    void forbiddenScrollViewFunction();
    void restoreScrollViewFunction();
    void restoreScrollViewStatus();
    void handleScrollViewPositionChange();
    void handleMapMove();
    void handleMapZoom();
    bool scrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool e);
    bool zoomEnabled() const { return zoomEnabled_; }
    void setZoomEnabled(bool e);

    // --- ScrollViewDelegate
    void scrollViewWillBeginDragging(platform::ScrollView& sv) override;
    void scrollViewDidScroll(platform::ScrollView& sv) override;
    void scrollViewDidEndDragging(platform::ScrollView& sv, bool decelerate) override;
    void scrollViewDidEndDecelerating(platform::ScrollView& sv) override;
    void scrollViewDidEndScrollingAnimation(platform::ScrollView& sv) override;
    std::shared_ptr<platform::View> viewForZoomingInScrollView(platform::ScrollView& sv) override;
    void scrollViewWillBeginZooming(platform::ScrollView& sv, platform::View* view) override;
    void scrollViewDidEndZooming(platform::ScrollView& sv, platform::View* view, double scale) override;

    // --- TapDetectingViewDelegate
    void gotSingleTapAtPoint(TapDetectingView& view, platform::Point p) override;
    void gotDoubleTapAtPoint(TapDetectingView& view, platform::Point p) override;
    void gotTwoFingerTapAtPoint(TapDetectingView& view, platform::Point p) override;
    void endTouchPoint(TapDetectingView& view, platform::Point p) override;

    // --- BubbleBaseViewDelegate: the selected view's callout was tapped.
    void onMoreButtonClicked() override;

    // --- annotations
    const std::vector<std::shared_ptr<DIZAnnotation>>& annotations() const { return annotations_; }
    void addAnnotation(const std::shared_ptr<DIZAnnotation>& a);
    void addAnnotations(const std::vector<std::shared_ptr<DIZAnnotation>>& as);
    void removeAnnotation(const std::shared_ptr<DIZAnnotation>& a);
    void removeAnnotationView(const DIZAnnotation* a);
    std::shared_ptr<DIZAnnotationView> viewForAnnotation(const DIZAnnotation* a) const;
    std::shared_ptr<DIZAnnotationView> dequeueReusableAnnotationViewWithIdentifier(
        const std::optional<std::string>& identifier);
    std::size_t reuseQueueSize() const { return reuseQueue_.size(); }
    void selectAnnotation(const std::shared_ptr<DIZAnnotation>& a);
    void deselectAnnotation(const std::shared_ptr<DIZAnnotation>& a);
    // Selects the view and shows its callout; a new selection (needClear)
    // moves the map so that the callout shows whole.
    void selectAnnotationView(const std::shared_ptr<DIZAnnotationView>& view, bool needClear, bool needNotify);
    // The room a callout keeps from the map's edges when the map moves it into view.
    static constexpr double kCalloutMargin = 5;
    void deselectAnnotationView(const std::shared_ptr<DIZAnnotationView>& view);
    // Deselects the selected view and gives it back (nothing when none is).
    std::shared_ptr<DIZAnnotationView> clearBubble();
    // After a drag: the view's anchor becomes the annotation's coordinate.
    void updateAnnotationCoordinate(const std::shared_ptr<DIZAnnotationView>& view);
    bool isAnnotationViewInScreen(const DIZAnnotation& a, platform::Point& center) const;
    void setAnnotationViewFrame(DIZAnnotationView& view, platform::Point center) const;
    void transformAnnotationViewInScrolling();
    void checkAnnotationViews();
    void showLocation();
    // The views now placed, each once (the user location's included).
    std::vector<std::shared_ptr<DIZAnnotationView>> placedAnnotationViews() const;

    // --- user location
    bool showsUserLocation() const { return showsUserLocation_; }
    void setShowsUserLocation(bool shows);
    const std::shared_ptr<DIZUserLocation>& userLocation() const { return userLocation_; }
    const std::shared_ptr<LocationView>& locationView() const { return locationView_; }

    // --- overlays
    const std::vector<std::shared_ptr<DIZOverlay>>& overlays() const { return overlays_; }
    void addOverlay(const std::shared_ptr<DIZOverlay>& o);
    void addOverlays(const std::vector<std::shared_ptr<DIZOverlay>>& os);
    void removeOverlay(const std::shared_ptr<DIZOverlay>& o);
    void insertOverlay(const std::shared_ptr<DIZOverlay>& o, std::size_t index);
    void exchangeOverlay(std::size_t i, std::size_t j);
    void insertOverlayAbove(const std::shared_ptr<DIZOverlay>& o, const std::shared_ptr<DIZOverlay>& sibling);
    void insertOverlayBelow(const std::shared_ptr<DIZOverlay>& o, const std::shared_ptr<DIZOverlay>& sibling);
    std::shared_ptr<DIZOverlayView> viewForOverlay(const DIZOverlay* o) const;
    void checkOverlayViews();

    // --- notifications
    bool notificationsRegistered() const { return registered_; }
    void setNotificationsRegistered(bool r) { registered_ = r; }
    std::vector<platform::ObserverToken>& observers() { return observers_; }

private:
    // Moves the map so that the selected view's callout lies within it.
    void fitCallout(const std::shared_ptr<DIZAnnotationView>& view);
    std::shared_ptr<DIZMapView> map() const { return mapView_.lock(); }
    std::shared_ptr<DIZAnnotationView> defaultView(const std::shared_ptr<DIZAnnotation>& a) const;
    void enqueueForReuse(const std::shared_ptr<DIZAnnotationView>& view);
    void animateDrop(const std::shared_ptr<DIZAnnotation>& a);
    void zoomCanvas(const platform::Rect& r);

    std::weak_ptr<DIZMapView> mapView_;
    std::weak_ptr<DIZMapViewDelegate> delegate_;
    std::shared_ptr<platform::ScrollView> scrollView_;
    std::shared_ptr<TapDetectingView> canvas_;
    std::shared_ptr<VururMapView> mapImageView_;
    std::shared_ptr<platform::ImageView> logo_;
    platform::Point contentOffset_;
    platform::Size contentSize_;
    bool scrollEnabled_ = true;
    bool zoomEnabled_ = true;
    std::optional<DIZMapRect> animatedMapRect_;

    std::vector<std::shared_ptr<DIZAnnotation>> annotations_;
    std::unordered_map<const DIZAnnotation*, std::shared_ptr<DIZAnnotationView>> annotationViews_;
    std::vector<std::shared_ptr<DIZAnnotationView>> reuseQueue_;
    std::vector<std::shared_ptr<DIZOverlay>> overlays_;
    std::unordered_map<const DIZOverlay*, std::shared_ptr<DIZOverlayView>> overlayViews_;
    std::shared_ptr<DIZUserLocation> userLocation_;
    std::shared_ptr<LocationView> locationView_;
    bool showsUserLocation_ = false;
    bool registered_ = false;
    std::vector<platform::ObserverToken> observers_;
};

}  // namespace mapsdk
