#pragma once
// Layers: the drawing tree below a view, for views that manage layers of
// their own (the camera preview and what is drawn over it). A layer has a
// bounds rectangle, a position (where its bounds' centre sits in its
// superlayer), a transform about that centre, an opacity, a border and
// sublayers. Nothing is composited.
//
// Animations are kept by key and play on the clock seam: presentation()
// gives the values on screen now, the model values with the running
// animations applied; an animation that does not fill forwards stops
// counting when it ends, and one removed on completion leaves the layer once
// its time is up. Changes of the model made inside a transaction are
// recorded with the transaction's duration (or as not animated when its
// actions are disabled).
//
// Main thread only.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/clock.h"
#include "platform/ui/color.h"
#include "platform/ui/geometry.h"

namespace platform {

// One property animated from a value to another. Rectangles animate
// "bounds", points "position", numbers "opacity".
struct LayerAnimation {
    std::string keyPath;
    Rect fromRect, toRect;
    Point fromPoint, toPoint;
    double fromValue = 0, toValue = 0;
    double beginTime = 0;  // seconds after the group starts
    double duration = 0;
    bool fillsForwards = false;
    bool removedOnCompletion = true;
    std::string timing = "linear";
};

struct LayerAnimationGroup {
    std::vector<LayerAnimation> animations;
    double duration = 0;
    bool fillsForwards = false;
    bool removedOnCompletion = true;
    TimePoint started;
};

struct LayerValues {
    Rect bounds;
    Point position;
    double opacity = 1;
};

class RenderLayer : public std::enable_shared_from_this<RenderLayer> {
public:
    virtual ~RenderLayer();
    virtual std::string className() const { return "RenderLayer"; }

    const Rect& bounds() const { return bounds_; }
    void setBounds(const Rect& b);
    Point position() const { return position_; }
    void setPosition(Point p);
    const AffineTransform& transform() const { return transform_; }
    void setTransform(const AffineTransform& t);
    // The bounds placed at the position; defined for untransformed layers.
    Rect frame() const;
    void setFrame(const Rect& f);
    double opacity() const { return opacity_; }
    void setOpacity(double o);
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double w) { borderWidth_ = w; }
    const Color& borderColor() const { return borderColor_; }
    void setBorderColor(const Color& c) { borderColor_ = c; }
    const std::optional<Color>& backgroundColor() const { return background_; }
    void setBackgroundColor(std::optional<Color> c) { background_ = std::move(c); }
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double r) { cornerRadius_ = r; }

    const std::vector<std::shared_ptr<RenderLayer>>& sublayers() const { return sublayers_; }
    void addSublayer(const std::shared_ptr<RenderLayer>& layer);
    void removeFromSuperlayer();
    std::shared_ptr<RenderLayer> superlayer() const { return superlayer_.lock(); }

    // Replaces the group under the key; it starts now.
    void addAnimation(LayerAnimationGroup group, const std::string& key);
    void removeAnimation(const std::string& key);
    void removeAllAnimations();
    // Running groups (those whose time is up and that are removed on
    // completion are dropped first).
    std::vector<std::string> animationKeys();
    const LayerAnimationGroup* animationForKey(const std::string& key);
    LayerValues presentation();

private:
    void dropFinished();

    Rect bounds_;
    Point position_;
    AffineTransform transform_;
    double opacity_ = 1;
    double borderWidth_ = 0;
    Color borderColor_ = Color::black();
    std::optional<Color> background_;
    double cornerRadius_ = 0;
    std::vector<std::shared_ptr<RenderLayer>> sublayers_;
    std::weak_ptr<RenderLayer> superlayer_;
    std::map<std::string, LayerAnimationGroup> animations_;
};

// The implicit transaction of layer changes.
struct LayerTransactionRecord {
    double duration = 0;
    bool actionsDisabled = false;
    std::string timing;
    int changes = 0;  // model changes made inside it
};

class LayerTransaction {
public:
    static void begin();
    static void commit();
    static void setAnimationDuration(double seconds);
    static void setDisableActions(bool disabled);
    static void setTimingFunction(std::string timing);
    // Committed outermost transactions, oldest first.
    static const std::vector<LayerTransactionRecord>& log();
    static void clearLog();
    static void noteChange();
};

}  // namespace platform
