/*
 * Implements the view tree: geometry, parent links, window membership, lazy layout and recorded
 * drawing, hit testing and first-responder handling. Setters store their value and, where layout
 * or drawing depends on it, raise a flag and ask UIPasses for a pass; layoutIfNeeded and
 * displayIfNeeded later walk down from each window and clear the flags. Adding, moving to another
 * parent and removing fire hooks in a fixed order around the change of the subview list and the
 * weak parent link. Touches go down the tree through hitTest, while unhandled touch events climb
 * back up through nextResponder.
 */
#include "platform/ui/view.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "platform/ui/gesture_recognizer.h"
#include "platform/ui/ui_passes.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"

namespace platform {

// During construction setFrame's call to boundsSizeChanged reaches View's own version, not a
// subclass's, so subclasses can't rely on the hook for their initial size.
View::View(const Rect& frame) { setFrame(frame); }

View::~View() = default;

// --- geometry ---------------------------------------------------------------

Rect View::frame() const {
    // Position is stored as a centre, so the origin is derived: centre (60, 45) with size 100 x 50
    // gives origin (10, 20).
    if (transform_.isIdentity())
        return {center_.x - bounds_.size.width / 2, center_.y - bounds_.size.height / 2, bounds_.size.width,
                bounds_.size.height};
    // The transform works around the centre, so the rectangle is first placed around (0, 0),
    // transformed, and then shifted to the centre.
    Rect centred{-bounds_.size.width / 2, -bounds_.size.height / 2, bounds_.size.width, bounds_.size.height};
    return transform_.apply(centred).offsetBy(center_.x, center_.y);
}

void View::setFrame(const Rect& f) {
    assertMainThread("setFrame");
    center_ = {f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2};
    // With a transform set, the frame moves the centre but leaves the bounds size alone. A move
    // without a size change requests neither layout nor drawing, since both work in the view's own
    // coordinates.
    if (transform_.isIdentity()) {
        Size old = bounds_.size;
        bounds_.size = f.size;
        if (!(old == f.size)) {
            setNeedsLayout();
            setNeedsDisplay();
            boundsSizeChanged(old);
        }
    }
}

// The centre stays put, so a resize grows both ways: centre (50, 50) going from 100 x 100 to 200 x
// 200 moves the frame's origin from (0, 0) to (-50, -50). Changing the origin alone scrolls the
// content.
void View::setBounds(const Rect& b) {
    assertMainThread("setBounds");
    Size old = bounds_.size;
    bool moved = !(bounds_.origin == b.origin);
    bounds_ = b;
    if (!(old == b.size)) {
        setNeedsDisplay();
        boundsSizeChanged(old);
    } else if (moved && ((background_ && background_->a > 0) || layer_.borderWidth > 0)) {
        // The background and border are recorded in bounds coordinates: a
        // scrolled view draws them anew where its frame is now.
        setNeedsDisplay();
    }
    // Scrolling requests layout as well, even though the size is the same.
    if (moved || !(old == b.size)) setNeedsLayout();
}

void View::setCenter(Point c) {
    assertMainThread("setCenter");
    center_ = c;
}

void View::setTransform(const AffineTransform& t) {
    assertMainThread("setTransform");
    transform_ = t;
}

// Own coordinates -> superview coordinates: the bounds' centre sits at `center`
// and the transform turns around it.
Point View::convertToSuperview(Point p) const {
    // The bounds origin takes part, which is what makes scrolling work. With bounds origin (0,
    // 100), size 100 x 200 and centre (50, 100), the middle is (50, 200), so content point (10,
    // 150) lands at (10, 50) in the superview.
    Point mid{bounds_.origin.x + bounds_.size.width / 2, bounds_.origin.y + bounds_.size.height / 2};
    Point t = transform_.apply(Point{p.x - mid.x, p.y - mid.y});
    return {t.x + center_.x, t.y + center_.y};
}

Point View::convertFromSuperview(Point p) const {
    AffineTransform inv;
    // A transform that can't be inverted, such as a scale of zero, has no answer. NAN marks that,
    // and hitTest checks for it.
    if (!transform_.invert(inv)) return {NAN, NAN};
    Point mid{bounds_.origin.x + bounds_.size.width / 2, bounds_.origin.y + bounds_.size.height / 2};
    Point t = inv.apply(Point{p.x - center_.x, p.y - center_.y});
    return {t.x + mid.x, t.y + mid.y};
}

namespace {
// Coordinates of the space the root of `v`'s tree is placed in (the screen
// for a window).
Point toRootSpace(const View* v, Point p) {
    // The root's own conversion is included, so two windows placed differently still share one
    // space.
    for (const View* cur = v; cur; cur = cur->superview().get()) p = cur->convertToSuperview(p);
    return p;
}
Point fromRootSpace(const View* v, Point p) {
    std::vector<const View*> chain;
    for (const View* cur = v; cur; cur = cur->superview().get()) chain.push_back(cur);
    // The chain was collected from the view up to the root, but the conversion has to start at the
    // root, hence the reverse walk.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) p = (*it)->convertFromSuperview(p);
    return p;
}
const View* rootOf(const View* v) {
    while (auto s = v->superview()) v = s.get();
    return v;
}
}  // namespace

Point View::convertPointToView(Point p, const View* view) const {
    Point screen = toRootSpace(this, p);
    // A null view stands for the root of this view's own tree, so inside a window the result is in
    // window coordinates, not screen coordinates.
    const View* target = view ? view : rootOf(this);
    return fromRootSpace(target, screen);
}

Point View::convertPointFromView(Point p, const View* view) const {
    const View* source = view ? view : rootOf(this);
    return fromRootSpace(this, toRootSpace(source, p));
}

Rect View::convertRectToView(const Rect& r, const View* view) const {
    Point a = convertPointToView(r.origin, view);
    Point b = convertPointToView({r.origin.x + r.size.width, r.origin.y + r.size.height}, view);
    // Two opposite corners are converted, and a flip can swap them: x values 90 and 70 give origin
    // 70 and width 20, never a negative width.
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(b.x - a.x), std::fabs(b.y - a.y)};
}

