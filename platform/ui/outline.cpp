#include "platform/ui/outline.h"

// GCC 12 warns falsely (-Wrestrict) about a literal plus a temporary string
// once inlined in Release; the outline is built from exactly such pieces.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <unordered_map>

#include "platform/foundation/main_thread_check.h"
#include "platform/foundation/no_destructor.h"
#include "platform/foundation/text.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/button.h"
#include "platform/ui/gesture_recognizer.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/image.h"
#include "platform/ui/image_view.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/label.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/outline_item.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/text_view.h"
#include "platform/ui/web_view.h"
#include "platform/ui/window.h"

namespace platform {

namespace {

std::string quoted(const std::string& s) { return quotedText(s); }

// Text shown without quotes (image names): escaped alike, so that nothing in
// it reaches the terminal as a control character.
std::string escaped(const std::string& s) {
    std::string q = quotedText(s);
    return q.substr(1, q.size() - 2);
}

std::string imageName(const std::shared_ptr<const Image>& img) {
    if (!img) return {};
    if (!img->name().empty()) return escaped(img->name());
    char buf[48];
    std::snprintf(buf, sizeof buf, "%gx%g", img->size().width, img->size().height);
    return buf;
}

// What a person reads on a button: its title, else the texts of the labels
// the screen put on it, else its accessibility label.
std::string buttonText(const Button& b) {
    std::string title = b.currentTitle();
    if (!title.empty()) return title;
    forEachView(std::const_pointer_cast<View>(b.shared_from_this()), [&](const std::shared_ptr<View>& sub) {
        auto l = std::dynamic_pointer_cast<Label>(sub);
        if (!l || l->isEffectivelyHidden() || l->text().empty()) return;
        title += (title.empty() ? "" : " ") + l->text();
    });
    return title.empty() ? b.accessibilityLabel() : title;
}

// What names an element that is neither a button nor a text: its
// accessibility label, else the texts on it, else the pictures it shows.
struct ElementName {
    std::string text;
    bool picture = false;  // only pictures name it
};

ElementName nameOf(const View& view) {
    if (!view.accessibilityLabel().empty()) return {view.accessibilityLabel()};
    std::string texts, pictures;
    std::vector<const View*> buttons;
    auto add = [](std::string& to, const std::string& s) {
        if (!s.empty()) to += (to.empty() ? "" : " ") + s;
    };
    forEachView(std::const_pointer_cast<View>(view.shared_from_this()), [&](const std::shared_ptr<View>& sub) {
        if (sub.get() == &view || sub->isEffectivelyHidden() || sub->alpha() < 0.01) return;
        for (const View* b : buttons)
            if (sub->isDescendantOf(b)) return;
        if (auto b = std::dynamic_pointer_cast<Button>(sub)) {
            buttons.push_back(b.get());
            add(texts, buttonText(*b));
        } else if (auto l = std::dynamic_pointer_cast<Label>(sub)) {
            add(texts, l->text());
        } else if (auto iv = std::dynamic_pointer_cast<ImageView>(sub)) {
            add(pictures, imageName(iv->currentImage()));
        }
    });
    if (!texts.empty()) return {texts};
    return {pictures, !pictures.empty()};
}

// The text with a caret "|" at the selection when editing.
std::string withCaret(const std::string& text, bool editing, TextRange sel) {
    if (!editing) return quoted(text);
    return quoted(utf16Prefix(text, sel.location) + "|" + utf16Suffix(text, sel.location));
}

// What views drawn over others hide, from the frames of the view tree in
// window coordinates and what each view's last display drew (no rendering):
// a background or a picture drawn opaque, at full opacity, inside what clips
// it. Dimmed panels, texts and see-through views hide nothing. Built once for
// a window; main thread only.
class Covers {
public:
    explicit Covers(const std::shared_ptr<Window>& window) {
        if (!window) return;
        std::size_t order = 0;
        collect(window, window->bounds(), 1, order);
    }

