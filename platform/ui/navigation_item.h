/*
 * Holds what a screen wants in its navigation bar, as two kinds of data object. A navigation item
 * shares ownership of its bar button items and calls one change handler after a setter that
 * reports changes has stored its value. A bar button item has no link back to the navigation item,
 * so changing it in place calls no handler. Its action runs through trigger(), which checks the
 * enabled flag first.
 */
#pragma once
// Bar button items and navigation items: plain data that the navigation bar
// turns into views.

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/image.h"
#include "platform/ui/view.h"

namespace platform {

class BarButtonItem {
public:
    enum class Style { Plain, Bordered, Done };
    // displayTitle() uses these values as indexes into its table of texts, so a value added,
    // removed or moved here needs the same change there.
    enum class SystemItem {
        Done,
        Cancel,
        Edit,
        Save,
        Add,
        FlexibleSpace,
        FixedSpace,
        Compose,
        Reply,
        Action,
        Organize,
        Bookmarks,
        Search,
        Refresh,
        Stop,
        Camera,
        Trash,
        Play,
        Pause,
        Rewind,
        FastForward
    };
    using Action = std::function<void(BarButtonItem&)>;

    static std::shared_ptr<BarButtonItem> withTitle(const std::string& title, Style style, Action action = {});
    static std::shared_ptr<BarButtonItem> withImage(std::shared_ptr<const Image> image, Style style,
                                                    Action action = {});
    static std::shared_ptr<BarButtonItem> withCustomView(std::shared_ptr<View> view);
    static std::shared_ptr<BarButtonItem> withSystemItem(SystemItem item, Action action = {});

    // Stays empty for a system item unless setTitle is called; displayTitle() falls back to the
    // system text.
    const std::string& title() const { return title_; }
    void setTitle(std::string t) { title_ = std::move(t); }
    std::shared_ptr<const Image> image() const { return image_; }
    std::shared_ptr<View> customView() const { return customView_; }
    void setCustomView(std::shared_ptr<View> v) { customView_ = std::move(v); }
    Style style() const { return style_; }
    std::optional<SystemItem> systemItem() const { return system_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool e) { enabled_ = e; }
    int tag() const { return tag_; }
    void setTag(int t) { tag_ = t; }
    double width() const { return width_; }
    void setWidth(double w) { width_ = w; }
    // May be called from inside the running action, since trigger() runs a copy. An empty action
    // turns trigger() into a no-op.
    void setAction(Action a) { action_ = std::move(a); }
    // Runs the action (the bar's button for the item calls it).
    void trigger();
    // A title for outlines: the title, or the system item's name.
    std::string displayTitle() const;

private:
    std::string title_;
    std::shared_ptr<const Image> image_;
    std::shared_ptr<View> customView_;
    Style style_ = Style::Plain;
    // Set only by withSystemItem; without it displayTitle() returns title_ even when that is
    // empty.
    std::optional<SystemItem> system_;
    bool enabled_ = true;
    int tag_ = 0;
    double width_ = 0;
    Action action_;
};

class NavigationItem {
public:
    NavigationItem() = default;
    explicit NavigationItem(std::string title) : title_(std::move(title)) {}

    const std::string& title() const { return title_; }
    void setTitle(std::string t) {
        title_ = std::move(t);
        changed();
    }
    std::shared_ptr<View> titleView() const { return titleView_; }
    void setTitleView(std::shared_ptr<View> v) {
        titleView_ = std::move(v);
        changed();
    }
    const std::string& prompt() const { return prompt_; }
    // Stores the text without calling the change handler, as setBackBarButtonItem does with its
    // item.
    void setPrompt(std::string p) { prompt_ = std::move(p); }
    std::shared_ptr<BarButtonItem> leftBarButtonItem() const { return left_; }
    void setLeftBarButtonItem(std::shared_ptr<BarButtonItem> i, bool animated = false);
    std::shared_ptr<BarButtonItem> rightBarButtonItem() const { return right_; }
    void setRightBarButtonItem(std::shared_ptr<BarButtonItem> i, bool animated = false);
    std::shared_ptr<BarButtonItem> backBarButtonItem() const { return back_; }
    void setBackBarButtonItem(std::shared_ptr<BarButtonItem> i) { back_ = std::move(i); }
    bool hidesBackButton() const { return hidesBack_; }
    void setHidesBackButton(bool h, bool animated = false);

    // Called when anything shown changes (the navigation bar listens).
    void setChangeHandler(std::function<void()> h) { onChange_ = std::move(h); }

private:
    // Setters call this after storing, so the handler already reads the new value. They don't
    // compare old and new: setting the same item again still calls it, which also serves to report
    // an item changed in place.
    void changed() {
        if (onChange_) onChange_();
    }
    std::string title_, prompt_;
    std::shared_ptr<View> titleView_;
    // Each may be null, which is how a navigation item starts out.
    std::shared_ptr<BarButtonItem> left_, right_, back_;
    bool hidesBack_ = false;
    // Holds a single handler: setting another replaces it, and an empty one stops the calls.
    std::function<void()> onChange_;
};

}  // namespace platform
