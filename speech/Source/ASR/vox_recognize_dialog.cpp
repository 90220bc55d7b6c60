/*
 * Runs the recognition dialog: it swaps between views for recording, waiting, cancelling,
 * uploading, playback and errors, and draws the volume meter and the moving curve. State and end
 * code reports from the recognizer hop to the main thread through onMain, where showState or
 * showEnd picks a view, makeState builds it on first use and setState puts it on screen. Buttons
 * work the other way: they call the shared VoxRecognizer directly, or go through finishToDelegate
 * once the session is over. curState_ ties this together, because start refuses a new session
 * while it is set. A session ends through finish and selfHiddden, which clears curState_ and then
 * hands error_ to the host.
 */
#include "speech/Source/ASR/vox_recognize_dialog.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/foundation/bundle.h"
#include "platform/foundation/files.h"
#include "platform/foundation/no_destructor.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/thread.h"
#include "platform/ui/font.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/screen.h"
#include "speech/Source/other/common_utility.h"

namespace {

// Added to their view by its prepareSubviews: a constructor cannot add
// subviews (they would not know their superview).
std::shared_ptr<platform::Label> makeLabel(double size) {
    auto label = std::make_shared<platform::Label>(platform::Rect{});
    label->setFont(platform::Font::systemFont(size));
    label->setTextColor(platform::Color::white(1));
    label->setBackgroundColor(std::nullopt);
    return label;
}

}  // namespace

// Looks a picture up by its bare name and keeps it for later calls. The result may be null, for an
// empty name or for a picture that can't be found or loaded, so callers that draw it test it
// first.
std::shared_ptr<const platform::Image> voxImage(const std::string& name) {
    static std::mutex mutex;
    // Guarded by mutex; never destroyed (pictures are looked up from workers too).
    static platform::NoDestructor<std::map<std::string, std::shared_ptr<const platform::Image>>> cache_;
    auto& cache = *cache_;
    // An empty name is a normal request: buttons pass it for a control state that has no picture
    // of its own.
    if (name.empty()) return nullptr;
    // The scale suffix is part of the cache key, so at scale 2 "vox_pen" is stored and searched as
    // "vox_pen@2x".
    const std::string file = name + (platform::Screen::scale() >= 2 ? "@2x" : "");
    // The lock is held across the file read as well, so two threads asking for the same new
    // picture load it once and the second finds it in the map.
    std::lock_guard<std::mutex> lock(mutex);
    auto it = cache.find(file);
    if (it != cache.end()) return it->second;
    const std::string path = platform::Bundle::main().pathForResource(file, "png", "voice");
    std::shared_ptr<const platform::Image> image = path.empty() ? nullptr : platform::Image::fromFile(path);
    // Only pictures that loaded are stored. A missing one is searched for again at the next call
    // instead of being remembered as null.
    if (image) cache[file] = image;
    return image;
}

// Creates a button, adds it to this view and returns it, so that the caller can still disable it,
// attach another action or change its pictures. Buttons added later lie above earlier ones, as do
// other subviews.
std::shared_ptr<platform::Button> ASRBaseView::addButton(const platform::Rect& frame, const std::string& title,
                                                         const std::string& normalImage,
                                                         const std::string& pressedImage,
                                                         const std::string& disabledImage,
                                                         std::function<void()> action) {
    auto button = platform::Button::create(platform::Button::Type::Custom, frame);
    button->setBackgroundImage(voxImage(normalImage), platform::ControlStateNormal);
    button->setBackgroundImage(voxImage(pressedImage), platform::ControlStateHighlighted);
    button->setBackgroundImage(voxImage(disabledImage), platform::ControlStateDisabled);
    button->setTitle(title);
    button->setTitleColor(platform::Color::white(0.5), platform::ControlStateDisabled);
    // Calling an empty std::function throws, so a null action attaches nothing. The greyed button
    // of the waiting view and the list button of the error view rely on this.
    if (action) button->addAction([action](platform::Control&) { action(); }, platform::ControlEventTouchUpInside);
    button->setExclusiveTouch(true);
    addSubview(button);
    return button;
}

// ---- widgets ----------------------------------------------------------------

VolumeControl::VolumeControl(const platform::Rect& frame) : platform::View(frame) {
    setBackgroundColor(std::nullopt);
    microphone_ = std::make_shared<platform::ImageView>(platform::Rect{0, 5, 51 / 2.0, 77 / 2.0});
    microphone_->setImage(voxImage("vox_microphone"));
    // The six level pictures share one frame, and the index in levels_ is the level number that
    // refresh compares with volume_.
    for (int i = 0; i < 6; ++i) {
        auto level = std::make_shared<platform::ImageView>(
            platform::Rect{frame.size.width / 2, frame.size.height / 8, 94 / 2.0, 76 / 2.0});
        level->setImage(voxImage("vox_level_" + std::to_string(i)));
        level->setTag(i);
        levels_.push_back(level);
    }
    refresh();
}