    // The view drawn after `view` (and all it holds) that completes hiding
    // `shown`, the parts of it that show (shownParts); nullptr while some of
    // them show. Slivers thinner than half a point are no part a person sees.
    std::shared_ptr<View> hiding(const View& view, const std::vector<Rect>& shown) const {
        auto end = subtreeEnd_.find(&view);
        if (end == subtreeEnd_.end() || shown.empty()) return nullptr;
        std::vector<Rect> left = shown;
        // The pieces stand in drawing order: those drawn over it come last.
        const auto first =
            std::partition_point(pieces_.begin(), pieces_.end(), [&](const Piece& p) { return p.order < end->second; });
        for (auto it = first; it != pieces_.end(); ++it) {
            const Piece& p = *it;
            std::vector<Rect> next;
            for (const Rect& r : left) subtract(r, p.rect, next);
            if (next.size() > kMaxPieces) return nullptr;  // too ragged to settle: it shows
            left = std::move(next);
            if (left.empty()) return p.view.lock();
        }
        return nullptr;
    }

    // What of `view` shows within `visible`, its visible part in the window.
    // A text shows where its last display drew (its lines, a background it
    // fills), not wherever its frame reaches: a time right-aligned in a frame
    // taller than its line peeks out below a bar with nothing of it drawn
    // there. Empty when all it drew lies outside `visible`.
    static std::vector<Rect> shownParts(const View& view, const Rect& visible) {
        const auto& drawn = view.lastDrawing().operations();
        // Not drawn yet, or drawn before its text or frame changed: its frame.
        if (!dynamic_cast<const Label*>(&view) || drawn.empty() || view.needsDisplay()) return {visible};
        std::vector<Rect> parts;
        for (const DrawOp& op : drawn) {
            Rect r = op.rect;
            if (op.kind == DrawOp::Kind::Line)
                r = {std::min(op.from.x, op.to.x), std::min(op.from.y, op.to.y), std::abs(op.to.x - op.from.x),
                     std::abs(op.to.y - op.from.y)};
            r = view.convertRectToView(r, nullptr).intersection(visible);
            if (!r.isEmpty()) parts.push_back(r);
        }
        return parts;
    }

private:
    static constexpr double kSliver = 0.5;
    static constexpr std::size_t kMaxPieces = 256;

    struct Piece {
        std::size_t order;  // the drawing view's place in drawing order
        Rect rect;          // in the window
        std::weak_ptr<View> view;
    };

    static void subtract(const Rect& r, const Rect& c, std::vector<Rect>& out) {
        const Rect i = r.intersection(c);
        if (i.isEmpty() || !(i.size.width > 0) || !(i.size.height > 0)) {
            out.push_back(r);
            return;
        }
        auto keep = [&](double x0, double y0, double x1, double y1) {
            if (x1 - x0 >= kSliver && y1 - y0 >= kSliver) out.push_back({x0, y0, x1 - x0, y1 - y0});
        };
        keep(r.minX(), r.minY(), r.maxX(), i.minY());  // above
        keep(r.minX(), i.maxY(), r.maxX(), r.maxY());  // below
        keep(r.minX(), i.minY(), i.minX(), i.maxY());  // left
        keep(i.maxX(), i.minY(), r.maxX(), i.maxY());  // right
    }

    // The part of a picture drawn over `to` that is opaque throughout: the
    // picture inset alike on every side past its last see-through pixel (a
    // rounded box keeps its middle).
    static Rect opaquePart(const std::shared_ptr<const Image>& picture, const Rect& to) {
        const Image& image = *picture;
        const int inset = opaqueInset(picture);
        const int w = image.pixelWidth(), h = image.pixelHeight();
        if (w <= 0 || h <= 0 || 2 * inset >= std::min(w, h)) return {};
        const EdgeInsets& caps = image.capInsets();
        const bool stretched = caps.top > 0 || caps.left > 0 || caps.bottom > 0 || caps.right > 0;
        // A stretched picture keeps its corners' size; another scales whole.
        const double s = image.scale() > 0 ? image.scale() : 1;
        const double dx = stretched ? inset / s : inset * to.size.width / w;
        const double dy = stretched ? inset / s : inset * to.size.height / h;
        if (2 * dx >= to.size.width || 2 * dy >= to.size.height) return {};
        return {to.minX() + dx, to.minY() + dy, to.size.width - 2 * dx, to.size.height - 2 * dy};
    }

