/*
 * Adds pull-to-refresh and pull-to-load-more to one scroll view. PullViews puts a RefreshView and
 * a LoadMoreView into the list and passes its drag and scroll events to both; each keeps its own
 * dragging and loading flags, changes its text and arrow with the offset, and calls its delegate
 * when the finger lifts far enough past its edge. Neither starts loading by itself: startLoading
 * has to be called from outside, and stopLoading afterwards makes the view ready for the next
 * pull.
 */
#include "Classes/shell/widgets/refresh_view.h"

#include "platform/foundation/date.h"
#include "platform/foundation/main_thread_check.h"
#include "platform/ui/animation.h"

using namespace platform;

namespace {

const char* const kPullToRefresh = "下拉可以刷新...";
const char* const kReleaseToRefresh = "松开即刷新...";
const char* const kLoading = "加载中...";
const char* const kPullToLoadMore = "上拉可以加载更多...";
const char* const kReleaseToLoadMore = "松开加载更多...";
constexpr double kStateAnimation = 0.3;
// The platform's default animation length, for the arrow's turns while dragging.
constexpr double kDefaultAnimation = 0.2;

std::shared_ptr<Label> statusLabel(const Rect& frame, double size, bool bold) {
    auto l = std::make_shared<Label>(frame);
    l->setFont(bold ? Font::boldSystemFont(size) : Font::systemFont(size));
    l->setTextAlignment(TextAlignment::Center);
    l->setBackgroundColor(Color::clear());
    return l;
}

}  // namespace

// --- RefreshView

RefreshView::RefreshView(const Rect& frame) : View(frame) { CORVANE_ASSERT_MAIN_THREAD(); }

std::shared_ptr<RefreshView> RefreshView::fromLayout() { return std::make_shared<RefreshView>(); }

void RefreshView::prepareSubviews() {
    setBackgroundColor(Color::rgba(226 / 255.0, 231 / 255.0, 237 / 255.0));
    arrow_ = std::make_shared<ImageView>(Rect{25, 10, 23, 40});
    arrow_->setImage(Image::named("blueArrow.png"));
    indicator_ = std::make_shared<ActivityIndicatorView>(ActivityIndicatorView::Style::Gray);
    indicator_->setFrame({25, 20, 20, 20});
    status_ = statusLabel({60, 12, 200, 18}, 13, true);
    status_->setText(kPullToRefresh);
    lastUpdated_ = statusLabel({60, 32, 200, 16}, 12, false);
    for (const std::shared_ptr<View>& v :
         std::initializer_list<std::shared_ptr<View>>{arrow_, indicator_, status_, lastUpdated_})
        addSubview(v);
}

void RefreshView::setupWithOwner(const std::shared_ptr<ScrollView>& owner,
                                 std::weak_ptr<RefreshViewDelegate> delegate) {
    // Has to come first: lastUpdated_ is null until prepareSubviews has made it.
    ensurePrepared();
    owner_ = owner;
    delegate_ = std::move(delegate);
    if (owner) owner->insertSubview(std::static_pointer_cast<View>(shared_from_this()), 0);
    // The negative y puts the view just above the first row, so it comes into sight only when the
    // list is pulled below offset 0.
    setFrame({0, -kHeight, 320, kHeight});
    lastUpdated_->setHidden(true);
}

void RefreshView::startLoading() {
    ensurePrepared();
    loading_ = true;
    auto owner = owner_.lock();
    Animation::animate(kStateAnimation, [&] {
        if (owner) {
            owner->setContentOffset({0, -kHeight});
            // The inset lets the list rest at the offset set above, with this view fully in sight,
            // where it would otherwise spring back to 0.
            owner->setContentInset({kHeight, 0, 0, 0});
        }
        status_->setText(kLoading);
        arrow_->setHidden(true);
        indicator_->startAnimating();
    });
}

void RefreshView::stopLoading() {
    ensurePrepared();
    loading_ = false;
    auto owner = owner_.lock();
    Animation::animate(kStateAnimation, [&] {
        if (owner) {
            owner->setContentInset({});
            owner->setContentOffset({0, 0});
        }
        arrow_->setTransform(AffineTransform::identity());
    });
    lastUpdated_->setText("最后更新: " + formatDate(Date::now(), "MM'-'dd HH':'mm':'ss"));
    lastUpdated_->setHidden(false);
    status_->setText(kPullToRefresh);
    arrow_->setHidden(false);
    indicator_->stopAnimating();
}