void VolumeControl::prepareSubviews() {
    addSubview(microphone_);
    for (const auto& level : levels_) addSubview(level);
}

// Maps the recording power times 100 to a level picture. A power of 0.25 arrives as 25 and gives
// level 3, 0.1 arrives as 10 and gives level 1, and anything below 6, negative values included,
// gives level 0.
void VolumeControl::setVolume(int input) {
    // Level 2 is never chosen, and everything from 60 up shows the top level.
    volume_ = input >= 60 ? 5 : input >= 40 ? 4 : input >= 20 ? 3 : input >= 6 ? 1 : 0;
    refresh();
}

// Leaves exactly one level visible, since setVolume yields only indexes from 0 to 5 and all six
// pictures exist.
void VolumeControl::refresh() {
    for (size_t i = 0; i < levels_.size(); ++i) levels_[i]->setHidden((int)i != volume_);
}

PaintCurveControl::PaintCurveControl(const platform::Rect& frame) : platform::View(frame) {
    setBackgroundColor(std::nullopt);
    // The pen at a third of its picture's pixels.
    penView_ = std::make_shared<platform::ImageView>(platform::Rect{0, 0, 53 / 3.0, 76 / 3.0});
    penView_->setImage(voxImage("vox_pen"));
}

void PaintCurveControl::prepareSubviews() { addSubview(penView_); }

// The timer's callback holds the view only weakly, so a running timer doesn't keep the view alive;
// its ticks are ended here.
PaintCurveControl::~PaintCurveControl() {
    if (timer_) timer_->invalidate();
}

void PaintCurveControl::start() {
    platform::performOnMainThread(
        [this] {
            refresh_ = true;
            setHidden(false);
            // A second start without a stop in between must drop the old timer first, or two
            // timers would advance the curve at double speed.
            if (timer_) timer_->invalidate();
            std::weak_ptr<platform::View> weak = shared_from_this();
            timer_ = platform::Timer::scheduled(platform::fromSeconds(0.1), true, [weak](platform::Timer&) {
                if (auto self = weak.lock()) static_cast<PaintCurveControl&>(*self).drawCurve();
            });
        },
        true);
}

// Hides the curve, ends the ticks and wipes the picture, so that the next start doesn't show the
// old line. The closure holds the view weakly because the view may be gone by the time it runs.
void PaintCurveControl::stop() {
    std::weak_ptr<platform::View> weak = shared_from_this();
    platform::performOnMainThread(
        [weak] {
            auto self = weak.lock();
            if (!self) return;
            auto& curve = static_cast<PaintCurveControl&>(*self);
            curve.setHidden(true);
            // Must come before the drawCurve call below: with refresh_ false that call can't keep
            // the saved picture, so it goes back to the left edge on a blank one.
            curve.refresh_ = false;
            if (curve.timer_) curve.timer_->invalidate();
            curve.timer_.reset();
            curve.drawCurve();
        },
        false);
}

// Adds one step to the curve: picks a random height at xPosition_, joins it to the previous point,
// moves the pen there and stores the result as a new picture for drawRect. A step is 5 points, so
// a view 140 points wide takes the 29 points from x = 0 to x = 140, about 2.9 seconds at the
// timer's pace, and then starts again empty.
void PaintCurveControl::drawCurve() {
    const platform::Size size = bounds().size;
    const double scale = platform::Screen::scale() > 0 ? platform::Screen::scale() : 1;
    // Pixel size of the picture, rounded up and at least 1 x 1 even for an empty view. If the
    // bounds or the scale change, the saved picture no longer matches and the curve starts over,
    // which keeps stroke's indexing in step with the buffer.
    const int w = std::max(1, (int)std::ceil(size.width * scale)), h = std::max(1, (int)std::ceil(size.height * scale));
    // Go on from the saved picture, or start again empty at the left edge.
    const bool keep =
        refresh_ && xPosition_ <= size.width && picture_ && picture_->pixelWidth() == w && picture_->pixelHeight() == h;
    std::vector<uint8_t> rgba = keep ? picture_->pixels() : std::vector<uint8_t>((size_t)w * (size_t)h * 4, 0);
    if (!keep) {
        xPosition_ = 0;
        segments_ = 0;
    }
    // random_ replaces the library generator when it is set, which makes the curve repeatable.
    const uint32_t r = random_ ? random_() : (uint32_t)std::rand();
    // The masked value over 2147483648 lies in [0, 1), so the height is a whole number that stays
    // below the view's height: with height 38.4 and a fraction of 0.5 it is 19.
    const platform::Point point{(double)xPosition_,
                                (double)(int)(size.height * (double)(r & 0x7fffffff) / 2147483648.0)};
    // The first point at the left edge has no predecessor; prePoint_ would still be the last point
    // of the previous pass and would draw a line back across the whole view.
    if (xPosition_ != 0) stroke(rgba, w, h, scale, prePoint_, point);
    // The pen's lower left corner at the new point.
    const platform::Size pen = penView_->frame().size;
    penView_->setFrame({point.x, point.y - pen.height, pen.width, pen.height});
    picture_ = platform::Image::fromPixels(w, h, std::move(rgba), scale);
    prePoint_ = point;
    ++segments_;
    xPosition_ += 5;
    setNeedsDisplay();
}