    // Pictures are immutable: each is read once.
    static int opaqueInset(const std::shared_ptr<const Image>& picture) {
        static NoDestructor<std::map<const Image*, std::pair<std::weak_ptr<const Image>, int>>> cache;
        auto& known = *cache;
        const Image& image = *picture;
        if (auto it = known.find(&image); it != known.end() && it->second.first.lock() == picture)
            return it->second.second;
        const int w = image.pixelWidth(), h = image.pixelHeight();
        const std::vector<std::uint8_t>& px = image.pixels();
        int inset = 0;
        if (px.size() < static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4) {
            inset = std::max(w, h);
        } else {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if (px[(static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) *
                               4 +
                           3] < 250)
                        inset = std::max(inset, std::min({x, y, w - 1 - x, h - 1 - y}) + 1);
        }
        if (known.size() > 512) known.clear();
        known[&image] = {picture, inset};
        return inset;
    }

    void collect(const std::shared_ptr<View>& v, Rect clip, double alpha, std::size_t& order) {
        if (v->isHidden() || v->alpha() < 0.01) return;
        alpha *= v->alpha();
        const std::size_t mine = order++;
        // A panel dims what lies below it: that still shows.
        if (alpha >= 0.99 && !dynamic_cast<const ModalPanel*>(v.get())) {
            for (const DrawOp& op : v->lastDrawing().operations()) {
                Rect r;
                if (op.kind == DrawOp::Kind::FillRect && op.color.a >= 0.99)
                    r = op.rect;
                else if (op.kind == DrawOp::Kind::Image && op.image)
                    r = opaquePart(op.image, op.rect);
                if (r.isEmpty()) continue;
                r = v->convertRectToView(r, nullptr).intersection(clip);
                if (!r.isEmpty()) pieces_.push_back({mine, r, v});
            }
        }
        if (v->clipsToBounds() || v->layer().masksToBounds)
            clip = clip.intersection(v->convertRectToView(v->bounds(), nullptr));
        for (const auto& sub : v->subviews()) collect(sub, clip, alpha, order);
        subtreeEnd_[v.get()] = order;
    }

    std::vector<Piece> pieces_;
    std::unordered_map<const View*, std::size_t> subtreeEnd_;
};

// Whether something of `view` shows in the picture: inside the window and
// what clips it, drawn (a text where its lines are), and not wholly under
// what is drawn over it. The outline lists by it, and the driver finds by it.
bool shows(const View& view, const Covers& covers) {
    const Rect visible = visibleRectInWindow(view);
    if (visible.isEmpty()) return false;
    const std::vector<Rect> shown = Covers::shownParts(view, visible);
    return !shown.empty() && !covers.hiding(view, shown);
}

class Writer {
public:
    Writer(Outline& out, const Covers& covers) : out_(out), covers_(covers) {}

    // Only what a finger reaches at its middle gets a number: not one whose
    // middle the screen's edge or its list cuts off, nor one covered there by
    // something that would take the touch (an alert, another view).
    std::string number(const std::shared_ptr<View>& v) {
        auto w = v->window();
        const std::optional<Point> middle = w ? middleInWindow(*v) : std::nullopt;
        if (!middle) return {};
        auto hit = w->hitTest(*middle);
        if (!hit || !hit->isDescendantOf(v.get())) return {};
        out_.numbered.push_back(v);
        return "@" + std::to_string(out_.numbered.size()) + " ";
    }
    void line(int depth, const std::string& s) {
        out_.text += std::string(static_cast<size_t>(depth) * 2, ' ') + s + "\n";
        if (current_) out_.elements.push_back({current_, s});
    }
    // A line that stands for no view (the screen's name).
    void heading(const std::string& s) { out_.text += s + "\n"; }

    // The view the lines written meanwhile stand for.
    class Describing {
    public:
        Describing(Writer& w, const std::shared_ptr<View>& v) : w_(w), saved_(w.current_) { w.current_ = v; }
        ~Describing() { w_.current_ = saved_; }
        Describing(const Describing&) = delete;
        Describing& operator=(const Describing&) = delete;

    private:
        Writer& w_;
        std::shared_ptr<View> saved_;
    };

