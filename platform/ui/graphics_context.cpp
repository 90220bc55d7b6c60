/*
 * Records each drawing call as a DrawOp with the transform and colour of that moment, so later
 * state changes leave earlier operations as they were. The current context is a per-thread pointer
 * that CurrentContextScope sets and puts back.
 */
#include "platform/ui/graphics_context.h"

namespace platform {

namespace {
thread_local GraphicsContext* tCurrent = nullptr;
}

void GraphicsContext::fillRect(const Rect& r) {
    DrawOp op{DrawOp::Kind::FillRect, state_.ctm.apply(r), state_.fill, {}, {}, nullptr, {}, {}};
    ops_.push_back(op);
}

void GraphicsContext::strokeRect(const Rect& r) {
    ops_.push_back({DrawOp::Kind::StrokeRect, state_.ctm.apply(r), state_.stroke, {}, {}, nullptr, {}, {}});
}

void GraphicsContext::drawLine(Point from, Point to) {
    ops_.push_back(
        {DrawOp::Kind::Line, {}, state_.stroke, {}, {}, nullptr, state_.ctm.apply(from), state_.ctm.apply(to)});
}

void GraphicsContext::drawText(const std::string& text, const Rect& r, const Font& font) {
    ops_.push_back({DrawOp::Kind::Text, state_.ctm.apply(r), state_.fill, text, font, nullptr, {}, {}});
}

void GraphicsContext::drawImage(const std::shared_ptr<const Image>& image, const Rect& r) {
    ops_.push_back({DrawOp::Kind::Image, state_.ctm.apply(r), {}, {}, {}, image, {}, {}});
}

void GraphicsContext::restoreState() {
    // A restore without a matching save leaves the state unchanged.
    if (stack_.empty()) return;
    state_ = stack_.back();
    stack_.pop_back();
}

GraphicsContext* currentGraphicsContext() { return tCurrent; }

// Scopes must end in reverse order of their creation, on the same thread, for the saved pointer to
// be right.
CurrentContextScope::CurrentContextScope(GraphicsContext* ctx) : previous_(tCurrent) { tCurrent = ctx; }
CurrentContextScope::~CurrentContextScope() { tCurrent = previous_; }

}  // namespace platform
