/*
 * Moves the visible area over larger content by dragging, by offsets set in code and by zooming,
 * and reports each step to a weakly held delegate. Offset changes made here pass through
 * applyOffset, while clampOffset and scrollableRange supply the limits, computed afresh from
 * content size and insets. A drag runs beginDragging, dragTo, endDragging; the last two do nothing
 * unless a drag is on. Zooming rewrites the content size, so the limits must be read after it.
 */
#include "platform/ui/scroll_view.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/run_loop.h"

namespace platform {

namespace {
constexpr double kScrollAnimationSeconds = 0.3;
constexpr double kDecelerationSeconds = 0.5;
}  // namespace

ScrollView::ScrollView() { setClipsToBounds(true); }
ScrollView::ScrollView(const Rect& frame) : View(frame) { setClipsToBounds(true); }
// The pending end-of-animation call is filed under this object's address, so it is withdrawn
// before that address can be reused.
ScrollView::~ScrollView() { RunLoop::main().cancelPerforms(this); }

// With content 1000 high, a view 480 high and insets of 20 above and 50 below, y runs from -20 to
// 1000 + 50 - 480 = 570. Content smaller than the view would give a maximum below the minimum;
// std::max then collapses the range to one point, which also keeps the bounds valid for std::clamp
// in clampOffset.
Rect ScrollView::scrollableRange() const {
    Size b = bounds().size;
    double minX = -contentInset_.left, minY = -contentInset_.top;
    double maxX = std::max(minX, contentSize_.width + contentInset_.right - b.width);
    double maxY = std::max(minY, contentSize_.height + contentInset_.bottom - b.height);
    return {minX, minY, maxX - minX, maxY - minY};
}

Point ScrollView::clampOffset(Point p) const {
    Rect r = scrollableRange();
    return {std::clamp(p.x, r.minX(), r.maxX()), std::clamp(p.y, r.minY(), r.maxY())};
}

// The comparison is strict: content exactly as tall as the view does not scroll unless bounceV_ is
// set.
bool ScrollView::canScrollVertically() const {
    return bounceV_ || contentSize_.height + contentInset_.top + contentInset_.bottom > bounds().size.height;
}

bool ScrollView::canScrollHorizontally() const {
    return bounceH_ || contentSize_.width + contentInset_.left + contentInset_.right > bounds().size.width;
}

// An unchanged offset sends nothing, which also ends the recursion when a delegate sets the same
// offset again from didScroll. The bounds change first and the subclass hook runs next, so the
// delegate sees the new offset.
void ScrollView::applyOffset(Point p) {
    Rect b = bounds();
    if (b.origin == p) return;
    b.origin = p;
    setBounds(b);
    contentOffsetChanged();
    if (auto d = delegate()) d->scrollViewDidScroll(*this);
}

// The point is not clamped, so callers may place the view outside its range. A second animated
// call within the delay replaces the pending notice, giving one end callback; the notice is sent
// even if the offset did not change.
void ScrollView::setContentOffset(Point p, bool animated) {
    assertMainThread("setContentOffset");
    applyOffset(p);
    if (animated) {
        std::weak_ptr<View> weak = weak_from_this();
        RunLoop::main().cancelPerforms(this, "scrollAnimation");
        RunLoop::main().performAfterDelay(this, "scrollAnimation", fromSeconds(kScrollAnimationSeconds), [weak] {
            auto self = std::static_pointer_cast<ScrollView>(weak.lock());
            if (!self) return;
            if (auto d = self->delegate()) d->scrollViewDidEndScrollingAnimation(*self);
        });
    }
}

void ScrollView::setContentSize(Size s) {
    if (contentSize_ == s) return;
    contentSize_ = s;
    setNeedsLayout();
}

// The far edge is handled before the near one, so a rectangle larger than the view ends up showing
// its start. With offset 0 and a view 480 high, a rectangle from 600 to 700 gives 700 - 480 = 220.
void ScrollView::scrollRectToVisible(const Rect& rect, bool animated) {
    Point o = contentOffset();
    Size b = bounds().size;
    if (rect.maxX() > o.x + b.width) o.x = rect.maxX() - b.width;
    if (rect.minX() < o.x) o.x = rect.minX();
    if (rect.maxY() > o.y + b.height) o.y = rect.maxY() - b.height;
    if (rect.minY() < o.y) o.y = rect.minY();
    o = clampOffset(o);
    if (!(o == contentOffset())) setContentOffset(o, animated);
}

void ScrollView::beginDragging() {
    auto self = shared_from_this();
    if (decelerating_) decelerating_ = false;
    tracking_ = true;
    dragging_ = true;
    // Taken before the delegate is told, so the drag is measured from the offset at touch-down.
    dragStart_ = contentOffset();
    if (auto d = delegate()) d->scrollViewWillBeginDragging(*this);
}

// The translation is the total since the start, not a step: from offset 100, a finger 50 points up
// (-50) gives 150. An axis that cannot scroll keeps its current offset.
void ScrollView::dragTo(Point translation) {
    if (!dragging_) return;
    Point p = contentOffset();
    if (canScrollHorizontally()) p.x = dragStart_.x - translation.x;
    if (canScrollVertically()) p.y = dragStart_.y - translation.y;
    if (!bounces_) p = clampOffset(p);
    applyOffset(p);
}

void ScrollView::endDragging(Point velocity) {
    if (!dragging_) return;
    auto self = shared_from_this();
    dragging_ = false;
    tracking_ = false;
    Point o = contentOffset();
    bool outside = !(clampOffset(o) == o);
    bool decelerate = outside || velocity.x != 0 || velocity.y != 0;
    // A paging view let go between two pages always settles on one.
    if (paging_ && bounds().size.width > 0 && bounds().size.height > 0)
        decelerate =
            decelerate || std::fmod(o.x, bounds().size.width) != 0 || std::fmod(o.y, bounds().size.height) != 0;
    // The answer is fixed before this call; what the delegate does to the offset here changes the
    // target but not whether settling takes place.
    if (auto d = delegate()) d->scrollViewDidEndDragging(*this, decelerate);
    if (!decelerate) return;
    decelerating_ = true;
    if (auto d = delegate()) d->scrollViewWillBeginDecelerating(*this);
    // Read the range only now: the delegate may have changed the insets.
    Point target = contentOffset();
    if (canScrollHorizontally()) target.x += velocity.x * kDecelerationSeconds;
    if (canScrollVertically()) target.y += velocity.y * kDecelerationSeconds;
    target = clampOffset(target);
    // With pages 320 wide, a target of 500 is 1.56 pages and rounds to 640. The second clamp is
    // needed because a last partial page can start beyond the range: with a maximum of 600 the
    // view stops there.
    if (paging_ && bounds().size.height > 0 && bounds().size.width > 0) {
        target.x = std::round(target.x / bounds().size.width) * bounds().size.width;
        target.y = std::round(target.y / bounds().size.height) * bounds().size.height;
        target = clampOffset(target);
    }
    // The decelerating flag is still set during this didScroll and cleared before the end notice,
    // which is sent even if the target equals the current offset.
    applyOffset(target);
    decelerating_ = false;
    if (auto d = delegate()) d->scrollViewDidEndDecelerating(*this);
}

// The minimum scale must not exceed the maximum, as std::clamp requires. Without a view to zoom,
// the scale is still stored and didZoom still sent.
void ScrollView::applyZoom(double scale) {
    scale = std::clamp(scale, minZoom_, maxZoom_);
    auto d = delegate();
    std::shared_ptr<View> v = d ? d->viewForZoomingInScrollView(*this) : nullptr;
    zoomScale_ = scale;
    if (v) {
        v->setTransform(AffineTransform::scale(scale, scale));
        // Scaling about the centre pushes the frame's origin off zero: a frame starting at (-50,
        // -50) around centre (50, 50) needs centre (100, 100).
        Rect f = v->frame();
        // The zoomed view sits at the content's origin.
        v->setCenter({v->center().x - f.origin.x, v->center().y - f.origin.y});
        setContentSize(v->frame().size);
    }
    if (d) d->scrollViewDidZoom(*this);
}

void ScrollView::setZoomScale(double scale, bool) {
    auto self = shared_from_this();
    applyZoom(scale);
}

// The smaller ratio makes the whole rectangle fit: 160 x 120 in a 320 x 480 view gives min(2, 4) =
// 2. The offset uses the stored scale, not s, because the zoom limits may have changed it.
void ScrollView::zoomToRect(const Rect& rect, bool animated) {
    if (rect.isEmpty()) return;
    double s = std::min(bounds().size.width / rect.width(), bounds().size.height / rect.height());
    setZoomScale(s, animated);
    setContentOffset(clampOffset({rect.origin.x * zoomScale_, rect.origin.y * zoomScale_}), animated);
}

void ScrollView::pinchTo(double scale) {
    auto self = shared_from_this();
    auto d = delegate();
    std::shared_ptr<View> v = d ? d->viewForZoomingInScrollView(*this) : nullptr;
    if (!v) return;  // nothing to zoom: the phone ignores the pinch
    // The fingers close or spread around the middle of the visible area: the
    // content under it stays under it, as far as the scrollable range allows.
    const double before = zoomScale_ > 0 ? zoomScale_ : 1;
    const Point middle{bounds().size.width / 2, bounds().size.height / 2};
    const Point o = contentOffset();
    // Dividing by the old scale gives unzoomed coordinates. At offset (0, 100) in a 320 x 480 view
    // at scale 1, the middle lies on (160, 340); at scale 2 the new offset is (320 - 160, 680 -
    // 240) = (160, 440), before clamping.
    const Point content{(o.x + middle.x) / before, (o.y + middle.y) / before};
    zooming_ = true;
    d->scrollViewWillBeginZooming(*this, v.get());
    applyZoom(scale);
    applyOffset(clampOffset({content.x * zoomScale_ - middle.x, content.y * zoomScale_ - middle.y}));
    zooming_ = false;
    if (auto d2 = delegate()) d2->scrollViewDidEndZooming(*this, v.get(), zoomScale_);
}

}  // namespace platform
