#pragma once
// The screen outline: a window's current screen as indented text, the same
// for tests and for a person at the terminal.
//
//   screen "附近"
//   nav: @1 <"返回"> "Title" @2 ["发布"]
//   "A label"
//   @3 button "登录" image=btn_1.png
//   @4 field "abc|" placeholder="Name"
//   table
//     @5 row 0.0
//       "Shop name"
//   busy
//   alert "Title" "Message" @6 "确定"
//
// A screen is named by its title (by its class when it has none). Texts are
// in double quotes with quotes, backslashes and control characters escaped
// (see quotedText), so server text never reaches a terminal raw.
//
// A label lists what it carries below it (a rich-text label's links, as
// buttons). Only what the picture shows is listed: not hidden, not
// transparent, inside the window and its clipping scroll views, and not
// wholly under what is drawn over it (a dialog, an overlay, a bar), as
// hidingView tells; a view partly shown is listed. Everything the driver can
// act on carries a number @n, in the order of the outline, when a finger
// reaches its middle (middleInWindow, then what the window's hit test finds
// there).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/text.h"  // quotedText, escapedControls
#include "platform/ui/geometry.h"

namespace platform {

class View;
class Window;
class ViewController;

// One line of the outline and the view it stands for.
struct OutlineElement {
    std::shared_ptr<View> view;
    std::string line;  // as written, without its indent
};

struct Outline {
    std::string text;
    // numbered[n - 1] is the element shown as @n.
    std::vector<std::shared_ptr<View>> numbered;
    // Every line but the screen's name and the keyboard's, in order.
    std::vector<OutlineElement> elements;
};

Outline describeWindow(const std::shared_ptr<Window>& window);

// A text as the outline writes it: quotedText (platform/foundation/text.h).

// What a person reads on an element, as the outline prints it: a button's
// title (else the texts on it, else its accessibility label); a label's,
// field's or text view's text; for other elements the accessibility label,
// else the texts and picture names inside them. Empty when nothing names it.
std::string elementText(const View& view);

// The screen the user is looking at: through modal presentations, navigation
// stacks and the shown child of other containers, the innermost view
// controller shown.
std::shared_ptr<ViewController> visibleViewController(const std::shared_ptr<Window>& window);

// The part of `view` that shows on its window, in window coordinates (empty
// when none does).
Rect visibleRectInWindow(const View& view);

// The middle of `view` in window coordinates, where a finger touches it;
// nothing when the middle does not show (the screen's edge or what clips the
// view cuts it off).
std::optional<Point> middleInWindow(const View& view);

// Those of `views` (in `window`) that something of shows in the picture, in
// their order: the rule the outline lists elements by (visibleRectInWindow,
// then not wholly under what is drawn over it, as hidingView tells), so the
// driver acts on what the outline shows and on nothing it leaves out. One
// reading of the window serves them all. Main thread only.
std::vector<std::shared_ptr<View>> shownViews(const std::shared_ptr<Window>& window,
                                              const std::vector<std::shared_ptr<View>>& views);

// The view drawn over `view` that hides the last of its visible part, or
// nullptr while some of it shows. Covering is read from the frames in window
// coordinates and what each view's last display drew: a fill or a picture
// drawn opaque at full opacity (a picture by its opaque middle); a panel's
// dimming, texts and see-through views hide nothing. A text's visible part is
// what it drew (its lines), wherever its frame reaches. Main thread only.
std::shared_ptr<View> hidingView(const View& view);
// hidingView for each element of `outline`, a description of `window`, in
// its order: one reading of the window serves them all.
std::vector<std::shared_ptr<View>> hidingViews(const std::shared_ptr<Window>& window, const Outline& outline);

}  // namespace platform