    void visit(const std::shared_ptr<View>& v, int depth) {
        Describing describing(*this, v);
        if (v->isHidden() || v->alpha() < 0.01) return;
        // An empty view can still show subviews that stick out of it, unless it clips.
        if (visibleRectInWindow(*v).isEmpty() && (v->clipsToBounds() || v->subviews().empty())) return;
        // Nothing of it shows (scrolled out of its list, or wholly under what
        // is drawn over it: a dialog, a bar): not listed; what it holds is
        // judged on its own, as it may stick out.
        if (!shows(*v, covers_)) {
            for (auto& sub : v->subviews()) visit(sub, depth);
            return;
        }
        if (auto panel = std::dynamic_pointer_cast<ModalPanel>(v)) {
            std::string s = panel->kind() == ModalPanel::Kind::Alert ? "alert" : "sheet";
            if (!panel->title().empty()) s += " " + quoted(panel->title());
            if (!panel->message().empty()) s += " " + quoted(panel->message());
            for (int i = 0; i < panel->numberOfButtons(); ++i)
                if (auto b = panel->buttonAtIndex(i)) s += " " + number(b) + quoted(panel->buttonTitleAtIndex(i));
            line(depth, s);
            // Text fields added to the alert.
            forEachView(v, [&](const std::shared_ptr<View>& sub) {
                if (std::dynamic_pointer_cast<TextField>(sub) && !sub->isEffectivelyHidden())
                    describeLeaf(sub, depth + 1);
            });
            return;
        }
        if (auto bar = std::dynamic_pointer_cast<NavigationBar>(v)) {
            bar->layoutIfNeeded();
            std::string s = "nav:";
            // A bar item the screen hides is no button a person can see or tap.
            auto shown = [](const std::shared_ptr<View>& item) {
                return item && !item->isHidden() && item->alpha() >= 0.01;
            };
            if (auto l = bar->leftView(); shown(l))
                s += " " + barItem(l, bar->showsBackButton() ? "<" : "[", bar->showsBackButton() ? ">" : "]");
            if (auto t = bar->titleView()) {
                auto label = std::dynamic_pointer_cast<Label>(t);
                s += " " + (label ? quoted(label->text()) : titleView(t));
            }
            if (auto r = bar->rightView(); shown(r)) s += " " + barItem(r, "[", "]");
            line(depth, s);
            return;
        }
        if (auto cell = std::dynamic_pointer_cast<TableViewCell>(v)) {
            auto table = cell->tableView();
            auto ip = table ? table->indexPathForCell(cell.get()) : std::nullopt;
            std::string s = table && table->allowsSelection() ? number(v) : "";
            s += "row " + (ip ? std::to_string(ip->section) + "." + std::to_string(ip->row) : std::string("?"));
            if (cell->accessoryType() == TableViewCell::AccessoryType::DisclosureIndicator) s += " >";
            if (cell->accessoryType() == TableViewCell::AccessoryType::Checkmark) s += " checked";
            if (cell->isSelected()) s += " selected";
            const size_t at = out_.text.size(), elementsAt = out_.elements.size();
            line(depth, s);
            const size_t after = out_.text.size();
            for (auto& sub : v->subviews()) visit(sub, depth + 1);
            // A row that shows nothing and cannot be chosen is no row to a person.
            if (s.rfind("row ", 0) == 0 && s.find(' ', 4) == std::string::npos && out_.text.size() == after) {
                out_.text.resize(at);
                out_.elements.resize(elementsAt);
            }
            return;
        }
        if (std::dynamic_pointer_cast<TableView>(v)) {
            line(depth, number(v) + "table");
            // Top to bottom, as a person reads it: the header, then the rows
            // in their order, whichever cells the table made first.
            auto subs = v->subviews();
            std::stable_sort(subs.begin(), subs.end(),
                             [](const std::shared_ptr<View>& a, const std::shared_ptr<View>& b) {
                                 return a->frame().minY() < b->frame().minY();
                             });
            for (auto& sub : subs) visit(sub, depth + 1);
            return;
        }
        if (auto sv = std::dynamic_pointer_cast<ScrollView>(v); sv && !std::dynamic_pointer_cast<TextView>(v)) {
            Point o = sv->contentOffset();
            char buf[64];
            std::snprintf(buf, sizeof buf, "scroll (%g, %g)", o.x, o.y);
            line(depth, (sv->isScrollEnabled() ? number(v) : std::string()) + buf);
            for (auto& sub : v->subviews()) visit(sub, depth + 1);
            return;
        }
        if (describeLeaf(v, depth)) return;
        // The navigation bar reads first, as a person looks at a screen.
        auto subs = v->subviews();
        std::stable_partition(subs.begin(), subs.end(), [](const std::shared_ptr<View>& s) {
            return dynamic_cast<NavigationBar*>(s.get()) != nullptr;
        });
        for (auto& sub : subs) visit(sub, depth);
    }