Rect View::convertRectFromView(const Rect& r, const View* view) const {
    Point a = convertPointFromView(r.origin, view);
    Point b = convertPointFromView({r.origin.x + r.size.width, r.origin.y + r.size.height}, view);
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(b.x - a.x), std::fabs(b.y - a.y)};
}

// --- appearance -------------------------------------------------------------

void View::setAlpha(double a) {
    assertMainThread("setAlpha");
    // Values outside 0 to 1 are pulled in, so 1.5 becomes 1. No display pass is requested:
    // drawLayer doesn't use alpha.
    alpha_ = std::clamp(a, 0.0, 1.0);
}

void View::setHidden(bool h) {
    assertMainThread("setHidden");
    if (hidden_ == h) return;
    hidden_ = h;
    // displayIfNeeded stops at a hidden view and leaves the marks below it standing. Showing the
    // view requests the pass that catches up on them.
    if (!h) setNeedsDisplay();
}

void View::setBackgroundColor(std::optional<Color> c) {
    background_ = c;
    setNeedsDisplay();
}

std::shared_ptr<View> View::viewWithTag(int tag) {
    // Depth first, starting with the view itself, so the first match in subview order wins when a
    // tag is used twice.
    if (tag_ == tag) return shared_from_this();
    for (auto& s : subviews())
        if (auto v = s->viewWithTag(tag)) return v;
    return nullptr;
}

// --- tree -------------------------------------------------------------------

const std::vector<std::shared_ptr<View>>& View::subviews() const {
    ensurePrepared();
    return subviews_;
}

// Runs prepareSubviews once, on first use of the subviews. While no shared_ptr owns the view yet,
// as in its constructor, it does nothing and leaves the work to a later call, because
// shared_from_this would fail.
void View::ensurePrepared() const {
    if (prepared_ || weak_from_this().expired()) return;
    // Set before the call: prepareSubviews may add subviews, which comes back here and would
    // otherwise recurse.
    prepared_ = true;
    const_cast<View*>(this)->prepareSubviews();
}

std::shared_ptr<Window> View::window() const {
    // A view has a window exactly when the root of its tree is one; a detached tree gives null.
    const View* root = rootOf(this);
    auto w = dynamic_cast<const Window*>(root);
    if (!w) return nullptr;
    return std::static_pointer_cast<Window>(const_cast<View*>(root)->shared_from_this());
}

bool View::isEffectivelyHidden() const {
    for (const View* v = this; v; v = v->superview().get())
        if (v->hidden_ || v->alpha_ < 0.01) return true;
    return false;
}

