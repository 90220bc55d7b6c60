#pragma once
// The pull-to-refresh header and the load-more footer of the list screens.
//
// Each view watches the scrolling of its owner (the screen's table) through
// the scroll events the screen forwards to it, shows an arrow and a status
// text that change when the pull passes its threshold, and tells its delegate
// when the user lets go beyond it. The delegate starts the loading state,
// sends its request and stops the loading state when the reply has been
// handled; neither view sends requests. While loading, drags and releases
// change nothing, so one pull never starts a second load of the same view.
//
// The owner is held weakly: it holds the view as a subview, and a strong
// reference back would keep both alive for good. Main thread only.

#include <memory>
#include <string>

#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"

class RefreshViewDelegate {
public:
    virtual ~RefreshViewDelegate() = default;
    virtual void refreshViewDidCallBack() {}
};

class LoadMoreViewDelegate {
public:
    virtual ~LoadMoreViewDelegate() = default;
    virtual void moreViewDidCallBack() {}
};

class RefreshView : public platform::View {
public:
    static constexpr double kHeight = 60;
    static constexpr double kArrowRotation = 3.14;

    explicit RefreshView(const platform::Rect& frame = {0, 0, 320, kHeight});
    // The view as the layout "RefreshView" makes it: arrow, spinner, status and last-update labels.
    static std::shared_ptr<RefreshView> fromLayout();
    std::string className() const override { return "RefreshView"; }

    // Owner and delegate; the header becomes the owner's lowest subview at
    // (0, -60, 320, 60), and the last-update line is hidden until the first refresh.
    void setupWithOwner(const std::shared_ptr<platform::ScrollView>& owner,
                        std::weak_ptr<RefreshViewDelegate> delegate);
    void startLoading();
    void stopLoading();

    void scrollViewWillBeginDragging(platform::ScrollView& scrollView);
    void scrollViewDidScroll(platform::ScrollView& scrollView);
    void scrollViewDidEndDragging(platform::ScrollView& scrollView, bool willDecelerate);

    std::shared_ptr<platform::ImageView> refreshArrowImageView() const { return arrow_; }
    std::shared_ptr<platform::ActivityIndicatorView> refreshIndicator() const { return indicator_; }
    std::shared_ptr<platform::Label> refreshStatusLabel() const { return status_; }
    std::shared_ptr<platform::Label> refreshLastUpdatedTimeLabel() const { return lastUpdated_; }
    std::shared_ptr<platform::ScrollView> owner() const { return owner_.lock(); }
    std::shared_ptr<RefreshViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<RefreshViewDelegate> d) { delegate_ = std::move(d); }
    bool isLoading() const { return loading_; }
    bool isDragging() const { return dragging_; }

protected:
    void prepareSubviews() override;

private:
    std::shared_ptr<platform::ImageView> arrow_;
    std::shared_ptr<platform::ActivityIndicatorView> indicator_;
    std::shared_ptr<platform::Label> status_, lastUpdated_;
    std::weak_ptr<platform::ScrollView> owner_;
    std::weak_ptr<RefreshViewDelegate> delegate_;
    bool loading_ = false, dragging_ = false;
};

class LoadMoreView : public platform::View {
public:
    static constexpr double kHeight = 33;
    static constexpr double kArrowRotation = 3.14;

    explicit LoadMoreView(const platform::Rect& frame = {0, 0, 320, kHeight});
    static std::shared_ptr<LoadMoreView> fromLayout();
    std::string className() const override { return "LoadMoreView"; }

    void setOwner(const std::shared_ptr<platform::ScrollView>& owner) { owner_ = owner; }
    void setDelegate(std::weak_ptr<LoadMoreViewDelegate> d) { delegate_ = std::move(d); }
    // Places the footer at the end of the list: (0, y, 320, 33) with y the
    // owner's frame height when the content is shorter, else the content
    // height; stops the spinner. Screens call it whenever the table builds a cell.
    void setupWithOwner();
    void startLoading();
    void stopLoading();

    void scrollViewWillBeginDragging(platform::ScrollView& scrollView);
    void scrollViewWillBeginDecelerating(platform::ScrollView& scrollView);
    void scrollViewDidScroll(platform::ScrollView& scrollView);
    void scrollViewDidEndDragging(platform::ScrollView& scrollView, bool willDecelerate);
    void scrollViewDidEndDecelerating(platform::ScrollView& scrollView);

    std::shared_ptr<platform::ImageView> moreArrowImageView() const { return arrow_; }
    std::shared_ptr<platform::ActivityIndicatorView> moreIndicator() const { return indicator_; }
    std::shared_ptr<platform::Label> moreStatusLabel() const { return status_; }
    std::shared_ptr<platform::ScrollView> owner() const { return owner_.lock(); }
    std::shared_ptr<LoadMoreViewDelegate> delegate() const { return delegate_.lock(); }
    bool isLoading() const { return loading_; }
    bool isDragging() const { return dragging_; }

protected:
    void prepareSubviews() override;

private:
    // E: the offset at which the end of the content meets the bottom of the frame.
    static double endOffset(const platform::ScrollView& s);

    std::shared_ptr<platform::ImageView> arrow_;
    std::shared_ptr<platform::ActivityIndicatorView> indicator_;
    std::shared_ptr<platform::Label> status_;
    std::weak_ptr<platform::ScrollView> owner_;
    std::weak_ptr<LoadMoreViewDelegate> delegate_;
    bool loading_ = false, dragging_ = false;
};

// The two views of a screen's list: the pull-to-refresh view above it and the
// load-more view below, both from the layout, and the list's scroll events
// handed to both. A screen that is its list's delegate takes this as a base
// beside platform::TableViewDelegate; one that does more on a scroll event
// overrides it and calls this one's.
class PullViews : public virtual platform::ScrollViewDelegate {
public:
    void scrollViewWillBeginDragging(platform::ScrollView& scrollView) override;
    void scrollViewDidScroll(platform::ScrollView& scrollView) override;
    void scrollViewDidEndDragging(platform::ScrollView& scrollView, bool willDecelerate) override;

    std::shared_ptr<RefreshView> refreshView() const { return refreshView_; }
    std::shared_ptr<LoadMoreView> moreView() const { return moreView_; }
    // Both views back at rest.
    void stopPullViews();
    // The view that showed the request of the first page (`firstPage`) or of
    // a later one back at rest.
    void stopPullView(bool firstPage);

protected:
    // Both views made for `list`, telling `refresh` and `more` when pulled;
    // the load-more view sits at the back of the list, hidden.
    void attachPullViews(const std::shared_ptr<platform::ScrollView>& list, std::weak_ptr<RefreshViewDelegate> refresh,
                         std::weak_ptr<LoadMoreViewDelegate> more);
    // Both views gone (the screen's view unloaded).
    void detachPullViews();
    // The event is of the list the views belong to, and they are there.
    bool isPulledList(const platform::ScrollView& scrollView) const;

    std::shared_ptr<RefreshView> refreshView_;
    std::shared_ptr<LoadMoreView> moreView_;

private:
    std::weak_ptr<platform::ScrollView> list_;
};
