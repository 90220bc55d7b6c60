// Placement of annotation and overlay views over the map, selection and
// callouts, the reuse queue (DIZMapViewInternal, continued).

#include <algorithm>
#include <cmath>

#include "map/engine/core/control/map_control.h"
#include "map/engine/core/location/location_control.h"
#include "map/engine/core/tiles/map_status.h"
#include "map/sdk/annotation_view.h"
#include "map/sdk/map_geometry.h"
#include "map/sdk/map_view.h"
#include "map/sdk/map_view_internal.h"
#include "map/sdk/user_location.h"
#include "platform/ui/animation.h"

namespace mapsdk {

namespace {

int Trunc(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<int>(std::clamp(v, -2147483647.0, 2147483647.0));
}

}  // namespace

// --- annotations

void DIZMapViewInternal::addAnnotation(const std::shared_ptr<DIZAnnotation>& a) {
    // The view is made by the placement pass and not here. animateDrop looks the view up and does
    // nothing without one, so it has to come after updateMap.
    if (!a) return;
    annotations_.push_back(a);
    updateMap();
    animateDrop(a);
}

// Appends the whole batch before one updateMap, so placement runs over the complete list and not
// once per annotation. Null entries are skipped, and a batch without a usable entry leaves the map
// alone.
void DIZMapViewInternal::addAnnotations(const std::vector<std::shared_ptr<DIZAnnotation>>& as) {
    bool any = false;
    for (const auto& a : as) {
        if (!a) continue;
        annotations_.push_back(a);
        any = true;
    }
    if (!any) return;
    updateMap();
    for (const auto& a : as)
        if (a) animateDrop(a);
}

void DIZMapViewInternal::removeAnnotation(const std::shared_ptr<DIZAnnotation>& a) {
    if (!a) return;
    // Keep the model alive until its view has let go of it.
    const std::shared_ptr<DIZAnnotation> keep = a;
    auto it = std::find(annotations_.begin(), annotations_.end(), a);
    if (it == annotations_.end()) return;
    annotations_.erase(it);
    // The same object added twice keeps its view while it stays listed.
    if (std::find(annotations_.begin(), annotations_.end(), a) == annotations_.end()) removeAnnotationView(a.get());
    updateMap();
}

// Keeps a view that has left the map for a later dequeue by identifier. A view without an
// identifier could not be matched again and is not kept; one already queued is not added twice, or
// two annotations could be given the same view.
void DIZMapViewInternal::enqueueForReuse(const std::shared_ptr<DIZAnnotationView>& view) {
    if (!view->reuseIdentifier()) return;
    if (std::find(reuseQueue_.begin(), reuseQueue_.end(), view) != reuseQueue_.end()) return;
    // The oldest views make room: the queue never grows past its capacity.
    if (reuseQueue_.size() >= kReuseQueueCapacity) reuseQueue_.erase(reuseQueue_.begin());
    reuseQueue_.push_back(view);
}

// Drops the view of one annotation and offers it for reuse. The map entry goes first, so a
// delegate called from here no longer finds the view through viewForAnnotation. Deselection comes
// before setAnnotation(nullptr), so the delegate can still read which annotation was deselected.
// The local shared_ptr keeps the view alive through all of this, even if the queue refuses it.
void DIZMapViewInternal::removeAnnotationView(const DIZAnnotation* a) {
    auto it = annotationViews_.find(a);
    if (it == annotationViews_.end()) return;
    std::shared_ptr<DIZAnnotationView> view = it->second;
    annotationViews_.erase(it);
    if (view->isSelected()) deselectAnnotationView(view);
    view->setAnnotation(nullptr);
    enqueueForReuse(view);
    view->removeFromSuperview();
}

std::shared_ptr<DIZAnnotationView> DIZMapViewInternal::viewForAnnotation(const DIZAnnotation* a) const {
    if (a == nullptr) return nullptr;
    auto it = annotationViews_.find(a);
    return it == annotationViews_.end() ? nullptr : it->second;
}

// Searches from the front, so the view that has waited longest is handed out first. The local copy
// holds the view while its queue entry is erased, and from then on the caller owns it. With no
// identifier or no match the result is null and the caller has to make a view.
std::shared_ptr<DIZAnnotationView> DIZMapViewInternal::dequeueReusableAnnotationViewWithIdentifier(
    const std::optional<std::string>& identifier) {
    if (!identifier) return nullptr;
    for (auto it = reuseQueue_.begin(); it != reuseQueue_.end(); ++it) {
        if ((*it)->reuseIdentifier() != identifier) continue;
        std::shared_ptr<DIZAnnotationView> view = *it;
        view->prepareForReuse();
        reuseQueue_.erase(it);
        return view;
    }
    return nullptr;
}

// An annotation without a view, for instance one off screen, cannot be selected: the call does
// nothing, and it is not remembered for when the view appears.
void DIZMapViewInternal::selectAnnotation(const std::shared_ptr<DIZAnnotation>& a) {
    auto view = viewForAnnotation(a.get());
    if (view && !view->isSelected()) selectAnnotationView(view, true, true);
}

void DIZMapViewInternal::deselectAnnotation(const std::shared_ptr<DIZAnnotation>& a) {
    auto view = viewForAnnotation(a.get());
    if (view && view->isSelected()) deselectAnnotationView(view);
}

// Marks the view selected and shows its callout. needClear stands for a new selection: it closes
// the previous callout and moves the map to fit the new one. checkAnnotationViews and showLocation
// pass false for both flags to put back the callout of a view that is already selected, without
// moving the map or telling the delegate again.
void DIZMapViewInternal::selectAnnotationView(const std::shared_ptr<DIZAnnotationView>& view, bool needClear,
                                              bool needNotify) {
    if (!view) return;
    // Has to precede setSelected(true): clearBubble deselects the first selected view it meets,
    // which could otherwise be this one. It also makes the delegate hear of the old deselection
    // before the new selection.
    if (needClear) clearBubble();
    view->setSelected(true);
    auto m = map();
    const auto notify = [&] {
        if (!needNotify || !m) return;
        if (auto d = mapViewDelegate()) d->mapViewDidSelectAnnotationView(*m, *view);
    };
    if (!view->canShowCallout()) {
        notify();
        return;
    }
    const platform::Rect f = view->frame();
    const platform::Point co = view->calloutOffset();
    // The callout points at the middle of the view's top edge, shifted by calloutOffset, in scroll
    // view coordinates. A frame at (100, 50) that is 20 wide, with no offset, gives (110, 50).
    const platform::Point anchor{f.origin.x + f.width() * 0.5 + co.x, f.origin.y + co.y};
    const auto annotation = view->annotation();
    const std::optional<std::string> title = annotation ? annotation->title() : std::nullopt;
    const std::optional<std::string> subtitle = annotation ? annotation->subtitle() : std::nullopt;
    if (!title) return;
    // Deselecting takes a callout off the scroll view but leaves it attached to its annotation
    // view, so a second selection finds it here. Its text is set again only when title or subtitle
    // differ from what it shows; a missing subtitle compares as an empty string.
    if (auto bubble = std::dynamic_pointer_cast<BubbleBaseView>(view->bubbleView())) {
        const auto& button = bubble->bubbleButton();
        const std::string shownTitle = button ? button->label()->text() : std::string();
        const std::string shownDetail = button ? button->detailLabel()->text() : std::string();
        if (shownTitle != *title || shownDetail != subtitle.value_or(std::string())) bubble->setText(title, subtitle);
        bubble->showAtPoint(anchor);
        scrollView_->addSubview(bubble);
    } else {
        auto callout =
            std::make_shared<ActionBubbleView>(view->leftCalloutAccessoryView(), view->rightCalloutAccessoryView());
        callout->setText(title, subtitle);
        callout->showAtPoint(anchor);
        callout->setDelegate(weak_from_this());
        view->setBubbleView(callout);
        scrollView_->addSubview(callout);
    }
    // A callout the user opens shows whole: the map moves until it fits.
    if (needClear) fitCallout(view);
    notify();
}

// Moves the map by the least amount that brings the callout inside its margins. A callout that is
// not in the scroll view is ignored, since its position would mean nothing.
void DIZMapViewInternal::fitCallout(const std::shared_ptr<DIZAnnotationView>& view) {
    auto m = map();
    const auto bubble = view ? view->bubbleView() : nullptr;
    if (!m || !bubble || bubble->superview() != scrollView_) return;
    const platform::Rect f = bubble->convertRectToView(bubble->bounds(), m.get());
    const platform::Size size = m->bounds().size;
    // Past an edge by so much, the map moves the other way; a callout wider
    // than the map keeps its left end in view.
    const auto shift = [](double low, double high, double extent) {
        if (low < kCalloutMargin) return kCalloutMargin - low;
        if (high > extent - kCalloutMargin) return std::max(extent - kCalloutMargin - high, kCalloutMargin - low);
        return 0.0;
    };
    const double dx = shift(f.minX(), f.maxX(), size.width), dy = shift(f.minY(), f.maxY(), size.height);
    if (dx == 0 && dy == 0) return;
    // The new centre lies opposite to the wanted shift: to move the content 30 to the left (dx =
    // -30) on a map 320 wide, the point now at 160 + 30 = 190 becomes the centre.
    m->setCenterCoordinate(m->convertPoint({size.width / 2 - dx, size.height / 2 - dy}, m.get()), false);
}

// Clears the flag before the delegate hears of it, so a callback that asks isSelected gets the new
// state. The callout is detached but stays with the view for the next selection.
void DIZMapViewInternal::deselectAnnotationView(const std::shared_ptr<DIZAnnotationView>& view) {
    if (!view) return;
    view->setSelected(false);
    if (auto bubble = view->bubbleView()) bubble->removeFromSuperview();
    auto m = map();
    if (auto d = mapViewDelegate(); d && m) d->mapViewDidDeselectAnnotationView(*m, *view);
}

// Deselects the first selected view and returns it, or null when nothing is selected. The user's
// marker needs its own check because it is keyed by userLocation_ and not found by walking
// annotations_.
std::shared_ptr<DIZAnnotationView> DIZMapViewInternal::clearBubble() {
    for (const auto& a : annotations_) {
        auto view = viewForAnnotation(a.get());
        if (view && view->isSelected()) {
            deselectAnnotationView(view);
            return view;
        }
    }
    if (auto view = viewForAnnotation(userLocation_.get()); view && view->isSelected()) {
        deselectAnnotationView(view);
        return view;
    }
    return nullptr;
}

void DIZMapViewInternal::onMoreButtonClicked() {
    // The callout does not say which view it belongs to; the view that clearBubble has just
    // deselected is taken as its owner. The delegate therefore hears of the deselection first and
    // of the tap second.
    auto view = clearBubble();
    auto m = map();
    if (!view || !m) return;
    if (auto d = mapViewDelegate()) d->mapViewAnnotationViewForBubble(*m, *view);
}

// Writes the place a view was dragged to back into its annotation and reports the end of the drag.
// The delegate is told even when the annotation cannot take a coordinate.
void DIZMapViewInternal::updateAnnotationCoordinate(const std::shared_ptr<DIZAnnotationView>& view) {
    auto m = map();
    if (!view || !m) return;
    const auto annotation = view->annotation();
    if (annotation && annotation->respondsToSetCoordinate()) {
        const platform::Rect f = view->frame();
        const platform::Point co = view->centerOffset();
        // Undoes the placement arithmetic of setAnnotationViewFrame to find the point that stands
        // on the coordinate. A 20 by 40 pin with centre offset (0, -20) and origin (90, 60) gives
        // x = 90 - 0 + 10 = 100 and y = 60 + 20 + 20 = 100, the middle of its bottom edge.
        const platform::Point anchor{f.origin.x - co.x + f.width() * 0.5, f.origin.y - co.y + f.height() * 0.5};
        annotation->setCoordinate(m->convertPoint(anchor, scrollView_.get()));
    }
    if (auto d = mapViewDelegate())
        d->mapViewAnnotationViewDidChangeDragState(*m, *view, DIZAnnotationViewDragStateEnding,
                                                   DIZAnnotationViewDragStateDragging);
}

// Tests the coordinate's own point and not the view's frame, so a view goes as soon as its point
// leaves the canvas, even if part of its image would still show. center is in canvas coordinates
// and is left unwritten when there is no map or the coordinate is not finite; use it only after a
// true result.
bool DIZMapViewInternal::isAnnotationViewInScreen(const DIZAnnotation& a, platform::Point& center) const {
    auto m = map();
    if (!m) return false;
    const DIZCoordinate c = a.coordinate();
    if (!std::isfinite(c.latitude) || !std::isfinite(c.longitude)) return false;
    center = m->convertCoordinate(c, canvas_.get());
    return canvas_->pointInside(center);
}

// Places a view whose point is given in canvas coordinates. The difference between contentOffset_
// and the scroll view's present offset carries it over into scroll content; the view keeps its
// size.
void DIZMapViewInternal::setAnnotationViewFrame(DIZAnnotationView& view, platform::Point center) const {
    const platform::Point o = scrollView_->contentOffset();
    const platform::Size size = view.frame().size;
    const platform::Point co = view.centerOffset();
    // The two parts are truncated separately, which can differ from truncating the sum. With an
    // offset difference of 5.8, a centre of 100.8 and a width of 21, it is 5 + 90 = 95, where the
    // sum 96.1 would give 96.
    const double x = Trunc(contentOffset_.x - o.x) + Trunc(center.x - size.width * 0.5 + co.x);
    const double y = Trunc(contentOffset_.y - o.y) + Trunc(center.y - size.height * 0.5 + co.y);
    view.setFrame({x, y, size.width, size.height});
}

// Follows a moving map by shifting the views that exist, the user's marker included. It adds and
// removes none, asks the delegate for nothing and moves an open callout along with its view;
// checkAnnotationViews does the rest. Positions are not truncated here.
void DIZMapViewInternal::transformAnnotationViewInScrolling() {
    auto m = map();
    if (!m || !scrollView_) return;
    for (const auto& [key, view] : annotationViews_) {
        const auto annotation = view->annotation();
        if (!annotation) continue;
        const platform::Point p =
            transformScreenPoint2ScrollViewPoint(m->convertCoordinate(annotation->coordinate(), m.get()));
        const platform::Size size = view->frame().size;
        const platform::Point co = view->centerOffset();
        const platform::Point origin{p.x - size.width * 0.5 + co.x, p.y - size.height * 0.5 + co.y};
        view->setFrame({origin.x, origin.y, size.width, size.height});
        if (view->isSelected()) {
            if (auto bubble = std::dynamic_pointer_cast<BubbleBaseView>(view->bubbleView())) {
                const platform::Point c = view->calloutOffset();
                bubble->showAtPoint({origin.x + size.width * 0.5 + c.x, origin.y + c.y});
            }
        }
    }
}

std::shared_ptr<DIZAnnotationView> DIZMapViewInternal::defaultView(const std::shared_ptr<DIZAnnotation>& a) const {
    auto view = std::make_shared<DIZAnnotationView>(a, std::string("pin_red"));
    view->setImage(SdkImageNamed("pin_red"));
    // A negative offset of half the height lifts the view, so that the middle of its bottom edge,
    // and not its centre, stands on the coordinate.
    view->setCenterOffset({0, -view->frame().height() * 0.5});
    return view;
}

// Brings the annotation views in line with what is on screen: new ones are made, placed ones are
// moved, and those whose point has left are taken off and queued for reuse. Callouts are detached
// at the start, and the one of a selected annotation is put back after the loop, so it is added
// later than the pins and lies over them.
void DIZMapViewInternal::checkAnnotationViews() {
    auto m = map();
    if (!m || !scrollView_) return;
    // Views that stay are left in place (taking every view out and putting
    // it back costs time in proportion to the views shown, for each view).
    for (const auto& [key, view] : annotationViews_)
        if (view->isSelected())
            if (auto bubble = view->bubbleView()) bubble->removeFromSuperview();
    if (showsUserLocation_ && userLocation_) {
        showLocation();
    } else if (auto it = annotationViews_.find(userLocation_.get()); it != annotationViews_.end()) {
        // Locating was switched off: the marker goes.
        it->second->setSelected(false);
        if (auto bubble = it->second->bubbleView()) bubble->removeFromSuperview();
        it->second->removeFromSuperview();
        annotationViews_.erase(it);
    }

    std::shared_ptr<DIZMapViewDelegate> d = mapViewDelegate();
    std::vector<std::shared_ptr<DIZAnnotationView>> added;
    std::shared_ptr<DIZAnnotationView> selected;
    // The delegate is called inside this loop and may add or remove annotations. Counting by index
    // and holding a copy of the shared_ptr keep the loop valid when annotations_ reallocates.
    for (std::size_t i = 0; i < annotations_.size(); ++i) {
        const std::shared_ptr<DIZAnnotation> a = annotations_[i];
        auto it = annotationViews_.find(a.get());
        platform::Point center;
        if (isAnnotationViewInScreen(*a, center)) {
            std::shared_ptr<DIZAnnotationView> view;
            if (it != annotationViews_.end()) {
                view = it->second;
            } else {
                // The delegate is asked just when an annotation on screen has no view yet; without
                // a delegate or an answer the red pin is used. A view that arrives with no
                // annotation is tied to this one, since scrolling skips views without an
                // annotation.
                if (d) view = d->mapViewViewForAnnotation(*m, a);
                if (!view) view = defaultView(a);
                if (!view->annotation()) view->setAnnotation(a);
                annotationViews_[a.get()] = view;
                added.push_back(view);
            }
            setAnnotationViewFrame(*view, center);
            // A view that is already in place is not added again, so it keeps its position among
            // the subviews.
            if (view->superview() != scrollView_) scrollView_->addSubview(view);
            if (view->isSelected()) selected = view;
        } else if (it != annotationViews_.end()) {
            // An annotation that scrolls off loses its selection along with its view, and the
            // delegate is told. The entry is erased before that call, so the iterator is not used
            // after a callback that might change the map.
            std::shared_ptr<DIZAnnotationView> view = it->second;
            annotationViews_.erase(it);
            view->removeFromSuperview();
            if (view->isSelected()) {
                view->setSelected(false);
                if (auto bubble = view->bubbleView()) bubble->removeFromSuperview();
                if (d) d->mapViewDidDeselectAnnotationView(*m, *view);
            }
            enqueueForReuse(view);
        }
    }
    if (selected) selectAnnotationView(selected, false, false);
    // Reported once for the pass, after the views have been placed and added, so the delegate can
    // read their final frames.
    if (!added.empty() && d) d->mapViewDidAddAnnotationViews(*m, added);
}

// Places the user's marker while there is a fix and it lies on screen; otherwise takes it off.
// locationView_ outlives its entry in annotationViews_, so the same view comes back later. It is
// not put in the reuse queue.
void DIZMapViewInternal::showLocation() {
    auto m = map();
    if (!m) return;
    const DIZAnnotation* key = userLocation_.get();
    auto it = annotationViews_.find(key);
    platform::Point center;
    if (userLocation_->location && isAnnotationViewInScreen(*userLocation_, center)) {
        if (it == annotationViews_.end()) {
            if (!locationView_) {
                locationView_ = std::make_shared<LocationView>(userLocation_, std::nullopt);
                locationView_->setMapView(mapView_);
            }
            annotationViews_[key] = locationView_;
        }
        locationView_->needRect();
        setAnnotationViewFrame(*locationView_, center);
        if (locationView_->superview() != scrollView_) scrollView_->addSubview(locationView_);
        locationView_->setNeedsDisplay();
        if (locationView_->isSelected()) selectAnnotationView(locationView_, false, false);
    } else if (it != annotationViews_.end()) {
        it->second->setSelected(false);
        if (auto bubble = it->second->bubbleView()) bubble->removeFromSuperview();
        it->second->removeFromSuperview();
        annotationViews_.erase(it);
    }
}

// Lists the user's marker first, then the others in the order of annotations_. An annotation added
// twice has one view, and the search through out keeps that view from appearing twice.
std::vector<std::shared_ptr<DIZAnnotationView>> DIZMapViewInternal::placedAnnotationViews() const {
    std::vector<std::shared_ptr<DIZAnnotationView>> out;
    if (auto it = annotationViews_.find(userLocation_.get()); it != annotationViews_.end()) out.push_back(it->second);
    for (const auto& a : annotations_) {
        auto view = viewForAnnotation(a.get());
        if (view && std::find(out.begin(), out.end(), view) == out.end()) out.push_back(view);
    }
    return out;
}

// Lets a new pin fall from the map's top edge to its place. It applies to pin views that ask for
// it and whose top lies strictly between the map's top and bottom edges; others stay where
// placement put them.
void DIZMapViewInternal::animateDrop(const std::shared_ptr<DIZAnnotation>& a) {
    auto pin = std::dynamic_pointer_cast<DIZPinAnnotationView>(viewForAnnotation(a.get()));
    auto m = map();
    if (!pin || !pin->animatesDrop() || !m) return;
    const platform::Rect f = pin->frame();
    const double y = Trunc(f.origin.y);
    const double x = transformScrollViewPoint2SelfViewPoint(f.origin).x;
    // Screen heights 0 and the map's full height are turned into scroll content coordinates, so
    // they can be compared with the pin's frame.
    const platform::Point top = transformScreenPoint2ScrollViewPoint({x, 0});
    const platform::Point bottom = transformScreenPoint2ScrollViewPoint({x, m->frame().height()});
    if (!(top.y < y && y < bottom.y)) return;
    // The jump to the top is set before the animation block opens, so that only the way down is
    // animated.
    pin->setFrame({top.x, top.y, f.width(), f.height()});
    platform::Animation::beginAnimations("PinDrop");
    // The time grows with the distance but stays between half a second and one second. If the
    // speed were 400 per second, a fall of 300 would take 0.75 and a fall of 100 would be raised
    // from 0.25 to 0.5.
    platform::Animation::setAnimationDuration(std::clamp((y - top.y) / kPinDropSpeed, 0.5, 1.0));
    pin->setFrame({top.x, y, f.width(), f.height()});
    platform::Animation::commitAnimations();
}

// --- user location

void DIZMapViewInternal::setShowsUserLocation(bool shows) {
    // Repeating the present state does nothing, so start and stop callbacks are not sent twice.
    // The delegate hears of a start before the engine's mode changes and of a stop after it.
    if (shows == showsUserLocation_) return;
    auto m = map();
    auto d = mapViewDelegate();
    mapengine::CLocationControl* location = EngineLocationControl();
    if (shows) {
        if (m && d) d->mapViewWillStartLocatingUser(*m);
        if (location) location->SetMode(mapengine::LOC_MODE_GPS_OR_NET);
    } else {
        if (location) location->SetMode(mapengine::LOC_MODE_OFF);
        if (m && d) d->mapViewDidStopLocatingUser(*m);
    }
    // Has to be set before updateMap, because checkAnnotationViews reads it to decide whether the
    // user's marker is shown or removed.
    showsUserLocation_ = shows;
    updateMap();
}

// --- overlays

void DIZMapViewInternal::addOverlay(const std::shared_ptr<DIZOverlay>& o) {
    if (!o) return;
    overlays_.push_back(o);
    updateMap();
}

void DIZMapViewInternal::addOverlays(const std::vector<std::shared_ptr<DIZOverlay>>& os) {
    bool any = false;
    for (const auto& o : os)
        if (o) {
            overlays_.push_back(o);
            any = true;
        }
    if (any) updateMap();
}

void DIZMapViewInternal::removeOverlay(const std::shared_ptr<DIZOverlay>& o) {
    if (!o) return;
    auto it = std::find(overlays_.begin(), overlays_.end(), o);
    if (it == overlays_.end()) return;
    overlays_.erase(it);
    // An overlay may be listed more than once but has a single view, which goes with its last
    // entry. Unlike annotation views, overlay views are not queued for reuse.
    if (std::find(overlays_.begin(), overlays_.end(), o) == overlays_.end()) {
        if (auto v = overlayViews_.find(o.get()); v != overlayViews_.end()) {
            v->second->removeFromSuperview();
            overlayViews_.erase(v);
        }
    }
    updateMap();
}

void DIZMapViewInternal::insertOverlay(const std::shared_ptr<DIZOverlay>& o, std::size_t index) {
    if (!o) return;
    // An index past the end appends: 9 with three overlays inserts at 3. The place in overlays_
    // matters, because checkOverlayViews adds the views in list order.
    overlays_.insert(overlays_.begin() + static_cast<std::ptrdiff_t>(std::min(index, overlays_.size())), o);
    updateMap();
}

void DIZMapViewInternal::exchangeOverlay(std::size_t i, std::size_t j) {
    if (i >= overlays_.size() || j >= overlays_.size()) return;
    std::swap(overlays_[i], overlays_[j]);
    updateMap();
}

void DIZMapViewInternal::insertOverlayAbove(const std::shared_ptr<DIZOverlay>& o,
                                            const std::shared_ptr<DIZOverlay>& sibling) {
    if (!o || !sibling) return;
    auto it = std::find(overlays_.begin(), overlays_.end(), sibling);
    // Goes directly after the first entry of the sibling, so its view is added later and lies over
    // it. If the sibling is not listed, nothing is inserted.
    if (it != overlays_.end()) overlays_.insert(it + 1, o);
    updateMap();
}

void DIZMapViewInternal::insertOverlayBelow(const std::shared_ptr<DIZOverlay>& o,
                                            const std::shared_ptr<DIZOverlay>& sibling) {
    if (!o || !sibling) return;
    auto it = std::find(overlays_.begin(), overlays_.end(), sibling);
    // Takes the sibling's place and pushes it back by one, so the sibling's view is added later
    // and covers this one.
    if (it != overlays_.end()) overlays_.insert(it, o);
    updateMap();
}

std::shared_ptr<DIZOverlayView> DIZMapViewInternal::viewForOverlay(const DIZOverlay* o) const {
    if (o == nullptr) return nullptr;
    auto it = overlayViews_.find(o);
    return it == overlayViews_.end() ? nullptr : it->second;
}

// Rebuilds the overlay layer: detaches the known views, then adds those in sight in the order of
// overlays_, which keeps stacking equal to list order. A view out of sight stays in overlayViews_
// and returns without asking the delegate again.
void DIZMapViewInternal::checkOverlayViews() {
    auto m = map();
    if (!m || !mapImageView_) return;
    for (const auto& [key, view] : overlayViews_) view->removeFromSuperview();
    const DIZMapRect visible = m->visibleMapRect();
    std::shared_ptr<DIZMapViewDelegate> d = mapViewDelegate();
    std::vector<std::shared_ptr<DIZOverlayView>> added;
    const int unitsPerPixel = mapengine::GetUnitsPerPixel();
    const double zoomScale = unitsPerPixel > 0 ? 1 / unitsPerPixel : 0;
    for (const auto& o : overlays_) {
        const DIZMapRect bounds = o->boundingMapRect();
        // An overlay's own intersection test decides when it gives an answer; otherwise the
        // bounding rectangles are compared.
        const bool shown = o->intersectsMapRect(visible).value_or(MapRectIntersectsMapRect(visible, bounds));
        if (!shown) continue;
        std::shared_ptr<DIZOverlayView> view = viewForOverlay(o.get());
        if (!view) {
            if (d) view = d->mapViewViewForOverlay(*m, o);
            // Without a view the overlay is left undrawn and nothing is recorded, so the delegate
            // is asked again on the next pass.
            if (!view) continue;
            added.push_back(view);
            view->initDelegate(std::dynamic_pointer_cast<DIZMapViewConversions>(m));
            overlayViews_[o.get()] = view;
        }
        // The view covers just the visible part of the overlay, so its frame and the rectangle to
        // draw depend on the map's present position and are worked out anew on each pass.
        const DIZMapRect r = IntersectMapRects(visible, bounds);
        platform::Rect vr = m->convertMapRect(r, mapImageView_.get());
        // A line running exactly north-south or east-west has a bounding rectangle without width
        // or height; one unit keeps its view from being empty.
        if (vr.size.width == 0) vr.size.width = 1;
        if (vr.size.height == 0) vr.size.height = 1;
        const platform::Point offset = scrollView_->contentOffset();
        view->setFrame({vr.origin.x + contentOffset_.x - offset.x, vr.origin.y + contentOffset_.y - offset.y,
                        vr.width(), vr.height()});
        mapImageView_->addSubview(view);
        // The conversions interface comes from a dynamic cast that can yield null, hence the check
        // before the zoom level is passed on.
        if (view->delegate()) view->delegate()->zoomLevel = m->zoomLevel();
        if (view->canDrawMapRect(r, zoomScale)) view->setNeedsDisplayInMapRect(r);
    }
    if (!added.empty() && d) d->mapViewDidAddOverlayViews(*m, added);
}

// --- the outline

platform::OutlineItem DIZMapView::outlineItem() const {
    platform::OutlineItem item;
    item.text = outlineText();
    item.actionable = true;
    std::vector<std::shared_ptr<platform::View>> shown;
    // Picks out annotation views and callouts from the scroll view's direct children, in their
    // stacking order; other subviews are left out of the outline.
    if (const auto& scroll = internal_->scrollView()) {
        for (const auto& sub : scroll->subviews())
            if (std::dynamic_pointer_cast<DIZAnnotationView>(sub) || std::dynamic_pointer_cast<BubbleBaseView>(sub))
                shown.push_back(sub);
    }
    item.children = std::move(shown);
    // Tiles of what it shows are still coming: the grey grid stands where they go.
    mapengine::CMapWnd* engine = EngineMapWindow();
    // Without an engine window the item is reported as not busy.
    item.busy = engine != nullptr && engine->Control().AwaitsTiles();
    return item;
}

namespace {

// The outline lists the map, its pins and callouts as elements of their own.
std::optional<platform::OutlineItem> DescribeMapElement(const platform::View& v) {
    // Tries the three map types in turn; any other view gives nullopt, meaning this describer has
    // nothing to say about it.
    if (const auto* map = dynamic_cast<const DIZMapView*>(&v)) return map->outlineItem();
    if (const auto* pin = dynamic_cast<const DIZAnnotationView*>(&v)) return pin->outlineItem();
    if (const auto* callout = dynamic_cast<const BubbleBaseView*>(&v)) return callout->outlineItem();
    return std::nullopt;
}

}  // namespace

void RegisterMapOutline() {
    // The initializer of a function-local static runs once, so repeated calls register the
    // describer a single time. The comma expression drops the call's result and supplies the true
    // that is stored.
    static const bool registered = (platform::addOutlineDescriber(DescribeMapElement), true);
    (void)registered;
}

}  // namespace mapsdk
