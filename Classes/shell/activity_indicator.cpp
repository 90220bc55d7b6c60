/*
 * Puts two kinds of short-lived overlay on screen: one shared dark square with a spinner, and text
 * labels that fade out alone. Asking for the square records a wish and queues the showing on the
 * main loop; hiding cancels the wish and drops the shared instance, so the next currentIndicator()
 * builds a new one. A completion message swaps the spinner for a tick and schedules a hide, which
 * show() and persist() both cancel. A toast waits on one timer, then fades on a second, and stays
 * in a set of live toasts until the fade has ended.
 */
#include "Classes/shell/activity_indicator.h"

#include <cmath>
#include <set>

#include "net/http_request.h"
#include "platform/foundation/device.h"
#include "platform/foundation/log.h"
#include "platform/ui/animation.h"
#include "platform/ui/application.h"
#include "platform/ui/font.h"
#include "platform/ui/ui_passes.h"
#include "platform/ui/window.h"
#include "platform/foundation/no_destructor.h"

namespace {

// The shared instance and the wish to see it. Both are touched on the main
// thread only; the generation tells a queued showing whether a hide came
// after the wish it serves.
std::shared_ptr<BPActivityIndicator>& sharedIndicator() {
    static platform::NoDestructor<std::shared_ptr<BPActivityIndicator>> indicator;
    return *indicator;
}
// Raised by displayActivity() and lowered by hide() or by the showing that fulfils it.
bool gWanted = false;
// Both displayActivity() and hide() raise this. Asking takes number 1, a hide makes it 2, and
// asking again makes it 3: the queued showing with number 1 then does nothing, although gWanted is
// true again, and number 3 shows.
unsigned long gGeneration = 0;

// Scheduling and cancelling a delayed hide must use this same key together with the same object,
// or the cancel misses it.
const char* kHideKey = "BPActivityIndicator.hide";

// Falls back to the first window when none is key yet, and gives null when the application has no
// windows, so callers test the result.
std::shared_ptr<platform::Window> keyWindow() {
    auto w = platform::Application::shared().keyWindow();
    if (!w && !platform::Application::shared().windows().empty()) w = platform::Application::shared().windows().front();
    return w;
}

}  // namespace

// The spinner is made and started here but not attached: currentIndicator() adds it, and
// showSpinner() adds it whenever it has no superview.
BPActivityIndicator::BPActivityIndicator() {
    auto w = keyWindow();
    platform::Rect wb = w ? w->bounds() : platform::Rect{0, 0, 320, 480};
    // Centres a 120 by 120 square. In the 320 by 480 fallback the origin is (100, 180); rounding
    // keeps it on whole points when the window has an odd size.
    setFrame({std::round(wb.size.width / 2 - 60), std::round(wb.size.height / 2 - 60), 120, 120});
    setBackgroundColor(platform::Color::rgba(0, 0, 0, 0.8));
    setOpaque(false);
    setAlpha(0);
    layer().cornerRadius = 10;
    setUserInteractionEnabled(false);
    setAutoresizingMask(platform::AutoresizingFlexibleLeftMargin | platform::AutoresizingFlexibleRightMargin |
                        platform::AutoresizingFlexibleTopMargin | platform::AutoresizingFlexibleBottomMargin);
    spinner_ = std::make_shared<platform::ActivityIndicatorView>(platform::ActivityIndicatorView::Style::WhiteLarge);
    spinner_->setFrame(bounds());
    spinner_->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
    spinner_->startAnimating();
}

std::shared_ptr<BPActivityIndicator> BPActivityIndicator::currentIndicator() {
    // Registered before the instance is handed out, so a displayActivity() called on it already
    // finds the request's mode in uiModes().
    static bool modeRegistered = false;
    if (!modeRegistered) {
        // The indicator must appear while the main thread waits in a
        // synchronous request, which runs the loop in the request's own mode.
        platform::UIPasses::addUIMode(NetHTTPRequestRunLoopMode);
        modeRegistered = true;
    }
    if (!sharedIndicator()) {
        sharedIndicator() = std::make_shared<BPActivityIndicator>();
        sharedIndicator()->addSubview(sharedIndicator()->spinner_);
        // Turned without animation, so a new indicator already has its angle when it first fades
        // in.
        sharedIndicator()->setProperRotation(false);
    }
    return sharedIndicator();
}

