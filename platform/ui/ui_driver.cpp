#include "platform/ui/ui_driver.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "platform/foundation/byte_coding.h"
#include "platform/foundation/device.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/text.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/application.h"
#include "platform/ui/button.h"
#include "platform/ui/finger.h"
#include "platform/ui/gesture_recognizer.h"
#include "platform/ui/image_view.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/snapshot.h"
#include "platform/ui/label.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/outline_item.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/web_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/text_view.h"
#include "platform/ui/ui_passes.h"
#include "platform/ui/window.h"

namespace platform {

// The longest `wait SECONDS`: help says it, and the action holds to it.
#define CORVANE_MAX_WAIT_SECONDS 3600
#define CORVANE_TEXT_OF(x) CORVANE_TEXT_OF_(x)
#define CORVANE_TEXT_OF_(x) #x

namespace {

constexpr int kMaxWaitSeconds = CORVANE_MAX_WAIT_SECONDS;

Point middle(const Rect& r) { return {r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2}; }

// Splits UTF-8 text into characters (invalid bytes become U+FFFD on their own).
std::vector<std::string> characters(const std::string& s) {
    std::vector<std::string> out;
    std::string clean = sanitizeUtf8(s);
    for (size_t i = 0; i < clean.size();) {
        unsigned char b = static_cast<unsigned char>(clean[i]);
        size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : 4;
        out.push_back(clean.substr(i, len));
        i += len;
    }
    return out;
}

// What a person typed, quoted in an error: at most a line's worth of it (cut
// between characters, never inside one), then how much more there was, so a
// pasted page never floods the terminal.
std::string typedText(const std::string& typed) {
    constexpr std::size_t kCharacters = 60, kBytes = 160;
    const std::vector<std::string> all = characters(typed);
    std::string shown;
    std::size_t n = 0;
    for (; n < all.size() && n < kCharacters; ++n) {
        if (quotedText(shown + all[n]).size() > kBytes) break;
        shown += all[n];
    }
    std::string out = quotedText(shown);
    if (n == all.size()) return out;
    // Thousands grouped, as a person reads a large count.
    std::string count = std::to_string(all.size() - n);
    for (std::size_t at = count.size(); at > 3; at -= 3) count.insert(at - 3, ",");
    return out + "\u2026 (and " + count + " more characters)";
}

// A view as a person names it: its kind and its text.
std::string described(const View& v) {
    if (auto p = dynamic_cast<const ModalPanel*>(&v)) {
        std::string s = p->kind() == ModalPanel::Kind::Alert ? "the alert" : "the sheet";
        return p->title().empty() ? s : s + " " + quotedText(p->title());
    }
    const std::string text = elementText(v);
    return "the " + v.className() + (text.empty() ? "" : " " + quotedText(text));
}

// Whether a drag by `translation` from the middle of `sv` moves anything: the
// window hands a drag from the view under the finger to the innermost
// scroll view that moves along it, up to the lists that hold it.
bool followsDrag(const std::shared_ptr<Window>& window, const std::shared_ptr<ScrollView>& sv, Point translation) {
    const Rect r = visibleRectInWindow(*sv);
    std::shared_ptr<View> under = window && !r.isEmpty() ? window->hitTest(middle(r)) : nullptr;
    if (!under || !under->isDescendantOf(sv.get())) under = sv;
    for (auto cur = under; cur; cur = cur->superview()) {
        auto s = std::dynamic_pointer_cast<ScrollView>(cur);
        if (s && s->isScrollEnabled() &&
            ((translation.x != 0 && s->canScrollHorizontally()) || (translation.y != 0 && s->canScrollVertically())))
            return true;
    }
    return false;
}

}  // namespace

std::string ViewQuery::describe() const {
    switch (kind) {
        case Kind::Text: return "text " + typedText(text);
        case Kind::Title: return "title " + typedText(text);
        case Kind::Placeholder: return "placeholder " + typedText(text);
        case Kind::Tag: return "tag " + std::to_string(tag);
        case Kind::ClassName: return "class " + text;
        case Kind::AccessibilityLabel: return "accessibility label " + typedText(text);
        case Kind::Busy: return "a busy indicator";
    }
    return {};
}

bool ViewQuery::matches(const View& v) const {
    switch (kind) {
        case Kind::Text: {
            if (text.empty()) return false;
            // Every text the outline prints for an element a person can act
            // on names it: a button by what it reads, a control or a
            // tappable view by its label or the texts on it. A text inside
            // such an element also matches, and findAll keeps the element.
            // An empty field shows its placeholder, and the outline prints it.
            if (auto f = dynamic_cast<const TextField*>(&v))
                return f->text() == text || (f->text().empty() && f->placeholder() == text);
            if (dynamic_cast<const Label*>(&v) || dynamic_cast<const Button*>(&v) || dynamic_cast<const TextView*>(&v))
                return elementText(v) == text;
            bool tappable = dynamic_cast<const Control*>(&v) != nullptr;
            for (auto& g : v.gestureRecognizers())
                if (g->isEnabled()) tappable = true;
            return tappable && v.isUserInteractionEnabled() && elementText(v) == text;
        }
        case Kind::Title:
            if (auto b = dynamic_cast<const Button*>(&v)) return b->currentTitle() == text;
            return false;
        case Kind::Placeholder:
            if (auto f = dynamic_cast<const TextField*>(&v)) return f->placeholder() == text;
            return false;
        case Kind::Tag: return v.tag() == tag;
        case Kind::ClassName: return v.className() == text;
        case Kind::AccessibilityLabel: return v.accessibilityLabel() == text;
        case Kind::Busy: {
            // A load under way: a spinning indicator, a page still loading,
            // an element whose outline says busy (a map awaiting its tiles).
            if (auto a = dynamic_cast<const ActivityIndicatorView*>(&v)) return a->isAnimating();
            if (auto web = dynamic_cast<const WebView*>(&v)) return web->isLoading();
            auto item = outlineItemFor(v);
            return item && item->busy;
        }
    }
    return false;
}

UIDriver::UIDriver(std::shared_ptr<Window> window) : window_(std::move(window)) {
    onFailure_ = [](const std::string& m) { std::fprintf(stderr, "%s\n", m.c_str()); };
}

std::shared_ptr<Window> UIDriver::window() const { return window_ ? window_ : Application::shared().keyWindow(); }

bool UIDriver::fail(const std::string& message) {
    lastFailure_ = message + "\nscreen:\n" + describeWindow(window()).text;
    if (onFailure_) onFailure_(lastFailure_);
    return false;
}

std::string UIDriver::describe() {
    settle();
    last_ = describeWindow(window());
    return last_.text;
}

std::shared_ptr<View> UIDriver::numbered(int n) {
    if (n < 1 || static_cast<size_t>(n) > last_.numbered.size()) return nullptr;
    return last_.numbered[static_cast<size_t>(n - 1)];
}

std::vector<std::shared_ptr<View>> UIDriver::findAll(const ViewQuery& q) {
    settle();
    std::vector<std::shared_ptr<View>> out;
    auto w = window();
    if (!w) return out;
    forEachView(w, [&](const std::shared_ptr<View>& v) {
        if (q.matches(*v)) out.push_back(v);
    });
    // Visible as the outline has it: a row under the list drawn over it is
    // not there to a person, nor to a tap by its text.
    out = shownViews(w, out);
    // A text on a button names the button: one element, not two.
    std::vector<std::shared_ptr<View>> outer;
    for (auto& v : out) {
        bool inside = false;
        for (auto& other : out)
            if (other != v && v->isDescendantOf(other.get())) inside = true;
        if (!inside) outer.push_back(v);
    }
    return outer;
}

std::shared_ptr<View> UIDriver::find(const ViewQuery& q) {
    auto all = findAll(q);
    if (all.size() == 1) return all.front();
    fail(all.empty() ? "no visible view with " + q.describe()
                     : std::to_string(all.size()) + " visible views with " + q.describe());
    return nullptr;
}

bool UIDriver::tapAt(Point p) {
    auto w = window();
    if (!w) return fail("no window to tap");
    w->beginTouch(p);
    w->endTouch(p);
    settle();
    return true;
}

bool UIDriver::tap(const std::shared_ptr<View>& v) {
    if (!v) return false;
    settle();
    Rect r = visibleRectInWindow(*v);
    if (r.isEmpty()) return fail("the " + v->className() + " to tap is not visible");
    auto w = window();
    if (w && w->isKeyWindow() && Keyboard::shared().isVisible()) {
        // Only the part above the keyboard can be touched.
        r = r.intersection({0, 0, w->bounds().size.width, Keyboard::shownFrame().minY()});
        if (r.isEmpty()) return fail("the " + v->className() + " to tap is under the keyboard");
    }
    // A finger goes to the middle, as the outline's numbers promise; an
    // element whose middle is cut off is touched on the part that shows.
    const std::optional<Point> centre = middleInWindow(*v);
    const Point at = centre && r.contains(*centre) ? *centre : middle(r);
    // A finger lands on what is on top: a view covered by another (a help
    // overlay, a sheet) is refused, as a person sees that it is hidden.
    if (w) {
        auto hit = w->hitTest(at);
        if (hit && !hit->isDescendantOf(v.get()) && !v->isDescendantOf(hit.get())) {
            auto cover = hit;
            while (auto up = cover->superview()) {
                if (v->isDescendantOf(up.get())) break;
                cover = up;
            }
            return fail("cannot tap " + described(*v) + ": " + described(*cover) + " covers it");
        }
    }
    return tapAt(at);
}

bool UIDriver::tap(const ViewQuery& q) {
    auto v = find(q);
    return v && tap(v);
}

bool UIDriver::tapNumber(int n) {
    auto v = numbered(n);
    if (!v) return fail("no element @" + std::to_string(n) + " in the last outline");
    return inReach(n, *v) && tap(v);
}

bool UIDriver::inReach(int n, const View& v) {
    // The number was given while the middle showed; the screen may have moved since.
    settle();
    if (middleInWindow(v)) return true;
    return fail("cannot reach @" + std::to_string(n) + ": the middle of " + described(v) +
                " no longer shows (show, then take its new number)");
}

bool UIDriver::longPress(const std::shared_ptr<View>& v, double seconds) {
    if (!v) return false;
    settle();
    Rect r = visibleRectInWindow(*v);
    if (r.isEmpty()) return fail("the " + v->className() + " to press is not visible");
    auto w = window();
    Point p = middle(r);
    w->beginTouch(p);
    w->holdTouch(seconds);
    // The finger is held on the clock too, so timers of the screen see the time pass.
    RunLoop::main().runFor(fromSeconds(seconds));
    w->endTouch(p);
    settle();
    return true;
}

bool UIDriver::longPress(const ViewQuery& q, double seconds) {
    auto v = find(q);
    return v && longPress(v, seconds);
}

bool UIDriver::pinch(const std::shared_ptr<View>& v, double scale) {
    if (!v) return false;
    settle();
    Rect r = visibleRectInWindow(*v);
    if (r.isEmpty()) return fail("the " + v->className() + " to pinch is not visible");
    auto w = window();
    auto hit = w->hitTest(middle(r));
    // Two fingers land on the view under them, as on the phone; the pinch
    // that takes over cancels their touches there.
    std::vector<Touch> fingers;
    if (hit) {
        for (double dx : {-20.0, 20.0}) {
            Touch t;
            t.windowLocation = t.previousWindowLocation = {middle(r).x + dx, middle(r).y};
            t.view = hit;
            t.window = w;
            fingers.push_back(t);
        }
        hit->touchesBegan(fingers);
        for (auto& t : fingers) t.phase = TouchPhase::Cancelled;
        hit->touchesCancelled(fingers);
    }
    for (auto cur = hit; cur; cur = cur->superview()) {
        for (auto& g : cur->gestureRecognizers()) {
            auto p = std::dynamic_pointer_cast<PinchGestureRecognizer>(g);
            if (!p || !p->isEnabled()) continue;
            p->setScale(1);
            p->fire(GestureRecognizer::State::Began, middle(r));
            p->setScale(scale);
            p->fire(GestureRecognizer::State::Changed, middle(r));
            p->fire(GestureRecognizer::State::Ended, middle(r));
            settle();
            return true;
        }
        if (auto sv = std::dynamic_pointer_cast<ScrollView>(cur);
            sv && sv->delegate() && sv->delegate()->viewForZoomingInScrollView(*sv)) {
            sv->pinchTo(sv->zoomScale() * scale);
            settle();
            return true;
        }
    }
    return fail("nothing under the " + v->className() + " takes a pinch");
}

bool UIDriver::type(const std::string& text) {
    auto w = window();
    auto fr = w ? w->firstResponder() : nullptr;
    auto field = std::dynamic_pointer_cast<TextField>(fr);
    auto view = std::dynamic_pointer_cast<TextView>(fr);
    if (!field && !view) return fail("nothing is being edited: tap a text input first");
    for (auto& c : characters(text)) {
        if (c == "\n") {
            if (field)
                field->returnKey();
            else
                view->returnKey();
        } else if (field) {
            field->insertText(c);
        } else {
            view->insertText(c);
        }
        // What a key started runs before the next key, as on the phone; the
        // screen is laid out and drawn once the text is in (keys come faster
        // than frames), so a long text is not drawn again for every key.
        runTasks();
    }
    settle();
    return true;
}

bool UIDriver::typeInto(const ViewQuery& q, const std::string& text) {
    if (!tap(q)) return false;
    return type(text);
}

bool UIDriver::pressReturn() {
    auto w = window();
    auto fr = w ? w->firstResponder() : nullptr;
    if (auto f = std::dynamic_pointer_cast<TextField>(fr))
        f->returnKey();
    else if (auto t = std::dynamic_pointer_cast<TextView>(fr))
        t->returnKey();
    else
        return fail("nothing is being edited: no return key");
    settle();
    return true;
}

bool UIDriver::deleteBackward(int times) {
    auto w = window();
    auto fr = w ? w->firstResponder() : nullptr;
    auto field = std::dynamic_pointer_cast<TextField>(fr);
    auto view = std::dynamic_pointer_cast<TextView>(fr);
    if (!field && !view) return fail("nothing is being edited: no delete key");
    for (int i = 0; i < times; ++i) {
        if (field)
            field->deleteBackward();
        else
            view->deleteBackward();
        settle();
    }
    return true;
}

bool UIDriver::selectRow(IndexPath ip, std::shared_ptr<TableView> table) {
    if (!table) {
        auto all = findAll(ViewQuery::byClass("TableView"));
        if (all.size() != 1)
            return fail(std::to_string(all.size()) + " visible tables: say which one to select a row in");
        table = std::static_pointer_cast<TableView>(all.front());
    }
    if (ip.section >= table->numberOfSections() || ip.row >= table->numberOfRowsInSection(ip.section) ||
        ip.section < 0 || ip.row < 0)
        return fail("the table has no row " + std::to_string(ip.section) + "." + std::to_string(ip.row));
    Rect r = table->rectForRowAtIndexPath(ip);
    Rect b = table->bounds();
    if (r.minY() < b.minY() || r.maxY() > b.maxY())
        table->scrollToRowAtIndexPath(ip, TableView::ScrollPosition::None, false);
    settle();
    auto cell = table->cellForRowAtIndexPath(ip);
    if (!cell) return fail("row " + std::to_string(ip.section) + "." + std::to_string(ip.row) + " has no cell");
    return tap(cell);
}

bool UIDriver::drag(const std::shared_ptr<ScrollView>& sv, Point translation, bool release, Point velocity) {
    if (!sv) return false;
    settle();
    Rect r = visibleRectInWindow(*sv);
    if (r.isEmpty()) return fail("the scroll view to drag is not visible");
    auto w = window();
    Point start = middle(r);
    w->beginTouch(start);
    // Two steps: past the tap slop first, so the drag starts like a finger's would.
    w->moveTouch({start.x + translation.x / 2, start.y + translation.y / 2});
    w->moveTouch({start.x + translation.x, start.y + translation.y});
    settle();
    if (!release) {
        draggingView_ = sv;
        return true;
    }
    w->endTouch({start.x + translation.x, start.y + translation.y}, velocity);
    settle();
    return true;
}

bool UIDriver::releaseDrag(Point velocity) {
    auto w = window();
    if (!w || !w->touchActive()) return fail("no drag to release");
    w->endTouch({0, 0}, velocity);
    draggingView_.reset();
    settle();
    return true;
}

std::shared_ptr<TableView> UIDriver::onlyVisibleTable(const std::string& action) {
    auto w = window();
    if (!w) {
        fail("no window");
        return nullptr;
    }
    settle();
    std::vector<std::shared_ptr<TableView>> tables;
    forEachView(w, [&](const std::shared_ptr<View>& v) {
        if (auto t = std::dynamic_pointer_cast<TableView>(v); t && !visibleRectInWindow(*t).isEmpty())
            tables.push_back(t);
    });
    if (tables.size() != 1) {
        fail(action + " needs exactly one visible table; " + std::to_string(tables.size()) + " are shown");
        return nullptr;
    }
    return tables.front();
}

bool UIDriver::pull() {
    auto table = onlyVisibleTable("pull");
    if (!table) return false;
    // A list scrolled down (or with rows above its top) is pulled past its top.
    const double above = std::max(0.0, table->contentOffset().y + table->contentInset().top);
    return drag(table, {0, 80 + above});
}

bool UIDriver::pullUp() {
    auto table = onlyVisibleTable("more");
    if (!table) return false;
    // To the end of the list first, as a finger would scroll there, then 80 points beyond.
    double end = table->contentSize().height - table->frame().size.height;
    table->setContentOffset({table->contentOffset().x, std::max(0.0, end)});
    settle();
    return drag(table, {0, -80});
}

std::shared_ptr<ModalPanel> UIDriver::shownPanel() const {
    auto panels = shownPanels();
    return panels.empty() ? nullptr : panels.back();
}

bool UIDriver::answer(const std::string& title) {
    auto p = shownPanel();
    if (!p) return fail("no alert or sheet is shown to answer " + typedText(title));
    int i = p->indexOfButtonTitled(title);
    if (i < 0) return fail("the shown panel has no button " + typedText(title));
    return answer(i);
}

bool UIDriver::answer(int index) {
    auto p = shownPanel();
    if (!p) return fail("no alert or sheet is shown");
    auto b = p->buttonAtIndex(index);
    if (!b) return fail("the shown panel has no button " + std::to_string(index));
    settle();
    return tap(b);
}

bool UIDriver::back() {
    std::shared_ptr<NavigationBar> bar;
    auto w = window();
    if (!w) return fail("no window");
    settle();
    forEachView(w, [&](const std::shared_ptr<View>& v) {
        if (auto b = std::dynamic_pointer_cast<NavigationBar>(v); b && !visibleRectInWindow(*b).isEmpty()) bar = b;
    });
    if (!bar) return fail("no navigation bar is shown");
    bar->layoutIfNeeded();
    auto left = bar->leftView();
    if (!left || left->isHidden() || left->alpha() < 0.01) return fail("the navigation bar has no back button");
    // A screen's own left button (a menu on a tab's first screen) is no way
    // back: there is one only below a pushed or a presented screen.
    if (!bar->showsBackButton()) {
        auto screen = visibleViewController(w);
        auto nav = screen ? screen->navigationController() : nullptr;
        const bool pushed = nav && nav->viewControllers().size() > 1;
        bool presented = false;
        for (std::shared_ptr<ViewController> c = screen; c && !presented; c = c->parentViewController())
            presented = c->presentingViewController() != nullptr;
        if (!pushed && !presented)
            return fail(
                "back: this is the first screen of its tab; there is nothing to go back to (the left button is " +
                described(*left) + ")");
    }
    return tap(left);
}

void UIDriver::advance(double seconds) {
    RunLoop::main().runFor(fromSeconds(seconds));
    settle();
}

bool UIDriver::waitFor(const ViewQuery& q, double seconds) {
    bool found = RunLoop::main().runUntil(
        [&] {
            if (UIPasses::passesPending()) UIPasses::runPasses();
            return !findAll(q).empty();
        },
        fromSeconds(seconds));
    settle();
    if (!found) return fail("nothing showing " + q.describe() + " within " + std::to_string((int)seconds) + " seconds");
    return true;
}

bool UIDriver::waitWhile(const ViewQuery& q, double seconds) {
    bool gone = RunLoop::main().runUntil(
        [&] {
            if (UIPasses::passesPending()) UIPasses::runPasses();
            return findAll(q).empty();
        },
        fromSeconds(seconds));
    settle();
    if (!gone) return fail(q.describe() + " still showing after " + std::to_string((int)seconds) + " seconds");
    return true;
}

void UIDriver::runTasks() {
    for (int i = 0; i < 1000 && RunLoop::main().runOnce(); ++i) {}
}

void UIDriver::settle() {
    runTasks();
    if (UIPasses::passesPending()) UIPasses::runPasses();
}

namespace {

std::string trimmedBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return std::string(s);
}

// A whole number made of digits only, within [low, high].
std::optional<int> wholeNumber(const std::string& s, int low, int high) {
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const int n = std::stoi(s);
    if (n < low || n > high) return std::nullopt;
    return n;
}

std::optional<double> finiteNumber(const std::string& s) {
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (*end != '\0' || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Reads one word at `i`: a text in double quotes with the outline's escapes
// (\" \\ \n \t \r \xNN \uNNNN), or a run of non-blanks. Nothing (with
// `error`) for an unclosed quote or an unknown escape.
std::optional<std::string> readWord(const std::string& s, std::size_t& i, bool& quoted, std::string& error) {
    quoted = i < s.size() && s[i] == '"';
    if (!quoted) {
        const std::size_t start = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
        return s.substr(start, i - start);
    }
    std::string out;
    for (++i; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            ++i;
            return out;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= s.size()) break;
        const char e = s[i];
        if (e == '"' || e == '\\') {
            out += e;
        } else if (e == 'n') {
            out += '\n';
        } else if (e == 't') {
            out += '\t';
        } else if (e == 'r') {
            out += '\r';
        } else if (e == 'x' || e == 'u') {
            const std::size_t digits = e == 'x' ? 2 : 4;
            unsigned code = 0;
            for (std::size_t k = 1; k <= digits; ++k) {
                const int d = i + k < s.size() ? hexDigitValue(s[i + k]) : -1;
                if (d < 0) {
                    error = "\\" + std::string(1, e) + " needs " + std::to_string(digits) + " hexadecimal digits";
                    return std::nullopt;
                }
                code = code * 16 + static_cast<unsigned>(d);
            }
            i += digits;
            out += e == 'x' ? std::string(1, static_cast<char>(code))
                            : utf16ToUtf8(std::u16string(1, static_cast<char16_t>(code)));
        } else {
            error = "unknown escape \\" + std::string(1, e) + " in a quoted text";
            return std::nullopt;
        }
    }
    error = "a quoted text is not closed";
    return std::nullopt;
}

struct Word {
    std::string text;
    bool quoted = false;
};

// The blank-separated words of an action's arguments.
std::optional<std::vector<Word>> readWords(const std::string& s, std::string& error) {
    std::vector<Word> words;
    std::size_t i = 0;
    for (;;) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        if (i >= s.size()) return words;
        Word w;
        auto text = readWord(s, i, w.quoted, error);
        if (!text) return std::nullopt;
        if (w.quoted && i < s.size() && s[i] != ' ' && s[i] != '\t') {
            error = "a blank must follow a quoted text";
            return std::nullopt;
        }
        w.text = std::move(*text);
        words.push_back(std::move(w));
    }
}

}  // namespace

