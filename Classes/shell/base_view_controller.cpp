#include "Classes/shell/base_view_controller.h"

#include "Classes/shell/app_delegate.h"
#include "Classes/shell/common.h"
#include "Classes/shell/corvane_view_controller.h"
#include "platform/foundation/text.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/image_view.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/navigation_item.h"

BaseUIViewController::BaseUIViewController(std::string nibName) : platform::ViewController(std::move(nibName)) {}

void BaseUIViewController::viewDidLoad() {
    platform::ViewController::viewDidLoad();
    if (className() != "NearViewController" && showLeftItem()) {
        auto back = platform::Button::create(platform::Button::Type::Custom, {0, 0, 53, 32});
        back->setTitle("返回");
        back->titleLabel()->setFont(platform::Font::systemFont(13));
        back->setBackgroundImage(platform::Image::named("btn_1.png"));
        back->setBackgroundImage(platform::Image::named("btn_1_h.png"), platform::ControlStateHighlighted);
        auto self = std::static_pointer_cast<BaseUIViewController>(shared_from_this());
        back->addTarget(self, &BaseUIViewController::leftItemClick, platform::ControlEventTouchUpInside);
        navigationItem()->setLeftBarButtonItem(platform::BarButtonItem::withCustomView(back));
    } else {
        navigationItem()->setHidesBackButton(true, false);
    }
}

void BaseUIViewController::addRgihtItem(const std::string& title) {
    auto right = platform::Button::create(platform::Button::Type::Custom, {0, 0, 56, 31});
    right->setTitle(title);
    right->setTitleColor(platform::Color::white());
    right->titleLabel()->setFont(platform::Font::systemFont(13));
    right->setBackgroundImage(platform::Image::named("btn_2.png"));
    right->setBackgroundImage(platform::Image::named("btn_2_h.png"), platform::ControlStateHighlighted);
    auto self = std::static_pointer_cast<BaseUIViewController>(shared_from_this());
    right->addTarget(self, &BaseUIViewController::rightItemClick, platform::ControlEventTouchUpInside);
    navigationItem()->setRightBarButtonItem(platform::BarButtonItem::withCustomView(right));
}

void BaseUIViewController::rightItemClick(platform::Control&) {}

void BaseUIViewController::leftItemClick(platform::Control&) {
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

std::string BaseUIViewController::shortenedTitle(const std::string& title) {
    if (common::convertToInt(title) > 16) {
        // Eight characters, never half of one: a character outside the
        // basic plane counts once and stays whole.
        std::u32string chars;
        std::u16string u16 = platform::utf8ToUtf16(title);
        size_t i = 0, count = 0;
        while (i < u16.size() && count < 8) {
            bool pair = u16[i] >= 0xD800 && u16[i] <= 0xDBFF && i + 1 < u16.size() && u16[i + 1] >= 0xDC00 &&
                        u16[i + 1] <= 0xDFFF;
            i += pair ? 2 : 1;
            ++count;
        }
        return platform::utf16ToUtf8(std::u16string_view(u16).substr(0, i)) + "...";
    }
    return title;
}

void BaseUIViewController::setTitle(const std::string& title) {
    platform::ViewController::setTitle(shortenedTitle(title));
}

void BaseUIViewController::setBarImage(const std::string& imageName) {
    navigationItem()->setTitleView(std::make_shared<platform::ImageView>(platform::Image::named(imageName)));
}

void BaseUIViewController::showMessage(const std::string& text) {
    if (auto c = CorvaneAppDelegate::shared() ? CorvaneAppDelegate::shared()->mainViewConroller() : nullptr)
        c->showMessage(text);
}

void BaseUIViewController::hideMessage() {
    if (auto c = CorvaneAppDelegate::shared() ? CorvaneAppDelegate::shared()->mainViewConroller() : nullptr)
        c->hideMessage();
}

void MyUINavigationBar::drawRect(const platform::Rect&) {
    auto* ctx = platform::currentGraphicsContext();
    if (!ctx) return;
    platform::Size s = frame().size;
    auto img = platform::Image::named("bar_bg.png");
    if (img)
        ctx->drawImage(img, {0, 0, s.width, s.height + 1});
    else
        platform::NavigationBar::drawRect(bounds());
}