bool View::isDescendantOf(const View* v) const {
    for (const View* cur = this; cur; cur = cur->superview().get())
        if (cur == v) return true;
    return false;
}

void View::insertAt(const std::shared_ptr<View>& v, size_t index) {
    assertMainThread("addSubview");
    if (!v || v.get() == this || isDescendantOf(v.get())) return;  // no cycles
    ensurePrepared();
    // notifyWindowChange walks subviews_ directly, so the incoming view's children must exist
    // before it is told about windows.
    v->ensurePrepared();
    auto keep = v;
    auto oldParent = v->superview();
    Window* oldWindow = v->window().get();
    // Within the same parent this is a mere reorder: no hooks run and no layout is requested.
    if (oldParent.get() == this) {
        auto it = std::find(subviews_.begin(), subviews_.end(), v);
        size_t from = static_cast<size_t>(it - subviews_.begin());
        subviews_.erase(it);
        // Erasing shifts the later positions down by one. Moving A below C in [A, B, C] asks for
        // index 2; after the erase it becomes 1, giving [B, A, C].
        if (index > from) --index;
        subviews_.insert(subviews_.begin() + static_cast<long>(std::min(index, subviews_.size())), v);
        return;
    }
    Window* newWindow = window().get();
    if (!newWindow && dynamic_cast<Window*>(this)) newWindow = static_cast<Window*>(this);
    v->willMoveToSuperview(this);
    // Leaving is announced while the view still hangs in the old tree, so window() still finds the
    // old window when the first responder resigns.
    if (oldWindow != newWindow) v->notifyWindowChange(oldWindow, nullptr);
    if (oldParent) {
        oldParent->willRemoveSubview(v.get());
        auto& sv = oldParent->subviews_;
        sv.erase(std::find(sv.begin(), sv.end(), v));
    }
    subviews_.insert(subviews_.begin() + static_cast<long>(std::min(index, subviews_.size())), v);
    v->superview_ = weak_from_this();
    v->setNeedsLayout();
    v->didMoveToSuperview();
    // Arrival comes after the parent link is set, so hooks already see the new window. When the
    // new parent has no window, the moved view alone gets didMoveToWindow.
    if (oldWindow != newWindow) {
        if (newWindow)
            v->notifyWindowChange(nullptr, newWindow);
        else
            v->didMoveToWindow();
    }
    didAddSubview(v.get());
    setNeedsLayout();
}

void View::notifyWindowChange(Window* oldWindow, Window* newWindow) {
    // Called twice per move: once to announce leaving, once for arriving.
    if (newWindow == nullptr && oldWindow) {
        willMoveToWindow(nullptr);
        for (auto& s : subviews_) s->notifyWindowChange(oldWindow, nullptr);
        // The first responder leaves with its window.
        if (oldWindow->firstResponder().get() == this) {
            // The resignation runs first, while the view is still first responder; the clear after
            // it makes the window let go whatever the resignation did.
            resignFirstResponder();
            oldWindow->clearFirstResponder();
        }
        return;
    }
    if (newWindow) {
        willMoveToWindow(newWindow);
        didMoveToWindow();
        // Everything that arrives is drawn anew, as the recursion below repeats this for each
        // descendant.
        setNeedsDisplay();
        for (auto& s : subviews_) s->notifyWindowChange(nullptr, newWindow);
    }
}

void View::addSubview(const std::shared_ptr<View>& v) {
    // The size must be read after preparation. If prepareSubviews adds two views, reading it
    // earlier would give index 0 and put the new view behind both.
    ensurePrepared();
    insertAt(v, subviews_.size());
}

void View::insertSubview(const std::shared_ptr<View>& v, size_t index) { insertAt(v, index); }

void View::insertSubviewBelow(const std::shared_ptr<View>& v, const std::shared_ptr<View>& sibling) {
    ensurePrepared();
    auto it = std::find(subviews_.begin(), subviews_.end(), sibling);
    // In [A, B, C] with sibling B, below gives index 1 and above gives index 2. An unknown sibling
    // puts the view in front of all others.
    insertAt(v, it == subviews_.end() ? subviews_.size() : static_cast<size_t>(it - subviews_.begin()));
}