// One typed action: the words after the verb and the helpers every action
// reads them with. Every refusal of what was typed names the action's form.
struct UIDriver::Command {
    UIDriver& driver;
    std::string verb;
    std::string rest;
    // The person is on the phone's home screen.
    bool away = false;
    // What the action answers instead of the outline (help).
    std::optional<std::string> reply;

    // One row of the action table: help prints the form and what it does;
    // an action without a handler is only a word runTerminal reads.
    struct Action {
        const char* verb;
        const char* form;
        const char* what;
        bool (*run)(Command&);
        // Possible on the phone's home screen: coming back, waiting and looking.
        bool whileAway = false;
    };
    static const Action kActions[];
    static const Action* action(const std::string& verb);

    bool fail(const std::string& message) { return driver.fail(message); }
    bool wrong(const std::string& why) {
        const Action* a = action(verb);
        return fail(verb + ": " + why + " (write: " + (a ? a->form : "") + ")");
    }
    // One element: @N of the last outline, or a text as one word or the whole rest.
    std::shared_ptr<View> target(const std::string& arg, bool quoted) {
        if (!quoted && !arg.empty() && arg[0] == '@') {
            auto n = wholeNumber(arg.substr(1), 1, 1 << 30);
            if (!n) {
                wrong(typedText(arg) + " is not an element number: @ and a whole number from the outline");
                return nullptr;
            }
            auto v = driver.numbered(*n);
            if (!v)
                fail("no element " + arg + " in the last outline (it numbers @1 to @" +
                     std::to_string(driver.last_.numbered.size()) + ")");
            return v && driver.inReach(*n, *v) ? v : nullptr;
        }
        return driver.find(ViewQuery::byText(arg));
    }
    // The whole rest as one text: a single quoted word, or the rest as typed.
    bool wholeText(std::string& out, bool& quoted) {
        std::string error;
        if (rest.empty()) return wrong("it needs what to act on"), false;
        if (rest.front() != '"') {
            out = rest;
            quoted = false;
            return true;
        }
        auto words = readWords(rest, error);
        if (!words) return wrong(error), false;
        if (words->size() != 1) return wrong("more than one quoted text"), false;
        out = words->front().text;
        quoted = true;
        return true;
    }
    bool nothingAfter() { return rest.empty() || (wrong("it takes nothing after it"), false); }