// A line 2 points wide in the curve's blue, antialiased by 4 x 4 samples a pixel.
void PaintCurveControl::stroke(std::vector<uint8_t>& rgba, int width, int height, double scale, platform::Point from,
                               platform::Point to) const {
    // Colour and half width of the line; the half width is in points and is scaled to pixels
    // below, like both end points.
    const double half = 1.0, r = 112, g = 169, b = 250;
    const double ax = from.x * scale, ay = from.y * scale, bx = to.x * scale, by = to.y * scale, hw = half * scale;
    // Only the box around the line is visited, widened by the half width and one spare pixel and
    // clipped to the picture, so that no index leaves the buffer.
    const int x0 = std::max(0, (int)std::floor(std::min(ax, bx) - hw - 1));
    const int x1 = std::min(width - 1, (int)std::ceil(std::max(ax, bx) + hw + 1));
    const int y0 = std::max(0, (int)std::floor(std::min(ay, by) - hw - 1));
    const int y1 = std::min(height - 1, (int)std::ceil(std::max(ay, by) + hw + 1));
    const double vx = bx - ax, vy = by - ay, len2 = vx * vx + vy * vy;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            int hits = 0;
            for (int sy = 0; sy < 4; ++sy) {
                for (int sx = 0; sx < 4; ++sx) {
                    const double px = x + (sx + 0.5) / 4, py = y + (sy + 0.5) / 4;
                    // Position of the point on the segment nearest to the sample, 0 at from and 1
                    // at to. The clamp gives the line round ends, and a segment of zero length
                    // uses t = 0 and becomes a dot instead of dividing by zero.
                    const double t = len2 > 0 ? std::clamp(((px - ax) * vx + (py - ay) * vy) / len2, 0.0, 1.0) : 0;
                    const double dx = px - (ax + t * vx), dy = py - (ay + t * vy);
                    if (dx * dx + dy * dy <= hw * hw) ++hits;
                }
            }
            // Besides saving work, this keeps oa above zero for the division in mix: an untouched
            // transparent pixel would have a = 0 and da = 0.
            if (hits == 0) continue;
            // Source-over of the opaque colour at its coverage, straight alpha.
            uint8_t* p = &rgba[((size_t)y * (size_t)width + (size_t)x) * 4];
            // With 8 of 16 samples hit on a clear pixel, a and oa are 0.5, the colour stays 112,
            // 169, 250 and alpha is stored as 128. On an opaque white pixel oa is 1 and red
            // becomes (112 + 255) / 2, rounded to 184.
            const double a = hits / 16.0, da = p[3] / 255.0, oa = a + da * (1 - a);
            auto mix = [&](uint8_t d, double c) { return (uint8_t)std::lround((c * a + d * da * (1 - a)) / oa); };
            p[0] = mix(p[0], r);
            p[1] = mix(p[1], g);
            p[2] = mix(p[2], b);
            p[3] = (uint8_t)std::lround(oa * 255);
        }
    }
}

// Only paints the picture that drawCurve left; before the first step there is none and nothing is
// drawn. The pen isn't part of the picture but a subview of its own.
void PaintCurveControl::drawRect(const platform::Rect&) {
    auto* ctx = platform::currentGraphicsContext();
    if (ctx && picture_) ctx->drawImage(picture_, bounds());
}

FinishListControl::FinishListControl(const platform::Rect& frame, std::shared_ptr<const platform::Image> background)
    : ASRBaseView(frame), backgroundImage_(std::move(background)), listXianImage_(voxImage("vox_list_separator")) {
    setBackgroundColor(std::nullopt);
    setAlpha(1);
}

void FinishListControl::drawRect(const platform::Rect& rect) {
    auto* ctx = platform::currentGraphicsContext();
    if (!ctx) return;
    const double w = bounds().size.width, h = bounds().size.height;
    if (backgroundImage_) ctx->drawImage(backgroundImage_, rect);
    if (listXianImage_) {
        // The separators lie at one and two thirds of the height, where the buttons made in build
        // meet.
        ctx->drawImage(listXianImage_, {0, h / 3, w, 2});
        ctx->drawImage(listXianImage_, {0, 2 * h / 3, w, 2});
    }
}

