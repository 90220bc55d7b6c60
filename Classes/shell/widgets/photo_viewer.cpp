/*
 * Shows one photo full screen. viewDidLoad builds an ImageScrollView, makes the viewer its
 * delegate and only then displays the image, because displayImage adds the tap and long-press
 * recognisers only when a delegate is set. The gestures come back through that delegate: a tap
 * takes the view off the screen, and a long press opens the sheet that leads to savePhoto.
 */
#include "Classes/shell/widgets/photo_viewer.h"

#include <algorithm>
#include <limits>

#include "platform/foundation/log.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/text.h"
#include "platform/ui/application.h"
#include "platform/ui/gesture_recognizer.h"
#include "platform/ui/label.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/photo_album.h"

using namespace platform;

namespace {

const char* const kSavedMessage = "已成功保存到手机相册";
const char* const kSaveFailedMessage = "保存失败";
// A zoom this close to the smallest counts as the smallest (one float step).
constexpr double kZoomEpsilon = std::numeric_limits<float>::epsilon();

void showAlert(const std::string& message) {
    auto alert = std::make_shared<AlertView>("", message, std::weak_ptr<AlertViewDelegate>(), "确定");
    alert->show();
}

}  // namespace

// --- ImageScrollView

ImageScrollView::ImageScrollView(const Rect& frame) : ScrollView(frame) {
    setShowsVerticalScrollIndicator(false);
    setShowsHorizontalScrollIndicator(false);
    setBackgroundColor(Color::clear());
}

// Done here and not in the constructor because shared_from_this needs a shared pointer that
// already owns the view. As its own delegate the view answers viewForZoomingInScrollView itself.
void ImageScrollView::prepareSubviews() { setDelegate(std::static_pointer_cast<ImageScrollView>(shared_from_this())); }

void ImageScrollView::displayImage(const std::shared_ptr<const Image>& image) {
    ensurePrepared();
    if (imageView_) {
        imageView_->removeFromSuperview();
        imageView_.reset();
    }
    // Back to scale 1 before the new picture goes in, so that no zoom of the previous photo
    // carries over into its frame and content size.
    setZoomScale(1);
    imageView_ = std::make_shared<ImageView>(image);
    addSubview(imageView_);
    if (myDelegate_) {
        imageView_->setUserInteractionEnabled(true);
        // The actions reach whatever delegate the view has when they fire.
        std::weak_ptr<ImageScrollView> weak = std::static_pointer_cast<ImageScrollView>(shared_from_this());
        // The captures below have to be weak: this view owns the image view that holds the
        // recognisers, so a strong one would keep the view alive for good.
        auto tap = std::make_shared<TapGestureRecognizer>();
        tap->addTarget([weak](GestureRecognizer& g) {
            auto self = weak.lock();
            if (self && self->myDelegate_ && g.state() == GestureRecognizer::State::Ended)
                self->myDelegate_->imageClick();
        });
        auto press = std::make_shared<LongPressGestureRecognizer>();
        press->addTarget([weak](GestureRecognizer&) {
            auto self = weak.lock();
            if (self && self->myDelegate_) self->myDelegate_->imagelongPress();
        });
        imageView_->addGestureRecognizer(tap);
        imageView_->addGestureRecognizer(press);
    }
    setContentSize(image ? image->size() : Size{});
    setMaxMinZoomScalesForCurrentBounds();
    setZoomScale(minimumZoomScale());
}

void ImageScrollView::displayTiledImageNamed(const std::string& path, Size size) {
    ensurePrepared();
    if (imageView_) {
        imageView_->removeFromSuperview();
        imageView_.reset();
    }
    setZoomScale(1);
    imageView_ = std::make_shared<ImageView>(Image::fromFile(path));
    // The caller's size, not the picture's own, decides the frame, the content size and through
    // them the zoom limits.
    imageView_->setFrame({0, 0, size.width, size.height});
    addSubview(imageView_);
    setContentSize(size);
    setMaxMinZoomScalesForCurrentBounds();
    setZoomScale(minimumZoomScale());
}

void ImageScrollView::setMaxMinZoomScalesForCurrentBounds() {
    Size b = bounds().size;
    Size img = imageView_ ? imageView_->bounds().size : Size{};
    double minScale = 1;
    // The smaller ratio makes the whole photo fit, and the 1.0 keeps a small photo from being
    // enlarged: 640x480 in bounds of 320x480 gives 0.5, 100x100 gives 1. An empty size skips the
    // division and leaves 1.
    if (img.width > 0 && img.height > 0) minScale = std::min({b.width / img.width, b.height / img.height, 1.0});
    setMaximumZoomScale(1);
    setMinimumZoomScale(minScale);
}

void ImageScrollView::layoutSubviews() {
    ScrollView::layoutSubviews();
    if (!imageView_) return;
    Size b = bounds().size;
    Rect f = imageView_->frame();
    // Half of the leftover space goes on each side: a photo 200 wide in bounds 320 wide starts at
    // x 60. A side that fills the bounds starts at 0.
    f.origin.x = f.size.width < b.width ? (b.width - f.size.width) / 2 : 0;
    f.origin.y = f.size.height < b.height ? (b.height - f.size.height) / 2 : 0;
    imageView_->setCenter({f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2});
}

void ImageScrollView::willMoveToWindow(Window* window) {
    // Out of the window, nothing shows the viewer any more: let it go, which
    // also breaks the viewer -> view -> this -> viewer loop. It goes once the
    // current task is over, not in the middle of the removal.
    if (window || !myDelegate_) return;
    // The task does nothing itself; its capture owns the viewer until the task is destroyed.
    performOnMainThread([gone = std::move(myDelegate_)] {}, false);
    myDelegate_.reset();
}