bool BPActivityIndicator::exists() { return sharedIndicator() != nullptr; }

void BPActivityIndicator::displayActivity(const std::optional<std::string>& text) {
    gWanted = true;
    unsigned long generation = ++gGeneration;
    // Held weakly because a hide() may discard this instance before the main loop gets to the
    // queued showing.
    std::weak_ptr<BPActivityIndicator> weak = std::static_pointer_cast<BPActivityIndicator>(shared_from_this());
    platform::RunLoop::main().perform(
        [weak, text, generation] {
            if (auto self = weak.lock()) self->showView(text, generation);
        },
        platform::UIPasses::uiModes());
}

// The message is updated and an old tick removed before the wish is checked, so both happen even
// when the showing itself turns out to be void.
void BPActivityIndicator::showView(const std::optional<std::string>& text, unsigned long generation) {
    setSubMessage(text);
    if (centerMessageLabel_) {
        centerMessageLabel_->removeFromSuperview();
        centerMessageLabel_.reset();
    }
    // A hide (or a newer request) came first: this wish is void.
    if (!gWanted || generation != gGeneration || sharedIndicator().get() != this) return;
    gWanted = false;
    // An indicator already on screen only needs its pending hide cancelled and its alpha brought
    // back to 1; show() would also attach it.
    if (window())
        persist();
    else
        show();
}

// Raising the generation makes every showing queued so far void. Touches on the key window are
// switched on again whether or not the indicator was visible.
void BPActivityIndicator::hide() {
    gWanted = false;
    ++gGeneration;
    platform::RunLoop::main().cancelPerforms(this, kHideKey);
    setAlpha(0);
    if (auto w = keyWindow()) w->setUserInteractionEnabled(true);
    if (alpha() == 0) {
        removeFromSuperview();
        // Only the current shared instance clears the pointer, so a late hide of an older one
        // cannot discard its successor. This may release the last reference, so nothing after it
        // may touch a member.
        if (sharedIndicator().get() == this) sharedIndicator().reset();
    }
}

void BPActivityIndicator::show() {
    if (!window()) {
        if (auto w = keyWindow()) w->addSubview(shared_from_this());
    }
    platform::RunLoop::main().cancelPerforms(this, kHideKey);
    platform::Animation::animate(0.3, [this] { setAlpha(1); });
}

void BPActivityIndicator::persist() {
    platform::RunLoop::main().cancelPerforms(this, kHideKey);
    platform::Animation::animate(0.1, [this] { setAlpha(1); });
}

// Keeps the result readable for 0.6 seconds. A show() or persist() in that time cancels the hide.
void BPActivityIndicator::hideAfterDelay() {
    std::weak_ptr<const void> weak = shared_from_this();
    auto* self = this;
    platform::RunLoop::main().performAfterDelay(this, kHideKey, platform::fromSeconds(0.6), [weak, self] {
        // The locked pointer keeps the object alive while hide() runs, as hide() may drop the
        // shared reference.
        if (auto keep = weak.lock()) self->hide();
    });
}

// Works on the visible square or brings it up first. The spinner is thrown away, so showing one
// again on this instance takes a showSpinner() call.
void BPActivityIndicator::displayCompleted(const std::string& text) {
    setCenterMessage("✓");
    setSubMessage(text);
    if (spinner_) {
        spinner_->removeFromSuperview();
        spinner_.reset();
    }
    if (window())
        persist();
    else
        show();
    // Has to come after the showing, because show() and persist() cancel any pending hide under
    // the same key.
    hideAfterDelay();
}

static std::shared_ptr<platform::Label> makeIndicatorLabel(const platform::Rect& frame, const platform::Font& font) {
    auto l = std::make_shared<platform::Label>(frame);
    l->setFont(font);
    l->setTextColor(platform::Color::white());
    l->setBackgroundColor(platform::Color::clear());
    l->setTextAlignment(platform::TextAlignment::Center);
    l->setShadowColor(platform::Color::darkGray());
    l->setShadowOffset({1, 1});
    l->setAdjustsFontSizeToFitWidth(true);
    return l;
}

void BPActivityIndicator::setMessage(std::shared_ptr<platform::Label>& label, const std::optional<std::string>& text,
                                     const platform::Rect& frame, const platform::Font& font) {
    // No text drops our reference only; the label stays where it is.
    if (!text) {
        label.reset();
        return;
    }
    if (!label) {
        label = makeIndicatorLabel(frame, font);
        addSubview(label);
    }
    label->setText(*text);
}