void RefreshView::scrollViewWillBeginDragging(ScrollView&) {
    // Without this flag scrollViewDidScroll leaves the text and arrow alone, so an idle list that
    // moves without a finger on it does not change them.
    if (!loading_) dragging_ = true;
}

void RefreshView::scrollViewDidScroll(ScrollView& scrollView) {
    ensurePrepared();
    const double y = scrollView.contentOffset().y;
    if (loading_) {
        // While loading, the top inset follows the list: at y = -20 it becomes 20, and above 0 it
        // is dropped, so the strip leaves as the rows move up. Pulled further than kHeight, the
        // inset stays as it was.
        if (y > 0)
            scrollView.setContentInset({});
        else if (y >= -kHeight)
            scrollView.setContentInset({-y, 0, 0, 0});
        return;
    }
    if (!dragging_ || y >= 0) return;
    Animation::animate(kDefaultAnimation, [&] {
        bool past = y < -kHeight;
        // Set in both directions, so easing the list back before letting go restores the first
        // text and the arrow.
        status_->setText(past ? kReleaseToRefresh : kPullToRefresh);
        arrow_->setTransform(past ? AffineTransform::rotation(kArrowRotation) : AffineTransform::identity());
    });
}

void RefreshView::scrollViewDidEndDragging(ScrollView& scrollView, bool) {
    if (loading_) return;
    dragging_ = false;
    // Exactly -kHeight already counts as far enough. A delegate that has gone is skipped.
    if (scrollView.contentOffset().y <= -kHeight)
        if (auto d = delegate_.lock()) d->refreshViewDidCallBack();
}

// --- LoadMoreView

LoadMoreView::LoadMoreView(const Rect& frame) : View(frame) { CORVANE_ASSERT_MAIN_THREAD(); }

std::shared_ptr<LoadMoreView> LoadMoreView::fromLayout() { return std::make_shared<LoadMoreView>(); }

void LoadMoreView::prepareSubviews() {
    arrow_ = std::make_shared<ImageView>(Rect{25, 2, 15, 29});
    arrow_->setImage(Image::named("grayArrow.png"));
    indicator_ = std::make_shared<ActivityIndicatorView>(ActivityIndicatorView::Style::Gray);
    indicator_->setFrame({25, 6, 20, 20});
    status_ = statusLabel({60, 7, 200, 18}, 13, true);
    status_->setText(kPullToLoadMore);
    addSubview(arrow_);
    addSubview(indicator_);
    addSubview(status_);
}

// The offset at which the end of the content meets the frame's bottom edge: 1000 of content in a
// frame of 400 gives 600. It is negative for a short list, -100 for 300 in 400.
double LoadMoreView::endOffset(const ScrollView& s) { return s.contentSize().height - s.frame().size.height; }

// Works the position out once from the present content height, so it has to run again after the
// rows change.
void LoadMoreView::setupWithOwner() {
    ensurePrepared();
    if (auto owner = owner_.lock()) {
        double frameHeight = owner->frame().size.height, contentHeight = owner->contentSize().height;
        // Under the last row, or at the frame's bottom edge when the rows do not fill it: in a
        // frame of 400, content of 1000 gives y 1000 and content of 300 gives y 400.
        setFrame({0, frameHeight > contentHeight ? frameHeight : contentHeight, 320, kHeight});
    }
    indicator_->stopAnimating();
}

void LoadMoreView::startLoading() {
    ensurePrepared();
    // The list's insets are not touched here; with this flag set, scrollViewDidScroll opens the
    // bottom inset that makes room for this view.
    loading_ = true;
    Animation::animate(kStateAnimation, [&] {
        status_->setText(kLoading);
        arrow_->setHidden(true);
        indicator_->startAnimating();
    });
}

void LoadMoreView::stopLoading() {
    ensurePrepared();
    loading_ = false;
    Animation::animate(kStateAnimation, [&] { arrow_->setTransform(AffineTransform::identity()); });
    status_->setText(kPullToLoadMore);
    arrow_->setHidden(false);
    indicator_->stopAnimating();
}

void LoadMoreView::scrollViewWillBeginDragging(ScrollView&) {
    if (!loading_) dragging_ = true;
}

void LoadMoreView::scrollViewWillBeginDecelerating(ScrollView&) {
    // The end of the drag has just cleared the flag, so it is set again for the text and arrow to
    // follow a list that coasts on.
    if (!loading_) dragging_ = true;
}