// Needs a shared owner already, because it takes shared_from_this; that is why it is a separate
// call after construction.
void FinishListControl::build() {
    const double w = bounds().size.width, h = bounds().size.height;
    std::weak_ptr<platform::View> weak = shared_from_this();
    // Wraps a delegate method as a button action. The list and its delegate are both looked up at
    // the moment of the tap, so setDelegate may come after build, and a tap with either of them
    // gone does nothing.
    auto call = [weak](void (FinishListControlDelegate::*m)(FinishListControl&)) {
        return [weak, m] {
            auto self = weak.lock();
            if (!self) return;
            auto& list = static_cast<FinishListControl&>(*self);
            if (auto d = list.delegate_.lock()) ((*d).*m)(list);
        };
    };
    addButton({0, 0, w, h / 3}, "重新说话", "", "", "", call(&FinishListControlDelegate::onResay));
    addButton({0, h / 3, w, h / 3}, "录音回放", "", "", "", call(&FinishListControlDelegate::onResumeRecord));
    addButton({0, 2 * h / 3, w, h / 3}, "重新获取结果", "", "", "", call(&FinishListControlDelegate::onGet));
}

// ---- state views --------------------------------------------------------------

VoxRecognizeControlBaseState::VoxRecognizeControlBaseState(const platform::Rect& frame,
                                                           std::shared_ptr<VoxRecognizer> recognizer)
    : ASRBaseView(frame), voxRecognizer_(std::move(recognizer)) {
    setBackgroundColor(std::nullopt);
    // State views start hidden, so makeState can build and add one in advance without it appearing
    // before setState shows it.
    setHidden(true);
    title_ = makeLabel(18);
    message1_ = makeLabel(13);
    message2_ = makeLabel(13);
}

void VoxRecognizeControlBaseState::prepareSubviews() {
    for (const auto& label : {title_, message1_, message2_}) addSubview(label);
}

// Sets the three texts and sizes each label to its text, so a new text also needs a new frame. The
// title is centred; the messages start 50 points right of w / 8, which clears the 45 point wide
// error icon placed at w / 8.
void VoxRecognizeControlBaseState::setTexts(const std::string& title, const std::string& m1, const std::string& m2) {
    const double w = bounds().size.width, h = bounds().size.height;
    title_->setText(title);
    platform::Size ts = platform::sizeWithFont(title, title_->font());
    title_->setFrame({(w - ts.width) / 2, h / 20, ts.width, ts.height});
    message1_->setText(m1);
    platform::Size s1 = platform::sizeWithFont(m1, message1_->font());
    message1_->setFrame({w / 8 + 50, 2 * h / 7, s1.width, s1.height});
    message2_->setText(m2);
    platform::Size s2 = platform::sizeWithFont(m2, message2_->font());
    message2_->setFrame({w / 8 + 50, 2 * h / 7 + s2.height, s2.width, s2.height});
}

void VoxRecognizeControlBaseState::show() {
    // Posted before the view becomes visible, with the view as the sender.
    platform::NotificationCenter::defaultCenter().post(kVoxStateViewShowNotification, this);
    setHidden(false);
}

void VoxRecognizeControlBaseState::hide() { setHidden(true); }

// The three button frames share their top edge and scale with the dialog's width, the height
// following from a fixed proportion. For a width of 280 the wide button starts at 6, is 267 wide
// and about 41 high; the left one starts at 6 and is 134 wide, the right one starts at 140 and is
// 133 wide, so both layouts end at 273.
platform::Rect VoxRecognizeControlBaseState::wideButton() const {
    double w = W() - 3 * W() / 70 - 1;
    return {1.5 * W() / 70, 5 * H() / 7 + 3, w, w * 83 / 540};
}
platform::Rect VoxRecognizeControlBaseState::leftButton() const {
    double w = W() / 2 - 1.5 * W() / 70;
    return {1.5 * W() / 70, 5 * H() / 7 + 3, w, w * 83 / 271};
}
platform::Rect VoxRecognizeControlBaseState::rightButton() const {
    double w = W() / 2 - 1.5 * W() / 70 - 1;
    return {W() / 2, 5 * H() / 7 + 3, w, w * 83 / 271};
}

// Used by the cancel buttons of the error views, where the session is already over and there is
// nothing left to cancel in the recognizer: the dialog itself is told to close.
void VoxRecognizeControlBaseState::finishToDelegate() {
    hide();
    if (auto d = delegate_.lock()) d->onFinish(*this);
}

void VoxRecognizeControlRecordingState::build() {
    setTexts("请说出内容");
    meter_ = std::make_shared<VolumeControl>(platform::Rect{5 * W() / 14, 2 * H() / 7, W() / 4, 2 * H() / 7});
    addSubview(meter_);
    // Both buttons only tell the recognizer. This view stays up until a state or end code report
    // makes the dialog change it.
    addButton(leftButton(), "说完了", "vox_button_left", "vox_button_left_pressed", "vox_button_left_disabled",
              onSelf([](auto& s) { s.recognizer().stop(); }));
    addButton(rightButton(), "取消", "vox_button_right", "vox_button_right_pressed", "",
              onSelf([](auto& s) { s.recognizer().cancel(); }));
}

