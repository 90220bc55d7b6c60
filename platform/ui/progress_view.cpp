/*
 * Draws a grey track and a blue part over it whose width is the stored progress times the track's
 * width; each new value asks for a redraw.
 */
#include "platform/ui/progress_view.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/graphics_context.h"

namespace platform {

ProgressView::ProgressView(const Rect& frame) : View(frame) {
    setUserInteractionEnabled(false);
    setBackgroundColor(std::nullopt);
}

void ProgressView::setProgress(double progress) {
    // NaN is tested first because clamp's comparisons would let it through.
    progress_ = std::isnan(progress) ? 0 : std::clamp(progress, 0.0, 1.0);
    setNeedsDisplay();
}

void ProgressView::drawRect(const Rect&) {
    auto* ctx = currentGraphicsContext();
    if (!ctx) return;
    const Rect b = bounds();
    // In a view 20 high the bar is 9 high and starts 5.5 down.
    const double h = std::min(b.size.height, 9.0);
    const Rect track{b.origin.x, b.origin.y + (b.size.height - h) / 2, b.size.width, h};
    ctx->setFillColor(Color::gray());
    ctx->fillRect(track);
    ctx->setFillColor(Color{0.2, 0.45, 0.9, 1});
    ctx->fillRect({track.origin, {track.size.width * progress_, h}});
}

}  // namespace platform
