#pragma once
// The view tree of the headless view system.
//
// Views are held by std::shared_ptr (create them with std::make_shared); a view
// owns its subviews and knows its superview weakly. A frame is derived from
// center, bounds size and transform as on the phone: changing the frame of a
// transformed view is not defined and keeps the current size.
//
// Every change of the tree must happen on the main thread (checked in debug
// builds). Layout and drawing are deferred: setNeedsLayout / setNeedsDisplay
// mark a view, and the passes that run after every main-loop task (see
// ui_passes.h) call layoutSubviews and drawRect. layoutIfNeeded and
// displayIfNeeded force them.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/color.h"
#include "platform/ui/geometry.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/responder.h"

namespace platform {

class GestureRecognizer;
class ViewController;
class Window;

enum AutoresizingMask : unsigned {
    AutoresizingNone = 0,
    AutoresizingFlexibleLeftMargin = 1 << 0,
    AutoresizingFlexibleWidth = 1 << 1,
    AutoresizingFlexibleRightMargin = 1 << 2,
    AutoresizingFlexibleTopMargin = 1 << 3,
    AutoresizingFlexibleHeight = 1 << 4,
    AutoresizingFlexibleBottomMargin = 1 << 5,
};

enum class ContentMode { ScaleToFill, ScaleAspectFit, ScaleAspectFill, Redraw, Center, Top, Bottom, Left, Right };

// The few layer properties the screens set; stored and drawn, not composited.
struct Layer {
    double cornerRadius = 0;
    double borderWidth = 0;
    Color borderColor = Color::black();
    bool masksToBounds = false;
    Color shadowColor = Color::black();
    Size shadowOffset{0, -3};
    double shadowOpacity = 0;
    double shadowRadius = 3;
};

// Asserts in debug builds that the caller is on the main thread.
void assertMainThread(const char* what);

class View : public Responder, public std::enable_shared_from_this<View> {
public:
    View() = default;
    explicit View(const Rect& frame);
    ~View() override;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    // A short name of the view's kind for outlines and failure messages.
    virtual std::string className() const { return "View"; }

    // --- geometry
    Rect frame() const;
    virtual void setFrame(const Rect& frame);
    const Rect& bounds() const { return bounds_; }
    virtual void setBounds(const Rect& bounds);
    Point center() const { return center_; }
    void setCenter(Point c);
    const AffineTransform& transform() const { return transform_; }
    void setTransform(const AffineTransform& t);

    Point convertPointToView(Point p, const View* view) const;  // nullptr: the window (or root)
    Point convertPointFromView(Point p, const View* view) const;
    Rect convertRectToView(const Rect& r, const View* view) const;
    Rect convertRectFromView(const Rect& r, const View* view) const;
    Point convertToSuperview(Point p) const;
    Point convertFromSuperview(Point p) const;