void VoxRecognizeControlRecordingState::show() {
    VoxRecognizeControlBaseState::show();
    // setState shows the current view again when the same state is reported twice, so a timer from
    // the earlier show may still be running.
    if (timer_) timer_->invalidate();
    std::weak_ptr<platform::View> weak = shared_from_this();
    timer_ = platform::Timer::scheduled(platform::fromSeconds(0.5), true, [weak](platform::Timer&) {
        auto self = weak.lock();
        if (!self) return;
        auto& view = static_cast<VoxRecognizeControlRecordingState&>(*self);
        // getPower is polled twice a second and scaled to the numbers setVolume expects; a power
        // of 0.45 becomes 45 and shows level 4.
        view.meter_->setVolume((int)(view.voxRecognizer_->getPower() * 100));
    });
}

// Stops the polling and puts the meter back to level 0, so the next recording doesn't open with
// the last level. It uses meter_, so build must have run.
void VoxRecognizeControlRecordingState::hide() {
    if (timer_) timer_->invalidate();
    timer_.reset();
    meter_->setVolume(0);
    VoxRecognizeControlBaseState::hide();
}

void VoxRecognizeControlWaittingResultState::build() {
    setTexts("正在获取结果");
    // Keeps the two-button layout of the recording view, but the recording is over, so the left
    // button has no action and is greyed.
    addButton(leftButton(), "说完了", "vox_button_left", "vox_button_left_pressed", "vox_button_left_disabled", nullptr)
        ->setEnabled(false);
    addButton(rightButton(), "取消", "vox_button_right", "vox_button_right_pressed", "",
              onSelf([](auto& s) { s.recognizer().cancel(); }));
    gif_ = std::make_shared<GifAdversiteControl>(platform::Rect{W() / 4, 1.2 * H() / 6, W() / 2, 1.6 * H() / 5});
    gif_->setHidden(true);
    addSubview(gif_);
}

void VoxRecognizeControlWaittingResultState::show() {
    LogManager::showLog("VoxRecognizeControlWaittingResultState...show...");
    VoxRecognizeControlBaseState::show();
    // The curve is made at the first show, although the view itself exists from the dialog's
    // creation; hide therefore has to test for it.
    if (!curve_) {
        curve_ = std::make_shared<PaintCurveControl>(platform::Rect{W() / 4, H() / 3, W() / 2, H() / 5});
        addSubview(curve_);
    }
    // The animation is used only if there is data, its version isn't "0.0" and its file is on
    // disk; otherwise the drawn curve takes its place. data_ must be set before show, which is why
    // showState calls setAdvertiseData ahead of setState.
    if (data_ && data_->version != "0.0" && platform::fileExists(data_->animationImage.imageName)) {
        gif_->setAnimationImage(data_->animationImage);
        gif_->setHidden(false);
    } else {
        curve_->start();
    }
}

void VoxRecognizeControlWaittingResultState::hide() {
    LogManager::showLog("VoxRecognizeControlWaittingResultState...hide...");
    if (curve_) curve_->stop();
    gif_->setHidden(true);
    VoxRecognizeControlBaseState::hide();
}

// Offers no button: the view stays until a later report from the recognizer replaces or closes it.
void VoxRecognizeControlCancelState::build() {
    setTexts("正在取消");
    spinner_ = std::make_shared<platform::ActivityIndicatorView>(platform::ActivityIndicatorView::Style::WhiteLarge);
    spinner_->setFrame({W() / 2 - 15, H() / 3 - 10, 30, 30});
    spinner_->startAnimating();
    addSubview(spinner_);
}

void VoxRecognizeControlUploadingState::build() {
    setTexts("上传中...");
    spinner_ = std::make_shared<platform::ActivityIndicatorView>(platform::ActivityIndicatorView::Style::WhiteLarge);
    spinner_->setFrame({W() / 2 - 15, H() / 3 - 10, 30, 30});
    spinner_->startAnimating();
    addSubview(spinner_);
    addButton(wideButton(), "取消", "vox_button_wide", "vox_button_wide_pressed", "",
              onSelf([](auto& s) { s.recognizer().cancel(); }));
}

namespace {

std::shared_ptr<platform::ImageView> errorIcon(double w, double h) {
    auto icon = std::make_shared<platform::ImageView>(platform::Rect{w / 8, 2 * h / 7, 45, 60});
    icon->setImage(voxImage("vox_error"));
    return icon;
}

}  // namespace

void VoxRecognizeControlFinishState::build() {
    addSubview(errorIcon(W(), H()));
    addButton(leftButton(), "重新说话", "vox_button_left", "vox_button_left_pressed", "vox_button_left_disabled",
              onSelf([](auto& s) {
                  // Hides the view but leaves curState_ of the dialog set. reSpeak goes to the
                  // recognizer directly and so doesn't meet the check in the dialog's start that
                  // refuses a second session.
                  s.hide();
                  s.recognizer().reSpeak();
              }));
    addButton(rightButton(), "取消", "vox_button_right", "vox_button_right_pressed", "",
              onSelf([](auto& s) { s.finishToDelegate(); }));
}

