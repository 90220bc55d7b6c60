#pragma once
// The first-run help over a screen, as every screen that has one makes it: a
// layer over the whole window that takes every tap (its label "帮助"; the
// screen adds the action that takes the help away) and the help's drawings
// over it, which let taps through to the layer. The layer is a translucent
// dark one where the screen dims what lies under its drawings; while a
// drawing is missing from the bundle the layer is dark whatever the screen
// asks and shows the help's text, so the help that takes the taps is seen.
// Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/button.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image_view.h"
#include "platform/ui/view.h"

struct HelpOverlay {
    struct Drawing {
        std::string name;  // the picture's name in the bundle
        platform::Rect frame;
    };

    static constexpr const char* kText = "帮助";

    // The layer in `bounds` (the window's) and the drawings, not yet shown.
    static HelpOverlay make(const platform::Rect& bounds, const std::vector<Drawing>& drawings, bool dimmed);

    // The layer, then the drawings over it, on `window`.
    void showOn(platform::View& window) const;
    // Off the window.
    void remove() const;

    std::shared_ptr<platform::Button> layer;
    std::vector<std::shared_ptr<platform::ImageView>> drawings;
};