    // --- appearance
    double alpha() const { return alpha_; }
    void setAlpha(double a);
    bool isHidden() const { return hidden_; }
    void setHidden(bool h);
    const std::optional<Color>& backgroundColor() const { return background_; }
    void setBackgroundColor(std::optional<Color> c);
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool o) { opaque_ = o; }
    bool clipsToBounds() const { return clips_; }
    void setClipsToBounds(bool c) { clips_ = c; }
    ContentMode contentMode() const { return contentMode_; }
    void setContentMode(ContentMode m) {
        contentMode_ = m;
        setNeedsDisplay();
    }
    Layer& layer() { return layer_; }
    const Layer& layer() const { return layer_; }
    unsigned autoresizingMask() const { return autoresizing_; }
    void setAutoresizingMask(unsigned m) { autoresizing_ = m; }
    bool autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool a) { autoresizesSubviews_ = a; }

    // --- identity
    int tag() const { return tag_; }
    void setTag(int t) { tag_ = t; }
    // Depth-first, this view first, then each subview's tree in order; the
    // first match wins. Hidden views are searched too, as on the phone.
    std::shared_ptr<View> viewWithTag(int tag);
    const std::string& accessibilityLabel() const { return accessibilityLabel_; }
    void setAccessibilityLabel(std::string l) { accessibilityLabel_ = std::move(l); }

    // --- tree
    std::shared_ptr<View> superview() const { return superview_.lock(); }
    const std::vector<std::shared_ptr<View>>& subviews() const;
    void addSubview(const std::shared_ptr<View>& v);
    void insertSubview(const std::shared_ptr<View>& v, size_t index);
    void insertSubviewBelow(const std::shared_ptr<View>& v, const std::shared_ptr<View>& sibling);
    void insertSubviewAbove(const std::shared_ptr<View>& v, const std::shared_ptr<View>& sibling);
    void removeFromSuperview();
    void bringSubviewToFront(const std::shared_ptr<View>& v);
    void sendSubviewToBack(const std::shared_ptr<View>& v);
    void exchangeSubviews(size_t a, size_t b);
    bool isDescendantOf(const View* v) const;
    // The window at the root of this view's tree, if any.
    std::shared_ptr<Window> window() const;
    // Hidden here or in an ancestor, or fully transparent.
    bool isEffectivelyHidden() const;

    virtual void didAddSubview(View*) {}
    virtual void willRemoveSubview(View*) {}
    virtual void willMoveToSuperview(View*) {}
    virtual void didMoveToSuperview() {}
    virtual void willMoveToWindow(Window*) {}
    virtual void didMoveToWindow() {}

    // --- layout and drawing
    virtual void layoutSubviews() {}
    void setNeedsLayout();
    bool needsLayout() const { return needsLayout_; }
    void layoutIfNeeded();
    virtual void drawRect(const Rect& rect);
    void setNeedsDisplay();
    bool needsDisplay() const { return needsDisplay_; }
    void displayIfNeeded();
    // What the last display of this view drew, and how often it was drawn.
    const GraphicsContext& lastDrawing() const { return drawing_; }
    int displayCount() const { return displayCount_; }
    virtual Size sizeThatFits(Size size) const;
    void sizeToFit();

    // --- events
    bool isUserInteractionEnabled() const { return interaction_; }
    void setUserInteractionEnabled(bool e) { interaction_ = e; }
    bool isMultipleTouchEnabled() const { return multiTouch_; }
    void setMultipleTouchEnabled(bool e) { multiTouch_ = e; }
    bool isExclusiveTouch() const { return exclusiveTouch_; }
    void setExclusiveTouch(bool e) { exclusiveTouch_ = e; }
    // Whether this view takes part in hit testing at all (interaction on,
    // visible, alpha at least 0.01; controls also need to be enabled).
    virtual bool acceptsTouches() const;
    // `point` is in this view's coordinates.
    virtual std::shared_ptr<View> hitTest(Point point);
    virtual bool pointInside(Point point) const;

    void addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& g);
    void removeGestureRecognizer(const std::shared_ptr<GestureRecognizer>& g);
    const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return recognizers_; }

    Responder* nextResponder() const override;
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    bool isFirstResponder() const override;
    // Resigns the first responder when it is this view or one inside it.
    bool endEditing(bool force);

    // The controller whose root view this is (set by ViewController).
    ViewController* viewController() const { return controller_; }
    void setViewController(ViewController* c) { controller_ = c; }

    // Called for every view of a tree whose frame size changed, as the
    // phone's autoresizing would; the default does nothing (masks are stored only).
    virtual void boundsSizeChanged(Size) {}

protected:
    // Views that come with subviews of their own add them here: a constructor
    // cannot (the view is not yet held by a shared pointer). Runs once, the
    // first time the subviews are asked for or the view is added somewhere.
    virtual void prepareSubviews() {}
    void ensurePrepared() const;

    // Draws the background, border and corner of the layer into the recording.
    void drawLayer(GraphicsContext& ctx);

private:
    void setSuperview(View* parent);
    void notifyWindowChange(Window* oldWindow, Window* newWindow);
    void insertAt(const std::shared_ptr<View>& v, size_t index);

    Rect bounds_;
    Point center_;
    AffineTransform transform_;
    double alpha_ = 1;
    bool hidden_ = false;
    std::optional<Color> background_;
    bool opaque_ = true;
    bool clips_ = false;
    ContentMode contentMode_ = ContentMode::ScaleToFill;
    Layer layer_;
    unsigned autoresizing_ = AutoresizingNone;
    bool autoresizesSubviews_ = true;
    int tag_ = 0;
    std::string accessibilityLabel_;
    std::weak_ptr<View> superview_;
    std::vector<std::shared_ptr<View>> subviews_;
    bool needsLayout_ = true;
    bool needsDisplay_ = true;
    GraphicsContext drawing_;
    int displayCount_ = 0;
    bool interaction_ = true;
    bool multiTouch_ = false;
    bool exclusiveTouch_ = false;
    std::vector<std::shared_ptr<GestureRecognizer>> recognizers_;
    ViewController* controller_ = nullptr;
    mutable bool prepared_ = false;
};

// Walks the tree below `root` (root first, depth-first, in subview order).
void forEachView(const std::shared_ptr<View>& root, const std::function<void(const std::shared_ptr<View>&)>& fn);

}  // namespace platform
