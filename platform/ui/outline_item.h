#pragma once
// How the screen outline lists a view that is an element of its own without
// being one of the platform's controls (a map, a pin on it). The library
// that makes such views registers a describer; the outline asks every
// describer in turn and takes the first answer. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class View;

struct OutlineItem {
    // The element's line.
    std::string text;
    // A finger acts on it: it then carries a number.
    bool actionable = false;
    // The views listed below it, in place of its subviews when given.
    std::optional<std::vector<std::shared_ptr<View>>> children;
    // What it shows is still on its way (a map's tiles): the outline says
    // "busy" below its line, and `wait while busy` waits for it.
    bool busy = false;
};

using OutlineDescriber = std::function<std::optional<OutlineItem>(const View&)>;

void addOutlineDescriber(OutlineDescriber describer);
// The first describer's answer, or nothing (the outline's own rules apply).
std::optional<OutlineItem> outlineItemFor(const View& view);

}  // namespace platform