void View::insertSubviewAbove(const std::shared_ptr<View>& v, const std::shared_ptr<View>& sibling) {
    ensurePrepared();
    auto it = std::find(subviews_.begin(), subviews_.end(), sibling);
    insertAt(v, it == subviews_.end() ? subviews_.size() : static_cast<size_t>(it - subviews_.begin()) + 1);
}

void View::removeFromSuperview() {
    assertMainThread("removeFromSuperview");
    auto parent = superview();
    if (!parent) return;
    // The parent's list may hold the last reference, so this one keeps the view alive through the
    // hooks that follow the erase.
    auto self = shared_from_this();
    Window* oldWindow = window().get();
    willMoveToSuperview(nullptr);
    if (oldWindow) notifyWindowChange(oldWindow, nullptr);
    parent->willRemoveSubview(this);
    auto& sv = parent->subviews_;
    sv.erase(std::find(sv.begin(), sv.end(), self));
    superview_.reset();
    didMoveToSuperview();
    // By now the parent link is gone, so window() returns null inside this hook.
    if (oldWindow) didMoveToWindow();
    parent->setNeedsLayout();
}

void View::bringSubviewToFront(const std::shared_ptr<View>& v) {
    auto it = std::find(subviews_.begin(), subviews_.end(), v);
    if (it == subviews_.end()) return;
    subviews_.erase(it);
    // The end of the list is the front: hitTest asks the last subview first.
    subviews_.push_back(v);
}

void View::sendSubviewToBack(const std::shared_ptr<View>& v) {
    auto it = std::find(subviews_.begin(), subviews_.end(), v);
    if (it == subviews_.end()) return;
    subviews_.erase(it);
    subviews_.insert(subviews_.begin(), v);
}

void View::exchangeSubviews(size_t a, size_t b) {
    if (a < subviews_.size() && b < subviews_.size()) std::swap(subviews_[a], subviews_[b]);
}

// --- layout and drawing -----------------------------------------------------

void View::setNeedsLayout() {
    // Marks this view alone. Parents need no mark, because layoutIfNeeded descends through
    // unmarked views too.
    needsLayout_ = true;
    UIPasses::requestPasses();
}

void View::layoutIfNeeded() {
    assertMainThread("layoutIfNeeded");
    // Layout hooks may drop the last outside reference to this view. The call also requires that a
    // shared_ptr owns the view; otherwise shared_from_this throws.
    auto self = shared_from_this();
    ensurePrepared();
    if (needsLayout_) {
        // Cleared before the hooks, so a mark made during layout survives and is handled by a
        // later pass.
        needsLayout_ = false;
        ViewController* vc = controller_;
        if (vc) vc->viewWillLayoutSubviews();
        layoutSubviews();
        // The controller may be detached or replaced during layout, so it is told only if it is
        // still the same one.
        if (vc && controller_ == vc) vc->viewDidLayoutSubviews();
    }
    auto subs = subviews_;  // layout may add or remove subviews
    for (auto& s : subs)
        if (s->superview().get() == this) s->layoutIfNeeded();
}

void View::setNeedsDisplay() {
    needsDisplay_ = true;
    UIPasses::requestPasses();
}

void View::drawLayer(GraphicsContext& ctx) {
    // setBounds uses these same two conditions to decide whether scrolling needs a redraw; keep
    // them in step.
    if (background_ && background_->a > 0) {
        ctx.setFillColor(*background_);
        ctx.fillRect(bounds_);
    }
    if (layer_.borderWidth > 0) {
        ctx.setStrokeColor(layer_.borderColor);
        ctx.strokeRect(bounds_);
    }
}

void View::drawRect(const Rect&) {}

void View::displayIfNeeded() {
    assertMainThread("displayIfNeeded");
    auto self = shared_from_this();
    // Returns before touching the flag, so a hidden view and its subtree keep their marks until
    // shown.
    if (hidden_) return;
    if (needsDisplay_) {
        needsDisplay_ = false;
        // The recording is replaced, not extended. Background and border go in before drawRect, so
        // the view's content lies on top of them.
        drawing_.clear();
        CurrentContextScope scope(&drawing_);
        drawLayer(drawing_);
        drawRect(bounds_);
        ++displayCount_;
    }
    auto subs = subviews_;
    for (auto& s : subs)
        if (s->superview().get() == this) s->displayIfNeeded();
}

// The default answer is the current size, so sizeToFit changes nothing unless a subclass gives
// another.
Size View::sizeThatFits(Size) const { return bounds_.size; }