    // --- the actions
    static bool show(Command& c) { return c.nothingAfter(); }
    static bool help(Command& c) {
        c.reply = UIDriver::help();
        return true;
    }
    static bool tapOrLong(Command& c) {
        std::string text;
        bool quoted = false;
        if (!c.wholeText(text, quoted)) return false;
        auto v = c.target(text, quoted);
        if (!v) return false;
        return c.verb == "tap" ? c.driver.tap(v) : c.driver.longPress(v);
    }
    static bool type(Command& c) {
        // A quoted text takes the outline's escapes ("a\nb" types a return).
        std::string text;
        bool quoted = false;
        return !c.rest.empty() ? c.wholeText(text, quoted) && c.driver.type(text)
                               : c.wrong("it needs the text to type");
    }
    static bool pressReturn(Command& c) { return c.nothingAfter() && c.driver.pressReturn(); }
    static bool deleteBackward(Command& c) {
        auto times = c.rest.empty() ? std::optional<int>(1) : wholeNumber(c.rest, 1, 10000);
        return times ? c.driver.deleteBackward(*times)
                     : c.wrong(typedText(c.rest) + " is not a number of characters from 1 to 10000");
    }
    static bool select(Command& c) {
        std::string error;
        auto words = readWords(c.rest, error);
        std::optional<int> section, row;
        if (words && words->size() == 2) {
            section = wholeNumber((*words)[0].text, 0, 1 << 30);
            row = wholeNumber((*words)[1].text, 0, 1 << 30);
        }
        return section && row ? c.driver.selectRow({*section, *row})
                              : c.wrong("it needs a section and a row, whole numbers from 0");
    }
    static bool drag(Command& c) {
        std::string error;
        auto words = readWords(c.rest, error);
        std::optional<double> dx, dy;
        if (words && words->size() == 3) {
            dx = finiteNumber((*words)[1].text);
            dy = finiteNumber((*words)[2].text);
        }
        if (!words) return c.wrong(error);
        if (!dx || !dy) return c.wrong("it needs an element and two distances in points");
        auto v = c.target((*words)[0].text, (*words)[0].quoted);
        if (!v) return false;
        auto sv = std::dynamic_pointer_cast<ScrollView>(v);
        // An element that scrolls inside (a map) is dragged by the scroll view under the finger.
        if (!sv) {
            const Rect r = visibleRectInWindow(*v);
            auto window = c.driver.window();
            auto hit = r.isEmpty() || !window ? nullptr : window->hitTest(middle(r));
            for (auto cur = hit; cur && !sv && cur != v->superview(); cur = cur->superview())
                sv = std::dynamic_pointer_cast<ScrollView>(cur);
        }
        const Word& named = (*words)[0];
        const bool byNumber = !named.quoted && named.text.rfind('@', 0) == 0;
        if (!sv)
            return c.fail((byNumber ? named.text : typedText(named.text)) + " is a " + v->className() +
                          ", which does not scroll");
        // A drag that nothing under the finger can follow would pass without
        // a trace (a field that fits its text, a pager of one photo): it is
        // refused, as a finger would see nothing move.
        c.driver.settle();
        if (!followsDrag(c.driver.window(), sv, {*dx, *dy}))
            return c.fail("cannot drag " + described(*v) + ": nothing there scrolls that way");
        return c.driver.drag(sv, {*dx, *dy});
    }
    static bool pinch(Command& c) {
        std::string error;
        auto words = readWords(c.rest, error);
        std::optional<double> scale;
        if (words && words->size() == 2) scale = finiteNumber((*words)[1].text);
        if (!words) return c.wrong(error);
        if (!scale || *scale <= 0 || *scale > 100)
            return c.wrong("it needs an element and a scale above 0 (at most 100)");
        auto v = c.target((*words)[0].text, (*words)[0].quoted);
        return v && c.driver.pinch(v, *scale);
    }
    static bool doubleTap(Command& c) {
        std::string text;
        bool quoted = false;
        if (!c.wholeText(text, quoted)) return false;
        auto v = c.target(text, quoted);
        c.driver.settle();
        const Rect r = v ? visibleRectInWindow(*v) : Rect{};
        if (!v) return false;
        if (r.isEmpty() || !c.driver.window()) return c.fail("the " + v->className() + " to tap is not visible");
        doubleTapAt(*c.driver.window(), middle(r));
        c.driver.settle();
        return true;
    }
    static bool snapshot(Command& c) {
        std::string path, error;
        bool quoted = false;
        c.driver.settle();
        if (!c.wholeText(path, quoted)) return false;
        if (!c.driver.window()) return c.fail("snapshot: there is no window to draw");
        if (!writeSnapshot(c.driver.window(), path, &error, Device::screenScale())) {
            // The reason names the file as typed: at most a line's worth of it.
            if (const std::size_t at = error.find(path); !path.empty() && at != std::string::npos)
                error.replace(at, path.size(), typedText(path));
            return c.fail("snapshot: " + error);
        }
        return true;
    }
    static bool drawn(Command& c) {
        std::string error;
        auto words = readWords(c.rest, error);
        if (!words) return c.wrong(error);
        // Elements known to draw nothing yet, by the text the outline shows
        // for them or their line without its number.
        std::vector<std::string> except;
        if (!words->empty()) {
            if (words->front().quoted || words->front().text != "except" || words->size() < 2)
                return c.wrong("only \"except\" and the texts of the elements to leave out may follow it");
            for (std::size_t i = 1; i < words->size(); ++i) except.push_back((*words)[i].text);
        }
        c.driver.settle();
        if (!c.driver.window()) return c.fail("drawn: there is no window to draw");
        std::string listed;
        // The outline leaves out what is drawn over wholly; an element it
        // lists all the same claims a place the picture does not show.
        const Outline outline = describeWindow(c.driver.window());
        const std::vector<std::shared_ptr<View>> covers = hidingViews(c.driver.window(), outline);
        for (std::size_t i = 0; i < covers.size(); ++i)
            if (covers[i])
                listed += "\n  " + outline.elements[i].line + " (" + described(*covers[i]) + " drawn over it hides it)";
        for (const UndrawnElement& e : undrawnElements(c.driver.window(), Device::screenScale())) {
            const std::string text = elementText(*e.view);
            // The line without its number: "control AsyncImageView".
            const std::size_t blank = e.line.find(' ');
            const std::string unnumbered =
                e.line.rfind('@', 0) == 0 && blank != std::string::npos ? e.line.substr(blank + 1) : e.line;
            if (std::find_if(except.begin(), except.end(), [&](const std::string& t) {
                    return t == unnumbered || (!text.empty() && t == text);
                }) != except.end())
                continue;
            char where[96];
            std::snprintf(where, sizeof where, " at %g,%g %gx%g", e.frame.origin.x, e.frame.origin.y,
                          e.frame.size.width, e.frame.size.height);
            std::string why = where;
            switch (e.why) {
                case UndrawnElement::Why::Blank: break;
                case UndrawnElement::Why::Hidden: why += " (a view over it that shows nothing hides it)"; break;
                case UndrawnElement::Why::SeenThrough: why += " (it takes the taps for what shows through it)"; break;
                case UndrawnElement::Why::Cut: why += " (the screen's edge cuts it)"; break;
                case UndrawnElement::Why::Detached: why = " (its superview does not hold it)"; break;
            }
            listed += "\n  " + e.line + why;
        }
        if (!listed.empty())
            return c.fail("drawn: the snapshot shows nothing of what the outline lists here:" + listed);
        return true;
    }
    static bool pull(Command& c) { return c.nothingAfter() && c.driver.pull(); }
    static bool more(Command& c) { return c.nothingAfter() && c.driver.pullUp(); }
    static bool answer(Command& c) {
        std::string title;
        bool quoted = false;
        return c.wholeText(title, quoted) && c.driver.answer(title);
    }
    static bool back(Command& c) { return c.nothingAfter() && c.driver.back(); }
    static bool background(Command& c) {
        if (!c.nothingAfter()) return false;
        if (c.away) return c.fail("background: the application is in the background already");
        c.driver.inBackground_ = true;
        Application::shared().enterBackground();
        return true;
    }
    static bool foreground(Command& c) {
        if (!c.nothingAfter()) return false;
        if (!c.away) return c.fail("foreground: the application is not in the background");
        c.driver.inBackground_ = false;
        Application::shared().enterForeground();
        return true;
    }
    static bool wait(Command& c) {
        const std::string& rest = c.rest;
        const bool waitingFor = rest == "for" || rest.rfind("for ", 0) == 0;
        if (waitingFor || rest == "while" || rest.rfind("while ", 0) == 0) {
            // An event to wait for rather than a time: a list's first page, a
            // reply, or a state that has to end (a dialog's "getting the result").
            const std::string text = trimmedBlanks(rest.substr(waitingFor ? 3 : 5));
            // The bare word: while the screen shows it is loading (the
            // outline's "busy"); "busy" in quotes is a text like any other.
            if (!waitingFor && text == "busy") return c.driver.waitWhile(ViewQuery::busy(), 30);
            std::string error;
            auto words = readWords(text, error);
            if (!words || words->empty()) return c.wrong(words ? "it needs the text to wait for" : error);
            if (words->size() > 1 && words->front().quoted) return c.wrong("more than one quoted text");
            const ViewQuery q = ViewQuery::byText(words->size() == 1 ? words->front().text : text);
            return waitingFor ? c.driver.waitFor(q, 30) : c.driver.waitWhile(q, 30);
        }
        // A wait has a bound, as every other action's count has: a mistyped
        // number (1e9) would keep the prompt away for good, and anything else
        // (a word, a negative, inf, nan) would be an undefined duration.
        auto seconds = finiteNumber(rest);
        if (!seconds || *seconds < 0 || *seconds > kMaxWaitSeconds)
            return c.wrong("it needs a number of seconds from 0 to " + std::to_string(kMaxWaitSeconds) + ", not " +
                           typedText(rest));
        c.driver.advance(*seconds);
        return true;
    }
};

