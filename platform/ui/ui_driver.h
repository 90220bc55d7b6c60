#pragma once
// The driver: what a finger and a keyboard do, for tests and for a person at
// the terminal (runCommand takes the same actions as text).
//
// Finding: a query matches views by text (label, button title, field or text
// view text), button title, placeholder, tag, class name or accessibility
// label; only visible views count, and an action needs exactly one match.
// Anything that goes wrong is reported to the failure handler with the
// screen's outline, and the action returns false / nullptr.
//
// Acting goes through the real event path: taps are touches at the middle of
// the visible part of the view, hit-tested by the window (so a view covered
// by another is not reached), typing goes character by character through the
// first responder's delegate checks. After each action the main run loop
// runs what is queued, and the layout and display passes run.

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/geometry.h"
#include "platform/ui/outline.h"
#include "platform/ui/table_view.h"

namespace platform {

class View;
class Window;
class ScrollView;
class ModalPanel;

struct ViewQuery {
    enum class Kind { Text, Title, Placeholder, Tag, ClassName, AccessibilityLabel, Busy };
    Kind kind;
    std::string text;
    int tag = 0;

    static ViewQuery byText(std::string s) { return {Kind::Text, std::move(s), 0}; }
    static ViewQuery byTitle(std::string s) { return {Kind::Title, std::move(s), 0}; }
    static ViewQuery byPlaceholder(std::string s) { return {Kind::Placeholder, std::move(s), 0}; }
    static ViewQuery byTag(int t) { return {Kind::Tag, {}, t}; }
    static ViewQuery byClass(std::string s) { return {Kind::ClassName, std::move(s), 0}; }
    static ViewQuery byAccessibilityLabel(std::string s) { return {Kind::AccessibilityLabel, std::move(s), 0}; }
    // A load under way: a spinning activity indicator or an element whose
    // outline says "busy" (a map awaiting tiles), or a web view whose page is
    // still loading (the outline's "loading").
    static ViewQuery busy() { return {Kind::Busy, {}, 0}; }
    std::string describe() const;
    bool matches(const View& v) const;
};

class UIDriver {
public:
    using FailureHandler = std::function<void(const std::string& message)>;

    // Drives the given window, or the application's key window at each call.
    explicit UIDriver(std::shared_ptr<Window> window = nullptr);
    // The default handler writes to standard error.
    void setFailureHandler(FailureHandler h) { onFailure_ = std::move(h); }
    const std::string& lastFailure() const { return lastFailure_; }

    std::shared_ptr<Window> window() const;
    std::string describe();
    // The element numbered @n in the last outline (describe() first).
    std::shared_ptr<View> numbered(int n);

    // --- finding
    // The views matching `q` that the outline would list as shown
    // (shownViews), the outermost of those nested in one another.
    std::vector<std::shared_ptr<View>> findAll(const ViewQuery& q);
    std::shared_ptr<View> find(const ViewQuery& q);
    bool exists(const ViewQuery& q) { return !findAll(q).empty(); }

    // --- touching
    bool tap(const ViewQuery& q);
    bool tap(const std::shared_ptr<View>& v);
    bool tapAt(Point windowPoint);
    // Refused when the middle of @n no longer shows (the last outline is older than the screen).
    bool tapNumber(int n);
    bool longPress(const ViewQuery& q, double seconds = 1.0);
    bool longPress(const std::shared_ptr<View>& v, double seconds = 1.0);

    // --- keys (into the first responder)
    bool type(const std::string& text);
    bool typeInto(const ViewQuery& field, const std::string& text);
    bool pressReturn();
    bool deleteBackward(int times = 1);

    // Two fingers on the view: its (or its ancestors') enabled pinch
    // recognisers run Began, Changed at `scale`, Ended; a zooming scroll view
    // without one zooms to its current scale times `scale`.
    bool pinch(const std::shared_ptr<View>& v, double scale);

    // --- tables and scrolling
    // A row of the only visible table (or of `table`), scrolled into view first.
    bool selectRow(IndexPath ip, std::shared_ptr<TableView> table = nullptr);
    // Drags the scroll view by `translation` (finger movement) and lets go
    // with `velocity` points per second, or holds on when `release` is false.
    bool drag(const std::shared_ptr<ScrollView>& sv, Point translation, bool release = true, Point velocity = {0, 0});
    bool releaseDrag(Point velocity = {0, 0});
    // Pull to refresh: drags the only visible table down by 80 points past
    // the top of its content (past where a refresh header starts loading)
    // and lets go.
    bool pull();
    // Load more: scrolls the only visible table to its end and drags it 80
    // points further up (past where a load-more footer starts loading).
    bool pullUp();

    // --- panels and navigation
    // The topmost alert's or sheet's button with that title.
    bool answer(const std::string& buttonTitle);
    bool answer(int buttonIndex);
    std::shared_ptr<ModalPanel> shownPanel() const;
    // The back (or left) button of the visible navigation bar.
    bool back();

    // --- time
    // Runs the main loop for `seconds` of clock time (a manual clock moves).
    void advance(double seconds);
    // Runs what is queued on the main loop, then the passes.
    void settle();
    // Runs the main loop until an element matching `q` is visible; a
    // failure after `seconds` of clock time.
    bool waitFor(const ViewQuery& q, double seconds);
    // Runs the main loop until no visible element matches q, at most `seconds`.
    bool waitWhile(const ViewQuery& q, double seconds);

    // One action as text, as a person types it at the terminal:
    //   tap @3 | tap 登录 | tap "登录" | long @2 | type hello | return | delete [n]
    //   select <section> <row> | drag @4 <dx> <dy> | pull | more | answer 确定 | back
    //   wait <seconds> | wait for <text> | wait while <text> | wait while busy | show | help
    // A text may be written in double quotes with the outline's escapes.
    // Arguments are read strictly: a malformed number, a missing or extra
    // argument is a failure that says what the action takes, never a guess.
    // Returns the outline after the action, the list of actions for help, or
    // the failure. Each action is one row of a table (verb, form, what it
    // does, handler) that help prints from.
    std::string runCommand(const std::string& line);
    // The actions runCommand takes, one a line with what each does.
    static std::string help();
    // A session at the terminal: shows the screen, then runs one command per
    // line (see runCommand) until "quit" or the end of the input.
    void runTerminal(std::istream& in, std::ostream& out);

private:
    // One typed action and the table of actions runCommand and help read.
    struct Command;

    bool fail(const std::string& message);
    // Runs what is queued on the main loop (the passes only after tasks that ran).
    void runTasks();
    // A finger still reaches the middle of `v`, numbered @n; fails when not.
    bool inReach(int n, const View& v);
    std::shared_ptr<TableView> onlyVisibleTable(const std::string& action);
    std::shared_ptr<ScrollView> draggingView_;

    std::shared_ptr<Window> window_;
    FailureHandler onFailure_;
    std::string lastFailure_;
    Outline last_;
    // Left by "background": the person is on the phone's home screen, where
    // nothing of the application can be touched until "foreground".
    bool inBackground_ = false;
};

}  // namespace platform

namespace platform {

// Records every notification posted through the default centre while it lives.
class NotificationRecorder {
public:
    NotificationRecorder();
    ~NotificationRecorder();
    NotificationRecorder(const NotificationRecorder&) = delete;
    NotificationRecorder& operator=(const NotificationRecorder&) = delete;

    std::vector<std::string> names() const;
    size_t count(const std::string& name) const;
    void clear();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace platform
