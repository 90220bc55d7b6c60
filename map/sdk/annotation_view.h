#pragma once
// The views that mark points on the map. An annotation view shows one
// annotation's image, reacts to taps (it asks the map view to select it, then
// pops its callout) and, when draggable, follows a one-finger drag. It never
// places itself: the map view computes its frame from the annotation's
// coordinate and centerOffset, and hears of taps, drag starts and drag ends
// through the default notification centre. Those notifications carry the
// annotation view as their sender object.
//
// Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "map/sdk/annotation.h"
#include "platform/ui/button.h"
#include "platform/ui/gesture_recognizer.h"
#include "platform/ui/image.h"
#include "platform/ui/image_view.h"
#include "platform/ui/view.h"

class DIZMapViewDelegate;

namespace mapsdk {

inline constexpr const char* kNotificationSelectAnnotationView = "NotificationSelectAnnotationView";
inline constexpr const char* kNotificationClearBubble = "NotificationClearBubble";
inline constexpr const char* kNotificationUpdateAnnotationCoordinate = "NotificationUptateAnnotationCoordinate";

enum DIZAnnotationViewDragState : unsigned {
    DIZAnnotationViewDragStateNone = 0,
    DIZAnnotationViewDragStateStarting = 1,
    DIZAnnotationViewDragStateDragging = 2,
    DIZAnnotationViewDragStateCanceling = 3,
    DIZAnnotationViewDragStateEnding = 4,
};

enum DIZPinAnnotationColor : unsigned {
    DIZPinAnnotationColorRed = 0,
    DIZPinAnnotationColorGreen = 1,
    DIZPinAnnotationColorPurple = 2,
};

// A key-frame animation of one layer property, as the callout's pop uses it.
struct KeyframeAnimation {
    std::string keyPath;
    double duration = 0;
    std::vector<double> values;
    std::vector<double> keyTimes;
};

// What an annotation view keeps; the view's accessors forward here.
class DIZAnnotationViewInternal {
public:
    std::shared_ptr<DIZAnnotation> annotation;
    std::optional<std::string> reuseIdentifier;
    std::shared_ptr<const platform::Image> image;
    platform::Point centerOffset;
    platform::Point calloutOffset;
    bool enabled = true;
    bool highlighted = false;
    bool selected = false;
    bool singleTap = false;
    bool canShowCallout = true;
    bool draggable = false;
    unsigned dragState = DIZAnnotationViewDragStateNone;
    std::shared_ptr<platform::View> leftCalloutAccessoryView;
    std::shared_ptr<platform::View> rightCalloutAccessoryView;
    std::shared_ptr<platform::View> bubbleView;
    std::weak_ptr<DIZMapViewDelegate> mapViewDelegate;
};

class DIZAnnotationView : public platform::View {
public:
    static constexpr double kDragLift = 50;
    static constexpr double kDragDrop = 20;
    static constexpr const char* kBubbleAnimationKey = "bubbleAnimation";

    DIZAnnotationView(std::shared_ptr<DIZAnnotation> annotation, std::optional<std::string> reuseIdentifier);
    ~DIZAnnotationView() override;
    std::string className() const override { return "DIZAnnotationView"; }

    const std::shared_ptr<DIZAnnotationViewInternal>& internal() const { return internal_; }

    std::shared_ptr<DIZAnnotation> annotation() const { return internal_->annotation; }
    void setAnnotation(std::shared_ptr<DIZAnnotation> a) { internal_->annotation = std::move(a); }
    const std::optional<std::string>& reuseIdentifier() const { return internal_->reuseIdentifier; }
    void setReuseIdentifier(std::optional<std::string> id) { internal_->reuseIdentifier = std::move(id); }

    std::shared_ptr<const platform::Image> image() const { return internal_->image; }
    // Also sizes the view to the image at the screen's density, at (0, 0).
    void setImage(std::shared_ptr<const platform::Image> image);