void VoxRecognizeControlFinishState::setInfo(int code) {
    setTexts("出错", voxFormat("错误码:%d", code), "错误原因:" + vox_error_description(code));
}

void VoxRecognizeControlFinishMoreState::build() {
    addSubview(errorIcon(W(), H()));
    platform::Rect left = leftButton();
    list_ = std::make_shared<FinishListControl>(platform::Rect{6, 36, W() - 14, H() - left.size.height - 50},
                                                voxImage("vox_list_background"));
    list_->build();
    list_->setHidden(true);
    // Made without an action because its action has to refer to the button itself, which exists
    // only after this call.
    auto more = addButton(left, "更多", "vox_button_list", "vox_button_list_pressed", "", nullptr);
    // The button keeps its action, so a shared pointer captured there would make the button own
    // itself and never be freed.
    std::weak_ptr<platform::Button> weakMore = more;
    more->addAction(
        [weakMore, toggle = onSelf([](auto& s) {
                       auto& view = static_cast<VoxRecognizeControlFinishMoreState&>(s);
                       view.list_->setHidden(!view.list_->isHidden());
                   }),
         this](platform::Control&) {
            // The list is switched first, so the isHidden test below reads the new state and picks
            // the matching arrow.
            toggle();
            // The button's arrow tells whether the list is open.
            auto button = weakMore.lock();
            if (!button) return;
            const bool open = !list_->isHidden();
            button->setBackgroundImage(voxImage(open ? "vox_button_list_open" : "vox_button_list"),
                                       platform::ControlStateNormal);
            button->setBackgroundImage(voxImage(open ? "vox_button_list_open_pressed" : "vox_button_list_pressed"),
                                       platform::ControlStateHighlighted);
        },
        platform::ControlEventTouchUpInside);
    addButton(rightButton(), "取消", "vox_button_right", "vox_button_right_pressed", "",
              onSelf([](auto& s) { s.finishToDelegate(); }));
    // Added after the buttons so that the open list lies above them.
    addSubview(list_);
    list_->setDelegate(std::static_pointer_cast<VoxRecognizeControlFinishMoreState>(shared_from_this()));
}

void VoxRecognizeControlFinishMoreState::setInfo(int code) {
    setTexts("出错", voxFormat("错误码:%d", code), "错误原因:" + vox_error_description(code));
}

// The list is closed before the recognizer is asked for anything, here and in the two handlers
// below, so it isn't still open when this view is shown again.
void VoxRecognizeControlFinishMoreState::onResay(FinishListControl&) {
    list_->setHidden(true);
    voxRecognizer_->reSpeak();
}
void VoxRecognizeControlFinishMoreState::onResumeRecord(FinishListControl&) {
    list_->setHidden(true);
    voxRecognizer_->playPrevRecord();
}
void VoxRecognizeControlFinishMoreState::onGet(FinishListControl&) {
    list_->setHidden(true);
    voxRecognizer_->reGetData();
}

void VoxRecognizeControlAudioPlayState::build() {
    setTexts("录音回放");
    addButton(wideButton(), "取消", "vox_button_wide", "vox_button_wide_pressed", "",
              onSelf([](auto& s) { s.recognizer().cancel(); }));
    // The icon button: pause while playing, resume while paused.
    auto icon = addButton({230, 65, 40, 40}, "", paused_ ? "vox_resume" : "vox_pause", "", "", onSelf([](auto& s) {
                              auto& v = static_cast<VoxRecognizeControlAudioPlayState&>(s);
                              if (v.paused_)
                                  v.recognizer().resumePrevRecord();
                              else
                                  v.recognizer().pausePrevRecord();
                          }));
    icon->setAccessibilityLabel(paused_ ? "继续" : "暂停");
    bar_ = std::make_shared<platform::ProgressView>(platform::Rect{40, 80, 180, 20});
    addSubview(bar_);
}

void VoxRecognizeControlAudioPlayState::hide() {
    bar_->setProgress(0);
    VoxRecognizeControlBaseState::hide();
}

// Takes a percentage while the bar counts from 0 to 1: 50 becomes 0.5.
void VoxRecognizeControlAudioPlayState::setProgress(float percent) { bar_->setProgress(percent / 100.0); }

// ---- controller ---------------------------------------------------------------

std::shared_ptr<VoxRecognizeControlImp> VoxRecognizeControlImp::create(const platform::Rect& frame,
                                                                       const std::string& initParam) {
    // Delegates and state views need shared_from_this or a shared pointer to the dialog, neither
    // of which is available inside the constructor, so they are set up here.
    auto self = voxMainThreadOwned(new VoxRecognizeControlImp(frame, initParam));
    self->voxRecognizer_->setDelegate(std::static_pointer_cast<VoxRecognizerDelegate>(self));
    // The waiting and cancelling views exist from the start.
    self->makeState(self->waitingState_);
    self->makeState(self->cancelState_);
    return self;
}

