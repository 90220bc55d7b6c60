/*
 * Builds bar button items from a title, a picture, a view or a system item, runs their actions,
 * and stores the parts of a navigation item. Each factory fills only the fields its kind needs and
 * leaves the rest at their defaults.
 */
#include "platform/ui/navigation_item.h"

namespace platform {

std::shared_ptr<BarButtonItem> BarButtonItem::withTitle(const std::string& title, Style style, Action action) {
    auto i = std::make_shared<BarButtonItem>();
    i->title_ = title;
    i->style_ = style;
    i->action_ = std::move(action);
    return i;
}

std::shared_ptr<BarButtonItem> BarButtonItem::withImage(std::shared_ptr<const Image> image, Style style,
                                                        Action action) {
    auto i = std::make_shared<BarButtonItem>();
    i->image_ = std::move(image);
    i->style_ = style;
    i->action_ = std::move(action);
    return i;
}

// No action is set here, so trigger() does nothing for such an item until setAction gives it one.
std::shared_ptr<BarButtonItem> BarButtonItem::withCustomView(std::shared_ptr<View> view) {
    auto i = std::make_shared<BarButtonItem>();
    i->customView_ = std::move(view);
    return i;
}

std::shared_ptr<BarButtonItem> BarButtonItem::withSystemItem(SystemItem item, Action action) {
    auto i = std::make_shared<BarButtonItem>();
    i->system_ = item;
    i->action_ = std::move(action);
    return i;
}

// A disabled item or one without an action ignores the call.
void BarButtonItem::trigger() {
    if (!enabled_ || !action_) return;
    auto a = action_;  // the action may replace itself
    a(*this);
}

// An own title wins over the system text. The enum value is the index: Search is 12 and gives
// "搜索", while both spaces give an empty text.
std::string BarButtonItem::displayTitle() const {
    if (!title_.empty() || !system_) return title_;
    // The platform's own texts follow the device language, which here is Chinese.
    static const char* names[] = {"完成", "取消", "编辑", "存储", "添加", "",     "",
                                  "撰写", "回复", "操作", "整理", "书签", "搜索", "刷新",
                                  "停止", "相机", "删除", "播放", "暂停", "倒回", "快进"};
    return names[static_cast<int>(*system_)];
}

// The bool is ignored: the change handler isn't told whether to animate.
void NavigationItem::setLeftBarButtonItem(std::shared_ptr<BarButtonItem> i, bool) {
    left_ = std::move(i);
    changed();
}

void NavigationItem::setRightBarButtonItem(std::shared_ptr<BarButtonItem> i, bool) {
    right_ = std::move(i);
    changed();
}

void NavigationItem::setHidesBackButton(bool h, bool) {
    hidesBack_ = h;
    changed();
}

}  // namespace platform