const UIDriver::Command::Action UIDriver::Command::kActions[] = {
    {"tap", "tap @N | tap TEXT", "taps element @N of the last outline, or the one visible element showing TEXT",
     &Command::tapOrLong},
    {"long", "long @N | long TEXT", "presses it for a second", &Command::tapOrLong},
    {"type", "type TEXT", "types TEXT into the field being edited", &Command::type},
    {"return", "return", "presses the keyboard's return key", &Command::pressReturn},
    {"delete", "delete [N]", "deletes N characters before the caret (1 when left out)", &Command::deleteBackward},
    {"select", "select SECTION ROW", "selects a row of the only visible table", &Command::select},
    {"drag", "drag @N DX DY", "drags a scrolling element (or the map) by DX, DY points and lets go", &Command::drag},
    {"pinch", "pinch @N SCALE",
     "pinches it with two fingers: SCALE above 1 spreads them (the map zooms in), below 1 closes them",
     &Command::pinch},
    {"doubletap", "doubletap @N", "taps it twice quickly (the map zooms in one level)", &Command::doubleTap},
    {"snapshot", "snapshot FILE", "writes the screen as it looks to FILE as a PNG picture", &Command::snapshot},
    {"drawn", "drawn [except TEXT...]",
     "checks that the snapshot shows every element the outline lists, but those showing TEXT (or listed as TEXT)",
     &Command::drawn},
    {"pull", "pull", "pulls the visible list down to refresh it", &Command::pull},
    {"more", "more", "pulls the visible list up past its end to load more", &Command::more},
    {"answer", "answer TITLE", "taps that button of the shown alert or sheet", &Command::answer},
    {"back", "back", "taps the navigation bar's back button", &Command::back},
    {"wait", "wait SECONDS | wait for TEXT | wait while TEXT | wait while busy",
     "lets the application run for that long (" CORVANE_TEXT_OF(
         CORVANE_MAX_WAIT_SECONDS) " seconds at most), until an element showing TEXT is visible, while one is, or "
                                   "while the screen shows busy or a "
                                   "page loading (30 seconds at most)",
     &Command::wait, true},
    {"background", "background", "leaves the application for the home screen (it keeps running)", &Command::background},
    {"foreground", "foreground", "comes back to the application", &Command::foreground, true},
    {"show", "show", "shows the screen again", &Command::show, true},
    {"help", "help", "lists these actions", &Command::help, true},
    {"quit", "quit", "ends the session", nullptr},
};

