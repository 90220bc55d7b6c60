#include "platform/ui/ui_driver.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "platform/foundation/run_loop.h"
#include "platform/foundation/text.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/application.h"
#include "platform/ui/button.h"
#include "platform/ui/gesture_recognizer.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/label.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/text_field.h"
#include "platform/ui/text_view.h"
#include "platform/ui/ui_passes.h"
#include "platform/ui/window.h"

namespace platform {

namespace {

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

}  // namespace

std::string ViewQuery::describe() const {
    switch (kind) {
        case Kind::Text: return "text \"" + text + "\"";
        case Kind::Title: return "title \"" + text + "\"";
        case Kind::Placeholder: return "placeholder \"" + text + "\"";
        case Kind::Tag: return "tag " + std::to_string(tag);
        case Kind::ClassName: return "class " + text;
        case Kind::AccessibilityLabel: return "accessibility label \"" + text + "\"";
    }
    return {};
}

bool ViewQuery::matches(const View& v) const {
    switch (kind) {
        case Kind::Text:
            if (auto l = dynamic_cast<const Label*>(&v)) {
                // A button's title is matched through the button itself.
                auto parent = v.superview();
                if (parent && dynamic_cast<Button*>(parent.get())) return false;
                return l->text() == text;
            }
            if (auto b = dynamic_cast<const Button*>(&v)) return b->currentTitle() == text;
            if (auto f = dynamic_cast<const TextField*>(&v)) return f->text() == text;
            if (auto t = dynamic_cast<const TextView*>(&v)) return t->text() == text;
            return false;
        case Kind::Title:
            if (auto b = dynamic_cast<const Button*>(&v)) return b->currentTitle() == text;
            return false;
        case Kind::Placeholder:
            if (auto f = dynamic_cast<const TextField*>(&v)) return f->placeholder() == text;
            return false;
        case Kind::Tag: return v.tag() == tag;
        case Kind::ClassName: return v.className() == text;
        case Kind::AccessibilityLabel: return v.accessibilityLabel() == text;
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
        if (q.matches(*v) && !visibleRectInWindow(*v).isEmpty()) out.push_back(v);
    });
    return out;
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
    return tapAt(middle(r));
}

bool UIDriver::tap(const ViewQuery& q) {
    auto v = find(q);
    return v && tap(v);
}

bool UIDriver::tapNumber(int n) {
    auto v = numbered(n);
    if (!v) return fail("no element @" + std::to_string(n) + " in the last outline");
    return tap(v);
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
        settle();
    }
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

bool UIDriver::pull() {
    auto w = window();
    if (!w) return fail("no window");
    settle();
    std::vector<std::shared_ptr<TableView>> tables;
    forEachView(w, [&](const std::shared_ptr<View>& v) {
        if (auto t = std::dynamic_pointer_cast<TableView>(v); t && !visibleRectInWindow(*t).isEmpty())
            tables.push_back(t);
    });
    if (tables.size() != 1)
        return fail("pull needs exactly one visible table; " + std::to_string(tables.size()) + " are shown");
    return drag(tables.front(), {0, 80});
}

std::shared_ptr<ModalPanel> UIDriver::shownPanel() const {
    auto panels = shownPanels();
    return panels.empty() ? nullptr : panels.back();
}

bool UIDriver::answer(const std::string& title) {
    auto p = shownPanel();
    if (!p) return fail("no alert or sheet is shown to answer \"" + title + "\"");
    int i = p->indexOfButtonTitled(title);
    if (i < 0) return fail("the shown panel has no button \"" + title + "\"");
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
    if (!left) return fail("the navigation bar has no back button");
    return tap(left);
}

void UIDriver::advance(double seconds) {
    RunLoop::main().runFor(fromSeconds(seconds));
    settle();
}

void UIDriver::settle() {
    for (int i = 0; i < 1000 && RunLoop::main().runOnce(); ++i) {}
    if (UIPasses::passesPending()) UIPasses::runPasses();
}

std::string UIDriver::runCommand(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    std::string rest;
    std::getline(in, rest);
    while (!rest.empty() && rest.front() == ' ') rest.erase(rest.begin());
    auto unquoted = [](const std::string& arg) {
        return arg.size() >= 2 && arg.front() == '"' && arg.back() == '"' ? arg.substr(1, arg.size() - 2) : arg;
    };
    auto target = [&](const std::string& arg) -> std::shared_ptr<View> {
        if (!arg.empty() && arg[0] == '@') {
            auto v = numbered(std::atoi(arg.c_str() + 1));
            if (!v) fail("no element " + arg + " in the last outline");
            return v;
        }
        return find(ViewQuery::byText(unquoted(arg)));
    };
    bool ok = true;
    lastFailure_.clear();
    if (verb == "show" || verb.empty()) {
    } else if (verb == "tap") {
        ok = tap(target(rest));
    } else if (verb == "long") {
        ok = longPress(target(rest));
    } else if (verb == "type") {
        ok = type(rest);
    } else if (verb == "return") {
        ok = pressReturn();
    } else if (verb == "delete") {
        ok = deleteBackward(rest.empty() ? 1 : std::max(1, std::atoi(rest.c_str())));
    } else if (verb == "select") {
        std::istringstream a(rest);
        IndexPath ip;
        a >> ip.section >> ip.row;
        ok = selectRow(ip);
    } else if (verb == "drag") {
        std::istringstream a(rest);
        std::string which;
        double dx = 0, dy = 0;
        a >> which >> dx >> dy;
        auto v = std::dynamic_pointer_cast<ScrollView>(target(which));
        ok = v ? drag(v, {dx, dy}) : fail("not a scroll view: " + which);
    } else if (verb == "pull") {
        ok = pull();
    } else if (verb == "answer") {
        ok = answer(unquoted(rest));
    } else if (verb == "back") {
        ok = back();
    } else if (verb == "wait") {
        // Typed text: only a number of seconds the clock can hold is waited
        // for; anything else (a word, a negative, inf, nan) would turn into
        // an undefined duration.
        char* end = nullptr;
        double seconds = rest.empty() ? 0 : std::strtod(rest.c_str(), &end);
        if ((end && *end != '\0') || !(seconds >= 0 && seconds < toSeconds(Duration::max()) / 2))
            ok = fail("wait needs a number of seconds, not \"" + rest + "\"");
        else
            advance(seconds);
    } else {
        ok = fail("unknown action \"" + verb +
                  "\" (tap, long, type, return, delete, select, drag, pull, answer, back, wait, show)");
    }
    if (!ok) return lastFailure_;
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