VoxRecognizeControlImp::VoxRecognizeControlImp(const platform::Rect& frame, std::string initParam)
    : ASRBaseView(frame),
      backgroundImage_(voxImage("vox_background")),
      voxRecognizer_(std::make_shared<VoxRecognizer>(initParam)),
      initParam_(std::move(initParam)) {
    setBackgroundColor(std::nullopt);
    AdvertiseManager::instance()->setParam(initParam_);
    AdvertiseManager::unInit();
    const double w = frame.size.width, h = frame.size.height;
    advertiseControl_ = std::make_shared<AdvertiseControl>(platform::Rect{w / 32, 10 * h / 16 + 5, 15 * w / 16, h / 9});
    regulateAdversiteControl_ =
        std::make_shared<RegulateAdversiteControl>(platform::Rect{w / 16, 9 * h / 16 - 5, 7 * w / 8, h / 11});
    setHidden(true);
}

void VoxRecognizeControlImp::prepareSubviews() {
    addSubview(advertiseControl_);
    addSubview(regulateAdversiteControl_);
}

VoxRecognizeControlImp::~VoxRecognizeControlImp() { advertiseControl_->stop(); }

void VoxRecognizeControlImp::drawRect(const platform::Rect& rect) {
    auto* ctx = platform::currentGraphicsContext();
    if (ctx && backgroundImage_) ctx->drawImage(backgroundImage_, rect);
}

// Returns the view in the slot, building it the first time. The extra arguments reach only that
// first construction and are ignored later, so views that differ in them, such as playing and
// paused, need slots of their own.
template <class T, typename... A>
std::shared_ptr<T> VoxRecognizeControlImp::makeState(std::shared_ptr<T>& slot, A&&... args) {
    if (!slot) {
        slot = std::make_shared<T>(bounds(), voxRecognizer_, std::forward<A>(args)...);
        slot->build();
        slot->setDelegate(std::static_pointer_cast<VoxASRStateDelegate>(
            std::static_pointer_cast<VoxRecognizeControlImp>(shared_from_this())));
        addSubview(slot);
    }
    return slot;
}

// Runs fn on the main thread with the dialog, or not at all if the dialog has gone by then. The
// recognizer may report from its workers, and the views may be touched only on the main thread.
void VoxRecognizeControlImp::onMain(std::function<void(VoxRecognizeControlImp&)> fn) {
    std::weak_ptr<platform::View> weak = shared_from_this();
    platform::performOnMainThread(
        [weak, fn] {
            if (auto self = weak.lock()) fn(static_cast<VoxRecognizeControlImp&>(*self));
        },
        false);
}

void VoxRecognizeControlImp::setEngine(const std::string& engine, const std::string& engineParam,
                                       const std::string& grammarID) {
    voxRecognizer_->setEngine(engine, engineParam, grammarID);
    // Kept here as well because start chooses the hint texts by engine.
    engineType_ = engine;
}

bool VoxRecognizeControlImp::start() {
    // curState_ is set by the first state that has a view, even with the interface switched off,
    // and is cleared by selfHiddden. Between the two a second start returns false and changes
    // nothing.
    if (curState_) {
        LogManager::showLog("正在会话中，不能重复调用。");
        return false;
    }
    advertiseData_ = AdvertiseManager::instance()->getAdvertiseData();
    regulateAdversiteControl_->setLinksArray(advertiseData_->adLinksArray);
    // A failed start hides the dialog and the host's view at once; the hints are set and the
    // dialog is shown only when the session has begun.
    if (!voxRecognizer_->start()) {
        setHidden(true);
        if (auto d = delegate_.lock())
            if (auto* host = d->hostView()) host->setHidden(true);
        return false;
    }
    setAdvertise(engineType_);
    if (isShowUI_) selfShow();
    regulateAdversiteControl_->refresh();
    return true;
}

// Fills the hint strip, starting from an empty one so that repeated sessions don't pile up texts.
// Texts from the advertising data win; otherwise "sms" gets four built-in hints, an empty engine
// or "keywordupload" one line, and other engines three hints.
void VoxRecognizeControlImp::setAdvertise(const std::string& engine) {
    advertiseControl_->clearAdvertiseItem();
    if (advertiseData_ && !advertiseData_->lsTextsArray.empty()) {
        for (const auto& t : advertiseData_->lsTextsArray) advertiseControl_->addAdvertiseItem(t);
        return;
    }
    std::vector<std::string> texts;
    if (engine == "sms") {
        texts = {"请保持语气平稳、语速适中", "请距离麦克风10厘米左右", "请在相对安静的环境下使用",
                 "您可以一次说几句话哦"};
    } else if (engine.empty() || engine == "keywordupload") {
        texts = {"Vox语音，沟通无限"};
    } else {
        texts = {"请保持语气平稳、语速适中", "请距离麦克风10厘米左右", "请在相对安静的环境下使用"};
    }
    for (const auto& t : texts) advertiseControl_->addAdvertiseItem(t);
    advertiseControl_->setEveryAdvertiseShowTime(3);
}