void BPActivityIndicator::setCenterMessage(const std::optional<std::string>& text) {
    double w = bounds().size.width, h = bounds().size.height;
    // In the 120 by 120 square this gives a label at (12, 35), 96 wide and 50 high, level with the
    // middle.
    setMessage(centerMessageLabel_, text, {12, std::round(h / 2 - 25), w - 24, 50}, platform::Font::boldSystemFont(40));
}

void BPActivityIndicator::setSubMessage(const std::optional<std::string>& text) {
    double w = bounds().size.width, h = bounds().size.height;
    // In the same square the small label sits at (12, 75), 96 by 30, which leaves 15 points below
    // it.
    setMessage(subMessageLabel_, text, {12, h - 45, w - 24, 30}, platform::Font::systemFont(15));
}

// Can be called repeatedly: a spinner is made only when displayCompleted() has discarded it, and
// added only when it has no superview.
void BPActivityIndicator::showSpinner() {
    if (!spinner_) {
        spinner_ =
            std::make_shared<platform::ActivityIndicatorView>(platform::ActivityIndicatorView::Style::WhiteLarge);
        spinner_->setFrame(bounds());
    }
    if (!spinner_->superview()) addSubview(spinner_);
    spinner_->startAnimating();
}

// Follows the device's orientation, not the status bar's. A device turned onto its left side needs
// its content turned a quarter clockwise, hence plus M_PI / 2. Orientations without an angle, such
// as face up, leave the transform alone.
void BPActivityIndicator::setProperRotation(bool animated) {
    double angle = 0;
    switch (platform::Device::orientation()) {
        case platform::DeviceOrientation::LandscapeRight: angle = -M_PI / 2; break;
        case platform::DeviceOrientation::LandscapeLeft: angle = M_PI / 2; break;
        case platform::DeviceOrientation::PortraitUpsideDown: angle = M_PI; break;
        default: return;
    }
    auto apply = [this, angle] { setTransform(platform::AffineTransform::rotation(angle)); };
    if (animated)
        platform::Animation::animate(0.3, apply);
    else
        apply();
}

// --- toast

// A shown toast nobody holds must still fade and go away by itself: the
// shown ones are kept here until their fade has ended.
static std::set<std::shared_ptr<PGToast>>& liveToasts() {
    static platform::NoDestructor<std::set<std::shared_ptr<PGToast>>> s;
    return *s;
}

std::shared_ptr<PGToast> PGToast::makeToast(const std::string& text) { return std::make_shared<PGToast>(text); }

PGToast::PGToast(std::string text) : pgLabelText_(std::move(text)) {}

PGToast::~PGToast() {
    if (timer_) timer_->invalidate();
    stopObserving();
}

void PGToast::stopObserving() {
    if (orientationToken_) {
        platform::NotificationCenter::defaultCenter().removeObserver(orientationToken_);
        orientationToken_ = {};
    }
}

void PGToast::show() {
    // The toast keeps itself alive through its timers and observer until it
    // has faded, as a toast nobody holds must still go away by itself.
    auto self = shared_from_this();
    // This entry is the strong reference that keeps an unheld toast alive; the timers capture only
    // weak ones.
    liveToasts().insert(self);
    // The token guards against a second registration if show() is called again.
    if (!orientationToken_) {
        orientationToken_ = platform::NotificationCenter::defaultCenter().addObserver<PGToast>(
            self, platform::kDeviceOrientationDidChangeNotification, nullptr,
            [](PGToast& t, const platform::Notification&) { t.deviceOrientationChange(); });
    }
    platform::Font font = platform::Font::systemFont(16);
    // The text is measured within 180 by 60, then 20 is added each way: a text of 100 by 20 gets a
    // label of 120 by 40, with the centred text 10 points from each edge.
    platform::Size text = platform::sizeWithFont(pgLabelText_, font, {180, 60});
    pgLabel_ = std::make_shared<platform::Label>(platform::Rect{0, 0, text.width + 20, text.height + 20});
    pgLabel_->setBackgroundColor(platform::Color::rgba(0, 0, 0, 0.8));
    pgLabel_->setTextColor(platform::Color::white());
    pgLabel_->layer().cornerRadius = 10;
    pgLabel_->layer().borderWidth = 0;
    pgLabel_->setNumberOfLines(2);
    pgLabel_->setFont(font);
    pgLabel_->setTextAlignment(platform::TextAlignment::Center);
    pgLabel_->setText(pgLabelText_);

    std::weak_ptr<PGToast> weak = self;
    // The toast owns the timer, so a strong capture here would make a cycle and the toast would
    // never be freed.
    timer_ = platform::Timer::create(platform::fromSeconds(1.5), false, [weak](platform::Timer&) {
        if (auto t = weak.lock()) t->toastDisappear();
    });
    // The common modes keep the countdown going while the user scrolls.
    platform::RunLoop::main().addTimer(timer_, platform::commonModes());
    const auto& windows = platform::Application::shared().windows();
    if (!windows.empty()) windows.front()->addSubview(pgLabel_);
    // The label still lies at the window's origin; this first call gives it its place and angle,
    // so it needs the label made above.
    deviceOrientationChange();
}