void LoadMoreView::scrollViewDidScroll(ScrollView& scrollView) {
    ensurePrepared();
    const double y = scrollView.contentOffset().y, e = endOffset(scrollView);
    if (loading_) {
        // The bottom inset opens once the offset reaches the end of the content and closes when
        // the user scrolls back up. Beyond e + kHeight it stays as it was.
        if (y < e)
            scrollView.setContentInset({});
        else if (y <= e + kHeight)
            scrollView.setContentInset({0, 0, kHeight, 0});
        return;
    }
    if (!dragging_ || y <= e) return;
    Animation::animate(kDefaultAnimation, [&] {
        bool past = y > e + kHeight;
        status_->setText(past ? kReleaseToLoadMore : kPullToLoadMore);
        arrow_->setTransform(past ? AffineTransform::rotation(kArrowRotation) : AffineTransform::identity());
    });
}

void LoadMoreView::scrollViewDidEndDragging(ScrollView& scrollView, bool) {
    if (loading_) return;
    dragging_ = false;
    const double y = scrollView.contentOffset().y, e = endOffset(scrollView);
    auto d = delegate_.lock();
    // The y > 0 test matters for short lists: 300 of content in a frame of 400 gives e = -100, so
    // with a kHeight below 100 a list resting at 0 would pass the first test.
    if (y > e + kHeight && y > 0 && d) {
        scrollView.scrollRectToVisible({0, e + kHeight, 0, 0}, true);
        d->moreViewDidCallBack();
    }
}

void LoadMoreView::scrollViewDidEndDecelerating(ScrollView& scrollView) {
    if (loading_) return;
    dragging_ = false;
    // Coming to rest close to the end is enough here, with no pull beyond it: with the end at 600,
    // stopping at 598 asks for more and 597 does not.
    if (scrollView.contentOffset().y > endOffset(scrollView) - 3)
        if (auto d = delegate_.lock()) d->moreViewDidCallBack();
}

// Makes a new pair of views for `list`, which must not be null, as it is used below without a
// check.
void PullViews::attachPullViews(const std::shared_ptr<ScrollView>& list, std::weak_ptr<RefreshViewDelegate> refresh,
                                std::weak_ptr<LoadMoreViewDelegate> more) {
    list_ = list;
    refreshView_ = RefreshView::fromLayout();
    moreView_ = LoadMoreView::fromLayout();
    refreshView_->setupWithOwner(list, std::move(refresh));
    // Serves as the reset to the idle state. It must follow setupWithOwner, which hides the
    // last-updated line that this call shows, and it also clears the list's insets and scrolls it
    // to the top.
    refreshView_->stopLoading();
    moreView_->setOwner(list);
    moreView_->setDelegate(std::move(more));
    list->insertSubview(moreView_, 0);
    // It has no position yet; LoadMoreView::setupWithOwner gives it one from the list's content
    // height.
    moreView_->setHidden(true);
}

// From here on isPulledList is false and the stop methods do nothing, so late scroll events and
// replies are harmless to the pair.
void PullViews::detachPullViews() {
    refreshView_.reset();
    moreView_.reset();
}

void PullViews::stopPullViews() {
    if (refreshView_) refreshView_->stopLoading();
    if (moreView_) moreView_->stopLoading();
}

// Ends only the view that belongs to the page: a first page finishes a refresh, a later one a
// load-more.
void PullViews::stopPullView(bool firstPage) {
    if (firstPage) {
        if (refreshView_) refreshView_->stopLoading();
    } else if (moreView_) {
        moreView_->stopLoading();
    }
}

bool PullViews::isPulledList(const ScrollView& scrollView) const {
    // Compares addresses, so events of another scroll view are ignored, and a list that has gone
    // matches nothing. The handlers below also rely on this as their null check for both views.
    return refreshView_ && moreView_ && list_.lock().get() == &scrollView;
}

void PullViews::scrollViewWillBeginDragging(ScrollView& scrollView) {
    if (!isPulledList(scrollView)) return;
    refreshView_->scrollViewWillBeginDragging(scrollView);
    moreView_->scrollViewWillBeginDragging(scrollView);
}

void PullViews::scrollViewDidScroll(ScrollView& scrollView) {
    if (!isPulledList(scrollView)) return;
    refreshView_->scrollViewDidScroll(scrollView);
    moreView_->scrollViewDidScroll(scrollView);
}

void PullViews::scrollViewDidEndDragging(ScrollView& scrollView, bool willDecelerate) {
    if (!isPulledList(scrollView)) return;
    // One offset cannot trigger both: the refresh view needs -kHeight or less, the load-more view
    // needs more than 0.
    refreshView_->scrollViewDidEndDragging(scrollView, willDecelerate);
    moreView_->scrollViewDidEndDragging(scrollView, willDecelerate);
}
