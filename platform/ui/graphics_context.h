#pragma once
// The recording graphics context: drawRect implementations draw into it and
// tests read back what was drawn. Nothing is rasterised.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/color.h"
#include "platform/ui/font.h"
#include "platform/ui/geometry.h"

namespace platform {

class Image;

struct DrawOp {
    enum class Kind { FillRect, StrokeRect, Text, Image, Line };
    Kind kind;
    Rect rect;  // in the context's coordinates after its transform
    Color color;
    std::string text;                    // Text
    Font font;                           // Text
    std::shared_ptr<const Image> image;  // Image
    Point from, to;                      // Line
};

class GraphicsContext {
public:
    void setFillColor(Color c) { state_.fill = c; }
    void setStrokeColor(Color c) { state_.stroke = c; }
    void fillRect(const Rect& r);
    void strokeRect(const Rect& r);
    void drawLine(Point from, Point to);
    void drawText(const std::string& text, const Rect& r, const Font& font);
    void drawImage(const std::shared_ptr<const Image>& image, const Rect& r);

    void saveState() { stack_.push_back(state_); }
    void restoreState();
    void translate(double x, double y) { state_.ctm = AffineTransform::translation(x, y).concat(state_.ctm); }
    void scale(double sx, double sy) { state_.ctm = AffineTransform::scale(sx, sy).concat(state_.ctm); }
    void rotate(double angle) { state_.ctm = AffineTransform::rotation(angle).concat(state_.ctm); }
    const AffineTransform& transform() const { return state_.ctm; }

    const std::vector<DrawOp>& operations() const { return ops_; }
    void clear() { ops_.clear(); }

private:
    struct State {
        Color fill = Color::black();
        Color stroke = Color::black();
        AffineTransform ctm;
    };
    State state_;
    std::vector<State> stack_;
    std::vector<DrawOp> ops_;
};

// The context drawRect draws into; nullptr outside a display pass.
GraphicsContext* currentGraphicsContext();

// Makes `ctx` current for the life of the guard, restoring the previous one after.
class CurrentContextScope {
public:
    explicit CurrentContextScope(GraphicsContext* ctx);
    ~CurrentContextScope();
    CurrentContextScope(const CurrentContextScope&) = delete;
    CurrentContextScope& operator=(const CurrentContextScope&) = delete;

private:
    GraphicsContext* previous_;
};

}  // namespace platform