const UIDriver::Command::Action* UIDriver::Command::action(const std::string& verb) {
    for (const auto& a : kActions)
        if (verb == a.verb) return &a;
    return nullptr;
}

std::string UIDriver::help() {
    std::string out = "actions (one a line; lines starting with # are comments):\n";
    for (const auto& a : Command::kActions) {
        std::string form = a.form;
        form.resize(std::max<std::size_t>(form.size(), 22), ' ');
        out += "  " + form + "  " + a.what + "\n";
    }
    out += "TEXT may be written in double quotes, as the outline shows it.\n";
    return out;
}

std::string UIDriver::runCommand(const std::string& line) {
    lastFailure_.clear();
    const std::string trimmed = trimmedBlanks(line);
    const std::size_t blank = trimmed.find_first_of(" \t");
    Command command{*this, trimmed.substr(0, blank),
                    blank == std::string::npos ? std::string() : trimmedBlanks(trimmed.substr(blank)), inBackground_,
                    std::nullopt};
    const std::string& verb = command.verb;
    // An empty line shows the screen again.
    const Command::Action* action = Command::action(verb.empty() ? "show" : verb);

    if (!action) return fail("unknown action " + typedText(verb) + " (help lists them)"), lastFailure_;
    // quit ends the session where the lines are read: what reaches this far
    // has words after it, and those are what is wrong.
    if (!action->run) return (command.nothingAfter() && fail(verb + ": there is no session here to end")), lastFailure_;
    // On the phone's home screen only coming back, waiting and looking are possible.
    if (command.away && !action->whileAway && !verb.empty())
        return fail(verb + ": the application is in the background (foreground comes back to it)"), lastFailure_;

    if (!action->run(command)) return lastFailure_;
    if (command.reply) return *command.reply;
    if (inBackground_) {
        settle();
        return "(the phone's home screen: the application is in the background; foreground comes back to it)\n";
    }
    return describe();
}