    // A title view of the screen's own: its buttons (numbered) and its texts.
    std::string titleView(const std::shared_ptr<View>& t) {
        std::string s = "(title view";
        std::vector<View*> buttons;
        forEachView(t, [&](const std::shared_ptr<View>& sub) {
            if (sub->isEffectivelyHidden()) return;
            for (View* b : buttons)
                if (sub->isDescendantOf(b)) return;
            if (auto b = std::dynamic_pointer_cast<Button>(sub)) {
                buttons.push_back(b.get());
                s += " " + number(b) + quoted(buttonText(*b));
            } else if (auto l = std::dynamic_pointer_cast<Label>(sub); l && !l->text().empty()) {
                s += " " + quoted(l->text());
            }
        });
        return s + ")";
    }

    // An element by what names it: `control "text"`, `image NAME` for one
    // that only shows pictures, and its class only when nothing else names it.
    static std::string named(const std::shared_ptr<View>& v, const std::string& number, const char* kind) {
        auto name = nameOf(*v);
        if (name.text.empty()) return number + kind + " " + v->className();
        if (name.picture) return number + "image " + name.text;
        return number + kind + " " + quoted(name.text);
    }

    std::string barItem(const std::shared_ptr<View>& v, const char* open, const char* close) {
        std::string title;
        if (auto b = std::dynamic_pointer_cast<Button>(v)) {
            title = buttonText(*b);
            if (title.empty()) title = imageName(b->currentImage());
            if (title.empty()) title = imageName(b->currentBackgroundImage());
        } else if (auto l = std::dynamic_pointer_cast<Label>(v)) {
            title = l->text();
        }
        return number(v) + open + quoted(title) + close;
    }