void PGToast::toastDisappear() {
    if (timer_) timer_->invalidate();
    std::weak_ptr<PGToast> weak = shared_from_this();
    // Takes over from the one-shot timer, stopped above, and drives one fade step per tick, 60 a
    // second.
    timer_ = platform::Timer::create(platform::fromSeconds(1.0 / 60), true, [weak](platform::Timer&) {
        if (auto t = weak.lock()) t->startDisappear();
    });
    platform::RunLoop::main().addTimer(timer_, platform::commonModes());
}

// Called once per tick. With fade_ starting at 6 the alpha goes from 6/60 = 0.1 down to 1/60 in
// six ticks, the seventh sets 0 and ends the orientation updates, and the eighth stops the timer
// and releases the toast.
void PGToast::startDisappear() {
    if (fade_ < 0) {
        if (timer_) timer_->invalidate();
        timer_.reset();
        finished_ = true;
        // May drop the last owner; the pointer locked in the timer's callback keeps the toast
        // alive until this call returns.
        liveToasts().erase(shared_from_this());
        return;
    }
    if (pgLabel_) pgLabel_->setAlpha(fade_ / 60.0);
    if (fade_ > 0) {
        --fade_;
    } else {
        if (pgLabel_) pgLabel_->setAlpha(0);
        stopObserving();
        fade_ = -1;
    }
}

void PGToast::deviceOrientationChange() {
    const auto& windows = platform::Application::shared().windows();
    if (windows.empty() || !pgLabel_) return;
    auto w = windows.front();
    platform::Point c = w->center();
    platform::Size s = w->bounds().size;
    platform::logDebug(platform::formatText("point %f, %f", c.x, c.y));
    static platform::InterfaceOrientation recorded = platform::InterfaceOrientation::Unknown;
    // Window coordinates do not turn with the interface, so the label is kept 120 points from
    // whichever window edge the user sees as the bottom. In a 320 by 480 window centred on (160,
    // 240) that is (160, 360) upright, (160, 120) upside down, and x = 120 or 200 in landscape.
    switch (platform::Application::shared().statusBarOrientation()) {
        case platform::InterfaceOrientation::Portrait:
            platform::logDebug("up ...");
            recorded = platform::InterfaceOrientation::Portrait;
            pgLabel_->setTransform(w->transform());
            pgLabel_->setCenter({c.x, s.height - 120});
            break;
        case platform::InterfaceOrientation::PortraitUpsideDown:
            platform::logDebug("down ...");
            recorded = platform::InterfaceOrientation::PortraitUpsideDown;
            pgLabel_->setTransform(w->transform().rotated(-M_PI));
            pgLabel_->setCenter({c.x, 120});
            break;
        case platform::InterfaceOrientation::LandscapeRight:
            platform::logDebug("right ...");
            pgLabel_->setTransform(w->transform().rotated(M_PI / 2));
            pgLabel_->setCenter({120, c.y});
            break;
        case platform::InterfaceOrientation::LandscapeLeft:
            platform::logDebug("left ...");
            pgLabel_->setTransform(pgLabel_->transform().rotated(
                recorded == platform::InterfaceOrientation::Portrait ? -M_PI / 2 : M_PI / 2));
            pgLabel_->setCenter({s.width - 120, c.y});
            break;
        default: pgLabel_->setCenter({0, 0});
    }
}
