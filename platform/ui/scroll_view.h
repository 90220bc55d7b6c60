#pragma once
// A scroll view: its bounds origin is the content offset.
//
// Dragging (from the window's touches or the driver) follows the finger one
// to one, also past the edges while bounces is on (no rubber-band damping, so
// tests can reason in whole points). Releasing runs the delegate sequence
// didEndDragging(decelerate); when the release had a velocity or the offset
// lies outside the scrollable range, it then runs willBeginDecelerating,
// settles at once (offset + velocity x 0.5 s, clamped to the range) with a
// didScroll, and didEndDecelerating. Every change of the offset, programmatic
// ones included, sends didScroll. Animated offset changes apply at once and
// send didEndScrollingAnimation 0.3 s later on the main run loop.

#include <memory>

#include "platform/ui/view.h"

namespace platform {

class ScrollView;

class ScrollViewDelegate {
public:
    virtual ~ScrollViewDelegate() = default;
    virtual void scrollViewDidScroll(ScrollView&) {}
    virtual void scrollViewWillBeginDragging(ScrollView&) {}
    virtual void scrollViewDidEndDragging(ScrollView&, bool /*willDecelerate*/) {}
    virtual void scrollViewWillBeginDecelerating(ScrollView&) {}
    virtual void scrollViewDidEndDecelerating(ScrollView&) {}
    virtual void scrollViewDidEndScrollingAnimation(ScrollView&) {}
    virtual std::shared_ptr<View> viewForZoomingInScrollView(ScrollView&) { return nullptr; }
    virtual void scrollViewWillBeginZooming(ScrollView&, View*) {}
    virtual void scrollViewDidZoom(ScrollView&) {}
    virtual void scrollViewDidEndZooming(ScrollView&, View*, double /*scale*/) {}
    virtual bool scrollViewShouldScrollToTop(ScrollView&) { return true; }
    virtual void scrollViewDidScrollToTop(ScrollView&) {}
};

class ScrollView : public View {
public:
    ScrollView();
    explicit ScrollView(const Rect& frame);
    ~ScrollView() override;
    std::string className() const override { return "ScrollView"; }

    std::shared_ptr<ScrollViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ScrollViewDelegate> d) { delegate_ = std::move(d); }

    Point contentOffset() const { return bounds().origin; }
    void setContentOffset(Point p, bool animated = false);
    Size contentSize() const { return contentSize_; }
    void setContentSize(Size s);
    EdgeInsets contentInset() const { return contentInset_; }
    void setContentInset(EdgeInsets i) { contentInset_ = i; }
    EdgeInsets scrollIndicatorInsets() const { return indicatorInsets_; }
    void setScrollIndicatorInsets(EdgeInsets i) { indicatorInsets_ = i; }
    // The offsets the view settles within (content size and insets).
    Rect scrollableRange() const;
    Point clampOffset(Point p) const;
    void scrollRectToVisible(const Rect& rect, bool animated);

    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool e) { scrollEnabled_ = e; }
    bool bounces() const { return bounces_; }
    void setBounces(bool b) { bounces_ = b; }
    bool alwaysBounceVertical() const { return bounceV_; }
    void setAlwaysBounceVertical(bool b) { bounceV_ = b; }
    bool alwaysBounceHorizontal() const { return bounceH_; }
    void setAlwaysBounceHorizontal(bool b) { bounceH_ = b; }
    bool isPagingEnabled() const { return paging_; }
    void setPagingEnabled(bool p) { paging_ = p; }
    bool showsVerticalScrollIndicator() const { return showsV_; }
    void setShowsVerticalScrollIndicator(bool s) { showsV_ = s; }
    bool showsHorizontalScrollIndicator() const { return showsH_; }
    void setShowsHorizontalScrollIndicator(bool s) { showsH_ = s; }
    bool scrollsToTop() const { return scrollsToTop_; }
    void setScrollsToTop(bool s) { scrollsToTop_ = s; }
    bool delaysContentTouches() const { return delaysTouches_; }
    void setDelaysContentTouches(bool d) { delaysTouches_ = d; }

    bool isDragging() const { return dragging_; }
    bool isTracking() const { return tracking_; }
    bool isDecelerating() const { return decelerating_; }
    bool isZooming() const { return zooming_; }

    // --- dragging (the window's touches call these; the driver too)
    void beginDragging();
    // `translation`: how far the finger has moved since beginDragging.
    void dragTo(Point translation);
    void endDragging(Point velocity = {0, 0});

    // --- zooming
    double zoomScale() const { return zoomScale_; }
    void setZoomScale(double scale, bool animated = false);
    double minimumZoomScale() const { return minZoom_; }
    void setMinimumZoomScale(double s) { minZoom_ = s; }
    double maximumZoomScale() const { return maxZoom_; }
    void setMaximumZoomScale(double s) { maxZoom_ = s; }
    void zoomToRect(const Rect& rect, bool animated);
    // A whole pinch: will-begin, zoom, did-zoom, did-end.
    void pinchTo(double scale);
    // Whether a drag along the axis moves the content: it is larger than the
    // view, or the view always bounces that way.
    bool canScrollVertically() const;
    bool canScrollHorizontally() const;

protected:
    // Subclasses (table view) lay out again when the offset moves.
    virtual void contentOffsetChanged() { setNeedsLayout(); }

private:
    void applyOffset(Point p);
    void applyZoom(double scale);

    std::weak_ptr<ScrollViewDelegate> delegate_;
    Size contentSize_;
    EdgeInsets contentInset_, indicatorInsets_;
    bool scrollEnabled_ = true, bounces_ = true, bounceV_ = false, bounceH_ = false, paging_ = false;
    bool showsV_ = true, showsH_ = true, scrollsToTop_ = true, delaysTouches_ = true;
    bool dragging_ = false, tracking_ = false, decelerating_ = false, zooming_ = false;
    Point dragStart_;
    double zoomScale_ = 1, minZoom_ = 1, maxZoom_ = 1;
};

}  // namespace platform