void UIDriver::runTerminal(std::istream& in, std::ostream& out) {
    // Failures are part of the answer here, not a second message.
    FailureHandler saved = std::move(onFailure_);
    onFailure_ = nullptr;
    out << describe() << "> " << std::flush;
    std::string line;
    while (std::getline(in, line)) {
        if (line == "quit" || line == "exit") break;
        out << runCommand(line) << "> " << std::flush;
    }
    onFailure_ = std::move(saved);
}

}  // namespace platform

#include <mutex>

#include "platform/foundation/notification_center.h"

namespace platform {

struct NotificationRecorder::State {
    mutable std::mutex mutex;
    std::vector<std::string> names;
    ObserverToken token;
};

NotificationRecorder::NotificationRecorder() : state_(std::make_shared<State>()) {
    std::weak_ptr<State> weak = state_;
    state_->token = NotificationCenter::defaultCenter().addObserver("", nullptr, [weak](const Notification& n) {
        if (auto s = weak.lock()) {
            std::lock_guard<std::mutex> lock(s->mutex);
            s->names.push_back(n.name);
        }
    });
}

NotificationRecorder::~NotificationRecorder() { NotificationCenter::defaultCenter().removeObserver(state_->token); }

std::vector<std::string> NotificationRecorder::names() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->names;
}

size_t NotificationRecorder::count(const std::string& name) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return static_cast<size_t>(std::count(state_->names.begin(), state_->names.end(), name));
}

void NotificationRecorder::clear() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->names.clear();
}

}  // namespace platform