    platform::Point centerOffset() const { return internal_->centerOffset; }
    void setCenterOffset(platform::Point p) { internal_->centerOffset = p; }
    platform::Point calloutOffset() const { return internal_->calloutOffset; }
    void setCalloutOffset(platform::Point p) { internal_->calloutOffset = p; }
    bool isEnabled() const { return internal_->enabled; }
    void setEnabled(bool e) { internal_->enabled = e; }
    bool isHighlighted() const { return internal_->highlighted; }
    void setHighlighted(bool h) { internal_->highlighted = h; }
    bool isSelected() const { return internal_->selected; }
    void setSelected(bool s) { internal_->selected = s; }
    void setSelected(bool s, bool /*animated*/) { internal_->selected = s; }
    bool canShowCallout() const { return internal_->canShowCallout; }
    void setCanShowCallout(bool c) { internal_->canShowCallout = c; }
    std::shared_ptr<platform::View> leftCalloutAccessoryView() const { return internal_->leftCalloutAccessoryView; }
    void setLeftCalloutAccessoryView(std::shared_ptr<platform::View> v) {
        internal_->leftCalloutAccessoryView = std::move(v);
    }
    std::shared_ptr<platform::View> rightCalloutAccessoryView() const { return internal_->rightCalloutAccessoryView; }
    void setRightCalloutAccessoryView(std::shared_ptr<platform::View> v) {
        internal_->rightCalloutAccessoryView = std::move(v);
    }
    bool isDraggable() const { return internal_->draggable; }
    // On: a one-finger pan recogniser drives handleSingleDrag; off: it is removed.
    void setDraggable(bool d);
    unsigned dragState() const { return internal_->dragState; }
    void setDragState(unsigned s) { internal_->dragState = s; }
    void setDragState(unsigned s, bool /*animated*/) { internal_->dragState = s; }
    std::shared_ptr<platform::View> bubbleView() const { return internal_->bubbleView; }
    void setBubbleView(std::shared_ptr<platform::View> v) { internal_->bubbleView = std::move(v); }

    // Forgets the annotation, the selection and the callout.
    void prepareForReuse();

    void touchesBegan(const std::vector<platform::Touch>& touches) override;
    void touchesEnded(const std::vector<platform::Touch>& touches) override;
    void touchesCancelled(const std::vector<platform::Touch>& touches) override;
    void handleSingleTap();
    void handleSingleDrag(platform::GestureRecognizer& recognizer);

    // The pop animation last given to the callout (under kBubbleAnimationKey),
    // with the callout it was given to.
    const std::optional<KeyframeAnimation>& bubbleAnimation() const { return bubbleAnimation_; }
    std::weak_ptr<platform::View> bubbleAnimationTarget() const { return bubbleAnimationTarget_; }

    void drawRect(const platform::Rect& rect) override;

private:
    std::shared_ptr<DIZAnnotationViewInternal> internal_;
    std::shared_ptr<platform::PanGestureRecognizer> dragRecognizer_;
    std::optional<KeyframeAnimation> bubbleAnimation_;
    std::weak_ptr<platform::View> bubbleAnimationTarget_;
};

// A pin in one of three colours whose bottom centre sits on the coordinate.
class DIZPinAnnotationView : public DIZAnnotationView {
public:
    DIZPinAnnotationView(std::shared_ptr<DIZAnnotation> annotation, std::optional<std::string> reuseIdentifier);
    std::string className() const override { return "DIZPinAnnotationView"; }

    unsigned pinColor() const { return pinColor_; }
    // 0 red, 1 green, 2 purple; any other value is ignored.
    void setPinColor(unsigned color);
    bool animatesDrop() const { return animatesDrop_; }
    void setAnimatesDrop(bool drops) { animatesDrop_ = drops; }

private:
    unsigned pinColor_ = DIZPinAnnotationColorRed;
    bool animatesDrop_ = false;
};

// The simplest annotation model: a shape with a settable coordinate.
class DIZPointAnnotation : public DIZShape {
public:
    DIZCoordinate coordinate() const override { return coordinate_; }
    void setCoordinate(DIZCoordinate c) override { coordinate_ = c; }
    bool respondsToSetCoordinate() const override { return true; }

private:
    DIZCoordinate coordinate_;
};

// Stretchable images, image views and buttons from the SDK's images.
class StretchImageUtil {
public:
    // Nothing for no name or an image that cannot be read; the caps are the
    // point's x and y, truncated.
    static std::shared_ptr<platform::Image> getStretchImage(const std::optional<std::string>& name,
                                                            platform::Point stretchPoint);
    // Sized to fit its image; a rectangle width or height above 0 replaces it.
    static std::shared_ptr<platform::ImageView> getStretchImageViewWithImageName(
        const std::optional<std::string>& name, const std::optional<std::string>& highlightedName,
        const platform::Rect& stretchRect);
    // A custom button with the three images as its normal, highlighted and
    // disabled backgrounds; a rectangle width or height above 0 sizes it,
    // else the normal image (or the highlighted one when there is none).
    static std::shared_ptr<platform::Button> getStretchButtonWithImageName(
        const std::optional<std::string>& name, const std::optional<std::string>& highlightedName,
        const std::optional<std::string>& disabledName, const platform::Rect& stretchRect);
};

// An SDK image by name, or nothing.
std::shared_ptr<platform::Image> SdkImageNamed(const std::string& name);

}  // namespace mapsdk

// The application names these views and models without the namespace.
using DIZAnnotationView = mapsdk::DIZAnnotationView;
using DIZPinAnnotationView = mapsdk::DIZPinAnnotationView;
using DIZPointAnnotation = mapsdk::DIZPointAnnotation;
