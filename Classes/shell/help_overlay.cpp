/*
 * Builds the help as plain views and leaves the tap action to the caller. make only creates the
 * views, while showOn and remove put them on the window and take them off, with the shared
 * pointers keeping them alive in between.
 */
#include "Classes/shell/help_overlay.h"

#include "platform/ui/color.h"
#include "platform/ui/image.h"

HelpOverlay HelpOverlay::make(const platform::Rect& bounds, const std::vector<Drawing>& drawings, bool dimmed) {
    HelpOverlay help;
    bool missing = false;
    for (const Drawing& d : drawings) {
        auto picture = platform::Image::named(d.name);
        if (!picture) {
            // A missing picture gets no view, and a single one is enough to darken and title the
            // layer even when dimmed is false.
            missing = true;
            continue;
        }
        auto view = std::make_shared<platform::ImageView>(picture);
        view->setFrame(d.frame);
        view->setUserInteractionEnabled(false);
        help.drawings.push_back(view);
    }
    help.layer = platform::Button::create(platform::Button::Type::Custom, bounds);
    help.layer->setAccessibilityLabel(kText);
    // The dark is the layer's colour, not its alpha: the text on it stays white.
    help.layer->setBackgroundColor(dimmed || missing ? platform::Color::rgba(0, 0, 0, 0.5) : platform::Color::clear());
    if (missing) {
        help.layer->setTitle(kText);
        help.layer->setTitleColor(platform::Color::white());
    }
    return help;
}

void HelpOverlay::showOn(platform::View& window) const {
    // A default-constructed HelpOverlay has no layer, so nothing is shown.
    if (!layer) return;
    window.addSubview(layer);
    for (const auto& d : drawings) window.addSubview(d);
}

void HelpOverlay::remove() const {
    if (layer) layer->removeFromSuperview();
    for (const auto& d : drawings) d->removeFromSuperview();
}
