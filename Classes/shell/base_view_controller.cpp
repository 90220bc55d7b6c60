/*
 * Fills in the navigation item that derived screens share and links them to a message bar higher
 * up. Loading the view puts up the back button or hides the platform's, and a right button comes
 * on request. Taps on either button arrive at the virtual click methods, so a screen changes the
 * reaction by overriding them. Message calls climb from the screen to the nearest container that
 * can show them.
 */
#include "Classes/shell/base_view_controller.h"

#include "Classes/shell/common.h"
#include "platform/foundation/text.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/image_view.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/navigation_item.h"

BaseUIViewController::BaseUIViewController(std::string nibName) : platform::ViewController(std::move(nibName)) {}

void BaseUIViewController::viewDidLoad() {
    platform::ViewController::viewDidLoad();
    // Asked once, at load: a change of showLeftItem after the view has loaded no longer affects
    // the bar.
    if (showsBackButton()) {
        auto back = platform::Button::create(platform::Button::Type::Custom, {0, 0, 53, 32});
        back->setTitle("返回");
        back->titleLabel()->setFont(platform::Font::systemFont(13));
        back->setBackgroundImage(platform::Image::named("btn_1.png"));
        back->setBackgroundImage(platform::Image::named("btn_1_h.png"), platform::ControlStateHighlighted);
        // shared_from_this needs a screen already owned by a shared_ptr, so the buttons can't be
        // set up in the constructor.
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

// The limit is measured in bytes but the cut is made in characters. Eight Chinese characters are
// 16 bytes and stay; nine are 18, so the first eight and the dots remain. Seventeen ASCII letters
// also pass the limit and keep eight letters.
std::string BaseUIViewController::shortenedTitle(const std::string& title) {
    // Eight whole characters: one outside the basic plane counts once and stays whole.
    if (common::convertToInt(title) > 16) return platform::characterPrefix(title, 8) + "...";
    return title;
}

void BaseUIViewController::setTitle(const std::string& title) {
    platform::ViewController::setTitle(shortenedTitle(title));
}

void BaseUIViewController::setBarImage(const std::string& imageName) {
    navigationItem()->setTitleView(std::make_shared<platform::ImageView>(platform::Image::named(imageName)));
}

// The search starts at the screen itself, so a screen that is a MessageBar is its own answer.
std::shared_ptr<MessageBar> BaseUIViewController::messageBar() const {
    // Up through the containers (navigation stack, then the main container);
    // a presented screen continues at the screen that presented it.
    auto vc = std::const_pointer_cast<platform::ViewController>(
        std::static_pointer_cast<const platform::ViewController>(shared_from_this()));
    while (vc) {
        if (auto bar = std::dynamic_pointer_cast<MessageBar>(vc)) return bar;
        auto up = vc->parentViewController();
        // The parent comes before the presenter: a screen inside a presented stack climbs to that
        // stack first, and only from its top crosses to the presenting screen.
        vc = up ? up : vc->presentingViewController();
    }
    return nullptr;
}

// Without a bar above the screen the text is dropped silently.
void BaseUIViewController::showMessage(const std::string& text) {
    if (auto bar = messageBar()) bar->showMessage(text);
}

void BaseUIViewController::hideMessage() {
    if (auto bar = messageBar()) bar->hideMessage();
}

// Repaints the full width whatever part was asked for, with the picture one point taller than the
// bar. If the picture can't be loaded, the platform's own drawing takes over.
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
