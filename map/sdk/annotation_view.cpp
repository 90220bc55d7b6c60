/*
 * Draws annotation views and turns touches on them into notifications. A tap or drag changes only
 * the view's own frame and state; selecting, closing callouts and updating coordinates are left to
 * observers of the posts. State shared by these steps sits in the internal_ object, and a drag
 * runs through a pan recognizer that exists only while the view is draggable. The pin view adds
 * coloured images, and the StretchImageUtil helpers build resizable image views and buttons from
 * the SDK's pictures.
 */
#include "map/sdk/annotation_view.h"

#include <cmath>

#include "map/sdk/device_info.h"
#include "map/sdk/sdk_resources.h"
#include "platform/foundation/main_thread_check.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/animation.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/outline.h"

namespace mapsdk {

namespace {

// The scales and times pair up by index, so both lists must keep the same length and the times
// must rise from 0 to 1: scale 1.2 falls at 0.3 of the run.
KeyframeAnimation BubblePop() {
    // The callout pops up from nothing, overshoots and settles.
    return {"transform.scale",
            0.6,
            {0, 1.15, 1.2, 0.85, 0.8, 1.05, 1.1, 0.98, 0.95, 1.02, 1.05, 1.0},
            {0, 0.2, 0.3, 0.45, 0.5, 0.65, 0.7, 0.77, 0.8, 0.91, 0.94, 1.0}};
}

void MoveFrame(platform::View& view, double dx, double dy) {
    platform::Rect f = view.frame();
    f.origin.x += dx;
    f.origin.y += dy;
    view.setFrame(f);
}

}  // namespace

// Gives null when the name has no path in the SDK resources, and setImage and getStretchImage both
// accept that.
std::shared_ptr<platform::Image> SdkImageNamed(const std::string& name) {
    const auto path = SdkImagePath(name);
    if (!path) return nullptr;
    return platform::Image::fromFile(*path);
}

DIZAnnotationView::DIZAnnotationView(std::shared_ptr<DIZAnnotation> annotation,
                                     std::optional<std::string> reuseIdentifier)
    : internal_(std::make_shared<DIZAnnotationViewInternal>()) {
    CORVANE_ASSERT_MAIN_THREAD();
    internal_->annotation = std::move(annotation);
    internal_->reuseIdentifier = std::move(reuseIdentifier);
    setBackgroundColor(std::nullopt);
    setOpaque(false);
}

DIZAnnotationView::~DIZAnnotationView() {
    CORVANE_ASSERT_MAIN_THREAD();
    // The list is held in a local variable so that removing recognizers from the view does not
    // disturb the loop.
    const auto recognizers = gestureRecognizers();
    for (const auto& g : recognizers) removeGestureRecognizer(g);
}

// The view takes its size from the image: 64 by 80 pixels become 32 by 40 on a Retina screen. The
// whole frame is replaced, origin included, so the view has to be positioned afterwards. A null
// image empties the frame.
void DIZAnnotationView::setImage(std::shared_ptr<const platform::Image> image) {
    internal_->image = std::move(image);
    if (!internal_->image) {
        setFrame({});
        return;
    }
    const double divisor = DeviceInfo::isRetinaScreen() ? 2 : 1;
    setFrame({0, 0, internal_->image->pixelWidth() / divisor, internal_->image->pixelHeight() / divisor});
}

// The recognizer doubles as the record of what is installed, so repeating the same value neither
// adds a second one nor removes anything.
void DIZAnnotationView::setDraggable(bool d) {
    internal_->draggable = d;
    if (d && !dragRecognizer_) {
        dragRecognizer_ = std::make_shared<platform::PanGestureRecognizer>();
        dragRecognizer_->setMinimumNumberOfTouches(1);
        dragRecognizer_->setMaximumNumberOfTouches(1);
        // shared_from_this needs a shared_ptr that already owns the view, so dragging cannot be
        // switched on from a constructor.
        auto self = std::static_pointer_cast<DIZAnnotationView>(shared_from_this());
        dragRecognizer_->addTarget(self, &DIZAnnotationView::handleSingleDrag);
        addGestureRecognizer(dragRecognizer_);
    } else if (!d && dragRecognizer_) {
        removeGestureRecognizer(dragRecognizer_);
        dragRecognizer_.reset();
    }
}

// Clears what belongs to the old annotation: the model, the selection and the callout. Image,
// reuse identifier, enabled flag and draggable setting stay for the next one.
void DIZAnnotationView::prepareForReuse() {
    internal_->annotation.reset();
    internal_->selected = false;
    internal_->bubbleView.reset();
}

// A tap is armed here, dropped by touchesCancelled and carried out by touchesEnded, so an end
// without an armed start does nothing.
void DIZAnnotationView::touchesBegan(const std::vector<platform::Touch>&) {
    if (internal_->enabled) internal_->singleTap = true;
}

void DIZAnnotationView::touchesCancelled(const std::vector<platform::Touch>&) {
    if (internal_->enabled && internal_->singleTap) internal_->singleTap = false;
}

void DIZAnnotationView::touchesEnded(const std::vector<platform::Touch>&) {
    if (!internal_->enabled || !internal_->singleTap) return;
    handleSingleTap();
    internal_->singleTap = false;
}

// A view that is already selected posts nothing, so a second tap does not restart the callout's
// animation.
void DIZAnnotationView::handleSingleTap() {
    if (!internal_->enabled || internal_->selected) return;
    // Observers may release their hold on this view while the post runs.
    auto self = shared_from_this();
    platform::NotificationCenter::defaultCenter().post(kNotificationSelectAnnotationView, this);
    // Read only after the post, so that a callout attached by an observer during it gets the pop.
    if (internal_->bubbleView) {
        bubbleAnimation_ = BubblePop();
        bubbleAnimationTarget_ = internal_->bubbleView;
    }
}

// Begin lifts the pin and closes the open callout, each change moves it with the finger, and the
// end lowers it and reports the new place. The drag state is set first in every branch, so
// observers of the posts already see it.
void DIZAnnotationView::handleSingleDrag(platform::GestureRecognizer& recognizer) {
    if (!internal_->enabled) return;
    auto* pan = dynamic_cast<platform::PanGestureRecognizer*>(&recognizer);
    auto self = shared_from_this();
    const auto followFinger = [&] {
        if (pan == nullptr) return;
        const platform::Point t = pan->translationInView(this);
        MoveFrame(*this, t.x, t.y);
        // The translation accumulates from the start of the drag, so it is zeroed after each step.
        // Otherwise moves of 5 and then 3 would shift the view by 5 + 8 = 13 instead of 8.
        pan->setTranslation({0, 0}, this);
    };
    switch (recognizer.state()) {
        case platform::GestureRecognizer::State::Began:
            internal_->dragState = DIZAnnotationViewDragStateStarting;
            platform::Animation::beginAnimations("PinDrag");
            platform::Animation::setAnimationDuration(0.3);
            MoveFrame(*this, 0, -kDragLift);
            platform::Animation::commitAnimations();
            platform::NotificationCenter::defaultCenter().post(kNotificationClearBubble);
            break;
        case platform::GestureRecognizer::State::Changed:
            internal_->dragState = DIZAnnotationViewDragStateDragging;
            followFinger();
            break;
        case platform::GestureRecognizer::State::Ended:
            internal_->dragState = DIZAnnotationViewDragStateEnding;
            followFinger();
            platform::Animation::beginAnimations("PinDrag");
            platform::Animation::setAnimationDuration(0.3);
            MoveFrame(*this, 0, kDragDrop);
            platform::Animation::commitAnimations();
            // Posted last, once the remaining finger movement and the drop have both been applied
            // to the frame from which the coordinate is to follow.
            platform::NotificationCenter::defaultCenter().post(kNotificationUpdateAnnotationCoordinate, this);
            break;
        case platform::GestureRecognizer::State::Cancelled:
            internal_->dragState = DIZAnnotationViewDragStateCanceling;
            break;
        default: internal_->dragState = DIZAnnotationViewDragStateEnding; break;
    }
}

void DIZAnnotationView::drawRect(const platform::Rect& rect) {
    if (!internal_->image) return;
    if (auto* ctx = platform::currentGraphicsContext()) ctx->drawImage(internal_->image, rect);
}

DIZPinAnnotationView::DIZPinAnnotationView(std::shared_ptr<DIZAnnotation> annotation,
                                           std::optional<std::string> reuseIdentifier)
    : DIZAnnotationView(std::move(annotation), std::move(reuseIdentifier)) {
    CORVANE_ASSERT_MAIN_THREAD();
    // The image comes first because it sets the frame whose height the offset uses. A pin 40 high
    // gets an offset of -20, which puts its lower edge, not its middle, at the coordinate.
    setImage(SdkImageNamed("pin_red"));
    setCenterOffset({0, -frame().size.height / 2});
}

void DIZPinAnnotationView::setPinColor(unsigned color) {
    static const char* const kImages[] = {"pin_red", "pin_green", "pin_purple"};
    // The image table follows the order of the colour constants, and this bound keeps the index
    // inside it; the value is unsigned, so no lower check is needed. An unchanged colour returns
    // early.
    if (color == pinColor_ || color > DIZPinAnnotationColorPurple) return;
    pinColor_ = color;
    setImage(SdkImageNamed(kImages[color]));
    setNeedsDisplay();
}

// The point gives the stretch position as whole numbers, with fractions cut off. A missing name or
// picture gives null.
std::shared_ptr<platform::Image> StretchImageUtil::getStretchImage(const std::optional<std::string>& name,
                                                                   platform::Point stretchPoint) {
    if (!name) return nullptr;
    auto image = SdkImageNamed(*name);
    if (!image) return nullptr;
    return image->stretchable(static_cast<int>(stretchPoint.x), static_cast<int>(stretchPoint.y));
}

// The rectangle has two uses: its origin is the stretch point and its size the wanted size. A
// width or height of 0 or less keeps the image's natural measure.
std::shared_ptr<platform::ImageView> StretchImageUtil::getStretchImageViewWithImageName(
    const std::optional<std::string>& name, const std::optional<std::string>& highlightedName,
    const platform::Rect& stretchRect) {
    auto view = std::make_shared<platform::ImageView>(getStretchImage(name, stretchRect.origin));
    view->setHighlightedImage(getStretchImage(highlightedName, stretchRect.origin));
    view->sizeToFit();
    platform::Rect f = view->frame();
    if (stretchRect.size.width > 0) f.size.width = stretchRect.size.width;
    if (stretchRect.size.height > 0) f.size.height = stretchRect.size.height;
    view->setFrame(f);
    return view;
}

std::shared_ptr<platform::Button> StretchImageUtil::getStretchButtonWithImageName(
    const std::optional<std::string>& name, const std::optional<std::string>& highlightedName,
    const std::optional<std::string>& disabledName, const platform::Rect& stretchRect) {
    auto button = platform::Button::create(platform::Button::Type::Custom);
    auto normal = getStretchImage(name, stretchRect.origin);
    auto highlighted = getStretchImage(highlightedName, stretchRect.origin);
    button->setBackgroundImage(normal, platform::ControlStateNormal);
    button->setBackgroundImage(highlighted, platform::ControlStateHighlighted);
    button->setBackgroundImage(getStretchImage(disabledName, stretchRect.origin), platform::ControlStateDisabled);
    // The natural size comes from the normal image, or from the highlighted one if that is
    // missing. The disabled image is not consulted, so with neither of the others an unspecified
    // side is 0.
    const auto& sizing = normal ? normal : highlighted;
    const platform::Size natural = sizing ? sizing->size() : platform::Size{};
    platform::Rect f = button->frame();
    f.size.width = stretchRect.size.width > 0 ? stretchRect.size.width : natural.width;
    f.size.height = stretchRect.size.height > 0 ? stretchRect.size.height : natural.height;
    button->setFrame(f);
    return button;
}

// Describes the view as text, in the order kind, quoted title, selection. A view without an
// annotation, as after prepareForReuse, or without a title shows just its kind and any selection.
platform::OutlineItem DIZAnnotationView::outlineItem() const {
    platform::OutlineItem item;
    item.text = className() == "LocationView" ? "location" : "pin";
    const auto a = annotation();
    if (const auto title = a ? a->title() : std::nullopt) item.text += " " + platform::quotedText(*title);
    if (isSelected()) item.text += " selected";
    item.actionable = isEnabled();
    return item;
}

}  // namespace mapsdk