void VoxRecognizeControlImp::selfShow() {
    setHidden(false);
    if (auto d = delegate_.lock())
        if (auto* host = d->hostView()) host->setHidden(false);
    advertiseControl_->start();
}

void VoxRecognizeControlImp::setShowUI(bool show) {
    isShowUI_ = show;
    finish();
}

// Makes view the current one: the old view is hidden first, which also stops its timers or curve.
// With the interface off the view is still recorded as current but not shown.
void VoxRecognizeControlImp::setState(const std::shared_ptr<VoxRecognizeControlBaseState>& view) {
    // The current view may have hidden itself ("重新说话" in the error view
    // does, before the new session's first report): an error that comes
    // again must show it again, or the dialog stays up with nothing in it.
    if (view != curState_) {
        if (curState_) curState_->hide();
        curState_ = view;
    }
    if (isShowUI_ && view) {
        view->show();
        bringSubviewToFront(view);
    }
}

void VoxRecognizeControlImp::onVoxRecognizerState(int state) {
    LogManager::showLog(voxFormat("onVoxRecognizerState %d", state));
    onMain([state](VoxRecognizeControlImp& self) { self.showState(state); });
}

// Chooses the view for a reported state, on the main thread. States without a case, such as
// VRInitState, leave the current view as it is.
void VoxRecognizeControlImp::showState(int state) {
    switch (state) {
        case VRCancelState: setState(makeState(cancelState_)); break;
        case VRRecordingState: setState(makeState(recordingState_)); break;
        case VRRecordStopState:
            makeState(waitingState_)->setAdvertiseData(advertiseData_);
            setState(waitingState_);
            break;
        case VRUploadingState: setState(makeState(uploadState_)); break;
        case VRPlayState: setState(makeState(audioPlayState_, false)); break;
        case VRPauseState: setState(makeState(audioPauseState_, true)); break;
        case VRFinishState:
            setState(makeState(finishMoreState_));
            // Uses the code that showEnd stored last.
            finishMoreState_->setInfo(error_);
            break;
        default: break;
    }
}

void VoxRecognizeControlImp::onVoxRecognizerASREndState(int endCode) {
    LogManager::showLog(voxFormat("onVoxRecognizerASREndState endcode =%d", endCode));
    onMain([endCode](VoxRecognizeControlImp& self) { self.showEnd(endCode); });
}

// Codes 0, 105 and 107 close the dialog without a message, and so does any code when the interface
// is off. Others, such as 102, open the error view and leave the dialog up until the user retries
// or cancels.
void VoxRecognizeControlImp::showEnd(int code) {
    // Stored before any branch, because selfHiddden reports it to the host later, perhaps only
    // after the user has dismissed the error view.
    error_ = code;
    if (code == ASREndNormal || code == ASREndUploaded || code == ASREndUploadCancelled || !isShowUI_) {
        finish();
        return;
    }
    makeState(finishState_)->setInfo(code);
    setState(finishState_);
}

void VoxRecognizeControlImp::onVoxRecognizerResult(const platform::Value& results) {
    LogManager::showLog("onVoxRecognizerResult ");
    // Results go to the host in the thread that reports them; unlike states and end codes they
    // change no view here.
    if (auto d = delegate_.lock()) d->onResult(results);
}

void VoxRecognizeControlImp::onVoxRecognizerProgress(float progress) {
    onMain([progress](VoxRecognizeControlImp& self) {
        // The first test is needed because an empty curState_ would equal a playback slot that
        // hasn't been made yet. The comparisons make the cast below valid, since both slots hold
        // the playback view type.
        if (self.curState_ && (self.curState_ == self.audioPlayState_ || self.curState_ == self.audioPauseState_)) {
            LogManager::showLog(voxFormat("onVoxRecognizerProgress = %f", progress));
            static_cast<VoxRecognizeControlAudioPlayState&>(*self.curState_).setProgress(progress);
        }
    });
}

void VoxRecognizeControlImp::onFinish(VoxRecognizeControlBaseState&) {
    LogManager::showLog("onFinish");
    finish();
}

void VoxRecognizeControlImp::finish() {
    LogManager::showLog("\n finish");
    onMain([](VoxRecognizeControlImp& self) { self.selfHiddden(); });
}

void VoxRecognizeControlImp::selfHiddden() {
    LogManager::showLog("\n selfHiddden");
    setHidden(true);
    auto d = delegate_.lock();
    if (d)
        if (auto* host = d->hostView()) host->setHidden(true);
    if (curState_) curState_->hide();
    // Cleared before the host is told, so that the host can call start from within onRecognizeEnd
    // without being refused.
    curState_.reset();
    advertiseControl_->stop();
    if (d) d->onRecognizeEnd(error_);
}

void VoxRecognizeControlImp::touchesBegan(const std::vector<platform::Touch>& touches) {
    regulateAdversiteControl_->touchesBegan(touches);
}