// Gives the middle of the visible area in the photo's own coordinates, so restoreCenterPoint can
// find the same spot after the bounds or the zoom have changed.
Point ImageScrollView::pointToCenterAfterRotation() const {
    Point centre{bounds().midX(), bounds().midY()};
    return imageView_ ? convertPointToView(centre, imageView_.get()) : centre;
}

double ImageScrollView::scaleToRestoreAfterRotation() const {
    double scale = zoomScale();
    // At the smallest zoom the new bounds get their own smallest zoom.
    if (scale <= minimumZoomScale() + kZoomEpsilon) scale = 0;
    return scale;
}

// Negative along a side where the content is smaller than the bounds, such as -160 for 160 in 320;
// restoreCenterPoint raises that to 0.
Point ImageScrollView::maximumContentOffset() const {
    return {contentSize().width - bounds().size.width, contentSize().height - bounds().size.height};
}

// Takes the values that the two methods above gave before the rotation. The zoom limits must be
// recomputed for the new bounds first, since the scale is clamped to the limits in force. The
// scale is set before the point is converted, because the conversion depends on it.
void ImageScrollView::restoreCenterPoint(Point oldCenter, double oldScale) {
    setZoomScale(std::clamp(oldScale, minimumZoomScale(), maximumZoomScale()));
    Point centre = imageView_ ? convertPointFromView(oldCenter, imageView_.get()) : oldCenter;
    Point offset{centre.x - bounds().size.width / 2, centre.y - bounds().size.height / 2};
    Point maxOffset = maximumContentOffset(), minOffset = minimumContentOffset();
    // The minimum is applied last so that it wins when the content is smaller than the bounds;
    // std::clamp does not allow a low bound above the high one. With content 500 wide in bounds of
    // 320, an offset of 200 becomes 180.
    offset.x = std::max(minOffset.x, std::min(maxOffset.x, offset.x));
    offset.y = std::max(minOffset.y, std::min(maxOffset.y, offset.y));
    setContentOffset(offset);
}

// --- PhotoViewController

Rect PhotoViewController::badgeFrame(size_t n) {
    // Each width ends at x 280, so a longer text grows the badge to the left: 230 + 50, 205 + 75,
    // 180 + 100.
    if (n <= 6) return {230, 440, 50, 20};
    if (n <= 10) return {205, 440, 75, 20};
    return {180, 440, 100, 20};
}

void PhotoViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    scrollView_ = std::make_shared<ImageScrollView>(view()->bounds());
    scrollView_->setMyDelegate(std::dynamic_pointer_cast<ImageScrollViewActions>(shared_from_this()));
    view()->addSubview(scrollView_);
    scrollView_->displayImage(image_);
    scrollView_->setBackgroundColor(Color::clear());
    view()->setBackgroundColor(Color::black());
    Application::shared().setStatusBarHidden(true);
    if (!difftime_.empty()) {
        auto badge = std::make_shared<ImageView>(Image::named("zpzz2.png"));
        // In GB18030 a common Chinese character takes two bytes and a digit one, so the length
        // follows the printed width: two digits and three such characters make 8 and get the 75
        // wide badge.
        badge->setFrame(badgeFrame(gb18030Length(difftime_)));
        badge->setClipsToBounds(true);
        badge->layer().cornerRadius = 7;
        // Over the badge rather than inside it, so the outline reads the text too.
        auto label = std::make_shared<Label>(badge->frame());
        label->setText(difftime_);
        label->setBackgroundColor(Color::clear());
        label->setFont(Font::boldSystemFont(12));
        label->setTextColor(Color::white());
        label->setTextAlignment(TextAlignment::Center);
        view()->addSubview(badge);
        view()->addSubview(label);
    }
    showsheet_ = false;
}

void PhotoViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    if (auto nav = navigationController()) nav->setNavigationBarHidden(true, animated);
}

void PhotoViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    if (auto nav = navigationController()) nav->setNavigationBarHidden(false, animated);
}

void PhotoViewController::imageClick() {
    // Removing the view may end this viewer: keep it until the call returns.
    auto self = shared_from_this();
    view()->removeFromSuperview();
    Application::shared().setStatusBarHidden(false);
}

void PhotoViewController::imagelongPress() {
    // The long-press action does not look at the recogniser's state, so one press may call here
    // more than once; the flag lets a single sheet through until it is dismissed.
    if (showsheet_) return;
    showsheet_ = true;
    auto sheet = std::make_shared<ActionSheet>("", std::dynamic_pointer_cast<ActionSheetDelegate>(shared_from_this()),
                                               "取消", std::nullopt, std::vector<std::string>{"保存照片"});
    sheet->showInView(view());
}

void PhotoViewController::actionSheetDidDismissWithButtonIndex(ActionSheet& sheet, int index) {
    // Cleared whichever button was pressed, cancel included, or no later long press could open the
    // sheet.
    showsheet_ = false;
    if (index != sheet.cancelButtonIndex()) savePhoto();
}

void PhotoViewController::savePhoto() {
    if (!image_) {
        showAlert(kSaveFailedMessage);
        return;
    }
    // The callback captures nothing of the viewer, so the result can still be shown when the
    // viewer has closed in the meantime. The error text goes to the log, while the user gets the
    // fixed message.
    PhotoAlbum::writeImageToSavedPhotosAlbum(*image_, [](const std::optional<std::string>& error) {
        if (error) logWarning("photo viewer: " + *error);
        showAlert(error ? kSaveFailedMessage : kSavedMessage);
    });
}

void PhotoViewController::pressBack() {
    // Without a navigation controller there is nothing to pop, and only the status bar comes back.
    if (auto nav = navigationController()) {
        nav->setNavigationBarHidden(false, false);
        nav->popViewControllerAnimated(true);
    }
    Application::shared().setStatusBarHidden(false);
}
