#pragma once
// The snapshot: the view tree of a window drawn into pixels, as a person
// would see the phone's screen, and written as a PNG.
//
// Every visible view is drawn in tree order from what its last display
// recorded (backgrounds, borders, images, text, lines), moved by its place in
// the window, clipped by the ancestors that clip to their bounds and faded by
// its own and its ancestors' alpha. Stretchable images are stretched in their
// middle only. Alerts and sheets dim the window below them. Text is drawn
// anti-aliased with the glyphs of the font the metric measures with
// (glyph_face.h), at the view's font size and scale. Without that font, and
// for characters it lacks, a small built-in pixel font stands in: legible
// for Latin letters, digits and punctuation, every other character a box
// with a pattern of its own. Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/image.h"

namespace platform {

class View;
class Window;

// The tree below `root` (a window, or any view: then its own bounds) at
// `scale` pixels a point, on opaque white.
std::shared_ptr<Image> renderSnapshot(const std::shared_ptr<View>& root, double scale = 1);
// An element the outline lists as visible of which the snapshot shows
// nothing, or shows in a way the outline does not tell:
// - blank: its visible part is one colour, the colour it has with the element
//   (and the views inside it) left out, also in the picture drawn only as far
//   as the element; when the edge of what clips it cuts it, drawn by itself
//   it draws nothing anywhere;
// - hidden: its visible part is one colour, the one it has without it, but
//   it shows in the picture drawn only as far as the element: a view drawn
//   after it that shows nothing there (a blank list, an empty panel) hides
//   it wholly (a list's content is left alone: a view over the list, its
//   live filter's results, covers it as a whole);
// - seen through: a finger reaches it and it takes the taps for other
//   elements lying under it, yet the snapshot without it is the same there
//   (a clear layer over a screen);
// - cut: a control whose part past the screen's edge is cut off (outside a
//   list, whose rows scroll into view);
// - detached: it is listed among the subviews of a view it does not know as
//   its superview, so nothing draws it in place.
struct UndrawnElement {
    enum class Why { Blank, Hidden, SeenThrough, Cut, Detached };
    std::shared_ptr<View> view;
    std::string line;  // the element's outline line
    Rect frame;        // its visible part, in the window
    Why why = Why::Blank;
    // Its superviews do not lead to the window.
    bool detached() const { return why == Why::Detached; }
};
// The elements of the window's outline that its snapshot at `scale` leaves
// blank, in the outline's order; empty when the snapshot draws them all.
std::vector<UndrawnElement> undrawnElements(const std::shared_ptr<Window>& window, double scale = 1);
// renderSnapshot written as a PNG file (a regular file replaced whole:
// written aside, then renamed). What is there and is no regular file (a FIFO,
// a symbolic link, a device, a folder) is left as it is and refused. False
// with `error` set, one line naming the file and why, when it cannot be written.
bool writeSnapshot(const std::shared_ptr<View>& root, const std::string& path, std::string* error = nullptr,
                   double scale = 1);

}  // namespace platform