void View::sizeToFit() {
    Size s = sizeThatFits(bounds_.size);
    // The origin is kept and the centre moves: frame (10, 20, 100, 50) fitted to 60 x 30 ends with
    // its centre at (40, 35).
    Rect f = frame();
    setFrame({f.origin, s});
}

// --- events -----------------------------------------------------------------

bool View::acceptsTouches() const { return interaction_ && !hidden_ && alpha_ >= 0.01; }

bool View::pointInside(Point p) const { return bounds_.contains(p); }

std::shared_ptr<View> View::hitTest(Point p) {
    // The point is in this view's coordinates. Failing here rules out the whole subtree, so a
    // child sticking out of its parent can't be hit there.
    if (!acceptsTouches() || !pointInside(p)) return nullptr;
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        Point q = (*it)->convertFromSuperview(p);
        if (std::isnan(q.x)) continue;
        if (auto hit = (*it)->hitTest(q)) return hit;
    }
    return shared_from_this();
}

void View::addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& g) {
    if (!g) return;
    // A recogniser belongs to one view at a time, so it leaves the old one before attaching.
    // Adding it again to the same view moves it to the end.
    if (auto old = g->view()) old->removeGestureRecognizer(g);
    g->attach(shared_from_this());
    recognizers_.push_back(g);
}

void View::removeGestureRecognizer(const std::shared_ptr<GestureRecognizer>& g) {
    auto it = std::find(recognizers_.begin(), recognizers_.end(), g);
    if (it == recognizers_.end()) return;
    recognizers_.erase(it);
    g->attach(nullptr);
}

Responder* View::nextResponder() const {
    // The controller comes between its view and the superview, so it sees events the view passed
    // on.
    if (controller_) return controller_;
    return superview().get();
}

bool View::becomeFirstResponder() {
    if (!canBecomeFirstResponder()) return false;
    auto w = window();
    // Fails without a window, since the window is what keeps track of the first responder.
    if (!w) return false;
    return w->makeFirstResponder(shared_from_this());
}

bool View::resignFirstResponder() {
    auto w = window();
    if (w && w->firstResponder().get() == this) w->clearFirstResponder();
    // Also true when the view wasn't first responder, as there was nothing to give up.
    return true;
}

bool View::isFirstResponder() const {
    auto w = window();
    return w && w->firstResponder().get() == this;
}

bool View::endEditing(bool force) {
    auto w = window();
    if (!w) return true;
    auto fr = w->firstResponder();
    // Editing elsewhere in the window is left alone and counts as success.
    if (!fr || !fr->isDescendantOf(this)) return true;
    // Forcing skips this question, but the result still comes from resignFirstResponder.
    if (!force && !fr->canResignFirstResponder()) return false;
    return fr->resignFirstResponder();
}

void forEachView(const std::shared_ptr<View>& root, const std::function<void(const std::shared_ptr<View>&)>& fn) {
    if (!root) return;
    fn(root);
    // Fetched after fn has run, so children it added to this view are visited too; the copy keeps
    // the loop valid if fn changes the list later.
    auto subs = root->subviews();
    for (auto& s : subs) forEachView(s, fn);
}

// --- Touch ------------------------------------------------------------------

Point Touch::locationInView(const View* v) const {
    if (!v) return windowLocation;
    // Null as the source means the root of the view's tree, which matches a location given in
    // window coordinates.
    return v->convertPointFromView(windowLocation, nullptr);
}

Point Touch::previousLocationInView(const View* v) const {
    if (!v) return previousWindowLocation;
    return v->convertPointFromView(previousWindowLocation, nullptr);
}

// By default a touch is handed up the responder chain until a responder handles it itself or the
// chain ends. The other three phases work the same way.
void Responder::touchesBegan(const std::vector<Touch>& t) {
    if (auto n = nextResponder()) n->touchesBegan(t);
}
void Responder::touchesMoved(const std::vector<Touch>& t) {
    if (auto n = nextResponder()) n->touchesMoved(t);
}
void Responder::touchesEnded(const std::vector<Touch>& t) {
    if (auto n = nextResponder()) n->touchesEnded(t);
}
void Responder::touchesCancelled(const std::vector<Touch>& t) {
    if (auto n = nextResponder()) n->touchesCancelled(t);
}

}  // namespace platform