    // One line for a view that is an element of its own; false for containers.
    bool describeLeaf(const std::shared_ptr<View>& v, int depth) {
        Describing describing(*this, v);
        if (auto item = outlineItemFor(*v)) {
            line(depth, (item->actionable ? number(v) : std::string()) + item->text);
            if (item->busy) line(depth + 1, "busy");
            for (auto& sub : item->children ? *item->children : v->subviews()) visit(sub, depth + 1);
            return true;
        }
        if (auto f = std::dynamic_pointer_cast<TextField>(v)) {
            std::string s = number(v) + "field " + withCaret(f->displayText(), f->isEditing(), f->selectedRange());
            if (!f->placeholder().empty()) s += " placeholder=" + quoted(f->placeholder());
            if (f->isSecureTextEntry()) s += " secure";
            if (!f->isEnabled()) s += " disabled";
            line(depth, s);
            return true;
        }
        if (auto t = std::dynamic_pointer_cast<TextView>(v)) {
            std::string s = (t->isEditable() ? number(v) + "text " : std::string("text ")) +
                            withCaret(t->text(), t->isEditing(), t->selectedRange());
            line(depth, s);
            for (auto& sub : v->subviews()) visit(sub, depth + 1);
            return true;
        }
        if (auto b = std::dynamic_pointer_cast<Button>(v)) {
            std::string s = (b->isEnabled() ? number(v) : std::string()) + "button " + quoted(buttonText(*b));
            if (auto i = b->currentImage()) s += " image=" + imageName(i);
            if (auto i = b->currentBackgroundImage()) s += " background=" + imageName(i);
            if (b->isSelected()) s += " selected";
            if (!b->isEnabled()) s += " disabled";
            line(depth, s);
            return true;
        }
        if (std::dynamic_pointer_cast<Control>(v)) {
            line(depth, named(v, static_cast<const Control&>(*v).isEnabled() ? number(v) : std::string(), "control"));
            return true;
        }
        if (auto web = std::dynamic_pointer_cast<WebView>(v)) {
            std::string s = "web " + quoted(web->url());
            if (auto t = web->pageTitle(); !t.empty()) s += " title=" + quoted(t);
            if (web->isLoading()) s += " loading";
            line(depth, s);
            for (auto& sub : v->subviews()) visit(sub, depth + 1);
            return true;
        }
        if (auto a = std::dynamic_pointer_cast<ActivityIndicatorView>(v)) {
            if (a->isAnimating()) line(depth, "busy");
            return true;
        }
        bool tappable = false;
        for (auto& g : v->gestureRecognizers())
            if (g->isEnabled()) tappable = true;
        const std::string prefix = tappable && v->isUserInteractionEnabled() ? number(v) : std::string();
        const bool acts = !prefix.empty();
        if (auto l = std::dynamic_pointer_cast<Label>(v)) {
            if (!l->text().empty() || acts) line(depth, (acts ? prefix + "tappable " : "") + quoted(l->text()));
            // What a label carries over its text (the links of a rich-text label).
            for (auto& sub : v->subviews()) visit(sub, depth + 1);
            return true;
        }
        if (auto iv = std::dynamic_pointer_cast<ImageView>(v)) {
            bool shown = true;
            const std::string kind = acts ? prefix + "tappable image" : std::string("image");
            if (auto img = iv->currentImage())
                line(depth, kind + " " + imageName(img));
            else if (acts)
                line(depth, kind + (v->accessibilityLabel().empty() ? "" : " " + quoted(v->accessibilityLabel())));
            else
                shown = false;
            // A picture can carry texts and controls (a bubble with its labels).
            for (auto& sub : v->subviews()) visit(sub, shown ? depth + 1 : depth);
            return true;
        }
        if (acts) {
            // Texts inside name it where they stand, below it.
            auto name = nameOf(*v);
            const bool byTexts = v->accessibilityLabel().empty() && !name.text.empty() && !name.picture;
            line(depth, byTexts ? prefix + "tappable" : named(v, prefix, "tappable"));
            for (auto& sub : v->subviews()) visit(sub, depth + 1);
            return true;
        }
        return false;
    }

private:
    Outline& out_;
    const Covers& covers_;
    std::shared_ptr<View> current_;
};

}  // namespace

namespace {

std::vector<OutlineDescriber>& describers() {
    static std::vector<OutlineDescriber> all;
    return all;
}

}  // namespace

void addOutlineDescriber(OutlineDescriber describer) {
    CORVANE_ASSERT_MAIN_THREAD();
    if (describer) describers().push_back(std::move(describer));
}

std::optional<OutlineItem> outlineItemFor(const View& view) {
    CORVANE_ASSERT_MAIN_THREAD();
    for (const auto& d : describers())
        if (auto item = d(view)) return item;
    return std::nullopt;
}

std::string elementText(const View& view) {
    if (auto b = dynamic_cast<const Button*>(&view)) return buttonText(*b);
    if (auto l = dynamic_cast<const Label*>(&view)) return l->text();
    if (auto f = dynamic_cast<const TextField*>(&view)) return f->text();
    if (auto t = dynamic_cast<const TextView*>(&view)) return t->text();
    return nameOf(view).text;
}

std::shared_ptr<View> hidingView(const View& view) {
    CORVANE_ASSERT_MAIN_THREAD();
    const Covers covers(view.window());
    const Rect visible = visibleRectInWindow(view);
    return visible.isEmpty() ? nullptr : covers.hiding(view, Covers::shownParts(view, visible));
}

std::vector<std::shared_ptr<View>> hidingViews(const std::shared_ptr<Window>& window, const Outline& outline) {
    CORVANE_ASSERT_MAIN_THREAD();
    const Covers covers(window);
    std::vector<std::shared_ptr<View>> out;
    out.reserve(outline.elements.size());
    for (const OutlineElement& e : outline.elements) {
        const Rect visible = e.view ? visibleRectInWindow(*e.view) : Rect{};
        out.push_back(visible.isEmpty() ? nullptr : covers.hiding(*e.view, Covers::shownParts(*e.view, visible)));
    }
    return out;
}

std::vector<std::shared_ptr<View>> shownViews(const std::shared_ptr<Window>& window,
                                              const std::vector<std::shared_ptr<View>>& views) {
    CORVANE_ASSERT_MAIN_THREAD();
    std::vector<std::shared_ptr<View>> out;
    if (!window || views.empty()) return out;
    const Covers covers(window);
    for (const auto& v : views)
        if (v && shows(*v, covers)) out.push_back(v);
    return out;
}

std::optional<Point> middleInWindow(const View& view) {
    const Rect visible = visibleRectInWindow(view);
    const Rect whole = view.convertRectToView(view.bounds(), nullptr);
    const Point middle{whole.midX(), whole.midY()};
    if (visible.isEmpty() || !visible.contains(middle)) return std::nullopt;
    return middle;
}

Rect visibleRectInWindow(const View& view) {
    if (view.isEffectivelyHidden()) return {};
    Rect r = view.convertRectToView(view.bounds(), nullptr);
    for (auto a = view.superview(); a; a = a->superview()) {
        if (a->clipsToBounds() || a->layer().masksToBounds)
            r = r.intersection(a->convertRectToView(a->bounds(), nullptr));
        if (r.isEmpty()) return {};
    }
    if (auto w = view.window()) r = r.intersection(w->bounds());
    return r;
}

namespace {

// The child of a container that the user is looking at: of the children whose
// views show in the window, one that has appeared (containers pass appearance
// on to the child they show, not to bars and panels beside it), then the one
// covering the most of the window. Nothing when no child shows.
std::shared_ptr<ViewController> visibleChild(const ViewController& container, const std::shared_ptr<Window>& window) {
    std::shared_ptr<ViewController> best;
    bool bestAppeared = false;
    double bestArea = 0;
    for (const auto& child : container.childViewControllers()) {
        if (!child->isViewLoaded() || child->view()->window() != window) continue;
        Rect r = visibleRectInWindow(*child->view());
        double area = r.size.width * r.size.height;
        if (area <= 0) continue;
        bool appeared = child->appearance() == ViewController::Appearance::Appeared ||
                        child->appearance() == ViewController::Appearance::Appearing;
        if (!best || (appeared && !bestAppeared) || (appeared == bestAppeared && area > bestArea)) {
            best = child;
            bestAppeared = appeared;
            bestArea = area;
        }
    }
    return best;
}

}  // namespace

std::shared_ptr<ViewController> visibleViewController(const std::shared_ptr<Window>& window) {
    if (!window) return nullptr;
    std::shared_ptr<ViewController> vc = window->rootViewController();
    for (int guard = 0; vc && guard < 64; ++guard) {
        if (auto p = vc->presentedViewController()) {
            vc = p;
            continue;
        }
        if (auto nav = std::dynamic_pointer_cast<NavigationController>(vc)) {
            auto top = nav->topViewController();
            if (!top) break;
            vc = top;
            continue;
        }
        if (auto child = visibleChild(*vc, window)) {
            vc = child;
            continue;
        }
        break;
    }
    return vc;
}

Outline describeWindow(const std::shared_ptr<Window>& window) {
    Outline out;
    if (!window) {
        out.text = "(no window)\n";
        return out;
    }
    window->layoutIfNeeded();
    const Covers covers(window);
    Writer w(out, covers);
    if (auto vc = visibleViewController(window)) {
        // A person knows a screen by its title (or what its navigation bar
        // shows in its place); only one with neither by its class.
        std::string name = vc->title();
        if (name.empty() && vc->isViewLoaded()) {
            auto item = vc->navigationItem();
            name = item->title();
            if (name.empty() && item->titleView()) name = elementText(*item->titleView());
        }
        w.heading("screen " + (name.empty() ? vc->className() : quoted(name)));
    }
    for (auto& sub : window->subviews()) w.visit(sub, 0);
    if (window->isKeyWindow() && Keyboard::shared().isVisible()) w.heading("keyboard");
    return out;
}

}  // namespace platform
