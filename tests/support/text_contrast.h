#pragma once

// How legible a label is where it stands: the contrast of its text colour
// (with its alpha and its ancestors' fading) against what the snapshot draws
// under it. The label is left out of one snapshot of `root`, and the median
// colour under its text lines stands for its background, so a stray line or
// icon under one corner does not decide. Text wants 3:1 at least.

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "platform/ui/color.h"
#include "platform/ui/label.h"
#include "platform/ui/snapshot.h"
#include "platform/ui/view.h"

namespace testsupport {

inline double labelContrast(const std::shared_ptr<platform::View>& root, platform::Label& label) {
    const bool wasHidden = label.isHidden();
    label.setHidden(true);
    const std::shared_ptr<platform::Image> under = platform::renderSnapshot(root, 1);
    label.setHidden(wasHidden);
    if (!under) return 0;
    const platform::Rect r = label.convertRectToView(label.bounds(), root.get());
    std::vector<platform::Color> seen;
    const auto& px = under->pixels();
    for (int y = std::max(0, static_cast<int>(r.minY()));
         y < std::min(under->pixelHeight(), static_cast<int>(r.maxY())); ++y)
        for (int x = std::max(0, static_cast<int>(r.minX()));
             x < std::min(under->pixelWidth(), static_cast<int>(r.maxX())); ++x) {
            const std::size_t k = (static_cast<std::size_t>(y) * under->pixelWidth() + x) * 4;
            seen.push_back(platform::Color::rgba(px[k] / 255.0, px[k + 1] / 255.0, px[k + 2] / 255.0));
        }
    if (seen.empty()) return 0;
    auto darker = [](const platform::Color& a, const platform::Color& b) {
        return platform::relativeLuminance(a) < platform::relativeLuminance(b);
    };
    std::nth_element(seen.begin(), seen.begin() + static_cast<long>(seen.size() / 2), seen.end(), darker);
    const platform::Color background = seen[seen.size() / 2];
    double alpha = label.textColor().a;
    for (const platform::View* v = &label; v != nullptr && v != root.get(); v = v->superview().get())
        alpha *= v->alpha();
    const platform::Color text = platform::compositeOver(label.textColor().withAlpha(alpha), background);
    return platform::contrastRatio(text, background);
}

}  // namespace testsupport
